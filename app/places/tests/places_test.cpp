/*
 * Drives the saved places through the same entry the page uses, apply_places_request, with a fixed
 * clock and a temporary folder for each test. Most tests make a few places, send requests and
 * compare the list in memory with places.json read back or with its raw text. Calling start again
 * builds a new model over the same folder and so plays a restart, after which
 * restore_planner_state reads the places. The later tests damage the file or make writes fail, and
 * check what is read, what the user is told and what stays on disk.
 */
#include "app/places/places.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "app/planner/place_search.hpp"
#include "app/planner/planner.hpp"
#include "app/test_support/log_capture.hpp"
#include "app/test_support/plan_fixtures.hpp"
#include "app/test_support/settled_model.hpp"
#include "core/places_store.hpp"
#include "core/store_file.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using device::testing::read_file;
using device::testing::TempFolder;

// 2024-05-01 10:20:30.75 UTC
const core::UtcTime now =
    core::UtcTime(std::chrono::seconds(1714558830)) + std::chrono::milliseconds(750);
// Not a number compares false with everything, so a check written as "above 90 or below -90" would
// let it through; that is why it is among the refused positions.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// The folder outlives the models built over it: SetUp makes the first model and a test may call
// start for another. The helpers read `model` anew at each call, so they follow such a restart.
class Places : public ::testing::Test {
  protected:
    void SetUp() override { start(); }
    // Builds the model from the settings alone. The list of places is empty after it until
    // restore_planner_state has run.
    void start() {
        model = build_app_model(read_settings_file(folder / "settings.json"), folder.path());
    }

    // Sends one request at the fixed time. The texts are taken by value, so an id from id_of stays
    // whole even when the request removes the place it came from.
    void ask(std::string what, std::string id = {}, std::string text = {},
             std::optional<double> lat = std::nullopt, std::optional<double> lon = std::nullopt,
             std::optional<std::int64_t> category = std::nullopt) {
        apply_places_request(
            model, {std::move(what), std::move(id), std::move(text), lat, lon, category}, now);
    }
    void make(double lat, double lon) { ask("make", {}, {}, lat, lon); }

    const std::vector<core::Place>& places() const { return model.places.places; }
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const core::Place& place : places())
            all.push_back(place.name);
        return all;
    }
    // Refers into the list, so the result is good only until the list changes. An index past the
    // end throws and fails the test.
    const std::string& id_of(std::size_t index) const { return places().at(index).id; }
    // Reads through a fresh store that has only the path, so the store of the model under test
    // keeps its own record of what it read and set aside.
    std::vector<core::Place> saved() const {
        core::PlacesStore store{model.places.store.path};
        return core::read_places_file(store);
    }
    fs::path places_file() const { return folder / "places.json"; }

    testing::LogSinceMark log;
    TempFolder folder;
    AppModel model;
};

TEST_F(Places, NewPlacesTakeTheFirstFreeNameAndEveryChangeIsSavedAtOnce) {
    make(47.5, 8.25);
    make(47.6, 8.3);
    make(47.7, 8.35);
    // The first place gets the bare name, and the numbers start at 2.
    EXPECT_EQ(names(), (std::vector<std::string>{"New place", "New place 2", "New place 3"}));
    EXPECT_EQ(saved(), places());
    const core::Place& first = places().front();
    EXPECT_EQ(first.symbol, "flag");
    EXPECT_EQ(first.note, "");
    // The clock stands at 30.75 s, and the place must hold 30 s.
    EXPECT_EQ(first.created, std::chrono::floor<std::chrono::seconds>(now));
    EXPECT_EQ(first.id.size(), 36U);
    EXPECT_NE(first.id, id_of(1));
    // Each new place becomes the open one, so the third is open now.
    EXPECT_EQ(model.places.open_place, id_of(2));
    EXPECT_NE(log.text().find("places: a new place made on the map"), std::string::npos);

    // Each change, then the file read back equals the list in memory.
    const std::vector<std::function<void()>> changes = {
        [&] { ask("rename", id_of(1), "  Col du Lac \t"); },
        [&] { make(47.8, 8.4); },
        [&] { ask("note", id_of(0), "Water at the back"); },
        [&] { ask("move", id_of(0), {}, -33.5, 151.25); },
        [&] { ask("symbol", id_of(0), "camp"); },
        [&] { ask("delete", id_of(2)); },
        [&] { ask("putBack"); },
        [&] { ask("saveFound", {}, "Hut", 46.0, 7.0, 1); },
    };
    // Each step works on the list the one before left, and id_of runs only when its step does. The
    // fourth place takes "New place 2", free since the rename, so the delete at index 2 hits "New
    // place 3", which putBack then sets after "New place 2".
    for (std::size_t step = 0; step < changes.size(); ++step) {
        SCOPED_TRACE(step);
        changes[step]();
        EXPECT_EQ(saved(), places());
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"New place", "Col du Lac", "New place 2",
                                                 "New place 3", "Hut"}));
    EXPECT_EQ(places()[0].note, "Water at the back");
    EXPECT_EQ(places()[0].lat, -33.5);
    EXPECT_EQ(places()[0].lon, 151.25);
    EXPECT_EQ(places()[0].symbol, "camp");
    // Category 1 of the found place became "camp".
    EXPECT_EQ(places()[4].symbol, "camp");
}

