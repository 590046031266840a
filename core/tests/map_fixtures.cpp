#include "core/tests/map_fixtures.hpp"

#include <algorithm>
#include <fstream>
#include <mutex>

#include "core/log.hpp"

namespace tarnwick::core::testing {

namespace fs = std::filesystem;

namespace {

struct Lines {
    std::mutex mutex;
    std::vector<std::string> texts;
};

Lines& captured() {
    static Lines lines;
    return lines;
}

}  // namespace

LogCapture::LogCapture() {
    install_core_log_sink([](bool, std::string_view text) {
        std::lock_guard lock(captured().mutex);
        captured().texts.emplace_back(text);
    });
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(captured().mutex);
    return captured().texts;
}

bool LogCapture::has_line_containing(std::string_view text) const {
    const auto all = lines();
    return std::any_of(all.begin(), all.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

void LogCapture::clear() {
    std::lock_guard lock(captured().mutex);
    captured().texts.clear();
}

std::vector<std::uint8_t> make_garmin_img(
    const std::vector<roads::testing::SyntheticSubfile>& subfiles, std::uint8_t xor_byte,
    std::string_view description) {
    auto file = roads::testing::make_img(subfiles, 0, 9);
    std::copy_n("GARMIN", 6, file.begin() + 0x41);
    for (std::size_t i = 0; i < description.size() && i < 50; ++i)
        file[i < 20 ? 0x49 + i : 0x65 + i - 20] = static_cast<std::uint8_t>(description[i]);
    for (auto& byte : file)
        byte ^= xor_byte;
    return file;
}

std::vector<std::uint8_t> tre_header(bool locked) {
    std::vector<std::uint8_t> header(188, 0);
    header[0] = 188;
    std::copy_n("GARMIN TRE", 10, header.begin() + 2);
    header[13] = locked ? 0x80 : 0;
    return header;
}

fs::path write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

fs::path write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    return write_file(path,
                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

const std::expected<roads::testing::TestMap, std::string>& real_bundle_map() {
    static const auto map = [] {
        roads::testing::MapBuildOptions options;
        options.tiles = 4;
        options.mkgmap_arguments = {"--index",
                                    "--family-id=4321",
                                    "--product-id=7",
                                    "--series-name=Tarnwick Café",
                                    "--area-name=Grid Land",
                                    "--overview-mapname=grid"};
        options.input_files["grid.txt"] = "[_id]\nFID=4321\nProductCode=7\nCodePage=1252\n[end]\n";
        return roads::testing::build_test_map(
            "bundle", roads::testing::make_grid({.rows = 16, .columns = 16, .seed = 3}), options);
    }();
    return map;
}

std::size_t count_entries(const fs::path& folder) {
    std::error_code error;
    std::size_t count = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

}  // namespace tarnwick::core::testing
