// Journeys through the command table on a live App and a folder GPS, invoking the commands by name
// with the JSON arguments the page sends, and checking the states the window got and the files on
// disk and on the GPS: a trip planned on a map chosen in the dialog and moved into the app's Maps
// folder, its days sent; saved places sent as "My places"; the history folder moved while a GPS
// job runs and once it is done.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "app/commands/tests/history_command_fixture.hpp"
#include "app/commands/tests/live_app_fixture.hpp"
#include "app/planner/planner.hpp"
#include "app/test_support/gps_job_fixture.hpp"
#include "core/places_store.hpp"
#include "core/store_file.hpp"
#include "roads/tests/test_maps.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using platform::FakeWindow;

// Its helpers look at the two ends of a journey: the states sent to the window, and the GPS both
// as files in its folder and as the list the app read back from it. The rest, such as running
// commands and waiting for threads, comes from LiveApp.
class CommandJourney : public testing::LiveApp {
  protected:
    // Only the newest state counts, so text that was shown earlier and has since been replaced
    // gives false, as does a window that got no state yet. The search runs over the raw JSON, so
    // text with a character that JSON escapes, such as a quote, would not be found as written.
    bool last_state_says(std::string_view text) const {
        const std::vector<std::string> all = states();
        return !all.empty() && all.back().find(text) != std::string::npos;
    }
    // set_difference needs both lists sorted the same way, so the earlier list must come from
    // gpx_files_on_gps() too. With a.gpx and c.gpx before and a.gpx, b.gpx and c.gpx now, the
    // result is b.gpx. A file written again under its old name is not counted as new.
    std::vector<std::string> new_files_on_gps(const std::vector<std::string>& before) const {
        std::vector<std::string> added;
        std::ranges::set_difference(gpx_files_on_gps(), before, std::back_inserter(added));
        return added;
    }
    // Compares the whole file name byte by byte, where gps_lists() looks for a part of the name
    // shown for the item.
    bool gps_lists_file(std::string_view name) {
        return std::ranges::any_of(model().gps_files,
                                   [&](const GpsFileItem& item) { return item.file.name == name; });
    }
    bool gps_lists(std::string_view name) {
        return std::ranges::any_of(model().gps_files, [&](const GpsFileItem& item) {
            return item.name.find(name) != std::string::npos;
        });
    }
};

TEST_F(CommandJourney, ATripOnAMapChosenAndMovedIntoTheMapsFolderHasItsDaysSent) {
    const auto& map = roads::testing::small_test_map();
    ASSERT_TRUE(map) << map.error();
    const fs::path downloaded = temp.path() / "Downloads" / "Grid.img";
    fs::create_directories(downloaded.parent_path());
    // The move takes the chosen file away from its place, so the journey works on a copy and the
    // test map itself stays for the other tests that use it.
    fs::copy_file(map->gmapsupp, downloaded);
    plug_in_car_gps();

    // The answer has to be waiting before the command opens its dialog. settle() then runs the
    // dialog's callback first and waits for the threads that the callback may have started.
    window->prepare_dialog_answer(FakeWindow::chosen_paths({downloaded.string()}));
    answer("plan_choose_map");
    settle();
    EXPECT_EQ(model().tab, Tab::Plan);
    ASSERT_TRUE(model().planner.keep_question) << "a map from outside the app's Maps folder";
    answer("plan_keep", R"({"answer":"move"})");
    settle();
    EXPECT_FALSE(model().busy);
    EXPECT_FALSE(fs::exists(downloaded));
    const core::PlanningMap* plan_map = find_plan_map(model());
    ASSERT_TRUE(plan_map);
    EXPECT_EQ(fs::path(plan_map->path).parent_path().filename(), "Maps");
    EXPECT_TRUE(fs::exists(plan_map->path));
    // The name stands between U+2068 and U+2069, which keep its writing direction apart from the
    // sentence around it. They are part of the text, so a comparison without them fails.
    EXPECT_EQ(notice(),
              "\u2068Grid\u2069 now lives in the app's Maps folder, where it will not be tidied "
              "away.");
    EXPECT_TRUE(last_state_says("\u2068Grid\u2069 now lives in the app's Maps folder"));

    answer("plan_new_trip", R"({"name":"Grid run","firstDay":"2031-05-03","leaveAt":450})");
    answer("plan_add_place", R"({"lat":51.0,"lon":7.0,"name":null})");
    answer("plan_add_place", R"({"lat":51.02,"lon":7.03,"name":"North east"})");
    // Two places make one leg. Its routing runs on the app's threads, so the leg's seconds can be
    // checked only after this wait.
    settle();
    ASSERT_EQ(model().planner.trips.size(), 1u);
    const core::Trip& trip = model().planner.trips[0];
    ASSERT_EQ(trip.legs.size(), 1u);
    EXPECT_TRUE(trip.legs[0].seconds) << "routed on the moved map";

    answer("plan_to_send");
    EXPECT_EQ(model().tab, Tab::ToSend);
    ASSERT_EQ(model().outbox_routes.size(), 1u);
    // A copy, so the name is still there to compare with the files whatever sending does to the
    // list it came from.
    const std::string day = model().outbox_routes[0].name;
    EXPECT_TRUE(last_state_says("The day is on the list to send, as a route."));

    const std::vector<std::string> before = gpx_files_on_gps();
    answer("send");
    settle();
    EXPECT_FALSE(model().busy);
    // The day's route, and the track it follows.
    const std::vector<std::string> sent = new_files_on_gps(before);
    // The names are sorted, so the route is expected first and its track second. The second check
    // is the stricter one, as a name that goes on with "track" would also pass the first.
    ASSERT_EQ(sent.size(), 2u) << fmt::format("{}", sent);
    EXPECT_TRUE(sent[0].starts_with(day + " ")) << sent[0];
    EXPECT_TRUE(sent[1].starts_with(day + " track ")) << sent[1];
    EXPECT_TRUE(gps_lists(day)) << "the GPS read back holds " << day;
}

