/*
 * Sorts a file name into a map kind by lower-casing it once and trying fixed lists in order, whole
 * names first and then extensions, and holds two helpers that turn names and paths into text.
 */
#include "core/map_file_names.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"

namespace tarnwick::core {

namespace {

// Entries in these four lists must be lower case, since they are compared with a lower-cased name;
// the extensions carry no dot.
constexpr std::array<std::string_view, 4> gps_own_names = {"gmapprom.img", "gmapprom1.img",
                                                           "gmapbmap.img", "gmap3d.img"};
constexpr std::array<std::string_view, 2> gps_own_extensions = {"gma", "unl"};
constexpr std::array<std::string_view, 3> garmin_extensions = {"img", "gmap", "gmapi"};
constexpr std::array<std::string_view, 12> other_format_extensions = {
    "jnx",  "kmz",  "qct",  "qc3",   "ecw",     "map",
    "rmap", "ozf2", "ozf3", "ozfx3", "mbtiles", "sqlitedb"};

template <std::size_t n>
bool is_one_of(std::string_view text, const std::array<std::string_view, n>& texts) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace

MapFileNameKind classify_map_file_name(std::string_view file_name) {
    const std::string name = unicode_lower_case(file_name);
    // Must come before the extension tests: gmapprom.img would otherwise match img below and be
    // reported as GarminMap.
    if (is_one_of(name, gps_own_names)) return MapFileNameKind::GpsOwn;
    const std::string_view extension = file_extension_of(name);
    if (extension.empty()) return MapFileNameKind::Other;
    if (is_one_of(extension, gps_own_extensions)) return MapFileNameKind::GpsOwn;
    if (is_one_of(extension, garmin_extensions)) return MapFileNameKind::GarminMap;
    if (is_one_of(extension, other_format_extensions)) return MapFileNameKind::OtherFormat;
    return MapFileNameKind::Other;
}

std::string ascii_upper_case(std::string_view text) {
    std::string out(text);
    // Bytes of multi-byte UTF-8 characters lie outside a to z, so they pass through unchanged.
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string path_to_text(const std::filesystem::path& path) {
    return utf8_lossy(file_name_of_path(path));
}

}  // namespace tarnwick::core
