/*
 * Checks the distance maths, the choice of map publishers, the reading and writing of date-times,
 * and the JSON forms of trips, planning maps, places and history. The tables of bad input build on
 * a valid text held in a constant: `with` swaps a piece of it, the reader runs, and error_of turns
 * the result into a string to compare. The expected messages name a line and column, so a change
 * to a constant moves the columns in the tables that use it. Writing is covered by comparing the
 * exact text and reading it back.
 */
#include "core/model.hpp"

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tarnwick::core {
namespace {

using namespace std::chrono;

// The date is not checked, so callers must pass a real one: day 30 of a February would silently
// roll over into March.
UtcTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s, long long ns = 0) {
    return sys_days(year_month_day(year(y), month(mo), day(d))) + hours(h) + minutes(mi) +
           seconds(s) + nanoseconds(ns);
}

// The text with its first `from` replaced by `to`.
std::string with(std::string text, std::string_view from, std::string_view to) {
    // A missing piece fails the test but the text comes back unchanged, since an ASSERT cannot be
    // used in a function that returns a value. Only the first match is replaced, and several
    // tables count on that: swapping "1" in a places file changes the version and not the "p1"
    // further on.
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Success becomes the word "read", so one table can hold accepted and refused texts side by side.
// It works for any result whose error has a text() method.
template <typename Result>
std::string error_of(const Result& result) {
    return result ? std::string("read") : result.error().text();
}

// ---- distances ----

TEST(Distances, HaversineOnTheMeanEarthSphere) {
    // One degree along the equator is the diameter 12742.0176 km times pi / 360, about 111.195 km.
    // The looser check below it pins the same figure as a plain number, so a mistake in the
    // formula here would show.
    EXPECT_NEAR(haversine_km(0, 0, 0, 1), 12742.0176 * std::numbers::pi / 360, 1e-9);
    EXPECT_NEAR(haversine_km(0, 0, 0, 1), 111.19508, 5e-6);
    // Opposite points are the extreme case: the term under the root reaches 1, and the result is
    // half the way round the sphere.
    EXPECT_NEAR(haversine_km(0, 0, 0, 180), 20015.114, 5e-4);
    EXPECT_EQ(haversine_km(48.1, 11.5, 48.1, 11.5), 0.0);
    EXPECT_EQ(haversine_km(48.1, 11.5, 52.5, 13.4), haversine_km(52.5, 13.4, 48.1, 11.5));
    // Longitudes -170 and 190 are the same meridian, 360 degrees apart. A tolerance is needed
    // because the sine of a rounded pi is not exactly zero.
    EXPECT_NEAR(haversine_km(10, -170, 10, 190), 0.0, 1e-9);
}

TEST(Distances, CumulativeAlongALine) {
    EXPECT_TRUE(cumulative_distances_km({}).empty());
    EXPECT_EQ(line_length_km({}), 0.0);
    // The list has one distance for each position, the first being 0, so a single position gives
    // {0.0} and not an empty list.
    const std::vector<Position> one{{48, 11}};
    EXPECT_EQ(cumulative_distances_km(one), std::vector<double>{0.0});
    EXPECT_EQ(line_length_km(one), 0.0);

    const std::vector<Position> line{{0, 0}, {0, 1}, {0, 3}};
    const auto distances = cumulative_distances_km(line);
    ASSERT_EQ(distances.size(), 3u);
    EXPECT_EQ(distances[0], 0.0);
    EXPECT_EQ(distances[1], haversine_km(0, 0, 0, 1));
    // The second distance is a running sum: one degree and then two more. Exact equality holds
    // because the test adds the same two numbers in the same order.
    EXPECT_EQ(distances[2], haversine_km(0, 0, 0, 1) + haversine_km(0, 1, 0, 3));
    EXPECT_EQ(line_length_km(line), distances[2]);
}

TEST(Distances, RoundsToMicroDegreesHalvesAwayFromZero) {
    // A type made up for this test shows that the rounding takes anything with lat and lon and
    // ignores other members, here name.
    struct TrackPoint {
        std::optional<std::string> name;
        double lat;
        double lon;
    };
    // The sixth decimal is kept. 45.1234565 lies halfway and goes up to 45.123457, its negative
    // goes down to -45.123457, and -1.0000005 becomes -1.000001. 1.0000004 is below the half and
    // becomes 1.0.
    const std::vector<TrackPoint> points{{std::nullopt, 45.1234565, -45.1234565},
                                         {"x", 1.0000004, -1.0000005}};
    const std::vector<Position> expected{{45.123457, -45.123457}, {1.0, -1.000001}};
    EXPECT_EQ(round_positions_to_micro_degrees(points), expected);
}

TEST(Distances, SamplesByIndex) {
    const std::vector<std::uint64_t> values{10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    // Ten values and four picks give a step of 9 / 3 = 3, so the indexes are 0, 3, 6 and 9. With
    // three picks the step is 4.5, and the middle index rounds up to 5, which holds 15. A single
    // pick is the first value, which also avoids a division by zero.
    EXPECT_EQ(sample_evenly_spaced(values, 4), (std::vector<std::uint64_t>{10, 13, 16, 19}));
    EXPECT_EQ(sample_evenly_spaced(values, 3), (std::vector<std::uint64_t>{10, 15, 19}));
    EXPECT_EQ(sample_evenly_spaced(values, 1), (std::vector<std::uint64_t>{10}));
    EXPECT_EQ(sample_evenly_spaced(values, 10), values);

    std::vector<Position> line;
    for (int i = 0; i < 6; ++i)
        line.push_back({static_cast<double>(i), 0});
    const std::vector<Position> picked{{0, 0}, {3, 0}, {5, 0}};
    // The last two arguments bound a counter, with the end left out, and each count times the step
    // is rounded to an index: 0, 2.5 and 5 pick 0, 3 and 5. In the next call the counter is just
    // 2, and 2 * -1.0 = -2 is held at index 0.
    EXPECT_EQ(resample_points_by_step(line, 2.5, 0, 3), picked);
    EXPECT_EQ(resample_points_by_step(line, -1.0, 2, 3), (std::vector<Position>{{0, 0}}));
    // The route check's step spreads m picks over the whole line.
    const auto spread = resample_points_by_step(line, 5.0 / 3.0, 0, 4);
    // Counts 0 to 3 times 5 / 3 run from 0 to 5, so the last pick lands on the last point after
    // rounding, even if the product is a hair off 5.
    EXPECT_EQ(spread.front(), line.front());
    EXPECT_EQ(spread.back(), line.back());
}

// ---- map publishers ----

std::vector<std::string_view> names_of(const std::vector<const MapSource*>& sources) {
    std::vector<std::string_view> names;
    for (const MapSource* source : sources)
        names.push_back(source->name);
    return names;
}

TEST(MapSources, NearAPositionRoutableThenSmallestThenCatalogueOrder) {
    using Names = std::vector<std::string_view>;
    // The order of the four sources at a point where no regional one applies. Over central Europe
    // Velomap moves up to second place, so the first case spells its list out instead of using
    // this one.
    const Names world{"Freizeitkarte", "OpenTopoMap", "OpenMTBMap", "Velomap"};
    // The list is taken by value, so the regional names can be extended in place without touching
    // the table.
    const auto then_world = [&](Names first) {
        first.insert(first.end(), world.begin(), world.end());
        return first;
    };
    struct Case {
        double lat;
        double lon;
        Names names;
    };
    // The two points at longitude -65 differ by three degrees of latitude: Proyecto Mapear covers
    // -20 but not -17, and where it applies it falls between the other two. In Australia Hema
    // comes after the world-wide sources and not before them, so covering less ground is not
    // enough to go first.
    const Case cases[] = {
        {51, 10, {"Freizeitkarte", "Velomap", "OpenTopoMap", "OpenMTBMap"}},
        {-25, 135, {"Freizeitkarte", "OpenTopoMap", "OpenMTBMap", "Velomap", "Hema"}},
        {0, -150, world},
        {-17, -65, then_world({"RutaBo", "Tracksource"})},
        {-20, -65, then_world({"RutaBo", "Proyecto Mapear", "Tracksource"})},
        // Borders are inside: Africa's north edge and west edge.
        {37.6, 50, then_world({"Tracks4Africa"})},
        {0, -18.5, then_world({"Tracks4Africa"})},
        {90, 180, world},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names_of(map_sources_near(c.lat, c.lon)), c.names) << c.lat << ", " << c.lon;
}

TEST(MapSources, AlongALineMiddleFirstEachNameOnce) {
    EXPECT_TRUE(map_sources_along_line({}).empty());
    // The middle of three positions is the one at 36, -5, which lies inside both the European and
    // the African area. The other two add no new name, and the world-wide names they share are
    // listed once.
    const std::vector<Position> spain_to_morocco{{40, -4}, {36, -5}, {32, -6}};
    EXPECT_EQ(names_of(map_sources_along_line(spain_to_morocco)),
              (std::vector<std::string_view>{"Freizeitkarte", "Velomap", "Tracks4Africa",
                                             "OpenTopoMap", "OpenMTBMap"}));
    // Two positions: the middle is the last one, so Brazil comes before Africa.
    const std::vector<Position> two{{0, 20}, {-10, -50}};
    // Brazil gives the first five names. The position in Africa then adds just Tracks4Africa, at
    // the end, although it would lead the list for that position alone.
    EXPECT_EQ(names_of(map_sources_along_line(two)),
              (std::vector<std::string_view>{"Tracksource", "Freizeitkarte", "OpenTopoMap",
                                             "OpenMTBMap", "Velomap", "Tracks4Africa"}));
    const auto catalogue = map_source_catalogue();
    // The size and the last source are pinned, so adding to the catalogue or reordering it means
    // changing these lines as well.
    ASSERT_EQ(catalogue.size(), 10u);
    EXPECT_FALSE(catalogue[9].routable);
    for (const MapSource& source : catalogue)
        EXPECT_TRUE(source.site.starts_with("https://")) << source.name;
}

// ---- date-times ----

TEST(DateTimes, ReadsRfc3339IntoUtc) {
    struct Case {
        std::string_view text;
        std::optional<UtcTime> time;
        std::string_view problem;
    };
    // The offset is subtracted to reach UTC: 10:30 at +02:00 is 08:30, and 03:00 at -05:30 is
    // 08:30 too. Digits after the ninth decimal are dropped. A text of the right shape with an
    // impossible value is out of range, while a wrong shape is reported as too short, as holding
    // invalid characters or as having something after its end. An offset is required, with its
    // colon.
    const Case cases[] = {
        {"2025-06-01T10:30:00.750+02:00", utc(2025, 6, 1, 8, 30, 0, 750'000'000), ""},
        {"2025-06-01t08:30:00Z", utc(2025, 6, 1, 8, 30, 0), ""},
        {"2025-06-01 08:30:00z", utc(2025, 6, 1, 8, 30, 0), ""},
        {"2025-06-01T03:00:00.123456789123-05:30", utc(2025, 6, 1, 8, 30, 0, 123'456'789), ""},
        {"2024-02-29T23:59:59Z", utc(2024, 2, 29, 23, 59, 59), ""},
        {"2024-02-30T00:00:00Z", std::nullopt, "input is out of range"},
        {"2023-02-29T00:00:00Z", std::nullopt, "input is out of range"},
        {"2025-13-01T00:00:00Z", std::nullopt, "input is out of range"},
        {"2025-06-01T24:00:00Z", std::nullopt, "input is out of range"},
        {"2025-06-01T08:30:00+24:00", std::nullopt, "input is out of range"},
        {"1500-01-01T00:00:00Z", std::nullopt, "input is out of range"},
        {"2025-06-01T08:30:00", std::nullopt, "premature end of input"},
        {"2025-06-01", std::nullopt, "premature end of input"},
        {"2025-06-01T08:30:00+0200", std::nullopt, "input contains invalid characters"},
        {"2025-06-01T08:30:00.Z", std::nullopt, "input contains invalid characters"},
        {"2025-6-01T08:30:00Z", std::nullopt, "input contains invalid characters"},
        {"2025-06-01T08:30:00Z ", std::nullopt, "trailing input"},
        {"yesterday", std::nullopt, "input contains invalid characters"},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_rfc3339_date_time(c.text);
        if (c.time) {
            ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
            EXPECT_EQ(*parsed, *c.time) << c.text;
        } else {
            ASSERT_FALSE(parsed.has_value()) << c.text;
            // The wording is compared exactly, because the JSON readers pass it on with the
            // position added, as the trip with a bare date shows below.
            EXPECT_EQ(parsed.error(), c.problem) << c.text;
        }
    }
}

TEST(DateTimes, WritesWholeSecondsDroppingTheFraction) {
    EXPECT_EQ(format_date_time_utc(utc(2025, 6, 1, 8, 30, 0, 999'999'999)), "2025-06-01T08:30:00Z");
    // Times before 1970 are negative, here half a second before zero. Cutting towards zero would
    // give 1970-01-01T00:00:00Z; rounding down keeps the second the time lies in.
    EXPECT_EQ(format_date_time_utc(utc(1969, 12, 31, 23, 59, 59, 500'000'000)),
              "1969-12-31T23:59:59Z");
}

// ---- trips ----

constexpr std::string_view minimal_trip =
    R"({"id":"t1","name":"Alps","leaveAt":450,"changed":"2025-06-01T08:30:00Z"})";

TEST(TripRecords, MinimalTripTakesDefaultsAndWritesEveryKeptKey) {
    const auto trip = trip_from_json_text(minimal_trip);
    ASSERT_TRUE(trip.has_value()) << trip.error().text();
    EXPECT_TRUE(trip->stops.empty());
    EXPECT_TRUE(trip->legs.empty());
    EXPECT_FALSE(trip->first_day.has_value());
    EXPECT_EQ(trip->route, RouteChoice::Faster);
    // Empty lists of stops and legs are written, but a missing first day and the route Faster are
    // left out. The keys are sorted by their bytes, so leaveAt comes before legs.
    EXPECT_EQ(*trip_to_json_text(*trip),
              R"({"changed":"2025-06-01T08:30:00Z","id":"t1","leaveAt":450,"legs":[],)"
              R"("name":"Alps","stops":[]})");
}

// Built so that each optional part occurs both present and absent: a stop with and without its own
// leaving time, and a leg with and without seconds and map. The changed time has no fraction,
// since writing drops it and the trip read back would then differ.
Trip full_trip() {
    Trip trip;
    trip.id = "t2";
    trip.name = "Tour \"Süd\"";
    trip.first_day = "2025-07-01";
    trip.leave_at = 480;
    trip.changed = utc(2025, 6, 1, 8, 30, 0);
    trip.route = RouteChoice::Shorter;
    trip.stops = {{"a", "Home", 52.0, 13.25, false, 0, false, std::nullopt},
                  {"b", "Pass", 47.5, 11.0, true, 30, true, 420}};
    TripLeg routed{"a",
                   "b",
                   {52.0, 13.25},
                   {47.5, 11.0},
                   612345.5,
                   23456.0,
                   {{52.0, 13.25}, {50.0, 12.0, 300.0}, {47.5, 11.0}},
                   "Europe",
                   RouteChoice::Shorter};
    // The position lists hold one and three numbers on purpose: a leg keeps such lists as they are
    // and does not insist on a pair. The empty line is still written, as [], while seconds, map
    // and the default route are not.
    TripLeg straight{"b",          "a", {47.5},       {52.0, 13.25, 1.0}, 100000.0,
                     std::nullopt, {},  std::nullopt, RouteChoice::Faster};
    trip.legs = {routed, straight};
    return trip;
}

TEST(TripRecords, WritesKeysInByteOrderAndReadsBackEveryValue) {
    const Trip trip = full_trip();
    const auto text = trip_to_json_text(trip);
    ASSERT_TRUE(text.has_value());
    // Whole numbers in floating-point fields keep their .0, quotes in the name are escaped, and
    // the ü is written as it is and not as an escape. The sorting by bytes applies inside stops
    // and legs as well.
    EXPECT_EQ(*text,
              R"({"changed":"2025-06-01T08:30:00Z","firstDay":"2025-07-01","id":"t2",)"
              R"("leaveAt":480,"legs":[{"from":"a","fromAt":[52.0,13.25],)"
              R"("line":[[52.0,13.25],[50.0,12.0,300.0],[47.5,11.0]],"map":"Europe",)"
              R"("metres":612345.5,"route":"shorter","seconds":23456.0,"to":"b",)"
              R"("toAt":[47.5,11.0]},{"from":"b","fromAt":[47.5],"line":[],"metres":100000.0,)"
              R"("to":"a","toAt":[52.0,13.25,1.0]}],"name":"Tour \"Süd\"","route":"shorter",)"
              R"("stops":[{"id":"a","lat":52.0,"lon":13.25,"name":"Home","night":false,)"
              R"("stayMinutes":0,"through":false},{"id":"b","lat":47.5,"leaveAt":420,)"
              R"("lon":11.0,"name":"Pass","night":true,"stayMinutes":30,"through":true}]})");
    const auto back = trip_from_json_text(*text);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, trip);
}

TEST(TripRecords, ReadsTheArrayFormAndTheObjectFormOfTheChoice) {
    // In the array form a value's place decides its field: id, name, firstDay, leaveAt, stops,
    // legs, changed, route. The two forms may be mixed, as the second stop shows; it is an object
    // in an array and takes the defaults for the keys it lacks.
    const auto trip = trip_from_json_text(
        R"(["t1", "Alps", null, 450,
            [["a", "Home", 52, 13, false, 0, false, null], {"id": "b", "name": "B", "lat": 1, "lon": 2}],
            [], "2025-06-01T10:30:00.750+02:00", {"shorter": null}])");
    ASSERT_TRUE(trip.has_value()) << trip.error().text();
    // The fraction is kept in memory and goes missing only in the text written further down.
    EXPECT_EQ(trip->changed, utc(2025, 6, 1, 8, 30, 0, 750'000'000));
    EXPECT_EQ(trip->route, RouteChoice::Shorter);
    ASSERT_EQ(trip->stops.size(), 2u);
    EXPECT_EQ(trip->stops[0], (TripStop{"a", "Home", 52.0, 13.0, false, 0, false, std::nullopt}));
    // A stop's leaveAt given as null is none, and is left out when written.
    EXPECT_EQ(*trip_to_json_text(*trip),
              R"({"changed":"2025-06-01T08:30:00Z","id":"t1","leaveAt":450,"legs":[],)"
              R"("name":"Alps","route":"shorter","stops":[{"id":"a","lat":52.0,"lon":13.0,)"
              R"("name":"Home","night":false,"stayMinutes":0,"through":false},{"id":"b",)"
              R"("lat":1.0,"lon":2.0,"name":"B","night":false,"stayMinutes":0,"through":false}]})");
    // The array form may stop after the last required field.
    EXPECT_EQ(error_of(trip_from_json_text(
                  R"(["t1", "Alps", null, 450, [], [], "2025-06-01T08:30:00Z"])")),
              "read");
}