TEST_F(CommandJourney, PlacesSentToTheGpsAsMyPlacesThenOneDeletedAndPutBack) {
    plug_in_car_gps();
    answer("places_do", R"({"what":"make","lat":48.1,"lon":11.5})");
    answer("places_do", R"({"what":"make","lat":48.2,"lon":11.6})");
    ASSERT_EQ(model().places.places.size(), 2u);
    // Both ids are copied now, because deleting a place and putting it back changes the list they
    // are read from.
    const std::string first = model().places.places[0].id;
    const std::string second = model().places.places[1].id;
    // In a fmt format string a doubled brace stands for a single one, so only the lone pair inside
    // the quotes is filled with the id.
    answer("places_do", fmt::format(R"({{"what":"rename","id":"{}","text":"Camp"}})", second));
    answer("places_do", R"({"what":"tickAll"})");
    answer("places_do", R"({"what":"toSend"})");
    ASSERT_EQ(model().outbox_stop_sets.size(), 1u);
    EXPECT_EQ(model().outbox_stop_sets[0].name, "My places");

    const std::vector<std::string> before = gpx_files_on_gps();
    answer("send");
    settle();
    const std::vector<std::string> sent = new_files_on_gps(before);
    ASSERT_EQ(sent.size(), 1u) << fmt::format("{}", sent);
    EXPECT_TRUE(sent[0].starts_with("My places stops ")) << sent[0];
    const fs::path file = gps() / "GPX" / sent[0];
    // A file that cannot be read counts as empty text, so the check fails without an exception.
    // Finding Camp shows that the new name reached the GPS and not just the model.
    EXPECT_NE(core::read_file_bytes(file).value_or("").find("<name>Camp</name>"),
              std::string::npos);
    EXPECT_TRUE(gps_lists_file(sent[0])) << "the GPS read back lists the file sent";

    answer("places_do", fmt::format(R"({{"what":"delete","id":"{}"}})", first));
    // A new store on the same path, so the places are read from the disk and not from what the app
    // holds in memory.
    core::PlacesStore store{model().places.store.path};
    ASSERT_EQ(core::read_places_file(store).size(), 1u);
    answer("places_do", R"({"what":"putBack"})");
    std::vector<std::string> kept;
    for (const core::Place& place : core::read_places_file(store))
        kept.push_back(place.id);
    // Both lists are sorted because this test asks only that the two places are there again, not
    // in which order.
    std::ranges::sort(kept);
    std::vector<std::string> both = {first, second};
    std::ranges::sort(both);
    EXPECT_EQ(kept, both);
}

