// The planner's and the places' commands through the table on a live App: trips with stops
// added by clicking, the day's line dragged onto a road of a real Garmin map, the days and the
// places put on TO SEND, the map to plan on chosen in the dialog, and positions the map gives
// past the date line or the poles.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/tests/command_fixture.hpp"
#include "app/test_support/log_capture.hpp"
#include "core/places_store.hpp"
#include "core/trip_store.hpp"
#include "roads/tests/test_maps.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using testing::CommandApp;

// Runs the planner's commands with the drawing of the map replaced by a counter, so the tests can
// see that a drawing was asked for without making one.
class PlanCommands : public ::testing::Test {
  protected:
    // Waits for the app's threads while the members are still alive, since this body runs before
    // any of them is destroyed.
    ~PlanCommands() override { app.settle(); }

    // Only the drawing is filled in; the other services keep their defaults. The function stored
    // here holds a pointer to the fixture, so it must not be called after the fixture is gone.
    CommandServices services() {
        CommandServices services;
        services.start_drawing_planner_map = [this](const std::shared_ptr<App>&) { ++drawings; };
        return services;
    }

    // Puts the map straight into the model without the dialog. The id "m" in the list and in
    // plan_map must be the same, because that is how the chosen map is named.
    void plan_on(const fs::path& map) {
        app.model().planner.planning_maps = {{"m", "Grid", map.string(), 1, true, true}};
        app.model().planner.plan_map = "m";
    }

    // The reference points into the model's list of trips, so it should not be kept across a
    // command that may change that list. With no trip open the test is marked as failed and gets
    // an empty trip, static so that the reference stays valid.
    const core::Trip& open_trip() {
        const auto& planner = app.model().planner;
        for (const core::Trip& trip : planner.trips)
            if (trip.id == planner.open_trip) return trip;
        ADD_FAILURE() << "no trip is open";
        static const core::Trip none;
        return none;
    }

    // at() throws when there is no such place. The id is returned as a copy, so it can still be
    // used after the place is deleted.
    std::string place_id(std::size_t at) { return app.model().places.places.at(at).id; }

    testing::LogSinceMark log;
    std::atomic<int> drawings = 0;
    // Declared last, so it is destroyed first, while the counter its service adds to still exists.
    CommandApp app{services()};
};

TEST_F(PlanCommands, ATripMadeByClickingItsLineDraggedAndItsDaysPutOnToSend) {
    const auto& map = roads::testing::small_test_map();
    ASSERT_TRUE(map) << map.error();
    plan_on(map->gmapsupp);

    // The name is given with spaces at both ends; the trip file read at the end of the test must
    // hold it without them.
    app.answer("plan_new_trip", R"({"name":" Grid run ","firstDay":"2025-06-01","leaveAt":450})");
    EXPECT_EQ(app.model().tab, Tab::Plan);
    app.answer("plan_add_place", R"({"lat":51.0,"lon":7.0,"name":null})");
    // The map shown at low zoom gives the second click a turn too far east.
    app.answer("plan_add_place", R"({"lat":51.02,"lon":367.03,"name":"  North east  "})");
    app.settle();
    ASSERT_EQ(open_trip().stops.size(), 2u);
    EXPECT_EQ(open_trip().stops[0].name, "Start");
    EXPECT_EQ(open_trip().stops[1].name, "North east");
    // 367.03 less one full turn of 360 is 7.03. The small tolerance is there because the
    // subtraction is not exact in floating point.
    EXPECT_NEAR(open_trip().stops[1].lon, 7.03, 1e-9);
    ASSERT_EQ(open_trip().legs.size(), 1u);
    EXPECT_TRUE(open_trip().legs[0].seconds) << "the leg was routed on the map";

    // The point lies near the middle between the two stops. With "after" at 0 it goes in behind
    // the first stop, so it becomes stop 1 and North east moves on to stop 2. The answer "true"
    // says that a road was found there.
    EXPECT_EQ(app.answer("plan_drag_line", R"({"after":0,"lat":51.0101,"lon":7.0149})"), "true");
    app.settle();
    ASSERT_EQ(open_trip().stops.size(), 3u);
    EXPECT_EQ(open_trip().stops[1].name, "Through point");
    EXPECT_TRUE(open_trip().stops[1].through);

    // Leaves out what was logged while the trip was made, so the line looked for must come from
    // putting the day on the list.
    log.mark();
    app.answer("plan_to_send");
    EXPECT_EQ(app.model().tab, Tab::ToSend);
    ASSERT_EQ(app.model().outbox_routes.size(), 1u);
    ASSERT_TRUE(app.model().notice);
    EXPECT_EQ(app.model().notice->text, "The day is on the list to send, as a route.");
    EXPECT_NE(log.text().find("planning: 1 days of Grid run put on the list to send"),
              std::string::npos)
        << log.text();

    // The trip file as the next start reads it.
    const std::vector<core::Trip> kept = core::list_trip_files(app.model().planner.trip_store);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].name, "Grid run");
    EXPECT_EQ(kept[0].first_day, "2025-06-01");
    ASSERT_EQ(kept[0].stops.size(), 3u);
    // Stop 2 is North east again, behind the through point. Its longitude must be within one turn
    // in the file as well as in the model.
    EXPECT_NEAR(kept[0].stops[2].lon, 7.03, 1e-9);
}

