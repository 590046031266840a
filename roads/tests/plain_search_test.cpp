// The road search against the same algorithm written as plainly as it can be: a hash map of
// states and a binary heap of (key, state id), every arc of every popped state followed. The
// search's queue, its look-ahead and its skipping of arcs that an earlier expansion from the node
// served must never change a way found: on random networks with one-way roads, dead ends, loop
// roads, unusable roads, turn restrictions of two and of more roads, and many equal costs, both
// give the very same points, length and time.
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <queue>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "roads/road_graph.hpp"
#include "roads/road_search.hpp"
#include "roads/snapping.hpp"

namespace tarnwick::roads {
namespace {

using PlainRecord = SearchState;
using PlainRecords = std::unordered_map<std::uint32_t, PlainRecord>;

// A state is a road with a direction, numbered road * 2 + 1 forwards and road * 2 backwards, and
// its record says at which node it ends and from which state it came. Only references to the graph
// and the snaps are kept, so these must outlive the object. Each object is for one run, since the
// records, the queue and the best way are not cleared.
class PlainSearch {
  public:
    PlainSearch(const RoadGraph& graph, const RoadSnap& start, const RoadSnap& end, bool shortest)
        : graph_(graph), start_(start), end_(end), shortest_(shortest) {}

    std::optional<RoadPath> run() {
        const std::uint32_t s = start_.road;
        const std::uint32_t e = end_.road;
        const float p = start_.position;
        const float q = end_.position;
        const Road& start_road = road(s);
        // A one-way road can be followed directly only when the end is not behind the start;
        // otherwise the way must leave the road and come back. The direct way is only a first
        // candidate, and a cheaper one round other roads can still replace it.
        if (s == e && (p <= q || !start_road.one_way) && start_road.usable()) {
            best_ = Best{true, kNone, false, cost(start_road, std::fabs(q - p))};
        }
        if (start_road.usable()) {
            // The first states cost only the rest of the start road. From position 40 on a road of
            // 100 m, forwards costs 60 m and backwards 40 m.
            enter(s * 2 + 1, cost(start_road, start_road.length - p), kNone, start_road.last_node);
            if (!start_road.one_way)
                enter(s * 2, cost(start_road, p), kNone, start_road.first_node);
        }
        while (!queue_.empty()) {
            const auto [key, state] = queue_.top();
            queue_.pop();
            // A copy, so that records written while the arcs are followed cannot change the one
            // being expanded.
            const PlainRecord record = records_.at(state);
            const double key_cost = static_cast<double>(key) / 1000;
            // The key includes the estimate of what is still to go, and keys come out in rising
            // order, so no state left can give a cheaper way. This holds as long as the estimate
            // is not above the true cost.
            if (best_ && best_->cost <= key_cost) break;
            // A state entered again at a lower cost leaves its old entry in the queue, and this
            // drops it. With a cost and estimate of 12.3456 s the current key reads as 12.345 and
            // passes, while an older 13.000 does not.
            if (key_cost > record.cost + estimate(record.node) + 0.001) continue;
            finish(state, record);
            for (const RoadArc arc : graph_.arcs_of(record.node)) {
                if (arc.road != record.road) {
                    if (!turn_allowed(state, record.node, record.road, arc.road)) continue;
                } else if (graph_.arc_count(record.node) >= 2 &&
                           road(arc.road).first_node != road(arc.road).last_node) {
                    continue;
                }
                if (!road(arc.road).usable()) continue;
                const std::uint32_t next = arc.road * 2 + (arc.forward ? 1 : 0);
                const double next_cost = record.cost + cost(road(arc.road), road(arc.road).length);
                const auto found = records_.find(next);
                // At equal cost the way found first stays. With many equal costs this decides
                // which points come out, so it must match the road search.
                if (found != records_.end() && found->second.cost <= next_cost) continue;
                enter(next, next_cost, state, arc.target);
            }
        }
        if (!best_) return std::nullopt;
        return path();
    }

  private:
    // For a direct way, state stays kNone and there is no chain to follow. Otherwise state is the
    // last one before the end road, and forward tells which way the end road is then travelled.
    struct Best {
        bool direct = false;
        std::uint32_t state = kNone;
        bool forward = false;
        double cost = 0;
    };

