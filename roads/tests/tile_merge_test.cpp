// Merging loaded tiles into the road graph: nodes shared between tiles, roads cut from the road
// lines between nodes, arcs by direction, turn restrictions, and what is counted and logged when
// arcs cannot be placed. The tiles are made in memory.
#include "roads/tile_merge.hpp"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "roads/log.hpp"
#include "roads/tests/drawn_graph.hpp"
#include "roads/tests/log_capture.hpp"

namespace tarnwick::roads {
namespace {

using testing::arcs_of;

using testing::capture_roads_log;
using testing::roads_log_lines;

using detail::ArcOnLine;
using detail::assemble_road_line;
using detail::LinePoints;
using detail::match_arc_to_line;
using detail::nearest_line_points;
using detail::tile_line_key;
using detail::TileLines;

// A tile whose roads are given as lines by NET offset, each line one RGN polyline.
struct DrawnTile {
    std::vector<NodNode> nodes;
    std::map<std::uint32_t, std::vector<MapPoint>> lines;
    std::vector<NodArc> arcs;
    std::vector<NodRestriction> restrictions = {};
    std::unordered_map<std::uint32_t, NodRoadClass> classes = {};
};

RoutingTile make_tile(const DrawnTile& drawing, std::string name = "TILE") {
    RoutingTile tile;
    tile.name = std::move(name);
    tile.nod = NodNetwork{drawing.nodes, drawing.arcs, drawing.restrictions, drawing.classes, 0};
    std::uint8_t index = 1;
    for (const auto& [net, points] : drawing.lines) {
        RgnLine line;
        line.points = points;
        line.label = net;
        line.net = true;
        line.subdivision = 1;
        line.index = index;
        tile.lines.push_back(line);
        tile.roads[net] = NetRoad{{{1, index}}, std::nullopt, std::nullopt, 0};
        ++index;
    }
    return tile;
}

std::vector<MapPoint> points_of(const RoadGraph& graph, std::uint32_t road) {
    const RoadPoints points = graph.points_of(graph.roads()[road]);
    std::vector<MapPoint> result;
    for (std::size_t i = 0; i < points.size(); ++i)
        result.push_back(points[i]);
    return result;
}

TEST(AddTileToGraph, TwoWayRoadIsOneRoadWithAnArcEachWay) {
    RoadGraph graph;
    // The line runs from B to A; the arcs say A to B is backward along it.
    add_tile_to_graph(graph, make_tile({.nodes = {{0, 0}, {0, 300}},
                                        .lines = {{0x10, {{0, 300}, {5, 150}, {0, 0}}}},
                                        .arcs = {{0, 1, 0x10, 0, 0}, {1, 0, 0x10, 0, 1}}}));
    ASSERT_EQ(graph.roads().size(), 1u);
    const Road& road = graph.roads()[0];
    EXPECT_EQ(road.first_node, 1u);
    EXPECT_EQ(road.last_node, 0u);
    EXPECT_EQ(points_of(graph, 0), (std::vector<MapPoint>{{0, 300}, {5, 150}, {0, 0}}));
    EXPECT_EQ(arcs_of(graph, 0), (std::vector<RoadArc>{{1, 0, false}}));
    EXPECT_EQ(arcs_of(graph, 1), (std::vector<RoadArc>{{0, 0, true}}));
    EXPECT_EQ(road.speed(), 32.0f) << "speed class 1 without NOD or NOD2 class";
    EXPECT_FALSE(road.one_way);
    EXPECT_FLOAT_EQ(road.length, static_cast<float>(map_distance_metres({0, 300}, {5, 150}) +
                                                    map_distance_metres({5, 150}, {0, 0})));
    EXPECT_EQ(graph.tiles_added, 1u);
}

// Nodes are told apart by position, as the graph tells them apart: two nodes of one tile at one
// place are one node, and their arcs along the same road the same way are one arc.
TEST(AddTileToGraph, NodesOfATileAtOnePlaceAreOneNode) {
    RoadGraph graph;
    add_tile_to_graph(graph, make_tile({.nodes = {{0, 0}, {0, 300}, {0, 0}},
                                        .lines = {{0x10, {{0, 0}, {0, 300}}}},
                                        .arcs = {{0, 1, 0x10, 0, 1},
                                                 {2, 1, 0x10, 0, 1},
                                                 {1, 2, 0x10, 0, 0},
                                                 {1, 0, 0x10, 0, 0}}}));
    EXPECT_EQ(graph.node_count(), 2u);
    ASSERT_EQ(graph.roads().size(), 1u);
    EXPECT_EQ(arcs_of(graph, 0), (std::vector<RoadArc>{{1, 0, true}}));
    EXPECT_EQ(arcs_of(graph, 1), (std::vector<RoadArc>{{0, 0, false}}));
}

// A road is listed once in every grid cell it passes, after the roads added before it.
TEST(AddTileToGraph, RoadsEnterTheGridCellsTheyPass) {
    RoadGraph graph;
    add_tile_to_graph(
        graph,
        make_tile({.nodes = {{0, 0}, {0, 5000}, {10, 4100}, {10, 4200}, {20, 100}, {20, 200}},
                   .lines = {{0x10, {{0, 0}, {0, 5000}}},
                             {0x20, {{10, 4100}, {10, 4200}}},
                             {0x30, {{20, 100}, {20, 5000}, {20, 200}}}},
                   .arcs = {{0, 1, 0x10, 0, 1}, {2, 3, 0x20, 0, 1}, {4, 5, 0x30, 0, 1}}}));
    ASSERT_EQ(graph.roads().size(), 3u);
    const auto cell = [&](std::int32_t longitude_cell) {
        const auto roads = graph.grid_cell(0, longitude_cell);
        return std::vector<std::uint32_t>(roads.begin(), roads.end());
    };
    EXPECT_EQ(cell(0), (std::vector<std::uint32_t>{0, 2}));
    EXPECT_EQ(cell(1), (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(AddTileToGraph, OneWayRoadHasOnlyItsForwardArc) {
    RoadGraph graph;
    add_tile_to_graph(graph, make_tile({.nodes = {{0, 0}, {0, 300}},
                                        .lines = {{0x10, {{0, 0}, {0, 300}}}},
                                        .arcs = {{0, 1, 0x10, 0, 1}, {1, 0, 0x10, 0, 0}},
                                        .classes = {{0x10, {.one_way = 1, .speed_class = 5}}}}));
    ASSERT_EQ(graph.roads().size(), 1u);
    EXPECT_TRUE(graph.roads()[0].one_way);
    EXPECT_EQ(graph.roads()[0].speed(), 91.0f);
    EXPECT_EQ(graph.arc_count(0), 1u);
    EXPECT_EQ(graph.arc_count(1), 0u);
}

TEST(AddTileToGraph, ClassComesFromNodElseFromNet) {
    const struct {
        std::optional<NodRoadClass> nod;
        std::optional<std::uint8_t> nod2_road_byte;
        std::uint8_t net_flags;
        float speed;
        bool one_way;
        std::uint8_t flags;
    } cases[] = {
        {NodRoadClass{.one_way = 0, .speed_class = 7, .access = 0x41}, 0x0A, 0x02, 128, false,
         0x41},
        {std::nullopt, 0x0A, 0x02, 91, true, 0},
        {std::nullopt, std::nullopt, 0x00, 32, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << &c - &cases[0]);
        DrawnTile drawing{.nodes = {{0, 0}, {0, 300}},
                          .lines = {{0x10, {{0, 0}, {0, 300}}}},
                          .arcs = {{0, 1, 0x10, 0, 1}}};
        if (c.nod) drawing.classes[0x10] = *c.nod;
        RoutingTile tile = make_tile(drawing);
        tile.roads[0x10].nod2_road_byte = c.nod2_road_byte;
        tile.roads[0x10].flags = c.net_flags;
        RoadGraph graph;
        add_tile_to_graph(graph, tile);
        ASSERT_EQ(graph.roads().size(), 1u);
        EXPECT_EQ(graph.roads()[0].speed(), c.speed);
        EXPECT_EQ(graph.roads()[0].one_way, c.one_way);
        EXPECT_EQ(graph.roads()[0].flags, c.flags);
    }
}

TEST(AddTileToGraph, TilesShareNodesAtTheSamePosition) {
    RoadGraph graph;
    const NodNode shared{0, 300, true};
    add_tile_to_graph(graph, make_tile({.nodes = {{0, 0}, shared},
                                        .lines = {{0x10, {{0, 0}, {0, 300}}}},
                                        .arcs = {{0, 1, 0x10, 0, 1}, {1, 0, 0x10, 0, 0}}}));
    add_tile_to_graph(graph, make_tile({.nodes = {shared, {0, 600}},
                                        .lines = {{0x10, {{0, 300}, {0, 600}}}},
                                        .arcs = {{0, 1, 0x10, 0, 1}, {1, 0, 0x10, 0, 0}}}));
    EXPECT_EQ(graph.node_count(), 3u);
    EXPECT_EQ(graph.tiles_added, 2u);
    EXPECT_EQ(arcs_of(graph, 1), (std::vector<RoadArc>{{0, 0, false}, {2, 1, true}}));
    EXPECT_EQ(graph.take_border_nodes(), (std::vector<std::uint32_t>{1, 1}));

    // A tile without NOD data adds nothing, not even a tile number.
    RoutingTile without = make_tile({.nodes = {}, .lines = {}, .arcs = {}});
    without.nod.reset();
    add_tile_to_graph(graph, without);
    EXPECT_EQ(graph.tiles_added, 2u);
}

TEST(AddTileToGraph, ArcsAreMatchedToTheirLineWithinEightUnits) {
    const struct {
        MapPoint b;
        bool placed;
    } cases[] = {{{8, 300}, true}, {{0, 292}, true}, {{9, 300}, false}, {{0, 309}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << &c - &cases[0]);
        capture_roads_log();
        RoadGraph graph;
        add_tile_to_graph(graph, make_tile({.nodes = {{0, 0}, {c.b.first, c.b.second}},
                                            .lines = {{0x10, {{0, 0}, {0, 300}}}},
                                            .arcs = {{0, 1, 0x10, 0, 1}}}));
        EXPECT_EQ(graph.roads().size(), c.placed ? 1u : 0u);
        EXPECT_EQ(graph.arcs_off_their_road, c.placed ? 0u : 1u);
        EXPECT_EQ(roads_log_lines().size(), c.placed ? 0u : 1u);
    }

    // Both nodes nearest the same line point: a road of that point twice, no length.
    RoadGraph graph;
    add_tile_to_graph(graph, make_tile({.nodes = {{0, 0}, {0, 3}},
                                        .lines = {{0x10, {{0, 0}, {0, 300}}}},
                                        .arcs = {{0, 1, 0x10, 0, 1}}}));
    ASSERT_EQ(graph.roads().size(), 1u);
    EXPECT_EQ(points_of(graph, 0), (std::vector<MapPoint>{{0, 0}, {0, 0}}));
    EXPECT_EQ(graph.metres_of(graph.roads()[0]), (std::vector<float>{0, 0}));
}

TEST(AddTileToGraph, SkippedArcsAreCountedAndLoggedOnceATile) {
    capture_roads_log();
    RoadGraph graph;
    RoutingTile tile = make_tile({.nodes = {{0, 0}, {0, 300}, {50, 0}},
                                  .lines = {{0x10, {{0, 0}, {0, 300}}}},
                                  .arcs = {{0, 1, 0x10, 0, 1},
                                           {0, 1, 0x20, 0, 1},  // no NET road
                                           {0, 1, 0x30, 0, 1},  // NET road without its line
                                           {2, 1, 0x10, 0, 1}}},
                                 "63240001");
    tile.roads[0x30] = NetRoad{{{9, 9}}, std::nullopt, std::nullopt, 0};
    add_tile_to_graph(graph, tile);
    EXPECT_EQ(graph.arcs_without_line, 2u);
    EXPECT_EQ(graph.arcs_off_their_road, 1u);
    EXPECT_EQ(roads_log_lines(),
              std::vector<std::string>{
                  "roads: tile 63240001: 2 arcs name a road the tile has no line for "
                  "and 1 lie off their road; they are left out of routing"});

    // A clean tile logs nothing; the counts are the graph's, over all tiles.
    add_tile_to_graph(graph, make_tile({.nodes = {{0, 300}, {0, 600}},
                                        .lines = {{0x10, {{0, 300}, {0, 600}}}},
                                        .arcs = {{0, 1, 0x10, 0, 1}}}));
    EXPECT_EQ(roads_log_lines().size(), 1u);
    EXPECT_EQ(graph.arcs_without_line, 2u);
}

// Nodes A, B, C along one road line, with the given arcs.
DrawnTile line_through_abc(std::vector<NodArc> arcs) {
    return {.nodes = {{0, 0}, {0, 300}, {0, 600}},
            .lines = {{0x10, {{0, 0}, {0, 150}, {0, 300}, {0, 600}}}},
            .arcs = std::move(arcs)};
}

// Junction arcs both ways, and NOD's arcs from A on to C past B and back.
TEST(AddTileToGraph, ArcsPastOtherNodesOfTheirRoadAreLeftOut) {
    RoadGraph graph;
    add_tile_to_graph(graph, make_tile(line_through_abc({{0, 1, 0x10, 0, 1},
                                                         {0, 2, 0x10, 0, 1},
                                                         {1, 0, 0x10, 0, 0},
                                                         {1, 2, 0x10, 0, 1},
                                                         {2, 1, 0x10, 0, 0},
                                                         {2, 0, 0x10, 0, 0}})));
    EXPECT_EQ(graph.roads().size(), 2u);
    EXPECT_EQ(arcs_of(graph, 0), (std::vector<RoadArc>{{1, 0, true}}));
    EXPECT_EQ(arcs_of(graph, 2), (std::vector<RoadArc>{{1, 1, false}}));
    EXPECT_EQ(graph.arcs_off_their_road, 0u);
    EXPECT_EQ(graph.arcs_over_junctions, 2u);
}

// Only B to A among the junction arcs: nothing stands in for A on to C or C back to A, so both
// stay, and C keeps a way out.
TEST(AddTileToGraph, ArcsPastNodesStayWithoutTheJunctionArcsToReplaceThem) {
    RoadGraph graph;
    add_tile_to_graph(graph, make_tile(line_through_abc({{0, 2, 0x10, 0, 1},
                                                         {2, 0, 0x10, 0, 0},
                                                         {1, 0, 0x10, 0, 0},
                                                         // On another road: replaces nothing.
                                                         {0, 1, 0x20, 0, 1}})));
    ASSERT_EQ(graph.arc_count(2), 1u);
    EXPECT_EQ(arcs_of(graph, 2).front().target, 0u);
    EXPECT_EQ(arcs_of(graph, 0).front().target, 2u);
    EXPECT_EQ(graph.arcs_over_junctions, 0u);

    // With A to B and B to C there, A on to C is replaced; C back to A still is not.
    RoadGraph replaced;
    add_tile_to_graph(
        replaced,
        make_tile(line_through_abc(
            {{0, 2, 0x10, 0, 1}, {2, 0, 0x10, 0, 0}, {0, 1, 0x10, 0, 1}, {1, 2, 0x10, 0, 1}})));
    EXPECT_EQ(replaced.arcs_over_junctions, 1u);
    EXPECT_EQ(arcs_of(replaced, 0), (std::vector<RoadArc>{{1, 1, true}}));
    ASSERT_EQ(replaced.arc_count(2), 1u);
    EXPECT_EQ(arcs_of(replaced, 2).front().target, 0u);
}

// A node holds at most 256 arcs; an arc beyond that is counted once, however often NOD repeats
// it. The other nodes lie just off the line, so that every arc from A along it is a road. Each
// cap is counted under its own reason, not as arcs off their road.
TEST(AddTileToGraph, CappedArcsAreCountedOnceUnderTheirOwnReason) {
    DrawnTile drawing{.nodes = {{0, 0}}, .lines = {{0x10, {{0, 0}}}}, .arcs = {}};
    for (std::uint32_t i = 1; i <= RoadGraph::most_arcs_a_node + 1; ++i) {
        const auto along = static_cast<std::int32_t>(20 * i);
        drawing.nodes.push_back({3, along});
        drawing.lines[0x10].push_back({0, along});
        drawing.arcs.push_back({0, i, 0x10, 0, 1});
    }
    drawing.arcs.push_back(drawing.arcs.back());
    // A road of one point more than a road may hold, between two nodes of its own.
    std::vector<MapPoint>& long_line = drawing.lines[0x20];
    for (std::int32_t i = 0; i <= static_cast<std::int32_t>(RoadGraph::most_road_points); ++i)
        long_line.push_back({1000, i});
    const auto first_far = static_cast<std::uint32_t>(drawing.nodes.size());
    drawing.nodes.push_back({1000, 0});
    drawing.nodes.push_back({long_line.back().first, long_line.back().second});
    drawing.arcs.push_back({first_far, first_far + 1, 0x20, 0, 1});
    drawing.arcs.push_back({first_far + 1, first_far, 0x20, 0, 0});
    RoadGraph graph;
    add_tile_to_graph(graph, make_tile(drawing, "63240002"));
    EXPECT_EQ(graph.roads().size(), RoadGraph::most_arcs_a_node + 1);
    EXPECT_EQ(graph.arc_count(0), RoadGraph::most_arcs_a_node);
    EXPECT_EQ(graph.arcs_beyond_node_room, 1u);
    EXPECT_EQ(graph.arcs_on_overlong_roads, 2u);
    EXPECT_EQ(graph.arcs_off_their_road, 0u);
}

// The log line names each cap apart, and keeps its usual words when no cap was met.
TEST(AddTileToGraph, SkippedArcsMessageNamesEachReason) {
    EXPECT_EQ(detail::skipped_arcs_message("63240002", {0, 0, 1, 2}),
              "roads: tile 63240002: 0 arcs name a road the tile has no line for, 0 lie off their "
              "road, 1 are beyond the 256 arcs a node may hold and 2 lie on roads of more than "
              "65535 points; they are left out of routing");
    EXPECT_EQ(detail::skipped_arcs_message("63240001", {2, 1, 0, 0}),
              "roads: tile 63240001: 2 arcs name a road the tile has no line for and 1 lie off "
              "their road; they are left out of routing");
    EXPECT_EQ(detail::skipped_arcs_message("63240001", {}), "");
}

// A chain A - B - C - D of three roads.
DrawnTile chain() {
    return {.nodes = {{0, 0}, {0, 300}, {0, 600}, {0, 900}},
            .lines = {{0x10, {{0, 0}, {0, 300}}},
                      {0x20, {{0, 300}, {0, 600}}},
                      {0x30, {{0, 600}, {0, 900}}}},
            .arcs = {{0, 1, 0x10, 0, 1},
                     {1, 0, 0x10, 0, 0},
                     {1, 2, 0x20, 0, 1},
                     {2, 1, 0x20, 0, 0},
                     {2, 3, 0x30, 0, 1},
                     {3, 2, 0x30, 0, 0}}};
}

TEST(AddTileToGraph, RestrictionsBecomeTurnsAtTheirLastButOneNode) {
    DrawnTile drawing = chain();
    drawing.restrictions = {
        {{0, 1, 2}, {0x10, 0x20}, {0x02, 0}},
        {{3, 2, 1, 0}, {0x30, 0x20, 0x10}, {0, 1}},
        {{0, 1}, {0x10}, {}},                     // two nodes
        {{0, 1, 2}, {0x10, 0x20, 0x30}, {}},      // as many roads as nodes
        {{0, 1, 2}, {0x30, 0x20}, {}},            // first step not found
        {{0, 1, 2}, {0x10, 0x30}, {}},            // last step not found: counted
        {{2, 1, 0}, {0x20, 0x10}, {0x04, 0x10}},  // replaced below
        {{2, 1, 0}, {0x20, 0x10}, {0x06, 0x20}},
    };
    RoadGraph graph;
    add_tile_to_graph(graph, make_tile(drawing));
    // Roads are numbered as the arcs made them: AB 0, BC 1, CD 2.
    ASSERT_EQ(graph.roads().size(), 3u);
    ASSERT_NE(graph.two_road_turn({1, 0, 1}), nullptr);
    EXPECT_EQ(*graph.two_road_turn({1, 0, 1}), (TurnExceptions{0x02, 0}));
    EXPECT_EQ(*graph.two_road_turn({1, 1, 0}), (TurnExceptions{0x06, 0x20}));
    EXPECT_EQ(graph.two_road_turn({1, 2, 1}), nullptr);
    ASSERT_NE(graph.longer_turns({1, 1, 0}), nullptr);
    EXPECT_EQ(*graph.longer_turns({1, 1, 0}), (std::vector<LongerTurn>{{{2}, {0, 1}}}));
    EXPECT_EQ(graph.restrictions_not_placed, 1u);
}

TEST(MatchArcToLine, PicksThePairOfPointsThatRunsTheArcsWay) {
    // The line passes (0, 10) twice.
    const std::vector<MapPoint> line = {{0, 0}, {0, 10}, {0, 20}, {0, 10}, {0, 40}};
    const struct {
        MapPoint from;
        MapPoint to;
        bool forward;
        ArcOnLine match;
    } cases[] = {
        {{0, 10}, {0, 20}, true, {1, 2, 0}},
        {{0, 10}, {0, 20}, false, {3, 2, 0}},
        {{0, 10}, {0, 40}, true, {3, 4, 0}},
        {{0, 0}, {0, 10}, false, {0, 1, 0}},  // no good pair: the nearest pair
        {{2, 1}, {0, 41}, true, {0, 4, 2}},   // the larger of the two distances
        {{0, 10}, {0, 10}, true, {1, 3, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << &c - &cases[0]);
        EXPECT_EQ(match_arc_to_line(line, c.from, c.to, c.forward), c.match)
            << c.from.second << " " << c.to.second << " " << c.forward;
    }
    EXPECT_FALSE(match_arc_to_line({}, {0, 0}, {0, 1}, true));
}

TEST(NearestLinePoints, EveryExactPointElseTheFirstNearest) {
    const std::vector<MapPoint> line = {{0, 0}, {5, 5}, {0, 0}, {-5, 5}};
    EXPECT_EQ(nearest_line_points(line, {0, 0}).indices, (std::vector<std::uint32_t>{0, 2}));
    const LinePoints near = nearest_line_points(line, {0, 5});
    EXPECT_EQ(near.indices, (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(near.distance, 5u);
}

TEST(AssembleRoadLine, PiecesInOrderWithSharedEndsOnce) {
    RgnLine first;
    first.points = {{0, 0}, {0, 10}};
    RgnLine second;
    second.points = {{0, 10}, {0, 20}};
    const TileLines lines = {{tile_line_key(1, 1), &first}, {tile_line_key(2, 1), &second}};
    const NetRoad road{{{1, 1}, {7, 7}, {2, 1}}, std::nullopt, std::nullopt, 0};
    EXPECT_EQ(assemble_road_line(road, lines, 100),
              (std::vector<MapPoint>{{0, 0}, {0, 10}, {0, 20}}));
    EXPECT_EQ(assemble_road_line(road, lines, 2), std::nullopt);
}

// A damaged NET record naming one line over and over would make a road line far larger than the
// tile's lines; it is taken as no line.
TEST(AddTileToGraph, RoadLinesCannotOutgrowTheTilesLines) {
    std::vector<MapPoint> points;
    for (std::int32_t i = 0; i < 10; ++i)
        points.push_back({0, 100 * i});
    RoutingTile tile = make_tile(
        {.nodes = {{0, 0}, {0, 900}}, .lines = {{0x10, points}}, .arcs = {{0, 1, 0x10, 0, 1}}});
    tile.roads[0x10].references.assign(127, {1, 1});
    RoadGraph graph;
    add_tile_to_graph(graph, tile);
    EXPECT_EQ(graph.roads().size(), 0u);
    EXPECT_EQ(graph.arcs_without_line, 1u);
}

}  // namespace
}  // namespace tarnwick::roads
