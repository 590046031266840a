// A zip file from the fuzzer's bytes, unpacked as a dropped map would be, into scratch folders of
// its own.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "core/map_zip.hpp"

namespace {

namespace fs = std::filesystem;

// The process id in the name keeps fuzzers running side by side out of each other's files. The
// destructor passes an error_code to remove_all, since an exception leaving it would end the
// process.
struct Scratch {
    fs::path folder = fs::temp_directory_path() / ("map_zip_fuzz-" + std::to_string(::getpid()));
    Scratch() { fs::create_directories(folder / "temp"); }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::core;
    static const Scratch scratch;
    const fs::path zip = scratch.folder / "input.zip";
    {
        // The block closes the stream, so that buffered bytes reach the file before it is
        // unpacked.
        std::ofstream out(zip, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto place = system_map_scratch_place();
    place.temp_folder = scratch.folder / "temp";
    const auto staged = unpack_map_zip("Unpacking the map", zip, place);
    // Removed after each input, or such folders could pile up over a long run.
    if (staged && staged->scratch_folder) remove_map_scratch_folder(*staged->scratch_folder);
    (void)decode_zip_entry_name({reinterpret_cast<const char*>(data), size});
    return 0;
}
