// The road graph of a routing map: nodes where roads meet, roads cut from the tiles' road lines
// between nodes, the arcs leaving each node, turn restrictions, and a grid of roads for
// snapping. It grows tile by tile; nodes at the same position in two tiles become one node.
//
// Everything is held in flat arrays indexed by node, road and arc id. A road line's points are
// stored once and each road is a stretch of them, because the NOD data of a tile joins a node to
// several nodes further along the same road, and the roads of those arcs overlap.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "roads/geometry.hpp"
#include "roads/growing_array.hpp"
#include "roads/memory.hpp"
#include "roads/nod.hpp"

namespace tarnwick::roads {

class RoadGraph;

namespace detail {
struct GraphAhead;
}

inline constexpr std::uint32_t kNone = 0xFFFFFFFF;
inline constexpr std::array<float, 8> kSpeedByClass = {11, 32, 44, 64, 78, 91, 111, 128};

struct Road {
    std::uint32_t first_point = 0;  // the stretch of RoadGraph's points the road runs along
    std::uint32_t first_node = 0;
    std::uint32_t last_node = 0;
    float length = 0;               // metres from the first point to the last
    std::uint16_t point_count = 0;  // 1: the one point twice
    std::uint8_t flags = 0;         // bit 0: never used
    std::uint8_t speed_class = 0;
    bool one_way = false;   // drivable only from the first node to the last
    bool reversed = false;  // the stored points run from the last node to the first

    float speed() const { return kSpeedByClass[speed_class & 7]; }  // km/h
    bool usable() const { return (flags & 1) == 0; }
};

// A road's points from its first node to its last.
class RoadPoints {
  public:
    RoadPoints(const MapPoint* stored, std::uint32_t count, bool reversed)
        : stored_(stored), count_(count), reversed_(reversed) {}
    std::size_t size() const { return count_ == 1 ? 2 : count_; }
    MapPoint operator[](std::size_t i) const {
        assert(i < size());
        if (count_ == 1) return stored_[0];
        return reversed_ ? stored_[count_ - 1 - i] : stored_[i];
    }
    MapPoint front() const { return (*this)[0]; }
    MapPoint back() const { return (*this)[size() - 1]; }

  private:
    const MapPoint* stored_;
    std::uint32_t count_;
    bool reversed_;
};

struct RoadArc {
    std::uint32_t target = 0;
    std::uint32_t road = 0;
    bool forward = false;  // leaves at the road's first node

    bool operator==(const RoadArc&) const = default;
};

// An arc with what following it needs of its road.
struct FollowedArc {
    std::uint32_t target = 0;
    std::uint32_t road = 0;
    bool forward = false;
    bool loop = false;  // the road's two end nodes are one node
    std::uint8_t speed_class = 0;
    std::uint8_t flags = 0;
    float length = 0;  // the road's

    std::uint32_t state() const { return road * 2 + (forward ? 1 : 0); }
    bool usable() const { return (flags & 1) == 0; }
};

struct TurnKey {
    std::uint32_t via = 0;
    std::uint32_t from = 0;
    std::uint32_t to = 0;

    bool operator==(const TurnKey&) const = default;
};

struct TurnKeyHash {
    std::size_t operator()(const TurnKey& key) const;
};

struct LongerTurn {
    std::vector<std::uint32_t> earlier_roads;  // the road driven just before the from road first
    TurnExceptions exceptions;

    bool operator==(const LongerTurn&) const = default;
};

// A grid cell of 4096 map units on a side: (latitude >> 12, longitude >> 12).
constexpr std::pair<std::int32_t, std::int32_t> grid_cell_of(MapPoint point) {
    return {point.first >> 12, point.second >> 12};
}

// The key of a point's grid cell, for GridEntry.
constexpr std::uint64_t grid_cell_key(MapPoint point) {
    const auto [latitude_cell, longitude_cell] = grid_cell_of(point);
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(latitude_cell)) << 32 |
           static_cast<std::uint32_t>(longitude_cell);
}

// A road in a grid cell it passes, for roads whose cells were worked out before they were added.
struct GridEntry {
    std::uint64_t cell = 0;  // grid_cell_key
    std::uint32_t road = 0;
};

// The metres a road along `count` points holds, walked from the first point or, reversed, from
// the last.
float stretch_length(const MapPoint* points, std::uint32_t count, bool reversed);

