// Moving a point to the nearest spot on a usable road of the graph's large networks, and the
// sizes of the graph's connected networks that decide which roads count.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "roads/road_graph.hpp"

namespace tarnwick::roads {

struct RoadSnap {
    MapPoint point;  // map units
    std::uint32_t road = 0;
    float position = 0;  // metres along the road from its first point
    float distance = 0;  // metres from the given point

    bool operator==(const RoadSnap&) const = default;
};

// Roads whose first node lies in a network of this many nodes or fewer are not snapped to, so that
// a point near a stray piece of road lands on the network that leads somewhere.
inline constexpr std::uint32_t kLargestIgnoredNetwork = 999;

// The fewest nodes a road's network needs for the road to be snapped to: one more than
// kLargestIgnoredNetwork, or the size of the largest network when none is that large. A map whose
// whole road network is small is still routed on, and only its smaller islands are passed over.
std::uint32_t smallest_snapped_network(const std::vector<std::uint32_t>& component_sizes);

// Roads whose first node's network has fewer than `smallest_network` nodes are passed over.
// `looked_at`, when given, is set to a box outside which no road could have changed the answer.
std::optional<RoadSnap> snap_to_road(const RoadGraph& graph, std::int32_t latitude,
                                     std::int32_t longitude,
                                     const std::vector<std::uint32_t>& component_sizes,
                                     std::uint32_t smallest_network,
                                     MapBounds* looked_at = nullptr);

// For each node, the number of nodes in its connected network (over usable roads, either way).
std::vector<std::uint32_t> component_sizes_by_node(const RoadGraph& graph);

}  // namespace tarnwick::roads
