/*
 * Saves tracks, GPS files and a planned trip as GPX through the command table, and checks the
 * dialogs shown, the file names written and the state of the save sheet. The fixture fills the
 * model so that every place asked from has two things to save. A save runs in a fixed order: ask
 * from a place, pick one file or a file each, prepare the dialog's answer, choose, then settle.
 * After that the outcome in the model tells what was written.
 */
#include "app/commands/gpx_save_commands.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/tests/history_command_fixture.hpp"
#include "app/test_support/plan_fixtures.hpp"
#include "platform/fake_window.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using platform::FakeWindow;
using testing::recorded_at;

class GpxSaveCommands : public testing::HistoryCommands {
  protected:
    // Selection, ticks and open trip are all set up at once, so a test can ask from any place
    // without preparing it first.
    void SetUp() override {
        ids = keep({recorded_at("2024-05-01T10:30:00Z", "Lakeside"),
                    recorded_at("2024-05-02T09:00:00Z", "Ridge")});
        AppModel& model = app.model();
        // The second name has its suffix in capitals on purpose: it is expected to be saved as
        // Walk.gpx.
        for (const auto& [key, name] : {std::pair{"r1", "Alps.gpx"}, std::pair{"t1", "Walk.GPX"}}) {
            GpsFileItem item;
            item.key = key;
            item.file.id = fmt::format("/GPX/{}", name);
            item.file.name = name;
            model.gps_files.push_back(item);
            GpsFileRead read;
            // The listed item and the bytes read share id and name, as they would after reading a
            // GPS.
            read.entry.id = item.file.id;
            read.entry.name = item.file.name;
            const std::string text = recorded_at("2024-04-01T08:00:00Z", name);
            read.bytes.assign(text.begin(), text.end());
            model.gps_files_read.push_back(std::move(read));
        }
        model.planner.trips.push_back(testing::alps_trip());
        model.planner.open_trip = "trip-alps";
        for (const std::string& id : ids)
            model.selection.insert(ItemKey::of_text(ItemList::HistoryTracks, id));
        model.ticked_files = {"r1", "t1"};
    }
    // Asks at the place, chooses one file or a file each, and answers the dialog with the path.
    const platform::FileDialog& save_from(const char* place, bool one_file, const fs::path& to) {
        app.answer("gpx_save_ask", fmt::format(R"({{"place":"{}"}})", place));
        EXPECT_NE(app.model().gpx_save.sheet, GpxSaveSheet::closed) << place;
        app.answer("gpx_save_one", fmt::format(R"({{"one":{}}})", one_file));
        app.window().prepare_dialog_answer(FakeWindow::chosen_paths({to.string()}));
        app.answer("gpx_save_choose");
        settle();
        dialogs = app.window().dialogs();
        return dialogs.back();
    }
    // Valid only after a save has left an outcome; with none, this would dereference an empty
    // optional.
    const GpxSaveOutcome& outcome() { return *app.model().gpx_save.outcome; }
    std::vector<fs::path> saved_names() {
        std::vector<fs::path> names;
        for (const fs::path& path : outcome().saved)
            names.push_back(path.filename());
        return names;
    }

    std::vector<std::string> ids;
    std::vector<platform::FileDialog> dialogs;
};

// The journey: SAVE AS GPX from every place, each through its dialog.
TEST_F(GpxSaveCommands, FromEveryTabThroughTheDialogs) {
    const fs::path out = app.temp() / "out";
    fs::create_directories(out);

    const auto& each = save_from("history", false, out);
    EXPECT_EQ(each.kind, platform::DialogKind::choose_folder);
    EXPECT_EQ(each.title, "2 files, each named after its track");
    EXPECT_EQ(app.model().gpx_save.sheet, GpxSaveSheet::closed);
    EXPECT_EQ(outcome().place, GpxSavePlace::history);
    // The newer track comes first although it was kept second. Its start at 09:00 becomes 09_00,
    // because Windows allows no colon in a file name.
    EXPECT_EQ(saved_names(),
              (std::vector<fs::path>{"Thu 2 May 2024, 09_00.gpx", "Wed 1 May 2024, 10_30.gpx"}));

    const auto& one = save_from("table", true, out / "both.gpx");
    EXPECT_EQ(one.kind, platform::DialogKind::save_file);
    EXPECT_EQ(one.title, "Save as GPX");
    EXPECT_EQ(one.file_name, "2 tracks.gpx");
    EXPECT_EQ(outcome().place, GpxSavePlace::table);
    // Both tracks go into the one chosen file, so a single path is saved.
    EXPECT_EQ(outcome().saved, std::vector{out / "both.gpx"});

    fs::create_directories(out / "gps");
    save_from("onGPS", false, out / "gps");
    EXPECT_EQ(outcome().place, GpxSavePlace::onGPS);
    EXPECT_EQ(saved_names(), (std::vector<fs::path>{"Alps.gpx", "Walk.gpx"}));

    fs::create_directories(out / "trip");
    const auto& trip = save_from("trip", false, out / "trip");
    EXPECT_EQ(trip.title, "2 files, one route a day, with its stops");
    EXPECT_EQ(outcome().place, GpxSavePlace::trip);
    // One file for each day of the trip, so two days give two names.
    EXPECT_EQ(saved_names(),
              (std::vector<fs::path>{"Day 1 Lyon - Grenoble.gpx", "Day 2 Grenoble - Turin.gpx"}));

    // SHOW THE FOLDER shows the first file; this test's window has no file manager.
    log.mark();
    app.answer("gpx_save_show");
    EXPECT_NE(log.text().find(fmt::format("could not show {} in Explorer",
                                          (out / "trip" / "Day 1 Lyon - Grenoble.gpx").string())),
              std::string::npos)
        << log.text();
    // Cancelling also drops the outcome of the save already done.
    app.answer("gpx_save_cancel");
    EXPECT_EQ(app.model().gpx_save.outcome, std::nullopt);
}

