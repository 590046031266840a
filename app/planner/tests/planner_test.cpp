/*
 * Exercises the planner's work on trips, from reading them and the known maps at start-up, through
 * changes to stops, days and settings, to putting days on the send list. Tests place trips
 * directly in the model, where a string of letters describes the stops, and then call the actions.
 * A change goes to the open trip, is saved to that trip's file in the Trips folder and moves the
 * trip to the front of the list; tests look at all three, and at the notices and the log. Start-up
 * tests work the other way round: they write the files first and build the model afterwards.
 */
#include "app/planner/planner.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "app/planner/planner_actions.hpp"
#include "app/planner/planner_send.hpp"
#include "app/test_support/log_capture.hpp"
#include "core/planning_maps_store.hpp"
#include "core/store_file.hpp"
#include "core/text.hpp"
#include "core/trip_store.hpp"
#include "device/tests/gps_fixtures.hpp"
#include "roads/tests/test_maps.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using device::testing::read_file;
using device::testing::TempFolder;
using device::testing::write_file;

core::TripStop stop(std::string id, double lat, bool night = false) {
    core::TripStop made;
    // The name is copied before the id is moved from; the other way round it would be taken from a
    // moved-from string.
    made.name = id;
    made.id = std::move(id);
    made.lat = lat;
    // Every stop made here has the same longitude, so stops differ in latitude alone and lie on
    // one north-south line.
    made.lon = 5.0;
    made.night = night;
    return made;
}

// The ids of the trips, in the model's order.
std::vector<std::string> trip_ids(const AppModel& model) {
    std::vector<std::string> ids;
    for (const auto& trip : model.planner.trips)
        ids.push_back(trip.id);
    return ids;
}

// Holds a model built over an empty temporary folder. The helpers fill the model's trip list
// themselves and write no files, so a trip has no file until an action saves it.
class Planner : public ::testing::Test {
  protected:
    void SetUp() override {
        model = build_app_model(read_settings_file(settings_path), folder.path());
    }

    // A trip of stops named by the letters, 0.1 degree apart; upper case marks a night.
    core::Trip& add_trip(std::string id, std::string_view stops) {
        core::Trip trip;
        trip.id = id;
        trip.name = "Trip " + id;
        double lat = 45;
        // For example, "aBc" gives a at 45, b at 45.1 as a night stop, and c at 45.2. The id and
        // name are the lower-case letter, so tests look the night stop up as "b".
        for (const char c : stops) {
            trip.stops.push_back(stop(std::string(1, static_cast<char>(std::tolower(c))), lat,
                                      std::isupper(static_cast<unsigned char>(c)) != 0));
            lat += 0.1;
        }
        model.planner.trips.push_back(std::move(trip));
        // The reference points into the list and holds only until trips are added, removed or put
        // in another order.
        return model.planner.trips.back();
    }
    core::Trip& open(std::string id, std::string_view stops) {
        core::Trip& trip = add_trip(id, stops);
        open_trip(model, trip.id);
        return trip;
    }
    // Needs an open trip, since the result is used unchecked.
    const core::Trip& open_one() const { return *find_open_trip(model); }
    std::vector<std::string> stop_names() const {
        std::vector<std::string> names;
        for (const auto& s : open_one().stops)
            names.push_back(s.name);
        return names;
    }
    const core::TripStop& stop_named(std::string_view id) const {
        // Looks by id, which stays the same when a stop is renamed, and expects the stop to exist.
        return *std::ranges::find(open_one().stops, id, &core::TripStop::id);
    }

    testing::LogSinceMark log;
    TempFolder folder;
    fs::path settings_path = folder / "settings.json";
    AppModel model;
};

// ---- start-up ----

class PlannerStartUp : public Planner {
  protected:
    // Fetches the test map but does not build the model, so that a test can lay out maps, trips
    // and settings before start() reads them.
    void SetUp() override {
        const auto& built = roads::testing::small_test_map();
        ASSERT_TRUE(built) << built.error();
        map = &*built;
    }
    fs::path bundle_copy(const fs::path& to) {
        fs::create_directories(to);
        fs::copy(map->bundle, to, fs::copy_options::recursive);
        return to;
    }
    // Runs start-up in its order: the settings are on disk before the model is built from them,
    // and the model exists before maps and trips are restored into it. Calling it again begins
    // with a fresh model, which lets one test go through several start-ups.
    void start(std::string_view settings) {
        write_file(settings_path, settings);
        Planner::SetUp();
        restore_planner_state(model, folder / "Maps", garmin_folders);
    }
    std::string setting_text() const { return read_file(settings_path); }

    const roads::testing::TestMap* map = nullptr;
    std::vector<fs::path> garmin_folders{folder / "Garmin"};
};

