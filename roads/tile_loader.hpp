// Loads one routing tile: the road lines of one map level from RGN, the NET record of every road
// line, and the road network of NOD, ready to be merged into the road graph.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "roads/bytes.hpp"
#include "roads/img.hpp"
#include "roads/nod.hpp"
#include "roads/rgn.hpp"
#include "roads/tre.hpp"

namespace tarnwick::roads {

// What routing takes of a NET road record.
struct NetRoad {
    // (subdivision number, line index) of the road's pieces on the first level the record lists.
    std::vector<std::pair<std::uint16_t, std::uint8_t>> references;
    std::optional<std::uint32_t> nod2_offset;    // relative to NOD2's start
    std::optional<std::uint8_t> nod2_road_byte;  // speed class in bits 1-3
    std::uint8_t flags = 0;                      // bit 1 one-way

    bool operator==(const NetRoad&) const = default;
};

struct TileMergePlan;

struct RoutingTile {
    std::string name;
    TreIndex tre;
    std::vector<RgnLine> lines;  // the routing level's polylines, in subdivision order
    std::optional<NodNetwork> nod;
    std::unordered_map<std::uint32_t, NetRoad> roads;  // by NET offset
    // Made by the loader threads of load_routing_tiles, for add_tile_to_graph.
    std::shared_ptr<const TileMergePlan> merge_plan;
};

// The level whose lines are read: ROADS_LEVEL when it holds a decimal index below `level_count`
// (a leading plus sign allowed), else the last, most detailed level. `level_count` is not 0.
std::size_t routing_level(std::optional<std::string_view> roads_level, std::size_t level_count);

// The NET1 road record at `position`; reads the NOD2 road byte from `nod` when the record points
// inside NOD2.
struct Nod2Section {
    const SubfileBytes* nod = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};
MapResult<NetRoad> read_net_road(const SubfileBytes& net, std::uint64_t position,
                                 const Nod2Section& nod2);

MapResult<RoutingTile> load_routing_tile(const RoutingTileSource& tile);

// Reads a tile's subfile by its type ("TRE", "RGN", "NET", "NOD"); a missing subfile is a
// message error, one that could not be read a file error.
using TileSubfileReader =
    std::function<MapResult<std::vector<std::uint8_t>>(std::string_view type)>;
// The loader over any source of subfiles: `name` becomes the tile's name, `description` names
// the tile in the log.
MapResult<RoutingTile> load_routing_tile(const TileSubfileReader& read, std::string name,
                                         std::string_view description);

// Loads the tiles in list order and hands each, or its error, to `take` on the calling thread, in
// list order. With many tiles loader threads read the next ones while `take` works, and the
// log lines of loading a tile are written just before `take` gets it, so the log reads as if
// each tile had been loaded there and then.
// Loader threads start only for loads of at least `tiles_per_loader` tiles a thread, as many as
// the CPUs this process may use allow (less one, at most four): a thread decodes into fresh
// memory of its own, which fewer tiles do not pay back. Without loaders every tile is loaded and
// merged on the calling thread.
using TakeLoadedTile = std::function<void(std::size_t index, MapResult<RoutingTile> tile)>;
inline constexpr std::size_t kTilesPerLoader = 16;
void load_routing_tiles(std::span<const RoutingTileSource* const> tiles, const TakeLoadedTile& take,
                        std::size_t tiles_per_loader = kTilesPerLoader);

}  // namespace tarnwick::roads
