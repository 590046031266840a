#include "core/track_stats.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "core/model.hpp"

namespace tarnwick::core {

std::int64_t milliseconds_since_1970(UtcTime time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

double seconds_between(UtcTime earlier, UtcTime later) {
    // Taken apart in milliseconds first: times centuries apart overflow a nanosecond difference.
    return static_cast<double>(milliseconds_since_1970(later) - milliseconds_since_1970(earlier)) /
           1000.0;
}

bool is_moving_pair(double dt, double distance_km) {
    return dt > 0 && dt <= MOVING_PAIR_MAX_SECONDS && distance_km / (dt / 3600.0) >= MOVING_MIN_KMH;
}

bool heights_are_usable(std::size_t heights, std::size_t points) {
    return heights >= 2 && 2 * heights >= points;
}

std::pair<double, double> ascent_and_descent(std::span<const double> heights) {
    enum class State { undecided, rising, falling };
    double ascent = 0;
    double descent = 0;
    if (heights.empty()) return {0, 0};
    State state = State::undecided;
    const double first = heights.front();
    // Valley and peak while rising; peak and trough while falling.
    double low = first;
    double high = first;
    for (const double h : heights.subspan(1)) {
        switch (state) {
            case State::undecided:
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
    if (state == State::rising) ascent += high - low;
    if (state == State::falling) descent += high - low;
    return {ascent, descent};
}

namespace {

std::optional<double> closed_loop_area_km2(std::span<const RecordedPoint> points,
                                           double length_km) {
    if (points.size() < 4) return std::nullopt;
    const double gap =
        haversine_km(points.front().lat, points.front().lon, points.back().lat, points.back().lon);
    if (!(gap <= std::max(0.05 * length_km, 0.2))) return std::nullopt;
    double latitude_sum = 0;
    for (const RecordedPoint& point : points)
        latitude_sum += point.lat;
    const double mean_latitude = latitude_sum / static_cast<double>(points.size());
    constexpr double radians = 0.017453292519943295;
    const double x_scale = radians * AREA_EARTH_RADIUS_M * std::cos(mean_latitude * radians);
    const double y_scale = radians * AREA_EARTH_RADIUS_M;
    double twice_area = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const RecordedPoint& a = points[i];
        const RecordedPoint& b = points[(i + 1) % points.size()];
        twice_area += a.lon * x_scale * (b.lat * y_scale) - a.lat * y_scale * (b.lon * x_scale);
    }
    return std::fabs(twice_area) / 2.0 / 1'000'000.0;
}

}  // namespace

TrackStats compute_track_stats(std::string name, std::span<const RecordedPoint> points) {
    TrackStats stats;
    stats.name = std::move(name);
    stats.point_count = points.size();

    // Moving pairs reuse the steps the length adds up, so every distance is taken once.
    std::size_t timed = 0;
    std::size_t with_height = 0;
    double moving = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const RecordedPoint& point = points[i];
        if (point.ele) ++with_height;
        if (point.time) {
            ++timed;
            if (!stats.start_time || *point.time < *stats.start_time) stats.start_time = point.time;
            if (!stats.end_time || *point.time > *stats.end_time) stats.end_time = point.time;
        }
        if (i == 0) continue;
        const RecordedPoint& before = points[i - 1];
        const double step = haversine_km(before.lat, before.lon, point.lat, point.lon);
        stats.length_km += step;
        if (before.time && point.time) {
            const double dt = seconds_between(*before.time, *point.time);
            if (is_moving_pair(dt, step)) moving += dt;
        }
    }
    if (timed > 0) stats.duration_seconds = seconds_between(*stats.start_time, *stats.end_time);
    if (timed >= 2) stats.moving_seconds = moving;

    if (heights_are_usable(with_height, points.size())) {
        std::vector<double> heights;
        heights.reserve(with_height);
        for (const RecordedPoint& point : points)
            if (point.ele) heights.push_back(*point.ele);
        const auto [ascent, descent] = ascent_and_descent(heights);
        stats.ascent_m = ascent;
        stats.descent_m = descent;
    }
    stats.area_km2 = closed_loop_area_km2(points, stats.length_km);
    return stats;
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
