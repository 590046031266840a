// Routes for the GPS made from lines. A Garmin calculates its own way between the points of a
// route, so a line becomes a route whose ends and named points are via points and whose further
// points, spaced along the line, are shaping points that hold the calculation to it. Lines are
// thinned by importance before they go to a device or a store. Every function is pure: it takes
// values, returns new values, and neither fails nor logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/distances.hpp"
#include "core/gpx_read.hpp"

namespace tarnwick::core {

// ---- line thinning ----

// The points in order without those at exactly the position of the last point kept; a kept point
// without a name takes the name of a repeat that has one.
std::vector<GpxTrackPoint> drop_repeated_points(std::span<const GpxTrackPoint> points);

// At most `limit` points (at least 2) of the line: its ends and named points first, then the
// others by their Douglas-Peucker importance. A line that is short enough is copied whole.
GpxTrack thin_line_by_importance(const GpxTrack& line, std::size_t limit);

// The line without repeated points, thinned, under the given name; none when fewer than 2 points
// remain.
std::optional<GpxTrack> thin_named_line(const GpxTrack& line, std::string name, std::size_t limit);

// thin_named_line with the limit of the track sent beside a route to a GPS.
std::optional<GpxTrack> thin_line_for_gps(const GpxTrack& line, std::string name);

inline constexpr std::size_t gps_track_point_limit = 9000;

// ---- routes ----

struct RouteBuildSettings {
    // Distance along the line between shaping points; below 1 km counts as 1 km.
    double spacing_km = 30;
    // The most points a built route should have.
    std::uint64_t max_points = 50;
    // Numbers in generated point names are padded with zeros to the digit count of the points.
    bool numbered = false;
    bool operator==(const RouteBuildSettings&) const = default;
};

// A route through the line's ends, its named points and the stops that lie on it, with shaping
// points spaced along it; the spacing grows until the route has at most max_points points unless
// the kept points alone are more. None for a line of fewer than 2 distinct points or of no finite
// length. Without a name the line's own is used.
std::optional<GpxRoute> build_route_from_line(const GpxTrack& line,
                                              const std::optional<std::string>& name,
                                              std::span<const GpxWaypoint> waypoints,
                                              const RouteBuildSettings& settings,
                                              std::span<const Position> stops);

// The kept indices together with the indices nearest to evenly spaced distances along the line,
// ascending; a spaced index closer than min(x / 4, 2 km) along the line to one already chosen is
// left out. `cumulative` holds each point's distance from the first.
std::vector<std::size_t> choose_spaced_points(const std::set<std::size_t>& kept, double length_km,
                                              std::span<const double> cumulative,
                                              double spacing_km);

// A route read from a file made ready to send: renamed when a name is given, routed lines
// dropped, unnamed points named after the route, and every point a via point when the file marked
// none.
GpxRoute prepare_gpx_route_for_gps(const GpxRoute& route, const std::optional<std::string>& name,
                                   const RouteBuildSettings& settings);

// Parts of at most `limit` points named "Alps (1/3)" ..., neighbours sharing their end point,
// which is a via point; one unchanged copy when the route fits or the limit is below 2.
std::vector<GpxRoute> split_route_by_point_limit(const GpxRoute& route, std::size_t limit);

// The index of the line point nearest the position when it is at most limit_km away.
std::optional<std::size_t> nearest_line_point_within(double lat, double lon,
                                                     std::span<const Position> line,
                                                     double limit_km);

// The line with each unnamed end named after the nearest named waypoint within 0.5 km; an end
// with none is left without a name.
GpxTrack name_line_ends_from_waypoints(const GpxTrack& line,
                                       std::span<const GpxWaypoint> waypoints);

}  // namespace tarnwick::core
