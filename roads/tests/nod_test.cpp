/*
 * Checks the NOD reader from single bit fields up to whole road networks. The first tests lay out
 * node, arc and restriction bytes by hand and compare either the network read or the reason a node
 * was refused, which is taken from the ROADS_DEBUG line on standard error. Later ones draw a
 * network, build it with build_nod and match the nodes read back to the drawn ones by position,
 * since the reader numbers them in its own order. The last two read subfiles made by mkgmap from
 * small known maps.
 */
#include "roads/nod.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "roads/log.hpp"
#include "roads/tests/log_capture.hpp"
#include "roads/tests/nod_builder.hpp"

namespace tarnwick::roads {

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads stand in the namespace
// of the types they print and not in the unnamed one below.
void PrintTo(const NodNode& node, std::ostream* out) {
    *out << fmt::format("({}, {}{})", node.latitude, node.longitude,
                        node.boundary ? ", boundary" : "");
}

void PrintTo(const NodArc& arc, std::ostream* out) {
    *out << fmt::format("{}->{} road {:#x} length {} direction {}", arc.from, arc.to, arc.road,
                        arc.length, arc.direction);
}

void PrintTo(const NodRestrictionAtOffsets& restriction, std::ostream* out) {
    *out << debug_text(restriction);
}

// Borrows the text of the form with offsets. The numbers shown as nodes are then indices into the
// network's node list, not NOD1 offsets.
void PrintTo(const NodRestriction& restriction, std::ostream* out) {
    *out << debug_text(NodRestrictionAtOffsets{{restriction.nodes.begin(), restriction.nodes.end()},
                                               restriction.roads,
                                               restriction.exceptions});
}

namespace {

using testing::Bytes;
using testing::NodSections;
using testing::RawNode;
using testing::TablesSpec;

// With 2^24 units to 360 degrees, 2^22 is 90 degrees on each side, so the tile check does not
// interfere in tests about something else.
constexpr NodTileBounds anywhere{
    .north = 1 << 22, .east = 1 << 22, .south = -(1 << 22), .west = -(1 << 22)};

// The name given here opens the reader's messages about reads past the end, so the expected texts
// repeat it.
SubfileBytes nod_bytes(Bytes bytes) {
    return SubfileBytes("TEST.NOD", std::move(bytes));
}

// Uses EXPECT, as ASSERT cannot stand in a function that returns a value. On failure the caller
// goes on with an empty network.
NodNetwork read_network(const Bytes& bytes, const std::vector<std::uint64_t>& seeds,
                        const NodTileBounds& bounds = anywhere) {
    auto network = read_nod_network(nod_bytes(bytes), seeds, bounds);
    EXPECT_TRUE(network.has_value()) << network.error().text();
    return network.value_or(NodNetwork{});
}

// The ROADS_DEBUG line a reading writes, and the network read.
std::pair<std::string, NodNetwork> read_with_debug(const Bytes& bytes,
                                                   const std::vector<std::uint64_t>& seeds,
                                                   const NodTileBounds& bounds = anywhere) {
    setenv("ROADS_DEBUG", "", 1);
    ::testing::internal::CaptureStderr();
    NodNetwork network = read_network(bytes, seeds, bounds);
    std::string written = ::testing::internal::GetCapturedStderr();
    // Clears the variable again, as a later test expects a plain reading to write nothing.
    unsetenv("ROADS_DEBUG");
    return {written, network};
}

// Why the node at `seed` could not be read, from its ROADS_DEBUG line; empty when it was read.
std::string failure_of(const NodSections& sections, std::uint64_t seed = 0,
                       const NodTileBounds& bounds = anywhere) {
    const auto [written, network] = read_with_debug(testing::nod_subfile(sections), {seed}, bounds);
    if (network.unreadable_nodes == 0) return "";
    // In "node at 0x0 (named by a seed): NOD: a node outside its tile: [...]" the reason lies
    // between the first "): " and the last ": [". The search for the end runs backwards because
    // the reason has colons of its own. A line of another shape is returned whole, so that the
    // comparison shows it.
    const auto start = written.find("): ");
    const auto end = written.rfind(": [");
    if (start == std::string::npos || end == std::string::npos) return "no line: " + written;
    return written.substr(start + 3, end - start - 3);
}

// Table A roads 0x100, 0x200, 0x300 and a table B whose two entries name the node at offset 0.
TablesSpec plain_tables() {
    TablesSpec tables;
    for (const std::uint32_t road : {0x100u, 0x200u, 0x300u}) {
        tables.table_a.push_back(testing::table_a_record(road, 0, 0, 5));
    }
    // The format stays 0, so these tables have no table C and no size field unless a test sets
    // them.
    tables.table_b = {0, 0};
    return tables;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A node at offset 0 whose arcs all lead back to itself.
NodSections self_node(const Bytes& arcs, std::uint8_t extra_flags = 0) {
    // Flag 0x40 says that arcs follow the position. An arc leads back here when its local distance
    // is 0 or when it names either entry of table B.
    return testing::nodes_with_tables({{.offset = 0,
                                        .flags = static_cast<std::uint8_t>(0x40 | extra_flags),
                                        .body = concat({testing::deltas_12(0, 0), arcs})}},
                                      plain_tables());
}

// The deltas are added to the centre at latitude 70000 and longitude -5. The narrow form has 12
// signed bits for each, which gives 67952 and -6; the wide form, chosen by flag 0x20, is tried at
// both ends of 16 bits. Flag 0x08 marks a boundary node.
TEST(NodNode, PositionDeltasInBothForms) {
    TablesSpec tables = plain_tables();
    tables.longitude = -5;
    tables.latitude = 70000;
    // 0x800FFF: longitude delta -1 (low 12 bits), latitude delta -2048 (high 12 bits).
    const auto narrow =
        read_network(testing::nod_subfile(testing::nodes_with_tables(
                         {{.offset = 0, .flags = 0x08, .body = {0xFF, 0x0F, 0x80}}}, tables)),
                     {0});
    ASSERT_EQ(narrow.nodes.size(), 1u);
    EXPECT_EQ(narrow.nodes[0],
              (NodNode{.latitude = 70000 - 2048, .longitude = -6, .boundary = true}));

    const auto wide = read_network(
        testing::nod_subfile(testing::nodes_with_tables(
            {{.offset = 0, .flags = 0x20, .body = testing::deltas_16(-32768, 32767)}}, tables)),
        {0});
    ASSERT_EQ(wide.nodes.size(), 1u);
    EXPECT_EQ(wide.nodes[0],
              (NodNode{.latitude = 70000 + 32767, .longitude = -5 - 32768, .boundary = false}));
}

// Both sides of the limit are tried in each of the four directions: with north at 1000, latitude
// 1256 is kept and 1257 refused.
TEST(NodNode, MayLieUpTo256UnitsOutsideItsTile) {
    const NodTileBounds bounds{.north = 1000, .east = 2000, .south = -1000, .west = -2000};
    const struct {
        std::int32_t latitude, longitude;
        bool kept;
    } cases[] = {
        {1256, 0, true}, {1257, 0, false}, {-1256, 0, true}, {-1257, 0, false},
        {0, 2256, true}, {0, 2257, false}, {0, -2256, true}, {0, -2257, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << &c - &cases[0]);
        TablesSpec tables = plain_tables();
        // The node's own deltas are zero, so the centre's position is the node's position.
        tables.latitude = c.latitude;
        tables.longitude = c.longitude;
        const auto sections = testing::nodes_with_tables(
            {{.offset = 0, .flags = 0, .body = testing::deltas_12(0, 0)}}, tables);
        EXPECT_EQ(failure_of(sections, 0, bounds), c.kept ? "" : "NOD: a node outside its tile")
            << c.latitude << ", " << c.longitude;
    }
}

TEST(NodNode, TablesAndRecordMustLieInTheSubfile) {
    auto sections = testing::nodes_with_tables(
        {{.offset = 0, .flags = 0, .body = testing::deltas_12(0, 0)}}, plain_tables());
    // The tables start at 0x80 and open with nine fixed bytes. A NOD1 that ends after eight of
    // them fails the node, while nine are enough even though tables A and B then lie beyond the
    // claimed end.
    sections.nod1_length = 0x80 + 8;
    EXPECT_EQ(failure_of(sections), "NOD: a node's tables are past the end");
    sections.nod1_length = 0x80 + 9;
    EXPECT_EQ(failure_of(sections), "");

    // A node whose second byte is the subfile's last-but-none: n + 1 is past the end.
    sections.nod1_length = 0xFFFF;
    // NOD2 and NOD3 are empty, so NOD1's last byte is also the subfile's. The long claimed length
    // lets the seed through, the tables pointer can be read, and the flags byte after it cannot.
    const std::uint64_t last = sections.nod1.size() - 1;
    EXPECT_EQ(failure_of(sections, last),
              fmt::format("TEST.NOD: read past the end at {:#x}", testing::nod1_start + last + 1));
}

// An arc's bytes are b1, b2, the target, the road index, the length, the heading and any curve
// data. In the long form the first length byte v picks the layout: 0x7F 0x01 is 127 + 1 × 128 =
// 255, 0x85 0x02 is 5 + 2 × 64 = 133, and 0xC1 0x00 0x01 is 1 + 1 × 16384 = 16385. Bit 5 of b1
// announces curve data on a short length; a curve byte of 0x20 stands alone, 0x1F is followed by
// another.
TEST(NodArcs, LengthFormsAndCurveData) {
    // Each first arc is followed by a last arc of length 7 that only decodes when everything
    // before it was skipped correctly.
    const struct {
        const char* name;
        Bytes first_arc;
        std::uint32_t length;
    } cases[] = {
        {"short, bits 3-4 are length bits 8-9", {0x18, 0x00, 0x00, 0x00, 0xFF, 0x00}, 1023},
        {"short with one curve byte", {0x20, 0x00, 0x00, 0x00, 0x10, 0x00, 0x20}, 16},
        {"short with two curve bytes", {0x20, 0x00, 0x00, 0x00, 0x10, 0x00, 0x1F, 0xAA}, 16},
        {"long, v below 0x80", {0x38, 0x00, 0x00, 0x00, 0x7F, 0x01, 0x00, 0x20}, 255},
        {"long, v from 0x80", {0x38, 0x00, 0x00, 0x00, 0x85, 0x02, 0x00}, 133},
        {"long, v from 0xC0", {0x38, 0x00, 0x00, 0x00, 0xC1, 0x00, 0x01, 0x00, 0x20}, 16385},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << &c - &cases[0]);
        // The same road and direction as before, so it has neither a road index nor a heading: b1,
        // b2 with the end mark, the target and the length.
        const Bytes last_arc{0x00, 0x80, 0x00, 0x07};
        const auto network =
            read_network(testing::nod_subfile(self_node(concat({c.first_arc, last_arc}))), {0});
        EXPECT_EQ(network.arcs,
                  (std::vector<NodArc>{{0, 0, 0x100, c.length, 0}, {0, 0, 0x100, 7, 0}}))
            << c.name;
    }
}

// Bit 7 of the first arc's b1 chooses the packing; on later arcs the same bit announces a new road
// index. Both byte strings must give the same arcs, as a heading counted wrongly would shift
// everything after it.
TEST(NodArcs, HeadingsPackedTwoToAByte) {
    // Three arcs, each on a new road; packed, only the first and third heading take a byte.
    const Bytes packed{0x80, 0x00, 0x00, 0x00, 0x01, 0xAA,  //
                       0x80, 0x00, 0x00, 0x01, 0x02,        //
                       0x80, 0x80, 0x00, 0x02, 0x03, 0xBB};
    const Bytes unpacked{0x00, 0x00, 0x00, 0x00, 0x01, 0xAA,  //
                         0x80, 0x00, 0x00, 0x01, 0x02, 0xAA,  //
                         0x80, 0x80, 0x00, 0x02, 0x03, 0xBB};
    const std::vector<NodArc> expected{
        {0, 0, 0x100, 1, 0}, {0, 0, 0x200, 2, 0}, {0, 0, 0x300, 3, 0}};
    EXPECT_EQ(read_network(testing::nod_subfile(self_node(packed)), {0}).arcs, expected);
    EXPECT_EQ(read_network(testing::nod_subfile(self_node(unpacked)), {0}).arcs, expected);

    // A change of direction on the same road also takes a heading.
    const Bytes turning{0x00, 0x00, 0x00, 0x00, 0x01, 0xAA,  //
                        0x40, 0x80, 0x00, 0x02, 0xAA};
    // Bit 6 of b1 is the direction. The second arc has no road index, as bit 7 is clear, and yet
    // its heading byte must be skipped.
    EXPECT_EQ(read_network(testing::nod_subfile(self_node(turning)), {0}).arcs,
              (std::vector<NodArc>{{0, 0, 0x100, 1, 0}, {0, 0, 0x100, 2, 1}}));
}

// Exactly 64 arcs are read when the last one has the end mark. Without the mark the node is
// refused after the same number, so damaged data cannot keep the reader going.
TEST(NodArcs, AtMost64ArcsANode) {
    auto node_with_arcs = [](bool last_marked) {
        // The first arc takes six bytes for its road index and heading; the 63 after it take four
        // each, as they stay on the road.
        Bytes arcs{0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
        for (int i = 1; i < 64; ++i) {
            arcs.insert(arcs.end(), {0x00, 0x00, 0x00, 0x01});
        }
        // The third byte from the end is b2 of the last arc, whose bit 7 ends the list.
        if (last_marked) arcs[arcs.size() - 3] = 0x80;
        // 258 bytes of arcs: the tables need a shift to stay within the node's reach.
        return testing::nodes_with_tables(
            {{.offset = 0, .flags = 0x40, .body = concat({testing::deltas_12(0, 0), arcs})}},
            plain_tables(), 0x120, 2);
    };
    const auto sections = node_with_arcs(true);
    EXPECT_EQ(read_network(testing::nod_subfile(sections), {0}).arcs.size(), 64u);
    EXPECT_EQ(failure_of(node_with_arcs(false)), "NOD: a node whose arcs do not end");
}

// Bit 6 of b2 tells a table B index from a local distance. As an index, the low six bits count up
// to 62, and 63 sends the reader to the next byte. As a distance, they are the high part of a
// signed 14-bit number counted from the node's own offset: 0xBF 0x9C gives 0x3F9C, which is 16284
// - 16384 = -100, and 0x9F 0xFF gives 8191.
TEST(NodArcs, TargetsFarAndLocal) {
    const struct {
        const char* name;
        std::uint64_t node_at;
        Bytes arc;
        std::string failure;
    } cases[] = {
        {"table B index in the next byte", 0, {0x00, 0xFF, 0x01, 0x00, 0x05, 0x00}, ""},
        {"table B index equal to its count",
         0,
         {0x00, 0xFF, 0x02, 0x00, 0x05, 0x00},
         "NOD: an arc names a node past the end of table B"},
        {"table B index in b2 equal to its count",
         0,
         {0x00, 0xC2, 0x00, 0x05, 0x00},
         "NOD: an arc names a node past the end of table B"},
        {"delta 0x2000 is -8192",
         100,
         {0x00, 0xA0, 0x00, 0x00, 0x05, 0x00},
         "NOD: an arc to before the first node"},
        {"delta -100 from 100 reaches offset 0", 100, {0x00, 0xBF, 0x9C, 0x00, 0x05, 0x00}, ""},
        {"delta 8191 passes NOD1",
         0,
         {0x00, 0x9F, 0xFF, 0x00, 0x05, 0x00},
         "NOD: an arc to past the last node"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << &c - &cases[0]);
        // Far targets and the local one of -100 name a plain node at offset 0.
        std::vector<RawNode> nodes{{.offset = c.node_at,
                                    .flags = 0x40,
                                    .body = concat({testing::deltas_12(0, 0), c.arc})}};
        // With the tested node at 100, offset 0 needs a node of its own, or the arc of -100 would
        // lead to unwritten zeros.
        if (c.node_at != 0) nodes.push_back({.offset = 0, .body = testing::deltas_12(0, 0)});
        const auto sections = testing::nodes_with_tables(nodes, plain_tables());
        EXPECT_EQ(failure_of(sections, c.node_at), c.failure) << c.name;
    }
}

// Table A has three roads, so index 3 is one too many. Only that arc is lost: the node stays and
// its second arc is read. The node at 0x40 is missing from the result because nothing else leads
// to it, and it does not count as unreadable.
TEST(NodArcs, ArcOnARoadPastTableAIsNeitherKeptNorFollowed) {
    const Bytes arcs{0x00, 0x00, 0x40, 0x03, 0x01, 0x00,  // to offset 0x40, road index 3 of 3
                     0x80, 0x80, 0x00, 0x00, 0x02, 0x00};
    const auto sections = testing::nodes_with_tables(
        {{.offset = 0, .flags = 0x40, .body = concat({testing::deltas_12(0, 0), arcs})},
         {.offset = 0x40, .flags = 0, .body = testing::deltas_12(0, 0)}},
        plain_tables());
    const auto network = read_network(testing::nod_subfile(sections), {0});
    EXPECT_EQ(network.nodes.size(), 1u);
    EXPECT_EQ(network.arcs, (std::vector<NodArc>{{0, 0, 0x100, 2, 0}}));
    EXPECT_EQ(network.unreadable_nodes, 0u);
}

// The claimed size of table C sets the width, whatever the table really holds: one byte up to
// 0x7F, two from 0x80 and three from 0x8000. Bit 7 of the last pointer's last byte ends the list
// and is not part of the offset, so each row points to the record at 0. The row of 65 pointers
// without an end mark stops at 64.
TEST(NodRestrictionPointers, WidthFollowsTableCSize) {
    // One record in table C; both of its nodes are the node itself (local 0x8080 from tables at
    // 0x80), its road table A's first.
    const Bytes record{0x00, 0x20, 0x00, 0x80, 0x80, 0x80, 0x80, 0x00};
    const struct {
        std::uint32_t table_c_size;
        Bytes pointers;
        std::size_t restrictions;
    } cases[] = {
        {0x7F, {0x80}, 1},           {0x80, {0x00, 0x80}, 1},
        {0x7FFF, {0x00, 0x80}, 1},   {0x8000, {0x00, 0x00, 0x80}, 1},
        {0x7F, Bytes(65, 0x00), 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << &c - &cases[0]);
        TablesSpec tables = plain_tables();
        // Two bytes for the size field, as the claimed sizes go up to 0x8000.
        tables.format = 2;
        tables.table_c = record;
        tables.table_c_size = c.table_c_size;
        const auto network =
            read_network(testing::nod_subfile(testing::nodes_with_tables(
                             {{.offset = 0,
                               .flags = 0x10,
                               .body = concat({testing::deltas_12(0, 0), c.pointers})}},
                             tables)),
                         {0});
        ASSERT_EQ(network.restrictions.size(), c.restrictions) << c.table_c_size;
        EXPECT_EQ(network.restrictions[0],
                  (NodRestriction{.nodes = {0, 0}, .roads = {0x100}, .exceptions = {}}));
    }
}

TEST(NodRestrictionPointers, SkippedRecordsAndBadOnes) {
    // A record without roads at 8, a good one at 0.
    TablesSpec tables = plain_tables();
    // Both records fit a one-byte size, so pointers are one byte wide and 0x80 marks the last.
    tables.format = 1;
    tables.table_c = {0x00, 0x20, 0x00, 0x80, 0x80, 0x80, 0x80, 0x00,
                      0x00, 0x06, 0x00, 0x80, 0x80, 0x80, 0x80, 0x00};
    auto node_pointing_to = [&](const Bytes& pointers) {
        return testing::nodes_with_tables(
            {{.offset = 0, .flags = 0x10, .body = concat({testing::deltas_12(0, 0), pointers})}},
            tables);
    };
    // The record at 8 has a road count of 0 in the top bits of its second byte. It is passed over,
    // and the pointer after it is still followed.
    const auto network = read_network(testing::nod_subfile(node_pointing_to({0x08, 0x80})), {0});
    EXPECT_EQ(network.restrictions,
              (std::vector<NodRestriction>{{.nodes = {0, 0}, .roads = {0x100}}}));
    // 0x8E is a last pointer to offset 14. Only two of the table's 16 bytes are left there, fewer
    // than a record's three header bytes, and this fails the whole node where a record without
    // roads did not.
    EXPECT_EQ(failure_of(node_pointing_to({0x08, 0x8E})),
              "NOD: a restriction past the end of table C");
}

// A reading has three outcomes: a restriction, nothing when the record is one to skip, or an
// error. A row that sets neither the restriction nor the error expects the record to be skipped.
TEST(NodRestriction, RecordForms) {
    // Tables at 0x100 with NOD1 at 0x40: local references count back from NOD1 offset 0xC0.
    // Table A holds roads 0x111 and 0x222, table B the node 0x345.
    struct Case {
        const char* name;
        Bytes table_c;
        std::uint64_t offset = 0;
        // The size claimed for table C where it should differ from the real one. A claim of 7 for
        // a record of 8 bytes skips it; a claim of 8 with only five bytes there is a read past the
        // end.
        std::optional<std::uint32_t> table_c_size = {};
        std::optional<NodRestrictionAtOffsets> restriction = {};
        std::string error = {};
    };
    // The second byte holds the road count in its top three bits, 0x08 for a vehicles byte and the
    // flags in 0x06: 0x2E is one road with both. A node word with the top bit set counts back from
    // 0xC0, so 0x8001 is 0xBF, 0x8005 is 0xBB, and 0x80C1 would fall one byte before NOD1.
    const Case cases[] = {
        {.name = "one road",
         .table_c = {0x00, 0x20, 0x00, 0x00, 0x80, 0x00, 0x00, 0x01},
         .restriction = NodRestrictionAtOffsets{{0xC0, 0x345}, {0x222}, {}}},
        {.name = "vehicles byte and flags",
         .table_c = {0x00, 0x2E, 0x00, 0x11, 0x01, 0x80, 0x00, 0x00, 0x00},
         .restriction = NodRestrictionAtOffsets{{0xBF, 0x345}, {0x111}, {0x06, 0x11}}},
        {.name = "header bits 0 and 4 not read",
         .table_c = {0x00, 0x31, 0x00, 0x00, 0x80, 0x00, 0x00, 0x01},
         .restriction = NodRestrictionAtOffsets{{0xC0, 0x345}, {0x222}, {}}},
        {.name = "two roads",
         .table_c = {0x00, 0x40, 0x00, 0x00, 0x80, 0x00, 0x00, 0x05, 0x80, 0x00, 0x01},
         .restriction = NodRestrictionAtOffsets{{0xC0, 0x345, 0xBB}, {0x111, 0x222}, {}}},
        {.name = "at an offset",
         .table_c = {0xEE, 0x00, 0x20, 0x00, 0x00, 0x80, 0x00, 0x00, 0x01},
         .offset = 1,
         .restriction = NodRestrictionAtOffsets{{0xC0, 0x345}, {0x222}, {}}},
        {.name = "no road", .table_c = {0x00, 0x06, 0x00, 0x00, 0x80, 0x00, 0x00, 0x01}},
        {.name = "road index equal to table A's count",
         .table_c = {0x00, 0x20, 0x00, 0x00, 0x80, 0x00, 0x00, 0x02}},
        {.name = "record one byte past table C",
         .table_c = {0x00, 0x20, 0x00, 0x00, 0x80, 0x00, 0x00, 0x01},
         .table_c_size = 7},
        {.name = "pointer two bytes before the end",
         .table_c = {0x00, 0x20, 0x00, 0x00, 0x80, 0x00, 0x00, 0x01},
         .offset = 6,
         .error = "NOD: a restriction past the end of table C"},
        {.name = "local node before NOD1",
         .table_c = {0x00, 0x20, 0x00, 0xC1, 0x80, 0x00, 0x00, 0x01},
         .error = "NOD: a restriction's node before the first node"},
        {.name = "table B index equal to its count",
         .table_c = {0x00, 0x20, 0x00, 0x00, 0x80, 0x01, 0x00, 0x01},
         .error = "NOD: an arc names a node past the end of table B"},
        {.name = "record past the subfile",
         .table_c = {0x00, 0x20, 0x00, 0x00, 0x80},
         .table_c_size = 8,
         .error = "TEST.NOD: read past the end at 0x11c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << &c - &cases[0]);
        TablesSpec spec;
        spec.format = 1;
        spec.table_a = {testing::table_a_record(0x111, 0, 0, 5),
                        testing::table_a_record(0x222, 0, 0, 5)};
        spec.table_b = {0x345};
        spec.table_c = c.table_c;
        spec.table_c_size = c.table_c_size;
        Bytes bytes(0x100, 0);
        const Bytes tables_bytes = testing::encode_tables(spec);
        bytes.insert(bytes.end(), tables_bytes.begin(), tables_bytes.end());
        // Table C starts after nine fixed bytes, two road records of five, one node of three and
        // the one-byte size, at 0x117. That puts the end of the five-byte table in the last row at
        // 0x11C.
        const RouteCentreTables tables{.position = 0x100,
                                       .table_a_count = 2,
                                       .table_b_count = 1,
                                       .table_c_start = 0x100 + 9 + 10 + 3 + 1,
                                       .table_c_size = c.table_c_size.value_or(c.table_c.size())};
        // Calls the record reader directly, with no node or pointer in between, so 0x40 and 5
        // stand for the NOD1 start and the table A record size that a header would give.
        const auto read = read_nod_restriction(nod_bytes(bytes), 0x40, 5, tables, c.offset);
        if (!c.error.empty()) {
            ASSERT_FALSE(read.has_value()) << c.name;
            EXPECT_EQ(read.error().text(), c.error) << c.name;
        } else {
            ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error().text();
            EXPECT_EQ(*read, c.restriction) << c.name;
        }
    }
}

// The vehicles value 17 prints as 17 on its own but as 11, its hexadecimal form, inside a
// restriction.
TEST(NodRestriction, DebugTextsAreHexadecimal) {
    EXPECT_EQ(debug_text(TurnExceptions{.flags = 6, .vehicles = 17}),
              "TurnExceptions { flags: 6, vehicles: 17 }");
    EXPECT_EQ(debug_text(NodRestrictionAtOffsets{{0x1A, 0x2B}, {0x12}, {6, 17}}),
              "NodRestriction { nodes: [1a, 2b], roads: [12], exceptions: TurnExceptions { "
              "flags: 6, vehicles: 11 } }");
}

// Patches a header field low byte first, as nod_subfile writes it. The header must be long enough,
// or at() throws.
void set_u32_at(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.at(at + i) = (value >> (8 * i)) & 0xFF;
}

// Takes the length from the header field at 0x19, so that a test can place seeds at and past the
// end of NOD1.
std::uint32_t nod1_length_of(const Bytes& bytes) {
    return read_u32_at(nod_bytes(bytes), 0x19).value();
}

// Four nodes of one route centre: node 1 starts the first road given with a NOD2 offset, node 2
// another road's NOD2 record, node 3 is listed in NOD3.
testing::BuiltNod seeded_nodes() {
    // There are no arcs, so a node is found only through the seed that names it. The two NOD2
    // records lie at 0 and 7, fourteen bytes in all.
    testing::NodDrawing drawing;
    drawing.nodes = {{0, 0}, {10, 0}, {20, 0}, {30, 0}};
    drawing.centres = {{0, 0, {0, 1, 2, 3}}};
    drawing.nod2_first_nodes = {1, 2};
    drawing.nod3_nodes = {3};
    return testing::build_nod(drawing);
}

// Seeds come from three sources in order: the NOD2 records that the roads name, a walk over all of
// NOD2, and NOD3. The walk counts only if its records end exactly at NOD2's length: with 17
// claimed for 14 bytes its node 2 is dropped, while the road's node 1 and NOD3's node 3 remain.
// NOD3 is left out when its records are shorter than nine bytes.
TEST(NodSeeds, FromRoadsNod2AndNod3) {
    const auto built = seeded_nodes();
    const auto& at = built.node_offsets;
    const std::uint32_t road = built.nod2_offsets[0];
    const std::uint32_t nod2_length = read_u32_at(nod_bytes(built.bytes), 0x29).value();
    const struct {
        const char* name;
        std::size_t patch_at;
        std::uint32_t patch;
        std::vector<std::uint64_t> seeds;
    } cases[] = {
        {"walk to the exact end", 0x29, nod2_length, {at[1], at[2], at[3]}},
        {"walk ends 3 bytes short of the length", 0x29, nod2_length + 3, {at[1], at[3]}},
        {"NOD3 records of 8 bytes", 0x39, 8, {at[1], at[2]}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << &c - &cases[0]);
        Bytes bytes = built.bytes;
        if (c.patch_at == 0x39) {
            // The record size field begins at 0x39, and its high byte is already zero, so changing
            // the low byte is enough.
            bytes[0x39] = static_cast<std::uint8_t>(c.patch);
        } else {
            set_u32_at(bytes, c.patch_at, c.patch);
        }
        // The road is given twice and the walk meets its record too, yet node 1 is expected once.
        const std::vector<std::uint32_t> roads{road, road};
        const auto seeds = read_nod_seed_nodes(nod_bytes(bytes), roads);
        ASSERT_TRUE(seeds.has_value()) << c.name << ": " << seeds.error().text();
        EXPECT_EQ(*seeds, c.seeds) << c.name;
    }

    // A record whose first byte has bit 7 stops the walk before its end.
    Bytes stopped = built.bytes;
    const std::uint32_t nod2 = read_u32_at(nod_bytes(stopped), 0x25).value();
    // The mark is on node 2's record. The road's own seed does not depend on the walk and is kept,
    // as is NOD3's.
    stopped[nod2 + built.nod2_offsets[1]] |= 0x80;
    EXPECT_EQ(read_nod_seed_nodes(nod_bytes(stopped), std::vector<std::uint32_t>{road}).value(),
              (std::vector<std::uint64_t>{at[1], at[3]}));
}

// Unlike a walk that goes wrong, which only drops its own seeds, a read beyond the subfile fails
// the call. The address in the message is where the failing field starts.
TEST(NodSeeds, ReadsPastTheEndFailTheCall) {
    const auto built = seeded_nodes();
    const auto error_of = [](const Bytes& bytes, std::vector<std::uint32_t> roads) {
        const auto seeds = read_nod_seed_nodes(nod_bytes(bytes), roads);
        return seeds ? std::string("no error") : seeds.error().text();
    };
    Bytes empty_sections = testing::nod_subfile({});
    // 58 bytes end after 0x39, so the two-byte NOD3 record size there is cut in half.
    empty_sections.resize(58);
    EXPECT_EQ(error_of(empty_sections, {}), "TEST.NOD: read past the end at 0x39");

    const std::uint32_t nod2 = read_u32_at(nod_bytes(built.bytes), 0x25).value();
    // Places a road's record two bytes before the end. Its first byte can be read, but the
    // three-byte node offset after it starts at the last byte and runs over.
    const std::uint32_t past = built.bytes.size() - nod2 - 2;
    EXPECT_EQ(error_of(built.bytes, {past}),
              fmt::format("TEST.NOD: read past the end at {:#x}", nod2 + past + 1));

    // NOD3 ends the subfile with one 9-byte record; a length of many more fails at the second.
    Bytes long_nod3 = built.bytes;
    set_u32_at(long_nod3, 0x35, 0xFFFFFFFF);
    const std::uint64_t nod3 = read_u32_at(nod_bytes(built.bytes), 0x31).value();
    // The first record reads well. The second would start nine bytes on, and its node offset six
    // bytes into that.
    EXPECT_EQ(error_of(long_nod3, {}),
              fmt::format("TEST.NOD: read past the end at {:#x}", nod3 + 9 + 6));
}

// 36 bytes end after 0x23, in the middle of the table A record size. Without it no node can be
// read, so the call fails instead of counting an unreadable node.
TEST(NodNetwork, ShortHeaderFails) {
    Bytes bytes = testing::nod_subfile({});
    bytes.resize(36);
    const auto network =
        read_nod_network(nod_bytes(bytes), std::vector<std::uint64_t>{0}, anywhere);
    ASSERT_FALSE(network.has_value());
    EXPECT_EQ(network.error().text(), "TEST.NOD: read past the end at 0x23");
}

// Maps a network's nodes back to the drawn ones by position.
std::vector<int> drawn_ids(const NodNetwork& network, const testing::NodDrawing& drawing) {
    std::vector<int> ids;
    for (const NodNode& node : network.nodes) {
        // Stays -1 for a position that was not drawn, so a misplaced node shows in the comparison.
        // The drawn positions must all differ for the match to be certain.
        int id = -1;
        for (std::size_t i = 0; i < drawing.nodes.size(); ++i) {
            if (drawing.nodes[i].latitude == node.latitude &&
                drawing.nodes[i].longitude == node.longitude) {
                id = static_cast<int>(i);
            }
        }
        ids.push_back(id);
    }
    return ids;
}

// Brings the forms together in one network. Node 2 lies 3000 units from its centre and needs the
// wide deltas, the arcs between nodes 2 and 3 cross centres through table B, and the lengths 50,
// 700, 3000 and 20000 cover the builder's three length forms.
TEST(NodNetwork, DrawnNetworkReadsBack) {
    testing::NodDrawing drawing;
    drawing.nodes = {{1000, 1000}, {1100, 1000}, {1000, 4000}, {1000, 9000, true}, {1200, 9100}};
    // One-way at speed 3; toll, road class 2, speed 5 and an access byte; all zero.
    drawing.roads = {{0x10, 0x0B, 0x00}, {0x20, 0xA5, 0x01}, {0x30, 0x00, 0x00}};
    drawing.centres = {{1000, 1000, {0, 1, 2}}, {1000, 9000, {3, 4}}};
    drawing.arcs = {{0, 1, 0, 50, 1},   {1, 0, 0, 50, 0},    {0, 2, 1, 3000, 1},
                    {2, 0, 1, 3000, 0}, {2, 3, 1, 20000, 1}, {3, 2, 1, 20000, 0},
                    {3, 4, 2, 700, 1},  {4, 3, 2, 700, 0}};
    // No pointing node is given, so the pointer sits at the second node, 0, and the record in the
    // first centre's table C.
    drawing.restrictions = {{.nodes = {1, 0, 2}, .roads = {0, 1}, .flags = 0x02, .vehicles = 0x40}};
    drawing.nod2_first_nodes = {0, 3};
    drawing.nod3_nodes = {3};
    const auto built = testing::build_nod(drawing);

    const auto seeds = read_nod_seed_nodes(nod_bytes(built.bytes), built.nod2_offsets);
    ASSERT_TRUE(seeds.has_value()) << seeds.error().text();
    EXPECT_EQ(*seeds, (std::vector<std::uint64_t>{built.node_offsets[0], built.node_offsets[3]}));
    const NodNetwork network = read_network(built.bytes, *seeds);

    const std::vector<int> ids = drawn_ids(network, drawing);
    // The set ignores the reading order; the count below it makes sure that no node was read
    // twice.
    EXPECT_EQ(std::set<int>(ids.begin(), ids.end()), (std::set<int>{0, 1, 2, 3, 4}));
    ASSERT_EQ(ids.size(), 5u);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(network.nodes[i].boundary, ids[i] == 3);
    }
    // A multiset, so that the order does not matter but an arc read twice or lost does. Roads are
    // compared by their NET offsets, which is how the reader names them.
    std::multiset<std::tuple<int, int, std::uint32_t, std::uint32_t, int>> arcs;
    for (const NodArc& arc : network.arcs) {
        arcs.insert({ids.at(arc.from), ids.at(arc.to), arc.road, arc.length, arc.direction});
    }
    std::multiset<std::tuple<int, int, std::uint32_t, std::uint32_t, int>> drawn;
    for (const auto& arc : drawing.arcs) {
        drawn.insert(
            {arc.from, arc.to, drawing.roads[arc.road].net_offset, arc.length, arc.direction});
    }
    EXPECT_EQ(arcs, drawn);

    // In the class byte 0x08 is one-way, 0x80 toll, bits 0-2 the speed and bits 4-6 the class.
    // 0x0B is therefore one-way at speed 3, and 0xA5 a toll road of class 2 at speed 5.
    EXPECT_EQ(network.road_classes,
              (std::unordered_map<std::uint32_t, NodRoadClass>{
                  {0x10, {.one_way = 1, .toll = 0, .speed_class = 3, .road_class = 0, .access = 0}},
                  {0x20, {.one_way = 0, .toll = 1, .speed_class = 5, .road_class = 2, .access = 1}},
                  {0x30, {}}}));

    ASSERT_EQ(network.restrictions.size(), 1u);
    const NodRestriction& restriction = network.restrictions[0];
    // The restriction names nodes by their index in the network, so they are turned into drawn ids
    // before the comparison.
    std::vector<int> restricted;
    for (const std::uint32_t node : restriction.nodes)
        restricted.push_back(ids.at(node));
    EXPECT_EQ(restricted, (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(restriction.roads, (std::vector<std::uint32_t>{0x10, 0x20}));
    EXPECT_EQ(restriction.exceptions, (TurnExceptions{.flags = 0x02, .vehicles = 0x40}));
    EXPECT_EQ(network.unreadable_nodes, 0u);
}

TEST(NodNetwork, NodesAreNumberedAsTheyAreFirstReached) {
    // 0 -> 1 <- 2, with a restriction that both 0 and 2 point to.
    testing::NodDrawing drawing;
    drawing.nodes = {{0, 0}, {0, 10}, {0, 20}};
    drawing.roads = {{0x40}};
    drawing.centres = {{0, 0, {0, 1, 2}}};
    drawing.arcs = {{0, 1, 0, 5, 1}, {2, 1, 0, 5, 0}};
    drawing.restrictions = {{.nodes = {0, 1, 2}, .roads = {0, 0}, .pointed_from = {0, 2}}};
    const auto built = testing::build_nod(drawing);
    const auto& at = built.node_offsets;
    const std::uint64_t nod1_length = nod1_length_of(built.bytes);

    // The last seed is taken first; seeds past NOD1 are passed over without a count.
    const NodNetwork network =
        read_network(built.bytes, {at[0], at[2], nod1_length, nod1_length + 5});
    // Node 2 gets index 0 and its arc brings in node 1 before the seed for node 0 is taken. The
    // drawn nodes 0, 1, 2 therefore have the indices 2, 1, 0, and the arcs and restrictions below
    // use those.
    EXPECT_EQ(drawn_ids(network, drawing), (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(network.arcs, (std::vector<NodArc>{{0, 1, 0x40, 5, 0}, {2, 1, 0x40, 5, 1}}));
    const NodRestriction restriction{.nodes = {2, 1, 0}, .roads = {0x40, 0x40}, .exceptions = {}};
    // The same record is reached from two nodes and is kept once for each pointer.
    EXPECT_EQ(network.restrictions, (std::vector<NodRestriction>{restriction, restriction}));
    EXPECT_EQ(network.unreadable_nodes, 0u);
}

// With north at 100 a node may lie up to latitude 356, so node 1 at 500 is refused. The arc and
// the restriction that name it go with it, while the loop arc and the other restriction of node 0
// stay.
TEST(NodNetwork, UnreadableNodeIsLeftOutWithAllThatNamesIt) {
    // 0 -> 1 -> 2; node 1 lies outside the tile, so 2 is never reached.
    testing::NodDrawing drawing;
    drawing.nodes = {{0, 0}, {500, 0}, {1000, 0}};
    drawing.roads = {{0x40}};
    drawing.centres = {{0, 0, {0, 1, 2}}};
    drawing.arcs = {{0, 1, 0, 5, 1}, {1, 2, 0, 5, 1}, {0, 0, 0, 1, 1}};
    drawing.restrictions = {{.nodes = {0, 0, 1}, .roads = {0, 0}, .pointed_from = {0}},
                            {.nodes = {0, 0, 0}, .roads = {0, 0}, .pointed_from = {0}}};
    const auto built = testing::build_nod(drawing);
    const NodTileBounds bounds{.north = 100, .east = 100, .south = -100, .west = -100};

    const auto [written, network] = read_with_debug(built.bytes, {0}, bounds);
    EXPECT_EQ(network.nodes, (std::vector<NodNode>{{0, 0, false}}));
    EXPECT_EQ(network.arcs, (std::vector<NodArc>{{0, 0, 0x40, 1, 1}}));
    EXPECT_EQ(network.restrictions,
              (std::vector<NodRestriction>{{.nodes = {0, 0, 0}, .roads = {0x40, 0x40}}}));
    // Only node 1 is counted. Node 2 lies outside the tile too, but the one arc to it starts at
    // node 1.
    EXPECT_EQ(network.unreadable_nodes, 1u);

    const std::uint64_t n = testing::nod1_start + built.node_offsets[1];
    // The line ends with the bytes from the start of the refused node, here 24 of them; fewer are
    // shown where the subfile ends sooner.
    const std::vector<std::uint8_t> shown(built.bytes.begin() + n, built.bytes.begin() + n + 24);
    EXPECT_EQ(written, fmt::format("node at {:#x} (named by 0x0): NOD: a node outside its tile: "
                                   "[{:02x}]\n",
                                   built.node_offsets[1], fmt::join(shown, ", ")));
}

TEST(NodNetwork, UnreadableNodeIsNamedByTheOffsetOfTheNodeWhoseArcReachesIt) {
    // 0 -> 1 -> 2; node 2 lies outside the tile. Node 1 is the second decoded but lies further
    // into NOD1 than its index, and the diagnostic names it by its offset.
    testing::NodDrawing drawing;
    drawing.nodes = {{0, 0}, {50, 0}, {1000, 0}};
    drawing.roads = {{0x40}};
    drawing.centres = {{0, 0, {0, 1, 2}}};
    drawing.arcs = {{0, 1, 0, 5, 1}, {1, 2, 0, 5, 1}};
    const auto built = testing::build_nod(drawing);
    // Makes sure that the offset differs from the index 1, as the test could not tell the two
    // apart otherwise.
    ASSERT_GT(built.node_offsets[1], 1u);
    const NodTileBounds bounds{.north = 100, .east = 100, .south = -100, .west = -100};

    const auto [written, network] = read_with_debug(built.bytes, {0}, bounds);
    EXPECT_EQ(network.nodes, (std::vector<NodNode>{{0, 0, false}, {50, 0, false}}));
    // Node 1 itself is read and kept; only its arc to the refused node is missing.
    EXPECT_EQ(network.arcs, (std::vector<NodArc>{{0, 1, 0x40, 5, 1}}));
    EXPECT_TRUE(written.starts_with(fmt::format(
        "node at {:#x} (named by {:#x}): NOD: a node outside its tile: ", built.node_offsets[2],
        built.node_offsets[1])))
        << written;
}

TEST(NodNetwork, DebugLinesOnlyWithRoadsDebug) {
    auto sections = testing::nodes_with_tables(
        {{.offset = 0, .flags = 0, .body = testing::deltas_12(0, 0)}}, plain_tables());
    // A claimed length beyond the real one lets the seed on the last byte be tried instead of
    // passed over.
    sections.nod1_length = 0xFFFF;
    const Bytes bytes = testing::nod_subfile(sections);
    const std::uint64_t last = sections.nod1.size() - 1;

    const auto [written, network] = read_with_debug(bytes, {last});
    EXPECT_EQ(written, fmt::format("node at {:#x} (named by a seed): TEST.NOD: read past the end "
                                   "at {:#x}: [{:02x}]\n",
                                   last, testing::nod1_start + last + 1, bytes.back()));

    ::testing::internal::CaptureStderr();
    // The same node is still counted as unreadable, but nothing is written without the variable.
    EXPECT_EQ(read_network(bytes, {last}).unreadable_nodes, 1u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The class byte is the fourth of a record and the access byte the fifth, so a shorter record
// leaves the defaults and a longer one adds nothing. The class byte 0xFF sets each of its fields
// to the maximum. For size 2 the builder still writes the three road bytes, and the road is found.
TEST(NodNetwork, RoadClassesFollowTheRecordSize) {
    const struct {
        std::uint16_t record_size;
        NodRoadClass road_class;
    } cases[] = {
        {2, {}},
        {3, {}},
        {4, {.one_way = 1, .toll = 1, .speed_class = 7, .road_class = 7, .access = 0}},
        {5, {.one_way = 1, .toll = 1, .speed_class = 7, .road_class = 7, .access = 0x07}},
        {6, {.one_way = 1, .toll = 1, .speed_class = 7, .road_class = 7, .access = 0x07}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << &c - &cases[0]);
        testing::NodDrawing drawing;
        drawing.record_size = c.record_size;
        drawing.nodes = {{0, 0}};
        drawing.roads = {{0x123, 0xFF, 0x07}};
        drawing.centres = {{0, 0, {0}}};
        drawing.arcs = {{0, 0, 0, 9, 1}};
        const NodNetwork network = read_network(testing::build_nod(drawing).bytes, {0});
        EXPECT_EQ(network.arcs, (std::vector<NodArc>{{0, 0, 0x123, 9, 1}})) << c.record_size;
        EXPECT_EQ(network.road_classes,
                  (std::unordered_map<std::uint32_t, NodRoadClass>{{0x123, c.road_class}}))
            << c.record_size;
    }
}

TEST(NodNetwork, RoadTableCutShortIsOneRepeatLimitedWarning) {
    testing::capture_roads_log();
    // Ninety-nine earlier warnings of the kind make the reader's the hundredth.
    for (int i = 0; i < 99; ++i)
        log_map_problem("NOD road table cut short", "earlier");
    // Starts the capture afresh, so that only the reader's own line is left to compare.
    testing::capture_roads_log();

    TablesSpec tables = plain_tables();
    // Gives the one road whose record stays whole a class other than the default, which shows that
    // it was really read.
    tables.table_a[0] = testing::table_a_record(0x100, 0x0B, 0, 5);
    auto sections = testing::nodes_with_tables(
        {{.offset = 0, .flags = 0, .body = testing::deltas_12(0, 0)}}, tables);
    // Keep the first record and two bytes of the second.
    sections.nod1.resize(0x80 + 9 + 5 + 2);
    const NodNetwork network = read_network(testing::nod_subfile(sections), {0});

    // The node has no arcs and needs only its position, so it is kept although the road table is
    // cut.
    EXPECT_EQ(network.nodes.size(), 1u);
    EXPECT_EQ(network.road_classes, (std::unordered_map<std::uint32_t, NodRoadClass>{
                                        {0x100, {.one_way = 1, .speed_class = 3}}}));
    // The address is that of the second record, the first one that does not fit: nine fixed bytes
    // and one record of five after the start of the tables.
    EXPECT_EQ(testing::roads_log_lines(),
              std::vector<std::string>{fmt::format(
                  "roads: a table of road classes in NOD at {:#x} runs past the end of the "
                  "file; its other roads keep the default class (100 like it)",
                  testing::nod1_start + 0x80 + 9 + 5)});
}

TEST(NodNetwork, OverlappingNodesCannotOutgrowTheSubfile) {
    // A NOD1 of zeros is a node at every offset, each record five bytes long and overlapping the
    // next; together they would claim five times the subfile.
    NodSections sections;
    sections.nod1.assign(200, 0);
    const Bytes bytes = testing::nod_subfile(sections);
    std::vector<std::uint64_t> seeds;
    // A zero pointer puts a node's tables at the very next byte. Their nine fixed bytes still end
    // within the 200 for a node at 190, the last one tried.
    for (std::uint64_t offset = 0; offset <= 190; ++offset)
        seeds.push_back(offset);

    const NodNetwork network = read_network(bytes, seeds);
    // The subfile has 264 bytes, which leaves room for at most 52 records of five bytes. The next
    // check makes sure that the limit is not far stricter than that.
    EXPECT_LE(network.nodes.size() * 5, bytes.size());
    EXPECT_GT(network.nodes.size(), 40u);
    // Seeds refused by the limit count as unreadable, so none of them disappears silently.
    EXPECT_EQ(network.nodes.size() + network.unreadable_nodes, seeds.size());
}

// A missing file is reported here and gives an empty vector, so the reading that follows fails as
// well.
std::vector<std::uint8_t> read_fixture(const std::string& name) {
    std::ifstream in(std::string(TARNWICK_SOURCE_DIR) + "/roads/tests/data/" + name,
                     std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A full turn is 2^24 units, so the grid's spacing of 0.002 degrees is about 93.2 units and one
// unit is about 0.00002 degrees.
std::int32_t map_units(double degrees) {
    return static_cast<std::int32_t>(std::llround(degrees * (1 << 24) / 360.0));
}

// data/grid.osm: a 3 x 3 grid of streets 0.002 degrees apart from 51.0 N 7.0 E. Row 1 (Middle
// Road) is primary, column 1 (Centre Avenue) secondary, column 0 tertiary, the rest residential;
// row 2 is one-way, column 2 a toll road, and turning left from Centre Avenue's southern half onto
// Middle Road's western half is forbidden. grid.nod is the NOD subfile of the map made by
//   mkgmap --route --gmapsupp --code-page=1252 --lower-case --mapname=63240001 --description=grid
//          grid.osm
TEST(NodFromMkgmap, GridOfStreets) {
    const SubfileBytes nod("63240001.NOD", read_fixture("grid.nod"));
    // The NOD2 offsets of the map's eight NET roads, and the bounds from its TRE.
    const std::vector<std::uint32_t> roads{0, 7, 14, 21, 28, 35, 42, 49};
    const NodTileBounds bounds{.north = 2376960, .east = 326411, .south = 2376771, .west = 326223};
    const auto seeds = read_nod_seed_nodes(nod, roads);
    ASSERT_TRUE(seeds.has_value()) << seeds.error().text();
    const auto network = read_nod_network(nod, *seeds, bounds);
    ASSERT_TRUE(network.has_value()) << network.error().text();
    EXPECT_EQ(network->unreadable_nodes, 0u);

    using Cell = std::pair<int, int>;  // row (north), column (east)
    std::vector<Cell> cells;
    for (const NodNode& node : network->nodes) {
        // Stays (-1, -1) for a node on no crossing. Two units of tolerance allow for rounding and
        // are far below the spacing of 93.
        Cell cell{-1, -1};
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column) {
                if (std::abs(node.latitude - map_units(51.0 + 0.002 * row)) <= 2 &&
                    std::abs(node.longitude - map_units(7.0 + 0.002 * column)) <= 2) {
                    cell = {row, column};
                }
            }
        }
        cells.push_back(cell);
    }
    // Sorting puts any (-1, -1) first and equal cells side by side. No duplicates, nine cells and
    // (0, 0) in front together mean that each crossing was read exactly once.
    std::sort(cells.begin(), cells.end());
    EXPECT_EQ(std::unique(cells.begin(), cells.end()), cells.end());
    ASSERT_EQ(cells.size(), 9u);
    EXPECT_EQ(cells.front(), Cell(0, 0));

    // Rounding to the nearest cell is enough here, as the checks above have shown every node to
    // lie on a crossing.
    auto cell_of = [&](std::uint32_t index) {
        const NodNode& node = network->nodes.at(index);
        return Cell{static_cast<int>(std::lround((node.latitude - map_units(51.0)) / 93.2)),
                    static_cast<int>(std::lround((node.longitude - map_units(7.0)) / 93.2))};
    };
    // The pointers lead into the network's arc list, which must stay unchanged while the map is in
    // use.
    std::map<std::pair<Cell, Cell>, const NodArc*> arcs;
    for (const NodArc& arc : network->arcs) {
        const Cell from = cell_of(arc.from);
        const Cell to = cell_of(arc.to);
        EXPECT_EQ(std::abs(from.first - to.first) + std::abs(from.second - to.second), 1);
        arcs[{from, to}] = &arc;
    }
    // Every street between neighbours has an arc each way, of the same road and length.
    ASSERT_EQ(network->arcs.size(), 24u);
    // Twelve pairs of neighbours make 24 directed arcs. The list and the map both have 24, so no
    // two arcs join the same ends in the same direction.
    ASSERT_EQ(arcs.size(), 24u);
    for (const auto& [ends, arc] : arcs) {
        const NodArc* back = arcs.at({ends.second, ends.first});
        EXPECT_EQ(arc->road, back->road);
        EXPECT_EQ(arc->length, back->length);
        // The direction tells which way along the road an arc runs, so the two arcs of a street
        // must differ in it.
        EXPECT_NE(arc->direction, back->direction);
    }
    auto road = [&](Cell from, Cell to) { return arcs.at({from, to})->road; };
    auto road_class = [&](Cell from, Cell to) { return network->road_classes.at(road(from, to)); };
    // Cells are row, then column: (2, 0) to (2, 1) runs east along the one-way northern street.
    // The classes below run from 3 for the primary road down to 0 for a residential one.
    EXPECT_EQ(road_class({2, 0}, {2, 1}).one_way, 1);
    EXPECT_EQ(road_class({0, 0}, {0, 1}).one_way, 0);
    EXPECT_EQ(road_class({0, 2}, {1, 2}).toll, 1);
    EXPECT_EQ(road_class({0, 0}, {1, 0}).toll, 0);
    EXPECT_EQ(road_class({1, 0}, {1, 1}).road_class, 3);
    EXPECT_EQ(road_class({0, 1}, {1, 1}).road_class, 2);
    EXPECT_EQ(road_class({0, 0}, {1, 0}).road_class, 1);
    EXPECT_EQ(road_class({0, 0}, {0, 1}).road_class, 0);

    ASSERT_EQ(network->restrictions.size(), 1u);
    const NodRestriction& restriction = network->restrictions[0];
    std::vector<Cell> restricted;
    for (const std::uint32_t node : restriction.nodes)
        restricted.push_back(cell_of(node));
    // From the south to the middle crossing and on to the west, which is the forbidden left turn.
    // The two roads are those of its two legs, in the order driven.
    EXPECT_EQ(restricted, (std::vector<Cell>{{0, 1}, {1, 1}, {1, 0}}));
    EXPECT_EQ(restriction.roads,
              (std::vector<std::uint32_t>{road({0, 1}, {1, 1}), road({1, 1}, {1, 0})}));
}

// data/bounds.osm: a tile bounded at 6.9 and 7.1 E; a trunk road along 51.0 N runs out of it on
// both sides, a long diagonal and a one-way service road meet it at 7.0 E. bounds.nod comes from
//   mkgmap --route --gmapsupp --code-page=1252 --lower-case --mapname=63240002
//          --description=bounds bounds.osm
TEST(NodFromMkgmap, RoadsLeavingTheTileEndInBoundaryNodes) {
    const SubfileBytes nod("63240002.NOD", read_fixture("bounds.nod"));
    const std::vector<std::uint32_t> roads{0, 7, 14};
    const NodTileBounds bounds{.north = 2381433, .east = 330884, .south = 2372112, .west = 321563};
    const auto seeds = read_nod_seed_nodes(nod, roads);
    ASSERT_TRUE(seeds.has_value()) << seeds.error().text();
    const auto network = read_nod_network(nod, *seeds, bounds);
    ASSERT_TRUE(network.has_value()) << network.error().text();
    EXPECT_EQ(network->unreadable_nodes, 0u);
    EXPECT_EQ(network->nodes.size(), 6u);
    EXPECT_EQ(network->arcs.size(), 12u);

    std::set<std::int32_t> boundary_longitudes;
    for (const NodNode& node : network->nodes) {
        if (!node.boundary) continue;
        EXPECT_NEAR(node.latitude, map_units(51.0), 2);
        boundary_longitudes.insert(node.longitude);
    }
    // The two ends lie exactly on the tile's edges: 6.9 degrees is 321563 units and 7.1 degrees is
    // 330884. The set also shows that no other longitude has a boundary node.
    EXPECT_EQ(boundary_longitudes, (std::set<std::int32_t>{bounds.west, bounds.east}));

    // The trunk road (class 4), the diagonal and the one-way service road.
    std::map<std::uint8_t, int> one_way_by_class;
    for (const auto& [road, road_class] : network->road_classes) {
        // Adding even a zero creates the entry for a class, so the count for class 4 below shows
        // that the trunk road is there, one-way or not. The sum for class 0 is 1 because only the
        // service road in it is one-way.
        one_way_by_class[road_class.road_class] += road_class.one_way;
    }
    EXPECT_EQ(network->road_classes.size(), 3u);
    EXPECT_EQ(one_way_by_class.count(4), 1u);
    EXPECT_EQ(one_way_by_class[0], 1);
}

}  // namespace
}  // namespace tarnwick::roads
