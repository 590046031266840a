// Routing on real maps made by mkgmap from generated road grids, checked against an independent
// search over the OSM ways they were made from; and the opening of maps, the lazy loading of
// tiles and the joining of tiles at their borders.
#include "roads/lib.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "roads/log.hpp"
#include "roads/map.hpp"
#include "roads/tests/log_capture.hpp"
#include "roads/tests/route_truth.hpp"
#include "roads/tests/test_maps.hpp"

namespace tarnwick::roads {
namespace {

using testing::capture_roads_log;
using testing::roads_log_lines;

namespace fs = std::filesystem;
using testing::OsmData;
using testing::TestMap;

// Gives "opened" for a map that opens, so a test expecting a refusal fails with a readable
// difference instead of reading an absent error.
std::string error_of(const fs::path& path) {
    const auto opened = open_map_for_routing(path);
    return opened ? "opened" : opened.error().text();
}

// 42 * 42 = 1764 junctions, with node ids 1 to 1764 row by row: row * 42 + column + 1. Several
// tests pick nodes by that rule.
constexpr int kGridSize = 42;

OsmData routing_grid() {
    return testing::make_grid({.rows = kGridSize, .columns = kGridSize});
}

// The styled grid split by mkgmap-splitter: every road has an explicit speed, and many routes
// cross from one tile into another.
const std::expected<TestMap, std::string>& styled_split_map() {
    // Built on the first call and kept for the run. A failed build is kept too, so the result has
    // to be checked before it is used. Tests that damage tiles work on a copy.
    static const auto map = [] {
        testing::MapBuildOptions options;
        options.tiles = 4;
        options.style = testing::test_style();
        return testing::build_test_map("routing-styled-split", routing_grid(), options);
    }();
    return map;
}

struct Position {
    double latitude = 0;
    double longitude = 0;
};

// Random positions near the junctions of a grid of `grid_size` rows and columns, off the roads by
// up to about 100 metres.
std::vector<std::pair<Position, Position>> random_pairs(const OsmData& osm, int count,
                                                        std::uint64_t seed,
                                                        int grid_size = kGridSize) {
    // A fixed seed repeats the same pairs from run to run with one standard library. The
    // generator's numbers are laid down by the C++ standard, those of the distributions are not.
    std::mt19937_64 random(seed);
    // Ids run from 1 to grid_size squared, so grid_size must be that of the grid the map was made
    // from: a larger one would draw ids of no junction.
    std::uniform_int_distribution<std::int64_t> junction(1, grid_size * grid_size);
    std::uniform_real_distribution<double> offset(-0.001, 0.001);
    const auto near_junction = [&] {
        const testing::OsmNode& node = osm.node(junction(random));
        return Position{node.latitude + offset(random), node.longitude + offset(random)};
    };
    std::vector<std::pair<Position, Position>> pairs;
    for (int i = 0; i < count; ++i) {
        // Held in a variable so that the draws for the start come before those for the end; as two
        // arguments of one call their order would be open.
        const Position start = near_junction();
        pairs.emplace_back(start, near_junction());
    }
    return pairs;
}

// Gives the first tile whose bounds hold the position, edges included, so a point on a shared
// border counts to the tile listed earlier. A point in no tile gives tiles.size(), and two such
// points count as being in the same tile.
std::size_t tile_holding(const RoutingMap& map, Position position) {
    const std::int32_t latitude = degrees_to_map_units(position.latitude);
    const std::int32_t longitude = degrees_to_map_units(position.longitude);
    for (std::size_t i = 0; i < map.tiles.size(); ++i) {
        const MapBounds& bounds = map.tiles[i].bounds;
        if (latitude <= bounds.north && latitude >= bounds.south && longitude <= bounds.east &&
            longitude >= bounds.west) {
            return i;
        }
    }
    return map.tiles.size();
}

double degrees_apart(LatLon a, LatLon b) {
    return std::max(std::abs(a.first - b.first), std::abs(a.second - b.second));
}

// Routes 50 random pairs on the map and on the truth; the lengths (shortest) or the times
// (fastest) agree within 0.5 %. Counts the pairs that start and end in different tiles.
void check_against_truth(const TestMap& test_map, const fs::path& path, bool shortest, int& across,
                         int grid_size = kGridSize) {
    auto map = open_map_for_routing(path);
    // ASSERT only leaves this helper, which is why it returns void; the calling test goes on.
    ASSERT_TRUE(map) << map.error().text();
    const testing::RouteTruth truth(test_map.osm);
    int compared = 0;
    // The two modes use different seeds, so they do not try the same pairs.
    for (const auto& [start, end] : random_pairs(test_map.osm, 50, shortest ? 11 : 12, grid_size)) {
        const auto ours = route_on_map(*map, start.latitude, start.longitude, end.latitude,
                                       end.longitude, shortest);
        const auto theirs =
            truth.route(start.latitude, start.longitude, end.latitude, end.longitude, shortest);
        const std::string pair = fmt::format("from {:.6f},{:.6f} to {:.6f},{:.6f}", start.latitude,
                                             start.longitude, end.latitude, end.longitude);
        ASSERT_TRUE(theirs) << pair;
        ASSERT_TRUE(ours) << pair << ": " << display_route_failure(ours.error());
        const double expected = shortest ? theirs->length : theirs->time;
        const double found = shortest ? ours->length : ours->time;
        // The tolerance is relative: a 2000 m route may be off by 10 m.
        EXPECT_NEAR(found, expected, 0.005 * expected) << pair;
        // Both ends snapped to the same spot of the same road network.
        EXPECT_NEAR(ours->start_distance, truth.snap(start.latitude, start.longitude)->distance,
                    0.5)
            << pair;
        ASSERT_FALSE(ours->points.empty());
        // The drawn line must begin and end at the snapped points, with less than three map units
        // of difference on each axis.
        EXPECT_LT(degrees_apart(ours->points.front(), ours->start), 3 * kMapUnitDegrees) << pair;
        EXPECT_LT(degrees_apart(ours->points.back(), ours->end), 3 * kMapUnitDegrees) << pair;
        // Adds to the caller's count, which is how a test proves that its pairs did cross borders
        // and did not all stay in one tile.
        if (tile_holding(*map, start) != tile_holding(*map, end)) ++across;
        ++compared;
    }
    EXPECT_EQ(compared, 50);
}

TEST(RouteOnMap, ShortestWayMatchesTheTruthOnOneTile) {
    const auto& map = testing::routing_test_map();
    ASSERT_TRUE(map) << map.error();
    int across = 0;
    check_against_truth(*map, map->gmapsupp, true, across);
}

TEST(RouteOnMap, ShortestWayMatchesTheTruthAcrossTileBorders) {
    const auto& map = styled_split_map();
    ASSERT_TRUE(map) << map.error();
    ASSERT_GT(map->tile_imgs.size(), 1u);
    int across = 0;
    check_against_truth(*map, map->gmapsupp, true, across);
    EXPECT_GE(across, 10);
}

TEST(RouteOnMap, FastestWayMatchesTheTruthAcrossTileBorders) {
    const auto& map = styled_split_map();
    ASSERT_TRUE(map) << map.error();
    int across = 0;
    check_against_truth(*map, map->bundle, false, across);  // read as a map folder
    EXPECT_GE(across, 10);
}

// Grids of far fewer than 1000 junctions, split into four tiles: their whole road network is
// smaller than the networks snapping passes over on large maps, and is still routed on.
constexpr int kSmallGridSize = 16;

const std::expected<TestMap, std::string>& small_styled_split_map() {
    static const auto map = [] {
        testing::MapBuildOptions options;
        options.tiles = 4;
        options.style = testing::test_style();
        return testing::build_test_map(
            "routing-small-styled-split",
            testing::make_grid({.rows = kSmallGridSize, .columns = kSmallGridSize}), options);
    }();
    return map;
}

TEST(RouteOnMap, ShortestWayMatchesTheTruthOnSmallSplitMaps) {
    const auto& styled = small_styled_split_map();
    ASSERT_TRUE(styled) << styled.error();
    const auto& plain = testing::multi_tile_test_map();  // 24 x 24, mkgmap's default style
    ASSERT_TRUE(plain) << plain.error();
    // grid_size goes with the map: the plain grid has 24 * 24 = 576 junctions, the styled one 16 *
    // 16 = 256, and random_pairs draws ids up to that number. One map is read from its container,
    // the other from its folder.
    const struct {
        const TestMap& map;
        fs::path path;
        int grid_size;
    } cases[] = {
        {*styled, styled->gmapsupp, kSmallGridSize},
        {*plain, plain->bundle, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        ASSERT_EQ(c.map.tile_imgs.size(), 4u);
        int across = 0;
        check_against_truth(c.map, c.path, true, across, c.grid_size);
        EXPECT_GE(across, 10);
    }
}

TEST(RouteOnMap, FastestWayMatchesTheTruthOnASmallSplitMap) {
    const auto& map = small_styled_split_map();
    ASSERT_TRUE(map) << map.error();
    int across = 0;
    check_against_truth(*map, map->bundle, false, across, kSmallGridSize);
    EXPECT_GE(across, 10);
}

TEST(RouteOnMap, FastestAndShortestTakeDifferentRoads) {
    const auto& map = styled_split_map();
    ASSERT_TRUE(map) << map.error();
    auto opened = open_map_for_routing(map->gmapsupp);
    ASSERT_TRUE(opened) << opened.error().text();
    int differ = 0;
    for (const auto& [start, end] : random_pairs(map->osm, 10, 3)) {
        const auto fastest =
            route_between(*opened, start.latitude, start.longitude, end.latitude, end.longitude);
        const auto shortest = route_on_map(*opened, start.latitude, start.longitude, end.latitude,
                                           end.longitude, true);
        ASSERT_TRUE(fastest && shortest);
        // Each way must win by its own measure. The factor 1.0001 leaves room for rounding, 1 m in
        // 10 km.
        EXPECT_LE(fastest->time, shortest->time * 1.0001);
        EXPECT_LE(shortest->length, fastest->length * 1.0001);
        if (fastest->points != shortest->points) ++differ;
    }
    // Guards against a shortest flag without effect: more than three of the ten pairs must take
    // another line.
    EXPECT_GT(differ, 3);
}

// From the middle of the last stretch before the grid's no-left-turn to the middle of the first
// stretch after it: the way goes round, as the truth does, and is far longer than the turn.
TEST(RouteOnMap, GridRestrictionIsHonoured) {
    const auto& map = styled_split_map();
    ASSERT_TRUE(map) << map.error();
    auto opened = open_map_for_routing(map->gmapsupp);
    ASSERT_TRUE(opened) << opened.error().text();
    const OsmData& osm = map->osm;
    const auto& from = osm.way_named(testing::kRestrictionFrom).nodes;
    const auto& to = osm.way_named(testing::kRestrictionTo).nodes;
    const auto middle = [&](std::int64_t a, std::int64_t b) {
        return Position{(osm.node(a).latitude + osm.node(b).latitude) / 2,
                        (osm.node(a).longitude + osm.node(b).longitude) / 2};
    };
    // Starting and ending in the middle of a stretch fixes the way in and the way out: the
    // forbidden turn is then the direct way. from must end at the node where to begins.
    const Position start = middle(from[from.size() - 2], from.back());
    const Position end = middle(to[0], to[1]);
    // A copy of the ways without any relation lets the search make the turn, so the test also
    // knows what the forbidden way costs.
    OsmData unrestricted = osm;
    unrestricted.relations.clear();
    const testing::RouteTruth truth(osm);
    const testing::RouteTruth without(unrestricted);
    for (const bool shortest : {true, false}) {
        const auto ours = route_on_map(*opened, start.latitude, start.longitude, end.latitude,
                                       end.longitude, shortest);
        const auto expected =
            truth.route(start.latitude, start.longitude, end.latitude, end.longitude, shortest);
        const auto turning =
            without.route(start.latitude, start.longitude, end.latitude, end.longitude, shortest);
        ASSERT_TRUE(ours && expected && turning);
        // The one node passed is the corner itself, so this is the turn and not some other short
        // way.
        EXPECT_EQ(turning->nodes, std::vector<std::int64_t>{to[0]}) << "the turn itself";
        const double found = shortest ? ours->length : ours->time;
        const double best = shortest ? expected->length : expected->time;
        const double forbidden = shortest ? turning->length : turning->time;
        EXPECT_NEAR(found, best, 0.005 * best) << shortest;
        // The tolerance above only compares with the truth; this shows that the way goes round, as
        // the turn would cost less than half.
        EXPECT_GT(found, 2 * forbidden) << shortest;
    }
}

TEST(RouteOnMap, GraphStaysUnder200BytesANode) {
    const auto& map = testing::routing_test_map();
    ASSERT_TRUE(map) << map.error();
    auto opened = open_map_for_routing(map->gmapsupp);
    ASSERT_TRUE(opened) << opened.error().text();
    const auto box = map->osm.bounds();
    // Opening a map leaves its graph empty, so a route has to be asked for before anything can be
    // measured.
    ASSERT_TRUE(route_between(*opened, box[0], box[1], box[0] + 0.1, box[1] + 0.1));
    const RoadGraph& graph = opened->graph;
    // Nearly all 1764 junctions must be loaded; measured on a few nodes, fixed costs could spoil
    // the average.
    ASSERT_GT(graph.node_count(), 1700u);
    EXPECT_LT(graph.memory_bytes(), 200 * graph.node_count());
}

// The grid's island moved half a degree east, more than three grid cells away from every
// other road.
const std::expected<TestMap, std::string>& far_island_map() {
    static const auto map = [] {
        OsmData osm = routing_grid();
        osm.index();
        // The reference stays valid in the loop, which changes nodes and leaves ways alone. All
        // nodes of the way move by the same 0.5, so its shape is kept.
        const testing::OsmWay& island = osm.way_named(testing::kIslandName);
        for (const std::int64_t id : island.nodes)
            osm.nodes[osm.node_at.at(id)].longitude += 0.5;
        return testing::build_test_map("routing-far-island", std::move(osm));
    }();
    return map;
}

TEST(RouteOnMap, IslandRoadsAreNoPlaceToStartOrEnd) {
    const auto& map = far_island_map();
    ASSERT_TRUE(map) << map.error();
    auto opened = open_map_for_routing(map->gmapsupp);
    ASSERT_TRUE(opened) << opened.error().text();
    const testing::OsmNode& island =
        map->osm.node(map->osm.way_named(testing::kIslandName).nodes.front());
    const testing::OsmNode& grid = map->osm.node(1);

    // Start and end stand exactly on nodes, so the failure is not about distance to a road: the
    // island's network is passed over when snapping, and the rest of the grid is too far off.
    const auto from_island =
        route_between(*opened, island.latitude, island.longitude, grid.latitude, grid.longitude);
    ASSERT_FALSE(from_island);
    EXPECT_EQ(from_island.error(), RouteFailure::NoRoadNearStart);
    EXPECT_EQ(display_route_failure(from_island.error()), "the map has no road near the start");

    const auto to_island =
        route_between(*opened, grid.latitude, grid.longitude, island.latitude, island.longitude);
    ASSERT_FALSE(to_island);
    EXPECT_EQ(to_island.error(), RouteFailure::NoRoadNearEnd);
    EXPECT_EQ(display_route_failure(to_island.error()), "the map has no road near the end");

    const auto both = route_between(*opened, island.latitude, island.longitude, island.latitude,
                                    island.longitude);
    ASSERT_FALSE(both);
    // With no road at either end the start is the one reported.
    EXPECT_EQ(both.error(), RouteFailure::NoRoadNearStart);

    EXPECT_EQ(display_route_failure(RouteFailure::NoWay),
              "the map has no way between the two points");
}

TEST(RouteOnMap, ResultIsInDegreesFromSnappedStartToSnappedEnd) {
    const auto& map = testing::routing_test_map();
    ASSERT_TRUE(map) << map.error();
    auto opened = open_map_for_routing(map->gmapsupp);
    ASSERT_TRUE(opened) << opened.error().text();
    // Exactly at two junctions: nothing to snap.
    const testing::OsmNode& a = map->osm.node(1);
    const testing::OsmNode& b = map->osm.node(2);
    const auto route = route_between(*opened, a.latitude, a.longitude, b.latitude, b.longitude);
    ASSERT_TRUE(route);
    // No tolerance: the position asked for rounds to the same map units as the junction, so the
    // distance is an exact zero.
    EXPECT_EQ(route->start_distance, 0.0f);
    EXPECT_EQ(route->end_distance, 0.0f);
    // Degrees go through map units and back because the answer lies on that grid and not exactly
    // at the OSM coordinate.
    EXPECT_EQ(route->start, (LatLon{map_units_to_degrees(degrees_to_map_units(a.latitude)),
                                    map_units_to_degrees(degrees_to_map_units(a.longitude))}));
    EXPECT_EQ(route->end, (LatLon{map_units_to_degrees(degrees_to_map_units(b.latitude)),
                                  map_units_to_degrees(degrees_to_map_units(b.longitude))}));
    // 128 / 3.6 is about 35.6 m/s, so the average speed has to stay below 128 km/h.
    EXPECT_GT(route->time, route->length / (128 / 3.6));
}

// A copy of the split map's folder form whose tiles tests may damage.
struct CopiedBundle {
    fs::path root;
    fs::path map_folder;
    std::vector<fs::path> tiles;
};

CopiedBundle copy_split_bundle(std::string_view name) {
    const auto& map = styled_split_map();
    // EXPECT instead of ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(map) << map.error();
    CopiedBundle copy;
    copy.root = testing::scratch_folder(name);
    copy.map_folder = copy.root / map->bundle.filename();
    fs::copy(map->bundle, copy.map_folder, fs::copy_options::recursive);
    // In the order in which an opened map lists its tiles, as the tests pair copy.tiles[i] with
    // map->tiles[i].
    copy.tiles = list_tile_folders(copy.map_folder);
    return copy;
}

fs::path file_with_extension(const fs::path& folder, std::string_view extension) {
    return find_tile_subfile_in_folder(folder, extension).value();
}

TEST(RouteOnMap, TilesFarFromThePointsAreNotLoaded) {
    const CopiedBundle copy = copy_split_bundle("lazy-tiles");
    ASSERT_EQ(copy.tiles.size(), 4u);
    // The last tile claims to lie three degrees further north.
    const fs::path tre = file_with_extension(copy.tiles.back(), "TRE");
    auto bytes = testing::read_file_bytes(tre);
    // 0x15 and 0x1B hold the north and south bounds in three bytes each, low byte first. Both move
    // by the same amount, so the tile keeps its height. Sign extension comes first, as the bounds
    // may be negative; only the low three bytes are written back.
    for (const std::size_t field : {0x15, 0x1B}) {
        const auto moved = static_cast<std::uint32_t>(
            sign_extend_24(bytes[field] | bytes[field + 1] << 8 | bytes[field + 2] << 16) +
            degrees_to_map_units(3.0));
        for (int i = 0; i < 3; ++i)
            bytes[field + i] = static_cast<std::uint8_t>(moved >> (8 * i));
    }
    testing::write_file_bytes(tre, bytes);

    auto map = open_map_for_routing(copy.map_folder);
    ASSERT_TRUE(map) << map.error().text();
    ASSERT_EQ(map->tiles.size(), 4u);
    // Two junctions of the first tile.
    std::vector<testing::OsmNode> inside;
    // Ids above 1764 are not grid junctions. tile_holding uses the bounds as the opened map knows
    // them, the moved tile included.
    for (const auto& node : styled_split_map()->osm.nodes) {
        if (node.id <= kGridSize * kGridSize &&
            tile_holding(*map, {node.latitude, node.longitude}) == 0) {
            inside.push_back(node);
        }
    }
    ASSERT_GT(inside.size(), 100u);
    const auto& a = inside.front();
    const auto& b = inside.back();
    ASSERT_TRUE(route_between(*map, a.latitude, a.longitude, b.latitude, b.longitude));
    // Two tiles are loaded besides the one holding both ends; only the moved tile stays out.
    EXPECT_EQ((std::vector<bool>{map->tiles[0].loaded, map->tiles[1].loaded, map->tiles[2].loaded,
                                 map->tiles[3].loaded}),
              (std::vector<bool>{true, true, true, false}));
    const std::size_t nodes = map->graph.node_count();

    // A second request in the same area loads nothing and still searches.
    ASSERT_TRUE(route_between(*map, b.latitude, b.longitude, a.latitude, a.longitude));
    EXPECT_EQ(map->graph.node_count(), nodes);
    // The component sizes are there after a search, having been absent when the map was opened.
    EXPECT_TRUE(map->component_sizes);

    // An end three degrees north reaches the last tile at the first step; nothing is there.
    const auto north = route_between(*map, a.latitude, a.longitude, a.latitude + 3.0, a.longitude);
    ASSERT_FALSE(north);
    EXPECT_EQ(north.error(), RouteFailure::NoRoadNearEnd);
    EXPECT_TRUE(map->tiles[3].loaded);
    EXPECT_EQ(map->graph.tiles_added, 4u);
}

// A fresh map searches a route on the tiles near its two points first and loads the rest of its
// first area only where they could change the answer: many routes load fewer tiles, and every one
// is the route found with all tiles loaded.
TEST(RouteOnMap, FreshRouteLoadsFewerTilesAndFindsTheSameWay) {
    const auto& test_map = styled_split_map();
    ASSERT_TRUE(test_map) << test_map.error();
    auto everything = open_map_for_routing(test_map->gmapsupp);
    ASSERT_TRUE(everything) << everything.error().text();
    const testing::OsmNode& first = test_map->osm.node(1);
    const testing::OsmNode& last = test_map->osm.node(kGridSize * kGridSize);
    // Nodes 1 and 1764 are opposite corners of the grid, so one request between them brings in all
    // four tiles. The next check makes sure of it, as this map is the standard the fresh maps are
    // measured by.
    ASSERT_TRUE(
        route_between(*everything, first.latitude, first.longitude, last.latitude, last.longitude));
    ASSERT_TRUE(std::ranges::all_of(everything->tiles, &ListedTile::loaded));

    // Junctions a few steps apart.
    std::mt19937_64 random(13);
    std::uniform_int_distribution<int> place(0, kGridSize - 1);
    std::uniform_int_distribution<int> step(-4, 4);
    std::vector<std::pair<Position, Position>> pairs;
    const auto junction = [&](int row, int column) {
        // Steps beyond the edge are held at the edge. Ids count from 1, so row 0, column 41 is
        // node 42 and row 41, column 41 is node 1764.
        const testing::OsmNode& node =
            test_map->osm.node(std::clamp(row, 0, kGridSize - 1) * kGridSize +
                               std::clamp(column, 0, kGridSize - 1) + 1);
        return Position{node.latitude, node.longitude};
    };
    while (pairs.size() < 20) {
        const int row = place(random), column = place(random);
        pairs.emplace_back(junction(row, column),
                           junction(row + step(random), column + step(random)));
    }

    int fewer = 0;
    for (const auto& [start, end] : pairs) {
        for (const bool shortest : {false, true}) {
            const std::string pair = fmt::format("from {:.6f},{:.6f} to {:.6f},{:.6f}{}",
                                                 start.latitude, start.longitude, end.latitude,
                                                 end.longitude, shortest ? ", shortest" : "");
            // A new map for each route, since tiles stay loaded and an earlier request would hide
            // how many this one needs.
            auto fresh = open_map_for_routing(test_map->gmapsupp);
            ASSERT_TRUE(fresh) << fresh.error().text();
            const auto ours = route_on_map(*fresh, start.latitude, start.longitude, end.latitude,
                                           end.longitude, shortest);
            const auto all = route_on_map(*everything, start.latitude, start.longitude,
                                          end.latitude, end.longitude, shortest);
            ASSERT_TRUE(ours && all) << pair;
            // Compared exactly: searching on fewer tiles may save work but must not change the way
            // by a single point.
            EXPECT_EQ(ours->points, all->points) << pair;
            EXPECT_EQ(ours->length, all->length) << pair;
            EXPECT_EQ(ours->time, all->time) << pair;
            if (!std::ranges::all_of(fresh->tiles, &ListedTile::loaded)) ++fewer;
        }
    }
    // 20 pairs in two modes make 40 routes; a quarter of them must leave some tile unread.
    EXPECT_GE(fewer, 10);
}

TEST(RouteOnMap, TileThatFailsToLoadIsNotedOnceAndNotReadAgain) {
    capture_roads_log();
    const CopiedBundle copy = copy_split_bundle("broken-tile");
    ASSERT_EQ(copy.tiles.size(), 4u);
    // Opening goes through without the NET, and the log is still empty afterwards; the gap shows
    // only when a route needs the tile.
    fs::remove(file_with_extension(copy.tiles[1], "NET"));
    auto map = open_map_for_routing(copy.map_folder);
    ASSERT_TRUE(map) << map.error().text();
    ASSERT_EQ(map->tiles.size(), 4u);
    EXPECT_TRUE(roads_log_lines().empty());

    const auto& osm = styled_split_map()->osm;
    const auto& a = osm.node(1);
    const auto& b = osm.node(2);
    // The result is not looked at: what counts is that the request reached the broken tile.
    route_between(*map, a.latitude, a.longitude, b.latitude, b.longitude);
    // loaded is set even though loading failed; that is what keeps the second request from trying
    // again and adding another line.
    EXPECT_TRUE(map->tiles[1].loaded);
    EXPECT_EQ(roads_log_lines(),
              std::vector<std::string>{
                  fmt::format("roads: could not read the tile {}: {}: no .NET file; routes there "
                              "go without it",
                              copy.tiles[1].string(), copy.tiles[1].string())});
    route_between(*map, b.latitude, b.longitude, a.latitude, a.longitude);
    EXPECT_EQ(roads_log_lines().size(), 1u);
}

TEST(OpenMapForRouting, TileWithADamagedTreIsLeftOut) {
    capture_roads_log();
    const CopiedBundle copy = copy_split_bundle("damaged-tre");
    const fs::path tre = file_with_extension(copy.tiles[2], "TRE");
    auto bytes = testing::read_file_bytes(tre);
    // Byte 2 is the G of GARMIN, so the signature no longer matches.
    bytes[2] = 'X';
    testing::write_file_bytes(tre, bytes);
    auto map = open_map_for_routing(copy.map_folder);
    ASSERT_TRUE(map) << map.error().text();
    // Unlike a missing NET, a damaged TRE is found while opening, and the tile is never listed.
    // The other three still make a map.
    EXPECT_EQ(map->tiles.size(), 3u);
    EXPECT_EQ(roads_log_lines(),
              std::vector<std::string>{
                  fmt::format("roads: could not read the tile {}: TRE: not a GARMIN TRE file; "
                              "routes there go without it",
                              copy.tiles[2].string())});
}

TEST(OpenMapForRouting, ContainerTilesNeedRoutingPartners) {
    const auto& map = testing::small_test_map();
    ASSERT_TRUE(map) << map.error();
    auto opened = open_map_for_routing(map->gmapsupp);
    ASSERT_TRUE(opened) << opened.error().text();
    ASSERT_EQ(opened->tiles.size(), 1u);
    // Opening lists tiles without reading roads: no nodes and no component sizes until a route is
    // asked for.
    EXPECT_FALSE(opened->tiles[0].loaded);
    EXPECT_EQ(opened->graph.node_count(), 0u);
    EXPECT_FALSE(opened->component_sizes);

    const auto container = open_img_container(map->gmapsupp).value();
    const std::string tile = std::get<ContainerRoutingTile>(opened->tiles[0].source).tile_name;
    std::vector<testing::SyntheticSubfile> subfiles;
    // NOD is left out on purpose; the other bytes are those of a tile that did open, so the
    // missing partner is the only reason for the refusal.
    for (const char* type : {"TRE", "RGN", "NET"}) {
        subfiles.push_back(
            {tile, type, read_img_subfile(container, tile, type).value().value(), {}});
    }
    const fs::path folder = testing::scratch_folder("no-nod");
    testing::write_file_bytes(folder / "no-nod.img", testing::make_img(subfiles));
    EXPECT_EQ(
        error_of(folder / "no-nod.img"),
        fmt::format("{}: no map tiles with routing data in it", (folder / "no-nod.img").string()));
}

TEST(OpenMapForRouting, RefusesWhatIsNoRoutableMap) {
    capture_roads_log();
    const fs::path folder = testing::scratch_folder("not-maps");
    testing::write_file_bytes(folder / "notes.txt", {'h', 'e', 'l', 'l', 'o'});
    fs::create_directories(folder / "empty");
    EXPECT_EQ(error_of(folder / "notes.txt"),
              fmt::format("{}: not a Garmin map (neither a map folder nor an .img)",
                          (folder / "notes.txt").string()));
    EXPECT_EQ(error_of(folder / "empty"),
              fmt::format("{}: not a Garmin map folder (no Info.xml in it)",
                          (folder / "empty").string()));
    EXPECT_EQ(error_of(folder / "missing"),
              fmt::format("{}: not a Garmin map folder (no Info.xml in it)",
                          (folder / "missing").string()));

    // A map folder whose tiles hold GMP subfiles: NT format, or locked by its lock byte.
    for (const std::uint8_t locked : {0, 1}) {
        const fs::path map_folder = folder / (locked ? "Locked Map" : "NT Map");
        fs::create_directories(map_folder / "product" / "tile");
        testing::write_file_bytes(map_folder / "Info.xml", {'<', 'x', '/', '>'});
        // The header length at 0 stays zero, too short for a TRE offset, so lock byte 13 alone
        // tells the two maps apart. The folder name, not the path, begins the message.
        std::vector<std::uint8_t> gmp(64, 0);
        const std::string signature = "GARMIN GMP";
        std::copy(signature.begin(), signature.end(), gmp.begin() + 2);
        gmp[13] = locked;
        testing::write_file_bytes(map_folder / "product" / "tile" / "TILE.GMP", gmp);
    }
    EXPECT_EQ(error_of(folder / "NT Map"),
              "NT Map is in Garmin's newer NT format, which the planner cannot read. Plan on a map "
              "in the older format, such as Tracks4Africa or an OpenStreetMap map made with "
              "mkgmap.");
    EXPECT_EQ(error_of(folder / "Locked Map"),
              "Locked Map is a locked Garmin map. Garmin encrypts its own maps (City Navigator, "
              "TopoActive, TOPO) for one GPS, so they cannot be planned on. Plan on an unlocked "
              "map, such as Tracks4Africa or an OpenStreetMap map.");
}

// Border joining, on nodes placed by hand: a border node at (1000, 1000) and nodes around it.
TEST(JoinBorderNodes, JoinsEveryNodeWithinReachThatNoArcReachesYet) {
    RoadGraph graph;
    const std::uint32_t border = graph.node_id_at({1000, 1000});
    // Reach is counted on each axis: (1003, 1003) is joined though it is about 4.2 units away,
    // (1004, 1000) is not at 4 units.
    const struct {
        MapPoint position;
        bool joined;
    } cases[] = {
        {{1003, 1003}, true},  {{997, 997}, true},   {{1003, 997}, true},   {{1000, 1001}, true},
        {{1004, 1000}, false}, {{1000, 996}, false}, {{1004, 1004}, false},
    };
    for (const auto& c : cases)
        graph.node_id_at(c.position);
    // A node already reached by a road of the tile is not joined again.
    const std::uint32_t reached = graph.node_id_at({999, 1000});
    // (999, 1000) is within reach as well, and would be joined but for the arc added here.
    const auto road = graph.add_road(RoadDraft{
        .points = {{1000, 1000}, {999, 1000}}, .first_node = border, .last_node = reached});
    graph.add_arc(border, {reached, *road, true});
    graph.mark_border_node(border);
    // Marked twice on purpose: the count of 4 below shows that no connector is made double.
    graph.mark_border_node(border);

    // Four of the seven positions are within reach; the node with a road and the border node
    // itself add nothing.
    EXPECT_EQ(join_border_nodes(graph, 3), 4u);
    EXPECT_EQ(join_border_nodes(graph, 3), 0u) << "the list was emptied";
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << &c - &cases[0]);
        const std::uint32_t node = *graph.find_node(c.position);
        bool out = false;
        for (const RoadArc arc : graph.arcs_of(border))
            out |= arc.target == node;
        EXPECT_EQ(out, c.joined) << c.position.first << "," << c.position.second;
        if (!c.joined) continue;
        // These nodes were placed without roads, so the first arc is the connector. It is backward
        // because the connector runs from the border node.
        const RoadArc back = *graph.arcs_of(node).begin();
        EXPECT_EQ(back.target, border);
        EXPECT_FALSE(back.forward);
        const Road& connector = graph.roads()[back.road];
        EXPECT_EQ(connector.first_node, border);
        EXPECT_EQ(connector.speed(), 128.0f);
        EXPECT_FALSE(connector.one_way);
        EXPECT_FLOAT_EQ(connector.length, static_cast<float>(map_distance_metres(
                                              graph.node_position(border), c.position)));
    }
    // Connectors are never snapped to.
    EXPECT_EQ(graph.grid_cell(0, 0).size(), 1u);
}

TEST(JoinBorderNodes, TwoBorderNodesWithinReachAreJoinedOnce) {
    RoadGraph graph;
    const std::uint32_t a = graph.node_id_at({0, 0});
    const std::uint32_t b = graph.node_id_at({2, -1});
    graph.mark_border_node(a);
    graph.mark_border_node(b);
    // Each node finds the other, 2 and 1 units off, but once the first has been joined the second
    // already has an arc to it. One road with an arc at each end is left.
    EXPECT_EQ(join_border_nodes(graph, 3), 1u);
    EXPECT_EQ(graph.roads().size(), 1u);
    EXPECT_EQ(graph.arc_count(a), 1u);
    EXPECT_EQ(graph.arc_count(b), 1u);
}

}  // namespace
}  // namespace tarnwick::roads
