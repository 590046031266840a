/*
 * Thins recorded lines to a point limit and turns lines into routes of named, spaced points.
 * Thinning keeps the ends and the named points and fills the room left with the points that shape
 * the line most, found by splitting stretches at the point farthest from their chord. Route
 * building merges repeated points, measures the distance along the line and picks points near
 * evenly spaced targets, widening the spacing while there are too many. Finished routes can be
 * prepared for a GPS and cut into parts that share their joints. No state is kept between calls;
 * the helpers pass indices into one line, so that line must not change while they are in use.
 */
#include "core/route_builder.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

#include <fmt/format.h>

#include "core/huge_pages.hpp"
#include "core/route_names.hpp"

namespace tarnwick::core {

namespace {

// An empty name counts as none, so a point with an empty name is neither kept nor made a via point
// for it.
bool name_present(const std::optional<std::string>& name) {
    return name && !name->empty();
}

// Starts at 1, so 0 has one digit as well; 120 goes to 12, then 1, and gives 3.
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
    // The width is a minimum: 7 at width 2 becomes "07", 123 stays "123", and width 0 pads
    // nothing.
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
        // The strict `<` keeps the first of equally near waypoints. A distance that is NaN fails
        // both tests and is passed over.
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

// What a stretch's search hands back: the index in the whole line, not within the stretch, and the
// distance from the chord.
struct Farthest {
    std::size_t index;
    double km;  // -1 when no inner point has a distance that is a number
};

// The inner point of the stretch farthest from its chord, on an exactly equal distance the one
// nearest the middle index, then the earlier. The exact distance takes a division and a root per
// point; a first pass without them finds the largest distance to within rounding, and only the
// points that may reach it within that rounding are measured exactly.
Farthest farthest_inner_point(std::span<const double> xs, std::span<const double> ys,
                              std::size_t start, std::size_t end, std::span<double> rough) {
    // Needs at least one inner point (end - start >= 2), as `count` below is unsigned, and a
    // `rough` with room for `count` values, which is overwritten.
    const double x0 = xs[start];
    const double y0 = ys[start];
    const double dx = xs[end] - x0;
    const double dy = ys[end] - y0;
    const double length_squared = dx * dx + dy * dy;
    // Where both ends coincide there is no chord to project on; an inverse of 0 makes t 0, so the
    // distance is taken from the start point.
    const double inverse = length_squared == 0 ? 0.0 : 1.0 / length_squared;
    const std::size_t count = end - start - 1;
    const double* x = xs.data() + start + 1;
    const double* y = ys.data() + start + 1;
    double* squared = rough.data();
    for (std::size_t i = 0; i < count; ++i) {
        const double px = x[i] - x0;
        const double py = y[i] - y0;
        double t = (dx * px + dy * py) * inverse;
        // Holding t within 0 to 1 measures a point lying past an end of the chord from that end,
        // not from the endless line through it.
        t = t < 0.0 ? 0.0 : t;
        t = t > 1.0 ? 1.0 : t;
        const double ex = px - t * dx;
        const double ey = py - t * dy;
        squared[i] = ex * ex + ey * ey;
    }
    // Four separate running maxima, so that one step need not wait for the one before; they are
    // joined after the loops. `std::max` returns its first argument when the second is NaN, so
    // such a point does not spoil the maximum.
    double most[4] = {-1, -1, -1, -1};
    double reach[4] = {0, 0, 0, 0};  // the largest |px| + |py|, for the rounding bound
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            most[lane] = std::max(most[lane], squared[i + lane]);
            reach[lane] =
                std::max(reach[lane], std::abs(x[i + lane] - x0) + std::abs(y[i + lane] - y0));
        }
    }
    // The up to three points left over when the count is no multiple of four go into the first
    // lane.
    for (; i < count; ++i) {
        most[0] = std::max(most[0], squared[i]);
        reach[0] = std::max(reach[0], std::abs(x[i] - x0) + std::abs(y[i] - y0));
    }
    const double largest = std::max(std::max(most[0], most[1]), std::max(most[2], most[3]));
    const double farthest_reach =
        std::max(std::max(reach[0], reach[1]), std::max(reach[2], reach[3]));
    // The rough and the exact distance differ by a few units in the last place of the lengths
    // involved; 64 units is far beyond that. Without a finite largest distance every point is
    // measured exactly.
    const double rough_km = std::sqrt(std::max(largest, 0.0));
    const double slack = 64 * std::numeric_limits<double>::epsilon() *
                         (std::abs(dx) + std::abs(dy) + farthest_reach + rough_km);
    const double floor_km = rough_km - slack;
    // With -1 as the floor no point is skipped below, since a square is never less. That is also
    // the case when the slack is as large as the distance itself, as on a nearly straight stretch.
    const double floor_squared =
        std::isfinite(largest) && std::isfinite(slack) && floor_km > 0 ? floor_km * floor_km : -1;

