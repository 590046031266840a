// The two Garmin files of a bundle that say which tiles make up the map (the MDX map index and
// each sub-product's TDB tile list), and the tests that call a bundle locked. Both files are
// optional: what cannot be read only widens what is taken.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/map_bundle.hpp"

namespace tarnwick::core {

struct TdbTileNames {
    std::optional<std::string> overview_name;
    std::map<std::uint32_t, std::string> tile_names;
    bool operator==(const TdbTileNames&) const = default;
};

// The whole index file, or none when it cannot be read (logged).
std::optional<std::vector<std::uint8_t>> read_map_index_file(const std::filesystem::path& root,
                                                             std::string_view index_text);

// The tile numbers of that family; none when the bytes are no index or hold no such record.
std::optional<std::set<std::uint32_t>> collect_index_tiles(std::span<const std::uint8_t> bytes,
                                                           std::int64_t family_id);
std::optional<std::set<std::uint32_t>> tiles_of_product_in_index(std::int64_t family_id,
                                                                 std::vector<std::uint8_t> bytes);

// Never fails: blocks it does not know, and blocks too short to name anything, are skipped.
TdbTileNames parse_tdb_tile_names(std::span<const std::uint8_t> bytes);

// Whether the first TRE or GMP subfile of the tile carries the locked flag; unreadable counts as
// not locked (logged).
bool bundle_first_tile_is_locked(const MapBundleTile& tile);

// Whether a .gma or .unl file lies anywhere below the folder; links are not followed.
bool folder_has_unlock_files(const std::filesystem::path& folder);

}  // namespace tarnwick::core
