/*
 * Exercises the planner's map actions on a real small test map inside a temporary folder: taking a
 * file as the map to plan on, answering the question about where it should live, switching,
 * removing and moving maps, and building the maps menu. Each test puts files on disk, calls an
 * action on the app or its model, then compares the model, the settings file, the log and the
 * disk. Moves run on the app's threads, so those tests wait for the threads to settle and then
 * hold the model lock while they look. The recycling and drawing hooks are replaced by recorders
 * that the tests read back.
 */
#include "app/planner/planner_map_actions.hpp"

#include <atomic>
#include <functional>

#include <gtest/gtest.h>

#include "app/planner/map_jobs.hpp"
#include "app/planner/planner.hpp"
#include "app/test_support/log_capture.hpp"
#include "app/test_support/settled_model.hpp"
#include "core/planning_maps_store.hpp"
#include "device/tests/gps_fixtures.hpp"
#include "roads/tests/test_maps.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::JsonValue;
using device::testing::read_file;
using device::testing::TempFolder;
using device::testing::write_file;

// Sets up an App whose settings, map list and map files all lie in one temporary folder, with
// Garmin, Downloads and Maps as subfolders that the tests fill themselves.
class PlanMaps : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto& built = roads::testing::small_test_map();
        ASSERT_TRUE(built) << built.error();
        // Only a pointer is kept, so this relies on small_test_map handing out an object that
        // outlives the test. The tests copy its files and leave the shared originals alone.
        map = &*built;
        testing::settled_model(*app) =
            build_app_model(read_settings_file(folder / "settings.json"), folder.path());
        model().planner.garmin_map_folders = {folder / "Garmin"};
        // Stands in for the recycle bin: it notes the path and deletes the file at once, so a test
        // can check what was binned. fs::remove takes a file or an empty folder, so this serves
        // .img files but not a filled .gmap bundle.
        model().planner.recycle = [this](const fs::path& path) -> std::expected<void, std::string> {
            binned.push_back(path);
            fs::remove(path);
            return {};
        };
        // Counts the starts of the drawing and fails the test if the calling thread still holds
        // the model lock. Whoever starts the drawing must therefore have let go of the lock first.
        app->planner_seams.start_drawing_planner_map = [this] {
            EXPECT_FALSE(app->model_lock.held_by_this_thread());
            ++drawn;
        };
    }

    AppModel& model() { return testing::settled_model(*app); }
    fs::path img_copy(const fs::path& to) {
        fs::create_directories(to.parent_path());
        // Without copy options an existing target is an error, so a test must give each copy a
        // path of its own.
        fs::copy_file(map->gmapsupp, to);
        return to;
    }
    // The name must be in the list, because the result of the search is used unchecked. The
    // reference points into the model's list, so copy out what is needed before an action that may
    // change the list.
    const core::PlanningMap& taken(std::string_view name) {
        return *std::ranges::find(model().planner.planning_maps, name, &core::PlanningMap::name);
    }
    std::string plan_map_setting() const {
        const std::string text = read_file(folder / "settings.json");
        const auto at = text.find("\"planMap\": ");
        // The 11 skips the key with its quotes, the colon and the space; the value then runs to
        // the end of the line. A line "planMap": null gives null, and an id keeps its quotes. A
        // comma after the value would be included, so the comparisons count on none following it.
        return text.substr(at + 11, text.find('\n', at) - at - 11);
    }

    const roads::testing::TestMap* map = nullptr;
    testing::LogSinceMark log;
    TempFolder folder;
    // Declared after the folder and so released before it, since members are destroyed in reverse
    // order.
    std::shared_ptr<App> app = std::make_shared<App>();
    std::vector<fs::path> binned;
    // Atomic because a move is carried out on the app's threads, and the drawing may be started
    // from there.
    std::atomic<int> drawn = 0;
};

