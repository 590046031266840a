/*
 * Runs the commands that open file dialogs and folders against a fake window, and checks the app
 * model, the log, the count of pushes and what the shell opener was asked. Commands given by name
 * go through the window's invoke hook into the command table, while revealing a file and choosing
 * a planning map are called directly. A dialog's answer has to be prepared before the command that
 * opens it, and takes effect once finish_dialogs has run. Work that the answer starts is then
 * awaited with settle before the model is read.
 */
#include "app/commands/file_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "app/commands/tests/command_fixture.hpp"
#include "app/shell/tests/recording_opener.hpp"
#include "app/sync/merge.hpp"
#include "app/test_support/folder_gps.hpp"
#include "app/test_support/gps_job_fixture.hpp"
#include "app/test_support/log_capture.hpp"
#include "device/folder.hpp"
#include "device/tests/gps_fixtures.hpp"
#include "platform/fake_window.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using platform::FakeWindow;
using testing::CommandApp;

// The commands invoked through a window whose shell opener remembers what it was asked.
class FileCommands : public ::testing::Test {
  protected:
    FileCommands() {
        // The folder is named here but not created, so one test can put a plain file at this very
        // path.
        app.app()->roaming_folder = app.temp().path() / "Roaming";
        platform::WindowConfig config;
        // The hook captures the fixture itself, so the window must not run a command after the
        // fixture is gone.
        config.invoke = [this](const std::shared_ptr<platform::AppHandle>& handle,
                               platform::Invocation invocation) {
            return invoke_command(app.table(), app.app(), handle, std::move(invocation));
        };
        window = FakeWindow::make(std::move(config), opener);
        window->start();
    }
    // Dialogs are finished before settling because an answer can start work of its own, which
    // settle then waits for. Both happen in the destructor body, while the members they use still
    // exist.
    ~FileCommands() override {
        window->finish_dialogs();
        app.settle();
    }

    // Waits for the command and returns its answer text. A missing or failed answer marks the test
    // as failed but does not stop it, and with no outcome at all the result is an empty string.
    std::string answer(std::string command, std::string args = "{}") {
        const auto outcome = window->invoke(std::move(command), std::move(args))->wait();
        EXPECT_TRUE(outcome && outcome->answered) << (outcome ? outcome->text : "no answer");
        return outcome ? outcome->text : "";
    }
    fs::path roaming() { return app.app()->roaming_folder; }

    testing::LogSinceMark log;
    CommandApp app;
    std::shared_ptr<testing::RecordingOpener> opener = std::make_shared<testing::RecordingOpener>();
    // Declared last, so it is destroyed first, while the app its hook refers to is still there.
    std::shared_ptr<FakeWindow> window;
};

TEST_F(FileCommands, ChooseFilesOpensItsDialogAtOnceAndACancelDoesNothing) {
    log.mark();
    // No answer was prepared, so the dialog counts as cancelled. The command itself answers null
    // without waiting for the dialog's result.
    EXPECT_EQ(answer("choose_files"), "null");
    window->finish_dialogs();
    const std::vector<platform::FileDialog> dialogs = window->dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    const platform::FileDialog& dialog = dialogs[0];
    EXPECT_EQ(dialog.kind, platform::DialogKind::open_files);
    EXPECT_TRUE(dialog.several);
    EXPECT_EQ(dialog.title, "Choose a GPX file, or a map: its .img, or the Info.xml in its folder");
    ASSERT_EQ(dialog.filters.size(), 1u);
    EXPECT_EQ(dialog.filters[0].name, "GPX files and Garmin maps");
    EXPECT_EQ(dialog.filters[0].extensions,
              (std::vector<std::string>{"gpx", "img", "zip", "gmapi", "gmap", "xml"}));
    EXPECT_FALSE(dialog.start_folder);
    EXPECT_EQ(app.pushes(), 0);
    EXPECT_EQ(app.rearms(), 0);
    // A cancel is no error, so nothing at all may have been logged since the mark.
    EXPECT_EQ(log.text(), "");

    // Only locations that are no file here: one line each, nothing else.
    window->prepare_dialog_answer(FakeWindow::chosen_url("smb://nas/trips/a.gpx"));
    answer("choose_files");
    window->finish_dialogs();
    EXPECT_EQ(app.pushes(), 0);
    EXPECT_NE(log.text().find("ERROR opening files: smb://nas/trips/a.gpx is not a file on this "
                              "computer: URL is not a valid path; left out"),
              std::string::npos)
        << log.text();
}

