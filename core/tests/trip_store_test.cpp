#include "core/trip_store.hpp"

#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/tests/gpx_test_support.hpp"
#include "core/tests/record_test_support.hpp"
#include "core/tests/store_test_support.hpp"
#include "core/trip_plan.hpp"

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;
using gpx_testing::read_file;
using gpx_testing::TemporaryFolder;
using gpx_testing::write_file;
using record_testing::with;
using store_testing::log_texts;

const bool trip_store_log_ready = (store_testing::log_lines(), true);

using gpx_testing::at;

Trip small_trip(std::string id, std::string_view changed) {
    Trip trip;
    trip.id = std::move(id);
    trip.name = "Alps";
    trip.leave_at = 450;
    trip.changed = at(changed);
    TripStop lyon;
    lyon.id = "S1";
    lyon.name = "Lyon";
    lyon.lat = 45.75;
    lyon.lon = 4.85;
    TripStop nice = lyon;
    nice.id = "S2";
    nice.name = "Nice";
    nice.lat = 43.7;
    nice.stay_minutes = 30;
    trip.stops = {lyon, nice};
    return trip;
}

TEST(TripStore, WritesCompactSortedJsonUnderTheLowerCaseIdAndListsLatestFirst) {
    TemporaryFolder folder;
    const TripStore store{folder.path() / "Trips"};
    const Trip older = small_trip("AB-1", "2024-06-01T07:30:00Z");
    Trip newer = small_trip("CD-2", "2024-06-02T07:30:00Z");
    newer.route = RouteChoice::Shorter;
    ASSERT_TRUE(write_trip_file(store, older).has_value());
    ASSERT_TRUE(write_trip_file(store, newer).has_value());

    const std::string text = read_file(store.folder / "ab-1.json");
    EXPECT_EQ(compact_json_text(text).substr(0, 40), R"({"changed":"2024-06-01T07:30:00Z","id":")");
    EXPECT_EQ(text.find("route"), std::string::npos);
    EXPECT_NE(read_file(store.folder / "cd-2.json").find(R"("route": "shorter")"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(part_sibling(store.folder / "ab-1.json")));

    // Part files, other extensions and capitals stay out; an unreadable file is logged and kept.
    write_file(part_sibling(store.folder / "ef-3.json"), "{");
    write_file(store.folder / "GH-4.JSON", text);
    write_file(store.folder / "bad.json",
               R"({"id":"x","name":"y","leaveAt":450.5,"changed":"2024-06-01T07:30:00Z"})");
    std::vector<TripLeftOut> left_out;
    const auto trips = list_trip_files(store, &left_out);
    ASSERT_EQ(trips.size(), 2u);
    EXPECT_EQ(trips[0], newer);
    EXPECT_EQ(trips[1], older);
    ASSERT_EQ(left_out.size(), 1u);
    EXPECT_EQ(left_out[0].path, store.folder / "bad.json");
    EXPECT_TRUE(left_out[0].why.starts_with("invalid type: floating point `450.5`"))
        << left_out[0].why;
    ASSERT_EQ(log_texts().size(), 1u);
    EXPECT_TRUE(log_texts()[0].starts_with("planning: the trip bad in "));
    EXPECT_TRUE(fs::exists(store.folder / "bad.json"));
}

// Three stops joined by two legs, as the planner writes them; the middle stop is the one made odd.
Trip trip_through_valence() {
    Trip trip = small_trip("AB-1", "2024-06-01T07:30:00Z");
    TripStop valence = trip.stops[0];
    valence.id = "S2";
    valence.name = "Valence";
    valence.lat = 44.93;
    valence.lon = 4.89;
    valence.night = true;
    trip.stops[1].id = "S3";
    trip.stops.insert(trip.stops.begin() + 1, valence);
    for (std::size_t i = 0; i + 1 < trip.stops.size(); ++i) {
        const TripStop& a = trip.stops[i];
        const TripStop& b = trip.stops[i + 1];
        trip.legs.push_back(make_trip_leg(
            a, b, 1000.0, 60.0, std::vector<Position>{{a.lat, a.lon}, {b.lat, b.lon}}, "Alps map"));
    }
    return trip;
}

std::vector<std::string> stop_ids(const Trip& trip) {
    std::vector<std::string> ids;
    for (const TripStop& stop : trip.stops)
        ids.push_back(stop.id);
    return ids;
}

// Whatever is odd in one stop, one leg or one member beside them costs that item only: the trip
// is listed with every other stop and leg, and its next save writes the odd item back as it
// stood where it parses (else the text is kept in a copy and the save writes JSON only), a stop
// in its place between the stops around it, with the legs that join it kept aside
// (neither used nor dropped by a change) until it reads again.
TEST(TripStore, WhatDoesNotReadInATripCostsItselfOnlyAndIsWrittenBackWhereItStood) {
    const std::string valence =
        R"({"id":"S2","lat":44.93,"lon":4.89,"name":"Valence","night":true,"stayMinutes":0,)"
        R"("through":false})";
    const std::string nested = std::string(200, '[') + std::string(200, ']');
    const struct {
        std::string from;
        std::string to;
        std::string kept = {};  // the bytes written back; the odd stop when none are named
        std::vector<std::string> stops = {"S1", "S3"};
        std::size_t odd_legs = 0;
        std::size_t waiting_legs = 2;
        std::string odd_leg_from = "S1";
    } cases[] = {
        {R"("lat":44.93)", R"("lat":1e308)"},
        {R"("name":"Valence")", R"("name":"Val\ud83dence")"},
        {R"("name":"Valence")", "\"name\":\"Val\xe9nce\""},
        {R"("name":"Valence")", "\"name\":\"Val\tence\""},
        {R"("name":"Valence")", R"("name":"Valence"]])"},
        {R"("name":"Valence")", R"("name":"Valence)"},
        {R"("night":true)", R"("night":true,"note":)" + nested},
        {R"("name":"Valence")", R"("name":"Valence","name":"V2")"},
        // The file's own structure copied into a stop: the stops go on after the bracket.
        {R"("name":"Valence")", R"("name":"Val"],"name":"Alps","x":"ence")"},
        {R"("metres":1000.0)", R"("metres":"far")", R"("metres":"far")", {"S1", "S2", "S3"}, 1, 0},
        // The same in the last leg, where no leg after it shows the bracket wrong: the member
        // after it does not read whole.
        {R"("to":"S3")",
         R"("to":["S"],"name":"y"5,"3")",
         R"("to":["S"],"name":"y"5,"3")",
         {"S1", "S2", "S3"},
         1,
         0,
         "S2"},
        {R"("leaveAt": 450)",
         R"("firstDay":7,"leaveAt": 450)",
         R"("firstDay":7)",
         {"S1", "S2", "S3"},
         0,
         0},
        // A member the trip does not know (a later version's) is written back as it stood.
        {R"("leaveAt": 450)",
         R"("colour":["red",1],"leaveAt": 450)",
         R"("colour":["red",1])",
         {"S1", "S2", "S3"},
         0,
         0},
        // A file cut in its last stop ("stops" is the last key written).
        {R"(,"stayMinutes":30,"through":false})"
         "\n  ]\n}",
         "",
         R"({"id":"S3","lat":43.7,"lon":4.85,"name":"Nice","night":false)",
         {"S1", "S2"},
         0,
         1},
    };
    const Trip good = trip_through_valence();
    const std::string good_text = trip_to_json_text(good).value();
    ASSERT_NE(good_text.find(valence), std::string::npos) << good_text;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        TemporaryFolder folder;
        const TripStore store{folder.path()};
        const fs::path path = folder.path() / "ab-1.json";
        const std::string odd_text = with(good_text, c.from, c.to);
        write_file(path, odd_text);
        std::vector<TripLeftOut> left_out;
        std::vector<Trip> trips = list_trip_files(store, &left_out);
        ASSERT_EQ(trips.size(), 1u);
        EXPECT_TRUE(left_out.empty());
        Trip& trip = trips[0];
        EXPECT_EQ(stop_ids(trip), c.stops);
        // What parses but is odd is kept and written back; a text that does not parse is kept
        // whole in a copy, and its damaged item is not written back.
        const bool parses = nlohmann::json::accept(odd_text);
        EXPECT_EQ(trip.kept.bytes.not_json, !parses);
        if (!parses) {
            ASSERT_TRUE(trip.kept.bytes.copy);
            EXPECT_EQ(read_file(trip.kept.bytes.copy->copy), odd_text);
        }
        const bool odd_stop = c.stops.size() == 2;
        EXPECT_EQ(trip.kept.stops.size(), odd_stop && parses ? 1u : 0u);
        EXPECT_EQ(trip.kept.legs.size(), parses ? c.odd_legs : 0u);
        EXPECT_EQ(trip.kept.waiting_legs.size(), c.waiting_legs);
        EXPECT_EQ(trip.legs.size(), 2 - c.odd_legs - c.waiting_legs);

        // A change as the planner makes it: the legs that no longer join two stops go.
        trip.name = "Alps again";
        drop_unused_trip_legs(trip);
        ASSERT_TRUE(write_trip_file(store, trip).has_value());
        const std::string written = read_file(path);
        EXPECT_TRUE(nlohmann::json::accept(written)) << written;
        for (const TripLeg& leg : good.legs) {
            const std::string leg_text =
                print_json(order_json_keys(serialize_trip_leg(leg).value()), JsonLayout::Compact)
                    .value();
            if (c.odd_legs == 0 || leg.from != c.odd_leg_from) {
                EXPECT_NE(written.find(leg_text), std::string::npos) << leg_text;
            }
        }
        const std::string kept =
            compact_json_text(c.kept.empty() ? with(valence, c.from, c.to) : c.kept);
        const std::size_t at = written.find(kept);
        if (!parses) {
            EXPECT_EQ(at, std::string::npos) << written;
        } else {
            ASSERT_NE(at, std::string::npos) << written;
            if (odd_stop) {
                EXPECT_LT(written.find(R"({"id":"S1")"), at);
                EXPECT_GT(written.find(R"({"id":"S3")", at + 1), at + kept.size());
            }
        }
        const std::vector<Trip> again = list_trip_files(store);
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(stop_ids(again[0]), c.stops);
        if (parses) {
            EXPECT_EQ(again[0], trip);
        }
        ASSERT_TRUE(write_trip_file(store, again[0]).has_value());
        EXPECT_EQ(read_file(path), written);

        // Mended by hand, the stop comes back in its place with the legs that join it.
        if (c.kept.empty() && parses) {
            write_file(path, with(written, kept, valence));
            const std::vector<Trip> mended = list_trip_files(store);
            ASSERT_EQ(mended.size(), 1u);
            EXPECT_EQ(stop_ids(mended[0]), (std::vector<std::string>{"S1", "S2", "S3"}));
            EXPECT_TRUE(mended[0].kept.empty());
            EXPECT_TRUE(stop_pairs_without_leg(mended[0]).empty());
        }
    }
}

