/*
 * Turns the nodes stored in a NOD subfile into a road graph of nodes, arcs, turn restrictions and
 * road classes. Nothing lists every node, so the graph is found by walking: read_nod_seed_nodes
 * gathers the starting offsets, and read_nod_network decodes those nodes and then whatever nodes
 * their arcs lead to. During the walk, nodes are known by their offset in NOD1, and decode_node
 * appends to arc and restriction lists shared by the whole walk. Only when the walk is over are
 * offsets exchanged for node indices, and arcs and restrictions that name an undecoded node are
 * dropped.
 */
#include "roads/nod.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "roads/flat_table.hpp"
#include "roads/log.hpp"

namespace tarnwick::roads {
namespace {

// The number of arcs read before a node without an end mark is given up as unreadable.
constexpr std::uint64_t most_arcs = 64;
// Unlike the arc limit, reaching this one is no failure: the pointers read so far are kept and the
// list ends there.
constexpr std::uint64_t most_restriction_pointers = 64;
// How far outside the tile, in the units of the coordinates, a node may lie and still be accepted.
constexpr std::int64_t bounds_margin = 256;
// A road is the low 22 bits of a 24-bit field; the two bits above are not part of it and must be
// masked off before the value is used as a key.
constexpr std::uint32_t road_mask = 0x3FFFFF;
// Table positions below this, plus a 16-bit record size times a byte's count of records, cannot
// overflow: the checked sums are only needed above it.
constexpr std::uint64_t small_position = std::uint64_t{1} << 40;

// base + index × size, for a table's record.
MapResult<std::uint64_t> record_offset(std::uint64_t base, std::uint64_t index,
                                       std::uint64_t size) {
    // Dividing the limit by the size tests the product without forming it; a size of 0 skips the
    // test, which would divide by zero, and gives a product of 0.
    if (size != 0 && index > UINT64_MAX / size) return std::unexpected(offset_overflow());
    return add_offsets(base, index * size);
}

// A little-endian number of 0 to 3 bytes.
MapResult<std::uint32_t> read_width_at(const SubfileBytes& nod, std::uint64_t offset,
                                       unsigned width) {
    // A width of 0 reads nothing and gives 0. With width 2, the bytes 34 12 give 0x1234.
    std::uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        ROADS_TRY(byte, read_u8_at(nod, offset + i));
        value |= static_cast<std::uint32_t>(byte) << (8 * i);
    }
    return value;
}

// Reads the low 12 bits as a two's complement number and ignores the rest, so callers need not
// mask. 0xFFF becomes 0x7FF after the exclusive or, then -1; 0x800 becomes 0, then -2048; 0x7FF
// becomes 0xFFF, then 2047.
std::int32_t sign_extend_12(std::uint32_t value) {
    return static_cast<std::int32_t>((value & 0xFFFu) ^ 0x800u) - 0x800;
}

struct NodHeader {
    std::uint64_t nod1_offset = 0;
    std::uint64_t nod1_length = 0;
    unsigned shift = 0;
    // The size as the subfile states it, which tells whether a table A record has a class byte and
    // an access byte; record_size is the step between records.
    std::uint16_t record_size_field = 0;
    std::uint64_t record_size = 3;
};

MapResult<NodHeader> read_nod_header(const SubfileBytes& nod) {
    NodHeader header;
    ROADS_TRY(nod1_offset, read_u32_at(nod, 0x15));
    ROADS_TRY(nod1_length, read_u32_at(nod, 0x19));
    ROADS_TRY(shift, read_u8_at(nod, 0x21));
    ROADS_TRY(record_size, read_u16_at(nod, 0x23));
    header.nod1_offset = nod1_offset;
    header.nod1_length = nod1_length;
    // Keeps the shift below 64, since shifting a 64-bit number by 64 or more is undefined.
    header.shift = shift & 0x3F;
    header.record_size_field = record_size;
    // A table A record holds at least a 3-byte road, so a smaller stated size is raised to 3.
    header.record_size = std::max<std::uint64_t>(record_size, 3);
    return header;
}

// While NOD1 is read, an arc's target is a node offset, which lies below NOD1's length, a 32-bit
// field; it becomes a node index once every node is decoded. Its source is the node being
// decoded, whose index is known then.
using PendingArc = NodArc;

// A node's arcs and restrictions go straight to the traversal's lists; a node that fails
// leaves them as they were.
struct DecodedNode {
    NodNode node;
    // Where the node's tables start in the subfile. Nodes can share tables, and the traversal uses
    // this to read each table A once.
    std::uint64_t tables_position = 0;
    std::uint8_t table_a_count = 0;
    std::uint64_t end = 0;  // just past the node's last byte
};

// std::popcount without a popcount instruction to build for is a library call.
constexpr std::uint32_t count_ones(std::uint64_t x) {
    // Counts within pairs of bits, then fours, then bytes; the multiplication adds all eight byte
    // counts into the top byte. For 0xFF the steps give 0xAA, 0x44 and 0x08, and so 8.
    x -= (x >> 1) & 0x5555555555555555u;
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<std::uint32_t>((x * 0x0101010101010101u) >> 56);
}

// Which offsets of NOD1 the traversal has tried, and the index of each node it decoded: a bit
// per byte where a node can start keeps this in cache where a table of indices would not.
class NodeOffsets {
  public:
    // One bit for each offset below `end`, rounded up to whole words; an end of 0 makes no words,
    // and then every offset must be kept away from try_first.
    explicit NodeOffsets(std::uint64_t end)
        : end_(end), tried_((end + 63) / 64), decoded_((end + 63) / 64) {}

