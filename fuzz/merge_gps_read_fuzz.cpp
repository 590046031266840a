// What a GPS hands over, as hostile as it likes: the first byte picks the layout and flags, the
// rest splits at each "\n--\n" into files, the first line of each being its name. Each read is
// merged twice into one model, as a second read of the same connection would be.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/merge.hpp"

namespace {

using namespace tarnwick;

device::GpsContents contents_of(std::string_view text, std::uint8_t flags) {
    device::GpsContents contents;
    contents.gpsName = "Garmin Fuzz";
    contents.layout = static_cast<device::GpsLayout>(flags % 3);
    contents.isUsbDrive = (flags & 4) != 0;
    if (flags & 8) contents.unitId = "3345678901";
    contents.storages.push_back({"s", "Internal Storage", "GPX", "Map", 1000, 2000, true});
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find("\n--\n");
        std::string_view file = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 4);
        const std::size_t line = file.find('\n');
        const std::string_view name = file.substr(0, line);
        file = line == std::string_view::npos ? std::string_view() : file.substr(line + 1);
        device::GpsFileEntry entry{std::to_string(number++), "s", std::string(name), file.size(),
                                   false};
        if (flags & 16 && number == 1) {
            contents.unreadRouteFiles.push_back(entry);
            continue;
        }
        // Every other file as a recorded-track archive file (a watch's activities).
        auto& into = flags & 32 && number % 2 == 0 ? contents.archiveTracks : contents.routeFiles;
        into.push_back({std::move(entry), device::FileBytes(file.begin(), file.end())});
    }
    return contents;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    app::AppModel model;
    model.settings.unreadable = true;  // nothing is written to disk
    app::merge_gps_read(model, contents_of(text, data[0]));
    app::merge_gps_read(model, contents_of(text, data[0]));
    if (!std::holds_alternative<app::link::Connected>(model.link)) __builtin_trap();
    return 0;
}
