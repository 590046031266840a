/*
 * Moves the history folder through the settings commands and checks where the tracks are
 * afterwards, both in the model and on the disk. Each move goes through a folder dialog with a
 * prepared answer, except the one back to the program's own folder, which asks nothing. settle()
 * has to run before the folder is read, since the dialog's callback and the threads it starts do
 * the work.
 */
#include "app/commands/history_folder_commands.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/tests/history_command_fixture.hpp"
#include "app/history/folder_move.hpp"
#include "platform/fake_window.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using platform::FakeWindow;
using testing::recorded_at;

// Remembers the folder in use before any move, which is both the place to compare with and the one
// the default command returns to.
class HistoryFolderCommands : public testing::HistoryCommands {
  protected:
    void SetUp() override {
        keep({recorded_at("2024-05-01T10:30:00Z"), recorded_at("2024-05-02T09:00:00Z")});
        own_folder = history_folder();
    }
    // Leaves out the index file, so that the lists before and after a move hold just the tracks.
    std::vector<std::string> tracks_in(const fs::path& folder) {
        std::vector<std::string> names = names_in(folder);
        std::erase(names, "history.json");
        return names;
    }
    fs::path own_folder;
};

// The journey: a move asked for while a job runs is refused with its busy text; once idle the
// chosen folder takes the tracks, and the program's own folder takes them back.
TEST_F(HistoryFolderCommands, AMoveWhileAJobRunsIsRefusedAndWhenIdleItMoves) {
    const std::vector<std::string> tracks = tracks_in(own_folder);
    ASSERT_EQ(tracks.size(), 2u);
    const fs::path chosen = app.temp() / "Elsewhere";
    fs::create_directories(chosen);

    // Set by hand in place of a real job. The dialog still opens, and the refusal comes only after
    // a folder was chosen.
    app.model().busy = "Working on the GPS";
    app.window().prepare_dialog_answer(FakeWindow::chosen_paths({chosen.string()}));
    app.answer("settings_choose_folder");
    settle();
    ASSERT_EQ(app.window().dialogs().size(), 1u);
    EXPECT_EQ(app.window().dialogs()[0].kind, platform::DialogKind::choose_folder);
    EXPECT_EQ(app.window().dialogs()[0].title,
              "Choose where Tarnwick keeps the tracks it saves. The tracks kept so far move "
              "there.");
    EXPECT_EQ(app.model().settings_problem,
              "Busy (Working on the GPS). Try again when that is done.");
    EXPECT_EQ(history_folder(), own_folder);
    EXPECT_EQ(tracks_in(own_folder), tracks);

    app.answer("dismiss_settings_problem");
    // Cleared before the next try, so that the refusal does not linger.
    EXPECT_EQ(app.model().settings_problem, std::nullopt);

    app.model().busy.reset();
    app.window().prepare_dialog_answer(FakeWindow::chosen_paths({chosen.string()}));
    app.answer("settings_choose_folder");
    settle();
    EXPECT_EQ(history_folder(), chosen);
    EXPECT_EQ(tracks_in(chosen), tracks);
    // The move has to give up the busy state itself, or the move back below would be refused.
    EXPECT_EQ(app.model().busy, std::nullopt);
    EXPECT_EQ(notice(),
              fmt::format("Moved 2 tracks to {}. New ones are kept there.", chosen.string()));

    app.answer("settings_default_folder");
    settle();
    EXPECT_EQ(history_folder(), own_folder);
    EXPECT_EQ(tracks_in(own_folder), tracks);
}

TEST_F(HistoryFolderCommands, AChosenFolderThatIsGoneIsNotMadeByShowing) {
    const fs::path chosen = app.temp() / "Stick";
    fs::create_directories(chosen);
    app.window().prepare_dialog_answer(FakeWindow::chosen_paths({chosen.string()}));
    app.answer("settings_choose_folder");
    settle();
    ASSERT_EQ(history_folder(), chosen);
    // Removed after the move, as when a disk is unplugged: the model still names the folder, and
    // creating an empty one would hide that the tracks are away.
    fs::remove_all(chosen);

    app.answer("show_history_folder");
    EXPECT_FALSE(fs::exists(chosen));
    EXPECT_EQ(notice(),
              fmt::format("The history folder {} is not there. Plug in its disk, or choose another "
                          "folder in Settings.",
                          chosen.string()));
    EXPECT_TRUE(notice_is_error());
}

TEST_F(HistoryFolderCommands, ALocationThatIsNoFileHereMovesNothing) {
    app.window().prepare_dialog_answer(FakeWindow::chosen_url("https://example.com/tracks/"));
    log.mark();
    app.answer("settings_choose_folder");
    settle();
    // A web address is logged and dropped, and the tracks stay in use where they were.
    EXPECT_EQ(history_folder(), own_folder);
    EXPECT_NE(log.text().find("choosing the history folder"), std::string::npos) << log.text();
}

}  // namespace
}  // namespace tarnwick::app
