// An LBL subfile: every label offset that a few bytes of the input name is read as a plain label
// and as a POI record.
#include <cstdint>
#include <vector>

#include "roads/lbl.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto labels =
        tarnwick::roads::read_lbl_header(std::vector<std::uint8_t>(data, data + size));
    if (!labels) return 0;
    for (std::size_t at = 0; at + 3 <= size && at < 4096; at += 3) {
        const std::uint32_t offset = data[at] | data[at + 1] << 8 | data[at + 2] << 16;
        (void)tarnwick::roads::label_at(*labels, offset);
        (void)tarnwick::roads::point_label_at(*labels, offset, true);
    }
    for (std::uint32_t offset = 1; offset < 64; ++offset)
        (void)tarnwick::roads::label_at(*labels, offset);
    return 0;
}
