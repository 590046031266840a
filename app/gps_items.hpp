// What a read of the GPS shows: the routes, tracks and waypoint sets of its GPX files, and the
// trip logs recorded in its Current.gpx.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/distances.hpp"
#include "core/gpx_read.hpp"
#include "device/gps.hpp"

namespace tarnwick::app {

enum class GpsItemKind : std::uint8_t { Route = 0, Track = 1, Waypoints = 2 };

enum class GpsItemState : std::uint8_t {
    OnGps = 0,     // in a file the GPS uses directly
    Waiting = 1,   // not (yet) in the Route Planner
    Skipped = 2,   // the GPS did not import it
    Leftover = 3,  // imported; the file is no longer needed
    Track = 4,
    Planner = 5,  // a route planning program's own file
    Waypoints = 6,
};

struct GpsFileItem {
    // "{file id}-rte-{position}", "{file id}-trk-{position}" or "{file id}-wpt".
    std::string key;
    device::GpsFileEntry file;
    std::string name;
    std::vector<core::Position> line;
    std::vector<core::GpxRoutePoint> points;
    std::vector<core::Position> extra_pins;
    // Files sent together with this route, such as its track to follow.
    std::vector<device::GpsFileEntry> companions;
    std::optional<std::string> replaces;
    std::uint64_t position = 0;
    double length_km = 0;
    std::uint64_t items_in_file = 0;
    std::uint64_t parts = 1;
    bool trip_deleted = false;
    GpsItemKind kind = GpsItemKind::Route;
    GpsItemState state = GpsItemState::OnGps;
    bool operator==(const GpsFileItem&) const = default;
};

struct TripLogItem {
    // "log-{position}-{track name}"
    std::string key;
    std::string name;
    std::string name_on_gps;
    std::vector<core::GpxTrackPoint> points;
    // The log as a GPX document of its own; empty when it was not taken out.
    std::string gpx;
    double length_km = 0;
    bool operator==(const TripLogItem&) const = default;
};

}  // namespace tarnwick::app
