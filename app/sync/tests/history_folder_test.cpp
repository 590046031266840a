/*
 * Checks that a chosen history folder can appear and vanish while the app runs.
 * recheck_history_folder compares the disk with the model and returns true only when that changed
 * something, so a repeated call returns false.
 */
#include "app/sync/history_folder.hpp"

#include <gtest/gtest.h>

#include "app/test_support/log_capture.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;

TEST(RecheckHistoryFolder, AChosenFolderThatComesAndGoes) {
    const device::testing::TempFolder temp;
    const fs::path chosen = temp / "Disk" / "Tracks";
    SettingsStore settings;
    settings.path = temp / "settings.json";
    settings.values["historyFolder"] = core::JsonValue(chosen.string());
    AppModel model = build_app_model(std::move(settings), temp / "Roaming");
    ASSERT_TRUE(model.history_folder_missing);
    testing::LogSinceMark log;
    EXPECT_FALSE(recheck_history_folder(model));

    fs::create_directories(chosen);
    EXPECT_TRUE(recheck_history_folder(model));
    EXPECT_FALSE(model.history_folder_missing);
    EXPECT_EQ(model.history.folder, chosen);
    EXPECT_NE(log.text().find("history folder " + chosen.string() + " is back: 0 tracks"),
              std::string::npos)
        << log.text();
    EXPECT_FALSE(recheck_history_folder(model));

    // The selection names a track of the folder about to vanish. It must be emptied with the
    // folder, or it would point at nothing.
    model.selection = {ItemKey::of_text(ItemList::HistoryTracks, "gone")};
    fs::remove_all(temp / "Disk");
    // Moves the mark so the search below sees just the lines about the loss.
    log.mark();
    EXPECT_TRUE(recheck_history_folder(model));
    EXPECT_TRUE(model.history_folder_missing);
    EXPECT_TRUE(model.selection.empty());
    EXPECT_NE(log.text().find("history folder " + chosen.string() +
                              " is not there; nothing is kept until it is"),
              std::string::npos)
        << log.text();
    // The loss is told through the flag and the log, without a notice.
    EXPECT_FALSE(model.notice);
}

}  // namespace
}  // namespace tarnwick::app