TEST_F(GpxSaveCommands, AskingTwiceClosesAndAnUnknownPlaceIsOnlyLogged) {
    app.answer("gpx_save_ask", R"({"place":"onGPS"})");
    EXPECT_EQ(app.model().gpx_save.place, GpxSavePlace::onGPS);
    app.answer("gpx_save_ask", R"({"place":"history"})");
    EXPECT_EQ(app.model().gpx_save.place, GpxSavePlace::history);
    EXPECT_EQ(app.model().gpx_save.sheet, GpxSaveSheet::each);
    app.answer("gpx_save_ask", R"({"place":"history"})");
    EXPECT_EQ(app.model().gpx_save.sheet, GpxSaveSheet::closed);
    // One push for each ask so far: opening at onGPS, moving to history, and closing on the
    // repeat.
    EXPECT_EQ(app.pushes(), 3);

    log.mark();
    // Place names are matched by case, so History with a capital is unknown. It is logged and
    // pushes nothing, leaving the count at 3.
    app.answer("gpx_save_ask", R"({"place":"History"})");
    EXPECT_EQ(app.pushes(), 3);
    EXPECT_NE(log.text().find("saving as GPX: asked from History, which the app does not know"),
              std::string::npos);
}

TEST_F(GpxSaveCommands, ACancelledDialogOrAPlaceElsewhereSavesNothing) {
    app.answer("gpx_save_ask", R"({"place":"history"})");
    // No answer is prepared, so this dialog is cancelled; the sheet stays open for another try.
    app.answer("gpx_save_choose");
    settle();
    EXPECT_EQ(app.model().gpx_save.sheet, GpxSaveSheet::each);
    app.window().prepare_dialog_answer(FakeWindow::chosen_url("https://example.com/tracks/"));
    app.answer("gpx_save_choose");
    settle();
    EXPECT_EQ(app.model().gpx_save.sheet, GpxSaveSheet::each);
    EXPECT_EQ(app.model().gpx_save.outcome, std::nullopt);
    // Nothing left to save: the sheet closes and no dialog opens.
    app.model().selection.clear();
    app.model().history.index.entries.clear();
    app.answer("gpx_save_choose");
    settle();
    EXPECT_EQ(app.model().gpx_save.sheet, GpxSaveSheet::closed);
    // The cancelled dialog and the one answered with a web address make two; the last choose must
    // add none.
    EXPECT_EQ(app.window().dialogs().size(), 2u);
}

// A name from the GPS that climbs out of the chosen folder is written inside it.
TEST_F(GpxSaveCommands, GpsNamesStayInTheChosenFolder) {
    // Taken literally, this name would lead from deep/out two levels up, next to deep. It is set
    // in the listing and in the read entry, so whichever one the save uses is covered.
    app.model().gps_files[0].file.name = "../../outside.gpx";
    app.model().gps_files_read[0].entry.name = "../../outside.gpx";
    const fs::path out = app.temp() / "deep" / "out";
    fs::create_directories(out);
    save_from("onGPS", false, out);
    EXPECT_EQ(names_in(app.temp() / "deep"), std::vector<std::string>{"out"});
    // The odd name must not cost the user a file: both are still written, directly inside the
    // chosen folder.
    EXPECT_EQ(outcome().saved.size(), 2u);
    for (const fs::path& path : outcome().saved)
        EXPECT_EQ(path.parent_path(), out) << path;
}

}  // namespace
}  // namespace tarnwick::app
