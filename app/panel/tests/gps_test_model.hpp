// A model of a connected GPS over a data folder of its own, and the items the ON THE GPS tests
// put on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/model/model.hpp"
#include "app/test_support/outbox_fixtures.hpp"
#include "core/route_check.hpp"

namespace tarnwick::app::testing {

// The text a JSON value holds; the value must be a text.
inline const std::string& text_in(const core::JsonValue* value) {
    return std::get<std::string>(value->data);
}

inline RoutePlannerRoute checked_route(std::string name, double length_km,
                                       std::optional<core::RouteCheck> check) {
    RoutePlannerRoute route = planner_route(std::move(name));
    route.length_km = length_km;
    route.check = std::move(check);
    return route;
}

// Both deviations at most `deviation_km`, the calculated route's at `deviation_km`.
inline core::RouteCheck route_check(double planned_km, double routed_km, double deviation_km) {
    core::RouteCheck check;
    check.planned_km = planned_km;
    check.routed_km = routed_km;
    check.route_off_km = deviation_km;
    check.line_off_km = deviation_km / 2;
    return check;
}

inline GpsFileItem file_item(std::string key, std::string file_name, std::string name,
                             GpsItemState state, double length_km = 0, std::size_t points = 0) {
    GpsFileItem item;
    item.key = std::move(key);
    item.file = {"/GPX/" + file_name, "int", std::move(file_name), 1000, false};
    item.name = std::move(name);
    item.state = state;
    item.kind = state == GpsItemState::Track       ? GpsItemKind::Track
                : state == GpsItemState::Waypoints ? GpsItemKind::Waypoints
                                                   : GpsItemKind::Route;
    item.length_km = length_km;
    item.points.resize(points);
    item.items_in_file = 1;
    return item;
}

inline GpsMapItem map_file(std::string name, std::uint64_t size, std::string storage = "int") {
    return {"/Garmin/" + name, std::move(storage), std::move(name), size, false};
}

inline core::UtcTime utc_time(int year, unsigned month, unsigned day, int hour, int minute) {
    return std::chrono::sys_days{std::chrono::year{year} / month / day} + std::chrono::hours{hour} +
           std::chrono::minutes{minute};
}

class GpsModel : public OutboxModel {
  public:
    GpsModel() {
        model.link = link::Connected{"nüvi 2797", 2'500'000'000};
        model.unit_id = "3345";
        model.storages = {{"int", "Internal Storage", "GPX", "Map", 2'500'000'000, 0, true}};
    }
    // The maps the GPS had when each route of that base name was sent.
    void needs_maps(std::string_view base, std::vector<std::string> maps) {
        core::JsonValue::Object object;
        object.emplace_back(fmt::format("3345|{}", base),
                            core::JsonValue::Array(maps.begin(), maps.end()));
        store_setting_value_and_save(model.settings, setting::maps_needed_by_gps,
                                     std::move(object));
    }
    // A stored line with named stops, from which a corrected version can be made.
    void store_named_line(std::string_view name) {
        core::GpxTrack line = line_track(std::string(name), 5);
        line.points.front().name = "Start";
        model.strays->store_line(name, line);
    }
};

}  // namespace tarnwick::app::testing
