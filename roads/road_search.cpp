#include "roads/road_search.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

#include "roads/memory.hpp"
#include "roads/state_queue.hpp"

namespace tarnwick::roads {
namespace {

// 128 km/h, the top of the speed-class table, so that the estimate never overshoots.
constexpr double estimate_speed = 35.55555555555556;
constexpr float shortest_speed = 35.555557f;
constexpr double key_scale = 1000;
constexpr double stale_tolerance = 0.001;
// Each speed class's speed ÷ 3.6, in 32-bit floats as the cost of a road asks.
constexpr std::array<float, 8> metres_per_second = [] {
    std::array<float, 8> speeds{};
    for (std::size_t i = 0; i < speeds.size(); ++i)
        speeds[i] = kSpeedByClass[i] / 3.6f;
    return speeds;
}();
// How many pops ahead a state's record and arcs are fetched, then its node's mark, then what its
// arcs lead to.
constexpr std::size_t records_ahead = 4;
constexpr std::size_t marks_ahead = 3;
constexpr std::size_t targets_ahead = 2;

// Search states by id, in one array with a slot for every state of the graph. The array is
// zeroed lazily by the system, page by page, so a search pays for the part of the graph it
// reaches, not for the whole graph.
class SearchStates {
  public:
    explicit SearchStates(std::size_t state_count) : slots_(state_count) {}

