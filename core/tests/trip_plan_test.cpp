/*
 * Checks how a trip's stops and legs become days with clock times, night stops and a GPS route.
 * The helpers build trips on one meridian with legs of chosen driving times, so the expected
 * minutes, positions and point counts can be worked out by hand. The tests then pass those trips
 * to the planning functions, several of which change the trip in place, so copies are taken where
 * the earlier state is still needed. The last two tests fill in missing legs, without a map and
 * with one, and also compare the captured log.
 */
#include "core/trip_plan.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "core/gpx_write.hpp"
#include "core/route_builder.hpp"
#include "core/tests/gpx_test_support.hpp"
#include "core/tests/store_test_support.hpp"
#include "roads/tests/test_maps.hpp"

namespace tarnwick::core {
namespace {

using store_testing::log_texts;
// The comma operator calls log_lines() while this constant is initialised and throws its result
// away; the bool only gives the call a place at namespace scope.
const bool trip_plan_log_ready = (store_testing::log_lines(), true);

// The name is copied from id before id is moved from; in the other order it would be copied from a
// moved-from string.
TripStop stop(std::string id, double lat, double lon) {
    TripStop made;
    made.name = id;
    made.id = std::move(id);
    made.lat = lat;
    made.lon = lon;
    return made;
}

// Stops along a meridian, 0.1 degree apart, named S0, S1, ...
Trip line_trip(std::size_t count) {
    Trip trip;
    trip.id = "T";
    trip.name = "Trip";
    // Minutes after midnight: 450 is 07:30.
    trip.leave_at = 450;
    for (std::size_t i = 0; i < count; ++i) {
        trip.stops.push_back(
            stop("S" + std::to_string(i), 45.0 + 0.1 * static_cast<double>(i), 5.0));
    }
    return trip;
}

// A leg into stop i along the straight line between the two stops, with points every 1/10.
void add_leg(Trip& trip, std::size_t i, std::optional<double> seconds) {
    // i must be at least 1 and below the stop count. The leg is appended, so callers add legs in
    // stop order.
    const TripStop& a = trip.stops[i - 1];
    const TripStop& b = trip.stops[i];
    std::vector<Position> line;
    // Both ends are included, which makes eleven points. Two legs that meet at a stop therefore
    // give 22 points, or 21 once the shared one is merged.
    for (int k = 0; k <= 10; ++k) {
        line.push_back({a.lat + (b.lat - a.lat) * k / 10.0, a.lon + (b.lon - a.lon) * k / 10.0});
    }
    // The length is a fixed 10000 m whatever the real distance, so expected totals are just the
    // number of legs times 10000.
    trip.legs.push_back(make_trip_leg(a, b, 10000, seconds, line, std::string("Map")));
}

// One stop more than there are hours: {2, 10} gives S0, S1 and S2 with legs of 7200 s and 36000 s.
Trip timed_trip(std::initializer_list<double> hours) {
    Trip trip = line_trip(hours.size() + 1);
    std::size_t i = 1;
    for (const double h : hours) {
        add_leg(trip, i++, h * 3600);
    }
    return trip;
}

std::vector<bool> nights(const Trip& trip) {
    std::vector<bool> flags;
    for (const auto& s : trip.stops) {
        flags.push_back(s.night);
    }
    return flags;
}

TEST(TripDays, NightStopsEndDaysAndEachDayRestartsItsClock) {
    Trip trip = line_trip(4);
    trip.stops[0].night = true;  // no effect on the first or last stop
    trip.stops[3].night = true;
    trip.stops[2].night = true;
    trip.stops[2].leave_at = 480;
    add_leg(trip, 1, 3600.4);
    add_leg(trip, 2, 89);
    add_leg(trip, 3, 90);
    const auto days = plan_trip_days(trip);
    // Three stops are marked as nights, but only S2 splits the trip. It then stands in both days,
    // as the last stop of the first and the first stop of the second.
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0].number, 1u);
    ASSERT_EQ(days[0].stops.size(), 3u);
    EXPECT_EQ(days[0].stops[0].leave, 450);
    EXPECT_EQ(days[0].stops[1].arrive, 510);
    // 3600.4 + 89 = 3689.4 s is 61.49 minutes, so 450 becomes 511.
    EXPECT_EQ(days[0].stops[2].arrive, 511);
    EXPECT_FALSE(days[0].stops[2].leave);
    // Exact comparison of doubles works here because the expected value adds the same numbers in
    // leg order.
    EXPECT_EQ(days[0].seconds, 3600.4 + 89);
    EXPECT_EQ(days[1].stops[0].leave, 480);
    EXPECT_FALSE(days[1].stops[0].arrive);
    // The second day starts from S2's own leave time: 480 plus 90 s is 481.5, which rounds up to
    // 482.
    EXPECT_EQ(days[1].stops[1].arrive, 482);
    // Each name is wrapped in Unicode isolates (U+2068, U+2069), so a right-to-left name cannot
    // reorder the arrow or the other name.
    EXPECT_EQ(day_from_to_label(days[1]), "\u2068S2\u2069 \u2192 \u2068S3\u2069");
    // Legs whose lines meet share their point once.
    EXPECT_EQ(days[0].line.size(), 21u);
    EXPECT_EQ(trip_total_driving_seconds(trip), std::pair(true, 3600.4 + 89 + 90));
    EXPECT_DOUBLE_EQ(trip_total_metres(trip), 30000);
}

