/*
 * Checks how a recorded line becomes a line or route of limited size. Lines are first cleared of
 * repeated points, then thinned by how far each point stands off the line, or turned into routes
 * of via and shaping points that are spaced, named and, if too long, split. Nearly all lines run
 * due north with a fixed step, so an index times the step is the distance in km and the expected
 * points can be worked out by hand. The thinning is also compared with a plain second
 * implementation on random lines.
 */
#include "core/route_builder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/tests/test_values.hpp"

namespace tarnwick::core {
namespace {

// Degrees of latitude a km along a meridian, on the sphere haversine_km uses.
using testing::degrees_per_km;

// A line due north from (45, 7) with a point every `step_km`.
GpxTrack meridian_line(double length_km, double step_km, std::string name = "Alps") {
    GpxTrack line{std::move(name), {}};
    // The quotient is rounded because a step such as 0.1 has no exact binary form, and cutting it
    // off could lose the last point. 100 km in steps of 0.1 km are 1000 steps and so 1001 points.
    const auto count = static_cast<std::size_t>(std::llround(length_km / step_km));
    for (std::size_t i = 0; i <= count; ++i)
        line.points.push_back(
            {std::nullopt, 45.0 + static_cast<double>(i) * step_km * degrees_per_km, 7.0, {}});
    return line;
}

std::vector<RoutePointKind> kinds_of(const GpxRoute& route) {
    std::vector<RoutePointKind> kinds;
    for (const auto& point : route.points)
        kinds.push_back(point.kind);
    return kinds;
}

std::vector<std::string> names_of(const GpxRoute& route) {
    std::vector<std::string> names;
    for (const auto& point : route.points)
        names.push_back(point.name);
    return names;
}

std::vector<double> lats_of(const GpxTrack& line) {
    std::vector<double> lats;
    for (const auto& point : line.points)
        lats.push_back(point.lat);
    return lats;
}

constexpr auto via = RoutePointKind::Via;
constexpr auto shaping = RoutePointKind::Shaping;

// ---- thinning ----

TEST(DropRepeatedPoints, KeepsTheFirstOfARunAndTakesAMissingName) {
    const std::vector<GpxTrackPoint> hut{
        {std::nullopt, 1, 2, {}}, {"Hut", 1, 2, {}}, {std::nullopt, 3, 4, {}}};
    const auto dropped = drop_repeated_points(hut);
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped[0].name, "Hut");
    EXPECT_EQ(dropped[1].lat, 3);

    // The first point already has a name, so it keeps X and the other names of the run are lost.
    const std::vector<GpxTrackPoint> named{{"X", 1, 2, {}}, {"Y", 1, 2, {}}, {"", 1, 2, {}}};
    EXPECT_EQ(drop_repeated_points(named), (std::vector<GpxTrackPoint>{{"X", 1, 2, {}}}));

    // An empty name is no name; a point only at the same latitude is no repeat.
    const std::vector<GpxTrackPoint> empty_name{
        {"", 1, 2, {}}, {"Z", 1, 2, {}}, {std::nullopt, 1, 3, {}}};
    const auto taken = drop_repeated_points(empty_name);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].name, "Z");
}

TEST(ThinLineByImportance, KeepsTheEndsAndExactlyTheLimit) {
    const GpxTrack three = meridian_line(2, 1);
    EXPECT_EQ(lats_of(thin_line_by_importance(three, 2)),
              (std::vector<double>{three.points[0].lat, three.points[2].lat}));
    // The two ends stay even when the limit is below two.
    EXPECT_EQ(thin_line_by_importance(three, 0).points.size(), 2u);
    EXPECT_EQ(thin_line_by_importance(three, 3), three);

    GpxTrack wiggly{"Wiggly", {}};
    for (int i = 0; i < 700; ++i)
        wiggly.points.push_back({std::nullopt, 45 + i * 0.001, 7 + std::sin(i * 0.37) * 0.01, {}});
    const GpxTrack thinned = thin_line_by_importance(wiggly, 600);
    EXPECT_EQ(thinned.name, "Wiggly");
    ASSERT_EQ(thinned.points.size(), 600u);
    EXPECT_EQ(thinned.points.front(), wiggly.points.front());
    EXPECT_EQ(thinned.points.back(), wiggly.points.back());
    // The latitudes of the source rise from point to point, so a strict rise here shows that the
    // order was kept and no point was taken twice.
    for (std::size_t i = 1; i < thinned.points.size(); ++i)
        EXPECT_LT(thinned.points[i - 1].lat, thinned.points[i].lat);
}