// Drop GPX files through the open dialog, untick one, send, and the GPS read back holds the one
// left ticked.
TEST_F(FileCommands, ChosenFilesGoOnTheListAndTheTickedOneReachesTheGps) {
    const fs::path gps = app.temp().path() / "GPS";
    device::testing::make_car_gps(gps);
    device::FolderConnector folder({{"Internal Storage", gps}}, false);
    // The connector and the merge step must both be in place before refresh_gps, since the refresh
    // uses the connector to reach the folder that stands for the GPS.
    app.app()->connector =
        std::make_unique<testing::FolderGpsConnector>(std::move(folder), *app.app());
    app.app()->merge_read = merge_gps_read;
    answer("refresh_gps");
    app.settle();
    ASSERT_TRUE(std::holds_alternative<link::Connected>(app.model().link));

    const fs::path alpha = app.temp().path() / "alpha.gpx";
    const fs::path beta = app.temp().path() / "beta.gpx";
    device::testing::write_file(alpha, testing::gpx_text("Someone", {"Alpha"}));
    device::testing::write_file(beta, testing::gpx_text("Someone", {"Beta"}));
    auto chosen = FakeWindow::chosen_paths({alpha.string(), beta.string()});
    // A web address among two real files: the files must still be taken, so three choices give two
    // routes.
    chosen->push_back({"https://example.org/x.gpx", true});
    window->prepare_dialog_answer(std::move(chosen));
    answer("choose_files");
    window->finish_dialogs();
    app.settle();
    // This refers to the live list in the model, so the id of Beta is taken from it before sending
    // can change it.
    const std::vector<OutboxRoute>& routes = app.model().outbox_routes;
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[0].name, "Alpha");
    EXPECT_EQ(routes[1].name, "Beta");

    // Routes arrive ticked, so one toggle unticks Beta and leaves Alpha to be sent. The doubled
    // braces are how fmt writes a literal brace.
    answer("toggle_tick", fmt::format(R"({{"kind":"stage","id":"{}"}})", routes[1].id));
    // Counted just before sending, so that pushes from choosing and ticking cannot satisfy the
    // check below.
    const int pushes = app.pushes();
    answer("send");
    app.settle();
    EXPECT_GT(app.pushes(), pushes);
    EXPECT_FALSE(app.model().busy);

    std::vector<std::string> on_gps;
    for (const GpsFileItem& item : app.model().gps_files)
        on_gps.push_back(item.name);
    // Looks for the name as a part of the shown one, so the check holds even if the GPS name
    // carries more than the route's name.
    const auto named = [&](std::string_view name) {
        return std::ranges::any_of(on_gps, [&](const std::string& shown) {
            return shown.find(name) != std::string::npos;
        });
    };
    EXPECT_TRUE(named("Alpha")) << fmt::format("{}", on_gps);
    EXPECT_FALSE(named("Beta")) << fmt::format("{}", on_gps);
}

TEST_F(FileCommands, ShowBackupsMakesTheFolderWhenMissingAndOpensIt) {
    const fs::path backups = roaming() / "Backups";
    answer("show_backups");
    // The first call has to make the folder, the second finds it there; both must end in a request
    // to open it.
    answer("show_backups");
    EXPECT_TRUE(fs::is_directory(backups));
    EXPECT_EQ(opener->calls,
              (std::vector<std::string>{"path " + backups.string(), "path " + backups.string()}));
    EXPECT_EQ(app.pushes(), 0);
}

