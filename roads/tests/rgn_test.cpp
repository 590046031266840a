/*
 * Builds RGN records byte by byte, decodes them and compares the result with values worked out by
 * hand. BitWriter makes the bit streams, line_record and point_record wrap them in record headers,
 * and the tests pass the bytes to the readers in the order a loader needs them: ranges of a
 * subdivision, then points, then bit streams, deltas and whole lines. Positions are written
 * longitude first in the records but come out latitude first in the decoded points. The last test
 * runs the whole chain over a tile written by mkgmap and compares it with the OSM data, so it also
 * catches mistakes that the handmade bytes would share with the readers.
 */
#include "roads/rgn.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "roads/img.hpp"
#include "roads/tests/test_maps.hpp"
#include "roads/tre.hpp"

namespace tarnwick::roads {
namespace {

using Points = std::vector<std::pair<std::int32_t, std::int32_t>>;

// Packs values into bytes lowest bit first, each value starting at the bit after the previous one.
// For example, put(0b011, 3) followed by put(3, 2) gives the single byte 0b00011011. Bits left
// over in the last byte stay zero, so a reader sees them as extra data after the last value.
class BitWriter {
  public:
    BitWriter& put(std::uint32_t value, int width) {
        for (int i = 0; i < width; ++i, ++position_) {
            // A byte is added only when a bit falls into it, so the stream is never longer than
            // its bits need and stays empty if nothing is put.
            if (position_ / 8 >= bytes_.size()) bytes_.push_back(0);
            if ((value >> i) & 1)
                bytes_[position_ / 8] |= static_cast<std::uint8_t>(1 << (position_ % 8));
        }
        // Returning the writer lets a whole stream be written as one chained expression, in the
        // order the reader consumes it.
        return *this;
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// Builds one polyline or polygon record: type, three label bytes, two 16-bit offsets from the
// subdivision centre, stream length, widths and bit stream. Without a stream it takes 10 bytes, or
// 11 when type has bit 0x80, and the range tests count on that size.
std::vector<std::uint8_t> line_record(std::uint8_t type, std::uint32_t label,
                                      std::int16_t longitude, std::int16_t latitude,
                                      std::uint8_t widths,
                                      const std::vector<std::uint8_t>& stream) {
    // Values go in lowest byte first, and the casts keep the two's complement bytes of negative
    // offsets: a latitude of -3 becomes FD FF.
    std::vector<std::uint8_t> bytes = {type,
                                       static_cast<std::uint8_t>(label),
                                       static_cast<std::uint8_t>(label >> 8),
                                       static_cast<std::uint8_t>(label >> 16),
                                       static_cast<std::uint8_t>(longitude),
                                       static_cast<std::uint8_t>(longitude >> 8),
                                       static_cast<std::uint8_t>(latitude),
                                       static_cast<std::uint8_t>(latitude >> 8),
                                       static_cast<std::uint8_t>(stream.size())};
    // Bit 0x80 of the type announces a two-byte length. The length counts the stream alone, not
    // the widths byte that follows it.
    if (type & 0x80) bytes.push_back(static_cast<std::uint8_t>(stream.size() >> 8));
    bytes.push_back(widths);
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    return bytes;
}

// Builds one point record of 8 bytes, or 9 with a subtype. The reader learns of the subtype from
// label bit 0x800000, so a caller passing a subtype must set that bit as well; nothing here ties
// the two together.
std::vector<std::uint8_t> point_record(std::uint8_t type, std::uint32_t label,
                                       std::int16_t longitude, std::int16_t latitude,
                                       std::optional<std::uint8_t> subtype) {
    std::vector<std::uint8_t> bytes = {type,
                                       static_cast<std::uint8_t>(label),
                                       static_cast<std::uint8_t>(label >> 8),
                                       static_cast<std::uint8_t>(label >> 16),
                                       static_cast<std::uint8_t>(longitude),
                                       static_cast<std::uint8_t>(longitude >> 8),
                                       static_cast<std::uint8_t>(latitude),
                                       static_cast<std::uint8_t>(latitude >> 8)};
    if (subtype) bytes.push_back(*subtype);
    return bytes;
}

std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Decoded positions are this centre plus the record's offset shifted left. The centre is far from
// zero and differs between the axes, so swapped axes or a forgotten centre show up in the results.
const Subdivision kSubdivision{.longitude_centre = 1000, .latitude_centre = -2000, .number = 7};

TEST(SubdivisionParts, RangesFromThePointerTable) {
    // pointers: polylines at +0x10, polygons at +0x20 from the subdivision start (6)
    const SubfileBytes rgn(
        "RGN", std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0x10, 0, 0x20, 0, 0, 0, 0, 0});
    // With a single kind present there is no pointer table, so the polylines start at the
    // subdivision start itself and run to its end.
    const auto lines_only = split_subdivision_parts(rgn, 6, 50, 0x40).value();
    EXPECT_EQ(lines_only.polylines, (RgnRange{6, 50}));
    EXPECT_FALSE(lines_only.points || lines_only.indexed_points || lines_only.polygons);

    // Three kinds need two 16-bit pointers, 4 bytes in all, so the points begin at 6 + 4 = 10. The
    // pointers count from the subdivision start: 6 + 0x10 = 0x16 and 6 + 0x20 = 0x26. The last
    // kind runs to the given end.
    const auto three = split_subdivision_parts(rgn, 6, 60, 0x10 | 0x40 | 0x80).value();
    EXPECT_EQ(three.points, (RgnRange{10, 0x16}));
    EXPECT_EQ(three.polylines, (RgnRange{0x16, 0x26}));
    EXPECT_EQ(three.polygons, (RgnRange{0x26, 60}));
    EXPECT_FALSE(three.indexed_points);

    // A pointer below the previous start leaves that range empty; pointers are not held to end.
    const SubfileBytes backwards("RGN", std::vector<std::uint8_t>{0x02, 0x00, 0x90, 0x00});
    // The points would run from 4 to 2 and become the empty range {4, 4}. The polylines start at
    // 0x90, beyond the end 8, and become empty in the same way.
    const auto odd = split_subdivision_parts(backwards, 0, 8, 0x10 | 0x20 | 0x40).value();
    EXPECT_EQ(odd.points, (RgnRange{4, 4}));
    EXPECT_EQ(odd.indexed_points, (RgnRange{2, 0x90}));
    EXPECT_EQ(odd.polylines, (RgnRange{0x90, 0x90}));

    EXPECT_FALSE(split_subdivision_parts(rgn, 6, 8, 0).value().polylines);
    // Four kinds need three pointers, at 12, 14 and 16. The 14 bytes hold only the first, so the
    // read at 14 = 0xe fails.
    EXPECT_EQ(split_subdivision_parts(rgn, 12, 20, 0xF0).error().text(),
              "RGN: read past the end at 0xe");
}

TEST(RgnPoints, RecordsWithAndWithoutSubtype) {
    // The first record has no subtype and takes 8 bytes, the second takes 9, so the 7 trailing
    // bytes begin at 17, where reading has to stop.
    const auto bytes = joined({point_record(0x2F, 0x400123, 4, -3, std::nullopt),
                               point_record(0x64, 0xC00005, -1, 2, 0x0A),
                               {1, 2, 3, 4, 5, 6, 7}});
    const SubfileBytes rgn("RGN", bytes);
    const auto read = read_rgn_points(rgn, 0, bytes.size(), kSubdivision, 2).value();
    // Offsets are shifted by 2 before the centre is added: latitude -2000 + (-3 << 2) = -2012 and
    // longitude 1000 + (4 << 2) = 1016. The type code holds the type in its high byte and the
    // subtype, or zero, in the low one.
    EXPECT_EQ(read.points, (std::vector<RgnPoint>{{0x2F00, 0x123, -2012, 1016, true},
                                                  {0x640A, 5, -1992, 996, true}}));
    EXPECT_EQ(read.stopped_at, 17u) << "7 bytes are too few for another record";

    // A subtype byte past the range but inside the bytes is read; past the bytes it is an error.
    const auto one = point_record(0x64, 0x800000, 0, 0, 9);
    const SubfileBytes with_subtype("RGN", one);
    EXPECT_EQ(read_rgn_points(with_subtype, 0, 8, kSubdivision, 0).value().points.at(0).type_code,
              0x6409u);
    const SubfileBytes cut("RGN", std::vector<std::uint8_t>(one.begin(), one.end() - 1));
    EXPECT_EQ(read_rgn_points(cut, 0, 8, kSubdivision, 0).error().text(),
              "RGN: read past the end at 0x8");
}

TEST(RgnBitStream, ReadsEveryWidthUpToTheLastByte) {
    // Widths 1 to 32 twice over start reads at every bit of a byte, far from the end and within
    // the last bytes alike.
    std::vector<std::pair<std::uint32_t, int>> values;
    BitWriter writer;
    for (int round = 0; round < 2; ++round) {
        for (int width = 1; width <= 32; ++width) {
            // Shifting a 32-bit one by 32 places is undefined in C++, so width 32 takes a full
            // mask of its own. The other widths are masked to their bits, because the reader
            // returns no more than it was asked for.
            const std::uint32_t value =
                static_cast<std::uint32_t>(0x9E3779B97F4A7C15u >> (width + round)) &
                (width == 32 ? ~0u : (1u << width) - 1);
            writer.put(value, width);
            values.emplace_back(value, width);
        }
    }
    RgnBitStream stream(writer.bytes());
    for (const auto& [value, width] : values) {
        // The position is taken before the read, so a failure names the bit where the value began.
        const std::uint64_t at = stream.position();
        EXPECT_EQ(stream.read(width), value) << "width " << width << " at bit " << at;
    }
    EXPECT_LT(stream.remaining(), 8u);
}

// A fixed sign leaves all bits to the magnitude, while signed mode reads two's complement, so
// 0b1101 in 4 bits is 13 - 16 = -3. A lone sign bit, 8 in 4 bits, is an escape: it adds 7 to the
// magnitude and the next value supplies the sign, so 8 then 3 gives 10, and 8 then -3 gives -10.
TEST(RgnDelta, SignModesAndEscapes) {
    const auto delta = [](BitWriter writer, int width, int mode) {
        const auto bytes = writer.bytes();
        RgnBitStream stream(bytes);
        return read_rgn_delta(stream, width, mode);
    };
    EXPECT_EQ(delta(BitWriter().put(5, 3), 3, kDeltaNonNegative), 5);
    EXPECT_EQ(delta(BitWriter().put(5, 3), 3, kDeltaNegative), -5);
    EXPECT_EQ(delta(BitWriter().put(0b1101, 4), 4, kDeltaSigned), -3);
    EXPECT_EQ(delta(BitWriter().put(8, 4).put(0b0011, 4), 4, kDeltaSigned), 10);
    EXPECT_EQ(delta(BitWriter().put(8, 4).put(0b1101, 4), 4, kDeltaSigned), -10);
    // Both values are escapes, so the stream ends before a value that would finish the delta, and
    // there is no result.
    EXPECT_EQ(delta(BitWriter().put(8, 4).put(8, 4), 4, kDeltaSigned), std::nullopt);
    // The two bits written still fill a whole byte, so 8 bits are available; a width of 9 is the
    // smallest that fails here.
    EXPECT_EQ(delta(BitWriter().put(1, 2), 9, kDeltaNonNegative), std::nullopt);
}

// One row of the bit stream table. The expected points are latitude first and include the start
// point, which comes from the record header and not from the stream.
struct LineCase {
    const char* what;
    std::uint8_t widths;
    std::vector<std::uint8_t> stream;
    int shift;
    Points expected;
};

TEST(RgnLines, BitStreamWidthsAndSigns) {
    // Start point: centre + (lon 10, lat 20) << shift.
    const std::vector<LineCase> cases = {
        {"widths 0x00, signs in every delta: 3 bits each",
         0x00,
         BitWriter().put(0b00, 2).put(1, 3).put(0b110, 3).put(3, 3).put(0, 3).bytes(),
         0,
         {{-1980, 1010}, {-1982, 1011}, {-1982, 1014}}},
        {"sign header 1,1,0: longitudes negative in 2 bits, latitudes signed in 14",
         0xA0,
         BitWriter()
             .put(0b011, 3)
             .put(3, 2)
             .put(4000, 14)
             .put(1, 2)
             .put((1u << 14) - 5, 14)
             .bytes(),
         1,
         {{-1960, 1020}, {6040, 1014}, {6030, 1012}}},
        {"widths 0x0F: longitudes in 23 bits, latitudes in 2, both non-negative",
         0x0F,
         BitWriter().put(0b0101, 4).put(5000000, 23).put(3, 2).bytes(),
         0,
         {{-1980, 1010}, {-1977, 5001010}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << &c - &cases[0]);
        const auto bytes = line_record(0x06, 0, 10, 20, c.widths, c.stream);
        const SubfileBytes rgn("RGN", bytes);
        const auto read = read_rgn_lines(rgn, 0, bytes.size(), kSubdivision, c.shift, false);
        ASSERT_TRUE(read) << c.what << ": " << read.error().text();
        ASSERT_EQ(read->lines.size(), 1u) << c.what;
        EXPECT_EQ(read->lines[0].points, c.expected) << c.what;
        // Padding bits too few for another pair of deltas must not yield a point, yet the record
        // still counts as read to its end.
        EXPECT_EQ(read->stopped_at, bytes.size()) << c.what;
    }
}

TEST(RgnLines, ExtraBitsTypeBitsAndFlags) {
    // Both signs fixed non-negative, widths 2 and 2: an extra bit after the start and each point.
    const auto stream = BitWriter()
                            .put(0b0101, 4)
                            .put(1, 1)
                            .put(1, 2)
                            .put(2, 2)
                            .put(0, 1)
                            .put(3, 2)
                            .put(0, 2)
                            .put(1, 1)
                            .bytes();
    // In type 0xC6, bit 0x80 gives the two-byte length, 0x40 the direction and the rest type 6. In
    // the label, 0x400000 turns the extra bits on and 0x800000 sets net, leaving label 0x42.
    const auto polyline = line_record(0xC6, 0xC00042, 0, 0, 0x00, stream);
    const SubfileBytes rgn("RGN", polyline);
    const auto line =
        read_rgn_lines(rgn, 0, polyline.size(), kSubdivision, 0, false).value().lines.at(0);
    EXPECT_EQ(line.points, (Points{{-2000, 1000}, {-1998, 1001}, {-1998, 1004}}));
    EXPECT_EQ(line.extra_bits, (std::vector<std::uint8_t>{1, 0, 1}));
    EXPECT_EQ(line.type, 6);
    EXPECT_TRUE(line.direction);
    EXPECT_TRUE(line.net);
    EXPECT_EQ(line.label, 0x42u);
    EXPECT_EQ(line.subdivision, 7);
    EXPECT_EQ(line.index, 1);

    // The same label on a polygon carries no extra bits.
    const auto polygon_stream = BitWriter()
                                    .put(0b0101, 4)
                                    .put(1, 2)
                                    .put(2, 2)
                                    .put(3, 2)
                                    .put(0, 2)
                                    .put(0, 2)
                                    .put(1, 2)
                                    .bytes();
    const auto polygon = line_record(0xC6, 0xC00042, 0, 0, 0x00, polygon_stream);
    const SubfileBytes polygon_rgn("RGN", polygon);
    const auto area =
        read_rgn_lines(polygon_rgn, 0, polygon.size(), kSubdivision, 0, true).value().lines.at(0);
    EXPECT_EQ(area.points, (Points{{-2000, 1000}, {-1998, 1001}, {-1998, 1004}, {-1997, 1004}}));
    EXPECT_TRUE(area.extra_bits.empty());
    // A polygon keeps bit 0x40 as part of its type, so the same byte 0xC6 gives 0x46 and no
    // direction; only the length bit is removed.
    EXPECT_EQ(area.type, 0x46);
    EXPECT_FALSE(area.direction);
    EXPECT_FALSE(area.net);

    // Extra bits on but no stream at all: the start point alone, without an extra bit.
    const auto empty = line_record(0x06, 0x400000, 0, 0, 0x00, {});
    const SubfileBytes empty_rgn("RGN", empty);
    const auto single = read_rgn_lines(empty_rgn, 0, empty.size(), kSubdivision, 0, false).value();
    EXPECT_EQ(single.lines.at(0).points, (Points{{-2000, 1000}}));
    EXPECT_TRUE(single.lines.at(0).extra_bits.empty());
}

TEST(RgnLines, RangeEndsAndIndexes) {
    std::vector<std::uint8_t> many;
    for (int i = 0; i < 256; ++i) {
        const auto record = line_record(0x01, 0, 0, 0, 0, {});
        many.insert(many.end(), record.begin(), record.end());
    }
    // The shortest record takes 10 bytes, so 9 more are the longest tail that cannot hold one.
    many.resize(many.size() + 9, 0);
    const SubfileBytes rgn("RGN", many);
    const auto read = read_rgn_lines(rgn, 0, many.size(), kSubdivision, 0, false).value();
    ASSERT_EQ(read.lines.size(), 256u);
    EXPECT_EQ(read.lines[0].index, 1);
    EXPECT_EQ(read.lines[254].index, 255);
    // Indexes count from 1 and are kept in 8 bits, so the 256th line wraps round to 0.
    EXPECT_EQ(read.lines[255].index, 0);
    EXPECT_EQ(read.stopped_at, 2560u) << "9 bytes left are too few for a record";

    // A record that starts inside the range is read whole; reading stops after it.
    const auto record = line_record(0x01, 0, 0, 0, 0x00, {0x00, 0x00, 0x00, 0x00, 0x00});
    const SubfileBytes one("RGN", joined({record, record}));
    // The range ends at 12, inside the first record's stream, and that record runs to 15. The
    // second one starts at 15, past the range, and is left alone.
    const auto past = read_rgn_lines(one, 0, 12, kSubdivision, 0, false).value();
    EXPECT_EQ(past.lines.size(), 1u);
    EXPECT_EQ(past.stopped_at, record.size());

    // A bit stream past the bytes fails naming where it starts.
    const SubfileBytes cut("RGN", std::vector<std::uint8_t>(record.begin(), record.end() - 1));
    // The fixed part takes 10 bytes, so the stream of 5 starts at 0xa with only 4 bytes there. The
    // range end of 100 does not matter; the bytes themselves set the limit.
    EXPECT_EQ(read_rgn_lines(cut, 0, 100, kSubdivision, 0, false).error().text(),
              "RGN: read past the end at 0xa");
}

struct DecodedLevel {
    std::vector<RgnPoint> points;
    std::vector<RgnLine> lines;
    std::vector<RgnLine> areas;
};

// Every subdivision of the most detailed level, read as the routing loader and the drawing map
// read them.
DecodedLevel decode_detailed_level(const std::vector<std::uint8_t>& tre_bytes,
                                   const std::vector<std::uint8_t>& rgn_bytes) {
    DecodedLevel decoded;
    const TreIndex tre = read_tre_index(tre_bytes).value();
    const SubfileBytes rgn("RGN", rgn_bytes);
    EXPECT_TRUE(check_subfile_header(rgn_bytes, "RGN", "RGN"));
    const std::uint32_t data_offset = read_u32_at(rgn, 0x15).value();
    const std::uint32_t data_length = read_u32_at(rgn, 0x19).value();
    // The levels run from coarse to detailed, so the last one is wanted, and its bits decide the
    // shift for all offsets below.
    const std::size_t level = tre.levels.size() - 1;
    const int shift = level_shift(tre.levels[level].bits);
    for (std::size_t i = 0; i < tre.subdivisions.size(); ++i) {
        const Subdivision& subdivision = tre.subdivisions[i];
        if (subdivision.level != level) continue;
        // Subdivision offsets count from the start of the RGN data, not of the file. Adding in 64
        // bits keeps a large offset from wrapping round.
        const std::uint64_t start = std::uint64_t{data_offset} + subdivision.rgn_offset;
        // A subdivision stores no length: it ends where the next one in the table starts, and the
        // last ends with the data. This is why the loop walks the whole table and skips other
        // levels instead of filtering them out first.
        const std::uint64_t end =
            i + 1 < tre.subdivisions.size()
                ? std::uint64_t{data_offset} + tre.subdivisions[i + 1].rgn_offset
                : std::uint64_t{data_offset} + data_length;
        const auto parts = split_subdivision_parts(rgn, start, end, subdivision.kinds).value();
        for (const auto& range : {parts.points, parts.indexed_points}) {
            if (!range) continue;
            const auto read =
                read_rgn_points(rgn, range->start, range->end, subdivision, shift).value();
            // Stopping exactly at the range end shows that no record was misread in size; a wrong
            // length would leave bytes over or run past the end.
            EXPECT_EQ(read.stopped_at, range->end);
            decoded.points.insert(decoded.points.end(), read.points.begin(), read.points.end());
        }
        for (const bool polygons : {false, true}) {
            const auto& range = polygons ? parts.polygons : parts.polylines;
            if (!range) continue;
            const auto read =
                read_rgn_lines(rgn, range->start, range->end, subdivision, shift, polygons).value();
            EXPECT_EQ(read.stopped_at, range->end) << "subdivision " << subdivision.number;
            auto& into = polygons ? decoded.areas : decoded.lines;
            into.insert(into.end(), read.lines.begin(), read.lines.end());
        }
    }
    return decoded;
}

using UnitPosition = std::pair<std::int32_t, std::int32_t>;

// Latitude comes first, as in the decoded points, so the two can be compared directly.
UnitPosition map_position(const testing::OsmNode& node) {
    return {degrees_to_map_units(node.latitude), degrees_to_map_units(node.longitude)};
}

// The slack holds for each axis separately, so a point may be off by that much in both at once.
bool near(UnitPosition a, UnitPosition b, std::int32_t slack) {
    return std::abs(a.first - b.first) <= slack && std::abs(a.second - b.second) <= slack;
}

// The road lines mkgmap wrote decode to the OSM ways they came from: every decoded road point
// is an OSM road node (within a map unit of rounding), and every OSM road node is on some line.
TEST(RgnLines, MkgmapRoadsFollowTheOsmWays) {
    const auto& map = testing::small_test_map();
    ASSERT_TRUE(map) << map.error();
    const auto tile = map->bundle / "Product1" / "63240001";
    const auto decoded = decode_detailed_level(testing::read_file_bytes(tile / "63240001.TRE"),
                                               testing::read_file_bytes(tile / "63240001.RGN"));

    std::vector<UnitPosition> road_nodes;
    for (const auto& way : map->osm.ways) {
        if (!way.is_road()) continue;
        for (const auto id : way.nodes)
            road_nodes.push_back(map_position(map->osm.node(id)));
    }
    std::size_t road_lines = 0;
    std::vector<UnitPosition> decoded_points;
    for (const auto& line : decoded.lines) {
        // Lines without the net flag are not taken for roads, so they are neither held to the road
        // nodes nor counted.
        if (!line.net) continue;
        ++road_lines;
        for (const auto& point : line.points) {
            decoded_points.push_back(point);
            EXPECT_TRUE(std::ranges::any_of(
                road_nodes, [&](UnitPosition node) { return near(node, point, 1); }))
                << "line " << line.subdivision << "/" << int(line.index) << " point " << point.first
                << "," << point.second;
        }
    }
    // Without a least number of road lines, the loop above would pass even if nothing had been
    // decoded.
    EXPECT_GT(road_lines, map->osm.ways.size() / 2);
    // The other direction: a road node that no decoded line passes means a lost line or a line cut
    // short.
    for (const auto& node : road_nodes) {
        EXPECT_TRUE(
            std::ranges::any_of(decoded_points, [&](UnitPosition p) { return near(node, p, 1); }))
            << node.first << "," << node.second;
    }

    // The fuel station is a point and the pond an area, where OSM has them.
    const auto& fuel = *std::ranges::find_if(
        map->osm.nodes, [](const testing::OsmNode& node) { return node.tags.contains("amenity"); });
    EXPECT_TRUE(std::ranges::any_of(decoded.points, [&](const RgnPoint& point) {
        return near(map_position(fuel), {point.latitude, point.longitude}, 1);
    }));
    const auto& pond = map->osm.way_named(testing::kPondName);
    ASSERT_FALSE(decoded.areas.empty());
    // One area is enough, but every one of its points has to lie on a node of the pond, so an area
    // that merely touches it does not count.
    EXPECT_TRUE(std::ranges::any_of(decoded.areas, [&](const RgnLine& area) {
        return std::ranges::all_of(area.points, [&](UnitPosition point) {
            return std::ranges::any_of(pond.nodes, [&](std::int64_t id) {
                return near(map_position(map->osm.node(id)), point, 1);
            });
        });
    }));
}

}  // namespace
}  // namespace tarnwick::roads
