/*
 * Compares the line a route was calculated to with the line it was planned along, and judges
 * whether the two agree. The comparison expands the route into one line, thins both lines to a
 * bounded number of points and puts each in its own grid index, then measures the route against
 * the plan and the plan against the route. It then matches the route points to planned points in
 * order, so that each stretch between neighbours has a planned length, a routed length and perhaps
 * a place where the route left the plan. The final verdict reads only the totals of that result.
 */
#include "core/route_check.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace tarnwick::core {

namespace {

// Kilometres for one degree. The longitude figure holds at the equator, so Plane multiplies it by
// the cosine of the latitude before use.
constexpr double km_per_degree_lat = 110.57;
constexpr double km_per_degree_lon = 111.32;

// The line itself, or `count` of its points spread evenly by index, both ends among them.
std::vector<Position> sample_line(std::span<const Position> line, std::size_t count) {
    if (line.size() <= count) return {line.begin(), line.end()};
    // The ends are joined by one step fewer than there are points: 10 points sampled to 4 give a
    // step of 9 / 3 = 3. A count of 1 would divide by zero here; callers pass 60 or more.
    const double step = static_cast<double>(line.size() - 1) / static_cast<double>(count - 1);
    return resample_points_by_step(line, step, 0, count);
}

// The squared distance on the plane centred on (lat, lon) from the origin to the segment from a
// to b. distance_to_line_km and the index share it, so that both give the same bits.
struct Plane {
    double lat;
    double lon;
    double x_scale;

    Plane(double lat_, double lon_)
        : lat(lat_),
          lon(lon_),
          x_scale(km_per_degree_lon * std::cos(lat_ * std::numbers::pi / 180)) {}

    double squared_to_segment(const Position& from, const Position& to) const {
        const double ax = (from.lon - lon) * x_scale;
        const double ay = (from.lat - lat) * km_per_degree_lat;
        const double dx = (to.lon - lon) * x_scale - ax;
        const double dy = (to.lat - lat) * km_per_degree_lat - ay;
        const double length_squared = dx * dx + dy * dy;
        // The fraction of the way along the segment that is nearest the origin. From (3, -4) to
        // (3, 4) it is 32 / 64 = 0.5, which gives the point (3, 0) and a squared distance of 9. A
        // segment of zero length counts as its first point.
        double t = length_squared == 0 ? 0.0 : -(ax * dx + ay * dy) / length_squared;
        if (std::isnan(t)) t = 0;
        // Without the clamp the distance would be to the endless straight line through the
        // segment, too small for positions beyond its ends.
        t = std::clamp(t, 0.0, 1.0);
        const double ex = ax + t * dx;
        const double ey = ay + t * dy;
        return ex * ex + ey * ey;
    }
};

// The segments of a line in a grid of latitude and longitude cells, to find the nearest segment of
// a position without measuring them all. Only an exact measure decides: a cell ring is passed over
// only when everything in it lies surely farther than the nearest segment found so far.
class LineIndex {
  public:
    // Keeps a view of the points, not a copy, so they must outlive the index. When it returns
    // early, usable_ stays false and queries measure the whole line instead.
    explicit LineIndex(std::span<const Position> line) : line_(line) {
        if (line.size() < 2) return;
        double south = std::numeric_limits<double>::infinity();
        double north = -south;
        double west = south;
        double east = -south;
        for (const Position& p : line) {
            south = std::min(south, p.lat);
            north = std::max(north, p.lat);
            west = std::min(west, p.lon);
            east = std::max(east, p.lon);
        }
        if (!std::isfinite(south) || !std::isfinite(north) || !std::isfinite(west) ||
            !std::isfinite(east))
            return;
        // Cells about square on the ground, about one segment a cell.
        const std::size_t segments = line.size() - 1;
        // A degree of longitude shrinks with latitude: around 60 degrees the factor is about 0.5,
        // so a cell spans twice as many degrees of longitude as of latitude.
        const double lon_shrink = std::max(
            std::cos(std::clamp((south + north) * 0.5, -89.0, 89.0) * std::numbers::pi / 180),
            0.01);
        // The tiny minimum keeps the cell side above zero when the points share a latitude or
        // longitude, as it is divided by below.
        const double height = std::max(north - south, 1e-9);
        const double width = std::max((east - west) * lon_shrink, 1e-9);
        // The square root aims at one cell a segment; the second term bounds the grid for thin
        // lines. A line running due north for 1 degree would get a minute side from the root, but
        // 1 / 4096 holds it to about 4097 rows and one column.
        const double side = std::max(std::sqrt(height * width / static_cast<double>(segments)),
                                     std::max(height, width) / 4096);
        cell_lat_ = side;
        cell_lon_ = side / lon_shrink;
        south_ = south;
        west_ = west;
        // The added row holds points exactly on the northern edge: height 1 with side 0.5 gives 2
        // + 1 = 3 rows.
        rows_ = static_cast<std::int64_t>(std::floor(height / cell_lat_)) + 1;
        columns_ = static_cast<std::int64_t>(std::floor((east - west) / cell_lon_)) + 1;

        // Counting sort of the segments into the cells their bounding boxes touch.
        std::vector<std::uint32_t> counts(static_cast<std::size_t>(rows_ * columns_) + 1, 0);
        // Both passes below must visit the same cells for a segment, or the counted space would
        // not fit what is written, so they share this walk.
        const auto for_each_cell = [&](std::size_t i, auto&& visit) {
            const Position& a = line[i];
            const Position& b = line[i + 1];
            const std::int64_t r0 = row_of(std::min(a.lat, b.lat));
            const std::int64_t r1 = row_of(std::max(a.lat, b.lat));
            const std::int64_t c0 = column_of(std::min(a.lon, b.lon));
            const std::int64_t c1 = column_of(std::max(a.lon, b.lon));
            for (std::int64_t r = r0; r <= r1; ++r)
                for (std::int64_t c = c0; c <= c1; ++c)
                    visit(static_cast<std::size_t>(r * columns_ + c));
        };
        // Counting one place to the right makes the running sum give each cell's start. Cells with
        // 2, 0 and 1 segments give 0, 2, 0, 1 and then 0, 2, 2, 3, so the last cell owns entry 2.
        for (std::size_t i = 0; i < segments; ++i)
            for_each_cell(i, [&](std::size_t cell) { ++counts[cell + 1]; });
        for (std::size_t cell = 1; cell < counts.size(); ++cell)
            counts[cell] += counts[cell - 1];
        // Copied before the second pass, which moves the values in counts forward as it fills the
        // cells.
        cell_start_ = counts;
        cell_segments_.resize(counts.back());
        for (std::size_t i = 0; i < segments; ++i)
            for_each_cell(i, [&](std::size_t cell) {
                cell_segments_[counts[cell]++] = static_cast<std::uint32_t>(i);
            });
        seen_.assign(segments, 0);
        usable_ = true;
    }