TEST_F(PlanCommands, PlacesSentAsMyPlacesThenOneDeletedAndPutBack) {
    // 371.5 less 360 is 11.5, so a place gets the same correction of its longitude as a stop of a
    // trip.
    app.answer("places_do", R"({"what":"make","lat":48.1,"lon":371.5})");
    app.answer("places_do", R"({"what":"make","lat":48.2,"lon":11.6})");
    ASSERT_EQ(app.model().places.places.size(), 2u);
    EXPECT_NEAR(app.model().places.places[0].lon, 11.5, 1e-9);
    app.answer("places_do",
               fmt::format(R"({{"what":"rename","id":"{}","text":" Camp "}})", place_id(1)));
    app.answer("places_do", R"({"what":"tickAll"})");
    app.answer("places_do", R"({"what":"toSend"})");
    EXPECT_EQ(app.model().tab, Tab::ToSend);
    ASSERT_EQ(app.model().outbox_stop_sets.size(), 1u);
    EXPECT_EQ(app.model().outbox_stop_sets[0].name, "My places");
    ASSERT_EQ(app.model().outbox_stop_sets[0].stops.size(), 2u);
    EXPECT_EQ(app.model().outbox_stop_sets[0].stops[1].name, "Camp");
    ASSERT_TRUE(app.model().notice);
    EXPECT_EQ(app.model().notice->text, "2 places are on the list to send, as saved places.");

    const std::string first = place_id(0);
    // Reads through a store of its own on the same path, so the checks see what was written to the
    // disk.
    core::PlacesStore store{app.model().places.store.path};
    app.answer("places_do", fmt::format(R"({{"what":"delete","id":"{}"}})", first));
    ASSERT_EQ(core::read_places_file(store).size(), 1u);
    app.answer("places_do", R"({"what":"putBack"})");
    // The second command finds nothing left to put back and must not add the place twice.
    app.answer("places_do", R"({"what":"putBack"})");
    const std::vector<core::Place> kept = core::read_places_file(store);
    ASSERT_EQ(kept.size(), 2u);
    // The place put back goes to the end. The list was first and Camp, then Camp alone, and is now
    // Camp and first.
    EXPECT_EQ(kept[0].name, "Camp");
    EXPECT_EQ(kept[1].id, first);
    EXPECT_NEAR(kept[1].lon, 11.5, 1e-9);
}

