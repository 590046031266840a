/*
 * Finds the nearest spot on a usable road by measuring the segments in widening squares of grid
 * cells around a point, and works out which roads belong to networks large enough to count.
 * component_sizes_by_node gives each node its network's size, smallest_snapped_network turns those
 * sizes into a threshold, and snap_to_road takes both to pass over small islands. The sizes are
 * indexed by node id, so they must come from the same graph.
 */
#include "roads/snapping.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "roads/tre.hpp"

namespace tarnwick::roads {
namespace {

// The nearest segment so far: t runs from 0 at its first point to 1 at its second, and distance is
// in latitude map units until the result converts it to metres.
struct Candidate {
    std::uint32_t road = 0;
    std::uint32_t segment = 0;
    double t = 0;
    double distance = 0;
};

}  // namespace

std::optional<RoadSnap> snap_to_road(const RoadGraph& graph, std::int32_t latitude,
                                     std::int32_t longitude,
                                     const std::vector<std::uint32_t>& component_sizes,
                                     std::uint32_t smallest_network, MapBounds* looked_at) {
    const auto [cell_latitude, cell_longitude] = grid_cell_of({latitude, longitude});
    // Scaling longitude by the cosine of the latitude lets both axes be measured alike: at 60
    // degrees, 200 units of longitude count as 100 of latitude.
    const double c = std::cos(latitude * kMapUnitDegrees * (std::numbers::pi / 180.0));
    const auto clamped = [](std::int64_t value) {
        return static_cast<std::int32_t>(
            std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max()));
    };
    // What decided the answer: the cells of the rings inside ring `r`, where a road would have
    // been taken first, and all within `distance` of the point, where a road would have been
    // nearer (the widening by a unit takes in a road as near, which might have come first).
    const auto look_at = [&](std::int32_t r, double distance) {
        if (!looked_at) return;
        const double latitude_reach = distance + 1;
        // Undoes the scaling of longitude: at 60 degrees a reach of 101 becomes 202. The floor on
        // c avoids dividing by zero at a pole.
        const double longitude_reach = std::min(latitude_reach / std::max(c, 1e-9), 4e9);
        MapBounds box{
            .north = clamped(std::int64_t{latitude} + static_cast<std::int64_t>(latitude_reach)),
            .east = clamped(std::int64_t{longitude} + static_cast<std::int64_t>(longitude_reach)),
            .south = clamped(std::int64_t{latitude} - static_cast<std::int64_t>(latitude_reach)),
            .west = clamped(std::int64_t{longitude} - static_cast<std::int64_t>(longitude_reach)),
        };
        // The earlier rings cover cells up to r - 1 away, each 4096 units wide: with r = 2 and
        // cell 10, cells 9 to 11, from 36864 to 49152. At r = 1 no ring came before.
        if (r > 1) {
            box.north = std::max(box.north, clamped((std::int64_t{cell_latitude} + r) * 4096));
            box.east = std::max(box.east, clamped((std::int64_t{cell_longitude} + r) * 4096));
            box.south = std::min(box.south, clamped((std::int64_t{cell_latitude} - r + 1) * 4096));
            box.west = std::min(box.west, clamped((std::int64_t{cell_longitude} - r + 1) * 4096));
        }
        *looked_at = box;
    };
    const auto& roads = graph.roads();
    // Each ring is the whole square of 9, 25, then 49 cells; the inner cells are read again, but
    // held nothing or the search would have ended.
    for (std::int32_t r = 1; r <= 3; ++r) {
        std::optional<Candidate> held;
        for (std::int32_t i = cell_latitude - r; i <= cell_latitude + r; ++i) {
            for (std::int32_t j = cell_longitude - r; j <= cell_longitude + r; ++j) {
                const std::pair<std::int32_t, std::int32_t> cell{i, j};
                for (const std::uint32_t road_id : graph.grid_cell(i, j)) {
                    const Road& road = roads[road_id];
                    if (!road.usable()) continue;
                    if (road.first_node >= component_sizes.size() ||
                        component_sizes[road.first_node] < smallest_network) {
                        continue;
                    }
                    // The road's segments with a point in this cell, in road order.
                    const RoadPoints points = graph.points_of(road);
                    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
                        const MapPoint p0 = points[k];
                        const MapPoint p1 = points[k + 1];
                        if (grid_cell_of(p0) != cell && grid_cell_of(p1) != cell) continue;
                        // The given point is the origin from here on; 64 bits keep the differences
                        // from overflowing.
                        const double ax = static_cast<double>(std::int64_t{p0.first} - latitude);
                        const double ay =
                            static_cast<double>(std::int64_t{p0.second} - longitude) * c;
                        const double dx = static_cast<double>(std::int64_t{p1.first} - p0.first);
                        const double dy =
                            static_cast<double>(std::int64_t{p1.second} - p0.second) * c;
                        const double dd = dx * dx + dy * dy;
                        double t = 0;
                        // The foot of the perpendicular, held to the segment's ends: with a =
                        // (-30, 40) and d = (100, 0), t is 3000 / 10000 = 0.3 and the distance 40.
                        // A segment of no length keeps t = 0.
                        if (dd > 0) t = std::clamp(-(ax * dx + ay * dy) / dd, 0.0, 1.0);
                        const double vx = ax + t * dx;
                        const double vy = ay + t * dy;
                        const double distance = std::sqrt(vx * vx + vy * vy);
                        // Strictly nearer, so the first of equals stays, and a segment met again
                        // from its other end's cell changes nothing.
                        if (!held || distance < held->distance) {
                            held = Candidate{road_id, static_cast<std::uint32_t>(k), t, distance};
                        }
                    }
                }
            }
        }
        if (!held) continue;
        look_at(r, held->distance);
        const Road& road = roads[held->road];
        const RoadPoints points = graph.points_of(road);
        const std::vector<float> metres = graph.metres_of(road);
        const MapPoint p0 = points[held->segment];
        const MapPoint p1 = points[held->segment + 1];
        const float t = static_cast<float>(held->t);
        const float span = metres[held->segment + 1] - metres[held->segment];
        // Interpolates between the metres of the segment's two points: from 120 to 170 with t =
        // 0.3 gives 15 + 120 = 135.
        const float scaled = t * span;
        return RoadSnap{
            .point = point_between(p0, p1, held->t),
            .road = held->road,
            .position = scaled + metres[held->segment],
            .distance = static_cast<float>(held->distance * kMapUnitDegrees * kMetresPerDegree),
        };
    }
    // Three rings held nothing: r = 4 makes the box span all 49 cells searched, since a road in
    // them could have been taken.
    look_at(4, 0);
    return std::nullopt;
}

