// An Info.xml from the fuzzer's bytes, read as a bundle whose folder holds one small tile.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "core/map_bundle.hpp"

namespace {

namespace fs = std::filesystem;

// Each input becomes the Info.xml of one scratch bundle, which is tested for being a map bundle
// and then read, with a read error also turned into its text. The folder and its tile are made
// once per process, so only Info.xml changes between inputs.
struct ScratchBundle {
    fs::path folder =
        fs::temp_directory_path() / ("bundle_info_fuzz-" + std::to_string(::getpid()));
    ScratchBundle() {
        fs::create_directories(folder / "T" / "00000001");
        std::ofstream(folder / "T" / "00000001" / "00000001.TRE") << "not a header";
    }
    ~ScratchBundle() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::core;
    static const ScratchBundle scratch;
    {
        // The inner scope closes the stream, so the bytes are written out before the folder is
        // read.
        std::ofstream out(scratch.folder / "Info.xml", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    (void)is_garmin_map_bundle(scratch.folder);
    const auto info = read_map_bundle_info(scratch.folder);
    if (!info) (void)display_map_bundle_error(info.error());
    return 0;
}
