// Profiles and the graph band's record, with clock texts pinned to fixed zones.
#include "core/track_profile.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/tests/test_values.hpp"

namespace tarnwick::core {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

using testing::kKmPerDegree;
// 10:00 UTC; the tests read clocks two hours ahead.
const UtcTime kTen = sys_days(2024y / June / 1) + 10h;
using testing::kZone;

// A point `km` north of the equator on the prime meridian.
RecordedPoint north(double km, std::optional<double> seconds = std::nullopt,
                    std::optional<double> ele = std::nullopt) {
    RecordedPoint point;
    // Dividing by the kilometres per degree makes a difference in km the distance along the
    // meridian, so tests can state expected lengths as plain numbers.
    point.lat = km / kKmPerDegree;
    point.ele = ele;
    // The time is an offset from 10:00 UTC, and the cast cuts it to whole milliseconds. A point
    // given no seconds stays without a time.
    if (seconds) point.time = kTen + milliseconds(static_cast<std::int64_t>(*seconds * 1000));
    return point;
}

// The epoch time in seconds of the moment that many seconds after 10:00 UTC, the form in which
// samples and stop markers hold their times. The count becomes a double before the division, so
// fractions of a second survive.
double at_ten(double seconds) {
    return static_cast<double>(duration_cast<milliseconds>(kTen.time_since_epoch()).count()) /
               1000 +
           seconds;
}

TEST(TrackProfile, SampleCountFollowsTheLength) {
    struct Case {
        std::size_t points;
        double km;
        std::size_t samples;
    };
    // The expected counts fit one sample for each full 10 m plus one, held between 2 and 400: 35 m
    // gives 3 + 1 = 4 and 3.99 km gives 399 + 1 = 400. Several points with no length, or a length
    // that is not a number, give one sample, and 1e300 has to meet the cap rather than overflow an
    // integer.
    const Case cases[] = {{0, 0, 0},     {1, 0, 1},      {5, 0, 1},       {2, 0.005, 2},
                          {2, 0.035, 4}, {2, 3.99, 400}, {2, 1e300, 400}, {2, NAN, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} points, {} km", c.points, c.km));
        EXPECT_EQ(profile_sample_count(c.points, c.km), c.samples);
    }
}

TEST(TrackProfile, FewPointsGiveFewSamples) {
    const TrackProfile empty = compute_track_profile("x", {}, kZone);
    EXPECT_TRUE(empty.profile_samples.empty());
    EXPECT_TRUE(empty.stop_markers.empty());
    EXPECT_EQ(empty.length_km, 0);
    EXPECT_FALSE(empty.fastest_kmh || empty.highest_m || empty.average_kmh);

    // A lone point keeps its clock and position, but its elevation of 300 does not reach height_m,
    // so the height text holds the clock alone. It reads 12:00 because the zone is two hours ahead
    // of 10:00 UTC.
    const std::vector<RecordedPoint> one = {north(1, 0, 300)};
    const TrackProfile single = compute_track_profile("x", one, kZone);
    ASSERT_EQ(single.profile_samples.size(), 1u);
    const ProfileSample& sample = single.profile_samples[0];
    EXPECT_EQ(sample.distance_km, 0);
    EXPECT_EQ(sample.time_seconds, at_ten(0));
    EXPECT_NEAR(sample.lat_deg, 1 / kKmPerDegree, 1e-12);
    EXPECT_FALSE(sample.height_m);
    EXPECT_EQ(sample.height_text, "12:00");
    EXPECT_EQ(sample.km_text, "KM 0.0");

    // Three points recorded over two minutes still have no length, and the length decides here:
    // one sample, not three.
    const std::vector<RecordedPoint> same_spot = {north(1, 0), north(1, 60), north(1, 120)};
    EXPECT_EQ(compute_track_profile("x", same_spot, kZone).profile_samples.size(), 1u);
}

TEST(TrackProfile, SamplesInterpolateHeightTimeAndPosition) {
    // 1 km in 10 minutes climbing 100 m, then 1 km in 5 minutes down 50 m.
    const std::vector<RecordedPoint> points = {north(0, 0, 1000), north(1, 600, 1100),
                                               north(2, 900, 1050)};
    const TrackProfile profile = compute_track_profile("Hill", points, kZone);
    // At about 2 km the length sits right on a step between two counts, so rounding may tip it
    // either way. The test therefore asks the counting function for the number and afterwards
    // requires just a lower limit of 200.
    ASSERT_EQ(profile.profile_samples.size(), profile_sample_count(3, profile.length_km));
    ASSERT_GE(profile.profile_samples.size(), 200u);
    // Sample 50 lies about 0.5 km along, halfway up the first leg: about 1 050 m high and 300 s
    // after the start, hence 12:05. Its exact distance depends on the sample count, so the
    // expectations below are computed from it.
    const ProfileSample& middle = profile.profile_samples[50];
    const double u = middle.distance_km;
    // Samples are evenly spaced from 0 to the full length with both ends included, so n samples
    // span n - 1 gaps.
    EXPECT_NEAR(u, 50 * profile.length_km / static_cast<double>(profile.profile_samples.size() - 1),
                1e-12);
    EXPECT_NEAR(*middle.height_m, 1000 + 100 * u, 1e-6);
    EXPECT_NEAR(*middle.time_seconds, at_ten(600 * u), 1e-3);
    EXPECT_NEAR(middle.lat_deg, u / kKmPerDegree, 1e-12);
    // The speed window around this sample lies wholly in the first leg, where 1 km in 600 s is 6
    // km/h.
    EXPECT_NEAR(*middle.speed_kmh, 6, 1e-6);
    EXPECT_EQ(middle.height_text, "1 050 m · 12:05");
    EXPECT_EQ(middle.speed_text, "6.0 km/h · 12:05");
    EXPECT_EQ(middle.km_text, "KM 0.5");
    // The window shrinks at the ends: sample 0 reaches samples 0 … 2 only.
    const auto& s = profile.profile_samples;
    // Sample 0 is at distance 0, so the distance of sample 2 is the whole window. The speed is
    // distance over elapsed time, with seconds divided by 3600 to give km/h.
    EXPECT_NEAR(*s[0].speed_kmh,
                (s[2].distance_km) / ((*s[2].time_seconds - *s[0].time_seconds) / 3600), 1e-9);
    // The second leg covers 1 km in 300 s, which is 12 km/h.
    EXPECT_NEAR(*profile.fastest_kmh, 12, 1e-6);
    EXPECT_EQ(profile.highest_m, 1100.0);
    EXPECT_EQ(profile.lowest_m, 1000.0);
    EXPECT_EQ(profile.ascent_m, 100.0);
    EXPECT_EQ(profile.descent_m, 50.0);
    // The average spans both legs: 2 km in 900 s is 8 km/h, not the mean of 6 and 12.
    EXPECT_NEAR(*profile.average_kmh, 8, 1e-6);
    // A timed track without a halt reports zero stopped seconds. An empty optional would not equal
    // 0.0, so this also checks that the value is present.
    EXPECT_EQ(profile.stopped_seconds, 0.0);
    EXPECT_TRUE(profile.has_heights && profile.has_times);
    EXPECT_FALSE(profile.is_planned_line || profile.no_height_map);
}

TEST(TrackProfile, HeightTextsAreGroupedWholeMetres) {
    const std::vector<RecordedPoint> points = {north(0, std::nullopt, 1234.4),
                                               north(0.005, std::nullopt, 1234.6)};
    // A line of 5 m gets exactly two samples, one on each recorded point, so the heights are the
    // recorded ones: 1234.4 rounds down and 1234.6 rounds up.
    const TrackProfile profile = compute_track_profile("x", points, kZone);
    ASSERT_EQ(profile.profile_samples.size(), 2u);
    EXPECT_EQ(profile.profile_samples[0].height_text, "1 234 m");
    EXPECT_EQ(profile.profile_samples[1].height_text, "1 235 m");
    // Without times: no speed, no clock, no stop.
    EXPECT_EQ(profile.profile_samples[0].speed_text, "");
    EXPECT_FALSE(profile.profile_samples[0].speed_kmh);
    EXPECT_FALSE(profile.has_times);
}

// Walks at 6 km/h (100 m a minute), with halts of the given seconds at the given minutes.
std::vector<RecordedPoint> walk_with_halts(std::vector<std::pair<int, double>> halts,
                                           int minutes = 10) {
    std::vector<RecordedPoint> points;
    double t = 0, km = 0;
    for (int minute = 0; minute <= minutes; ++minute) {
        points.push_back(north(km, t));
        // A halt adds a second point at the same place, later by its length. Because t carries the
        // halt onwards, all later points are delayed too; a halt at the last minute ends the walk
        // with the pair.
        for (const auto& [at, seconds] : halts) {
            if (at == minute) {
                t += seconds;
                points.push_back(north(km, t));
            }
        }
        t += 60;
        km += 0.1;
    }
    return points;
}

TEST(TrackProfile, StopsOfTwoMinutesOrMoreAreMarked) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, double>> halts;
        std::vector<double> starts;
    };
    // A halt of exactly 120 s counts, one of 119 s does not. Starts are seconds from the beginning
    // of the walk and include earlier halts: with 300 s at minute 2, minute 10 comes at 600 + 300
    // = 900 s.
    const Case cases[] = {
        {"119 s", {{3, 119}}, {}},
        {"120 s", {{3, 120}}, {180}},
        {"two halts, one at the end", {{2, 300}, {10, 150}}, {120, 900}},
        {"one pair with a 15-minute gap", {{4, 900}}, {240}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TrackProfile profile = compute_track_profile("x", walk_with_halts(c.halts), kZone);
        // The counts must agree before the loop indexes the markers. Halts are listed in time
        // order, so marker i belongs to halt i.
        ASSERT_EQ(profile.stop_markers.size(), c.starts.size());
        for (std::size_t i = 0; i < c.starts.size(); ++i) {
            EXPECT_NEAR(profile.stop_markers[i].start_seconds, at_ten(c.starts[i]), 1e-6);
            EXPECT_NEAR(profile.stop_markers[i].end_seconds - profile.stop_markers[i].start_seconds,
                        c.halts[i].second, 1e-6);
        }
    }
}

