/*
 * Pins down how trips, stops and legs are read from JSON and written back: which keys may be
 * absent, what the written text looks like, and which message and column a refused value gives.
 * Tests start from a known good trip or text, change one thing and compare the text, the value or
 * the string from error_of, which is "read" when nothing was refused. The last test takes another
 * reading path, which sets unreadable stops aside in kept and has the writer put them back among
 * the others.
 */
#include "core/trip.hpp"

#include <cmath>
#include <limits>
#include <ranges>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/tests/record_test_support.hpp"

namespace tarnwick::core {
namespace {

using namespace record_testing;

// Expected columns further down are counted from 1 in this text, so editing it shifts them: the
// name key opens at column 12, 450 at 36, the changed key at 40 and the closing brace is 72.
constexpr std::string_view minimal_trip =
    R"({"id":"t1","name":"Alps","leaveAt":450,"changed":"2025-06-01T08:30:00Z"})";

// The empty stops and legs are written out, while a firstDay with no value and a route of Faster
// leave no key.
TEST(TripRecords, MinimalTripTakesDefaultsAndWritesEveryKeptKey) {
    const auto trip = trip_from_json_text(minimal_trip);
    // ASSERT_ leaves the test on failure, so the dereferences below have a value; the streamed
    // error() is evaluated on failure only.
    ASSERT_TRUE(trip.has_value()) << trip.error().text();
    EXPECT_TRUE(trip->stops.empty());
    EXPECT_TRUE(trip->legs.empty());
    EXPECT_FALSE(trip->first_day.has_value());
    EXPECT_EQ(trip->route, RouteChoice::Faster);
    EXPECT_EQ(compact_json_text(*trip_to_json_text(*trip)),
              R"({"changed":"2025-06-01T08:30:00Z","id":"t1","leaveAt":450,"legs":[],)"
              R"("name":"Alps","stops":[]})");
}

// Optional values are set in one place and left out in another, so one write shows both: stop b
// has a leaveAt and stop a none, the first leg has seconds and a map and the second neither. The
// test of numbers that are not finite changes stops[1] and legs[0] by index and relies on their
// place here.
Trip full_trip() {
    Trip trip;
    trip.id = "t2";
    // The quotes must come out escaped, the ü unchanged.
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
    // A leg's number lists need not be pairs: one number and three are kept as they are. The empty
    // line still gets its key, while Faster gets none.
    TripLeg straight{"b",          "a", {47.5},       {52.0, 13.25, 1.0}, 100000.0,
                     std::nullopt, {},  std::nullopt, RouteChoice::Faster};
    trip.legs = {routed, straight};
    return trip;
}

// Keys are sorted by their bytes, not by their place in the struct: metres is the fifth member of
// a leg but is written after line and map.
TEST(TripRecords, WritesKeysInByteOrderAndReadsBackEveryValue) {
    const Trip trip = full_trip();
    const auto text = trip_to_json_text(trip);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(compact_json_text(*text),
              R"({"changed":"2025-06-01T08:30:00Z","firstDay":"2025-07-01","id":"t2",)"
              R"("leaveAt":480,"legs":[{"from":"a","fromAt":[52.0,13.25],)"
              R"("line":[[52.0,13.25],[50.0,12.0,300.0],[47.5,11.0]],"map":"Europe",)"
              R"("metres":612345.5,"route":"shorter","seconds":23456.0,"to":"b",)"
              R"("toAt":[47.5,11.0]},{"from":"b","fromAt":[47.5],"line":[],"metres":100000.0,)"
              R"("to":"a","toAt":[52.0,13.25,1.0]}],"name":"Tour \"Süd\"","route":"shorter",)"
              R"("stops":[{"id":"a","lat":52.0,"lon":13.25,"name":"Home","night":false,)"
              R"("stayMinutes":0,"through":false},{"id":"b","lat":47.5,"leaveAt":420,)"
              R"("lon":11.0,"name":"Pass","night":true,"stayMinutes":30,"through":true}]})");
    // Catches what the text comparison cannot: a key written correctly but read into the wrong
    // member.
    const auto back = trip_from_json_text(*text);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, trip);
}

