#include "app/gps_jobs/send_job.hpp"

#include <cassert>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/model/change_model.hpp"
#include "app/model/list_rules.hpp"
#include "app/model/selection.hpp"
#include "app/outbox/outbox.hpp"
#include "app/shell/log.hpp"
#include "app/sync/gps_sync.hpp"
#include "core/img_check.hpp"
#include "device/gps_layout.hpp"

namespace tarnwick::app {

namespace {

std::string count_text(std::uint64_t count, std::string_view one, std::string_view many) {
    return count == 1 ? std::string(one) : fmt::format("{} {}", count, many);
}

std::string routes_piece(const SendPlan& plan) {
    const std::string routes = count_text(plan.route_count, "1 route", "routes");
    const std::uint64_t tracks = plan.track_count;
    if (tracks == 0) return routes;
    if (tracks == plan.route_count) {
        return fmt::format(
            "{} with {}", routes,
            plan.route_count == 1 ? "the track to follow" : "their tracks to follow");
    }
    if (tracks == 1) return fmt::format("{}, 1 with the track to follow", routes);
    return fmt::format("{}, {} with their tracks to follow", routes, tracks);
}

// What a send put on the GPS, in the order the notice names it; empty when nothing went.
std::vector<std::string> sent_pieces(const SendPlan& plan, bool files_sent,
                                     std::span<const std::string> copied_maps) {
    std::vector<std::string> pieces;
    if (files_sent && plan.course_count > 0) {
        pieces.push_back(count_text(plan.course_count, "1 course", "courses"));
    } else if (files_sent) {
        if (plan.route_count > 0) pieces.push_back(routes_piece(plan));
        if (plan.stop_count > 0) pieces.push_back(count_text(plan.stop_count, "1 stop", "stops"));
    }
    if (copied_maps.size() == 1) {
        pieces.push_back(fmt::format("the map {}", copied_maps.front()));
    } else if (!copied_maps.empty()) {
        pieces.push_back(fmt::format("{} maps", copied_maps.size()));
    }
    return pieces;
}

// A step that failed because the GPS went says so, and what had gone to it before.
std::string send_failure_text(const SendPlan& plan, const App& app, const device::GpsError& error,
                              bool files_sent, std::span<const std::string> copied_maps) {
    const bool gone = error.kind == device::GpsErrorKind::NotConnected ||
                      (app.connector && !app.connector->is_gps_present());
    if (!gone) return device::display_gps_error(error);
    const std::vector<std::string> pieces = sent_pieces(plan, files_sent, copied_maps);
    if (pieces.empty()) {
        return "The GPS was disconnected during the send, before anything went to it. Plug it "
               "in and send again.";
    }
    return fmt::format(
        "The GPS was disconnected during the send, after {} had gone to it (now off the TO SEND "
        "list). The rest stays on the list: plug the GPS in and send again.",
        fmt::join(pieces, " and "));
}

}  // namespace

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
    device::remove_part_files_left(*opened, plan.destination);

    SendDone done;
    bool files_sent = false;
    const auto failed = [&](const device::GpsError& error) {
        return GpsJobFailed{send_failure_text(plan, app, error, files_sent, done.copied_maps)};
    };
    if (!plan.files.empty()) {
        const std::vector<device::FileToSend> files = files_to_send(plan.files);
        auto sent = device::write_route_files_to_gps(*opened, files, plan.files_to_remove,
                                                     plan.destination);
        if (!sent) return failed(sent.error());
        files_sent = true;
        done.old_files_kept = std::move(sent->old_files_kept);
        change_model(app, [&](AppModel& model) {
            remove_outbox_items_in_set(model.outbox_routes, plan.route_ids);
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
        done.copied_maps.push_back(
            core::map_display_name({map.file_name, map.description, map.bytes}));
    }
    return done;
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
                               count_text(plan.course_count, "1 course", "courses")),
                   false);
    } else {
        const std::vector<std::string> pieces = sent_pieces(plan, !plan.files.empty(), copied_maps);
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
                name, parts, model.limits.max_points);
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
        for (const std::string& kept : old_files_kept)
            text += fmt::format(" {}", kept);
        // An old file left beside the new one is the user's to delete: the notice stays.
        set_notice(model, text, !old_files_kept.empty());
    }
    if (model.outbox_routes.empty() && model.outbox_maps.empty()) model.tab = Tab::OnTheGps;
}

}  // namespace tarnwick::app