TEST_F(PlannerStartUp, AStalePlanMapIsReplacedByTheFirstUsableMapAndInstalledMapsAreAddedOnce) {
    const core::PlanningMapsStore store{folder / "Maps"};
    const auto known =
        core::add_planning_map_from_path(store, bundle_copy(folder / "Downloads/Alps.gmap"));
    ASSERT_TRUE(known) << known.error();
    const fs::path installed = bundle_copy(folder / "Garmin/Pyrenees.gmap");
    // The same bundle as the known map, reached through a link: not offered again.
    fs::create_symlink(folder / "Downloads/Alps.gmap", folder / "Garmin/Alps link.gmap");

    start(R"({"planMap": "gone", "planEnlarged": true})");

    // Alps from the stored list and Pyrenees found in the Garmin folder; counting the link as a
    // map would make three.
    ASSERT_EQ(model.planner.planning_maps.size(), 2u);
    const core::PlanningMap& added = model.planner.planning_maps[1];
    EXPECT_EQ(added.path, installed.string());
    // An installed map counts as answered, so the user is not asked where it should be kept.
    EXPECT_TRUE(added.keep_answered);
    EXPECT_EQ(model.planner.plan_map, known->id);
    // The replacement has to reach the settings file too, or the next start would meet the stale
    // id again.
    EXPECT_NE(setting_text().find("\"planMap\": \"" + known->id + "\""), std::string::npos);
    EXPECT_TRUE(model.planner.enlarged);
    EXPECT_EQ(model.planner.map_status.size(), 2u);
    EXPECT_NE(
        log.text().find("planning: found the map " + added.name + " at " + installed.string()),
        std::string::npos);
    EXPECT_EQ(log.text().find("Alps link"), std::string::npos) << log.text();
}

TEST_F(PlannerStartUp, WithoutMapsThereIsNoMapToPlanOnAndTheSettingIsNull) {
    start(R"({"planMap": "gone"})");
    EXPECT_FALSE(model.planner.plan_map);
    // The unknown id is not left in the file: with no map to put in its place, null is written.
    EXPECT_NE(setting_text().find("\"planMap\": null"), std::string::npos) << setting_text();
    EXPECT_FALSE(model.planner.enlarged);
}

TEST_F(PlannerStartUp, TripsComeLatestChangedFirst) {
    core::Trip older = make_new_trip("Older");
    // An hour keeps the two change times clearly apart, however quickly the trips are made.
    older.changed -= std::chrono::hours(1);
    const core::Trip newer = make_new_trip("Newer");
    const core::TripStore store{folder / "Trips"};
    ASSERT_TRUE(core::write_trip_file(store, older));
    ASSERT_TRUE(core::write_trip_file(store, newer));
    start("{}");
    EXPECT_EQ(trip_ids(model), (std::vector{newer.id, older.id}));
}

// A stop that does not read is told, and stays in its place in the file through the trip's
// changes; a file that holds no trip is told and left as it is.
TEST_F(PlannerStartUp, WhatOfTheTripsDoesNotReadIsToldAndKeptInTheirFiles) {
    core::Trip trip = make_new_trip("Alps");
    trip.stops = {stop("a", 45), stop("b", 45.5), stop("c", 46)};
    const core::TripStore store{folder / "Trips"};
    ASSERT_TRUE(core::write_trip_file(store, trip));
    const fs::path path = *core::trip_file_path(store.folder, trip.id);
    // A latitude above 90 is not on the globe, so this one stop is refused, while the text around
    // it is still JSON and the rest of the trip reads.
    const std::string odd = R"("lat":95.5)";
    std::string text = read_file(path);
    text.replace(text.find(R"("lat":45.5)"), odd.size() - 1, odd);
    write_file(path, text);
    const fs::path broken = folder / "Trips/broken.json";
    // Cut off in the middle of an object, so nothing of it can be read as a trip.
    write_file(broken, R"({"id":"X","name":)");

    start("{}");
    ASSERT_EQ(model.planner.trips.size(), 1u);
    ASSERT_EQ(model.planner.trips[0].stops.size(), 2u);
    ASSERT_TRUE(model.notice);
    // Both troubles share one notice; a second one queued behind it would fail here.
    EXPECT_TRUE(model.notices_waiting.empty());
    EXPECT_EQ(model.notice->text,
              fmt::format("2 trips in {} could not be read whole: {} (no trip), {} (1 stop); what "
                          "could not be read is left out of the trips and kept in the files as it "
                          "is.",
                          store.folder.string(), core::shown_name("broken.json"),
                          core::shown_name("Alps")));

    open_trip(model, trip.id);
    // A save writes the trip from the model, which holds only a and c. The refused stop must be
    // put back between them, not lost or moved to the end, as the positions checked below show.
    apply_trip_change(model, [](core::Trip& changed) { changed.name = "Alps again"; });
    const std::string written = read_file(path);
    const std::size_t at = written.find(odd);
    ASSERT_NE(at, std::string::npos) << written;
    EXPECT_LT(written.find(R"({"id":"a")"), at);
    EXPECT_GT(written.find(R"({"id":"c")"), at);
    // Saving one trip must not touch the file of another that could not be read.
    EXPECT_EQ(read_file(broken), R"({"id":"X","name":)");
}