TEST(ThinLineByImportance, NamedPointsBeyondTheLimitAreSampledEvenly) {
    GpxTrack line = meridian_line(19, 1);
    for (std::size_t i = 2; i <= 16; ++i)
        line.points[i].name = "P" + std::to_string(i);
    const GpxTrack thinned = thin_line_by_importance(line, 10);
    std::vector<double> expected;
    // With the two ends, 17 points must stay but only 10 may: 0, 2 to 16 and 19. Ten even steps
    // over that list, at 16 / 9 apart and rounded, take its entries 0, 2, 4, 5, 7, 9, 11, 12, 14
    // and 16, which are these indices. The unnamed points 1, 17 and 18 have no chance.
    for (const std::size_t i : {0, 3, 5, 6, 8, 10, 12, 13, 15, 19})
        expected.push_back(line.points[i].lat);
    EXPECT_EQ(lats_of(thinned), expected);
}

TEST(ThinLineByImportance, KeepsPointsInTheOrderOfTheirImportance) {
    // On the equator, where a hundredth of a degree is about as long both ways:
    //
    //        2
    //       / \     4
    //  0---1   3---/ 5---6
    //
    // 2 is 3 units off the chord 0-6; then 3 is 1.8 off 2-6; 4 is 1 off 3-6; 1 is 0.83 off 0-2;
    // 5 is 0.45 off 4-6.
    const double ys[] = {0, 0, 3, 0, 1, 0, 0};
    GpxTrack line{"Peak", {}};
    for (int i = 0; i < 7; ++i)
        line.points.push_back({std::nullopt, ys[i] * 0.01, i * 0.01, {}});
    // Each longitude is its index in hundredths of a degree, so multiplying by 100 and rounding
    // gives the index back.
    const auto kept = [](const GpxTrack& track, std::size_t limit) {
        std::vector<long> indices;
        for (const auto& point : thin_line_by_importance(track, limit).points)
            indices.push_back(std::lround(point.lon * 100));
        return indices;
    };
    EXPECT_EQ(kept(line, 3), (std::vector<long>{0, 2, 6}));
    EXPECT_EQ(kept(line, 4), (std::vector<long>{0, 2, 3, 6}));
    EXPECT_EQ(kept(line, 5), (std::vector<long>{0, 2, 3, 4, 6}));
    EXPECT_EQ(kept(line, 6), (std::vector<long>{0, 1, 2, 3, 4, 6}));

    // A named point is kept first, whatever its importance.
    line.points[5].name = "Inn";
    // The ends and the inn fill a limit of three. With one more, point 2 is next: it is still
    // three units off the chord, which now runs from 0 to 5.
    EXPECT_EQ(kept(line, 3), (std::vector<long>{0, 5, 6}));
    EXPECT_EQ(kept(line, 4), (std::vector<long>{0, 2, 5, 6}));
}

TEST(ThinLineByImportance, PointsOnTheChordTieAtZeroAndTheLowerIndexWins) {
    const GpxTrack line = meridian_line(3, 1);
    const GpxTrack thinned = thin_line_by_importance(line, 3);
    // Points 1 and 2 are both on the chord and there is room for one of them, so the lower index
    // decides.
    EXPECT_EQ(lats_of(thinned),
              (std::vector<double>{line.points[0].lat, line.points[1].lat, line.points[3].lat}));
}