    const std::size_t middle = (start + end) / 2;
    const auto off_middle = [middle](std::size_t index) {
        return index > middle ? index - middle : middle - index;
    };
    // Starting at the middle with -1 lets any real distance win, even 0. If none is a number, this
    // start value is returned and the caller sees the -1.
    Farthest farthest{middle, -1};
    for (std::size_t k = 0; k < count; ++k) {
        // A NaN compares false here and so is measured again, but its exact distance then fails
        // both tests below and it is not chosen.
        if (squared[k] < floor_squared) continue;
        const std::size_t index = start + 1 + k;
        const double px = x[k] - x0;
        const double py = y[k] - y0;
        double km;
        if (length_squared == 0) {
            km = std::sqrt(px * px + py * py);
        } else {
            const double t = std::clamp((dx * px + dy * py) / length_squared, 0.0, 1.0);
            const double ex = px - t * dx;
            const double ey = py - t * dy;
            km = std::sqrt(ex * ex + ey * ey);
        }
        // Between 0 and 10 the middle is 5: of equally far points 4 and 7, 4 wins as the nearer to
        // it; of 4 and 6, 4 stays because it came first.
        if (km > farthest.km ||
            (km == farthest.km && off_middle(index) < off_middle(farthest.index)))
            farthest = {index, km};
    }
    return farthest;
}

struct RankedPoint {
    double rank;
    std::size_t index;
};

// Higher rank first, then the lower index.
bool more_important(const RankedPoint& a, const RankedPoint& b) {
    // As the heap order of `best` this puts the least important point at the front, where it can
    // be compared and dropped.
    return a.rank != b.rank ? a.rank > b.rank : a.index < b.index;
}

// The `wanted` most important points between the must-keep indices. A point's importance (rank)
// is its distance in km, on a flat plane, from the chord of the stretch it splits, but never more
// than the rank of the point that made that stretch. Ranks only fall going down the stretches, so
// they are split from the highest rank down, and the work stops once no stretch left can hold a
// point that beats the `wanted` best found so far.
std::vector<std::size_t> most_important_points(std::span<const GpxTrackPoint> points,
                                               std::span<const std::size_t> must_keep,
                                               std::size_t wanted) {
    // `wanted` must be at least 1, because the loop reads the front of `best` as soon as its size
    // equals `wanted`.
    const std::size_t n = points.size();
    // The stretches run between neighbouring must-keep indices, in order and inside the line.
    assert(std::ranges::adjacent_find(must_keep, std::greater_equal<>{}) == must_keep.end());
    assert(must_keep.empty() || must_keep.back() < n);
    double lat_min = std::numeric_limits<double>::infinity();
    double lat_max = -std::numeric_limits<double>::infinity();
    for (const GpxTrackPoint& point : points) {
        lat_min = std::min(lat_min, point.lat);
        lat_max = std::max(lat_max, point.lat);
    }
    // A degree of longitude shrinks with the cosine of the latitude. One scale, taken at the
    // middle of the line's latitudes, serves the whole line: at 60 degrees it is half that at the
    // equator.
    const double x_scale = 111.32 * std::cos(((lat_min + lat_max) * 0.5) * std::numbers::pi / 180);
    // Plane positions, and room for the rough distances of the longest stretch.
    std::vector<double> plane;
    // `reserve` gets the memory without writing to it and `resize` then fills it, so the advice
    // has to come between the two, before the pages are first touched.
    plane.reserve(3 * n);
    detail::advise_huge_pages(plane);
    plane.resize(3 * n);
    const std::span<double> xs(plane.data(), n);
    const std::span<double> ys(plane.data() + n, n);
    const std::span<double> rough(plane.data() + 2 * n, n);
    for (std::size_t i = 0; i < n; ++i) {
        ys[i] = points[i].lat * 110.574;
        xs[i] = points[i].lon * x_scale;
    }

    // A piece of line between two points already settled. `parent_rank` is the rank of the point
    // that made it and the upper limit for any point inside; infinity means no limit.
    struct Stretch {
        std::size_t start;
        std::size_t end;
        double parent_rank;
    };
    const auto lower_parent = [](const Stretch& a, const Stretch& b) {
        return a.parent_rank < b.parent_rank;
    };
    std::vector<Stretch> stretches;
    for (std::size_t i = 1; i < must_keep.size(); ++i)
        if (must_keep[i] - must_keep[i - 1] >= 2)
            stretches.push_back(
                {must_keep[i - 1], must_keep[i], std::numeric_limits<double>::infinity()});
    std::ranges::make_heap(stretches, lower_parent);

    // The best found so far, the least important of them on top.
    std::vector<RankedPoint> best;
    // One more than wanted, since a new point is pushed before the least important one is dropped.
    best.reserve(wanted + 1);
    while (!stretches.empty()) {
        std::ranges::pop_heap(stretches, lower_parent);
        const Stretch stretch = stretches.back();
        stretches.pop_back();
        // The heap gives the highest parent rank first, so once this one falls short the rest do
        // too. An equal rank goes on, because a point of the same rank with a lower index would
        // still win.
        if (best.size() == wanted && stretch.parent_rank < best.front().rank) break;

        auto [chosen, km] = farthest_inner_point(xs, ys, stretch.start, stretch.end, rough);
        // Every inner point lies on the chord.
        if (!(km >= 1e-9)) {
            chosen = (stretch.start + stretch.end) / 2;
            km = 0;
        }
        // The cap keeps ranks falling: a point 0.5 km off its chord in a stretch made by a point
        // of rank 0.2 gets 0.2. Without it the early stop above would miss points.
        const RankedPoint ranked{std::min(stretch.parent_rank, km), chosen};
        best.push_back(ranked);
        std::ranges::push_heap(best, more_important);
        if (best.size() > wanted) {
            std::ranges::pop_heap(best, more_important);
            best.pop_back();
        }
        // The chosen point becomes an end of both halves and is never an inner point again, so no
        // index is found twice.
        for (const Stretch& half : {Stretch{stretch.start, chosen, ranked.rank},
                                    Stretch{chosen, stretch.end, ranked.rank}}) {
            if (half.end - half.start < 2) continue;
            stretches.push_back(half);
            std::ranges::push_heap(stretches, lower_parent);
        }
    }

    // The indices come out in heap order, not in line order; the caller sorts them.
    std::vector<std::size_t> indices;
    indices.reserve(best.size());
    for (const RankedPoint& point : best)
        indices.push_back(point.index);
    return indices;
}

}  // namespace