TEST(TripRecords, RefusesTheWholeTripForOneBadValue) {
    const std::string trip(minimal_trip);
    const std::string stop = R"({"id":"a","name":"Home","lat":52,"lon":13})";
    // The stops go in before leaveAt, so the stop's own text starts at column 35 and its errors
    // are counted from there.
    const auto with_stop = [&](std::string_view stop_text) {
        return with(trip, "\"leaveAt\"", fmt::format("\"stops\":[{}],\"leaveAt\"", stop_text));
    };
    struct Case {
        std::string text;
        std::string_view error;
    };
    // A wrong value is reported where it starts: 450 begins at column 36. A missing field is
    // reported at the closing brace, and a duplicate at the second key. Integers must be written
    // as such, so even 450.0 is refused. For a short array the length named is the place of the
    // first required value that is lacking: ["t1", "Alps"] gives 3, because firstDay at index 2
    // may be absent and leaveAt at index 3 may not.
    const Case cases[] = {
        {with(trip, R"(,"changed":"2025-06-01T08:30:00Z")", ""),
         "missing field `changed` at line 1 column 39"},
        {with(trip, "2025-06-01T08:30:00Z", "2025-06-01"),
         "premature end of input at line 1 column 50"},
        {with(trip, "450", "450.5"),
         "invalid type: floating point `450.5`, expected i64 at line 1 column 36"},
        {with(trip, "450", "450.0"),
         "invalid type: floating point `450.0`, expected i64 at line 1 column 36"},
        {with(trip, "450", "\"450\""),
         "invalid type: string \"450\", expected i64 at line 1 column 36"},
        {with(trip, "450", "450,\"stops\":null"),
         "invalid type: null, expected a sequence at line 1 column 48"},
        {with(trip, "\"name\":\"Alps\"", "\"name\":\"Alps\",\"id\":\"t1\""),
         "duplicate field `id` at line 1 column 26"},
        {trip + " {}", "trailing characters at line 1 column 74"},
        {trip + "\n}", "trailing characters at line 2 column 1"},
        {with(trip, "450", "450,\"route\":\"Shorter\""),
         "unknown variant `Shorter`, expected `faster` or `shorter` at line 1 column 48"},
        {with(trip, "450", "450,\"route\":{\"shorter\":1}"),
         "invalid type: integer `1`, expected unit variant at line 1 column 59"},
        {with(trip, "450", "450,\"route\":{\"shorter\":null,\"faster\":null}"),
         "expected `}` after the variant at line 1 column 64"},
        {with(trip, "450", "450,\"route\":null"),
         "invalid type: null, expected enum RouteChoice at line 1 column 48"},
        {"5", "invalid type: integer `5`, expected struct Trip at line 1 column 1"},
        {R"(["t1", "Alps"])",
         "invalid length 3, expected struct Trip with 8 elements at line 1 column 14"},
        {R"(["t1","Alps",null,450,[],[],"2025-06-01T08:30:00Z","faster",1])",
         "invalid length 9, expected struct Trip with 8 elements at line 1 column 62"},
        {with_stop(with(stop, "\"name\"", "\"Name\"")), "missing field `name` at line 1 column 76"},
        {with_stop(with(stop, "52", "\"52\"")),
         "invalid type: string \"52\", expected f64 at line 1 column 65"},
        {with_stop(with(stop, "13", "13,\"through\":1")),
         "invalid type: integer `1`, expected a boolean at line 1 column 87"},
        {with_stop(R"(["a","Home",52])"),
         "invalid length 3, expected struct TripStop with 8 elements at line 1 column 49"},
        {with_stop("\"a\""),
         "invalid type: string \"a\", expected struct TripStop at line 1 column 35"},
        // An extra key is skipped, but its value must still be well-formed.
        {with(trip, "450", "450,\"note\":[1,}"), "expected value at line 1 column 50"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of(trip_from_json_text(c.text)), c.error) << c.text;

    // An extra key may come any number of times.
    EXPECT_EQ(error_of(trip_from_json_text(with(trip, "450", "450,\"x\":1,\"x\":[{}]"))), "read");
}

TEST(TripRecords, LegsKeepNumberListsOfAnyLength) {
    // Supplies the leg's other required keys, so a test writes just the members it is about. These
    // start at column 48. The text has a name of its own so that it lives as long as the reader.
    const auto leg = [](std::string_view members) {
        const std::string text =
            fmt::format(R"({{"from":"a","to":"b","metres":1,"line":[[1,2]],{}}})", members);
        JsonReader reader(text);
        return deserialize_trip_leg(reader);
    };
    const auto short_and_long = leg(R"("fromAt":[1],"toAt":[1,2,3])");
    ASSERT_TRUE(short_and_long.has_value()) << short_and_long.error().text();
    EXPECT_EQ(short_and_long->from_at, std::vector<double>{1.0});
    EXPECT_EQ(short_and_long->to_at, (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_FALSE(short_and_long->seconds.has_value());
    EXPECT_FALSE(short_and_long->map.has_value());
    EXPECT_EQ(error_of(leg(R"("fromAt":[1,"2"],"toAt":[])")),
              "invalid type: string \"2\", expected f64 at line 1 column 60");
    // An empty list is accepted, and null for seconds or map counts as absent. A missing toAt is
    // still an error, as the next line shows.
    EXPECT_EQ(error_of(leg(R"("fromAt":[],"toAt":[],"seconds":null,"map":null)")), "read");
    EXPECT_EQ(error_of(leg(R"("fromAt":[])")), "missing field `toAt` at line 1 column 59");
}

TEST(TripRecords, FieldNumbersForKeys) {
    // The numbers are the places in the array form. A key that is not known gives the number of
    // fields, 8 for a trip or a stop and 9 for a leg, one past the last valid place. Case matters,
    // and a known key with more letters behind it does not match.
    EXPECT_EQ(trip_field_for_key("changed"), 6u);
    EXPECT_EQ(trip_field_for_key("Changed"), 8u);
    EXPECT_EQ(trip_stop_field_for_key("stayMinutes"), 5u);
    EXPECT_EQ(trip_stop_field_for_key("leaveAt"), 7u);
    EXPECT_EQ(trip_leg_field_for_key("route"), 8u);
    EXPECT_EQ(trip_leg_field_for_key("toAtx"), 9u);
    EXPECT_EQ(trip_leg_field_for_key(""), 9u);
}

TEST(TripRecords, ANumberThatIsNotFiniteRefusesTheWrite) {
    Trip trip = full_trip();
    // JSON has no way to write NaN or infinity, so the whole trip is refused instead of storing a
    // value that could not be read back. The message names the key.
    trip.stops[1].lat = std::nan("");
    const auto bad_stop = trip_to_json_text(trip);
    ASSERT_FALSE(bad_stop.has_value());
    EXPECT_EQ(bad_stop.error().message,
              "`lat` holds a number that is not finite (NaN), which cannot be written as JSON");

    trip = full_trip();
    // Numbers inside nested lists are checked too, and the error names the key of the outermost
    // list, `line`.
    trip.legs[0].line[1][0] = std::numeric_limits<double>::infinity();
    const auto bad_line = serialize_trip(trip);
    ASSERT_FALSE(bad_line.has_value());
    EXPECT_EQ(bad_line.error().message,
              "`line` holds a number that is not finite (inf), which cannot be written as JSON");

    trip = full_trip();
    trip.legs[0].seconds = -std::numeric_limits<double>::infinity();
    EXPECT_FALSE(serialize_trip(trip).has_value());
}

// ---- maps to plan on ----

constexpr std::string_view planning_map =
    R"({"id":"m1","name":"Alps","path":"C:\\Maps\\alps.img","bytes":1500000000,)"
    R"("inAppFolder":false,"keepAnswered":true})";

TEST(PlanningMaps, WritesIndentedInByteOrderAndReadsBack) {
    // The constant holds JSON text, where a backslash is written as two, so the path read from it
    // has single ones. That is why the expected text below, in an ordinary C++ string, needs four
    // for each.
    const auto maps = planning_maps_from_json_text(fmt::format("[{}]", planning_map));
    ASSERT_TRUE(maps.has_value()) << maps.error().text();
    ASSERT_EQ(maps->size(), 1u);
    EXPECT_EQ((*maps)[0],
              (PlanningMap{"m1", "Alps", "C:\\Maps\\alps.img", 1500000000, false, true}));
    // The result is plain text and not a value-or-error as for trips: the six fields are text, an
    // integer and two flags, so there is no number that JSON could not hold.
    const std::string text = planning_maps_to_json_text(*maps);
    EXPECT_EQ(text,
              "[\n  {\n    \"bytes\": 1500000000,\n    \"id\": \"m1\",\n"
              "    \"inAppFolder\": false,\n    \"keepAnswered\": true,\n"
              "    \"name\": \"Alps\",\n    \"path\": \"C:\\\\Maps\\\\alps.img\"\n  }\n]");
    EXPECT_EQ(planning_maps_from_json_text(text), maps);
    EXPECT_EQ(planning_maps_to_json_text({}), "[]");
}

TEST(PlanningMaps, EveryFieldIsRequiredAndTheListMustBeAnArray) {
    const std::string entry(planning_map);
    struct Case {
        std::string text;
        std::string_view error;
    };
    // Unlike trips, these records have no defaults: leaving out one flag is an error, and so is
    // null for a flag. Unknown keys are still skipped. 1.5e9 is refused although it is a whole
    // number, and the message shows it as the floating-point value it was read as.
    const Case cases[] = {
        {"[]", "read"},
        {" [\n]\n", "read"},
        {"[" + with(entry, R"(,"keepAnswered":true)", "") + "]",
         "missing field `keepAnswered` at line 1 column 93"},
        {entry, "invalid type: map, expected a sequence at line 1 column 1"},
        {"[" + with(entry, "}", R"(,"note":{"any":[1]}})") + "]", "read"},
        {"[" + with(entry, "1500000000", "1.5e9") + "]",
         "invalid type: floating point `1500000000.0`, expected i64 at line 1 column 63"},
        {"[" + with(entry, "false", "null") + "]",
         "invalid type: null, expected a boolean at line 1 column 88"},
        {R"([["m1","Alps","p",1,false]])",
         "invalid length 5, expected struct PlanningMap with 6 elements at line 1 column 26"},
        {R"([["m1","Alps","p",1,false,true]])", "read"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of(planning_maps_from_json_text(c.text)), c.error) << c.text;
}

// ---- places ----

constexpr std::string_view place =
    R"({"id":"p1","name":"Café","lat":48,"lon":11.5,"symbol":"food","created":"2025-06-01T10:30:00+02:00"})";

std::string places_file(std::string_view place_text) {
    return fmt::format(R"({{"version":1,"places":[{}]}})", place_text);
}

// Here the keys follow the order of the fields and are not sorted, so version comes before places
// and name before lat. The note missing from the input is read as empty text and written out, so a
// written place has all seven keys.
TEST(PlaceRecords, WritesEveryKeyInFieldOrderIndented) {
    const auto file = places_file_from_json_text(places_file(place));
    ASSERT_TRUE(file.has_value()) << file.error().text();
    ASSERT_EQ(file->places.size(), 1u);
    EXPECT_EQ(file->places[0],
              (Place{"p1", "Café", 48.0, 11.5, "food", "", utc(2025, 6, 1, 8, 30, 0)}));
    const auto text = places_file_to_json_text(*file);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text,
              "{\n  \"version\": 1,\n  \"places\": [\n    {\n      \"id\": \"p1\",\n"
              "      \"name\": \"Café\",\n      \"lat\": 48.0,\n      \"lon\": 11.5,\n"
              "      \"symbol\": \"food\",\n      \"note\": \"\",\n"
              "      \"created\": \"2025-06-01T08:30:00Z\"\n    }\n  ]\n}");
    EXPECT_EQ(places_file_from_json_text(*text), file);
    EXPECT_EQ(*places_file_to_json_text(File{1, {}}), "{\n  \"version\": 1,\n  \"places\": []\n}");
}

TEST(PlaceRecords, ReadingRules) {
    const std::string one(place);
    struct Case {
        std::string text;
        std::string_view error;
    };
    // Columns count bytes and not characters: the é in the name takes two, which puts the quoted
    // 11.5 at column 65 and not 64. Version 2 is read like version 1, so no version is turned away
    // here, but the number must fit in 32 bits without a sign: 4294967296 is one more than the
    // largest.
    const Case cases[] = {
        {places_file(with(one, R"(,"created":"2025-06-01T10:30:00+02:00")", "")),
         "missing field `created` at line 1 column 85"},
        {places_file(with(one, "\"2025-06-01T10:30:00+02:00\"", "null")),
         "invalid type: null, expected an RFC 3339 date-time at line 1 column 96"},
        {places_file(with(one, "11.5", "\"11.5\"")),
         "invalid type: string \"11.5\", expected f64 at line 1 column 65"},
        {with(places_file(one), "1", "2"), "read"},
        {with(places_file(one), "1", "1.0"),
         "invalid type: floating point `1.0`, expected u32 at line 1 column 12"},
        {with(places_file(one), "1", "-1"),
         "invalid value: integer `-1`, expected u32 at line 1 column 12"},
        {with(places_file(one), "1", "4294967296"),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 12"},
        {R"({"version":1})", "missing field `places` at line 1 column 13"},
        {R"({"version":1,"places":[]})", "read"},
        {places_file(with(one, "}", R"(,"note":"a","note":"a"})")),
         "duplicate field `note` at line 1 column 135"},
        {places_file(R"(["p1","Café",48,11.5,"food","","2025-06-01T08:30:00Z"])"), "read"},
        {places_file(R"(["p1","Café",48,11.5,"food",""])"),
         "invalid length 6, expected struct Place with 7 elements at line 1 column 55"},
        {R"([1,[]])", "read"},
        {R"([1])", "invalid length 1, expected struct File with 2 elements at line 1 column 3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of(places_file_from_json_text(c.text)), c.error) << c.text;

    // With a capital letter the key is an unknown one: its value is skipped without an error, and
    // the real note stays empty.
    const auto capital_note =
        places_file_from_json_text(places_file(with(one, "}", R"(,"Note":"kept"})")));
    ASSERT_TRUE(capital_note.has_value());
    EXPECT_EQ(capital_note->places[0].note, "");
}

TEST(PlaceRecords, KeysMatchExactly) {
    EXPECT_EQ(match_place_key("created"), PlaceField::Created);
    EXPECT_EQ(match_place_key("symbol"), PlaceField::Symbol);
    // A key that does not match gives no value at all, where the trip functions return a number
    // past the last field.
    EXPECT_EQ(match_place_key("Id"), std::nullopt);
    EXPECT_EQ(match_place_key("note "), std::nullopt);
}

// ---- history ----

constexpr std::string_view entry =
    R"({"id":"e1","file":"e1.gpx","name":"Walk","start":"2025-06-01T10:30:00.750+02:00",)"
    R"("end":"2025-06-01T09:00:00Z","lengthKm":12,"points":3,"source":"eTrex 32x",)"
    R"("kept":"2025-06-02T10:00:00Z","line":[[48.1,11.5],[48.2,11.6]]})";

// Leaves out version, seen and groups, which then take their defaults. The entry's own text begins
// at column 13.
std::string index_of(std::string_view entry_text) {
    return fmt::format(R"({{"entries":[{}]}})", entry_text);
}

TEST(HistoryRecords, EmptyIndexAndGroupsPresentOrNot) {
    auto index = history_index_from_json_text(" {} ");
    ASSERT_TRUE(index.has_value());
    // The history index needs no key at all, and its version is 0 when the text gives none.
    EXPECT_EQ(*index, Index{});
    index->version = 1;
    EXPECT_EQ(*history_index_to_json_text(*index), R"({"version":1,"entries":[],"seen":[]})");

    // Groups given as null count as absent, and an array with no values reads as an empty index.
    // An empty list of groups is something else: it is kept and written back as [], so the two
    // states survive a round trip.
    EXPECT_EQ(history_index_from_json_text(R"({"groups":null})"), Index{});
    EXPECT_EQ(history_index_from_json_text("[]"), Index{});
    const auto empty_groups = history_index_from_json_text(R"({"groups":[]})");
    ASSERT_TRUE(empty_groups.has_value());
    EXPECT_EQ(*history_index_to_json_text(*empty_groups),
              R"({"version":0,"entries":[],"seen":[],"groups":[]})");
}

TEST(HistoryRecords, WritesInFieldOrderAndReadsBack) {
    const auto index = history_index_from_json_text(
        R"({"entries":[)" + std::string(entry) +
        R"(],"seen":["k1"],"groups":[{"id":"g","name":"Alps","members":["e1"]}]})");
    ASSERT_TRUE(index.has_value()) << index.error().text();
    // This refers into index, which is left alone from here on. The entries are added to the copy,
    // so growing that list cannot leave the reference dangling.
    const HistoryEntry& read = index->entries.at(0);
    EXPECT_EQ(read.start, utc(2025, 6, 1, 8, 30, 0, 750'000'000));
    EXPECT_EQ(read.length_km, 12.0);
    EXPECT_TRUE(read.made_from.empty());
    EXPECT_EQ(read.line, (std::vector<Position>{{48.1, 11.5}, {48.2, 11.6}}));

    Index changed = *index;
    changed.entries.push_back(read);
    changed.entries[1].id = "e2";
    changed.entries[1].made_from = {"e1"};
    // An empty line is still written as [], whereas madeFrom appears only when it holds something.
    // The two entries show both sides of each rule.
    changed.entries[1].line.clear();
    const auto text = history_index_to_json_text(changed);
    ASSERT_TRUE(text.has_value());
    const std::string first =
        R"({"id":"e1","file":"e1.gpx","name":"Walk","start":"2025-06-01T08:30:00Z",)"
        R"("end":"2025-06-01T09:00:00Z","lengthKm":12.0,"points":3,"source":"eTrex 32x",)"
        R"("kept":"2025-06-02T10:00:00Z","line":[[48.1,11.5],[48.2,11.6]]})";
    // Replacing the first "e1" changes the id and leaves the file name e1.gpx, just as the second
    // entry was copied with a new id alone.
    const std::string second =
        with(with(first, "e1", "e2"), "[[48.1,11.5],[48.2,11.6]]}", R"([],"madeFrom":["e1"]})");
    EXPECT_EQ(*text,
              R"({"version":0,"entries":[)" + first + "," + second +
                  R"(],"seen":["k1"],"groups":[{"id":"g","name":"Alps","members":["e1"]}]})");

    auto back = history_index_from_json_text(*text);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    // The start was read with 750 milliseconds, which the written text does not hold. The expected
    // entries are cut to whole seconds before the comparison; the other times had no fraction.
    changed.entries[0].start = utc(2025, 6, 1, 8, 30, 0);
    changed.entries[1].start = utc(2025, 6, 1, 8, 30, 0);
    EXPECT_EQ(*back, changed);
}

TEST(HistoryRecords, ReadingRules) {
    const std::string one(entry);
    struct Case {
        std::string text;
        std::string_view error;
    };
    // Points of a history line must have exactly two numbers, unlike the positions of a trip's
    // leg, and the error stands where the list ends. If both id and kept are missing, the one that
    // comes first among the fields is named. An array of ten values is enough, since madeFrom, the
    // eleventh, may be left out. Each swap of "}" hits the entry's own end, because an entry has
    // no object inside it.
    const Case cases[] = {
        {index_of(with(one, R"("kept":"2025-06-02T10:00:00Z",)", "")),
         "missing field `kept` at line 1 column 201"},
        {index_of(with(with(one, R"("id":"e1",)", ""), R"("kept":"2025-06-02T10:00:00Z",)", "")),
         "missing field `id` at line 1 column 191"},
        {index_of(with(one, "[48.2,11.6]", "[48.2,11.6,500]")),
         "invalid length 3, expected an array of length 2 at line 1 column 233"},
        {index_of(with(one, "[48.2,11.6]", "[48.2]")),
         "invalid length 1, expected an array of length 2 at line 1 column 224"},
        {index_of(with(one, "[48.2,11.6]", "[]")),
         "invalid length 0, expected an array of length 2 at line 1 column 220"},
        {index_of(with(one, "[48.2,11.6]", "{}")),
         "invalid type: map, expected an array of length 2 at line 1 column 219"},
        {index_of(with(one, "\"points\":3", "\"points\":-1")),
         "invalid value: integer `-1`, expected u64 at line 1 column 146"},
        {index_of(with(one, "\"points\":3", "\"points\":12.0")),
         "invalid type: floating point `12.0`, expected u64 at line 1 column 146"},
        {index_of(with(one, "}", R"(,"madeFrom":null})")),
         "invalid type: null, expected a sequence at line 1 column 243"},
        {R"({"groups":[{"id":"g","name":"Alps"}]})", "missing field `members` at line 1 column 35"},
        {R"([0,[],[],null,1])",
         "invalid length 5, expected struct Index with 4 elements at line 1 column 16"},
        {R"({"seen":[1]})", "invalid type: integer `1`, expected a string at line 1 column 10"},
        {index_of(R"(["e1","e1.gpx","Walk","2025-06-01T08:30:00Z","2025-06-01T09:00:00Z",12,3,)"
                  R"("eTrex","2025-06-02T10:00:00Z",[[48.1,11.5]]])"),
         "read"},
        {index_of(R"(["e1","e1.gpx","Walk","2025-06-01T08:30:00Z","2025-06-01T09:00:00Z",12,3,)"
                  R"("eTrex","2025-06-02T10:00:00Z"])"),
         "invalid length 9, expected struct HistoryEntry with 11 elements at line 1 column 116"},
        {index_of(with(one, "}", R"(,"ID":"x","id ":1})")), "read"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of(history_index_from_json_text(c.text)), c.error) << c.text;
}

TEST(HistoryRecords, StreamsTheSameTextInPieces) {
    Index index;
    index.version = 1;
    // 40 entries with 300 points each make more than 200,000 characters, enough that the writer
    // must hand the text over in several pieces.
    for (int i = 0; i < 40; ++i) {
        HistoryEntry entry;
        entry.id = fmt::format("e{}", i);
        // This local entry hides the constant of the same name, which holds the sample text.
        entry.line.assign(300, Position{48.123456 + i, -11.5});
        entry.made_from = {"x"};
        index.entries.push_back(entry);
    }
    std::string streamed;
    int pieces = 0;
    ASSERT_TRUE(write_history_index_json(index, [&](std::string_view piece) {
                    streamed += piece;
                    ++pieces;
                    return true;
                }).has_value());
    EXPECT_GT(pieces, 2);
    // Joining the pieces must give the same text byte for byte, so a caller can stream a long
    // history or build it whole.
    EXPECT_EQ(streamed, *history_index_to_json_text(index));
}

TEST(HistoryRecords, KeysMatchExactly) {
    EXPECT_EQ(match_history_entry_key("lengthKm"), HistoryEntryField::LengthKm);
    EXPECT_EQ(match_history_entry_key("madeFrom"), HistoryEntryField::MadeFrom);
    EXPECT_EQ(match_history_entry_key("id"), HistoryEntryField::Id);
    EXPECT_EQ(match_history_entry_key("lengthkm"), std::nullopt);
    // A key of a group means nothing in an entry: members is refused here although the index has
    // it elsewhere.
    EXPECT_EQ(match_history_entry_key("members"), std::nullopt);
}

TEST(HistoryRecords, ANumberThatIsNotFiniteRefusesTheWrite) {
    auto index = history_index_from_json_text(index_of(entry));
    ASSERT_TRUE(index.has_value());
    Index bad = *index;
    bad.entries[0].length_km = std::nan("");
    ASSERT_FALSE(history_index_to_json_text(bad).has_value());
    EXPECT_EQ(history_index_to_json_text(bad).error().message,
              "`lengthKm` holds a number that is not finite (NaN), which cannot be written as "
              "JSON");
    bad = *index;
    // A point inside the line is checked as well, not just the entry's own numbers.
    bad.entries[0].line[1].lon = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(history_index_to_json_text(bad).has_value());

    int pieces = 0;
    // Streaming refuses the same index, so a caller cannot take the pieces it was given as a whole
    // file until the result says so.
    EXPECT_FALSE(write_history_index_json(bad, [&](std::string_view) {
                     ++pieces;
                     return true;
                 }).has_value());

    // Places follow the same rule. The empty braces stand for the creation time, which is then the
    // start of 1970 and plays no part here.
    File places{1, {Place{"p", "n", std::nan(""), 0, "s", "", {}}}};
    EXPECT_FALSE(places_file_to_json_text(places).has_value());
}

}  // namespace
}  // namespace tarnwick::core