TEST(TrackProfile, SamplesInAStopSayHowLongItLasted) {
    // The stop begins 600 s after the start, at 12:10 local time; 65 minutes later is 13:15. The
    // two lengths cover both wordings, with hours and with minutes alone.
    for (const auto& [seconds, text] : {std::pair{65 * 60.0, "stopped 1 h 05 · 12:10–13:15"},
                                        {7 * 60.0, "stopped 7 min · 12:10–12:17"}}) {
        SCOPED_TRACE(text);
        // The stop drifts 30 m at km 1, so that samples fall inside it.
        const std::vector<RecordedPoint> points = {
            north(0, 0), north(1, 600), north(1.03, 600 + seconds), north(2, 1200 + seconds)};
        const TrackProfile profile = compute_track_profile("x", points, kZone);
        ASSERT_EQ(profile.stop_markers.size(), 1u);
        // The limits stay 1 m inside the stop at each end, so a sample on the edge between walking
        // and standing is not picked.
        const auto inside = std::find_if(
            profile.profile_samples.begin(), profile.profile_samples.end(),
            [](const ProfileSample& s) { return s.distance_km > 1.001 && s.distance_km < 1.029; });
        ASSERT_NE(inside, profile.profile_samples.end());
        EXPECT_EQ(inside->speed_text, text);
        EXPECT_NEAR(*profile.stopped_seconds, seconds, 1e-6);
    }
}

