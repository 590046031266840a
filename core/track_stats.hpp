// The figures of one recorded track: length, earliest and latest time, duration, moving time,
// ascent and descent with a 3 m hysteresis, and the area of a closed loop. Pure computation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/gpx_read.hpp"

namespace tarnwick::core {

inline constexpr double HEIGHT_STEP_M = 3.0;
inline constexpr double MOVING_PAIR_MAX_SECONDS = 600.0;
inline constexpr double MOVING_MIN_KMH = 1.0;
inline constexpr double AREA_EARTH_RADIUS_M = 6371008.8;

struct TrackStats {
    // From the earliest to the latest point time; 0 when exactly one point has a time.
    std::optional<double> duration_seconds;
    // Present once two points have a time.
    std::optional<double> moving_seconds;
    // Present only when the heights are usable: at least 2, and on at least half of the points.
    std::optional<double> ascent_m;
    std::optional<double> descent_m;
    // Only for a closed loop of at least 4 points.
    std::optional<double> area_km2;
    std::string name;
    std::uint64_t point_count = 0;
    double length_km = 0;
    std::optional<UtcTime> start_time;
    std::optional<UtcTime> end_time;
    bool operator==(const TrackStats&) const = default;
};

TrackStats compute_track_stats(std::string name, std::span<const RecordedPoint> points);

// (ascent, descent) in metres of the 3 m hysteresis walk; the last swing counts whole. The list
// holds at least one height.
std::pair<double, double> ascent_and_descent(std::span<const double> heights);

std::optional<double> average_speed_kmh(const TrackStats& stats);
std::optional<double> average_moving_speed_kmh(const TrackStats& stats);

// Whole milliseconds since 1970 of a point time (the reader keeps times to the millisecond).
// Differences are taken between these: times centuries apart overflow a nanosecond difference.
std::int64_t milliseconds_since_1970(UtcTime time);

// Whether a pair of neighbouring points dt seconds and distance_km apart counts as moving: a step
// forward of at most 600 s at 1 km/h or more.
bool is_moving_pair(double dt, double distance_km);

// Whether the heights of a track are usable for its figures.
bool heights_are_usable(std::size_t heights, std::size_t points);

namespace detail {

// The 3 m hysteresis walk, one height at a time.
struct HysteresisWalk {
    enum class State { empty, undecided, rising, falling };
    State state = State::empty;
    double first = 0;
    // Valley and peak while rising; trough and peak while falling.
    double low = 0;
    double high = 0;
    double ascent = 0;
    double descent = 0;

    void add(double height);
    std::pair<double, double> finish() const;
};

// compute_track_stats that also gives each point's distance along the track, when asked.
TrackStats compute_track_stats(std::string name, std::span<const RecordedPoint> points,
                               std::vector<double>* distances);

}  // namespace detail

}  // namespace tarnwick::core