    // The distance from the position to the line when it is more than `enough`; otherwise some
    // value of at most `enough`, found as soon as a segment that near turns up.
    double distance_unless_within(double lat, double lon, double enough) {
        if (!usable_ || !std::isfinite(lat) || !std::isfinite(lon))
            return distance_to_line_km(line_, lat, lon);
        const Plane plane(lat, lon);
        // A new stamp marks all segments as unseen without clearing seen_. A segment can lie in
        // several cells and is measured once a query. Since queries write this state, one index
        // cannot serve two at the same time.
        ++stamp_;
        double best = std::numeric_limits<double>::infinity();
        // The cell is left unclamped because rings are counted from where the position really is,
        // even outside the grid.
        const std::int64_t row = row_of_unclamped(lat);
        const std::int64_t column = column_of_unclamped(lon);
        // Whatever lies outside the cells within ring r of the position's cell is at least r
        // cells away on one axis; on the position's plane that is at least this far a ring.
        const double ring_km = std::min(cell_lat_ * km_per_degree_lat, cell_lon_ * plane.x_scale);
        const std::int64_t last_ring =
            std::max({row, rows_ - 1 - row, column, columns_ - 1 - column, std::int64_t{0}});
        // Rings that miss the grid are skipped: with row -5 the first ring that can reach row 0 is
        // ring 5.
        const std::int64_t first_ring =
            std::max({row - (rows_ - 1), -row, column - (columns_ - 1), -column, std::int64_t{0}});
        for (std::int64_t ring = first_ring; ring <= last_ring; ++ring) {
            visit_ring(row, column, ring, [&](std::size_t cell) {
                for (std::uint32_t k = cell_start_[cell]; k < cell_start_[cell + 1]; ++k) {
                    const std::uint32_t segment = cell_segments_[k];
                    if (seen_[segment] == stamp_) continue;
                    seen_[segment] = stamp_;
                    best = std::min(best,
                                    plane.squared_to_segment(line_[segment], line_[segment + 1]));
                }
            });
            // The first segment near enough ends the search, so this value may be larger than the
            // true distance.
            if (std::sqrt(best) <= enough) return std::sqrt(best);
            // Rounding in the exact measure stays far below a millimetre.
            const double beyond_km = static_cast<double>(ring) * ring_km * (1 - 1e-9) - 1e-6;
            // A segment not yet measured touches no visited cell, so it lies beyond this bound.
            // With cells of 0.5 km, ring 2 clears about 1 km, and a best of 0.9 km is final. Both
            // sides are squared, hence the test for a positive bound.
            if (beyond_km > 0 && beyond_km * beyond_km > best) break;
        }
        return std::sqrt(best);
    }