// A trip whose text is not JSON as it stands is written over by its next save: what of it did not
// read is told with the copy it is kept in, never as kept in the file.
TEST_F(PlannerStartUp, ATripThatIsNotJsonIsToldWithTheCopyItIsKeptIn) {
    core::Trip trip = make_new_trip("Alps");
    trip.stops = {stop("a", 45), stop("b", 45.5)};
    const core::TripStore store{folder / "Trips"};
    ASSERT_TRUE(core::write_trip_file(store, trip));
    const fs::path path = *core::trip_file_path(store.folder, trip.id);
    std::string text = read_file(path);
    // Swaps the comma after the latitude for a space. Both pieces are 11 characters long, so
    // nothing else shifts, but the text is no longer JSON.
    text.replace(text.find(R"("lat":45.5,)"), 11, R"("lat":45.5 )");
    write_file(path, text);

    start("{}");
    // The trip is still recovered despite the broken text, so the user keeps it and is told of the
    // one item left out.
    ASSERT_EQ(model.planner.trips.size(), 1u);
    ASSERT_TRUE(model.notice);
    const fs::path copy = fs::path(path) += ".unreadable";
    EXPECT_EQ(model.notice->text,
              fmt::format("1 other item of the trip {} in {} could not be read and is left out of "
                          "it; the text as it was read is kept whole as {}.",
                          core::shown_name("Alps"), path.string(), copy.string()));
    EXPECT_EQ(model.notice->copy_path, copy.string());
    // The copy is compared with the whole text as it was read, including the parts that did read.
    EXPECT_EQ(read_file(copy), text);
}

// However many trips are damaged, start-up tells them in one notice: the one's own words when it
// is alone, else their count and the first three.
TEST_F(PlannerStartUp, DamagedTripsAreToldInOneNotice) {
    const struct {
        std::size_t broken;  // files that hold no trip
        std::size_t partly;  // trips with a stop that does not read
        std::string starts;
        // The words in braces are filled in below, once the folder and the shown names are known.
        // Only the start and end are compared, because the single-file notice has a reason in
        // brackets between them.
        std::string ends;
    } cases[] = {
        {1, 0, "{folder}/broken 0.json held no trip that could be read (",
         "), so it is left out of the trips; the file is left as it is."},
        {0, 1, "1 stop of the trip {trip 0} in {folder}/t0.json could not be read",
         "; it is kept in the file as it is."},
        {1, 1,
         "2 trips in {folder} could not be read whole: {broken 0} (no trip), {trip 0} (1 stop);",
         " kept in the files as it is."},
        {2, 3,
         "5 trips in {folder} could not be read whole: {broken 0} (no trip), {broken 1} (no trip), "
         "{trip 2} (1 stop) and 2 more;",
         " kept in the files as it is."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.starts);
        const core::TripStore store{folder / "Trips"};
        // Clears the files of the case before, which would otherwise be counted again.
        fs::remove_all(store.folder);
        for (std::size_t i = 0; i < c.partly; ++i) {
            core::Trip trip = make_new_trip(fmt::format("Trip {}", i));
            trip.id = fmt::format("T{}", i);
            // Later numbers get later change times, and trips come latest first. With two broken
            // files and three partly read trips the notice thus names broken 0, broken 1 and trip
            // 2, and sums up the remaining two as "2 more".
            trip.changed += std::chrono::minutes(i);
            trip.stops = {stop("a", 45), stop("b", 46)};
            ASSERT_TRUE(core::write_trip_file(store, trip));
            const fs::path path = *core::trip_file_path(store.folder, trip.id);
            std::string text = read_file(path);
            // Moves the second stop to latitude 96, out of range, so that just this stop fails to
            // read. The piece replaced is 8 characters long, as is the new one.
            text.replace(text.find(R"("lat":46)"), 8, R"("lat":96)");
            write_file(path, text);
        }
        for (std::size_t i = 0; i < c.broken; ++i)
            write_file(store.folder / fmt::format("broken {}.json", i), "[");
        start("{}");
        std::string expected_start = c.starts;
        const auto put = [&](std::string_view from, const std::string& to) {
            // Searches from the beginning after each replacement, so the new text must not contain
            // the old, or the loop would not end.
            for (std::size_t at; (at = expected_start.find(from)) != std::string::npos;)
                expected_start.replace(at, from.size(), to);
        };
        put("{folder}", store.folder.string());
        // Numbers 0 to 2 cover the highest ones used in the table, which are broken 1 and trip 2.
        for (std::size_t i = 0; i < 3; ++i) {
            put(fmt::format("{{broken {}}}", i),
                core::shown_name(fmt::format("broken {}.json", i)));
            put(fmt::format("{{trip {}}}", i), core::shown_name(fmt::format("Trip {}", i)));
        }
        ASSERT_TRUE(model.notice);
        EXPECT_TRUE(model.notices_waiting.empty());
        EXPECT_TRUE(model.notice->text.starts_with(expected_start)) << model.notice->text;
        EXPECT_TRUE(model.notice->text.ends_with(c.ends)) << model.notice->text;
    }
}

