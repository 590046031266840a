#include "roads/tile_loader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <sched.h>

#include "roads/log.hpp"
#include "roads/memory.hpp"
#include "roads/tile_merge.hpp"

namespace tarnwick::roads {
namespace {

constexpr std::size_t most_level_counts = 17;
// Loader threads of one load; each keeps at most about one tile waiting for its turn, so that a
// request over many tiles never holds many of them decoded at once.
constexpr unsigned most_loaders = 4;

std::optional<std::string_view> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string_view(value);
}

// The CPUs this process may run on, which a CPU set (taskset, a container's quota of CPUs) narrows
// below the machine's: hardware_concurrency counts the machine's.
unsigned usable_cpus() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<unsigned>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

MapResult<std::uint64_t> net_record_position(std::uint32_t label, unsigned shift,
                                             std::uint64_t net1_offset) {
    const std::uint64_t wide = label;
    if (wide != 0 && static_cast<int>(shift) >= std::countl_zero(wide)) {
        return std::unexpected(offset_overflow());
    }
    return add_offsets(wide << shift, net1_offset);
}

struct RgnArea {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

MapResult<std::vector<RgnLine>> read_level_lines(const SubfileBytes& rgn, const RgnArea& area,
                                                 const TreIndex& tre, std::size_t level) {
    const int shift = level_shift(tre.levels[level].bits);
    const bool debug = environment("ROADS_DEBUG").has_value();
    std::vector<RgnLine> lines;
    // Subdivisions of one level never share bytes in a sound map; damaged tables that make
    // them share could otherwise have the same bytes decoded over and over.
    std::uint64_t polyline_bytes = 0;
    const auto& subdivisions = tre.subdivisions;
    for (std::size_t i = 0; i < subdivisions.size(); ++i) {
        const Subdivision& subdivision = subdivisions[i];
        if (subdivision.level != level || !(subdivision.kinds & 0x40)) continue;
        const std::uint64_t start = area.offset + subdivision.rgn_offset;
        const std::uint64_t end = i + 1 < subdivisions.size()
                                      ? area.offset + subdivisions[i + 1].rgn_offset
                                      : area.offset + area.length;
        ROADS_TRY(parts, split_subdivision_parts(rgn, start, end, subdivision.kinds));
        if (!parts.polylines) continue;
        const auto [a, b] = *parts.polylines;
        polyline_bytes += b - a;
        if (polyline_bytes > rgn.size()) {
            return std::unexpected(
                MapError::message("RGN: the polylines of several subdivisions overlap"));
        }
        ROADS_TRY(read, read_rgn_lines(rgn, a, b, subdivision, shift, false));
        if (read.stopped_at != b && debug) {
            std::fputs(fmt::format("subdivision {}: polylines {:#x}..{:#x} but parsing ended at "
                                   "{:#x} (contents {:#04x}, subdivision {:#x}..{:#x})\n",
                                   subdivision.number, a, b, read.stopped_at, subdivision.kinds,
                                   start, end)
                           .c_str(),
                       stderr);
        }
        if (lines.empty()) {
            lines = std::move(read.lines);
        } else {
            lines.insert(lines.end(), std::make_move_iterator(read.lines.begin()),
                         std::make_move_iterator(read.lines.end()));
        }
    }
    return lines;
}

// The tile's NOD subfile, none when it has none or it cannot be read (logged when the file
// itself failed).
std::optional<SubfileBytes> read_nod_bytes(const TileSubfileReader& read_subfile,
                                           std::string_view description) {
    auto read = read_subfile("NOD");
    if (!read) {
        if (read.error().is_file_error()) {
            log_map_problem("tile NOD unreadable",
                            fmt::format("roads: could not read the routing data (NOD) of the tile "
                                        "{}: {}; no routes through it",
                                        description, read.error().text()));
        }
        return std::nullopt;
    }
    return SubfileBytes("NOD", std::move(*read));
}

// Where NOD2 lies, when the NOD header is sound; a bad header is logged and leaves the tile
// without routing data, and only a header too short for the NOD2 fields fails.
MapResult<std::optional<Nod2Section>> read_nod2_section(std::string_view description,
                                                        const SubfileBytes& nod) {
    if (auto header = check_subfile_header(nod.bytes(), "NOD", "NOD"); !header) {
        if (nod.size() != 0) {
            log_map_problem("tile NOD not NOD",
                            fmt::format("roads: the routing data (NOD) of the tile {} is not "
                                        "readable: {}; no routes through it",
                                        description, header.error().text()));
        }
        return std::nullopt;
    }
    ROADS_TRY(offset, read_u32_at(nod, 0x25));
    ROADS_TRY(length, read_u32_at(nod, 0x29));
    return Nod2Section{&nod, offset, length};
}

}  // namespace

std::size_t routing_level(std::optional<std::string_view> roads_level, std::size_t level_count) {
    const std::size_t fallback = level_count - 1;
    if (!roads_level) return fallback;
    std::string_view digits = *roads_level;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return fallback;
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return fallback;
    return value < level_count ? value : fallback;
}

MapResult<NetRoad> read_net_road(const SubfileBytes& net, std::uint64_t position,
                                 const Nod2Section& nod2) {
    NetRoad road;
    std::uint64_t at = position;
    for (int i = 0; i < 4; ++i) {
        ROADS_TRY(label, read_u24_at(net, at));
        at += 3;
        if (label & 0x800000) break;
    }
    ROADS_TRY(flags, read_u8_at(net, at));
    road.flags = flags;
    ROADS_TRY(length, read_u24_at(net, at + 1));
    (void)length;
    at += 4;
    std::array<std::uint8_t, most_level_counts> counts{};
    std::size_t level_count = 0;
    while (level_count < most_level_counts) {
        ROADS_TRY(count, read_u8_at(net, at));
        ++at;
        counts[level_count++] = count & 0x7F;
        if (count & 0x80) break;
    }
    road.references.reserve(counts[0]);
    for (std::size_t level = 0; level < level_count; ++level) {
        if (level > 0) {
            at += 3 * std::uint64_t{counts[level]};
            continue;
        }
        for (std::uint8_t k = 0; k < counts[level]; ++k) {
            ROADS_TRY(index, read_u8_at(net, at));
            ROADS_TRY(subdivision, read_u16_at(net, at + 1));
            road.references.emplace_back(subdivision, index);
            at += 3;
        }
    }
    if ((flags & 0x50) == 0x40) {
        ROADS_TRY(size, read_u8_at(net, at));
        ++at;
        std::uint32_t pointer = 0;
        for (unsigned i = 0; i <= (size & 3u); ++i) {
            ROADS_TRY(byte, read_u8_at(net, at + i));
            pointer |= static_cast<std::uint32_t>(byte) << (8 * i);
        }
        road.nod2_offset = pointer;
        if (nod2.nod && pointer < nod2.length) {
            ROADS_TRY(road_byte, read_u8_at(*nod2.nod, nod2.offset + pointer));
            road.nod2_road_byte = road_byte;
        }
    }
    return road;
}

MapResult<RoutingTile> load_routing_tile(const RoutingTileSource& tile) {
    return load_routing_tile(
        [&tile](std::string_view type) { return read_tile_subfile(tile, type); }, tile_name(tile),
        describe_tile(tile));
}

MapResult<RoutingTile> load_routing_tile(const TileSubfileReader& read, std::string name,
                                         std::string_view description) {
    ROADS_TRY(tre_bytes, read("TRE"));
    ROADS_TRY(tre, read_tre_index(tre_bytes));

    ROADS_TRY(rgn_bytes, read("RGN"));
    const SubfileBytes rgn("RGN", std::move(rgn_bytes));
    if (auto header = check_subfile_header(rgn.bytes(), "RGN", "RGN"); !header) {
        return std::unexpected(header.error());
    }
    ROADS_TRY(data_offset, read_u32_at(rgn, 0x15));
    ROADS_TRY(data_length, read_u32_at(rgn, 0x19));
    if (tre.levels.empty()) return std::unexpected(MapError::message("TRE: no levels"));

    const std::size_t level = routing_level(environment("ROADS_LEVEL"), tre.levels.size());
    ROADS_TRY(lines, read_level_lines(rgn, {data_offset, data_length}, tre, level));

    ROADS_TRY(net_bytes, read("NET"));
    const SubfileBytes net("NET", std::move(net_bytes));
    const std::optional<SubfileBytes> nod_bytes = read_nod_bytes(read, description);
    if (auto header = check_subfile_header(net.bytes(), "NET", "NET"); !header) {
        return std::unexpected(header.error());
    }
    std::optional<Nod2Section> nod;
    if (nod_bytes) {
        ROADS_TRY(section, read_nod2_section(description, *nod_bytes));
        nod = section;
    }
    ROADS_TRY(net1_offset, read_u32_at(net, 0x15));
    ROADS_TRY(shift_byte, read_u8_at(net, 0x1D));
    const unsigned shift = shift_byte & 0x3F;

    const Nod2Section nod2 = nod.value_or(Nod2Section{});
    std::unordered_map<std::uint32_t, NetRoad> roads;
    for (const RgnLine& line : lines) {
        if (!line.net || roads.contains(line.label)) continue;
        ROADS_TRY(position, net_record_position(line.label, shift, net1_offset));
        ROADS_TRY(road, read_net_road(net, position, nod2));
        roads.emplace(line.label, std::move(road));
    }

    RoutingTile result;
    if (nod) {
        std::vector<std::uint32_t> nod2_offsets;
        for (const auto& [offset, road] : roads) {
            if (road.nod2_offset) nod2_offsets.push_back(*road.nod2_offset);
        }
        ROADS_TRY(seeds, read_nod_seed_nodes(*nod->nod, nod2_offsets));
        const NodTileBounds bounds{tre.bounds.north, tre.bounds.east, tre.bounds.south,
                                   tre.bounds.west};
        ROADS_TRY(network, read_nod_network(*nod->nod, seeds, bounds));
        if (network.unreadable_nodes > 0) {
            log_map_problem("tile nodes unreadable",
                            fmt::format("roads: {} routing nodes of the tile {} could not be read; "
                                        "routes there go around them",
                                        network.unreadable_nodes, description));
        }
        result.nod = std::move(network);
    }
    result.name = std::move(name);
    result.tre = std::move(tre);
    result.lines = std::move(lines);
    result.roads = std::move(roads);
    return result;
}

namespace {

struct LoadedTile {
    std::optional<MapResult<RoutingTile>> tile;
    std::vector<HeldLogLines::Line> log;
    std::exception_ptr failure;
    bool ready = false;
};

void load_in_turn(std::span<const RoutingTileSource* const> tiles, const TakeLoadedTile& take) {
    for (std::size_t i = 0; i < tiles.size(); ++i)
        take(i, load_routing_tile(*tiles[i]));
}

}  // namespace

void load_routing_tiles(std::span<const RoutingTileSource* const> tiles, const TakeLoadedTile& take,
                        std::size_t tiles_per_loader) {
    keep_freed_heap_for_reuse();
    // Loading and planning a tile takes longer than merging its plan: on many tiles a few loaders
    // keep the merge fed, each taking the next tile nobody has taken. A loader decodes into fresh
    // memory of its own heap, and on a fresh process faulting that memory in costs about as much
    // as the decoding: a few tiles load faster on the calling thread alone, with far less CPU.
    const std::size_t loader_count =
        std::min({tiles.size() / std::max<std::size_t>(tiles_per_loader, 1),
                  tiles.empty() ? 0 : tiles.size() - 1,
                  std::size_t{std::clamp(usable_cpus(), 2u, most_loaders + 1) - 1}});
    if (loader_count == 0) return load_in_turn(tiles, take);
    const std::size_t most_ahead = loader_count + 2;
    std::vector<LoadedTile> loaded(tiles.size());
    std::mutex mutex;
    std::condition_variable_any changed;
    std::size_t next = 0;   // the first tile nobody has taken to load
    std::size_t taken = 0;  // the tiles handed to `take`
    const auto may_load_next = [&] { return next < tiles.size() && next < taken + most_ahead; };
    // Loads and plans the tile into its slot, the log lines held on the calling thread.
    const auto fill = [&](std::size_t i) {
        LoadedTile& slot = loaded[i];
        try {
            MapResult<RoutingTile> tile = load_routing_tile(*tiles[i]);
            if (tile && tile->nod)
                tile->merge_plan = std::make_shared<TileMergePlan>(plan_tile_merge(*tile));
            slot.tile = std::move(tile);
        } catch (...) {
            slot.failure = std::current_exception();
        }
    };
    // Last, so that leaving early (an exception from `take`) stops and joins the loaders before
    // what they use goes.
    std::vector<std::jthread> loaders;
    const auto load = [&](std::stop_token stop) {
        keep_freed_heap_for_reuse();
        HeldLogLines held;
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock lock(mutex);
                if (!changed.wait(lock, stop,
                                  [&] { return next >= tiles.size() || may_load_next(); }))
                    return;
                if (next >= tiles.size()) return;
                i = next++;
            }
            fill(i);
            loaded[i].log = held.take();
            {
                std::lock_guard lock(mutex);
                loaded[i].ready = true;
            }
            changed.notify_all();
        }
    };
    // Loads the tile here, its log lines held until its turn.
    const auto fill_here = [&](std::size_t i) {
        {
            HeldLogLines held;
            fill(i);
            loaded[i].log = held.take();
        }
        std::lock_guard lock(mutex);
        loaded[i].ready = true;
    };
    // The first tile is loaded here while the loaders start on the next ones.
    next = 1;
    try {
        for (std::size_t k = 0; k < loader_count; ++k)
            loaders.emplace_back(load);
    } catch (const std::system_error&) {
        // Fewer loaders do the same work, only slower; with none it is all done here.
    }
    fill_here(0);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        {
            std::unique_lock lock(mutex);
            // Loading a later tile here would hold up the merge when the loaders bring this
            // one: only a tile nobody has taken yet is loaded here.
            while (!loaded[i].ready) {
                if (next != i) {
                    changed.wait(lock);
                    continue;
                }
                ++next;
                lock.unlock();
                fill_here(i);
                lock.lock();
            }
        }
        LoadedTile slot = std::move(loaded[i]);
        {
            std::lock_guard lock(mutex);
            taken = i + 1;
        }
        changed.notify_all();
        write_held_log_lines(std::move(slot.log));
        if (slot.failure) std::rethrow_exception(slot.failure);
        take(i, std::move(*slot.tile));
    }
}

}  // namespace tarnwick::roads
