// Opening a map for drawing, its tiles' labels, and decoding its parts through the part cache.
#include <algorithm>
#include <cassert>

#include <fmt/format.h>

#include "roads/log.hpp"
#include "roads/map.hpp"

namespace tarnwick::roads {

namespace fs = std::filesystem;

namespace {

std::unexpected<MapError> fail(std::string text) {
    return std::unexpected(MapError::message(std::move(text)));
}

// The last component without its last extension; a leading dot is no extension.
std::string file_stem_text(const fs::path& path) {
    const std::string name = last_component_text(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

using detail::has_extension;
using detail::is_folder;

struct FolderTile {
    fs::path folder;
    TileFilesSource files;
};

// A tile folder's first TRE, RGN and LBL entries; none without a TRE and an RGN.
std::optional<TileFilesSource> tile_files(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return std::nullopt;
    std::optional<fs::path> tre;
    std::optional<fs::path> rgn;
    std::optional<fs::path> lbl;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) break;
        const fs::path& entry = entries->path();
        if (!tre && has_extension(entry, "TRE")) tre = entry;
        if (!rgn && has_extension(entry, "RGN")) rgn = entry;
        if (!lbl && has_extension(entry, "LBL")) lbl = entry;
    }
    if (!tre || !rgn) return std::nullopt;
    return TileFilesSource{*tre, *rgn, lbl};
}

MapResult<std::vector<std::pair<std::string, TileSource>>> folder_tile_sources(
    const fs::path& path) {
    const auto map_folder = find_map_folder(path);
    if (!map_folder) {
        return fail(
            fmt::format("{}: not a Garmin map folder (no Info.xml in it)", path_text(path)));
    }
    std::vector<FolderTile> found;
    std::error_code error;
    fs::directory_iterator products(*map_folder, error);
    if (error) {
        write_maps_log(true, fmt::format("map: could not list {}: {}", path_text(*map_folder),
                                         error.message()));
    } else {
        for (; products != fs::directory_iterator(); products.increment(error)) {
            if (error) break;
            if (!is_folder(*products)) continue;
            std::error_code listing;
            fs::directory_iterator entries(products->path(), listing);
            if (listing) {
                log_map_problem("map folder unlisted",
                                fmt::format("map: could not list {}: {}; its tiles are not drawn",
                                            path_text(products->path()), listing.message()));
                continue;
            }
            for (; entries != fs::directory_iterator(); entries.increment(listing)) {
                if (listing) break;
                if (!is_folder(*entries)) continue;
                if (auto files = tile_files(entries->path()))
                    found.push_back({entries->path(), std::move(*files)});
            }
        }
    }
    std::sort(found.begin(), found.end(),
              [](const FolderTile& a, const FolderTile& b) { return a.folder < b.folder; });
    std::vector<std::pair<std::string, TileSource>> sources;
    for (auto& tile : found)
        sources.emplace_back(last_component_text(tile.folder), std::move(tile.files));
    return sources;
}

MapResult<std::vector<std::pair<std::string, TileSource>>> container_tile_sources(
    const fs::path& path) {
    ROADS_TRY(opened, open_img_container(path));
    ROADS_TRY(file, ImgFile::open(path));
    const auto container = std::make_shared<const ImgContainer>(std::move(opened));
    const auto shared_file = std::make_shared<SharedImgFile>(std::move(file));
    std::vector<std::pair<std::string, TileSource>> sources;
    for (auto& name : container_tile_names(*container))
        sources.emplace_back(name, ContainerTileSource{name, container, shared_file});
    return sources;
}

std::vector<std::size_t> drawable_levels(const TreIndex& tre) {
    std::vector<bool> drawn(tre.levels.size(), false);
    for (const Subdivision& subdivision : tre.subdivisions) {
        if (subdivision.kinds != 0 && subdivision.level < drawn.size())
            drawn[subdivision.level] = true;
    }
    std::vector<std::size_t> levels;
    for (std::size_t level = 0; level < drawn.size(); ++level) {
        if (drawn[level]) levels.push_back(level);
    }
    return levels;
}

// None when the tile has nothing to draw.
MapResult<std::optional<DrawingTile>> read_drawing_tile(std::string name, TileSource source) {
    ROADS_TRY(tre_bytes, read_tile_source_subfile(source, "TRE"));
    if (!tre_bytes) return fail(fmt::format("{}: no TRE", name));
    ROADS_TRY(tre, read_tre_index(*tre_bytes));

    ROADS_TRY(header, read_tile_source_rgn_range(source, 0, 29));
    ROADS_CHECK(check_subfile_header(header, "RGN", "RGN"));
    const SubfileBytes rgn("RGN", std::move(header));
    ROADS_TRY(data_offset, read_u32_at(rgn, 0x15));
    ROADS_TRY(data_length, read_u32_at(rgn, 0x19));

    auto levels = drawable_levels(tre);
    if (levels.empty()) return std::nullopt;
    return DrawingTile{.name = std::move(name),
                       .tre = std::move(tre),
                       .drawable_levels = std::move(levels),
                       .source = std::move(source),
                       .rgn_data_offset = data_offset,
                       .rgn_data_length = data_length};
}

std::uint8_t coarsest_bits(const DrawingTile& tile) {
    std::uint8_t bits = 0xFF;
    for (const std::size_t level : tile.drawable_levels)
        bits = std::min(bits, tile.tre.levels[level].bits);
    return bits;
}

// The first tile drawn entirely coarser than every other tile.
std::optional<std::size_t> find_overview(const std::vector<DrawingTile>& tiles) {
    if (tiles.size() < 2) return std::nullopt;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        bool coarser = true;
        for (std::size_t j = 0; j < tiles.size() && coarser; ++j) {
            if (j != i && finest_drawable_bits(tiles[i]) >= coarsest_bits(tiles[j]))
                coarser = false;
        }
        if (coarser) return i;
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> container_tile_names(const ImgContainer& container) {
    std::vector<std::string> names;
    for (const auto& [key, subfile] : container.directory) {
        if (!key.ends_with(".TRE")) continue;
        std::string name = key.substr(0, key.size() - 4);
        if (img_has_tile_rgn(container, name)) names.push_back(std::move(name));
    }
    return names;
}

MapResult<std::unique_ptr<DrawingMap>> open_map_for_drawing(const fs::path& path) {
    const std::string stem = file_stem_text(path);
    switch (classify_garmin_map(path)) {
        case MapKind::Locked:
            return fail(fmt::format("{} is a locked Garmin map, which cannot be drawn", stem));
        case MapKind::NtFormat:
            return fail(
                fmt::format("{} is in Garmin's newer NT format, which cannot be drawn", stem));
        case MapKind::Ordinary:
            break;
    }
    std::error_code error;
    auto sources =
        fs::is_regular_file(path, error) ? container_tile_sources(path) : folder_tile_sources(path);
    if (!sources) return std::unexpected(sources.error());

    auto map = std::make_unique<DrawingMap>();
    map->name = stem;
    for (auto& [name, source] : *sources) {
        const std::string display = describe_tile_source(source, name);
        auto tile = read_drawing_tile(name, std::move(source));
        if (!tile) {
            const std::string text = tile.error().text();
            log_map_problem("map tile unreadable",
                            fmt::format("map: the tile {} cannot be drawn: {}; the map is drawn "
                                        "without it",
                                        display, text));
            map->left_out.emplace_back(display, text);
            continue;
        }
        if (*tile) map->tiles.push_back(std::move(**tile));
    }
    if (map->tiles.empty())
        return fail(fmt::format("{}: no map tiles that can be drawn in it", path_text(path)));
    map->overview = find_overview(map->tiles);
    write_maps_log(false, fmt::format("map: drawing {}: {} tiles{}{}", map->name,
                                      map->tiles.size() - (map->overview ? 1 : 0),
                                      map->overview ? " and an overview" : "",
                                      map->left_out.empty()
                                          ? std::string()
                                          : fmt::format("; {} left out", map->left_out.size())));
    for (std::size_t i = 0; i < map->tiles.size(); ++i) {
        if (i != map->overview) map->place_index.waiting_tiles.push_back(i);
    }
    map->place_index.total = map->place_index.waiting_tiles.size();
    return map;
}

std::size_t finest_drawable_level(const DrawingTile& tile) {
    assert(!tile.drawable_levels.empty());
    std::size_t best = tile.drawable_levels.front();
    for (const std::size_t level : tile.drawable_levels) {
        if (tile.tre.levels[level].bits >= tile.tre.levels[best].bits) best = level;
    }
    return best;
}

std::uint8_t finest_drawable_bits(const DrawingTile& tile) {
    return tile.tre.levels[finest_drawable_level(tile)].bits;
}

std::shared_ptr<const LblLabels> tile_labels(const DrawingTile& tile) {
    detail::TileLabelsOnce& slot = *tile.labels;
    std::call_once(slot.once, [&] { slot.labels = load_tile_labels(tile.source, tile.name); });
    return slot.labels;
}

std::uint64_t part_cost(const MapPart& part) {
    std::uint64_t cost = 64 + 24 * std::uint64_t{part.points.size()};
    for (const auto* shapes : {&part.lines, &part.areas}) {
        for (const RgnLine& shape : *shapes)
            cost += 48 + 8 * std::uint64_t{shape.points.size()};
    }
    return cost;
}

MapResult<MapPart> read_map_part(const DrawingTile& tile, std::size_t part) {
    assert(part < tile.tre.subdivisions.size());
    const Subdivision& subdivision = tile.tre.subdivisions[part];
    if (subdivision.level >= tile.tre.levels.size())
        return fail("a part on a level the map does not have");
    const int shift = level_shift(tile.tre.levels[subdivision.level].bits);
    const std::uint64_t start = std::uint64_t{tile.rgn_data_offset} + subdivision.rgn_offset;
    const std::uint64_t end =
        std::uint64_t{tile.rgn_data_offset} + (part + 1 < tile.tre.subdivisions.size()
                                                   ? tile.tre.subdivisions[part + 1].rgn_offset
                                                   : tile.rgn_data_length);
    if (end < start)
        return fail(fmt::format("its data runs backwards ({:#x} to {:#x})", start, end));
    ROADS_TRY(bytes, read_tile_source_rgn_range(tile.source, start, end - start));
    const SubfileBytes rgn("RGN", std::move(bytes));
    ROADS_TRY(ranges, split_subdivision_parts(rgn, 0, rgn.size(), subdivision.kinds));

    MapPart result;
    for (const auto& range : {ranges.points, ranges.indexed_points}) {
        if (!range) continue;
        ROADS_TRY(points, read_rgn_points(rgn, range->start, range->end, subdivision, shift));
        result.points.insert(result.points.end(), points.points.begin(), points.points.end());
    }
    if (ranges.polylines) {
        ROADS_TRY(lines, read_rgn_lines(rgn, ranges.polylines->start, ranges.polylines->end,
                                        subdivision, shift, false));
        result.lines = std::move(lines.lines);
    }
    if (ranges.polygons) {
        ROADS_TRY(areas, read_rgn_lines(rgn, ranges.polygons->start, ranges.polygons->end,
                                        subdivision, shift, true));
        result.areas = std::move(areas.lines);
    }
    return result;
}

std::shared_ptr<const MapPart> get_map_part(const DrawingMap& map, std::size_t tile,
                                            std::size_t part) {
    assert(tile < map.tiles.size());
    const PartKey key{tile, part};
    PartCache& cache = map.part_cache;
    {
        const std::lock_guard lock(map.part_cache_mutex);
        if (const auto found = cache.parts.find(key); found != cache.parts.end()) {
            cache.recency.splice(cache.recency.end(), cache.recency, found->second.in_recency);
            return found->second.part;
        }
    }
    const DrawingTile& drawing_tile = map.tiles[tile];
    auto read = read_map_part(drawing_tile, part);
    if (!read) {
        log_map_problem("map subdivision unreadable",
                        fmt::format("map: part {} of the tile {} cannot be read: {}; drawn "
                                    "without it",
                                    drawing_tile.tre.subdivisions[part].number,
                                    describe_tile_source(drawing_tile.source, drawing_tile.name),
                                    read.error().text()));
    }
    auto decoded = std::make_shared<const MapPart>(read ? std::move(*read) : MapPart{});
    const std::uint64_t cost = part_cost(*decoded);

    const std::lock_guard lock(map.part_cache_mutex);
    cache.bytes_held += cost;
    if (const auto found = cache.parts.find(key); found != cache.parts.end()) {
        cache.bytes_held -= part_cost(*found->second.part);
        found->second.part = decoded;
    } else {
        cache.recency.push_back(key);
        cache.parts.emplace(key, PartCache::Entry{decoded, std::prev(cache.recency.end())});
    }
    while (cache.bytes_held > cache.budget && cache.recency.size() >= 2) {
        const auto oldest = cache.parts.find(cache.recency.front());
        assert(oldest != cache.parts.end());
        cache.bytes_held -= part_cost(*oldest->second.part);
        cache.parts.erase(oldest);
        cache.recency.pop_front();
    }
    return decoded;
}

}  // namespace tarnwick::roads