// ---- the shared steps of a trip change ----

TEST_F(Planner, AChangedTripIsSavedAndMovesFirstWhileTheOthersMoveDownByOne) {
    for (const auto* id : {"A", "B", "C"})
        add_trip(id, "ab");
    // Opened last, D stands at the end, so the change has to carry it past the three others. They
    // must keep their order, which swapping D with A would not do.
    open("D", "ab");
    apply_trip_change(model, [](core::Trip& trip) { trip.name = "Renamed"; });
    EXPECT_EQ(trip_ids(model), (std::vector<std::string>{"D", "A", "B", "C"}));
    // The file is named after the id in lower case: D is saved as d.json.
    const auto saved = core::read_trip_file(model.planner.trip_store, folder / "Trips/d.json");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->name, "Renamed");
    EXPECT_EQ(*saved, model.planner.trips.front());

    // A change to the trip that is already first leaves the order as it is.
    apply_trip_change(model, [](core::Trip&) {});
    EXPECT_EQ(trip_ids(model), (std::vector<std::string>{"D", "A", "B", "C"}));
}

// Another program (a sync client, a second copy of the program) writes the open trip's file: the
// next change is made to the trip as the file holds it then, so that neither the stop it added
// nor the user's change is lost, and the user is told. Deleting the trip after another such write
// keeps what it wrote in a copy.
TEST_F(Planner, ChangesAreMadeToTheTripAsAnotherProgramLeftItsFile) {
    open("D", "ab");
    // A change that alters nothing is still saved, which creates the file the other program then
    // writes to.
    apply_trip_change(model, [](core::Trip&) {});
    const fs::path file = folder / "Trips/d.json";
    // Plays the other program: it reads the file as it is now, changes the trip, writes it beside
    // the folder and renames it into place, so the file is replaced in one step. It returns the
    // text written, for comparing with the copy kept later.
    const auto write_behind = [&](const std::function<void(core::Trip&)>& change) {
        core::Trip theirs = *core::read_trip_file(core::TripStore{file.parent_path()}, file);
        change(theirs);
        write_file(folder / "d.json.sync", *core::trip_to_json_text(theirs));
        fs::rename(folder / "d.json.sync", file);
        return *core::trip_to_json_text(theirs);
    };
    // Looks through the shown notice and the waiting ones, since the message may be queued behind
    // another.
    const auto told = [&](std::string_view words) {
        std::vector<std::string> texts;
        if (model.notice) texts.push_back(model.notice->text);
        for (const Notice& waiting : model.notices_waiting)
            texts.push_back(waiting.text);
        return std::ranges::any_of(texts, [&](const std::string& text) {
            return text.starts_with(file.string() + " was changed by another program") &&
                   text.find(words) != std::string::npos;
        });
    };
    write_behind([](core::Trip& theirs) { theirs.stops.push_back(stop("c", 46)); });

    rename_trip_stop(model, "a", "Home");
    // Both changes survive: c came from the file, Home from the rename. Saving the model's old
    // trip over the file would have lost c.
    EXPECT_EQ(stop_names(), (std::vector<std::string>{"Home", "b", "c"}));
    const auto saved = core::read_trip_file(core::TripStore{file.parent_path()}, file);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, open_one());
    EXPECT_TRUE(
        told("what it holds now is read again, and your change is made to the trip it "
             "holds."));

    const std::string theirs = write_behind([](core::Trip& trip) { trip.name = "Their name"; });
    delete_trip_file(model, "D");
    EXPECT_TRUE(model.planner.trips.empty());
    EXPECT_FALSE(fs::exists(file));
    // The planner had not read this last write, so the text is kept under the file's name with
    // .other added before the trip goes.
    EXPECT_EQ(read_file(fs::path(file) += ".other"), theirs);
    EXPECT_TRUE(told("and the trip is deleted."));
}