// A road to add along points already in the graph.
struct RoadStretch {
    std::uint32_t first_point = 0;
    std::uint32_t point_count = 0;  // 1: the one point twice
    bool reversed = false;
    std::uint32_t first_node = 0;
    std::uint32_t last_node = 0;
    std::uint8_t speed_class = 1;
    bool one_way = false;
    std::uint8_t flags = 0;
    bool in_grid = true;  // connectors between tiles are never snapped to
};

// A road with points of its own, from its first node to its last.
struct RoadDraft {
    std::vector<MapPoint> points;  // at least two
    std::uint32_t first_node = 0;
    std::uint32_t last_node = 0;
    std::uint8_t speed_class = 1;
    bool one_way = false;
    std::uint8_t flags = 0;
    bool in_grid = true;
};

class RoadGraph {
  public:
    // A node's arcs in the order they were added.
    class ArcRange {
      public:
        class Iterator {
          public:
            RoadArc operator*() const { return graph_->arc(arc_); }
            // The arc's road alone, without reading the road.
            std::uint32_t road() const { return graph_->arc_road(arc_); }
            // Once the arcs are laid out, these read nothing but the arc itself.
            std::uint32_t target() const { return graph_->arc_target(arc_); }
            FollowedArc followed() const { return graph_->followed_arc(arc_); }
            std::uint32_t id() const { return arc_; }
            Iterator& operator++() {
                arc_ = graph_->next_arc(arc_);
                return *this;
            }
            bool operator==(const Iterator&) const = default;

          private:
            friend class ArcRange;
            Iterator(const RoadGraph* graph, std::uint32_t arc) : graph_(graph), arc_(arc) {}
            const RoadGraph* graph_;
            std::uint32_t arc_;
        };
        Iterator begin() const { return {graph_, first_}; }
        Iterator end() const { return {graph_, kNone}; }

      private:
        friend class RoadGraph;
        ArcRange(const RoadGraph* graph, std::uint32_t first) : graph_(graph), first_(first) {}
        const RoadGraph* graph_;
        std::uint32_t first_;
    };

    std::size_t node_count() const { return nodes_.size(); }
    MapPoint node_position(std::uint32_t node) const { return nodes_[node].position; }
    ArcRange arcs_of(std::uint32_t node) const { return {this, nodes_[node].first_arc}; }
    // The arcs of the node whose first arc this is (`first_arc_of`).
    ArcRange arcs_from(std::uint32_t first_arc) const { return {this, first_arc}; }
    std::size_t arc_count(std::uint32_t node) const { return arc_counts_[node]; }
    // Where the node's arcs start, to ask for them ahead of use (detail::GraphAhead::arc).
    std::uint32_t first_arc_of(std::uint32_t node) const { return nodes_[node].first_arc; }
    // The node at exactly that position.
    std::optional<std::uint32_t> find_node(MapPoint position) const;

    std::span<const Road> roads() const { return roads_; }
    RoadPoints points_of(const Road& road) const {
        assert(road.point_count > 0 && road.first_point <= points_.size() &&
               road.point_count <= points_.size() - road.first_point);
        return {points_.data() + road.first_point, road.point_count, road.reversed};
    }
    // Distance along the road at each point, from 0 at its first point.
    std::vector<float> metres_of(const Road& road) const;
    float length_of(const Road& road) const { return road.length; }

    // The roads with a segment (points k and k + 1) that has a point in the grid cell, in the
    // order they were added.
    std::span<const std::uint32_t> grid_cell(std::int32_t latitude_cell,
                                             std::int32_t longitude_cell) const;

    // Whether any turn restriction has this node as its via node.
    bool has_turns_at(std::uint32_t node) const {
        return node < turn_vias_.size() && turn_vias_[node];
    }
    const TurnExceptions* two_road_turn(const TurnKey& key) const;
    const std::vector<LongerTurn>* longer_turns(const TurnKey& key) const;

