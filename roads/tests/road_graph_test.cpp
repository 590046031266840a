// The road graph's own storage: arcs kept as lists while tiles are added, then laid out for the
// search.
#include "roads/road_graph.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "roads/tests/drawn_graph.hpp"

namespace tarnwick::roads {
namespace {

using testing::arcs_of;

// Laying the arcs out changes where they are kept, not what they are: every node keeps its arcs in
// order, odd targets included, each with what following it needs of its road; adding an arc
// afterwards undoes the lay-out and keeps them all.
TEST(RoadGraph, LaidOutArcsReadAsBeforeAndTakeMoreArcs) {
    RoadGraph graph;
    const std::uint32_t a = node_id_at(graph, 0, 0);
    const std::uint32_t b = node_id_at(graph, 0, 100);
    const std::uint32_t c = node_id_at(graph, 100, 100);
    const auto road = [&](std::uint32_t from, std::uint32_t to, std::vector<MapPoint> points,
                          std::uint8_t speed_class, std::uint8_t flags) {
        return *graph.add_road(RoadDraft{.points = std::move(points),
                                         .first_node = from,
                                         .last_node = to,
                                         .speed_class = speed_class,
                                         .one_way = false,
                                         .flags = flags});
    };
    const std::uint32_t ab = road(a, b, {{0, 0}, {0, 100}}, 3, 0);
    const std::uint32_t bc = road(b, c, {{0, 100}, {100, 100}}, 5, 1);
    const std::uint32_t loop = road(c, c, {{100, 100}, {150, 150}, {100, 100}}, 2, 0);
    // Arcs added to the nodes in turn, and one that ends off its road's end (damaged data).
    ASSERT_TRUE(graph.add_arc(a, {b, ab, true}));
    ASSERT_TRUE(graph.add_arc(b, {a, ab, false}));
    ASSERT_TRUE(graph.add_arc(c, {b, bc, false}));
    ASSERT_TRUE(graph.add_arc(b, {c, bc, true}));
    ASSERT_TRUE(graph.add_arc(c, {c, loop, true}));
    ASSERT_TRUE(graph.add_arc(a, {b, bc, true}));
    const auto all_arcs = [&] {
        std::vector<std::vector<RoadArc>> arcs;
        for (std::uint32_t node = 0; node < graph.node_count(); ++node)
            arcs.push_back(arcs_of(graph, node));
        return arcs;
    };
    const auto before = all_arcs();
    EXPECT_EQ(before[a], (std::vector<RoadArc>{{b, ab, true}, {b, bc, true}}));

    graph.lay_out_arcs();
    EXPECT_TRUE(graph.arcs_laid_out());
    EXPECT_EQ(all_arcs(), before);
    const auto arcs = graph.arcs_of(c);
    auto arc = arcs.begin();
    const FollowedArc back = arc.followed();
    EXPECT_EQ(back.target, b);
    EXPECT_EQ(back.state(), bc * 2);
    EXPECT_FLOAT_EQ(back.length, graph.roads()[bc].length);
    EXPECT_EQ(back.speed_class, 5);
    EXPECT_FALSE(back.usable());
    EXPECT_FALSE(back.loop);
    ++arc;
    EXPECT_TRUE(arc.followed().loop);
    EXPECT_EQ(arc.target(), c);
    EXPECT_EQ(arc.followed().speed_class, 2);
    EXPECT_EQ(graph.arcs_from(graph.first_arc_of(a)).begin().target(), b);

    ASSERT_TRUE(graph.add_arc(a, {a, ab, false}));
    EXPECT_FALSE(graph.arcs_laid_out());
    auto after = before;
    after[a].push_back({a, ab, false});
    EXPECT_EQ(all_arcs(), after);
    EXPECT_EQ(graph.arc_count(a), 3u);
    graph.lay_out_arcs();
    EXPECT_EQ(all_arcs(), after);
}

}  // namespace
}  // namespace tarnwick::roads
