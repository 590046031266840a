/*
 * Turns raw sections or a drawn road network into the bytes of a NOD subfile that the tests feed
 * to the reader. A drawn network is laid out one route centre at a time: the node records come
 * first, then the tables they share, all appended to one growing NOD1. Offsets that are not known
 * yet are written as zeros and noted as patches, which are filled in once every centre is placed.
 * NOD2 and NOD3 name nodes by their final NOD1 offsets, so they follow, and the header goes on
 * last. A drawing that does not fit the format throws std::logic_error.
 */
#include "roads/tests/nod_builder.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tarnwick::roads::testing {
namespace {

// Overwrites bytes that are already there, low byte first, where the put_ functions append. The
// at() calls throw if the place lies outside the buffer.
void set_u24(Bytes& out, std::uint64_t at, std::uint32_t value) {
    out.at(at) = value & 0xFF;
    out.at(at + 1) = (value >> 8) & 0xFF;
    out.at(at + 2) = (value >> 16) & 0xFF;
}

void set_u32(Bytes& out, std::uint64_t at, std::uint32_t value) {
    set_u24(out, at, value);
    out.at(at + 3) = value >> 24;
}

void require(bool condition, const char* what) {
    if (!condition) throw std::logic_error(what);
}

// Finds a value's place in the list or appends it, so the order of first use fixes the table
// index. In build_nod every value must be entered before the tables are built from the lists; the
// later calls for the restriction records then only look up.
template <typename T>
std::size_t index_of(std::vector<T>& list, const T& value) {
    const auto found = std::find(list.begin(), list.end(), value);
    if (found != list.end()) return found - list.begin();
    list.push_back(value);
    return list.size() - 1;
}

// Three header bytes, the optional vehicles byte, two bytes a node and one a road. It counts one
// node more than roads: one road gives 3 + 4 + 1 = 8 bytes, two give 3 + 6 + 2 = 11. It must match
// what build_nod writes, as the record offsets are sums of these sizes.
std::size_t restriction_record_size(const DrawnRestriction& restriction) {
    const std::size_t roads = restriction.roads.size();
    return 3 + (restriction.vehicles ? 1 : 0) + 2 * (roads + 1) + roads;
}

// Without an explicit list the second node holds the pointer; a restriction of fewer than two
// nodes then throws.
std::vector<int> pointing_nodes(const DrawnRestriction& restriction) {
    if (!restriction.pointed_from.empty()) return restriction.pointed_from;
    return {restriction.nodes.at(1)};
}

// Up to 1023 the two high bits go into bits 3-4 of b1, which leaves bit 5 clear; 0x38 in b1 marks
// the longer forms. 3000 is 0xB8 0x2E: the low six bits 0x38 with 0x80, then 3000 >> 6 = 46. 20000
// is 0xE0 0x38 0x01, and this form also needs a curve byte, which the caller must append after the
// heading.
void put_arc_length(Bytes& out, std::uint8_t& b1, std::uint32_t length, Bytes& curve) {
    if (length < 0x400) {
        b1 |= (length >> 8) << 3;
        out.push_back(length & 0xFF);
    } else if (length < 0x4000) {
        b1 |= 0x38;
        out.push_back(0x80 | (length & 0x3F));
        out.push_back(length >> 6);
    } else {
        require(length < (1u << 22), "arc length too long");
        b1 |= 0x38;
        out.push_back(0xC0 | (length & 0x3F));
        out.push_back((length >> 6) & 0xFF);
        out.push_back(length >> 14);
        curve.push_back(0x20);
    }
}

}  // namespace

void put_u16(Bytes& out, std::uint32_t value) {
    out.push_back(value & 0xFF);
    out.push_back((value >> 8) & 0xFF);
}

void put_u24(Bytes& out, std::uint32_t value) {
    put_u16(out, value);
    out.push_back((value >> 16) & 0xFF);
}

