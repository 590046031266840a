/*
 * Renames a route or track stored in a file on the GPS by changing the text it was last read as
 * and writing the result back. The work has three steps: a plan is made under the model lock, a
 * job carries it out on the device, and an apply step clears the busy text and shows a failure.
 * The plan holds its own copies of the file contents, so the job needs nothing from the model's
 * lists. Files are matched by id against a fresh listing before each write, since the GPS may have
 * changed after the read. A route still waiting in the outbox skips all this and is renamed in the
 * model alone.
 */
#include "app/gps_jobs/rename_items.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

#include <fmt/format.h>

#include "app/gps_jobs/backup_jobs.hpp"
#include "app/gps_jobs/delete_items.hpp"
#include "app/gps_jobs/send_plan.hpp"
#include "app/model/change_model.hpp"
#include "app/model/own_sends.hpp"
#include "app/outbox/outbox.hpp"
#include "app/shell/log.hpp"
#include "app/sync/gps_sync.hpp"
#include "core/fit.hpp"
#include "core/gpx_editor.hpp"
#include "core/gpx_read.hpp"
#include "core/gpx_write.hpp"
#include "core/route_names.hpp"
#include "core/text.hpp"
#include "core/xml.hpp"
#include "device/gps_read.hpp"
#include "device/gps_send.hpp"

