// Distances and positions between map points, as the road graph, the search and snapping
// measure them.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>

#include "roads/tre.hpp"

namespace tarnwick::roads {

// Latitude, longitude in map units.
using MapPoint = std::pair<std::int32_t, std::int32_t>;

inline constexpr double kMetresPerDegree = 111195;

// The equirectangular distance in metres between two positions, the cosine taken at their mean
// latitude (the sum halved by truncating integer division).
double map_distance_metres(MapPoint a, MapPoint b);

// The point `fraction` of the way from `a` to `b`, each coordinate's step rounded half away from
// zero and the result saturated to 32 bits.
MapPoint point_between(MapPoint a, MapPoint b, double fraction);

namespace detail {

// A position as one key for hashing.
constexpr std::uint64_t position_key(MapPoint point) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(point.first)) << 32 |
           static_cast<std::uint32_t>(point.second);
}

// The halved latitude sum whose cosine map_distance_metres takes. The halving truncates toward
// zero; the sum wraps as 32-bit arithmetic does.
inline std::int32_t mean_latitude(MapPoint a, MapPoint b) {
    const auto sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(a.first) +
                                               static_cast<std::uint32_t>(b.first));
    return sum / 2;
}

inline double latitude_cosine(std::int32_t mean) {
    return std::cos(mean * kMapUnitDegrees * (std::numbers::pi / 180.0));
}

inline double distance_metres(MapPoint a, MapPoint b, double cosine) {
    const double dlat = static_cast<double>(std::int64_t{b.first} - a.first);
    const double dlon = static_cast<double>(std::int64_t{b.second} - a.second) * cosine;
    return std::sqrt(dlat * dlat + dlon * dlon) * kMapUnitDegrees * kMetresPerDegree;
}

// Sums map_distance_metres along points. Roads mostly run at one latitude for a while, so the
// cosine is kept while the mean latitude stays.
class PathLength {
  public:
    double step(MapPoint a, MapPoint b) {
        const std::int32_t mean = mean_latitude(a, b);
        if (mean != mean_ || !known_) {
            mean_ = mean;
            cosine_ = latitude_cosine(mean);
            known_ = true;
        }
        total_ += distance_metres(a, b, cosine_);
        return total_;
    }

  private:
    double total_ = 0;
    double cosine_ = 0;
    std::int32_t mean_ = 0;
    bool known_ = false;
};

}  // namespace detail
}  // namespace tarnwick::roads
