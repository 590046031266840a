/*
 * Decides what kind of map a path holds and finds the folders a map bundle is made of. A regular
 * file is opened as a container and anything else is walked as a bundle; both ways look for a GMP
 * tile and let the header of the first one found decide for the whole map. File system calls take
 * error codes rather than throw, and a folder that cannot be listed is logged and passed over.
 */
#include "roads/map.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "roads/log.hpp"

namespace tarnwick::roads {

namespace fs = std::filesystem;

namespace detail {

bool has_extension(const fs::path& entry, std::string_view extension) {
    const std::string name = entry.filename().string();
    const auto found = file_name_extension(name);
    return found && equals_ignoring_ascii_case(*found, extension);
}

// Follows links, so a link to a folder counts as a folder here, unlike in the bundle walk below.
bool is_folder(const fs::directory_entry& entry) {
    std::error_code error;
    return entry.is_directory(error) && !error;
}

}  // namespace detail

namespace {

using detail::has_extension;
using detail::is_folder;

void log_error(std::string_view text) {
    write_maps_log(true, text);
}

// The system's own words for a file error; the whole message otherwise.
std::string error_detail(const MapError& error) {
    return error.is_file_error() ? error.error().message() : error.text();
}

MapKind kind_from_header_test(const MapResult<SubfileLockAndFormat>& flags,
                              std::string_view tested) {
    // A GMP tile has already been found when this is called, so an unreadable header still answers
    // NT format rather than ordinary. Only a lock state of exactly 1 means locked.
    if (!flags) {
        log_error(fmt::format("maps: could not read {} to see whether the map is locked: {}",
                              tested, error_detail(flags.error())));
        return MapKind::NtFormat;
    }
    return flags->lock_state == 1 ? MapKind::Locked : MapKind::NtFormat;
}

MapKind classify_container(const fs::path& path) {
    const auto container = open_img_container(path);
    if (!container) {
        log_error(fmt::format("maps: could not open {} to look for NT tiles: {}", path.string(),
                              error_detail(container.error())));
        return MapKind::Ordinary;
    }
    const auto names = container_nt_tile_names(*container);
    if (names.empty()) return MapKind::Ordinary;
    // Two layers to tell apart: a failed read is logged and still counts as NT, since the
    // directory lists the tile, while a read that succeeds without giving any bytes counts as
    // ordinary.
    const auto bytes = read_img_subfile(*container, names.front(), "GMP");
    if (!bytes) {
        log_error(fmt::format("maps: could not read the NT tile {} of {}: {}", names.front(),
                              path.string(), error_detail(bytes.error())));
        return MapKind::NtFormat;
    }
    if (!*bytes) return MapKind::Ordinary;
    return kind_from_header_test(read_map_lock_and_format_flags(read_at_bytes(**bytes)),
                                 names.front());
}

// A real folder, not a link to one: links are never followed into, so a link back up the tree
// cannot make the walk endless.
bool is_folder_itself(const fs::directory_entry& entry) {
    std::error_code error;
    const auto status = entry.symlink_status(error);
    return !error && fs::is_directory(status);
}

// Looks at the entry itself first and only then at its target. A link to a file is not caught
// here, so a linked GMP file can still be tested as a tile.
bool is_link_to_folder(const fs::directory_entry& entry) {
    std::error_code error;
    const auto own = entry.symlink_status(error);
    if (error || !fs::is_symlink(own)) return false;
    return fs::is_directory(entry.status(error)) && !error;
}

MapKind classify_bundle(const fs::path& path) {
    const auto map_folder = find_map_folder(path);
    if (!map_folder) return MapKind::Ordinary;
    // Folders still to be walked, kept on a stack instead of recursing, so deep nesting cannot
    // exhaust the call stack.
    std::vector<fs::path> stack = {*map_folder};
    while (!stack.empty()) {
        const fs::path folder = std::move(stack.back());
        stack.pop_back();
        std::error_code error;
        fs::directory_iterator entries(folder, error);
        if (error) {
            log_error(fmt::format("maps: could not list {} to look for NT tiles: {}",
                                  folder.string(), error.message()));
            continue;
        }
        for (; entries != fs::directory_iterator(); entries.increment(error)) {
            if (error) break;
            const fs::directory_entry& entry = *entries;
            // Folders are tested before the extension, so a folder whose name ends in GMP is
            // walked, not read as a tile.
            if (is_folder_itself(entry)) {
                stack.push_back(entry.path());
            } else if (!is_link_to_folder(entry) && has_extension(entry.path(), "GMP")) {
                // The first GMP file met ends the walk. Directory order is unspecified, so which
                // tile that is may differ between systems.
                return kind_from_header_test(test_map_file_lock_and_format(entry.path()),
                                             entry.path().string());
            }
        }
    }
    return MapKind::Ordinary;
}

}  // namespace

MapKind classify_garmin_map(const fs::path& path) {
    std::error_code error;
    // A missing path is not a regular file either: it goes on to the bundle branch, finds no map
    // folder and comes out as ordinary.
    if (fs::is_regular_file(path, error)) return classify_container(path);
    return classify_bundle(path);
}

std::optional<fs::path> find_map_folder(const fs::path& path) {
    std::error_code error;
    // The path itself wins over its children; otherwise only its direct children are tried, not
    // deeper folders.
    if (fs::is_regular_file(path / "Info.xml", error)) return path;
    fs::directory_iterator entries(path, error);
    if (error) {
        std::error_code ignored;
        // A path that is missing or is not a folder gives no log line; only a real folder that
        // cannot be listed does.
        if (fs::is_directory(path, ignored)) {
            log_error(fmt::format("maps: could not list {}: {}", path.string(), error.message()));
        }
        return std::nullopt;
    }
    std::vector<fs::path> found;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) break;
        std::error_code ignored;
        if (fs::is_regular_file(entries->path() / "Info.xml", ignored)) {
            found.push_back(entries->path());
        }
    }
    if (found.empty()) return std::nullopt;
    // Directory order is unspecified, so the smallest path is taken to give the same answer each
    // time: with Info.xml in both "b" and "a", "a" is chosen.
    return *std::min_element(found.begin(), found.end());
}

