// The date and time texts the history's views share: UTC times shown in the computer's local time
// at that instant, with English names. Pure functions of their arguments, `now` and the zone, so
// that tests pin both.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/model/gps_items.hpp"
#include "core/date_time.hpp"
#include "core/history.hpp"
#include "core/track_texts.hpp"

namespace tarnwick::app {

inline constexpr std::string_view part_joiner = " \u00b7 ";

inline constexpr std::array<std::string_view, 12> full_month_names = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// The moment and the zone a view is built for: the current year decides whether a date shows its
// year. Tests give both. The computer's zone is remembered for the build, which places thousands
// of dates in it.
struct LocalClock {
    core::UtcTime now = std::chrono::system_clock::now();
    core::TimeZone zone = core::TimeZone::local_remembering();
};

// The time written with the pattern (core::format_local_time's fields and %B, the full month
// name); an instant the zone cannot place is written as UTC.
std::string format_local_time(core::UtcTime time, std::string_view pattern,
                              const core::TimeZone& zone = core::TimeZone::local());

// The local year of the instant; 0 when the zone cannot place it.
std::int64_t local_year(core::UtcTime time, const core::TimeZone& zone);

// "%a %-d %b" of the start: "Sat 3 May".
std::string format_weekday_date(const core::HistoryEntry& entry,
                                const core::TimeZone& zone = core::TimeZone::local());

// The first point's time as "%-d %b, %H:%M" ("%-d %b %Y, %H:%M" outside the year of `now`); the
// log's name when the first point has no time.
std::string format_short_date_time(const TripLogItem& log,
                                   core::UtcTime now = std::chrono::system_clock::now(),
                                   const core::TimeZone& zone = core::TimeZone::local());

// round(seconds / 60), halves away from zero; NaN gives 0.
std::int64_t whole_minutes(double seconds);

// "1 h 05 min" from an hour on, else "59 min".
std::string format_duration_minutes(double seconds);

// "10:32–12:47 · 2 h 15 min · 18.4 km/h · Along the coast": the speed only for a minute or more,
// the name only when a GPS did not give it.
std::string format_track_time_span(const core::HistoryEntry& entry,
                                   const core::TimeZone& zone = core::TimeZone::local());

// Where the track came from, its span and when it was kept, as one sentence.
std::string describe_history_track_origin(const core::HistoryEntry& entry,
                                          const core::TimeZone& zone = core::TimeZone::local());

// The log's duration, "until {end}" and "{} points", those it has.
std::string format_log_time_note(const TripLogItem& log,
                                 const core::TimeZone& zone = core::TimeZone::local());

// The file name a trip log is saved under: "GPS log {start}" or "GPS log {name}", cleaned.
std::string format_gps_log_name(const TripLogItem& log,
                                const core::TimeZone& zone = core::TimeZone::local());

// A name a GPS gives its logs ("Track", "ACTIVE LOG", "2025-05-03 10:32:11", "MAY-03-25 103211",
// ...), for which the date stands in.
bool is_generic_track_name(std::string_view name);

}  // namespace tarnwick::app