    std::uint64_t end() const { return end_; }

    // Marks `offset` (below end()) tried; tells whether it was new.
    bool try_first(std::uint64_t offset) {
        const std::uint64_t bit = std::uint64_t{1} << (offset % 64);
        std::uint64_t& word = tried_[offset / 64];
        if (word & bit) return false;
        word |= bit;
        return true;
    }

    // Whether `offset` was tried; false beyond end().
    bool was_tried(std::uint64_t offset) const {
        // The comparison with end_ comes first because it guards the index into tried_.
        return offset < end_ && (tried_[offset / 64] >> (offset % 64) & 1) != 0;
    }

    // The offset of a decoded node.
    std::uint64_t offset_of(std::uint32_t index) const { return offsets_[index]; }

    // `offset` holds the node with the next index.
    void add_decoded(std::uint64_t offset) {
        // The node's index is its place in offsets_, so calls must come in the same order as nodes
        // are added to the network.
        decoded_[offset / 64] |= std::uint64_t{1} << (offset % 64);
        offsets_.push_back(static_cast<std::uint32_t>(offset));
    }

    // Call once every node is decoded, before index_of.
    void finish() {
        // Nodes are decoded in the order of the walk, while a rank counts by offset, so
        // index_by_rank_ leads from one to the other. If offset 70 is decoded first and 5 second,
        // ranks_ is 0, 1, and index_by_rank_ is 1, 0: offset 5 has rank 0 and node index 1.
        ranks_.resize(decoded_.size());
        std::uint32_t rank = 0;
        for (std::size_t w = 0; w < decoded_.size(); ++w) {
            ranks_[w] = rank;
            rank += count_ones(decoded_[w]);
        }
        index_by_rank_.resize(offsets_.size());
        for (std::uint32_t index = 0; index < offsets_.size(); ++index)
            index_by_rank_[rank_of(offsets_[index])] = index;
    }

    // Gives the node index of a decoded offset, and nothing for one beyond the end or not decoded.
    // The bit must be tested first: rank_of an undecoded offset is the rank of the next decoded
    // one, so the lookup would answer with another node.
    std::optional<std::uint32_t> index_of(std::uint64_t offset) const {
        if (offset >= end_) return std::nullopt;
        const std::uint64_t bit = std::uint64_t{1} << (offset % 64);
        if (!(decoded_[offset / 64] & bit)) return std::nullopt;
        return index_by_rank_[rank_of(offset)];
    }

  private:
    std::uint32_t rank_of(std::uint64_t offset) const {
        // Masks the bits under this offset's own, so the offset itself is not counted; for the
        // first offset of a word the mask is 0 and the word's stored rank is the answer.
        const std::uint64_t below = (std::uint64_t{1} << (offset % 64)) - 1;
        return ranks_[offset / 64] + count_ones(decoded_[offset / 64] & below);
    }

