// Any bytes read as FIT give messages or an error, an activity read from them holds the points
// their decoded records give, and the GPX made from them holds no character XML refuses. The same
// bytes, taken as a course's name and points, give a course that reads back.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/fit.hpp"

namespace {

using namespace tarnwick::core;

// Checks the FIT reader and writer against each other and aborts on a disagreement. Each input
// goes two ways: read as a FIT file, where the activity's points are worked out again from the
// decoded messages and compared, and cut up as course data, which is written to FIT, read back and
// turned into GPX. GPX from both ways passes the same text check, and nothing is kept between
// inputs.
void check_gpx(const std::string& gpx) {
    for (const char c : gpx) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') std::abort();
    }
    // U+FFFE and U+FFFF in UTF-8, which XML 1.0 does not allow.
    if (gpx.find("\xEF\xBF\xBE") != std::string::npos ||
        gpx.find("\xEF\xBF\xBF") != std::string::npos)
        std::abort();
    if (!gpx.ends_with("</trkseg>\n</trk>\n</gpx>\n")) std::abort();
}

// Empty both when the field is absent and when its value gives no number, so callers treat the two
// alike.
std::optional<std::int64_t> number(const FitMessage& message, std::uint8_t field) {
    const FitValue* value = find_fit_field(message, field);
    return value ? fit_value_as_number(*value) : std::nullopt;
}

// The activity, read without decoding whole messages, holds the points of the decoded records.
void check_activity(std::span<const std::uint8_t> bytes, const std::vector<FitMessage>& messages) {
    std::optional<std::int64_t> file_type;
    std::vector<FitActivityPoint> points;
    bool file_id_seen = false;
    for (const FitMessage& message : messages) {
        // Just the first such message counts: if it lacks field 0, the type stays empty even when
        // a later one has it.
        if (message.global_message == 0 && !file_id_seen) {
            file_id_seen = true;
            file_type = number(message, 0);
        }
        if (message.global_message != 20) continue;
        const auto lat = number(message, 0);
        const auto lon = number(message, 1);
        if (!lat || !lon) continue;
        // 2^31 units make 180 degrees, so a raw 1073741824 becomes 90.
        FitActivityPoint point{static_cast<double>(*lat) * (180.0 / 2147483648.0),
                               static_cast<double>(*lon) * (180.0 / 2147483648.0), std::nullopt,
                               std::nullopt};
        if (std::abs(point.lat) > 90 || std::abs(point.lon) > 180 ||
            (point.lat == 0 && point.lon == 0))
            continue;
        // Field 78 wins over field 2 when both give a number; a raw 4500 from either becomes 4500
        // / 5 - 500 = 400.
        auto height = number(message, 78);
        if (!height) height = number(message, 2);
        if (height) point.height = static_cast<double>(*height) / 5.0 - 500.0;
        // The bounds are shifted to the stamp's own epoch, so the sum stays within the years 1 to
        // 9999; a stamp of 0 becomes 631065600 Unix seconds, in 1989. Outside them the point is
        // kept without a time.
        if (const auto stamp = number(message, 253);
            stamp && *stamp <= 253402300799 - 631065600 && *stamp >= -62135596800 - 631065600)
            point.time = std::chrono::sys_seconds(std::chrono::seconds(*stamp + 631065600));
        points.push_back(point);
    }
    const auto activity = read_fit_activity(bytes);
    if (!activity) std::abort();
    // An empty type also differs from 4, so a file without one must give no activity.
    if (file_type != 4 || points.size() < 2) {
        if (*activity) std::abort();
        return;
    }
    if (!*activity || (*activity)->points != points) std::abort();
}

void read_as_fit(std::span<const std::uint8_t> bytes) {
    const auto messages = read_fit_file(bytes);
    if (!messages && display_fit_error(messages.error()).empty()) std::abort();
    if (messages) check_activity(bytes, *messages);
    for (const auto& gpx : {fit_course_to_gpx(bytes), fit_activity_to_gpx(bytes, "fuzz")}) {
        // Both converters must fail exactly when the plain reader does, and with the same error.
        // Success may still hold no GPX, which is accepted.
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
    // A length byte beyond the input is cut: 200 in a 10-byte input takes the 9 bytes left.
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
    // Three doubles are 24 bytes; asking for all of them first keeps take_double from filling a
    // point with zeros, and a shorter tail is ignored.
    while (bytes.size() >= 3 * sizeof(double)) {
        const double lat = take_double(bytes);
        const double lon = take_double(bytes);
        points.push_back({lat, lon});
        heights.push_back(take_double(bytes));
    }
    const auto file =
        write_fit_course(name, points, std::span<const double>(heights), sport,
                         std::chrono::sys_seconds(std::chrono::seconds(start)), speed);
    // Fewer than two points is the one accepted reason to fail: odd names, NaN coordinates and
    // extreme starts must still give a file.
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
