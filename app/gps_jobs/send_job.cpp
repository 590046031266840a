#include "app/gps_jobs/send_job.hpp"

#include <algorithm>
#include <cassert>
#include <exception>
#include <set>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/model/change_model.hpp"
#include "app/model/list_rules.hpp"
#include "app/model/own_sends.hpp"
#include "app/model/selection.hpp"
#include "app/outbox/outbox.hpp"
#include "app/shell/log.hpp"
#include "app/sync/gps_sync.hpp"
#include "core/img_check.hpp"
#include "core/text.hpp"
#include "device/gps_layout.hpp"

namespace tarnwick::app {

namespace {

std::string routes_piece(const SendCounts& sent) {
    const std::string routes = core::format_count(sent.routes, "route", "routes");
    const std::uint64_t tracks = sent.tracks;
    if (tracks == 0) return routes;
    if (tracks == sent.routes) {
        return fmt::format("{} with {}", routes,
                           sent.routes == 1 ? "the track to follow" : "their tracks to follow");
    }
    if (tracks == 1) return fmt::format("{}, 1 with the track to follow", routes);
    return fmt::format("{}, {} with their tracks to follow", routes, tracks);
}

// What a send put on the GPS, in the order the notice names it; empty when nothing went.
std::vector<std::string> sent_pieces(const SendCounts& sent,
                                     std::span<const std::string> copied_maps) {
    std::vector<std::string> pieces;
    if (sent.courses > 0) {
        pieces.push_back(core::format_count(sent.courses, "course", "courses"));
    } else {
        if (sent.routes > 0) pieces.push_back(routes_piece(sent));
        if (sent.stops > 0) pieces.push_back(core::format_count(sent.stops, "stop", "stops"));
    }
    if (copied_maps.size() == 1) {
        pieces.push_back(fmt::format("the map {}", core::shown_name(copied_maps.front())));
    } else if (!copied_maps.empty()) {
        pieces.push_back(fmt::format("{} maps", copied_maps.size()));
    }
    return pieces;
}

// A drive pulled out may leave its mount folder behind, empty: the GPS's own folders having gone
// from it tells that apart from a GPS that refused.
bool gps_went(const App& app, const device::OpenedGps& gps) {
    return (app.connector && !app.connector->is_gps_present()) || device::gps_folders_vanished(gps);
}

bool gps_is_gone(const App& app, const device::OpenedGps& gps, const device::GpsError& error) {
    return error.kind == device::GpsErrorKind::NotConnected || gps_went(app, gps);
}

// The device's own refusal, or the disk's of a GPS that is a folder or a drive.
bool is_out_of_room(const device::GpsError& error) {
    static const std::string disk_full =
        std::make_error_code(std::errc::no_space_on_device).message();
    return error.kind == device::GpsErrorKind::NotEnoughSpace || error.detail == disk_full;
}

// What a send has done when it stops: the notice of a failure says what went before it.
struct SendSoFar {
    SendCounts sent;
    std::size_t groups_sent = 0;
    std::vector<std::string> copied_maps;

