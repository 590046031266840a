// Small helpers the files of this folder share; not for use outside it.
#pragma once

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "device/gps.hpp"
#include "platform/file_io.hpp"

namespace tarnwick::device::detail {

using platform::last_error;

// A file's size is only what a listing or the device said; a reservation past this grows as bytes
// come.
constexpr std::uint64_t most_reserved_bytes = 64ull << 20;

// Counts of bytes that must not wrap round: the largest value stands for "more than enough".
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

inline std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    return fmt::format("{}", fmt::join(parts, separator));
}

// The route files the GPS itself keeps: "temp.gpx" and "current.gpx" in any ASCII case.
inline bool is_reserved_route_file_name(std::string_view name) {
    return equal_ignoring_ascii_case(name, "temp.gpx") ||
           equal_ignoring_ascii_case(name, "current.gpx");
}

}  // namespace tarnwick::device::detail
