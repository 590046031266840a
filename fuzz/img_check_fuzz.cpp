// A file's bytes judged as a map: the container check on its start and the lock test's walk of
// its file table.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "core/img_check.hpp"
#include "fuzz/fuzz_checks.hpp"

namespace {

// The lock test reads through a file, so each input goes through one scratch file.
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::core;
    static const tarnwick::fuzz::ScratchFile scratch("img_check_fuzz");
    (void)check_img_container("fuzz.img", {data, size}, size);
    {
        std::ofstream out(scratch.path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const auto checked = check_map_file(scratch.path);
    if (checked) (void)map_display_name(*checked);
    return 0;
}
