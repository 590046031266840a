/*
 * Works out which tiles belong to a product, what they are called and whether the map is locked.
 * The index travels from read_map_index_file, which yields its bytes, to collect_index_tiles,
 * which keeps the tile numbers of one family; the TDB parser and the two lock tests stand apart
 * from that path. No state is kept between calls, and both parsers check the remaining length
 * before they read little-endian fields.
 */
#include "core/map_index.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "roads/bytes.hpp"
#include "roads/img.hpp"

namespace tarnwick::core {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t index_header_bytes = 14;
constexpr std::uint32_t least_index_record_bytes = 12;
constexpr std::size_t tdb_name_offset = 24;
constexpr std::uint8_t tdb_overview_block = 0x42;
constexpr std::uint8_t tdb_tile_block = 0x4C;

// Does no bounds check, as only a pointer is passed on: the caller must make sure that two bytes
// exist from `at`.
std::uint16_t u16_le(std::span<const std::uint8_t> bytes, std::size_t at) {
    return roads::u16_unchecked(bytes.data() + at);
}

std::uint32_t u32_le(std::span<const std::uint8_t> bytes, std::size_t at) {
    return roads::u32_unchecked(bytes.data() + at);
}

// A name up to its first NUL, in Windows-1252; a byte the code page leaves undefined empties it.
std::string tdb_name(std::span<const std::uint8_t> bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    return decode_windows_1252_bytes(bytes.first(static_cast<std::size_t>(end - bytes.begin())))
        .value_or(std::string());
}

std::string lower_extension(const fs::path& path) {
    return unicode_lower_case(file_extension_of(path.filename().string()));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> read_map_index_file(const fs::path& root,
                                                             std::string_view index_text) {
    const auto log_unread = [&](std::string_view error) {
        send_to_core_log_sink(fmt::format(
            "maps: could not read the map's index {} in {}: {}; every tile in its folders is taken",
            index_text, root.string(), error));
    };
    // The root is passed as the base too, so the text is resolved from the bundle's top folder.
    const auto path = join_relative_path(root, root, index_text);
    if (!path) {
        log_unread("it lies outside the map's folder");
        return std::nullopt;
    }
    auto bytes = roads::read_whole_file(*path);
    if (!bytes) {
        log_unread(bytes.error().is_file_error() ? bytes.error().error().message()
                                                 : bytes.error().text());
        return std::nullopt;
    }
    return std::move(*bytes);
}

std::optional<std::set<std::uint32_t>> collect_index_tiles(std::span<const std::uint8_t> bytes,
                                                           std::int64_t family_id) {
    // The size test comes first so that the four-byte compare and the header reads below, the last
    // ending at 10 + 4 = 14, stay in bounds.
    if (bytes.size() < index_header_bytes || !std::equal(bytes.begin(), bytes.begin() + 4, "Midx"))
        return std::nullopt;
    const std::uint32_t record_bytes = u32_le(bytes, 6);
    const std::uint32_t count = u32_le(bytes, 10);
    if (record_bytes < least_index_record_bytes) return std::nullopt;
    std::set<std::uint32_t> tiles;
    std::size_t at = index_header_bytes;
    for (std::uint32_t i = 0; i < count; ++i) {
        // A cut-off last record still counts when its first 12 bytes are there. With 16-byte
        // records in 42 bytes, the second starts at 30, has 12 left and is read; the stride check
        // below then ends the loop before `at` can pass the end.
        if (at > bytes.size() || bytes.size() - at < least_index_record_bytes) break;
        if (family_id >= 0 && family_id <= 0xFFFF && u16_le(bytes, at + 6) == family_id)
            tiles.insert(u32_le(bytes, at + 8));
        if (bytes.size() - at < record_bytes) break;
        at += record_bytes;
    }
    if (tiles.empty()) return std::nullopt;
    return tiles;
}

std::optional<std::set<std::uint32_t>> tiles_of_product_in_index(std::int64_t family_id,
                                                                 std::vector<std::uint8_t> bytes) {
    return collect_index_tiles(bytes, family_id);
}

TdbTileNames parse_tdb_tile_names(std::span<const std::uint8_t> bytes) {
    TdbTileNames names;
    std::size_t at = 0;
    // The subtraction cannot wrap, because `end` is clipped to the size. A block is a type byte, a
    // two-byte length and a body: length 30 at offset 0 puts the next block at 33.
    while (bytes.size() - at >= 3) {
        const std::uint8_t type = bytes[at];
        const std::size_t length = u16_le(bytes, at + 1);
        const std::size_t end = std::min(at + 3 + length, bytes.size());
        const auto body = bytes.subspan(at + 3, end - (at + 3));
        // More than 24 bytes leaves at least one for the name and also covers the four-byte tile
        // number at 0.
        if (body.size() > tdb_name_offset) {
            if (type == tdb_overview_block) {
                names.overview_name = tdb_name(body.subspan(tdb_name_offset));
            } else if (type == tdb_tile_block) {
                names.tile_names[u32_le(body, 0)] = tdb_name(body.subspan(tdb_name_offset));
            }
        }
        at = end;
    }
    return names;
}

bool bundle_first_tile_is_locked(const MapBundleTile& tile) {
    for (const auto& file : tile.files) {
        const std::string extension = std::string(file_extension_of(file.filename().string()));
        if (!roads::equals_ignoring_ascii_case(extension, "TRE") &&
            !roads::equals_ignoring_ascii_case(extension, "GMP"))
            continue;
        // With files ordered by extension, GMP is met before TRE; the one met first settles the
        // answer, even when reading it fails.
        const auto flags = roads::test_map_file_lock_and_format(file);
        if (!flags) {
            send_to_core_log_sink(fmt::format(
                "maps: could not read {} to see whether the map is locked: {}; taken as not locked",
                file.string(), flags.error().text()));
            return false;
        }
        return flags->lock_state == 1;
    }
    return false;
}

bool folder_has_unlock_files(const fs::path& folder) {
    std::vector<fs::path> stack = {folder};
    while (!stack.empty()) {
        const fs::path next = std::move(stack.back());
        stack.pop_back();
        for (const auto& entry : list_folder_or_log(next)) {
            const std::string extension = lower_extension(entry);
            if (extension == "gma" || extension == "unl") return true;
            // Leaving links out keeps a link back to a parent folder from making the walk endless.
            if (is_folder_not_link(entry)) stack.push_back(entry);
        }
    }
    return false;
}

}  // namespace tarnwick::core
