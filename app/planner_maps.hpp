// The maps a car GPS lacked when it imported each Route Planner route, kept per GPS in
// settings.json across reads, and the keys older versions kept for every GPS at once.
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

#include "app/settings.hpp"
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

}  // namespace tarnwick::app
