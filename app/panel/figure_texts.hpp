// Figures the panel shows as finished texts.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwick::app {

// A byte count in decimal units, halves rounded up: whole KB below 1 000 000 bytes, MB with one
// decimal below 1 000 000 000, GB with two decimals from there ("999 KB", "2.3 MB", "2.50 GB").
std::string decimal_size_text(std::uint64_t bytes);

// A distance in km: one decimal below 10 km, from there rounded to a whole number, halves away
// from zero, without grouping ("7.4", "10", "1234").
std::string km_text(double km);

// A map's size in mebibytes, rounded to a whole number, without a unit ("5" for 5 242 880 bytes).
std::string format_size_megabytes(std::uint64_t bytes);

}  // namespace tarnwick::app
