// What kind of Garmin map a path is (ordinary, locked, or in the newer NT format), the map folder
// of a map bundle, and the tile folders in it; and maps opened for drawing: their tiles, parts,
// web-map tiles and contour lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "roads/img.hpp"
#include "roads/lbl.hpp"
#include "roads/places.hpp"
#include "roads/rgn.hpp"
#include "roads/tre.hpp"

namespace tarnwick::roads {

enum class MapKind : std::uint8_t {
    NtFormat = 0,
    Locked = 1,
    Ordinary = 2,
};

// Never fails: what goes wrong is logged and decided in favour of letting the opener report it.
MapKind classify_garmin_map(const std::filesystem::path& path);
std::optional<std::filesystem::path> find_map_folder(const std::filesystem::path& path);
std::vector<std::filesystem::path> list_tile_folders(const std::filesystem::path& map_folder);
bool folder_has_extension(const std::filesystem::path& folder, std::string_view extension);
std::vector<std::string> container_nt_tile_names(const ImgContainer& container);

}  // namespace tarnwick::roads

// ---- Maps opened for drawing ----

namespace tarnwick::roads {

namespace detail {
// Whether a file name's extension is this one, ignoring ASCII case.
bool has_extension(const std::filesystem::path& entry, std::string_view extension);
bool is_folder(const std::filesystem::directory_entry& entry);

// A tile's labels, loaded by the first thread that needs them while the others wait.
struct TileLabelsOnce {
    std::once_flag once;
    std::shared_ptr<const LblLabels> labels;
};
}  // namespace detail

struct DrawingTile {
    std::string name;
    TreIndex tre;
    std::vector<std::size_t> drawable_levels;  // level indices, in level order; never empty
    TileSource source;
    std::uint32_t rgn_data_offset = 0;
    std::uint32_t rgn_data_length = 0;
    std::shared_ptr<detail::TileLabelsOnce> labels = std::make_shared<detail::TileLabelsOnce>();
};

// The points, lines and areas of one subdivision of a drawing tile.
struct MapPart {
    std::vector<RgnPoint> points;
    std::vector<RgnLine> lines;
    std::vector<RgnLine> areas;
};

inline constexpr std::uint64_t kPartCacheBudget = 200ull * 1024 * 1024;

struct PartKey {
    std::size_t tile = 0;
    std::size_t part = 0;
    bool operator==(const PartKey&) const = default;
};

struct PartKeyHash {
    std::size_t operator()(const PartKey& key) const {
        return std::hash<std::size_t>()(key.tile * 0x9E3779B97F4A7C15ull ^ key.part);
    }
};

// Decoded parts, least recently used first in the recency list, within a soft memory budget.
struct PartCache {
    struct Entry {
        std::shared_ptr<const MapPart> part;
        std::list<PartKey>::iterator in_recency;
    };
    std::list<PartKey> recency;
    std::unordered_map<PartKey, Entry, PartKeyHash> parts;
    std::uint64_t bytes_held = 0;
    std::uint64_t budget = kPartCacheBudget;
};

// A Garmin map opened for drawing, shared between threads: only the part cache and the place
// index change after opening, each behind its own mutex (never both held at once), and each
// tile's labels once.
struct DrawingMap {
    std::optional<std::size_t> overview;
    std::string name;
    std::vector<DrawingTile> tiles;
    std::vector<std::pair<std::string, std::string>> left_out;  // display name, error text
    mutable std::mutex part_cache_mutex;
    mutable PartCache part_cache;
    mutable std::mutex place_index_mutex;
    mutable PlaceIndexFill place_index;
};

MapResult<std::unique_ptr<DrawingMap>> open_map_for_drawing(const std::filesystem::path& path);
std::vector<std::string> container_tile_names(const ImgContainer& container);

// The most detailed drawable level (the last of equals), and its bits.
std::size_t finest_drawable_level(const DrawingTile& tile);
std::uint8_t finest_drawable_bits(const DrawingTile& tile);

// The tile's labels, loaded on first need; null when the tile has none.
std::shared_ptr<const LblLabels> tile_labels(const DrawingTile& tile);

// The estimate of what a part holds in memory.
std::uint64_t part_cost(const MapPart& part);
MapResult<MapPart> read_map_part(const DrawingTile& tile, std::size_t part);
// Never fails: a part that cannot be read is an empty part.
std::shared_ptr<const MapPart> get_map_part(const DrawingMap& map, std::size_t tile,
                                            std::size_t part);

// ---- Web-map tiles and contour lines ----

struct TileShape {
    std::vector<float> points;  // x0, y0, x1, y1, ... in 256-pixel tile coordinates
    std::uint32_t kind = 0;
};

struct TilePlace {
    std::optional<std::string> label;
    std::uint32_t type = 0;
    float x = 0;
    float y = 0;
    std::uint8_t category = 0;
    std::uint8_t priority = 0;
};

struct TileFeatures {
    std::vector<TileShape> areas;
    std::vector<TileShape> lines;
    std::vector<TilePlace> places;
};

struct MapLine {
    double height = 0;                              // whole metres
    std::vector<std::pair<double, double>> points;  // latitude, longitude in degrees
};

TileFeatures draw_map_tile(const DrawingMap& map, std::uint32_t z, std::uint32_t x,
                           std::uint32_t y);
std::vector<MapLine> collect_map_lines_in_box(const DrawingMap& map, double south, double west,
                                              double north, double east);
// Map-unit points (latitude, longitude) as pixels of tile (x, y) at n tiles a side.
std::vector<float> project_to_tile(std::span<const std::pair<std::int32_t, std::int32_t>> points,
                                   double n, std::uint32_t x, std::uint32_t y);

}  // namespace tarnwick::roads