TEST_F(PlanMaps, AMapOutsideTheMapsFolderAsksOnceAndOneInsideOrInstalledNever) {
    const fs::path alps = img_copy(folder / "Downloads/Alps.img");
    // Starting on another tab makes the switch to the PLAN tab visible: taking a map has to bring
    // the user there.
    model().tab = Tab::ToSend;
    take_map_for_planning(model(), alps);
    ASSERT_TRUE(model().planner.keep_question);
    EXPECT_EQ(model().planner.keep_question->map.name, "Alps");
    EXPECT_EQ(model().tab, Tab::Plan);
    EXPECT_EQ(plan_map_setting(), "\"" + taken("Alps").id + "\"");
    EXPECT_NE(log.text().find("planning: Alps at " + alps.string() + " is the map to plan on"),
              std::string::npos);

    // Leaving the map where it is closes the question and marks the map as answered. That mark is
    // what keeps the second take of the same file from asking again.
    answer_keep_question(app, "leave");
    EXPECT_FALSE(model().planner.keep_question);
    EXPECT_TRUE(taken("Alps").keep_answered);
    take_map_for_planning(model(), alps);
    EXPECT_FALSE(model().planner.keep_question);

    take_map_for_planning(model(), img_copy(folder / "Maps/Inside.img"));
    EXPECT_FALSE(model().planner.keep_question);
    EXPECT_EQ(model().planner.plan_map, taken("Inside").id);

    const fs::path installed = folder / "Garmin/Pyrenees.gmap";
    fs::create_directories(installed);
    // A .gmap is a folder, so it is copied with everything in it. Planning on an installed map
    // marks it as answered straight away, which is why no question comes up.
    fs::copy(map->bundle, installed, fs::copy_options::recursive);
    plan_on_installed_map(model(), installed);
    EXPECT_FALSE(model().planner.keep_question);
    EXPECT_TRUE(model().planner.planning_maps.back().keep_answered);
    EXPECT_EQ(model().planner.plan_map, model().planner.planning_maps.back().id);

    // Asking outright brings the question up even though the current map is already marked as
    // answered; the mark only holds back the question that taking a map would raise.
    ask_keep_question(model());
    EXPECT_TRUE(model().planner.keep_question);
    answer_keep_question(app, "later");
    EXPECT_FALSE(model().planner.keep_question);
}

TEST_F(PlanMaps, AFileThatIsNoMapIsRefusedAndTheMapToPlanOnStays) {
    take_map_for_planning(model(), img_copy(folder / "Downloads/Alps.img"));
    const auto before = model().planner.plan_map;
    // The file exists and has some size, so it is its content that gets it refused, not a missing
    // or empty file.
    write_file(folder / "Downloads/Broken.img", std::string(2048, 'x'));
    take_map_for_planning(model(), folder / "Downloads/Broken.img");
    EXPECT_EQ(model().planner.plan_map, before);
    ASSERT_TRUE(model().notice);
    EXPECT_TRUE(model().notice->is_error);
    EXPECT_TRUE(
        model().notice->text.starts_with("Broken.img: the map cannot be used for planning: "))
        << model().notice->text;
    EXPECT_NE(log.text().find("ERROR planning: Broken.img was not taken as a map: "),
              std::string::npos);
}

