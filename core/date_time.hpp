// Date-times of the stored records: RFC 3339 read into UTC, and UTC written with whole seconds.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace tarnwick::core {

// A point in time in UTC, with the fraction of a second kept.
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// An RFC 3339 date-time ("2025-06-01T10:30:00.750+02:00", T in either case or one blank, Z or a
// numeric offset) as UTC; the error is a sentence fragment saying what is wrong.
std::expected<UtcTime, std::string> parse_rfc3339_date_time(std::string_view text);

// "%Y-%m-%dT%H:%M:%SZ": the fraction of a second is dropped, not rounded.
std::string format_date_time_utc(UtcTime time);

// The English abbreviations the texts shown to the user take, whatever the system's language:
// days from Sunday, as std::tm and std::chrono::weekday count them, and months from January.
inline constexpr std::array<std::string_view, 7> day_abbreviations = {"Sun", "Mon", "Tue", "Wed",
                                                                      "Thu", "Fri", "Sat"};
inline constexpr std::array<std::string_view, 12> month_abbreviations = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace detail {

// The text of `format_date_time_utc` in a fixed buffer, for writers that put out many of them.
std::array<char, 20> date_time_characters(UtcTime time);

}  // namespace detail

}  // namespace tarnwick::core
