// Packing a map bundle into one Garmin IMG container: every tile subfile, a map index of its own
// (the MPS subfile) and the bundle's MDR, SRT and TYP files, laid out in blocks behind one file
// table, written into a new scratch folder and checked as any map is before it goes to the GPS.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/map_bundle.hpp"
#include "core/map_scratch.hpp"
#include "core/map_zip.hpp"

namespace tarnwick::core {

// Where a copying job shows how far it is: a title and a fraction from 0 to 1.
class ProgressReporter {
  public:
    virtual ~ProgressReporter() = default;
    virtual void report(std::string_view title, double fraction) = 0;
};

// Passes the fraction on with the title "Backing up the map".
std::unique_ptr<ProgressReporter> backing_up_progress(ProgressReporter& inner);
// Passes the title followed by the suffix on.
std::unique_ptr<ProgressReporter> suffixed_progress(ProgressReporter& inner, std::string suffix);

struct ImgSubfile {
    std::string fat_name;
    std::string fat_type;
    std::variant<std::filesystem::path, std::vector<std::uint8_t>> source;
    std::uint64_t size = 0;
    std::uint64_t first_block = 0;
    std::uint64_t block_count = 0;
};

struct ImgBlockPlan {
    unsigned exponent = 13;
    std::uint64_t block_size = 8192;
    std::uint64_t header_blocks = 1;
    std::uint64_t total_blocks = 1;
    bool operator==(const ImgBlockPlan&) const = default;
};

struct UtcDateTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

inline constexpr std::size_t img_sector_bytes = 512;
using ImgSector = std::array<std::uint8_t, img_sector_bytes>;

// The smallest block size from 8 KiB up that keeps the file table within 240 blocks and the
// whole file within 65534 blocks; TooManyBlocks or TooBig (with the file's size) otherwise.
std::expected<ImgBlockPlan, MapBundleError> plan_img_blocks(std::span<const std::uint64_t> sizes);

ImgSector write_img_header(const MapBundleInfo& bundle, unsigned exponent,
                           std::uint64_t total_blocks, const UtcDateTime& time);

ImgSector build_fat_entry(std::string_view name, std::string_view type, std::uint64_t size,
                          std::uint8_t header_flag, std::uint64_t part,
                          std::span<const std::uint64_t> blocks);

std::vector<std::uint8_t> build_mps_subfile(const MapBundleInfo& bundle);

// Cut to n grapheme clusters, then blanks added up to n UTF-16 code units.
std::string pad_fat_text(std::string_view text, std::size_t n);

// Reads until n bytes are in or a read gives none; answers how many came.
std::expected<std::size_t, std::string> read_up_to(int fd, std::span<std::uint8_t> buffer,
                                                   std::size_t n);

// Packs the bundle; the outcome names the packed file, or says why not. Nothing of the scratch
// folder is left after a failure.
StagedMapOutcome pack_map_bundle(const std::filesystem::path& folder,
                                 std::string_view job_file_name, ProgressReporter& progress,
                                 const MapScratchPlace& place = system_map_scratch_place());

}  // namespace tarnwick::core