TEST_F(Planner, TheChosenDayIsClampedByEveryChange) {
    struct Case {
        std::string_view stops;
        std::uint64_t chosen;
        std::uint64_t after;
    };
    // Nights at b and c split "aBCd" into three days, so 7 becomes 3 and 0 becomes 1. A trip
    // without stops has no day at all, yet the stored number still comes to rest at 1.
    for (const Case& c : {Case{"aBCd", 7, 3}, Case{"aBCd", 0, 1}, Case{"", 5, 1}}) {
        SCOPED_TRACE(c.stops);
        model.planner.trips.clear();
        open("T", c.stops);
        model.planner.selected_day = c.chosen;
        if (!c.stops.empty()) {
            // A number out of range already gives a valid day when it is read; the change that
            // follows brings the stored number itself into range.
            EXPECT_EQ(selected_plan_day(model)->number, std::clamp<std::uint64_t>(c.chosen, 1, 3));
        } else {
            EXPECT_FALSE(selected_plan_day(model));
        }
        apply_trip_change(model, [](core::Trip&) {});
        EXPECT_EQ(model.planner.selected_day, c.after);
    }
}

TEST_F(Planner, ASaveThatFailsKeepsTheOldFileWholeAndTheChangeInMemory) {
    open("T", "ab");
    apply_trip_change(model, [](core::Trip& trip) { trip.name = "First"; });
    const std::string before = read_file(folder / "Trips/t.json");
    // A folder where the part file goes makes the write fail before the old file is touched.
    fs::create_directories(core::part_sibling(folder / "Trips/t.json"));
    add_trip("U", "ab");
    // Puts U in front, so that T moving to the front after the failed save can be seen.
    std::ranges::rotate(model.planner.trips, model.planner.trips.begin() + 1);
    log.mark();

    apply_trip_change(model, [](core::Trip& trip) { trip.name = "Second"; });

    // The failed save leaves the first version readable on disk while the model goes on with the
    // second, and the notice tells the user that the two differ.
    EXPECT_EQ(read_file(folder / "Trips/t.json"), before);
    EXPECT_EQ(model.planner.trips.front().name, "Second");
    ASSERT_TRUE(model.notice);
    EXPECT_TRUE(model.notice->is_error);
    EXPECT_TRUE(model.notice->text.starts_with("The trip could not be saved: "))
        << model.notice->text;
    EXPECT_NE(log.text().find("ERROR planning: could not save the trip Second: "),
              std::string::npos);
}

TEST_F(Planner, WithoutAnOpenTripNothingChanges) {
    add_trip("A", "ab");
    // An id that matches no trip has to behave like no open trip at all.
    model.planner.open_trip = "gone";
    const auto before = model.planner.trips;
    apply_trip_change(model, [](core::Trip& trip) { trip.name = "x"; });
    set_stop_leave_time(model, "a", 10);
    EXPECT_EQ(model.planner.trips, before);
    // Even the Trips folder is not created, which shows that no save was attempted.
    EXPECT_FALSE(fs::exists(folder / "Trips"));
}

// ---- stop actions ----

TEST_F(Planner, LeavingTimesAndStaysAreClamped) {
    open("T", "ab");
    struct Case {
        std::int64_t given;
        std::int64_t leave;
        std::int64_t stay;
    };
    // Leaving times are held to 0 to 1425 and stays to 0 to 720 minutes. The value 1000 fits the
    // first range but not the second, so it shows that the limits are separate; the lowest 64-bit
    // number checks the extreme below zero.
    for (const Case& c : {Case{1500, 1425, 720}, Case{-30, 0, 0}, Case{1000, 1000, 720},
                          Case{std::numeric_limits<std::int64_t>::min(), 0, 0}}) {
        SCOPED_TRACE(c.given);
        set_stop_leave_time(model, "a", c.given);
        set_stop_stay_minutes(model, "a", c.given);
        EXPECT_EQ(stop_named("a").leave_at, c.leave);
        EXPECT_EQ(stop_named("a").stay_minutes, c.stay);
    }
}

TEST_F(Planner, NightsAndPassThroughsExcludeEachOtherAndNeverTouchTheEnds) {
    add_trip("Other", "ab");
    open("T", "abcd");
    toggle_stop_through(model, "b");
    // Turning the night on clears the pass-through set just before, and the toggle further down
    // does the reverse; a stop is never both.
    toggle_stop_night(model, "b");
    EXPECT_TRUE(stop_named("b").night);
    EXPECT_FALSE(stop_named("b").through);
    EXPECT_EQ(model.planner.selected_day, 1u);
    toggle_stop_through(model, "b");
    EXPECT_FALSE(stop_named("b").night);
    EXPECT_TRUE(stop_named("b").through);

    toggle_stop_night(model, "c");
    EXPECT_EQ(model.planner.selected_day, 1u) << "a night stop belongs to the day it ends";
    model.planner.trips.back().changed = {};
    // Brings Other to the front, so the check after the loop can tell whether T was moved there
    // again.
    std::ranges::rotate(model.planner.trips, model.planner.trips.begin() + 1);
    const std::uint64_t fit = model.planner.fit_number;
    for (const auto* end : {"a", "d"}) {
        toggle_stop_night(model, end);
        toggle_stop_through(model, end);
        EXPECT_FALSE(stop_named(end).night);
        EXPECT_FALSE(stop_named(end).through);
    }
    EXPECT_EQ(model.planner.trips.front().id, "T") << "still saved and put first";
    // The loop makes four calls, but only two of them raise the number.
    EXPECT_EQ(model.planner.fit_number, fit + 2);
}