TEST(TripDays, AStretchWithoutATimedLegStopsTheClockForTheRestOfTheDay) {
    Trip trip = line_trip(5);
    trip.stops[1].through = true;
    // A stay on a pass-through stop does not count: S1 is reached at 460 and left at 460, not 490.
    trip.stops[1].stay_minutes = 30;
    // A negative stay counts as none, so S2 is left at 470, its arrival time, and not at 465.
    trip.stops[2].stay_minutes = -5;
    add_leg(trip, 1, 600);
    add_leg(trip, 2, 600);
    add_leg(trip, 4, 600);  // stop 3 has no leg in: straight
    const auto days = plan_trip_days(trip);
    ASSERT_EQ(days.size(), 1u);
    const auto& stops = days[0].stops;
    EXPECT_EQ(stops[1].arrive, 460);
    EXPECT_EQ(stops[1].leave, 460);
    EXPECT_EQ(stops[2].leave, 470);
    EXPECT_FALSE(stops[3].arrive);
    // The leg into S4 is timed, but with no arrival at S3 there is no time to add its 600 s to.
    EXPECT_FALSE(stops[4].arrive);
    EXPECT_FALSE(days[0].timed);
    EXPECT_FALSE(days[0].routed);
    // No partial sum is given: one untimed stretch leaves the whole day's driving time empty.
    EXPECT_FALSE(days[0].seconds);
    // The straight stretch adds the stop's own position after the leg's rounded last point.
    EXPECT_EQ(days[0].line[21], (Position{45.3, 5.0}));
    EXPECT_EQ(trip_total_driving_seconds(trip).first, false);

    EXPECT_TRUE(plan_trip_days(line_trip(1)).empty());
    // With no stretch to drive, nothing is untimed, so the flag is true and the sum zero.
    EXPECT_EQ(trip_total_driving_seconds(line_trip(1)), std::pair(true, 0.0));
}

TEST(TripLegs, ALegJoinsOnlyWhileItsStopsAndRouteChoiceAreAsWhenItWasMade) {
    Trip trip = line_trip(3);
    add_leg(trip, 1, 600);
    add_leg(trip, 2, std::nullopt);
    trip.legs.push_back(trip.legs[0]);  // a duplicate goes
    drop_unused_trip_legs(trip);
    EXPECT_EQ(trip.legs.size(), 2u);
    EXPECT_TRUE(stop_pairs_without_leg(trip).empty());

    Trip shorter = trip;
    shorter.route = RouteChoice::Shorter;
    const auto lacking = stop_pairs_without_leg(shorter);
    // Only the timed leg is tied to the route choice it was made with. The untimed leg into S2 is
    // a straight line and joins its stops under either choice.
    ASSERT_EQ(lacking.size(), 1u);
    EXPECT_EQ(lacking[0].second.id, "S1");

    Trip moved = trip;
    // Coordinates are compared exactly, so even this tiny shift counts. S1 is an end of both legs,
    // and both stop joining.
    moved.stops[1].lat += 1e-12;
    EXPECT_EQ(stop_pairs_without_leg(moved).size(), 2u);
    drop_unused_trip_legs(moved);
    EXPECT_TRUE(moved.legs.empty());

    TripLeg odd = trip.legs[0];
    // Entries that do not hold exactly two numbers are skipped, leaving the first and the last.
    odd.line = {{1, 2}, {3}, {4, 5, 6}, {7, 8}};
    EXPECT_EQ(leg_line_points(odd), (std::vector<Position>{{1, 2}, {7, 8}}));
    // Leg points are stored to five decimals, and both of these halves round away from zero.
    const std::array<Position, 1> fine = {Position{45.123455, -5.000005}};
    EXPECT_EQ(make_trip_leg(trip.stops[0], trip.stops[1], 1, 2, fine, std::nullopt).line[0],
              (std::vector<double>{45.12346, -5.00001}));
}

