// Figures checked against closed forms worked out here, and length and moving time against
// python3-gpxpy on noisy generated tracks.
#include "core/track_stats.hpp"

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/tests/gpx_test_support.hpp"

namespace tarnwick::core {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using gpx_testing::require_program;
using gpx_testing::run_command;

// Comes to 6371.0088 km, the radius the area test writes out too. The meridian test holds the
// computed length to 1e-9 km of a figure built on it, so this has to equal the radius used by the
// code under test.
constexpr double kRadiusKm = 12742.0176 / 2;
constexpr double kDegree = std::numbers::pi / 180;

const UtcTime kNoon = sys_days(2024y / June / 1) + 12h;

RecordedPoint at(double lat, double lon, std::optional<double> seconds = std::nullopt,
                 std::optional<double> ele = std::nullopt) {
    RecordedPoint point;
    point.lat = lat;
    point.lon = lon;
    point.ele = ele;
    // The offset is cut to whole milliseconds and may be negative, which puts the point before
    // noon. Without an offset the point's time stays unset.
    if (seconds) point.time = kNoon + milliseconds(static_cast<std::int64_t>(*seconds * 1000));
    return point;
}

// Latitude degrees that make `km` along a meridian.
double meridian_degrees(double km) {
    // Arc over radius gives radians, and dividing by kDegree turns them into degrees: 1 km is
    // about 0.00899°.
    return km / kRadiusKm / kDegree;
}

// 101 points make 100 steps of 0.01°, so the track spans one degree of latitude, about 111.195 km,
// in 1000 s. Its ends are far too distant to close a loop, so no area is expected.
TEST(TrackStats, AlongAMeridianTheLengthIsTheArc) {
    std::vector<RecordedPoint> points;
    for (int i = 0; i <= 100; ++i)
        points.push_back(at(45 + i * 0.01, 7, i * 10.0));
    const TrackStats stats = compute_track_stats("Meridian", points);
    EXPECT_NEAR(stats.length_km, kRadiusKm * kDegree, 1e-9);
    EXPECT_EQ(stats.point_count, 101u);
    EXPECT_EQ(stats.name, "Meridian");
    EXPECT_EQ(stats.duration_seconds, 1000.0);
    // 1.1 km in 10 s: every pair moves.
    EXPECT_EQ(stats.moving_seconds, 1000.0);
    EXPECT_EQ(stats.start_time, kNoon);
    EXPECT_EQ(stats.end_time, kNoon + 1000s);
    EXPECT_FALSE(stats.ascent_m);
    EXPECT_FALSE(stats.area_km2);
    EXPECT_NEAR(*average_speed_kmh(stats), stats.length_km / (1000.0 / 3600), 1e-9);
}

// Length and point count fall back to zero, while figures with nothing to measure stay absent. A
// lone timed point has a duration of 0, which still gives no average speed, and no moving time
// since that needs a pair.
TEST(TrackStats, FewPointsLeaveFiguresAbsent) {
    const TrackStats none = compute_track_stats("", {});
    EXPECT_EQ(none.length_km, 0);
    EXPECT_EQ(none.point_count, 0u);
    EXPECT_FALSE(none.duration_seconds || none.moving_seconds || none.ascent_m || none.descent_m ||
                 none.area_km2 || none.start_time || none.end_time);

    const std::vector<RecordedPoint> one = {at(1, 2, 5.0, 100.0)};
    const TrackStats single = compute_track_stats("", one);
    EXPECT_EQ(single.duration_seconds, 0.0);
    EXPECT_FALSE(single.moving_seconds);
    EXPECT_EQ(single.start_time, single.end_time);
    // One height is never usable.
    EXPECT_FALSE(single.ascent_m);
    EXPECT_FALSE(average_speed_kmh(single));
    EXPECT_FALSE(average_moving_speed_kmh(single));
}

// Each case is one pair of points that passes or fails by a single rule. 1000 m in 601 s is about
// 6 km/h, fast enough, so only the time limit rejects it; 600 s exactly is still accepted.
// Rejected pairs give 0.0, not an absent value.
TEST(TrackStats, MovingTimeTakesOnlyForwardStepsOfOneKmhWithinTenMinutes) {
    struct Case {
        const char* name;
        double dt;
        double metres;
        std::optional<double> moving;
    };
    const Case cases[] = {
        {"601 s apart", 601, 1000, 0.0},
        {"600 s and 200 m (1.2 km/h)", 600, 200, 600.0},
        {"30 s and 5 m (0.6 km/h)", 30, 5, 0.0},
        {"backwards", -30, 500, 0.0},
        {"no step", 0, 500, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<RecordedPoint> points = {
            at(10, 10, 100.0), at(10 + meridian_degrees(c.metres / 1000), 10, 100 + c.dt)};
        EXPECT_EQ(compute_track_stats("", points).moving_seconds, c.moving);
    }
}

TEST(TrackStats, TimesRunningBackwardsStillGiveTheEarliestAndLatest) {
    // The untimed point is not bridged: going straight from 10 s to 90 s would be about 222 m in
    // 80 s, or 10 km/h, and would count as moving.
    const std::vector<RecordedPoint> points = {at(0, 0, 50.0), at(0, 0.001, 10.0), at(0, 0.002),
                                               at(0, 0.003, 90.0), at(0, 0.004, 70.0)};
    const TrackStats stats = compute_track_stats("", points);
    EXPECT_EQ(stats.start_time, kNoon + 10s);
    EXPECT_EQ(stats.end_time, kNoon + 90s);
    EXPECT_EQ(stats.duration_seconds, 80.0);
    // Only 50 → 10 (backwards), the untimed point and 90 → 70 (backwards): nothing moves.
    EXPECT_EQ(stats.moving_seconds, 0.0);
}

// The expected sums follow from a reference height that moves only when a new height differs from
// it by 3 m or more. In 100, 105, 103, 110 the 103 is ignored, giving 5 + 5 = 10. In 100, 102,
// 101, 99 the drop from 102 to 99 does not count, because the reference is still 100.
TEST(TrackStats, AscentAndDescentKeepAThreeMetreHysteresis) {
    struct Case {
        std::vector<double> heights;
        double ascent;
        double descent;
    };
    const Case cases[] = {
        {{100}, 0, 0},
        {{100, 102, 101, 99}, 0, 0},
        {{100, 105, 103, 110}, 10, 0},
        {{100, 97, 100}, 3, 3},
        {{100, 110, 108, 109, 100}, 10, 10},
        // A saw-tooth of 4 m teeth over a rise of 20 m: every tooth counts both ways.
        {{0, 4, 0, 4, 0, 4, 0, 24}, 4 * 3 + 24, 4 * 3},
        // Teeth of 2.9 m never turn the walk: one steady climb.
        {{0, 10, 7.1, 10, 7.1, 20}, 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.heights, ", ")));
        const auto [ascent, descent] = ascent_and_descent(c.heights);
        EXPECT_DOUBLE_EQ(ascent, c.ascent);
        EXPECT_DOUBLE_EQ(descent, c.descent);
    }
}