// The ranking as plainly as it can be written: every point ranked, every stretch split to the
// end, one full sort.
std::vector<std::size_t> reference_thinning(const std::vector<GpxTrackPoint>& points,
                                            std::size_t limit) {
    const std::size_t n = points.size();
    // The ends and the points with a name that is not empty, in line order. Neighbours in this
    // list later become the first stretches to split. The lines given here have at least three
    // points, so the two ends are different points.
    std::vector<std::size_t> must_keep{0};
    for (std::size_t i = 1; i + 1 < n; ++i)
        if (points[i].name && !points[i].name->empty()) must_keep.push_back(i);
    must_keep.push_back(n - 1);
    // If these points alone reach the limit, distances do not matter and an even sample of them is
    // the answer. Past this block the limit is larger than must_keep, so the subtraction further
    // down cannot wrap.
    if (must_keep.size() >= limit) {
        const std::vector<std::uint64_t> all(must_keep.begin(), must_keep.end());
        const auto picked = sample_evenly_spaced(all, limit);
        return {picked.begin(), picked.end()};
    }
    double lat_min = 1e9, lat_max = -1e9;
    for (const auto& point : points) {
        lat_min = std::min(lat_min, point.lat);
        lat_max = std::max(lat_max, point.lat);
    }
    // Longitudes are scaled once for the whole line, at its middle latitude, so that x and y are
    // both km on a plane. At 45 degrees a degree of longitude counts 111.32 * 0.707, about 78.7
    // km.
    const double scale = 111.32 * std::cos(((lat_min + lat_max) * 0.5) * std::numbers::pi / 180);
    const auto x = [&](std::size_t i) { return points[i].lon * scale; };
    const auto y = [&](std::size_t i) { return points[i].lat * 110.574; };
    const double infinity = std::numeric_limits<double>::infinity();
    // The -1 is only a placeholder. Stretches are split until they have no inner point, so every
    // point ends with a rank of its own.
    std::vector<double> rank(n, -1);
    for (const std::size_t i : must_keep)
        rank[i] = infinity;
    // `parent` is the rank of the point whose choice made this stretch, or infinity for the first
    // stretches between points that must stay.
    struct Stretch {
        std::size_t start, end;
        double parent;
    };
    std::vector<Stretch> stack;
    for (std::size_t i = 1; i < must_keep.size(); ++i)
        stack.push_back({must_keep[i - 1], must_keep[i], infinity});
    while (!stack.empty()) {
        const Stretch s = stack.back();
        stack.pop_back();
        if (s.end - s.start < 2) continue;
        const double dx = x(s.end) - x(s.start), dy = y(s.end) - y(s.start);
        const double d2 = dx * dx + dy * dy;
        // The middle index, rounded down, and the distance of an index from it. `off` subtracts
        // the smaller from the larger because the indices are unsigned.
        const std::size_t h = (s.start + s.end) / 2;
        const auto off = [h](std::size_t i) { return i > h ? i - h : h - i; };
        std::optional<std::size_t> far;
        double far_km = 0;
        for (std::size_t i = s.start + 1; i < s.end; ++i) {
            const double px = x(i) - x(s.start), py = y(i) - y(s.start);
            double km;
            // Both ends are at the same place, as on a closed loop. There is no chord to measure
            // from and the division by d2 would fail, so the distance to that place is used.
            if (d2 == 0) {
                km = std::sqrt(px * px + py * py);
            } else {
                // How far along the chord the nearest place lies, from 0 at its start to 1 at its
                // end. Without the clamp, a point beyond an end would be measured against the
                // endless line and could seem to be close.
                const double t = std::clamp((dx * px + dy * py) / d2, 0.0, 1.0);
                km = std::sqrt((px - t * dx) * (px - t * dx) + (py - t * dy) * (py - t * dy));
            }
            // The farthest point wins. Among equally far ones the nearest to the middle wins, and
            // if two are equally near it, the lower index stays, since it was seen first and the
            // comparison is strict.
            if (!far || km > far_km || (km == far_km && off(i) < off(*far))) {
                far = i;
                far_km = km;
            }
        }
        std::size_t chosen = *far;
        // Below 1e-9 km, a millionth of a metre, the stretch counts as straight. The tiny
        // distances would be rounding noise, so the middle point is taken with a rank of exactly
        // 0, and such points tie and are then ordered by index.
        if (far_km < 1e-9) {
            chosen = h;
            far_km = 0;
        }
        // A point never ranks above the one that split off its stretch. If that one had 1.8 km and
        // this one is 2.5 km off its shorter chord, it gets 1.8.
        rank[chosen] = std::min(s.parent, far_km);
        stack.push_back({s.start, chosen, rank[chosen]});
        stack.push_back({chosen, s.end, rank[chosen]});
    }
    std::vector<std::size_t> others;
    for (std::size_t i = 0; i < n; ++i)
        if (rank[i] != infinity) others.push_back(i);
    // Highest rank first; at equal rank the lower index first. The order is complete, so the
    // result does not depend on the order in which stretches came off the stack.
    std::ranges::sort(others, [&](std::size_t a, std::size_t b) {
        return rank[a] != rank[b] ? rank[a] > rank[b] : a < b;
    });
    std::vector<std::size_t> kept = must_keep;
    // Fills what room the points that must stay leave. There are enough others, because this
    // function is only called for lines with more points than the limit.
    kept.insert(kept.end(), others.begin(),
                others.begin() + static_cast<std::ptrdiff_t>(limit - must_keep.size()));
    // Back from order of rank to order along the line.
    std::ranges::sort(kept);
    return kept;
}