// Tiles are sought exactly two levels down, as map folder, product folder, tile folder. The result
// is sorted, so it does not depend on listing order.
std::vector<fs::path> list_tile_folders(const fs::path& map_folder) {
    std::vector<fs::path> tiles;
    std::error_code error;
    fs::directory_iterator products(map_folder, error);
    if (error) {
        log_error(fmt::format("maps: could not list {}: {}", map_folder.string(), error.message()));
        return tiles;
    }
    for (; products != fs::directory_iterator(); products.increment(error)) {
        if (error) break;
        if (!is_folder(*products)) continue;
        const fs::path product = products->path();
        std::error_code listing;
        fs::directory_iterator entries(product, listing);
        if (listing) {
            log_error(fmt::format("maps: could not list {}: {}; its tiles are left out",
                                  product.string(), listing.message()));
            continue;
        }
        for (; entries != fs::directory_iterator(); entries.increment(listing)) {
            if (listing) break;
            if (!is_folder(*entries)) continue;
            // A tile folder needs both a TRE and a NOD file. When the first check fails the second
            // is not made, so a folder that cannot be listed is normally logged once, not twice.
            if (folder_has_extension(entries->path(), "TRE") &&
                folder_has_extension(entries->path(), "NOD")) {
                tiles.push_back(entries->path());
            }
        }
    }
    std::sort(tiles.begin(), tiles.end());
    return tiles;
}

bool folder_has_extension(const fs::path& folder, std::string_view extension) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
        // The kind is a fixed text without the folder's name, so all such folders share one count
        // and a map full of them leaves few lines.
        log_map_problem("tile folder unlisted",
                        fmt::format("maps: could not list the tile folder {}: {}; it is left out",
                                    folder.string(), error.message()));
        return false;
    }
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) break;
        if (has_extension(entries->path(), extension)) return true;
    }
    return false;
}

std::vector<std::string> container_nt_tile_names(const ImgContainer& container) {
    std::vector<std::string> names;
    for (const auto& [key, subfile] : container.directory) {
        // The match is case-sensitive, unlike the file extension test above. Cutting four
        // characters drops the dot and extension: "12345678.GMP" gives "12345678".
        if (key.ends_with(".GMP")) names.push_back(key.substr(0, key.size() - 4));
    }
    return names;
}

}  // namespace tarnwick::roads
