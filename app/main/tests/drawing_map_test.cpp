#include "app/main/drawing_map.hpp"

#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/main/start_up.hpp"
#include "app/model/app.hpp"
#include "app/planner/place_search.hpp"
#include "app/test_support/log_capture.hpp"
#include "app/test_support/settled_model.hpp"
#include "device/tests/gps_fixtures.hpp"
#include "platform/fake_window.hpp"
#include "roads/tests/named_maps.hpp"

namespace tarnwick::app {
namespace {

using roads::testing::MapCoding;
using testing::settled_model;

// The App with two maps to plan on; the threads it starts wait in a list until the test runs
// them, in the order it chooses.
class DrawingMapTest : public ::testing::Test {
  protected:
    DrawingMapTest() {
        settled_model(*app) = build_app_model(SettingsStore{}, temp.path());
        app->start_detached = [this](std::function<void()> body) {
            if (refuse_threads)
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            held.push_back(std::move(body));
        };
        app->window.push_state = [this] { ++pushes; };
        std::ofstream(temp / "broken.img") << "not a Garmin map";
        settled_model(*app).planner.planning_maps = {
            {"a", "Latin map", map_path(MapCoding::Latin1), 1, true, true},
            {"b", "Six-bit map", map_path(MapCoding::SixBit), 1, true, true},
            {"x", "Broken map", (temp / "broken.img").string(), 1, true, true}};
    }

    static std::string map_path(MapCoding coding) {
        const auto& named = roads::testing::named_test_map(coding);
        EXPECT_TRUE(named) << named.error();
        return named ? named->map.gmapsupp.string() : std::string();
    }

    void plan_on(std::optional<std::string> id) {
        ModelLock lock(app->model_lock);
        app->model.planner.plan_map = std::move(id);
    }

    void run_held(std::size_t index) {
        auto body = std::move(held.at(index));
        held.at(index) = nullptr;
        body();
    }

    std::optional<DrawnMapInfo> facts() {
        ModelLock lock(app->model_lock);
        return app->model.planner.drawn_map;
    }

    std::optional<std::string> slot_path() {
        std::lock_guard lock(app->drawing_map_lock);
        if (!app->drawing_map) return std::nullopt;
        return app->drawing_map->path;
    }

    device::testing::TempFolder temp;
    std::shared_ptr<App> app = std::make_shared<App>();
    std::vector<std::function<void()>> held;
    bool refuse_threads = false;
    int pushes = 0;
    testing::LogSinceMark log;
};

TEST_F(DrawingMapTest, TheMapToPlanOnOpensOnceAndServesTilesAndSearch) {
    plan_on("a");
    start_drawing_planner_map(app);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_FALSE(get_drawing_map_of_plan(*app)) << "nothing is drawn while it opens";
    run_held(0);

    const auto map = get_drawing_map_of_plan(*app);
    ASSERT_TRUE(map);
    const auto drawn = facts();
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->name, "Latin map");
    EXPECT_EQ(drawn->place_kinds, place_categories());
    EXPECT_NE(log.text().find(fmt::format("map: drawing Latin map as the window's map ({} tiles)",
                                          map->tiles.size())),
              std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("map: the places of Latin map are read for the search: "),
              std::string::npos);
    EXPECT_EQ(map->place_index.total, map->tiles.size());

