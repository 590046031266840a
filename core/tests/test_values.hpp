// Values and small helpers the core tests share.
#pragma once

#include <cstdint>
#include <numbers>
#include <string_view>
#include <vector>

#include "core/track_texts.hpp"

namespace tarnwick::core::testing {

// Kilometres in a degree of a great circle of the sphere distances are measured on, and back.
inline constexpr double kKmPerDegree = 12742.0176 / 2 * std::numbers::pi / 180;
inline constexpr double degrees_per_km = 360.0 / (12742.0176 * std::numbers::pi);

// A zone two hours east of UTC.
inline const TimeZone kZone = TimeZone::fixed_offset(120);

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

}  // namespace tarnwick::core::testing
