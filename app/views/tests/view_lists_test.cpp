/*
 * Checks the small steps between the model and what the page or a saved file gets: the pieces of a
 * day's line that can be dragged, the filtering of chosen items, the titles of kept tracks,
 * reading a track for saving, and turning a dialog's answers into local paths. They share a
 * pattern: an entry that does not fit is left out while the rest keep their order, and for files
 * and paths a log line says why. Times and zones are passed in, so the results do not depend on
 * the clock or zone of the machine.
 */
#include "app/views/view_lists.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/planner/day_line_piece.hpp"
#include "app/shell/dialog_paths.hpp"
#include "app/test_support/log_capture.hpp"
#include "core/date_time.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;

// The text must be a valid RFC 3339 time, as the parse result is dereferenced unchecked.
core::UtcTime at(const char* text) {
    return *core::parse_rfc3339_date_time(text);
}

// The name repeats the id, as the tests tell stops apart by id and position alone.
core::TripStop stop(std::string id, double lat, double lon) {
    core::TripStop s;
    s.id = std::move(id);
    s.name = s.id;
    s.lat = lat;
    s.lon = lon;
    return s;
}

core::DayStop day_stop(const core::TripStop& s) {
    return core::DayStop{s, std::nullopt, std::nullopt};
}

// The leg from b to c has no value where the others carry 60, and it alone gives no piece. So the
// whole trip yields pieces after stops 0 and 2, with nothing for 1.
TEST(DayLinePieces, OnlyRoutedLegsBecomePiecesKeyedByTheStopTheyLeave) {
    core::Trip trip;
    trip.stops = {stop("a", 1, 2), stop("b", 3, 4), stop("c", 5, 6), stop("d", 7, 8)};
    const std::vector<core::Position> ab{{1, 2}, {2, 3}, {3, 4}};
    const std::vector<core::Position> straight{{3, 4}, {5, 6}};
    const std::vector<core::Position> cd{{5, 6}, {7, 8}};
    trip.legs.push_back(core::make_trip_leg(trip.stops[0], trip.stops[1], 1000, 60, ab, {}));
    trip.legs.push_back(
        core::make_trip_leg(trip.stops[1], trip.stops[2], 1000, std::nullopt, straight, {}));
    trip.legs.push_back(core::make_trip_leg(trip.stops[2], trip.stops[3], 1000, 60, cd, {}));

    // The second day of a trip: its stops start at c, the third stop of the trip.
    const std::vector<core::DayStop> second_day{day_stop(trip.stops[2]), day_stop(trip.stops[3])};
    // The number in a piece counts along the trip and not along the day: c is the first stop of
    // this day but has index 2 in the trip, so the piece says 2.
    const auto pieces = collect_line_pieces_of_day(trip, second_day);
    EXPECT_EQ(pieces, (std::vector<DayLinePiece>{{2, trip.stops[2], trip.stops[3], cd}}));

    std::vector<core::DayStop> whole;
    for (const auto& s : trip.stops)
        whole.push_back(day_stop(s));
    const auto all = collect_line_pieces_of_day(trip, whole);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].after, 0u);
    EXPECT_EQ(all[0].line, ab);
    EXPECT_EQ(all[1].after, 2u);

    // A stop the trip no longer holds, and a pair with no leg, give no piece.
    EXPECT_FALSE(make_day_line_piece(trip, day_stop(stop("x", 1, 2)), whole[1]));
    // Both stops belong to the trip, but a and c are not neighbours, so no leg joins them.
    EXPECT_FALSE(make_day_line_piece(trip, whole[0], whole[2]));
}

// Positions are held latitude first and written longitude first. Each coordinate is judged by
// itself: latitude 51 with an infinite longitude becomes [null,51.0], and stop b with a NaN
// latitude becomes [8.0,null], so the good half is kept.
TEST(DayLinePieces, DragJsonIsLongitudeFirstWithNullForNonFiniteCoordinates) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<DayLinePiece> pieces{
        {3, stop("a", 50.5, 7.25), stop("b", nan, 8), {{50.5, 7.25}, {51, inf}}}};
    const auto text = core::print_json(drag_leg_json(pieces), core::JsonLayout::Compact);
    EXPECT_EQ(text, R"([{"after":3,"from":[7.25,50.5],"line":[[7.25,50.5],[null,51.0]],)"
                    R"("to":[8.0,null]}])");
    EXPECT_EQ(core::print_json(drag_leg_json({}), core::JsonLayout::Compact), "[]");
}

// The outbox route sits between two history tracks, so the test shows both that it is left out and
// that the gap does not disturb the order of the others.
TEST(ViewLists, ChosenItemsKeepTheirOrderThroughGraphAndCaption) {
    const std::vector<ItemKey> keys{ItemKey::of_text(ItemList::HistoryTracks, "t1"),
                                    ItemKey::outbox_route(7),
                                    ItemKey::of_text(ItemList::HistoryTracks, "t2")};
    const auto histories = [](const ItemKey& key) { return key.list == ItemList::HistoryTracks; };
    EXPECT_EQ(collect_cached_entries_for_keys(keys, histories),
              (std::vector<ItemKey>{keys[0], keys[2]}));

    const auto describe = [](const ItemKey& key) -> std::optional<CaptionLine> {
        // An empty result means the item has no caption line; the collector skips it and adds no
        // blank one.
        if (key.list != ItemList::HistoryTracks) return std::nullopt;
        return CaptionLine{key.text, {{1, 2}}, 3};
    };
    EXPECT_EQ(collect_caption_item_lines(keys, describe),
              (std::vector<CaptionLine>{{"t1", {{1, 2}}, 3}, {"t2", {{1, 2}}, 3}}));
}