TEST_F(Planner, NewStopsAreNamedAndGoBeforeTheNightThatEndsTheChosenDay) {
    model.tab = Tab::ToSend;
    open("T", "");
    // Set again after opening the trip, so the tab is not PLAN whatever opening did to it.
    model.tab = Tab::ToSend;
    add_stop_to_trip(model, 45, 5);
    EXPECT_TRUE(open_one().stops.empty()) << "only on the PLAN tab";
    model.tab = Tab::Plan;
    for (int i = 0; i < 3; ++i)
        add_stop_to_trip(model, 45 + i, 5);
    // The first stop of an empty trip is called Start. After that the number is how many stops
    // there were before: one gives Place 1, two give Place 2.
    EXPECT_EQ(stop_names(), (std::vector<std::string>{"Start", "Place 1", "Place 2"}));
    EXPECT_EQ(model.planner.editing_stop, open_one().stops.back().id);

    model.planner.trips.clear();
    open("N", "abC");
    // With three stops the next name would be Place 3. Giving that name to b beforehand forces the
    // search on to the next free number.
    rename_trip_stop(model, "b", "Place 3");
    add_stop_to_trip(model, 40, 5);
    EXPECT_EQ(stop_names().back(), "Place 4") << "3 is taken";

    // Day 1 of a two-day trip: the new stop ends up just before the night that ends it.
    model.planner.trips.clear();
    open("D", "aBc");
    add_stop_to_trip(model, 40, 5);
    EXPECT_EQ(stop_names(), (std::vector<std::string>{"a", "Place 3", "b", "c"}));
    EXPECT_EQ(model.planner.selected_day, 1u);
    // Day 2 is the last and has no night to end it, so the next stop goes to the end of the trip.
    // Choosing a day also closes the stop being edited.
    select_plan_day(model, 2);
    EXPECT_FALSE(model.planner.editing_stop);
    add_stop_to_trip(model, 41, 5);
    EXPECT_EQ(stop_names().back(), "Place 4");
    EXPECT_EQ(model.planner.selected_day, 2u);
}

TEST_F(Planner, APlaceNamesItsStopTrimmedAndCut) {
    model.tab = Tab::Plan;
    struct Case {
        std::optional<std::string> given;
        std::string name;
    };
    const std::string long_name(100, 'x');
    // Covers trimming, which includes the no-break space and the line break, the limit of 80, and
    // the numbered name used when the given one is blank or absent. The last case counts
    // characters, not bytes: the accented letter takes two bytes in UTF-8, yet 79 more letters
    // still fit.
    for (const Case& c : {Case{" \u00a0 Col du Galibier\n", "Col du Galibier"},
                          Case{long_name, long_name.substr(0, 80)}, Case{"  ", "Place 1"},
                          Case{std::nullopt, "Place 1"},
                          Case{"\u00e9" + long_name, "\u00e9" + long_name.substr(0, 79)}}) {
        SCOPED_TRACE(c.name);
        model.planner.trips.clear();
        open("T", "a");
        add_named_place_to_trip(model, 46, 6, c.given);
        EXPECT_EQ(stop_names().back(), c.name);
    }
}