TEST(TripStore, AMissingFolderListsNothingSilentlyAndEqualTimesKeepTheListingOrder) {
    TemporaryFolder folder;
    EXPECT_TRUE(list_trip_files({folder.path() / "none"}).empty());
    EXPECT_TRUE(log_texts().empty());

    const TripStore store{folder.path()};
    write_file(folder.path() / "min.json",
               R"({"id":"M","name":"m","leaveAt":0,"changed":"2024-06-01T09:30:00+02:00"})");
    const auto trips = list_trip_files(store);
    ASSERT_EQ(trips.size(), 1u);
    EXPECT_EQ(trips[0].changed, at("2024-06-01T07:30:00Z"));
    EXPECT_TRUE(trips[0].stops.empty());
    EXPECT_EQ(trips[0].route, RouteChoice::Faster);
    EXPECT_FALSE(trips[0].first_day.has_value());
}

// Other JSON writers put whole numbers as 4.8e2 or 15.0: such a trip is listed with those numbers,
// and written back with plain integers.
TEST(TripStore, ATripWhoseWholeNumbersAnotherWriterWroteIsListed) {
    TemporaryFolder folder;
    const TripStore store{folder.path()};
    write_file(folder.path() / "other.json",
               R"({"id":"O","name":"Other","leaveAt":4.8e2,"changed":"2024-06-01T07:30:00Z",)"
               R"("stops":[{"id":"S1","name":"Lyon","lat":45.75,"lon":4.85,"leaveAt":4.2E+2,)"
               R"("stayMinutes":15.0},{"id":"S2","name":"Nice","lat":43.7,"lon":7.25,)"
               R"("stayMinutes":-0.0}]})");
    std::vector<TripLeftOut> left_out;
    const auto trips = list_trip_files(store, &left_out);
    EXPECT_TRUE(left_out.empty());
    ASSERT_EQ(trips.size(), 1u);
    const Trip& trip = trips[0];
    EXPECT_EQ(trip.leave_at, 480);
    ASSERT_EQ(trip.stops.size(), 2u);
    EXPECT_EQ(trip.stops[0].leave_at, 420);
    EXPECT_EQ(trip.stops[0].stay_minutes, 15);
    EXPECT_EQ(trip.stops[1].stay_minutes, 0);

    ASSERT_TRUE(write_trip_file(store, trip));
    const auto written = nlohmann::json::parse(read_file(folder.path() / "o.json"));
    EXPECT_EQ(written["leaveAt"].dump(), "480");
    EXPECT_EQ(written["stops"][0]["leaveAt"].dump(), "420");
    EXPECT_EQ(written["stops"][0]["stayMinutes"].dump(), "15");
    EXPECT_EQ(written["stops"][1]["stayMinutes"].dump(), "0");
}