    bool contains(std::uint32_t id) const { return slots_[id].node_plus_one != 0; }
    std::optional<SearchState> find(std::uint32_t id) const {
        const Slot& slot = slots_[id];
        if (slot.node_plus_one == 0) return std::nullopt;
        return SearchState{slot.cost, slot.previous, slot.node_plus_one - 1, id >> 1,
                           (id & 1) != 0};
    }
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

// Whether the turn at `node` from road `from` onto road `to` is allowed, the way having arrived
// through `current` and the states before it.
bool turn_allowed(const RoadGraph& graph, const SearchStates& states, std::uint32_t current,
                  std::uint32_t node, std::uint32_t from, std::uint32_t to) {
    if (!graph.has_turns_at(node)) return true;
    const TurnKey key{node, from, to};
    if (const TurnExceptions* two = graph.two_road_turn(key); two && !(two->vehicles & 1)) {
        return false;
    }
    const std::vector<LongerTurn>* longer = graph.longer_turns(key);
    if (!longer) return true;
    for (const LongerTurn& turn : *longer) {
        if (turn.exceptions.vehicles & 1) continue;
        if (turn.earlier_roads.empty()) return false;
        bool applies = true;
        std::uint32_t state = current;
        for (const std::uint32_t earlier : turn.earlier_roads) {
            state = states.contains(state) ? states.previous(state) : kNone;
            if (state == kNone || !states.contains(state) || state >> 1 != earlier) {
                applies = false;
                break;
            }
        }
        if (applies) return false;
    }
    return true;
}

std::uint64_t queue_key(double cost) {
    const double scaled = cost * key_scale;
    if (!(scaled > 0)) return 0;
    if (scaled >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(scaled);
}

// What a search keeps by node: the estimate, worked out once (a node is reached through several
// of its roads, and each push and pop asks again), and the first expansion from the node: its
// cost rounded up to a float and what a later expansion still has to follow (`left`). All zero
// means nothing yet: the estimate is stored complemented.
struct NodeMark {
    std::uint64_t estimate_bits;
    float expanded_cost;
    std::uint32_t left;
};
// `left`: not expanded yet; no arc; the one arc whose id + 1 it holds; or, with the road bit,
// every arc of that road.
constexpr std::uint32_t not_expanded = 0;
constexpr std::uint32_t follow_nothing = 0x7FFFFFFF;
constexpr std::uint32_t road_bit = 0x80000000;

// The smallest float not below `value`.
float float_at_least(double value) {
    if (!(value <= std::numeric_limits<float>::max()))
        return std::numeric_limits<float>::infinity();
    const float rounded = static_cast<float>(value);
    if (static_cast<double>(rounded) >= value) return rounded;
    return std::nextafter(rounded, std::numeric_limits<float>::infinity());
}

class NodeMarks {
  public:
    explicit NodeMarks(std::size_t node_count) : marks_(node_count) {}

    NodeMark& operator[](std::uint32_t node) { return marks_[node]; }
    void prefetch(std::uint32_t node) const { __builtin_prefetch(marks_.data() + node); }

    template <typename Compute>
    double estimate(std::uint32_t node, Compute compute) {
        std::uint64_t& stored = marks_[node].estimate_bits;
        if (stored != 0) return std::bit_cast<double>(~stored);
        const double value = compute();
        stored = ~std::bit_cast<std::uint64_t>(value);
        return value;
    }

  private:
    ZeroedArray<NodeMark> marks_;
};

struct Piece {
    std::uint32_t road = 0;
    float from = 0;
    float to = 0;
};

enum class FinishKind : std::uint8_t { Direct, FromState };

struct Finish {
    FinishKind kind = FinishKind::Direct;
    std::uint32_t state = kNone;
    bool forward = false;  // along the end road
    double cost = 0;
};

class Search {
  public:
    Search(const RoadGraph& graph, const RoadSnap& start, const RoadSnap& end, bool shortest,
           SearchedArea* searched)
        : graph_(graph),
          roads_(graph.roads()),
          start_(start),
          end_(end),
          shortest_(shortest),
          states_(2 * graph.roads().size()),
          marks_(graph.node_count()),
          searched_(searched) {
        if (searched_) searched_->reset();
    }

    std::optional<RoadPath> run() {
        const std::uint32_t s = start_.road;
        const std::uint32_t e = end_.road;
        const float p = start_.position;
        const float q = end_.position;
        const Road& start_road = roads_[s];
        if (s == e && (p <= q || !start_road.one_way) && start_road.usable()) {
            best_ = Finish{FinishKind::Direct, kNone, false, cost_of(start_road, std::fabs(q - p))};
        }
        if (start_road.usable()) {
            enter(s * 2 + 1, cost_of(start_road, graph_.length_of(start_road) - p), kNone,
                  start_road.last_node);
            if (!start_road.one_way)
                enter(s * 2, cost_of(start_road, p), kNone, start_road.first_node);
        }
        while (!queue_.empty()) {
            // The hint is the first arc of the node the state stands at.
            const auto [key, state, first_arc] = queue_.pop();
            prepare_next_pops();
            const SearchState record = *states_.find(state);
            const double key_cost = static_cast<double>(key) / key_scale;
            if (best_ && best_->cost <= key_cost) break;
            if (key_cost > record.cost + estimate(record.node) + stale_tolerance) continue;
            if (searched_) widen_searched(record.node);
            try_finish(state, record);
            expand(state, record, first_arc);
        }
        if (!best_) return std::nullopt;
        return build_path();
    }

  private:
    float cost_of(std::uint8_t speed_class, float metres) const {
        if (shortest_) return metres / shortest_speed;
        return metres / metres_per_second[speed_class & 7];
    }
    float cost_of(const Road& road, float metres) const {
        return cost_of(road.speed_class, metres);
    }

    double estimate(std::uint32_t node) {
        return marks_.estimate(node, [&] {
            return map_distance_metres(graph_.node_position(node), end_.point) / estimate_speed;
        });
    }

    void widen_searched(std::uint32_t node) {
        const MapPoint at = graph_.node_position(node);
        if (!*searched_) {
            *searched_ = MapBounds{at.first, at.second, at.first, at.second};
            return;
        }
        MapBounds& area = **searched_;
        area.north = std::max(area.north, at.first);
        area.south = std::min(area.south, at.first);
        area.east = std::max(area.east, at.second);
        area.west = std::min(area.west, at.second);
    }

    void enter(std::uint32_t id, double cost, std::uint32_t previous, std::uint32_t node) {
        states_.set(id, cost, previous, node);
        queue_.push({queue_key(cost + estimate(node)), id, graph_.first_arc_of(node)});
    }

    // Most nodes are the via node of no restriction: answered here without a call.
    bool may_turn(std::uint32_t state, std::uint32_t node, std::uint32_t from,
                  std::uint32_t to) const {
        return !graph_.has_turns_at(node) || turn_allowed(graph_, states_, state, node, from, to);
    }

    void try_finish(std::uint32_t state, const SearchState& record) {
        const std::uint32_t e = end_.road;
        const Road& end_road = roads_[e];
        const bool tried = record.road != e ? may_turn(state, record.node, record.road, e)
                                            : end_road.first_node == end_road.last_node;
        if (!tried || !end_road.usable()) return;
        std::optional<float> forward;
        std::optional<float> backward;
        if (record.node == end_road.first_node) forward = cost_of(end_road, end_.position);
        if (record.node == end_road.last_node && !end_road.one_way) {
            backward = cost_of(end_road, graph_.length_of(end_road) - end_.position);
        }
        if (!forward && !backward) return;
        const bool take_backward = backward && (!forward || *forward > *backward);
        const double total = record.cost + (take_backward ? *backward : *forward);
        if (!best_ || total < best_->cost) {
            best_ = Finish{FinishKind::FromState, state, !take_backward, total};
        }
    }

    // Everything a search reads lies scattered over memory, and one read waiting for another is
    // slow: what the next pops will need is asked for ahead, in stages. A few pops ahead, a
    // state's record and arcs; once the record has arrived, its node's mark; once that has, what
    // the arcs the expansion will follow lead to.
    void prepare_next_pops() {
        if (const StateQueue::Entry* entry = queue_.ahead(records_ahead)) {
            states_.prefetch_state(entry->state);
            detail::GraphAhead::arc(graph_, entry->hint);
        }
        if (const StateQueue::Entry* entry = queue_.ahead(marks_ahead)) {
            marks_.prefetch(states_.node(entry->state));
        }
        if (const StateQueue::Entry* entry = queue_.ahead(targets_ahead)) prepare(*entry);
    }

    void prepare(const StateQueue::Entry& entry) {
        if (entry.hint == kNone) return;
        const std::uint32_t node = states_.node(entry.state);
        const NodeMark& mark = marks_[node];
        // A later expansion most often follows one arc.
        if (mark.left != not_expanded && !(mark.left & road_bit)) {
            if (mark.left != follow_nothing)
                prepare_target(graph_.arcs_from(mark.left - 1).begin().followed());
            return;
        }
        const auto arcs = graph_.arcs_from(entry.hint);
        for (auto arc = arcs.begin(); arc != arcs.end(); ++arc)
            prepare_target(arc.followed());
    }

    void prepare_target(const FollowedArc& arc) {
        states_.prefetch_state(arc.state());
        marks_.prefetch(arc.target);
        detail::GraphAhead::node(graph_, arc.target);
    }

    void expand(std::uint32_t state, const SearchState& record, std::uint32_t first_arc) {
        if (first_arc == kNone) return;
        const std::uint32_t n = record.node;
        const std::uint32_t r = record.road;
        const auto arcs = graph_.arcs_from(first_arc);
        // A dead end: the only arc may turn back along the road.
        const bool single = ++arcs.begin() == arcs.end();
        // The first expansion from a node without turn restrictions follows every usable arc but
        // those along its own road, and leaves each state it leads to at no more than its own
        // cost plus the arc's. A later one at no lower cost can only do worse on those arcs:
        // only the arcs along the first one's road are left to it. (The first cost is kept
        // rounded up, which can only leave a later expansion more to do.)
        NodeMark* mark = nullptr;
        if (!graph_.has_turns_at(n)) {
            NodeMark& node_mark = marks_[n];
            if (node_mark.left == not_expanded) {
                mark = &node_mark;
            } else if (record.cost >= node_mark.expanded_cost) {
                expand_again(state, record, node_mark.left, arcs, single);
                return;
            }
        }
        std::uint32_t along = 0;  // arcs along the state's own road
        std::uint32_t along_arc = kNone;
        for (auto it = arcs.begin(); it != arcs.end(); ++it) {
            const FollowedArc arc = it.followed();
            if (arc.road == r) {
                ++along;
                along_arc = it.id();
            }
            follow(state, record, arc, single);
        }
        if (mark) {
            mark->expanded_cost = float_at_least(record.cost);
            if (along == 0) {
                mark->left = follow_nothing;
            } else if (along == 1 && along_arc < follow_nothing - 1) {
                mark->left = along_arc + 1;
            } else {
                mark->left = road_bit | r;
            }
        }
    }

    void expand_again(std::uint32_t state, const SearchState& record, std::uint32_t left,
                      RoadGraph::ArcRange arcs, bool single) {
        if (left == follow_nothing) return;
        if (!(left & road_bit)) {
            follow(state, record, graph_.arcs_from(left - 1).begin().followed(), single);
            return;
        }
        const std::uint32_t road = left & ~road_bit;
        for (auto it = arcs.begin(); it != arcs.end(); ++it) {
            const FollowedArc arc = it.followed();
            if (arc.road == road) follow(state, record, arc, single);
        }
    }

    void follow(std::uint32_t state, const SearchState& record, const FollowedArc& arc,
                bool single) {
        if (arc.road != record.road) {
            if (!may_turn(state, record.node, record.road, arc.road)) return;
        } else if (!single && !arc.loop) {
            return;
        }
        if (!arc.usable()) return;
        const std::uint32_t next = arc.state();
        const double cost = record.cost + cost_of(arc.speed_class, arc.length);
        if (states_.contains(next) && states_.cost(next) <= cost) return;
        enter(next, cost, state, arc.target);
    }

    RoadPath build_path() const {
        std::vector<Piece> pieces;
        if (best_->kind == FinishKind::Direct) {
            pieces.push_back({start_.road, start_.position, end_.position});
        } else {
            std::vector<std::uint32_t> chain;
            for (std::uint32_t state = best_->state; state != kNone;
                 state = states_.previous(state)) {
                chain.push_back(state);
            }
            std::reverse(chain.begin(), chain.end());
            for (std::size_t i = 0; i < chain.size(); ++i) {
                const SearchState record = *states_.find(chain[i]);
                const float length = graph_.length_of(roads_[record.road]);
                if (i == 0) {
                    pieces.push_back({record.road, start_.position, record.forward ? length : 0});
                } else {
                    pieces.push_back(
                        {record.road, record.forward ? 0 : length, record.forward ? length : 0});
                }
            }
            const float end_length = graph_.length_of(roads_[end_.road]);
            pieces.push_back({end_.road, best_->forward ? 0 : end_length, end_.position});
        }
        RoadPath path;
        for (const Piece& piece : pieces) {
            const auto points = piece_points(graph_, piece.road, piece.from, piece.to);
            auto first = points.begin();
            if (!path.points.empty() && *first == path.points.back()) ++first;
            path.points.insert(path.points.end(), first, points.end());
            const float stretch = std::fabs(piece.to - piece.from);
            path.length += stretch;
            if (shortest_) path.time += stretch / (roads_[piece.road].speed() / 3.6f);
        }
        if (!shortest_) path.time = best_->cost;
        return path;
    }

    const RoadGraph& graph_;
    const std::span<const Road> roads_;
    const RoadSnap& start_;
    const RoadSnap& end_;
    const bool shortest_;
    SearchStates states_;
    NodeMarks marks_;
    StateQueue queue_;
    std::optional<Finish> best_;
    SearchedArea* const searched_;
};

}  // namespace

std::optional<RoadPath> find_fastest_way(const RoadGraph& graph, const RoadSnap& start,
                                         const RoadSnap& end, SearchedArea* searched) {
    return Search(graph, start, end, false, searched).run();
}

std::optional<RoadPath> find_shortest_way(const RoadGraph& graph, const RoadSnap& start,
                                          const RoadSnap& end, SearchedArea* searched) {
    return Search(graph, start, end, true, searched).run();
}

MapPoint point_at_position(const RoadGraph& graph, std::uint32_t road_id, float position) {
    const Road& road = graph.roads()[road_id];
    const RoadPoints points = graph.points_of(road);
    const std::vector<float> metres = graph.metres_of(road);
    const auto below = static_cast<std::size_t>(
        std::lower_bound(metres.begin(), metres.end(), position) - metres.begin());
    const std::size_t k = std::clamp<std::size_t>(below, 1, points.size() - 1);
    float f = 0;
    if (metres[k - 1] < metres[k]) f = (position - metres[k - 1]) / (metres[k] - metres[k - 1]);
    return point_between(points[k - 1], points[k], f);
}

std::vector<MapPoint> piece_points(const RoadGraph& graph, std::uint32_t road_id, float from,
                                   float to) {
    const float low = std::min(from, to);
    const float high = std::max(from, to);
    const Road& road = graph.roads()[road_id];
    const RoadPoints points = graph.points_of(road);
    const std::vector<float> metres = graph.metres_of(road);
    std::vector<MapPoint> result{point_at_position(graph, road_id, low)};
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (metres[i] > low && metres[i] < high) result.push_back(points[i]);
    }
    result.push_back(point_at_position(graph, road_id, high));
    if (to < from) std::reverse(result.begin(), result.end());
    return result;
}

}  // namespace tarnwick::roads
