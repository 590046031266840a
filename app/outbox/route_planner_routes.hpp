// The routes of a car GPS's Route Planner, each checked against the line it was planned on, and
// the maps the GPS lacked when it imported each of them, kept per GPS in settings.json across
// reads, with the keys older versions kept for every GPS at once.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/model/gps_items.hpp"
#include "app/model/model.hpp"
#include "app/shell/settings.hpp"
#include "device/gps.hpp"

namespace tarnwick::app {

// Route name to the names of the maps it was sent with that the GPS did not hold.
using MapsMissingTable = std::map<std::string, std::vector<std::string>>;

struct MapsOnGps {
    // Lower-cased file names.
    std::set<std::string> names;
    // Map files that are not the GPS's own.
    std::size_t others = 0;
};

MapsOnGps read_maps_on_gps(std::span<const device::GpsFileEntry> map_files);

// The older key naming maps per route for any GPS: removed on sight.
void drop_maps_needed_by_route(SettingsStore& settings);

std::optional<std::pair<std::string, std::vector<std::string>>> strip_unit_prefix(
    std::string_view prefix, std::string_view key, const std::vector<std::string>& value);

// This GPS's entries of `mapsMissingAtImportByGPS`; empty without a unit ID.
MapsMissingTable read_maps_missing_of_gps(const SettingsStore& settings,
                                          const std::optional<std::string>& unit_id);

// The older key kept for any GPS: taken over when this GPS's Route Planner holds every route it
// names, else dropped; removed either way.
void take_over_maps_missing_at_import(SettingsStore& settings, MapsMissingTable& table,
                                      const std::optional<std::string>& unit_id,
                                      std::span<const std::string> planner_names);

// The names, in order, whose lower-cased form is not among the maps on the GPS.
std::vector<std::string> keep_maps_not_on_gps(std::span<const std::string> maps,
                                              const std::set<std::string>& on_gps);

// A route first seen in the Route Planner gets the maps it was sent with that the GPS lacks;
// later reads keep that answer even once the map is copied over.
void note_maps_missing_at_import(MapsMissingTable& table, const SettingsStore& settings,
                                 const std::optional<std::string>& unit_id,
                                 std::span<const std::string> planner_names,
                                 const std::set<std::string>& maps_on_gps);

core::JsonValue maps_missing_to_json(const MapsMissingTable& table);

// Other GPS units' members kept; this GPS's only for routes still in its Route Planner.
void write_maps_missing_of_gps(SettingsStore& settings, const MapsMissingTable& table,
                               const std::string& unit_id,
                               std::span<const std::string> planner_names);

// Current.gpx's routes in document order, each checked against its stored line; a route the
// table has no entry for gets one.
std::vector<RoutePlannerRoute> build_route_planner_routes(std::span<const core::GpxRoute> routes,
                                                          MapsMissingTable& table, AppModel& model,
                                                          const MapsOnGps& maps);

// Fills in how often the route was corrected, its check against the stored line, the strays it
// left behind and, for a route still off its line after two corrections on a GPS with no other
// maps, where better maps come from.
RoutePlannerRoute check_route_planner_route(RoutePlannerRoute record, AppModel& model,
                                            std::vector<std::string> missing_maps,
                                            std::size_t other_maps);

// Ordered by name, naturally; equal names keep their order.
void order_route_planner_routes(std::vector<RoutePlannerRoute>& routes);

// Each route learns the newest version of it that the Route Planner also holds.
void mark_replaced_routes(std::vector<RoutePlannerRoute>& routes);

}  // namespace tarnwick::app