// Another writer puts the trip's id and name after its stops: a text cut inside a stop still shows
// the stops before the cut, the trip named by its file and called as a trip without a name is.
TEST(TripStore, ATripCutInsideAStopThatStandsBeforeItsIdAndNameKeepsTheStopsBeforeTheCut) {
    const std::vector<std::string> stops = {
        R"({"id":"S1","name":"Lyon","lat":45.75,"lon":4.85,"stayMinutes":0})",
        R"({"id":"S2","name":"Valence","lat":44.93,"lon":4.89,"night":true})",
        R"({"id":"S3","name":"Nice","lat":43.7,"lon":7.25,"through":false})"};
    std::string text = R"({"leaveAt":450,"changed":"2024-06-01T07:30:00Z","stops":[)";
    std::vector<std::size_t> starts;
    for (const std::string& stop : stops) {
        if (!starts.empty()) text += ",";
        starts.push_back(text.size());
        text += stop;
    }
    text += R"(],"id":"A1B2","name":"Alps"})";
    {
        TemporaryFolder folder;
        write_file(folder.path() / "a1b2.json", text);
        const auto whole = read_trip_file(TripStore{folder.path()}, folder.path() / "a1b2.json");
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(whole->id, "A1B2");
        EXPECT_EQ(whole->name, "Alps");
    }
    for (std::size_t stop = 0; stop < stops.size(); ++stop) {
        for (std::size_t cut = starts[stop] + 1; cut < starts[stop] + stops[stop].size(); ++cut) {
            SCOPED_TRACE(text.substr(0, cut));
            TemporaryFolder folder;
            const TripStore store{folder.path()};
            write_file(folder.path() / "a1b2.json", text.substr(0, cut));
            std::vector<TripLeftOut> left_out;
            const std::vector<Trip> trips = list_trip_files(store, &left_out);
            EXPECT_TRUE(left_out.empty());
            ASSERT_EQ(trips.size(), 1U);
            const Trip& trip = trips[0];
            EXPECT_EQ(trip.id, "a1b2");
            EXPECT_EQ(trip.name, "New trip");
            EXPECT_EQ(trip.leave_at, 450);
            ASSERT_GE(trip.stops.size(), stop);
            EXPECT_LE(trip.stops.size(), stop + 1);
            for (std::size_t i = 0; i < stop; ++i)
                EXPECT_EQ(trip.stops[i].id, fmt::format("S{}", i + 1));
            // Its next save writes it under its own file, once the cut text is kept in a copy.
            ASSERT_TRUE(trip.kept.bytes.copy && trip.kept.bytes.copy->kept());
            ASSERT_TRUE(write_trip_file(store, trip));
            EXPECT_EQ(read_file(trip.kept.bytes.copy->copy), text.substr(0, cut));
            const auto saved = nlohmann::json::parse(read_file(folder.path() / "a1b2.json"));
            EXPECT_EQ(saved["id"], "a1b2");
            EXPECT_EQ(saved["name"], "New trip");
        }
    }
}