TEST(ViewLists, WeekdayTitleShowsTheYearOnlyOutsideTheCurrentLocalYear) {
    struct Case {
        const char* start;
        const char* now;
        int offset_minutes;
        const char* title;
    };
    // Seconds are cut and not rounded, so 14:05:59 still reads 14:05. In the third row 23:30 UTC
    // plus 60 minutes is 00:30 on 1 January 2025, the same year as now, so no year is shown; with
    // offset 0 the same instant stays in 2024 and shows it.
    const Case cases[] = {
        {"2024-06-03T14:05:59Z", "2024-12-01T00:00:00Z", 0, "Mon 3 Jun, 14:05"},
        {"2024-06-03T14:05:00Z", "2025-01-01T00:00:00Z", 0, "Mon 3 Jun 2024, 14:05"},
        // Local time decides both the day and the year.
        {"2024-12-31T23:30:00Z", "2025-03-01T00:00:00Z", 60, "Wed 1 Jan, 00:30"},
        {"2024-12-31T23:30:00Z", "2025-03-01T00:00:00Z", 0, "Tue 31 Dec 2024, 23:30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        core::HistoryEntry entry;
        entry.start = at(c.start);
        EXPECT_EQ(format_weekday_date_time(entry, at(c.now),
                                           core::TimeZone::fixed_offset(c.offset_minutes)),
                  c.title);
    }
}

TEST(ViewLists, SavingHistoryTracksReadsOnlyFilesOfTheHistoryFolder) {
    device::testing::TempFolder temp;
    AppModel model;
    model.history.folder = temp / "Tracks";
    device::testing::write_file(model.history.folder / "ride.gpx", "<gpx ride/>");
    // This file really exists, so the refusal of "../outside.gpx" below cannot be put down to a
    // missing file.
    device::testing::write_file(temp / "outside.gpx", "<gpx secret/>");

    core::HistoryEntry entry;
    entry.start = at("2024-06-03T14:05:00Z");
    entry.file = "ride.gpx";
    const auto zone = core::TimeZone::fixed_offset(0);
    const auto now = at("2024-07-01T00:00:00Z");
    EXPECT_EQ(read_history_track_for_saving(model, entry, now, zone),
              (NamedText{"Mon 3 Jun, 14:05", "<gpx ride/>"}));

    // A name from the index that would climb out of the folder is never read.
    for (const char* file : {"gone.gpx", "../outside.gpx", "/etc/passwd"}) {
        SCOPED_TRACE(file);
        // A new mark for each name, so that a line logged for an earlier one cannot satisfy the
        // checks.
        testing::LogSinceMark log;
        entry.file = file;
        EXPECT_FALSE(read_history_track_for_saving(model, entry, now, zone));
        EXPECT_NE(log.text().find(fmt::format(
                      "ERROR saving as GPX: {} could not be read from the history: ", file)),
                  std::string::npos);
        EXPECT_NE(log.text().find("; left out"), std::string::npos);
    }
}

TEST(DialogPaths, PlainPathsAndLocalFileUrlsAreKeptOthersLoggedAndDropped) {
    struct Case {
        DialogEntry entry;
        std::optional<fs::path> path;
    };
    // The flag says whether the text is a URL. Without it the path is kept as it stands; with it
    // the text is decoded, so %20 becomes a space and %C3%A9 the two UTF-8 bytes of é. Scheme and
    // "localhost" match in either case, and another host becomes the start of a //server path.
    // Other schemes, relative paths, queries, user names, broken escapes, and an encoded slash or
    // NUL are refused.
    const Case cases[] = {
        {{"/home/u/a b.gpx", false}, fs::path("/home/u/a b.gpx")},
        {{"file:///home/u/a%20b.gpx", true}, fs::path("/home/u/a b.gpx")},
        {{"FILE://LocalHost/home/u/%C3%A9.gpx", true}, fs::path("/home/u/\xc3\xa9.gpx")},
        {{"file:/home/u/a.gpx", true}, fs::path("/home/u/a.gpx")},
        {{"file://server/share/a.gpx", true}, fs::path("//server/share/a.gpx")},
        {{"https://example.com/a.gpx", true}, std::nullopt},
        {{"file:relative.gpx", true}, std::nullopt},
        {{"file:///home/u/a%2F..%2F..%2Fetc", true}, std::nullopt},  // one name made three
        {{"file:///home/u/a%00.gpx", true}, std::nullopt},
        {{"file:///home/u/a%zz.gpx", true}, std::nullopt},
        {{"file:///home/u/a.gpx?x=1", true}, std::nullopt},
        {{"file://user@server/a.gpx", true}, std::nullopt},
        {{"not a url", true}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.text);
        testing::LogSinceMark log;
        EXPECT_EQ(convert_dialog_path_to_local("saving the table", c.entry), c.path);
        const std::string line = fmt::format(
            "ERROR saving the table: {} is not a file on this computer: URL is not a "
            "valid path; left out",
            c.entry.text);
        // Checks both directions: the line is logged when no path came back and is absent when one
        // did.
        EXPECT_EQ(log.text().find(line) != std::string::npos, !c.path);
    }

    testing::LogSinceMark log;
    // The refused entry stands in the middle, which shows that it does not stop the ones after it
    // from being converted.
    const std::vector<DialogEntry> chosen{
        {"/a.gpx", false}, {"http://x/b.gpx", true}, {"file:///c.img", true}};
    EXPECT_EQ(local_paths_of_dialog_choice(chosen), (std::vector<fs::path>{"/a.gpx", "/c.img"}));
    EXPECT_NE(log.text().find("ERROR opening files: http://x/b.gpx is not a file"),
              std::string::npos);
}

}  // namespace
}  // namespace tarnwick::app