TEST(TripTexts, FormatsAndDates) {
    const std::vector<std::pair<std::int64_t, std::string>> minutes = {
        {45, "45 min"}, {60, "1 h"}, {61, "1 h 1"}, {125, "2 h 5"}};
    for (const auto& [m, text] : minutes) {
        EXPECT_EQ(format_minutes(m), text) << m;
    }
    // Whole days past midnight become a suffix: 1500 - 1440 = 60 gives 01:00 +1, and 2900 - 2 *
    // 1440 = 20 gives 00:20 +2.
    const std::vector<std::pair<std::int64_t, std::string>> clocks = {
        {450, "07:30"}, {1500, "01:00 +1"}, {2900, "00:20 +2"}};
    for (const auto& [m, text] : clocks) {
        EXPECT_EQ(format_clock_minutes(m), text) << m;
    }
    EXPECT_EQ(format_driving_time(2700), "0 h 45");
    // 11100 s is 185 minutes. Unlike format_minutes, this pads the minutes to two digits.
    EXPECT_EQ(format_driving_time(11100), "3 h 05");
    EXPECT_EQ(format_driving_time(NAN), "0 h 00");

    Trip trip = line_trip(2);
    using namespace std::chrono;
    // Day numbers start at 1, so day 3 from 28 February 2024 is two days on, past the leap day to
    // 1 March. Another date format, a day missing from the calendar or a number too large for a
    // date gives no date.
    const std::vector<std::tuple<std::string, std::size_t, std::optional<year_month_day>>> dates = {
        {"2024-02-28", 3, 2024y / March / 1d},
        {"2024-06-03", 1, 2024y / June / 3d},
        {"28/02/2024", 1, std::nullopt},
        {"2024-02-30", 1, std::nullopt},
        {"2024-02-28", 1'000'000'000'000, std::nullopt},
    };
    for (const auto& [first, number, date] : dates) {
        SCOPED_TRACE(first);
        trip.first_day = first;
        EXPECT_EQ(trip_day_date(trip, number), date);
    }
    EXPECT_EQ(format_weekday_day_month(2024y / June / 3d), "Mon 3 Jun");
}

TEST(NightStops, DaysEndAtTheLastStopWithinTheLimit) {
    Trip untouched = timed_trip({4, 4, 4});
    untouched.stops[1].night = true;
    const Trip before = untouched;
    // A limit this small is refused and the trip stays as it was, including the night already set
    // on S1.
    place_night_stops_by_driving_time(untouched, 599);
    EXPECT_EQ(untouched, before);
    place_night_stops_by_driving_time(untouched, 600 * 100);  // nothing reaches the limit
    // The earlier night on S1 is cleared too, so a run replaces the existing marks instead of
    // adding to them.
    EXPECT_EQ(nights(untouched), (std::vector<bool>{false, false, false, false}));

    // 4 h + 4 h is exactly the 28800 s limit. One second more still ends the day at S2, so a tiny
    // excess does not move the night back to S1.
    for (const double extra : {0.0, 1.0}) {
        Trip trip = timed_trip({4, 4, 4});
        trip.legs[1].seconds = *trip.legs[1].seconds + extra;
        place_night_stops_by_driving_time(trip, 8 * 3600);
        EXPECT_EQ(nights(trip), (std::vector<bool>{false, false, true, false})) << extra;
    }

    Trip through = timed_trip({4, 4, 4});
    through.stops[2].through = true;
    place_night_stops_by_driving_time(through, 8 * 3600);
    // A pass-through stop cannot hold the night, so the day ends one stop earlier at S1, and the
    // remaining 8 h just reach the end.
    EXPECT_EQ(nights(through), (std::vector<bool>{false, true, false, false}));
}

