/*
 * Builds and stores a road graph: nodes found by position, roads as stretches of one shared point
 * array, arcs between nodes, a grid from cells to roads, and turn exceptions. Points go in before
 * the roads that use them, and nodes and roads before their arcs, because add_arc reads the road's
 * end nodes. Arcs are held either as a linked list for each node or, after lay_out_arcs, as
 * contiguous runs; add_arc switches back to lists when needed. Ids are indexes into the arrays, so
 * nodes and roads keep theirs as the graph grows.
 */
#include "roads/road_graph.hpp"

#include <algorithm>

#include "roads/flat_table.hpp"

namespace tarnwick::roads {
namespace {

using detail::mix;
using detail::pack;
using detail::position_key;

// Grows by a quarter rather than doubling: the graph is most of a routing map's memory, and
// stays loaded.
template <typename Items>
void make_room(Items& items, std::size_t more) {
    // Asking for one more item when 1000 fill the capacity reserves 1266. Growing in proportion to
    // the size matters, since reserving just `needed` would copy the whole array on nearly every
    // append.
    const std::size_t needed = items.size() + more;
    if (needed <= items.capacity()) return;
    items.reserve(std::max(needed, items.size() + items.size() / 4 + 16));
}

}  // namespace

// `to` is mixed by itself first; xored in raw, its bits could cancel against those of the packed
// pair and make different turns collide.
std::size_t TurnKeyHash::operator()(const TurnKey& key) const {
    return static_cast<std::size_t>(mix(pack(key.via, key.from) ^ mix(key.to)));
}

std::size_t RoadGraph::CellHash::operator()(std::uint64_t cell) const {
    return static_cast<std::size_t>(mix(cell));
}

// Rebuilds an arc whose target is not the end node of its road. The target comes from
// odd_targets_, which must hold this id, and the flag is cleared before the shift so that it does
// not end up in the road number.
RoadArc RoadGraph::odd_arc(std::uint32_t id) const {
    const std::uint32_t stored = arcs_[id].road_and_direction;
    return {odd_targets_.at(id), (stored & ~odd_target_bit) >> 1, (stored & 1) != 0};
}

// Linear probing from the position's home slot. Slots hold the node id plus one, so that 0 can
// mean empty. The mask works only while the table size is a power of two, and the loop ends only
// because the table always keeps empty slots.
std::optional<std::uint32_t> RoadGraph::find_node(MapPoint position) const {
    const std::size_t mask = node_index_.size() - 1;
    for (std::size_t slot = mix(position_key(position)) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t node_plus_one = node_index_[slot];
        if (node_plus_one == 0) return std::nullopt;
        if (nodes_[node_plus_one - 1].position == position) return node_plus_one - 1;
    }
}

// Rehashes every node, because a new mask changes the home slots. Positions in nodes_ are
// distinct, so a free slot is all that has to be found and no positions are compared.
void RoadGraph::grow_node_index() {
    ZeroedArray<std::uint32_t> slots(std::max<std::size_t>(16, node_index_.size() * 2));
    const std::size_t mask = slots.size() - 1;
    for (std::uint32_t node = 0; node < nodes_.size(); ++node) {
        std::size_t slot = mix(position_key(nodes_[node].position)) & mask;
        while (slots[slot] != 0)
            slot = (slot + 1) & mask;
        slots[slot] = node + 1;
    }
    node_index_ = std::move(slots);
}

// Prefetching in two stages: this one fetches the index slot, and slot_node, called a little
// later, reads that slot and fetches the node it names. Both are hints that leave the graph
// unchanged.
void detail::GraphAhead::node_slot(const RoadGraph& graph, MapPoint position) {
    const auto& index = graph.node_index_;
    __builtin_prefetch(&index[mix(position_key(position)) & (index.size() - 1)]);
}

void detail::GraphAhead::slot_node(const RoadGraph& graph, MapPoint position) {
    const auto& index = graph.node_index_;
    // Looks at the home slot alone. After a collision it may name another node, which wastes the
    // prefetch but cannot affect a lookup.
    const std::uint32_t node_plus_one = index[mix(position_key(position)) & (index.size() - 1)];
    if (node_plus_one != 0) __builtin_prefetch(graph.nodes_.data() + (node_plus_one - 1));
}

// Returns the existing node at this position or creates one, so no two nodes share a position.
// arc_counts_ runs parallel to nodes_ and must grow with it.
std::uint32_t RoadGraph::node_id_at(MapPoint position) {
    if (auto found = find_node(position)) return *found;
    const auto node = static_cast<std::uint32_t>(nodes_.size());
    make_room(nodes_, 1);
    make_room(arc_counts_, 1);
    nodes_.push_back({.position = position});
    arc_counts_.push_back(0);
    // Kept at most half full, so that probes stay short.
    if (nodes_.size() * 2 > node_index_.size()) {
        grow_node_index();
    } else {
        const std::size_t mask = node_index_.size() - 1;
        std::size_t slot = mix(position_key(position)) & mask;
        while (node_index_[slot] != 0)
            slot = (slot + 1) & mask;
        node_index_[slot] = node + 1;
    }
    return node;
}

std::optional<std::uint32_t> RoadGraph::add_points(std::span<const MapPoint> points) {
    // Keeps point indexes within 32 bits; the subtraction avoids overflowing a sum. A refusal
    // appends nothing.
    if (points.size() > 0xFFFFFFFFu - points_.size()) return std::nullopt;
    const auto first = static_cast<std::uint32_t>(points_.size());
    make_room(points_, points.size());
    points_.append(points);
    return first;
}

// Gives each point its distance along the road from the first point, which stays at 0. The running
// total is kept in PathLength and narrowed to float only when stored, so rounding does not build
// up from entry to entry.
std::vector<float> RoadGraph::metres_of(const Road& road) const {
    const RoadPoints points = points_of(road);
    std::vector<float> metres(points.size());
    detail::PathLength length;
    for (std::size_t k = 1; k < points.size(); ++k)
        metres[k] = static_cast<float>(length.step(points[k - 1], points[k]));
    return metres;
}

// Each step returns the total so far, so the last one is the answer, and fewer than two points
// give 0. Reversed with a count of 4, it walks from point 3 to 2, 2 to 1 and 1 to 0.
float stretch_length(const MapPoint* points, std::uint32_t count, bool reversed) {
    detail::PathLength length;
    double total = 0;
    for (std::uint32_t k = 1; k < count; ++k) {
        total = reversed ? length.step(points[count - k], points[count - k - 1])
                         : length.step(points[k - 1], points[k]);
    }
    return static_cast<float>(total);
}

std::optional<std::uint32_t> RoadGraph::add_road(const RoadStretch& stretch,
                                                 std::optional<float> length) {
    // Everything that can refuse the road is tested before the graph changes. The stretch's points
    // must already be in points_.
    if (roads_.size() >= most_roads || stretch.point_count == 0 ||
        stretch.point_count > most_road_points) {
        return std::nullopt;
    }
    const auto id = static_cast<std::uint32_t>(roads_.size());
    Road road = road_along(stretch, 0);
    // The stored points run forward or backward; the road only ever enters a cell once, after
    // every earlier road, whichever way it is walked.
    const MapPoint* const points = points_.data() + road.first_point;
    road.length = length ? *length : stretch_length(points, stretch.point_count, road.reversed);
    make_room(roads_, 1);
    roads_.push_back(road);
    if (stretch.in_grid) {
        // Map entries stay where they are as the map grows, so the last cell can be kept.
        LastGridCell& last = last_grid_cell_;
        for (std::uint32_t k = 0; k < stretch.point_count; ++k) {
            const std::uint64_t key = grid_cell_key(points[k]);
            // Neighbouring points often share a cell, so a map lookup is made only when the key
            // changes. The remembered cell also carries over to the next road.
            if (!last.cell || key != last.key) {
                last.key = key;
                last.cell = &grid_[key];
            }
            std::vector<std::uint32_t>& cell = *last.cell;
            // Road ids only rise, so if this road is already in the cell it is the last entry. A
            // road 7 that goes from cell A to B and back to A finds 7 at the end of A and is not
            // added twice.
            if (cell.empty() || cell.back() != id) {
                make_room(cell, 1);
                cell.push_back(id);
            }
        }
    }
    return id;
}

// Stores the draft's points first, then adds the road as a forward stretch over them. The count
// fits 32 bits because add_points refuses more.
std::optional<std::uint32_t> RoadGraph::add_road(const RoadDraft& draft) {
    if (draft.points.empty()) return std::nullopt;
    const auto first = add_points(draft.points);
    if (!first) return std::nullopt;
    return add_road(RoadStretch{
        .first_point = *first,
        .point_count = static_cast<std::uint32_t>(draft.points.size()),
        .reversed = false,
        .first_node = draft.first_node,
        .last_node = draft.last_node,
        .speed_class = draft.speed_class,
        .one_way = draft.one_way,
        .flags = draft.flags,
        .in_grid = draft.in_grid,
    });
}

// Appends finished roads in bulk and returns how many fitted under most_roads, which may be fewer
// than were given. Lengths are taken as they stand and the grid is not touched; cell entries go
// through add_to_grid.
std::size_t RoadGraph::add_roads(std::span<const Road> roads) {
    const std::size_t count =
        std::min(roads.size(), most_roads > roads_.size() ? most_roads - roads_.size() : 0);
    for ([[maybe_unused]] const Road& road : roads.first(count)) {
        assert(road.point_count > 0 && road.first_point <= points_.size() &&
               road.point_count <= points_.size() - road.first_point);
    }
    make_room(roads_, count);
    roads_.append(roads.first(count));
    return count;
}

// Takes entries grouped by cell, so that each run needs one map lookup and one reservation: (A,
// 3), (A, 5), (B, 3) makes room for two in A, then one in B. Within a cell, road ids must strictly
// rise, the order that add_road's check of the last entry depends on.
void RoadGraph::add_to_grid(std::span<const GridEntry> entries) {
    std::vector<std::uint32_t>* cell = nullptr;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (k == 0 || entries[k].cell != entries[k - 1].cell) {
            cell = &grid_[entries[k].cell];
            std::size_t run = 1;
            while (k + run < entries.size() && entries[k + run].cell == entries[k].cell)
                ++run;
            make_room(*cell, run);
        }
        assert(cell->empty() || cell->back() < entries[k].road);
        cell->push_back(entries[k].road);
    }
}