TEST_F(Places, RenamesTrimAndBlankNamesOrUnknownIdsChangeNothing) {
    make(47.5, 8.25);
    const std::string before = read_file(places_file());
    // The ideographic space U+3000 counts as white space too, so this name is blank once trimmed.
    ask("rename", id_of(0), " \u3000\n ");
    ask("rename", "no-such-id", "Other");
    ask("note", "no-such-id", "x");
    ask("symbol", "no-such-id", "camp");
    ask("delete", "no-such-id");
    EXPECT_EQ(names(), std::vector<std::string>{"New place"});
    // The raw text is compared, so even a changed layout of the file would show.
    EXPECT_EQ(read_file(places_file()), before);
    // A no-break space in front and an em space behind are trimmed as well.
    ask("rename", id_of(0), "\u00a0Gorge\u2003");
    EXPECT_EQ(names(), std::vector<std::string>{"Gorge"});
}

TEST_F(Places, PutBackRestoresExactlyTheLastDeletedPlace) {
    make(47.5, 8.25);
    make(47.6, 8.3);
    make(47.7, 8.35);
    ask("note", id_of(1), "Gate locked at night");
    ask("symbol", id_of(1), "gate");
    // A copy, since the delete below takes the place out of the list this would refer to. The note
    // and symbol set above make it differ from a freshly made place.
    const core::Place deleted = places()[1];
    // Ticked and opened first, so that the delete has both to undo.
    ask("tick", deleted.id);
    ask("open", deleted.id);
    ask("delete", deleted.id);
    EXPECT_EQ(names(), (std::vector<std::string>{"New place", "New place 3"}));
    EXPECT_FALSE(model.places.ticked.contains(deleted.id));
    EXPECT_EQ(model.places.open_place, std::nullopt);
    EXPECT_EQ(saved(), places());

    ask("putBack");
    ASSERT_EQ(places().size(), 3U);
    // Back at the end of the list and not at index 1, where it stood, with its own id, note and
    // symbol.
    EXPECT_EQ(places().back(), deleted);
    EXPECT_FALSE(model.places.ticked.contains(deleted.id));
    EXPECT_EQ(model.places.open_place, std::nullopt);
    EXPECT_EQ(saved(), places());
    // The first putBack used up the deleted place, so this one adds nothing.
    ask("putBack");
    EXPECT_EQ(places().size(), 3U);

    // Two deletes keep only the second; a new place drops it.
    ask("delete", id_of(0));
    // The list is "New place", "New place 3", "New place 2" before the first delete, so `second`
    // is "New place 3". After putBack it stands behind "New place 2".
    const core::Place second = places()[0];
    ask("delete", second.id);
    ask("putBack");
    EXPECT_EQ(places().back(), second);
    EXPECT_EQ(places().size(), 2U);
    ask("delete", id_of(0));
    // Takes the name "New place", free since its delete above, and drops the deleted "New place
    // 2". The putBack that follows has nothing to return.
    make(1, 1);
    ask("putBack");
    EXPECT_EQ(names(), (std::vector<std::string>{"New place 3", "New place"}));
}

