// Which basemap the page draws under the planner's map: the newest PMTiles archive of the Maps
// folder, served by the tiles scheme, else the online source the user wrote as `mapUrl`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tarnwick::app {

// Where the page reaches the tiles scheme. The webview here will not take "http" as a scheme of
// the program's own, so the scheme is addressed by its own name rather than as tiles.localhost.
inline constexpr std::string_view tiles_origin = "tiles://localhost/";

struct MapSourceAnswer {
    std::optional<std::string> url;
    bool offline = false;

    bool operator==(const MapSourceAnswer&) const = default;
};

// {"url": text or null, "offline": flag}.
core::JsonValue map_source_json(const MapSourceAnswer& answer);

struct MapsFolderEntry {
    std::filesystem::path path;
    // 100-nanosecond intervals since 1601-01-01, as the listing reports the entry's last write.
    std::int64_t last_write = 0;
};

// The first archive becomes the best; a later one replaces it unless it is older.
std::optional<MapsFolderEntry> keep_newest_maps_archive(std::optional<MapsFolderEntry> best,
                                                        MapsFolderEntry next);
// Entries whose extension is exactly "pmtiles"; the newest, ties to the one listed last.
std::optional<MapsFolderEntry> find_newest_pmtiles(std::span<const MapsFolderEntry> listing);

// Letters, digits, '-', '.' and '_' stay; every other byte becomes %XX.
std::string percent_encode_file_name(std::string_view name);

// The setting `mapUrl` as text, read under the model lock by whoever wires it.
using MapUrlSetting = std::function<std::optional<std::string>()>;

// Lists the local data folder's Maps folder; never fails (problems are logged).
MapSourceAnswer map_source(const std::filesystem::path& local_folder, const MapUrlSetting& map_url);

}  // namespace tarnwick::app