// ---- line thinning ----

std::vector<GpxTrackPoint> drop_repeated_points(std::span<const GpxTrackPoint> points) {
    std::vector<GpxTrackPoint> kept;
    for (const GpxTrackPoint& point : points) {
        // Only neighbours are compared, and exactly, so a line that returns to a place later keeps
        // both visits. Of A, A "Hut", A "Inn" one point remains, named "Hut": the first name found
        // is not replaced.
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
    // Two is the least a line can have, so a limit of 0 or 1 still yields two points.
    const std::size_t k = std::max<std::size_t>(limit, 2);
    if (n <= k) return line;

    std::vector<std::size_t> must_keep{0};
    for (std::size_t i = 1; i + 1 < n; ++i)
        if (name_present(line.points[i].name)) must_keep.push_back(i);
    must_keep.push_back(n - 1);

    std::vector<std::size_t> kept;
    // The ends and named points alone fill the limit, so named points may be lost here: only `k`
    // of them are sampled. Otherwise all stay, and with a limit of 500 and 12 must-keep points 488
    // more are looked for, always at least one.
    if (must_keep.size() >= limit) {
        const std::vector<std::uint64_t> candidates(must_keep.begin(), must_keep.end());
        for (const std::uint64_t index : sample_evenly_spaced(candidates, k))
            kept.push_back(static_cast<std::size_t>(index));
    } else {
        kept = must_keep;
        const auto important =
            most_important_points(line.points, must_keep, limit - must_keep.size());
        kept.insert(kept.end(), important.begin(), important.end());
    }

    // The added points were appended behind the must-keep ones; sorting puts the indices back in
    // the order of travel.
    std::ranges::sort(kept);
    GpxTrack thinned{line.name, {}};
    thinned.points.reserve(kept.size());
    for (const std::size_t index : kept)
        thinned.points.push_back(line.points[index]);
    return thinned;
}

std::optional<GpxTrack> thin_named_line(const GpxTrack& line, std::string name, std::size_t limit) {
    GpxTrack named{std::move(name), drop_repeated_points(line.points)};
    // Tested after the merging, so a recording that stood still throughout, however many points it
    // has, gives no line.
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
    assert(!(spacing_km <= 0));
    // Rounding up keeps the gaps between targets no wider than the spacing: 10 km at 3 km gives m
    // = 4 and targets at 2.5, 5 and 7.5 km. The cap of 1e9 keeps the conversion to an integer in
    // range.
    const double targets = std::ceil(length_km / spacing_km);
    const std::uint64_t m =
        targets >= 1 ? static_cast<std::uint64_t>(std::min(targets, 1e9)) : std::uint64_t{1};
    // A target is dropped when a chosen point lies within a quarter of the spacing, at most 2 km:
    // 0.75 km at a spacing of 3.
    const double radius = std::min(spacing_km * 0.25, 2.0);
    const auto distance_at = [&](std::size_t index) {
        return cumulative[std::min(index, cumulative.size() - 1)];
    };

    // Runs from 1 to m - 1, so neither end is a target; the ends are chosen only if `kept` holds
    // them.
    for (std::uint64_t i = 1; i < m; ++i) {
        const double target = static_cast<double>(i) * length_km / static_cast<double>(m);
        // The binary search needs distances that never fall. It finds the first point at or past
        // the target; the step back below takes the point before it when that is as near or
        // nearer.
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
    // A name that is given wins even when it is empty; only a missing one falls back to the
    // line's.
    const std::string route_name = name ? *name : line.name;

    const std::vector<Position> positions = positions_of(points);
    const std::vector<double> cumulative = cumulative_distances_km(positions);
    const double length_km = cumulative.back();
    // An infinite or NaN length would leave the targets without meaning, so no route is built.
    if (!std::isfinite(length_km)) return std::nullopt;

    std::set<std::size_t> named;
    for (std::size_t i = 1; i < last; ++i)
        if (name_present(points[i].name)) named.insert(i);
    // `named` stays apart from `kept` because it decides the kind later: a named point becomes a
    // via point, a stop's point only a shaping point unless it has a name.
    std::set<std::size_t> kept = named;
    for (const Position& stop : stops) {
        const auto nearest = nearest_line_point_within(stop.lat, stop.lon, positions, 0.3);
        if (nearest && *nearest != 0 && *nearest != last) kept.insert(*nearest);
    }
    kept.insert(0);
    kept.insert(last);

    // At least 1 km, which also keeps the spacing positive as `choose_spaced_points` requires.
    double spacing = std::max(settings.spacing_km, 1.0);
    std::vector<std::size_t> chosen = choose_spaced_points(kept, length_km, cumulative, spacing);
    const double widest = std::max(1.0, length_km);
    // Each round widens by 15 percent, as from 20 to 23 to 26.45 km. Once the spacing reaches the
    // length only the kept points are left, so the loop ends there, and the route can still exceed
    // `max_points` if those alone are too many.
    while (chosen.size() > settings.max_points && spacing < widest) {
        spacing *= 1.15;
        chosen = choose_spaced_points(kept, length_km, cumulative, spacing);
    }

    const std::size_t width = settings.numbered ? decimal_digits(chosen.size()) : 0;
    GpxRoute route{route_name, {}, true};
    route.points.reserve(chosen.size());
    // k counts every point of the route, named ones included, so a generated number tells the
    // point's place in the route and numbers may be missing from the sequence.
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
            // Only the two ends borrow a waypoint's name; an inner point without its own name is
            // numbered even right beside a waypoint.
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
    // Set before the loop, since the generated point names are built from it.
    if (name) prepared.name = *name;
    const std::size_t width = settings.numbered ? decimal_digits(prepared.points.size()) : 0;
    for (std::size_t k = 1; k <= prepared.points.size(); ++k) {
        GpxRoutePoint& point = prepared.points[k - 1];
        point.routed_line.clear();
        if (point.name.empty()) point.name = numbered_point_name(prepared.name, k, width);
        // Without the mark the points' kinds are not relied on and all become via points. A marked
        // route keeps its own kinds.
        if (!route.marked) point.kind = RoutePointKind::Via;
    }
    prepared.marked = true;
    return prepared;
}

std::vector<GpxRoute> split_route_by_point_limit(const GpxRoute& route, std::size_t limit) {
    const std::size_t n = route.points.size();
    // A limit below 2 is turned away because a part needs two points to advance, and limit - 1 is
    // the divisor below.
    if (n <= limit || limit < 2) return {route};
    const std::size_t steps = n - 1;
    // Counted in steps between points, as neighbouring parts share a point. 11 points at a limit
    // of 4 are 10 steps of at most 3 a part: 4 parts, base 2, 2 longer ones, so parts of 4, 4, 3
    // and 3 points.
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
        // The joints may have been shaping points; as the ends of a part they must be via points.
        piece.points.front().kind = RoutePointKind::Via;
        piece.points.back().kind = RoutePointKind::Via;
        split.push_back(std::move(piece));
        // The next part begins at the point this one ended on, so no stretch is lost between them.
        start = end;
    }
    return split;
}

std::optional<std::size_t> nearest_line_point_within(double lat, double lon,
                                                     std::span<const Position> line,
                                                     double limit_km) {
    // Measures to the line's points, not to the segments between them, so a place beside a long
    // segment may find nothing. An empty line gives no index, and the first of equally near points
    // wins.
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
        // Leaves the end without a name when no named waypoint is within reach.
        end->name = nearest_waypoint_name(end->lat, end->lon, waypoints);
    }
    return named;
}

}  // namespace tarnwick::core
