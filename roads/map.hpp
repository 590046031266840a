// What kind of Garmin map a path is (ordinary, locked, or in the newer NT format), the map folder
// of a map bundle, and the tile folders in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "roads/img.hpp"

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
