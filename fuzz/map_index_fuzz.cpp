// A bundle's map index and tile list from the fuzzer's bytes, each read for every family the
// first bytes could name.
#include <cstdint>
#include <span>

#include "core/map_index.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::core;
    const std::span<const std::uint8_t> bytes(data, size);
    const std::int64_t family = size >= 2 ? data[size - 2] | data[size - 1] << 8 : 0;
    (void)collect_index_tiles(bytes, family);
    (void)collect_index_tiles(bytes, -1);
    (void)parse_tdb_tile_names(bytes);
    return 0;
}