TEST_F(Places, AFailedSaveLeavesTheOldFileWholeAndSaysSo) {
    make(47.5, 8.25);
    const std::string before = read_file(places_file());
    // The writer cannot make its temporary file where a folder stands.
    fs::create_directory(core::part_sibling(folder / "places.json"));
    // The save fails, but the new name holds in memory while the file keeps the old text.
    ask("rename", id_of(0), "Col");
    EXPECT_EQ(read_file(places_file()), before);
    EXPECT_EQ(names(), std::vector<std::string>{"Col"});
    ASSERT_TRUE(model.notice);
    EXPECT_TRUE(model.notice->is_error);
    EXPECT_TRUE(model.notice->text.starts_with(fmt::format(
        "Your places could not be kept: {} could not be written: ", places_file().string())))
        << model.notice->text;
    // An error notice is written to the log as well.
    EXPECT_NE(log.text().find("ERROR Your places could not be kept:"), std::string::npos);

    // With the way clear, the next change saves the whole list, so the rename that failed before
    // reaches the file together with the note.
    fs::remove(core::part_sibling(folder / "places.json"));
    ask("note", id_of(0), "ok");
    EXPECT_EQ(saved(), places());
}

TEST_F(Places, PositionsOffTheEarthAreRefusedAndLongitudesWrapped) {
    // 190 - 360 = -170. The next one, -540 + 360 = -180, is the same meridian as 180, so its check
    // ignores the sign. The third lies on the very edge, at the pole, and is accepted.
    make(10, 190);
    make(-10, -540);
    make(90, 180);
    ASSERT_EQ(places().size(), 3U);
    EXPECT_EQ(places()[0].lon, -170);
    EXPECT_EQ(std::fabs(places()[1].lon), 180);
    EXPECT_EQ(places()[2].lat, 90);

    const std::string before = read_file(places_file());
    // A copy to compare with, since places() refers to the list the requests work on.
    const std::vector<core::Place> kept = places();
    struct Case {
        double lat;
        double lon;
    };
    // Just past each pole, then not a number and the infinities, for either figure. Every case is
    // sent through all three requests that carry a position.
    for (const Case c : {Case{90.5, 0}, Case{-91, 0}, Case{nan, 0}, Case{0, nan}, Case{0, infinity},
                         Case{-infinity, 0}}) {
        SCOPED_TRACE(fmt::format("{}, {}", c.lat, c.lon));
        // Marked anew for each case, so that a line logged by an earlier one cannot satisfy the
        // check.
        log.mark();
        make(c.lat, c.lon);
        ask("move", id_of(0), {}, c.lat, c.lon);
        ask("saveFound", {}, "Hut", c.lat, c.lon, 1);
        EXPECT_EQ(places(), kept);
        EXPECT_NE(log.text().find("ERROR places: the window gave the position"), std::string::npos);
        // A refused move stops before its log line.
        EXPECT_EQ(log.text().find("places: a place moved"), std::string::npos);
    }
    EXPECT_EQ(read_file(places_file()), before);
}

TEST_F(Places, UnknownWordsAndPositionsMissingChangeNothing) {
    // Words are matched by their exact case, so "Make" is as unknown as "fly". The last three are
    // known but come without a longitude.
    for (const std::string what : {"Make", "fly", "make", "move", "saveFound"}) {
        SCOPED_TRACE(what);
        log.mark();
        ask(what, {}, "Hut", 47.0, std::nullopt);
        EXPECT_TRUE(places().empty());
        EXPECT_NE(log.text().find(fmt::format(
                      "ERROR places: the window asked for {}, which the app does not know, or "
                      "without a place on the map",
                      what)),
                  std::string::npos);
    }
    // Nothing was saved, so the file was never made.
    EXPECT_FALSE(fs::exists(places_file()));
}

