// The search over road directions on small drawn networks: one-way roads, turning back, turn
// restrictions of two and of more roads, and fastest against shortest.
#include "roads/road_search.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "roads/tests/drawn_graph.hpp"

namespace tarnwick::roads {
namespace {

using testing::DrawnGraph;

float length(const DrawnGraph& drawn, const std::string& road) {
    return drawn.graph.roads()[drawn.road(road)].length;
}

// The node positions a path passes, by letter, between its first and last points.
std::string passed(const DrawnGraph& drawn, const RoadPath& path, const std::string& letters) {
    std::string seen;
    for (std::size_t i = 1; i + 1 < path.points.size(); ++i) {
        for (const char c : letters) {
            if (drawn.at(c) == path.points[i]) seen += c;
        }
    }
    return seen;
}

TEST(RoadSearch, SameTwoWayRoadBehindTheStartIsDrivenBackward) {
    const DrawnGraph drawn({"A-----B"}, {{"AB"}});
    const auto path = find_fastest_way(drawn.graph, drawn.on("AB", 300), drawn.on("AB", 100));
    ASSERT_TRUE(path);
    EXPECT_EQ(path->points,
              (std::vector<MapPoint>{drawn.on("AB", 300).point, drawn.on("AB", 100).point}));
    EXPECT_EQ(path->length, 200.0);
    EXPECT_EQ(path->time, static_cast<double>(200.0f / (32.0f / 3.6f)));
}

TEST(RoadSearch, SameOneWayRoadBehindTheStartGoesRoundTheBlock) {
    const std::vector<std::string> picture = {
        "A-----B",
        "|     |",
        "D-----C",
    };
    const DrawnGraph block(picture, {{"AB", true}, {"BC"}, {"CD"}, {"DA"}});
    const auto path = find_shortest_way(block.graph, block.on("AB", 300), block.on("AB", 100));
    ASSERT_TRUE(path);
    EXPECT_EQ(passed(block, *path, "ABCD"), "BCDA");
    EXPECT_NEAR(path->length,
                length(block, "AB") - 300 + length(block, "BC") + length(block, "CD") +
                    length(block, "DA") + 100,
                0.01);

    const DrawnGraph alone({"A-----B"}, {{"AB", true}});
    EXPECT_FALSE(find_shortest_way(alone.graph, alone.on("AB", 300), alone.on("AB", 100)));
}

// Turning from AB onto BD is forbidden: the way goes on to a dead end, turns back there and
// comes back to B. It never turns back at C, where another road leaves.
TEST(RoadSearch, ForbiddenTurnIsMadeByTurningBackAtADeadEnd) {
    const std::vector<std::string> picture = {
        "A-----B-----C-----E",
        "      |",
        "      D",
    };
    const struct {
        bool stub;  // the road CE
        std::uint8_t vehicles;
        std::string passed;
    } cases[] = {
        {true, 0, "BCECB"},
        {false, 0, "BCB"},
        {true, 1, "B"},  // vehicles bit 0: the restriction does not apply
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << &c - &cases[0]);
        std::vector<testing::PictureRoad> roads = {{"AB", true}, {"BC"}, {"BD"}};
        if (c.stub) roads.push_back({"CE"});
        DrawnGraph drawn(picture, roads);
        drawn.forbid("AB", "BD", c.vehicles);
        const auto path = find_shortest_way(drawn.graph, drawn.on("AB", 100), drawn.on("BD", 100));
        ASSERT_TRUE(path) << c.passed;
        EXPECT_EQ(passed(drawn, *path, "ABCDE"), c.passed);
        double expected = length(drawn, "AB") - 100 + 100;
        if (c.vehicles == 0) expected += 2 * length(drawn, "BC");
        if (c.vehicles == 0 && c.stub) expected += 2 * length(drawn, "CE");
        EXPECT_NEAR(path->length, expected, 0.01) << c.passed;
    }
}

TEST(RoadSearch, LoopRoadMayBeDrivenRoundAgain) {
    // One road leaving A and coming back to it, one-way; the end lies behind the start.
    const DrawnGraph drawn({"A---B", "|   |", "D---C"}, {{"ABCDA", true}});
    const auto path =
        find_fastest_way(drawn.graph, drawn.on("ABCDA", 2500), drawn.on("ABCDA", 200));
    ASSERT_TRUE(path);
    EXPECT_EQ(passed(drawn, *path, "ABCD"), "DA");
    EXPECT_NEAR(path->length, length(drawn, "ABCDA") - 2300, 0.01);
}

// Turning from YV onto VT is forbidden to ways that came along XY just before.
TEST(RoadSearch, LongerRestrictionOnlyCatchesWaysOverItsEarlierRoads) {
    const std::vector<std::string> picture = {
        "  X",
        "Z-Y--V--T",
        "     W--U",
    };
    const struct {
        std::string start;
        std::uint8_t vehicles;
        std::string passed;
    } cases[] = {
        // Turning back at Z and arriving over ZY would not be caught, but a state is one road
        // direction with one way there: the cheaper arrival over XY holds YV, so the way goes
        // round the block.
        {"XY", 0, "YVWUT"},
        {"ZY", 0, "YV"},
        {"YV", 0, "V"},  // started on the from road: no earlier road to compare
        {"XY", 1, "YV"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << &c - &cases[0]);
        DrawnGraph drawn(picture, {{"XY"}, {"ZY"}, {"YV"}, {"VT"}, {"VW"}, {"WU"}, {"UT"}});
        drawn.graph.add_longer_turn({drawn.node('V'), drawn.road("YV"), drawn.road("VT")},
                                    {{drawn.road("XY")}, {0, c.vehicles}});
        const auto path =
            find_shortest_way(drawn.graph, drawn.on(c.start, 50), drawn.on("VT", 100));
        ASSERT_TRUE(path) << c.start;
        EXPECT_EQ(passed(drawn, *path, "XYZVTWU"), c.passed) << c.start << " " << int(c.vehicles);
    }

    // A longer restriction without earlier roads forbids the turn outright.
    DrawnGraph drawn(picture, {{"XY"}, {"ZY"}, {"YV"}, {"VT"}, {"VW"}, {"WU"}, {"UT"}});
    drawn.graph.add_longer_turn({drawn.node('V'), drawn.road("YV"), drawn.road("VT")}, {{}, {}});
    const auto path = find_shortest_way(drawn.graph, drawn.on("YV", 50), drawn.on("VT", 100));
    ASSERT_TRUE(path);
    EXPECT_EQ(passed(drawn, *path, "VTWU"), "VWUT");
}

TEST(RoadSearch, FastestAndShortestDifferAndShortestCountsTimeAtRoadSpeeds) {
    const std::vector<std::string> picture = {
        "A---------B",
        "|         |",
        "C---------D",
    };
    // A slow direct road and a fast one round the block, with bends at C and D.
    const DrawnGraph drawn(picture, {{"AB", false, 0}, {"ACDB", false, 7}});
    const float direct = length(drawn, "AB");
    const float round = length(drawn, "ACDB");
    const RoadSnap start = drawn.on("AB", 0);
    const RoadSnap end = drawn.on("AB", direct);

    const auto fastest = find_fastest_way(drawn.graph, start, end);
    ASSERT_TRUE(fastest);
    EXPECT_EQ(passed(drawn, *fastest, "ABCD"), "ACDB");
    EXPECT_NEAR(fastest->length, round, 0.01);
    EXPECT_NEAR(fastest->time, round / (128 / 3.6), 0.01);

    const auto shortest = find_shortest_way(drawn.graph, start, end);
    ASSERT_TRUE(shortest);
    EXPECT_EQ(passed(drawn, *shortest, "ABCD"), "");
    EXPECT_EQ(shortest->length, direct);
    EXPECT_EQ(shortest->time, static_cast<double>(direct / (11.0f / 3.6f)));
}

TEST(RoadSearch, NoWayBetweenUnjoinedRoadsOrOffUnusableOnes) {
    const DrawnGraph drawn({"A--B  C--D"}, {{"AB"}, {"CD"}, {"BC", false, 1, 0x01}});
    EXPECT_FALSE(find_fastest_way(drawn.graph, drawn.on("AB", 10), drawn.on("CD", 10)));
    EXPECT_FALSE(find_shortest_way(drawn.graph, drawn.on("AB", 10), drawn.on("CD", 10)));
    EXPECT_FALSE(find_fastest_way(drawn.graph, drawn.on("BC", 10), drawn.on("BC", 20)));
}

TEST(RoadSearch, PointsOfAStretchOfRoad) {
    RoadGraph graph;
    const std::uint32_t a = graph.node_id_at({0, 0});
    const std::uint32_t b = graph.node_id_at({0, 300});
    const std::uint32_t road =
        *graph.add_road(RoadDraft{{{0, 0}, {0, 100}, {0, 100}, {0, 300}}, a, b});
    const std::vector<float> metres = graph.metres_of(graph.roads()[road]);
    ASSERT_EQ(metres.size(), 4u);
    EXPECT_EQ(metres[1], metres[2]);

    const struct {
        float position;
        MapPoint point;
    } points[] = {
        {0, {0, 0}},           {metres[1] / 2, {0, 50}},
        {metres[1], {0, 100}}, {(metres[2] + metres[3]) / 2, {0, 200}},
        {metres[3], {0, 300}},
    };
    for (const auto& p : points)
        EXPECT_EQ(point_at_position(graph, road, p.position), p.point) << p.position;

    const float half = metres[1] / 2;
    const float late = (metres[2] + metres[3]) / 2;
    EXPECT_EQ(piece_points(graph, road, half, late),
              (std::vector<MapPoint>{{0, 50}, {0, 100}, {0, 100}, {0, 200}}));
    EXPECT_EQ(piece_points(graph, road, late, half),
              (std::vector<MapPoint>{{0, 200}, {0, 100}, {0, 100}, {0, 50}}));
    EXPECT_EQ(piece_points(graph, road, metres[1], metres[1]),
              (std::vector<MapPoint>{{0, 100}, {0, 100}}));
}

}  // namespace
}  // namespace tarnwick::roads
