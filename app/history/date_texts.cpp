/*
 * Turns UTC instants, durations and trip logs into the short English texts the history shows and
 * names its files with. The zone is an argument throughout, and `now` where the current year
 * matters, so nothing is remembered between calls. The functions for a single time, date or
 * duration feed those that gather optional parts in a list and join them with part_joiner. A time
 * the zone cannot place is written as UTC instead of failing. is_generic_track_name decides
 * whether a track's own name is worth showing beside its times.
 */
#include "app/history/date_texts.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/history_store.hpp"
#include "core/route_names.hpp"
#include "core/text.hpp"
#include "core/track_texts.hpp"

namespace tarnwick::app {

namespace {

// Floors instead of truncating, so that half a second before 1970 gives -1, the second it lies in,
// and not 0.
std::int64_t whole_seconds(core::UtcTime time) {
    return std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
}

std::string join_parts(const std::vector<std::string>& parts) {
    return fmt::format("{}", fmt::join(parts, part_joiner));
}

// Lower case is enough: is_generic_track_name lowers the name before it asks.
bool is_ascii_letter(char c) {
    return c >= 'a' && c <= 'z';
}

// The places are not checked against the length, so the caller must first make sure that the text
// reaches the highest one.
bool all_digits(std::string_view text, std::initializer_list<std::size_t> places) {
    for (const std::size_t place : places) {
        if (!core::is_ascii_digit(text[place])) return false;
    }
    return true;
}

}  // namespace

std::string format_local_time(core::UtcTime time, std::string_view pattern,
                              const core::TimeZone& zone) {
    const auto milliseconds =
        std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
    if (pattern.find("%B") == std::string_view::npos) {
        auto text = core::format_local_time(milliseconds, pattern, zone);
        return text ? std::move(*text) : core::format_date_time_utc(time);
    }
    // %B is not among the core fields: put the month's name in before the rest is written.
    std::string expanded;
    // A percent sign and the character after it are taken as a pair, so "%%B" keeps its "%%" and
    // the B stays a plain letter. For a day in May "%-d %B" becomes "%-d May".
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'B') {
            const auto fields = zone.local_fields(whole_seconds(time));
            if (!fields) return core::format_date_time_utc(time);
            expanded += full_month_names[static_cast<std::size_t>(fields->tm_mon % 12)];
            ++i;
        } else if (pattern[i] == '%' && i + 1 < pattern.size()) {
            expanded += pattern.substr(i, 2);
            ++i;
        } else {
            expanded += pattern[i];
        }
    }
    // The month names hold no percent sign, so the one put in cannot be taken for a field here.
    auto text = core::format_local_time(milliseconds, expanded, zone);
    return text ? std::move(*text) : core::format_date_time_utc(time);
}

std::int64_t local_year(core::UtcTime time, const core::TimeZone& zone) {
    const auto fields = zone.local_fields(whole_seconds(time));
    // tm_year counts from 1900: 125 gives 2025.
    return fields ? std::int64_t{fields->tm_year} + 1900 : 0;
}

std::string format_weekday_date(const core::HistoryEntry& entry, const core::TimeZone& zone) {
    return format_local_time(entry.start, "%a %-d %b", zone);
}

std::string format_short_date_time(const TripLogItem& log, core::UtcTime now,
                                   const core::TimeZone& zone) {
    // Only the first point counts: without a time there, the name is used even if later points
    // have times.
    if (log.points.empty() || !log.points.front().time) return log.name;
    const core::UtcTime first = *log.points.front().time;
    return core::format_short_local_date_time(
               std::chrono::floor<std::chrono::milliseconds>(first).time_since_epoch().count(),
               std::chrono::floor<std::chrono::milliseconds>(now).time_since_epoch().count(), zone)
        .value_or(core::format_date_time_utc(first));
}

std::int64_t whole_minutes(double seconds) {
    return core::round_to_whole(seconds / 60.0);
}

std::string format_duration_minutes(double seconds) {
    // Rounded to minutes before the hours are split off, so 3599 seconds become 60 minutes and
    // read "1 h 00 min", not "60 min".
    const std::int64_t minutes = whole_minutes(seconds);
    if (minutes >= 60) return fmt::format("{} h {:02} min", minutes / 60, minutes % 60);
    return fmt::format("{} min", minutes);
}

