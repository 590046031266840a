// The fastest or the shortest way through the road graph between two snapped points: an A*
// search over road directions, so that one-way roads, U-turns and turn restrictions that depend
// on the roads driven before are honoured.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "roads/road_graph.hpp"
#include "roads/snapping.hpp"

namespace tarnwick::roads {

struct RoadPath {
    std::vector<MapPoint> points;
    double length = 0;  // metres
    double time = 0;    // seconds

    bool operator==(const RoadPath&) const = default;
};

// A state is a road driven in one direction, standing at the road's far end node; its id is
// road × 2 + (forward ? 1 : 0).
struct SearchState {
    double cost = 0;
    std::uint32_t previous = kNone;
    std::uint32_t node = 0;
    std::uint32_t road = 0;
    bool forward = false;
};

// The smallest box holding every node a search went on from; none when it went on from none. With
// an estimate that never overshoots, a way through a node outside it costs no less than the way
// found, so roads beyond it could not have changed the answer.
using SearchedArea = std::optional<MapBounds>;

std::optional<RoadPath> find_fastest_way(const RoadGraph& graph, const RoadSnap& start,
                                         const RoadSnap& end, SearchedArea* searched = nullptr);
std::optional<RoadPath> find_shortest_way(const RoadGraph& graph, const RoadSnap& start,
                                          const RoadSnap& end, SearchedArea* searched = nullptr);

// The points of the stretch of `road` between two positions (metres from its first point), in
// the order from `from` to `to`; always at least two.
std::vector<MapPoint> piece_points(const RoadGraph& graph, std::uint32_t road, float from,
                                   float to);
MapPoint point_at_position(const RoadGraph& graph, std::uint32_t road, float position);

}  // namespace tarnwick::roads
