#include "roads/road_graph.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_set>

#include <fmt/format.h>

#include "roads/log.hpp"
#include "roads/tre.hpp"

namespace tarnwick::roads {
namespace {

constexpr std::uint64_t most_arc_distance = 8;

std::uint64_t mix(std::uint64_t value) {
    value ^= value >> 33;
    value *= 0xFF51AFD7ED558CCDull;
    value ^= value >> 33;
    value *= 0xC4CEB9FE1A85EC53ull;
    value ^= value >> 33;
    return value;
}

std::uint64_t pack(std::uint32_t high, std::uint32_t low) {
    return static_cast<std::uint64_t>(high) << 32 | low;
}

std::uint64_t position_key(MapPoint point) {
    return pack(static_cast<std::uint32_t>(point.first), static_cast<std::uint32_t>(point.second));
}

std::uint64_t coordinate_distance(std::int32_t a, std::int32_t b) {
    const std::int64_t difference = std::int64_t{a} - std::int64_t{b};
    return static_cast<std::uint64_t>(difference < 0 ? -difference : difference);
}

std::uint64_t chebyshev(MapPoint a, MapPoint b) {
    return std::max(coordinate_distance(a.first, b.first), coordinate_distance(a.second, b.second));
}

std::uint32_t index_distance(std::uint32_t a, std::uint32_t b) {
    return a > b ? a - b : b - a;
}

// Grows by a quarter rather than doubling: the graph is most of a routing map's memory, and
// stays loaded.
template <typename Items>
void make_room(Items& items, std::size_t more) {
    const std::size_t needed = items.size() + more;
    if (needed <= items.capacity()) return;
    items.reserve(std::max(needed, items.size() + items.size() / 4 + 16));
}

}  // namespace

namespace {

// The halved latitude sum whose cosine map_distance_metres takes. The halving truncates toward
// zero; the sum wraps as 32-bit arithmetic does.
std::int32_t mean_latitude(MapPoint a, MapPoint b) {
    const auto sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(a.first) +
                                               static_cast<std::uint32_t>(b.first));
    return sum / 2;
}

double latitude_cosine(std::int32_t mean) {
    return std::cos(mean * kMapUnitDegrees * (std::numbers::pi / 180.0));
}

double distance_metres(MapPoint a, MapPoint b, double cosine) {
    const double dlat = static_cast<double>(std::int64_t{b.first} - a.first);
    const double dlon = static_cast<double>(std::int64_t{b.second} - a.second) * cosine;
    return std::sqrt(dlat * dlat + dlon * dlon) * kMapUnitDegrees * kMetresPerDegree;
}

// Sums map_distance_metres along points. Roads mostly run at one latitude for a while, so the
// cosine is kept while the mean latitude stays.
class PathLength {
  public:
    double step(MapPoint a, MapPoint b) {
        const std::int32_t mean = mean_latitude(a, b);
        if (mean != mean_ || !known_) {
            mean_ = mean;
            cosine_ = latitude_cosine(mean);
            known_ = true;
        }
        total_ += distance_metres(a, b, cosine_);
        return total_;
    }

  private:
    double total_ = 0;
    double cosine_ = 0;
    std::int32_t mean_ = 0;
    bool known_ = false;
};

}  // namespace

double map_distance_metres(MapPoint a, MapPoint b) {
    return distance_metres(a, b, latitude_cosine(mean_latitude(a, b)));
}

MapPoint point_between(MapPoint a, MapPoint b, double fraction) {
    const auto along = [fraction](std::int32_t from, std::int32_t to) {
        const double step = std::round(static_cast<double>(std::int64_t{to} - from) * fraction);
        return saturate_to_int32(static_cast<double>(from) + step);
    };
    return {along(a.first, b.first), along(a.second, b.second)};
}

std::size_t TurnKeyHash::operator()(const TurnKey& key) const {
    return static_cast<std::size_t>(mix(pack(key.via, key.from) ^ mix(key.to)));
}

std::size_t RoadGraph::CellHash::operator()(std::uint64_t cell) const {
    return static_cast<std::size_t>(mix(cell));
}

RoadArc RoadGraph::odd_arc(std::uint32_t id) const {
    const std::uint32_t stored = arcs_[id].road_and_direction;
    return {odd_targets_.at(id), (stored & ~odd_target_bit) >> 1, (stored & 1) != 0};
}

std::optional<std::uint32_t> RoadGraph::find_node(MapPoint position) const {
    const std::size_t mask = node_index_.size() - 1;
    for (std::size_t slot = mix(position_key(position)) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t node_plus_one = node_index_[slot];
        if (node_plus_one == 0) return std::nullopt;
        if (nodes_[node_plus_one - 1].position == position) return node_plus_one - 1;
    }
}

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

