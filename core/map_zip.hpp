// Maps handed to the program as .img files or inside .zip files: the one usable Garmin map in a
// zip is streamed into a fresh scratch folder and checked; any other file is checked where it
// lies. The user's own files are only read.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/img_check.hpp"
#include "core/map_scratch.hpp"
#include "core/zip_archive.hpp"

namespace tarnwick::core {

// A map ready for the TO SEND list.
struct StagedMap {
    std::filesystem::path path;
    CheckedMapFile checked;
    // None when the file is the user's own.
    std::optional<std::filesystem::path> scratch_folder;
    // Set for a packed bundle.
    std::size_t tiles_packed = 0;
};

// A staged map, or a finished sentence saying why not.
using StagedMapOutcome = std::expected<StagedMap, std::string>;

StagedMapOutcome unpack_map_zip(std::string_view label, const std::filesystem::path& path,
                                const MapScratchPlace& place = system_map_scratch_place());

// The file name an entry may be written under; none for folders, and for names that climb out
// of the archive with "..".
std::optional<std::string> archive_entry_file_name(std::string_view entry_name);

struct ZipEntryName {
    std::uint64_t index = 0;
    std::string name;
    bool operator==(const ZipEntryName&) const = default;
};

// In archive order, without "__MACOSX" entries and names that cannot be read (logged).
std::vector<ZipEntryName> list_zip_entry_names(const ZipArchive& archive,
                                               std::string_view zip_name);

// The names that have a file name; those climbing out of the zip are logged.
std::vector<ZipEntryName> keep_named_zip_entries(std::vector<ZipEntryName> names,
                                                 std::string_view zip_name);

// Reads up to into.size() bytes of an entry; 0 at its end.
using ZipEntryRead =
    std::function<std::expected<std::size_t, std::string>(std::span<std::uint8_t>)>;

// Streams the entry into a new file in the folder; the path, or why not. The file is left for
// the caller to remove with its folder.
std::expected<std::filesystem::path, std::string> write_zip_entry_to_folder(
    const std::filesystem::path& folder, const ZipEntryRead& entry, std::string_view entry_name,
    std::string_view zip_name, MapFileWriter& writer);

namespace detail {

// As write_zip_entry_to_folder, with the most bytes the entry may give.
std::expected<std::filesystem::path, std::string> write_zip_entry_within(
    const std::filesystem::path& folder, const ZipEntryRead& entry, std::string_view entry_name,
    std::string_view zip_name, MapFileWriter& writer, std::uint64_t limit);

}  // namespace detail

}  // namespace tarnwick::core
