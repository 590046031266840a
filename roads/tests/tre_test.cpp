/*
 * Checks the reading of TRE subfiles from two sides. The first tests build tiny subfiles byte by
 * byte, then cut or patch them to pin exact values and error texts, including the offset each
 * error names. The last tests run the same reader over tiles of generated test maps and compare
 * the result with the OSM nodes, converted with degrees_to_map_units. The helpers covers and
 * subdivision_covers link the two, since bounds, centres and nodes are all compared in map units.
 */
#include "roads/tre.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "roads/img.hpp"
#include "roads/tests/test_maps.hpp"

namespace tarnwick::roads {
namespace {

using testing::put_little_endian;

namespace fs = std::filesystem;

// A TRE made here: header, levels table and subdivision records, in that order.
struct TreParts {
    std::array<std::uint32_t, 4> bounds{};  // north, east, south, west as 24-bit fields
    // Four raw bytes an entry: the level byte, the bits, then the subdivision count, low byte
    // first.
    std::vector<std::array<std::uint8_t, 4>> levels;
    // Kept as raw bytes because records differ in size: 16 bytes, or 14 in the last level.
    std::vector<std::vector<std::uint8_t>> records;
};

// Offsets are worked out from the number of levels, so the sections follow each other without
// gaps: with three levels the table starts at 0x2D and the records at 0x2D + 12 = 0x39. Nothing
// checks that the counts in the levels agree with the records given; the caller must keep them in
// step.
std::vector<std::uint8_t> make_tre(const TreParts& parts) {
    constexpr std::size_t kHeader = 0x2D;
    std::vector<std::uint8_t> bytes(kHeader, 0);
    put_little_endian(bytes, 0, kHeader, 2);
    const std::string signature = "GARMIN TRE";
    std::copy(signature.begin(), signature.end(), bytes.begin() + 2);
    // The four fields take three bytes each, at 0x15, 0x18, 0x1B and 0x1E, and end where the
    // levels offset begins at 0x21.
    for (int i = 0; i < 4; ++i)
        put_little_endian(bytes, 0x15 + 3 * i, parts.bounds[i], 3);
    put_little_endian(bytes, 0x21, kHeader, 4);
    put_little_endian(bytes, 0x25, static_cast<std::uint32_t>(4 * parts.levels.size()), 4);
    put_little_endian(bytes, 0x29, static_cast<std::uint32_t>(kHeader + 4 * parts.levels.size()),
                      4);
    for (const auto& level : parts.levels)
        bytes.insert(bytes.end(), level.begin(), level.end());
    for (const auto& record : parts.records)
        bytes.insert(bytes.end(), record.begin(), record.end());
    return bytes;
}

// The size must be at least 14, the end of the height field. The 0xEE filler survives only beyond
// that, so in a 16-byte record the last two bytes are visibly not zero.
std::vector<std::uint8_t> tre_record(std::uint32_t first, std::uint32_t longitude,
                                     std::uint32_t latitude, std::uint16_t width,
                                     std::uint16_t height, std::size_t size) {
    std::vector<std::uint8_t> bytes(size, 0xEE);
    put_little_endian(bytes, 0, first, 4);
    put_little_endian(bytes, 4, longitude, 3);
    put_little_endian(bytes, 7, latitude, 3);
    put_little_endian(bytes, 10, width, 2);
    put_little_endian(bytes, 12, height, 2);
    return bytes;
}

// Success becomes a text too, so a test that expects an error fails with a readable mismatch.
std::string tre_error_of(const std::vector<std::uint8_t>& bytes) {
    const auto index = read_tre_index(bytes);
    return index ? "no error" : index.error().text();
}

TEST(SubfileHeader, SignatureLengthAndLock) {
    const auto tre = make_tre({});
    const auto cut = [&tre](std::size_t size) {
        return std::vector<std::uint8_t>(tre.begin(),
                                         tre.begin() + static_cast<std::ptrdiff_t>(size));
    };
    // An error names the start of the field being read, not the first missing byte: 11 bytes lack
    // only the end of the signature at 2 to 11, yet 0x2 is reported. With 12 or 13 bytes the
    // signature is whole and the lock byte at 0xd is missing.
    EXPECT_EQ(tre_error_of(cut(11)), "TRE: read past the end at 0x2");
    EXPECT_EQ(tre_error_of(cut(12)), "TRE: read past the end at 0xd");
    EXPECT_EQ(tre_error_of(cut(13)), "TRE: read past the end at 0xd");
    auto rgn = tre;
    rgn[9] = 'R', rgn[10] = 'G', rgn[11] = 'N';
    EXPECT_EQ(tre_error_of(rgn), "TRE: not a GARMIN TRE file");
    EXPECT_TRUE(check_subfile_header(rgn, "RGN", "RGN"));
    // The second argument only prefixes the message; the third is the type the signature must
    // carry.
    EXPECT_EQ(check_subfile_header(rgn, "RGN", "RGNX").error().text(),
              "RGN: not a GARMIN RGNX file");
    auto locked = tre;
    locked[13] = 1;
    EXPECT_EQ(tre_error_of(locked), "TRE: the map is locked");
    // The west bound fills 0x1e to 0x20, so 30 bytes lack all of it and 32 lack its last byte,
    // with the same error. Likewise 36 and 0x2C bytes each stop one byte short of the end of a
    // four-byte field.
    EXPECT_EQ(tre_error_of(cut(30)), "TRE: read past the end at 0x1e");
    EXPECT_EQ(tre_error_of(cut(32)), "TRE: read past the end at 0x1e");
    EXPECT_EQ(tre_error_of(cut(36)), "TRE: read past the end at 0x21");
    EXPECT_EQ(tre_error_of(cut(0x2C)), "TRE: read past the end at 0x29");
}

TEST(TreIndex, BoundsAndLevels) {
    // The bounds are signed 24-bit values: 0xFFFFFF is -1, and 0x800000 and 0x7FFFFF are the two
    // extremes. In the level byte 0x34 the 0x30 part is dropped, leaving 4.
    auto tre = make_tre({.bounds = {0xFFFFFF, 0x800000, 0x7FFFFF, 0x000001},
                         .levels = {{0x34, 18, 0, 0}},
                         .records = {}});
    const auto index = read_tre_index(tre);
    ASSERT_TRUE(index) << index.error().text();
    EXPECT_EQ(index->bounds, (MapBounds{-1, -8388608, 8388607, 1}));
    EXPECT_EQ(index->levels, (std::vector<MapLevel>{{0, 4, 18}}));
    EXPECT_TRUE(index->subdivisions.empty());

    // A length of 7 holds one whole four-byte entry and the three bytes over are ignored. A length
    // of 8 promises a second entry at 0x31, just where the bytes end.
    put_little_endian(tre, 0x25, 7, 4);
    EXPECT_EQ(read_tre_index(tre).value().levels.size(), 1u);
    put_little_endian(tre, 0x25, 0, 4);
    EXPECT_TRUE(read_tre_index(tre).value().levels.empty());
    put_little_endian(tre, 0x25, 8, 4);
    EXPECT_EQ(tre_error_of(tre), "TRE: read past the end at 0x31");
}

TEST(TreIndex, SubdivisionRecords) {
    // The middle level has no subdivisions, so the second record must go to level 2, not level 1.
    const TreParts parts{
        .levels = {{3, 20, 1, 0}, {2, 22, 0, 0}, {1, 24, 2, 0}},
        .records = {tre_record(0x40001234, 0xFFFFFE, 0x000010, 0x8005, 7, 16),
                    tre_record(0x1F000010, 0x000100, 0x800000, 0x0003, 4, 14),
                    tre_record(0xF0000000, 0x7FFFFF, 0x000000, 0x7FFF, 0xFFFF, 14)}};
    const auto index = read_tre_index(make_tre(parts));
    ASSERT_TRUE(index) << index.error().text();
    ASSERT_EQ(index->subdivisions.size(), 3u);
    // The top four bits of the first field are the kinds and the other 28 the offset: 0x40001234
    // gives 0x40 and 0x1234. The width loses its top bit, 0x8005 becoming 5. Numbers count from 1
    // across all levels.
    EXPECT_EQ(index->subdivisions[0], (Subdivision{.level = 0,
                                                   .rgn_offset = 0x1234,
                                                   .longitude_centre = -2,
                                                   .latitude_centre = 16,
                                                   .number = 1,
                                                   .half_width = 5,
                                                   .half_height = 7,
                                                   .kinds = 0x40}));
    EXPECT_EQ(index->subdivisions[1], (Subdivision{.level = 2,
                                                   .rgn_offset = 0x0F000010,
                                                   .longitude_centre = 256,
                                                   .latitude_centre = -8388608,
                                                   .number = 2,
                                                   .half_width = 3,
                                                   .half_height = 4,
                                                   .kinds = 0x10}));
    EXPECT_EQ(index->subdivisions[2].number, 3);
    EXPECT_EQ(index->subdivisions[2].kinds, 0xF0);
    // Unlike the width, the height keeps all 16 bits.
    EXPECT_EQ(index->subdivisions[2].half_height, 0xFFFF);

    // The last level's records are 14 bytes: cutting the last one names the field that is cut.
    auto cut = make_tre(parts);
    // The height is the record's last two bytes, so with one gone the field starts at the last
    // byte left: 101 bytes cut to 100 give 0x63.
    cut.resize(cut.size() - 1);
    EXPECT_EQ(tre_error_of(cut), fmt::format("TRE: read past the end at {:#x}", cut.size() - 1));
}

TEST(MapUnits, DegreesRoundHalfAwayAndSaturate) {
    EXPECT_EQ(degrees_to_map_units(0.0), 0);
    EXPECT_EQ(degrees_to_map_units(kMapUnitDegrees * 2.5), 3);
    EXPECT_EQ(degrees_to_map_units(-kMapUnitDegrees * 2.5), -3);
    // This is one more than a signed 24-bit field can hold; results are limited only by the 32-bit
    // range.
    EXPECT_EQ(degrees_to_map_units(180.0), 8388608);
    EXPECT_EQ(degrees_to_map_units(1e12), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(degrees_to_map_units(-1e12), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(degrees_to_map_units(std::numeric_limits<double>::infinity()),
              std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(degrees_to_map_units(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_DOUBLE_EQ(map_units_to_degrees(8388608), 180.0);
}

// The slack, in map units, widens every side, so a node rounded just past an edge still counts as
// inside.
bool covers(const MapBounds& bounds, std::int32_t latitude, std::int32_t longitude,
            std::int32_t slack) {
    return latitude <= bounds.north + slack && latitude >= bounds.south - slack &&
           longitude <= bounds.east + slack && longitude >= bounds.west - slack;
}

// Half sizes are stored in steps of the level's resolution and must be shifted up to map units: a
// half width of 5 at shift 2 reaches 20 units, and one step of slack makes it 24. The 64-bit
// arithmetic keeps shifts and differences from overflowing.
bool subdivision_covers(const TreIndex& index, const Subdivision& subdivision,
                        std::int32_t latitude, std::int32_t longitude) {
    const int shift = level_shift(index.levels[subdivision.level].bits);
    const std::int64_t half_width = std::int64_t{subdivision.half_width} << shift;
    const std::int64_t half_height = std::int64_t{subdivision.half_height} << shift;
    const std::int64_t slack = std::int64_t{1} << shift;
    return std::abs(std::int64_t{longitude} - subdivision.longitude_centre) <= half_width + slack &&
           std::abs(std::int64_t{latitude} - subdivision.latitude_centre) <= half_height + slack;
}

// The tile's bounds hold every node, and every road node lies in a subdivision of the most
// detailed level; level counts and numbers agree with the table.
TEST(TreIndex, MkgmapTileCoversTheOsmData) {
    const auto& map = testing::small_test_map();
    ASSERT_TRUE(map) << map.error();
    auto container = open_img_container(map->gmapsupp);
    ASSERT_TRUE(container);
    const RoutingTileSource tile = ContainerRoutingTile{
        std::make_shared<const ImgContainer>(std::move(*container)), "63240001"};
    const auto index = read_tile_tre(tile);
    ASSERT_TRUE(index) << index.error().text();
    ASSERT_GE(index->levels.size(), 2u);
    EXPECT_EQ(index->levels.back().bits, 24);
    std::size_t total = 0;
    for (const auto& level : index->levels)
        total += level.subdivision_count;
    // Stops the test on a mismatch, because the loop below indexes up to the total.
    ASSERT_EQ(index->subdivisions.size(), total);
    for (std::size_t i = 0; i < total; ++i)
        EXPECT_EQ(index->subdivisions[i].number, i + 1);

    const std::size_t detailed = index->levels.size() - 1;
    for (const auto& way : map->osm.ways) {
        if (!way.is_road()) continue;
        for (const auto id : way.nodes) {
            const auto& node = map->osm.node(id);
            const auto latitude = degrees_to_map_units(node.latitude);
            const auto longitude = degrees_to_map_units(node.longitude);
            EXPECT_TRUE(covers(index->bounds, latitude, longitude, 1)) << "node " << id;
            // One match is enough.
            const bool found = std::ranges::any_of(index->subdivisions, [&](const Subdivision& s) {
                return s.level == detailed && subdivision_covers(*index, s, latitude, longitude);
            });
            EXPECT_TRUE(found) << "node " << id;
        }
    }
}

TEST(TreIndex, TilesOfASplitMapTogetherCoverTheOsmData) {
    const auto& map = testing::multi_tile_test_map();
    ASSERT_TRUE(map) << map.error();
    std::vector<MapBounds> bounds;
    for (const auto& path : map->tile_imgs) {
        const RoutingTileSource tile = FolderRoutingTile{map->bundle / "Product1" / path.stem()};
        const auto index = read_tile_tre(tile);
        ASSERT_TRUE(index) << index.error().text();
        bounds.push_back(index->bounds);
    }
    // With a single tile the test would say nothing about a split map.
    ASSERT_GT(bounds.size(), 1u);
    // Goes over all nodes, not just those of roads; each needs only one tile that holds it.
    for (const auto& node : map->osm.nodes) {
        const auto latitude = degrees_to_map_units(node.latitude);
        const auto longitude = degrees_to_map_units(node.longitude);
        EXPECT_TRUE(std::ranges::any_of(
            bounds, [&](const MapBounds& b) { return covers(b, latitude, longitude, 1); }))
            << "node " << node.id;
    }
}

}  // namespace
}  // namespace tarnwick::roads