    // The node at exactly that position, or a new one there.
    std::uint32_t node_id_at(MapPoint position);
    // Appends points that roads may then run along; answers where they start, or none when the
    // graph cannot hold more.
    std::optional<std::uint32_t> add_points(std::span<const MapPoint> points);
    // Answers the new road's id, or none when the graph cannot hold more roads. `length`, when
    // already known, is the stretch_length of its points.
    std::optional<std::uint32_t> add_road(const RoadStretch& stretch,
                                          std::optional<float> length = std::nullopt);
    std::optional<std::uint32_t> add_road(const RoadDraft& draft);
    // The road record of a stretch whose length is known.
    static Road road_along(const RoadStretch& stretch, float length) {
        return {
            .first_point = stretch.first_point,
            .first_node = stretch.first_node,
            .last_node = stretch.last_node,
            .length = length,
            .point_count = static_cast<std::uint16_t>(stretch.point_count),
            .flags = stretch.flags,
            .speed_class = static_cast<std::uint8_t>(stretch.speed_class & 7),
            .one_way = stretch.one_way,
            .reversed = stretch.reversed && stretch.point_count > 1,
        };
    }
    // Appends road records of stretches already checked (as add_road checks them), none of them
    // in the grid; answers how many the graph could hold, from the first on.
    std::size_t add_roads(std::span<const Road> roads);
    // Enters roads added without `in_grid` in the cells they pass: the entries by cell and then
    // road, each road newer than every road already in its cells.
    void add_to_grid(std::span<const GridEntry> entries);
    // Appends an arc to `from`'s arcs; false when the node already has as many as it may hold.
    bool add_arc(std::uint32_t from, const RoadArc& arc);
    // Lays every node's arcs out one after another, in node order and in their order at the node,
    // each with what a search needs of its road, so that a search reads a node's arcs from one
    // place and its roads not at all. Tiles add arcs to nodes here and there; the routing map
    // calls this once it has added what a request needs. Adding an arc afterwards undoes it.
    void lay_out_arcs();
    bool arcs_laid_out() const { return arcs_laid_out_; }
    void mark_border_node(std::uint32_t node);
    // Takes the border nodes marked since the last call, leaving none.
    std::vector<std::uint32_t> take_border_nodes();
    void set_two_road_turn(const TurnKey& key, TurnExceptions exceptions);
    void add_longer_turn(const TurnKey& key, LongerTurn turn);

    std::uint64_t arcs_without_line = 0;
    std::uint64_t arcs_off_their_road = 0;
    // Arcs left out because their node already holds most_arcs_a_node.
    std::uint64_t arcs_beyond_node_room = 0;
    // Arcs left out because their road would have more than most_road_points.
    std::uint64_t arcs_on_overlong_roads = 0;
    // Arcs past other junctions of their road, dropped because junction-to-junction arcs of the
    // same road carry the same way.
    std::uint64_t arcs_over_junctions = 0;
    std::uint64_t restrictions_not_placed = 0;
    std::uint32_t tiles_added = 0;

    // What the graph holds on the heap, counting reserved capacity.
    std::size_t memory_bytes() const;

    // More arcs than this at one node only come from damaged data, and would make every search
    // through the node slow.
    static constexpr std::uint32_t most_arcs_a_node = 256;
    static constexpr std::uint32_t most_road_points = 0xFFFF;

  private:
    friend struct detail::GraphAhead;
    // A node's position and where its arcs are, together: a search wants both of a node it reaches.
    struct GraphNode {
        MapPoint position;
        std::uint32_t first_arc = kNone;
        std::uint32_t last_arc = kNone;
    };
    static_assert(sizeof(GraphNode) == 16);
    // While tiles are added, a node's arcs are a linked list. The target is the road's far end in
    // the arc's direction, unless the top bit says it is kept among the odd targets (damaged data
    // can give arcs that end elsewhere).
    struct StoredArc {
        std::uint32_t road_and_direction = 0;  // road × 2 + forward, and the odd-target bit
        std::uint32_t next = kNone;
    };
    // Laid out, a node's arcs follow one another and the last is marked.
    struct LaidArc {
        std::uint32_t road_and_direction = 0;  // road × 2 + forward
        std::uint32_t target = 0;
        float length = 0;
        std::uint8_t speed_class = 0;
        std::uint8_t flags = 0;
        bool loop = false;
        bool last = false;  // the node's last arc
    };
    static_assert(sizeof(LaidArc) == 16);
    static constexpr std::uint32_t odd_target_bit = 0x80000000;
    static constexpr std::uint32_t most_roads = 0x3FFFFFFF;
    struct CellHash {
        std::size_t operator()(std::uint64_t cell) const;
    };

