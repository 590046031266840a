// FIT files (Garmin's Flexible and Interoperable Data Transfer protocol): courses written for
// watches, and courses and activities read back as GPX text. Every function is pure; bytes read
// from a file are never trusted for a size or a count.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/distances.hpp"

namespace tarnwick::core {

// ---- shared FIT conventions ----

// The CRC-16 of the FIT protocol over the bytes, starting from 0 (the values of CRC-16/ARC).
std::uint16_t fit_crc(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0);

// One field of a definition message: field number, size in bytes and base type.
struct FitFieldDefinition {
    std::uint8_t number = 0;
    std::uint8_t size = 0;
    std::uint8_t base_type = 0;
    bool operator==(const FitFieldDefinition&) const = default;
};

// ---- writing courses ----

// The whole FIT course file for a line followed at a constant speed (km/h, at least 1), starting
// at `start`; none with fewer than two points. `heights` (metres) are written only when there is
// one for every point. Values out of range are clamped, never refused.
std::optional<std::vector<std::uint8_t>> write_fit_course(
    std::string_view name, std::span<const Position> points,
    std::optional<std::span<const double>> heights, std::uint8_t sport,
    std::chrono::sys_seconds start, double speed_kmh);

// "{}.fit" with the course name made safe for a file name, trimmed and cut to 60 characters;
// "Course.fit" when nothing is left.
std::string fit_course_file_name(std::string_view course_name);

// Appends one little-endian definition message for a local message type (0 to 15).
void write_fit_definition(std::vector<std::uint8_t>& out, std::uint8_t local_type,
                          std::uint16_t global_message, std::span<const FitFieldDefinition> fields);

// ---- reading ----

// Integer (unsigned base types zero-extended to 64 bits, so a uint64 above 2^63 reads negative),
// Float, Text (trimmed, never empty), or List for a field longer than one element.
using FitValue = std::variant<std::int64_t, double, std::string, std::vector<std::int64_t>>;

struct FitField {
    std::uint8_t number = 0;
    FitValue value;
    bool operator==(const FitField&) const = default;
};

// One data message; the fields in the order of their definition, invalid values left out, and a
// time stamp worked out from a compressed header added last as field 253.
struct FitMessage {
    std::uint16_t global_message = 0;
    std::vector<FitField> fields;
    bool operator==(const FitMessage&) const = default;
};

// What a definition message leaves in one of the 16 local message slots.
struct FitLocalDefinition {
    std::vector<FitFieldDefinition> fields;
    std::size_t developer_data_size = 0;
    std::uint16_t global_message = 0;
    bool little_endian = true;
};

struct FitError {
    enum class Kind { not_fit, ends_early, bad_checksum, other };
    Kind kind = Kind::not_fit;
    std::string text;  // only for `other`
    bool operator==(const FitError&) const = default;
};

std::string display_fit_error(const FitError& error);

// The messages of every FIT file found back to back in the bytes, in order. Any fault ends the
// whole read.
std::expected<std::vector<FitMessage>, FitError> read_fit_file(std::span<const std::uint8_t> bytes);

// The same read in one pass without keeping the messages: `visit` gets each message as it is
// decoded, in one object reused from call to call. A fault ends the read after the messages
// before it have been visited.
using FitMessageVisitor = std::function<void(const FitMessage&)>;
std::expected<void, FitError> for_each_fit_message(std::span<const std::uint8_t> bytes,
                                                   const FitMessageVisitor& visit);

// The first field with that number, if any.
const FitValue* find_fit_field(const FitMessage& message, std::uint8_t number);

// An Integer as it is, a Float truncated toward zero (saturating, not-a-number as 0), a List's
// first element; none for Text and an empty List.
std::optional<std::int64_t> fit_value_as_number(const FitValue& value);

// ---- FIT to GPX ----

struct FitActivityPoint {
    double lat = 0;
    double lon = 0;
    std::optional<double> height;
    std::optional<std::chrono::sys_seconds> time;
    bool operator==(const FitActivityPoint&) const = default;
};

struct FitActivity {
    std::optional<std::int64_t> sport;
    std::string name;
    std::vector<FitActivityPoint> points;
    std::optional<std::chrono::sys_seconds> start;
    bool operator==(const FitActivity&) const = default;
};

// None when the bytes are a FIT file but not an activity, or hold fewer than two usable points.
// A time is kept only between the years 1 and 9999, which GPX can hold.
std::expected<std::optional<FitActivity>, FitError> read_fit_activity(
    std::span<const std::uint8_t> bytes);

// GPX text of a course's line; none when the bytes are not a course or hold fewer than two
// positions.
std::expected<std::optional<std::string>, FitError> fit_course_to_gpx(
    std::span<const std::uint8_t> bytes);

// GPX text of an activity's track, `creator` in the root's creator attribute; none when the bytes
// are not an activity or hold fewer than two usable points.
std::expected<std::optional<std::string>, FitError> fit_activity_to_gpx(
    std::span<const std::uint8_t> bytes, std::string_view creator);

// "%Y-%m-%dT%H:%M:%SZ".
std::string format_fit_time(std::chrono::sys_seconds time);

// Text for GPX content and attributes: '&', '<', '>' and '"' as entities; characters XML cannot
// hold (control characters but tab, line feed and carriage return, U+FFFE, U+FFFF) dropped; bad
// UTF-8 as U+FFFD.
std::string escape_fit_gpx_text(std::string_view text);

}  // namespace tarnwick::core
