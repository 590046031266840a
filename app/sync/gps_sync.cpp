/*
 * Watches for a GPS, reads it into the model and ejects it. Each pass of the watcher decides under
 * the model lock what the link should be, then starts a read once the lock is released. A read
 * marks the link as Reading and takes a new read number; the watchdog and apply_gps_read compare
 * that number with the model's, so a read that a newer one has replaced changes nothing. Device
 * calls run without the model lock, and their results are applied under it. Jobs open the GPS
 * through open_gps_for_job, which refuses one that is not the GPS shown.
 */
#include "app/sync/gps_sync.hpp"

#include <atomic>
#include <cassert>
#include <cctype>
#include <ctime>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "app/model/change_model.hpp"
#include "app/model/selection.hpp"
#include "app/shell/log.hpp"
#include "app/shell/log_window.hpp"
#include "app/sync/history_folder.hpp"
#include "core/history_store.hpp"
#include "core/track_texts.hpp"
#include "core/xml.hpp"
#include "device/gps_layout.hpp"

namespace tarnwick::app {

namespace {

using namespace std::chrono_literals;

// How long the link stays Ejected, counted from the first pass that finds no GPS.
constexpr auto ejected_shown_for = 120s;
// After a watch has been read, a pass that does not find it leaves the link and lists alone for
// this long.
constexpr auto watch_kept_for = 15s;
constexpr auto usb_wait_before_not_identified = 15s;
// Counted from the first pass that sees the failure, not from the failed read itself.
constexpr auto retry_after = 10s;

template <typename Variant>
bool link_is(const AppModel& model) {
    return std::holds_alternative<Variant>(model.link);
}

void reset_retries(WatchState& state) {
    state.retries = 0;
    state.failed_since.reset();
}

void set_not_connected(AppModel& model) {
    // Already there, so the lists are not cleared again on each pass without a GPS.
    if (link_is<link::NotConnected>(model)) return;
    model.link = link::NotConnected{};
    clear_gps_lists(model);
}

std::string local_time_now_text() {
    const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now())
                         .time_since_epoch()
                         .count();
    return core::format_local_time(now, "%-d %b %H:%M", core::TimeZone::local()).value_or("?");
}

// Step 5 of a pass: a GPS is there and nothing runs. Called with the lock held; answers whether
// a read should start once it is released.
bool decide_present(AppModel& model, WatchState& state, Clock::TimePoint now) {
    if (link_is<link::Connected>(model)) {
        reset_retries(state);
        // absent_at_read holds the read number that was current when a pass found no GPS. If it is
        // still the current number, no read has started since that absence, and the lists may
        // belong to another GPS. Example: read 4 is shown, one pass misses the GPS and notes 4,
        // and the next pass finds a GPS with the number still 4, so it is read again.
        const bool away_since_read = state.absent_at_read == model.read_number;
        // Cleared so that one absence leads to one new read.
        state.absent_at_read.reset();
        if (away_since_read) {
            write_log_line(
                "the GPS was away since it was read, and another may be there now; "
                "reading it");
        }
        return away_since_read;
    }
    // Any other link, such as NotConnected, Looking, InUse or Ejected, means a GPS is there that
    // is not shown, so it is read at once. Only a failed read has to wait for the retry rules
    // below.
    if (!link_is<link::NotResponding>(model)) return true;
    if (!state.failed_since) state.failed_since = now;
    // With the failure first seen at 0 s, a pass at 9 s does nothing and one at 10 s reads again.
    // Once most_read_retries is used up this stays false until the retries are reset, which
    // happens when the GPS is connected or is found to be away.
    if (state.retries < most_read_retries && now - *state.failed_since >= retry_after) {
        ++state.retries;
        write_log_line(fmt::format("reading the GPS again after it failed (try {} of {})",
                                   state.retries, most_read_retries));
        // The next wait starts when the next failure is seen, not from this one.
        state.failed_since.reset();
        return true;
    }
    return false;
}

// Step 6 of a pass: no GPS is there. Called with the lock held; the USB device was looked for
// before the lock was taken.
void decide_absent(AppModel& model, WatchState& state, Clock::TimePoint now,
                   const std::optional<std::string>& usb_id) {
    if (!usb_id) {
        state.usb_since.reset();
        set_not_connected(model);
        return;
    }
    // The wait runs from the first pass that saw the USB device without a GPS. A device first seen
    // at 0 s shows as Looking at 14 s and as not identified from 15 s on.
    if (!state.usb_since) state.usb_since = now;
    if (now - *state.usb_since >= usb_wait_before_not_identified) {
        set_gps_not_identified(model, *usb_id);
        return;
    }
    // Goes through NotConnected to clear the lists, then shows Looking. When the link was Looking
    // already it ends the same as it began, so the caller sees no change and pushes nothing.
    set_not_connected(model);
    model.link = link::Looking{};
}

}  // namespace