// Positions the map cannot mean change nothing and are logged under each command's label; the
// drag answers that no road was found.
TEST_F(PlanCommands, PositionsPastAPoleChangeNothing) {
    app.answer("plan_new_trip", R"({"name":"T","firstDay":null,"leaveAt":450})");
    app.answer("plan_add_stop", R"({"lat":45,"lon":7})");
    // A copy and not a reference: a reference into the model would later compare the trip with
    // itself and pass whatever had changed.
    const core::Trip before = open_trip();
    // The answer is the JSON text the page gets: "false" for the drag, which reports whether it
    // found a road, and "null" for the others.
    struct Case {
        const char* command;
        const char* args;
        const char* line;
        const char* answer;
    };
    // Each latitude is beyond 90 or -90, the nearest being 90.5. A longitude past 180 can be
    // turned back by 360, but such a latitude fits no place, so it is refused and not corrected.
    const Case cases[] = {
        {"plan_add_stop", R"({"lat":90.5,"lon":7})",
         "ERROR planning: the window gave the position 90.5, 7, which is not on the earth; "
         "nothing changed",
         "null"},
        {"plan_add_place", R"({"lat":-95,"lon":7,"name":"Nowhere"})",
         "ERROR planning: the window gave the position -95, 7, which is not on the earth; "
         "nothing changed",
         "null"},
        {"plan_drag_line", R"({"after":0,"lat":-91,"lon":7})",
         "ERROR planning: the window gave the position -91, 7, which is not on the earth; "
         "nothing changed",
         "false"},
        {"places_do", R"({"what":"make","lat":100,"lon":7})",
         "ERROR places: the window gave the position 100, 7, which is not on the earth; nothing "
         "changed",
         "null"},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.command);
        log.mark();
        EXPECT_EQ(app.answer(one.command, one.args), one.answer);
        EXPECT_NE(log.text().find(one.line), std::string::npos) << log.text();
    }
    EXPECT_EQ(open_trip(), before);
    EXPECT_TRUE(app.model().places.places.empty());
}

TEST_F(PlanCommands, ChoosingTheMapToPlanOnInTheDialog) {
    const auto& map = roads::testing::small_test_map();
    ASSERT_TRUE(map) << map.error();
    // The name ends in .img, as the dialog's filter asks, so only the content can show that it is
    // no map.
    const fs::path not_a_map = app.temp() / "notes.img";
    std::ofstream(not_a_map) << "not a map";

    // Cancelled: nothing, not even a state.
    app.window().prepare_dialog_answer(std::nullopt);
    app.answer("plan_choose_map");
    app.window().finish_dialogs();
    // The list is a copy held by this test, so the reference taken from it below stays valid while
    // more dialogs are opened.
    const std::vector<platform::FileDialog> dialogs = app.window().dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    const platform::FileDialog& dialog = dialogs[0];
    EXPECT_EQ(dialog.title,
              "Choose the map: its .img, or the Info.xml in its folder (Tracks4Africa, "
              "Freizeitkarte, OpenMTBMap)");
    ASSERT_EQ(dialog.filters.size(), 1u);
    EXPECT_EQ(dialog.filters[0].name, "Garmin maps");
    EXPECT_EQ(dialog.filters[0].extensions, (std::vector<std::string>{"img", "xml"}));
    EXPECT_FALSE(dialog.several);
    EXPECT_FALSE(dialog.start_folder);
    EXPECT_EQ(app.pushes(), 0);

    // A location that is not on this computer is logged and left.
    log.mark();
    app.window().prepare_dialog_answer(
        platform::FakeWindow::chosen_url("sftp://elsewhere/maps/gmapsupp.img"));
    app.answer("plan_choose_map");
    app.window().finish_dialogs();
    EXPECT_NE(log.text().find("ERROR choosing the map to plan on: "
                              "sftp://elsewhere/maps/gmapsupp.img is not a file on this computer"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(app.pushes(), 0);

    // A file that is no map: the planner says so and keeps no map.
    app.window().prepare_dialog_answer(platform::FakeWindow::chosen_paths({not_a_map.string()}));
    app.answer("plan_choose_map");
    app.window().finish_dialogs();
    app.settle();
    EXPECT_FALSE(app.model().planner.plan_map);
    ASSERT_TRUE(app.model().notice);
    EXPECT_TRUE(app.model().notice->is_error);

    app.window().prepare_dialog_answer(
        platform::FakeWindow::chosen_paths({map->gmapsupp.string()}));
    app.answer("plan_choose_map");
    app.window().finish_dialogs();
    app.settle();
    ASSERT_TRUE(app.model().planner.plan_map);
    EXPECT_EQ(app.model().tab, Tab::Plan);
    EXPECT_TRUE(app.model().planner.keep_question) << "a map from outside the app's Maps folder";
    // Nothing resets the counter between the choices, so this is the sum for the whole test.
    EXPECT_EQ(drawings, 2);
}

}  // namespace
}  // namespace tarnwick::app
