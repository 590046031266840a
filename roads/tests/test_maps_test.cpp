// The test maps themselves: the grid holds what later tests rely on, and mkgmap turns it into
// the files they read.
#include "roads/tests/test_maps.hpp"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

namespace tarnwick::roads::testing {
namespace {

TEST(TestMaps, GridRestrictionWaysMeetAtTheVia) {
    const OsmData grid = make_grid({});
    ASSERT_EQ(grid.relations.size(), 1u);
    // Members are read by position: 0 is the way driven from, 1 the via node, 2 the way driven to,
    // so make_grid must keep that order.
    const auto& members = grid.relations[0].members;
    const OsmWay& from = grid.way(members[0].ref);
    const OsmWay& to = grid.way(members[2].ref);
    EXPECT_EQ(from.tag("name"), kRestrictionFrom);
    EXPECT_EQ(to.tag("name"), kRestrictionTo);
    // The from-way ends at the via and the to-way starts there, so following both in node order
    // makes the restricted turn.
    EXPECT_EQ(from.nodes.back(), members[1].ref);
    EXPECT_EQ(to.nodes.front(), members[1].ref);
    const bool has_oneway_both_ways = [&] {
        bool east = false, west = false;
        for (const auto& way : grid.ways) {
            // Only one-way roads count, since for them node order is the driving direction; a road
            // from longitude 7.000 to 7.006 sets east.
            if (!way.is_oneway()) continue;
            const double start = grid.node(way.nodes.front()).longitude;
            const double end = grid.node(way.nodes.back()).longitude;
            (end > start ? east : west) = true;
        }
        return east && west;
    }();
    EXPECT_TRUE(has_oneway_both_ways);
    EXPECT_EQ(make_grid({}).to_xml(), grid.to_xml()) << "the grid must not change between runs";
}

TEST(TestMaps, MkgmapBuildsTheSmallMapOnceAndCachesIt) {
    const auto& map = small_test_map();
    ASSERT_TRUE(map) << map.error();
    EXPECT_TRUE(std::filesystem::is_regular_file(map->gmapsupp));
    ASSERT_EQ(map->tile_imgs.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_regular_file(map->bundle / "Info.xml"));
    // These are the same name, default 6 x 6 grid and single tile as the small map, so both calls
    // must lead to one cache folder.
    const auto again = build_test_map("small", make_grid({}));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->folder, map->folder);
}

TEST(TestMaps, RoutingMapHasMoreThan999Junctions) {
    const auto& map = routing_test_map();
    ASSERT_TRUE(map) << map.error();
    EXPECT_EQ(map->tile_imgs.size(), 1u);
    // A set counts a node shared by crossing roads once. The 42 x 42 grid has 1764 junctions, well
    // over the 1600 asked for below; the island is left out because it has no link to the grid.
    std::set<std::int64_t> road_nodes;
    for (const auto& way : map->osm.ways) {
        if (way.is_road() && way.tag("name") != kIslandName) {
            road_nodes.insert(way.nodes.begin(), way.nodes.end());
        }
    }
    EXPECT_GT(road_nodes.size(), 1600u);
}

TEST(TestMaps, SplitterMakesSeveralTiles) {
    const auto& map = multi_tile_test_map();
    ASSERT_TRUE(map) << map.error();
    // The splitter only aims at the requested number of tiles, so no exact count is expected.
    EXPECT_GT(map->tile_imgs.size(), 1u);
}

}  // namespace
}  // namespace tarnwick::roads::testing
