// Models of the TO SEND list the page and footer tests share: a car GPS that limits its routes,
// with two storages, maps that replace one on the card, routes cut into parts, a route waiting
// for its old trip to be deleted on the GPS, and a set of stops partly on the GPS already.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/model.hpp"
#include "core/date_time.hpp"

namespace tarnwick::app::testing {

// Small builders fill the core and app structs with the values a test names and leave the rest at
// their defaults. full_outbox_model then joins them into one connected GPS whose list, storages
// and contents refer to each other by plain ids and names. These links are nothing but equal
// values, so an id or a name has to change in all the places that use it, and the golden texts of
// the page and footer tests have to follow. Points from to_send_route run north along one
// meridian, 0.01 degrees apart, so they are distinct and in order.
inline core::GpxRoute to_send_route(std::string name, std::vector<core::RoutePointKind> kinds) {
    core::GpxRoute route;
    route.name = std::move(name);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        core::GpxRoutePoint& point = route.points.emplace_back();
        point.lat = 46.0 + 0.01 * static_cast<double>(i);
        point.lon = 8.0;
        point.kind = kinds[i];
    }
    return route;
}

inline core::GpxWaypoint to_send_stop(std::string name, double lat = 0, double lon = 0) {
    core::GpxWaypoint stop;
    stop.name = std::move(name);
    stop.lat = lat;
    stop.lon = lon;
    return stop;
}

inline OutboxMap to_send_map(std::uint64_t id, std::string file_name, std::uint64_t bytes) {
    OutboxMap map;
    map.id = id;
    map.file_name = std::move(file_name);
    map.bytes = bytes;
    return map;
}

// An empty optional means the figure is missing, which the page words differently from zero.
// Designated initialisers must keep this declaration order, so a new field's place matters to the
// callers.
struct ToSendFigures {
    std::uint64_t points = 0;
    std::optional<const char*> start = std::nullopt;
    std::optional<const char*> end = std::nullopt;
    std::optional<double> duration = std::nullopt;
    std::optional<double> ascent = std::nullopt;
    std::optional<double> descent = std::nullopt;
    std::optional<double> area = std::nullopt;
};

// The length is taken as given and not measured from the points, so a test can pick a figure such
// as 9.96 for its rounding. A route that should bring a track gets FromLine assigned afterwards.
inline OutboxRoute to_send_outbox_route(std::uint64_t id, std::string name, std::string origin,
                                        std::vector<core::RoutePointKind> kinds, double km,
                                        bool ticked) {
    OutboxRoute route;
    route.id = id;
    // Copies the name, because it is still needed for route.name, where it is moved.
    route.gps_route = to_send_route(name, std::move(kinds));
    route.made_from = FromRoute{route.gps_route};
    route.name = std::move(name);
    route.origin = std::move(origin);
    route.length_km = km;
    route.ticked = ticked;
    return route;
}

// A folder left as nullopt stands for a storage without one; the footer then speaks of a new
// folder.
inline StorageSummary to_send_storage(std::string id, std::string name, bool main,
                                      std::uint64_t free_bytes,
                                      std::optional<std::string> routes_in = std::nullopt,
                                      std::optional<std::string> maps_in = std::nullopt) {
    return {.id = std::move(id),
            .name = std::move(name),
            .routes_in = std::move(routes_in),
            .maps_in = std::move(maps_in),
            .free_bytes = free_bytes,
            .is_default = main};
}

// The parse result is dereferenced unchecked, so the text must be a valid RFC 3339 time.
inline core::UtcTime to_send_time(const char* text) {
    return *core::parse_rfc3339_date_time(text);
}

inline core::TrackStats to_send_stats(const ToSendFigures& figures) {
    core::TrackStats stats;
    stats.point_count = figures.points;
    if (figures.start) stats.start_time = to_send_time(*figures.start);
    if (figures.end) stats.end_time = to_send_time(*figures.end);
    stats.duration_seconds = figures.duration;
    stats.ascent_m = figures.ascent;
    stats.descent_m = figures.descent;
    stats.area_km2 = figures.area;
    return stats;
}

