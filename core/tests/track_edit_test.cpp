// Trim, split and join: the tracks read for a change, the sheets' words with clocks pinned to a
// fixed zone, and the new files, checked by xmllint and gpsbabel.
#include "core/track_edit.hpp"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/date_time.hpp"
#include "core/distances.hpp"
#include "core/history_store.hpp"
#include "core/tests/gpx_test_support.hpp"
#include "core/tests/test_values.hpp"

namespace tarnwick::core {
namespace {

using gpx_testing::as_bytes;

using testing::kKmPerDegree;
// 2024-06-01 00:00 UTC.
constexpr double kDay = 1717200000;
using testing::kZone;

using testing::bytes_of;

// `count` points 100 m apart along the equator, one a minute from `first_minute` UTC on
// 2024-06-01, split into segments of `per_segment`; each point carries a height, a time and an
// extension.
std::string walk_gpx(int count, int per_segment = 100, int first_minute = 600,
                     std::string_view name = "Evening walk", double lon0 = 0) {
    std::string segments = "<trkseg>";
    for (int i = 0; i < count; ++i) {
        // A break comes before each point whose index is a multiple of per_segment, except the
        // first, which would leave an empty segment in front. Ten points by four give segments of
        // 4, 4 and 2.
        if (i > 0 && i % per_segment == 0) segments += "</trkseg>\n<trkseg>";
        // Minutes count from midnight, so 605 is written 10:05. The last one has to stay below
        // 1440, or the hour would read 24.
        const int minute = first_minute + i;
        segments += fmt::format(
            "\n<trkpt lat=\"0\" lon=\"{:.9f}\"><ele>{}.5</ele><time>2024-06-01T{:02}:{:02}:00Z"
            "</time><extensions><n>{}</n></extensions></trkpt>",
            lon0 + i * 0.1 / kKmPerDegree, 100 + i, minute / 60, minute % 60, i);
    }
    segments += "</trkseg>";
    // The root's creator holds a > inside quotes, so a reader that ends the start tag at the first
    // > fails. The waypoint and the desc after the segments are there to show what a new file
    // leaves out and what it carries along.
    return fmt::format(
        "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"a > b\" "
        "xmlns=\"http://www.topografix.com/GPX/1/1\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"x y\">\n"
        "<wpt lat=\"1\" lon=\"1\"><name>left out</name></wpt>\n"
        "<trk><name>{}</name>{}<desc>after the segments</desc></trk></gpx>\n",
        name, segments);
}

// ASSERT macros need a function returning void, so a failed reading is reported with EXPECT and an
// empty track is handed back, keeping the test from dereferencing an error.
ChangeTrack read_change(std::string_view gpx) {
    auto track = read_tracks_for_change(as_bytes(gpx));
    EXPECT_TRUE(track) << display_gpx_error(track.error());
    return track ? *track : ChangeTrack{};
}

// The counterpart of read_change for the other reading, which keeps each point as its source text,
// grouped by segment.
TrackSource read_source(std::string_view gpx) {
    auto source = read_track_source(as_bytes(gpx));
    EXPECT_TRUE(source) << display_gpx_error(source.error());
    return source ? *source : TrackSource{};
}

// ---- reading ----

TEST(ReadForChange, BothReadingsTakeTheSamePoints) {
    // Each oddity tests one rule: latitude 95 is out of range and the point is skipped, an
    // unreadable time leaves its point in place without a time, and a trkpt directly under trk is
    // not taken.
    const std::string gpx =
        "<gpx><trk><name> Lake </name><trkseg><trkpt lat='0' lon='0'>"
        "<time>2024-06-01T10:00:00.1234Z</time></trkpt><trkpt lat='95' lon='0'/>"
        "<trkpt lat='0' lon='0.01'><time>2024-06-01T12:00:00+02:00</time></trkpt></trkseg>"
        "<trkseg><trkpt lat='0.03' lon='0.01'><time>bad</time></trkpt></trkseg><trkpt lat='1' "
        "lon='1'/></trk></gpx>";
    const ChangeTrack track = read_change(gpx);
    EXPECT_EQ(track.name, "Lake");
    ASSERT_EQ(track.points.size(), 3u);
    // 10:00 is 36000 seconds into the day; the fraction .1234 is cut to milliseconds.
    EXPECT_EQ(track.points[0].time_seconds, kDay + 36000.123);
    // 12:00 at +02:00 is 10:00 UTC, so the offset is applied rather than dropped.
    EXPECT_EQ(track.points[1].time_seconds, kDay + 36000);
    EXPECT_FALSE(track.points[2].time_seconds);
    // Straight past the skipped point, and across the gap between segments.
    EXPECT_NEAR(track.points[1].distance_km, 0.01 * kKmPerDegree, 1e-9);
    // 0.01 degrees along the equator plus 0.03 north give 0.04. The distance runs on over the
    // segment gap.
    EXPECT_NEAR(track.points[2].distance_km, 0.04 * kKmPerDegree, 1e-6);
    EXPECT_EQ(track.length_km, track.points[2].distance_km);

    const TrackSource source = read_source(gpx);
    // Two and one make the same three points as above. Indices chosen on one reading are used to
    // cut the other, so the two must skip exactly the same points.
    ASSERT_EQ(source.segments.size(), 2u);
    EXPECT_EQ(source.segments[0].size(), 2u);
    EXPECT_EQ(source.segments[1].size(), 1u);
    EXPECT_EQ(source.root_open, "<gpx>");
    EXPECT_EQ(source.root_close, "</gpx>");
}

TEST(ReadForChange, TagsAsWrittenAndTheRootStartTag) {
    const std::string prefixed =
        "<gpx:gpx xmlns:gpx='http://www.topografix.com/GPX/1/1' creator='a > b'><gpx:trk>"
        "<gpx:name>P</gpx:name><gpx:desc>d</gpx:desc><!-- c --><gpx:trkseg>"
        "<gpx:trkpt lat='1' lon='1'/></gpx:trkseg></gpx:trk></gpx:gpx>";
    const TrackSource source = read_source(prefixed);
    // The start tag is kept character for character, with the > in its attribute, since new files
    // open with it.
    EXPECT_EQ(source.root_open,
              "<gpx:gpx xmlns:gpx='http://www.topografix.com/GPX/1/1' creator='a > b'>");
    EXPECT_EQ(source.root_close, "</gpx:gpx>");
    // Tags keep their prefix, because a plain trk in a file that binds only gpx: would be in no
    // namespace.
    EXPECT_EQ(source.trk_tag, "gpx:trk");
    EXPECT_EQ(source.trkseg_tag, "gpx:trkseg");
    // The name is not among the extras, as a new file gets its own, and the comment is dropped.
    EXPECT_EQ(source.trk_extras, std::vector<std::string>{"<gpx:desc>d</gpx:desc>"});
    EXPECT_EQ(source.segments,
              (std::vector<std::vector<std::string>>{{"<gpx:trkpt lat='1' lon='1'/>"}}));
    EXPECT_EQ(read_change(prefixed).name, "P");

    // A trk without segments is still a readable track with no points, and the segment tag falls
    // back to the plain name.
    const std::string bare = "<gpx><trk><name>n</name></trk></gpx>";
    EXPECT_TRUE(read_change(bare).points.empty());
    EXPECT_EQ(read_source(bare).trkseg_tag, "trkseg");
    EXPECT_TRUE(read_source(bare).segments.empty());
}

TEST(ReadForChange, OnlyGpxFilesWithATrackRead) {
    struct Case {
        const char* name;
        std::string bytes;
        // Only the beginning of the message is compared, so the details that follow from the
        // parser may vary.
        std::string error;
    };
    const Case cases[] = {
        {"a route only", "<gpx><rte><rtept lat='1' lon='1'/></rte></gpx>",
         "This file is not a GPX file."},
        {"another root", "<kml><trk/></kml>", "This file is not a GPX file."},
        {"not XML", "<gpx><trk>", "The file could not be read as XML: "},
        {"not UTF-8", "<gpx>\xff</gpx>",
         "The file could not be read as XML: The file is not valid "
         "UTF-8: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto track = read_tracks_for_change(as_bytes(c.bytes));
        const auto source = read_track_source(as_bytes(c.bytes));
        ASSERT_FALSE(track);
        ASSERT_FALSE(source);
        EXPECT_TRUE(display_gpx_error(track.error()).starts_with(c.error));
        // Both readings must refuse a file for the same reason, whichever of them runs first.
        EXPECT_EQ(track.error(), source.error());
    }
}

// Builds a track without parsing: one point per entry, 0.1 km apart along the equator from lon0,
// timed in minutes after midnight UTC, or untimed for nullopt. timed_track({540, 600}) runs from
// 09:00 to 10:00 UTC, which kZone shows as 11:00 to 12:00. Distances are set from the index, not
// measured.
ChangeTrack timed_track(std::vector<std::optional<double>> minutes, double lon0 = 0) {
    ChangeTrack track;
    for (std::size_t i = 0; i < minutes.size(); ++i) {
        ChangePoint point;
        if (minutes[i]) point.time_seconds = kDay + *minutes[i] * 60;
        point.lon_deg = lon0 + static_cast<double>(i) * 0.1 / kKmPerDegree;
        point.distance_km = static_cast<double>(i) * 0.1;
        track.points.push_back(point);
    }
    // back() on an empty vector is undefined, so a track without points gets length 0.
    track.length_km = track.points.empty() ? 0 : track.points.back().distance_km;
    return track;
}

TEST(ReadForChange, TracksJoinInOrderOfTheirFirstTime) {
    const std::vector<ChangeTrack> tracks = {
        timed_track({720, 730}), timed_track({540}), timed_track({std::nullopt}),
        timed_track({std::nullopt, 480}), timed_track({540, 100})};
    // The first times are 720, 540, none, 480 and 540. Track 3 counts by its second point, the
    // first that has a time. Tracks 1 and 4 tie and keep their order, the later 100 in track 4
    // plays no part, and the untimed track goes last.
    EXPECT_EQ(order_tracks_by_first_time(tracks), (std::vector<std::size_t>{3, 1, 4, 0, 2}));
}

// ---- the JOIN sheet ----

TEST(JoinPanel, TwoTracksOnOneDay) {
    // 09:00 to 10:00 and 11:00 to 12:30 UTC.
    const std::vector<ChangeTrack> tracks = {timed_track({540, 600}),
                                             timed_track({660, 750}, 0.01)};
    // The labels are passed in ready-made; the panel puts them in the rows as they are and does
    // not derive them from the tracks.
    const std::vector<std::string> labels = {"Sat 1 Jun, 11:00", "Sat 1 Jun, 13:00"};
    const std::vector<std::string> summaries = {"first", "second"};
    const ChangeWords words = build_join_panel(tracks, labels, summaries, kZone);
    EXPECT_EQ(words.band, "JOIN");
    EXPECT_EQ(words.bandRight, "IN TIME ORDER");
    EXPECT_EQ(words.rows, (std::vector<ChangeRow>{{"1", labels[0], "first", "0.1", false},
                                                  {"2", labels[1], "second", "0.1", false}}));
    // The break is measured from the last point of one track to the first of the next. Here that
    // is from 0.1 km east to 0.01 degrees east, about a kilometre.
    const double away = haversine_km(0, 0.1 / kKmPerDegree, 0, 0.01) * 1000;
    EXPECT_EQ(words.breaks, std::vector<std::string>{fmt::format(
                                "then 1 h 00 min later, {} km away", one_decimal(away / 1000))});
    ASSERT_EQ(words.tags.size(), 1u);
    EXPECT_EQ(words.tags[0].title, "BREAK · 1 H 00 MIN");
    // The tag sits where the second track begins, not halfway across the gap.
    EXPECT_EQ(words.tags[0].lon, 0.01);
    // Both sums leave the break out: 0.1 and 0.1 km make 0.2, and 60 and 90 minutes make 2:30,
    // although the card's clock times span 3:30.
    EXPECT_EQ(words.figures,
              (std::vector<ChangeFigure>{{"0.2", "KM"}, {"1", "DAY"}, {"2:30", "HOURS"}}));
    EXPECT_EQ(words.strip, "JOINING");
    EXPECT_EQ(words.stripText, "2 tracks, in time order · a break stays a break in the new track");
    EXPECT_EQ(words.cardTitle, "2 TRACKS");
    EXPECT_EQ(words.cardFigures, (std::vector<ChangeFigure>{{"0.2", "KM"}}));
    EXPECT_EQ(words.cardText,
              "11:00 to 14:30. The break between them stays in the line, as a gap in the new "
              "track.");
    EXPECT_EQ(words.button, "JOIN INTO 1 TRACK");
    EXPECT_EQ(words.beside, "The originals stay in the history.");
    EXPECT_FALSE(words.problem);
}

TEST(JoinPanel, OverlapsAreRefusedOnceAndNamed) {
    // The first ends at 10:00:00, the second starts at 09:59:59.
    const std::vector<ChangeTrack> pair = {timed_track({540, 600}),
                                           timed_track({599 + 59.0 / 60, 660})};
    const std::vector<std::string> labels = {"A", "B", "C"};
    // No summaries are given here, which leaves the text of each row empty instead of failing.
    const ChangeWords words = build_join_panel(pair, labels, {}, kZone);
    ASSERT_TRUE(words.problem);
    EXPECT_EQ(words.problem->first, "THESE TWO OVERLAP IN TIME");
    EXPECT_EQ(words.problem->second,
              "A runs from 11:00 to 12:00 on Sat 1 Jun, and B from 11:59 to 13:00. Joined, the "
              "line would jump back and forth between them. Choose tracks from different hours.");
    EXPECT_EQ(words.strip, "CANNOT JOIN");
    EXPECT_EQ(words.stripText, "two of the tracks cover the same hours");
    EXPECT_EQ(words.button, "CANNOT JOIN THESE");
    // The gap is minus one second; it shows as 0 min, never as a negative time.
    EXPECT_TRUE(words.breaks[0].starts_with("then 0 min later"));
    EXPECT_EQ(words.rows[1].text, "");

    // One track ending at the very moment the next starts is not an overlap; the test is strict.
    const std::vector<ChangeTrack> touching = {timed_track({540, 600}), timed_track({600, 660})};
    EXPECT_FALSE(build_join_panel(touching, labels, {}, kZone).problem);

    // Only the second and third overlap, then the third and fourth as well.
    const std::vector<ChangeTrack> four = {timed_track({500, 510}), timed_track({540, 600}),
                                           timed_track({590, 660}), timed_track({650, 700})};
    const ChangeWords later = build_join_panel(four, labels, {}, kZone);
    ASSERT_TRUE(later.problem);
    // With more than two tracks the title changes, and only the first overlapping pair is named: B
    // ends at 600 after C starts at 590. The pair of C and D is left for the next attempt.
    EXPECT_EQ(later.problem->first, "TWO OF THESE OVERLAP IN TIME");
    EXPECT_TRUE(
        later.problem->second.starts_with("B runs from 11:00 to 12:00 on Sat 1 Jun, and C "
                                          "from 11:50 to 13:00."));
    EXPECT_EQ(later.breaks.size(), 3u);
}

// The rows sit on both sides of each limit. Below 1000 m the distance is rounded to tens, so 994
// gives 990 and 995.001 gives 1000 m; from there on it is in kilometres. Gaps round to whole
// minutes, so 59:29 is 59 min and 59:30 is 1 h 00. Days begin at exactly 172800 seconds: one
// second less still reads 48 h 00 min.
TEST(JoinPanel, BreakDistancesAndGaps) {
    struct Case {
        double metres;
        double gap_seconds;
        std::string text;
        std::string tag;
    };
    const Case cases[] = {
        {994, 0, "then 0 min later, 990 m away", "BREAK · 0 MIN"},
        {995.001, 59 * 60 + 29, "then 59 min later, 1000 m away", "BREAK · 59 MIN"},
        {999.9, 59 * 60 + 30, "then 1 h 00 min later, 1000 m away", "BREAK · 1 H 00 MIN"},
        {1000.001, 172799, "then 48 h 00 min later, 1.0 km away", "BREAK · 48 H 00 MIN"},
        {25000, 172800, "then 2 days later, 25.0 km away", "BREAK · 2 DAYS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ChangeTrack a = timed_track({0, 10});
        // Track a ends at minute 10, so adding the gap in minutes to 10 gives the wanted pause.
        ChangeTrack b = timed_track({10 + c.gap_seconds / 60, 400});
        // Place b's first point c.metres east of a's last (a millimetre over the boundaries,
        // which the trip through degrees would otherwise blur).
        const double start = a.points.back().lon_deg + c.metres / 1000 / kKmPerDegree;
        // The whole of b moves by the same offset, since its points were laid out from longitude
        // 0.
        for (ChangePoint& point : b.points)
            point.lon_deg += start;
        const std::vector<ChangeTrack> tracks = {a, b};
        const ChangeWords words = build_join_panel(tracks, {}, {}, kZone);
        EXPECT_EQ(words.breaks, std::vector<std::string>{c.text});
        // at() throws if no tag was made, where an index would read past the end.
        EXPECT_EQ(words.tags.at(0).title, c.tag);
    }
}

TEST(JoinPanel, UntimedTracksDaysAndLargeCounts) {
    const std::vector<ChangeTrack> mixed = {timed_track({540, 600}), timed_track({std::nullopt}),
                                            timed_track({700, 720})};
    const ChangeWords words = build_join_panel(mixed, {}, {}, kZone);
    // A break needs a time on both sides. The untimed track in the middle silences both breaks and
    // their tags, yet the list keeps one entry per break so that it stays in step with the rows.
    EXPECT_EQ(words.breaks, (std::vector<std::string>{"", ""}));
    EXPECT_TRUE(words.tags.empty());
    // The clock times come from the tracks that have them, 09:00 and 12:00 UTC, and both breaks
    // are still counted.
    EXPECT_EQ(words.cardText,
              "11:00 to 14:00. The 2 breaks stay in the line, as gaps in the new "
              "track.");

    const std::vector<ChangeTrack> untimed = {timed_track({std::nullopt, std::nullopt}),
                                              timed_track({std::nullopt})};
    const ChangeWords none = build_join_panel(untimed, {}, {}, kZone);
    // Without any time the figures fall back to one day and 0:00 hours, and the card starts
    // straight with the break.
    EXPECT_EQ(none.figures[1], (ChangeFigure{"1", "DAY"}));
    EXPECT_EQ(none.figures[2], (ChangeFigure{"0:00", "HOURS"}));
    EXPECT_TRUE(none.cardText.starts_with("The break"));

    // 23:30 local on one day to 00:30 local the next.
    const std::vector<ChangeTrack> overnight = {timed_track({21 * 60 + 30, 22 * 60}),
                                                timed_track({22 * 60 + 10, 22 * 60 + 30})};
    // 21:30 and 22:30 UTC fall on one UTC date but are 23:30 and 00:30 in kZone, so days must be
    // counted on the local calendar. The card then has to name the dates too.
    const ChangeWords two_days = build_join_panel(overnight, {}, {}, kZone);
    EXPECT_EQ(two_days.figures[1], (ChangeFigure{"2", "DAYS"}));
    EXPECT_TRUE(two_days.cardText.starts_with("Sat 1 Jun 23:30 to Sun 2 Jun 00:30. "));

    // 1001 tracks have 1000 breaks. The count of breaks is written with its thousands set apart;
    // the count of tracks is not, so the two must not share one formatter.
    const std::vector<ChangeTrack> many(1001, timed_track({std::nullopt, std::nullopt}));
    const ChangeWords lots = build_join_panel(many, {}, {}, kZone);
    EXPECT_EQ(lots.stripText,
              "1001 tracks, in time order · a break stays a break in the new track");
    EXPECT_EQ(lots.cardTitle, "1001 TRACKS");
    EXPECT_EQ(lots.cardText, "The 1 000 breaks stay in the line, as gaps in the new track.");
}

TEST(JoinPanelRows, NumberFromTheFirstIndex) {
    const std::vector<ChangeTrack> tracks = {timed_track({1, 2}), timed_track({3, 4, 5})};
    const std::vector<std::string> titles = {"a", "b", "c"};
    const std::vector<std::string> texts = {"x"};
    EXPECT_EQ(
        join_panel_rows(tracks, 0, titles, texts),
        (std::vector<ChangeRow>{{"1", "a", "x", "0.1", false}, {"2", "b", "", "0.2", false}}));
    // The first index shifts both the number and the lookup: row 1 from index 1 is number 3 and
    // takes titles[2]. A list that is too short gives an empty string.
    EXPECT_EQ(join_panel_rows(tracks, 1, titles, texts)[1],
              (ChangeRow{"3", "c", "", "0.2", false}));
}

// ---- the TRIM and SPLIT sheets ----

TEST(TrimPanel, WholeTrackAndClamps) {
    // Ten points, one a minute and 0.1 km apart, so index, minutes and tenths of a kilometre are
    // all the same number in the expectations below.
    const ChangeTrack track = timed_track({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    const ChangeWords whole = build_trim_panel(track, 0, 9, kZone);
    // The two CUT rows stay even when nothing is cut. The last field is true for the parts that
    // go.
    EXPECT_EQ(whole.rows, (std::vector<ChangeRow>{{"CUT", "Before START", "", "0.0", true},
                                                  {"KEEP", "START to END", "9 min", "0.9", false},
                                                  {"CUT", "After END", "", "0.0", true}}));
    // Just the two handles: a cut part of no length gets no label.
    ASSERT_EQ(whole.tags.size(), 2u);
    EXPECT_EQ(whole.tags[0], (ChangeTag{"START", "02:00 · km 0.0", 0, 0}));
    EXPECT_EQ(whole.tags[1].text, "02:09 · km 0.9");
    EXPECT_EQ(whole.bandRight, "KEEPING 0.9 KM");
    EXPECT_EQ(whole.cardFigures, (std::vector<ChangeFigure>{{"0.9", "KM"}, {"0:09", "HOURS"}}));
    EXPECT_EQ(whole.cardText,
              "The track was 0.9 km and 9 min. Cut: 0.0 km before START and 0.0 km after END.");
    EXPECT_EQ(whole.strip, "TRIMMING");
    EXPECT_EQ(whole.button, "SAVE THE TRIMMED TRACK");
    EXPECT_TRUE(whole.breaks.empty() && whole.figures.empty() && !whole.problem);

    // Handles out of range or out of order are moved so that two points remain. For 5 and 3 the
    // start stands and the end becomes 6; for 50 and 3 the start drops to 8, the last but one, and
    // the end becomes 9.
    const auto kept_ends = [&](std::size_t start, std::size_t end) {
        const ChangeWords words = build_trim_panel(track, start, end, kZone);
        return std::pair{words.tags[0].text, words.tags[1].text};
    };
    EXPECT_EQ(kept_ends(5, 3),
              (std::pair<std::string, std::string>{"02:05 · km 0.5", "02:06 · km 0.6"}));
    EXPECT_EQ(kept_ends(50, 3),
              (std::pair<std::string, std::string>{"02:08 · km 0.8", "02:09 · km 0.9"}));
}

TEST(TrimPanel, TheLongerCutPartGetsALabel) {
    struct Case {
        const char* name;
        std::vector<double> distances;
        std::size_t start;
        std::size_t end;
        std::optional<std::size_t> label_at;
    };
    const Case cases[] = {
        {"0.004 before, 0.003 after", {0, 0.004, 0.5, 0.503}, 1, 2, std::nullopt},
        {"0.006 before", {0, 0.002, 0.003, 0.006, 0.5, 0.503}, 3, 4, 2},
        {"a tie goes before", {0, 1, 2, 3, 5, 6, 7}, 2, 4, 1},
        {"longer after", {0, 1, 2, 3, 4, 5, 6}, 1, 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChangeTrack track;
        // Each longitude is the point's own index, so the longitude of a tag tells which point it
        // was placed on.
        for (std::size_t i = 0; i < c.distances.size(); ++i)
            track.points.push_back({std::nullopt, 0, static_cast<double>(i), c.distances[i]});
        track.length_km = c.distances.back();
        const ChangeWords words = build_trim_panel(track, c.start, c.end, kZone);
        // The label, when there is one, is the third tag, after START and END.
        ASSERT_EQ(words.tags.size(), c.label_at ? 3u : 2u);
        if (c.label_at) {
            EXPECT_EQ(words.tags[2].lon, static_cast<double>(*c.label_at));
        }
        // Without times: no durations, and handles read by distance alone.
        EXPECT_EQ(words.tags[0].text, fmt::format("km {}", one_decimal(c.distances[c.start])));
        // A track without times has no HOURS figure at all, rather than a zero.
        EXPECT_EQ(words.cardFigures.size(), 1u);
        EXPECT_EQ(words.rows[1].text, "");
    }
    ChangeTrack untimed = timed_track({std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(build_trim_panel(untimed, 0, 2, kZone).cardText,
              "The track was 0.2 km. Cut: 0.0 km before START and 0.0 km after END.");
}

TEST(TrimPanel, CutLabelsAndCardGiveDurations) {
    // Kept 0 … 2 over 65 minutes; the part after lasts 3 minutes and is the longer.
    const ChangeTrack after3 = timed_track({0, 30, 65, 66, 67, 68});
    const ChangeWords words = build_trim_panel(after3, 0, 2, kZone);
    ASSERT_EQ(words.tags.size(), 3u);
    // From point 2 to point 5 there are 0.3 km and the minutes 65 to 68. Nothing lies before
    // START, so this part is the longer.
    EXPECT_EQ(words.tags[2].title, "CUT · 0.3 KM · 3 MIN");
    EXPECT_EQ(words.tags[2].text, "");
    // The same 65 minutes are written in three ways: 1:05 as a figure, 1 h 05 min in a row, and in
    // capitals on a label.
    EXPECT_EQ(words.cardFigures[1], (ChangeFigure{"1:05", "HOURS"}));
    EXPECT_EQ(words.rows[1].text, "1 h 05 min");
    // The part after END runs from minute 2 to 67, again 65 minutes, this time on the cut side.
    const ChangeTrack after65 = timed_track({0, 1, 2, 40, 67});
    EXPECT_EQ(build_trim_panel(after65, 0, 2, kZone).tags[2].title, "CUT · 0.2 KM · 1 H 05 MIN");
}

TEST(SplitPanel, CutsWithinTheTrack) {
    const ChangeTrack track = timed_track({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    const ChangeWords words = build_split_panel(track, 4, "Walk · part 1", "Walk · part 2", kZone);
    // Point 4 closes the first part and opens the second, so the lengths 0.4 and 0.5 add up to the
    // whole 0.9 with nothing lost at the cut.
    EXPECT_EQ(words.tags, (std::vector<ChangeTag>{{"CUT HERE", "02:04 · 0.4 km from the start", 0,
                                                   track.points[4].lon_deg}}));
    EXPECT_EQ(words.rows, (std::vector<ChangeRow>{
                              {"1", "Walk · part 1", "02:00–02:04 · 4 min", "0.4", false},
                              {"2", "Walk · part 2", "02:04–02:09 · 5 min", "0.5", false}}));
    EXPECT_EQ(words.cardFigures, (std::vector<ChangeFigure>{{"0.4", "KM"}, {"0.5", "KM"}}));
    EXPECT_EQ(words.cardText,
              "The track is 0.9 km. The first part ends where the second starts, at the cut.");
    EXPECT_EQ(words.beside, "Saved as 2 new tracks. The original stays in the history.");
    // Cuts are held to the points from 1 to 8, so that each part keeps at least two: 0 becomes 1
    // and 20 becomes 8.
    EXPECT_EQ(build_split_panel(track, 0, "a", "b", kZone).tags[0].text,
              "02:01 · 0.1 km from the start");
    EXPECT_EQ(build_split_panel(track, 20, "a", "b", kZone).tags[0].text,
              "02:08 · 0.8 km from the start");

    // Every other point is untimed, the cut point included. Its label then gives the distance
    // alone, and each part uses the times found inside it: only minute 1 in points 0 to 2, and
    // minutes 3 and 6 in points 2 to 5.
    const ChangeTrack sparse = timed_track({std::nullopt, 1, std::nullopt, 3, std::nullopt, 6});
    const ChangeWords middle = build_split_panel(sparse, 2, "a", "b", kZone);
    EXPECT_EQ(middle.tags[0].text, "0.2 km from the start");
    EXPECT_EQ(middle.rows[0].text, "02:01–02:01 · 0 min");
    EXPECT_EQ(middle.rows[1].text, "02:03–02:06 · 3 min");
}

// ---- the new files ----

TEST(ChangedTrackText, TrimKeepsPointsAsWritten) {
    // Point i carries i in its extension and in its time, so a point taken from the wrong place
    // would show in the text.
    const std::string gpx = walk_gpx(10);
    const TrackSource source = read_source(gpx);
    const auto trimmed = trim_track_gpx(as_bytes(gpx), 2, 7, "Tom & Jerry <2>");
    ASSERT_TRUE(trimmed) << trimmed.error();
    // The new file always declares UTF-8. The root tag is copied, the new name is escaped, and the
    // desc moves ahead of the segments although the source has it after them.
    std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + source.root_open +
                           "\n    <trk>\n        <name>Tom &amp; Jerry &lt;2&gt;</name>"
                           "\n        <desc>after the segments</desc>\n        <trkseg>";
    // Both ends are included, so 2 to 7 keeps six points.
    for (int i = 2; i <= 7; ++i)
        expected += "\n            " + source.segments[0][i];
    expected += "\n        </trkseg>\n    </trk>\n</gpx>\n";
    EXPECT_EQ(*trimmed, expected);
    EXPECT_TRUE(source.root_open.ends_with("xsi:schemaLocation=\"x y\">"));

    // Unlike the sheet, the writer does not move bad limits but refuses them: one point only, an
    // end past the last index 9, and an end before the start.
    for (const auto& [start, end] : {std::pair<std::size_t, std::size_t>{4, 4}, {0, 10}, {5, 3}}) {
        const auto refused = trim_track_gpx(as_bytes(gpx), start, end, "x");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), fmt::format("the track has 10 points; from {} to {} keeps "
                                               "fewer than 2",
                                               start, end));
    }
}

TEST(ChangedTrackText, SegmentBreaksInsideTheRangeStay) {
    // Indices run on across segments: a to e are 0 to 4, f to j are 5 to 9. So 3 to 6 takes two
    // points from each side of the break.
    const std::vector<std::vector<std::string>> segments = {{"a", "b", "c", "d", "e"},
                                                            {"f", "g", "h", "i", "j"}};
    EXPECT_EQ(slice_segments(segments, 3, 6),
              (std::vector<std::vector<std::string>>{{"d", "e"}, {"f", "g"}}));
    // A segment wholly outside the range vanishes instead of staying behind empty.
    EXPECT_EQ(slice_segments(segments, 5, 9),
              (std::vector<std::vector<std::string>>{{"f", "g", "h", "i", "j"}}));
    // Segments of five and a cut at 6: the first part has points 0 to 6 in two segments, the
    // second 6 to 9. Seven and four make eleven, because the cut point counts twice.
    const std::string gpx = walk_gpx(10, 5);
    const auto split = split_track_gpx(as_bytes(gpx), 6, "one", "two");
    ASSERT_TRUE(split) << split.error();
    EXPECT_EQ(read_source(split->first).segments.size(), 2u);
    EXPECT_EQ(read_change(split->first).points.size(), 7u);
    EXPECT_EQ(read_change(split->second).points.size(), 4u);
    // The cut point stands in both.
    EXPECT_EQ(read_source(split->first).segments[1].back(),
              read_source(split->second).segments[0].front());
    // A cut at either end leaves a part with a single point, and 30 is past the track; each is
    // refused with the same wording.
    for (const std::size_t cut : {0u, 9u, 30u}) {
        const auto refused = split_track_gpx(as_bytes(gpx), cut, "a", "b");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), fmt::format("the track has 10 points; a cut at {} leaves a "
                                               "part with fewer than 2",
                                               cut));
    }
    // The only point of the first segment has no longitude and is not taken, so indices 0 and 1
    // both lie in the second segment.
    const std::string empty_segment =
        "<gpx><trk><trkseg><trkpt lat='1'/></trkseg><trkseg><trkpt lat='1' lon='1'/>"
        "<trkpt lat='2' lon='2'/></trkseg></trk></gpx>";
    const auto written = trim_track_gpx(as_bytes(empty_segment), 0, 1, "x");
    ASSERT_TRUE(written);
    // Searching from the front and from the back finds the same place, so the segment left without
    // points was not written.
    EXPECT_EQ(written->find("<trkseg>"), written->rfind("<trkseg>"));
}

TEST(ChangedTrackText, JoinKeepsEverySegmentOfEveryTrack) {
    // Two segments of two points from the first file, plus one segment from each of the two tracks
    // in the second, give the four segments and seven points expected below.
    const std::string first = walk_gpx(4, 2, 600, "Morning");
    const std::string second =
        "<gpx xmlns='http://www.topografix.com/GPX/1/1' xmlns:gpxtpx='urn:tpx'>"
        "<trk><name>A</name><desc>not carried</desc><trkseg><trkpt lat='1' lon='1'/></trkseg></trk>"
        "<trk><name>B</name><trkseg><trkpt lat='2' lon='2'/><trkpt lat='3' lon='3'/></trkseg>"
        "</trk></gpx>";
    const std::vector<std::vector<std::uint8_t>> files = {bytes_of(first), bytes_of(second)};
    const auto joined = join_tracks_into_gpx(files, "Morning · joined");
    ASSERT_TRUE(joined) << joined.error();
    const TrackSource source = read_source(*joined);
    ASSERT_EQ(source.segments.size(), 4u);
    EXPECT_EQ(source.segments[3].size(), 2u);
    // The desc comes from the first file alone; that of the second is left behind.
    EXPECT_EQ(source.trk_extras, std::vector<std::string>{"<desc>after the segments</desc>"});
    // A prefix bound only on the second root has to be declared on the new one as well, or points
    // using it would not parse.
    EXPECT_NE(source.root_open.find("xmlns:gpxtpx=\"urn:tpx\""), std::string::npos);
    EXPECT_EQ(read_change(*joined).name, "Morning · joined");
    EXPECT_EQ(read_change(*joined).points.size(), 7u);
    // Each point must stand on a line of its own exactly as written in its source, so joining does
    // not reformat it.
    for (const auto& segment : read_source(first).segments) {
        for (const std::string& point : segment)
            EXPECT_NE(joined->find("\n            " + point + "\n"), std::string::npos) << point;
    }

    EXPECT_EQ(join_tracks_into_gpx(std::span(files).first(1), "x").error(),
              "joining takes two tracks or more");
    // The second file breaks off after its root tag. One unreadable file fails the whole join with
    // the message of the reading.
    const std::vector<std::vector<std::uint8_t>> bad = {bytes_of(first), bytes_of("<gpx>")};
    EXPECT_TRUE(
        join_tracks_into_gpx(bad, "x").error().starts_with("The file could not be read as XML: "));
}

// Points are copied as text with &hr; still in them. Without the declaration carried over from the
// document type, the new file would hold an undefined entity and fail to parse.
TEST(ChangedTrackText, EntitiesOfTheSourceStayDeclared) {
    const std::string gpx =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE gpx [\n<!ENTITY hr \"<extensions>120</extensions>\">\n"
        "]>\n<gpx><trk><name>x</name><trkseg><trkpt lat='1' lon='1'>&hr;</trkpt>"
        "<trkpt lat='2' lon='2'>&hr;</trkpt><trkpt lat='3' lon='3'/></trkseg></trk></gpx>";
    const auto trimmed = trim_track_gpx(as_bytes(gpx), 0, 1, "x");
    ASSERT_TRUE(trimmed);
    EXPECT_NE(trimmed->find("<!ENTITY hr"), std::string::npos);
    EXPECT_TRUE(parse_xml_text(std::string_view(*trimmed)).has_value());
    // Both files declare the same entity; the join has to succeed all the same and give three
    // points from each.
    const std::vector<std::vector<std::uint8_t>> files = {bytes_of(gpx), bytes_of(gpx)};
    const auto joined = join_tracks_into_gpx(files, "j");
    ASSERT_TRUE(joined) << joined.error();
    EXPECT_EQ(read_change(*joined).points.size(), 6u);
}

// White space around the name goes before the word is added. A blank or missing name leaves the
// word alone, with its first character in capitals. That can grow: ŉ has no single capital and
// becomes two characters. An empty word must not be read for a first character.
TEST(ChangedTrackText, DerivedNames) {
    struct Case {
        std::optional<std::string_view> name;
        std::string_view word;
        std::string result;
    };
    const Case cases[] = {
        {"Evening walk", "trimmed", "Evening walk · trimmed"},
        {"  Lake loop \t", "trimmed", "Lake loop · trimmed"},
        {"   ", "trimmed", "Trimmed"},
        {std::nullopt, "part 2", "Part 2"},
        {std::nullopt, "ŉ word", "ʼN word"},
        {std::nullopt, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        EXPECT_EQ(name_derived_track(c.name, c.word), c.result);
    }
    // Control characters that XML 1.0 forbids are dropped, while the tab is allowed and stays. The
    // literal is split because the b would otherwise belong to the hex escape.
    EXPECT_EQ(escape_track_name("a\x01\x1f"
                                "b\tc"),
              "ab\tc");
}

// Reads the written files with two independent programs, so that a mistake shared by this code's
// own writer and reader still shows.
TEST(ChangedTrackTextPeer, XmllintAndGpsbabelReadTheNewFiles) {
    if (!gpx_testing::require_program("xmllint", "libxml2-utils") ||
        !gpx_testing::require_program("gpsbabel", "gpsbabel")) {
        return;
    }
    // Turns a GPX text into the times gpsbabel finds in its first track. A point without a time
    // gives a word instead of being left out, so the count of points is checked too.
    const auto times_of = [](const std::string& text) {
        std::vector<std::string> times;
        const GpxDocument document = gpx_testing::gpsbabel_document(text);
        for (const GpxTrackPoint& point : document.tracks.at(0).points)
            times.push_back(point.time ? format_date_time_utc(*point.time) : "none");
        return times;
    };
    // Both ends are included: minutes(602, 608) gives seven times.
    const auto minutes = [](int from, int to) {
        std::vector<std::string> times;
        for (int m = from; m <= to; ++m)
            times.push_back(fmt::format("2024-06-01T{:02}:{:02}:00Z", m / 60, m % 60));
        return times;
    };
    for (const char* encoding : {"UTF-8", "UTF-16LE", "WINDOWS-1252"}) {
        SCOPED_TRACE(encoding);
        // The name mixes a character reference with characters that are not ASCII, so it comes out
        // right only if the encoding and the reference are both resolved.
        std::string gpx = walk_gpx(10, 4, 600, "Gen&#232;ve – Évian");
        // The declaration has to name the encoding, as Windows-1252 has no mark to tell it by. The
        // line is replaced before the conversion, while the text can still be searched as UTF-8.
        if (std::string_view(encoding) == "WINDOWS-1252")
            gpx.replace(0, gpx.find('\n'), "<?xml version=\"1.0\" encoding=\"windows-1252\"?>");
        if (std::string_view(encoding) != "UTF-8")
            gpx = gpx_testing::iconv_from_utf8(gpx, encoding);
        const std::string name = name_derived_track(read_change(gpx).name, "trimmed");
        EXPECT_EQ(name, "Genève – Évian · trimmed");

        const auto trimmed = trim_track_gpx(as_bytes(gpx), 2, 8, name);
        ASSERT_TRUE(trimmed) << trimmed.error();
        EXPECT_EQ(gpx_testing::xmllint_complaint(*trimmed), "");
        EXPECT_EQ(gpx_testing::gpsbabel_document(*trimmed).tracks.at(0).name, name);
        // Index 2 is minute 602 and index 8 is minute 608, both kept.
        EXPECT_EQ(times_of(*trimmed), minutes(602, 608));

        const auto split = split_track_gpx(as_bytes(gpx), 5, "one", "two");
        ASSERT_TRUE(split) << split.error();
        EXPECT_EQ(gpx_testing::xmllint_complaint(split->first), "");
        EXPECT_EQ(gpx_testing::xmllint_complaint(split->second), "");
        // Minute 605 ends the first part and starts the second.
        EXPECT_EQ(times_of(split->first), minutes(600, 605));
        EXPECT_EQ(times_of(split->second), minutes(605, 609));

        // This file stays UTF-8 whatever the first one is, so two of the three rounds join files
        // of different encodings.
        const std::string later = walk_gpx(3, 100, 700, "later", 0.05);
        const std::vector<std::vector<std::uint8_t>> files = {bytes_of(gpx), bytes_of(later)};
        const auto joined = join_tracks_into_gpx(files, "both");
        ASSERT_TRUE(joined) << joined.error();
        EXPECT_EQ(gpx_testing::xmllint_complaint(*joined), "");
        std::vector<std::string> expected = minutes(600, 609);
        for (const std::string& time : minutes(700, 702))
            expected.push_back(time);
        EXPECT_EQ(times_of(*joined), expected);
    }
}

// A trim or split saved from what the opening read must write the same file, and keep the same
// history entry, as reading the file again would; where reading again could differ (a document
// type, a namespace bound on the trk or a trkseg, a time that cannot be read) the opening says so.
TEST(OpenTrackForChange, CutOutTracksReadAsTheirNewFiles) {
    const std::string plain = walk_gpx(40, 15);
    const std::string prefixed =
        "<g:gpx xmlns:g=\"urn:g\"><g:trk><g:name>P</g:name><g:trkseg>" +
        [] {
            // Thirty points under the g prefix, a minute apart from 10:00, built apart from
            // walk_gpx because that writes only unprefixed tags.
            std::string points;
            for (int i = 0; i < 30; ++i)
                points += fmt::format(
                    "<g:trkpt lat=\"0\" lon=\"{}\"><g:time>2024-06-01T10:{:02}:00Z</g:time>"
                    "</g:trkpt>",
                    i * 0.001, i);
            return points;
        }() +
        "</g:trkseg></g:trk></g:gpx>";
    // The replaced lengths, 7 here and 10 below, are those of the tags searched for, so only the
    // start tag changes.
    std::string bound_on_trk = prefixed;
    bound_on_trk.replace(bound_on_trk.find("<g:trk>"), 7, "<g:trk xmlns:h=\"urn:g\">");
    std::string bound_on_segment = prefixed;
    bound_on_segment.replace(bound_on_segment.find("<g:trkseg>"), 10,
                             "<g:trkseg xmlns=\"urn:other\">");
    // Point 5 of the walk is at 10:05. Without its Z the time has no zone and cannot be read.
    std::string unreadable_time = plain;
    unreadable_time.replace(unreadable_time.find("T10:05:00Z"), 10, "T10:05:00");
    // The document type is enough to rule out the shortcut, even though no point uses the entity.
    const std::string with_doctype =
        "<!DOCTYPE gpx [<!ENTITY z \"Z\">]>" + plain.substr(plain.find("<gpx"));
    const struct {
        const char* what;
        const std::string& gpx;
        // Whether a part cut out of the open track may stand in for reading its new file again.
        bool read_alike;
    } files[] = {
        {"plain", plain, true},
        {"prefixed", prefixed, true},
        {"a namespace bound on the trk", bound_on_trk, false},
        {"a namespace bound on a trkseg", bound_on_segment, false},
        {"a time that cannot be read", unreadable_time, false},
        {"a document type", with_doctype, false},
    };
    // A fixed moment for both entries, so that the comparison does not depend on the clock.
    const UtcTime kept = UtcTime(std::chrono::sys_days(std::chrono::year(2024) / 7 / 1));
    for (const auto& file : files) {
        SCOPED_TRACE(file.what);
        const auto bytes = as_bytes(file.gpx);
        const auto opened = open_track_for_change(bytes);
        ASSERT_TRUE(opened) << display_gpx_error(opened.error());
        // Opening does both readings in one call, and each has to equal what the separate function
        // gives for the same bytes.
        EXPECT_EQ(opened->track, read_change(file.gpx));
        EXPECT_EQ(opened->source.pieces, read_source(file.gpx));
        EXPECT_EQ(opened->source.reads_alike_when_cut_out, file.read_alike);

        const std::size_t last = opened->track.points.size() - 1;
        // Names that writing and rereading could change: outer blanks, markup, a line break of two
        // characters, a control character alone, nothing at all, and a UTF-8 sequence broken off
        // at its end.
        for (const std::string_view name :
             {"Trimmed", "  Ride \xC2\xB7 part 1 ", "a < b & c\r\nd", "\x01", "", "bad \xC3"}) {
            SCOPED_TRACE(name);
            // The whole track, a piece from inside it, and the smallest one allowed, two points.
            for (const auto& [first, end] :
                 {std::pair<std::size_t, std::size_t>{0, last}, {3, last - 2}, {0, 1}}) {
                const auto text = trim_track_gpx(opened->source.pieces, first, end, name);
                // Cutting from the pieces already read must give the same result as parsing the
                // bytes again.
                ASSERT_EQ(text, trim_track_gpx(bytes, first, end, name));
                const auto read =
                    cut_out_track_as_read(opened->track, opened->source, name, first, end);
                // A file that may read differently must yield nothing for each name and range,
                // which forces the caller to read the new file. For the others a track is
                // required, except under the broken name, where either outcome is accepted.
                if (!file.read_alike) {
                    EXPECT_FALSE(read);
                } else if (name != "bad \xC3") {
                    EXPECT_TRUE(read);
                }
                // Whenever a track is given, even under the broken name, its history entry has to
                // equal the one made from the written text.
                if (read) {
                    EXPECT_EQ(history_entry_from_track(*read, "GPS", kept),
                              history_entry_from_gpx(*text, "GPS", kept));
                }
            }
        }
        const auto split = split_track_gpx(opened->source.pieces, 7, "One", "Two");
        EXPECT_EQ(split, split_track_gpx(bytes, 7, "One", "Two"));
        // The second part runs from the cut to the last point, so its distances and times must be
        // taken afresh from point 7 to match the entry read from its file.
        if (const auto second =
                cut_out_track_as_read(opened->track, opened->source, "Two", 7, last)) {
            EXPECT_EQ(history_entry_from_track(*second, "GPS", kept),
                      history_entry_from_gpx(split->second, "GPS", kept));
        }
    }
}

}  // namespace
}  // namespace tarnwick::core
