/*
 * Turns the ticked rows of the TO SEND list into a SendPlan: file names and bytes, grouped by the
 * row they came from, with the maps to copy and the ids of the rows. plan_send is the way in; it
 * hands a watch to plan_watch_send, which makes FIT courses, and otherwise writes GPX files for
 * the routes, then the stops, and then collects the maps. One names_used set per plan keeps the
 * new files from taking each other's names. A returned plan has marked the model busy with
 * "Sending", and a second plan is refused until that is cleared; a refusal leaves the busy text as
 * it was.
 */
#include "app/gps_jobs/send_plan.hpp"

#include <algorithm>
#include <cassert>
#include <ctime>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/model/list_rules.hpp"
#include "app/model/own_sends.hpp"
#include "app/outbox/outbox.hpp"
#include "app/outbox/outbox_warnings.hpp"
#include "app/outbox/route_planner_routes.hpp"
#include "app/shell/log.hpp"
#include "core/fit.hpp"
#include "core/gpx_write.hpp"
#include "core/route_builder.hpp"
#include "core/route_names.hpp"
#include "core/text.hpp"
#include "device/folder.hpp"

namespace tarnwick::app {

namespace {

// A watch's course line.
constexpr std::size_t most_course_points = 3000;
// The points carry no times of their own, so the course writer gets a start time and this steady
// speed: 5 km takes 30 minutes.
constexpr double course_speed_kmh = 10.0;
// A stop the GPS holds under the same name this close is not sent again.
constexpr double same_stop_km = 0.2;

core::UtcTime utc_of(WallTime when) {
    return std::chrono::time_point_cast<core::UtcTime::duration>(when);
}

// ASCII case is ignored, so LOOP.GPX on the GPS also blocks loop.gpx. It looks at the files held
// in the model and does not ask the device.
bool names_a_file_read(const AppModel& model, std::string_view name) {
    return std::any_of(model.gps_files_read.begin(), model.gps_files_read.end(),
                       [&](const GpsFileRead& file) {
                           return device::equal_ignoring_ascii_case(file.entry.name, name);
                       });
}

// The maps on the GPS (not its own) and the ticked maps of the list are remembered as the maps
// each ticked route went with, per GPS.
void remember_maps_of_routes(AppModel& model, std::span<const OutboxRoute* const> ticked) {
    std::vector<std::string> maps;
    for (const GpsMapItem& map : model.gps_maps) {
        if (!device::is_gps_own_map_entry(map)) maps.push_back(map.name);
    }
    for (const OutboxMap& map : model.outbox_maps) {
        // The backup stamp comes off, so a map that is on the GPS and also in the list under a
        // stamped name ends up as one entry.
        if (map.ticked) maps.push_back(strip_backup_stamp(map.file_name));
    }
    if (maps.empty()) return;
    if (!model.unit_id) {
        write_log_line(fmt::format(
            "not remembering which maps {} route(s) went with: this GPS has no unit ID, so a "
            "later send could not tell it from another GPS",
            ticked.size()));
        return;
    }
    // The whole table is read, changed and stored again, so the entries of other GPSs and other
    // routes are kept.
    std::map<std::string, std::vector<std::string>> table =
        read_setting_object(model.settings, setting::maps_needed_by_gps.name);
    for (const OutboxRoute* route : ticked) {
        // The unit ID is part of the key, so the same route sent to two GPSs has two lists; routes
        // whose names share a base share one.
        const std::string key =
            fmt::format("{}|{}", *model.unit_id, core::route_name_base(route->name));
        // New maps are merged with those remembered earlier: A and B, then B and C, give A, B and
        // C. An unknown key starts as an empty list. The sort has to come before unique, which
        // only drops equal neighbours.
        std::vector<std::string> names = std::move(table[key]);
        names.insert(names.end(), maps.begin(), maps.end());
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        table[key] = std::move(names);
    }
    store_setting_value_and_save(model.settings, setting::maps_needed_by_gps,
                                 maps_missing_to_json(table));
}

// Makes one course file per ticked route. A single route that cannot be made into a course stops
// the whole send with a notice, and the part-built plan is dropped.
std::optional<SendPlan> plan_watch_send(AppModel& model, std::span<const OutboxRoute* const> ticked,
                                        WallTime now) {
    // Ticked maps and stops never enter a watch's plan; these two flags only choose the words of
    // the notice and the log line.
    const bool map_ticked = std::any_of(model.outbox_maps.begin(), model.outbox_maps.end(),
                                        [](const OutboxMap& map) { return map.ticked; });
    const bool stops_ticked =
        std::any_of(model.outbox_stop_sets.begin(), model.outbox_stop_sets.end(),
                    [](const OutboxStopSet& set) { return set.ticked; });
    if (ticked.empty()) {
        set_notice(model,
                   map_ticked || stops_ticked
                       ? "This watch takes courses only: tick a route to send it as a course. "
                         "Maps and stops are not sent to a watch."
                       : "Nothing to send: tick a route to send it as a course.",
                   false);
        return std::nullopt;
    }
    // Seeded with the lower-case names of the files already read from the watch, so the loop below
    // needs one lookup to avoid both those and the names given out in this plan.
    std::set<std::string> names_used;
    for (const GpsFileRead& file : model.gps_files_read) {
        names_used.insert(core::unicode_lower_case(file.entry.name));
    }
    SendPlan plan;
    std::vector<std::string> notes;
    const auto start = std::chrono::floor<std::chrono::seconds>(now);
    for (const OutboxRoute* ticked_route : ticked) {
        const OutboxRoute& route = *ticked_route;
        const std::optional<FitCourse> course = make_fit_course(route.name, route.line, start);
        if (!course) {
            log_error(fmt::format(
                "watch: could not make a course of {} (fewer than two usable points); not sent",
                route.name));
            set_notice(model,
                       fmt::format("{} could not be made into a course: it has fewer than two "
                                   "usable points.",
                                   core::shown_name(route.name)),
                       true);
            return std::nullopt;
        }
        const std::string first = core::fit_course_file_name(route.name);
        // Cuts the four characters of ".fit" off the end. The stem is a view into first, which
        // must therefore live as long as the stem is used.
        const std::string_view stem = std::string_view(first).substr(0, first.size() - 4);
        std::string name = core::fit_file_name("", stem, ".fit", device::part_file_ending.size());
        // If "Loop.fit" is taken this tries "Loop 2.fit", then "Loop 3.fit", until a name is free.
        for (std::uint64_t number = 2; names_used.contains(core::unicode_lower_case(name));
             ++number) {
            name = core::fit_file_name("", stem, fmt::format(" {}.fit", number),
                                       device::part_file_ending.size());
        }
        names_used.insert(core::unicode_lower_case(name));
        notes.push_back(fmt::format("{} ({} points)", name, course->points));
        // The group goes in before its file, so plan.files.size() is the index its file is about
        // to get: the third route gets 2.
        plan.groups.push_back({route.id, route.name, plan.files.size(), 1, {.courses = 1}, {}});
        plan.files.push_back(
            {std::move(name), std::string(course->bytes.begin(), course->bytes.end())});
        plan.route_ids.push_back(route.id);
    }
    write_log_line(fmt::format(
        "sending {} courses to the watch: {}{}{}", plan.files.size(), fmt::join(notes, ", "),
        map_ticked ? "; the ticked maps are not sent (a watch takes none)" : "",
        stops_ticked ? "; the ticked stops are not sent (a watch takes none)" : ""));
    plan.course_count = plan.files.size();
    // Set only after the last early return, so a failed plan cannot leave the app busy.
    model.busy = "Sending";
    return plan;
}

}  // namespace

// Builds a track without times or heights from the line, thins it to most_course_points and writes
// that as a course. The points reported are those left after thinning, so a line of 12,000 points
// reports 3,000 at most. Gives nothing when either the thinning or the writing fails.
std::optional<FitCourse> make_fit_course(const std::string& name,
                                         std::span<const core::Position> line, WallTime start) {
    core::GpxTrack track{name, {}};
    for (const core::Position& point : line)
        track.points.push_back({std::nullopt, point.lat, point.lon, std::nullopt});
    auto thinned = core::thin_named_line(track, name, most_course_points);
    if (!thinned) return std::nullopt;
    std::vector<core::Position> positions;
    for (const core::GpxTrackPoint& point : thinned->points)
        positions.push_back({point.lat, point.lon});
    auto bytes =
        core::write_fit_course(name, positions, std::nullopt, 0,
                               std::chrono::floor<std::chrono::seconds>(start), course_speed_kmh);
    if (!bytes) return std::nullopt;
    return FitCourse{std::move(*bytes), positions.size()};
}

// Adds field by field, so a new kind of count has to be added here too or it drops out of the
// sums.
SendCounts& SendCounts::operator+=(const SendCounts& other) {
    routes += other.routes;
    tracks += other.tracks;
    stops += other.stops;
    courses += other.courses;
    return *this;
}

SendCounts SendPlan::counts() const {
    if (files.empty()) return {};
    // The values are given by position and must stay in the order in which SendCounts declares its
    // fields. Maps are not among them.
    return {route_count, track_count, stop_count, course_count};
}

// Local time as month, day, a dash, then hours, minutes and seconds: 7 March at 14:05:09 gives
// "0307-140509". There is no year in it. If the local time cannot be worked out, the zeros keep
// the same shape.
std::string send_stamp(WallTime when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return "0000-000000";
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%m%d-%H%M%S", &local);
    return std::string(text, length);
}

std::string stamped_gpx_name(std::string_view name, std::string_view stamp,
                             std::string_view added) {
    return core::stamped_route_file_name(name, stamp, added);
}

// Tries the plain stamped name first, then puts a number after the added words: " track" becomes "
// track 2", and an empty addition becomes " 2". A name must be free both in this plan and among
// the files read from the GPS. The set keeps the lower-case form, while the caller gets the name
// as written.
std::string make_send_file_name(const AppModel& model, std::string_view name,
                                std::string_view stamp, std::set<std::string>& names_used,
                                std::string_view added) {
    std::string candidate = stamped_gpx_name(name, stamp, added);
    for (std::uint64_t number = 2; names_used.contains(core::unicode_lower_case(candidate)) ||
                                   names_a_file_read(model, candidate);
         ++number) {
        candidate = stamped_gpx_name(name, stamp, fmt::format("{} {}", added, number));
    }
    names_used.insert(core::unicode_lower_case(candidate));
    return candidate;
}

bool is_replaced_by_ticked_route(const GpsFileItem& item, const AppModel& model,
                                 std::span<const OutboxRoute* const> ticked) {
    // A file holding several items is never replaced, because taking it off would also remove
    // items that no ticked route stands in for.
    if (!is_still_on_gps(item.state) || item.items_in_file != 1) return false;
    if (!is_own_gps_file(model.gps_files_read, item.file.id)) return false;
    return std::any_of(ticked.begin(), ticked.end(), [&](const OutboxRoute* route) {
        // An equal name counts as well as an older version, so sending the same route again
        // replaces its earlier file.
        return route->name == item.name || core::is_newer_route_version(route->name, item.name);
    });
}

std::optional<SendPlan> plan_send(AppModel& model, WallTime now) {
    // Returns without a notice when no GPS is connected or another job is running.
    if (!std::holds_alternative<link::Connected>(model.link) || model.busy) return std::nullopt;
    // This check comes before anything is stored or planned, so one such trip holds back the whole
    // send, including stops and maps.
    const std::vector<std::string> trips = list_trips_to_delete_first(model);
    if (!trips.empty()) {
        set_notice(model,
                   fmt::format("The GPS skips a route whose start and end it already has. First "
                               "delete the trip{} {} on the GPS screen (unplug it, Apps → Route "
                               "Planner), then plug it in and send. Deleting a file in this app "
                               "does not remove a trip.",
                               trips.size() == 1 ? "" : "s", fmt::join(trips, ", ")),
                   true);
        return std::nullopt;
    }
    // The list is not changed while planning: the ticked routes are read where they are.
    std::vector<const OutboxRoute*> ticked;
    for (const OutboxRoute& route : model.outbox_routes) {
        if (route.ticked) ticked.push_back(&route);
    }
    if (model.device_class == DeviceClass::Watch) return plan_watch_send(model, ticked, now);

    // Saved while planning, before any file is written, so the maps stay remembered even if the
    // send fails later. A watch has already branched off above.
    if (!ticked.empty()) remember_maps_of_routes(model, ticked);
    const std::vector<OutboxStopSet> stop_sets = collect_ticked_stop_sets(model.outbox_stop_sets);
    std::set<std::string> names_used;
    const std::string stamp = send_stamp(now);
    const core::UtcTime time = utc_of(now);

    SendPlan plan;
    // An older file replaced by two ticked routes goes with the first.
    std::set<std::string> removed_ids;
    const auto replaced_by = [&](const OutboxRoute* route) {
        std::vector<device::GpsFileEntry> replaced;
        const auto remove = [&](const device::GpsFileEntry& entry) {
            if (removed_ids.insert(entry.id).second) replaced.push_back(entry);
        };
        // Companions go with the file they belong to. They pass through the same set of ids, so an
        // entry reached twice is still listed once.
        for (const GpsFileItem& item : model.gps_files) {
            if (!is_replaced_by_ticked_route(item, model, std::span(&route, 1))) continue;
            remove(item.file);
            for (const device::GpsFileEntry& companion : item.companions)
                remove(companion);
        }
        return replaced;
    };

    const bool limits_points = model.device_class == DeviceClass::ListsFiles;
    for (const OutboxRoute* ticked_route : ticked) {
        const OutboxRoute& route = *ticked_route;
        // The reference points into plan.groups, so no other group may be added before this turn
        // of the loop is done with it. As for a watch, the file index is taken before the file is
        // added.
        SendGroup& group = plan.groups.emplace_back(
            SendGroup{route.id, route.name, plan.files.size(), 1, {.routes = 1}, {}});
        group.replaced = replaced_by(ticked_route);
        const std::vector<core::GpxRoute> parts = split_route_for_gps(model, route.gps_route);
        // All parts of a split route go into one file, so the group's file count stays 1; the
        // split is only noted by name and number of parts.
        if (parts.size() >= 2) plan.split_routes.emplace_back(route.name, parts.size());
        std::string name = make_send_file_name(model, route.name, stamp, names_used);
        plan.files.push_back({std::move(name), core::write_gps_route_gpx(parts, {}, time)});

        const auto* line = std::get_if<FromLine>(&route.made_from);
        // Only a route made from a line, on a device of the ListsFiles class, gets a track file as
        // well.
        if (!limits_points || line == nullptr) continue;
        std::optional<core::GpxTrack> track = core::thin_line_for_gps(line->track, route.name);
        // Unlike a failed course for a watch, a failed track does not stop the send: the group
        // keeps its one route file.
        if (!track) {
            log_error(
                fmt::format("sending: no track to follow could be made for {} (fewer than "
                            "two usable points); the route goes without it",
                            route.name));
            continue;
        }
        std::string track_name =
            make_send_file_name(model, route.name, stamp, names_used, " track");
        plan.files.push_back(
            {std::move(track_name), core::write_gps_gpx({}, {}, std::span(&*track, 1), time)});
        // The track is added straight after its route, so a group's files are neighbours: first
        // index 4 with a count of 2 means files 4 and 5.
        ++group.file_count;
        group.counts.tracks = 1;
        ++plan.track_count;
    }

    for (const OutboxStopSet& set : stop_sets) {
        std::vector<core::GpxWaypoint> kept;
        for (const core::GpxWaypoint& stop : set.stops) {
            // Both the exact name and the distance must match: a stop of the same name 150 m away
            // is left out, but one 250 m away is sent, and so is one at the same place under
            // another name.
            const bool held = std::any_of(
                model.gps_places.begin(), model.gps_places.end(), [&](const core::GpxWaypoint& p) {
                    return p.name == stop.name &&
                           core::haversine_km(p.lat, p.lon, stop.lat, stop.lon) < same_stop_km;
                });
            if (!held) kept.push_back(stop);
        }
        // A set whose stops are all on the GPS gets no file and no group, yet its id still goes
        // into stop_set_ids below.
        if (kept.empty()) continue;
        std::string name = make_send_file_name(model, set.name, stamp, names_used, " stops");
        plan.stop_count += kept.size();
        plan.groups.push_back({set.id, set.name, plan.files.size(), 1, {.stops = kept.size()}, {}});
        plan.files.push_back({std::move(name), core::write_gps_route_gpx({}, kept, time)});
    }
    // The maps are copied into the plan, so the job thread can work from them without reading the
    // model's list.
    for (const OutboxMap& map : model.outbox_maps) {
        if (map.ticked) plan.maps.push_back(map);
    }

    if (!plan.files.empty()) {
        std::vector<std::string_view> names;
        for (const SendFile& file : plan.files)
            names.push_back(file.name);
        write_log_line(fmt::format("sending {} files: {}", names.size(), fmt::join(names, ", ")));
    } else if (plan.maps.empty()) {
        // Reached only with neither files nor maps; a plan with maps alone goes on.
        set_notice(model,
                   "Nothing to send. The GPS already has these stops, and no route is ticked.",
                   false);
        return std::nullopt;
    }
    for (const OutboxMap& map : plan.maps) {
        write_log_line(fmt::format("sending map {} ({} bytes)", map.file_name, map.bytes));
    }
    // The destination is logged only when there are at least two storages to choose from.
    if (const StorageSummary* storage = find_destination_storage(model);
        storage && model.storages.size() >= 2) {
        write_log_line(fmt::format("sending to the GPS's {}", storage->name));
    }

    model.busy = "Sending";
    for (const OutboxRoute* route : ticked)
        plan.route_ids.push_back(route->id);
    for (const OutboxStopSet& set : stop_sets)
        plan.stop_set_ids.push_back(set.id);
    // Copied now, so a change of destination in the model during the job does not alter this plan.
    plan.destination = model.destination;
    // Counts routes, not files: a route sent with its track is one here but two in plan.files.
    plan.route_count = ticked.size();
    return plan;
}

}  // namespace tarnwick::app