void put_u32(Bytes& out, std::uint32_t value) {
    put_u16(out, value);
    put_u16(out, value >> 16);
}

// Negative values are kept as 12-bit two's complement: longitude -1 and latitude -2048 make
// 0x800FFF, stored as FF 0F 80. Values beyond -2048 to 2047 would lose their high bits, so
// build_nod turns to deltas_16 for them.
Bytes deltas_12(std::int32_t longitude, std::int32_t latitude) {
    Bytes out;
    put_u24(out, (static_cast<std::uint32_t>(longitude) & 0xFFF) |
                     ((static_cast<std::uint32_t>(latitude) & 0xFFF) << 12));
    return out;
}

Bytes deltas_16(std::int32_t longitude, std::int32_t latitude) {
    Bytes out;
    put_u16(out, static_cast<std::uint32_t>(longitude) & 0xFFFF);
    put_u16(out, static_cast<std::uint32_t>(latitude) & 0xFFFF);
    return out;
}

// The record has at least the three road bytes even for a smaller size. Bytes after the access
// byte stay zero.
Bytes table_a_record(std::uint32_t road, std::uint8_t class_byte, std::uint8_t access,
                     std::uint16_t size) {
    Bytes out;
    put_u24(out, road);
    out.resize(std::max<std::uint16_t>(size, 3), 0);
    if (out.size() > 3) out[3] = class_byte;
    if (out.size() > 4) out[4] = access;
    return out;
}

// Nine fixed bytes come before table A: format, two 3-byte positions and two counts. build_nod
// counts on that when it works out where table B starts.
Bytes encode_tables(const TablesSpec& tables) {
    Bytes out{tables.format};
    put_u24(out, static_cast<std::uint32_t>(tables.longitude) & 0xFFFFFF);
    put_u24(out, static_cast<std::uint32_t>(tables.latitude) & 0xFFFFFF);
    out.push_back(static_cast<std::uint8_t>(tables.table_a.size()));
    out.push_back(static_cast<std::uint8_t>(tables.table_b.size()));
    for (const Bytes& record : tables.table_a)
        out.insert(out.end(), record.begin(), record.end());
    for (const std::uint32_t node : tables.table_b)
        put_u24(out, node);
    const std::uint32_t size = tables.table_c_size.value_or(tables.table_c.size());
    // Format 0 writes no size field at all; formats 1 and 2 write the size in one or two bytes,
    // low byte first.
    for (unsigned i = 0; i < (tables.format & 3u); ++i)
        out.push_back((size >> (8 * i)) & 0xFF);
    out.insert(out.end(), tables.table_c.begin(), tables.table_c.end());
    return out;
}

Bytes nod_subfile(const NodSections& sections) {
    Bytes out(nod1_start, 0);
    out[0] = nod1_start;
    std::memcpy(out.data() + 2, "GARMIN NOD", 10);
    const std::uint32_t nod2_offset = nod1_start + sections.nod1.size();
    const std::uint32_t nod3_offset = nod2_offset + sections.nod2.size();
    set_u32(out, 0x15, nod1_start);
    // A given length changes only this field. The offsets of the later sections still come from
    // the real sizes, so a test can claim more or less than is there.
    set_u32(out, 0x19, sections.nod1_length.value_or(sections.nod1.size()));
    out[0x21] = sections.shift;
    out[0x23] = sections.record_size & 0xFF;
    out[0x24] = sections.record_size >> 8;
    set_u32(out, 0x25, nod2_offset);
    set_u32(out, 0x29, sections.nod2_length.value_or(sections.nod2.size()));
    set_u32(out, 0x31, nod3_offset);
    set_u32(out, 0x35, sections.nod3.size());
    out[0x39] = sections.nod3_record_size & 0xFF;
    out[0x3A] = sections.nod3_record_size >> 8;
    out.insert(out.end(), sections.nod1.begin(), sections.nod1.end());
    out.insert(out.end(), sections.nod2.begin(), sections.nod2.end());
    out.insert(out.end(), sections.nod3.begin(), sections.nod3.end());
    return out;
}

