// How closely a route the GPS calculated follows the line the user planned: how far each strays
// from the other, how much longer the route is, its worst stretch, its detours and where the
// planned line lies away from it. With the few readers of routes and tracks the application
// shares. Every function is pure and cannot fail.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/distances.hpp"
#include "core/gpx_read.hpp"

namespace tarnwick::core {

// The stretch from route point `point` - 1 to `point`.
struct RouteStretch {
    std::size_t point = 0;
    double planned_km = 0;
    double routed_km = 0;
    bool operator==(const RouteStretch&) const = default;
};

struct RouteCheck {
    // The stretch whose calculated length exceeds its planned distance the most, when by more
    // than 2 km.
    std::optional<RouteStretch> worst_stretch;
    // At most one position a stretch: the point of the planned line farthest from the calculated
    // route, when more than 0.4 km from it.
    std::vector<Position> off_line;
    double planned_km = 0;
    double routed_km = 0;
    // The largest distance of the calculated route from the planned line, and the other way.
    double route_off_km = 0;
    double line_off_km = 0;
    // Stretches longer than planned by more than the planned distance and more than 5 km.
    std::size_t detours = 0;
    bool operator==(const RouteCheck&) const = default;
};

// Both distances within 0.3 km and the length within 2 % of the planned one, or 1 km when more:
// the GPS calculated the route as it was planned.
bool is_route_on_its_line(const RouteCheck& check);

// None when the route has fewer than 2 points or no calculated roads, or the planned line fewer
// than 2 points.
std::optional<RouteCheck> compare_route_with_planned_line(const GpxRoute& route,
                                                          std::span<const Position> planned);

// The distance in km from the position to the nearest segment of the line, on a flat plane centred
// on the position; haversine for a line of one point, +infinity for an empty line.
double distance_to_line_km(std::span<const Position> line, double lat, double lon);

// Whether some route point carries a calculated road of at least one position.
bool route_has_routed_line(const GpxRoute& route);

// Each route point's position followed by the positions of its calculated road.
std::vector<Position> expand_route_line(const GpxRoute& route);

std::vector<Position> track_positions(const GpxTrack& track);

// The time from the first point to the last, in seconds; none unless both have a time.
std::optional<double> track_duration_seconds(const GpxTrack& track);

}  // namespace tarnwick::core