    std::uint64_t end_;
    std::vector<std::uint64_t> tried_;
    // A subset of the bits in tried_: an offset that was tried and failed is set there but not
    // here.
    std::vector<std::uint64_t> decoded_;
    std::vector<std::uint32_t> offsets_;  // by node index
    std::vector<std::uint32_t> ranks_;    // decoded offsets below each word
    std::vector<std::uint32_t> index_by_rank_;
};

// Finds where a node's tables lie without reading their records. Nine fixed bytes come first, then
// table A, table B with 3 bytes a record, the size of table C and table C itself. At position 100,
// with two table A records of 4 bytes and one table B record, the size is at 100 + 9 + 3 + 8 =
// 120; if it is 1 byte wide, table C starts at 121.
MapResult<RouteCentreTables> read_route_centre_tables(const SubfileBytes& nod,
                                                      const NodHeader& header,
                                                      std::uint64_t position) {
    RouteCentreTables tables;
    tables.position = position;
    ROADS_TRY(format, read_u8_at(nod, position));
    ROADS_TRY(table_a_count, read_u8_at(nod, position + 7));
    ROADS_TRY(table_b_count, read_u8_at(nod, position + 8));
    tables.table_a_count = table_a_count;
    tables.table_b_count = table_b_count;
    // position < 2^33 here and the counts are bytes, so none of this can overflow.
    const std::uint64_t size_field =
        position + 9 + 3 * std::uint64_t{table_b_count} + table_a_count * header.record_size;
    // The low two bits of the format byte give the width of table C's size, 0 to 3 bytes. A width
    // of 0 leaves the size 0, and decode_node then reads no restrictions.
    const unsigned width = format & 3;
    ROADS_TRY(table_c_size, read_width_at(nod, size_field, width));
    tables.table_c_size = table_c_size;
    tables.table_c_start = size_field + width;
    return tables;
}

// Reads the length in one of its forms and moves past it; tells whether curve data follows.
MapResult<bool> read_arc_length(const SubfileBytes& nod, std::uint8_t b1, std::uint64_t& at,
                                std::uint32_t& length) {
    ROADS_TRY(v, read_u8_at(nod, at++));
    // Unless all three of these bits are set, the length has 10 bits, the top two from b1, and bit
    // 0x20 tells of curve data. With b1 0x10 and v 0x05 the length is 0x205, or 517.
    if ((b1 & 0x38) != 0x38) {
        length = (static_cast<std::uint32_t>((b1 >> 3) & 3) << 8) | v;
        return (b1 & 0x20) != 0;
    }
    ROADS_TRY(w, read_u8_at(nod, at++));
    // In the longer forms the first byte also selects the form. Below 0x80 it holds the low 7 bits
    // of a 15-bit length with curve data: v 5 and w 2 give 5 + 256 = 261.
    if (v < 0x80) {
        length = v + 128u * w;
        return true;
    }
    // From 0x80 to 0xBF it holds the low 6 bits of a 14-bit length without curve data: v 0x85 and
    // w 2 give 128 + 5 = 133. From 0xC0 on, a third byte makes the length 22 bits, with curve
    // data.
    if (v < 0xC0) {
        length = (static_cast<std::uint32_t>(w) << 6) | (v & 0x3Fu);
        return false;
    }
    ROADS_TRY(x, read_u8_at(nod, at++));
    length =
        (static_cast<std::uint32_t>(x) << 14) | (static_cast<std::uint32_t>(w) << 6) | (v & 0x3Fu);
    return true;
}

// Table A and table B records as the arcs of a node read them, one or two an arc: every node's
// tables lie below small_position, where the sums cannot overflow and only the end of the
// subfile needs checking; anything else takes the checked reads.
[[gnu::always_inline]] inline MapResult<std::optional<std::uint32_t>> arc_table_a_road(
    std::uint64_t tables_position, std::uint8_t table_a_count, std::uint64_t record_size,
    const SubfileBytes& nod, std::uint64_t index) {
    // This sum may wrap around, which is defined for unsigned numbers; it is used only after the
    // conditions below have ruled that out.
    const std::uint64_t record = tables_position + 9 + index * record_size;
    if (index < table_a_count && tables_position < small_position && record_size <= 0xFFFF &&
        in_range(nod, record, 3)) {
        return std::optional<std::uint32_t>{u24_unchecked(nod.bytes().data() + record) & road_mask};
    }
    // Repeats the whole lookup with checks, and so tells an index past the table, which gives no
    // road, from a read past the subfile, which is an error.
    return read_table_a_road(tables_position, table_a_count, record_size, nod, index);
}

[[gnu::always_inline]] inline MapResult<std::uint64_t> arc_table_b_node(
    const RouteCentreTables& tables, std::uint64_t record_size, const SubfileBytes& nod,
    std::uint64_t index) {
    // Table B starts where the last table A record ends, so this must use the same record size as
    // read_route_centre_tables.
    const std::uint64_t entry =
        tables.position + 9 + tables.table_a_count * record_size + 3 * index;
    if (index < tables.table_b_count && tables.position < small_position && record_size <= 0xFFFF &&
        in_range(nod, entry, 3)) {
        return std::uint64_t{u24_unchecked(nod.bytes().data() + entry)};
    }
    return read_table_b_node(tables, record_size, nod, index);
}

// Reads a node's arcs from `at` until one carries the end mark, leaving `at` just past them, where
// the restriction pointers start. Road, direction and headings carry over from one arc to the
// next, so the arcs can only be read in order, and even an arc that is not kept must be read in
// full.
MapResult<void> read_arcs(const SubfileBytes& nod, const NodHeader& header, std::uint64_t offset,
                          std::uint32_t index_if_decoded, const RouteCentreTables& tables,
                          std::uint64_t& at, std::vector<PendingArc>& kept) {
    bool packed_headings = false;
    std::uint64_t headings = 0;
    std::uint8_t previous_direction = 0;
    // Stays with the following arcs until one names a new road. It is empty when the road index
    // lies past table A, and arcs are then read but not kept.
    std::optional<std::uint32_t> road;
    for (std::uint64_t index = 0;; ++index) {
        if (index == most_arcs) return map_failure("NOD: a node whose arcs do not end");
        ROADS_TRY(b1, read_u8_at(nod, at));
        ROADS_TRY(b2, read_u8_at(nod, at + 1));
        at += 2;
        std::uint64_t target = 0;
        // With this bit the target is looked up in table B; without it, the target is given as a
        // distance from this node.
        if (b2 & 0x40) {
            std::uint64_t table_b_index = b2 & 0x3F;
            // Six bits reach indices 0 to 62; 63 says that the index is in the next byte instead.
            if (table_b_index == 63) {
                ROADS_TRY(next, read_u8_at(nod, at++));
                table_b_index = next;
            }
            ROADS_TRY(far, arc_table_b_node(tables, header.record_size, nod, table_b_index));
            target = far;
        } else {
            ROADS_TRY(low, read_u8_at(nod, at++));
            // The distance is a signed 14-bit number of bytes. With 0x3F in b2's low bits and a
            // next byte of 0xF0, raw is 0x3FF0, or 16368, and the target lies 16368 - 16384 = -16
            // bytes from this node.
            const std::int64_t raw = (static_cast<std::int64_t>(b2 & 0x3F) << 8) | low;
            const std::int64_t delta = raw >= 0x2000 ? raw - 0x4000 : raw;
            if (delta < 0 && static_cast<std::uint64_t>(-delta) > offset) {
                return map_failure("NOD: an arc to before the first node");
            }
            target = static_cast<std::uint64_t>(static_cast<std::int64_t>(offset) + delta);
        }
        // The top bit of b1 has two meanings: on the first arc it says whether headings are
        // packed, on later ones that a new road follows. The first arc therefore reads a road
        // whatever the bit says.
        const bool new_road = index == 0 || (b1 & 0x80) != 0;
        if (index == 0) packed_headings = (b1 & 0x80) != 0;
        if (new_road) {
            ROADS_TRY(road_index, read_u8_at(nod, at++));
            ROADS_TRY(found, arc_table_a_road(tables.position, tables.table_a_count,
                                              header.record_size, nod, road_index));
            road = found;
        }
        std::uint32_t length = 0;
        ROADS_TRY(curve, read_arc_length(nod, b1, at, length));
        const std::uint8_t direction = (b1 >> 6) & 1;
        // A heading is stored only when the road or the direction changes. It is stepped over, not
        // used, but its byte must be counted or all later reads would be misplaced. Three packed
        // headings take two bytes: the first and third move `at`, the second does not.
        if (new_road || direction != previous_direction) {
            // Packed headings share one byte between two arcs.
            if (!packed_headings || headings % 2 == 0) ++at;
            ++headings;
        }
        previous_direction = direction;
        if (curve) {
            // Only the size of the curve data matters here: 2 bytes when the first is below 0x20,
            // else 1.
            ROADS_TRY(first, read_u8_at(nod, at));
            at += first >= 0x20 ? 1 : 2;
        }
        // Tested even for an arc that will not be kept, so one bad target fails the node. NOD1's
        // length is a 32-bit field, so a target that passes also fits the cast below.
        if (target >= header.nod1_length) return map_failure("NOD: an arc to past the last node");
        if (road) {
            kept.push_back(
                {index_if_decoded, static_cast<std::uint32_t>(target), *road, length, direction});
        }
        if (b2 & 0x80) return {};
    }
}

MapResult<void> read_restriction_pointers(const SubfileBytes& nod, const NodHeader& header,
                                          const RouteCentreTables& tables, std::uint64_t& at,
                                          std::vector<NodRestrictionAtOffsets>& kept) {
    // One bit of each pointer is the end mark, which leaves 7, 15 or 23 bits for the offset; the
    // width is the smallest that can address all of table C.
    const unsigned width = tables.table_c_size < 0x80 ? 1 : tables.table_c_size < 0x8000 ? 2 : 3;
    // The highest bit of the pointer: for a width of 2 it is 0x8000, and the offset is the 15 bits
    // below it.
    const std::uint32_t last_bit = 1u << (8 * width - 1);
    for (std::uint64_t i = 0; i < most_restriction_pointers; ++i) {
        ROADS_TRY(pointer, read_width_at(nod, at, width));
        at += width;
        ROADS_TRY(restriction, read_nod_restriction(nod, header.nod1_offset, header.record_size,
                                                    tables, pointer & (last_bit - 1)));
        // Empty for a restriction to be passed over, which does not fail the node; the pointers
        // after it are still read.
        if (restriction) kept.push_back(std::move(*restriction));
        if (pointer & last_bit) break;
    }
    return {};
}

// The node's arcs leave the index it gets if it decodes.
MapResult<DecodedNode> decode_node(const SubfileBytes& nod, const NodHeader& header,
                                   std::uint64_t offset, std::uint32_t index_if_decoded,
                                   const NodTileBounds& bounds, std::vector<PendingArc>& arcs,
                                   std::vector<NodRestrictionAtOffsets>& restrictions) {
    // offset < NOD1 length, so n and n + 1 fit easily.
    const std::uint64_t n = header.nod1_offset + offset;
    // Covers both bytes read directly from the span below.
    if (n + 1 >= nod.size()) {
        return map_failure(fmt::format("{}: read past the end at {:#x}", nod.name(), n + 1));
    }
    const std::uint8_t tables_pointer = nod.bytes()[n];
    const std::uint8_t flags = nod.bytes()[n + 1];

    // The tables start on a boundary of 1 << shift bytes after the node, `tables_pointer`
    // boundaries beyond the next one. With shift 6, offset 0x130 and pointer 2, units is 4 + 2 + 1
    // = 7, and the tables are at 7 × 64 = 0x1C0 in NOD1.
    const std::uint64_t units = (offset >> header.shift) + tables_pointer + 1;
    // The shift can be as large as 63, so the shift below could lose high bits without this test.
    if (header.shift > 0 && units > (UINT64_MAX >> header.shift)) {
        return std::unexpected(offset_overflow());
    }
    ROADS_TRY(tables_position, add_offsets(header.nod1_offset, units << header.shift));
    // The nine fixed bytes must end within NOD1; the first comparison keeps the addition in the
    // second from wrapping.
    if (tables_position > UINT64_MAX - 9 ||
        tables_position + 9 > header.nod1_offset + header.nod1_length) {
        return map_failure("NOD: a node's tables are past the end");
    }
    ROADS_TRY(tables, read_route_centre_tables(nod, header, tables_position));
    ROADS_TRY(centre_longitude, read_u24_at(nod, tables_position + 1));
    ROADS_TRY(centre_latitude, read_u24_at(nod, tables_position + 4));

    std::int32_t longitude_delta = 0;
    std::int32_t latitude_delta = 0;
    std::uint64_t at = n + 2;
    // The position is stored as a distance from the centre of the tables, in two 16-bit numbers
    // with this flag and in two 12-bit numbers without it.
    if (flags & 0x20) {
        ROADS_TRY(longitude, read_u16_at(nod, at));
        ROADS_TRY(latitude, read_u16_at(nod, at + 2));
        longitude_delta = static_cast<std::int16_t>(longitude);
        latitude_delta = static_cast<std::int16_t>(latitude);
        at += 4;
    } else {
        // Longitude is in the low 12 bits and latitude in the high 12: 0x001FFF gives a longitude
        // of -1 and a latitude of 1.
        ROADS_TRY(packed, read_u24_at(nod, at));
        longitude_delta = sign_extend_12(packed);
        latitude_delta = sign_extend_12(packed >> 12);
        at += 3;
    }
    DecodedNode decoded;
    decoded.node.latitude = sign_extend_24(centre_latitude) + latitude_delta;
    decoded.node.longitude = sign_extend_24(centre_longitude) + longitude_delta;
    decoded.node.boundary = (flags & 0x08) != 0;
    const std::int64_t latitude = decoded.node.latitude;
    const std::int64_t longitude = decoded.node.longitude;
    // Tested before any arc or restriction is read, so a node refused here has added nothing to
    // the lists.
    if (latitude > bounds.north + bounds_margin || latitude < bounds.south - bounds_margin ||
        longitude > bounds.east + bounds_margin || longitude < bounds.west - bounds_margin) {
        return map_failure("NOD: a node outside its tile");
    }

    if (flags & 0x40) {
        const std::size_t arcs_before = arcs.size();
        if (auto read = read_arcs(nod, header, offset, index_if_decoded, tables, at, arcs); !read) {
            // Takes off the arcs read before the failure. They carry index_if_decoded, which goes
            // to the next node that does decode, and would otherwise become that node's arcs.
            arcs.resize(arcs_before);
            return std::unexpected(std::move(read.error()));
        }
    }
    // The pointers follow the arcs directly, so `at` is right only after the arcs have been read.
    if ((flags & 0x10) && tables.table_c_size != 0) {
        const std::size_t restrictions_before = restrictions.size();
        if (auto read = read_restriction_pointers(nod, header, tables, at, restrictions); !read) {
            restrictions.resize(restrictions_before);
            return std::unexpected(std::move(read.error()));
        }
    }
    decoded.tables_position = tables_position;
    decoded.table_a_count = tables.table_a_count;
    decoded.end = at;
    return decoded;
}

// Adds the class of each road in one table A to `road_classes`; a road found in several tables
// keeps the class read last.
void walk_table_a(const SubfileBytes& nod, const NodHeader& header, std::uint64_t position,
                  std::uint8_t count,
                  std::unordered_map<std::uint32_t, NodRoadClass>& road_classes) {
    for (std::uint64_t j = 0; j < count; ++j) {
        const std::uint64_t record = position + 9 + j * header.record_size;
        const auto road = read_u24_at(nod, record);
        // Starting from 0 rather than an error lets a table with short records pass the test
        // below: its roads are entered with class and access bits of 0.
        MapResult<std::uint8_t> class_byte = std::uint8_t{0};
        MapResult<std::uint8_t> access = std::uint8_t{0};
        if (road && header.record_size_field >= 4) class_byte = read_u8_at(nod, record + 3);
        if (road && class_byte && header.record_size_field >= 5) {
            access = read_u8_at(nod, record + 4);
        }
        // The next records lie further on and would fail too, so the table ends here; roads
        // entered before this stay.
        if (!road || !class_byte || !access) {
            log_map_problem(
                "NOD road table cut short",
                fmt::format("roads: a table of road classes in NOD at {:#x} runs past the end of "
                            "the file; its other roads keep the default class",
                            record));
            return;
        }
        // A class byte of 0xAB, binary 1010 1011, gives one_way 1, toll 1, speed_class 3 and
        // road_class 2.
        road_classes[*road & road_mask] = NodRoadClass{
            .one_way = static_cast<std::uint8_t>((*class_byte >> 3) & 1),
            .toll = static_cast<std::uint8_t>((*class_byte >> 7) & 1),
            .speed_class = static_cast<std::uint8_t>(*class_byte & 7),
            .road_class = static_cast<std::uint8_t>((*class_byte >> 4) & 7),
            .access = *access,
        };
    }
}

std::string hex_list(std::span<const std::uint64_t> values) {
    return fmt::format("[{:x}]", fmt::join(values, ", "));
}

std::string turn_exceptions_text(const TurnExceptions& exceptions, bool hexadecimal) {
    if (hexadecimal) {
        return fmt::format("TurnExceptions {{ flags: {:x}, vehicles: {:x} }}", exceptions.flags,
                           exceptions.vehicles);
    }
    return fmt::format("TurnExceptions {{ flags: {}, vehicles: {} }}", exceptions.flags,
                       exceptions.vehicles);
}

// How a node that failed was reached, for the ROADS_DEBUG line.
std::string named_by(std::uint64_t offset, std::span<const PendingArc> arcs,
                     const NodeOffsets& decoded, std::span<const std::uint64_t> seeds,
                     std::span<const NodRestrictionAtOffsets> restrictions) {
    // Used during the walk, when `to` still holds an offset and can be compared directly. The
    // first match answers, with arcs before seeds and seeds before restrictions.
    for (const PendingArc& arc : arcs) {
        if (arc.to == offset) return fmt::format("{:#x}", decoded.offset_of(arc.from));
    }
    if (std::find(seeds.begin(), seeds.end(), offset) != seeds.end()) return "a seed";
    for (const NodRestrictionAtOffsets& restriction : restrictions) {
        if (std::find(restriction.nodes.begin(), restriction.nodes.end(), offset) !=
            restriction.nodes.end()) {
            return "a restriction " + debug_text(restriction);
        }
    }
    return "nothing";
}

void write_node_diagnostic(const SubfileBytes& nod, const NodHeader& header, std::uint64_t offset,
                           const std::string& reached_by, const MapError& error) {
    const std::uint64_t n = header.nod1_offset + offset;
    const auto bytes = nod.bytes();
    // The node may start past the end of the subfile; limiting the start keeps the span valid, and
    // the line then shows no bytes.
    const std::size_t from = std::min<std::uint64_t>(n, bytes.size());
    const std::size_t count = std::min<std::size_t>(24, bytes.size() - from);
    const std::string line =
        fmt::format("node at {:#x} (named by {}): {}: [{:02x}]\n", offset, reached_by, error.text(),
                    fmt::join(bytes.subspan(from, count), ", "));
    std::fputs(line.c_str(), stderr);
}

}  // namespace