namespace detail {

void log_job_failure(std::string_view title, std::string_view text) {
    log_error(fmt::format("{} failed: {}", title, text));
}

// Runs a finished job's model changes and releases the busy text whatever happens. If the step
// throws, the changes it made before that stay, and the exception ends here as a log line and a
// notice.
void apply_job_guarded(App& app, std::string_view title,
                       const std::function<void(AppModel&)>& step) {
    change_model(app, [&](AppModel& model) {
        try {
            step(model);
        } catch (...) {
            log_error(fmt::format("{}: Tarnwick hit a bug afterwards: {}", title,
                                  describe_panic_payload(std::current_exception())));
            set_notice(
                model,
                fmt::format("{} finished, but Tarnwick hit a bug afterwards. The GPS is read "
                            "again now; the log has the details.",
                            title),
                true);
        }
        // Outside the try so that it runs after a throw too. With busy left set, the watcher would
        // take every later pass as Busy and start_reading_gps would do no more than note the
        // request.
        model.busy.reset();
    });
}

}  // namespace detail

// ---- watching ----

void clear_gps_lists(AppModel& model) {
    // Empties what came from the GPS but leaves the link alone; the callers set that themselves.
    model.route_planner_routes.clear();
    model.gps_places.clear();
    model.trip_logs.clear();
    model.gps_maps.clear();
    model.storages.clear();
    model.gps_files.clear();
    model.gps_files_read.clear();
    model.ticked_files.clear();
    model.gps_merged = false;
    model.is_drive = false;
    // What could not be finished on it is tried again at its next connection.
    model.cut_off_tried.clear();
    // Comes after the lists are emptied, so that the selection is pruned against what is left.
    prune_selection(model);
}

void set_gps_in_use(AppModel& model, std::string_view program) {
    // The same program is already shown, so there is nothing to clear or replace.
    if (const auto* in_use = std::get_if<link::InUse>(&model.link);
        in_use && in_use->program == program) {
        return;
    }
    model.link = link::InUse{std::string(program)};
    clear_gps_lists(model);
}

void set_gps_not_identified(AppModel& model, std::string_view instance_id) {
    // decide_absent calls this on each pass once the wait is over. Returning here for the same
    // device keeps the log line below from being repeated every time.
    if (const auto* shown = std::get_if<link::NotIdentified>(&model.link);
        shown && shown->instance_id == instance_id) {
        return;
    }
    write_log_line(fmt::format(
        "GPS: a Garmin is on USB ({}), but Windows makes neither a media device nor a drive of it; "
        "told to unplug it and plug it in again",
        instance_id));
    model.link = link::NotIdentified{std::string(instance_id)};
    clear_gps_lists(model);
}

// Gives the product part of a Windows device id in lower case: an id containing "PID_2ABC" becomes
// "USB 091e:2abc". The vendor part is fixed text and is not read from the id.
std::string describe_usb_id(std::string_view instance_id) {
    std::string upper(instance_id);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a plain char can hold.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::size_t found = upper.find("PID_");
    // Needs four characters after "PID_". An id ending in "PID_12" has two, so the answer is plain
    // "USB".
    if (found == std::string::npos || upper.size() - (found + 4) < 4) return "USB";
    std::string product = upper.substr(found + 4, 4);
    for (char& c : product)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "USB 091e:" + product;
}

