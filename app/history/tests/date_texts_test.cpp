/*
 * Checks the texts the history shows for dates, durations, track names and trip logs, by comparing
 * whole strings. The zone is handed to the formatters, and "now" too where the year depends on it,
 * so the results do not hang on the machine's clock or zone. Tests that need a real zone set a
 * ZoneRule first and only then ask for the local zone. One test also holds the remembering zone
 * against the C library, instant by instant.
 */
#include "app/history/date_texts.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/history/tests/history_test_support.hpp"
#include "app/views/view_lists.hpp"
#include "core/text.hpp"

namespace tarnwick::app {
namespace {

using testing::at;
using testing::history_entry;

// With no offset the hours in the expected texts are those of the instants given.
const core::TimeZone utc = core::TimeZone::fixed_offset(0);

TEST(DateTexts, WeekdayDateShowsTheYearOnlyOutsideTheLocalYearOfNow) {
    testing::ZoneRule zone("Pacific/Auckland");  // 13 hours ahead on New Year's Eve
    const core::TimeZone local = core::TimeZone::local();
    const auto entry = history_entry("a", "2024-12-17T08:05:00Z", "2024-12-17T09:00:00Z");
    // 08:05 UTC plus 13 hours is 21:05 on the same day. The year shows because the track is of
    // 2024 and "now" is in 2025.
    EXPECT_EQ(format_weekday_date_time(entry, at("2025-06-01T00:00:00Z"), local),
              "Tue 17 Dec 2024, 21:05");
    // 23:30 UTC on the last day of 2024 is already 2025 in Auckland, as is "now".
    const auto late = history_entry("b", "2024-12-31T23:30:00Z", "2025-01-01T00:30:00Z");
    EXPECT_EQ(format_weekday_date_time(late, at("2025-03-01T00:00:00Z"), local),
              "Wed 1 Jan, 12:30");
    // This form takes no "now", so it has nothing to compare the year with and leaves it out.
    EXPECT_EQ(format_weekday_date(late, local), "Wed 1 Jan");
    // A summer date gets the summer offset, whatever the date of now.
    EXPECT_EQ(format_local_time(at("2025-01-15T10:00:00Z"), "%d-%m-%Y, %H:%M (%B)", local),
              "15-01-2025, 23:00 (January)");
    // July is winter in Auckland, 12 hours ahead, so 10:00 UTC gives 22:00 where January gave
    // 23:00.
    EXPECT_EQ(format_local_time(at("2025-07-15T10:00:00Z"), "%H:%M %B", local), "22:00 July");
}

// The zone a build remembers must place every instant as the C library does: across summer-time
// changes, a change by half an hour, and a change at an odd second.
TEST(DateTexts, ARememberingZonePlacesInstantsAsTheLibraryDoes) {
    // A window of whole days from an instant in UTC. The case of 1960 lies before the epoch, so
    // its seconds are negative and a remembering zone that rounds towards zero would go wrong
    // there.
    struct Case {
        const char* zone;
        const char* from;
        int days;
    };
    const std::vector<Case> cases{{"Europe/Berlin", "2025-03-29T00:00:00Z", 3},
                                  {"Europe/Berlin", "2025-10-25T00:00:00Z", 3},
                                  {"Australia/Lord_Howe", "2025-04-05T00:00:00Z", 3},
                                  {"America/St_Johns", "2025-11-01T00:00:00Z", 3},
                                  {"Africa/Monrovia", "1972-01-06T00:00:00Z", 3},
                                  {"Europe/Berlin", "1960-01-01T00:00:00Z", 2}};
    for (const Case& c : cases) {
        // The rule has to be in place before either zone is made, since both are to follow it.
        testing::ZoneRule rule(c.zone);
        const core::TimeZone library = core::TimeZone::local();
        const core::TimeZone remembering = core::TimeZone::local_remembering();
        const std::int64_t from =
            std::chrono::floor<std::chrono::seconds>(at(c.from)).time_since_epoch().count();
        // Every 7 minutes and 13 seconds, twice over: the second pass reads what was remembered.
        for (int pass = 0; pass < 2; ++pass) {
            // Three days are 259200 seconds, which makes 599 instants in each pass. As 433 divides
            // neither an hour nor a day, the samples fall on ever different minutes and seconds.
            for (std::int64_t s = from; s < from + c.days * 86400; s += 433) {
                const auto expected = library.local_fields(s);
                const auto got = remembering.local_fields(s);
                // Both answers are optional and are dereferenced below, so an empty one has to end
                // the test here.
                ASSERT_TRUE(expected && got) << c.zone << " " << s;
                // Gathers the int fields into one array, so that a single comparison covers them
                // and a failure prints them all. tm_gmtoff is a long and would not fit the array's
                // one type, so it is compared by itself.
                const auto fields = [](const std::tm& t) {
                    return std::array{t.tm_year, t.tm_mon,  t.tm_mday, t.tm_hour, t.tm_min,
                                      t.tm_sec,  t.tm_wday, t.tm_yday, t.tm_isdst};
                };
                ASSERT_EQ(fields(*got), fields(*expected)) << c.zone << " " << s;
                ASSERT_EQ(got->tm_gmtoff, expected->tm_gmtoff) << c.zone << " " << s;
            }
        }
    }
}

TEST(DateTexts, DurationsInWholeMinutesHalvesAwayFromZero) {
    // 3569 seconds are 59.48 minutes and give 59; 3570 are exactly 59.5 and go up to 60, written
    // "1 h 00 min". Hours run on past 24 without turning into days, and a duration that is not a
    // number counts as 0.
    const std::vector<std::pair<double, std::string>> cases{
        {0, "0 min"},           {59 * 60 + 29, "59 min"}, {59 * 60 + 30, "1 h 00 min"},
        {3570, "1 h 00 min"},   {65 * 60, "1 h 05 min"},  {25 * 3600 + 60, "25 h 01 min"},
        {std::nan(""), "0 min"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(format_duration_minutes(seconds), text) << seconds;
}

TEST(DateTexts, TimeSpanLeavesOutTheSpeedOfShortTracksAndGenericNames) {
    auto entry = history_entry("a", "2025-05-03T10:32:00Z", "2025-05-03T12:47:00Z", 41.4);
    entry.name = "Along the coast";
    // The distance is 41.4 km and the time 2.25 hours, which gives 18.4 km/h.
    EXPECT_EQ(
        format_track_time_span(entry, utc),
        "10:32\u201312:47 \u00b7 2 h 15 min \u00b7 18.4 km/h \u00b7 \u2068Along the coast\u2069");
    // 59 seconds round up to 1 min, while the clock times are cut to the minute, so both ends read
    // 10:32. The distance is still 41.4 km: it is the short time that drops the speed.
    entry.end = at("2025-05-03T10:32:59Z");
    entry.name = "ACTIVE LOG";
    EXPECT_EQ(format_track_time_span(entry, utc), "10:32\u201310:32 \u00b7 1 min");
    // No date even across midnight; ending before it starts counts as no time at all.
    entry.end = at("2025-05-04T01:00:00Z");
    entry.name = "Track 2";
    // 41.4 km in 14 h 28 min is 2.86 km/h, shown as 2.9. "Track 2" is not a generic name, so it is
    // shown.
    EXPECT_EQ(format_track_time_span(entry, utc),
              "10:32\u201301:00 \u00b7 14 h 28 min \u00b7 2.9 km/h \u00b7 \u2068Track 2\u2069");
    entry.end = at("2025-05-03T09:32:00Z");
    // The clock times stay as recorded even when the end is an hour too early; only the duration
    // falls to 0, and the speed goes with it.
    EXPECT_EQ(format_track_time_span(entry, utc),
              "10:32\u201309:32 \u00b7 0 min \u00b7 \u2068Track 2\u2069");
    // A track without a name ends with its last figure, not with a separator.
    entry.name.clear();
    EXPECT_EQ(format_track_time_span(entry, utc), "10:32\u201309:32 \u00b7 0 min");
}

TEST(DateTexts, OriginSaysAddedFromAFileOrRecordedByTheGps) {
    auto entry = history_entry("a", "2025-05-03T10:32:00Z", "2025-05-03T10:40:00Z", 1);
    entry.name = "Track";
    entry.kept = at("2025-05-04T07:00:00Z");
    // Holds for every case below, so the cases differ in the first sentence alone. 1 km in 8
    // minutes gives the 7.5 km/h, and the name "Track" is generic and so does not appear.
    const std::string rest =
        "10:32\u201310:40 \u00b7 8 min \u00b7 7.5 km/h, kept 4 May 2025. The file is in the "
        "history "
        "folder, as the GPS wrote it.";
    // The source's text alone picks the sentence. The extension counts in any case, but "the
    // history folder" must match exactly: with a capital T it is taken for the name of a GPS.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Ride.GPX", "Added from \u2068Ride.GPX\u2069. "},
        {"the history folder", "Added from the history folder. "},
        {"The history folder", "Recorded by the \u2068The history folder\u2069. "},
        {"eTrex 32x", "Recorded by the \u2068eTrex 32x\u2069. "}};
    for (const auto& [source, origin] : cases) {
        entry.source = source;
        EXPECT_EQ(describe_history_track_origin(entry, utc), origin + rest);
    }
}

// A track's or a file's name in the row's note and the caption stands between isolate marks, cut
// with an ellipsis inside them: a right-to-left or mixed name cannot carry the times and words
// around it to its own side.
TEST(DateTexts, NamesInTheSentencesOfATrackAreIsolated) {
    auto entry = history_entry("a", "2025-05-03T10:32:00Z", "2025-05-03T10:40:00Z", 1);
    entry.kept = at("2025-05-04T07:00:00Z");
    const std::string long_name(100, 'L');
    for (const std::string& name :
         {std::string("\u0631\u062d\u0644\u0629 \u0627\u0644\u0634\u0645\u0627\u0644"),
          std::string("2025 \u2014 \u0631\u062d\u0644\u0629 Ridge"), long_name}) {
        entry.name = name;
        entry.source = name + ".gpx";
        EXPECT_EQ(format_track_time_span(entry, utc),
                  "10:32\u201310:40 \u00b7 8 min \u00b7 7.5 km/h \u00b7 " + core::shown_name(name));
        // Only the beginning is compared, as the rest of the sentence has its own test. The name
        // of 100 letters must still be known as a file by its extension, however it is cut for
        // showing.
        EXPECT_TRUE(describe_history_track_origin(entry, utc)
                        .starts_with("Added from " + core::shown_name(name + ".gpx") + ". "))
            << name;
    }
    EXPECT_TRUE(core::shown_name(long_name).ends_with("\u2026\u2069"));
}

TEST(DateTexts, TripLogTitlesNotesAndFileNames) {
    TripLogItem log;
    log.name = "Current: 03 MAY";
    // The middle point has no time, so the span has to come from the points that have one.
    log.points = {{std::nullopt, 45, 6, at("2025-05-03T08:00:00Z")},
                  {std::nullopt, 45.1, 6, std::nullopt},
                  {std::nullopt, 45.2, 6, at("2025-05-03T09:05:30Z")}};
    const auto now = at("2025-07-01T00:00:00Z");
    EXPECT_EQ(format_short_date_time(log, now, utc), "3 May, 08:00");
    EXPECT_EQ(format_short_date_time(log, at("2026-01-01T00:00:00Z"), utc), "3 May 2025, 08:00");
    // From 08:00:00 to 09:05:30 is 65.5 minutes, which rounds up to 1 h 06 min, while the end is
    // cut to 09:05. All three points count, the one without a time too.
    EXPECT_EQ(format_log_time_note(log, utc), "1 h 06 min \u00b7 until 09:05 \u00b7 3 points");
    EXPECT_EQ(format_gps_log_name(log, utc), "GPS log 2025-05-03 08.00.gpx");

    // With no time on any point, the title falls back to the log's own name and the note to the
    // number of points.
    for (auto& point : log.points)
        point.time.reset();
    EXPECT_EQ(format_short_date_time(log, now, utc), log.name);
    EXPECT_EQ(format_log_time_note(log, utc), "3 points");
    // The colon of the name becomes an underscore, because the text is used as a file name.
    EXPECT_EQ(format_gps_log_name(log, utc), "GPS log Current_ 03 MAY.gpx");
    log.points.resize(1);
    EXPECT_EQ(format_log_time_note(log, utc), "1 point");
    log.points.clear();
    EXPECT_EQ(format_log_time_note(log, utc), "0 points");
}

TEST(DateTexts, GenericTrackNames) {
    // Upper and lower case make no difference for the fixed names, and a date with a time is
    // generic in several spellings.
    for (const char* name :
         {"track", "TRACK", "Trip Log", "ACTIVE LOG", "Current Track", "Aktuelles Tracklog",
          "MAY-03-25 103211", "2025-05-03 10:32:11", "2025-05-03T10:32", "1234-ab-cd efghijkl"}) {
        EXPECT_TRUE(is_generic_track_name(name)) << name;
    }
    // Near misses: the whole name must fit, so a number after "Track", a word before the date, a
    // wrong character or a date without a time makes it a real name. The empty name is not generic
    // either, so code that leaves out generic names must handle it separately.
    for (const char* name : {"", "Track 2", "tracks", "MAY-03-25 10321x", "MA1-03-25 103211",
                             "2025-05-03_10:32:11", "2025-05-03", "Ride 2025-05-03 10:32"}) {
        EXPECT_FALSE(is_generic_track_name(name)) << name;
    }
}

}  // namespace
}  // namespace tarnwick::app