std::string debug_text(const TurnExceptions& exceptions) {
    return turn_exceptions_text(exceptions, false);
}

std::string debug_text(const NodRestrictionAtOffsets& restriction) {
    // Widened to 64 bits because hex_list takes only such numbers.
    const std::vector<std::uint64_t> roads(restriction.roads.begin(), restriction.roads.end());
    return fmt::format("NodRestriction {{ nodes: {}, roads: {}, exceptions: {} }}",
                       hex_list(restriction.nodes), hex_list(roads),
                       turn_exceptions_text(restriction.exceptions, true));
}

MapResult<std::optional<std::uint32_t>> read_table_a_road(std::uint64_t tables_position,
                                                          std::uint8_t table_a_count,
                                                          std::uint64_t record_size,
                                                          const SubfileBytes& nod,
                                                          std::uint64_t index) {
    // No road is an answer, not an error: read_arcs then leaves out the arc, and
    // read_nod_restriction the restriction.
    if (index >= table_a_count) return std::optional<std::uint32_t>{};
    ROADS_TRY(start, add_offsets(tables_position, 9));
    ROADS_TRY(record, record_offset(start, index, record_size));
    ROADS_TRY(road, read_u24_at(nod, record));
    return std::optional<std::uint32_t>{road & road_mask};
}