// One pass: ask the devices without the lock, decide under it, then push, log and start a read
// after releasing it. The state carries the timers and counters from one pass to the next.
void watch_for_gps_once(const std::shared_ptr<App>& app, WatchState& state) {
    assert(!app->model_lock.held_by_this_thread());
    const bool present = app->connector->is_gps_present();
    if (present && !state.was_present) write_log_line("a GPS is connected; reading it");
    // Makes the next read describe the GPS in the log again, as it may be a different one.
    if (!present && state.was_present) app->gps_described = false;
    if (present) state.usb_since.reset();
    // The USB listing is a device call: it never runs under the model lock.
    std::optional<std::string> usb_id;
    if (!present && app->find_garmin_usb_device_id) usb_id = app->find_garmin_usb_device_id();

    const Clock::TimePoint now = app->clock->now();
    bool read = false;
    bool pushed = false;
    {
        ModelLock lock(app->model_lock);
        AppModel& model = app->model;
        // Noted even while a read or job is running, so that a GPS swapped in the meantime is
        // noticed by decide_present once the link is Connected.
        if (!present) state.absent_at_read = model.read_number;
        enum class Step { Busy, Present, Absent, StaysEjected } step;
        if (link_is<link::Ejected>(model)) {
            if (model.busy) {
                step = Step::Busy;
            } else if (present) {
                // A GPS seen while the link is Ejected, with no job running, is treated as newly
                // connected, so decide_present asks for a read.
                step = Step::Present;
            } else {
                if (!state.ejected_since) state.ejected_since = now;
                // An absence of 119 s still shows Ejected; from 120 s the link is decided as for
                // any missing GPS.
                step = now - *state.ejected_since < ejected_shown_for ? Step::StaysEjected
                                                                      : Step::Absent;
            }
        } else {
            // Any other link ends the count, so a later eject gets its full time.
            state.ejected_since.reset();
            // While a read or a job runs, the link belongs to it and the pass leaves it alone.
            step = link_is<link::Reading>(model) || model.busy ? Step::Busy
                   : present                                   ? Step::Present
                                                               : Step::Absent;
        }
        switch (step) {
            case Step::Busy:
                // A GPS that has gone starts with a full set of tries when it returns. While it is
                // present the count is kept, since the retry itself passes through Reading.
                if (!present) reset_retries(state);
                break;
            case Step::StaysEjected:
                reset_retries(state);
                break;
            case Step::Present:
                read = decide_present(model, state, now);
                break;
            case Step::Absent: {
                reset_retries(state);
                // A watch read less than 15 s ago stays shown although this pass did not find it.
                if (link_is<link::Connected>(model) && model.last_watch_read &&
                    now - *model.last_watch_read < watch_kept_for) {
                    break;
                }
                // Compared with the link afterwards, so that the page is pushed a new state when
                // something changed and not on every pass.
                const GpsLink before = model.link;
                decide_absent(model, state, now, usb_id);
                if (model.link != before) {
                    // Read while the lock is still held, because the link may change as soon as it
                    // is released.
                    const bool gone = link_is<link::NotConnected>(model);
                    lock.unlock();
                    if (gone) write_log_line("the GPS is no longer connected");
                    pushed = true;
                }
                break;
            }
        }
    }
    if (pushed && app->window.push_state) app->window.push_state();
    // start_reading_gps takes the model lock itself, so it is called after the block above has let
    // go of it.
    if (read) start_reading_gps(app);
    bool history_changed = false;
    {
        ModelLock lock(app->model_lock);
        history_changed = recheck_history_folder(app->model);
    }
    // The |= calls the refresh even when a change was already found; || would skip it.
    history_changed |= refresh_history_file_sizes(*app);
    if (history_changed && app->window.push_state) app->window.push_state();
    // Set last, as the comparisons at the top of the pass need the value from the pass before.
    state.was_present = present;
}