TEST_F(Places, TheListsFlagsAndTheOpenPlace) {
    const std::uint64_t fit = model.planner.fit_number;
    // The order matters: "wait" ends picking, while "pick" leaves waiting on, so both are on after
    // these two.
    ask("wait");
    ask("pick");
    EXPECT_TRUE(model.places.waiting);
    EXPECT_TRUE(model.places.picking);
    ask("show");
    EXPECT_TRUE(model.places.shown);
    // Showing the list ends the wait.
    EXPECT_FALSE(model.places.waiting);
    EXPECT_EQ(model.planner.fit_number, fit + 1);
    ask("wait");
    // Making a place ends the wait too, and leaves it open.
    make(47.5, 8.25);
    EXPECT_FALSE(model.places.waiting);

    ask("pick");
    // The place is open since it was made, so this request closes it and the next opens it again.
    ask("open", id_of(0));
    EXPECT_EQ(model.places.open_place, std::nullopt);
    EXPECT_FALSE(model.places.picking);
    ask("open", id_of(0));
    EXPECT_EQ(model.places.open_place, id_of(0));
    // An id that no place has is still taken as the open one.
    ask("open", "not-checked");
    EXPECT_EQ(model.places.open_place, "not-checked");
    ask("open");
    EXPECT_EQ(model.places.open_place, std::nullopt);
    // One for "show" and one for each of the four "open" requests; "wait", "pick" and "make" leave
    // the number alone.
    EXPECT_EQ(model.planner.fit_number, fit + 5);

    // Sets up an open place and picking, so that "trips" has something to end.
    ask("open", id_of(0));
    ask("pick");
    ask("trips");
    EXPECT_FALSE(model.places.shown);
    EXPECT_FALSE(model.places.picking);
    EXPECT_EQ(model.places.open_place, std::nullopt);
}

TEST_F(Places, TickedPlacesGoToSendAsTheOneSetMyPlaces) {
    // With nothing ticked there is neither a set nor a notice.
    ask("toSend");
    EXPECT_TRUE(model.outbox_stop_sets.empty());
    EXPECT_FALSE(model.notice);

    make(47.5, 8.25);
    make(47.6, 8.3);
    make(47.7, 8.35);
    ask("note", id_of(2), "  Open till 6 ");
    ask("symbol", id_of(2), "fuel");
    ask("tick", id_of(2));
    // Ticked twice and so unticked again, which leaves only the third place to send.
    ask("tick", id_of(1));
    ask("tick", id_of(1));
    ask("toSend");
    ASSERT_EQ(model.outbox_stop_sets.size(), 1U);
    // A copy, because the next send removes this set from the list and its id is compared further
    // down.
    const OutboxStopSet first = model.outbox_stop_sets.front();
    EXPECT_EQ(first.name, "My places");
    ASSERT_EQ(first.stops.size(), 1U);
    EXPECT_EQ(first.stops[0].name, "New place 3");
    // The note was stored with its spaces; they are trimmed on the way to the waypoint.
    EXPECT_EQ(first.stops[0].desc, "Open till 6");
    // The kind "fuel" becomes the symbol name the GPS uses.
    EXPECT_EQ(first.stops[0].sym, "Gas Station");
    EXPECT_EQ(model.notice->text, "The place is on the list to send, as a saved place.");
    EXPECT_NE(log.text().find("places: 1 put in TO SEND"), std::string::npos);

    // A set of another name, to show that only the earlier "My places" is replaced.
    model.outbox_stop_sets.push_back({"Huts", {}, 99, true});
    // Moves off TO SEND, so that the check of the tab below proves this request opened it.
    model.tab = Tab::Plan;
    // Ticks all three, then the middle one is taken off again, leaving the first and the third.
    ask("tickAll");
    ask("tick", id_of(1));
    ask("toSend");
    ASSERT_EQ(model.outbox_stop_sets.size(), 2U);
    // "Huts" has moved up to the front: the old set before it was removed and the new one was
    // added at the end.
    EXPECT_EQ(model.outbox_stop_sets[0].name, "Huts");
    const OutboxStopSet& second = model.outbox_stop_sets[1];
    EXPECT_EQ(second.name, "My places");
    EXPECT_GT(second.id, first.id);
    EXPECT_TRUE(second.ticked);
    EXPECT_EQ(second.stops.size(), 2U);
    EXPECT_EQ(second.stops[0].name, "New place");
    // An empty note gives no description at all, not an empty one.
    EXPECT_EQ(second.stops[0].desc, std::nullopt);
    EXPECT_EQ(second.stops[0].sym, "Flag, Blue");
    EXPECT_EQ(model.tab, Tab::ToSend);
    EXPECT_EQ(model.notice->text, "2 places are on the list to send, as saved places.");
    EXPECT_FALSE(model.notice->is_error);
    // Sending keeps the ticks, so the same places can be sent again.
    EXPECT_EQ(model.places.ticked.size(), 2U);
}

