/*
 * Turns instants and numbers into the short texts shown to the user. An instant is cut to whole
 * milliseconds, then floored to whole seconds, and TimeZone::local_fields turns it into calendar
 * fields that format_local_time writes by a pattern. A zone takes its fields from a fixed offset,
 * from the C library, or from offsets remembered per quarter day and shared by its copies under a
 * mutex. An instant that cannot be placed travels up as an empty optional.
 */
#include "core/track_texts.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/date_time.hpp"
#include "core/text.hpp"

namespace tarnwick::core {

namespace {

// About 31 000 years either side of 1970: inside what std::chrono::year and the C library hold.
constexpr double kCalendarLimitMs = 1e15;

// Splits seconds that already include the zone's offset, so callers add it first. The fields for
// daylight saving, offset and zone name stay zero here.
std::tm civil_fields(std::int64_t seconds) {
    using namespace std::chrono;
    // Division rounds toward zero, so negative seconds are shifted to round down: -1 gives (-1 -
    // 86399) / 86400 = -1, and second_of_day becomes 86399, which is 23:59:59 on 31 December 1969.
    const std::int64_t day_number = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const std::int64_t second_of_day = seconds - day_number * 86400;
    const sys_days day{days{day_number}};
    const year_month_day date{day};
    const weekday week_day{day};
    std::tm fields{};
    fields.tm_year = static_cast<int>(date.year()) - 1900;
    fields.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    fields.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    fields.tm_wday = static_cast<int>(week_day.c_encoding());
    fields.tm_hour = static_cast<int>(second_of_day / 3600);
    fields.tm_min = static_cast<int>(second_of_day / 60 % 60);
    fields.tm_sec = static_cast<int>(second_of_day % 60);
    fields.tm_yday = static_cast<int>((day - sys_days{date.year() / January / 1}).count());
    return fields;
}

// A quarter of a UTC day: no zone changes its offset and back again within one.
constexpr std::int64_t kStretchSeconds = 6 * 3600;
// About 28 000 years either side of 1970: the civil calendar holds every instant of them.
constexpr std::int64_t kRememberedLimitSeconds = 900'000'000'000;

std::optional<std::tm> library_local_fields(std::int64_t seconds) {
    const auto when = static_cast<std::time_t>(seconds);
    std::tm fields{};
    // localtime_r fills the caller's own buffer, so threads do not share a result. It returns null
    // when the year does not fit in tm_year.
    if (localtime_r(&when, &fields) == nullptr) return std::nullopt;
    return fields;
}

// The whole second an instant lies in: toward the past, so one just before 1970 lies in 1969.
std::int64_t whole_seconds(std::int64_t milliseconds) {
    // -1 ms gives -1000 / 1000 = -1 and -1000 ms gives -1999 / 1000 = -1, while -1001 ms gives -2.
    return milliseconds >= 0 ? milliseconds / 1000 : (milliseconds - 999) / 1000;
}

}  // namespace

struct TimeZone::Offsets {
    std::mutex mutex;
    // By quarter since 1970: the local fields of its start, or none where the offset changes
    // within it (or the C library cannot place an end), whose instants the library places alone.
    std::unordered_map<std::int64_t, std::optional<std::tm>> stretches;
};

// No fixed offset but a table: this pair sends local_fields to the remembered quarters. What was
// learnt stays until the last copy of the zone is gone.
TimeZone TimeZone::local_remembering() {
    return TimeZone(std::nullopt, std::make_shared<Offsets>());
}

std::optional<std::tm> TimeZone::local_fields(std::int64_t seconds) const {
    if (offset_minutes_) return civil_fields(seconds + std::int64_t{*offset_minutes_} * 60);
    if (!offsets_ || seconds > kRememberedLimitSeconds || seconds < -kRememberedLimitSeconds)
        return library_local_fields(seconds);
    // Rounds down as civil_fields does: second -1 gives -21600 / 21600 = -1, the quarter that ends
    // at 1970, and second -21601 gives -2.
    const std::int64_t stretch = seconds >= 0 ? seconds / kStretchSeconds
                                              : (seconds - kStretchSeconds + 1) / kStretchSeconds;
    std::optional<std::tm> start;
    {
        std::lock_guard lock(offsets_->mutex);
        // A new key starts with an empty optional. If the two ends below differ, it stays empty,
        // and that too is remembered, so the ends are not asked about again. The lock is held
        // through the questions, so two threads cannot both ask about one quarter.
        auto [found, added] = offsets_->stretches.try_emplace(stretch);
        if (added) {
            const auto first = library_local_fields(stretch * kStretchSeconds);
            const auto last = library_local_fields(stretch * kStretchSeconds + kStretchSeconds - 1);
            if (first && last && first->tm_gmtoff == last->tm_gmtoff &&
                first->tm_isdst == last->tm_isdst) {
                found->second = first;
            }
        }
        start = found->second;
    }
    if (!start) return library_local_fields(seconds);
    // Only the offset of the quarter's start is used, not its clock time: with an offset of 7200,
    // second 0 becomes 02:00 on 1 January 1970. The three fields copied next are those
    // civil_fields leaves at zero.
    std::tm fields = civil_fields(seconds + start->tm_gmtoff);
    fields.tm_isdst = start->tm_isdst;
    fields.tm_gmtoff = start->tm_gmtoff;
    fields.tm_zone = start->tm_zone;
    return fields;
}

std::optional<std::int64_t> rounded_milliseconds(double seconds) {
    const double ms = std::round(seconds * 1000.0);
    // The negated test also catches NaN and infinity. It must stand before the cast, because
    // casting a double outside the integer's range is undefined.
    if (!(std::fabs(ms) <= kCalendarLimitMs)) return std::nullopt;
    return static_cast<std::int64_t>(ms);
}

std::optional<std::int64_t> truncated_milliseconds(double seconds) {
    const double ms = std::trunc(seconds * 1000.0);
    if (!(std::fabs(ms) <= kCalendarLimitMs)) return std::nullopt;
    return static_cast<std::int64_t>(ms);
}

std::optional<std::string> format_local_time(std::int64_t milliseconds, std::string_view pattern,
                                             const TimeZone& zone) {
    if (milliseconds > static_cast<std::int64_t>(kCalendarLimitMs) ||
        milliseconds < -static_cast<std::int64_t>(kCalendarLimitMs)) {
        return std::nullopt;
    }
    const auto fields = zone.local_fields(whole_seconds(milliseconds));
    if (!fields) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A lone `%` at the end of the pattern is copied as it is, which keeps the read of the
        // next character inside the pattern.
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            out += pattern[i];
            continue;
        }
        char field = pattern[++i];
        const bool unpadded = field == '-' && i + 1 < pattern.size();
        if (unpadded) field = pattern[++i];
        // Writes at least two digits unless the field had a `-`: day 5 is "05" for %d and "5" for
        // %-d.
        const auto number = [&](int value) {
            if (unpadded) {
                fmt::format_to(std::back_inserter(out), "{}", value);
            } else {
                fmt::format_to(std::back_inserter(out), "{:02}", value);
            }
        };
        switch (field) {
            case 'a':
                out += day_abbreviations[static_cast<std::size_t>(fields->tm_wday % 7)];
                break;
            case 'b':
                out += month_abbreviations[static_cast<std::size_t>(fields->tm_mon % 12)];
                break;
            case 'd':
                number(fields->tm_mday);
                break;
            case 'H':
                number(fields->tm_hour);
                break;
            case 'M':
                number(fields->tm_min);
                break;
            case 'S':
                number(fields->tm_sec);
                break;
            case 'm':
                number(fields->tm_mon + 1);
                break;
            case 'Y':
                fmt::format_to(std::back_inserter(out), "{}", std::int64_t{fields->tm_year} + 1900);
                break;
            default:
                out += '%';
                out += field;
        }
    }
    return out;
}