TEST_F(PlanMaps, SwitchingToAKnownMapDropsStraightLegsAndIgnoresMapsThatCannotBeUsed) {
    const fs::path bundle = folder / "Downloads/Known.gmap";
    fs::create_directories(bundle);
    fs::copy(map->bundle, bundle, fs::copy_options::recursive);
    take_map_for_planning(model(), bundle);
    take_map_for_planning(model(), img_copy(folder / "Downloads/Alps.img"));
    // Gone is taken last and is therefore the map to plan on when its file disappears, so the
    // switch below starts from a map that can no longer be used.
    take_map_for_planning(model(), img_copy(folder / "Downloads/Gone.img"));
    fs::remove(folder / "Downloads/Gone.img");
    core::Trip trip = make_new_trip("T");
    core::TripLeg straight;
    core::TripLeg timed;
    timed.seconds = 60;
    // The two legs differ only in their seconds. Switching maps must drop the one left at its
    // defaults and keep the one with a time, so legs goes from two entries to one.
    trip.legs = {straight, timed};
    model().planner.trips = {trip};
    model().tab = Tab::ToSend;

    use_known_planning_map(model(), taken("Alps").id);
    EXPECT_EQ(model().planner.plan_map, taken("Alps").id);
    EXPECT_EQ(model().planner.trips[0].legs, std::vector{timed});
    // Unlike taking a map from a file, switching to a known one leaves the user on the tab they
    // were on.
    EXPECT_EQ(model().tab, Tab::ToSend);
    // One id is known but its file is missing, the other is in no list. Both must leave Alps in
    // place. The list of ids holds copies, so it does not depend on the model's map list staying
    // put.
    for (const std::string& id : {taken("Gone").id, std::string("unknown")}) {
        use_known_planning_map(model(), id);
        EXPECT_EQ(model().planner.plan_map, taken("Alps").id);
    }

    // The menu: the other known maps, then the installed maps the planner does not know yet.
    const fs::path installed = folder / "Garmin/Pic_de_Midi.gmap";
    fs::create_directories(installed);
    fs::copy(map->bundle, installed, fs::copy_options::recursive);
    // The known bundle installed again through a link: the same map, not offered.
    fs::create_symlink(bundle, folder / "Garmin/Known link.gmap");
    // Known was taken first, so it is at the front of the list. Alps is the map being planned on
    // and so is absent from the expected entries.
    const core::PlanningMap& known = model().planner.planning_maps.front();
    JsonValue known_args = JsonValue::object();
    known_args.set("id", known.id);
    JsonValue known_entry = JsonValue::object();
    known_entry.set("title", known.name);
    known_entry.set("enabled", true);
    known_entry.set("command", "plan_use_map");
    known_entry.set("args", known_args);
    JsonValue gone_args = JsonValue::object();
    gone_args.set("id", taken("Gone").id);
    JsonValue gone = JsonValue::object();
    // A known map whose file is gone stays in the menu but disabled, with the reason added to its
    // title.
    gone.set("title", "Gone (its file is missing)");
    gone.set("enabled", false);
    gone.set("command", "plan_use_map");
    gone.set("args", gone_args);
    JsonValue pic_args = JsonValue::object();
    pic_args.set("path", installed.string());
    JsonValue pic = JsonValue::object();
    // The title comes from the folder name Pic_de_Midi.gmap, with the ending dropped and the
    // underscores turned into spaces. The entry carries a path instead of an id because the
    // planner has no record of this map yet.
    pic.set("title", "Pic de Midi");
    pic.set("enabled", true);
    pic.set("command", "plan_add_installed_map");
    pic.set("args", pic_args);
    // This entry has no enabled key, unlike the entries for maps; the comparison below is of the
    // whole menu, so adding one would show up.
    JsonValue choose = JsonValue::object();
    choose.set("title", "Choose a File\u2026");
    choose.set("command", "plan_choose_map");
    choose.set("args", JsonValue::object());
    JsonValue expected = JsonValue::object();
    expected.set("title", "Maps");
    expected.set("known", JsonValue::Array{known_entry, gone});
    expected.set("knownTitle", "MAPS THE PLANNER KNOWS");
    expected.set("installed", JsonValue::Array{pic});
    expected.set("installedTitle", "INSTALLED ON THIS COMPUTER");
    expected.set("choose", choose);
    EXPECT_EQ(build_planner_map_menu(model(), "Maps"), expected);
}

TEST_F(PlanMaps, RemovingTheMapToPlanOnBinsOnlyAMapTheAppKeeps) {
    const fs::path outside = img_copy(folder / "Downloads/Alps.img");
    // Inside is taken first so that Alps is the map to plan on, and Inside is what the planner can
    // fall back to once Alps is removed.
    take_map_for_planning(model(), img_copy(folder / "Maps/Inside.img"));
    take_map_for_planning(model(), outside);

    remove_plan_map(*app);
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(binned.empty());
    EXPECT_FALSE(model().planner.keep_question);
    // The name stands between U+2068 and U+2069, the Unicode marks that isolate a piece of text,
    // so that a name written right to left does not disturb the sentence around it.
    EXPECT_EQ(model().notice->text,
              "\u2068Alps\u2069 is no longer the map to plan on. Its file is still in " +
                  outside.string() + ".");
    EXPECT_EQ(model().planner.plan_map, taken("Inside").id);

    // Now the current map lies in the app's Maps folder, so its file does go through the recycle
    // hook. With no map left to fall back to, the setting is written as null.
    remove_plan_map(*app);
    EXPECT_EQ(binned, std::vector{folder / "Maps/Inside.img"});
    EXPECT_EQ(model().notice->text,
              "\u2068Inside\u2069 is no longer the map to plan on. Its file was in the app's Maps "
              "folder and "
              "is now in the Recycle Bin, if you want it back.");
    EXPECT_FALSE(model().planner.plan_map);
    EXPECT_EQ(plan_map_setting(), "null");
    EXPECT_NE(log.text().find("planning: no longer plans on Inside ("), std::string::npos);
}

