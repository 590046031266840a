/*
 * Replays a tile's ready-made merge plan on the shared road graph and logs the arcs that had to be
 * left out. The plan speaks in tile terms (line, piece and node indices), and the applier turns
 * each into a graph id through lookup lists it fills as it goes, with kNone marking whatever the
 * graph refused. The order matters: roads need the node ids and the stored points, arcs need the
 * road ids, and restrictions are found by searching the arcs just added. The graph's skip counters
 * run on over all tiles, so the log line comes from their difference before and after one tile.
 */
#include "roads/tile_merge.hpp"

#include <optional>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "roads/log.hpp"

namespace tarnwick::roads {
namespace {

// Carries a tile's plan out on the graph: its nodes, its lines' points, its roads and their grid
// cells, its arcs, then its turn restrictions. The graph may refuse points, roads or arcs once it
// is full: an arc whose road could not be added counts as off its road, one its node has no room
// for as beyond the node's room, as they would had they been added one by one.
class PlanApplier {
  public:
    // The tile must have NOD data, since `*tile.nod` is read here. The road count has to be taken
    // before any road is added, because the ids of this tile's roads are worked out from it.
    PlanApplier(RoadGraph& graph, const RoutingTile& tile, const TileMergePlan& plan)
        : graph_(graph),
          plan_(plan),
          network_(*tile.nod),
          first_road_(static_cast<std::uint32_t>(graph.roads().size())) {}

    // Looking ahead goes in two stages: a node's slot is asked for 16 rounds early and the node
    // behind it 8 rounds early, so the slot has had eight rounds to arrive.
    static constexpr std::size_t slots_ahead = 16;
    static constexpr std::size_t nodes_ahead = 8;

    void apply() {
        add_nodes();
        std::vector<std::uint32_t> line_at(plan_.lines.size(), kNone);
        for (std::size_t l = 0; l < plan_.lines.size(); ++l) {
            const TileMergePlan::Line& line = plan_.lines[l];
            // A stored line answers the graph index of its first point. A refused one stays kNone,
            // which drops every piece cut from it below.
            if (const auto stored = graph_.add_points(
                    std::span<const MapPoint>(plan_.points).subspan(line.first, line.count))) {
                line_at[l] = *stored;
            }
        }
        road_of_.assign(plan_.pieces.size(), kNone);
        // The roads go in together, in the order they were cut; a piece whose line found no
        // room has none.
        std::vector<Road> roads;
        std::vector<std::uint32_t> piece_of_road;
        roads.reserve(plan_.pieces.size());
        piece_of_road.reserve(plan_.pieces.size());
        for (std::uint32_t p = 0; p < plan_.pieces.size(); ++p) {
            const TileMergePlan::Piece& piece = plan_.pieces[p];
            if (line_at[piece.line] == kNone) continue;
            // `low` counts from the start of the line, so a line stored at point 500 with `low` 3
            // and four points gives a road along points 503 to 506.
            roads.push_back(RoadGraph::road_along(
                RoadStretch{
                    .first_point = line_at[piece.line] + piece.low,
                    .point_count = piece.point_count,
                    .reversed = piece.reversed,
                    .first_node = graph_node_[piece.first_node],
                    .last_node = graph_node_[piece.last_node],
                    .speed_class = piece.speed_class,
                    .one_way = piece.one_way,
                    .flags = piece.flags,
                    .in_grid = false,
                },
                piece.length));
            piece_of_road.push_back(p);
        }
        // Only the first `added` roads got in. With piece 1 lacking its line, `piece_of_road` is
        // 0, 2, 3, 4; if three are added from id 100, pieces 0, 2 and 3 become roads 100, 101 and
        // 102, while 1 and 4 stay kNone.
        const std::size_t added = graph_.add_roads(roads);
        for (std::size_t k = 0; k < added; ++k) {
            road_of_[piece_of_road[k]] = first_road_ + static_cast<std::uint32_t>(k);
            road_net_offsets_.push_back(plan_.pieces[piece_of_road[k]].net_offset);
        }
        // The plan's entries name pieces. Road ids rise with piece numbers, so swapping them in
        // keeps each cell's roads in order.
        std::vector<GridEntry> grid;
        grid.reserve(plan_.grid.size());
        for (const GridEntry& entry : plan_.grid) {
            if (road_of_[entry.road] != kNone) grid.push_back({entry.cell, road_of_[entry.road]});
        }
        graph_.add_to_grid(grid);
        for (const TileMergePlan::ArcStep& step : plan_.arcs) {
            const std::uint32_t road = road_of_[step.piece];
            // Checked before the step's use, so an arc that repeats another or runs against a
            // one-way road is counted here too when its road is missing.
            if (road == kNone) {
                ++graph_.arcs_off_their_road;
                continue;
            }
            if (step.use != TileMergePlan::ArcUse::add) continue;
            if (!graph_.add_arc(graph_node_[step.from],
                                {graph_node_[step.to], road, step.forward})) {
                ++graph_.arcs_beyond_node_room;
            }
        }
        // These were counted during planning; the arcs off their road add to those the loop above
        // has just counted.
        graph_.arcs_without_line += plan_.arcs_without_line;
        graph_.arcs_off_their_road += plan_.arcs_off_their_road;
        graph_.arcs_over_junctions += plan_.arcs_over_junctions;
        graph_.arcs_on_overlong_roads += plan_.arcs_on_overlong_roads;
        for (const NodRestriction& restriction : network_.restrictions)
            place_restriction(restriction);
    }

