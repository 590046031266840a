// Heights of a planned line over a real map: a hill of contour rings every 20 m, built by mkgmap
// from OSM data made here, opened for drawing and crossed by a line.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/distances.hpp"
#include "core/track_profile.hpp"
#include "roads/map.hpp"
#include "roads/tests/test_maps.hpp"

namespace tarnwick::core {
namespace {

using roads::testing::OsmData;

constexpr double kTopLat = 46.3;
constexpr double kTopLon = 7.3;
// Rings of 100, 120, … 300 m; the ring of height 100 + 20k has the half side 0.03 − 0.002k, so
// that the top ring is crossed 1.5 km apart or more and holds a top.
constexpr int kRings = 11;

double half_side(int k) {
    return 0.03 - 0.002 * k;
}

OsmData hill() {
    OsmData osm;
    std::int64_t id = 1;
    for (int k = 0; k < kRings; ++k) {
        const double h = half_side(k);
        const std::vector<std::pair<double, double>> corners = {{kTopLat - h, kTopLon - h},
                                                                {kTopLat - h, kTopLon + h},
                                                                {kTopLat + h, kTopLon + h},
                                                                {kTopLat + h, kTopLon - h}};
        roads::testing::OsmWay way;
        way.id = 1000 + k;
        for (const auto& [lat, lon] : corners) {
            osm.nodes.push_back({id, lat, lon, {}});
            way.nodes.push_back(id++);
        }
        way.nodes.push_back(way.nodes.front());
        way.tags = {{"contour", "elevation"}, {"ele", std::to_string(100 + 20 * k)}};
        osm.ways.push_back(way);
    }
    osm.index();
    return osm;
}

TEST(ContourMapProfile, ALineOverTheHillCrossesEveryContourTwiceAndTopsOut) {
    // mkgmap's own style writes the heights in feet, as Garmin maps hold them.
    const auto built = roads::testing::build_test_map("track-hill", hill());
    ASSERT_TRUE(built) << built.error();
    auto map = roads::open_map_for_drawing(built->gmapsupp);
    ASSERT_TRUE(map) << map.error().text();

    // West to east across the top, starting and ending off the hill.
    const double lat = kTopLat + 0.001;
    const std::vector<Position> line = {{lat, kTopLon - 0.05}, {lat, kTopLon + 0.05}};
    const TrackProfile profile = profile_planned_line_from_contours(**map, "Day 1", line);
    ASSERT_TRUE(profile.has_heights);
    EXPECT_TRUE(profile.is_planned_line);

    // Each crossing at its contour's height.
    for (int k = 0; k < kRings; ++k) {
        for (const double side : {-1.0, 1.0}) {
            const double km = haversine_km(lat, line[0].lon, lat, kTopLon + side * half_side(k));
            const auto at = std::min_element(
                profile.profile_samples.begin(), profile.profile_samples.end(),
                [&](const ProfileSample& a, const ProfileSample& b) {
                    return std::fabs(a.distance_km - km) < std::fabs(b.distance_km - km);
                });
            // Samples stand 20 m apart on slopes of 20 m per 150 m.
            EXPECT_NEAR(*at->height_m, 100 + 20 * k, 2.5) << k << " " << side;
        }
    }
    // The top: the highest contour and half the 20 m interval.
    EXPECT_NEAR(*profile.highest_m, 310, 0.5);
    EXPECT_EQ(profile.lowest_m, 100.0);
    EXPECT_NEAR(*profile.ascent_m, 210, 0.5);
    EXPECT_NEAR(*profile.descent_m, 210, 0.5);
}

}  // namespace
}  // namespace tarnwick::core