TEST_F(PlanMaps, AMoveStartsOnlyWhenNoJobRunsAndTheMapIsDrawnFromItsNewPlace) {
    const fs::path alps = img_copy(folder / "Downloads/Alps.img");
    take_map_for_planning(model(), alps);
    // Set by hand to look like a running job. The move must be refused without touching this text,
    // the file or the drawing.
    model().busy = "Sending";
    answer_keep_question(app, "move");
    ASSERT_TRUE(app->threads.wait_until_settled(60s));
    {
        // Held in a block of its own so that it is released before the second answer; the drawing
        // hook fails if it is called on a thread that holds the lock.
        ModelLock lock(app->model_lock);
        EXPECT_EQ(model().busy, "Sending");
        ASSERT_TRUE(model().notice);
        EXPECT_EQ(model().notice->text, "Busy (Sending). Try again when that is done.");
        EXPECT_TRUE(model().planner.keep_question) << "the question stays to be answered again";
        model().busy.reset();
    }
    EXPECT_TRUE(fs::exists(alps));
    EXPECT_EQ(drawn, 0);

    answer_keep_question(app, "move");
    ASSERT_TRUE(app->threads.wait_until_settled(60s));
    ModelLock lock(app->model_lock);
    const fs::path moved = folder / "Maps/Alps.img";
    EXPECT_FALSE(model().busy);
    EXPECT_FALSE(model().planner.keep_question);
    EXPECT_FALSE(fs::exists(alps));
    EXPECT_TRUE(fs::exists(moved));
    EXPECT_EQ(find_plan_map(model())->path, moved.string());
    ASSERT_TRUE(model().notice);
    EXPECT_EQ(model().notice->text,
              "\u2068Alps\u2069 now lives in the app's Maps folder, where it will not be tidied "
              "away.");
    EXPECT_EQ(drawn, 1);
}

TEST_F(PlanMaps, AMoveThatFailsLeavesTheMapWhereItWasAndSaysSo) {
    const fs::path alps = img_copy(folder / "Downloads/Alps.img");
    take_map_for_planning(model(), alps);
    const std::string id = taken("Alps").id;
    // With the file gone the move has nothing to move, which makes it fail while the map is still
    // listed under its old path.
    fs::remove(alps);
    answer_keep_question(app, "move");
    ASSERT_TRUE(app->threads.wait_until_settled(60s));
    {
        ModelLock lock(app->model_lock);
        EXPECT_FALSE(model().busy);
        ASSERT_TRUE(model().notice);
        EXPECT_TRUE(model().notice->is_error);
        EXPECT_TRUE(model().notice->text.starts_with("The map could not be moved: "));
        EXPECT_TRUE(model().notice->text.ends_with(" It stays where it is."));
        EXPECT_EQ(model().planner.plan_map, id);
        EXPECT_EQ(taken("Alps").path, alps.string());
    }
    EXPECT_NE(log.text().find("ERROR planning: could not move Alps: "), std::string::npos);
    EXPECT_EQ(drawn, 1) << "the drawing opens the map again after a failed move too";

    // Without a question nothing more happens than the state push.
    answer_keep_question(app, "move");
    ASSERT_TRUE(app->threads.wait_until_settled(60s));
    ModelLock lock(app->model_lock);
    EXPECT_FALSE(model().busy);
    EXPECT_EQ(drawn, 1);
}

