/*
 * Sends the window's own commands to a CommandApp by name and checks the model, the settings file,
 * the log and the number of pushes. Settings are read back from disk in the app's temporary
 * folder, so a test sees what was really written; several tests delete that file between two
 * commands to find out whether the second one writes it again.
 */
#include "app/commands/window_commands.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/commands/tests/command_fixture.hpp"
#include "app/shell/settings.hpp"
#include "app/test_support/log_capture.hpp"

namespace tarnwick::app {
namespace {

using testing::CommandApp;

class WindowCommands : public ::testing::Test {
  protected:
    SettingsStore saved() const { return read_settings_file(app.temp() / "settings.json"); }
    // JSON numbers may be held as a double or as a signed or unsigned integer, so all three are
    // turned into a double and 600 equals 600.0 however it was read. A missing key and a value
    // that is not a number both give nullopt.
    std::optional<double> saved_number(std::string_view key) const {
        const SettingsStore store = saved();
        const auto found = store.values.find(key);
        if (found == store.values.end()) return std::nullopt;
        if (const auto* number = std::get_if<double>(&found->second.data)) return *number;
        if (const auto* number = std::get_if<std::int64_t>(&found->second.data))
            return static_cast<double>(*number);
        if (const auto* number = std::get_if<std::uint64_t>(&found->second.data))
            return static_cast<double>(*number);
        return std::nullopt;
    }