// Connected, idle, a GPS of the kind that takes routes of at most 4 points; the card is where
// files go. Clock texts are meant to be read at UTC+1.
inline AppModel full_outbox_model() {
    using enum core::RoutePointKind;
    AppModel m;
    m.link = link::Connected{"zūmo XT", 800'000'000};
    m.device_class = DeviceClass::ListsFiles;
    m.unit_id = "3977";
    m.limits.max_points = 4;
    // The golden footer shows 42 for this, so the fraction is dropped, not rounded.
    m.limits.spacing_km = 42.7;
    m.storages = {to_send_storage("1", "Internal Storage", true, 2'500'000'000, "GPX", "Garmin"),
                  to_send_storage("2", "SD Card", false, 800'000'000)};
    m.destination = "2";
    m.gps_maps = {{.id = "m1", .storage = "2", .name = "Alps.img", .size = 1'500'000'000}};
    // About 11 m north of the Hut in the stop set below, near enough to count as the same place.
    m.gps_places = {to_send_stop("Hut", 46.5001, 8.0)};

    // The page shows this name without its leading digits and matches it to Alps.img despite the
    // capital.
    OutboxMap alps = to_send_map(2, "20250601-101500 alps.img", 5'242'880);
    alps.description = "Alps Topo";
    OutboxMap pyrenees = to_send_map(3, "Pyrenees.img", 13'212'058);
    pyrenees.source = "Pyrenees.gmapi";
    pyrenees.tiles_packed = 12;
    pyrenees.ticked = false;
    m.outbox_maps = {alps, pyrenees};

    // Five points against a limit of 4 make two routes; three Via points leave one stop between
    // the ends.
    OutboxRoute day1 =
        to_send_outbox_route(4, "Day 1", "alps", {Via, Shaping, Via, Shaping, Via}, 9.96, true);
    day1.made_from = FromLine{};
    day1.extra_pins = 2;
    OutboxRoute day2 =
        to_send_outbox_route(5, "Day 2 v2", "corrected Day 2", {Via, Via}, 1234.6, true);
    day2.replaces = "Day 2";
    OutboxRoute side = to_send_outbox_route(6, "Side trip", "alps", {Via, Via, Via}, 42, false);
    m.outbox_routes = {day1, day2, side};
    // Keyed by outbox route id. Route 5 has no entry, so its row has null facts.
    m.outbox_route_sources[4] = to_send_stats({.points = 1234,
                                               .start = "2025-01-01T22:10:00Z",
                                               .end = "2025-01-01T23:40:00Z",
                                               .ascent = 812.4,
                                               .descent = 799.6});
    m.outbox_route_sources[6] = to_send_stats({.points = 999, .area = 3.26});
    m.selection = {ItemKey::outbox_route(4)};

    OutboxStopSet alps_stops;
    alps_stops.id = 7;
    alps_stops.name = "alps";
    alps_stops.stops = {to_send_stop("Hut", 46.5, 8.0), to_send_stop("Lake", 46.6, 8.1),
                        to_send_stop("Pass", 46.7, 8.2)};
    m.outbox_stop_sets = {alps_stops};

    RoutePlannerRoute old_day2;
    old_day2.key = "planner-0-Day 2";
    // Equal to what day2 replaces, which is what keeps the send bar disabled.
    old_day2.route.name = "Day 2";
    m.route_planner_routes = {old_day2};

    GpsFileItem waiting;
    waiting.key = "f1-rte-0";
    waiting.file = {.id = "f1", .storage = "1", .name = "Day 1.gpx"};
    // Shares its name with outbox route 4, which brings the note about two routes of one name.
    waiting.name = "Day 1";
    waiting.items_in_file = 1;
    waiting.kind = GpsItemKind::Route;
    waiting.state = GpsItemState::Waiting;
    m.gps_files = {waiting};

    core::JsonValue needed = core::JsonValue::object();
    // The key is the unit id, a bar and the route name, so it must agree with unit_id and day1.
    needed.set("3977|Day 1", core::JsonValue::Array{"City Navigator Europe NT"});
    m.settings.values["mapsNeededByGPS"] = std::move(needed);
    return m;
}

}  // namespace tarnwick::app::testing
