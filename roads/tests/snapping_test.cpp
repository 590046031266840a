// Snapping points to roads through the grid of 4096-unit cells, and the network sizes that decide
// which roads may be snapped to.
#include "roads/snapping.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "roads/tests/drawn_graph.hpp"
#include "roads/tre.hpp"

namespace tarnwick::roads {
namespace {

constexpr std::int32_t kCell = 4096;

// Snapped as routing does: the networks' sizes decide which of them count.
std::optional<RoadSnap> snap_with(const RoadGraph& graph, MapPoint point,
                                  const std::vector<std::uint32_t>& sizes) {
    return snap_to_road(graph, point.first, point.second, sizes, smallest_snapped_network(sizes));
}

// Straight two-point roads, each between nodes of its own.
struct Roads {
    RoadGraph graph;
    std::uint32_t add(MapPoint from, MapPoint to, std::uint8_t flags = 0) {
        const std::uint32_t a = graph.node_id_at(from);
        const std::uint32_t b = graph.node_id_at(to);
        const std::uint32_t road = *graph.add_road(
            RoadDraft{.points = {from, to}, .first_node = a, .last_node = b, .flags = flags});
        graph.add_arc(a, {b, road, true});
        graph.add_arc(b, {a, road, false});
        return road;
    }
    // Every node in a large network.
    std::vector<std::uint32_t> large() const {
        return std::vector<std::uint32_t>(graph.node_count(), 1000);
    }
    std::optional<RoadSnap> snap(MapPoint point) const { return snap_with(graph, point, large()); }
};

TEST(SnapToRoad, LooksThreeCellsFarInSquaresOfGrowingSize) {
    const MapPoint point{100, 100};
    const struct {
        std::int32_t cells_east;
        bool found;
    } cases[] = {{0, true}, {1, true}, {2, true}, {3, true}, {4, false}, {-3, true}, {-4, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << &c - &cases[0]);
        Roads roads;
        const std::int32_t longitude = c.cells_east * kCell + 200;
        roads.add({0, longitude}, {300, longitude});
        EXPECT_EQ(roads.snap(point).has_value(), c.found) << c.cells_east;
    }

    // A segment is listed only in the cells of its two ends: passing right over the point from
    // five cells south to five cells north, it is not found.
    Roads long_segment;
    long_segment.add({-5 * kCell, 100}, {5 * kCell, 100});
    EXPECT_FALSE(long_segment.snap(point));

    // A road met in the square of one cell round the point wins over a nearer one that only the
    // square of two cells reaches.
    Roads two;
    two.add({kCell + 4, -10}, {kCell + 104, -10});      // about 5700 units away
    two.add({0, 2 * kCell + 8}, {300, 2 * kCell + 8});  // 4110 units away
    EXPECT_EQ(two.snap({100, kCell - 6})->road, 0u);
}

TEST(SnapToRoad, OnlyUsableRoadsOfLargeNetworks) {
    Roads roads;
    roads.add({0, 0}, {0, 100});          // nearest
    roads.add({50, 0}, {50, 100}, 0x01);  // unusable
    roads.add({80, 0}, {80, 100});
    const MapPoint point{60, 50};
    const struct {
        std::vector<std::uint32_t> sizes;
        std::optional<std::uint32_t> road;
    } cases[] = {
        {{1000, 1000, 1000, 1000, 1000, 1000}, 2},
        {{999, 999, 1000, 1000, 1000, 1000}, 2},
        {{1000, 5, 1000, 1000, 999, 999}, 0},  // the first node's network counts
        {{999, 1000, 1000, 1000, 999, 1000}, std::nullopt},
        // No network reaches 1000 nodes: the largest counts, smaller ones still do not.
        {{999, 999, 5, 5, 999, 999}, 2},
        {{999, 999, 5, 5, 998, 998}, 0},
        {{5, 5, 5, 5, 5, 5}, 2},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << &c - &cases[0]);
        const auto snap = snap_with(roads.graph, point, c.sizes);
        EXPECT_EQ(snap ? std::optional(snap->road) : std::nullopt, c.road);
    }
}

TEST(SnapToRoad, NearestSpotOfTheNearestSegment) {
    // The point at latitude 0, where the cosine is exactly 1.
    Roads roads;
    const std::uint32_t road = roads.add({30, 0}, {30, 1000});
    const float length = roads.graph.roads()[road].length;

    // Beside the middle: straight across, the position in proportion.
    const auto middle = roads.snap({0, 250});
    ASSERT_TRUE(middle);
    EXPECT_EQ(middle->point, (MapPoint{30, 250}));
    EXPECT_EQ(middle->position, 0.25f * length);
    EXPECT_EQ(middle->distance, static_cast<float>(30 * kMapUnitDegrees * kMetresPerDegree));

    // Beyond either end: the end itself.
    const auto beyond = roads.snap({0, 1300});
    EXPECT_EQ(beyond->point, (MapPoint{30, 1000}));
    EXPECT_EQ(beyond->position, length);
    EXPECT_EQ(roads.snap({0, -30})->point, (MapPoint{30, 0}));

    // On a point of the line: no distance at all.
    const auto on = roads.snap({30, 1000});
    EXPECT_EQ(on->distance, 0.0f);

    // A segment whose two points coincide is measured to its first point.
    Roads dot;
    dot.add({3, 4}, {3, 4});
    const auto at_dot = dot.snap({0, 0});
    EXPECT_EQ(at_dot->point, (MapPoint{3, 4}));
    EXPECT_EQ(at_dot->position, 0.0f);
    EXPECT_EQ(at_dot->distance, static_cast<float>(5 * kMapUnitDegrees * kMetresPerDegree));
}

TEST(SnapToRoad, EqualDistancesGoToTheFirstListed) {
    Roads roads;
    roads.add({0, 0}, {0, 100});
    roads.add({0, 100}, {0, 200});
    // Beyond the shared node, straight north of it: both segments end there.
    EXPECT_EQ(roads.snap({50, 100})->road, 0u);

    // Cells are visited by latitude index first: a road whose segment lies in a cell further
    // south comes before one added earlier further north.
    Roads cells;
    cells.add({kCell + 10, 100}, {kCell + 10, 200});
    cells.add({-10, 100}, {-10, 200});
    EXPECT_EQ(cells.snap({kCell / 2, 150})->road, 1u) << "both 2058 units away";
}

TEST(SnapToRoad, LongitudesCountByTheCosineOfThePointsLatitude) {
    for (const double degrees : {0.0, 80.0}) {
        const std::int32_t latitude = degrees_to_map_units(degrees);
        Roads roads;
        roads.add({latitude + 50, 0}, {latitude + 50, 100});    // 50 units north
        roads.add({latitude - 20, 200}, {latitude + 20, 200});  // 100 units east
        const auto snap = roads.snap({latitude, 100});
        ASSERT_TRUE(snap);
        // cos 80° is 0.17: 100 units east are 17 units there.
        EXPECT_EQ(snap->road, degrees == 0.0 ? 0u : 1u) << degrees;
    }
}

TEST(SnapToRoad, EmptyGraphHasNoSizesAndNoSnap) {
    const RoadGraph graph;
    const auto sizes = component_sizes_by_node(graph);
    EXPECT_TRUE(sizes.empty());
    EXPECT_FALSE(snap_with(graph, {0, 0}, sizes));
}

TEST(ComponentSizes, CountNodesJoinedByUsableRoadsEitherWay) {
    const std::vector<std::string> picture = {
        "A--B--C  F--G",
        "   |",
        "   D--E",
    };
    // One-way roads join both ways; the unusable road CF joins nothing.
    const testing::DrawnGraph drawn(
        picture, {{"AB"}, {"BC", true}, {"DB", true}, {"DE"}, {"FG"}, {"CF", false, 1, 0x01}});
    const auto sizes = component_sizes_by_node(drawn.graph);
    ASSERT_EQ(sizes.size(), drawn.graph.node_count());
    for (const char node : std::string("ABCDE"))
        EXPECT_EQ(sizes[drawn.node(node)], 5u) << node;
    EXPECT_EQ(sizes[drawn.node('F')], 2u);
    EXPECT_EQ(sizes[drawn.node('G')], 2u);
}

// A chain of roads along latitude 0 from `first_longitude`, joining `count` nodes.
void add_chain(Roads& roads, std::int32_t first_longitude, std::uint32_t count) {
    for (std::uint32_t i = 0; i + 1 < count; ++i) {
        const std::int32_t longitude = first_longitude + static_cast<std::int32_t>(10 * i);
        roads.add({0, longitude}, {0, longitude + 10});
    }
}

// Beside a chain of 999 or 1000 nodes, a chain of 999 nodes far away to the east: it counts only
// when no network reaches 1000 nodes.
TEST(ComponentSizes, AThousandNodeChainIsLargeEnough) {
    constexpr std::int32_t kFarEast = 100 * kCell;
    for (const std::uint32_t count : {999u, 1000u}) {
        SCOPED_TRACE(count);
        Roads chains;
        add_chain(chains, 0, count);
        add_chain(chains, kFarEast, 999);
        const auto sizes = component_sizes_by_node(chains.graph);
        EXPECT_EQ(sizes.front(), count);
        EXPECT_EQ(smallest_snapped_network(sizes), count);
        EXPECT_TRUE(snap_with(chains.graph, {5, 5}, sizes));
        EXPECT_EQ(snap_with(chains.graph, {5, kFarEast + 5}, sizes).has_value(), count == 999);
    }
}

}  // namespace
}  // namespace tarnwick::roads
