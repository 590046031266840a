// Mapbox Vector Tiles (version 2) of a drawn map tile: the layers "areas", "lines" and "places",
// written in the Protocol Buffers wire format directly.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "roads/map.hpp"

namespace tarnwick::core {

using TileValue = std::variant<std::uint64_t, std::string>;

struct VectorTileLayer {
    std::string name;
    std::vector<std::string_view> keys;
    std::vector<TileValue> values;
    std::vector<std::vector<std::uint8_t>> features;
};

std::vector<std::uint8_t> encode_vector_tile(const roads::TileFeatures& features);

// One feature; `values` are in key order, and an empty text gives no tag.
void add_tile_feature(VectorTileLayer& layer, std::uint32_t geometry_type,
                      const std::vector<TileValue>& values,
                      const std::vector<std::uint32_t>& commands);
std::vector<std::uint32_t> encode_tile_geometry(
    std::span<const std::pair<std::int32_t, std::int32_t>> points, bool closed);
// Pixel pairs x0, y0, x1, y1, ... to grid points; a point equal to the one before is dropped.
std::vector<std::pair<std::int32_t, std::int32_t>> to_tile_grid(std::span<const float> pixels);

void write_bytes_field(std::vector<std::uint8_t>& buffer, std::uint32_t field,
                       std::span<const std::uint8_t> bytes);
void write_packed_field(std::vector<std::uint8_t>& buffer, std::uint32_t field,
                        std::span<const std::uint32_t> values);

}  // namespace tarnwick::core
