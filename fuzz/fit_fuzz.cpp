// Any bytes read as FIT give messages or an error, and the GPX made from them holds no character
// XML refuses. The same bytes, taken as a course's name and points, give a course that reads back.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "core/fit.hpp"

namespace {

using namespace tarnwick::core;

void check_gpx(const std::string& gpx) {
    for (const char c : gpx) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') std::abort();
    }
    if (gpx.find("\xEF\xBF\xBE") != std::string::npos ||
        gpx.find("\xEF\xBF\xBF") != std::string::npos)
        std::abort();
    if (!gpx.ends_with("</trkseg>\n</trk>\n</gpx>\n")) std::abort();
}

void read_as_fit(std::span<const std::uint8_t> bytes) {
    const auto messages = read_fit_file(bytes);
    if (!messages && display_fit_error(messages.error()).empty()) std::abort();
    for (const auto& gpx : {fit_course_to_gpx(bytes), fit_activity_to_gpx(bytes, "fuzz")}) {
        if (gpx.has_value() != messages.has_value()) std::abort();
        if (!gpx) {
            if (gpx.error() != messages.error()) std::abort();
            continue;
        }
        if (*gpx) check_gpx(**gpx);
    }
    (void)fit_course_file_name(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

double take_double(std::span<const std::uint8_t>& bytes) {
    double value = 0;
    if (bytes.size() < sizeof value) return value;
    std::memcpy(&value, bytes.data(), sizeof value);
    bytes = bytes.subspan(sizeof value);
    return value;
}

// name length, name, sport, speed, start, then points and heights as raw doubles.
void write_as_course(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    const std::size_t name_size = std::min<std::size_t>(bytes[0], bytes.size() - 1);
    const std::string_view name(reinterpret_cast<const char*>(bytes.data() + 1), name_size);
    bytes = bytes.subspan(1 + name_size);
    const std::uint8_t sport = bytes.empty() ? 0 : bytes[0];
    if (!bytes.empty()) bytes = bytes.subspan(1);
    const double speed = take_double(bytes);
    std::int64_t start = 0;
    if (bytes.size() >= sizeof start) {
        std::memcpy(&start, bytes.data(), sizeof start);
        bytes = bytes.subspan(sizeof start);
    }
    std::vector<Position> points;
    std::vector<double> heights;
    while (bytes.size() >= 3 * sizeof(double)) {
        const double lat = take_double(bytes);
        const double lon = take_double(bytes);
        points.push_back({lat, lon});
        heights.push_back(take_double(bytes));
    }
    const auto file =
        write_fit_course(name, points, std::span<const double>(heights), sport,
                         std::chrono::sys_seconds(std::chrono::seconds(start)), speed);
    if (file.has_value() != (points.size() >= 2)) std::abort();
    if (!file) return;
    const auto messages = read_fit_file(*file);
    if (!messages) std::abort();
    std::size_t records = 0;
    for (const FitMessage& message : *messages)
        records += message.global_message == 20;
    if (records != points.size()) std::abort();
    const auto gpx = fit_course_to_gpx(*file);
    if (!gpx) std::abort();
    if (*gpx) check_gpx(**gpx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    read_as_fit(bytes);
    write_as_course(bytes);
    return 0;
}
