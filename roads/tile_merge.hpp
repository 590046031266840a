// Merging a loaded tile into the road graph: its nodes, the roads cut from its road lines
// between the nodes its arcs join, its arcs and its turn restrictions; and the matching of an
// arc's two nodes to points of its road's line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "roads/road_graph.hpp"
#include "roads/tile_loader.hpp"

namespace tarnwick::roads {

// What merging a tile does to a road graph, worked out from the tile alone, so that a loader
// thread can do most of the work: the lines whose points enter the graph, the roads cut from them
// with their lengths and grid cells, the arcs along the roads, and the arcs left out and why.
// Tile nodes are named by their index in the tile.
struct TileMergePlan {
    struct Line {
        std::uint32_t first = 0;  // in `points`
        std::uint32_t count = 0;
    };
    struct Piece {
        std::uint32_t line = 0;
        std::uint32_t low = 0;  // the first of the line's points the road runs along
        std::uint32_t point_count = 0;
        std::uint32_t first_node = 0;
        std::uint32_t last_node = 0;
        std::uint32_t net_offset = 0;
        float length = 0;
        std::uint8_t speed_class = 1;
        std::uint8_t flags = 0;
        bool one_way = false;
        bool reversed = false;
    };
    enum class ArcUse : std::uint8_t {
        add,
        against_one_way,  // its road cannot be driven that way
        repeated,         // an arc added before runs along the same road the same way
    };
    // Every arc that finds its road, in the tile's order.
    struct ArcStep {
        std::uint32_t from = 0;
        std::uint32_t to = 0;
        std::uint32_t piece = 0;
        bool forward = false;
        ArcUse use = ArcUse::add;
    };
    std::vector<MapPoint> points;
    std::vector<Line> lines;    // in the order they enter the graph
    std::vector<Piece> pieces;  // in the order they become roads
    std::vector<ArcStep> arcs;
    std::vector<GridEntry> grid;  // `road` names a piece
    std::uint64_t arcs_without_line = 0;
    std::uint64_t arcs_off_their_road = 0;
    std::uint64_t arcs_over_junctions = 0;
    std::uint64_t arcs_on_overlong_roads = 0;
};

// The plan of a tile; empty for a tile without NOD data.
TileMergePlan plan_tile_merge(const RoutingTile& tile);

// Merges one loaded tile: its nodes, the roads its arcs run along, its arcs and its turn
// restrictions, by the tile's merge plan, made now when the loader did not make it. A tile
// without NOD data adds nothing.
void add_tile_to_graph(RoadGraph& graph, const RoutingTile& tile);

// The line matching of the merge, apart for its tests.
namespace detail {

// Arcs of a tile left out of routing, by reason.
struct SkippedArcCounts {
    std::uint64_t without_line = 0;
    std::uint64_t off_their_road = 0;
    std::uint64_t beyond_node_room = 0;
    std::uint64_t on_overlong_roads = 0;
};
// The "tile arcs skipped" log line of a tile, or empty when it left no arc out. The caps have
// reasons of their own only when one of them was met, so that the usual line stays as it is.
std::string skipped_arcs_message(std::string_view tile_name, const SkippedArcCounts& counts);

struct LinePoints {
    std::vector<std::uint32_t> indices;
    std::uint64_t distance = 0;  // the larger of the latitude and longitude differences
};
// The points exactly at `position`, else the single nearest one.
LinePoints nearest_line_points(std::span<const MapPoint> line, MapPoint position);

struct ArcOnLine {
    std::uint32_t from_index = 0;
    std::uint32_t to_index = 0;
    std::uint64_t distance = 0;

    bool operator==(const ArcOnLine&) const = default;
};
std::optional<ArcOnLine> match_arc_to_line(std::span<const MapPoint> line, MapPoint from,
                                           MapPoint to, bool forward);

using TileLines = std::unordered_map<std::uint32_t, const RgnLine*>;
constexpr std::uint32_t tile_line_key(std::uint16_t subdivision, std::uint8_t index) {
    return std::uint32_t{subdivision} << 8 | index;
}
// Appends the points of the road's pieces in order to `points`, the shared end of consecutive
// pieces written once; `find_line` answers the line of a tile_line_key, or null. False, `points`
// as they were, once the road's points would pass `most_points`.
template <typename FindLine>
bool append_road_line(const NetRoad& road, FindLine&& find_line, std::vector<MapPoint>& points,
                      std::size_t most_points) {
    const std::size_t first = points.size();
    for (const auto& [subdivision, index] : road.references) {
        const RgnLine* line = find_line(tile_line_key(subdivision, index));
        if (!line) continue;
        for (const MapPoint& point : line->points) {
            if (points.size() > first && points.back() == point) continue;
            if (points.size() - first >= most_points) {
                points.resize(first);
                return false;
            }
            points.push_back(point);
        }
    }
    return true;
}
// The same into a line of its own; none once it would pass `most_points`.
std::optional<std::vector<MapPoint>> assemble_road_line(const NetRoad& road, const TileLines& lines,
                                                        std::size_t most_points);

}  // namespace detail
}  // namespace tarnwick::roads