void watch_for_gps(const std::shared_ptr<App>& app) {
    WatchState state;
    for (;;) {
        watch_for_gps_once(app, state);
        app->clock->sleep_for(watch_interval);
    }
}

// ---- reading ----

void start_reading_gps(const std::shared_ptr<App>& app) {
    std::uint64_t number = 0;
    std::optional<device::ReadBeforeSet> known;
    GpsLink before;
    {
        ModelLock lock(app->model_lock);
        AppModel& model = app->model;
        // Two reads do not run side by side. The request is noted instead, and apply_gps_read
        // hands it back when the current read ends.
        if (model.busy || link_is<link::Reading>(model)) {
            model.read_again = true;
            return;
        }
        // This read answers any request noted until now; those that come later set the flag anew.
        model.read_again = false;
        before = model.link;
        model.link = link::Reading{};
        // Raised under the same lock that sets Reading, so the number and the link belong
        // together. From here on, the outcome of an earlier read is ignored.
        number = ++model.read_number;
        // The keys are copied under the lock so that the device step can work without the model.
        // With no usable history folder, known stays unset, which is not the same as an empty set.
        if (core::history_folder_is_usable(model.history)) {
            const auto keys = core::seen_track_keys(model.history);
            known.emplace(keys.begin(), keys.end());
        }
    }
    if (app->window.push_state) app->window.push_state();
    write_log_line(fmt::format("reading the GPS (read {})", number));

    // Without either thread the read does not happen: the link goes back to what it was, and the
    // watcher tries again as it would have.
    const auto not_started = [app, number, before](const std::string& why) {
        log_error(fmt::format("reading the GPS (read {}): no thread could be started for it: {}",
                              number, why));
        {
            ModelLock lock(app->model_lock);
            AppModel& model = app->model;
            // Put back only while this read still owns the link; otherwise a newer state would be
            // overwritten.
            if (link_is<link::Reading>(model) && model.read_number == number) model.link = before;
        }
        if (app->window.push_state) app->window.push_state();
    };
    // Started before the read, so that no read runs without something to end a stuck Reading link.
    const auto watchdog = start_job(
        app,
        {.label = "read watchdog",
         .body =
             [app, number] {
                 {
                     ThreadTally::Asleep asleep(app->threads);
                     app->clock->sleep_for(read_watchdog);
                 }
                 {
                     ModelLock lock(app->model_lock);
                     // The read has ended, or a newer one has taken its place, so there is nothing
                     // to rescue.
                     if (!link_is<link::Reading>(app->model) || app->model.read_number != number)
                         return;
                     // Looking lets the next pass start another read if the GPS is present and no
                     // job runs. The number is unchanged, so the slow read's outcome is still
                     // accepted if it arrives before a newer read starts.
                     app->model.link = link::Looking{};
                 }
                 log_error(fmt::format("read {} took more than 30 seconds; trying again", number));
                 if (app->window.push_state) app->window.push_state();
             },
         .not_started = not_started});
    if (watchdog != JobStart::running) return;
    start_job(
        app,
        {.label = std::string(reading_title),
         .body =
             [app, number, known = std::move(known)] {
                 const Clock::TimePoint start = app->clock->now();
                 std::chrono::duration<double> open_time{0};
                 auto result = read_gps_for_model(*app, open_time, start, known);
                 const std::chrono::duration<double> whole = app->clock->now() - start;
                 write_log_line(fmt::format(
                     "read {}: opened in {:.1f} s, done in {:.1f} s{}", number, open_time.count(),
                     whole.count(),
                     result ? std::string()
                            : fmt::format(" ({})", device::display_gps_error(result.error()))));
                 // Logged for failures other than a missing GPS, to show which Garmin programs
                 // were running at the time.
                 if (!result && result.error().kind != device::GpsErrorKind::NotConnected &&
                     app->processes) {
                     write_log_line(log_running_garmin_programs(app->processes));
                 }
                 // True means a read was asked for while this one ran. after_read therefore waits
                 // for a read that no other follows.
                 if (apply_gps_read(*app, GpsReadOutcome{number, std::move(result)})) {
                     start_reading_gps(app);
                 } else if (app->after_read) {
                     app->after_read(app);
                 }
             },
         .not_started = not_started});
}