    testing::LogSinceMark log;
    CommandApp app;
};

TEST_F(WindowCommands, SetTabShowsTheTabAndPlanFramesThePlanAgain) {
    const std::uint64_t fit = app.model().planner.fit_number;
    app.answer("set_tab", R"({"tab":"plan"})");
    // The same tab a second time still asks for a new framing, hence fit + 2 below.
    app.answer("set_tab", R"({"tab":"plan"})");
    EXPECT_EQ(app.model().tab, Tab::Plan);
    EXPECT_EQ(app.model().planner.fit_number, fit + 2);
    for (const auto& [word, tab] :
         {std::pair{"onGPS", Tab::OnTheGps}, std::pair{"history", Tab::History},
          std::pair{"toSend", Tab::ToSend}}) {
        app.answer("set_tab", fmt::format(R"({{"tab":"{}"}})", word));
        EXPECT_EQ(app.model().tab, tab) << word;
    }
    EXPECT_EQ(app.pushes(), 5);
    EXPECT_EQ(app.rearms(), 5);

    log.mark();
    // Tab words are matched with their case, so the capital H makes this one unknown. The tab
    // stays at the last one of the loop, and the push still happens.
    app.answer("set_tab", R"({"tab":"History"})");
    EXPECT_EQ(app.model().tab, Tab::ToSend);
    EXPECT_NE(
        log.text().find(R"(ERROR tab: the window sent an unknown kind "History"; nothing done)"),
        std::string::npos)
        << log.text();
    EXPECT_EQ(app.pushes(), 6);
}

TEST_F(WindowCommands, SetTabDuringAChangeKeepsTheTabButClosesTheSaveSheetAndTheDoneCard) {
    // An empty change is enough to count as one under way. The sheet, the outcome and the done
    // card are then filled in so that closing them can be seen.
    app.model().change.emplace();
    app.model().gpx_save.sheet = GpxSaveSheet::one;
    app.model().gpx_save.outcome = GpxSaveOutcome{"saved", {}, std::nullopt, GpxSavePlace::history};
    app.model().change_done = ChangeDone{"SAVED AS A NEW TRACK", "", "", {}};
    log.mark();
    app.answer("set_tab", R"({"tab":"history"})");
    EXPECT_EQ(app.model().tab, Tab::ToSend);
    EXPECT_EQ(app.model().gpx_save.sheet, GpxSaveSheet::closed);
    EXPECT_EQ(app.model().gpx_save.outcome, std::nullopt);
    EXPECT_EQ(app.model().change_done, std::nullopt);
    // Keeping the tab because of a change is not an error, so nothing is logged.
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(app.pushes(), 1);
}

TEST_F(WindowCommands, PanelWidthIsHeldWithinItsBoundsAndSavedEachTime) {
    // The bounds are 404 and 820: 403.5 and 100 come up to 404, 820.01 comes down to 820, and 600
    // is kept. The widths are given as text so that they go into the JSON exactly as written.
    for (const auto& [sent, kept] : {std::pair{"403.5", 404.0}, std::pair{"820.01", 820.0},
                                     std::pair{"100", 404.0}, std::pair{"600", 600.0}}) {
        app.answer("set_panel_width", fmt::format(R"({{"width":{}}})", sent));
        EXPECT_EQ(app.model().panel_width, kept) << sent;
        EXPECT_EQ(saved_number("panelWidth"), kept) << sent;
    }
    // The same width again is saved again.
    std::filesystem::remove(app.temp() / "settings.json");
    app.answer("set_panel_width", R"({"width":600})");
    EXPECT_EQ(saved_number("panelWidth"), 600.0);
}

TEST_F(WindowCommands, SpacingIsClampedAndSavedOnlyWhenItChanges) {
    // The lower bound is 10, so 9.99 is kept and saved as 10.
    app.answer("set_spacing", R"({"km":9.99})");
    EXPECT_EQ(app.model().limits.spacing_km, 10.0);
    EXPECT_EQ(saved_number("spacingKm"), 10.0);
    // With the file gone, its absence after the next command proves that an unchanged spacing is
    // not written. The panel width test uses the same trick to prove the opposite.
    std::filesystem::remove(app.temp() / "settings.json");
    app.answer("set_spacing", R"({"km":10})");
    EXPECT_FALSE(std::filesystem::exists(app.temp() / "settings.json"));
    app.answer("set_spacing", R"({"km":500})");
    EXPECT_EQ(app.model().limits.spacing_km, 100.0);
    // Pushed every time, saved or not.
    EXPECT_EQ(app.pushes(), 3);
}

TEST_F(WindowCommands, NoticeGraphAndDestination) {
    set_notice(app.model(), "Something failed", true);
    app.answer("dismiss_notice");
    EXPECT_EQ(app.model().notice, std::nullopt);
    // Dismissing when there is no notice changes nothing but still pushes, which makes two.
    app.answer("dismiss_notice");
    EXPECT_EQ(app.pushes(), 2);

    log.mark();
    app.answer("graph_toggle");
    EXPECT_TRUE(app.model().graph_open);
    app.answer("graph_toggle");
    EXPECT_FALSE(app.model().graph_open);
    EXPECT_NE(log.text().find("graph: opened"), std::string::npos);
    EXPECT_NE(log.text().find("graph: hidden"), std::string::npos);
    app.answer("graph_speed", R"({"speed":true})");
    // The speed command sets the value it is given and does not flip it, so sending true twice
    // leaves it true.
    app.answer("graph_speed", R"({"speed":true})");
    EXPECT_TRUE(app.model().graph_speed);

    // No storage of that id: nothing changes and nothing is logged.
    log.mark();
    app.answer("set_destination", R"({"id":"nowhere"})");
    EXPECT_EQ(app.model().destination, std::nullopt);
    EXPECT_EQ(log.text(), "");
}

TEST_F(WindowCommands, PlaceKindsWithoutAMapHideNoneAndSayEveryKindIsHidden) {
    // A null id stands for every kind. Without a map there are no kinds to list, so the saved list
    // is an empty array although the log says that every kind is hidden.
    app.answer("set_place_category", R"({"id":null,"shown":false})");
    const SettingsStore store = saved();
    ASSERT_TRUE(store.values.contains("hiddenPlaceCategories"));
    EXPECT_EQ(store.values.find("hiddenPlaceCategories")->second, core::JsonValue::array());
    EXPECT_NE(log.text().find("map: hides every kind of place"), std::string::npos) << log.text();
    // A kind given by number is stored even though no map offers it. The number reads back from
    // the file as a double, which is why it prints as 7.0.
    app.answer("set_place_category", R"({"id":7,"shown":false})");
    EXPECT_EQ(core::print_json(saved().values.find("hiddenPlaceCategories")->second,
                               core::JsonLayout::Compact),
              "[7.0]");
}

TEST_F(WindowCommands, QuitEndsWithCodeZeroWithoutAPush) {
    // Quitting does not go through the model, so there is no push; the answer is a bare JSON null.
    EXPECT_EQ(app.answer("quit"), "null");
    EXPECT_EQ(app.window().quit_code(), 0);
    EXPECT_EQ(app.pushes(), 0);
}

}  // namespace
}  // namespace tarnwick::app