NodSections nodes_with_tables(const std::vector<RawNode>& nodes, const TablesSpec& tables,
                              std::uint64_t tables_at, std::uint8_t shift) {
    NodSections sections;
    sections.shift = shift;
    sections.nod1.assign(tables_at, 0);
    for (const RawNode& node : nodes) {
        // The pointer counts units of 2^shift bytes, less one. Tables at 0x120 are 287 away from a
        // node at 0 without a shift, too far for a byte; with shift 2 they are 72 - 0 - 1 = 71.
        const std::uint64_t pointer = (tables_at >> shift) - (node.offset >> shift) - 1;
        require((tables_at >> shift) << shift == tables_at, "tables not aligned");
        require(node.offset < tables_at && pointer <= 255, "tables out of the node's reach");
        require(node.offset + 2 + node.body.size() <= tables_at, "node runs into its tables");
        sections.nod1[node.offset] = static_cast<std::uint8_t>(pointer);
        sections.nod1[node.offset + 1] = node.flags;
        std::copy(node.body.begin(), node.body.end(), sections.nod1.begin() + node.offset + 2);
    }
    const Bytes encoded = encode_tables(tables);
    sections.nod1.insert(sections.nod1.end(), encoded.begin(), encoded.end());
    return sections;
}

BuiltNod build_nod(const NodDrawing& drawing) {
    BuiltNod built;
    built.node_offsets.assign(drawing.nodes.size(), 0);
    std::vector<int> centre_of(drawing.nodes.size(), -1);
    for (std::size_t c = 0; c < drawing.centres.size(); ++c) {
        for (const int node : drawing.centres[c].nodes)
            centre_of.at(node) = static_cast<int>(c);
    }
    for (const int centre : centre_of)
        require(centre >= 0, "node without a route centre");

    Bytes nod1;
    // An arc to a node of the same centre, whose offset may not be known yet. The distance counts
    // from the start of the node the arc leaves, so that offset is kept too.
    struct LocalPatch {
        std::uint64_t b2_at;
        std::uint64_t from;
        int to;
    };
    // A table B entry waiting for its node's offset, which may belong to a centre that is written
    // later.
    struct FarPatch {
        std::uint64_t at;
        int node;
    };
    std::vector<LocalPatch> local_patches;
    std::vector<FarPatch> far_patches;

    for (std::size_t c = 0; c < drawing.centres.size(); ++c) {
        const DrawnCentre& centre = drawing.centres[c];
        auto in_centre = [&](int node) { return centre_of.at(node) == static_cast<int>(c); };
        std::vector<int> table_a;  // road ids
        std::vector<int> table_b;  // node ids
        // The restrictions whose records live in this centre's table C, with their offsets.
        std::vector<std::size_t> held;
        std::vector<std::size_t> record_at;
        std::size_t table_c_size = 0;
        for (std::size_t r = 0; r < drawing.restrictions.size(); ++r) {
            for (const int node : pointing_nodes(drawing.restrictions[r])) {
                if (!in_centre(node)) continue;
                held.push_back(r);
                record_at.push_back(table_c_size);
                table_c_size += restriction_record_size(drawing.restrictions[r]);
                // One record serves all the nodes of this centre that point to it. A restriction
                // pointed to from two centres gets a record in each one's table C.
                break;
            }
        }
        // The top bit of a node's last pointer marks the end of the list, so the width must leave
        // that bit free: one byte reaches offsets below 0x80, two below 0x8000.
        const unsigned pointer_width = table_c_size < 0x80 ? 1 : table_c_size < 0x8000 ? 2 : 3;

        std::vector<std::uint64_t> pointer_positions;  // tables pointer bytes to set
        for (const int node : centre.nodes) {
            const DrawnNode& drawn = drawing.nodes.at(node);
            const std::uint64_t offset = nod1.size();
            built.node_offsets[node] = offset;
            pointer_positions.push_back(offset);
            const std::int32_t dlon = drawn.longitude - centre.longitude;
            const std::int32_t dlat = drawn.latitude - centre.latitude;
            const bool wide = dlon < -2048 || dlon > 2047 || dlat < -2048 || dlat > 2047;
            std::vector<const DrawnArc*> arcs;
            for (const DrawnArc& arc : drawing.arcs) {
                if (arc.from == node) arcs.push_back(&arc);
            }
            std::vector<std::size_t> pointers;
            for (std::size_t h = 0; h < held.size(); ++h) {
                const auto from = pointing_nodes(drawing.restrictions[held[h]]);
                if (std::find(from.begin(), from.end(), node) != from.end()) pointers.push_back(h);
            }
            std::uint8_t flags = (wide ? 0x20 : 0) | (drawn.boundary ? 0x08 : 0) |
                                 (arcs.empty() ? 0 : 0x40) | (pointers.empty() ? 0 : 0x10);
            nod1.push_back(0);
            nod1.push_back(flags);
            const Bytes deltas = wide ? deltas_16(dlon, dlat) : deltas_12(dlon, dlat);
            nod1.insert(nod1.end(), deltas.begin(), deltas.end());

            int previous_road = -1;
            std::uint8_t previous_direction = 0;
            for (std::size_t i = 0; i < arcs.size(); ++i) {
                const DrawnArc& arc = *arcs[i];
                const bool new_road = i == 0 || arc.road != previous_road;
                std::uint8_t b1 = static_cast<std::uint8_t>((arc.direction & 1) << 6);
                // On the first arc this bit would say that headings are packed two to a byte. It
                // stays clear there, so each heading written below has a byte of its own.
                if (i > 0 && new_road) b1 |= 0x80;
                std::uint8_t b2 = i + 1 == arcs.size() ? 0x80 : 0;
                const std::uint64_t b1_at = nod1.size();
                nod1.push_back(0);
                nod1.push_back(0);
                if (in_centre(arc.to)) {
                    local_patches.push_back({b1_at + 1, offset, arc.to});
                    nod1.push_back(0);
                } else {
                    const std::size_t index = index_of(table_b, arc.to);
                    // Six bits hold the index, and 63 says that it follows in the next byte: index
                    // 5 gives 0x45, index 70 gives 0x7F and then 70.
                    b2 |= 0x40 | std::min<std::size_t>(index, 63);
                    if (index >= 63) nod1.push_back(index);
                }
                if (new_road) nod1.push_back(index_of(table_a, arc.road));
                Bytes curve;
                put_arc_length(nod1, b1, arc.length, curve);
                // A heading is present only where the road or the direction changes, so the reader
                // expects none after an arc that keeps both.
                if (new_road || arc.direction != previous_direction) nod1.push_back(0);
                nod1.insert(nod1.end(), curve.begin(), curve.end());
                nod1[b1_at] = b1;
                nod1[b1_at + 1] = b2;
                previous_road = arc.road;
                previous_direction = arc.direction;
            }
            for (std::size_t p = 0; p < pointers.size(); ++p) {
                std::uint32_t value = record_at[pointers[p]];
                // With one-byte pointers, a last pointer to offset 8 becomes 0x88.
                if (p + 1 == pointers.size()) value |= 1u << (8 * pointer_width - 1);
                for (unsigned b = 0; b < pointer_width; ++b)
                    nod1.push_back(value >> (8 * b));
            }
        }

        // Roads and far nodes of the restrictions join the tables before they are written.
        for (const std::size_t r : held) {
            for (const int road : drawing.restrictions[r].roads)
                index_of(table_a, road);
            for (const int node : drawing.restrictions[r].nodes) {
                if (!in_centre(node)) index_of(table_b, node);
            }
        }
        const std::uint64_t tables_at = nod1.size();
        for (const std::uint64_t node_at : pointer_positions) {
            // The pointer is one byte and no shift is used here, so the tables can start at most
            // 256 bytes after a node.
            require(tables_at - node_at - 1 <= 255, "route centre too large");
            nod1[node_at] = static_cast<std::uint8_t>(tables_at - node_at - 1);
        }
        TablesSpec tables;
        tables.format = table_c_size == 0 ? 0 : table_c_size < 0x100 ? 1 : 2;
        tables.longitude = centre.longitude;
        tables.latitude = centre.latitude;
        for (const int road : table_a) {
            const DrawnRoad& drawn = drawing.roads.at(road);
            tables.table_a.push_back(table_a_record(drawn.net_offset, drawn.class_byte,
                                                    drawn.access, drawing.record_size));
        }
        tables.table_b.assign(table_b.size(), 0);
        for (const std::size_t r : held) {
            const DrawnRestriction& restriction = drawing.restrictions[r];
            Bytes& record = tables.table_c;
            record.push_back(0);
            record.push_back(static_cast<std::uint8_t>((restriction.roads.size() << 5) |
                                                       (restriction.vehicles ? 0x08 : 0) |
                                                       (restriction.flags & 0x06)));
            record.push_back(0);
            if (restriction.vehicles) record.push_back(*restriction.vehicles);
            for (const int node : restriction.nodes) {
                if (in_centre(node)) {
                    // A node of this centre is named by its distance back from the tables, with
                    // the top bit set; other nodes go by their table B index.
                    put_u16(record, 0x8000 | (tables_at - built.node_offsets[node]));
                } else {
                    put_u16(record, index_of(table_b, node));
                }
            }
            for (const int road : restriction.roads)
                record.push_back(index_of(table_a, road));
        }
        const Bytes encoded = encode_tables(tables);
        // Must agree with encode_tables and with the three-byte minimum of table_a_record, or the
        // patches would land in the wrong bytes.
        const std::uint64_t table_b_at =
            tables_at + 9 + table_a.size() * std::max<std::uint16_t>(drawing.record_size, 3);
        for (std::size_t i = 0; i < table_b.size(); ++i) {
            far_patches.push_back({table_b_at + 3 * i, table_b[i]});
        }
        nod1.insert(nod1.end(), encoded.begin(), encoded.end());
    }

    for (const LocalPatch& patch : local_patches) {
        const std::int64_t delta =
            static_cast<std::int64_t>(built.node_offsets[patch.to]) - patch.from;
        require(delta >= -8192 && delta < 8192, "local arc too long");
        const std::uint32_t raw = static_cast<std::uint32_t>(delta) & 0x3FFF;
        // The high six bits join b2 by OR, which keeps its end mark. A distance of -100 is 0x3F9C
        // in 14 bits, so a last arc ends up as 0xBF 0x9C.
        nod1[patch.b2_at] |= raw >> 8;
        nod1[patch.b2_at + 1] = raw & 0xFF;
    }
    for (const FarPatch& patch : far_patches) {
        set_u24(nod1, patch.at, built.node_offsets[patch.node]);
    }

    NodSections sections;
    sections.nod1 = std::move(nod1);
    sections.record_size = drawing.record_size;
    for (const int node : drawing.nod2_first_nodes) {
        // Each record takes seven bytes, so the offsets run 0, 7, 14 and so on.
        built.nod2_offsets.push_back(sections.nod2.size());
        sections.nod2.push_back(0x02);
        put_u24(sections.nod2, built.node_offsets.at(node));
        put_u16(sections.nod2, 8);
        sections.nod2.push_back(0xFF);
    }
    for (const int node : drawing.nod3_nodes) {
        // Six zero bytes and the node's offset make up the nine bytes that the header gives as the
        // default NOD3 record size.
        sections.nod3.resize(sections.nod3.size() + 6, 0);
        put_u24(sections.nod3, built.node_offsets.at(node));
    }
    built.bytes = nod_subfile(sections);
    return built;
}

}  // namespace tarnwick::roads::testing