std::expected<device::GpsContents, device::GpsError> read_gps_for_model(
    App& app, std::chrono::duration<double>& open_time, Clock::TimePoint start,
    const std::optional<device::ReadBeforeSet>& known_history_keys) {
    assert(!app.model_lock.held_by_this_thread());
    auto device = app.connector->open_gps();
    // Taken before the result is checked, so the caller can log the time of a failed opening too.
    open_time = app.clock->now() - start;
    if (!device) return std::unexpected(device.error());

    // exchange sets the flag and returns its old value in one step, so the details are logged once
    // until the watcher finds the GPS gone and clears it.
    const bool first = !app.gps_described.exchange(true);
    // Taken now because the device is moved into the storage analysis below, while the name is
    // still needed after that.
    const std::string name = (*device)->device_name();
    if (first) {
        write_log_line(fmt::format("GPS opened: {}", name));
        for (const auto& [key, value] : (*device)->identity_properties()) {
            write_log_line(fmt::format("  {}: {}", key, value));
        }
    }
    auto opened = device::analyse_gps_storages(std::move(*device), app.roaming_folder / "Backups");
    if (!opened) return std::unexpected(opened.error());

    if (first) {
        write_log_line(fmt::format("  layout: {}", device::display_gps_layout(opened->layout)));
        for (const device::GpsStorage& storage : opened->storages) {
            write_log_line(fmt::format("  {}", device::describe_gps_storage(storage)));
        }
        std::string model_line;
        // A missing or unreadable identity does not fail the read; the reason goes into the model
        // line instead.
        if (const auto identity = device::read_garmin_device_identity(*opened)) {
            const auto or_unknown = [](const std::string& text) {
                return text.empty() ? std::string("unknown") : text;
            };
            model_line =
                fmt::format("{}, part number {}, software {}, unit ID {}",
                            identity->description.empty() ? name : identity->description,
                            or_unknown(identity->part_number),
                            or_unknown(identity->software_version), or_unknown(identity->unit_id));
            write_log_line(fmt::format("GPS model: {}", model_line));
        } else {
            model_line = fmt::format("{} (no GarminDevice.xml: {})", name, identity.error());
            write_log_line(fmt::format("GPS model: {}", model_line));
        }
        // last_read has a lock of its own; the model lock is not held here.
        std::lock_guard lock(app.last_read_lock);
        app.last_read = fmt::format("{} (read {})", model_line, local_time_now_text());
    }
    return device::read_gps_contents(*opened, known_history_keys);
}

// Puts a read's outcome into the model and answers whether another read was asked for meanwhile.
// An outcome with an outdated number is dropped whole: the link, the lists and the read_again flag
// stay for the newer read, and the answer is false.
bool apply_gps_read(App& app, GpsReadOutcome outcome) {
    bool again = false;
    change_model(app, [&](AppModel& model) {
        if (model.read_number == outcome.read_number) {
            if (!outcome.result) {
                const device::GpsError& error = outcome.result.error();
                if (error.kind == device::GpsErrorKind::NotConnected) {
                    set_not_connected(model);
                } else if (error.kind == device::GpsErrorKind::InUseBy) {
                    set_gps_in_use(model, error.detail);
                } else {
                    const std::string text = device::display_gps_error(error);
                    log_error(fmt::format("reading the GPS failed: {}", text));
                    // Unlike the two cases above, this does not clear the lists.
                    model.link = link::NotResponding{text};
                }
            } else {
                // The layout and the identity are taken before the result is moved into
                // merge_read.
                const bool watch = outcome.result->layout == device::GpsLayout::Watch;
                model.shown_gps = identify_gps(*outcome.result);
                std::exception_ptr fault;
                try {
                    if (app.merge_read) app.merge_read(model, std::move(*outcome.result));
                } catch (...) {
                    // Held until after the lines below, so that last_watch_read is set and the
                    // link is changed once the merge has stopped.
                    fault = std::current_exception();
                }
                model.last_watch_read =
                    watch ? std::optional<Clock::TimePoint>(app.clock->now()) : std::nullopt;
                if (fault) {
                    log_error(fmt::format("showing what is on the GPS: Tarnwick hit a bug: {}",
                                          describe_panic_payload(fault)));
                    // Set after the merge, so it replaces whatever link the merge had put in
                    // place.
                    model.link = link::NotResponding{fmt::format(
                        "Tarnwick hit a bug showing what is on the GPS. The log has the details; "
                        "please send it to {}.",
                        support_address)};
                }
            }
            again = model.read_again;
            model.read_again = false;
        }
    });
    return again;
}