namespace tarnwick::app {

namespace {

bool can_be_renamed(GpsItemState state) {
    return is_still_on_gps(state) || state == GpsItemState::Track;
}

// The length is tested first because size() - 4 would wrap around for a name shorter than four
// characters, and substr would then throw.
bool is_fit_file(const device::GpsFileEntry& file) {
    return file.name.size() >= 4 &&
           device::equal_ignoring_ascii_case(
               std::string_view(file.name).substr(file.name.size() - 4), ".fit");
}

// A watch's course is read as GPX text, but its file stays a FIT course: it is made again from
// that line under the new name, as a send makes it. None (with the notice set) when it cannot be.
std::optional<device::FileBytes> renamed_course(AppModel& model, const GpsFileItem& item,
                                                const device::FileBytes& gpx_text,
                                                const std::string& name) {
    // Stays empty when the text cannot be read, the item has two or more parts, or there is no
    // track. make_fit_course is called even so, which leaves one failure path for every case.
    std::vector<core::Position> line;
    if (auto document = core::read_gpx_document(gpx_text);
        document && item.parts < 2 && !document->tracks.empty()) {
        // Only the first track is used, and only latitude and longitude are carried over to the
        // new course.
        for (const core::GpxTrackPoint& point : document->tracks.front().points)
            line.push_back({point.lat, point.lon});
    }
    auto course = make_fit_course(name, line, std::chrono::system_clock::now());
    if (!course) {
        log_error(
            fmt::format("renaming: {} could not be made again as a FIT course named {}; "
                        "not renamed",
                        item.file.name, name));
        set_notice(model,
                   fmt::format("{} could not be renamed: its course could not be written again "
                               "under the new name. Nothing was changed on the watch.",
                               core::shown_name(item.name)),
                   true);
        return std::nullopt;
    }
    return std::move(course->bytes);
}

// Each file of the plan is written under a name no other file of its storage has, so that a
// rename never writes over a file the user did not choose.
device::GpsResult<void> write_renamed_file(device::OpenedGps& gps,
                                           const device::GpsFileEntry& listed,
                                           std::span<const device::GpsFileEntry> listing,
                                           const FileRename& rename) {
    // The name is chosen from the listing just taken, not when the plan is made, so it also avoids
    // files that appeared on the GPS in between.
    const std::string name = free_file_name(listing, listed, rename.new_name);
    if (name != rename.new_name) {
        write_log_line(
            fmt::format("renaming: another file on the GPS is named {}; {} is written as {}",
                        rename.new_name, listed.name, name));
    }
    return device::rewrite_file_on_gps(gps, listed, name, rename.contents);
}

}  // namespace

// Compares ids alone, so a file whose name changed since the read is still found. The answer is
// the listing's entry, not the caller's older one.
std::optional<device::GpsFileEntry> find_listed_file(std::span<const device::GpsFileEntry> listing,
                                                     const device::GpsFileEntry& entry) {
    const auto found =
        std::find_if(listing.begin(), listing.end(),
                     [&](const device::GpsFileEntry& listed) { return listed.id == entry.id; });
    if (found == listing.end()) return std::nullopt;
    return *found;
}

std::string free_file_name(std::span<const device::GpsFileEntry> listing,
                           const device::GpsFileEntry& own_file, std::string_view name) {
    // The file being renamed is left out by its id, so changing only the case, "loop.gpx" to
    // "Loop.gpx", does not count as a clash with itself. The same name on another storage is no
    // clash either.
    const auto taken = [&](std::string_view candidate) {
        return std::any_of(listing.begin(), listing.end(), [&](const device::GpsFileEntry& other) {
            return other.id != own_file.id && other.storage == own_file.storage &&
                   device::equal_ignoring_ascii_case(other.name, candidate);
        });
    };
    if (!taken(name)) return std::string(name);
    // The number goes before the last dot: "Lake.v2.gpx" splits into "Lake.v2" and ".gpx" and
    // becomes "Lake.v2 2.gpx". A name without a dot is all stem and gets the number at its end.
    const std::size_t dot = name.rfind('.');
    const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    // The loop ends because each candidate differs and the listing is finite: with five other
    // files, at most five candidates can be taken.
    for (std::size_t n = 2;; ++n) {
        std::string candidate = fmt::format("{} {}{}", stem, n, extension);
        if (!taken(candidate)) return candidate;
    }
}

void rename_item(const std::shared_ptr<App>& app, std::string_view kind, std::string_view id,
                 std::string_view name) {
    constexpr std::string_view label = "rename";
    if (kind == "stage") {
        const auto number = log_bad_row_number(label, kind, id);
        if (!number) return;
        change_model(*app, [&](AppModel& model) { rename_outbox_route(model, *number, name); });
        return;
    }
    if (kind != "item") {
        log_unknown_kind(label, kind);
        return;
    }
    std::optional<RenamePlan> plan;
    std::string title;
    // The title is read in the same locked step that sets the busy text, so it is the one this
    // plan put there.
    change_model(*app, [&](AppModel& model) {
        plan = plan_route_rename(model, id, name);
        title = model.busy.value_or("Working on the GPS");
    });
    if (!plan) return;
    start_job(app, gps_job<std::monostate>(
                       app, std::move(title),
                       [plan = std::move(*plan)](App& job_app, const std::string&) {
                           return rename_routes_on_gps(job_app, plan);
                       },
                       [](AppModel& model, const RenameOutcome& outcome) {
                           apply_rename_result(model, outcome);
                       }));
}

std::optional<RenamePlan> plan_route_rename(AppModel& model, std::string_view key,
                                            std::string_view new_name) {
    const std::string name(core::trim_white_space(new_name));
    const auto found = std::find_if(model.gps_files.begin(), model.gps_files.end(),
                                    [&](const GpsFileItem& item) { return item.key == key; });
    if (found == model.gps_files.end()) return std::nullopt;
    const GpsFileItem item = *found;
    // Testing busy here and setting it below under the same lock keeps a second rename from being
    // planned while one is running. The names are compared after trimming and with case, so added
    // spaces change nothing while a new capital letter does count.
    if (device::is_current_gpx_entry(item.file) || !can_be_renamed(item.state) || name.empty() ||
        name == item.name || model.busy || !std::holds_alternative<link::Connected>(model.link)) {
        return std::nullopt;
    }
    const GpsFileRead* read = find_file_read(model.gps_files_read, item.file.id);
    if (read == nullptr) {
        log_error(
            fmt::format("renaming: the contents of {} were not read from the GPS; {} is not "
                        "renamed",
                        item.file.name, item.name));
        return std::nullopt;
    }
    // A FIT course takes its own way out: its whole file is built anew, and no companion tracks
    // are planned for it.
    if (is_fit_file(item.file)) {
        auto course = renamed_course(model, item, read->bytes, name);
        if (!course) return std::nullopt;
        model.busy = "Renaming";
        return RenamePlan{{item.file, core::fit_course_file_name(name), std::move(*course)}, {}};
    }
    const bool is_track = item.kind == GpsItemKind::Track;
    std::vector<std::pair<std::size_t, std::string>> names;
    if (item.parts < 2) {
        names.emplace_back(static_cast<std::size_t>(item.position), name);
    } else {
        // A route split into parts has each part renamed. Part numbers start at 1 and positions at
        // 0, so three parts use k = 1, 2, 3 at positions 0, 1, 2.
        for (std::uint64_t k = 1; k <= item.parts; ++k)
            names.emplace_back(static_cast<std::size_t>(k - 1),
                               core::route_part_name(name, k, item.parts));
    }
    // A working copy: each pass edits the result of the one before, and the bytes kept in the
    // model stay as read even if a later part fails.
    device::FileBytes contents = read->bytes;
    for (const auto& [position, element_name] : names) {
        auto renamed = core::rename_gpx_item(contents, is_track, position, element_name);
        if (!renamed) {
            set_notice(model, core::display_gpx_error(renamed.error()), true);
            return std::nullopt;
        }
        contents = std::move(*renamed);
    }
    // Taken once, so the route's file and its tracks carry the same stamp.
    const std::string now = send_stamp(std::chrono::system_clock::now());
    std::string file_name = item.file.name;
    // A file holding several items keeps its name, as it does not belong to this one alone.
    // Otherwise the name follows only if the file is one of our own or is named exactly as the old
    // route name would give; a name chosen some other way is kept.
    if (item.items_in_file == 1) {
        if (is_own_gps_file(model.gps_files_read, item.file.id)) {
            file_name = stamped_gpx_name(name, now);
        } else if (item.file.name == core::route_file_name(item.name)) {
            file_name = core::route_file_name(name);
        }
    }
    RenamePlan plan{{item.file, std::move(file_name), std::move(contents)}, {}};
    // A track whose contents were not read is logged and left out, and the route is still renamed.
    // A track that was read but cannot be edited cancels the whole plan instead, before anything
    // is written.
    for (const device::GpsFileEntry& companion : item.companions) {
        const GpsFileRead* track = find_file_read(model.gps_files_read, companion.id);
        if (track == nullptr) {
            log_error(
                fmt::format("renaming: the contents of {} were not read from the GPS; the "
                            "track sent with {} keeps its old name",
                            companion.name, item.name));
            continue;
        }
        auto renamed = core::rename_gpx_item(track->bytes, true, 0, name);
        if (!renamed) {
            set_notice(model, core::display_gpx_error(renamed.error()), true);
            return std::nullopt;
        }
        plan.tracks.push_back(
            {companion, stamped_gpx_name(name, now, " track"), std::move(*renamed)});
    }
    // Set last, so that no early return above leaves the model busy with no job to clear it.
    model.busy = "Renaming";
    return plan;
}

RenameOutcome rename_routes_on_gps(App& app, const RenamePlan& plan) {
    assert(!app.model_lock.held_by_this_thread());
    auto gps = open_gps_for_job(app);
    if (!gps) return GpsJobFailed{device::display_gps_error(gps.error())};
    auto listing = device::list_route_files(*gps);
    if (!listing) return GpsJobFailed{device::display_gps_error(listing.error())};
    const auto listed = find_listed_file(*listing, plan.item_file.file);
    if (!listed) return GpsJobFailed{"That file is no longer on the GPS."};
    if (auto written = write_renamed_file(*gps, *listed, *listing, plan.item_file); !written) {
        return GpsJobFailed{device::display_gps_error(written.error())};
    }
    for (const FileRename& track : plan.tracks) {
        // Listed again for each track because the write before it changed the GPS: an older
        // listing would lack the name just written, and free_file_name could hand it out twice.
        listing = device::list_route_files(*gps);
        if (!listing) return GpsJobFailed{device::display_gps_error(listing.error())};
        const auto listed_track = find_listed_file(*listing, track.file);
        if (!listed_track) {
            write_log_line(fmt::format(
                "rename: {} is no longer on the GPS; not renamed with its route", track.file.name));
            continue;
        }
        // The route's file is already rewritten by now and stays so; a failure here stops the loop
        // before the remaining tracks.
        if (auto written = write_renamed_file(*gps, *listed_track, *listing, track); !written) {
            return GpsJobFailed{device::display_gps_error(written.error())};
        }
    }
    return std::monostate{};
}

void apply_rename_result(AppModel& model, const RenameOutcome& outcome) {
    // Cleared for success and failure alike, since plan_route_rename refuses while it is set.
    // Success shows no notice.
    model.busy.reset();
    if (const auto* failed = std::get_if<GpsJobFailed>(&outcome))
        set_notice(model, failed->text, true);
}

}  // namespace tarnwick::app
