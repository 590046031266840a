/*
 * Turns the recorded points of a track into its figures. The detail form of compute_track_stats
 * makes one pass in recorded order, feeding heights to a HysteresisWalk and neighbouring pairs to
 * is_moving_pair, and then decides which figures have enough data behind them. The area comes
 * last, since its closing test needs the finished length. The average speeds work on the finished
 * figures and read no points.
 */
#include "core/track_stats.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "core/date_time.hpp"
#include "core/distances.hpp"

namespace tarnwick::core {

std::int64_t milliseconds_since_1970(UtcTime time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// Testing dt > 0 first keeps the division from meeting zero and drops pairs whose time runs
// backward. 0.1 km in 180 s is 0.1 / 0.05 = 2 km/h and counts; a pair 601 s apart does not,
// however far it went.
bool is_moving_pair(double dt, double distance_km) {
    return dt > 0 && dt <= MOVING_PAIR_MAX_SECONDS && distance_km / (dt / 3600.0) >= MOVING_MIN_KMH;
}

// Doubling the count keeps the half exact in whole numbers: 5 heights on 10 points pass (10 >=
// 10), 5 on 11 do not (10 < 11).
bool heights_are_usable(std::size_t heights, std::size_t points) {
    return heights >= 2 && 2 * heights >= points;
}

namespace detail {

void HysteresisWalk::add(double h) {
    if (state == State::empty) {
        state = State::undecided;
        first = low = high = h;
        return;
    }
    switch (state) {
        case State::empty:
        case State::undecided:
            // The walk takes a direction once a height lies 3 m from the first one, and that first
            // height becomes the start of the swing.
            if (h - first >= HEIGHT_STEP_M) {
                state = State::rising;
                low = first;
                high = h;
            } else if (first - h >= HEIGHT_STEP_M) {
                state = State::falling;
                high = first;
                low = h;
            }
            break;
        case State::rising:
            if (h > high) {
                high = h;
            } else if (high - h >= HEIGHT_STEP_M) {
                // A swing is booked at its turn. For 100, 104, 102, 110, 105 the dip to 102 is
                // under 3 m and ignored; 105 lies 5 m below the peak, so the ascent grows by 110 -
                // 100 = 10. `high` keeps the peak as the start of the descent, which finish()
                // counts as 110 - 105 = 5.
                ascent += high - low;
                state = State::falling;
                low = h;
            }
            break;
        case State::falling:
            if (h < low) {
                low = h;
            } else if (h - low >= HEIGHT_STEP_M) {
                descent += high - low;
                state = State::rising;
                high = h;
            }
            break;
    }
}

std::pair<double, double> HysteresisWalk::finish() const {
    // The last swing counts whole, even when the walk has not turned since.
    if (state == State::rising) return {ascent + (high - low), descent};
    if (state == State::falling) return {ascent, descent + (high - low)};
    return {ascent, descent};
}

}  // namespace detail

std::pair<double, double> ascent_and_descent(std::span<const double> heights) {
    detail::HysteresisWalk walk;
    for (const double h : heights)
        walk.add(h);
    return walk.finish();
}

namespace {

std::optional<double> closed_loop_area_km2(std::span<const RecordedPoint> points,
                                           double length_km) {
    if (points.size() < 4) return std::nullopt;
    const double gap =
        haversine_km(points.front().lat, points.front().lon, points.back().lat, points.back().lon);
    // The ends may lie 5 % of the length apart, or 0.2 km on short tracks: 0.5 km for 10 km, 0.2
    // km for 2 km. The negated form also turns away a NaN gap.
    if (!(gap <= std::max(0.05 * length_km, 0.2))) return std::nullopt;
    double latitude_sum = 0;
    for (const RecordedPoint& point : points)
        latitude_sum += point.lat;
    const double mean_latitude = latitude_sum / static_cast<double>(points.size());
    constexpr double radians = 0.017453292519943295;
    // Degrees become metres on a flat plane. A degree of longitude shrinks with the cosine of the
    // latitude, taken once at the mean of the points.
    const double x_scale = radians * AREA_EARTH_RADIUS_M * std::cos(mean_latitude * radians);
    const double y_scale = radians * AREA_EARTH_RADIUS_M;
    double twice_area = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const RecordedPoint& a = points[i];
        // The remainder joins the last point to the first and so closes the outline. The sign of
        // the sum depends on the direction of travel, hence fabs below.
        const RecordedPoint& b = points[(i + 1) % points.size()];
        twice_area += a.lon * x_scale * (b.lat * y_scale) - a.lat * y_scale * (b.lon * x_scale);
    }
    return std::fabs(twice_area) / 2.0 / 1'000'000.0;
}

}  // namespace

TrackStats detail::compute_track_stats(std::string name, std::span<const RecordedPoint> points,
                                       std::vector<double>* distances) {
    TrackStats stats;
    stats.name = std::move(name);
    stats.point_count = points.size();
    if (distances) distances->assign(points.size(), 0.0);

    // One pass: every distance is taken once, every time turned into milliseconds once, and the
    // heights walked as they come (whether they count is known only at the end).
    std::size_t timed = 0;
    std::size_t with_height = 0;
    double moving = 0;
    HysteresisWalk walk;
    std::optional<std::int64_t> previous_ms;
    std::int64_t earliest = 0, latest = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const RecordedPoint& point = points[i];
        if (point.ele) {
            ++with_height;
            walk.add(*point.ele);
        }
        std::optional<std::int64_t> ms;
        if (point.time) {
            ms = milliseconds_since_1970(*point.time);
            // `earliest` and `latest` mean nothing until a timed point has set them, so the count
            // is tested first.
            if (timed == 0 || *ms < earliest) {
                earliest = *ms;
                stats.start_time = point.time;
            }
            if (timed == 0 || *ms > latest) {
                latest = *ms;
                stats.end_time = point.time;
            }
            ++timed;
        }
        if (i > 0) {
            const RecordedPoint& before = points[i - 1];
            const double step = haversine_km(before.lat, before.lon, point.lat, point.lon);
            stats.length_km += step;
            if (distances) (*distances)[i] = stats.length_km;
            if (previous_ms && ms) {
                const double dt = static_cast<double>(*ms - *previous_ms) / 1000.0;
                if (is_moving_pair(dt, step)) moving += dt;
            }
        }
        // A point without a time clears this, so moving time is never taken across an untimed
        // point.
        previous_ms = ms;
    }
    if (timed > 0) stats.duration_seconds = static_cast<double>(latest - earliest) / 1000.0;
    if (timed >= 2) stats.moving_seconds = moving;
    if (heights_are_usable(with_height, points.size())) {
        const auto [ascent, descent] = walk.finish();
        stats.ascent_m = ascent;
        stats.descent_m = descent;
    }
    stats.area_km2 = closed_loop_area_km2(points, stats.length_km);
    return stats;
}

TrackStats compute_track_stats(std::string name, std::span<const RecordedPoint> points) {
    return detail::compute_track_stats(std::move(name), points, nullptr);
}

std::optional<double> average_speed_kmh(const TrackStats& stats) {
    if (!stats.duration_seconds || !(*stats.duration_seconds > 0)) return std::nullopt;
    return stats.length_km / (*stats.duration_seconds / 3600.0);
}

std::optional<double> average_moving_speed_kmh(const TrackStats& stats) {
    if (!stats.moving_seconds || !(*stats.moving_seconds > 0)) return std::nullopt;
    return stats.length_km / (*stats.moving_seconds / 3600.0);
}

}  // namespace tarnwick::core