TEST_F(Places, APlaceFoundOnTheMapIsKeptOnceWithTheKindOfItsCategory) {
    // Leaves a deleted place waiting to be put back and no place open, to show below that a found
    // place changes neither.
    make(1, 1);
    ask("delete", id_of(0));
    ask("saveFound", {}, " Refuge ", 46.0, 7.0, 3);
    // 0.0001 degrees of longitude at latitude 46 is about 8 m, so this is the place already kept.
    ask("saveFound", {}, " Refuge ", 46.0, 7.0001, 3);
    // 0.00054 degrees of latitude is about 60 m, beyond the 50 m limit, so this one is saved as a
    // second place.
    ask("saveFound", {}, " Refuge ", 46.00054, 7.0, 3);
    ASSERT_EQ(places().size(), 2U);
    // The spaces of a found name stay, unlike those of a rename.
    EXPECT_EQ(places()[0].name, " Refuge ");
    EXPECT_EQ(places()[0].symbol, "danger");
    EXPECT_EQ(model.places.open_place, std::nullopt);
    EXPECT_TRUE(model.places.last_deleted);
    EXPECT_EQ(saved(), places());
    EXPECT_NE(log.text().find("places: a place of the map saved"), std::string::npos);

    // The seven known categories, then numbers on both sides of their range and none at all.
    const std::vector<std::pair<std::optional<std::int64_t>, std::string_view>> kinds = {
        {1, "camp"},      {2, "fuel"},  {3, "danger"},         {4, "firstaid"},
        {5, "viewpoint"}, {6, "food"},  {7, "summit"},         {0, "flag"},
        {8, "flag"},      {-1, "flag"}, {std::nullopt, "flag"}};
    for (const auto& [category, kind] : kinds) {
        EXPECT_EQ(place_kind_for_category(category), kind);
    }
}

TEST_F(Places, AddingAPlaceToATripOpensTheLatestChangedTrip) {
    make(47.5, 8.25);
    ask("rename", id_of(0), "Pass");
    ask("show");
    // Without a trip nothing happens, and the list of places stays on the screen.
    ask("addToTrip", id_of(0));
    EXPECT_EQ(model.planner.open_trip, std::nullopt);
    EXPECT_TRUE(model.places.shown);

    core::Trip latest;
    latest.id = "latest";
    latest.name = "Latest";
    latest.stops = {testing::stop("a", "Start", 47.0, 8.0)};
    core::Trip older = latest;
    older.id = "older";
    // The front of the list counts as the latest changed one. The second trip has the same stop,
    // so only the order can decide.
    model.planner.trips = {latest, older};
    // An unknown id must not open the trip either.
    ask("addToTrip", "no-such-id");
    EXPECT_EQ(model.planner.open_trip, std::nullopt);
    ask("addToTrip", id_of(0));
    EXPECT_FALSE(model.places.shown);
    EXPECT_EQ(model.planner.open_trip, "latest");
    EXPECT_EQ(model.tab, Tab::Plan);
    const core::Trip& trip = model.planner.trips.front();
    ASSERT_EQ(trip.id, "latest");
    // The place goes in behind the one stop the trip had, with its name and position.
    ASSERT_EQ(trip.stops.size(), 2U);
    EXPECT_EQ(trip.stops[1].name, "Pass");
    EXPECT_EQ(trip.stops[1].lat, 47.5);
    EXPECT_EQ(trip.stops[1].lon, 8.25);
}

