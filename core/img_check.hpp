// Whether a file may go to the GPS as a map: a Garmin IMG container the GPS can read, not a map
// locked to another unit, not another program's picture map. Only the start of the file and, for
// the lock test, the file table up to its first TRE or GMP entry are read.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "roads/img.hpp"

namespace tarnwick::core {

struct CheckedMapFile {
    std::string name;
    // From the container's header; may be empty.
    std::string description;
    std::uint64_t bytes = 0;
    bool operator==(const CheckedMapFile&) const = default;
};

// Why a file cannot go to the GPS as a map.
struct MapFileProblem {
    struct NotImg {
        bool operator==(const NotImg&) const = default;
    };
    struct NotContainer {
        bool operator==(const NotContainer&) const = default;
    };
    struct Locked {
        std::string name;
        bool operator==(const Locked&) const = default;
    };
    struct PictureMap {
        std::string name;
        bool operator==(const PictureMap&) const = default;
    };
    struct Other {
        std::string error;
        bool operator==(const Other&) const = default;
    };
    using Variant = std::variant<NotImg, NotContainer, Locked, PictureMap, Other>;

    template <typename Kind>
    requires std::is_constructible_v<Variant, Kind> MapFileProblem(Kind kind)
        : value(std::move(kind)) {}

    template <typename Kind>
    bool is() const {
        return std::holds_alternative<Kind>(value);
    }

    Variant value;
    bool operator==(const MapFileProblem&) const = default;
};

using MapCheckResult = std::expected<CheckedMapFile, MapFileProblem>;

std::string display_map_file_problem(const MapFileProblem& problem);

// The description when there is one, else the name without its ".img".
std::string map_display_name(const CheckedMapFile& file);

// The most of a file's start that the checks look at.
inline constexpr std::size_t map_file_start_bytes = 512;

// The container check on a file's first bytes (callers pass the first 512, or the whole file
// when it is shorter). Reads nothing else.
MapCheckResult check_img_container(std::string_view name, std::span<const std::uint8_t> first_bytes,
                                   std::uint64_t size);

// Whether the first TRE or GMP subfile in the file table carries the locked flag. Never fails:
// what cannot be read is logged and counts as not locked.
bool img_container_is_locked(const roads::ImgFile& file, std::span<const std::uint8_t> first_bytes);

// Up to `length` bytes of one subfile from `offset`, through its block list; fewer when the list
// or the file ends first.
roads::MapResult<std::vector<std::uint8_t>> read_subfile_bytes_at(
    std::span<const std::uint16_t> blocks, std::uint64_t block_size, const roads::ImgFile& file,
    std::uint8_t xor_byte, std::uint64_t offset, std::size_t length);

// The 16-bit little-endian block numbers of a file-table entry, up to the first 0xFFFF.
std::vector<std::uint16_t> collect_fat_block_numbers(std::span<const std::uint8_t> bytes);

// The first 512 bytes, or the whole file when it is shorter.
roads::MapResult<std::vector<std::uint8_t>> read_file_start(const roads::ImgFile& file);

// The whole check of a file on disk: its name, its container header, the lock test.
MapCheckResult check_map_file(const std::filesystem::path& path);

}  // namespace tarnwick::core
