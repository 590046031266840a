// Web-map tiles of a drawing map in tile pixels, and its contour lines with their heights.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "roads/map.hpp"
#include "roads/unicode.hpp"

namespace tarnwick::roads {

namespace {

// A box in map units, bounds included.
struct UnitBox {
    std::int64_t south = 0;
    std::int64_t west = 0;
    std::int64_t north = 0;
    std::int64_t east = 0;

    bool meets(std::int64_t south_edge, std::int64_t west_edge, std::int64_t north_edge,
               std::int64_t east_edge) const {
        return east >= west_edge && east_edge >= west && north >= south_edge && north_edge >= south;
    }
    bool meets(const MapBounds& bounds) const {
        return meets(bounds.south, bounds.west, bounds.north, bounds.east);
    }
    bool meets(const Subdivision& subdivision, int shift) const {
        const std::int64_t half_width = std::int64_t{subdivision.half_width} << shift;
        const std::int64_t half_height = std::int64_t{subdivision.half_height} << shift;
        return meets(
            subdivision.latitude_centre - half_height, subdivision.longitude_centre - half_width,
            subdivision.latitude_centre + half_height, subdivision.longitude_centre + half_width);
    }
};

UnitBox box_in_map_units(double south, double west, double north, double east) {
    return {degrees_to_map_units(south), degrees_to_map_units(west), degrees_to_map_units(north),
            degrees_to_map_units(east)};
}

std::uint8_t level_bits(const DrawingTile& tile, std::size_t level) {
    return tile.tre.levels[level].bits;
}

// The coarsest drawable level with at least the wanted bits, or else the most detailed.
std::size_t level_for_bits(const DrawingTile& tile, unsigned wanted) {
    std::vector<std::size_t> levels = tile.drawable_levels;
    std::stable_sort(levels.begin(), levels.end(), [&tile](std::size_t a, std::size_t b) {
        return level_bits(tile, a) < level_bits(tile, b);
    });
    for (const std::size_t level : levels) {
        if (level_bits(tile, level) >= wanted) return level;
    }
    return levels.back();
}

// Calls `visit(part index, part)` for each part of the tile on the level that meets the box.
template <typename Visit>
void for_each_part_in_box(const DrawingMap& map, std::size_t tile_index, std::size_t level,
                          const UnitBox& box, Visit&& visit) {
    const DrawingTile& tile = map.tiles[tile_index];
    const int shift = level_shift(level_bits(tile, level));
    for (std::size_t i = 0; i < tile.tre.subdivisions.size(); ++i) {
        const Subdivision& subdivision = tile.tre.subdivisions[i];
        if (subdivision.level != level || subdivision.kinds == 0) continue;
        if (!box.meets(subdivision, shift)) continue;
        visit(*get_map_part(map, tile_index, i));
    }
}

// Drops points within half a pixel of the last one kept; the first and last always stay.
std::vector<float> simplify(const std::vector<float>& points) {
    std::vector<float> kept;
    const std::size_t count = points.size() / 2;
    if (count == 0) return kept;
    kept.push_back(points[0]);
    kept.push_back(points[1]);
    for (std::size_t i = 1; i < count; ++i) {
        const float x = points[2 * i];
        const float y = points[2 * i + 1];
        const float dx = x - kept[kept.size() - 2];
        const float dy = y - kept[kept.size() - 1];
        if (i + 1 == count || dx * dx + dy * dy >= 0.25f) {
            kept.push_back(x);
            kept.push_back(y);
        }
    }
    return kept;
}

void add_shapes(const std::vector<RgnLine>& shapes, double n, std::uint32_t x, std::uint32_t y,
                std::vector<TileShape>& into) {
    for (const RgnLine& shape : shapes) {
        std::vector<float> points = simplify(project_to_tile(shape.points, n, x, y));
        if (points.size() >= 4) into.push_back({std::move(points), shape.type});
    }
}

// A contour label is a height in feet; anything that is not a finite decimal number is none.
std::optional<double> parse_height_label(std::string_view label) {
    std::string_view text = detail::trim_white_space(label);
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    const double metres = std::round(value * 0.3048);
    if (!std::isfinite(metres)) return std::nullopt;
    return metres;
}

bool is_contour(std::uint8_t type) {
    return type == 0x20 || type == 0x21 || type == 0x22;
}

}  // namespace

std::vector<float> project_to_tile(std::span<const std::pair<std::int32_t, std::int32_t>> points,
                                   double n, std::uint32_t x, std::uint32_t y) {
    std::vector<float> out;
    out.reserve(points.size() * 2);
    for (const auto& [latitude, longitude] : points) {
        const double degrees = std::clamp(map_units_to_degrees(latitude), -85.05, 85.05);
        const double phi = degrees * std::numbers::pi / 180.0;
        const double px = ((map_units_to_degrees(longitude) + 180.0) / 360.0 * n - x) * 256.0;
        const double py =
            ((1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / std::numbers::pi) * 0.5 * n -
             y) *
            256.0;
        out.push_back(static_cast<float>(px));
        out.push_back(static_cast<float>(py));
    }
    return out;
}

TileFeatures draw_map_tile(const DrawingMap& map, std::uint32_t z, std::uint32_t x,
                           std::uint32_t y) {
    const std::uint32_t zoom = std::min<std::uint32_t>(z, 22);
    const double n = std::ldexp(1.0, static_cast<int>(zoom));
    const auto edge_latitude = [n](double row) {
        return std::atan(std::sinh(std::numbers::pi * (1.0 - 2.0 * row / n))) * 180.0 /
               std::numbers::pi;
    };
    const double west = x / n * 360.0 - 180.0;
    const double east = (x + 1.0) / n * 360.0 - 180.0;
    const double north = edge_latitude(y);
    const double south = edge_latitude(y + 1.0);
    const double margin = (east - west) * 8.0 / 256.0;
    const UnitBox box =
        box_in_map_units(south - margin, west - margin, north + margin, east + margin);
    const unsigned wanted = zoom + 8;

    std::vector<std::size_t> drawn;
    if (map.overview && finest_drawable_bits(map.tiles[*map.overview]) >= wanted) {
        drawn.push_back(*map.overview);
    } else {
        for (std::size_t i = 0; i < map.tiles.size(); ++i) {
            if (i != map.overview) drawn.push_back(i);
        }
    }

    TileFeatures features;
    for (const std::size_t tile_index : drawn) {
        const DrawingTile& tile = map.tiles[tile_index];
        if (!box.meets(tile.tre.bounds)) continue;
        std::optional<std::shared_ptr<const LblLabels>> labels;
        for_each_part_in_box(
            map, tile_index, level_for_bits(tile, wanted), box, [&](const MapPart& part) {
                add_shapes(part.areas, n, x, y, features.areas);
                add_shapes(part.lines, n, x, y, features.lines);
                for (const RgnPoint& point : part.points) {
                    const std::pair<std::int32_t, std::int32_t> at{point.latitude, point.longitude};
                    const auto projected = project_to_tile({&at, 1}, n, x, y);
                    const float px = projected[0];
                    const float py = projected[1];
                    if (!(px >= 0 && px < 256 && py >= 0 && py < 256)) continue;
                    if (!labels) labels = tile_labels(tile);
                    TilePlace place{.label = std::nullopt,
                                    .type = point.type_code,
                                    .x = px,
                                    .y = py,
                                    .category = place_category(point.type_code),
                                    .priority = place_priority(point.type_code)};
                    if (*labels) place.label = point_label_at(**labels, point.label, point.is_poi);
                    features.places.push_back(std::move(place));
                }
            });
    }
    return features;
}

std::vector<MapLine> collect_map_lines_in_box(const DrawingMap& map, double south, double west,
                                              double north, double east) {
    const UnitBox box = box_in_map_units(south, west, north, east);
    std::vector<MapLine> lines;
    for (std::size_t tile_index = 0; tile_index < map.tiles.size(); ++tile_index) {
        const DrawingTile& tile = map.tiles[tile_index];
        if (tile_index == map.overview || !box.meets(tile.tre.bounds)) continue;
        const auto labels = tile_labels(tile);
        if (!labels) continue;
        for_each_part_in_box(
            map, tile_index, finest_drawable_level(tile), box, [&](const MapPart& part) {
                for (const RgnLine& line : part.lines) {
                    if (!is_contour(line.type) || line.label == 0 || line.points.size() < 2)
                        continue;
                    const auto label = label_at(*labels, line.label);
                    if (!label) continue;
                    const auto height = parse_height_label(*label);
                    if (!height) continue;
                    MapLine found{.height = *height, .points = {}};
                    found.points.reserve(line.points.size());
                    for (const auto& [latitude, longitude] : line.points) {
                        found.points.emplace_back(map_units_to_degrees(latitude),
                                                  map_units_to_degrees(longitude));
                    }
                    lines.push_back(std::move(found));
                }
            });
    }
    return lines;
}

}  // namespace tarnwick::roads
