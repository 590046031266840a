// Routing on a Garmin map: opening a map for routing, and the shortest or fastest way between two
// points along its roads. Tiles are loaded lazily into the map's road graph around each request
// and stay loaded for the next one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "roads/bytes.hpp"
#include "roads/img.hpp"
#include "roads/road_graph.hpp"
#include "roads/road_search.hpp"
#include "roads/snapping.hpp"
#include "roads/tile_loader.hpp"
#include "roads/tre.hpp"

namespace tarnwick::roads {

struct ListedTile {
    RoutingTileSource source;
    MapBounds bounds;
    bool loaded = false;  // loading has been tried, whether or not it succeeded
};

// Used by one caller at a time: a request changes it.
struct RoutingMap {
    std::vector<ListedTile> tiles;
    RoadGraph graph;
    // Per node, the size of its network; worked out on first need after tiles were added.
    std::optional<std::vector<std::uint32_t>> component_sizes;
    // The smallest network snapped to, worked out with the sizes so that a search need not scan
    // them again.
    std::uint32_t smallest_snapped_network = 0;
    // Border nodes joined while tiles next to them were left unloaded: they are joined again when
    // more tiles come, so that they meet those tiles' nodes as if all had come at once.
    std::vector<std::uint32_t> border_nodes_to_join_again;
};

// Latitude, longitude in degrees.
using LatLon = std::pair<double, double>;

struct RouteResult {
    std::vector<LatLon> points;  // from the snapped start to the snapped end
    double length = 0;           // metres along the roads
    double time = 0;             // seconds at each road's speed
    LatLon start;
    float start_distance = 0;  // metres from the requested start to the snapped one
    LatLon end;
    float end_distance = 0;
};

enum class RouteFailure : std::uint8_t {
    NoRoadNearStart,
    NoRoadNearEnd,
    NoWay,
};

std::string_view display_route_failure(RouteFailure failure);

// The widening of the area loaded round the two points, in degrees.
inline constexpr double kWideningSteps[] = {0.5, 2.0, 6.0};
// Before the first widening's tiles are all loaded, the route is searched on the tiles within
// this much of the two points, widened by this share of their distance apart; more of them are
// loaded only where that search may have missed a better way through them.
inline constexpr double kNearWidening = 0.02;
inline constexpr double kNearWideningShare = 0.25;
// Searches on part of the first area before the rest of it is loaded.
inline constexpr int kNearSearches = 3;

MapResult<RoutingMap> open_map_for_routing(const std::filesystem::path& path);

std::expected<RouteResult, RouteFailure> route_on_map(RoutingMap& map, double start_latitude,
                                                      double start_longitude, double end_latitude,
                                                      double end_longitude, bool shortest);

// The fastest way.
std::expected<RouteResult, RouteFailure> route_between(RoutingMap& map, double start_latitude,
                                                       double start_longitude, double end_latitude,
                                                       double end_longitude);

// Joins each border node marked since the last join to every node within `reach` map units in
// both coordinates that none of its arcs reaches yet, by a two-way connector road; answers how
// many connectors were added.
std::size_t join_border_nodes(RoadGraph& graph, std::int32_t reach);

// "roads: could not read the tile {}: {}; routes there go without it", repeat-limited.
void note_unreadable_tile(const RoutingTileSource& tile, const MapError& error);

}  // namespace tarnwick::roads