TEST(TripStore, IdsThatAreNoPlainFileNamesNeverBecomePaths) {
    TemporaryFolder folder;
    const TripStore store{folder.path() / "Trips"};
    write_file(folder.path() / "x.json", "keep");
    const std::vector<std::string> ids = {
        "../x", "/tmp/x", "", ".", "..", "a\\b", std::string("a\0b", 3)};
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(trip_file_path(store.folder, id).has_value());
        EXPECT_FALSE(write_trip_file(store, small_trip(id, "2024-06-01T07:30:00Z")).has_value());
        EXPECT_FALSE(remove_trip_file(store, id).has_value());
    }
    EXPECT_EQ(read_file(folder.path() / "x.json"), "keep");
}

// The save's notice shows this text: the user knows the trip's file, not the temporary one.
TEST(TripStore, AFailedWriteNamesTheTripsFile) {
    TemporaryFolder folder;
    const TripStore store{folder.path()};
    for (const auto step : {detail::AtomicWriteStep::Open, detail::AtomicWriteStep::Write,
                            detail::AtomicWriteStep::Sync, detail::AtomicWriteStep::Rename}) {
        detail::fail_atomic_writes_at(step);
        const auto written = write_trip_file(store, small_trip("AB-1", "2024-06-01T07:30:00Z"));
        detail::fail_atomic_writes_at(std::nullopt);
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().text,
                  fmt::format("{}: {}", (folder.path() / "ab-1.json").string(),
                              std::make_error_code(std::errc::io_error).message()));
    }
    EXPECT_TRUE(list_trip_files(store).empty());
}