TEST(ThinLineByImportance, MatchesAPlainRankingOnRandomLines) {
    // The fixed seed makes each run draw the same numbers, so a failing round can be run again.
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int round = 0; round < 200; ++round) {
        const std::size_t n = 3 + random() % 400;
        GpxTrack line{"Random", {}};
        // The four shapes take turns. 0 scatters points at random, and the others, explained
        // below, bring ties, repeated places and rounded latitudes.
        const int shape = round % 4;
        for (std::size_t i = 0; i < n; ++i) {
            double lat = 45 + unit(random) * 0.1, lon = 7 + unit(random) * 0.1;
            if (shape == 1) {  // on one straight line, ties everywhere
                lat = 45 + static_cast<double>(i) * 0.001;
                lon = 7 + static_cast<double>(i) * 0.002;
            } else if (shape == 2) {  // a few positions, visited again and again
                lat = 45 + static_cast<double>(random() % 3) * 0.01;
                lon = 7 + static_cast<double>(random() % 3) * 0.01;
            } else if (shape == 3) {  // a smooth drive with a point snapped to a grid
                lat = 45 + std::round(std::sin(static_cast<double>(i) * 0.05) * 1e4) / 1e5;
                lon = 7 + static_cast<double>(i) * 1e-4;
            }
            line.points.push_back({std::nullopt, lat, lon, {}});
            // In every fifth round about half of the points have names, otherwise about one in
            // fifty. The many names push the must-keep list past the limit and so reach the even
            // sampling as well.
            if (random() % (round % 5 == 4 ? 2 : 50) == 0) line.points.back().name = "Named";
        }
        // From 3 up to n + 7, so some limits are not below the number of points. Such a line must
        // come back unchanged and is not passed to the reference.
        const std::size_t limit = 3 + random() % (n + 5);
        const GpxTrack thinned = thin_line_by_importance(line, limit);
        if (n <= limit) {
            EXPECT_EQ(thinned, line);
            continue;
        }
        std::vector<GpxTrackPoint> expected;
        for (const std::size_t i : reference_thinning(line.points, limit))
            expected.push_back(line.points[i]);
        ASSERT_EQ(thinned.points, expected) << "round " << round << ", " << n << " points";
    }
}