TEST(TrackProfile, ClockLabelsFollowTheZone) {
    // Offsets are given in minutes: -330 is five and a half hours behind UTC, which turns 10:00
    // into 04:30.
    EXPECT_EQ(local_clock_label(at_ten(0), TimeZone::fixed_offset(0)), "10:00");
    EXPECT_EQ(local_clock_label(at_ten(0), TimeZone::fixed_offset(-330)), "04:30");
    // Rounded to the millisecond before the minute is taken.
    EXPECT_EQ(local_clock_label(at_ten(59.9996), TimeZone::fixed_offset(0)), "10:01");
    // A time that is not a number, or lies far outside what a calendar can hold, gives an empty
    // label instead of a wrong clock.
    EXPECT_EQ(local_clock_label(NAN, kZone), "");
    EXPECT_EQ(local_clock_label(1e300, kZone), "");

    // The computer's zone, pinned by a TZ rule that needs no zone database.
    const char* saved = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    const std::string before = saved ? saved : "";
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // The C library has to read TZ again before local times follow the new rule.
    tzset();
    EXPECT_EQ(local_clock_label(at_ten(0), TimeZone::local()), "12:00");
    // 180 days before 1 June 2024 is 4 December 2023, when the rule is on winter time, one hour
    // ahead of UTC: 10:00 becomes 11:00.
    const double winter = at_ten(0) - 180 * 86400.0;
    EXPECT_EQ(local_clock_label(winter, TimeZone::local()), "11:00");
    // The environment belongs to the whole process, so the former zone is put back for the tests
    // that follow, and a variable that was unset is removed again. The checks above use EXPECT,
    // which lets the test reach this point after a failure.
    if (saved)
        setenv("TZ", before.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(TrackProfile, APlannedLineWithoutAMapHasOnlyItsLength) {
    // Positions are latitude first, so this line runs one degree north along the prime meridian.
    const std::vector<Position> line = {{0, 0}, {1, 0}};
    const TrackProfile profile = profile_planned_line_without_heights("Day 1", line);
    EXPECT_NEAR(profile.length_km, kKmPerDegree, 1e-9);
    EXPECT_EQ(profile.point_count, 2u);
    EXPECT_TRUE(profile.is_planned_line && profile.no_height_map);
    EXPECT_FALSE(profile.has_heights || profile.has_times);
    EXPECT_TRUE(profile.profile_samples.empty());
}

TEST(TrackProfile, ReadsEveryTrackOfAFile) {
    // The second track has neither a name nor a second point. It must still be returned, under the
    // name \"Track\" and with its single point counted.
    const std::string gpx =
        "<gpx><trk><name>A</name><trkseg><trkpt lat='0' lon='0'/><trkpt lat='0' lon='0.01'/>"
        "</trkseg></trk><trk><trkseg><trkpt lat='1' lon='0'/></trkseg></trk></gpx>";
    const auto profiles = read_tracks_for_profile(
        std::span(reinterpret_cast<const std::uint8_t*>(gpx.data()), gpx.size()));
    ASSERT_TRUE(profiles);
    ASSERT_EQ(profiles->size(), 2u);
    EXPECT_EQ((*profiles)[0].name, "A");
    EXPECT_EQ((*profiles)[1].name, "Track");
    EXPECT_EQ((*profiles)[1].point_count, 1u);
    // No bytes at all is a failed read, not a file with zero tracks.
    EXPECT_FALSE(read_tracks_for_profile({}).has_value());
}

// ---- the graph band ----

TrackProfile drawn_profile(double km, std::optional<double> ascent, std::optional<double> moving) {
    // Sets just the figures and flags the panel reads, without samples. Whether ascent is given
    // decides has_heights, and whether a moving speed is given decides has_times; descent simply
    // repeats the ascent.
    TrackProfile profile;
    profile.name = "t";
    profile.length_km = km;
    profile.ascent_m = ascent;
    profile.descent_m = ascent;
    profile.has_heights = ascent.has_value();
    profile.moving_kmh = moving;
    profile.has_times = moving.has_value();
    return profile;
}

TEST(ProfilePanel, NothingToDrawSaysWhy) {
    TrackProfile untimed_with_heights = drawn_profile(5, 100.0, std::nullopt);
    TrackProfile bare = drawn_profile(5, std::nullopt, std::nullopt);
    TrackProfile timed = drawn_profile(5, std::nullopt, 5.0);
    TrackProfile no_map = profile_planned_line_without_heights("Day", {});
    // The line made without a map has no_height_map set. Clearing it in the copy describes a line
    // for which a map was there but held no contours.
    TrackProfile no_contours = no_map;
    no_contours.no_height_map = false;
    struct Case {
        const char* name;
        std::vector<TrackProfile> profiles;
        bool speed;
        std::string title;
        std::optional<std::string> action;
    };
    // A button to switch graphs is expected where the other graph has something to show: heights
    // for an untimed track, speed for one without heights. In the last case speed is asked for,
    // yet the title speaks of the map, since both profiles are planned lines, and one of them
    // having had a map rules out the text about no map.
    const Case cases[] = {
        {"nothing chosen, speed", {}, true, "CHOOSE A TRACK TO SEE ITS SPEED", std::nullopt},
        {"nothing chosen, heights", {}, false, "CHOOSE A TRACK TO SEE ITS HEIGHTS", std::nullopt},
        {"no times but heights",
         {untimed_with_heights},
         true,
         "THIS TRACK HAS NO TIMES",
         "SHOW HEIGHTS"},
        {"two without times", {bare, bare}, true, "THESE TRACKS HAVE NO TIMES", std::nullopt},
        {"no heights but times", {timed}, false, "THIS TRACK HAS NO HEIGHTS", "SHOW SPEED"},
        {"two without heights", {bare, bare}, false, "THESE TRACKS HAVE NO HEIGHTS", std::nullopt},
        {"planned line without a map", {no_map}, false, "NO MAP FOR THE HEIGHTS", std::nullopt},
        {"planned line, no contours",
         {no_map, no_contours},
         true,
         "THE MAP HAS NO HEIGHTS HERE",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Names run parallel to the profiles, one for each, in the same order.
        const std::vector<std::string> names(c.profiles.size(), "Walk");
        const ProfilePanel panel = build_profile_panel(c.profiles, names, c.speed);
        ASSERT_TRUE(panel.empty);
        EXPECT_EQ(panel.empty->title, c.title);
        EXPECT_EQ(panel.empty->action, c.action);
        EXPECT_TRUE(panel.figures.empty() && panel.key.empty() && panel.xTicks.empty() &&
                    panel.yTicks.empty());
        // An empty panel keeps ranges of length 1, so scaling a position by them does not divide
        // by zero.
        EXPECT_EQ(panel.xMax, 1);
        EXPECT_EQ(panel.yMin, 0);
        EXPECT_EQ(panel.yMax, 1);
        EXPECT_FALSE(panel.note);
    }
    EXPECT_EQ(build_profile_panel({}, {}, true).title, "GRAPH");
    EXPECT_EQ(build_profile_panel({}, {}, true).empty->text,
              "Click a row in the list, or a track on the map. Choose several to lay them over "
              "each other.");
}

// Fills either speeds or heights and leaves the other field empty. Distances stay at their
// default, which is enough for tests that look at the vertical range.
void add_samples(TrackProfile& profile, std::vector<double> values, bool speed) {
    for (const double v : values) {
        ProfileSample sample;
        (speed ? sample.speed_kmh : sample.height_m) = v;
        profile.profile_samples.push_back(sample);
    }
}

std::vector<std::string> labels(const std::vector<AxisTick>& ticks) {
    std::vector<std::string> out;
    for (const AxisTick& tick : ticks)
        out.push_back(tick.label);
    return out;
}

TEST(ProfilePanel, SpeedAxisAndFigures) {
    TrackProfile profile = drawn_profile(12.34, std::nullopt, 10.0);
    // Of 3 h 10 min in all, 3 h 05 min are stopped, which leaves 300 s of movement.
    profile.duration_seconds = 3 * 3600.0 + 600;
    profile.stopped_seconds = 3 * 3600.0 + 5 * 60;
    profile.fastest_kmh = 27;
    add_samples(profile, {5, 27, 12}, true);
    // The capital form of ß is two letters, so the title has to come from full Unicode case
    // mapping; converting byte by byte would not give STRASSE.
    const std::vector<std::string> names = {"Straße"};
    const ProfilePanel panel = build_profile_panel(std::span(&profile, 1), names, true);
    EXPECT_EQ(panel.title, "STRASSE");
    EXPECT_FALSE(panel.empty);
    EXPECT_FALSE(panel.note);
    EXPECT_TRUE(panel.key.empty());
    EXPECT_EQ(panel.yMin, 0);
    // The top speed of 27 is rounded up to the next multiple of the step of 10. The ticks start at
    // 0, and the upper edge of 30 gets no label.
    EXPECT_EQ(panel.yMax, 30);
    EXPECT_EQ(labels(panel.yTicks), (std::vector<std::string>{"0", "10", "20"}));
    EXPECT_DOUBLE_EQ(panel.xMax, 12.34);
    // The last label is the track's own length, not a multiple of 2. The tick at 12 is left out
    // because it would lie almost under the label for 12.34.
    EXPECT_EQ(labels(panel.xTicks),
              (std::vector<std::string>{"0", "2", "4", "6", "8", "10", "12.3 KM"}));
    // Average and moving speed come from the length and the times: 12.34 km in 11 400 s is 3.9
    // km/h, and in the 300 s of movement 148.1 km/h. The 10.0 given as moving speed does not
    // appear here.
    const std::vector<FigureCell> figures = {{"AVERAGE", "3.9", "KM/H"},
                                             {"MOVING", "148.1", "KM/H"},
                                             {"FASTEST", "27.0", "KM/H"},
                                             {"STOPPED", "3:05", "HOURS"}};
    EXPECT_EQ(panel.figures, figures);
}

TEST(ProfilePanel, HeightAxisKeyAndFiguresCountOnlyDrawnTracks) {
    TrackProfile hilly = drawn_profile(20, 1234.6, std::nullopt);
    hilly.highest_m = 880;
    hilly.lowest_m = 412;
    add_samples(hilly, {412, 880, 600}, false);
    // This track has no heights, so it adds nothing to the axis or the figures, but it still
    // counts in the title and has its line in the key.
    const TrackProfile flat = drawn_profile(3, std::nullopt, 4.0);
    const std::vector<TrackProfile> profiles = {hilly, flat};
    const std::vector<std::string> names = {"Up", "Along"};
    const ProfilePanel panel = build_profile_panel(profiles, names, false);
    EXPECT_EQ(panel.title, "2 TRACKS");
    // The heights from 412 to 880 lie on an axis whose edges are multiples of the 200 m step.
    // Neither edge is labelled, so the ticks are 400, 600 and 800.
    EXPECT_EQ(panel.yMin, 200);
    EXPECT_EQ(panel.yMax, 1000);
    EXPECT_EQ(labels(panel.yTicks), (std::vector<std::string>{"400", "600", "800"}));
    const std::vector<PanelKeyEntry> key = {{"Up", "20.0 km · up 1 235 m"}, {"Along", "3.0 km"}};
    EXPECT_EQ(panel.key, key);
    const std::vector<FigureCell> figures = {{"ASCENT", "1 235", "M"},
                                             {"DESCENT", "1 235", "M"},
                                             {"HIGHEST", "880", "M"},
                                             {"LOWEST", "412", "M"}};
    EXPECT_EQ(panel.figures, figures);
    // For the speed graph the legend shows the stored moving speed instead of the ascent, and a
    // track without one shows its length alone.
    EXPECT_EQ(profile_track_legend(profiles, names, true)[1].text, "3.0 km · 4.0 km/h moving");
    EXPECT_EQ(profile_track_legend(profiles, names, true)[0].text, "20.0 km");
}

TEST(ProfilePanel, OnlyPlannedLinesCarryTheRoughNote) {
    TrackProfile planned = drawn_profile(5, 50.0, std::nullopt);
    planned.is_planned_line = true;
    add_samples(planned, {100, 150}, false);
    const std::vector<std::string> names = {"a", "b"};
    EXPECT_EQ(build_profile_panel(std::span(&planned, 1), names, false).note,
              "FROM THE MAP'S CONTOURS · ROUGH");
    // One recorded track beside the planned line is enough to drop the note.
    const std::vector<TrackProfile> mixed = {planned, drawn_profile(5, 50.0, std::nullopt)};
    EXPECT_FALSE(build_profile_panel(mixed, names, false).note);
}

TEST(ProfilePanel, AxisStepsAreOneTwoOrFive) {
    // A step is rounded up to 1, 2 or 5 times a power of ten: 145.08 gives 200 and 0.3 gives 0.5,
    // while an exact 0.1 stays. Zero, a negative value or one that is not a number falls back to
    // 1.
    const std::pair<double, double> cases[] = {{5.832, 10}, {145.08, 200}, {1.76, 2}, {0.1, 0.1},
                                               {0.3, 0.5},  {0, 1},        {NAN, 1},  {-3, 1}};
    for (const auto& [g, step] : cases) {
        SCOPED_TRACE(g);
        EXPECT_DOUBLE_EQ(nice_axis_step(g), step);
    }
}

}  // namespace
}  // namespace tarnwick::core

namespace tarnwick::core {
namespace {

// ---- heights of a planned line from contour lines ----

// A map of contour lines that answers boxes as a map would, counting the questions.
struct ContourMap {
    std::vector<ContourLine> lines;
    int queries = 0;

    ContourQuery query() {
        // The function holds a pointer to this map, so the map must outlive it and stay in place.
        // Lines are read at each call, and the count grows with each box asked for.
        return [this](double south, double west, double north, double east) {
            ++queries;
            std::vector<ContourLine> found;
            for (const ContourLine& line : lines) {
                // A contour is returned whole as soon as one of its vertices is in the box, edges
                // included, and the break keeps it from being added twice. One that passes through
                // the box without a vertex inside is not found.
                for (const auto& [lat, lon] : line.points) {
                    if (lat >= south && lat <= north && lon >= west && lon <= east) {
                        found.push_back(line);
                        break;
                    }
                }
            }
            return found;
        };
    }

    // A contour across the equator at `km` east of longitude 0, from 0.005° south to north.
    void across_at(double km, double height) {
        const double lon = km / kKmPerDegree;
        // The two vertices lie off the equator, so a box finds the contour only if it reaches
        // 0.005° to at least one side.
        lines.push_back({height, {{-0.005, lon}, {0.005, lon}}});
    }
};

// A line along the equator from 0 to `km` east, a point every kilometre.
std::vector<Position> equator_line(double km) {
    std::vector<Position> line;
    // The loop stops short of km and the end is added separately, so the last point is exact and
    // not doubled: 6 gives points at 0 to 5 and then 6, and 2.5 gives 0, 1, 2 and 2.5.
    for (double at = 0; at < km; at += 1)
        line.push_back({0, at / kKmPerDegree});
    line.push_back({0, km / kKmPerDegree});
    return line;
}

// Takes the nearest sample without interpolating, so callers allow a tolerance for the distance to
// it. The profile must have samples, because the result of the search is dereferenced.
std::optional<double> height_at(const TrackProfile& profile, double km) {
    const auto nearest =
        std::min_element(profile.profile_samples.begin(), profile.profile_samples.end(),
                         [&](const ProfileSample& a, const ProfileSample& b) {
                             return std::fabs(a.distance_km - km) < std::fabs(b.distance_km - km);
                         });
    return nearest->height_m;
}

// Two crossings of one height hide what lies between them. Climbing to 500 before and descending
// after means a top half an interval higher, 500 + 10; the reverse means a floor at 490. Crossings
// 1.4 km apart get no extra height, nor does a pair with 540 before and 500 after, where the line
// just goes on down.
TEST(ContourProfile, AContourCrossedTwiceEnclosesATopOrAFloor) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> crossings;  // km, metres
        double beside;                                     // a contour off the line
        std::optional<double> inserted;                    // height at the midpoint of 2 and 4
    };
    // Every box holds contours 20 m apart.
    const Case cases[] = {
        {"a top", {{1, 480}, {2, 500}, {4, 500}, {5, 480}}, 460, 510},
        {"a floor", {{1, 520}, {2, 500}, {4, 500}, {5, 520}}, 540, 490},
        {"1.4 km apart", {{1, 480}, {2, 500}, {3.4, 500}, {5, 480}}, 460, std::nullopt},
        {"still descending", {{1, 540}, {2, 520}, {4, 520}, {5, 500}}, 480, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContourMap map;
        for (const auto& [km, height] : c.crossings)
            map.across_at(km, height);
        // This contour is not crossed. It only adds another height 20 m from its neighbour to what
        // the box returns.
        map.lines.push_back({c.beside, {{0.009, 0.03}, {0.0095, 0.03}}});
        const TrackProfile profile =
            profile_line_from_contours("Day 1", equator_line(6), map.query());
        ASSERT_TRUE(profile.has_heights);
        if (c.inserted) {
            EXPECT_NEAR(*height_at(profile, 3), *c.inserted, 0.5);
        } else {
            // Without a top the line runs level between the two crossings.
            EXPECT_NEAR(*height_at(profile, 3), c.crossings[1].second, 0.5);
        }
    }
}

TEST(ContourProfile, HeightsRunBetweenCrossingsAndGiveTheFigures) {
    ContourMap map;
    // Up a hill of 20 m contours and down again; no contour near the ends.
    const std::vector<std::pair<double, double>> crossings = {{1, 400}, {2, 420}, {3, 440},
                                                              {7, 440}, {8, 420}, {9, 400}};
    for (const auto& [km, height] : crossings)
        map.across_at(km, height);
    const TrackProfile profile = profile_line_from_contours("Hill", equator_line(10), map.query());
    EXPECT_TRUE(profile.has_heights && profile.is_planned_line);
    EXPECT_FALSE(profile.no_height_map || profile.has_times);
    // Before the first crossing the profile stays level at that crossing's height.
    EXPECT_NEAR(*height_at(profile, 0.5), 400, 1e-6);
    EXPECT_NEAR(*height_at(profile, 1.5), 410, 0.2);
    // The top is at 5 km, midway between two samples about 25 m apart. On a slope of 10 m in 2 km
    // the nearer one is about 0.06 m below 450, hence the tolerance.
    EXPECT_NEAR(*height_at(profile, 5), 450, 0.2);
    EXPECT_NEAR(*profile.highest_m, 450, 0.2);
    EXPECT_EQ(profile.lowest_m, 400.0);
    EXPECT_NEAR(*profile.ascent_m, 50, 0.2);
    EXPECT_NEAR(*profile.descent_m, 50, 0.2);
    EXPECT_EQ(profile.profile_samples.size(), 400u);
    EXPECT_FALSE(profile.fastest_kmh || profile.average_kmh || profile.duration_seconds);
    EXPECT_TRUE(profile.stop_markers.empty());
    EXPECT_EQ(profile.profile_samples[0].speed_text, "");
    // Pieces of 8 km or more: the 10 km line asks twice.
    EXPECT_EQ(map.queries, 2);
}

TEST(ContourProfile, EndsSnapToNearContours) {
    ContourMap map;
    // Vertices of two contours 0.01° from the ends (measure 0.0001), none crossed.
    const double end_lon = 5 / kKmPerDegree;
    // The measure is the square of the distance in degrees, 0.01 × 0.01 = 0.0001. Both contours
    // run north from above an end of the line, so neither meets the equator.
    map.lines.push_back({300, {{0.01, 0}, {0.02, 0}}});
    map.lines.push_back({350, {{0.01, end_lon}, {0.02, end_lon}}});
    TrackProfile profile = profile_line_from_contours("Ends", equator_line(5), map.query());
    ASSERT_TRUE(profile.has_heights);
    // With 300 at the start and 350 at the end, the middle of the line is at 325.
    EXPECT_NEAR(*height_at(profile, 2.5), 325, 0.1);

    // 0.03° away (measure 0.0009): no end anchor, and so no heights.
    ContourMap far;
    far.lines.push_back({300, {{0.03, 0}, {0.04, 0}}});
    far.lines.push_back({350, {{0.03, end_lon}, {0.04, end_lon}}});
    profile = profile_line_from_contours("Far", equator_line(5), far.query());
    EXPECT_FALSE(profile.has_heights);
    EXPECT_FALSE(profile.ascent_m || profile.highest_m);
    // The samples are still made without heights; they just carry no height and no text for it.
    EXPECT_FALSE(profile.profile_samples[0].height_m);
    EXPECT_EQ(profile.profile_samples[0].height_text, "");

    // A line starting on a crossing gets no second anchor at 0.
    ContourMap on_start;
    on_start.across_at(0, 200);
    // A contour of 999 m passes 0.001° from the start. Were it taken as an anchor there, the
    // height at 0 would no longer be the 200 of the crossing.
    on_start.lines.push_back({999, {{0.001, 0}, {0.001, 0.0001}}});
    on_start.across_at(3, 260);
    profile = profile_line_from_contours("Start", equator_line(3), on_start.query());
    EXPECT_NEAR(*height_at(profile, 0), 200, 1e-6);
    EXPECT_NEAR(*height_at(profile, 1.5), 230, 0.5);
}

TEST(ContourProfile, CrossingsOnASharedVertexCountOnce) {
    ContourMap map;
    // A contour crossed exactly at a vertex of the line (at km 2) counts in both segments.
    map.across_at(2, 500);
    // The contours are added out of order along the line, so crossings have to be put in order of
    // distance before they are paired.
    map.across_at(4, 500);
    map.across_at(1, 480);
    map.across_at(5, 480);
    const TrackProfile profile = profile_line_from_contours("Vertex", equator_line(6), map.query());
    // Counted twice at km 2, the pair (2, 2) would hide the top between 2 and 4.
    EXPECT_NEAR(*height_at(profile, 3), 510, 0.5);
}

TEST(ContourProfile, HalfIntervalAndHeightTexts) {
    struct Case {
        std::vector<double> other_heights;
        double top;
    };
    // Crossed at 500 twice with 480 around: the top is 500 plus half the median step.
    const Case cases[] = {{{485, 490, 495}, 505}, {{}, 510}, {{540, 600}, 520}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.top);
        ContourMap map;
        map.across_at(1, 480);
        map.across_at(2, 500);
        map.across_at(4, 500);
        map.across_at(5, 480);
        // A contour of a single vertex has no segment to cross, so it changes the interval without
        // touching the line itself.
        for (const double h : c.other_heights)
            map.lines.push_back({h, {{0.009, 0.03}}});
        const TrackProfile profile = profile_line_from_contours("x", equator_line(6), map.query());
        EXPECT_NEAR(*height_at(profile, 3), c.top, 0.5);
    }
    // No box holds two heights: a top of 100 m above its contour.
    ContourMap apart;
    // The 480 contour and the two at 500 lie so far apart that they fall in different boxes, which
    // leaves no step to measure.
    apart.across_at(1, 480);
    apart.across_at(14, 500);
    apart.across_at(16, 500);
    const TrackProfile lone = profile_line_from_contours("x", equator_line(20), apart.query());
    EXPECT_EQ(apart.queries, 3);
    // Samples lie 50 m apart on this line, on a slope of 100 m a kilometre.
    EXPECT_NEAR(*height_at(lone, 15), 600, 2.5);

    // Heights from contours are rounded to 10 m and marked as approximate: 1234 becomes 1 230 and
    // 1235 goes up to 1 240. The first and last samples take the height of the nearest crossing.
    ContourMap texts;
    texts.across_at(1, 1234);
    texts.across_at(2, 1235);
    const TrackProfile written = profile_line_from_contours("x", equator_line(3), texts.query());
    EXPECT_EQ(written.profile_samples.front().height_text, "about 1 230 m");
    EXPECT_EQ(written.profile_samples.back().height_text, "about 1 240 m");
    EXPECT_EQ(written.profile_samples.back().km_text, "KM 3.0");
}

TEST(ContourProfile, NoContoursNoHeights) {
    ContourMap empty;
    const TrackProfile profile = profile_line_from_contours("x", equator_line(4), empty.query());
    EXPECT_FALSE(profile.has_heights);
    EXPECT_TRUE(profile.is_planned_line);
    // The map was asked and had nothing, which differs from having no map and leads to the other
    // title below.
    EXPECT_FALSE(profile.no_height_map);
    const std::vector<std::string> names = {"x"};
    EXPECT_EQ(build_profile_panel(std::span(&profile, 1), names, false).empty->title,
              "THE MAP HAS NO HEIGHTS HERE");
    EXPECT_TRUE(profile_line_from_contours("x", {}, empty.query()).profile_samples.empty());
    const std::vector<Position> one = {{1, 1}};
    EXPECT_EQ(profile_line_from_contours("x", one, empty.query()).profile_samples.size(), 1u);
    // The one question came from the 4 km line; a line of no points or of one point has no stretch
    // to ask about.
    EXPECT_EQ(empty.queries, 1);
}

}  // namespace
}  // namespace tarnwick::core