  private:
    std::int64_t row_of_unclamped(double lat) const {
        // The clamp keeps far positions within what the integer cast can hold.
        return static_cast<std::int64_t>(
            std::floor(std::clamp((lat - south_) / cell_lat_, -1e12, 1e12)));
    }
    std::int64_t column_of_unclamped(double lon) const {
        return static_cast<std::int64_t>(
            std::floor(std::clamp((lon - west_) / cell_lon_, -1e12, 1e12)));
    }
    std::int64_t row_of(double lat) const {
        return std::clamp<std::int64_t>(row_of_unclamped(lat), 0, rows_ - 1);
    }
    std::int64_t column_of(double lon) const {
        return std::clamp<std::int64_t>(column_of_unclamped(lon), 0, columns_ - 1);
    }

    // The grid's cells at Chebyshev distance `ring` from (row, column).
    template <typename Visit>
    void visit_ring(std::int64_t row, std::int64_t column, std::int64_t ring, Visit&& visit) const {
        const std::int64_t r0 = std::max<std::int64_t>(row - ring, 0);
        const std::int64_t r1 = std::min<std::int64_t>(row + ring, rows_ - 1);
        for (std::int64_t r = r0; r <= r1; ++r) {
            // The top and bottom rows of the ring are walked whole, the rows between only at their
            // two side cells, so ring 1 inside the grid has 3 + 2 + 3 = 8 cells.
            const bool edge_row = r == row - ring || r == row + ring;
            if (edge_row) {
                const std::int64_t c0 = std::max<std::int64_t>(column - ring, 0);
                const std::int64_t c1 = std::min<std::int64_t>(column + ring, columns_ - 1);
                for (std::int64_t c = c0; c <= c1; ++c)
                    visit(static_cast<std::size_t>(r * columns_ + c));
            } else {
                if (column - ring >= 0 && column - ring < columns_)
                    visit(static_cast<std::size_t>(r * columns_ + column - ring));
                if (ring > 0 && column + ring >= 0 && column + ring < columns_)
                    visit(static_cast<std::size_t>(r * columns_ + column + ring));
            }
        }
    }

    std::span<const Position> line_;
    bool usable_ = false;
    double south_ = 0;
    double west_ = 0;
    double cell_lat_ = 1;
    double cell_lon_ = 1;
    std::int64_t rows_ = 0;
    std::int64_t columns_ = 0;
    std::vector<std::uint32_t> cell_start_;
    std::vector<std::uint32_t> cell_segments_;
    std::vector<std::uint32_t> seen_;
    std::uint32_t stamp_ = 0;
};

// The largest distance of the positions from the indexed line, starting from 0.
double largest_distance_km(LineIndex& index, std::span<const Position> positions) {
    double largest = 0;
    for (const Position& p : positions) {
        // The largest distance so far is passed as near enough, so a position that cannot raise it
        // is dismissed early. A result above it is exact.
        const double km = index.distance_unless_within(p.lat, p.lon, largest);
        if (km > largest) largest = km;
    }
    return largest;
}

double haversine_between(const Position& a, const Position& b) {
    return haversine_km(a.lat, a.lon, b.lat, b.lon);
}

}  // namespace

double distance_to_line_km(std::span<const Position> line, double lat, double lon) {
    if (line.empty()) return std::numeric_limits<double>::infinity();
    if (line.size() == 1) return haversine_km(lat, lon, line[0].lat, line[0].lon);
    const Plane plane(lat, lon);
    double best = std::numeric_limits<double>::infinity();
    // A distance that is not a number loses the comparison in std::min and leaves the best value
    // as it was.
    for (std::size_t i = 0; i + 1 < line.size(); ++i)
        best = std::min(best, plane.squared_to_segment(line[i], line[i + 1]));
    return std::sqrt(best);
}

bool route_has_routed_line(const GpxRoute& route) {
    return std::ranges::any_of(
        route.points, [](const GpxRoutePoint& point) { return !point.routed_line.empty(); });
}

std::vector<Position> expand_route_line(const GpxRoute& route) {
    std::vector<Position> line;
    for (const GpxRoutePoint& point : route.points) {
        // A point's routed line leads from that point to the next one, so it follows the point
        // itself.
        line.push_back({point.lat, point.lon});
        line.insert(line.end(), point.routed_line.begin(), point.routed_line.end());
    }
    return line;
}

std::vector<Position> track_positions(const GpxTrack& track) {
    std::vector<Position> positions;
    positions.reserve(track.points.size());
    for (const GpxTrackPoint& point : track.points)
        positions.push_back({point.lat, point.lon});
    return positions;
}