// An array gives the values by position, here id, name, firstDay, leaveAt, stops, legs, changed,
// route. The forms may be mixed: stop a is an array and stop b an object in the same list. A
// choice may also be an object with the variant as its one key and null as the value.
TEST(TripRecords, ReadsTheArrayFormAndTheObjectFormOfTheChoice) {
    const auto trip = trip_from_json_text(
        R"(["t1", "Alps", null, 450,
            [["a", "Home", 52, 13, false, 0, false, null], {"id": "b", "name": "B", "lat": 1, "lon": 2}],
            [], "2025-06-01T10:30:00.750+02:00", {"shorter": null}])");
    ASSERT_TRUE(trip.has_value()) << trip.error().text();
    // 10:30:00.750 at +02:00 is 08:30:00.750 UTC. The fraction is held in memory, but the text
    // written below says 08:30:00Z, so it does not survive a save.
    EXPECT_EQ(trip->changed, utc(2025, 6, 1, 8, 30, 0, 750'000'000));
    EXPECT_EQ(trip->route, RouteChoice::Shorter);
    ASSERT_EQ(trip->stops.size(), 2u);
    EXPECT_EQ(trip->stops[0], (TripStop{"a", "Home", 52.0, 13.0, false, 0, false, std::nullopt}));
    // A stop's leaveAt given as null is none, and is left out when written.
    EXPECT_EQ(compact_json_text(*trip_to_json_text(*trip)),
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
    // The stop put in here starts at column 35, so in the stop above the value of lat falls on
    // column 65 and that of lon on 74.
    const auto with_stop = [&](std::string_view stop_text) {
        return with(trip, "\"leaveAt\"", fmt::format("\"stops\":[{}],\"leaveAt\"", stop_text));
    };
    struct Case {
        std::string text;
        std::string_view error;
    };
    // The column is the closing bracket for a missing field or a wrong length, and the start of
    // the value for a wrong type. Messages quote the number, not its spelling: 4.505e2 is reported
    // as 450.5. Two items in a trip array give length 3, since firstDay at index 2 may be absent
    // and leaveAt at index 3 is the first gap that refuses. The row expecting "read" shows that
    // the limits -90 and 180 are themselves allowed.
    const Case cases[] = {
        {with(trip, R"(,"changed":"2025-06-01T08:30:00Z")", ""),
         "missing field `changed` at line 1 column 39"},
        {with(trip, "2025-06-01T08:30:00Z", "2025-06-01"),
         "premature end of input at line 1 column 50"},
        {with(trip, "450", "450.5"),
         "invalid type: floating point `450.5`, expected i64 at line 1 column 36"},
        {with(trip, "450", "4.505e2"),
         "invalid type: floating point `450.5`, expected i64 at line 1 column 36"},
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
        {with_stop(with(stop, "52", "1e308")),
         "invalid value: floating point `1e+308`, expected a latitude from -90 to 90 at line 1 "
         "column 65"},
        {with_stop(with(stop, "13", "-180.5")),
         "invalid value: floating point `-180.5`, expected a longitude from -180 to 180 at line 1 "
         "column 74"},
        {with_stop(with(with(stop, "52", "-90"), "13", "180")), "read"},
        // An extra key is skipped, but its value must still be well-formed.
        {with(trip, "450", "450,\"note\":[1,}"), "expected value at line 1 column 50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_of(trip_from_json_text(c.text)), c.error);
    }

    // An extra key may come any number of times.
    EXPECT_EQ(error_of(trip_from_json_text(with(trip, "450", "450,\"x\":1,\"x\":[{}]"))), "read");
}

TEST(TripRecords, LegsKeepNumberListsOfAnyLength) {
    // Doubled braces are fmt's way to write one brace. The fixed part fills 47 columns, so the
    // members start at column 48 and the value of a leading fromAt at 57.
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
    // For the optional seconds and map, null means absent; the stops list of a trip refuses it.
    EXPECT_EQ(error_of(leg(R"("fromAt":[],"toAt":[],"seconds":null,"map":null)")), "read");
    // An empty list is a value, so fromAt passes and only the absent toAt refuses the leg.
    EXPECT_EQ(error_of(leg(R"("fromAt":[])")), "missing field `toAt` at line 1 column 59");
    // A list of two numbers is a position, and one off the earth refuses the leg.
    EXPECT_EQ(error_of(leg(R"("fromAt":[91,0],"toAt":[])")),
              "invalid value: the position `[91, 0]`, expected a latitude from -90 to 90 and a "
              "longitude from -180 to 180 at line 1 column 57");
    // Column 47 is where the bad point's own bracket opens; the line itself starts at 40. 1e308 is
    // finite, so it is the range check that refuses it.
    JsonReader far_line(
        R"({"from":"a","to":"b","metres":1,"line":[[1,2],[1e308,8]],"fromAt":[],"toAt":[]})");
    EXPECT_EQ(error_of(deserialize_trip_leg(far_line)),
              "invalid value: the position `[1e+308, 8]`, expected a latitude from -90 to 90 and "
              "a longitude from -180 to 180 at line 1 column 47");
}

// A field's number is its index in the array form: changed is the seventh value of a trip, hence
// 6. An unknown key gets the number of fields, 8 for a trip and 9 for a leg. Matching is exact, in
// case and in length.
TEST(TripRecords, FieldNumbersForKeys) {
    EXPECT_EQ(trip_field_for_key("changed"), 6u);
    EXPECT_EQ(trip_field_for_key("Changed"), 8u);
    EXPECT_EQ(trip_stop_field_for_key("stayMinutes"), 5u);
    EXPECT_EQ(trip_stop_field_for_key("leaveAt"), 7u);
    EXPECT_EQ(trip_leg_field_for_key("route"), 8u);
    EXPECT_EQ(trip_leg_field_for_key("toAtx"), 9u);
    EXPECT_EQ(trip_leg_field_for_key(""), 9u);
}

// JSON has no spelling for NaN or infinity, so the whole write is refused. The message names the
// key but not which stop or leg held it.
TEST(TripRecords, ANumberThatIsNotFiniteRefusesTheWrite) {
    Trip trip = full_trip();
    trip.stops[1].lat = std::nan("");
    const auto bad_stop = trip_to_json_text(trip);
    ASSERT_FALSE(bad_stop.has_value());
    EXPECT_EQ(bad_stop.error().message,
              "`lat` holds a number that is not finite (NaN), which cannot be written as JSON");

    // Starts again from a good trip, since the NaN left in stops[1] would refuse the write by
    // itself.
    trip = full_trip();
    trip.legs[0].line[1][0] = std::numeric_limits<double>::infinity();
    const auto bad_line = serialize_trip(trip);
    ASSERT_FALSE(bad_line.has_value());
    EXPECT_EQ(bad_line.error().message,
              "`line` holds a number that is not finite (inf), which cannot be written as JSON");

    trip = full_trip();
    // An empty optional is left out, but one that holds a value must be finite too.
    trip.legs[0].seconds = -std::numeric_limits<double>::infinity();
    EXPECT_FALSE(serialize_trip(trip).has_value());
}

// A stop that did not read goes back after the nearest stop that stood before it and is still in
// the trip, or first when none is, whatever was removed, moved or added around it.
TEST(TripRecords, AnOddStopKeepsItsOrderAmongTheStopsThatStay) {
    // A string for lat makes the stop unreadable while the text stays valid JSON. The id comes
    // first because the search at the end expects it right after the brace.
    const auto odd = [](std::string_view id) {
        return fmt::format(R"({{"id":"{}","lat":"far","lon":0,"name":"?"}})", id);
    };
    const auto good = [](std::string_view id) {
        return TripStop{std::string(id), std::string(id), 45.0, 5.0, false, 0, false, std::nullopt};
    };
    // The file's stops: X0 A B X1 C D, the X not readable.
    Trip file;
    file.id = "t1";
    file.name = "Alps";
    for (const char* id : {"A", "B", "C", "D"})
        file.stops.push_back(good(id));
    // A TripStop cannot hold a lat that is a string, so X0 and X1 are spliced into the written
    // text, before A and between B and C.
    std::string text = compact_json_text(trip_to_json_text(file).value());
    text = with(text, R"("stops":[)", R"("stops":[)" + odd("X0") + ",");
    text = with(text, R"(,{"id":"C")", "," + odd("X1") + R"(,{"id":"C")");
    // In "A C D" the stop B is gone, so X1 falls back to A; in "C D" both are gone and X1 goes to
    // the front, behind X0. In "D B A C" it follows B wherever B now stands. N is new and cannot
    // be an anchor, so in "N D" X1 comes before it.
    const struct {
        std::string stops;  // the stops the trip holds when saved, in their order
        std::string written;
    } cases[] = {
        {"A B C D", "X0 A B X1 C D"},
        {"A C D", "X0 A X1 C D"},
        {"A B D", "X0 A B X1 D"},
        {"A D", "X0 A X1 D"},
        {"C D", "X0 X1 C D"},
        {"A", "X0 A X1"},
        {"", "X0 X1"},
        {"D A", "X0 D A X1"},
        {"D B A C", "X0 D B X1 A C"},
        {"A D N", "X0 A X1 D N"},
        {"N D", "X0 X1 N D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stops);
        Trip trip = trip_leaving_out_from_json_text(text).value();
        // The clear() below empties only the readable stops; the two set aside stay in kept.stops.
        ASSERT_EQ(trip.kept.stops.size(), 2u);
        trip.stops.clear();
        for (const auto id : std::views::split(std::string_view(c.stops), ' ')) {
            if (!id.empty()) trip.stops.push_back(good(std::string_view(id.begin(), id.end())));
        }
        const std::string saved = trip_to_json_text(trip).value();
        std::string written;
        // Collects the ids in written order. The search text is 7 characters long, hence at + 7,
        // and it passes over the trip's own id, which follows a comma because changed is written
        // first.
        for (std::size_t at = saved.find(R"({"id":")"); at != std::string::npos;
             at = saved.find(R"({"id":")", at + 1)) {
            const std::size_t from = at + 7;
            written +=
                (written.empty() ? "" : " ") + saved.substr(from, saved.find('"', from) - from);
        }
        EXPECT_EQ(written, c.written) << saved;
    }
}

}  // namespace
}  // namespace tarnwick::core