TEST_F(Places, TheCommandBodyPushesTheStateOnce) {
    auto app = std::make_shared<App>();
    // The fixture's model, already set up over the temporary folder, is moved into the app that
    // the command works on.
    testing::settled_model(*app) = std::move(model);
    int pushes = 0;
    int timers = 0;
    app->window.push_state = [&] { ++pushes; };
    app->window.schedule_notice_dismissal = [&] { ++timers; };
    places_do(app, {"make", {}, {}, 47.5, 8.25, std::nullopt});
    EXPECT_EQ(testing::settled_model(*app).places.places.size(), 1U);
    // One push for the whole command. The notice timer is armed once too, though a new place gives
    // no notice.
    EXPECT_EQ(pushes, 1);
    EXPECT_EQ(timers, 1);
    // Gives the app's threads up to ten seconds to finish.
    EXPECT_TRUE(app->threads.wait_until_settled(std::chrono::seconds(10)));
}

// ---- start-up ----

TEST_F(Places, StartUpReadsThePlacesFile) {
    make(47.5, 8.25);
    make(47.6, 8.3);
    ask("note", id_of(1), "Bench");
    const std::vector<core::Place> kept = places();
    start();
    // The new model has not read the file yet; the restore below does that.
    EXPECT_TRUE(places().empty());
    log.mark();
    restore_planner_state(model, folder / "Maps", {});
    EXPECT_EQ(places(), kept);
    EXPECT_NE(log.text().find("places: 2 read"), std::string::npos);
    // Ticks and the last deleted place are not in the file, so a restart forgets them.
    EXPECT_TRUE(model.places.ticked.empty());
    EXPECT_FALSE(model.places.last_deleted);

    // A missing file is an empty list and not an error.
    fs::remove(places_file());
    start();
    log.mark();
    restore_planner_state(model, folder / "Maps", {});
    EXPECT_TRUE(places().empty());
    EXPECT_NE(log.text().find("places: 0 read"), std::string::npos);
}

// The issue's case: three places, one a hair past the pole. The other two are listed, the user is
// told, and adding a place after the restart keeps all three in the file.
TEST_F(Places, APlaceThatDoesNotReadIsToldAndStaysInTheFileAcrossChanges) {
    make(47.5, 8.25);
    make(47.6, 8.3);
    make(47.7, 8.35);
    // Copied, since the restart below replaces the list it refers to.
    const std::string odd_id = id_of(1);
    std::string text = read_file(places_file());
    // The comma makes sure the whole figure is matched; only the four characters of 47.6 are
    // replaced, so the text stays well-formed JSON.
    const std::size_t lat = text.find("47.6,");
    ASSERT_NE(lat, std::string::npos) << text;
    text.replace(lat, 4, "90.000001");
    device::testing::write_file(places_file(), text);

    start();
    restore_planner_state(model, folder / "Maps", {});
    EXPECT_EQ(names(), (std::vector<std::string>{"New place", "New place 3"}));
    // The place that was not read is held in the store, from where the next save writes it back.
    ASSERT_TRUE(model.places.store.left_out.size() == 1);
    ASSERT_TRUE(model.notice);
    EXPECT_TRUE(model.notice->is_error);
    EXPECT_EQ(model.notice->text,
              fmt::format("1 place in {} could not be read and is left out of PLACES; it is kept "
                          "in the file as it is.",
                          places_file().string()));
    EXPECT_EQ(model.notice->copy_path, places_file().string());

    // This save writes the list in memory, which lacks the odd place, and must still carry it over
    // with its id and its figure.
    make(10, 20);
    const std::string written = read_file(places_file());
    EXPECT_NE(written.find(odd_id), std::string::npos) << written;
    EXPECT_NE(written.find("90.000001"), std::string::npos) << written;
    start();
    restore_planner_state(model, folder / "Maps", {});
    // The two that read and the new one; the odd place is left out again.
    EXPECT_EQ(places().size(), 3u);
    EXPECT_EQ(model.places.store.left_out.size(), 1u);
    // The file parsed as JSON and the odd place stayed in it, so no copy was needed.
    EXPECT_FALSE(fs::exists(folder / "places.json.unreadable"));
}