std::optional<double> track_duration_seconds(const GpxTrack& track) {
    if (track.points.empty()) return std::nullopt;
    const auto& first = track.points.front().time;
    const auto& last = track.points.back().time;
    if (!first || !last) return std::nullopt;
    return std::chrono::duration<double>(*last - *first).count();
}

std::optional<RouteCheck> compare_route_with_planned_line(const GpxRoute& route,
                                                          std::span<const Position> planned) {
    const std::size_t n = route.points.size();
    if (n < 2 || planned.size() < 2 || !route_has_routed_line(route)) return std::nullopt;

    const std::vector<Position> expanded = expand_route_line(route);
    // The samples are named variables because the indexes only view them.
    const std::vector<Position> planned_sample = sample_line(planned, 4000);
    const std::vector<Position> route_sample = sample_line(expanded, 4000);
    LineIndex planned_index(planned_sample);
    LineIndex route_index(route_sample);

    RouteCheck check;
    // Both directions are needed: a route that covers just the first half of the plan lies on it
    // everywhere, and only the second measure shows the missing half.
    check.route_off_km = largest_distance_km(planned_index, sample_line(expanded, 3000));
    check.line_off_km = largest_distance_km(route_index, sample_line(planned, 1500));

    // Measured on the full planned line, not the sample, because the matches below are indices
    // into it.
    const std::vector<double> along = cumulative_distances_km(planned);
    check.planned_km = along.back();
    check.routed_km = line_length_km(expanded);

    std::vector<std::size_t> matches;
    matches.reserve(n);
    // Carried from one route point to the next, so matches never go backwards, even where the
    // planned line returns along itself.
    std::size_t j = 0;
    for (const GpxRoutePoint& point : route.points) {
        const Position here{point.lat, point.lon};
        double nearest_km = haversine_between(planned[j], here);
        if (nearest_km >= 0.02) {
            for (std::size_t k = j + 1; k < planned.size(); ++k) {
                const double km = haversine_between(planned[k], here);
                if (km < nearest_km) {
                    nearest_km = km;
                    j = k;
                }
                // The first planned point within 20 m is taken, so that a later pass through the
                // same place does not win by being slightly closer.
                if (km < 0.02) break;
            }
        }
        matches.push_back(j);
    }

    double worst_excess = 0;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        const GpxRoutePoint& from = route.points[k];
        const GpxRoutePoint& to = route.points[k + 1];
        double routed = 0;
        Position previous{from.lat, from.lon};
        for (const Position& p : from.routed_line) {
            routed += haversine_between(previous, p);
            previous = p;
        }
        routed += haversine_between(previous, Position{to.lat, to.lon});

        const double planned_km = along[matches[k + 1]] - along[matches[k]];
        const double excess = routed - planned_km;
        // A detour is at least 5 km extra and more than double the plan: 12 planned km need over
        // 24 routed, 2 planned km need over 7.
        if (excess > std::max(planned_km, 5.0)) ++check.detours;
        if (excess > 2.0 && excess > worst_excess) {
            worst_excess = excess;
            check.worst_stretch = RouteStretch{k + 1, planned_km, routed};
        }

        bool leaves = false;
        for (const Position& p : sample_line(from.routed_line, 60)) {
            if (planned_index.distance_unless_within(p.lat, p.lon, 1.0) > 1.0) {
                leaves = true;
                break;
            }
        }
        // Equal matches leave no planned stretch to search. Otherwise leaving the plan by more
        // than 1 km, or 1.5 km of extra length, is reason to look for the missed place.
        if ((leaves || excess > 1.5) && matches[k] < matches[k + 1]) {
            // Both ends are included: matches 10 and 14 give 5 points.
            const auto stretch = planned.subspan(matches[k], matches[k + 1] - matches[k] + 1);
            std::optional<Position> farthest;
            // Starts at the least distance worth reporting and rises with each farther point, so a
            // stretch adds at most one position, more than 0.4 km off the route.
            double farthest_km = 0.4;
            for (const Position& p : sample_line(stretch, 120)) {
                const double km = route_index.distance_unless_within(p.lat, p.lon, farthest_km);
                if (km > farthest_km) {
                    farthest = p;
                    farthest_km = km;
                }
            }
            if (farthest) check.off_line.push_back(*farthest);
        }
    }
    return check;
}

bool is_route_on_its_line(const RouteCheck& check) {
    constexpr double on_line_km = 0.3;
    // Two percent of the planned length but at least 1 km: 200 km allow 4 km of difference, 30 km
    // allow 1 km.
    const double tolerance = std::max(check.planned_km * 0.02, 1.0);
    return check.route_off_km <= on_line_km && check.line_off_km <= on_line_km &&
           std::abs(check.routed_km - check.planned_km) <= tolerance;
}

}  // namespace tarnwick::core