bool RoadGraph::add_arc(std::uint32_t from, const RoadArc& arc) {
    // Tested before unlay_arcs, so that an arc refused for a full node does not cost a conversion
    // of the whole graph.
    if (arc_counts_[from] >= most_arcs_a_node) return false;
    if (arcs_laid_out_) unlay_arcs();
    // kNone marks the end of a list, so it can never be an arc's id. The size is read after
    // unlay_arcs because arcs_ is empty while the arcs are laid out.
    if (arcs_.size() >= kNone) return false;
    const auto id = static_cast<std::uint32_t>(arcs_.size());
    const Road& road = roads_[arc.road];
    const std::uint32_t end = arc.forward ? road.last_node : road.first_node;
    // Road number and direction share one word: road 5 walked forward is stored as 11. The target
    // is left out when it is the road's end node in that direction, and only an exception goes
    // into odd_targets_.
    std::uint32_t stored = arc.road << 1 | (arc.forward ? 1u : 0u);
    if (arc.target != end) {
        stored |= odd_target_bit;
        odd_targets_.emplace(id, arc.target);
    }
    make_room(arcs_, 1);
    arcs_.push_back({stored, kNone});
    // Linking at the tail keeps a node's arcs in the order they were added.
    GraphNode& node = nodes_[from];
    if (node.last_arc == kNone) {
        node.first_arc = id;
    } else {
        arcs_[node.last_arc].next = id;
    }
    node.last_arc = id;
    ++arc_counts_[from];
    return true;
}