std::uint32_t smallest_snapped_network(const std::vector<std::uint32_t>& component_sizes) {
    // The maximum needs at least one element, so no nodes give 0. A largest network of 40 gives
    // 40, one of 5000 gives 1000.
    const std::uint32_t largest = component_sizes.empty() ? 0 : std::ranges::max(component_sizes);
    return std::min(kLargestIgnoredNetwork + 1, largest);
}

std::vector<std::uint32_t> component_sizes_by_node(const RoadGraph& graph) {
    const std::size_t count = graph.node_count();
    // Union by size over the usable arcs; only the partition matters for the sizes.
    std::vector<std::uint32_t> parent(count);
    std::vector<std::uint32_t> size(count, 1);
    for (std::size_t node = 0; node < count; ++node)
        parent[node] = static_cast<std::uint32_t>(node);
    const auto root = [&parent](std::uint32_t node) {
        while (parent[node] != node) {
            // Halves the path on the way up, so later lookups are shorter.
            parent[node] = parent[parent[node]];
            node = parent[node];
        }
        return node;
    };
    for (std::uint32_t node = 0; node < count; ++node) {
        // The root of the node's set, kept as its arcs join other sets to it.
        std::uint32_t a = kNone;
        const auto arcs = graph.arcs_of(node);
        for (auto it = arcs.begin(); it != arcs.end(); ++it) {
            const FollowedArc arc = it.followed();
            if (!arc.usable()) continue;
            if (a == kNone) a = root(node);
            std::uint32_t b = root(arc.target);
            if (a == b) continue;
            // The smaller set goes under the larger to keep paths short; after the swap a is still
            // the root of the node's set. Only a root's size is kept current.
            if (size[a] < size[b]) std::swap(a, b);
            parent[b] = a;
            size[a] += size[b];
        }
    }
    // Each node's root first, then, in the same array, the root's size: a root's own entry is
    // replaced only once no later node can still need it to find a root.
    for (std::uint32_t node = 0; node < count; ++node)
        parent[node] = root(node);
    // Every entry now holds a root, so each step reads only the entry it replaces: with nodes 0
    // and 1 joined and 2 alone, 0, 0, 2 becomes 2, 2, 1.
    for (std::uint32_t node = 0; node < count; ++node)
        parent[node] = size[parent[node]];
    return parent;
}

}  // namespace tarnwick::roads