// Old devices, zips and other programs make file names that are not UTF-8. Such a file dropped on
// the window, or found on the GPS, is shown with its name read leniently, and its own bytes still
// name it to read and to delete.
TEST_F(CommandJourney, NamesThatAreNotUtf8AreShownLenientlyAndStillNameTheirFiles) {
    plug_in_car_gps();
    // The bytes FF and FE occur nowhere in valid UTF-8. A hex escape takes in every hex digit that
    // follows it, and here the dot ends it.
    const fs::path dropped = temp.path() / "bad\xff\xfe.gpx";
    device::testing::write_file(dropped, testing::gpx_text("Someone", {"Lake"}));
    window->drop_files({dropped.string()});
    // Nothing may be emitted between the drop and this line, or the last event would be another
    // one.
    const platform::EmittedEvent drop = window->events().back();
    ASSERT_EQ(drop.event, "files-dropped");
    // The page sends the drop's paths back as they came.
    answer("open_paths", drop.payload_json);
    settle();
    ASSERT_EQ(model().outbox_routes.size(), 1u) << notice();
    EXPECT_EQ(model().outbox_routes[0].name, "Lake");

    const fs::path on_gps = gps() / "GPX" / "latin1 caf\xe9.gpx";
    device::testing::write_file(on_gps, testing::gpx_text("Someone", {"Col"}));
    answer("refresh_gps");
    settle();
    // The search compares the name with its raw E9 byte, so it succeeds only if the model kept the
    // bytes as they are on the disk. The iterator points into the model's list and is used up
    // before the delete command runs.
    const auto listed = std::ranges::find(model().gps_files, std::string("latin1 caf\xe9.gpx"),
                                          [](const GpsFileItem& item) { return item.file.name; });
    ASSERT_NE(listed, model().gps_files.end());
    EXPECT_EQ(listed->name, "Col");
    // In the JSON sent to the page, the lone E9 byte has become U+FFFD, the replacement character.
    EXPECT_TRUE(last_state_says("latin1 caf\uFFFD.gpx"));
    // The item's key says what to delete, not the name shown. json_quoted adds the quotes itself,
    // so the format has none around the placeholder.
    answer("delete_items",
           fmt::format(R"({{"ids":[{}]}})", platform::detail::json_quoted(listed->key)));
    settle();
    EXPECT_FALSE(fs::exists(on_gps)) << notice();
    EXPECT_FALSE(gps_lists("Col"));
}

TEST_F(CommandJourney, TheHistoryFolderMovesOnlyOnceTheGpsJobIsDone) {
    plug_in_car_gps();
    keep_tracks({testing::recorded_at("2024-05-01T10:30:00Z"),
                 testing::recorded_at("2024-05-02T09:00:00Z")});
    // A copy of the path, because the model's own folder changes once the move succeeds.
    const fs::path own = model().history.folder;
    // Lists only .gpx files, so other files such as history.json do not disturb the comparison.
    // The folder must exist, or the directory iterator throws.
    const auto tracks_in = [](const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(folder))
            if (item.path().extension() == ".gpx") names.push_back(item.path().filename().string());
        std::ranges::sort(names);
        return names;
    };
    const std::vector<std::string> tracks = tracks_in(own);
    ASSERT_GE(tracks.size(), 2u);
    const fs::path chosen = temp.path() / "Elsewhere";
    fs::create_directories(chosen);

    const fs::path lake = temp.path() / "Lake.gpx";
    device::testing::write_file(lake, testing::gpx_text("Someone", {"Lake"}));
    answer("open_paths", fmt::format(R"({{"paths":["{}"]}})", lake.string()));
    // The hold must be set before the send starts. Waiting for the held call then proves that the
    // job is in the middle of its work when the folder is chosen.
    connector->hold_calls(true);
    answer("send");
    ASSERT_TRUE(connector->wait_for_held_call());

    window->prepare_dialog_answer(FakeWindow::chosen_paths({chosen.string()}));
    answer("settings_choose_folder");
    // Only the dialogs are finished here. settle() would also wait for the sending thread, which
    // cannot end while its call is held.
    window->finish_dialogs();
    const std::string busy = "Busy (Sending). Try again when that is done.";
    {
        // The job is still running, so the model is read under its lock and not through model().
        // The block gives the lock back before the checks that follow it.
        ModelLock lock(app->model_lock);
        EXPECT_EQ(app->model.settings_problem, busy);
        EXPECT_EQ(app->model.history.folder, own);
    }
    EXPECT_TRUE(last_state_says(busy));
    EXPECT_EQ(tracks_in(own), tracks);
    EXPECT_TRUE(tracks_in(chosen).empty());

    connector->hold_calls(false);
    settle();
    EXPECT_FALSE(model().busy);
    // Clears the message left by the first try, so the later check that there is no problem speaks
    // for the second try alone.
    answer("dismiss_settings_problem");
    window->prepare_dialog_answer(FakeWindow::chosen_paths({chosen.string()}));
    answer("settings_choose_folder");
    settle();
    EXPECT_EQ(model().settings_problem, std::nullopt);
    EXPECT_EQ(model().history.folder, chosen);
    EXPECT_EQ(tracks_in(chosen), tracks);
    // The old folder may be gone or may remain without tracks; both count as moved. Asking whether
    // it exists comes first, since listing a missing folder would throw.
    EXPECT_TRUE(!fs::exists(own) || tracks_in(own).empty());
    EXPECT_TRUE(fs::exists(chosen / "history.json"));
    EXPECT_EQ(notice(), fmt::format("Moved {} tracks to {}. New ones are kept there.",
                                    tracks.size(), chosen.string()));
    EXPECT_TRUE(last_state_says("New ones are kept there."));
}

}  // namespace
}  // namespace tarnwick::app