    RoadArc arc(std::uint32_t id) const {
        if (arcs_laid_out_) {
            const LaidArc& laid = laid_arcs_[id];
            return {laid.target, laid.road_and_direction >> 1, (laid.road_and_direction & 1) != 0};
        }
        return stored_arc(id);
    }
    RoadArc stored_arc(std::uint32_t id) const {
        const std::uint32_t stored = arcs_[id].road_and_direction;
        if (stored & odd_target_bit) [[unlikely]]
            return odd_arc(id);
        const std::uint32_t road = stored >> 1;
        const bool forward = (stored & 1) != 0;
        return {forward ? roads_[road].last_node : roads_[road].first_node, road, forward};
    }
    RoadArc odd_arc(std::uint32_t id) const;
    std::uint32_t arc_road(std::uint32_t id) const {
        if (arcs_laid_out_) return laid_arcs_[id].road_and_direction >> 1;
        return (arcs_[id].road_and_direction & ~odd_target_bit) >> 1;
    }
    std::uint32_t arc_target(std::uint32_t id) const {
        if (arcs_laid_out_) return laid_arcs_[id].target;
        return stored_arc(id).target;
    }
    FollowedArc followed_arc(std::uint32_t id) const {
        if (arcs_laid_out_) {
            const LaidArc& laid = laid_arcs_[id];
            return {laid.target,
                    laid.road_and_direction >> 1,
                    (laid.road_and_direction & 1) != 0,
                    laid.loop,
                    laid.speed_class,
                    laid.flags,
                    laid.length};
        }
        const RoadArc stored = stored_arc(id);
        const Road& road = roads_[stored.road];
        return {stored.target,    stored.road, stored.forward, road.first_node == road.last_node,
                road.speed_class, road.flags,  road.length};
    }
    void unlay_arcs();
    void mark_turn_via(std::uint32_t node);
    std::uint32_t next_arc(std::uint32_t id) const {
        if (arcs_laid_out_) return laid_arcs_[id].last ? kNone : id + 1;
        return arcs_[id].next;
    }
    void grow_node_index();

    detail::GrowingArray<GraphNode> nodes_;
    detail::GrowingArray<std::uint16_t> arc_counts_;
    detail::GrowingArray<StoredArc> arcs_;     // while not laid out
    detail::GrowingArray<LaidArc> laid_arcs_;  // once laid out
    bool arcs_laid_out_ = true;
    std::unordered_map<std::uint32_t, std::uint32_t> odd_targets_;  // by arc id
    detail::GrowingArray<Road> roads_;
    detail::GrowingArray<MapPoint> points_;
    std::vector<std::uint32_t> border_nodes_;
    // Open addressing over node ids, hashed by their positions: node id + 1 by slot, 0 for an
    // empty slot; a single empty slot while there are no nodes. Not a detail::FlatTable: the
    // keys are the nodes' own positions, so a slot holds 4 bytes rather than 16, and the table,
    // millions of slots on a large map, grows onto zeroed large pages instead of a vector.
    ZeroedArray<std::uint32_t> node_index_{1};
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>, CellHash> grid_;
    // The grid cell the last road ended in: the roads cut from one line follow one another
    // through the same cells. Forgotten when the graph moves, as it points into the grid.
    struct LastGridCell {
        std::uint64_t key = 0;
        std::vector<std::uint32_t>* cell = nullptr;
        LastGridCell() = default;
        LastGridCell(LastGridCell&&) noexcept {}
        LastGridCell& operator=(LastGridCell&&) noexcept {
            cell = nullptr;
            return *this;
        }
    };
    LastGridCell last_grid_cell_;
    std::unordered_map<TurnKey, TurnExceptions, TurnKeyHash> two_road_turns_;
    std::unordered_map<TurnKey, std::vector<LongerTurn>, TurnKeyHash> longer_turns_;
    // By node, one for every node: the via node of some turn restriction. Most nodes have none,
    // and the search asks at every turn.
    std::vector<bool> turn_vias_;
};

namespace detail {

// Asks the memory ahead for what a search or a tile merge will read of the graph soon; reads
// nothing and changes nothing.
struct GraphAhead {
    static void arc(const RoadGraph& graph, std::uint32_t arc) {
        if (arc == kNone) return;
        if (graph.arcs_laid_out_) {
            __builtin_prefetch(graph.laid_arcs_.data() + arc);
        } else {
            __builtin_prefetch(graph.arcs_.data() + arc);
        }
    }
    // The node's position and where its arcs are.
    static void node(const RoadGraph& graph, std::uint32_t node) {
        __builtin_prefetch(graph.nodes_.data() + node);
    }
    // For a run of node_id_at calls: the index slot where the lookup of `position` starts, and,
    // once that has arrived, the node it holds.
    static void node_slot(const RoadGraph& graph, MapPoint position);
    static void slot_node(const RoadGraph& graph, MapPoint position);
};

}  // namespace detail

inline std::uint32_t node_id_at(RoadGraph& graph, std::int32_t latitude, std::int32_t longitude) {
    return graph.node_id_at({latitude, longitude});
}

}  // namespace tarnwick::roads