TEST_F(FileCommands, ABackupsFolderThatCannotBeMadeIsLoggedAndStillAskedFor) {
    fs::create_directories(roaming().parent_path());
    // A plain file where a folder is needed makes creating Backups beneath it fail. The opener is
    // set to fail too, so one command has to log both errors.
    device::testing::write_file(roaming(), "a file where the folder should be");
    opener->failure = "no file manager";
    log.mark();
    answer("show_backups");
    const fs::path backups = roaming() / "Backups";
    // The match stops at the colon because the text after it comes from the system and can differ.
    EXPECT_NE(log.text().find(
                  fmt::format("ERROR could not make the Backups folder {}: ", backups.string())),
              std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find(fmt::format("ERROR could not open the folder {}: no file manager",
                                          backups.string())),
              std::string::npos)
        << log.text();
    // Neither failure may reach the user as a notice; the log is the one place they show.
    EXPECT_FALSE(app.model().notice);
}

TEST_F(FileCommands, RevealingAFileTheOpenerCannotShowIsOnlyLogged) {
    opener->failure = "no file manager";
    log.mark();
    reveal_file_in_explorer(*window, "/nowhere/a.gpx");
    EXPECT_NE(log.text().find("ERROR could not show /nowhere/a.gpx in Explorer: no file manager"),
              std::string::npos)
        << log.text();
    EXPECT_FALSE(app.model().notice);
}

TEST_F(FileCommands, TheChosenMapToPlanOnIsTakenAndDrawnAndACancelDoesNothing) {
    int drawn = 0;
    // Stands in for the real drawing and counts how often it is asked for. The counter is captured
    // by reference, so the work must be settled before this test returns.
    const StartDrawing start_drawing = [&drawn](const std::shared_ptr<App>&) { ++drawn; };
    // With no answer prepared this is the cancel: the dialog is shown, yet nothing is drawn or
    // pushed.
    plan_choose_map(app.app(), *window, start_drawing);
    window->finish_dialogs();
    const std::vector<platform::FileDialog> dialogs = window->dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    const platform::FileDialog& dialog = dialogs[0];
    EXPECT_EQ(dialog.kind, platform::DialogKind::open_files);
    EXPECT_FALSE(dialog.several);
    EXPECT_EQ(dialog.title,
              "Choose the map: its .img, or the Info.xml in its folder (Tracks4Africa, "
              "Freizeitkarte, OpenMTBMap)");
    ASSERT_EQ(dialog.filters.size(), 1u);
    EXPECT_EQ(dialog.filters[0].name, "Garmin maps");
    EXPECT_EQ(dialog.filters[0].extensions, (std::vector<std::string>{"img", "xml"}));
    EXPECT_EQ(drawn, 0);
    EXPECT_EQ(app.pushes(), 0);

    // An Info.xml outside any bundle is the choice itself; the map code then refuses it.
    const fs::path info = app.temp().path() / "Loose" / "Info.xml";
    device::testing::write_file(info, "<MapProduct/>");
    window->prepare_dialog_answer(FakeWindow::chosen_paths({info.string()}));
    plan_choose_map(app.app(), *window, start_drawing);
    window->finish_dialogs();
    app.settle();
    // Drawing is asked for once even though the map is refused, and the refusal reaches the user
    // as an error notice.
    EXPECT_EQ(drawn, 1);
    ASSERT_TRUE(app.model().notice);
    EXPECT_TRUE(app.model().notice->is_error);
    EXPECT_NE(app.model().notice->text.find("the map cannot be used for planning"),
              std::string::npos)
        << app.model().notice->text;
    EXPECT_GT(app.pushes(), 0);
}

}  // namespace
}  // namespace tarnwick::app