    const Road& road(std::uint32_t id) const { return graph_.roads()[id]; }
    float cost(const Road& road, float metres) const {
        // The shortest way is found with one fixed speed of 128 km/h for each road, so cost grows
        // with length alone: 1000 m cost 28.125 s. The fastest way at 50 km/h would cost 72 s for
        // the same stretch.
        if (shortest_) return metres / 35.555557f;
        return metres / (road.speed() / 3.6f);
    }
    double estimate(std::uint32_t node) const {
        // The straight line at 128 km/h, which stays a lower bound as long as no road is faster
        // than that.
        return map_distance_metres(graph_.node_position(node), end_.point) / 35.55555555555556;
    }
    static std::uint64_t key_of(double cost) {
        const double scaled = cost * 1000;
        // Written as a negation so that NaN gives 0 as well as negative values. From 2^64 upwards
        // the conversion to an integer would be undefined, so the key stops at the greatest value.
        if (!(scaled > 0)) return 0;
        if (scaled >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
        return static_cast<std::uint64_t>(scaled);
    }
    void enter(std::uint32_t state, double cost, std::uint32_t previous, std::uint32_t node) {
        records_[state] = {cost, previous, node, state >> 1, (state & 1) != 0};
        // The old entry of a state entered again is left in the queue, as a binary heap cannot
        // find it cheaply. Entries with equal keys are ordered by state id, the lowest first.
        queue_.push({key_of(cost + estimate(node)), state});
    }

    bool turn_allowed(std::uint32_t current, std::uint32_t node, std::uint32_t from,
                      std::uint32_t to) const {
        const TurnKey key{node, from, to};
        // Bit 0 of the exceptions frees this vehicle from the restriction, so the turn is refused
        // only when the bit is clear.
        if (const TurnExceptions* two = graph_.two_road_turn(key); two && !(two->vehicles & 1)) {
            return false;
        }
        const std::vector<LongerTurn>* longer = graph_.longer_turns(key);
        if (!longer) return true;
        for (const LongerTurn& turn : *longer) {
            if (turn.exceptions.vehicles & 1) continue;
            // Without earlier roads there is nothing more to match, so the turn is forbidden
            // whichever way led here.
            if (turn.earlier_roads.empty()) return false;
            bool applies = true;
            std::uint32_t state = current;
            // The earlier roads are listed from the nearest one backwards, and each step goes to
            // the previous state of the current one. The chain is read from the records as they
            // stand now.
            for (const std::uint32_t earlier : turn.earlier_roads) {
                const auto here = records_.find(state);
                state = here == records_.end() ? kNone : here->second.previous;
                const auto back = records_.find(state);
                // A way that began too recently to hold all the earlier roads ends here, and the
                // restriction does not apply to it.
                if (back == records_.end() || back->second.road != earlier) {
                    applies = false;
                    break;
                }
            }
            if (applies) return false;
        }
        return true;
    }

    void finish(std::uint32_t state, const PlainRecord& record) {
        const std::uint32_t e = end_.road;
        const Road& end_road = road(e);
        // Reaching the end road from itself means going on round it, which is possible only for a
        // loop road. From another road, the turn onto it is checked like one in the main loop.
        const bool tried = record.road != e ? turn_allowed(state, record.node, record.road, e)
                                            : end_road.first_node == end_road.last_node;
        if (!tried || !end_road.usable()) return;
        std::optional<float> forward;
        std::optional<float> backward;
        if (record.node == end_road.first_node) forward = cost(end_road, end_.position);
        if (record.node == end_road.last_node && !end_road.one_way) {
            backward = cost(end_road, end_road.length - end_.position);
        }
        if (!forward && !backward) return;
        // Both directions are possible only when the end road is a loop. With 300 m and the end at
        // 200 m, forwards costs 200 m and backwards 100 m, so backwards wins; a tie goes forwards.
        const bool take_backward = backward && (!forward || *forward > *backward);
        const double total = record.cost + (take_backward ? *backward : *forward);
        // Only a strictly cheaper way replaces the best, so the first of several equal ones stays.
        if (!best_ || total < best_->cost) best_ = Best{false, state, !take_backward, total};
    }

    RoadPath path() const {
        struct Piece {
            std::uint32_t road;
            float from;
            float to;
        };
        std::vector<Piece> pieces;
        if (best_->direct) {
            // On a two-way road the end may lie before the start; the piece then runs from the
            // higher position to the lower.
            pieces.push_back({start_.road, start_.position, end_.position});
        } else {
            std::vector<std::uint32_t> chain;
            for (std::uint32_t state = best_->state; state != kNone;
                 state = records_.at(state).previous) {
                // The links lead from the end to the start, so each state goes in at the front to
                // give the order of travel.
                chain.insert(chain.begin(), state);
            }
            for (std::size_t i = 0; i < chain.size(); ++i) {
                const PlainRecord& record = records_.at(chain[i]);
                const float length = road(record.road).length;
                // Only the first road starts in the middle; each later one is covered whole, from
                // 0 to its length or from its length to 0. The end road is added after them:
                // entered backwards at 80 m with the end at 30 m, it gives 50 m.
                const float from = i == 0 ? start_.position : (record.forward ? 0 : length);
                pieces.push_back({record.road, from, record.forward ? length : 0});
            }
            const float end_length = road(end_.road).length;
            pieces.push_back({end_.road, best_->forward ? 0 : end_length, end_.position});
        }
        RoadPath path;
        for (const Piece& piece : pieces) {
            const auto points = piece_points(graph_, piece.road, piece.from, piece.to);
            auto first = points.begin();
            // Neighbouring pieces share the point of their junction, which must appear only once.
            if (!path.points.empty() && *first == path.points.back()) ++first;
            path.points.insert(path.points.end(), first, points.end());
            const float stretch = std::fabs(piece.to - piece.from);
            path.length += stretch;
            // The cost of the shortest way rests on the fixed speed, so its time is added up from
            // the real speed of each road. For the fastest way the cost already is the time.
            if (shortest_) path.time += stretch / (road(piece.road).speed() / 3.6f);
        }
        if (!shortest_) path.time = best_->cost;
        return path;
    }

    const RoadGraph& graph_;
    const RoadSnap& start_;
    const RoadSnap& end_;
    const bool shortest_;
    PlainRecords records_;
    // The greater comparison turns the queue into one that gives the smallest pair first, by key
    // and then by state id.
    std::priority_queue<std::pair<std::uint64_t, std::uint32_t>,
                        std::vector<std::pair<std::uint64_t, std::uint32_t>>, std::greater<>>
        queue_;
    std::optional<Best> best_;
};

// A random network on a small grid. With `even`, junctions sit exactly on the grid and every
// road has one speed, so that many ways cost the same and the order of equal keys decides.
struct Network {
    RoadGraph graph;
    // Holds each road at both its ends, even a one-way road at the node it cannot be entered from.
    std::vector<std::vector<std::uint32_t>> roads_at;  // by node
};

void add_network_road(Network& network, std::vector<MapPoint> points, std::uint32_t first,
                      std::uint32_t last, bool one_way, std::uint8_t speed_class,
                      std::uint8_t flags) {
    RoadDraft draft;
    draft.points = std::move(points);
    draft.first_node = first;
    draft.last_node = last;
    draft.one_way = one_way;
    draft.speed_class = speed_class;
    draft.flags = flags;
    const std::uint32_t id = *network.graph.add_road(draft);
    // An arc holds the node it leads to, the road, and whether it runs along the road's own
    // direction. A one-way road gets no arc back.
    network.graph.add_arc(first, {last, id, true});
    if (!one_way) network.graph.add_arc(last, {first, id, false});
    // Dead ends make new nodes after the grid is complete, so the list may have to grow.
    if (network.roads_at.size() < network.graph.node_count())
        network.roads_at.resize(network.graph.node_count());
    network.roads_at[first].push_back(id);
    if (last != first) network.roads_at[last].push_back(id);
}

Network random_network(std::mt19937& random, bool even) {
    Network network;
    const int side = 3 + static_cast<int>(random() % 4);
    const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    // Nodes of an uneven network move by up to 40 units, much less than the 300 between them, so
    // the grid keeps its shape.
    const auto jitter = [&] { return even ? 0 : static_cast<std::int32_t>(random() % 81) - 40; };
    std::vector<std::uint32_t> grid;
    for (int row = 0; row < side; ++row) {
        for (int column = 0; column < side; ++column) {
            grid.push_back(
                network.graph.node_id_at({row * 300 + jitter(), column * 300 + jitter()}));
        }
    }
    network.roads_at.resize(network.graph.node_count());
    const auto speed = [&] { return static_cast<std::uint8_t>(even ? 3 : random() % 8); };
    const auto flags = [&] { return static_cast<std::uint8_t>(chance(5) ? 1 : 0); };
    for (int row = 0; row < side; ++row) {
        for (int column = 0; column < side; ++column) {
            const std::uint32_t here = grid[row * side + column];
            for (const auto& [down, right] : {std::pair{1, 0}, std::pair{0, 1}}) {
                if (row + down >= side || column + right >= side || !chance(80)) continue;
                std::uint32_t there = grid[(row + down) * side + column + right];
                std::uint32_t from = here;
                // Swapping the ends half the time lets one-way roads run up and left as well as
                // down and right.
                if (chance(50)) std::swap(from, there);
                std::vector<MapPoint> points{network.graph.node_position(from)};
                if (!even && chance(30)) {
                    const MapPoint a = network.graph.node_position(from);
                    const MapPoint b = network.graph.node_position(there);
                    // Moves the middle off the straight line, so the road is longer than the
                    // distance between its ends and the estimate falls short of its cost.
                    points.push_back({(a.first + b.first) / 2 + 60, (a.second + b.second) / 2});
                }
                points.push_back(network.graph.node_position(there));
                add_network_road(network, std::move(points), from, there, chance(20), speed(),
                                 flags());
            }
        }
    }
    for (const std::uint32_t node : grid) {
        const MapPoint at = network.graph.node_position(node);
        if (chance(8)) {  // a loop road back to its own node
            add_network_road(network,
                             {at, {at.first + 60, at.second}, {at.first + 60, at.second + 60}, at},
                             node, node, chance(30), speed(), 0);
        }
        if (chance(10)) {  // a dead end
            const std::uint32_t end = network.graph.node_id_at({at.first + 100, at.second + 130});
            add_network_road(network, {at, network.graph.node_position(end)}, node, end, false,
                             speed(), 0);
        }
    }
    // Turn restrictions: from a road into a node onto another road out of it, some with an
    // earlier road before the from road, some waived for the vehicle (bit 0 set).
    for (int i = 0; i < side; ++i) {
        const std::uint32_t via = grid[random() % grid.size()];
        const auto& roads = network.roads_at[via];
        if (roads.size() < 2) continue;
        // Both roads are drawn freely, so some restrictions never act: the two may be the same
        // road, which the turn check is not asked about, or a one-way road may not lead into the
        // node.
        const std::uint32_t from = roads[random() % roads.size()];
        const std::uint32_t to = roads[random() % roads.size()];
        const TurnExceptions exceptions{0, static_cast<std::uint8_t>(chance(20) ? 1 : 0)};
        if (chance(50)) {
            network.graph.set_two_road_turn({via, from, to}, exceptions);
            continue;
        }
        const Road& from_road = network.graph.roads()[from];
        const std::uint32_t before =
            from_road.first_node == via ? from_road.last_node : from_road.first_node;
        const auto& earlier = network.roads_at[before];
        LongerTurn turn{{}, exceptions};
        // In the one case in five where no earlier road is added, the longer turn forbids the turn
        // outright.
        if (!earlier.empty() && chance(80))
            turn.earlier_roads.push_back(earlier[random() % earlier.size()]);
        network.graph.add_longer_turn({via, from, to}, std::move(turn));
    }
    return network;
}

RoadSnap random_snap(const RoadGraph& graph, std::mt19937& random) {
    const auto road = static_cast<std::uint32_t>(random() % graph.roads().size());
    const float length = graph.roads()[road].length;
    float position = 0;
    // Half of the snaps lie exactly at an end of their road, where a stretch of length 0 arises,
    // and the rest somewhere along it in steps of a thousandth.
    switch (random() % 4) {
        case 0:
            break;
        case 1:
            position = length;
            break;
        default:
            position = length * static_cast<float>(random() % 1000) / 1000;
    }
    return {point_at_position(graph, road, position), road, position, 0};
}

void expect_same_ways(const RoadGraph& graph, std::mt19937& random, int pairs) {
    for (int i = 0; i < pairs; ++i) {
        const RoadSnap start = random_snap(graph, random);
        const RoadSnap end = random_snap(graph, random);
        for (const bool shortest : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "pair " << i << (shortest ? ", shortest" : ""));
            const auto want = PlainSearch(graph, start, end, shortest).run();
            const auto got = shortest ? find_shortest_way(graph, start, end)
                                      : find_fastest_way(graph, start, end);
            // Must stop the test here, as a way found by only one side would be read below without
            // existing.
            ASSERT_EQ(got.has_value(), want.has_value());
            if (!want) continue;
            EXPECT_EQ(got->points, want->points);
            // Lengths and times are compared exactly, without a tolerance. PlainSearch must
            // therefore use the same mix of float and double, and add in the same order, as the
            // road search.
            EXPECT_EQ(got->length, want->length);
            EXPECT_EQ(got->time, want->time);
        }
    }
}

TEST(PlainSearch, SameWaysOnRandomNetworks) {
    std::mt19937 random(20261214);
    for (int network_number = 0; network_number < 300; ++network_number) {
        SCOPED_TRACE(::testing::Message() << "network " << network_number);
        // Networks with an even number are the regular ones where many ways cost the same; the
        // others have shifted nodes, bends and mixed speeds.
        Network network = random_network(random, network_number % 2 == 0);
        // The generator runs on, so the pairs tried after laying out the arcs are new ones; each
        // is still checked against the plain search on the same graph.
        expect_same_ways(network.graph, random, 6);
        // Laid out, the arcs carry their roads' data with them; the ways must not change.
        network.graph.lay_out_arcs();
        expect_same_ways(network.graph, random, 6);
    }
}

}  // namespace
}  // namespace tarnwick::roads
