// Writing a course as a FIT file.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/fit.hpp"
#include "core/fit_detail.hpp"
#include "core/text.hpp"
#include "core/text_utf8.hpp"
#include "core/xml.hpp"

namespace tarnwick::core {

using namespace detail;

namespace {

void put_u8(std::vector<std::uint8_t>& out, std::uint8_t value) {
    out.push_back(value);
}

// Low byte first, as the definitions announce: 2140, which is 0x085C, goes out as 5C 08.
void push_le16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void push_le32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The cast keeps the two's complement bits, so -1 becomes four FF bytes.
void put_i32(std::vector<std::uint8_t>& out, std::int32_t value) {
    push_le32(out, static_cast<std::uint32_t>(value));
}

// Seconds since the FIT epoch. Times at or before it give 0, and late ones are limited while still
// 64 bits wide, before the narrowing cast could wrap them.
std::uint32_t fit_time_of(std::chrono::sys_seconds time) {
    const std::int64_t unix_seconds = time.time_since_epoch().count();
    if (unix_seconds <= fit_epoch_unix) return 0;
    return static_cast<std::uint32_t>(
        std::min<std::int64_t>(unix_seconds - fit_epoch_unix, fit_time_last_valid));
}

// Rounded half away from zero and clamped to [0, high]; not-a-number gives 0.
std::uint64_t round_clamped(double value, double high) {
    // std::clamp would pass not-a-number through, and converting that to an integer is undefined.
    if (std::isnan(value)) return 0;
    return static_cast<std::uint64_t>(std::clamp(std::round(value), 0.0, high));
}

// 2147483647 is sint32's invalid value in FIT: a longitude of +180 written as such would vanish.
std::int32_t semicircles_of(double degrees) {
    if (std::isnan(degrees)) return 0;
    // With 2^31 semicircles to 180 degrees, +180 rounds to 2147483648 and is clamped to
    // 2147483646, one below the invalid value.
    return static_cast<std::int32_t>(
        std::clamp(std::round(degrees / degrees_per_semicircle), -2147483647.0, 2147483646.0));
}

// The reverse of the reader's formula: 20 m gives (20 + 500) × 5 = 2600. Heights below -500 m
// become 0, and the limit of 65534 keeps clear of 65535, the invalid value of a uint16.
std::uint16_t fit_height_of(double metres) {
    return static_cast<std::uint16_t>(round_clamped((metres + 500.0) * 5.0, 65534.0));
}

std::uint32_t centimetres_of(double metres) {
    return static_cast<std::uint32_t>(round_clamped(metres * 100.0, 4294967295.0));
}

// The name's whole characters while they fit in 31 bytes of UTF-8.
std::string fit_course_name_bytes(std::string_view name) {
    std::string kept;
    std::string character;
    std::size_t position = 0;
    while (position < name.size()) {
        const utf8::Step step = utf8::read(name, position);
        character.clear();
        utf8::append(character, step.character);
        // Stops at the first character that does not fit, so the result is a true beginning of the
        // name: with 30 bytes kept, a two-byte character ends it at 30. The 32nd byte is left for
        // the closing zero.
        if (kept.size() + character.size() > 31) break;
        kept += character;
        position += step.length;
    }
    return kept;
}

}  // namespace

// Announces the layout of the data messages that follow under the same local type. Those must
// start with that type as their header byte and write their fields in exactly this order and these
// sizes, as nothing in them repeats the layout.
void write_fit_definition(std::vector<std::uint8_t>& out, std::uint8_t local_type,
                          std::uint16_t global_message,
                          std::span<const FitFieldDefinition> fields) {
    // Bit 0x40 marks a definition and the low four bits hold the local type, so type 3 gives 0x43.
    put_u8(out, static_cast<std::uint8_t>(0x40 | (local_type & 0x0F)));
    put_u8(out, 0);
    // Architecture 0 declares little-endian values, matching push_le16 and push_le32.
    put_u8(out, 0);
    push_le16(out, global_message);
    put_u8(out, static_cast<std::uint8_t>(fields.size()));
    for (const FitFieldDefinition& field : fields) {
        put_u8(out, field.number);
        put_u8(out, field.size);
        put_u8(out, field.base_type);
    }
}

// The messages are built first and the header after them, because it states their size. Fewer than
// two points give no file.
std::optional<std::vector<std::uint8_t>> write_fit_course(
    std::string_view name, std::span<const Position> points,
    std::optional<std::span<const double>> heights, std::uint8_t sport,
    std::chrono::sys_seconds start, double speed_kmh) {
    if (points.size() < 2) return std::nullopt;
    // Heights that do not match the points one to one are ignored as a whole; the height field is
    // then missing from the definition and from the records alike.
    const bool with_heights = heights && heights->size() == points.size();

    // Distance from the start to each point, summed leg by leg: the first entry is 0 and the last
    // is the course's length.
    std::vector<double> metres(points.size(), 0.0);
    for (std::size_t i = 1; i < points.size(); ++i)
        metres[i] = metres[i - 1] + haversine_km(points[i - 1].lat, points[i - 1].lon,
                                                 points[i].lat, points[i].lon) *
                                        1000.0;
    const double total = metres.back();
    // Slower speeds, zero, negative ones and not-a-number (whose comparison is false) count as 1
    // km/h, so the divisor stays positive. At 18 km/h it is 5, and 1000 m take 200 s.
    const double metres_per_second = (speed_kmh >= 1.0 ? speed_kmh : 1.0) / 3.6;
    const std::uint32_t start_time = fit_time_of(start);
    const auto seconds_to = [&](double distance) {
        return static_cast<std::uint32_t>(
            round_clamped(distance / metres_per_second, 4294967295.0));
    };
    const std::uint32_t duration = seconds_to(total);
    const std::uint32_t end_time = start_time + duration;  // kept to 32 bits
    // A course longer than about 50 days does not fit the lap's milliseconds; it stays at the
    // largest valid value.
    const auto elapsed_ms = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{duration} * 1000, 4294967294));
    const std::string kept_name = fit_course_name_bytes(name);

    std::vector<std::uint8_t> data;
    // Exact when heights are written: 168 bytes for the definitions and the fixed parts of the
    // other messages, both timer events included, then 19 for each record.
    data.reserve(168 + kept_name.size() + 19 * points.size());

    // Each entry is field number, size in bytes and base type: 0x00 enum, 0x84 uint16, 0x85
    // sint32, 0x86 uint32, and 0x07 string further down.
    const FitFieldDefinition file_id_fields[] = {
        {0, 1, 0x00}, {1, 2, 0x84}, {2, 2, 0x84}, {4, 4, 0x86}};
    write_fit_definition(data, 0, global_file_id, file_id_fields);
    put_u8(data, 0);
    put_u8(data, static_cast<std::uint8_t>(file_type_course));
    push_le16(data, 255);  // development
    push_le16(data, 0);
    push_le32(data, start_time);

    // The size counts the closing zero written after the name. Since the name is kept to 31 bytes,
    // it is at most 32.
    const FitFieldDefinition course_fields[] = {
        {5, static_cast<std::uint8_t>(kept_name.size() + 1), 0x07}, {4, 1, 0x00}};
    write_fit_definition(data, 1, global_course, course_fields);
    put_u8(data, 1);
    data.insert(data.end(), kept_name.begin(), kept_name.end());
    put_u8(data, 0);
    put_u8(data, sport);

    const FitFieldDefinition lap_fields[] = {{253, 4, 0x86}, {2, 4, 0x86}, {3, 4, 0x85},
                                             {4, 4, 0x85},   {5, 4, 0x85}, {6, 4, 0x85},
                                             {7, 4, 0x86},   {8, 4, 0x86}, {9, 4, 0x86}};
    write_fit_definition(data, 2, global_lap, lap_fields);
    put_u8(data, 2);
    push_le32(data, end_time);
    push_le32(data, start_time);
    put_i32(data, semicircles_of(points.front().lat));
    put_i32(data, semicircles_of(points.front().lon));
    put_i32(data, semicircles_of(points.back().lat));
    put_i32(data, semicircles_of(points.back().lon));
    // Elapsed time and timer time are equal, as the course is timed at one steady speed without
    // stops.
    push_le32(data, elapsed_ms);
    push_le32(data, elapsed_ms);
    push_le32(data, centimetres_of(total));

    const FitFieldDefinition event_fields[] = {
        {253, 4, 0x86}, {0, 1, 0x00}, {1, 1, 0x00}, {4, 1, 0x02}};
    write_fit_definition(data, 3, global_event, event_fields);
    // Used once before the records and once after them, so that they lie between the timer's start
    // and its stop.
    const auto put_timer_event = [&](std::uint32_t time, std::uint8_t event_type) {
        put_u8(data, 3);
        push_le32(data, time);
        put_u8(data, 0);  // timer
        put_u8(data, event_type);
        put_u8(data, 0);
    };
    put_timer_event(start_time, 0);  // start

    std::vector<FitFieldDefinition> record_fields = {
        {253, 4, 0x86}, {0, 4, 0x85}, {1, 4, 0x85}, {5, 4, 0x86}};
    // Added last, so each record must write its height last too.
    if (with_heights) record_fields.push_back({2, 2, 0x84});
    write_fit_definition(data, 4, global_record, record_fields);
    for (std::size_t i = 0; i < points.size(); ++i) {
        put_u8(data, 4);
        // Timed from the whole distance and not by adding up legs, so rounding errors do not build
        // up, and the last record falls on end_time exactly.
        push_le32(data, start_time + seconds_to(metres[i]));
        put_i32(data, semicircles_of(points[i].lat));
        put_i32(data, semicircles_of(points[i].lon));
        push_le32(data, centimetres_of(metres[i]));
        if (with_heights) push_le16(data, fit_height_of((*heights)[i]));
    }
    put_timer_event(end_time, 9);  // stop_disable_all

    std::vector<std::uint8_t> file;
    file.reserve(14 + data.size() + 2);
    put_u8(file, 14);
    put_u8(file, 0x20);
    push_le16(file, 2140);
    // The size of the messages alone, without the header or the closing checksum.
    push_le32(file, static_cast<std::uint32_t>(data.size()));
    for (const char c : std::string_view(".FIT"))
        put_u8(file, static_cast<std::uint8_t>(c));
    // At this moment the file holds the header's first 12 bytes, which are what its own checksum
    // covers.
    push_le16(file, fit_crc(file));
    file.insert(file.end(), data.begin(), data.end());
    // Covers everything so far, header checksum included, so it has to come after the messages are
    // copied in.
    push_le16(file, fit_crc(file));
    return file;
}

std::string fit_course_file_name(std::string_view course_name) {
    const std::string cleaned = utf8::lenient(replace_file_name_characters_with_dash(course_name));
    // A view into cleaned, which must stay alive until the name is formatted.
    const std::string_view trimmed = trim_white_space(cleaned);
    std::size_t end = 0;
    // Counts characters and not bytes, so the cut at 60 does not split a multi-byte character.
    for (int kept = 0; kept < 60 && end < trimmed.size(); ++kept)
        end += utf8::read(trimmed, end).length;
    const std::string_view name = trimmed.substr(0, end);
    // A name that is empty after trimming still gives a usable file name, Course.fit.
    return fmt::format("{}.fit", name.empty() ? std::string_view("Course") : name);
}

}  // namespace tarnwick::core