MapResult<std::uint64_t> read_table_b_node(const RouteCentreTables& tables,
                                           std::uint64_t record_size, const SubfileBytes& nod,
                                           std::uint64_t index) {
    // A failure here, unlike a missing road in table A, since without the entry there is no node
    // to name. The value found is an offset in NOD1 that is not yet checked against its length.
    if (index >= tables.table_b_count) {
        return map_failure("NOD: an arc names a node past the end of table B");
    }
    ROADS_TRY(table_a, add_offsets(tables.position, 9));
    ROADS_TRY(table_b, record_offset(table_a, tables.table_a_count, record_size));
    ROADS_TRY(entry, record_offset(table_b, index, 3));
    ROADS_TRY(node, read_u24_at(nod, entry));
    return std::uint64_t{node};
}

// Reads one restriction from table C: a header byte, an optional vehicles byte, one more node than
// roads, then the roads. Nodes are given as offsets in NOD1, since some may not be decoded yet.
// The answer is empty when the record is to be passed over, and an error when it points outside
// the data.
MapResult<std::optional<NodRestrictionAtOffsets>> read_nod_restriction(
    const SubfileBytes& nod, std::uint64_t nod1_offset, std::uint64_t record_size,
    const RouteCentreTables& tables, std::uint64_t offset_in_table_c) {
    using Result = std::optional<NodRestrictionAtOffsets>;
    if (offset_in_table_c > UINT64_MAX - 3 || offset_in_table_c + 3 > tables.table_c_size) {
        return map_failure("NOD: a restriction past the end of table C");
    }
    // The offset and size are below 2^32 and a record is a few dozen bytes; with this guard no
    // position below can overflow.
    if (tables.table_c_start > UINT64_MAX - (std::uint64_t{1} << 34)) {
        return std::unexpected(offset_overflow());
    }
    const std::uint64_t record = tables.table_c_start + offset_in_table_c;
    ROADS_TRY(header, read_u8_at(nod, record + 1));
    std::uint8_t vehicles = 0;
    std::uint64_t at = record + 3;
    if (header & 0x08) {
        ROADS_TRY(byte, read_u8_at(nod, record + 3));
        vehicles = byte;
        at = record + 4;
    }
    const unsigned roads = header >> 5;
    // With `roads` roads there are roads + 1 nodes of 2 bytes and as many 1-byte indices as roads,
    // which makes 3 × roads + 2 bytes; two roads take 6 + 2 = 8. A record with no roads or one
    // running past table C is passed over.
    if (roads == 0 || at + 3 * roads + 2 > tables.table_c_start + tables.table_c_size) {
        return Result{};
    }
    NodRestrictionAtOffsets restriction;
    // The tables lie after NOD1's start for every node that reaches this, but a caller may not.
    const std::uint64_t tables_in_nod1 =
        tables.position >= nod1_offset ? tables.position - nod1_offset : 0;
    for (unsigned i = 0; i <= roads; ++i) {
        ROADS_TRY(reference, read_u16_at(nod, at));
        at += 2;
        // With the top bit set, the rest is a distance back from the tables: with tables at 0x1C0
        // in NOD1, 0x8090 names the node at 0x130. Otherwise it is an index into table B.
        if (reference & 0x8000) {
            const std::uint64_t back = reference & 0x7FFF;
            if (back > tables_in_nod1) {
                return map_failure("NOD: a restriction's node before the first node");
            }
            restriction.nodes.push_back(tables_in_nod1 - back);
        } else {
            ROADS_TRY(far, read_table_b_node(tables, record_size, nod, reference));
            restriction.nodes.push_back(far);
        }
    }
    for (unsigned i = 0; i < roads; ++i) {
        ROADS_TRY(index, read_u8_at(nod, at++));
        ROADS_TRY(road, read_table_a_road(tables.position, tables.table_a_count, record_size, nod,
                                          index));
        if (!road) return Result{};
        restriction.roads.push_back(*road);
    }
    // The two flag bits keep their places in the header byte, so `flags` is 0, 2, 4 or 6.
    restriction.exceptions = {.flags = static_cast<std::uint8_t>(header & 0x06),
                              .vehicles = vehicles};
    return Result{std::move(restriction)};
}

