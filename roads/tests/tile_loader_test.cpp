// Loading routing tiles: the map level chosen by ROADS_LEVEL, the polylines of its subdivisions,
// NET road records, and what a missing, unreadable or foreign NOD subfile does. Small tiles are
// written here for what mkgmap never writes; mkgmap's own tiles show the whole.
#include "roads/tile_loader.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <numeric>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "roads/log.hpp"
#include "roads/map.hpp"
#include "roads/tests/drawn_graph.hpp"
#include "roads/tests/log_capture.hpp"
#include "roads/tests/test_maps.hpp"
#include "roads/tile_merge.hpp"

namespace tarnwick::roads {
namespace {

using testing::arcs_of;

using testing::put_little_endian;

using testing::capture_roads_log;
using testing::note_in_roads_log;
using testing::roads_log_lines;

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Builds the opening shared by the subfiles written here: a 2-byte little-endian header length,
// then ten signature characters from byte 2. The length must be at least 12 or the signature would
// be copied past the end. The rest stays zero until the caller fills its fields.
Bytes header(std::string_view type, std::size_t length) {
    Bytes bytes(length, 0);
    put_little_endian(bytes, 0, static_cast<std::uint32_t>(length), 2);
    const std::string signature = fmt::format("GARMIN {}", type);
    std::copy(signature.begin(), signature.end(), bytes.begin() + 2);
    return bytes;
}

// A polyline whose first point is the subdivision's centre plus (1, 1) at the level's precision,
// and with `two_points` a second point one step further on.
struct SyntheticLine {
    // The road's NET offset. It is written with bit 23 set to mark it as one, and comes back from
    // the loader without that bit.
    std::uint32_t label = 0;
    bool two_points = true;
};

struct SyntheticSubdivision {
    std::size_t level = 0;
    // Goes into the top byte of the TRE offset field. 0x40 announces polylines and 0x10 points, so
    // it must agree with what is put in `lines` and `tail`.
    std::uint8_t kinds = 0x40;
    std::vector<SyntheticLine> lines = {};
    Bytes tail = {};  // after the lines, inside the subdivision
};

struct SyntheticTile {
    // Bits of precision of each level. Deltas are shifted left by 24 minus this, so 16 bits makes
    // a step of 256 map units; from 24 bits up there is no shift.
    std::vector<std::uint8_t> level_bits;            // least detailed first
    // The order matters: TRE holds only a count for each level, so records are assigned to levels
    // by their position.
    std::vector<SyntheticSubdivision> subdivisions;  // level by level
    std::map<std::uint32_t, Bytes> net_records;      // by NET offset
};

// Used for both longitude and latitude, so every point expected here has two equal coordinates.
constexpr std::int32_t kCentre = 1000;
// Length of the NET header and also the start of NET1. A record at NET offset 0x10 therefore lies
// at byte 0x30 of the subfile.
constexpr std::uint64_t kNet1 = 0x20;

struct SyntheticFiles {
    Bytes tre;
    Bytes rgn;
    Bytes net;
    // Offsets from the start of the subfile, header included, unlike those stored in TRE, which
    // count from the start of the RGN data.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // of each subdivision in RGN
};

// RGN data is laid out first because each TRE subdivision record needs the offset at which its
// lines begin. NET is independent of both and takes the records at the offsets the test chose.
SyntheticFiles write_tile(const SyntheticTile& tile) {
    SyntheticFiles files;
    constexpr std::uint64_t data_offset = 0x20;
    Bytes data;
    std::vector<std::uint32_t> offsets;
    for (const auto& subdivision : tile.subdivisions) {
        // Relative to the RGN data, as TRE stores it; `start` below adds the header length for
        // comparison with logged positions.
        offsets.push_back(static_cast<std::uint32_t>(data.size()));
        const std::uint64_t start = data_offset + data.size();
        for (const SyntheticLine& line : subdivision.lines) {
            // A line takes ten bytes before its bitstream: type, 3-byte label, two 2-byte deltas,
            // bitstream length and widths. With a second point it takes eleven.
            data.push_back(0x06);
            put_little_endian(data, data.size(), line.label | 0x800000, 3);
            put_little_endian(data, data.size(), 1, 2);  // longitude delta
            put_little_endian(data, data.size(), 1, 2);  // latitude delta
            // The length counts only the bytes after the widths byte, hence 1 for the single 0x24
            // and 0 without a second point.
            data.push_back(line.two_points ? 1 : 0);
            // The bitstream is read from the lowest bit up. 0x24 is binary 00100100: two zero bits
            // for the signs, then bits 2 to 4 give 1 and bits 5 to 7 give 1.
            data.push_back(0x00);  // widths: 3-bit signed deltas
            // Both signs free, then longitude +1 and latitude +1.
            if (line.two_points) data.push_back(0x24);
        }
        data.insert(data.end(), subdivision.tail.begin(), subdivision.tail.end());
        // Taken after the tail is added, so the range ends at the subdivision's end and not at its
        // last line.
        files.ranges.emplace_back(start, data_offset + data.size());
    }
    files.rgn = header("RGN", data_offset);
    put_little_endian(files.rgn, 0x15, static_cast<std::uint32_t>(data_offset), 4);
    put_little_endian(files.rgn, 0x19, static_cast<std::uint32_t>(data.size()), 4);
    files.rgn.insert(files.rgn.end(), data.begin(), data.end());

    files.tre = header("TRE", 0x40);
    // North and east bounds. South and west stay zero from the header, so the tile spans 0 to
    // 0x100000 each way and kCentre lies inside it.
    for (const std::uint64_t field : {0x15u, 0x18u})
        put_little_endian(files.tre, field, 0x100000, 3);
    put_little_endian(files.tre, 0x21, 0x40, 4);
    // Four bytes a level: number, bits and a 2-byte subdivision count.
    put_little_endian(files.tre, 0x25, static_cast<std::uint32_t>(4 * tile.level_bits.size()), 4);
    // Subdivision records follow the levels directly; with five levels they start at 0x40 + 20 =
    // 0x54.
    const std::uint64_t subdivisions_at = 0x40 + 4 * tile.level_bits.size();
    put_little_endian(files.tre, 0x29, static_cast<std::uint32_t>(subdivisions_at), 4);
    for (std::size_t level = 0; level < tile.level_bits.size(); ++level) {
        const std::uint64_t at = 0x40 + 4 * level;
        // Level numbers run down to 0 at the most detailed level: five levels are numbered 4, 3,
        // 2, 1, 0.
        put_little_endian(files.tre, at,
                          static_cast<std::uint32_t>(tile.level_bits.size() - 1 - level), 1);
        put_little_endian(files.tre, at + 1, tile.level_bits[level], 1);
        std::uint32_t count = 0;
        for (const auto& subdivision : tile.subdivisions)
            count += subdivision.level == level ? 1 : 0;
        put_little_endian(files.tre, at + 2, count, 2);
    }
    std::uint64_t at = subdivisions_at;
    for (std::size_t i = 0; i < tile.subdivisions.size(); ++i) {
        const auto& subdivision = tile.subdivisions[i];
        // The data offset fills the low 24 bits and the kinds the top 8. The second subdivision of
        // five_levels() starts after one 11-byte line, which gives 0x4000000B.
        put_little_endian(files.tre, at,
                          offsets[i] | static_cast<std::uint32_t>(subdivision.kinds) << 24, 4);
        put_little_endian(files.tre, at + 4, kCentre, 3);
        put_little_endian(files.tre, at + 7, kCentre, 3);
        // Width and height of the subdivision, in two bytes each.
        put_little_endian(files.tre, at + 10, 100, 2);
        put_little_endian(files.tre, at + 12, 100, 2);
        // Records above the most detailed level are two bytes longer, for the link to the next
        // level. Five levels with one subdivision each take 4 * 16 + 14 = 78 bytes.
        at += subdivision.level + 1 == tile.level_bits.size() ? 14 : 16;
    }

    files.net = header("NET", kNet1);
    put_little_endian(files.net, 0x15, static_cast<std::uint32_t>(kNet1), 4);
    for (const auto& [offset, record] : tile.net_records) {
        // Grows the subfile just far enough, with zeros in the gaps. NET therefore ends exactly
        // where its last record ends, which the test of a cut record relies on.
        if (files.net.size() < kNet1 + offset + record.size())
            files.net.resize(kNet1 + offset + record.size(), 0);
        std::copy(record.begin(), record.end(), files.net.begin() + kNet1 + offset);
    }
    return files;
}

// A NET record with one label, no references and no NOD2 pointer.
Bytes plain_net_record() {
    // Three label bytes, the last with bit 7 set to end the list; flags 0x00; a 3-byte length; and
    // one level count, 0x80, meaning zero references and the last level.
    return {0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x80};
}

// Loads from memory through the reader callback. Asking for NOD gets an error, which the loader
// has to take as a tile without routing data and not as a failed load.
MapResult<RoutingTile> load(const SyntheticFiles& files) {
    return load_routing_tile(
        [&files](std::string_view type) -> MapResult<Bytes> {
            if (type == "TRE") return files.tre;
            if (type == "RGN") return files.rgn;
            if (type == "NET") return files.net;
            return std::unexpected(MapError::message(fmt::format("no {}", type)));
        },
        "SYNTH", "the synthetic tile");
}

std::vector<std::uint32_t> labels(const RoutingTile& tile) {
    std::vector<std::uint32_t> found;
    for (const auto& line : tile.lines)
        found.push_back(line.label);
    return found;
}

// Five levels, least detailed first, each with one subdivision holding one line whose NET label
// tells the level.
SyntheticTile five_levels() {
    SyntheticTile tile;
    tile.level_bits = {16, 18, 20, 22, 26};
    // Labels run from 0x10 to 0x50. Being 0x10 apart, the 8-byte NET records cannot overlap.
    for (std::size_t level = 0; level < 5; ++level) {
        const auto label = static_cast<std::uint32_t>(0x10 * (level + 1));
        tile.subdivisions.push_back({level, 0x40, {{label}}});
        tile.net_records[label] = plain_net_record();
    }
    return tile;
}

// Accepted is an optional single plus sign followed by digits that give an existing index.
// Everything else, including spaces, a minus sign, an index past the end and a number too large to
// hold, falls back to the most detailed level, here 4 of 0 to 4.
TEST(RoutingLevel, RoadsLevelPicksALevelByItsIndex) {
    const struct {
        const char* value;  // nullptr: unset
        std::size_t level;
    } cases[] = {
        {nullptr, 4}, {"0", 0},
        {"+1", 1},    {"01", 1},
        {"4", 4},     {"5", 4},
        {"-1", 4},    {"one", 4},
        {"", 4},      {"+", 4},
        {" 1", 4},    {"1 ", 4},
        {"+-1", 4},   {"99999999999999999999999", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << &c - &cases[0]);
        const auto value = c.value ? std::optional<std::string_view>(c.value) : std::nullopt;
        EXPECT_EQ(routing_level(value, 5), c.level) << (c.value ? c.value : "unset");
    }
}

// The delta of 1 shows the shift: level 0 has 16 bits and puts the first point at 1000 + 256 =
// 1256, level 1 has 18 bits and puts it at 1000 + 64 = 1064.
TEST(LoadRoutingTile, ReadsTheLinesOfTheChosenLevelAtItsPrecision) {
    const SyntheticFiles files = write_tile(five_levels());
    const struct {
        const char* value;
        std::uint32_t label;
        std::int32_t first;  // the first point's coordinates
    } cases[] = {
        {nullptr, 0x50, kCentre + 1},  // 26 bits: no shift
        {"0", 0x10, kCentre + (1 << 8)},
        {"+1", 0x20, kCentre + (1 << 6)},
        {"-1", 0x50, kCentre + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << &c - &cases[0]);
        // The variable is read at load time, so it is set anew before each row's load.
        if (c.value) {
            setenv("ROADS_LEVEL", c.value, 1);
        } else {
            unsetenv("ROADS_LEVEL");
        }
        const auto tile = load(files);
        ASSERT_TRUE(tile) << tile.error().text();
        EXPECT_EQ(labels(*tile), std::vector<std::uint32_t>{c.label});
        EXPECT_EQ(tile->lines[0].points.front(), (std::pair{c.first, c.first}));
        EXPECT_EQ(tile->lines[0].points.size(), 2u);
        EXPECT_TRUE(tile->roads.contains(c.label));
        EXPECT_FALSE(tile->nod) << "a missing NOD subfile leaves the tile without NOD data";
        EXPECT_EQ(tile->name, "SYNTH");
    }
    // The environment belongs to the whole process; later tests in it expect the default level.
    unsetenv("ROADS_LEVEL");
}

TEST(LoadRoutingTile, SubdivisionsWithoutLinesAndTheEndOfTheLast) {
    SyntheticTile tile;
    tile.level_bits = {24};
    // Each subdivision begins where the one before ends, so the 12 bytes of points must be skipped
    // by their range and not parsed as lines.
    tile.subdivisions = {
        {0, 0x10, {}, Bytes(12, 0)},  // points only: passed over
        {0, 0x40, {}},                // lines, but none there
        {0, 0x40, {{0x10}, {0x10}}, Bytes(5, 0xEE)},
    };
    // Both lines name this one record, so two lines are expected but only one road.
    tile.net_records[0x10] = plain_net_record();
    const SyntheticFiles files = write_tile(tile);

    // Loads once and returns the result with what was written to stderr meanwhile. ROADS_DEBUG is
    // whatever the caller has set beforehand; the lambda does not touch it.
    const auto without_debug = [&] {
        ::testing::internal::CaptureStderr();
        const auto loaded = load(files);
        return std::pair{loaded, ::testing::internal::GetCapturedStderr()};
    };
    unsetenv("ROADS_DEBUG");
    const auto [quiet, nothing] = without_debug();
    ASSERT_TRUE(quiet) << quiet.error().text();
    EXPECT_EQ(labels(*quiet), (std::vector<std::uint32_t>{0x10, 0x10}));
    EXPECT_EQ(quiet->roads.size(), 1u);
    EXPECT_EQ(nothing, "");

    setenv("ROADS_DEBUG", "", 1);
    const auto [loud, written] = without_debug();
    // Unset before the assertions, since a failing ASSERT returns at once and would leave it set
    // for later tests.
    unsetenv("ROADS_DEBUG");
    ASSERT_TRUE(loud);
    // The message counts subdivisions from 1, so index 2 is number 3. Its range is 0x2c..0x47: two
    // 11-byte lines end at 0x42, and the 5 bytes left are too few for another line. The leftover
    // is only reported; the load still succeeds.
    const auto [start, end] = files.ranges[2];
    EXPECT_EQ(written, fmt::format("subdivision 3: polylines {:#x}..{:#x} but parsing ended at "
                                   "{:#x} (contents 0x40, subdivision {:#x}..{:#x})\n",
                                   start, end, end - 5, start, end));
}

TEST(LoadRoutingTile, TileWithoutLevelsOrNetFails) {
    // No level bits at all gives TRE a levels section of length zero.
    SyntheticTile tile;
    SyntheticFiles files = write_tile(tile);
    EXPECT_EQ(load(files).error().text(), "TRE: no levels");

    files = write_tile(five_levels());
    // The header has the usual length but names another subfile, so it is the signature check that
    // must refuse it.
    files.net = header("NOD", 0x20);
    EXPECT_EQ(load(files).error().text(), "NET: not a GARMIN NET file");

    // A line whose NET record runs past the end of NET fails the whole tile.
    SyntheticTile cut = five_levels();
    // 0x50 is the last record, so the cut moves the end of NET itself. Five bytes leave the label,
    // the flags and one byte of the 3-byte length; the read that begins at byte 4 of the record is
    // the one that fails.
    cut.net_records[0x50].resize(5);
    EXPECT_EQ(load(write_tile(cut)).error().text(),
              fmt::format("NET: read past the end at {:#x}", kNet1 + 0x50 + 4));
}

Bytes record(std::initializer_list<std::uint8_t> bytes) {
    return bytes;
}

TEST(ReadNetRoad, LabelsLevelsReferencesAndTheNod2Pointer) {
    // A NOD subfile whose NOD2 starts at 0x10 and is 0x20 long.
    Bytes nod(0x40, 0);
    // Each byte equals its own offset, so the road byte read tells where it came from: NOD2 offset
    // 5 must give 0x10 + 5 = 0x15.
    for (std::size_t i = 0; i < nod.size(); ++i)
        nod[i] = static_cast<std::uint8_t>(i);
    const SubfileBytes nod_bytes("NOD", nod);
    // Holds a pointer to `nod_bytes`, which has to outlive every row that uses it.
    const Nod2Section nod2{&nod_bytes, 0x10, 0x20};

    // A record holds up to four 3-byte labels, flags, a 3-byte length, level counts up to one with
    // bit 7 set, then references as an index byte and a 2-byte subdivision. With flag 0x40 and not
    // 0x10 a NOD2 pointer follows: a size byte, where 0x00 means one offset byte and 0x02 means
    // three. In the two-level row the bytes 7, 2, 0 give subdivision 2, index 7; the second
    // level's reference is stepped over to reach offset 5. Offset 0x20 equals NOD2's length and so
    // is just past it.
    const struct {
        std::string name;
        Bytes bytes;
        Nod2Section nod2;
        NetRoad road;
    } cases[] = {
        {"three labels, the third the last",
         record({1, 0, 0, 2, 0, 0, 3, 0, 0x80, 0x02, 0, 0, 0, 0x81, 5, 0x34, 0x12, 6, 0x78, 0x56}),
         nod2,
         {{{0x1234, 5}}, std::nullopt, std::nullopt, 0x02}},
        {"four labels without a last mark",
         record({1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 0x00, 0, 0, 0, 0x80}),
         nod2,
         {{}, std::nullopt, std::nullopt, 0x00}},
        {"two levels: only the first level's references",
         record({0, 0, 0x80, 0x40, 0, 0, 0, 0x01, 0x81, 7, 0x02, 0x00, 8, 0x03, 0x00, 0x02, 0x05,
                 0x00, 0x00}),
         nod2,
         {{{2, 7}}, 5, 0x15, 0x40}},
        {"a NOD2 pointer past NOD2 reads no road byte",
         record({0, 0, 0x80, 0x40, 0, 0, 0, 0x80, 0x00, 0x20}),
         nod2,
         {{}, 0x20, std::nullopt, 0x40}},
        {"without NOD data no road byte either",
         record({0, 0, 0x80, 0x40, 0, 0, 0, 0x80, 0x00, 0x05}),
         {},
         {{}, 0x05, std::nullopt, 0x40}},
        {"flags 0x50: no pointer",
         record({0, 0, 0x80, 0x50, 0, 0, 0, 0x80}),
         nod2,
         {{}, std::nullopt, std::nullopt, 0x50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << &c - &cases[0]);
        const SubfileBytes net("NET", c.bytes);
        const auto road = read_net_road(net, 0, c.nod2);
        ASSERT_TRUE(road) << c.name << ": " << road.error().text();
        EXPECT_EQ(*road, c.road) << c.name;
    }

    // Seventeen level counts end the list whatever the last one's bit 7.
    Bytes long_list = {0, 0, 0x80, 0x40, 0, 0, 0};
    // None of the seventeen counts has bit 7 set. If an eighteenth were read, the size byte 0x00
    // would be taken for a count and the offset 0x09 would be lost.
    long_list.insert(long_list.end(), 17, 0x00);
    long_list.insert(long_list.end(), {0x00, 0x09});
    const auto road = read_net_road(SubfileBytes("NET", long_list), 0, nod2);
    ASSERT_TRUE(road) << road.error().text();
    EXPECT_EQ(road->nod2_offset, 0x09u);
}

// Tile folders of a map folder made by mkgmap, copied so that their NOD files can be changed.
fs::path copied_tile_folder(std::string_view name) {
    const auto& map = testing::small_test_map();
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one to
    // return.
    EXPECT_TRUE(map) << map.error();
    const fs::path root = testing::scratch_folder(name);
    // A copy, since the small test map is shared by the tests and must stay as mkgmap wrote it.
    fs::copy(map->bundle, root / "map", fs::copy_options::recursive);
    const auto tiles = list_tile_folders(root / "map");
    EXPECT_EQ(tiles.size(), 1u);
    return tiles.front();
}

TEST(LoadRoutingTile, MkgmapTileInAContainerAndInAFolder) {
    const auto& map = testing::small_test_map();
    ASSERT_TRUE(map) << map.error();
    const auto container =
        std::make_shared<const ImgContainer>(open_img_container(map->gmapsupp).value());
    const fs::path folder = copied_tile_folder("mkgmap-tile");
    // The container is asked for the tile by the name taken from the folder, so both sources lead
    // to the same tile.
    const auto from_container = load_routing_tile(
        RoutingTileSource{ContainerRoutingTile{container, tile_name(FolderRoutingTile{folder})}});
    const auto from_folder = load_routing_tile(RoutingTileSource{FolderRoutingTile{folder}});
    for (const auto* tile : {&from_container, &from_folder}) {
        ASSERT_TRUE(*tile) << tile->error().text();
        const RoutingTile& loaded = **tile;
        EXPECT_EQ(loaded.name, folder.filename().string());
        ASSERT_TRUE(loaded.nod);
        EXPECT_GT(loaded.nod->nodes.size(), 36u);
        EXPECT_EQ(loaded.nod->unreadable_nodes, 0u);
        EXPECT_FALSE(loaded.nod->restrictions.empty());
        for (const RgnLine& line : loaded.lines) {
            // Without a NET label the number is no road offset, and looking it up in `roads` could
            // throw.
            if (!line.net) continue;
            const NetRoad& road = loaded.roads.at(line.label);
            EXPECT_FALSE(road.references.empty());
            EXPECT_TRUE(road.nod2_offset && road.nod2_road_byte);
        }
    }
    EXPECT_EQ(from_container->lines, from_folder->lines);
}

// Every case must still give a loaded tile with its lines and no NOD data. A missing or empty NOD
// is ordinary and logs nothing; one that is there but cannot be used logs one line with the
// reason.
TEST(LoadRoutingTile, NodThatIsMissingEmptyForeignOrUnreadable) {
    const fs::path folder = copied_tile_folder("nod-cases");
    const fs::path nod = find_tile_subfile_in_folder(folder, "NOD").value();
    const fs::path net = find_tile_subfile_in_folder(folder, "NET").value();
    // Read before any row changes the file, to put it back after each.
    const Bytes nod_bytes = testing::read_file_bytes(nod);
    const std::string described = folder.string();
    const struct {
        std::string name;
        std::function<void()> change;
        std::vector<std::string> logged;
    } cases[] = {
        {"missing", [&] { fs::remove(nod); }, {}},
        {"empty", [&] { testing::write_file_bytes(nod, {}); }, {}},
        {"another subfile",
         [&] { fs::copy_file(net, nod, fs::copy_options::overwrite_existing); },
         {fmt::format("roads: the routing data (NOD) of the tile {} is not readable: NOD: not a "
                      "GARMIN NOD file; no routes through it",
                      described)}},
        {"a folder",
         [&] {
             // The file has to go first, as a folder cannot be made where a file exists. Reading
             // the folder then fails with EISDIR, whose text ends up in the log line.
             fs::remove(nod);
             fs::create_directory(nod);
         },
         {fmt::format("roads: could not read the routing data (NOD) of the tile {}: {}: {}; no "
                      "routes through it",
                      described, nod.string(), std::strerror(EISDIR))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << &c - &cases[0]);
        // Starts the capture afresh for each row, so that the comparison sees only this row's
        // lines.
        capture_roads_log();
        c.change();
        const auto tile = load_routing_tile(RoutingTileSource{FolderRoutingTile{folder}});
        ASSERT_TRUE(tile) << c.name << ": " << tile.error().text();
        EXPECT_FALSE(tile->nod) << c.name;
        EXPECT_FALSE(tile->lines.empty()) << c.name;
        EXPECT_EQ(roads_log_lines(), c.logged) << c.name;
        // The path may by now be absent, a file or a folder; remove_all copes with all three and
        // clears the way for the original bytes.
        fs::remove_all(nod);
        testing::write_file_bytes(nod, nod_bytes);
    }

    // Without NET the tile fails.
    fs::remove(net);
    EXPECT_EQ(load_routing_tile(RoutingTileSource{FolderRoutingTile{folder}}).error().text(),
              fmt::format("{}: no .NET file", described));
}

TEST(LoadRoutingTile, NodesOutsideTheTileAreCountedAndLogged) {
    capture_roads_log();
    const fs::path folder = copied_tile_folder("nodes-outside");
    // The tile's bounds moved a degree north: every node now lies outside them.
    const fs::path tre = find_tile_subfile_in_folder(folder, "TRE").value();
    Bytes bytes = testing::read_file_bytes(tre);
    // North and south bounds, both moved by the same amount so the box keeps its height. East and
    // west are left alone.
    for (const std::uint64_t field : {0x15u, 0x1Bu}) {
        // Bounds are signed 24-bit numbers, so a southern latitude must be sign-extended before
        // adding to it. Writing back the low three bytes restores the stored form.
        const std::int32_t value =
            sign_extend_24(bytes[field] | bytes[field + 1] << 8 | bytes[field + 2] << 16);
        put_little_endian(bytes, field,
                          static_cast<std::uint32_t>(value + degrees_to_map_units(1.0)), 3);
    }
    testing::write_file_bytes(tre, bytes);
    const auto tile = load_routing_tile(RoutingTileSource{FolderRoutingTile{folder}});
    ASSERT_TRUE(tile) << tile.error().text();
    ASSERT_TRUE(tile->nod);
    EXPECT_TRUE(tile->nod->nodes.empty());
    // One line for the whole tile, however many nodes were dropped; the pattern below demands a
    // count above zero.
    ASSERT_EQ(roads_log_lines().size(), 1u);
    EXPECT_TRUE(
        std::regex_match(roads_log_lines()[0],
                         std::regex(fmt::format("roads: [1-9][0-9]* routing nodes of the tile {} "
                                                "could not be read; routes there go around them",
                                                folder.string()))))
        << roads_log_lines()[0];
}

// Several tiles go through the loader thread; each is handed over in list order, what loading it
// logged written just before, whether it loaded or failed, and equal to a tile loaded alone.
// With loader threads, one tile a loader.
TEST(LoadRoutingTiles, HandsTilesOverInOrderWithTheirLogLinesJustBefore) {
    capture_roads_log();
    std::vector<fs::path> folders;
    for (int i = 0; i < 6; ++i)
        folders.push_back(copied_tile_folder(fmt::format("in-order-{}", i)));
    const auto nod_of = [&](int i) {
        return find_tile_subfile_in_folder(folders[i], "NOD").value();
    };
    // Tile 1 gets NET's bytes as its NOD: it loads without routing data and logs a line.
    fs::copy_file(find_tile_subfile_in_folder(folders[1], "NET").value(), nod_of(1),
                  fs::copy_options::overwrite_existing);
    // Tile 3 fails to load. Its error goes to the taker and not to the log.
    fs::remove(find_tile_subfile_in_folder(folders[3], "NET").value());
    // The path is kept because the lookup would find no NOD file once it is removed.
    const fs::path folder_as_nod = nod_of(4);
    fs::remove(folder_as_nod);
    fs::create_directory(folder_as_nod);
    std::vector<RoutingTileSource> sources;
    for (const fs::path& folder : folders)
        sources.push_back(FolderRoutingTile{folder});
    // Pointers are taken only after `sources` is complete; growing the vector later would move its
    // elements and leave them dangling.
    std::vector<const RoutingTileSource*> listed;
    for (const RoutingTileSource& source : sources)
        listed.push_back(&source);
    // Captures one tile's log lines by themselves and adds the same "take" note the taker writes,
    // so that joining the results gives the log expected of the whole run.
    const auto loaded_alone = [&](std::size_t i) {
        capture_roads_log();
        auto tile = load_routing_tile(sources[i]);
        std::vector<std::string> lines = roads_log_lines();
        lines.push_back(fmt::format("take {}", i));
        return std::pair{std::move(tile), std::move(lines)};
    };
    std::vector<std::string> expected;
    std::vector<MapResult<RoutingTile>> alone;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        auto [tile, lines] = loaded_alone(i);
        alone.push_back(std::move(tile));
        expected.insert(expected.end(), lines.begin(), lines.end());
    }
    // Six "take" notes plus the two lines from tiles 1 and 4.
    ASSERT_EQ(expected.size(), 8u);  // tiles 1 and 4 log a line each

    capture_roads_log();
    RoadGraph planned;
    RoadGraph unplanned;
    load_routing_tiles(
        listed,
        [&](std::size_t i, MapResult<RoutingTile> tile) {
            // Noted before anything else in the taker, so its place in the log marks the moment of
            // the handover.
            note_in_roads_log(fmt::format("take {}", i));
            SCOPED_TRACE(::testing::Message() << "tile " << i);
            // A failing ASSERT leaves only this lambda; the remaining tiles are still handed over
            // and checked.
            ASSERT_EQ(tile.has_value(), alone[i].has_value());
            if (!tile) {
                EXPECT_EQ(tile.error().text(), alone[i].error().text());
                return;
            }
            EXPECT_EQ(tile->name, alone[i]->name);
            EXPECT_EQ(tile->lines, alone[i]->lines);
            EXPECT_EQ(tile->roads, alone[i]->roads);
            EXPECT_EQ(tile->nod.has_value(), alone[i]->nod.has_value());
            if (tile->nod) {
                EXPECT_EQ(tile->nod->nodes.size(), alone[i]->nod->nodes.size());
                // Planned by a loader, the tile merges as the tile loaded alone does.
                EXPECT_TRUE(tile->merge_plan);
                // Both graphs take the tiles in the same order, which is what lets nodes be
                // compared by number below.
                add_tile_to_graph(planned, *tile);
                add_tile_to_graph(unplanned, *alone[i]);
            }
        },
        1);
    EXPECT_EQ(roads_log_lines(), expected);
    // Guards against two empty graphs passing the comparison.
    ASSERT_GT(planned.roads().size(), 0u);
    ASSERT_EQ(planned.node_count(), unplanned.node_count());
    ASSERT_EQ(planned.roads().size(), unplanned.roads().size());
    for (std::uint32_t node = 0; node < planned.node_count(); ++node) {
        EXPECT_EQ(planned.node_position(node), unplanned.node_position(node));
        EXPECT_EQ(arcs_of(planned, node), arcs_of(unplanned, node)) << "node " << node;
    }
}

// Too few tiles for a loader thread: each is loaded on the calling thread just before its turn,
// and merged there without a plan made ahead.
TEST(LoadRoutingTiles, FewTilesLoadInTurnOnTheCallingThread) {
    const RoutingTileSource source = FolderRoutingTile{copied_tile_folder("in-turn")};
    // One tile short of what a loader thread is worth. Every entry points to the same source, so
    // one tile loaded alone serves as the expected result for all.
    const std::vector<const RoutingTileSource*> listed(kTilesPerLoader - 1, &source);
    const auto alone = load_routing_tile(source);
    ASSERT_TRUE(alone) << alone.error().text();
    const auto caller = std::this_thread::get_id();
    std::vector<std::size_t> taken;
    load_routing_tiles(listed, [&](std::size_t i, MapResult<RoutingTile> tile) {
        taken.push_back(i);
        // Proves that the taker runs on the calling thread; the missing merge plan below shows
        // that no loader prepared the tile.
        EXPECT_EQ(std::this_thread::get_id(), caller);
        ASSERT_TRUE(tile) << tile.error().text();
        EXPECT_FALSE(tile->merge_plan);
        EXPECT_EQ(tile->lines, alone->lines);
        EXPECT_EQ(tile->roads, alone->roads);
    });
    std::vector<std::size_t> in_order(listed.size());
    std::iota(in_order.begin(), in_order.end(), 0);
    // Every index once and in ascending order.
    EXPECT_EQ(taken, in_order);
}

// Leaving early through an exception stops the loader instead of waiting on it for ever.
TEST(LoadRoutingTiles, AnExceptionFromTheTakerStopsTheLoader) {
    const RoutingTileSource source = FolderRoutingTile{copied_tile_folder("taker-throws")};
    // Eight tiles at one tile a loader leave plenty still to load when the first handover throws.
    const std::vector<const RoutingTileSource*> listed(8, &source);
    std::size_t taken = 0;
    EXPECT_THROW(load_routing_tiles(
                     listed,
                     [&](std::size_t, MapResult<RoutingTile>) {
                         // Counted before throwing, so the final count of 1 shows that no further
                         // tile was handed over after the exception.
                         ++taken;
                         throw std::runtime_error("stop");
                     },
                     1),
                 std::runtime_error);
    EXPECT_EQ(taken, 1u);
}

}  // namespace
}  // namespace tarnwick::roads