TEST(NightStops, ALegLongerThanADayIsCutByNewStops) {
    Trip trip = timed_trip({2, 10});
    place_night_stops_by_driving_time(trip, 8 * 3600);
    ASSERT_EQ(trip.stops.size(), 4u);
    EXPECT_TRUE(trip.stops[1].night);
    // The number counts inserted stops: S1 is already a night, yet this one is Night 1.
    EXPECT_EQ(trip.stops[2].name, "Night 1, before S2");
    // The day ends at S1 because 2 h + 10 h is over the limit. The cut then falls 8 h into the 10
    // h leg, at 8/10 of its 0.1 degree.
    EXPECT_NEAR(trip.stops[2].lat, 45.1 + 0.08, 1e-9);
    ASSERT_EQ(trip.legs.size(), 3u);
    EXPECT_NEAR(*trip.legs[1].seconds, 8 * 3600, 1e-6);
    EXPECT_NEAR(*trip.legs[2].seconds, 2 * 3600, 1e-6);
    EXPECT_EQ(trip.legs[1].map, "Map");

    Trip long_leg = timed_trip({30});
    place_night_stops_by_driving_time(long_leg, 8 * 3600);
    ASSERT_EQ(long_leg.stops.size(), 5u);
    std::vector<double> hours;
    for (const auto& leg : long_leg.legs) {
        // Rounded to a thousandth of an hour so that small errors from cutting do not break the
        // exact comparison below.
        hours.push_back(std::round(*leg.seconds / 3600 * 1000) / 1000);
    }
    EXPECT_EQ(hours, (std::vector<double>{8, 8, 8, 6}));
    EXPECT_EQ(long_leg.stops[3].name, "Night 3, before S1");
    EXPECT_EQ(plan_trip_days(long_leg).size(), 4u);
}

TEST(NightStops, HostileDrivingTimesEnd) {
    for (const double seconds : {double(INFINITY), double(NAN), -5.0, 1e300}) {
        SCOPED_TRACE(seconds);
        Trip trip = timed_trip({1});
        trip.legs[0].seconds = seconds;
        place_night_stops_by_driving_time(trip, 600);
        // The two original stops plus at most 1000 inserted ones; without a cap, 1e300 s cut every
        // 600 s would practically never finish.
        EXPECT_LE(trip.stops.size(), 1002u);
    }
    Trip trip = timed_trip({30});
    place_night_stops_by_driving_time(trip, NAN);
    EXPECT_EQ(trip.stops.size(), 2u);
}

TEST(DayRoute, NamesAndStopsPlacedInOrderAlongTheLine) {
    Trip one_day = line_trip(2);
    one_day.stops[0].name = "Lyon";
    one_day.stops[1].name = "Nice";
    // The day number is part of the name only when the trip has more than one day.
    EXPECT_EQ(day_route_name(plan_trip_days(one_day)[0], one_day), "Lyon - Nice");
    Trip two_days = line_trip(3);
    two_days.stops[1].night = true;
    EXPECT_EQ(day_route_name(plan_trip_days(two_days)[1], two_days), "Day 2 S1 - S2");

    TripDay day;
    day.stops = {{stop("A", 0, 0), {}, {}},
                 {stop("Near start", 0, 0), {}, {}},
                 {stop("Pass", 0.0, 0.03), {}, {}},
                 {stop("Late", 0.0, 0.0101), {}, {}},
                 {stop("B", 0, 0.04), {}, {}}};
    day.stops[2].stop.through = true;
    // The line turns back towards the start: the late stop is nearest point 1, but it comes
    // after the pass-through stop, so it lands on the turned-back point 4.
    day.line = {{0, 0}, {0, 0.01}, {0, 0.02}, {0, 0.03}, {0.001, 0.01}, {0, 0.04}};
    const auto route = day_route_points(day, "R");
    ASSERT_TRUE(route);
    const auto& points = route->first.points;
    EXPECT_EQ(route->first.name, "R");
    std::vector<std::optional<std::string>> names;
    for (const auto& point : points) {
        names.push_back(point.name);
    }
    // Near start is also closest to point 0, but A holds that, so it moves on to point 1. Pass
    // lands on point 3, which stays unnamed; its position is returned in route->second instead.
    EXPECT_EQ(names, (std::vector<std::optional<std::string>>{"A", "Near start", std::nullopt,
                                                              std::nullopt, "Late", "B"}));
    EXPECT_EQ(route->second, (std::vector<Position>{{0, 0.03}}));

    day.line.resize(1);
    EXPECT_FALSE(day_route_points(day, "R"));
    // With two points every inner stop lands on the last one; the last that is no pass-through
    // stop renames it.
    day.line = {{0, 0}, {0, 0.04}};
    const auto two = day_route_points(day, "R");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->first.points[0].name, "A");
    EXPECT_EQ(two->first.points[1].name, "Late");
    // The position returned is that of the line's point, 0.04, not the stop's own 0.03.
    EXPECT_EQ(two->second, (std::vector<Position>{{0, 0.04}}));
}

