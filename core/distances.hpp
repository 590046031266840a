// Great-circle distances along lines of positions, and the sampling of points by index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

namespace tarnwick::core {

// Latitude then longitude, in degrees, north and east positive.
struct Position {
    double lat = 0;
    double lon = 0;
    bool operator==(const Position&) const = default;
};

// The position as the records keep it: the longitude brought into -180..180, since a map shown
// at low zoom gives longitudes past the date line; none for a latitude past a pole or a value
// that is not finite.
std::optional<Position> position_on_earth(double lat, double lon);
// Whether a position read back from a record is one the program could have kept: the latitude
// within the poles and the longitude within the date line.
bool is_stored_position(double lat, double lon);

// Great-circle distance in km by the haversine formula, on a sphere of mean radius 6371.0088 km.
double haversine_km(double lat1, double lon1, double lat2, double lon2);

// The length of a line walked one point at a time, each leg as `haversine_km` gives it, with the
// cosine of each latitude worked out once rather than for both legs that meet there.
class HaversineWalk {
  public:
    // The distance from the previous point to this one (0 for the first); then this is the
    // previous point.
    double step(double lat, double lon);

  private:
    bool started_ = false;
    double phi_ = 0;
    double lon_ = 0;
    double cos_phi_ = 0;
};

// Whether some point lies less than `km` from the position.
bool is_near_any(const Position& at, std::span<const Position> points, double km);

// One entry a position: the distance along the line from its first position.
std::vector<double> cumulative_distances_km(std::span<const Position> line);

// 0 for an empty line and for a line of one position.
double line_length_km(std::span<const Position> line);

double round_to_micro_degrees(double degrees);

// Each point's position rounded to the nearest millionth of a degree, halves away from zero.
// Takes any points that carry `lat` and `lon` (track points among them).
template <typename Points>
std::vector<Position> round_positions_to_micro_degrees(const Points& points) {
    std::vector<Position> line;
    line.reserve(std::size(points));
    for (const auto& point : points)
        line.push_back({round_to_micro_degrees(point.lat), round_to_micro_degrees(point.lon)});
    return line;
}

// For each i in [first, end), the position at index round(i × step) (halves away from zero, a
// negative index counting as 0). The caller keeps every index inside the line; one past its end
// takes the last position.
std::vector<Position> resample_points_by_step(std::span<const Position> line, double step,
                                              std::size_t first, std::size_t end);

// k of the values spread evenly by index, the first and the last among them.
std::vector<std::uint64_t> sample_evenly_spaced(std::span<const std::uint64_t> values,
                                                std::size_t k);

}  // namespace tarnwick::core
