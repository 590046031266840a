// A TRE subfile from the fuzzer's bytes.
#include <cstdint>
#include <span>

#include "roads/tre.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::roads;
    const std::span<const std::uint8_t> bytes(data, size);
    (void)check_subfile_header(bytes, "RGN", "RGN");
    const auto index = read_tre_index(bytes);
    if (!index) return 0;
    for (const auto& subdivision : index->subdivisions) {
        // An index that reads must be consistent in itself: with three levels, a subdivision may
        // carry level 0, 1 or 2, and a 3 traps.
        if (subdivision.level >= index->levels.size()) __builtin_trap();
    }
    return 0;
}