TEST(DayRoute, ADayWrittenForTheGpsReadsTheSameInOutsideTools) {
    Trip trip = line_trip(4);
    trip.stops[1].through = true;
    trip.stops[2].night = true;
    for (std::size_t i = 1; i < 4; ++i)
        add_leg(trip, i, 1800);
    const auto days = plan_trip_days(trip);
    const std::string name = day_route_name(days[0], trip);
    const auto line = day_route_points(days[0], name);
    ASSERT_TRUE(line);
    const auto route = build_route_from_line(line->first, name, {}, {}, line->second);
    ASSERT_TRUE(route);
    const std::string gpx =
        write_gps_gpx(std::span(&*route, 1), {}, std::span(&line->first, 1), {});
    EXPECT_EQ(gpx_testing::xmllint_complaint(gpx), "");
    const GpxDocument read = gpx_testing::gpsbabel_document(gpx);
    ASSERT_EQ(read.routes.size(), 1u);
    ASSERT_EQ(read.tracks.size(), 1u);
    EXPECT_EQ(read.routes[0].name, "Day 1 S0 - S2");
    // The counts must match before the loop, which indexes both lists with the same i.
    ASSERT_EQ(read.routes[0].points.size(), route->points.size());
    for (std::size_t i = 0; i < route->points.size(); ++i) {
        EXPECT_NEAR(read.routes[0].points[i].lat, route->points[i].lat, 1e-6) << i;
        EXPECT_NEAR(read.routes[0].points[i].lon, route->points[i].lon, 1e-6) << i;
    }
    ASSERT_EQ(read.tracks[0].points.size(), line->first.points.size());
    for (std::size_t i = 0; i < line->first.points.size(); ++i) {
        EXPECT_NEAR(read.tracks[0].points[i].lat, line->first.points[i].lat, 1e-6) << i;
    }
}

TEST(MissingLegs, WithoutAMapEveryStretchIsStraightAndNothingIsLogged) {
    Trip trip = line_trip(3);
    add_leg(trip, 2, 600);
    EXPECT_TRUE(route_missing_legs(trip, nullptr, "").empty());
    // The new leg for S0 to S1 goes in front of the existing one, so legs follow the order of the
    // stops.
    ASSERT_EQ(trip.legs.size(), 2u);
    EXPECT_FALSE(trip.legs[0].seconds);
    EXPECT_FALSE(trip.legs[0].map);
    EXPECT_DOUBLE_EQ(trip.legs[0].metres, haversine_km(45.0, 5.0, 45.1, 5.0) * 1000);
    EXPECT_EQ(trip.legs[1].seconds, 600);
    EXPECT_TRUE(log_texts().empty());
}

TEST(MissingLegs, AreRoutedOnARealMapAndStraightWhereItHasNoRoad) {
    const auto& map = roads::testing::routing_test_map();
    ASSERT_TRUE(map) << map.error();
    auto routing = roads::open_map_for_routing(map->gmapsupp);
    ASSERT_TRUE(routing) << routing.error().text();
    const auto& osm = map->osm;
    Trip trip = line_trip(0);
    trip.route = RouteChoice::Shorter;
    trip.stops = {stop("A", osm.node(1).latitude, osm.node(1).longitude),
                  stop("B", osm.node(20).latitude, osm.node(20).longitude), stop("Far", 51.0, 0.0),
                  stop("C", osm.node(2).latitude, osm.node(2).longitude)};

    const auto failed = route_missing_legs(trip, &*routing, "Grid");
    // Far has no road near it, so both the leg into it and the leg out of it fail. They share a
    // single log line that gives both reasons.
    ASSERT_EQ(failed.size(), 2u) << ::testing::PrintToString(log_texts());
    EXPECT_EQ(failed[0].second.id, "Far");
    ASSERT_EQ(trip.legs.size(), 3u);
    EXPECT_TRUE(trip.legs[0].seconds);
    EXPECT_EQ(trip.legs[0].map, "Grid");
    EXPECT_EQ(trip.legs[0].route, RouteChoice::Shorter);
    EXPECT_GT(trip.legs[0].line.size(), 2u);
    EXPECT_FALSE(trip.legs[1].seconds);
    EXPECT_EQ(log_texts(), (std::vector<std::string>{
                               "planning: 2 legs on Grid found no road: the map has no road near "
                               "the end, the map has no road near the start; they are straight "
                               "lines"}));

    // Switched back to faster, the timed leg no longer joins; the straight ones stay.
    trip.route = RouteChoice::Faster;
    EXPECT_EQ(stop_pairs_without_leg(trip).size(), 1u);
    // Only the leg from A to B is routed again. The straight legs still join their stops, so they
    // are not retried or reported as failed a second time.
    EXPECT_EQ(route_missing_legs(trip, &*routing, "Grid").size(), 0u);
    EXPECT_EQ(trip.legs[0].route, RouteChoice::Faster);
}

}  // namespace
}  // namespace tarnwick::core