  private:
    void add_nodes() {
        graph_node_.reserve(network_.nodes.size());
        const std::vector<NodNode>& nodes = network_.nodes;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            // Each lookup lands somewhere at random in the node index: the next ones are asked
            // for ahead.
            if (i + slots_ahead < nodes.size()) {
                detail::GraphAhead::node_slot(
                    graph_, {nodes[i + slots_ahead].latitude, nodes[i + slots_ahead].longitude});
            }
            if (i + nodes_ahead < nodes.size()) {
                detail::GraphAhead::slot_node(
                    graph_, {nodes[i + nodes_ahead].latitude, nodes[i + nodes_ahead].longitude});
            }
            const NodNode& node = nodes[i];
            // Tile nodes at the same position share one graph node, so an id may stand in
            // `graph_node_` more than once.
            const std::uint32_t id = graph_.node_id_at({node.latitude, node.longitude});
            graph_node_.push_back(id);
            if (node.boundary) graph_.mark_border_node(id);
        }
    }

    // The road of this tile with that NET offset on which an arc leads from one node to another.
    std::optional<std::uint32_t> step_road(std::uint32_t from, std::uint32_t to,
                                           std::uint32_t net_offset) const {
        for (const RoadArc arc : graph_.arcs_of(from)) {
            // Roads below `first_road_` came from tiles merged earlier. Testing that first also
            // keeps the unsigned subtraction from wrapping round.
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
        // A path of n roads has n + 1 nodes, and a turn needs at least two roads, so `steps[k -
        // 2]` below exists.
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
        // Only a missing last road is counted as not placed; a gap earlier in the path drops the
        // restriction uncounted.
        if (!steps[k - 1]) {
            ++graph_.restrictions_not_placed;
            return;
        }
        for (const auto& step : steps) {
            if (!step) return;
        }
        // The key is the last turn of the path: the node before the end, the road into it and the
        // road out. For nodes A, B, C, D it is C with the second and third roads.
        const TurnKey key{graph_node_[restriction.nodes[k - 1]], *steps[k - 2], *steps[k - 1]};
        if (k == 2) {
            graph_.set_two_road_turn(key, restriction.exceptions);
            return;
        }
        LongerTurn turn{{}, restriction.exceptions};
        // Runs from k - 3 down to 0, the road nearest the turn first: with four roads, steps 1 and
        // then 0.
        for (std::size_t l = k - 2; l-- > 0;)
            turn.earlier_roads.push_back(*steps[l]);
        graph_.add_longer_turn(key, std::move(turn));
    }

    RoadGraph& graph_;
    const TileMergePlan& plan_;
    const NodNetwork& network_;
    // Roads cut from this tile have ids from here on, and these NET offsets in order.
    const std::uint32_t first_road_;
    std::vector<std::uint32_t> road_net_offsets_;
    std::vector<std::uint32_t> graph_node_;  // by tile node
    std::vector<std::uint32_t> road_of_;     // by planned piece, or none
};

}  // namespace

std::string detail::skipped_arcs_message(std::string_view tile_name,
                                         const SkippedArcCounts& counts) {
    // Once either cap is met, all four counts are given, even those that are zero.
    if (counts.beyond_node_room > 0 || counts.on_overlong_roads > 0) {
        return fmt::format(
            "roads: tile {}: {} arcs name a road the tile has no line for, {} lie "
            "off their road, {} are beyond the {} arcs a node may hold and {} lie "
            "on roads of more than {} points; they are left out of routing",
            tile_name, counts.without_line, counts.off_their_road, counts.beyond_node_room,
            RoadGraph::most_arcs_a_node, counts.on_overlong_roads, RoadGraph::most_road_points);
    }
    if (counts.without_line > 0 || counts.off_their_road > 0) {
        return fmt::format(
            "roads: tile {}: {} arcs name a road the tile has no line for and {} "
            "lie off their road; they are left out of routing",
            tile_name, counts.without_line, counts.off_their_road);
    }
    return {};
}

// Merging changes the graph without any locking here. A tile without NOD data is not counted in
// `tiles_added` either.
void add_tile_to_graph(RoadGraph& graph, const RoutingTile& tile) {
    if (!tile.nod) return;
    const auto counts_now = [&graph] {
        return detail::SkippedArcCounts{graph.arcs_without_line, graph.arcs_off_their_road,
                                        graph.arcs_beyond_node_room, graph.arcs_on_overlong_roads};
    };
    // Must be read before the plan is applied: if `arcs_without_line` goes from 40 to 43, the
    // message reports 3 for this tile. Arcs replaced by those between neighbouring junctions are
    // not compared, so they cause no log line.
    const detail::SkippedArcCounts before = counts_now();
    if (tile.merge_plan) {
        PlanApplier(graph, tile, *tile.merge_plan).apply();
    } else {
        // The applier keeps only a reference to the plan, so it needs this local to live until
        // `apply` returns.
        const TileMergePlan plan = plan_tile_merge(tile);
        PlanApplier(graph, tile, plan).apply();
    }
    ++graph.tiles_added;
    const detail::SkippedArcCounts after = counts_now();
    const std::string message = detail::skipped_arcs_message(
        tile.name,
        {after.without_line - before.without_line, after.off_their_road - before.off_their_road,
         after.beyond_node_room - before.beyond_node_room,
         after.on_overlong_roads - before.on_overlong_roads});
    if (!message.empty()) log_map_problem("tile arcs skipped", message);
}

}  // namespace tarnwick::roads