// Gathers the offsets where the walk of the graph can start, from three places: the NOD2 records
// of the given roads, a walk over all NOD2 records, and the NOD3 records. A failed read in any of
// them fails the whole call. The answer is sorted and without duplicates.
MapResult<std::vector<std::uint64_t>> read_nod_seed_nodes(
    const SubfileBytes& nod, std::span<const std::uint32_t> road_nod2_offsets) {
    ROADS_TRY(nod2_offset, read_u32_at(nod, 0x25));
    ROADS_TRY(nod2_length, read_u32_at(nod, 0x29));
    std::vector<std::uint64_t> seeds;
    for (const std::uint32_t road : road_nod2_offsets) {
        ROADS_TRY(first_node, read_u24_at(nod, std::uint64_t{nod2_offset} + road + 1));
        seeds.push_back(first_node);
    }

    // Kept apart from the seeds until the walk proves to have followed the records correctly.
    std::vector<std::uint64_t> walked;
    std::uint64_t q = 0;
    while (q + 6 <= nod2_length) {
        const std::uint64_t record = std::uint64_t{nod2_offset} + q;
        ROADS_TRY(first, read_u8_at(nod, record));
        // Stopping here leaves q short of the length, so the test after the loop discards all the
        // walked nodes.
        if (first & 0x80) break;
        ROADS_TRY(node, read_u24_at(nod, record + 1));
        ROADS_TRY(bits, read_u16_at(nod, record + 4));
        walked.push_back(node);
        // Six fixed bytes and then the bits, rounded up to whole bytes: 10 bits take 2 bytes, so
        // the next record is 8 bytes on.
        q += 6 + (std::uint64_t{bits} + 7) / 8;
    }
    // A walk that does not land on the end has misread the records; its nodes are not trusted.
    if (q == nod2_length) seeds.insert(seeds.end(), walked.begin(), walked.end());

    ROADS_TRY(nod3_offset, read_u32_at(nod, 0x31));
    ROADS_TRY(nod3_length, read_u32_at(nod, 0x35));
    ROADS_TRY(nod3_record_size, read_u16_at(nod, 0x39));
    // The node is in bytes 6 to 8 of a record, so a record needs at least 9; this also keeps a
    // size of 0 from the division.
    if (nod3_record_size > 8) {
        const std::uint64_t records = nod3_length / nod3_record_size;
        for (std::uint64_t i = 0; i < records; ++i) {
            // Every record is read, so a count beyond the subfile ends at the first failed read.
            ROADS_TRY(node, read_u24_at(nod, nod3_offset + i * nod3_record_size + 6));
            seeds.push_back(node);
        }
    }
    std::sort(seeds.begin(), seeds.end());
    seeds.erase(std::unique(seeds.begin(), seeds.end()), seeds.end());
    return seeds;
}