std::string format_track_time_span(const core::HistoryEntry& entry, const core::TimeZone& zone) {
    std::vector<std::string> parts;
    parts.push_back(fmt::format("{}\u2013{}", format_local_time(entry.start, "%H:%M", zone),
                                format_local_time(entry.end, "%H:%M", zone)));
    parts.push_back(format_duration_minutes(core::history_entry_duration_seconds(entry)));
    if (const auto [has_speed, speed] = core::history_entry_average_speed(entry); has_speed)
        parts.push_back(fmt::format("{:.1f} km/h", speed));
    // A name the GPS makes up says nothing; no name would leave a separator with nothing after it.
    if (!entry.name.empty() && !is_generic_track_name(entry.name))
        parts.push_back(core::shown_name(entry.name));
    return join_parts(parts);
}

std::string describe_history_track_origin(const core::HistoryEntry& entry,
                                          const core::TimeZone& zone) {
    // The source is lowered for the comparison only, so "Ride.GPX" counts as a file too. A source
    // that is neither a GPX file nor the history folder is worded as a GPS.
    const bool added = core::unicode_lower_case(entry.source).ends_with(".gpx") ||
                       entry.source == "the history folder";
    // The file's or the GPS's name, isolated: "the history folder" is a phrase of our own.
    const std::string source =
        entry.source == "the history folder" ? entry.source : core::shown_name(entry.source);
    const std::string origin =
        added ? fmt::format("Added from {}", source) : fmt::format("Recorded by the {}", source);
    return fmt::format("{}. {}, kept {}. The file is in the history folder, as the GPS wrote it.",
                       origin, format_track_time_span(entry, zone),
                       format_local_time(entry.kept, "%-d %b %Y", zone));
}

std::string format_log_time_note(const TripLogItem& log, const core::TimeZone& zone) {
    std::vector<std::string> parts;
    if (!log.points.empty() && log.points.front().time && log.points.back().time) {
        const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(
            *log.points.back().time - *log.points.front().time);
        const double seconds = static_cast<double>(milliseconds.count()) / 1000.0;
        // Times that are equal or run backwards give no duration, so a log of one timed point has
        // just its end time and its count. The count is added in every case, which keeps the note
        // from being empty.
        if (seconds > 0) parts.push_back(format_duration_minutes(seconds));
    }
    if (!log.points.empty() && log.points.back().time)
        parts.push_back(
            fmt::format("until {}", format_local_time(*log.points.back().time, "%H:%M", zone)));
    parts.push_back(core::format_count(log.points.size(), "point", "points"));
    return join_parts(parts);
}

std::string format_gps_log_name(const TripLogItem& log, const core::TimeZone& zone) {
    const bool timed = !log.points.empty() && log.points.front().time;
    // A dot stands between hours and minutes because Windows file names cannot hold a colon.
    const std::string what =
        timed ? format_local_time(*log.points.front().time, "%Y-%m-%d %H.%M", zone) : log.name;
    return core::route_file_name(fmt::format("GPS log {}", what));
}

bool is_generic_track_name(std::string_view name) {
    const std::string lower = core::unicode_lower_case(name);
    const std::string_view text = lower;
    // The length of the lowered name, in bytes, picks the one text it could equal.
    switch (text.size()) {
        case 5:
            if (text == "track") return true;
            break;
        case 8:
            if (text == "trip log") return true;
            break;
        case 10:
            if (text == "active log") return true;
            break;
        case 13:
            if (text == "current track") return true;
            break;
        case 18:
            if (text == "aktuelles tracklog") return true;
            break;
        case 16:
            // Matches "may-03-25 103211": letters at 0 to 2, dashes at 3 and 6, a space at 9 and
            // digits elsewhere. The length of 16 makes place 15 the last one.
            if (is_ascii_letter(text[0]) && is_ascii_letter(text[1]) && is_ascii_letter(text[2]) &&
                text[3] == '-' && text[6] == '-' && text[9] == ' ' &&
                all_digits(text, {4, 5, 7, 8, 10, 11, 12, 13, 14, 15})) {
                return true;
            }
            break;
        default:
            break;
    }
    // Names of 16 bytes that failed the form above arrive here too, such as "2025-05-03 10:32".
    // The length is tested first because places up to 10 are then read unchecked. The T between an
    // ISO date and time is a 't' by now.
    return text.size() >= 16 && all_digits(text, {0, 1, 2, 3}) && text[4] == '-' &&
           text[7] == '-' && (text[10] == ' ' || text[10] == 't');
}

}  // namespace tarnwick::app