// The issue's cases of a fault in a place's text or beside the list: a lone surrogate, a Latin-1
// byte or a raw tab in a name, `version` missing or given twice. None hides another place, and
// adding one keeps them all in the file. A key given twice reads as JSON readers read it, and the
// text is kept in a copy and told, as one that does not parse.
TEST_F(Places, AFaultInAPlacesTextOrBesideTheListHidesNoOtherPlace) {
    make(47.5, 8.25);
    make(47.6, 8.3);
    make(47.7, 8.35);
    const std::string good = read_file(places_file());
    const std::size_t name = good.find("\"New place 2\"");
    ASSERT_NE(name, std::string::npos) << good;
    const struct {
        std::string from;
        std::string to;
        // How many places the damaged file still gives, and below whether its text is kept in a
        // copy and told to the user.
        std::size_t read;
        bool copied;
    } cases[] = {
        {"\"New place 2\"", "\"New place \\ud83d\"", 2, true},
        {"\"New place 2\"", "\"New place \xe9\"", 2, true},
        {"\"New place 2\"", "\"New\tplace\"", 2, true},
        {"\"version\": 1,", "", 3, false},
        {"\"version\": 1,", "\"version\": 1, \"version\": 1,", 3, true},
    };
    // A fault inside the name costs that one place, so 2 of 3 are read. A fault in `version` costs
    // none, and a missing one is not even told.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        std::string text = good;
        text.replace(text.find(c.from), c.from.size(), c.to);
        device::testing::write_file(places_file(), text);
        start();
        restore_planner_state(model, folder / "Maps", {});
        EXPECT_EQ(places().size(), c.read);
        // A notice appears in just the cases where a copy is made.
        EXPECT_EQ(model.notice.has_value(), c.copied);
        make(10, 20);
        start();
        restore_planner_state(model, folder / "Maps", {});
        // A second restart proves that the new place was saved beside those that were read.
        EXPECT_EQ(places().size(), c.read + 1);
        // Bytes that do not parse are kept whole in a copy, and never written back.
        if (c.copied) {
            EXPECT_EQ(read_file(places_file()).find(c.to), std::string::npos);
            EXPECT_EQ(read_file(folder / "places.json.unreadable"), text);
            // Removed so that the next case gets the same name for its copy and the check below
            // holds for every case.
            fs::remove(folder / "places.json.unreadable");
        }
        EXPECT_FALSE(fs::exists(folder / "places.json.unreadable"));
    }
}

// A file that holds no list of places is set aside before the first change writes over it, the
// user is told where, and a later one never replaces an earlier copy.
TEST_F(Places, AFileWithNoListIsSetAsideAndTold) {
    // Both texts are well-formed JSON, but neither holds a list under `places`.
    for (const std::string_view text : {"[]", "{\"version\": 1}"}) {
        device::testing::write_file(places_file(), text);
        start();
        restore_planner_state(model, folder / "Maps", {});
        EXPECT_TRUE(places().empty());
        ASSERT_TRUE(model.places.store.set_aside);
        const std::string copy = model.places.store.set_aside->copy.string();
        ASSERT_TRUE(model.notice);
        EXPECT_TRUE(model.notice->is_error);
        EXPECT_EQ(model.notice->text,
                  fmt::format("{} held no list of places that could be read, so PLACES starts "
                              "empty; the file is kept as {}.",
                              places_file().string(), copy));
        EXPECT_EQ(model.notice->copy_path, copy);
        // The copy is there as soon as the file has been read, before any change is made.
        EXPECT_EQ(read_file(copy), text);
    }
    // The first case's copy is left where it is, so the second takes the next free name, ending in
    // ".2".
    EXPECT_EQ(read_file(folder / "places.json.unreadable"), "[]");
    EXPECT_EQ(read_file(folder / "places.json.unreadable.2"), "{\"version\": 1}");
}

