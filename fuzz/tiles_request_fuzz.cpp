// A tiles request from the page: the first line is the path, the rest the Range header. The
// path is answered against a Maps folder with one small archive; the range is also parsed alone
// against a few file sizes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

#include "app/shell/tiles.hpp"

namespace {

class EmptyDrawer final : public tarnwick::app::TileDrawer {
  public:
    std::string draw_encoded_tile(std::uint8_t zoom, std::uint32_t, std::uint32_t) const override {
        if (zoom > 22) __builtin_trap();
        return {};
    }
};

const std::filesystem::path& local_folder() {
    static const std::filesystem::path folder = [] {
        const auto path = std::filesystem::temp_directory_path() / "tarnwick-tiles-fuzz";
        std::filesystem::create_directories(path / "Maps");
        std::ofstream(path / "Maps/a.pmtiles") << "0123456789";
        return path;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = text.find('\n');
    tarnwick::app::TilesRequest request{std::string(text.substr(0, line_end)), std::nullopt};
    if (line_end != std::string_view::npos) request.range = std::string(text.substr(line_end + 1));

    for (const std::uint64_t file_size : {std::uint64_t{1}, std::uint64_t{10}, ~std::uint64_t{0}}) {
        if (const auto range = tarnwick::app::parse_byte_range(text, file_size)) {
            if (range->first > range->second || range->second >= file_size) __builtin_trap();
        }
    }
    const tarnwick::app::TilesContext context{local_folder(),
                                              [] { return std::make_shared<const EmptyDrawer>(); }};
    const auto response = tarnwick::app::serve_tiles_request(context, request);
    if (response.body.size() > 10) __builtin_trap();
    return 0;
}
