// TRE subfiles: a tile's bounds, its map levels and its subdivisions; and the common header check
// that every subfile of a tile starts with. Coordinates are map units, 2^24 to 360 degrees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "roads/bytes.hpp"
#include "roads/img.hpp"

namespace tarnwick::roads {

// One map unit in degrees: 360 / 2^24.
inline constexpr double kMapUnitDegrees = 360.0 / 16777216.0;

// A whole number of map units clamped to the signed 32-bit range; NaN gives 0.
std::int32_t saturate_to_int32(double value);
// Divides by the map unit, rounds half away from zero and saturates to 32 bits; NaN gives 0.
std::int32_t degrees_to_map_units(double degrees);
constexpr double map_units_to_degrees(std::int32_t units) {
    return units * kMapUnitDegrees;
}

struct MapBounds {
    std::int32_t north = 0;
    std::int32_t east = 0;
    std::int32_t south = 0;
    std::int32_t west = 0;

    bool operator==(const MapBounds&) const = default;
};

struct MapLevel {
    std::uint16_t subdivision_count = 0;
    std::uint8_t zoom = 0;
    std::uint8_t bits = 0;

    bool operator==(const MapLevel&) const = default;
};

struct Subdivision {
    std::size_t level = 0;  // index into TreIndex::levels
    std::uint32_t rgn_offset = 0;
    std::int32_t longitude_centre = 0;
    std::int32_t latitude_centre = 0;
    std::uint16_t number = 0;
    std::uint16_t half_width = 0;   // level units
    std::uint16_t half_height = 0;  // level units
    std::uint8_t kinds = 0;         // 0x10 points, 0x20 indexed points, 0x40 lines, 0x80 areas

    bool operator==(const Subdivision&) const = default;
};

struct TreIndex {
    std::vector<MapLevel> levels;  // least detailed first
    std::vector<Subdivision> subdivisions;
    MapBounds bounds;
};

// Coordinates of a level with these bits are stored shifted right by this much.
constexpr int level_shift(std::uint8_t bits) {
    return bits > 24 ? 0 : 24 - bits;
}

MapResult<void> check_subfile_header(std::span<const std::uint8_t> bytes, std::string_view name,
                                     std::string_view type);
MapResult<TreIndex> read_tre_index(std::span<const std::uint8_t> bytes);
MapResult<TreIndex> read_tile_tre(const RoutingTileSource& tile);

}  // namespace tarnwick::roads
