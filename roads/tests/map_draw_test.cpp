/*
 * Tests opening a map for drawing and what is then read from it: tile features, place names,
 * contour lines and cached parts. The usual path is to capture the log, open a generated map with
 * open_or_fail(), call the drawing functions on it and compare results, log lines and the map's
 * own state. That state, a place index and a part cache, is filled by the calls themselves, even
 * through a const map, and each has its own mutex. Tests that change the state open a map of their
 * own.
 */
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "roads/img.hpp"
#include "roads/log.hpp"
#include "roads/map.hpp"
#include "roads/tests/log_capture.hpp"
#include "roads/tests/named_maps.hpp"
#include "roads/tests/test_maps.hpp"

namespace tarnwick::roads {
namespace {

using testing::capture_roads_log;
using testing::roads_log_lines;

namespace fs = std::filesystem;
using testing::MapCoding;
using testing::named_test_map;
using Counts = std::pair<std::size_t, std::size_t>;

// Keeps the order of the log and every repeat, so comparing the result with a one-element vector
// checks both the text and that it was logged once.
std::vector<std::string> logged_with(std::string_view part) {
    std::vector<std::string> found;
    for (const auto& line : roads_log_lines()) {
        if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
}

// Returns null after recording the error text. ASSERT_TRUE cannot stand in a function that returns
// a value, so the caller must assert on the result before using it.
std::unique_ptr<DrawingMap> open_or_fail(const fs::path& path) {
    auto map = open_map_for_drawing(path);
    EXPECT_TRUE(map.has_value()) << (map ? "" : map.error().text());
    return map ? std::move(*map) : nullptr;
}

// The index fills in steps: each call returns the count done so far, and the loop ends when that
// reaches the total. The lock is taken only after that, for the copying. Names are sorted so that
// callers need not know the index order; duplicates stay in.
std::vector<std::string> all_place_names(const DrawingMap& map) {
    while (build_map_place_index(map, std::nullopt).first < map.place_index.total) {
    }
    std::vector<std::string> names;
    const std::lock_guard lock(map.place_index_mutex);
    for (const auto& entry : map.place_index.places)
        names.emplace_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DrawingMapLabels, EveryCodingReadsTheNamesMkgmapStored) {
    capture_roads_log();
    for (const auto coding : {MapCoding::SixBit, MapCoding::Latin1, MapCoding::CodePage1250,
                              MapCoding::CodePage1251, MapCoding::Unicode}) {
        // Adds the coding's number to failure messages, as the same checks run for each coding.
        SCOPED_TRACE(static_cast<int>(coding));
        const auto& named = named_test_map(coding);
        ASSERT_TRUE(named) << named.error();
        const auto map = open_or_fail(named->map.gmapsupp);
        ASSERT_TRUE(map);
        // The named map is const, so its names are copied before sorting. With both sides sorted,
        // a missing, extra or doubled name fails, but a different order does not.
        auto expected = named->stored_names;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(all_place_names(*map), expected);
    }
}

TEST(DrawingMapOpening, BundleFolderWithItsOverview) {
    capture_roads_log();
    const auto& named = named_test_map(MapCoding::Latin1);
    ASSERT_TRUE(named) << named.error();
    const auto map = open_or_fail(named->map.bundle);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->name, "OSM map");
    // The overview is stored among the tiles, here as the second, and map->overview is its index.
    // Only tile 0 waits to be indexed for places, and the log line counts the overview apart from
    // the 1 tile.
    ASSERT_EQ(map->tiles.size(), 2u);
    EXPECT_EQ(map->tiles[0].name, "63240001");
    EXPECT_EQ(map->tiles[1].name, "osmmap");
    EXPECT_EQ(map->overview, 1u);
    EXPECT_EQ(map->place_index.waiting_tiles, std::vector<std::size_t>{0});
    EXPECT_EQ(logged_with("map: drawing OSM map:"),
              std::vector<std::string>{"map: drawing OSM map: 1 tiles and an overview"});
    // std::get throws if the source holds another alternative, so this also checks which kind of
    // source a bundle tile has.
    EXPECT_TRUE(std::get<TileFilesSource>(map->tiles[0].source).lbl.has_value());
}

// Bytes of one tile of the named test map, from which tests build containers whose tiles lack a
// subfile or have one cut short.
struct TileSubfiles {
    std::vector<std::uint8_t> tre;
    std::vector<std::uint8_t> rgn;
    std::vector<std::uint8_t> lbl;
};

TileSubfiles named_tile_subfiles() {
    const auto& named = named_test_map(MapCoding::Latin1);
    EXPECT_TRUE(named);
    const auto container = open_img_container(named->map.gmapsupp).value();
    const auto read = [&](std::string_view type) {
        return read_img_subfile(container, "63240001", type).value().value();
    };
    return {read("TRE"), read("RGN"), read("LBL")};
}

TEST(DrawingMapOpening, ContainerTilesNeedTheirRgn) {
    capture_roads_log();
    const TileSubfiles tile = named_tile_subfiles();
    const fs::path folder = testing::scratch_folder("drawing-container");
    // Tile A has both TRE and RGN, tile B only TRE. B must appear neither in tiles nor in
    // left_out: a tile without RGN is passed over, not reported as one that failed.
    testing::write_file_bytes(folder / "map.img", testing::make_img({{"A", "TRE", tile.tre, {}},
                                                                     {"A", "RGN", tile.rgn, {}},
                                                                     {"B", "TRE", tile.tre, {}}}));
    const auto map = open_or_fail(folder / "map.img");
    ASSERT_TRUE(map);
    ASSERT_EQ(map->tiles.size(), 1u);
    EXPECT_EQ(map->tiles[0].name, "A");
    EXPECT_FALSE(map->overview);
    EXPECT_TRUE(map->left_out.empty());
    EXPECT_EQ(logged_with("map: drawing map:"),
              std::vector<std::string>{"map: drawing map: 1 tiles"});
    // The total counts tiles to index, not places: it is 1 here although this tile gives no names.
    EXPECT_EQ(map->place_index.total, 1u);

    // Without LBL the tile draws without names, and says so once.
    EXPECT_EQ(build_map_place_index(*map, std::nullopt), Counts(1, 1));
    // A call after the index is complete changes nothing: still 1 of 1, and no second line about
    // the missing names.
    EXPECT_EQ(build_map_place_index(*map, std::nullopt), Counts(1, 1));
    EXPECT_TRUE(map->place_index.places.empty());
    EXPECT_EQ(logged_with("has no names").size(), 1u);
}

TEST(DrawingMapOpening, Failures) {
    capture_roads_log();
    const TileSubfiles tile = named_tile_subfiles();
    const fs::path folder = testing::scratch_folder("drawing-failures");

    fs::create_directories(folder / "empty");
    EXPECT_EQ(open_map_for_drawing(folder / "empty").error().text(),
              (folder / "empty").string() + ": not a Garmin map folder (no Info.xml in it)");

    // A tile whose RGN header is cut short is left out; with no tile left the map fails.
    std::vector<std::uint8_t> short_rgn(tile.rgn.begin(), tile.rgn.begin() + 0x17);
    // The RGN keeps 0x17 (23) bytes and the error names 0x15 (21). Only two bytes are left from
    // there, so the read that fails wants more than two.
    testing::write_file_bytes(
        folder / "short.img",
        testing::make_img({{"A", "TRE", tile.tre, {}}, {"A", "RGN", short_rgn, {}}}));
    EXPECT_EQ(open_map_for_drawing(folder / "short.img").error().text(),
              (folder / "short.img").string() + ": no map tiles that can be drawn in it");
    // The returned error speaks of the whole map; the reason a single tile was dropped goes to the
    // log, so it is looked up there.
    const auto left_out = logged_with("cannot be drawn: RGN: read past the end at 0x15");
    ASSERT_EQ(left_out.size(), 1u);
    EXPECT_EQ(left_out[0], "map: the tile " + (folder / "short.img").string() +
                               " (A) cannot be drawn: RGN: read past the end at 0x15; the map is "
                               "drawn without it");
}

// Tells which tiles a draw has read parts from. The cache key holds a tile and a part, so a tile
// can occur many times; sorting comes first because std::unique drops only neighbouring repeats.
std::vector<std::size_t> cached_tiles(const DrawingMap& map) {
    std::vector<std::size_t> tiles;
    const std::lock_guard lock(map.part_cache_mutex);
    for (const auto& [key, entry] : map.part_cache.parts)
        tiles.push_back(key.tile);
    std::sort(tiles.begin(), tiles.end());
    tiles.erase(std::unique(tiles.begin(), tiles.end()), tiles.end());
    return tiles;
}

// The web-map tile holding a position at zoom z.

TEST(DrawingMapTiles, OverviewAloneUpToItsFinestBits) {
    capture_roads_log();
    const auto& named = named_test_map(MapCoding::Latin1);
    ASSERT_TRUE(named) << named.error();
    const auto map = open_or_fail(named->map.bundle);
    ASSERT_TRUE(map && map->overview);
    // The overview's own finest level sets the zoom where drawing changes tiles. If it had 16
    // bits, zoom 8 (bits - 8) would use the overview, tile 1, and zoom 9 (bits - 7) the detailed
    // tile 0.
    const int bits = finest_drawable_bits(map->tiles[*map->overview]);
    // These two keep the test meaningful: the lower zoom must be above 0, and the detailed tile
    // must be finer than the overview for there to be a change.
    ASSERT_GT(bits, 8);
    ASSERT_LT(bits, finest_drawable_bits(map->tiles[0]));

    const auto [x, y] = testing::web_tile_at(46.05, 7.05, bits - 8);
    const TileFeatures coarse = draw_map_tile(*map, bits - 8, x, y);
    EXPECT_FALSE(coarse.areas.empty() && coarse.lines.empty());
    EXPECT_EQ(cached_tiles(*map), std::vector<std::size_t>{1});

    // Without emptying the cache, cached_tiles() would still list the overview from the first
    // draw. The recency list goes together with the parts it orders.
    map->part_cache.parts.clear();
    map->part_cache.recency.clear();
    const auto [x2, y2] = testing::web_tile_at(46.05, 7.05, bits - 7);
    draw_map_tile(*map, bits - 7, x2, y2);
    EXPECT_EQ(cached_tiles(*map), std::vector<std::size_t>{0});

    // Far from the map: no part is even looked at.
    map->part_cache.parts.clear();
    map->part_cache.recency.clear();
    const auto [x3, y3] = testing::web_tile_at(-30.0, 100.0, 12);
    const TileFeatures nothing = draw_map_tile(*map, 12, x3, y3);
    EXPECT_TRUE(nothing.areas.empty() && nothing.lines.empty() && nothing.places.empty());
    EXPECT_TRUE(cached_tiles(*map).empty());
}

TEST(DrawingMapTiles, PlacesCarryLabelsCategoriesAndPixels) {
    capture_roads_log();
    const auto& named = named_test_map(MapCoding::CodePage1250);
    ASSERT_TRUE(named) << named.error();
    const auto map = open_or_fail(named->map.gmapsupp);
    ASSERT_TRUE(map);
    // At zoom 16 the most detailed level is drawn, which holds every point.
    constexpr int z = 16;
    // The number of tiles across the world at this zoom: 2 to the power 16, or 65536.
    const double n = std::ldexp(1.0, z);
    std::size_t named_nodes = 0;
    for (const testing::OsmNode& node : named->map.osm.nodes) {
        const auto name = node.tags.find("name");
        // A node without a name has no label by which to find it among the drawn places.
        if (name == node.tags.end()) continue;
        ++named_nodes;
        SCOPED_TRACE(name->second);
        const auto [x, y] = testing::web_tile_at(node.latitude, node.longitude, z);
        const TileFeatures features = draw_map_tile(*map, z, x, y);
        const auto drawn =
            std::find_if(features.places.begin(), features.places.end(),
                         [&](const TilePlace& place) { return place.label == name->second; });
        // Must be fatal, since the lines below dereference the iterator.
        ASSERT_NE(drawn, features.places.end());
        // The position is rounded to map units before projecting, so the expected pixel starts
        // from the units the map works in. The result holds x and then y for the one point.
        const auto expected = project_to_tile(
            std::vector<std::pair<std::int32_t, std::int32_t>>{
                {degrees_to_map_units(node.latitude), degrees_to_map_units(node.longitude)}},
            n, x, y);
        EXPECT_NEAR(drawn->x, expected[0], 0.01);
        EXPECT_NEAR(drawn->y, expected[1], 0.01);
        // Category 0 is for nodes with a place tag and for no other named node.
        const bool town = node.tags.contains("place");
        EXPECT_EQ(drawn->category == 0, town);
        EXPECT_EQ(drawn->category, place_category(drawn->type));
        EXPECT_EQ(drawn->priority, place_priority(drawn->type));
    }
    // Shows that the loop did not skip names: there must be as many named nodes as names stored in
    // the map.
    EXPECT_EQ(named_nodes, named->stored_names.size());
}

TEST(DrawingMapTiles, ProjectionClampsLatitudes) {
    const std::vector<std::pair<std::int32_t, std::int32_t>> points = {
        {degrees_to_map_units(89.0), 0},
        {degrees_to_map_units(86.0), 0},
        {degrees_to_map_units(-89.0), 0},
        {degrees_to_map_units(-86.0), 0}};
    // With n = 1 the whole world is tile 0, 0, so longitude 0 falls at x = 128. Four points give
    // eight values, x and y in turn: indices 1 and 3 are the northern y values, 5 and 7 the
    // southern ones. Web Mercator ends near 85.05 degrees, so 89 and 86 must both clamp to the top
    // edge; unclamped, 86 would give a negative y.
    const auto pixels = project_to_tile(points, 1, 0, 0);
    EXPECT_FLOAT_EQ(pixels[1], pixels[3]);
    EXPECT_FLOAT_EQ(pixels[5], pixels[7]);
    EXPECT_FLOAT_EQ(pixels[0], 128.0f);
    EXPECT_NEAR(pixels[1], 0.0f, 0.1f);
}

// Where the segment from (latitude, west) to (latitude, east) crosses each contour line.
std::vector<std::pair<double, double>> crossings_along_latitude(const std::vector<MapLine>& lines,
                                                                double latitude) {
    // Longitude comes first here, while line points have latitude first, so that sorting runs from
    // west to east. Longitudes are not limited here; the lines passed in decide how far the
    // crossings reach.
    std::vector<std::pair<double, double>> found;  // longitude, height
    for (const MapLine& line : lines) {
        // Writing i + 1 < size() also copes with an empty line, where size() - 1 would wrap
        // around.
        for (std::size_t i = 0; i + 1 < line.points.size(); ++i) {
            const auto [lat0, lon0] = line.points[i];
            const auto [lat1, lon1] = line.points[i + 1];
            // A positive product means both ends lie on the same side. A segment along a parallel
            // is skipped, as the division below would be by zero. An end exactly on the latitude
            // counts, so a vertex there can be found twice, once for each segment that meets in
            // it.
            if ((lat0 - latitude) * (lat1 - latitude) > 0 || lat0 == lat1) continue;
            // The share of the segment before the crossing: from 46.0 to 46.2, latitude 46.05
            // gives 0.25, so longitudes 7.0 to 7.4 cross at 7.1.
            const double t = (latitude - lat0) / (lat1 - lat0);
            found.emplace_back(lon0 + t * (lon1 - lon0), line.height);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

TEST(ContourLines, APlannedLineAcrossTheHillCrossesEachHeightTwice) {
    capture_roads_log();
    const auto& named = named_test_map(MapCoding::Latin1);
    ASSERT_TRUE(named) << named.error();
    const auto map = open_or_fail(named->map.gmapsupp);
    ASSERT_TRUE(map);
    // The planned line's box, widened by 0.01 degrees as the profile code does.
    const double latitude = testing::kHillLatitude + 0.001;
    // The longitudes 6.99 and 7.13 are 7.00 and 7.12 widened by the same 0.01.
    const auto lines = collect_map_lines_in_box(*map, latitude - 0.01, 6.99, latitude + 0.01, 7.13);
    ASSERT_FALSE(lines.empty());
    for (const MapLine& line : lines)
        EXPECT_GE(line.points.size(), 2u);

    std::vector<std::pair<double, double>> expected;
    // Ring k stands at height 100 * (k + 1), so the first is 100 and the second 200. The line
    // crosses it once on each side of the centre, at the ring's half side.
    for (std::size_t k = 0; k < std::size(testing::kHillRingHalfSides); ++k) {
        const double height = 100.0 * static_cast<double>(k + 1);
        expected.emplace_back(testing::kHillLongitude - testing::kHillRingHalfSides[k], height);
        expected.emplace_back(testing::kHillLongitude + testing::kHillRingHalfSides[k], height);
    }
    std::sort(expected.begin(), expected.end());
    const auto crossings = crossings_along_latitude(lines, latitude);
    // Fatal, because the loop reads both lists with one index.
    ASSERT_EQ(crossings.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Longitudes may differ a little, as the map stores rounded coordinates; heights must
        // match exactly.
        EXPECT_NEAR(crossings[i].first, expected[i].first, 1e-4);
        EXPECT_EQ(crossings[i].second, expected[i].second);
    }

    // A box outside the map's tile holds no lines.
    EXPECT_TRUE(collect_map_lines_in_box(*map, 40.0, 7.0, 40.1, 7.1).empty());
}

TEST(ContourLines, OnlyFiniteDecimalLabelsGiveHeights) {
    capture_roads_log();
    // A label's position here is its ring number below. Refused are text after the number (1200m,
    // 1 200), values that are not finite (nan, inf), one too large for a double (1e999) and
    // hexadecimal (0x10).
    const std::vector<std::string> labels = {"1200", "1200m", "nan",  "inf",  "1e999",
                                             "-50",  "3.5",   "0x10", "1 200"};
    const auto built = testing::contour_label_test_map(labels);
    ASSERT_TRUE(built) << built.error();
    const auto map = open_or_fail(built->gmapsupp);
    ASSERT_TRUE(map);
    std::vector<std::pair<double, double>> heights;  // longitude of the ring, height
    for (const MapLine& line : collect_map_lines_in_box(*map, 46.4, 7.9, 46.6, 8.2)) {
        EXPECT_TRUE(std::isfinite(line.height));
        // No longitude is greater than 180, so the first point can replace it.
        double west = 180;
        for (const auto& point : line.points)
            west = std::min(west, point.second);
        // Gets the ring number back from its western edge, which lies 0.003 west of the centre;
        // centres are 0.01 apart, starting at 8.0. An edge at 8.047 gives 0.05 * 100, ring 5.
        // Rounding absorbs small coordinate errors.
        heights.emplace_back(std::round((west + 0.003 - 8.0) * 100), line.height);
    }
    std::sort(heights.begin(), heights.end());
    // Equal pairs count once, so it does not matter if a ring comes back as several lines.
    heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
    // Rings 0, 5 and 6: 1200 ft is 366 m, -50 ft is -15 m, 3.5 ft is 1 m.
    EXPECT_EQ(heights, (std::vector<std::pair<double, double>>{{0, 366}, {5, -15}, {6, 1}}));
}

// Opens a new map for each test, because the tests change its cache budget and its subdivisions.
// If an ASSERT in SetUp() fails, googletest does not run the test body, so the bodies can use the
// map and the first three entries of filled without checking.
class PartCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        capture_roads_log();
        const auto& named = named_test_map(MapCoding::Latin1);
        ASSERT_TRUE(named) << named.error();
        map = open_or_fail(named->map.gmapsupp);
        ASSERT_TRUE(map);
        const DrawingTile& tile = map->tiles[0];
        for (std::size_t i = 0; i < tile.tre.subdivisions.size(); ++i) {
            if (tile.tre.subdivisions[i].kinds != 0) filled.push_back(i);
        }
        ASSERT_GE(filled.size(), 3u);
    }

    // Looks straight into the cache, because asking through get_map_part() would load the part or
    // change its place in the recency order.
    bool cached(std::size_t part) const { return map->part_cache.parts.contains({0, part}); }
    // Reads the part from the tile itself, past the cache, so working out a cost leaves the cache
    // as it was.
    std::uint64_t cost(std::size_t part) const {
        return part_cost(read_map_part(map->tiles[0], part).value());
    }

    std::unique_ptr<DrawingMap> map;
    // Indices of the subdivisions in tile 0 whose kinds are not 0, in rising order. These are
    // positions in the table, not the subdivisions' own numbers.
    std::vector<std::size_t> filled;
};

TEST_F(PartCacheTest, LeastRecentlyUsedPartsLeaveFirst) {
    const std::size_t a = filled[0], b = filled[1], c = filled[2];
    // One byte too little for all three, so the third part pushes out just one. With costs 100,
    // 200 and 300 the budget is 599: a and b take 300, c would make it 600, so b leaves and 400
    // remain.
    map->part_cache.budget = cost(a) + cost(b) + cost(c) - 1;
    const auto first = get_map_part(*map, 0, a);
    get_map_part(*map, 0, b);
    // This second use also moves a ahead of b in recency, which makes b the one to leave when c
    // arrives.
    EXPECT_EQ(get_map_part(*map, 0, a), first) << "a hit gives the cached part";
    get_map_part(*map, 0, c);
    EXPECT_TRUE(cached(a));
    EXPECT_FALSE(cached(b));
    EXPECT_TRUE(cached(c));
    // The byte count and the recency list must shrink together with the parts, or later evictions
    // would work from wrong totals.
    EXPECT_EQ(map->part_cache.bytes_held, cost(a) + cost(c));
    EXPECT_EQ(map->part_cache.recency.size(), 2u);
}

TEST_F(PartCacheTest, APartAboveTheBudgetStaysAlone) {
    // Two parts cannot fit in a budget of 1, yet the part just asked for is kept; it leaves only
    // when the next one comes in.
    map->part_cache.budget = 1;
    get_map_part(*map, 0, filled[0]);
    EXPECT_TRUE(cached(filled[0]));
    get_map_part(*map, 0, filled[1]);
    EXPECT_FALSE(cached(filled[0]));
    EXPECT_TRUE(cached(filled[1]));
}

TEST_F(PartCacheTest, APartWhoseDataRunsBackwardsIsEmptyAndLoggedOnce) {
    // Edits the table of the open map. This has to happen before the part is first asked for, as a
    // cached copy would hide the change.
    auto& subdivisions = map->tiles[0].tre.subdivisions;
    const std::size_t part = filled[0];
    ASSERT_LT(part + 1, subdivisions.size());
    // A part's data ends where the next subdivision's begins, hence the check that there is a next
    // one. If that begins at 500, this part now runs from 501 to 500.
    subdivisions[part].rgn_offset = subdivisions[part + 1].rgn_offset + 1;
    // The logged positions include the offset of the RGN data. Widening to 64 bits before adding
    // keeps the sum from wrapping.
    const std::uint64_t start =
        std::uint64_t{map->tiles[0].rgn_data_offset} + subdivisions[part].rgn_offset;
    for (int i = 0; i < 3; ++i) {
        // An unreadable part still gives a pointer that can be followed, to a part with nothing in
        // it.
        const auto empty = get_map_part(*map, 0, part);
        EXPECT_TRUE(empty->points.empty() && empty->lines.empty() && empty->areas.empty());
    }
    EXPECT_EQ(logged_with("cannot be read"),
              std::vector<std::string>{fmt::format(
                  "map: part {} of the tile {} (63240001) cannot be read: its data runs "
                  "backwards ({:#x} to {:#x}); drawn without it",
                  subdivisions[part].number,
                  named_test_map(MapCoding::Latin1)->map.gmapsupp.string(), start, start - 1)});
}

// Drawing, contour lines and the index filling share one map from several threads.
TEST(DrawingMapThreads, ConcurrentUsersSeeTheSameMap) {
    capture_roads_log();
    const auto& named = named_test_map(MapCoding::Unicode);
    ASSERT_TRUE(named) << named.error();
    const auto map = open_or_fail(named->map.gmapsupp);
    ASSERT_TRUE(map);
    // The expected count comes from a map used by this thread alone. The threads then get a
    // second, newly opened one, so that they fill its cache and index at the same time.
    const auto [x, y] = testing::web_tile_at(46.05, 7.05, 11);
    const std::size_t expected_places = draw_map_tile(*map, 11, x, y).places.size();
    const auto fresh = open_or_fail(named->map.gmapsupp);
    // Sized before the threads start, with one element for each, so no two threads write to the
    // same one and the vector never moves.
    std::vector<std::size_t> drawn(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        // The index is captured by value, since the loop changes it while the thread runs. The
        // rest is captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) {
                // Each round overwrites the count, so the last one is checked, when the cache has
                // long been in use.
                drawn[i] = draw_map_tile(*fresh, 11, x, y).places.size();
                collect_map_lines_in_box(*fresh, 46.0, 7.0, 46.1, 7.1);
            }
        });
    }
    // Fills the place index on this thread while the others are drawing.
    all_place_names(*fresh);
    // The counts may be read only after the joins, which make the threads' writes visible here.
    for (auto& thread : threads)
        thread.join();
    for (const std::size_t count : drawn)
        EXPECT_EQ(count, expected_places);
}

}  // namespace
}  // namespace tarnwick::roads