TEST_F(PlanMaps, AMoveWhoseOriginalStaysBehindPlansOnTheCopyAndSaysWhatIsLeft) {
    const fs::path alps = img_copy(folder / "Downloads/Alps.img");
    take_map_for_planning(model(), alps);
    const fs::path moved = img_copy(folder / "Maps/Alps.img");
    // From here on this local hides the fixture's map member. It is changed to what a finished
    // move would report: the new path, inside the app's folder.
    core::PlanningMap map = taken("Alps");
    map.path = moved.string();
    map.in_app_folder = true;
    // The list on disk is brought to the state after the move first, so the result applied next
    // agrees with it. The leftover is then passed in directly, as no real failure to delete has to
    // be provoked.
    ASSERT_TRUE(core::write_planning_maps({folder / "Maps"}, std::span(&map, 1)));
    apply_move_map_result(
        *app, core::MovedPlanningMap{map, core::MapLeftBehind{alps, "Permission denied"}}, "Alps");
    ModelLock lock(app->model_lock);
    EXPECT_EQ(find_plan_map(model())->path, moved.string());
    ASSERT_TRUE(model().notice);
    EXPECT_TRUE(model().notice->is_error);
    EXPECT_EQ(model().notice->text,
              "\u2068Alps\u2069 now lives in the app's Maps folder, but where it was could not be "
              "removed "
              "(Permission denied). What is left there, in " +
                  alps.string() + ", is no longer used and can be deleted.");
    EXPECT_EQ(model().notice->copy_path, alps.string());
    EXPECT_NE(log.text().find("ERROR planning: moved Alps to " + moved.string() +
                              ", but could not remove " + alps.string() + ": Permission denied"),
              std::string::npos);
}

// A maps.json that holds no list when a change of the maps reads it is told in the window, once,
// whichever change found it; damaged again, it is told again with its new copy.
TEST_F(PlanMaps, AMapsFileGoneBadWhileRunningIsToldOnce) {
    const fs::path file = core::planning_maps_file(planning_maps_store(model()));
    // Gathers the shown notice and the waiting ones, keeps those about an unreadable list, and
    // then clears notices until none is shown. A call therefore also empties the queue, which is
    // the sole purpose of the call made before the file is damaged.
    const auto told_set_aside = [&] {
        std::vector<std::string> told;
        if (model().notice) told.push_back(model().notice->text);
        for (const Notice& notice : model().notices_waiting)
            told.push_back(notice.text);
        std::erase_if(told, [](const std::string& text) {
            return text.find(" held no list of maps that could be read") == std::string::npos;
        });
        while (model().notice)
            clear_notice(model());
        return told;
    };
    const struct {
        std::string change;
        std::function<void()> make;
    } cases[] = {
        {"take a map", [&] { take_map_for_planning(model(), img_copy(folder / "Maps/A.img")); }},
        {"keep a map where it is", [&] { answer_keep_question(app, "leave"); }},
        {"stop planning on a map", [&] { stop_planning_on_map(model()); }},
    };
    std::string copy_ending = ".unreadable";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].change);
        // Each round takes a map from outside the Maps folder first, so that there is an open
        // question to answer with "leave" and a map to stop planning on.
        take_map_for_planning(model(), img_copy(folder / fmt::format("Downloads/{}.img", i)));
        told_set_aside();
        // The closing brace is missing, so the text is not JSON: round 0 writes {"maps": 0. The
        // number differs in each round, which lets the check below tell this round's copy from an
        // earlier one.
        write_file(file, fmt::format("{{\"maps\": {}", i));
        cases[i].make();
        const fs::path copy = fs::path(file) += copy_ending;
        EXPECT_EQ(told_set_aside(),
                  std::vector<std::string>{fmt::format(
                      "{} held no list of maps that could be read, so the maps to plan on start "
                      "again from those installed on this computer, with a new list written over "
                      "it as maps are added; the file is kept as {}.",
                      file.string(), copy.string())});
        EXPECT_EQ(read_file(copy), fmt::format("{{\"maps\": {}", i));
        // The round's damage has been told already, so another change must not bring the notice up
        // again.
        take_map_for_planning(model(), img_copy(folder / fmt::format("Downloads/{}b.img", i)));
        EXPECT_TRUE(told_set_aside().empty());
        // Earlier copies are not written over, so the names count up: .unreadable in round 0, then
        // .unreadable.2 and .unreadable.3.
        copy_ending = fmt::format(".unreadable.{}", i + 2);
    }
}

}  // namespace
}  // namespace tarnwick::app
