// A map folder of one tile whose TRE, RGN and LBL come from the input: three parts, each but the
// last after a little-endian u32 length. The map is opened for drawing, web-map tiles round the
// tile's centre are drawn and encoded at several zooms, contour lines collected, the place index
// filled and searched.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <span>
#include <string>
#include <utility>

#include <unistd.h>

#include "core/mvt.hpp"
#include "roads/map.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;

const fs::path& map_folder() {
    static const fs::path folder = [] {
        const fs::path made =
            fs::temp_directory_path() / ("tarnwick-map-tile-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(made / "Product" / "00000001");
        std::ofstream(made / "Info.xml") << "<MapProduct/>";
        return made;
    }();
    return folder;
}

void write(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The next length-prefixed part; the rest of the input when it is the last.
std::span<const std::uint8_t> take(std::span<const std::uint8_t>& input, bool last) {
    if (last) return std::exchange(input, {});
    if (input.size() < 4) return std::exchange(input, {});
    const std::uint64_t length =
        input[0] | input[1] << 8 | input[2] << 16 | static_cast<std::uint64_t>(input[3]) << 24;
    input = input.subspan(4);
    const auto part = input.first(std::min<std::uint64_t>(length, input.size()));
    input = input.subspan(part.size());
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> input(data, size);
    const fs::path tile = map_folder() / "Product" / "00000001";
    write(tile / "00000001.TRE", take(input, false));
    write(tile / "00000001.RGN", take(input, false));
    write(tile / "00000001.LBL", take(input, true));

    auto opened = roads::open_map_for_drawing(map_folder());
    if (!opened) return 0;
    const roads::DrawingMap& map = **opened;
    const roads::MapBounds& bounds = map.tiles[0].tre.bounds;
    const double latitude =
        std::clamp(roads::map_units_to_degrees(bounds.north / 2 + bounds.south / 2), -85.0, 85.0);
    const double longitude = roads::map_units_to_degrees(bounds.east / 2 + bounds.west / 2);
    for (const int z : {0, 6, 10, 14, 18, 24}) {
        const double n = std::ldexp(1.0, z);
        const double phi = latitude * std::numbers::pi / 180.0;
        const auto x =
            static_cast<std::uint32_t>(std::clamp((longitude + 180.0) / 360.0 * n, 0.0, n - 1));
        const auto y = static_cast<std::uint32_t>(
            std::clamp((1.0 - std::asinh(std::tan(phi)) / std::numbers::pi) / 2 * n, 0.0, n - 1));
        (void)core::encode_vector_tile(
            roads::draw_map_tile(map, static_cast<std::uint32_t>(z), x, y));
    }
    (void)roads::collect_map_lines_in_box(map, latitude - 1, longitude - 1, latitude + 1,
                                          longitude + 1);
    while (roads::build_map_place_index(map, std::make_pair(latitude, longitude)).first <
           map.place_index.total) {
    }
    (void)roads::search_map_places(map, "a", std::make_pair(latitude, longitude), 50);
    return 0;
}
