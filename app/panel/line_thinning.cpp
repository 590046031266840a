#include "app/panel/line_thinning.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string_view>
#include <utility>

namespace tarnwick::app {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double mercator_limit = 85.051128779806604;

// Web Mercator, the map's own projection, with the world one unit wide: a pixel is the same
// distance in it anywhere on the map.
struct Projected {
    double x;
    double y;
};

Projected project(const core::Position& point) {
    const double lat = std::clamp(point.lat, -mercator_limit, mercator_limit) * pi / 180;
    return {point.lon / 360, std::log(std::tan(pi / 4 + lat / 2)) / (2 * pi)};
}

// Near a line's middle, Mercator is a plain scale of degrees: the same to the tolerance's
// precision for any line of a map, without a logarithm a point.
struct LocalProjection {
    double y_scale;

    explicit LocalProjection(double middle_lat)
        : y_scale(1 / (360 * std::cos(std::clamp(middle_lat, -mercator_limit, mercator_limit) * pi /
                                      180))) {}
    Projected operator()(const core::Position& point) const {
        return {point.lon / 360, point.lat * y_scale};
    }
};

// Squared, so that the millions of points of many chosen tracks are measured without a root each.
double squared_distance_to_segment(Projected p, Projected a, Projected b) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    double t = length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = p.x - (a.x + t * dx);
    const double ey = p.y - (a.y + t * dy);
    return ex * ex + ey * ey;
}

bool is_finite(const core::Position& point) {
    return std::isfinite(point.lat) && std::isfinite(point.lon);
}

}  // namespace

std::vector<core::Position> thin_line(std::span<const core::Position> line, double tolerance) {
    if (line.size() < 3 || !std::ranges::all_of(line, is_finite)) return {line.begin(), line.end()};
    const auto [south, north] = std::ranges::minmax(line, {}, &core::Position::lat);
    const LocalProjection local((south.lat + north.lat) / 2);
    std::vector<Projected> projected;
    projected.reserve(line.size());
    for (const core::Position& point : line)
        projected.push_back(local(point));
    // Douglas and Peucker's, with a stack of its own: a line of millions of points must not
    // recurse that deep.
    std::vector<bool> kept(line.size(), false);
    kept.front() = true;
    kept.back() = true;
    std::vector<std::pair<std::size_t, std::size_t>> spans{{0, line.size() - 1}};
    while (!spans.empty()) {
        const auto [first, last] = spans.back();
        spans.pop_back();
        double farthest = tolerance * tolerance;
        std::size_t at = first;
        for (std::size_t i = first + 1; i < last; ++i) {
            const double apart =
                squared_distance_to_segment(projected[i], projected[first], projected[last]);
            if (apart > farthest) {
                farthest = apart;
                at = i;
            }
        }
        if (at == first) continue;
        kept[at] = true;
        spans.emplace_back(first, at);
        spans.emplace_back(at, last);
    }
    std::vector<core::Position> thinned;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (kept[i]) thinned.push_back(line[i]);
    }
    return thinned;
}

namespace {

// A `framed_map_pixels`th of the frame of the lines; 0 when they hold no position.
double frame_tolerance(std::span<const std::span<const core::Position>> framed) {
    double west = INFINITY;
    double south = INFINITY;
    double east = -INFINITY;
    double north = -INFINITY;
    for (const std::span<const core::Position> line : framed) {
        for (const core::Position& point : line) {
            if (!is_finite(point)) continue;
            west = std::min(west, point.lon);
            east = std::max(east, point.lon);
            south = std::min(south, point.lat);
            north = std::max(north, point.lat);
        }
    }
    if (!(west <= east)) return 0.0;
    const Projected low = project({south, west});
    const Projected high = project({north, east});
    return std::max(high.x - low.x, high.y - low.y) / framed_map_pixels;
}

std::size_t points_in(std::span<const std::span<const core::Position>> lines) {
    std::size_t points = 0;
    for (const std::span<const core::Position> line : lines)
        points += line.size();
    return points;
}

}  // namespace

std::optional<double> map_thinning_tolerance(
    std::size_t points_drawn, std::span<const std::span<const core::Position>> framed) {
    if (points_drawn <= map_points_drawn_whole) return std::nullopt;
    return frame_tolerance(framed);
}

std::optional<std::vector<std::vector<core::Position>>> thin_to_point_budget(
    std::span<const std::span<const core::Position>> lines,
    std::span<const std::span<const core::Position>> framed, std::size_t budget) {
    if (points_in(lines) <= budget) return std::nullopt;
    double tolerance = frame_tolerance(framed);
    if (!(tolerance > 0)) return std::nullopt;
    // Each step keeps about two thirds of the points of a wavering line; the lines are thinned
    // from what they were given each time, so that none drifts by more than the last tolerance.
    // Past an eighth of the frame nothing a line shows is left to drop.
    std::vector<std::vector<core::Position>> thinned;
    for (int step = 0; step < 12; ++step) {
        tolerance *= 1.5;
        thinned.clear();
        std::size_t points = 0;
        for (const std::span<const core::Position> line : lines) {
            thinned.push_back(thin_line(line, tolerance));
            points += thinned.back().size();
        }
        if (points <= budget) break;
    }
    return thinned;
}

namespace {

std::uint64_t digest_of(std::span<const core::Position> line) {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(line.data()), line.size_bytes()));
}

}  // namespace

std::span<const core::Position> ThinnedLines::thinned(std::string_view id,
                                                      std::span<const core::Position> line,
                                                      double tolerance) {
    const std::uint64_t digest = digest_of(line);
    auto found = kept_.find(id);
    if (found == kept_.end()) found = kept_.emplace(std::string(id), Kept{}).first;
    Kept& kept = found->second;
    kept.asked = true;
    if (kept.whole_points != line.size() || kept.whole_digest != digest ||
        kept.tolerance != tolerance || kept.points.empty()) {
        kept.points = thin_line(line, tolerance);
        kept.tolerance = tolerance;
        kept.whole_digest = digest;
        kept.whole_points = line.size();
        ++lines_thinned_;
    }
    return kept.points;
}

void ThinnedLines::forget_unasked() {
    std::erase_if(kept_, [](const auto& entry) { return !entry.second.asked; });
    for (auto& [id, kept] : kept_)
        kept.asked = false;
}

}  // namespace tarnwick::app
