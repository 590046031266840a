// An RGN subfile with the TRE that describes it, as the routing loader and the drawing map read
// them: a u32 little-endian TRE length, the TRE, then the RGN. When the TRE does not read, the
// bytes after it are read as one subdivision whose kinds and shift come from its first two bytes.
#include <cstdint>
#include <span>

#include "roads/rgn.hpp"
#include "roads/tre.hpp"

namespace {

using namespace tarnwick::roads;

void read_subdivision(const SubfileBytes& rgn, std::uint64_t start, std::uint64_t end,
                      const Subdivision& subdivision, int shift) {
    const auto parts = split_subdivision_parts(rgn, start, end, subdivision.kinds);
    if (!parts) return;
    for (const auto& range : {parts->points, parts->indexed_points}) {
        if (range) (void)read_rgn_points(rgn, range->start, range->end, subdivision, shift);
    }
    if (parts->polylines) {
        (void)read_rgn_lines(rgn, parts->polylines->start, parts->polylines->end, subdivision,
                             shift, false);
    }
    if (parts->polygons) {
        (void)read_rgn_lines(rgn, parts->polygons->start, parts->polygons->end, subdivision, shift,
                             true);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::uint64_t tre_length = static_cast<std::uint64_t>(data[0]) | data[1] << 8 |
                                     data[2] << 16 | static_cast<std::uint64_t>(data[3]) << 24;
    if (tre_length > size - 4) return 0;
    const std::span<const std::uint8_t> tre_bytes(data + 4, tre_length);
    const SubfileBytes rgn(
        "RGN", std::span<const std::uint8_t>(data + 4 + tre_length, size - 4 - tre_length));
    const auto tre = read_tre_index(tre_bytes);
    if (!tre) {
        if (rgn.size() < 2) return 0;
        const Subdivision subdivision{.longitude_centre = 0x123456,
                                      .latitude_centre = -0x123456,
                                      .number = 1,
                                      .kinds = static_cast<std::uint8_t>(rgn.bytes()[0] & 0xF0)};
        read_subdivision(rgn, 2, rgn.size(), subdivision, rgn.bytes()[1] % 33);
        return 0;
    }
    const auto data_offset = read_u32_at(rgn, 0x15);
    const auto data_length = read_u32_at(rgn, 0x19);
    if (!data_offset || !data_length) return 0;
    for (std::size_t i = 0; i < tre->subdivisions.size(); ++i) {
        const Subdivision& subdivision = tre->subdivisions[i];
        const std::uint64_t start = std::uint64_t{*data_offset} + subdivision.rgn_offset;
        const std::uint64_t end =
            std::uint64_t{*data_offset} + (i + 1 < tre->subdivisions.size()
                                               ? tre->subdivisions[i + 1].rgn_offset
                                               : std::uint64_t{*data_length});
        read_subdivision(rgn, start, end, subdivision,
                         level_shift(tre->levels[subdivision.level].bits));
    }
    return 0;
}
