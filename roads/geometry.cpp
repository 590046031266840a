/*
 * Measures the distance between two map points and finds points between them.
 */
#include "roads/geometry.hpp"

namespace tarnwick::roads {

double map_distance_metres(MapPoint a, MapPoint b) {
    return detail::distance_metres(a, b, detail::latitude_cosine(detail::mean_latitude(a, b)));
}

MapPoint point_between(MapPoint a, MapPoint b, double fraction) {
    const auto along = [fraction](std::int32_t from, std::int32_t to) {
        // Subtracts in 64 bits, as two 32-bit coordinates can differ by more; 10 to 13 at 0.5
        // steps 2.
        const double step = std::round(static_cast<double>(std::int64_t{to} - from) * fraction);
        return saturate_to_int32(static_cast<double>(from) + step);
    };
    return {along(a.first, b.first), along(a.second, b.second)};
}
}  // namespace tarnwick::roads