TEST(ThinNamedLine, DropsRepeatsAndRenames) {
    GpxTrack still{"Parked", {}};
    for (int i = 0; i < 5; ++i)
        still.points.push_back({std::nullopt, 45, 7, {}});
    // Five points at one place shrink to one, which is no line.
    EXPECT_EQ(thin_named_line(still, "Day 1", 10), std::nullopt);
    EXPECT_EQ(thin_line_for_gps(GpxTrack{"Empty", {}}, "Day 1"), std::nullopt);

    GpxTrack line = meridian_line(10, 1);
    // Point 3 now stands twice in a row. The line of 10 km has 11 points, so 12 go in and 11 come
    // out; the limit of 100 removes nothing.
    line.points.insert(line.points.begin() + 3, line.points[3]);
    const auto thinned = thin_named_line(line, "Day 1", 100);
    ASSERT_TRUE(thinned);
    EXPECT_EQ(thinned->name, "Day 1");
    EXPECT_EQ(thinned->points.size(), 11u);

    const auto gps = thin_line_for_gps(meridian_line(20'000, 1), "Long");
    // 20 001 points go in, and the form for the GPS cuts them to 9000.
    ASSERT_TRUE(gps);
    EXPECT_EQ(gps->points.size(), 9000u);
}

// ---- routes ----

TEST(BuildRouteFromLine, SpacesShapingPointsBetweenTheEnds) {
    const GpxTrack line = meridian_line(100, 0.1);
    // The options are the spacing in km, the largest number of points and whether numbers are
    // padded. 100 km do not divide into steps of 30, so four equal steps of 25 km are used, which
    // is 250 points of the line each.
    const auto route = build_route_from_line(line, std::nullopt, {}, {30, 50, false}, {});
    ASSERT_TRUE(route);
    EXPECT_EQ(route->name, "Alps");
    EXPECT_TRUE(route->marked);
    EXPECT_EQ(kinds_of(*route), (std::vector{via, shaping, shaping, shaping, via}));
    EXPECT_EQ(names_of(*route),
              (std::vector<std::string>{"Alps 1", "Alps 2", "Alps 3", "Alps 4", "Alps 5"}));
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_NEAR(route->points[k].lat, line.points[k * 250].lat, 1e-9) << k;
        EXPECT_TRUE(route->points[k].routed_line.empty());
    }

    // Padding is on, but a route of five points needs only one digit, so the name stays `Tour 1`.
    const auto renamed = build_route_from_line(line, std::string("Tour"), {}, {30, 50, true}, {});
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->name, "Tour");
    EXPECT_EQ(renamed->points[0].name, "Tour 1");
}

TEST(BuildRouteFromLine, NoRouteWithoutTwoDistinctPoints) {
    GpxTrack line{"Still", {{std::nullopt, 45, 7, {}}}};
    EXPECT_EQ(build_route_from_line(line, std::nullopt, {}, {}, {}), std::nullopt);
    line.points.push_back(line.points.front());
    line.points.push_back(line.points.front());
    EXPECT_EQ(build_route_from_line(line, std::nullopt, {}, {}, {}), std::nullopt);
    // The line now has a second point that differs from the first, but a latitude that is not a
    // number gives no second place.
    line.points.push_back({std::nullopt, std::numeric_limits<double>::quiet_NaN(), 7, {}});
    EXPECT_EQ(build_route_from_line(line, std::nullopt, {}, {}, {}), std::nullopt);
}

TEST(BuildRouteFromLine, WidensTheSpacingUntilTheRouteFits) {
    const GpxTrack line = meridian_line(3000, 1);
    const auto positions = [&] {
        std::vector<Position> all;
        for (const auto& point : line.points)
            all.push_back({point.lat, point.lon});
        return all;
    }();
    const auto cumulative = cumulative_distances_km(positions);
    // At 30 km the line would need 100 steps and so 101 points, twice what the limit of 50 allows.
    // This shows that the route below can only fit with a wider spacing.
    EXPECT_EQ(choose_spaced_points({0, 3000}, 3000.0, cumulative, 30).size(), 101u);

    const auto route = build_route_from_line(line, std::nullopt, {}, {30, 50, true}, {});
    ASSERT_TRUE(route);
    EXPECT_LE(route->points.size(), 50u);
    // The lower bound guards against widening far more than is needed, which would also satisfy
    // the limit.
    EXPECT_GT(route->points.size(), 40u);
    EXPECT_EQ(route->points[0].name, "Alps 01");
}