// A full disk at the start: places.json, which did not read whole, cannot be kept in a copy, so
// no change is saved over it and the user is told so, never that it is kept where it is not. Once
// there is room, the next change keeps the copy first, says where, and is saved.
TEST_F(Places, NoChangeIsSavedOverTheFileBeforeItIsKeptInACopy) {
    const std::string place =
        R"({"id":"A","name":"Hut","lat":1.0,"lon":2.0,"symbol":"flag","note":"",)"
        R"("created":"2025-06-01T08:30:00Z"})";
    // One file that is broken in its second place and one that holds no list of places; each has
    // its own wording at the start.
    const struct {
        std::string text;
        std::string told;  // the notice at the start, up to the copy's error
    } cases[] = {
        {"{\"version\":1,\"places\":[\n" + place + ",\n{\"id\":\"B\" \"name\":1}\n]}",
         "Some places in {path} could not be read and are left out of PLACES; no copy of the file "
         "could be kept ("},
        {"[1, 2]",
         "{path} held no list of places that could be read, so PLACES starts empty; no copy of "
         "it could be kept ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The case before ends with a copy in place, which would hide that none can be made in
        // this one.
        fs::remove(folder / "places.json.unreadable");
        device::testing::write_file(places_file(), c.text);
        const std::string path = places_file().string();
        // Puts the real path in for "{path}", six characters long. The text must contain it, or
        // the replace throws.
        const auto with_path = [&](std::string text) {
            text.replace(text.find("{path}"), 6, path);
            return text;
        };
        // From here on every atomic write fails at its write step, until the setting is cleared
        // below.
        core::detail::fail_atomic_writes_at(core::detail::AtomicWriteStep::Write);
        start();
        restore_planner_state(model, folder / "Maps", {});
        ASSERT_TRUE(model.notice);
        const std::string told = model.notice->text;
        EXPECT_TRUE(told.starts_with(with_path(c.told))) << told;
        EXPECT_TRUE(told.ends_with("), so it is not written over until one can be.")) << told;
        // The notice must not claim that the places are kept in the file, as the one for a single
        // odd place does.
        EXPECT_EQ(told.find("kept in the file"), std::string::npos) << told;
        // Still under the failing writes: the place is added in memory but its save is refused.
        make(47.5, 8.25);
        core::detail::fail_atomic_writes_at(std::nullopt);
        ASSERT_TRUE(model.notice);
        EXPECT_TRUE(model.notice->text.starts_with(
            fmt::format("Your places could not be kept: {} held what could not be read, and no "
                        "copy of it could be kept (",
                        path)))
            << model.notice->text;
        // The text on disk is untouched, and no copy has appeared.
        EXPECT_EQ(read_file(places_file()), c.text);
        EXPECT_FALSE(fs::exists(folder / "places.json.unreadable"));

        // Cleared together with the waiting notices, so that the notice checked below can only
        // come from the next change.
        model.notice.reset();
        model.notices_waiting.clear();
        make(47.6, 8.3);
        EXPECT_EQ(read_file(folder / "places.json.unreadable"), c.text);
        // The file now holds the place whose save was refused as well as the new one, because a
        // save writes the whole list.
        EXPECT_EQ(saved(), places());
        ASSERT_TRUE(model.notice);
        EXPECT_EQ(model.notice->text,
                  fmt::format("The text {} held when it was read is now kept whole as "
                              "{}.unreadable, and changes are saved to the file again.",
                              path, path));
    }
}

// settings.json keeps every number as a float, so the hidden kinds come back as 3.0 and 7.0.
TEST_F(Places, HiddenPlaceKindsSurviveARestart) {
    show_place_kind(model, 7, false);
    show_place_kind(model, 3, false);
    // 300 % 256 = 44, the value that fits the byte a kind is kept in.
    show_place_kind(model, 300 % 256, false);
    EXPECT_NE(read_file(folder / "settings.json").find("3.0"), std::string::npos);
    start();
    // They come back in rising order, although 7 was hidden before 3.
    EXPECT_EQ(read_hidden_place_kinds(model), (std::vector<std::uint8_t>{3, 7, 44}));
    // Showing a kind takes it off the hidden ones, and that is saved as well.
    show_place_kind(model, 3, true);
    start();
    EXPECT_EQ(read_hidden_place_kinds(model), (std::vector<std::uint8_t>{7, 44}));

    const std::vector<core::JsonValue> floats{core::JsonValue(3.0), core::JsonValue(300.0),
                                              core::JsonValue(2.5), core::JsonValue(-1.0),
                                              core::JsonValue(nan), core::JsonValue(0.0)};
    // 3.0 reads as 3, and 300.0 becomes 255, the most a byte can hold. The six figures give three
    // codes, so one that is no usable code adds no entry.
    EXPECT_EQ(read_category_codes(floats), (std::vector<std::uint8_t>{3, 255, 0}));
}

}  // namespace
}  // namespace tarnwick::app
