// What a file's name alone says about it as a map: a Garmin map, one of the GPS's own map or
// unlock files, or another program's map format. Nothing here opens a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick::core {

enum class MapFileNameKind : std::uint8_t {
    GarminMap,
    // The GPS's built-in maps and unlock files: never replaced from here.
    GpsOwn,
    // Picture maps and tile databases of other programs.
    OtherFormat,
    Other,
};

// Judged on the bare file name, lower-cased: the GPS's own names are known only as whole names,
// so a name with a folder in front is judged by its extension alone.
MapFileNameKind classify_map_file_name(std::string_view file_name);

// Only the letters a to z changed: for the ASCII names and types of map files.
std::string ascii_upper_case(std::string_view text);

// The last component of the path as text, invalid Unicode replaced; the whole path's text when
// it has no last component.
std::string path_to_text(const std::filesystem::path& path);

}  // namespace tarnwick::core