MapResult<NodNetwork> read_nod_network(const SubfileBytes& nod,
                                       std::span<const std::uint64_t> seeds,
                                       const NodTileBounds& bounds) {
    ROADS_TRY(header, read_nod_header(nod));

    std::vector<std::uint64_t> stack(seeds.begin(), seeds.end());
    // Seeds are taken from the back, highest offset first. Sorting makes node indices depend on
    // which seeds are given and not on their order; repeated seeds are harmless, as the second is
    // passed over.
    if (!std::is_sorted(stack.begin(), stack.end())) std::sort(stack.begin(), stack.end());
    // A node needs its first two bytes inside the subfile: nodes named beyond that all fail to
    // decode, and only `beyond` remembers them.
    NodeOffsets tried(header.nod1_offset < nod.size()
                          ? std::min(header.nod1_length, nod.size() - header.nod1_offset)
                          : 0);
    detail::FlatTable<std::uint32_t> beyond;
    std::uint64_t unreadable_count = 0;
    // Positions of the tables whose road classes have been read; the stored value is not used.
    detail::FlatTable<std::uint64_t> walked_tables;
    std::vector<NodRestrictionAtOffsets> restrictions;
    NodNetwork network;
    // The arcs are read into the network's list and given their targets' indices in place.
    std::vector<PendingArc>& arcs = network.arcs;
    // Maps of dense road grids have about one arc to 7 bytes of NOD1: a guess just above it
    // saves regrowing and copying the list twice; the list lives only while the tile loads.
    arcs.reserve(tried.end() / 6);

    // Node records of a sound NOD never share bytes, so together they fit in the subfile. Records
    // that overlap can name each other many times over; this keeps what they can cost in line
    // with the subfile's size.
    const std::uint64_t byte_budget = nod.size();
    std::uint64_t bytes_used = 0;

    while (!stack.empty()) {
        const std::uint64_t offset = stack.back();
        stack.pop_back();
        // Arc targets were checked when read, so only a seed can be this far out; it is passed
        // over without being counted as unreadable.
        if (offset >= header.nod1_length) continue;
        const bool first_try =
            offset < tried.end() ? tried.try_first(offset)
                                 : beyond.try_emplace(static_cast<std::uint32_t>(offset), 0).second;
        if (!first_try) continue;
        const std::size_t arcs_before = arcs.size();
        const std::size_t restrictions_before = restrictions.size();
        // The index the node will get if it decodes. decode_node writes it into the arcs, so no
        // other node may be added before this one.
        const auto index = static_cast<std::uint32_t>(network.nodes.size());
        auto node = decode_node(nod, header, offset, index, bounds, arcs, restrictions);
        if (node) {
            const std::uint64_t start = header.nod1_offset + offset;
            // The end can lie past the subfile, because bytes such as headings are stepped over
            // without being read; only bytes that exist are charged.
            const std::uint64_t used = std::min(node->end, nod.size()) - start;
            // bytes_used never exceeds the budget, so the subtraction cannot wrap.
            if (used > byte_budget - bytes_used) {
                node = map_failure("NOD: nodes that overlap one another");
                // The node did decode, so its arcs and restrictions are already on the lists and
                // have to come off here.
                arcs.resize(arcs_before);
                restrictions.resize(restrictions_before);
            } else {
                bytes_used += used;
            }
        }
        if (!node) {
            if (std::getenv("ROADS_DEBUG") != nullptr) {
                write_node_diagnostic(nod, header, offset,
                                      named_by(offset, arcs, tried, seeds, restrictions),
                                      node.error());
            }
            // One unreadable node does not end the walk. Arcs and restrictions that name it are
            // dropped later, when index_of finds no index for it.
            ++unreadable_count;
            continue;
        }
        // This and the next line must stay together: NodeOffsets and the network number the nodes
        // separately, each by order of arrival.
        tried.add_decoded(offset);
        network.nodes.push_back(node->node);
        if (walked_tables.try_emplace(node->tables_position, 0).second) {
            walk_table_a(nod, header, node->tables_position, node->table_a_count,
                         network.road_classes);
        }
        // A node tried already would be passed over when popped.
        for (std::size_t a = arcs_before; a < arcs.size(); ++a) {
            // A target can still be on the stack more than once, when several arcs name it before
            // it is tried; try_first settles that. Only arcs extend the walk: the nodes of a
            // restriction are not pushed.
            if (!tried.was_tried(arcs[a].to)) stack.push_back(arcs[a].to);
        }
    }

    // Builds the ranks, so it must follow the last add_decoded and come before the first index_of.
    tried.finish();
    const auto index_of = [&tried](std::uint64_t offset) { return tried.index_of(offset); };
    std::size_t placed_arcs = 0;
    for (const PendingArc& arc : arcs) {
        const auto to = index_of(arc.to);
        if (!to) continue;
        // Writes over the list while reading it, which works because placed_arcs never gets ahead
        // of the arc being read. `from` has been an index since the arc was read; only `to` is
        // exchanged.
        arcs[placed_arcs++] = {arc.from, *to, arc.road, arc.length, arc.direction};
    }
    arcs.resize(placed_arcs);
    for (NodRestrictionAtOffsets& restriction : restrictions) {
        NodRestriction placed{.nodes = {},
                              .roads = std::move(restriction.roads),
                              .exceptions = restriction.exceptions};
        // A restriction needs every one of its nodes, so a single undecoded node drops it whole.
        bool all_decoded = true;
        for (const std::uint64_t node : restriction.nodes) {
            const auto found = index_of(node);
            if (!found) {
                all_decoded = false;
                break;
            }
            placed.nodes.push_back(*found);
        }
        if (all_decoded) network.restrictions.push_back(std::move(placed));
    }
    network.unreadable_nodes = unreadable_count;
    return network;
}

}  // namespace tarnwick::roads