TEST(TrackStats, HeightsCountOnlyOnHalfOfThePointsOrMore) {
    std::vector<RecordedPoint> points;
    for (int i = 0; i < 7; ++i)
        points.push_back(at(0, i * 0.001));
    points[0].ele = 100;
    points[3].ele = 120;
    points[6].ele = 110;
    EXPECT_FALSE(compute_track_stats("", points).ascent_m);
    // Raises the share of points with heights from 3 of 7 to 4 of 7. In track order they read 100,
    // 120, 130, 110: up 20 and 10, down 20.
    points[5].ele = 130;
    const TrackStats stats = compute_track_stats("", points);
    EXPECT_EQ(stats.ascent_m, 30.0);
    EXPECT_EQ(stats.descent_m, 20.0);
}

// A loop around a box of latitude and longitude, the sides walked in steps.
std::vector<RecordedPoint> box_loop(double south, double west, double size_deg, int steps) {
    std::vector<RecordedPoint> points;
    // Each side leaves out its end corner, because the next side starts there; otherwise corners
    // would be doubled. With 10 steps the loop has 4 × 10 points plus the closing one.
    const auto side = [&](double lat0, double lon0, double lat1, double lon1) {
        for (int i = 0; i < steps; ++i) {
            const double f = static_cast<double>(i) / steps;
            points.push_back(at(lat0 + (lat1 - lat0) * f, lon0 + (lon1 - lon0) * f));
        }
    };
    const double north = south + size_deg, east = west + size_deg;
    side(south, west, south, east);
    side(south, east, north, east);
    side(north, east, north, west);
    side(north, west, south, west);
    // Repeats the first point exactly, so the gap between the ends is zero. Needs steps of at
    // least 1, since front() on an empty vector is undefined.
    points.push_back(points.front());
    return points;
}

