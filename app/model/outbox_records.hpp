// The items of the TO SEND list the model holds: routes, stop sets and maps, each numbered from
// the model's item counter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/distances.hpp"
#include "core/gpx_read.hpp"
#include "core/route_builder.hpp"

namespace tarnwick::app {

// A line to follow, with the waypoints of its file; such a route has a track to follow and a
// stored line.
struct FromLine {
    core::GpxTrack track;
    std::vector<core::GpxWaypoint> waypoints;
    bool operator==(const FromLine&) const = default;
};

// A route taken as it was in a file: no track to follow, no stored line.
struct FromRoute {
    core::GpxRoute route;
    bool operator==(const FromRoute&) const = default;
};

using RouteInput = std::variant<FromLine, FromRoute>;

struct OutboxRoute {
    // The file stem, "sent again", "corrected {}" or a planned trip's name; opening the same file
    // again replaces the routes of that origin.
    std::string origin;
    std::string name;
    core::GpxRoute gps_route;
    std::vector<core::Position> line;
    // Kept as vias on every rebuild.
    std::vector<core::Position> stops;
    RouteInput made_from;
    // The Route Planner route this one replaces.
    std::optional<std::string> replaces;
    std::uint64_t id = 0;
    double length_km = 0;
    std::uint64_t extra_pins = 0;
    bool ticked = false;
    bool operator==(const OutboxRoute&) const = default;
};

struct OutboxStopSet {
    // The stem of the file the stops came from.
    std::string name;
    std::vector<core::GpxWaypoint> stops;
    std::uint64_t id = 0;
    bool ticked = true;
    bool operator==(const OutboxStopSet&) const = default;
};

struct OutboxMap {
    std::filesystem::path path;
    // May begin with a backup time stamp.
    std::string file_name;
    std::string description;
    std::uint64_t bytes = 0;
    std::string source;
    // Removed when the map leaves the list.
    std::optional<std::filesystem::path> scratch_folder;
    std::uint64_t id = 0;
    std::uint64_t tiles_packed = 0;
    bool ticked = true;
    bool operator==(const OutboxMap&) const = default;
};

}  // namespace tarnwick::app