// Copies each node's list into a contiguous run, ended by the `last` flag, together with the
// road's length, speed class and flags. Arc ids change: if node 0 has arcs 0 and 2 and node 1 has
// arc 1, node 0 gets 0 and 1 and node 1 gets 2. The copied road values do not follow later changes
// to the road.
void RoadGraph::lay_out_arcs() {
    if (arcs_laid_out_) return;
    detail::GrowingArray<LaidArc> laid;
    laid.reserve(arcs_.size());
    for (GraphNode& node : std::span(nodes_.data(), nodes_.size())) {
        // A node without arcs keeps kNone; going on would set `last` on an arc of another node.
        if (node.first_arc == kNone) continue;
        const auto first = static_cast<std::uint32_t>(laid.size());
        for (std::uint32_t id = node.first_arc; id != kNone; id = arcs_[id].next) {
            const RoadArc arc = stored_arc(id);
            const Road& road = roads_[arc.road];
            laid.push_back({
                .road_and_direction = arc.road << 1 | (arc.forward ? 1u : 0u),
                .target = arc.target,
                .length = road.length,
                .speed_class = road.speed_class,
                .flags = road.flags,
                .loop = road.first_node == road.last_node,
                .last = false,
            });
        }
        laid.back().last = true;
        node.first_arc = first;
        node.last_arc = static_cast<std::uint32_t>(laid.size() - 1);
    }
    // The lists are released only now, because stored_arc reads them throughout the loop.
    laid_arcs_ = std::move(laid);
    arcs_ = {};
    odd_targets_ = {};
    arcs_laid_out_ = true;
}

// Back to linked lists, in place: each node's arcs keep their ids.
void RoadGraph::unlay_arcs() {
    detail::GrowingArray<StoredArc> stored;
    stored.reserve(laid_arcs_.size());
    std::unordered_map<std::uint32_t, std::uint32_t> odd_targets;
    for (std::uint32_t id = 0; id < laid_arcs_.size(); ++id) {
        const LaidArc& laid = laid_arcs_[id];
        const Road& road = roads_[laid.road_and_direction >> 1];
        const std::uint32_t end = (laid.road_and_direction & 1) ? road.last_node : road.first_node;
        std::uint32_t road_and_direction = laid.road_and_direction;
        // Finds the exceptions again by the same comparison as add_arc, since a laid arc holds its
        // target outright.
        if (laid.target != end) {
            road_and_direction |= odd_target_bit;
            odd_targets.emplace(id, laid.target);
        }
        // A run is contiguous, so the next arc is id + 1 unless this one is the last. The nodes'
        // first_arc and last_arc therefore stay right without being touched.
        stored.push_back({road_and_direction, laid.last ? kNone : id + 1});
    }
    arcs_ = std::move(stored);
    odd_targets_ = std::move(odd_targets);
    laid_arcs_ = {};
    arcs_laid_out_ = false;
}