    // Choosing the same map again starts nothing and pushes nothing.
    const int pushed = pushes;
    start_drawing_planner_map(app);
    EXPECT_EQ(held.size(), 1u);
    EXPECT_EQ(pushes, pushed);
}

TEST_F(DrawingMapTest, AMapThatCannotBeOpenedIsRememberedAndNotTriedAgain) {
    plan_on("x");
    start_drawing_planner_map(app);
    ASSERT_EQ(held.size(), 1u);
    run_held(0);
    EXPECT_EQ(slot_path(), (temp / "broken.img").string());
    EXPECT_FALSE(get_drawing_map_of_plan(*app));
    EXPECT_FALSE(facts());
    EXPECT_NE(log.text().find("ERROR map: Broken map cannot be drawn as the window's map: "),
              std::string::npos)
        << log.text();
    start_drawing_planner_map(app);
    EXPECT_EQ(held.size(), 1u);
}

TEST_F(DrawingMapTest, LosingTheDrawableMapIsLoggedOnceAndAlwaysEmptiesTheFacts) {
    plan_on("a");
    start_drawing_planner_map(app);
    run_held(0);
    plan_on(std::nullopt);
    log.mark();
    const int pushed = pushes;
    start_drawing_planner_map(app);
    start_drawing_planner_map(app);
    EXPECT_FALSE(facts());
    EXPECT_FALSE(slot_path());
    EXPECT_EQ(pushes, pushed + 2);
    const std::string line =
        "map: no longer drawing the planner's map: it has none that can be drawn";
    const std::string text = log.text();
    EXPECT_NE(text.find(line), std::string::npos);
    EXPECT_EQ(text.find(line), text.rfind(line)) << text;
}

// Two openings overlap when the map to plan on changes while the first still opens: whichever
// ends last, the map drawn is the one planned on.
TEST_F(DrawingMapTest, AnOpeningThatEndsAfterTheMapChangedIsDropped) {
    for (const bool old_ends_first : {true, false}) {
        SCOPED_TRACE(old_ends_first ? "the old opening ends first" : "the old opening ends last");
        {
            std::lock_guard lock(app->drawing_map_lock);
            app->drawing_map.reset();
        }
        held.clear();
        plan_on("a");
        start_drawing_planner_map(app);
        plan_on("b");
        start_drawing_planner_map(app);
        ASSERT_EQ(held.size(), 2u);
        if (old_ends_first) {
            run_held(0);
            EXPECT_FALSE(facts()) << "the old map is not drawn meanwhile";
            run_held(1);
        } else {
            run_held(1);
            run_held(0);
        }
        EXPECT_EQ(slot_path(), map_path(MapCoding::SixBit));
        ASSERT_TRUE(facts());
        EXPECT_EQ(facts()->name, "Six-bit map");
        EXPECT_TRUE(get_drawing_map_of_plan(*app));
        EXPECT_NE(log.text().find("map: Latin map was opened after the map to plan on changed"),
                  std::string::npos);
    }
}

TEST_F(DrawingMapTest, AThreadTheSystemRefusesLaterIsLoggedAndTheProgramGoesOn) {
    plan_on("a");
    refuse_threads = true;
    start_drawing_planner_map(app);
    EXPECT_FALSE(facts());
    EXPECT_FALSE(slot_path());
    EXPECT_NE(
        log.text().find("ERROR map: no thread could be started to open Latin map for drawing"),
        std::string::npos)
        << log.text();

    {
        ModelLock lock(app->model_lock);
        EXPECT_FALSE(app->model.busy);
        EXPECT_FALSE(app->model.notice);
    }

    // The in-place update marked as under way when its thread is refused: the card, the busy
    // text and the notice say so, and nothing stays marked.
    {
        std::lock_guard lock(app->update.status_lock);
        app->update.status = core::JsonValue::object();
        app->update.status.set("updating", core::JsonValue("DOWNLOADING…"));
    }
    const auto window = platform::FakeWindow::make(platform::WindowConfig{});
    make_in_place_update(app, window, temp.path()).start_thread([] {});
    {
        std::lock_guard lock(app->update.status_lock);
        EXPECT_EQ(*app->update.status.find("updating"), core::JsonValue());
    }
    ModelLock lock(app->model_lock);
    EXPECT_FALSE(app->model.busy) << *app->model.busy;
    ASSERT_TRUE(app->model.notice);
    EXPECT_TRUE(app->model.notice->text.starts_with("Updating could not start: "))
        << app->model.notice->text;
}

TEST(DrawnMapKey, PathLengthTimesThirtyOnePlusSeconds) {
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    EXPECT_EQ(drawn_map_key("C:\\maps\\alps.img", at), fmt::format("{}", 16 * 31 + 1'700'000'000));
    EXPECT_EQ(drawn_map_key("\\\\?\\C:\\maps\\alps.img", at),
              drawn_map_key("C:\\maps\\alps.img", at));
    EXPECT_EQ(drawn_map_key("ab", std::chrono::system_clock::time_point(std::chrono::seconds(-5))),
              "62");
}

}  // namespace
}  // namespace tarnwick::app