TEST(BuildRouteFromLine, KeepsEveryNamedPointBeyondTheLimit) {
    GpxTrack line = meridian_line(610, 1);
    for (std::size_t i = 1; i <= 60; ++i)
        line.points[i * 10].name = "Stop " + std::to_string(i);
    const auto route = build_route_from_line(line, std::nullopt, {}, {30, 50, false}, {});
    ASSERT_TRUE(route);
    // The 60 named points and the two ends make 62, more than the limit of 50. Names come before
    // the limit: none is dropped, and no shaping point is added between them.
    ASSERT_EQ(route->points.size(), 62u);
    for (const auto& point : route->points)
        EXPECT_EQ(point.kind, via);
    EXPECT_EQ(route->points[1].name, "Stop 1");
    // The unnamed end is numbered by its place in the route and not by how many points lack a
    // name.
    EXPECT_EQ(route->points[61].name, "Alps 62");
}

TEST(BuildRouteFromLine, StopsOnTheLineBecomeShapingPoints) {
    const GpxTrack line = meridian_line(10, 0.1);
    const double lat = line.points[40].lat;
    // Degrees of longitude for a km at the latitude of the stop. They grow with 1 / cos(latitude),
    // so a plain degrees_per_km would put the stops closer than meant.
    const double lon_per_km = degrees_per_km / std::cos(lat * std::numbers::pi / 180);
    const std::vector<Position> stops{
        {lat, 7 + 0.29 * lon_per_km},                     // on the line: index 40
        {line.points[1].lat - 0.05 * degrees_per_km, 7},  // nearest the first point: nothing
        {line.points[70].lat, 7 + 0.31 * lon_per_km},     // 0.31 km off: nothing
    };
    // The line is only 10 km long, less than the spacing, so no spaced points are added and an
    // inner point can only come from a stop. The stops at 0.29 and 0.31 km lie on either side of
    // the limit of 0.3 km.
    const auto route = build_route_from_line(line, std::nullopt, {}, {30, 50, false}, stops);
    ASSERT_TRUE(route);
    ASSERT_EQ(route->points.size(), 3u);
    EXPECT_EQ(kinds_of(*route), (std::vector{via, shaping, via}));
    // The route takes the position of the line's point and not that of the stop beside it.
    EXPECT_EQ(route->points[1].lat, lat);
    EXPECT_EQ(route->points[1].name, "Alps 2");
}

TEST(BuildRouteFromLine, UnnamedEndsTakeTheNearestWaypointWithinHalfAKilometre) {
    GpxTrack line = meridian_line(100, 0.1);
    const GpxTrackPoint& first = line.points.front();
    const GpxTrackPoint& last = line.points.back();
    // Near the start `Near` and `Also near` are equally close and the first in the list wins,
    // ahead of `Far`. At the other end 0.51 km is just too far, so that point gets a number
    // instead.
    const std::vector<GpxWaypoint> waypoints{
        {"", std::nullopt, std::nullopt, first.lat, first.lon},  // no name: passed over
        {"Far", std::nullopt, std::nullopt, first.lat - 0.45 * degrees_per_km, first.lon},
        {"Near", std::nullopt, std::nullopt, first.lat - 0.2 * degrees_per_km, first.lon},
        {"Also near", std::nullopt, std::nullopt, first.lat - 0.2 * degrees_per_km, first.lon},
        {"Too far", std::nullopt, std::nullopt, last.lat + 0.51 * degrees_per_km, last.lon},
        // Inner points never take a waypoint's name.
        {"Middle", std::nullopt, std::nullopt, line.points[250].lat, 7},
    };
    const auto route = build_route_from_line(line, std::nullopt, waypoints, {30, 50, false}, {});
    ASSERT_TRUE(route);
    EXPECT_EQ(names_of(*route),
              (std::vector<std::string>{"Near", "Alps 2", "Alps 3", "Alps 4", "Alps 5"}));

    // A name the line already has is stronger than any waypoint.
    line.points.front().name = "Home";
    const auto named = build_route_from_line(line, std::nullopt, waypoints, {30, 50, false}, {});
    EXPECT_EQ(named->points.front().name, "Home");
}

