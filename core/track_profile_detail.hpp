// What the track profiles and the heights of a planned line share; not part of core's interface.
#pragma once

#include <optional>

namespace tarnwick::core::detail {

inline double between(double a, double b, double fraction) {
    return a + (b - a) * fraction;
}

inline std::optional<double> between(std::optional<double> a, std::optional<double> b,
                                     double fraction) {
    if (a && b) return between(*a, *b, fraction);
    return a ? a : b;
}

}  // namespace tarnwick::core::detail
