// Lines as the map is sent them: past a budget of points in all, each thinned to what the map
// framed to them can show. The page would otherwise parse, copy and cut into tiles millions of
// points it draws a few pixels apart; the model keeps every point for editing and figures.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/distances.hpp"

namespace tarnwick::app {

// Past this many points in all, lines are thinned to what the map framed to them can show on a
// screen whose frame is `framed_map_pixels` across; below it every point is drawn.
inline constexpr std::size_t map_points_drawn_whole = 200'000;
inline constexpr double framed_map_pixels = 2048;

// The line without the points nearer than `tolerance` (in Web Mercator, the world one unit wide)
// to the line through the points kept; the ends always stay. A line with a point that is not a
// number is given whole.
std::vector<core::Position> thin_line(std::span<const core::Position> line, double tolerance);

// The tolerance for lines drawn together, a pixel of the frame of those the map frames to; none
// while they hold no more than `map_points_drawn_whole` points in all.
std::optional<double> map_thinning_tolerance(
    std::size_t points_drawn, std::span<const std::span<const core::Position>> framed);

}  // namespace tarnwick::app