    bool rest_left(const SendPlan& plan) const {
        return groups_sent < plan.groups.size() || copied_maps.size() < plan.maps.size();
    }
};

std::string disconnected_text(const SendPlan& plan, const SendSoFar& so_far,
                              std::string_view left_note) {
    const std::vector<std::string> pieces = sent_pieces(so_far.sent, so_far.copied_maps);
    if (pieces.empty()) {
        return "The GPS was disconnected during the send, before anything went to it. Plug it "
               "in and send again.";
    }
    std::string text = fmt::format(
        "The GPS was disconnected during the send, after {} had gone to it (now off the TO SEND "
        "list).",
        fmt::join(pieces, " and "));
    if (so_far.rest_left(plan))
        text += " The rest stays on the list: plug the GPS in and send again.";
    text += left_note;
    return text;
}

// Which file did not fit and the room it needed, what became of the other half of its pair, and
// what went before it.
std::string out_of_room_text(const SendPlan& plan, const SendSoFar& so_far, const SendGroup& group,
                             const SendFile& file, std::optional<std::uint64_t> free,
                             std::span<const device::GpsFileEntry> half_left) {
    std::string text =
        fmt::format("{} did not fit on the GPS: it needs {}", core::shown_name(file.name),
                    core::format_byte_size(file.content.size()));
    if (free && *free <= file.content.size()) {
        text += fmt::format(", and the GPS has {} free", core::format_byte_size(*free));
    }
    text += ".";
    const bool pair_cut = &file != &plan.files[group.first_file];
    if (pair_cut && half_left.empty()) {
        text += fmt::format(
            " So that {} is not on the GPS without its track to follow, its route file was taken "
            "off again; it stays on the TO SEND list.",
            core::shown_name(group.name));
    } else if (pair_cut) {
        text += fmt::format(
            " {} is on the GPS without its track to follow: delete it on the GPS tab, or send {} "
            "again once there is room; it stays on the TO SEND list.",
            core::shown_name(half_left.front().name), core::shown_name(group.name));
    }
    const std::vector<std::string> pieces = sent_pieces(so_far.sent, so_far.copied_maps);
    if (!pieces.empty()) {
        text += fmt::format(" {} went before it (now off the TO SEND list).",
                            fmt::join(pieces, " and "));
    }
    text += " Make room on the GPS (delete what it no longer needs on the GPS tab) and send again.";
    return text;
}

// Takes the files of a pair that went back off the GPS; answers those that stay.
std::vector<device::GpsFileEntry> take_back(const device::OpenedGps& gps,
                                            std::vector<device::GpsFileEntry> written) {
    std::erase_if(written, [&](const device::GpsFileEntry& entry) {
        return static_cast<bool>(device::delete_gps_file(gps, entry));
    });
    return written;
}

void take_off_list(App& app, std::uint64_t item_id) {
    change_model(app, [&](AppModel& model) {
        remove_outbox_items_in_set(model.outbox_routes, std::span(&item_id, 1));
        remove_stop_sets_in_set(model.outbox_stop_sets, std::span(&item_id, 1));
        prune_selection(model);
    });
}

core::CutOffFile cut_off_file(const device::GpsFileEntry& entry) {
    return {entry.id, entry.storage, entry.name, entry.size};
}

// How a notice of what is left for the next connection ends: the promise when the list of what
// is left is kept on disk, else why it is not and what to do should Tarnwick close first.
// `subject` is what gets plugged in ("it", "the GPS").
std::string next_plug_in_text(const std::expected<void, std::string>& kept,
                              std::string_view subject) {
    if (kept) return fmt::format("when {} is next plugged in.", subject);
    return fmt::format(
        "if {} is plugged in again before Tarnwick closes. It cannot be noted for later ({}): "
        "should Tarnwick close first, delete it on the GPS tab.",
        subject, kept.error());
}

// Remembered for the next read of this GPS, which finishes the work; answers how the notice
// that tells of it ends.
std::string leave_for_next_read(App& app, const GpsIdentity& gps, std::string route,
                                std::vector<core::CutOffNewFile> new_written,
                                std::span<const device::GpsFileEntry> old_files,
                                std::string_view subject) {
    core::CutOffReplacement entry{gps, std::move(route), {}, {}, std::move(new_written)};
    for (const core::CutOffNewFile& file : entry.new_written)
        entry.new_files.push_back(file.name);
    for (const device::GpsFileEntry& file : old_files)
        entry.old_files.push_back(cut_off_file(file));
    std::expected<void, std::string> kept;
    change_model(app, [&](AppModel& model) { kept = model.cut_off.add(std::move(entry)); });
    return next_plug_in_text(kept, subject);
}

// Why the new files of a send that was cut off are not on the GPS as it wrote them (gone, renamed,
// cut when the GPS went, or another file put under the name since), as a sentence; none when
// they are.
std::optional<std::string> new_files_not_as_written(const core::CutOffReplacement& left,
                                                    std::span<const GpsFileRead> read) {
    for (const std::string& name : left.new_files) {
        const auto found = std::ranges::find_if(
            read, [&](const GpsFileRead& file) { return file.entry.name == name; });
        if (found == read.end()) {
            return fmt::format("{} is no longer on the GPS under the name the send gave it.",
                               core::shown_name(name));
        }
        const auto noted = std::ranges::find(left.new_written, name, &core::CutOffNewFile::name);
        if (noted == left.new_written.end()) {
            return fmt::format(
                "it was noted by an earlier version of Tarnwick, which did not note what it wrote, "
                "so {} on the GPS cannot be told for the file that send wrote.",
                core::shown_name(name));
        }
        const std::string_view bytes(reinterpret_cast<const char*>(found->bytes.data()),
                                     found->bytes.size());
        if (bytes.size() != noted->size) {
            return fmt::format(
                "{} on the GPS holds {}, but the send wrote {} (it was cut when "
                "the GPS went, or another file has its name now).",
                core::shown_name(name), core::format_byte_size(bytes.size()),
                core::format_byte_size(noted->size));
        }
        if (core::cut_off_digest_of(bytes) != noted->digest) {
            return fmt::format(
                "{} on the GPS is not the file that send wrote: another file has "
                "its name now.",
                core::shown_name(name));
        }
    }
    return std::nullopt;
}

// Told when the older version of a route stays because what stands under a new file's name is not
// as the send wrote it; `why` is a sentence.
void tell_cut_off_send_not_finished(AppModel& model, std::string_view route, std::string_view why) {
    tell_in_turn(
        model,
        fmt::format("The send of {} that was cut off is not finished: {} So its older "
                    "version stays on the GPS; delete what you do not want on the GPS tab.",
                    core::shown_name(route), why),
        true);
}

// One entry of the cut-off list that the finish takes on: the entry as it stays noted until its
// older files are off the GPS, those files as the read found them, and the new files they are to
// leave behind.
struct CutOffFinish {
    core::CutOffReplacement entry;
    std::vector<device::GpsFileEntry> old_files;
    std::vector<device::GpsFileEntry> new_files;
};

// The GPS a job opened, as the model shows it: the job's open made sure they are the same.
GpsIdentity shown_identity(App& app, const device::OpenedGps& opened) {
    {
        ModelLock lock(app.model_lock);
        if (app.model.shown_gps) return *app.model.shown_gps;
    }
    return identify_gps(opened);
}

}  // namespace

void tell_whole_part_files_left(App& app, const std::vector<std::string>& left) {
    if (left.empty()) return;
    change_model(app, [&](AppModel& model) {
        for (const std::string& each : left)
            tell_in_turn(model, each, true);
    });
}

std::vector<device::FileToSend> files_to_send(std::span<const SendFile> files) {
    std::vector<device::FileToSend> out;
    out.reserve(files.size());
    for (const SendFile& file : files)
        out.push_back({file.name, device::FileBytes(file.content.begin(), file.content.end())});
    return out;
}

void send_outbox_to_gps(const std::shared_ptr<App>& app, WallTime now) {
    std::shared_ptr<const SendPlan> plan;
    std::string title;
    change_model(*app, [&](AppModel& model) {
        if (auto planned = plan_send(model, now)) {
            plan = std::make_shared<const SendPlan>(std::move(*planned));
            // What the job will copy or take off the list stays on it until the job ends.
            model.items_held_by_send.insert(plan->route_ids.begin(), plan->route_ids.end());
            model.items_held_by_send.insert(plan->stop_set_ids.begin(), plan->stop_set_ids.end());
            for (const OutboxMap& map : plan->maps)
                model.items_held_by_send.insert(map.id);
        }
    });
    if (!plan) return;
    {
        ModelLock lock(app->model_lock);
        title = app->model.busy.value_or("Working on the GPS");
    }
    start_job(app, gps_job<SendDone>(
                       app, title,
                       [plan](App& running, const std::string& job_title) {
                           return write_outbox_to_gps(job_title, *plan, running);
                       },
                       [plan](AppModel& model, const SendOutcome& outcome) {
                           release_items_held_by_send(model);
                           if (const auto* failed = std::get_if<GpsJobFailed>(&outcome)) {
                               report_send(model, *plan, {}, {}, failed->text);
                           } else {
                               const auto& done = std::get<SendDone>(outcome);
                               report_send(model, *plan, done.copied_maps, done.old_files_kept,
                                           std::nullopt);
                           }
                       },
                       release_items_held_by_send));
}

SendOutcome write_outbox_to_gps(std::string_view title, const SendPlan& plan, App& app) {
    (void)title;
    auto opened = open_gps_for_job(app);
    if (!opened) return GpsJobFailed{device::display_gps_error(opened.error())};
    tell_whole_part_files_left(app, device::remove_part_files_left(*opened, plan.destination));

    SendDone done;
    SendSoFar so_far;
    const auto failed = [&](const device::GpsError& error) {
        if (gps_is_gone(app, *opened, error))
            return GpsJobFailed{disconnected_text(plan, so_far, "")};
        return GpsJobFailed{device::display_gps_error(error)};
    };

    // A route goes with its track to follow, and its older versions go after them, before the
    // next route: a GPS pulled out leaves no route half sent beside an older one.
    for (const SendGroup& group : plan.groups) {
        std::vector<device::GpsFileEntry> written;
        std::vector<core::CutOffNewFile> new_written;
        for (std::size_t index = group.first_file; index < group.first_file + group.file_count;
             ++index) {
            const SendFile& file = plan.files[index];
            new_written.push_back(
                {file.name, file.content.size(), core::cut_off_digest_of(file.content)});
            auto went = device::write_route_files_to_gps(
                *opened, files_to_send(std::span(&file, 1)), {}, plan.destination);
            if (went) {
                written.insert(written.end(), went->written.begin(), went->written.end());
                done.old_files_kept.insert(done.old_files_kept.end(), went->old_files_kept.begin(),
                                           went->old_files_kept.end());
                continue;
            }
            if (gps_is_gone(app, *opened, went.error())) {
                if (written.empty()) return failed(went.error());
                const std::string next = leave_for_next_read(app, shown_identity(app, *opened),
                                                             group.name, {}, written, "it");
                return GpsJobFailed{disconnected_text(
                    plan, so_far,
                    fmt::format(" {} went without its track to follow, and stays on the TO SEND "
                                "list; the part that went is taken off the GPS {}",
                                core::shown_name(group.name), next))};
            }
            // The room asked before the half that went is taken back, which frees some.
            std::optional<std::uint64_t> free;
            const bool out_of_room = is_out_of_room(went.error());
            if (auto storage = device::find_send_storage(*opened, plan.destination);
                out_of_room && storage) {
                free = opened->device->free_space_if_known(opened->storages[*storage].info.id);
            }
            const std::vector<device::GpsFileEntry> half_left = take_back(*opened, written);
            if (!out_of_room) return failed(went.error());
            return GpsJobFailed{out_of_room_text(plan, so_far, group, file, free, half_left)};
        }

        if (!group.replaced.empty()) {
            auto removed =
                device::write_route_files_to_gps(*opened, {}, group.replaced, plan.destination);
            std::vector<std::string> kept;
            if (removed) {
                kept = std::move(removed->old_files_kept);
            } else {
                kept.push_back(device::display_gps_error(removed.error()));
            }
            if (!kept.empty() && gps_went(app, *opened)) {
                take_off_list(app, group.item_id);
                so_far.sent += group.counts;
                ++so_far.groups_sent;
                const std::string next =
                    leave_for_next_read(app, shown_identity(app, *opened), group.name,
                                        std::move(new_written), group.replaced, "the GPS");
                return GpsJobFailed{disconnected_text(
                    plan, so_far,
                    fmt::format(" The older version of {} it replaces is still on the GPS, and "
                                "is taken off it {}",
                                core::shown_name(group.name), next))};
            }
            done.old_files_kept.insert(done.old_files_kept.end(), kept.begin(), kept.end());
        }
        take_off_list(app, group.item_id);
        so_far.sent += group.counts;
        ++so_far.groups_sent;
    }
    if (!plan.files.empty()) {
        // Stop sets whose stops the GPS already holds had no file to wait for.
        change_model(app, [&](AppModel& model) {
            remove_stop_sets_in_set(model.outbox_stop_sets, plan.stop_set_ids);
            prune_selection(model);
        });
    }

    const std::size_t count = plan.maps.size();
    for (std::size_t index = 0; index < count; ++index) {
        const OutboxMap& map = plan.maps[index];
        const std::string position =
            count == 1 ? std::string() : fmt::format(" {} of {}", index + 1, count);
        const auto progress = [&](std::string_view label, double fraction) {
            {
                ModelLock lock(app.model_lock);
                set_busy_progress(app.model, fmt::format("{}{}", label, position), fraction);
            }
            if (app.window.push_state) app.window.push_state();
        };
        auto copied = device::send_map_to_gps(*opened, map.path, strip_backup_stamp(map.file_name),
                                              plan.destination, progress);
        if (!copied) return failed(copied.error());
        change_model(app, [&](AppModel& model) {
            model.items_held_by_send.erase(map.id);
            remove_outbox_map(model, map.id);
        });
        so_far.copied_maps.push_back(
            core::map_display_name({map.file_name, map.description, map.bytes}));
    }
    done.copied_maps = std::move(so_far.copied_maps);
    return done;
}

void finish_cut_off_replacements(const std::shared_ptr<App>& app) {
    // Entries stay in the store until their files are off the GPS: a job that fails leaves them
    // for the next connection, and one that never runs leaves them as they were.
    auto finishing = std::make_shared<std::vector<CutOffFinish>>();
    change_model(*app, [&](AppModel& model) {
        if (model.cut_off.entries().empty() || model.busy || !model.shown_gps ||
            !std::holds_alternative<link::Connected>(model.link)) {
            return;
        }
        const auto read_now = [&](std::string_view name) {
            return std::find_if(model.gps_files_read.begin(), model.gps_files_read.end(),
                                [&](const GpsFileRead& file) { return file.entry.name == name; });
        };
        const std::vector<core::CutOffReplacement> entries = model.cut_off.entries();
        for (const core::CutOffReplacement& left : entries) {
            if (!is_same_gps(left.gps, *model.shown_gps) ||
                std::ranges::find(model.cut_off_tried, left) != model.cut_off_tried.end()) {
                continue;
            }
            CutOffFinish finish{left, {}, {}};
            core::CutOffReplacement& still = finish.entry;
            still.old_files.clear();
            for (const core::CutOffFile& old : left.old_files) {
                const auto found = read_now(old.name);
                if (found == model.gps_files_read.end() || found->entry.storage != old.storage) {
                    continue;
                }
                // A file of that name made since (by the user, or by another program) stays.
                if ((old.size != 0 && found->entry.size != old.size) ||
                    !is_own_gps_file(model.gps_files_read, found->entry.id)) {
                    write_log_line(fmt::format(
                        "not taking {} off the GPS for the send of {} that was cut off: it is not "
                        "the file that send left there",
                        old.name, left.route));
                    continue;
                }
                still.old_files.push_back(old);
                finish.old_files.push_back(found->entry);
            }
            if (finish.old_files.empty()) {
                (void)model.cut_off.remove(left);
                continue;
            }
            // The older versions go only beside the new ones as the send wrote them.
            if (auto why = new_files_not_as_written(left, model.gps_files_read)) {
                model.cut_off_tried.push_back(left);
                tell_cut_off_send_not_finished(model, left.route, *why);
                continue;
            }
            for (const std::string& name : left.new_files)
                finish.new_files.push_back(read_now(name)->entry);
            if (still != left) (void)model.cut_off.replace(left, still);
            model.cut_off_tried.push_back(still);
            finishing->push_back(std::move(finish));
        }
        if (!finishing->empty()) model.busy = std::string(finishing_title);
    });
    if (finishing->empty()) return;
    // Each entry's new file that is a link, in the entries' order; empty where none is.
    using Links = std::vector<std::string>;
    start_job(
        app,
        gps_job<Links>(
            app, std::string(finishing_title),
            [finishing](App& job_app, const std::string&) -> GpsJobOutcome<Links> {
                auto opened = open_gps_for_job(job_app);
                if (!opened) return GpsJobFailed{device::display_gps_error(opened.error())};
                // A link under a new file's name (on a GPS that is a folder of this computer) is
                // no file that send wrote, wherever it leads and whatever it reads as: the name
                // itself is asked, just before the older versions would go.
                Links links(finishing->size());
                std::vector<device::GpsFileEntry> old_files;
                for (std::size_t i = 0; i < finishing->size(); ++i) {
                    const CutOffFinish& finish = (*finishing)[i];
                    const auto link = std::ranges::find_if(finish.new_files,
                                                           [&](const device::GpsFileEntry& file) {
                                                               return opened->device->is_link(file);
                                                           });
                    if (link != finish.new_files.end()) {
                        links[i] = link->name;
                        continue;
                    }
                    old_files.insert(old_files.end(), finish.old_files.begin(),
                                     finish.old_files.end());
                }
                if (old_files.empty()) return links;
                auto removed = device::back_up_and_delete_gps_files(*opened, old_files);
                if (!removed) return GpsJobFailed{device::display_gps_error(removed.error())};
                return links;
            },
            [finishing](AppModel& model, const GpsJobOutcome<Links>& outcome) {
                model.busy.reset();
                std::vector<std::string_view> routes;
                if (const auto* failed = std::get_if<GpsJobFailed>(&outcome)) {
                    for (const CutOffFinish& each : *finishing)
                        routes.push_back(each.entry.route);
                    set_notice(model,
                               fmt::format("What the send that was cut off left of {} could not "
                                           "be taken off the GPS: {} It is tried again {}",
                                           fmt::join(routes, ", "), failed->text,
                                           next_plug_in_text(model.cut_off.on_disk(), "the GPS")),
                               true);
                    return;
                }
                const Links& links = std::get<Links>(outcome);
                for (std::size_t i = 0; i < finishing->size(); ++i) {
                    if (!links[i].empty()) continue;
                    (void)model.cut_off.remove((*finishing)[i].entry);
                    routes.push_back((*finishing)[i].entry.route);
                }
                if (!routes.empty()) {
                    set_notice(model,
                               fmt::format("Finished the send that was cut off: what it left of {} "
                                           "is off the GPS now (a copy is in the Backups folder).",
                                           fmt::join(routes, ", ")),
                               false);
                }
                for (std::size_t i = 0; i < finishing->size(); ++i) {
                    if (links[i].empty()) continue;
                    tell_cut_off_send_not_finished(
                        model, (*finishing)[i].entry.route,
                        fmt::format("{} on the GPS is a link to another file, not the file that "
                                    "send wrote.",
                                    core::shown_name(links[i])));
                }
            }));
}

bool end_sending_job(AppModel& model, const std::optional<std::string>& error) {
    model.busy.reset();
    if (!error) return false;
    set_notice(model, *error, true);
    return true;
}

void report_send(AppModel& model, const SendPlan& plan, std::span<const std::string> copied_maps,
                 std::span<const std::string> old_files_kept,
                 const std::optional<std::string>& error) {
    if (end_sending_job(model, error)) return;
    if (plan.course_count > 0) {
        set_notice(model,
                   fmt::format("Sent {} to the watch. Unplug it: it takes them in, and they are "
                               "under Navigation → Courses (on some watches, start an activity "
                               "first, then Navigation). Maps and stops are not sent to a watch.",
                               core::format_count(plan.course_count, "course", "courses")),
                   false);
    } else {
        const std::vector<std::string> pieces = sent_pieces(plan.counts(), copied_maps);
        const std::string sent = fmt::format("{}", fmt::join(pieces, " and "));
        std::string text = model.is_drive
                               ? fmt::format(
                                     "Sent {}. Click EJECT, then unplug the GPS: it loads what "
                                     "is in its GPX folder when it starts.",
                                     sent)
                               : fmt::format("Sent {}. Unplug the GPS and let it restart.", sent);
        for (const auto& [name, parts] : plan.split_routes) {
            text += fmt::format(
                " {} went as {} routes of up to {} points (the most this GPS "
                "takes), each starting where the one before ends.",
                core::shown_name(name), parts, model.limits.max_points);
        }
        const bool limits_points = model.device_class == DeviceClass::ListsFiles;
        if (plan.route_count > 0 && limits_points) {
            text += plan.track_count > 0 ? " The routes are then in its list of routes, and the "
                                           "tracks to follow in its list of tracks."
                                         : " The routes are then in its list of routes.";
            text +=
                " If the GPS says there are no roads: it needs a map it can route on that "
                "covers the route and where you are now, or set its routing to Off Road to go "
                "straight from point to point.";
        } else if (plan.route_count > 0) {
            text += " The routes then appear in Apps → Route Planner.";
        }
        if (!copied_maps.empty()) {
            const std::string names = fmt::format("{}", fmt::join(copied_maps, ", "));
            text += limits_points
                        ? fmt::format(
                              " Then, in the GPS's map settings, turn on the map your trip "
                              "was planned on ({}) and turn off any other map of the same "
                              "area, Garmin's own included: the GPS cannot route on two at "
                              "once.",
                              names)
                        : fmt::format(
                              " Then, in Settings → Map & Vehicle → myMaps, tick the one "
                              "map your trip was planned on ({}) and untick any other map "
                              "of the same area, Garmin's own included: the GPS cannot "
                              "route on two at once.",
                              names);
        }
        // A GPS that refuses every delete gives one sentence many times over.
        std::set<std::string_view> said;
        for (const std::string& kept : old_files_kept) {
            if (said.insert(kept).second) text += fmt::format(" {}", kept);
        }
        // An old file left beside the new one is the user's to delete: the notice stays.
        set_notice(model, text, !old_files_kept.empty());
    }
    if (model.outbox_routes.empty() && model.outbox_maps.empty()) model.tab = Tab::OnTheGps;
}

}  // namespace tarnwick::app
