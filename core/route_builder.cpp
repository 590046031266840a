#include "core/route_builder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <fmt/format.h>

#include "core/route_names.hpp"

namespace tarnwick::core {

namespace {

bool name_present(const std::optional<std::string>& name) {
    return name && !name->empty();
}

std::size_t decimal_digits(std::size_t number) {
    std::size_t digits = 1;
    while (number >= 10) {
        number /= 10;
        ++digits;
    }
    return digits;
}

// "{route} {k}" with k padded with zeros to at least `width` digits.
std::string numbered_point_name(const std::string& route_name, std::size_t k, std::size_t width) {
    return fmt::format("{} {:0>{}}", route_name, k, width);
}

// The name of the nearest waypoint with a name within 0.5 km; the first of equally near ones.
std::optional<std::string> nearest_waypoint_name(double lat, double lon,
                                                 std::span<const GpxWaypoint> waypoints) {
    const GpxWaypoint* nearest = nullptr;
    double nearest_km = std::numeric_limits<double>::infinity();
    for (const GpxWaypoint& waypoint : waypoints) {
        if (waypoint.name.empty()) continue;
        const double km = haversine_km(lat, lon, waypoint.lat, waypoint.lon);
        if (km <= 0.5 && km < nearest_km) {
            nearest = &waypoint;
            nearest_km = km;
        }
    }
    if (!nearest) return std::nullopt;
    return nearest->name;
}

std::vector<Position> positions_of(std::span<const GpxTrackPoint> points) {
    std::vector<Position> line;
    line.reserve(points.size());
    for (const GpxTrackPoint& point : points)
        line.push_back({point.lat, point.lon});
    return line;
}

// Fills `rank` for every point between consecutive must-keep indices with its importance: the
// distance in km, on a flat plane, to the chord of the stretch it splits, never above the rank of
// the stretch's own split point.
void rank_by_importance(std::span<const GpxTrackPoint> points,
                        std::span<const std::size_t> must_keep, std::vector<double>& rank) {
    const std::size_t n = points.size();
    double lat_min = std::numeric_limits<double>::infinity();
    double lat_max = -std::numeric_limits<double>::infinity();
    for (const GpxTrackPoint& point : points) {
        lat_min = std::min(lat_min, point.lat);
        lat_max = std::max(lat_max, point.lat);
    }
    const double x_scale = 111.32 * std::cos(((lat_min + lat_max) * 0.5) * std::numbers::pi / 180);
    std::vector<double> xs(n);
    std::vector<double> ys(n);
    for (std::size_t i = 0; i < n; ++i) {
        ys[i] = points[i].lat * 110.574;
        xs[i] = points[i].lon * x_scale;
    }

    struct Stretch {
        std::size_t start;
        std::size_t end;
        double parent_rank;
    };
    constexpr double infinity = std::numeric_limits<double>::infinity();
    std::vector<Stretch> stack;
    for (std::size_t i = 1; i < must_keep.size(); ++i)
        stack.push_back({must_keep[i - 1], must_keep[i], infinity});

    while (!stack.empty()) {
        const Stretch stretch = stack.back();
        stack.pop_back();
        if (stretch.end - stretch.start < 2) continue;
        const double x0 = xs[stretch.start];
        const double y0 = ys[stretch.start];
        const double dx = xs[stretch.end] - x0;
        const double dy = ys[stretch.end] - y0;
        const double length_squared = dx * dx + dy * dy;
        const std::size_t middle = (stretch.start + stretch.end) / 2;
        const auto off_middle = [middle](std::size_t i) {
            return i > middle ? i - middle : middle - i;
        };
        std::size_t farthest = middle;
        double farthest_km = -1;
        for (std::size_t i = stretch.start + 1; i < stretch.end; ++i) {
            const double px = xs[i] - x0;
            const double py = ys[i] - y0;
            double km;
            if (length_squared == 0) {
                km = std::sqrt(px * px + py * py);
            } else {
                const double t = std::clamp((dx * px + dy * py) / length_squared, 0.0, 1.0);
                const double ex = px - t * dx;
                const double ey = py - t * dy;
                km = std::sqrt(ex * ex + ey * ey);
            }
            if (km > farthest_km || (km == farthest_km && off_middle(i) < off_middle(farthest))) {
                farthest = i;
                farthest_km = km;
            }
        }
        std::size_t chosen = farthest;
        // All inner points on the chord: split in the middle so that the stack stays shallow.
        if (!(farthest_km >= 1e-9)) {
            chosen = middle;
            farthest_km = 0;
        }
        const double chosen_rank = std::min(stretch.parent_rank, farthest_km);
        rank[chosen] = chosen_rank;
        stack.push_back({stretch.start, chosen, chosen_rank});
        stack.push_back({chosen, stretch.end, chosen_rank});
    }
}

}  // namespace

// ---- line thinning ----

std::vector<GpxTrackPoint> drop_repeated_points(std::span<const GpxTrackPoint> points) {
    std::vector<GpxTrackPoint> kept;
    for (const GpxTrackPoint& point : points) {
        if (!kept.empty() && kept.back().lat == point.lat && kept.back().lon == point.lon) {
            if (!name_present(kept.back().name) && name_present(point.name))
                kept.back().name = point.name;
            continue;
        }
        kept.push_back(point);
    }
    return kept;
}

GpxTrack thin_line_by_importance(const GpxTrack& line, std::size_t limit) {
    const std::size_t n = line.points.size();
    const std::size_t k = std::max<std::size_t>(limit, 2);
    if (n <= k) return line;

    std::vector<std::size_t> must_keep{0};
    for (std::size_t i = 1; i + 1 < n; ++i)
        if (name_present(line.points[i].name)) must_keep.push_back(i);
    must_keep.push_back(n - 1);

    std::vector<std::size_t> kept;
    if (must_keep.size() >= limit) {
        const std::vector<std::uint64_t> candidates(must_keep.begin(), must_keep.end());
        for (const std::uint64_t index : sample_evenly_spaced(candidates, k))
            kept.push_back(static_cast<std::size_t>(index));
    } else {
        std::vector<double> rank(n, std::numeric_limits<double>::infinity());
        rank_by_importance(line.points, must_keep, rank);
        std::vector<std::size_t> ranked;
        ranked.reserve(n - must_keep.size());
        for (std::size_t m = 1; m < must_keep.size(); ++m)
            for (std::size_t i = must_keep[m - 1] + 1; i < must_keep[m]; ++i)
                ranked.push_back(i);
        const std::size_t wanted = limit - must_keep.size();
        // Only the best `wanted` are needed, so a selection does what a full sort would.
        const auto more_important = [&rank](std::size_t a, std::size_t b) {
            return rank[a] != rank[b] ? rank[a] > rank[b] : a < b;
        };
        std::nth_element(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(wanted),
                         ranked.end(), more_important);
        kept = must_keep;
        kept.insert(kept.end(), ranked.begin(),
                    ranked.begin() + static_cast<std::ptrdiff_t>(wanted));
    }

    std::ranges::sort(kept);
    GpxTrack thinned{line.name, {}};
    thinned.points.reserve(kept.size());
    for (const std::size_t index : kept)
        thinned.points.push_back(line.points[index]);
    return thinned;
}

std::optional<GpxTrack> thin_named_line(const GpxTrack& line, std::string name, std::size_t limit) {
    GpxTrack named{std::move(name), drop_repeated_points(line.points)};
    if (named.points.size() < 2) return std::nullopt;
    return thin_line_by_importance(named, limit);
}

std::optional<GpxTrack> thin_line_for_gps(const GpxTrack& line, std::string name) {
    return thin_named_line(line, std::move(name), gps_track_point_limit);
}

// ---- routes ----

std::vector<std::size_t> choose_spaced_points(const std::set<std::size_t>& kept, double length_km,
                                              std::span<const double> cumulative,
                                              double spacing_km) {
    std::set<std::size_t> chosen = kept;
    if (cumulative.empty()) return {chosen.begin(), chosen.end()};
    // A spacing that is not positive would ask for endless targets; the builder never passes one.
    const double targets = std::ceil(length_km / spacing_km);
    const std::uint64_t m =
        targets >= 1 ? static_cast<std::uint64_t>(std::min(targets, 1e9)) : std::uint64_t{1};
    const double radius = std::min(spacing_km * 0.25, 2.0);
    const auto distance_at = [&](std::size_t index) {
        return cumulative[std::min(index, cumulative.size() - 1)];
    };

    for (std::uint64_t i = 1; i < m; ++i) {
        const double target = static_cast<double>(i) * length_km / static_cast<double>(m);
        auto found = std::ranges::lower_bound(cumulative, target);
        std::size_t j = found == cumulative.end()
                            ? cumulative.size() - 1
                            : static_cast<std::size_t>(found - cumulative.begin());
        if (j > 0 && std::abs(cumulative[j - 1] - target) <= std::abs(cumulative[j] - target)) --j;
        // Distances grow with the index, so the nearest chosen point along the line is the
        // chosen neighbour on one side or the other.
        bool too_near = false;
        const auto after = chosen.lower_bound(j);
        if (after != chosen.end() && std::abs(distance_at(*after) - cumulative[j]) < radius)
            too_near = true;
        if (after != chosen.begin() &&
            std::abs(distance_at(*std::prev(after)) - cumulative[j]) < radius)
            too_near = true;
        if (!too_near) chosen.insert(j);
    }
    return {chosen.begin(), chosen.end()};
}

std::optional<GpxRoute> build_route_from_line(const GpxTrack& line,
                                              const std::optional<std::string>& name,
                                              std::span<const GpxWaypoint> waypoints,
                                              const RouteBuildSettings& settings,
                                              std::span<const Position> stops) {
    const std::vector<GpxTrackPoint> points = drop_repeated_points(line.points);
    const std::size_t n = points.size();
    if (n < 2) return std::nullopt;
    const std::size_t last = n - 1;
    const std::string route_name = name ? *name : line.name;

    const std::vector<Position> positions = positions_of(points);
    const std::vector<double> cumulative = cumulative_distances_km(positions);
    const double length_km = cumulative.back();
    if (!std::isfinite(length_km)) return std::nullopt;

    std::set<std::size_t> named;
    for (std::size_t i = 1; i < last; ++i)
        if (name_present(points[i].name)) named.insert(i);
    std::set<std::size_t> kept = named;
    for (const Position& stop : stops) {
        const auto nearest = nearest_line_point_within(stop.lat, stop.lon, positions, 0.3);
        if (nearest && *nearest != 0 && *nearest != last) kept.insert(*nearest);
    }
    kept.insert(0);
    kept.insert(last);

    double spacing = std::max(settings.spacing_km, 1.0);
    std::vector<std::size_t> chosen = choose_spaced_points(kept, length_km, cumulative, spacing);
    const double widest = std::max(1.0, length_km);
    while (chosen.size() > settings.max_points && spacing < widest) {
        spacing *= 1.15;
        chosen = choose_spaced_points(kept, length_km, cumulative, spacing);
    }

    const std::size_t width = settings.numbered ? decimal_digits(chosen.size()) : 0;
    GpxRoute route{route_name, {}, true};
    route.points.reserve(chosen.size());
    for (std::size_t k = 1; k <= chosen.size(); ++k) {
        const std::size_t index = chosen[k - 1];
        const GpxTrackPoint& point = points[index];
        const bool is_end = index == 0 || index == last;
        GpxRoutePoint route_point;
        route_point.lat = point.lat;
        route_point.lon = point.lon;
        route_point.kind =
            is_end || named.contains(index) ? RoutePointKind::Via : RoutePointKind::Shaping;
        if (name_present(point.name)) {
            route_point.name = *point.name;
        } else {
            std::optional<std::string> waypoint_name;
            if (is_end) waypoint_name = nearest_waypoint_name(point.lat, point.lon, waypoints);
            route_point.name = waypoint_name ? std::move(*waypoint_name)
                                             : numbered_point_name(route_name, k, width);
        }
        route.points.push_back(std::move(route_point));
    }
    return route;
}

GpxRoute prepare_gpx_route_for_gps(const GpxRoute& route, const std::optional<std::string>& name,
                                   const RouteBuildSettings& settings) {
    GpxRoute prepared = route;
    if (name) prepared.name = *name;
    const std::size_t width = settings.numbered ? decimal_digits(prepared.points.size()) : 0;
    for (std::size_t k = 1; k <= prepared.points.size(); ++k) {
        GpxRoutePoint& point = prepared.points[k - 1];
        point.routed_line.clear();
        if (point.name.empty()) point.name = numbered_point_name(prepared.name, k, width);
        if (!route.marked) point.kind = RoutePointKind::Via;
    }
    prepared.marked = true;
    return prepared;
}

std::vector<GpxRoute> split_route_by_point_limit(const GpxRoute& route, std::size_t limit) {
    const std::size_t n = route.points.size();
    if (n <= limit || limit < 2) return {route};
    const std::size_t steps = n - 1;
    const std::size_t parts = (steps + (limit - 1) - 1) / (limit - 1);
    const std::size_t base_steps = steps / parts;
    const std::size_t longer_parts = steps % parts;

    std::vector<GpxRoute> split;
    split.reserve(parts);
    std::size_t start = 0;
    for (std::size_t part = 0; part < parts; ++part) {
        const std::size_t end = start + base_steps + (part < longer_parts ? 1 : 0);
        GpxRoute piece{route_part_name(route.name, part + 1, parts),
                       {route.points.begin() + static_cast<std::ptrdiff_t>(start),
                        route.points.begin() + static_cast<std::ptrdiff_t>(end) + 1},
                       route.marked};
        piece.points.front().kind = RoutePointKind::Via;
        piece.points.back().kind = RoutePointKind::Via;
        split.push_back(std::move(piece));
        start = end;
    }
    return split;
}

std::optional<std::size_t> nearest_line_point_within(double lat, double lon,
                                                     std::span<const Position> line,
                                                     double limit_km) {
    std::optional<std::size_t> nearest;
    double nearest_km = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < line.size(); ++i) {
        const double km = haversine_km(lat, lon, line[i].lat, line[i].lon);
        if (km <= limit_km && km < nearest_km) {
            nearest = i;
            nearest_km = km;
        }
    }
    return nearest;
}

GpxTrack name_line_ends_from_waypoints(const GpxTrack& line,
                                       std::span<const GpxWaypoint> waypoints) {
    GpxTrack named = line;
    if (named.points.size() < 2) return named;
    for (GpxTrackPoint* end : {&named.points.front(), &named.points.back()}) {
        if (name_present(end->name)) continue;
        end->name = nearest_waypoint_name(end->lat, end->lon, waypoints);
    }
    return named;
}

}  // namespace tarnwick::core
