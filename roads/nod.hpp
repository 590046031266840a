// The road network of a routing tile's NOD subfile: nodes grouped round route centres, the arcs
// leaving each node, the turn restrictions of the route centres' table C, and a class byte per
// road. Reading is lenient: a node that cannot be read is counted and left out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "roads/bytes.hpp"

namespace tarnwick::roads {

// Who a turn restriction does not apply to, as the file gives it; the search interprets it.
struct TurnExceptions {
    std::uint8_t flags = 0;     // the restriction header's bits 1 and 2
    std::uint8_t vehicles = 0;  // 0 when the record has no vehicles byte

    bool operator==(const TurnExceptions&) const = default;
};

// "TurnExceptions { flags: 0x6, vehicles: 0x0 }"
std::string debug_text(const TurnExceptions& exceptions);

// A forbidden manoeuvre over n roads and the n + 1 nodes between and around them.
template <typename NodeReference>
struct BasicNodRestriction {
    std::vector<NodeReference> nodes = {};
    std::vector<std::uint32_t> roads = {};  // 22-bit NET offsets
    TurnExceptions exceptions = {};

    bool operator==(const BasicNodRestriction&) const = default;
};

// In a `NodNetwork`: nodes are indices into its node list.
using NodRestriction = BasicNodRestriction<std::uint32_t>;
// While NOD1 is read: nodes are node offsets (from the start of NOD1).
using NodRestrictionAtOffsets = BasicNodRestriction<std::uint64_t>;

// "NodRestriction { nodes: [1a, 2b], roads: [12], exceptions: TurnExceptions { flags: 6, ... } }",
// every number in hexadecimal.
std::string debug_text(const NodRestrictionAtOffsets& restriction);

struct NodNode {
    std::int32_t latitude = 0;  // map units
    std::int32_t longitude = 0;
    bool boundary = false;

    bool operator==(const NodNode&) const = default;
};

struct NodArc {
    std::uint32_t from = 0;  // node indices in the network
    std::uint32_t to = 0;
    std::uint32_t road = 0;    // 22-bit NET offset
    std::uint32_t length = 0;  // as stored; the road graph turns it into metres
    std::uint8_t direction = 0;

    bool operator==(const NodArc&) const = default;
};

// All zero for roads whose table A record has no class byte.
struct NodRoadClass {
    std::uint8_t one_way = 0;
    std::uint8_t toll = 0;
    std::uint8_t speed_class = 0;  // 0-7
    std::uint8_t road_class = 0;   // 0-7
    std::uint8_t access = 0;

    bool operator==(const NodRoadClass&) const = default;
};

struct NodNetwork {
    std::vector<NodNode> nodes;  // in decode order; a node's index is its place here
    std::vector<NodArc> arcs;
    std::vector<NodRestriction> restrictions;
    std::unordered_map<std::uint32_t, NodRoadClass> road_classes;  // by road NET offset
    std::uint64_t unreadable_nodes = 0;
};

// The tile's bounds from TRE, in map units.
struct NodTileBounds {
    std::int32_t north = 0;
    std::int32_t east = 0;
    std::int32_t south = 0;
    std::int32_t west = 0;
};

// The tables of one route centre, as a node holding a restriction pointer sees them. Positions
// are offsets in the NOD subfile.
struct RouteCentreTables {
    std::uint64_t position = 0;  // the format byte; table A starts at position + 9
    std::uint8_t table_a_count = 0;
    std::uint8_t table_b_count = 0;
    std::uint64_t table_c_start = 0;
    std::uint32_t table_c_size = 0;
};

// The node offsets where the traversal of NOD1 starts: the first node of every road given with
// a NOD2 offset, the nodes of a NOD2 that walks to its exact end, and the boundary nodes of NOD3.
// Sorted, without duplicates. Any read past the end of the subfile fails the call.
MapResult<std::vector<std::uint64_t>> read_nod_seed_nodes(
    const SubfileBytes& nod, std::span<const std::uint32_t> road_nod2_offsets);

// Reads every node reachable from the seeds, with arcs, restrictions and road classes. Fails only
// when the header is too short for its fields.
MapResult<NodNetwork> read_nod_network(const SubfileBytes& nod,
                                       std::span<const std::uint64_t> seeds,
                                       const NodTileBounds& bounds);

// The 22-bit NET offset of table A's record `index`, or none when the index is past table A.
MapResult<std::optional<std::uint32_t>> read_table_a_road(std::uint64_t tables_position,
                                                          std::uint8_t table_a_count,
                                                          std::uint64_t record_size,
                                                          const SubfileBytes& nod,
                                                          std::uint64_t index);

// The node offset of table B's entry `index`; "NOD: an arc names a node past the end of table B"
// when there is no such entry.
MapResult<std::uint64_t> read_table_b_node(const RouteCentreTables& tables,
                                           std::uint64_t record_size, const SubfileBytes& nod,
                                           std::uint64_t index);

// The restriction record at `offset_in_table_c`, or none when the record is to be skipped.
MapResult<std::optional<NodRestrictionAtOffsets>> read_nod_restriction(
    const SubfileBytes& nod, std::uint64_t nod1_offset, std::uint64_t record_size,
    const RouteCentreTables& tables, std::uint64_t offset_in_table_c);

}  // namespace tarnwick::roads