TEST_F(Planner, MovingAndRemovingStopsClearTheEndsFlags) {
    open("T", "aBc");
    model.planner.editing_stop = "b";
    move_stop_in_trip(model, "a", -1);
    // A step beyond the end is refused and not shortened to the last place; otherwise a would have
    // ended up behind c.
    move_stop_in_trip(model, "a", std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(stop_names(), (std::vector<std::string>{"a", "b", "c"}));
    move_stop_in_trip(model, "b", 1);
    EXPECT_EQ(stop_names(), (std::vector<std::string>{"a", "c", "b"}));
    // Moving b to the end makes it the place of arrival, which cannot be a night stop, so its flag
    // is dropped.
    EXPECT_FALSE(stop_named("b").night);

    model.planner.trips.clear();
    open("R", "aBcd");
    toggle_stop_through(model, "c");
    model.planner.editing_stop = "c";
    const std::uint64_t fit = model.planner.fit_number;
    // Removing d makes c the last stop and removing a makes b the first. Each new end loses its
    // flag: c its pass-through, b its night.
    remove_stop_from_trip(model, "d");
    remove_stop_from_trip(model, "a");
    EXPECT_EQ(stop_names(), (std::vector<std::string>{"b", "c"}));
    EXPECT_FALSE(stop_named("b").night);
    EXPECT_FALSE(stop_named("c").through);
    // Removing other stops leaves the one being edited alone; only removing c itself closes it.
    EXPECT_EQ(model.planner.editing_stop, "c");
    remove_stop_from_trip(model, "c");
    EXPECT_FALSE(model.planner.editing_stop);
    EXPECT_EQ(model.planner.fit_number, fit + 3);
}

TEST_F(Planner, SplittingByHoursOfDrivingPlacesTheNights) {
    core::Trip& trip = open("T", "abcd");
    for (std::size_t i = 1; i < trip.stops.size(); ++i) {
        const std::vector<core::Position> line{{trip.stops[i - 1].lat, 5.0},
                                               {trip.stops[i].lat, 5.0}};
        // Each leg takes three hours. The legs are added straight to the model's trip, through the
        // reference from open(), which is still good because the list has not changed.
        trip.legs.push_back(
            core::make_trip_leg(trip.stops[i - 1], trip.stops[i], 10000, 3 * 3600.0, line, "Map"));
    }
    // Two legs make 6 hours, more than 4, so there is a night after each leg but the last, and
    // three days.
    split_trip_into_days(model, 4);
    EXPECT_EQ(core::plan_trip_days(open_one()).size(), 3u);
    // Now two legs fit into 7 hours but three, at 9, do not, so two days remain. The nights of the
    // first split must be taken away for this to come out.
    split_trip_into_days(model, 7);
    EXPECT_EQ(core::plan_trip_days(open_one()).size(), 2u);
    EXPECT_EQ(open_one().legs.size(), 3u);
}

TEST_F(Planner, NewTripsAndTheirSettings) {
    // Each value is one to be corrected: a blank name, a day that February does not have, and a
    // leaving time past the limit. The trip is made all the same, with a default name, no first
    // day and 1425.
    create_trip(model, "  ", "2025-02-30", 2000);
    const core::Trip& made = open_one();
    EXPECT_EQ(made.name, "New trip");
    EXPECT_FALSE(made.first_day);
    EXPECT_EQ(made.leave_at, 1425);
    EXPECT_EQ(model.tab, Tab::Plan);
    EXPECT_NE(log.text().find("ERROR planning: the first day 2025-02-30 is not a date: "),
              std::string::npos);
    EXPECT_TRUE(fs::exists(core::trip_file_path(folder / "Trips", made.id).value()));

    change_trip_settings(model, {" Alps ", std::optional<std::string>("2025-07-01"), 480, true});
    EXPECT_EQ(open_one().name, "Alps");
    EXPECT_EQ(open_one().first_day, "2025-07-01");
    EXPECT_EQ(open_one().route, core::RouteChoice::Shorter);
    // The line carries the old name although the same call renames the trip to Alps.
    EXPECT_NE(log.text().find("planning: New trip: the shortest way"), std::string::npos);
    log.mark();
    // An absent value means leave as it is. The route is already the shorter one, so asking for it
    // again changes nothing and logs nothing.
    change_trip_settings(model, {std::nullopt, std::nullopt, std::nullopt, true});
    EXPECT_EQ(open_one().first_day, "2025-07-01");
    EXPECT_EQ(log.text(), "");
    // The outer optional is set and the inner one is empty, which means remove the first day; an
    // absent outer one would have kept it. The empty name is ignored, so the trip stays Alps.
    change_trip_settings(model, {"", std::optional<std::optional<std::string>>(std::in_place),
                                 std::nullopt, std::nullopt});
    EXPECT_FALSE(open_one().first_day);
    EXPECT_EQ(open_one().name, "Alps");
}

TEST_F(Planner, DeletingTheOpenTripClosesItAndRemovesItsFile) {
    create_trip(model, "Gone", std::nullopt, 450);
    const std::string id = open_one().id;
    // Set by hand, so that the delete has something to reset: both belong to the open trip and
    // must not outlive it.
    model.planner.routing = true;
    model.planner.editing_stop = "x";
    delete_trip_file(model, id);
    EXPECT_TRUE(model.planner.trips.empty());
    EXPECT_FALSE(model.planner.open_trip);
    EXPECT_FALSE(model.planner.editing_stop);
    EXPECT_FALSE(model.planner.routing);
    EXPECT_TRUE(device::testing::names_in(folder / "Trips").empty());
}

// A folder where the trip's file should be cannot be removed: the trip stays, open, and the user
// is told, rather than finding it back at the next start.
TEST_F(Planner, ATripWhoseFileCannotBeDeletedStaysListedAndSaysSo) {
    create_trip(model, "Stuck", std::nullopt, 450);
    const std::string id = open_one().id;
    const fs::path file = core::trip_file_path(folder / "Trips", id).value();
    fs::remove(file);
    // The folder needs something inside, because fs::remove would delete an empty one and the
    // delete would succeed.
    fs::create_directories(file / "inside");
    log.mark();
    delete_trip_file(model, id);
    ASSERT_EQ(model.planner.trips.size(), 1u);
    EXPECT_EQ(model.planner.trips[0].id, id);
    EXPECT_EQ(model.planner.open_trip, id);
    ASSERT_TRUE(model.notice);
    EXPECT_TRUE(model.notice->is_error);
    EXPECT_TRUE(model.notice->text.starts_with("The trip \u2068Stuck\u2069 could not be deleted: "))
        << model.notice->text;
    EXPECT_NE(log.text().find("ERROR planning: could not delete a trip: "), std::string::npos);
    EXPECT_TRUE(fs::is_directory(file / "inside"));
}

// ---- days on the send list ----

class PlannerSend : public Planner {
  protected:
    // The names in list order, so that comparing them checks the order of the days too.
    std::vector<std::string> outbox_names() const {
        std::vector<std::string> names;
        for (const auto& route : model.outbox_routes)
            names.push_back(route.name);
        return names;
    }
};

TEST_F(PlannerSend, EachDayBecomesATickedRouteNamedAfterItsEnds) {
    // Nights at b and c give three days. The end stops get real names to show that a route is
    // named after stop names and carries a day number when there are several days.
    core::Trip& trip = open("T", "aBCd");
    trip.stops[0].name = "Lyon";
    trip.stops[3].name = "Nice";
    model.tab = Tab::Plan;
    put_trip_days_on_send_list(model);
    EXPECT_EQ(outbox_names(),
              (std::vector<std::string>{"Day 1 Lyon - b", "Day 2 b - c", "Day 3 c - Nice"}));
    EXPECT_EQ(model.tab, Tab::ToSend);
    // Three routes are added, but only the first is selected.
    EXPECT_EQ(model.selection, std::set{ItemKey::outbox_route(model.outbox_routes[0].id)});
    EXPECT_EQ(model.notice->text, "3 days are on the list to send, each as a route of its own.");
    EXPECT_NE(log.text().find("planning: 3 days of Trip T put on the list to send"),
              std::string::npos);
    for (const auto& route : model.outbox_routes) {
        EXPECT_TRUE(route.ticked);
        EXPECT_EQ(route.origin, "Trip T");
        // The trip has no legs at all here, and still each route is made from a line.
        EXPECT_TRUE(std::holds_alternative<FromLine>(route.made_from));
    }

    model.outbox_routes.clear();
    model.planner.trips.clear();
    core::Trip& one = open("O", "ad");
    one.stops[0].name = "Lyon";
    one.stops[1].name = "Nice";
    put_trip_days_on_send_list(model);
    // The same day is added twice on purpose. A trip of one day has no day number in the name, so
    // the second route gets a 2 at the end to keep the names apart, and the selection moves to it.
    put_trip_days_on_send_list(model);
    EXPECT_EQ(outbox_names(), (std::vector<std::string>{"Lyon - Nice", "Lyon - Nice 2"}));
    EXPECT_EQ(model.notice->text, "The day is on the list to send, as a route.");
    EXPECT_EQ(model.selection, std::set{ItemKey::outbox_route(model.outbox_routes[1].id)});
}

TEST_F(PlannerSend, DaysWithoutALineAreLeftOutAndAnEmptyTripSaysSo) {
    model.tab = Tab::Plan;
    open("T", "a");
    put_trip_days_on_send_list(model);
    EXPECT_TRUE(model.outbox_routes.empty());
    // With nothing added the user stays on the PLAN tab, where the missing place can be put in.
    EXPECT_EQ(model.tab, Tab::Plan);
    ASSERT_TRUE(model.notice);
    EXPECT_TRUE(model.notice->is_error);
    EXPECT_EQ(model.notice->text,
              "There is nothing to send yet: a day needs a place to start and a place to end.");

    // Day 2's only leg has a line of one point.
    model.planner.trips.clear();
    core::Trip& trip = open("U", "aBCd");
    const std::vector<core::Position> dot{{trip.stops[1].lat, 5.0}};
    // The leg runs from b to c, which is the whole of day 2. Days 1 and 3 have no leg and still
    // become routes, so two of the three days are listed, and the notice counts those two.
    trip.legs.push_back(core::make_trip_leg(trip.stops[1], trip.stops[2], 10, 60.0, dot, "Map"));
    log.mark();
    put_trip_days_on_send_list(model);
    EXPECT_EQ(model.outbox_routes.size(), 2u);
    EXPECT_EQ(model.notice->text, "2 days are on the list to send, each as a route of its own.");
    // The notice gives only the number of days added; which day was left out, and why, is found in
    // the log.
    EXPECT_NE(log.text().find("ERROR planning: day 2 of Trip U has a line of 1 points, too few "
                              "for a route; it is not put on the list to send"),
              std::string::npos)
        << log.text();
}

}  // namespace
}  // namespace tarnwick::app
