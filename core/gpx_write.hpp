// GPX 1.1 files for the GPS, with Garmin's GpxExtensions v3 and TripExtensions v1 so that the GPS
// imports routes as trips with via and shaping points and shows them in fixed colours. The layout
// is fixed: one element a line, two blanks an indentation level, LF line ends, coordinates with
// six decimals. None of these functions fails.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/date_time.hpp"
#include "core/gpx_read.hpp"

namespace tarnwick::core {

// Waypoints, then routes, then tracks, each list in its order; `time` is the moment of writing.
// A route point's routed line and a track point's name and time are not written; a track point
// with a coordinate that is not finite is left out.
std::string write_gps_gpx(std::span<const GpxRoute> routes, std::span<const GpxWaypoint> waypoints,
                          std::span<const GpxTrack> tracks, UtcTime time);

std::string write_gps_route_gpx(std::span<const GpxRoute> routes,
                                std::span<const GpxWaypoint> waypoints, UtcTime time);

// The five markup characters as entity references. Characters XML cannot hold at all (control
// characters other than tab, line feed and carriage return, U+FFFE and U+FFFF) are left out, and
// bytes that are not UTF-8 become U+FFFD, so that every file written parses.
std::string escape_gpx_text(std::string_view text);

// Six decimals, rounded half to even from the shortest digits that read back as the number:
// -122.4194155 gives "-122.419416", 9.9999999 gives "10.000000", -0.0 gives "-0.000000".
// "NaN", "inf" or "-inf" for a number that is not finite.
std::string format_gpx_number(double value);

// Whether a GPX creator names this program, by its name or its second name, byte for byte.
bool is_own_creator(std::string_view creator);

}  // namespace tarnwick::core
