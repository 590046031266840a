// An IMG container from the fuzzer's bytes: open it, read every subfile whole and in ranges, run
// the header test over each, and classify it as a map.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "fuzz/fuzz_checks.hpp"
#include "roads/img.hpp"
#include "roads/map.hpp"

namespace {

// The readers take a path, so each input goes through one scratch file, removed at exit.
const std::filesystem::path& scratch_path() {
    static const tarnwick::fuzz::ScratchFile scratch("img_container_fuzz");
    return scratch.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::roads;
    const auto& path = scratch_path();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    (void)is_img_container_file(path);
    (void)classify_garmin_map(path);
    const auto container = open_img_container(path);
    if (!container) return 0;
    (void)container_nt_tile_names(*container);
    const auto file = ImgFile::open(path);
    if (!file) return 0;
    for (const auto& [key, subfile] : container->directory) {
        const auto dot = key.rfind('.');
        const std::string name = key.substr(0, dot);
        const std::string type = dot == std::string::npos ? "" : key.substr(dot + 1);
        const auto whole = read_img_subfile(*container, name, type);
        if (whole && *whole) {
            (void)read_map_lock_and_format_flags(read_at_bytes(**whole));
        }
        for (const std::uint64_t offset :
             {std::uint64_t{0}, std::uint64_t{500}, subfile.size / 2}) {
            (void)read_img_subfile_range(*container, *file, name, type, offset, 700);
        }
        (void)read_img_subfile_range(*container, *file, name, type, 3, UINT64_MAX);
        (void)img_has_tile_rgn(*container, name);
        (void)img_tile_has_routing_subfiles(*container, name);
    }
    return 0;
}