void RoadGraph::prefetch_node_slot(MapPoint position) const {
    __builtin_prefetch(&node_index_[mix(position_key(position)) & (node_index_.size() - 1)]);
}

void RoadGraph::prefetch_slot_node(MapPoint position) const {
    const std::uint32_t node_plus_one =
        node_index_[mix(position_key(position)) & (node_index_.size() - 1)];
    if (node_plus_one != 0) __builtin_prefetch(&nodes_[node_plus_one - 1]);
}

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
    if (points.size() > 0xFFFFFFFFu - points_.size()) return std::nullopt;
    const auto first = static_cast<std::uint32_t>(points_.size());
    make_room(points_, points.size());
    points_.append(points);
    return first;
}

std::vector<float> RoadGraph::metres_of(const Road& road) const {
    const RoadPoints points = points_of(road);
    std::vector<float> metres(points.size());
    PathLength length;
    for (std::size_t k = 1; k < points.size(); ++k)
        metres[k] = static_cast<float>(length.step(points[k - 1], points[k]));
    return metres;
}

std::optional<std::uint32_t> RoadGraph::add_road(const RoadStretch& stretch) {
    if (roads_.size() >= most_roads || stretch.point_count == 0 || stretch.point_count > 0xFFFF) {
        return std::nullopt;
    }
    const auto id = static_cast<std::uint32_t>(roads_.size());
    Road road{
        .first_point = stretch.first_point,
        .first_node = stretch.first_node,
        .last_node = stretch.last_node,
        .length = 0,
        .point_count = static_cast<std::uint16_t>(stretch.point_count),
        .flags = stretch.flags,
        .speed_class = static_cast<std::uint8_t>(stretch.speed_class & 7),
        .one_way = stretch.one_way,
        .reversed = stretch.reversed && stretch.point_count > 1,
    };
    // The stored points run forward or backward; the road only ever enters a cell once, after
    // every earlier road, whichever way it is walked.
    const MapPoint* const points = points_.data() + road.first_point;
    PathLength length;
    double total = 0;
    for (std::uint32_t k = 1; k < stretch.point_count; ++k) {
        total = road.reversed ? length.step(points[stretch.point_count - k],
                                            points[stretch.point_count - k - 1])
                              : length.step(points[k - 1], points[k]);
    }
    road.length = static_cast<float>(total);
    make_room(roads_, 1);
    roads_.push_back(road);
    if (stretch.in_grid) {
        std::uint64_t last_key = 0;
        std::vector<std::uint32_t>* cell = nullptr;
        for (std::uint32_t k = 0; k < stretch.point_count; ++k) {
            const auto [latitude_cell, longitude_cell] = grid_cell_of(points[k]);
            const std::uint64_t key = pack(static_cast<std::uint32_t>(latitude_cell),
                                           static_cast<std::uint32_t>(longitude_cell));
            if (cell && key == last_key) continue;
            last_key = key;
            cell = &grid_[key];
            if (cell->empty() || cell->back() != id) {
                make_room(*cell, 1);
                cell->push_back(id);
            }
        }
    }
    return id;
}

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

