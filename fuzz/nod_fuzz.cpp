// The input is a NOD subfile; its last bytes also choose the arguments of the table and
// restriction readers and one road's NOD2 offset.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "roads/nod.hpp"

using namespace tarnwick::roads;

namespace {

// Reads backwards, the byte nearest the end lowest: for input ending 0x12 0x34, from_end 0 and
// width 2 give 0x34 | 0x12 << 8 = 0x1234. Bytes before the input's start count as zero. Width must
// not pass 4, as a 32-bit value cannot be shifted by 32.
std::uint32_t tail_value(std::span<const std::uint8_t> data, std::size_t from_end,
                         std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        // Tested first, as the subtraction below would wrap round on a short input.
        if (from_end + i >= data.size()) break;
        value |= static_cast<std::uint32_t>(data[data.size() - 1 - from_end - i]) << (8 * i);
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const SubfileBytes nod("FUZZ.NOD", input);

    // These two stand even when neither search below finds a seed.
    std::vector<std::uint64_t> seeds{0, tail_value(input, 0, 2)};
    if (auto found = read_nod_seed_nodes(nod, {})) {
        seeds.insert(seeds.end(), found->begin(), found->end());
    }
    const std::vector<std::uint32_t> roads{0, 7, tail_value(input, 2, 2)};
    if (auto found = read_nod_seed_nodes(nod, roads)) {
        seeds.insert(seeds.end(), found->begin(), found->end());
    }
    const NodTileBounds bounds{
        .north = 1 << 23, .east = 1 << 23, .south = -(1 << 23), .west = -(1 << 23)};
    (void)read_nod_network(nod, seeds, bounds);

    // Each argument from here on has tail bytes of its own, 4 to 16 counted from the end, though
    // they stay part of the NOD too.
    const RouteCentreTables tables{
        .position = tail_value(input, 4, 2),
        .table_a_count = static_cast<std::uint8_t>(tail_value(input, 6, 1)),
        .table_b_count = static_cast<std::uint8_t>(tail_value(input, 7, 1)),
        .table_c_start = tail_value(input, 8, 2),
        .table_c_size = tail_value(input, 10, 3),
    };
    const std::uint64_t record_size = tail_value(input, 13, 1);
    const std::uint64_t index = tail_value(input, 14, 1);
    (void)read_table_a_road(tables.position, tables.table_a_count, record_size, nod, index);
    (void)read_table_b_node(tables, record_size, nod, index);
    // Both the result and the value inside it may be empty, so each is tested before the double
    // dereference.
    if (auto restriction =
            read_nod_restriction(nod, tail_value(input, 15, 2), record_size, tables, index);
        restriction && *restriction) {
        (void)debug_text(**restriction);
    }
    return 0;
}