// The storages keep the order they are given in, which matters when two identities without a unit
// ID are compared as a whole.
GpsIdentity identify_gps(const device::GpsContents& contents) {
    GpsIdentity identity{contents.unit_id, contents.gps_name, {}};
    for (const device::GpsStorageSummary& storage : contents.storages)
        identity.storages.emplace_back(storage.id, storage.name, storage.capacity_bytes);
    return identity;
}

GpsIdentity identify_gps(const device::OpenedGps& gps) {
    GpsIdentity identity{std::nullopt, device::get_gps_name(gps), {}};
    // As the read takes it, so that the same GPS gives the same identity.
    if (const auto read = device::read_garmin_device_identity(gps)) {
        // A unit ID that is blank after trimming counts as none, so the comparison falls back to
        // the name and the storages.
        const std::string_view unit_id = core::trim_white_space(read->unit_id);
        if (!unit_id.empty()) identity.unit_id = std::string(unit_id);
    }
    for (const device::GpsStorage& storage : gps.storages)
        identity.storages.emplace_back(storage.info.id, storage.info.name,
                                       storage.info.capacity_bytes);
    return identity;
}

bool is_same_gps(const GpsIdentity& a, const GpsIdentity& b) {
    // As soon as one side has a unit ID, the IDs alone decide. One GPS with an ID and one without
    // are different, even with the same name and storages.
    if (a.unit_id || b.unit_id) return a.unit_id == b.unit_id;
    return a == b;
}

// Keeps a job from working on a GPS other than the one whose lists are on the page. With any link
// but Connected, shown stays empty and the job is refused as well.
device::GpsResult<void> check_gps_is_shown(App& app, const device::OpenedGps& gps) {
    assert(!app.model_lock.held_by_this_thread());
    const GpsIdentity present = identify_gps(gps);
    std::optional<GpsIdentity> shown;
    {
        // The identity is copied out, so the comparison and the log line run without the lock.
        ModelLock lock(app.model_lock);
        if (link_is<link::Connected>(app.model)) shown = app.model.shown_gps;
    }
    if (shown && is_same_gps(*shown, present)) return {};
    const auto describe = [](const GpsIdentity& identity) {
        return identity.unit_id ? fmt::format("unit ID {}", *identity.unit_id)
                                : fmt::format("{}, no unit ID", identity.name);
    };
    write_log_line(
        fmt::format("GPS: the GPS plugged in ({}) is not the one shown ({}); left as it is",
                    describe(present), shown ? describe(*shown) : "none"));
    return std::unexpected(device::GpsError::other(std::string(other_gps_text)));
}

// Opens the GPS anew for a job. Errors from opening, from the storage analysis and from the
// identity check reach the caller the same way, and when the check refuses, the opened GPS is let
// go on return.
device::GpsResult<device::OpenedGps> open_gps_for_job(App& app) {
    assert(!app.model_lock.held_by_this_thread());
    auto device = app.connector->open_gps();
    if (!device) return std::unexpected(device.error());
    auto opened = device::analyse_gps_storages(std::move(*device), app.roaming_folder / "Backups");
    if (!opened) return opened;
    if (auto shown = check_gps_is_shown(app, *opened); !shown) {
        return std::unexpected(shown.error());
    }
    return opened;
}