void RoadGraph::mark_border_node(std::uint32_t node) {
    make_room(border_nodes_, 1);
    border_nodes_.push_back(node);
}

// Hands the list to the caller and leaves the graph's own empty, so a second call returns nothing
// until more nodes are marked.
std::vector<std::uint32_t> RoadGraph::take_border_nodes() {
    std::vector<std::uint32_t> taken;
    taken.swap(border_nodes_);
    return taken;
}

// The casts let negative cell numbers be packed into a key. The span points into the cell's own
// list, so adding roads to that cell may invalidate it; an unknown cell gives an empty span.
std::span<const std::uint32_t> RoadGraph::grid_cell(std::int32_t latitude_cell,
                                                    std::int32_t longitude_cell) const {
    const auto found = grid_.find(pack(static_cast<std::uint32_t>(latitude_cell),
                                       static_cast<std::uint32_t>(longitude_cell)));
    if (found == grid_.end()) return {};
    return found->second;
}

const TurnExceptions* RoadGraph::two_road_turn(const TurnKey& key) const {
    const auto found = two_road_turns_.find(key);
    return found == two_road_turns_.end() ? nullptr : &found->second;
}

const std::vector<LongerTurn>* RoadGraph::longer_turns(const TurnKey& key) const {
    const auto found = longer_turns_.find(key);
    return found == longer_turns_.end() ? nullptr : &found->second;
}

// Grows only as far as the highest marked node, so the array can be shorter than nodes_.
void RoadGraph::mark_turn_via(std::uint32_t node) {
    if (node >= turn_vias_.size()) turn_vias_.resize(node + 1);
    turn_vias_[node] = true;
}

// A second call with the same key replaces the exceptions, whereas add_longer_turn collects
// several turns under one key.
void RoadGraph::set_two_road_turn(const TurnKey& key, TurnExceptions exceptions) {
    mark_turn_via(key.via);
    two_road_turns_[key] = exceptions;
}

void RoadGraph::add_longer_turn(const TurnKey& key, LongerTurn turn) {
    mark_turn_via(key.via);
    longer_turns_[key].push_back(std::move(turn));
}

// Estimates the memory held, counting capacities rather than sizes because spare room is allocated
// too. turn_vias_ is counted at one bit a node.
std::size_t RoadGraph::memory_bytes() const {
    std::size_t bytes =
        nodes_.capacity() * sizeof(GraphNode) + arc_counts_.capacity() * sizeof(std::uint16_t) +
        arcs_.capacity() * sizeof(StoredArc) + laid_arcs_.capacity() * sizeof(LaidArc) +
        roads_.capacity() * sizeof(Road) + points_.capacity() * sizeof(MapPoint) +
        border_nodes_.capacity() * sizeof(std::uint32_t) +
        node_index_.size() * sizeof(std::uint32_t) + turn_vias_.capacity() / 8;
    // A hash map node holds the value, a next pointer and the cached hash; each bucket a pointer.
    constexpr std::size_t node_overhead = 2 * sizeof(void*);
    // With 8-byte pointers, 100 odd targets in 128 buckets count as 128 * 8 + 100 * (16 + 8) =
    // 3424 bytes. Vectors inside the values own further memory, which the loops below add.
    const auto map_bytes = [](const auto& map, std::size_t value_bytes) {
        return map.bucket_count() * sizeof(void*) + map.size() * (node_overhead + value_bytes);
    };
    bytes += map_bytes(odd_targets_, 2 * sizeof(std::uint32_t));
    bytes += map_bytes(grid_, sizeof(std::uint64_t) + sizeof(std::vector<std::uint32_t>));
    for (const auto& [cell, roads] : grid_)
        bytes += roads.capacity() * sizeof(std::uint32_t);
    bytes += map_bytes(two_road_turns_, sizeof(TurnKey) + sizeof(TurnExceptions));
    bytes += map_bytes(longer_turns_, sizeof(TurnKey) + sizeof(std::vector<LongerTurn>));
    for (const auto& [key, turns] : longer_turns_) {
        bytes += turns.capacity() * sizeof(LongerTurn);
        for (const auto& turn : turns)
            bytes += turn.earlier_roads.capacity() * sizeof(std::uint32_t);
    }
    return bytes;
}

}  // namespace tarnwick::roads
