// The small pieces of text the track tools share: local clock times through one time-zone seam,
// whole numbers rounded for display, and lengths with one decimal. Texts never show a NaN: a value
// that is not a number reads as 0, and one past the integer range stops at its end.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/text.hpp"

namespace tarnwick::core {

// Where local times come from. Clock texts go through this alone, so that tests pin them to a
// fixed offset, or to a TZ rule, whatever the machine's own zone.
class TimeZone {
  public:
    // The computer's zone as the C library sees it: the TZ variable, else /etc/localtime.
    static TimeZone local() { return TimeZone(std::nullopt); }
    // The same zone for the many texts of one build (a list of thousands of dates): it asks the
    // C library about each quarter of a UTC day once, and places every instant in a quarter
    // whose both ends share one offset from that offset alone. Copies share what it learnt, and
    // may be used on several threads.
    static TimeZone local_remembering();
    // A zone that is always `minutes` ahead of UTC.
    static TimeZone fixed_offset(int minutes) { return TimeZone(minutes); }

    // The local calendar fields of an instant given in whole seconds since 1970 UTC (tm_year
    // counted from 1900, as the C library does); none when the zone cannot place it.
    std::optional<std::tm> local_fields(std::int64_t seconds) const;

  private:
    struct Offsets;
    explicit TimeZone(std::optional<int> offset_minutes, std::shared_ptr<Offsets> offsets = nullptr)
        : offset_minutes_(offset_minutes), offsets_(std::move(offsets)) {}
    std::optional<int> offset_minutes_;
    std::shared_ptr<Offsets> offsets_;
};

// Whole milliseconds of a number of seconds, rounded half away from zero or truncated toward
// zero; none for a value that is not finite or lies outside the calendar (beyond about 31 000
// years from 1970).
std::optional<std::int64_t> rounded_milliseconds(double seconds);
std::optional<std::int64_t> truncated_milliseconds(double seconds);

// The instant written in the zone with an strftime-like pattern of English day and month names.
// Known fields: %a %b %d %-d %H %M %S %m %Y %%. None when the zone cannot place the instant.
std::optional<std::string> format_local_time(std::int64_t milliseconds, std::string_view pattern,
                                             const TimeZone& zone);

// The short local date of an instant: "3 May, 14:05", with the year ("3 May 2023, 14:05") outside
// the local year of `now` (both in milliseconds since 1970), with the weekday in front ("Sat 3 May,
// 14:05") when asked. None when the zone cannot place the instant.
std::optional<std::string> format_short_local_date_time(std::int64_t milliseconds,
                                                        std::int64_t now_milliseconds,
                                                        const TimeZone& zone,
                                                        bool with_weekday = false);

// Local "%H:%M" of a point time given in seconds since 1970, truncated to whole milliseconds; none
// without a time or off the calendar.
std::optional<std::string> point_clock_label(std::optional<double> time, const TimeZone& zone);

// round_to_whole written by format_grouped_integer: 1234.6 gives "1 235".
std::string grouped_whole(double value);

// "{:.1f}" of the value: 7 gives "7.0", 1234.56 gives "1234.6"; a value that is not finite reads
// as 0.0.
std::string one_decimal(double value);

// Full Unicode upper case without a locale ("ß" becomes "SS").
std::string unicode_upper_case(std::string_view text);

// The text with its first character in upper case (all the characters of its upper-case form) and
// the rest unchanged.
std::string upper_case_first_character(std::string_view text);

}  // namespace tarnwick::core
