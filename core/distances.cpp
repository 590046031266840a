/*
 * Measures distances in kilometres over the earth's surface between positions in degrees, and
 * picks positions or values from a list at even steps. haversine_km takes any two points;
 * HaversineWalk applies the same formula along a line and carries the last point from step to
 * step, which the two functions for whole lines build on. The sampling functions turn a computed
 * index into the nearest whole one and keep it within the list.
 */
#include "core/distances.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

namespace tarnwick::core {

std::optional<Position> position_on_earth(double lat, double lon) {
    if (!std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 90) return std::nullopt;
    // Brings the longitude into -180 to 180, so 190 becomes -170. A latitude beyond a pole has no
    // such equivalent and is refused above.
    return Position{lat, std::remainder(lon, 360.0)};
}

// Unlike position_on_earth this does not wrap: a longitude of 190 is refused. NaN is refused too,
// as its comparisons are false.
bool is_stored_position(double lat, double lon) {
    return std::fabs(lat) <= 90 && std::fabs(lon) <= 180;
}

double haversine_km(double lat1, double lon1, double lat2, double lon2) {
    constexpr double pi = std::numbers::pi;
    const double phi1 = lat1 * pi / 180.0;
    const double phi2 = lat2 * pi / 180.0;
    const double delta_phi = phi2 - phi1;
    // May exceed 180 degrees across the date line, which does no harm: from 179 to -179 it is
    // -358, and the squared sine of half of that equals the one for 2 degrees.
    const double delta_lambda = (lon2 - lon1) * pi / 180.0;
    const double sin_phi = std::sin(delta_phi * 0.5);
    const double sin_lambda = std::sin(delta_lambda * 0.5);
    const double h =
        sin_phi * sin_phi + std::cos(phi1) * std::cos(phi2) * (sin_lambda * sin_lambda);
    // Rounding can push the root of h just past 1 for antipodes, where asin is undefined.
    return std::asin(std::min(std::sqrt(h), 1.0)) * 12742.0176;
}

// The first call returns 0 and just notes the point; each later one returns the distance from the
// point before. The cosine of the latitude is kept, so it is computed once for each point. Formula
// and factor must stay the same as in haversine_km.
double HaversineWalk::step(double lat, double lon) {
    constexpr double pi = std::numbers::pi;
    const double phi = lat * pi / 180.0;
    const double cos_phi = std::cos(phi);
    double km = 0;
    if (started_) {
        const double sin_phi = std::sin((phi - phi_) * 0.5);
        const double sin_lambda = std::sin((lon - lon_) * pi / 180.0 * 0.5);
        const double h = sin_phi * sin_phi + cos_phi_ * cos_phi * (sin_lambda * sin_lambda);
        km = std::asin(std::min(std::sqrt(h), 1.0)) * 12742.0176;
    }
    started_ = true;
    phi_ = phi;
    lon_ = lon;
    cos_phi_ = cos_phi;
    return km;
}

// One value for each point: the first is 0, the last the length of the whole line.
std::vector<double> cumulative_distances_km(std::span<const Position> line) {
    std::vector<double> distances;
    distances.reserve(line.size());
    HaversineWalk walk;
    double total = 0;
    for (const Position& point : line) {
        total += walk.step(point.lat, point.lon);
        distances.push_back(total);
    }
    return distances;
}

double line_length_km(std::span<const Position> line) {
    HaversineWalk walk;
    double total = 0;
    for (const Position& point : line)
        total += walk.step(point.lat, point.lon);
    return total;
}

double round_to_micro_degrees(double degrees) {
    return std::round(degrees * 1'000'000.0) / 1'000'000.0;
}

// The index depends on i alone and not on `first`, so a line can be resampled in separate ranges
// that join up. With a step of 2.5, i from 0 to 3 picks 0, 3, 5 and 8, since halves round up.
std::vector<Position> resample_points_by_step(std::span<const Position> line, double step,
                                              std::size_t first, std::size_t end) {
    std::vector<Position> picked;
    if (line.empty()) return picked;
    picked.reserve(end > first ? end - first : 0);
    const double last = static_cast<double>(line.size() - 1);
    for (std::size_t i = first; i < end; ++i) {
        const double index = std::round(static_cast<double>(i) * step);
        assert(!(index > last + 1));
        // Written as a negation so that NaN also ends here and is never cast to an index.
        if (!(index > 0)) {
            picked.push_back(line.front());
        } else if (index >= last) {
            picked.push_back(line.back());
        } else {
            picked.push_back(line[static_cast<std::size_t>(index)]);
        }
    }
    return picked;
}

std::vector<std::uint64_t> sample_evenly_spaced(std::span<const std::uint64_t> values,
                                                std::size_t k) {
    std::vector<std::uint64_t> picked;
    if (values.empty() || k == 0) return picked;
    // With one sample the index would be 0 / 0.
    if (k == 1) return {values.front()};
    picked.reserve(k);
    const double spans = static_cast<double>(values.size() - 1);
    const double steps = static_cast<double>(k - 1);
    const double last = spans;
    for (std::size_t i = 0; i < k; ++i) {
        // The first and last values are both included: 4 values with k = 3 give the indexes 0, 1.5
        // rounded to 2, and 3. If k is larger than the list, values repeat.
        const double index = std::round(spans * static_cast<double>(i) / steps);
        picked.push_back(values[static_cast<std::size_t>(std::clamp(index, 0.0, last))]);
    }
    return picked;
}

// The limit itself does not count as near, and with no points the answer is false.
bool is_near_any(const Position& at, std::span<const Position> points, double km) {
    return std::any_of(points.begin(), points.end(), [&](const Position& point) {
        return haversine_km(at.lat, at.lon, point.lat, point.lon) < km;
    });
}

}  // namespace tarnwick::core