TEST(ChooseSpacedPoints, SkipsTargetsNearAChosenPoint) {
    // A line of 4 km with a point every 100 m and spacing 0.5 km used as 1 km: r = 0.25 km.
    const GpxTrack line = meridian_line(4, 0.1);
    std::vector<Position> positions;
    for (const auto& point : line.points)
        positions.push_back({point.lat, point.lon});
    const auto cumulative = cumulative_distances_km(positions);
    // Targets lie at every km, which is every tenth point.
    EXPECT_EQ(choose_spaced_points({0, 40}, 4.0, cumulative, 1),
              (std::vector<std::size_t>{0, 10, 20, 30, 40}));
    // A kept point 0.2 km before a target removes it; one 0.3 km before does not.
    EXPECT_EQ(choose_spaced_points({0, 8, 17, 40}, 4.0, cumulative, 1),
              (std::vector<std::size_t>{0, 8, 17, 20, 30, 40}));
    // With 30 km the radius is capped at 2 km.
    const GpxTrack long_line = meridian_line(100, 0.1);
    positions.clear();
    for (const auto& point : long_line.points)
        positions.push_back({point.lat, point.lon});
    const auto long_cumulative = cumulative_distances_km(positions);
    // The targets are 25 km apart, at 250, 500 and 750. Point 231 is 1.9 km before the first and
    // removes it; point 229 in the next check is 2.1 km before it and does not. A quarter of the
    // spacing, without the cap, would have removed it in both.
    EXPECT_EQ(choose_spaced_points({0, 231, 1000}, long_cumulative.back(), long_cumulative, 30),
              (std::vector<std::size_t>{0, 231, 500, 750, 1000}));
    EXPECT_EQ(choose_spaced_points({0, 229, 1000}, long_cumulative.back(), long_cumulative, 30),
              (std::vector<std::size_t>{0, 229, 250, 500, 750, 1000}));
    // One entry: every target takes index 0.
    EXPECT_EQ(choose_spaced_points({0}, 10, std::vector<double>{0}, 1),
              (std::vector<std::size_t>{0}));
}

TEST(PrepareGpxRouteForGps, NamesPointsAndMarksUnmarkedRoutesAsVia) {
    GpxRoute loop{"Loop", {}, false};
    // The middle point is given as shaping while the route is not marked, so its kind must not
    // count. The stored line after each point must be dropped as well.
    for (int i = 0; i < 3; ++i)
        loop.points.push_back({"", {{1, 2}}, 45.0 + i, 7, i == 1 ? shaping : via});
    const GpxRoute prepared = prepare_gpx_route_for_gps(loop, std::nullopt, {30, 50, false});
    EXPECT_TRUE(prepared.marked);
    EXPECT_EQ(names_of(prepared), (std::vector<std::string>{"Loop 1", "Loop 2", "Loop 3"}));
    EXPECT_EQ(kinds_of(prepared), (std::vector{via, via, via}));
    for (const auto& point : prepared.points)
        EXPECT_TRUE(point.routed_line.empty());

    GpxRoute marked = loop;
    marked.marked = true;
    marked.points[0].name = "Start";
    const GpxRoute renamed = prepare_gpx_route_for_gps(marked, std::string("Ring"), {});
    // The new name is used for the route and for the points without one. The numbers follow the
    // place in the route, so the second point is `Ring 2` although it is the first to be named.
    EXPECT_EQ(renamed.name, "Ring");
    EXPECT_EQ(names_of(renamed), (std::vector<std::string>{"Start", "Ring 2", "Ring 3"}));
    EXPECT_EQ(kinds_of(renamed), (std::vector{via, shaping, via}));

    GpxRoute ten{"Loop", {}, false};
    for (int i = 0; i < 10; ++i)
        ten.points.push_back({"", {}, 45.0 + i, 7, via});
    const GpxRoute padded = prepare_gpx_route_for_gps(ten, std::nullopt, {30, 50, true});
    // Ten points need two digits, so the first is padded to 01.
    EXPECT_EQ(padded.points[0].name, "Loop 01");
    EXPECT_EQ(padded.points[9].name, "Loop 10");
}