TEST(TrackStats, AClosedLoopHasTheAreaOfItsBoxOnTheSphere) {
    // The equator and both hemispheres: the same box in degrees shrinks from about 30.9 km² at the
    // equator to about 15.5 km² at 60° south.
    for (const double south : {0.0, 45.0, -60.0}) {
        SCOPED_TRACE(south);
        const double size = 0.05;
        const double r_km = 6371.0088;
        // R² · Δλ · (sin φ2 − sin φ1): the exact area of the box on the sphere.
        const double expected = r_km * r_km * size * kDegree *
                                (std::sin((south + size) * kDegree) - std::sin(south * kDegree));
        const TrackStats stats = compute_track_stats("", box_loop(south, 8, size, 10));
        ASSERT_TRUE(stats.area_km2);
        EXPECT_NEAR(*stats.area_km2, expected, expected * 1e-3);
    }
}

// The larger of the two limits applies. For 10 km, five percent is 0.5 km; for 1 km it is only
// 0.05 km, so the 200 m limit decides.
TEST(TrackStats, ALoopIsClosedWithinFivePercentOrTwoHundredMetres) {
    struct Case {
        const char* name;
        double length_km;
        double gap_km;
        bool closed;
    };
    const Case cases[] = {
        {"10 km, ends 0.45 km apart", 10, 0.45, true},
        {"10 km, ends 0.55 km apart", 10, 0.55, false},
        {"1 km, ends 0.19 km apart", 1, 0.19, true},
        {"1 km, ends 0.21 km apart", 1, 0.21, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Out along a meridian, a metre across, and back down short of the start by the gap.
        const double across = 0.001;
        // Up, across and down add up to 2 × top − gap + across, solved here for the top. For 10 km
        // with a 0.45 km gap the top is at 5.2245 km and the way down is 4.7745 km.
        const double lat_top = meridian_degrees((c.length_km - across + c.gap_km) / 2);
        const double lon_across = across / (kRadiusKm * kDegree);
        const std::vector<RecordedPoint> points = {at(0, 0), at(lat_top, 0),
                                                   at(lat_top, lon_across),
                                                   at(meridian_degrees(c.gap_km), lon_across)};
        const TrackStats stats = compute_track_stats("", points);
        // The closing gap is measured to the last point, not along the track.
        const double gap = haversine_km(0, 0, points.back().lat, points.back().lon);
        // These two checks guard the constructed track, not the closing rule. The tightest cases
        // lie 10 m from the limit, so half a metre of error cannot change the expected answer.
        ASSERT_LT(std::fabs(gap - c.gap_km), 0.0005);
        ASSERT_NEAR(stats.length_km, c.length_km, 0.0005);
        EXPECT_EQ(stats.area_km2.has_value(), c.closed);
    }
    // Coinciding ends are not enough: the triangle has four points, while the out-and-back track
    // has only three and gets no area.
    const std::vector<RecordedPoint> triangle = {at(0, 0), at(0.01, 0), at(0, 0.01), at(0, 0)};
    EXPECT_TRUE(compute_track_stats("", triangle).area_km2);
    const std::vector<RecordedPoint> three = {at(0, 0), at(0.01, 0), at(0, 0)};
    EXPECT_FALSE(compute_track_stats("", three).area_km2);
}

TEST(TrackStats, BadValuesGiveNoNotANumber) {
    // The height differences of 2e308 exceed the range of a double and become infinite. The ascent
    // may therefore be infinite, but it must not be NaN. Equal times also make the duration zero,
    // so the speed must be absent.
    const std::vector<RecordedPoint> points = {at(0, 0, 0.0, 1e308), at(0, 0, 0.0, -1e308),
                                               at(0, 0, 0.0, 1e308)};
    const TrackStats stats = compute_track_stats("", points);
    EXPECT_EQ(stats.length_km, 0);
    EXPECT_EQ(stats.moving_seconds, 0.0);
    EXPECT_FALSE(average_speed_kmh(stats));
    EXPECT_FALSE(std::isnan(*stats.ascent_m));
    // Times centuries apart are measured without overflowing.
    std::vector<RecordedPoint> far = {at(0, 0), at(0, 1)};
    // Both dates lie within 292 years of 1970, the reach of a signed 64-bit nanosecond count, but
    // the 550 years between them do not fit in one.
    far[0].time = UtcTime(sys_days(1700y / 1 / 1));
    far[1].time = UtcTime(sys_days(2250y / 1 / 1));
    EXPECT_NEAR(*compute_track_stats("", far).duration_seconds, 550 * 365.2425 * 86400, 86400);
}

// ---- python3-gpxpy ----

struct NoisyTrack {
    // The same track twice: as text for gpxpy and as points for the code under test. Both must
    // describe the same positions and times for the comparison to mean anything.
    std::string gpx;
    std::vector<RecordedPoint> points;
};

// A walk with stops, GPS jitter and pauses, written to the second.
NoisyTrack noisy_track(unsigned seed) {
    std::mt19937 random(seed);
    // 0.00003° is about 3.3 m of latitude.
    std::normal_distribution<double> jitter(0, 0.00003);
    std::uniform_real_distribution<double> uniform(0, 1);
    NoisyTrack track;
    double lat = 46.5, lon = 7.5, heading = 0;
    std::int64_t second = 0;
    std::string body;
    for (int i = 0; i < 3000; ++i) {
        // Points 600–799, 1400–1599 and 2200–2399 stand still, though jitter still shifts their
        // recorded positions.
        const bool stopped = (i / 200) % 4 == 3;
        const double speed_ms = stopped ? 0 : 1.0 + 2.0 * uniform(random);
        heading += (uniform(random) - 0.5) * 0.3;
        // Ordinary steps last 1 to 5 s. Every 500th lasts 900 s, beyond the ten-minute limit for
        // moving time.
        const int dt = i % 500 == 499 ? 900 : 1 + static_cast<int>(uniform(random) * 5);
        second += dt;
        // A pause covers at most 5 s of walking, so no more than 15 m before jitter, instead of a
        // jump of up to 2.7 km.
        const double metres = speed_ms * std::min(dt, 5);
        lat += metres / 1000 * std::cos(heading) / (kRadiusKm * kDegree);
        // Meridians draw together away from the equator, so the same metres need more degrees of
        // longitude, hence the cosine.
        lon += metres / 1000 * std::sin(heading) / (kRadiusKm * kDegree * std::cos(lat * kDegree));
        // Jitter goes only into the recorded point; lat and lon keep the true path, so errors do
        // not pile up.
        RecordedPoint point = at(lat + jitter(random), lon + jitter(random));
        point.time = kNoon + seconds(second);
        // Nine decimals resolve about 0.1 mm, so rounding in the text has no bearing on the
        // comparison.
        body += fmt::format("<trkpt lat=\"{:.9f}\" lon=\"{:.9f}\"><time>{}</time></trkpt>\n",
                            point.lat, point.lon, format_date_time_utc(*point.time));
        track.points.push_back(point);
    }
    track.gpx =
        "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"test\" "
        "xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>\n" +
        body + "</trkseg></trk></gpx>\n";
    return track;
}

TEST(TrackStatsPeer, LengthAndMovingTimeAgreeWithGpxpy) {
    if (!require_program("/usr/bin/python3", "python3-gpxpy")) return;
    gpx_testing::TemporaryFolder folder;
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const NoisyTrack track = noisy_track(seed);
        // The path is put between single quotes in the command, so it must not contain one itself.
        const auto path = folder.path() / "track.gpx";
        gpx_testing::write_file(path, track.gpx);
        // gpxpy's own moving rule: 1 km/h, no speed percentiles left out.
        const auto result = run_command(
            fmt::format("/usr/bin/python3 -c 'import gpxpy,sys; g=gpxpy.parse(open(sys.argv[1])); "
                        "m=g.get_moving_data(stopped_speed_threshold=1.0, raw=True); "
                        "print(g.length_2d(), m.moving_time)' '{}'",
                        path.string()));
        ASSERT_EQ(result.status, 0) << result.output << "\ninstall python3-gpxpy";
        double peer_length_m = 0, peer_moving = 0;
        // Both numbers must be read, or the comparison below would run against the initial zeros.
        ASSERT_EQ(std::sscanf(result.output.c_str(), "%lf %lf", &peer_length_m, &peer_moving), 2)
            << result.output;
        const TrackStats stats = compute_track_stats("", track.points);
        // The tolerance is relative to gpxpy's own figure, half a percent, so it scales with each
        // generated track.
        EXPECT_NEAR(stats.length_km * 1000, peer_length_m, peer_length_m * 0.005);
        EXPECT_NEAR(*stats.moving_seconds, peer_moving, peer_moving * 0.005);
    }
}

}  // namespace
}  // namespace tarnwick::core
