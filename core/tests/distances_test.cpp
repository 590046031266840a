/*
 * Checks great-circle distances and the functions that normalise, round or thin out positions. The
 * distance between two points is first pinned to known arcs, and later tests use it as the
 * yardstick for line lengths and for the step-by-step walk. Those comparisons ask for exact
 * equality, so a change in the order of the arithmetic can fail them even where the result is as
 * good.
 */
#include "core/distances.hpp"

#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnwick::core {
namespace {

TEST(Distances, HaversineOnTheMeanEarthSphere) {
    // The first factor is the sphere's diameter in km: times pi it is the circumference, and a
    // 360th of that is one degree, 111.19508 km. Half the circumference gives the 20015.114 km
    // further down.
    EXPECT_NEAR(haversine_km(0, 0, 0, 1), 12742.0176 * std::numbers::pi / 360, 1e-9);
    EXPECT_NEAR(haversine_km(0, 0, 0, 1), 111.19508, 5e-6);
    EXPECT_NEAR(haversine_km(0, 0, 0, 180), 20015.114, 5e-4);
    EXPECT_EQ(haversine_km(48.1, 11.5, 48.1, 11.5), 0.0);
    EXPECT_EQ(haversine_km(48.1, 11.5, 52.5, 13.4), haversine_km(52.5, 13.4, 48.1, 11.5));
    EXPECT_NEAR(haversine_km(10, -170, 10, 190), 0.0, 1e-9);
}

TEST(Distances, PositionsOnTheEarth) {
    struct Case {
        double lat;
        double lon;
        std::optional<Position> kept;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Longitudes are brought back by whole turns: 370.5 - 360 = 10.5 and -725 + 720 = -5. Both 180
    // and -180 are kept as given, while a latitude past a pole is refused, not folded over.
    const Case cases[] = {
        {48.1, 11.5, Position{48.1, 11.5}},
        {-90, 180, Position{-90, 180}},
        {90, -180, Position{90, -180}},
        {10, 190, Position{10, -170}},
        {10, -190, Position{10, 170}},
        {10, 370.5, Position{10, 10.5}},
        {10, -725, Position{10, -5}},
        {90.0001, 0, std::nullopt},
        {-91, 0, std::nullopt},
        {nan, 0, std::nullopt},
        {0, nan, std::nullopt},
        {0, inf, std::nullopt},
        {-inf, 0, std::nullopt},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(testing::Message() << one.lat << ", " << one.lon);
        const std::optional<Position> kept = position_on_earth(one.lat, one.lon);
        ASSERT_EQ(kept.has_value(), one.kept.has_value());
        if (!kept) continue;
        EXPECT_EQ(kept->lat, one.kept->lat);
        EXPECT_NEAR(kept->lon, one.kept->lon, 1e-9);
    }
}

// 0.001 degrees of latitude is about 111 m; the bound itself is not near.
TEST(Distances, NearAnyOfThesePoints) {
    const std::vector<Position> points{{50.0, 7.0}, {50.01, 7.0}};
    const Position at{50.001, 7.0};
    // The position is 0.001 degrees from the first point and 0.009 from the second, so 0.111 km
    // passes a bound of 0.2 and fails 0.1. A point is not near itself at bound 0, as 0 is not less
    // than 0.
    EXPECT_TRUE(is_near_any(at, points, 0.2));
    EXPECT_FALSE(is_near_any(at, points, 0.1));
    EXPECT_FALSE(is_near_any(points[0], points, 0.0));
    EXPECT_FALSE(is_near_any(at, {}, 1000));
}

TEST(Distances, CumulativeAlongALine) {
    EXPECT_TRUE(cumulative_distances_km({}).empty());
    EXPECT_EQ(line_length_km({}), 0.0);
    const std::vector<Position> one{{48, 11}};
    EXPECT_EQ(cumulative_distances_km(one), std::vector<double>{0.0});
    EXPECT_EQ(line_length_km(one), 0.0);

    const std::vector<Position> line{{0, 0}, {0, 1}, {0, 3}};
    const auto distances = cumulative_distances_km(line);
    ASSERT_EQ(distances.size(), 3u);
    EXPECT_EQ(distances[0], 0.0);
    EXPECT_EQ(distances[1], haversine_km(0, 0, 0, 1));
    EXPECT_EQ(distances[2], haversine_km(0, 0, 0, 1) + haversine_km(0, 1, 0, 3));
    EXPECT_EQ(line_length_km(line), distances[2]);
}

// The walk must give every leg exactly as haversine_km does: lengths shown while points are edited
// are compared with lengths worked out elsewhere.
TEST(Distances, WalkGivesEachLegAsHaversineDoes) {
    const std::vector<Position> line{{47.123456789, 8.5}, {47.1235, 8.500001}, {-33.9, 18.4},
                                     {0, 179.99},         {0, -179.99},        {89.9999, 0},
                                     {-89.9999, 180},     {47.123456789, 8.5}};
    HaversineWalk walk;
    // The walk remembers the last position it was given; the first step has none to measure from
    // and answers 0.
    EXPECT_EQ(walk.step(line[0].lat, line[0].lon), 0.0);
    for (std::size_t i = 1; i < line.size(); ++i) {
        EXPECT_EQ(walk.step(line[i].lat, line[i].lon),
                  haversine_km(line[i - 1].lat, line[i - 1].lon, line[i].lat, line[i].lon))
            << i;
    }
}

TEST(Distances, RoundsToMicroDegreesHalvesAwayFromZero) {
    struct TrackPoint {
        std::optional<std::string> name;
        double lat;
        double lon;
    };
    // 45.1234565 is 45123456.5 micro-degrees and becomes 45.123457, with the negative twin
    // mirrored; 1.0000004 is under half and falls to 1.0.
    const std::vector<TrackPoint> points{{std::nullopt, 45.1234565, -45.1234565},
                                         {"x", 1.0000004, -1.0000005}};
    const std::vector<Position> expected{{45.123457, -45.123457}, {1.0, -1.000001}};
    EXPECT_EQ(round_positions_to_micro_degrees(points), expected);
}

TEST(Distances, SamplesByIndex) {
    const std::vector<std::uint64_t> values{10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    EXPECT_EQ(sample_evenly_spaced(values, 4), (std::vector<std::uint64_t>{10, 13, 16, 19}));
    // Three picks from ten lie (10 - 1) / 2 = 4.5 apart, and index 4.5 rounds up to 5, hence the
    // 15.
    EXPECT_EQ(sample_evenly_spaced(values, 3), (std::vector<std::uint64_t>{10, 15, 19}));
    EXPECT_EQ(sample_evenly_spaced(values, 1), (std::vector<std::uint64_t>{10}));
    EXPECT_EQ(sample_evenly_spaced(values, 10), values);

    std::vector<Position> line;
    for (int i = 0; i < 6; ++i)
        line.push_back({static_cast<double>(i), 0});
    const std::vector<Position> picked{{0, 0}, {3, 0}, {5, 0}};
    EXPECT_EQ(resample_points_by_step(line, 2.5, 0, 3), picked);
    EXPECT_EQ(resample_points_by_step(line, -1.0, 2, 3), (std::vector<Position>{{0, 0}}));
    // The route check's step spreads m picks over the whole line.
    const auto spread = resample_points_by_step(line, 5.0 / 3.0, 0, 4);
    // Five steps between six points shared by three gaps is 5/3, so the last pick must still land
    // on index 5 after rounding.
    EXPECT_EQ(spread.front(), line.front());
    EXPECT_EQ(spread.back(), line.back());
}

}  // namespace
}  // namespace tarnwick::core