TEST(SplitRouteByPointLimit, SharesStepsOutAndNamesTheParts) {
    const auto route_of = [](std::size_t count) {
        GpxRoute route{"Alps", {}, true};
        for (std::size_t i = 0; i < count; ++i)
            route.points.push_back(
                {"P" + std::to_string(i), {}, static_cast<double>(i), 7, shaping});
        return route;
    };
    const GpxRoute fits = route_of(50);
    EXPECT_EQ(split_route_by_point_limit(fits, 50), std::vector<GpxRoute>{fits});
    // Parts share their end points, so a limit of one could never move forward. The route comes
    // back whole.
    EXPECT_EQ(split_route_by_point_limit(route_of(60), 1), std::vector<GpxRoute>{route_of(60)});

    const auto two = split_route_by_point_limit(route_of(51), 50);
    // 51 points are 50 steps, and a part of 50 points holds 49, so two parts are needed. They get
    // 25 steps each, and P25 is the end of one and the start of the other, which makes 52 points
    // in all. As an end it becomes a via point.
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].name, "Alps (1/2)");
    EXPECT_EQ(two[0].points.back(), (GpxRoutePoint{"P25", {}, 25, 7, via}));
    EXPECT_EQ(two[1].points.front(), two[0].points.back());
    EXPECT_EQ(two[0].points.size() + two[1].points.size(), 52u);

    const auto three = split_route_by_point_limit(route_of(101), 50);
    // 100 steps are two more than two parts can hold. Shared over three they are 34, 33 and 33,
    // and each part has one point more than it has steps.
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0].points.size(), 35u);
    EXPECT_EQ(three[1].points.size(), 34u);
    EXPECT_EQ(three[2].points.size(), 34u);
    EXPECT_EQ(three[2].name, "Alps (3/3)");
    EXPECT_EQ(three[2].points.back().name, "P100");
    for (const auto& part : three) {
        EXPECT_TRUE(part.marked);
        EXPECT_EQ(part.points.front().kind, via);
        EXPECT_EQ(part.points.back().kind, via);
        // Only the ends of a part are changed to via; the points between keep their kind.
        EXPECT_EQ(part.points[1].kind, shaping);
    }
}

TEST(NearestLinePointWithin, FirstOfTheNearestWithinTheLimit) {
    const std::vector<Position> line{{45, 7}, {45.01, 7}, {45.01, 7}, {45.02, 7}};
    // Points 1 and 2 are at the same place and equally near, and the first one is returned. A line
    // without points gives no index.
    EXPECT_EQ(nearest_line_point_within(45.0101, 7, line, 0.3), 1u);
    EXPECT_EQ(nearest_line_point_within(45.5, 7, line, 0.3), std::nullopt);
    EXPECT_EQ(nearest_line_point_within(45, 7, {}, 0.3), std::nullopt);
}

TEST(NameLineEndsFromWaypoints, NamesOnlyUnnamedEnds) {
    GpxTrack line = meridian_line(10, 1);
    line.points.back().name = "";
    line.points[5].name = std::nullopt;
    const std::vector<GpxWaypoint> waypoints{
        {"Start", std::nullopt, std::nullopt, line.points[0].lat, 7},
        {"Middle", std::nullopt, std::nullopt, line.points[5].lat, 7},
    };
    const GpxTrack named = name_line_ends_from_waypoints(line, waypoints);
    // Point 5 has a waypoint exactly on it and still gets no name, because only the ends are
    // looked at.
    EXPECT_EQ(named.points.front().name, "Start");
    EXPECT_EQ(named.points[5].name, std::nullopt);
    EXPECT_EQ(named.points.back().name, std::nullopt);  // an empty name becomes absent

    line.points.front().name = "Home";
    EXPECT_EQ(name_line_ends_from_waypoints(line, waypoints).points.front().name, "Home");

    // A line of one point comes back as it is, and even its empty name is not made absent.
    const GpxTrack one{"One", {{"", 45, 7, {}}}};
    EXPECT_EQ(name_line_ends_from_waypoints(one, waypoints), one);
}

}  // namespace
}  // namespace tarnwick::core
