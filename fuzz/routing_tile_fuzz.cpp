// The input is a routing tile: three little-endian u32 lengths, then that many bytes of TRE, RGN
// and NET, and the rest as NOD. A tile that loads is merged into a road graph twice (as two
// tiles sharing every node), its border nodes joined, and a route searched between two of its
// nodes both ways, before and after its arcs are laid out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "roads/lib.hpp"
#include "roads/tile_merge.hpp"

using namespace tarnwick::roads;

namespace {

std::uint32_t u32_at(std::span<const std::uint8_t> data, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && at + i < data.size(); ++i)
        value |= static_cast<std::uint32_t>(data[at + i]) << (8 * i);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> input(data, size);
    std::vector<std::vector<std::uint8_t>> parts;
    std::span<const std::uint8_t> rest = input.subspan(std::min<std::size_t>(12, size));
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t length = std::min<std::size_t>(u32_at(input, 4 * i), rest.size());
        parts.emplace_back(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(length));
        rest = rest.subspan(length);
    }
    parts.emplace_back(rest.begin(), rest.end());

    const auto tile = load_routing_tile(
        [&parts](std::string_view type) -> MapResult<std::vector<std::uint8_t>> {
            const std::string_view types[] = {"TRE", "RGN", "NET", "NOD"};
            for (std::size_t i = 0; i < 4; ++i) {
                if (type == types[i]) return parts[i];
            }
            return std::unexpected(MapError::message("no such subfile"));
        },
        "FUZZ", "the fuzzed tile");
    if (!tile) return 0;

    RoadGraph graph;
    add_tile_to_graph(graph, *tile);
    add_tile_to_graph(graph, *tile);
    join_border_nodes(graph, 3);
    (void)component_sizes_by_node(graph);
    if (graph.node_count() == 0) return 0;
    // Every node in a large network, so that small graphs can be snapped to.
    const std::vector<std::uint32_t> sizes(graph.node_count(), 1000);
    const std::uint32_t smallest = smallest_snapped_network(sizes);
    const MapPoint first = graph.node_position(0);
    const MapPoint last = graph.node_position(static_cast<std::uint32_t>(graph.node_count() - 1));
    const auto start = snap_to_road(graph, first.first, first.second, sizes, smallest);
    const auto end = snap_to_road(graph, last.first, last.second, sizes, smallest);
    if (!start || !end) return 0;
    const auto fastest = find_fastest_way(graph, *start, *end);
    const auto shortest = find_shortest_way(graph, *end, *start);
    // Laid out, the arcs must give the very same ways.
    graph.lay_out_arcs();
    if (find_fastest_way(graph, *start, *end) != fastest ||
        find_shortest_way(graph, *end, *start) != shortest) {
        __builtin_trap();
    }
    return 0;
}
