// Lines as the map is sent them: past a budget of points in all, each thinned to what the map
// framed to them can show. The page would otherwise parse, copy and cut into tiles millions of
// points it draws a few pixels apart; the model keeps every point for editing and figures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/distances.hpp"

namespace tarnwick::app {

// Past this many points in all, lines are thinned to what the map framed to them can show; below
// it every point is drawn. The map's larger side is about 1 500 pixels on a large screen, and a
// point within half a line's width (1.5 pixels) of the line kept moves no line off its own
// stroke: the tolerance is a 1 024th of the frame. Thousands of walks framed together keep a
// third of the points a pixel of a 2 048-pixel frame keeps, and the map draws them in a third of
// the time.
inline constexpr std::size_t map_points_drawn_whole = 200'000;
inline constexpr double framed_map_pixels = 1024;
// Past this many points once thinned to the frame, the tolerance grows in steps until the lines
// hold no more: thousands of tracks framed together are a few pixels each, and the map cuts and
// draws every point it is given at every frame (20 000 walks of a few pixels: 133 000 points
// drawn in 300 to 500 ms a frame under a software renderer, 45 000 in about 100 ms).
inline constexpr std::size_t map_points_budget = 50'000;

// The line without the points nearer than `tolerance` (in Web Mercator, the world one unit wide)
// to the line through the points kept; the ends always stay. A line with a point that is not a
// number is given whole.
std::vector<core::Position> thin_line(std::span<const core::Position> line, double tolerance);

// The tolerance for lines drawn together, a `framed_map_pixels`th of the frame of those the map
// frames to; none while they hold no more than `map_points_drawn_whole` points in all.
std::optional<double> map_thinning_tolerance(
    std::size_t points_drawn, std::span<const std::span<const core::Position>> framed);

// The lines thinned with a tolerance grown from a `framed_map_pixels`th of the frame of those
// framed until they hold no more than `budget` points in all, or hold little more than their
// ends; none while they are within it already.
std::optional<std::vector<std::vector<core::Position>>> thin_to_point_budget(
    std::span<const std::span<const core::Position>> lines,
    std::span<const std::span<const core::Position>> framed,
    std::size_t budget = map_points_budget);

// Lines thinned for the map, kept by the id of what they were thinned from: a scene of the same
// chosen tracks in the same frame takes them again instead of thinning millions of points anew.
class ThinnedLines {
  public:
    // The line thinned to the tolerance, as kept when the same points were thinned to it before.
    std::span<const core::Position> thinned(std::string_view id,
                                            std::span<const core::Position> line, double tolerance);
    // Lets go of every line not asked for since the last call, so that what is kept is never more
    // than one scene's lines.
    void forget_unasked();
    // How many lines were thinned anew, not taken from those kept.
    std::size_t lines_thinned() const { return lines_thinned_; }

  private:
    struct Kept {
        double tolerance = 0;
        std::uint64_t whole_digest = 0;
        std::size_t whole_points = 0;
        std::vector<core::Position> points;
        bool asked = false;
    };
    std::map<std::string, Kept, std::less<>> kept_;
    std::size_t lines_thinned_ = 0;
};

}  // namespace tarnwick::app
