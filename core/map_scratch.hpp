// Map scratch folders: where unpacked and packed maps wait for the TO SEND list. Each is made
// fresh in the temporary folder, private to this user, and removed whole when its map goes; the
// files in it are written through one writer, which tests replace to fail at any step.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::core {

// One output file in a scratch folder. Errors are finished texts naming the file.
class MapFileWriter {
  public:
    virtual ~MapFileWriter() = default;
    // Creates the file; fails when anything exists under that name, a link included.
    virtual std::expected<void, std::string> create(const std::filesystem::path& path) = 0;
    virtual std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) = 0;
    // Copies up to `count` bytes from the source's position to the end of the file without
    // passing them through this process; answers how many. 0 when none could be copied so (the
    // file systems refuse, or the source is at its end): the caller then reads and writes.
    virtual std::expected<std::uint64_t, std::string> copy_from(int /*source*/,
                                                                std::uint64_t /*count*/) {
        return 0;
    }
    // Flushes the file's data to the disk.
    virtual std::expected<void, std::string> flush() = 0;
    virtual std::expected<void, std::string> close() = 0;
};

std::unique_ptr<MapFileWriter> make_system_map_file_writer();

// Where scratch folders go, the clock that names them and how files in them are written; tests
// give their own.
struct MapScratchPlace {
    std::filesystem::path temp_folder;
    // UTC nanoseconds since 1970-01-01.
    std::function<std::int64_t()> now_nanoseconds;
    std::function<std::unique_ptr<MapFileWriter>()> make_writer;
};

// The system's temporary folder, the system clock and the system's files.
MapScratchPlace system_map_scratch_place();

// "tarnwick-map-" and the current time; the folder is not made here.
std::filesystem::path map_scratch_folder_path(const MapScratchPlace& place);

// Makes a new scratch folder with one mkdir at mode 0700. A name that exists already (left
// over, or put there by someone else) is never used: a new time is taken instead. The error is
// the system's text.
std::expected<std::filesystem::path, std::string> make_map_scratch_folder(
    const MapScratchPlace& place);

// Removes the folder and everything in it; a failure is logged.
void remove_map_scratch_folder(const std::filesystem::path& folder);

// The file name a map is written under: cleaned, never empty, ending in ".img".
std::string safe_map_file_name(std::string_view name);

}  // namespace tarnwick::core