// ---- jobs ----

void eject_gps(const std::shared_ptr<App>& app) {
    // The checks and the claim happen in one model change, so no other job can slip in between.
    // The claim comes last, so busy is not taken when the GPS is not a connected drive.
    const bool start = change_model(*app, [](AppModel& model) {
        return model.is_drive && link_is<link::Connected>(model) &&
               claim_busy_text(model, ejecting_title);
    });
    if (!start) return;
    // Shared because both callbacks below use it, and they may run after this function has
    // returned.
    auto failed = std::make_shared<std::atomic<bool>>(false);
    start_job(app, {.label = std::string(ejecting_title),
                    .busy = BusyClaim::held,
                    .body =
                        [app, failed] {
                            write_log_line("ejecting the GPS");
                            const GpsJobOutcome<std::string> outcome = eject_gps_device(*app);
                            if (const auto* done = std::get_if<std::string>(&outcome)) {
                                write_log_line(fmt::format("ejected {}: safe to unplug", *done));
                            } else {
                                log_error(fmt::format("could not eject the GPS: {}",
                                                      std::get<GpsJobFailed>(outcome).text));
                            }
                            *failed = std::holds_alternative<GpsJobFailed>(outcome);
                            // Releases busy, which has to happen before the read that follows a
                            // failure; with busy set, start_reading_gps would note the request and
                            // return.
                            apply_eject_result(*app, outcome);
                        },
                    .then =
                        [app, failed] {
                            if (*failed) start_reading_gps(app);
                        }});
}

GpsJobOutcome<std::string> eject_gps_device(App& app) {
    assert(!app.model_lock.held_by_this_thread());
    // Opened only to check that this is the GPS shown. The opened GPS lives until the end of this
    // if, so this function no longer holds it when the eject below begins.
    if (auto opened = open_gps_for_job(app); !opened) {
        return GpsJobFailed{device::display_gps_error(opened.error())};
    }
    auto ejected = app.connector->eject_attached_gps();
    if (!ejected) return GpsJobFailed{device::display_gps_error(ejected.error())};
    return std::move(*ejected);
}

void apply_eject_result(App& app, const GpsJobOutcome<std::string>& outcome) {
    change_model(app, [&](AppModel& model) { apply_eject_to_model(model, outcome); });
}

void apply_eject_to_model(AppModel& model, const GpsJobOutcome<std::string>& outcome) {
    // Released for both results, before the failure return.
    model.busy.reset();
    if (const auto* failed = std::get_if<GpsJobFailed>(&outcome)) {
        // The link and the lists stay as they are, since the GPS is still plugged in.
        set_notice(model, failed->text, true);
        return;
    }
    // Points into model.link, so the name has to be copied into the new link before the assignment
    // replaces the old one. If the link is no longer Connected, the text "GPS" stands in for the
    // name.
    const auto* connected = std::get_if<link::Connected>(&model.link);
    model.link = link::Ejected{connected ? connected->name : std::string("GPS")};
    clear_gps_lists(model);
    set_notice(model,
               "Safe to unplug the GPS. It loads the routes in its GPX folder when it starts.",
               false);
}

std::string format_file_size(std::uint64_t bytes) {
    // Units are powers of 1000. Adding 500 rounds to the nearest KB: 1,499 bytes give "1 KB",
    // 1,500 give "2 KB", and anything under 500 gives "0 KB".
    if (bytes < 1'000'000) return fmt::format("{} KB", (bytes + 500) / 1000);
    if (bytes < 1'000'000'000) {
        return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1e6);
    }
    // Two decimals here against one for MB: 2,500,000,000 bytes give "2.50 GB".
    return fmt::format("{:.2f} GB", static_cast<double>(bytes) / 1e9);
}

}  // namespace tarnwick::app
