// Shared by the map-file tests: the log lines written, small containers made here, and folders
// to work in.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/map_scratch.hpp"
#include "core/tests/gpx_test_support.hpp"
#include "roads/tests/test_maps.hpp"

namespace tarnwick::core::testing {

// The core log's lines since the capture was made or cleared.
class LogCapture {
  public:
    LogCapture();
    std::vector<std::string> lines() const;
    bool has_line_containing(std::string_view text) const;
    void clear();
};

// A Garmin IMG container with both signatures, made by the roads tests' container maker.
std::vector<std::uint8_t> make_garmin_img(
    const std::vector<roads::testing::SyntheticSubfile>& subfiles, std::uint8_t xor_byte = 0,
    std::string_view description = "");

// The start of a TRE subfile's Garmin header, locked or not.
std::vector<std::uint8_t> tre_header(bool locked);

using gpx_testing::write_file;
std::filesystem::path write_file(const std::filesystem::path& path,
                                 const std::vector<std::uint8_t>& bytes);

// A real map bundle made by mkgmap: several tiles through mkgmap-splitter, with the map index,
// the tile list, the MDR and SRT files and a TYP file; family ID 4321, series "Tarnwick Café".
const std::expected<roads::testing::TestMap, std::string>& real_bundle_map();

// Scratch folders in a folder of the test's own, named by a clock that moves on by one each
// time; files written through a writer that fails at the chosen step.
struct WriterFailure {
    enum class Step { None, Create, Write, Flush, Close };
    Step step = Step::None;
    // For Write: the number of writes that succeed first (a copy in the kernel counts as one).
    int writes_before = 0;
    // False: the writer copies nothing in the kernel, as where the file systems refuse.
    bool copies_in_kernel = true;
};
core::MapScratchPlace test_scratch_place(const std::filesystem::path& temp_folder,
                                         WriterFailure failure = {});

// Runs python3 with the script; the map's path is argv[1] and more arguments follow.
void run_python(std::string_view script, const std::vector<std::string>& arguments);

// Entries directly in the folder.
std::size_t count_entries(const std::filesystem::path& folder);

}  // namespace tarnwick::core::testing
