/*
 * Compares a route as a GPS calculated it with the line it was planned on, using small made-up
 * geometry near (45, 7). The helpers build a straight planned line and the roads between route
 * points, so lengths and excesses can be worked out by hand. Hand-worked cases first fix the
 * distance measure, the readers, the tolerances and the choice of worst stretch, detours and
 * off-line positions. The last test then runs random routes through
 * compare_route_with_planned_line and through a plain reimplementation, and requires identical
 * results.
 */
#include "core/route_check.hpp"

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/tests/test_values.hpp"

namespace tarnwick::core {
namespace {

using testing::degrees_per_km;

// km north and east of (45, 7), near enough for these tests.
Position at_km(double north, double east = 0) {
    const double lat = 45 + north * degrees_per_km;
    // A degree of longitude shrinks with the cosine of the latitude, so a kilometre east needs
    // about 1.41 times the degrees of a kilometre north. The cosine is fixed at 45 degrees, so
    // points farther north lie slightly closer to the line than asked, which is why checks on
    // eastward offsets allow a tolerance.
    return {lat, 7 + east * degrees_per_km / std::cos(45 * std::numbers::pi / 180)};
}

// The planned line: due north from (45, 7), a point every 100 m.
std::vector<Position> planned_line(double length_km) {
    std::vector<Position> line;
    // Counting in whole tenths keeps rounding from adding up and includes both ends: 10 km gives
    // 101 points.
    for (int i = 0; i <= std::lround(length_km * 10); ++i)
        line.push_back(at_km(i * 0.1));
    return line;
}

// The routed positions belong to the road that leaves this point for the next one, so the last
// point of a route normally has none.
GpxRoutePoint route_point(Position at, std::vector<Position> routed = {}) {
    return {"", std::move(routed), at.lat, at.lon, RoutePointKind::Via};
}

// The road the GPS calculated along the planned line from one km mark to another.
std::vector<Position> road_along(double from_km, double to_km) {
    std::vector<Position> road;
    // Both ends are left out because the route points themselves stand there: from 0 to 10 gives
    // 0.1 to 9.9. Adding 0.1 again and again gathers rounding error, and the 1e-9 keeps that from
    // letting in an extra point at to_km.
    for (double km = from_km + 0.1; km < to_km - 1e-9; km += 0.1)
        road.push_back(at_km(km));
    return road;
}

TEST(DistanceToLine, MeasuresToTheNearestSegment) {
    const std::vector<Position> line{at_km(0), at_km(10)};
    // An empty line is infinitely far away, so a "farther than" test against a finite limit holds
    // for it.
    EXPECT_EQ(distance_to_line_km({}, 45, 7), std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(distance_to_line_km(std::vector<Position>{{46, 7}}, 45, 7),
                     haversine_km(45, 7, 46, 7));
    const Position inner = at_km(5);
    EXPECT_NEAR(distance_to_line_km(line, inner.lat, inner.lon), 0, 1e-12);
    // Three km past the end and 4 km east makes a 3-4-5 triangle with the end point. A segment
    // treated as endless would give 4 instead of 5.
    const Position beyond = at_km(13, 4);
    EXPECT_NEAR(distance_to_line_km(line, beyond.lat, beyond.lon), 5, 0.02);
    const Position beside = at_km(5, 2);
    EXPECT_NEAR(distance_to_line_km(line, beside.lat, beside.lon), 2, 0.01);
    // A segment of no length is a point. The plane takes 110.57 km a degree of latitude, a
    // little less than the sphere of haversine.
    const std::vector<Position> still{at_km(1), at_km(1)};
    EXPECT_NEAR(distance_to_line_km(still, inner.lat, inner.lon), 4 * 110.57 * degrees_per_km,
                1e-9);
}

TEST(RouteReaders, ExpandPositionsAndDuration) {
    const GpxRoute route{"R", {route_point({1, 2}, {{3, 4}, {5, 6}}), route_point({7, 8})}, true};
    EXPECT_TRUE(route_has_routed_line(route));
    EXPECT_FALSE(route_has_routed_line(GpxRoute{"R", {route_point({1, 2})}, true}));
    // Each route point comes first, followed by its own routed positions, in route order.
    EXPECT_EQ(expand_route_line(route), (std::vector<Position>{{1, 2}, {3, 4}, {5, 6}, {7, 8}}));

    // The result is dereferenced unchecked, so only valid date-times may be passed.
    const auto time = [](std::string_view text) { return *parse_rfc3339_date_time(text); };
    GpxTrack track{"T",
                   {{std::nullopt, 1, 2, time("2024-05-01T10:00:00Z")},
                    {"x", 3, 4, std::nullopt},
                    {std::nullopt, 5, 6, time("2024-05-01T09:59:58.5Z")}}};
    EXPECT_EQ(track_positions(track), (std::vector<Position>{{1, 2}, {3, 4}, {5, 6}}));
    // The duration is the last point's time minus the first's, with its sign and fraction kept:
    // 09:59:58.5 less 10:00:00 is -1.5. The untimed point between them does not matter.
    EXPECT_EQ(track_duration_seconds(track), -1.5);
    track.points.back().time.reset();
    // Without a time on the last point there is no duration, although the first point still has
    // one.
    EXPECT_EQ(track_duration_seconds(track), std::nullopt);
    EXPECT_EQ(track_duration_seconds(GpxTrack{"T", {}}), std::nullopt);
}

TEST(RouteOnItsLine, DistancesAndLengthsWithinTheirTolerances) {
    struct Case {
        double off_km;
        double planned_km;
        double routed_km;
        bool on_line;
    };
    // The cases bracket the limits from both sides. An offset of 0.3 km passes and 0.31 fails. For
    // 100 km a difference of 1.9 passes and 2.1 fails, while for 20 km 0.9 passes and 1.1 fails,
    // so the allowance does not shrink in proportion on short routes. Too short a route is refused
    // like too long a one.
    const std::vector<Case> cases = {
        {0.3, 100, 101.9, true}, {0.31, 100, 101.9, false}, {0.3, 100, 102.1, false},
        {0.1, 100, 98.1, true},  {0.1, 20, 20.9, true},     {0.1, 20, 21.1, false},
        {0.1, 20, 18.9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} km off, {} km planned, {} km routed", c.off_km, c.planned_km,
                                 c.routed_km));
        RouteCheck check;
        check.route_off_km = c.off_km;
        // Only one of the two offsets carries the case's value; the other is half of it and within
        // the limit. Swapping them below shows that each offset alone can fail the check.
        check.line_off_km = c.off_km / 2;
        check.planned_km = c.planned_km;
        check.routed_km = c.routed_km;
        EXPECT_EQ(is_route_on_its_line(check), c.on_line);
        std::swap(check.route_off_km, check.line_off_km);
        EXPECT_EQ(is_route_on_its_line(check), c.on_line);
    }
}

TEST(CompareRouteWithPlannedLine, NothingToCheck) {
    const auto line = planned_line(10);
    const GpxRoute unrouted{"R", {route_point(at_km(0)), route_point(at_km(10))}, true};
    EXPECT_EQ(compare_route_with_planned_line(unrouted, line), std::nullopt);
    const GpxRoute routed{
        "R", {route_point(at_km(0), road_along(0, 10)), route_point(at_km(10))}, true};
    // A planned line of one position has no length to compare with, and a route of fewer than two
    // points has no stretch.
    EXPECT_EQ(compare_route_with_planned_line(routed, std::vector<Position>{at_km(0)}),
              std::nullopt);
    EXPECT_EQ(compare_route_with_planned_line(GpxRoute{"R", {routed.points[0]}, true}, line),
              std::nullopt);
    EXPECT_EQ(compare_route_with_planned_line(GpxRoute{"R", {}, true}, line), std::nullopt);
}

TEST(CompareRouteWithPlannedLine, ARouteOnItsLine) {
    const auto line = planned_line(30);
    const GpxRoute route{"R",
                         {route_point(at_km(0), road_along(0, 10)),
                          route_point(at_km(10), road_along(10, 30)), route_point(at_km(30))},
                         true};
    const auto check = compare_route_with_planned_line(route, line);
    ASSERT_TRUE(check);
    EXPECT_LT(check->route_off_km, 1e-6);
    EXPECT_LT(check->line_off_km, 1e-6);
    EXPECT_NEAR(check->planned_km, 30, 1e-6);
    EXPECT_NEAR(check->routed_km, 30, 1e-6);
    EXPECT_EQ(check->worst_stretch, std::nullopt);
    EXPECT_EQ(check->detours, 0u);
    EXPECT_TRUE(check->off_line.empty());
}

// A route of two route points on the line `planned_km` apart whose road runs out east and back.
RouteCheck check_one_stretch(double planned_km, double out_km) {
    const auto line = planned_line(planned_km + 5);
    // The road goes out_km east, planned_km north and out_km back, so the excess over the plan is
    // 2 × out_km.
    std::vector<Position> road{at_km(0, out_km), at_km(planned_km, out_km)};
    const GpxRoute route{"R", {route_point(at_km(0), road), route_point(at_km(planned_km))}, true};
    return *compare_route_with_planned_line(route, line);
}

TEST(CompareRouteWithPlannedLine, WorstStretchAndDetours) {
    // 1 km planned, calculated 1 + 2 × 0.95 = 2.9 km: an excess of 1.9 is no worst stretch.
    const RouteCheck short_excess = check_one_stretch(1, 0.95);
    EXPECT_EQ(short_excess.worst_stretch, std::nullopt);
    EXPECT_NEAR(short_excess.route_off_km, 0.95, 0.01);

    // 3.1 km for 1 km: a worst stretch, but no detour (2.1 is not over max(1, 5)).
    const RouteCheck longer = check_one_stretch(1, 1.05);
    ASSERT_TRUE(longer.worst_stretch);
    // The stretch that starts at points[k] is reported as k + 1, so the first one is 1.
    EXPECT_EQ(longer.worst_stretch->point, 1u);
    EXPECT_NEAR(longer.worst_stretch->planned_km, 1, 1e-6);
    EXPECT_NEAR(longer.worst_stretch->routed_km, 3.1, 0.01);
    EXPECT_EQ(longer.detours, 0u);
    // The planned kilometre lies half a kilometre from the road at its middle.
    ASSERT_EQ(longer.off_line.size(), 1u);
    // Exact equality works because the answer is one of the planned line's own points, not a
    // position worked out between them.
    EXPECT_EQ(longer.off_line[0], at_km(0.5));
    // An excess over 1.5 km makes the planned line's farthest point from the road count when it
    // is over 0.4 km away (0.475 km here); under 1.5 km, with a road within 1 km, nothing is
    // sought.
    EXPECT_EQ(short_excess.off_line, std::vector<Position>{at_km(0.5)});
    // Here the road is 1 + 2 × 0.7 = 2.4 km, an excess of 1.4.
    EXPECT_TRUE(check_one_stretch(1, 0.7).off_line.empty());

    // 20 km for 6 km planned: a detour (14 > 6).
    const RouteCheck detour = check_one_stretch(6, 7);
    EXPECT_EQ(detour.detours, 1u);
    ASSERT_TRUE(detour.worst_stretch);
    EXPECT_NEAR(detour.worst_stretch->routed_km, 20, 0.05);
    // The planned line lies 7 km from the road everywhere between its ends but near them; its
    // farthest point is the middle.
    ASSERT_EQ(detour.off_line.size(), 1u);
    EXPECT_NEAR(detour.off_line[0].lat, at_km(3).lat, 0.2 * degrees_per_km);
}

TEST(CompareRouteWithPlannedLine, TheFirstOfEqualExcessesIsTheWorst) {
    const auto line = planned_line(20);
    // Two stretches of 5 km, each calculated with the same loop of 2 km out and back east.
    const GpxRoute route{
        "R",
        {route_point(at_km(0), {at_km(0, 2), at_km(5, 2)}),
         route_point(at_km(5), road_along(5, 10)),
         route_point(at_km(10), {at_km(10, 2), at_km(15, 2)}), route_point(at_km(15))},
        true};
    // Each loop is 2 + 5 + 2 = 9 km for 5 planned. The excess of 4 is over 2, so it can be the
    // worst stretch, and over 1.5, so each loop adds an off-line position. It is not over max(5,
    // 5), so neither is a detour.
    const auto check = compare_route_with_planned_line(route, line);
    ASSERT_TRUE(check);
    ASSERT_TRUE(check->worst_stretch);
    EXPECT_EQ(check->worst_stretch->point, 1u);
    EXPECT_EQ(check->off_line.size(), 2u);
    EXPECT_EQ(check->detours, 0u);
}

TEST(CompareRouteWithPlannedLine, MatchesNeverGoBack) {
    const auto line = planned_line(10);
    // The third route point lies back at 2 km: its match stays at 8 km, and the stretch to it
    // counts as planned 0 km.
    const GpxRoute route{"R",
                         {route_point(at_km(0), road_along(0, 8)),
                          route_point(at_km(8), {at_km(5)}), route_point(at_km(2))},
                         true};
    const auto check = compare_route_with_planned_line(route, line);
    ASSERT_TRUE(check);
    ASSERT_TRUE(check->worst_stretch);
    EXPECT_EQ(check->worst_stretch->point, 2u);
    EXPECT_NEAR(check->worst_stretch->planned_km, 0, 1e-9);
    EXPECT_NEAR(check->worst_stretch->routed_km, 6, 1e-6);
    // With 0 km planned the floor of 5 km decides: the excess of 6 is over max(0, 5).
    EXPECT_EQ(check->detours, 1u);
}

// ---- the index gives exactly what measuring every segment gives ----

std::vector<Position> plain_sample(std::span<const Position> line, std::size_t count) {
    if (line.size() <= count) return {line.begin(), line.end()};
    return resample_points_by_step(
        line, static_cast<double>(line.size() - 1) / static_cast<double>(count - 1), 0, count);
}

// The largest of the nearest distances from the positions to the line; with no positions it stays
// 0.
double plain_largest(std::span<const Position> line, std::span<const Position> positions) {
    double largest = 0;
    for (const Position& p : positions)
        largest = std::max(largest, distance_to_line_km(line, p.lat, p.lon));
    return largest;
}

// Every measure taken against every segment, as plainly as it can be written.
RouteCheck plain_check(const GpxRoute& route, std::span<const Position> planned) {
    const auto expanded = expand_route_line(route);
    // q and u are the lines measured against; the coarser samples below are the positions
    // measured. These counts decide which positions take part, so they must stay in step with
    // those of the code under test.
    const auto q = plain_sample(planned, 4000);
    const auto u = plain_sample(expanded, 4000);
    RouteCheck check;
    check.route_off_km = plain_largest(q, plain_sample(expanded, 3000));
    check.line_off_km = plain_largest(u, plain_sample(planned, 1500));
    const auto along = cumulative_distances_km(planned);
    check.planned_km = along.back();
    check.routed_km = line_length_km(expanded);
    std::vector<std::size_t> matches;
    // j lives outside the loop, so the search for a route point starts at the previous match and
    // matches never decrease.
    std::size_t j = 0;
    for (const auto& point : route.points) {
        double best = haversine_km(planned[j].lat, planned[j].lon, point.lat, point.lon);
        // Within 20 m is close enough and ends the search. Where a line passes the same place
        // twice, this keeps the first pass instead of jumping to a slightly closer later one. As
        // best is still at least 0.02 inside the loop, a position under that limit is stored
        // before the break.
        if (best >= 0.02) {
            for (std::size_t k = j + 1; k < planned.size(); ++k) {
                const double km =
                    haversine_km(planned[k].lat, planned[k].lon, point.lat, point.lon);
                if (km < best) {
                    best = km;
                    j = k;
                }
                if (km < 0.02) break;
            }
        }
        matches.push_back(j);
    }
    double worst = 0;
    for (std::size_t k = 0; k + 1 < route.points.size(); ++k) {
        std::vector<Position> stretch{{route.points[k].lat, route.points[k].lon}};
        stretch.insert(stretch.end(), route.points[k].routed_line.begin(),
                       route.points[k].routed_line.end());
        stretch.push_back({route.points[k + 1].lat, route.points[k + 1].lon});
        const double f = line_length_km(stretch);
        const double d = along[matches[k + 1]] - along[matches[k]];
        const double x = f - d;
        // The excess must be over the planned length, so the road is more than twice as long as
        // planned, and also over 5 km, so short stretches do not count too easily.
        if (x > std::max(d, 5.0)) ++check.detours;
        // The strict comparison with worst keeps the first of equal excesses.
        if (x > 2.0 && x > worst) {
            worst = x;
            check.worst_stretch = RouteStretch{k + 1, d, f};
        }
        // A road leaves the plan when a sampled position is over 1 km from the planned line as a
        // whole, not just from this stretch's part of it.
        bool leaves = false;
        for (const auto& p : plain_sample(route.points[k].routed_line, 60))
            leaves = leaves || distance_to_line_km(q, p.lat, p.lon) > 1.0;
        // Equal matches leave no planned part between them to search.
        if ((leaves || x > 1.5) && matches[k] < matches[k + 1]) {
            std::optional<Position> far;
            double far_km = 0;
            // The + 1 includes both matched positions: matches 3 and 7 give five.
            for (const auto& p : plain_sample(
                     std::span(planned).subspan(matches[k], matches[k + 1] - matches[k] + 1),
                     120)) {
                const double km = distance_to_line_km(u, p.lat, p.lon);
                if (km > 0.4 && (!far || km > far_km)) {
                    far = p;
                    far_km = km;
                }
            }
            if (far) check.off_line.push_back(*far);
        }
    }
    return check;
}

TEST(CompareRouteWithPlannedLine, EqualsMeasuringEverySegmentOnRandomRoutes) {
    // The fixed seed repeats the same rounds on one platform, but the standard leaves the
    // distributions' algorithms open, so another library may draw other routes.
    std::mt19937_64 random(5);
    std::normal_distribution<double> turn(0, 0.3);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int round = 0; round < 40; ++round) {
        // A planned drive, and a route that follows it with strays, jumps and repeated points.
        const std::size_t planned_count = 2 + random() % (round % 10 == 0 ? 6000 : 600);
        std::vector<Position> planned;
        // Some rounds start at 78 degrees north, where degrees of longitude are short, and some
        // near the 180th meridian, where lon may run past 180 without being wrapped.
        double lat = round % 5 == 0 ? 78 : 45, lon = round % 7 == 0 ? 179.9 : 7, heading = 0;
        const double step = round % 4 == 0 ? 0.001 : 0.02;
        for (std::size_t i = 0; i < planned_count; ++i) {
            heading += turn(random);
            // About one position in ten repeats the one before, which gives segments of no length.
            if (random() % 10 != 0) {
                lat += step * std::cos(heading);
                lon += step * std::sin(heading);
            }
            planned.push_back({lat, lon});
        }
        GpxRoute route{"R", {}, true};
        const std::size_t points = 2 + random() % 40;
        for (std::size_t k = 0; k < points; ++k) {
            const auto& base = planned[std::min(planned.size() - 1, k * planned.size() / points)];
            const double stray = unit(random) < 0.3 ? unit(random) * 0.2 : 0;
            GpxRoutePoint point = route_point({base.lat + stray, base.lon - stray});
            const std::size_t road = random() % 200;
            for (std::size_t r = 0; r < road; ++r) {
                // Walks from this route point's base towards the next one's. With 100 positions, 4
                // points and a road of 10, k = 1 and r = 5 give (100 + 50) / 4 = 37, midway
                // between 25 and 50.
                const auto& on = planned[std::min(
                    planned.size() - 1, (k * planned.size() + r * planned.size() / road) / points)];
                const double off = unit(random) < 0.1 ? (unit(random) - 0.5) * 0.3 : 0;
                point.routed_line.push_back({on.lat + off, on.lon + off});
            }
            route.points.push_back(std::move(point));
        }
        // Roads may come out empty, and with no road at all there is no result to compare.
        if (!route_has_routed_line(route)) continue;
        const auto check = compare_route_with_planned_line(route, planned);
        ASSERT_TRUE(check);
        // The doubles are compared exactly, so a shortcut in the index must end in the same
        // arithmetic as the plain version, not merely in a close value.
        ASSERT_EQ(*check, plain_check(route, planned)) << "round " << round;
    }
}

}  // namespace
}  // namespace tarnwick::core
