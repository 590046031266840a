// The fastest or the shortest way through the road graph between two snapped points: an A*
// search over road directions, so that one-way roads, U-turns and turn restrictions that depend
// on the roads driven before are honoured.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "roads/memory.hpp"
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

// Search states by id, in one array with a slot for every state of the graph. The array is
// zeroed lazily by the system, page by page, so a search pays for the part of the graph it
// reaches, not for the whole graph.
class SearchStates {
  public:
    explicit SearchStates(std::size_t state_count);

    bool contains(std::uint32_t id) const { return slots_[id].node_plus_one != 0; }
    std::optional<SearchState> find(std::uint32_t id) const;
    // The cost of a state that `contains` holds.
    double cost(std::uint32_t id) const { return slots_[id].cost; }
    std::uint32_t previous(std::uint32_t id) const { return slots_[id].previous; }
    std::uint32_t node(std::uint32_t id) const { return slots_[id].node_plus_one - 1; }
    void prefetch_state(std::uint32_t id) const { __builtin_prefetch(&slots_[id]); }
    void set(std::uint32_t id, double cost, std::uint32_t previous, std::uint32_t node) {
        slots_[id] = {cost, previous, node + 1};
    }

  private:
    // All zero: no record.
    struct Slot {
        double cost;
        std::uint32_t previous;
        std::uint32_t node_plus_one;
    };
    ZeroedArray<Slot> slots_;
};

std::optional<RoadPath> find_fastest_way(const RoadGraph& graph, const RoadSnap& start,
                                         const RoadSnap& end);
std::optional<RoadPath> find_shortest_way(const RoadGraph& graph, const RoadSnap& start,
                                          const RoadSnap& end);

// Whether the turn at `node` from road `from` onto road `to` is allowed, the way having arrived
// through `current` and the states before it.
bool turn_allowed(const RoadGraph& graph, const SearchStates& states, std::uint32_t current,
                  std::uint32_t node, std::uint32_t from, std::uint32_t to);

// The points of the stretch of `road` between two positions (metres from its first point), in
// the order from `from` to `to`; always at least two.
std::vector<MapPoint> piece_points(const RoadGraph& graph, std::uint32_t road, float from,
                                   float to);
MapPoint point_at_position(const RoadGraph& graph, std::uint32_t road, float position);

}  // namespace tarnwick::roads