TEST(TripStore, IdsThatDifferOnlyInCaseDoNotTakeEachOthersFile) {
    TemporaryFolder folder;
    const TripStore store{folder.path()};
    ASSERT_TRUE(write_trip_file(store, small_trip("ABC", "2024-06-01T07:30:00Z")).has_value());
    const auto clash = write_trip_file(store, small_trip("abc", "2024-06-02T07:30:00Z"));
    ASSERT_FALSE(clash.has_value());
    EXPECT_FALSE(remove_trip_file(store, "abc").has_value());
    ASSERT_EQ(list_trip_files(store).size(), 1u);
    EXPECT_EQ(list_trip_files(store)[0].id, "ABC");

    // The trip's own id in any case of its file is written and removed as usual.
    ASSERT_TRUE(write_trip_file(store, small_trip("ABC", "2024-06-03T07:30:00Z")).has_value());
    ASSERT_TRUE(remove_trip_file(store, "ABC").has_value());
    EXPECT_FALSE(fs::exists(folder.path() / "abc.json"));
    EXPECT_TRUE(remove_trip_file(store, "ABC").has_value());
}

TEST(TripStore, ARemovalThatCannotLookAtTheFileFails) {
    TemporaryFolder folder;
    write_file(folder.path() / "Trips", "a file where the folder should be");
    EXPECT_FALSE(remove_trip_file({folder.path() / "Trips"}, "ABC").has_value());
}

TEST(NewRandomId, IsAnUpperCaseVersion4Uuid) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = new_random_id();
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[8], '-');
        EXPECT_EQ(id[13], '-');
        EXPECT_EQ(id[18], '-');
        EXPECT_EQ(id[23], '-');
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string_view("89AB").find(id[19]), std::string_view::npos);
        EXPECT_EQ(id.find_first_of("abcdef"), std::string::npos);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(now_to_the_second().time_since_epoch() % std::chrono::seconds(1),
              std::chrono::nanoseconds(0));
}

}  // namespace
}  // namespace tarnwick::core