bool RoadGraph::add_arc(std::uint32_t from, const RoadArc& arc) {
    if (arc_counts_[from] >= most_arcs_a_node) return false;
    if (arcs_laid_out_) unlay_arcs();
    if (arcs_.size() >= kNone) return false;
    const auto id = static_cast<std::uint32_t>(arcs_.size());
    const Road& road = roads_[arc.road];
    const std::uint32_t end = arc.forward ? road.last_node : road.first_node;
    std::uint32_t stored = arc.road << 1 | (arc.forward ? 1u : 0u);
    if (arc.target != end) {
        stored |= odd_target_bit;
        odd_targets_.emplace(id, arc.target);
    }
    make_room(arcs_, 1);
    arcs_.push_back({stored, kNone});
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

void RoadGraph::lay_out_arcs() {
    if (arcs_laid_out_) return;
    GrowingArray<LaidArc> laid;
    laid.reserve(arcs_.size());
    for (GraphNode& node : std::span(nodes_.data(), nodes_.size())) {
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
    laid_arcs_ = std::move(laid);
    arcs_ = {};
    odd_targets_ = {};
    arcs_laid_out_ = true;
}

// Back to linked lists, in place: each node's arcs keep their ids.
void RoadGraph::unlay_arcs() {
    GrowingArray<StoredArc> stored;
    stored.reserve(laid_arcs_.size());
    std::unordered_map<std::uint32_t, std::uint32_t> odd_targets;
    for (std::uint32_t id = 0; id < laid_arcs_.size(); ++id) {
        const LaidArc& laid = laid_arcs_[id];
        const Road& road = roads_[laid.road_and_direction >> 1];
        const std::uint32_t end = (laid.road_and_direction & 1) ? road.last_node : road.first_node;
        std::uint32_t road_and_direction = laid.road_and_direction;
        if (laid.target != end) {
            road_and_direction |= odd_target_bit;
            odd_targets.emplace(id, laid.target);
        }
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

std::vector<std::uint32_t> RoadGraph::take_border_nodes() {
    std::vector<std::uint32_t> taken;
    taken.swap(border_nodes_);
    return taken;
}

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

void RoadGraph::mark_turn_via(std::uint32_t node) {
    if (node >= turn_vias_.size()) turn_vias_.resize(node + 1);
    turn_vias_[node] = true;
}

void RoadGraph::set_two_road_turn(const TurnKey& key, TurnExceptions exceptions) {
    mark_turn_via(key.via);
    two_road_turns_[key] = exceptions;
}

void RoadGraph::add_longer_turn(const TurnKey& key, LongerTurn turn) {
    mark_turn_via(key.via);
    longer_turns_[key].push_back(std::move(turn));
}

std::size_t RoadGraph::memory_bytes() const {
    std::size_t bytes =
        nodes_.capacity() * sizeof(GraphNode) + arc_counts_.capacity() * sizeof(std::uint16_t) +
        arcs_.capacity() * sizeof(StoredArc) + laid_arcs_.capacity() * sizeof(LaidArc) +
        roads_.capacity() * sizeof(Road) + points_.capacity() * sizeof(MapPoint) +
        border_nodes_.capacity() * sizeof(std::uint32_t) +
        node_index_.size() * sizeof(std::uint32_t) + turn_vias_.capacity() / 8;
    // A hash map node holds the value, a next pointer and the cached hash; each bucket a pointer.
    constexpr std::size_t node_overhead = 2 * sizeof(void*);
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

LinePoints nearest_line_points(std::span<const MapPoint> line, MapPoint position) {
    LinePoints found;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == position) found.indices.push_back(static_cast<std::uint32_t>(i));
    }
    if (!found.indices.empty() || line.empty()) return found;
    std::size_t best = 0;
    std::uint64_t best_distance = chebyshev(line[0], position);
    for (std::size_t i = 1; i < line.size(); ++i) {
        const std::uint64_t distance = chebyshev(line[i], position);
        if (distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    found.indices.push_back(static_cast<std::uint32_t>(best));
    found.distance = best_distance;
    return found;
}

namespace {

// Every pair of candidates in order, the first index outer, keeping the first good pair with the
// smallest index difference, else the first pair with the smallest difference. Both candidate
// lists are ascending, so for each first index the best second one is found by a binary search
// instead of trying them all (a line may hold thousands of points at one position).
ArcOnLine match_candidates(const LinePoints& a_candidates, const LinePoints& b_candidates,
                           bool forward) {
    const auto& bs = b_candidates.indices;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> good;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> any;
    for (const std::uint32_t a : a_candidates.indices) {
        const auto above = std::upper_bound(bs.begin(), bs.end(), a);
        const auto at_or_above = std::lower_bound(bs.begin(), bs.end(), a);
        std::optional<std::uint32_t> good_b;
        if (forward && above != bs.end()) good_b = *above;
        if (!forward && at_or_above != bs.begin()) good_b = *(at_or_above - 1);
        if (good_b &&
            (!good || index_distance(a, *good_b) < index_distance(good->first, good->second))) {
            good = {{a, *good_b}};
        }
        // The nearest second index, the smaller one first on a tie.
        std::optional<std::uint32_t> near_b;
        if (at_or_above != bs.begin()) near_b = *(at_or_above - 1);
        if (at_or_above != bs.end() &&
            (!near_b || index_distance(a, *at_or_above) < index_distance(a, *near_b))) {
            near_b = *at_or_above;
        }
        if (!any || index_distance(a, *near_b) < index_distance(any->first, any->second)) {
            any = {{a, *near_b}};
        }
    }
    const auto [i, j] = good ? *good : *any;
    return ArcOnLine{i, j, std::max(a_candidates.distance, b_candidates.distance)};
}

}  // namespace

std::optional<ArcOnLine> match_arc_to_line(std::span<const MapPoint> line, MapPoint from,
                                           MapPoint to, bool forward) {
    if (line.empty()) return std::nullopt;
    return match_candidates(nearest_line_points(line, from), nearest_line_points(line, to),
                            forward);
}

std::optional<std::vector<MapPoint>> assemble_road_line(const NetRoad& road, const TileLines& lines,
                                                        std::size_t most_points) {
    std::vector<MapPoint> points;
    const auto find_line = [&lines](std::uint32_t key) -> const RgnLine* {
        const auto found = lines.find(key);
        return found == lines.end() ? nullptr : found->second;
    };
    if (!append_road_line(road, find_line, points, most_points)) return std::nullopt;
    return points;
}

namespace {

// Open addressing with linear probing over a power-of-two table kept at most half full: the merge
// looks keys up once or twice for every arc of a tile.
template <typename Key, typename Hash>
class FlatTable {
  public:
    explicit FlatTable(std::size_t expected = 8) {
        std::size_t size = 16;
        while (size < 2 * expected)
            size *= 2;
        slots_.resize(size);
    }

    const std::uint32_t* find(const Key& key) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = Hash{}(key)&mask;; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (!slot.used) return nullptr;
            if (slot.key == key) return &slot.value;
        }
    }

    // Enters the value unless the key is held already; answers whether it entered it.
    bool insert(const Key& key, std::uint32_t value) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = Hash{}(key)&mask;
        for (; slots_[at].used; at = (at + 1) & mask) {
            if (slots_[at].key == key) return false;
        }
        slots_[at] = {key, value, true};
        ++count_;
        return true;
    }

    // Enters the value, replacing any held for the key; answers the replaced one, or kNone.
    std::uint32_t assign(const Key& key, std::uint32_t value) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = Hash{}(key)&mask;
        for (; slots_[at].used; at = (at + 1) & mask) {
            if (slots_[at].key == key) return std::exchange(slots_[at].value, value);
        }
        slots_[at] = {key, value, true};
        ++count_;
        return kNone;
    }

  private:
    struct Slot {
        Key key{};
        std::uint32_t value = 0;
        bool used = false;
    };

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (!slot.used) continue;
            std::size_t at = Hash{}(slot.key) & mask;
            while (slots_[at].used)
                at = (at + 1) & mask;
            slots_[at] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

struct NetOffsetHash {
    std::size_t operator()(std::uint32_t offset) const {
        return static_cast<std::size_t>(mix(offset));
    }
};

struct PieceKey {
    std::uint32_t net_offset = 0;
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    bool operator==(const PieceKey&) const = default;
};

struct PieceKeyHash {
    std::size_t operator()(const PieceKey& key) const {
        return static_cast<std::size_t>(mix(pack(key.net_offset, key.low) ^ mix(key.high)));
    }
};

struct ArcKey {
    std::uint32_t from = 0;
    std::uint32_t road_and_direction = 0;
    std::uint32_t target = 0;
    bool operator==(const ArcKey&) const = default;
};

struct ArcKeyHash {
    std::size_t operator()(const ArcKey& key) const {
        return static_cast<std::size_t>(
            mix(pack(key.from, key.road_and_direction) ^ mix(key.target)));
    }
};

struct RoadClassChoice {
    bool one_way = false;
    std::uint8_t speed_class = 1;
    std::uint8_t flags = 0;
};

RoadClassChoice road_class_of(const RoutingTile& tile, std::uint32_t net_offset) {
    if (const auto found = tile.nod->road_classes.find(net_offset);
        found != tile.nod->road_classes.end()) {
        return {found->second.one_way != 0,
                static_cast<std::uint8_t>(found->second.speed_class & 7), found->second.access};
    }
    if (const auto found = tile.roads.find(net_offset); found != tile.roads.end()) {
        const NetRoad& road = found->second;
        const std::uint8_t speed_class =
            road.nod2_road_byte ? static_cast<std::uint8_t>((*road.nod2_road_byte >> 1) & 7) : 1;
        return {(road.flags & 0x02) != 0, speed_class, 0};
    }
    return {};
}

// A road line of the tile, assembled on first use; its points enter the graph when the first
// road is cut from it. Its points and what is known about them lie in the merger's pools, from
// `first` on.
struct CachedLine {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    // The line's stretch of the position table: a power of two of slots.
    std::uint32_t first_slot = 0;
    std::uint32_t slot_mask = 0;
    std::uint32_t stored_at = kNone;
    bool node_skips_made = false;
    std::optional<RoadClassChoice> road_class;
};

// Where an arc's line and its two nodes' points were found.
struct ArcSpot {
    std::uint32_t line = kNone;
    std::uint32_t from_at = kNone;  // the first point at the node, by index on the line
    std::uint32_t to_at = kNone;
};

class TileMerger {
  public:
    static constexpr std::size_t slots_ahead = 16;
    static constexpr std::size_t nodes_ahead = 8;

    TileMerger(RoadGraph& graph, const RoutingTile& tile)
        : graph_(graph),
          tile_(tile),
          network_(*tile.nod),
          first_road_(static_cast<std::uint32_t>(graph.roads().size())),
          lines_(tile.lines.size()),
          line_index_(tile.roads.size()) {}

    void merge() {
        index_lines();
        graph_node_.reserve(network_.nodes.size());
        const std::vector<NodNode>& nodes = network_.nodes;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            // Each lookup lands somewhere at random in the node index: the next ones are asked
            // for ahead.
            if (i + slots_ahead < nodes.size()) {
                graph_.prefetch_node_slot(
                    {nodes[i + slots_ahead].latitude, nodes[i + slots_ahead].longitude});
            }
            if (i + nodes_ahead < nodes.size()) {
                graph_.prefetch_slot_node(
                    {nodes[i + nodes_ahead].latitude, nodes[i + nodes_ahead].longitude});
            }
            const NodNode& node = nodes[i];
            const std::uint32_t id = graph_.node_id_at({node.latitude, node.longitude});
            graph_node_.push_back(id);
            if (node.boundary) graph_.mark_border_node(id);
        }
        // Every line's points at the nodes of its arcs are marked before any arc is placed, so
        // that a road cut from a line knows all the tile's junctions along it.
        spots_.resize(network_.arcs.size());
        for (std::size_t k = 0; k < network_.arcs.size(); ++k) {
            const NodArc& arc = network_.arcs[k];
            if (arc.from >= graph_node_.size() || arc.to >= graph_node_.size()) continue;
            ArcSpot& spot = spots_[k];
            spot.line = line_of(arc.road);
            if (spot.line == kNone) continue;
            const CachedLine& line = lines_cached_[spot.line];
            spot.from_at = mark_node(line, arc.from);
            spot.to_at = mark_node(line, arc.to);
        }
        for (std::size_t k = 0; k < network_.arcs.size(); ++k)
            place_arc(network_.arcs[k], spots_[k]);
        for (const NodRestriction& restriction : network_.restrictions)
            place_restriction(restriction);
    }

  private:
    void index_lines() {
        std::uint64_t line_points = 0;
        for (std::uint32_t i = 0; i < tile_.lines.size(); ++i) {
            const RgnLine& line = tile_.lines[i];
            if (!line.net) continue;
            const std::uint32_t before =
                lines_.assign(tile_line_key(line.subdivision, line.index), i);
            if (before != kNone) line_points -= tile_.lines[before].points.size();
            line_points += line.points.size();
        }
        // In a sound tile every line belongs to one road, so the roads' lines together hold no
        // more points than the lines; damaged NET records naming the same lines over and over
        // could otherwise ask for far more.
        line_points_left_ = 2 * line_points + 16;
    }

    MapPoint position_of(std::uint32_t tile_node) const {
        const NodNode& node = network_.nodes[tile_node];
        return {node.latitude, node.longitude};
    }

    // The road's line into the points pool; false when it would pass `line_points_left_`.
    bool assemble_line(const NetRoad& road) {
        const auto find_line = [this](std::uint32_t key) -> const RgnLine* {
            const std::uint32_t* found = lines_.find(key);
            return found ? &tile_.lines[*found] : nullptr;
        };
        return append_road_line(road, find_line, line_points_, line_points_left_);
    }

    std::uint32_t line_of(std::uint32_t net_offset) {
        if (const std::uint32_t* known = line_index_.find(net_offset)) return *known;
        std::uint32_t index = kNone;
        const auto road = tile_.roads.find(net_offset);
        const std::size_t first = line_points_.size();
        if (road != tile_.roads.end() && assemble_line(road->second) &&
            line_points_.size() > first) {
            const auto count = static_cast<std::uint32_t>(line_points_.size() - first);
            line_points_left_ -= count;
            index = static_cast<std::uint32_t>(lines_cached_.size());
            CachedLine& line = lines_cached_.emplace_back();
            line.first = static_cast<std::uint32_t>(first);
            line.count = count;
            index_positions(line);
        }
        line_index_.insert(net_offset, index);
        return index;
    }

    static std::size_t slot_of(MapPoint position) {
        return static_cast<std::size_t>(mix(position_key(position)));
    }

    // Enters the line's points in its stretch of the position table, each position once with its
    // first point; the points after it at the same position are chained by `same_next_`.
    void index_positions(CachedLine& line) {
        std::size_t slots = 4;
        while (slots < 2 * std::size_t{line.count})
            slots *= 2;
        line.first_slot = static_cast<std::uint32_t>(position_slots_.size());
        line.slot_mask = static_cast<std::uint32_t>(slots - 1);
        position_slots_.resize(position_slots_.size() + slots, kNone);
        same_next_.resize(line_points_.size(), kNone);
        node_at_.resize(line_points_.size(), kNone);
        const MapPoint* points = line_points_.data() + line.first;
        std::uint32_t* table = position_slots_.data() + line.first_slot;
        std::uint32_t* next = same_next_.data() + line.first;
        for (std::uint32_t i = line.count; i-- > 0;) {
            for (std::size_t at = slot_of(points[i]) & line.slot_mask;;
                 at = (at + 1) & line.slot_mask) {
                if (table[at] == kNone) {
                    table[at] = i;
                    break;
                }
                if (points[table[at]] == points[i]) {
                    next[i] = table[at];
                    table[at] = i;
                    break;
                }
            }
        }
    }

    // The first of the line's points at the position, or none.
    std::uint32_t first_point_at(const CachedLine& line, MapPoint position) const {
        const MapPoint* points = line_points_.data() + line.first;
        const std::uint32_t* table = position_slots_.data() + line.first_slot;
        for (std::size_t at = slot_of(position) & line.slot_mask;; at = (at + 1) & line.slot_mask) {
            const std::uint32_t i = table[at];
            if (i == kNone || points[i] == position) return i;
        }
    }

    // Notes the node at the line's points at its position; answers the first of them.
    std::uint32_t mark_node(const CachedLine& line, std::uint32_t tile_node) {
        const std::uint32_t first = first_point_at(line, position_of(tile_node));
        if (first == kNone) return kNone;
        const std::uint32_t node = graph_node_[tile_node];
        std::uint32_t* node_at = node_at_.data() + line.first;
        if (node_at[first] == node) return first;
        for (std::uint32_t i = first; i != kNone; i = same_next_[line.first + i])
            node_at[i] = node;
        return first;
    }

    // As match_arc_to_line. Mostly each node lies exactly on one point of the line, and a
    // single candidate each way is itself the match, whichever way the arc runs.
    ArcOnLine match_on_line(const CachedLine& line, const ArcSpot& spot, MapPoint from, MapPoint to,
                            bool forward) const {
        if (spot.from_at != kNone && spot.to_at != kNone &&
            same_next_[line.first + spot.from_at] == kNone &&
            same_next_[line.first + spot.to_at] == kNone) {
            return {spot.from_at, spot.to_at, 0};
        }
        return match_candidates(points_at(line, spot.from_at, from),
                                points_at(line, spot.to_at, to), forward);
    }

    // As nearest_line_points, with the exact matches already known.
    LinePoints points_at(const CachedLine& line, std::uint32_t first, MapPoint position) const {
        if (first == kNone) return nearest_line_points(points_of(line), position);
        LinePoints found;
        for (std::uint32_t i = first; i != kNone; i = same_next_[line.first + i])
            found.indices.push_back(i);
        return found;
    }

    std::span<const MapPoint> points_of(const CachedLine& line) const {
        return {line_points_.data() + line.first, line.count};
    }

    std::optional<std::uint32_t> make_road(std::uint32_t net_offset, CachedLine& line,
                                           const NodArc& arc, std::uint32_t a, std::uint32_t b,
                                           const ArcOnLine& match) {
        if (line.stored_at == kNone) {
            const auto stored = graph_.add_points(points_of(line));
            if (!stored) return std::nullopt;
            line.stored_at = *stored;
            // Nothing else adds points while a tile merges, so its lines lie one after another.
            if (piece_by_point_.empty()) points_base_ = *stored;
            piece_by_point_.resize(*stored - points_base_ + line.count);
        }
        const std::uint32_t low = std::min(match.from_index, match.to_index);
        const std::uint32_t high = std::max(match.from_index, match.to_index);
        const bool forward = arc.direction != 0;
        const std::uint32_t first_index = forward ? match.from_index : match.to_index;
        if (!line.road_class) line.road_class = road_class_of(tile_, net_offset);
        const RoadClassChoice choice = *line.road_class;
        const auto id = graph_.add_road(RoadStretch{
            .first_point = line.stored_at + low,
            .point_count = high - low + 1,
            .reversed = match.from_index != match.to_index && first_index == high,
            .first_node = forward ? a : b,
            .last_node = forward ? b : a,
            .speed_class = choice.speed_class,
            .one_way = choice.one_way,
            .flags = choice.flags,
            .in_grid = true,
        });
        if (id) road_net_offsets_.push_back(net_offset);
        return id;
    }

    void place_arc(const NodArc& arc, const ArcSpot& spot) {
        if (arc.from >= graph_node_.size() || arc.to >= graph_node_.size()) return;
        const std::uint32_t a = graph_node_[arc.from];
        const std::uint32_t b = graph_node_[arc.to];
        if (spot.line == kNone) {
            ++graph_.arcs_without_line;
            return;
        }
        CachedLine& line = lines_cached_[spot.line];
        const ArcOnLine match = match_on_line(line, spot, position_of(arc.from),
                                              position_of(arc.to), arc.direction != 0);
        if (match.distance > most_arc_distance) {
            ++graph_.arcs_off_their_road;
            return;
        }
        const PieceKey key{arc.road, std::min(match.from_index, match.to_index),
                           std::max(match.from_index, match.to_index)};
        if (passes_other_nodes(line, key, a, b)) return;
        std::uint32_t road_id = 0;
        bool new_road = false;
        if (const auto found = find_piece(line, key)) {
            road_id = *found;
        } else {
            const auto made = make_road(arc.road, line, arc, a, b, match);
            if (!made) {
                ++graph_.arcs_off_their_road;
                return;
            }
            road_id = *made;
            new_road = true;
            Piece& first = piece_by_point_[line.stored_at + key.low - points_base_];
            if (first.road == kNone) {
                first = {road_id, key.high - key.low + 1};
            } else {
                other_pieces_.insert(key, road_id);
            }
        }
        const Road& road = graph_.roads()[road_id];
        const bool forward =
            road.first_node == road.last_node ? arc.direction != 0 : road.first_node == a;
        if (road.one_way && !forward) return;
        // Roads cut from this tile are new, so only arcs placed here can repeat: either among
        // the node's arcs, or among those its node had no room for. A road cut just now has
        // no arcs yet.
        const RoadArc placed{b, road_id, forward};
        const ArcKey arc_key{a, road_id << 1 | (forward ? 1u : 0u), b};
        if ((!new_road && has_arc(a, placed)) ||
            (!unplaced_arcs_.empty() && unplaced_arcs_.contains(arc_key))) {
            return;
        }
        if (!graph_.add_arc(a, placed)) {
            unplaced_arcs_.insert(arc_key);
            ++graph_.arcs_off_their_road;
        }
    }

    bool has_arc(std::uint32_t node, const RoadArc& wanted) const {
        const RoadGraph::ArcRange arcs = graph_.arcs_of(node);
        for (auto arc = arcs.begin(); arc != arcs.end(); ++arc) {
            if (arc.road() == wanted.road && *arc == wanted) return true;
        }
        return false;
    }

    // The road already cut from that stretch of the line.
    std::optional<std::uint32_t> find_piece(const CachedLine& line, const PieceKey& key) const {
        if (line.stored_at == kNone) return std::nullopt;
        const Piece first = piece_by_point_[line.stored_at + key.low - points_base_];
        if (first.road == kNone) return std::nullopt;
        if (first.point_count == key.high - key.low + 1) return first.road;
        if (const std::uint32_t* other = other_pieces_.find(key)) return *other;
        return std::nullopt;
    }

    // NOD data joins a node not only to the next node along a road but also to nodes further
    // on, with the arcs between the nodes passed on the way there as well. Such a road over
    // several junctions would let a way through a junction escape its turn restrictions and
    // turn back where it may not, and a point snapped onto it could only leave at its far ends;
    // the arcs between neighbours already hold everything it holds.
    bool passes_other_nodes(CachedLine& line, const PieceKey& stretch, std::uint32_t a,
                            std::uint32_t b) {
        if (stretch.high - stretch.low < 2) return false;
        const std::uint32_t* node_at = node_at_.data() + line.first;
        if (!line.node_skips_made) {
            // By point: the first point from there on that lies at a node.
            next_node_.resize(node_at_.size());
            std::uint32_t* skips = next_node_.data() + line.first;
            std::uint32_t next = kNone;
            for (std::uint32_t i = line.count; i-- > 0;) {
                if (node_at[i] != kNone) next = i;
                skips[i] = next;
            }
            line.node_skips_made = true;
        }
        const std::uint32_t* next_node = next_node_.data() + line.first;
        for (std::uint32_t i = next_node[stretch.low + 1]; i < stretch.high; i = next_node[i + 1]) {
            if (node_at[i] != a && node_at[i] != b) return true;
        }
        return false;
    }

    // The road of this tile with that NET offset on which an arc leads from one node to another.
    std::optional<std::uint32_t> step_road(std::uint32_t from, std::uint32_t to,
                                           std::uint32_t net_offset) const {
        for (const RoadArc arc : graph_.arcs_of(from)) {
            if (arc.target != to || arc.road < first_road_ ||
                arc.road - first_road_ >= road_net_offsets_.size()) {
                continue;
            }
            if (road_net_offsets_[arc.road - first_road_] == net_offset) return arc.road;
        }
        return std::nullopt;
    }

    void place_restriction(const NodRestriction& restriction) {
        const std::size_t node_count = restriction.nodes.size();
        if (node_count < 3 || restriction.roads.size() + 1 != node_count) return;
        for (const std::uint32_t node : restriction.nodes) {
            if (node >= graph_node_.size()) return;
        }
        const std::size_t k = restriction.roads.size();
        std::vector<std::optional<std::uint32_t>> steps;
        for (std::size_t l = 0; l < k; ++l) {
            steps.push_back(step_road(graph_node_[restriction.nodes[l]],
                                      graph_node_[restriction.nodes[l + 1]], restriction.roads[l]));
        }
        if (!steps[k - 1]) {
            ++graph_.restrictions_not_placed;
            return;
        }
        for (const auto& step : steps) {
            if (!step) return;
        }
        const TurnKey key{graph_node_[restriction.nodes[k - 1]], *steps[k - 2], *steps[k - 1]};
        if (k == 2) {
            graph_.set_two_road_turn(key, restriction.exceptions);
            return;
        }
        LongerTurn turn{{}, restriction.exceptions};
        for (std::size_t l = k - 2; l-- > 0;)
            turn.earlier_roads.push_back(*steps[l]);
        graph_.add_longer_turn(key, std::move(turn));
    }

    RoadGraph& graph_;
    const RoutingTile& tile_;
    const NodNetwork& network_;
    // Roads cut from this tile have ids from here on, and these NET offsets in order.
    const std::uint32_t first_road_;
    std::vector<std::uint32_t> road_net_offsets_;
    // The tile's road lines by tile_line_key, as indices into its lines.
    FlatTable<std::uint32_t, NetOffsetHash> lines_;
    std::uint64_t line_points_left_ = 0;
    std::vector<std::uint32_t> graph_node_;
    // The lines by NET offset: an index into the cached lines, or none when the road has none.
    FlatTable<std::uint32_t, NetOffsetHash> line_index_;
    std::vector<CachedLine> lines_cached_;
    // By point of the cached lines: the point, the next point of its line at the same position,
    // the graph node there if an arc of the tile on the line ends there, and the next point
    // from there on that has such a node.
    std::vector<MapPoint> line_points_;
    std::vector<std::uint32_t> same_next_;
    std::vector<std::uint32_t> node_at_;
    std::vector<std::uint32_t> next_node_;
    // The lines' open-addressing tables from position to their first point there.
    std::vector<std::uint32_t> position_slots_;
    std::vector<ArcSpot> spots_;
    // The roads cut so far, by the graph point they start at: the first road from each point,
    // and the others that start at the same point but end elsewhere.
    struct Piece {
        std::uint32_t road = kNone;
        std::uint32_t point_count = 0;
    };
    std::vector<Piece> piece_by_point_;
    std::uint32_t points_base_ = 0;
    FlatTable<PieceKey, PieceKeyHash> other_pieces_;
    std::unordered_set<ArcKey, ArcKeyHash> unplaced_arcs_;
};

}  // namespace

void add_tile_to_graph(RoadGraph& graph, const RoutingTile& tile) {
    if (!tile.nod) return;
    const std::uint64_t without_line = graph.arcs_without_line;
    const std::uint64_t off_road = graph.arcs_off_their_road;
    TileMerger(graph, tile).merge();
    ++graph.tiles_added;
    const std::uint64_t new_without_line = graph.arcs_without_line - without_line;
    const std::uint64_t new_off_road = graph.arcs_off_their_road - off_road;
    if (new_without_line > 0 || new_off_road > 0) {
        log_map_problem("tile arcs skipped",
                        fmt::format("roads: tile {}: {} arcs name a road the tile has no line for "
                                    "and {} lie off their road; they are left out of routing",
                                    tile.name, new_without_line, new_off_road));
    }
}

}  // namespace tarnwick::roads
