// What a read of the GPS shows: the routes, tracks and waypoint sets of its GPX files, the trip
// logs recorded in its Current.gpx, the routes of its Route Planner and its map files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/distances.hpp"
#include "core/gpx_read.hpp"
#include "core/map_sources.hpp"
#include "core/route_check.hpp"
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

// A route whose file the GPS still holds where it looks for routes: in use, waiting to be
// imported, or skipped by the import.
inline bool is_still_on_gps(GpsItemState state) {
    return state == GpsItemState::OnGps || state == GpsItemState::Waiting ||
           state == GpsItemState::Skipped;
}

struct GpsFileItem {
    // "{file id}-rte-{position}", "{file id}-trk-{position}" or "{file id}-wpt", the file id
    // with its bytes that are not UTF-8, and each "%", written "%XX".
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

// A route the GPS calculated and keeps in its Route Planner, checked against the line the user
// planned for it.
struct RoutePlannerRoute {
    // None when there is no stored line to check against (or nothing in the route to check).
    std::optional<core::RouteCheck> check;
    // "planner-{position in Current.gpx}-{name}"
    std::string key;
    core::GpxRoute route;
    std::vector<core::Position> stored_line;
    // Where the route leaves the stored line, less those near a banned point.
    std::vector<core::Position> stray_points;
    // The maps it was sent with that the GPS lacked when it imported it.
    std::vector<std::string> missing_maps;
    // Offered only for a route corrected twice that is still off its line.
    std::vector<const core::MapSource*> map_sources;
    // A newer version of it that the Route Planner also holds.
    std::optional<std::string> replaced_by;
    double length_km = 0;
    std::int64_t times_corrected = 0;
    bool operator==(const RoutePlannerRoute&) const = default;
};

// A map file on the GPS, as the read lists it.
using GpsMapItem = device::GpsFileEntry;

}  // namespace tarnwick::app
