// What a GPS hands over, as hostile as it likes: the first byte picks the layout and flags, the
// rest splits at each "\n--\n" into files, the first line of each being its name. A name ending
// in ".img" lists a map file; a name beginning "Lines/" puts the rest into the Lines folder as a
// stored line or strays file ("Lines/fixCounts": the fix counts beside it), so that Route
// Planner routes are checked against hostile lines.
// Each read is merged twice into one model, as a second read of the same connection would be,
// with a history folder of its own so that recorded tracks (GPX, or a watch's FIT activities)
// are copied into it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

#include <unistd.h>

#include "app/sync/merge.hpp"

namespace {

using namespace tarnwick;
namespace fs = std::filesystem;

// Removed when the process ends, so that no run leaves its files behind.
struct DataFolder {
    fs::path path =
        fs::temp_directory_path() / ("tarnwick-merge-fuzz-" + std::to_string(::getpid()));
    ~DataFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& data_folder() {
    static const DataFolder folder;
    return folder.path;
}

void write_side_file(std::string_view name, std::string_view bytes) {
    if (name == "fixCounts") {
        std::ofstream(data_folder() / "fixCounts.json", std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return;
    }
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return;
    }
    std::ofstream(data_folder() / "Lines" / std::string(name), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

device::GpsContents contents_of(std::string_view text, std::uint8_t flags, bool write_lines) {
    device::GpsContents contents;
    contents.gps_name = "Garmin Fuzz";
    contents.layout = static_cast<device::GpsLayout>(flags % 3);
    contents.is_usb_drive = (flags & 4) != 0;
    if (flags & 8) contents.unit_id = "3345678901";
    contents.storages.push_back({"s", "Internal Storage", "GPX", "Map", 1000, 2000, true});
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find("\n--\n");
        std::string_view file = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 4);
        const std::size_t line = file.find('\n');
        const std::string_view name = file.substr(0, line);
        file = line == std::string_view::npos ? std::string_view() : file.substr(line + 1);
        if (name.starts_with("Lines/")) {
            if (write_lines) write_side_file(name.substr(6), file);
            continue;
        }
        device::GpsFileEntry entry{std::to_string(number++), "s", std::string(name), file.size(),
                                   false};
        if (name.ends_with(".img")) {
            contents.map_files.push_back(std::move(entry));
            continue;
        }
        if (flags & 16 && number == 1) {
            contents.unread_route_files.push_back(entry);
            continue;
        }
        // Every other file as a recorded-track archive file (a watch's activities).
        auto& into = flags & 32 && number % 2 == 0 ? contents.archive_tracks : contents.route_files;
        into.push_back({std::move(entry), device::FileBytes(file.begin(), file.end())});
    }
    return contents;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::error_code ignored;
    fs::remove_all(data_folder(), ignored);
    fs::create_directories(data_folder() / "Lines");
    // Side files first, so that the model's cache reads them.
    (void)contents_of(text, data[0], true);
    app::SettingsStore settings;
    settings.unreadable = true;  // settings.json is never written
    app::AppModel model = app::build_app_model(std::move(settings), data_folder());
    app::merge_gps_read(model, contents_of(text, data[0], false));
    app::merge_gps_read(model, contents_of(text, data[0], false));
    if (!std::holds_alternative<app::link::Connected>(model.link)) __builtin_trap();
    return 0;
}