std::optional<std::string> format_short_local_date_time(std::int64_t milliseconds,
                                                        std::int64_t now_milliseconds,
                                                        const TimeZone& zone, bool with_weekday) {
    const auto then = zone.local_fields(whole_seconds(milliseconds));
    const auto now = zone.local_fields(whole_seconds(now_milliseconds));
    // Both years are local ones, so at one hour ahead of UTC 23:30 UTC on 31 December already
    // belongs to the new year. If `now` cannot be placed, the text goes without a year.
    const bool other_year = then && now && then->tm_year != now->tm_year;
    const std::string_view pattern = with_weekday
                                         ? (other_year ? "%a %-d %b %Y, %H:%M" : "%a %-d %b, %H:%M")
                                         : (other_year ? "%-d %b %Y, %H:%M" : "%-d %b, %H:%M");
    return format_local_time(milliseconds, pattern, zone);
}

std::optional<std::string> point_clock_label(std::optional<double> time, const TimeZone& zone) {
    if (!time) return std::nullopt;
    // Truncating keeps the clock from running ahead: 59.9996 s gives 59999 ms and reads 00:00 in
    // UTC, where rounding would give 60000 ms and 00:01.
    const auto ms = truncated_milliseconds(*time);
    if (!ms) return std::nullopt;
    return format_local_time(*ms, "%H:%M", zone);
}

std::string grouped_whole(double value) {
    return format_grouped_integer(round_to_whole(value));
}

std::string one_decimal(double value) {
    return fmt::format("{:.1f}", std::isfinite(value) ? value : 0.0);
}

std::string unicode_upper_case(std::string_view text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale keeps the result the same on every machine; under Turkish rules "i" would
    // become a dotted capital.
    unicode.toUpper(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::string upper_case_first_character(std::string_view text) {
    if (text.empty()) return {};
    std::size_t position = 0;
    // Moves `position` past the first code point, so the cut never falls inside a character of
    // several bytes: for "éa" it is 2. The upper-case form may be longer, as "ßa" gives "SSa".
    next_code_point(text, position);
    return unicode_upper_case(text.substr(0, position)) + std::string(text.substr(position));
}

}  // namespace tarnwick::core
