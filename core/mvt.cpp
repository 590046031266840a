/*
 * Turns the areas, lines and places of a drawn tile into Mapbox Vector Tile bytes. A shape goes
 * from float pixels to whole grid points, then to geometry commands, and joins its layer as an
 * encoded feature. Layers are written out only once their features are in, since a feature names
 * its values by their place in the layer's list. Nested messages are built in buffers of their
 * own, because the wire format puts a length before the bytes.
 */
#include "core/mvt.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tarnwick::core {

namespace {

constexpr std::uint32_t kPoint = 1;
constexpr std::uint32_t kLineString = 2;
constexpr std::uint32_t kPolygon = 3;
constexpr float kGridScale = 16.0f;  // 256 pixels to an extent of 4096

// Seven bits a byte, lowest first, the top bit set on each byte but the last: 300 becomes 0xAC
// 0x02. Zero still gives one byte.
void write_varint(std::vector<std::uint8_t>& buffer, std::uint64_t value) {
    while (value >= 0x80) {
        buffer.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    buffer.push_back(static_cast<std::uint8_t>(value));
}

// Folds the sign into the lowest bit, so that small steps in either direction stay short as
// varints: 1 gives 2, -1 gives 1, -3 gives 5.
std::uint32_t zigzag(std::int32_t value) {
    return (static_cast<std::uint32_t>(value) << 1) ^ static_cast<std::uint32_t>(value >> 31);
}

// Rounds half away from zero and saturates to 32 bits; NaN gives 0.
std::int32_t grid_coordinate(float pixels, double low, double high) {
    const double scaled = std::round(static_cast<double>(pixels * kGridScale));
    // NaN has to go first: the clamp would let it through, and casting it, or a value beyond 32
    // bits, to an integer is undefined.
    if (std::isnan(scaled)) return 0;
    return static_cast<std::int32_t>(std::clamp(scaled, low, high));
}

// For lines and areas: with a limit of a million grid units either way, a product of two
// coordinates in the area sum stays within 10^12, far inside 64 bits.
std::int32_t clamped_grid_coordinate(float pixels) {
    return grid_coordinate(pixels, -1'000'000.0, 1'000'000.0);
}

std::int32_t saturated_grid_coordinate(float pixels) {
    return grid_coordinate(pixels, INT32_MIN, INT32_MAX);
}

void write_layer(std::vector<std::uint8_t>& tile, const VectorTileLayer& layer) {
    std::vector<std::uint8_t> message = {0x78, 0x02};
    write_bytes_field(
        message, 1, {reinterpret_cast<const std::uint8_t*>(layer.name.data()), layer.name.size()});
    for (const auto& feature : layer.features)
        write_bytes_field(message, 2, feature);
    for (const std::string_view key : layer.keys)
        write_bytes_field(message, 3,
                          {reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
    std::vector<std::uint8_t> value_message;
    for (const TileValue& value : layer.values) {
        value_message.clear();
        if (const auto* number = std::get_if<std::uint64_t>(&value)) {
            value_message.push_back(5 << 3);
            write_varint(value_message, *number);
        } else {
            const auto& text = std::get<std::string>(value);
            write_bytes_field(value_message, 1,
                              {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        }
        write_bytes_field(message, 4, value_message);
    }
    // Field 5, the extent: 0x80 0x20 is the varint of 4096. It has to agree with kGridScale, or
    // shapes would be drawn at the wrong size.
    message.insert(message.end(), {0x28, 0x80, 0x20});
    write_bytes_field(tile, 3, message);
}

}  // namespace

void write_bytes_field(std::vector<std::uint8_t>& buffer, std::uint32_t field,
                       std::span<const std::uint8_t> bytes) {
    write_varint(buffer, std::uint64_t{field} << 3 | 2);
    write_varint(buffer, bytes.size());
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
}

void write_packed_field(std::vector<std::uint8_t>& buffer, std::uint32_t field,
                        std::span<const std::uint32_t> values) {
    std::vector<std::uint8_t> scratch;
    scratch.reserve(values.size() * 2);
    for (const std::uint32_t value : values)
        write_varint(scratch, value);
    write_bytes_field(buffer, field, scratch);
}

std::vector<std::pair<std::int32_t, std::int32_t>> to_tile_grid(std::span<const float> pixels) {
    std::vector<std::pair<std::int32_t, std::int32_t>> grid;
    grid.reserve(pixels.size() / 2);
    // An odd float at the end has no partner and is ignored. Points are compared after rounding,
    // so pixels 1.0 and 1.02 both land on 16 and count as equal.
    for (std::size_t i = 0; i + 1 < pixels.size(); i += 2) {
        const std::pair point{clamped_grid_coordinate(pixels[i]),
                              clamped_grid_coordinate(pixels[i + 1])};
        if (grid.empty() || grid.back() != point) grid.push_back(point);
    }
    return grid;
}

// The list mixes commands, a repeat count above three bits of command id, with zigzag steps from
// the point before; the first point counts from the origin. A closed (0,0), (16,0), (16,16) gives
// 9, 0, 0, 18, 32, 0, 0, 32, 15: one move, two line steps, one close.
std::vector<std::uint32_t> encode_tile_geometry(
    std::span<const std::pair<std::int32_t, std::int32_t>> points, bool closed) {
    std::vector<std::uint32_t> commands;
    if (points.empty()) return commands;
    commands.reserve(points.size() * 2 + 3);
    commands.push_back(9);
    commands.push_back(zigzag(points[0].first));
    commands.push_back(zigzag(points[0].second));
    if (points.size() > 1) {
        commands.push_back(static_cast<std::uint32_t>(points.size() - 1) << 3 | 2);
        for (std::size_t k = 1; k < points.size(); ++k) {
            // Differences wrap in 32 bits, as the decoder adds them back.
            const auto dx =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(points[k].first) -
                                          static_cast<std::uint32_t>(points[k - 1].first));
            const auto dy =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(points[k].second) -
                                          static_cast<std::uint32_t>(points[k - 1].second));
            commands.push_back(zigzag(dx));
            commands.push_back(zigzag(dy));
        }
    }
    if (closed) commands.push_back(15);
    return commands;
}

void add_tile_feature(VectorTileLayer& layer, std::uint32_t geometry_type,
                      const std::vector<TileValue>& values,
                      const std::vector<std::uint32_t>& commands) {
    std::vector<std::uint32_t> tags;
    for (std::size_t k = 0; k < values.size(); ++k) {
        const TileValue& value = values[k];
        // k still counts a skipped text, so the tags after it keep their key numbers.
        if (const auto* text = std::get_if<std::string>(&value); text && text->empty()) continue;
        const auto found = std::find(layer.values.begin(), layer.values.end(), value);
        const auto index = static_cast<std::uint32_t>(found - layer.values.begin());
        // The index is taken before this push: for a new value it equals the old size, which is
        // where the value lands. `found` may dangle afterwards.
        if (found == layer.values.end()) layer.values.push_back(value);
        tags.push_back(static_cast<std::uint32_t>(k));
        tags.push_back(index);
    }
    std::vector<std::uint8_t> feature;
    write_packed_field(feature, 2, tags);
    feature.push_back(3 << 3);
    write_varint(feature, geometry_type);
    write_packed_field(feature, 4, commands);
    layer.features.push_back(std::move(feature));
}

std::vector<std::uint8_t> encode_vector_tile(const roads::TileFeatures& features) {
    VectorTileLayer areas{"areas", {"kind"}, {}, {}};
    for (const roads::TileShape& shape : features.areas) {
        auto ring = to_tile_grid(shape.points);
        if (ring.size() < 2) continue;
        if (ring.front() == ring.back()) ring.pop_back();
        if (ring.size() < 3) continue;
        // Positive for a ring that runs clockwise on screen, with y pointing down: (0,0), (16,0),
        // (16,16) gives 256. The format takes a ring of negative area for a hole, so such a ring
        // is turned round. A sum of zero, as from a flat ring, shows no direction and the ring is
        // dropped.
        std::int64_t twice_area = 0;
        for (std::size_t k = 0; k < ring.size(); ++k) {
            const auto& [x0, y0] = ring[k];
            const auto& [x1, y1] = ring[(k + 1) % ring.size()];
            twice_area += std::int64_t{x0} * y1 - std::int64_t{y0} * x1;
        }
        if (twice_area == 0) continue;
        if (twice_area < 0) std::reverse(ring.begin(), ring.end());
        add_tile_feature(areas, kPolygon, {TileValue{std::uint64_t{shape.kind}}},
                         encode_tile_geometry(ring, true));
    }

    VectorTileLayer lines{"lines", {"kind"}, {}, {}};
    for (const roads::TileShape& shape : features.lines) {
        const auto points = to_tile_grid(shape.points);
        if (points.size() < 2) continue;
        add_tile_feature(lines, kLineString, {TileValue{std::uint64_t{shape.kind}}},
                         encode_tile_geometry(points, false));
    }

    VectorTileLayer places{"places", {"kind", "category", "priority", "name"}, {}, {}};
    for (const roads::TilePlace& place : features.places) {
        const std::vector<std::uint32_t> commands = {9, zigzag(saturated_grid_coordinate(place.x)),
                                                     zigzag(saturated_grid_coordinate(place.y))};
        // A missing label becomes an empty text, for which add_tile_feature writes no name tag.
        add_tile_feature(
            places, kPoint,
            {TileValue{std::uint64_t{place.type}}, TileValue{std::uint64_t{place.category}},
             TileValue{std::uint64_t{place.priority}},
             TileValue{place.label.value_or(std::string())}},
            commands);
    }

    std::vector<std::uint8_t> tile;
    for (const VectorTileLayer* layer : {&areas, &lines, &places}) {
        // A tile with no features in any layer comes out as zero bytes.
        if (!layer->features.empty()) write_layer(tile, *layer);
    }
    return tile;
}

}  // namespace tarnwick::core
