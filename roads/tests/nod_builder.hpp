// Writes NOD subfiles for tests: raw sections for bit-level cases, and whole road networks drawn
// as nodes, roads, arcs and restrictions.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick::roads::testing {

using Bytes = std::vector<std::uint8_t>;

// Where NOD1 starts in every subfile written here.
constexpr std::uint64_t nod1_start = 0x40;

void put_u16(Bytes& out, std::uint32_t value);
void put_u24(Bytes& out, std::uint32_t value);
void put_u32(Bytes& out, std::uint32_t value);

// The 3-byte position deltas: low 12 bits longitude, high 12 bits latitude.
Bytes deltas_12(std::int32_t longitude, std::int32_t latitude);
// The 4-byte position deltas of flag 0x20.
Bytes deltas_16(std::int32_t longitude, std::int32_t latitude);

// One table A record of `size` bytes (at least 3): the road, then the class and access bytes
// while there is room.
Bytes table_a_record(std::uint32_t road, std::uint8_t class_byte, std::uint8_t access,
                     std::uint16_t size);

struct TablesSpec {
    std::uint8_t format = 0;  // its low 2 bits: the width of the table C size
    std::int32_t longitude = 0;
    std::int32_t latitude = 0;
    std::vector<Bytes> table_a;  // whole records
    std::vector<std::uint32_t> table_b;
    Bytes table_c;
    std::optional<std::uint32_t> table_c_size;  // what the size field says; else table C's size
};
Bytes encode_tables(const TablesSpec& tables);

struct NodSections {
    Bytes nod1;
    Bytes nod2;
    Bytes nod3;
    std::uint8_t shift = 0;
    std::uint16_t record_size = 5;
    std::uint16_t nod3_record_size = 9;
    std::optional<std::uint32_t> nod1_length;  // else nod1's size
    std::optional<std::uint32_t> nod2_length;
};
// Header, then NOD1 at `nod1_start`, then NOD2, then NOD3.
Bytes nod_subfile(const NodSections& sections);

// A node record without its tables pointer: the flags byte and what follows it.
struct RawNode {
    std::uint64_t offset = 0;  // in NOD1
    std::uint8_t flags = 0;
    Bytes body;
};
// Nodes sharing one route centre whose tables lie at `tables_at` (a multiple of 2^shift after
// every node); each node's tables pointer is set to reach them.
NodSections nodes_with_tables(const std::vector<RawNode>& nodes, const TablesSpec& tables,
                              std::uint64_t tables_at = 0x80, std::uint8_t shift = 0);

// A road network drawn for a test. Ids are indices into the lists.
struct DrawnNode {
    std::int32_t latitude = 0;
    std::int32_t longitude = 0;
    bool boundary = false;
};
struct DrawnRoad {
    std::uint32_t net_offset = 0;
    std::uint8_t class_byte = 0;
    std::uint8_t access = 0;
};
struct DrawnArc {
    int from = 0;
    int to = 0;
    int road = 0;
    std::uint32_t length = 0;
    std::uint8_t direction = 1;
};
struct DrawnRestriction {
    std::vector<int> nodes = {};
    std::vector<int> roads = {};
    std::uint8_t flags = 0;  // header bits 1 and 2
    std::optional<std::uint8_t> vehicles = {};
    std::vector<int> pointed_from = {};  // nodes holding a pointer to it; else its second node
};
struct DrawnCentre {
    std::int32_t latitude = 0;
    std::int32_t longitude = 0;
    std::vector<int> nodes;
};
struct NodDrawing {
    std::uint16_t record_size = 5;
    std::vector<DrawnNode> nodes;
    std::vector<DrawnRoad> roads;
    std::vector<DrawnCentre> centres;  // every node in exactly one
    std::vector<DrawnArc> arcs;
    std::vector<DrawnRestriction> restrictions;
    std::vector<int> nod2_first_nodes;  // one NOD2 record for each
    std::vector<int> nod3_nodes;
};

struct BuiltNod {
    Bytes bytes;
    std::vector<std::uint64_t> node_offsets;  // by drawn node id
    std::vector<std::uint32_t> nod2_offsets;  // by entry of nod2_first_nodes
};
BuiltNod build_nod(const NodDrawing& drawing);

}  // namespace tarnwick::roads::testing
