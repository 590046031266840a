/*
 * Checks that trip logs end up as files in the folder chosen for them, with a notice, a log line
 * and a shown file to match, and that odd names, missing tracks and failed writes do no harm to
 * what is there. One fixture goes the whole way, from the save_logs command through a fake
 * window's dialog to the written files. The one derived from it calls the dialog's callback
 * directly, with names and contents the test makes up. A dialog's answer must be prepared before
 * the command runs, and the dialogs finished before the results are read.
 */
#include "app/commands/result_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/file_commands.hpp"
#include "app/commands/tests/command_fixture.hpp"
#include "app/gps_jobs/backup_jobs.hpp"
#include "app/shell/tests/recording_opener.hpp"
#include "app/test_support/log_capture.hpp"
#include "core/store_file.hpp"
#include "core/tests/gpx_test_support.hpp"
#include "device/tests/gps_fixtures.hpp"
#include "platform/fake_window.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using platform::FakeWindow;
using testing::CommandApp;

// An unreadable or missing file gives a text that no test writes, so a comparison fails and shows
// the reason.
std::string read_text(const fs::path& path) {
    return core::read_file_bytes(path).value_or("<unreadable>");
}

// A directory is listed in no fixed order, so the names are sorted before they are compared.
// Folders are listed as well as files.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// Trip logs saved through the `save_logs` command's folder dialog, on a window whose shell
// opener remembers what it was asked to show.
class SaveLogs : public ::testing::Test {
  protected:
    // Makes a window of its own so that the recording opener can be handed to it, and connects the
    // app's file dialogs to that window. Commands invoked there run through the app's usual table.
    SaveLogs() {
        platform::WindowConfig config;
        config.invoke = [this](const std::shared_ptr<platform::AppHandle>& handle,
                               platform::Invocation invocation) {
            return invoke_command(app.table(), app.app(), handle, std::move(invocation));
        };
        window = FakeWindow::make(std::move(config), opener);
        window->start();
        connect_file_dialogs(app.app(), window);
        // Stands in for the computer's own downloads folder, so the folder the dialog starts in is
        // known to the test.
        app.app()->item_seams.downloads_folder = [this]() -> std::expected<fs::path, std::string> {
            return downloads;
        };
        fs::create_directories(downloads);
        // The order matters, as tests name the logs by position: 0 is Morning, 1 is Evening and 2
        // is Night. Each content holds its log's name, so a mix-up between files would show.
        for (const char* name : {"Morning", "Evening", "Night"}) {
            TripLogItem log;
            log.key = fmt::format("log-{}", name);
            log.name = name;
            log.gpx = fmt::format("<gpx><!-- {} --></gpx>", name);
            app.model().trip_logs.push_back(log);
        }
    }
    ~SaveLogs() override {
        // Callbacks of dialogs still use the app and may start work, so they are finished before
        // the wait for its threads.
        window->finish_dialogs();
        app.settle();
    }

    // The ids are a finished JSON array, put in without quotes, for example ["log-Night"]. The
    // command's answer comes back before the files can be relied on; they are written in the
    // dialog's callback, which finish_dialogs() waits for.
    void save(std::string ids, const fs::path& folder) {
        window->prepare_dialog_answer(FakeWindow::chosen_paths({folder.string()}));
        const auto outcome =
            window->invoke("save_logs", fmt::format(R"({{"ids":{}}})", ids))->wait();
        ASSERT_TRUE(outcome && outcome->answered);
        window->finish_dialogs();
    }
    // Asks the code under test for the file name, so the tests do not repeat the rule that makes
    // it. The position must be one of the logs in the model, as it is not checked.
    std::string file_name_of(std::size_t log) {
        return make_logs_to_save(app.model().trip_logs)[log].file_name;
    }

    testing::LogSinceMark log;
    CommandApp app;
    // Built from the app's temporary folder, so it has to be declared after the app.
    fs::path downloads = app.temp().path() / "Downloads";
    std::shared_ptr<testing::RecordingOpener> opener = std::make_shared<testing::RecordingOpener>();
    std::shared_ptr<FakeWindow> window;
};

TEST_F(SaveLogs, TheChosenLogsAreWrittenInTheFolderAndShown) {
    const fs::path folder = app.temp().path() / "Trips";
    fs::create_directories(folder);
    // A file from an earlier save already has the name of the first log, and saving must replace
    // it.
    device::testing::write_file(folder / file_name_of(0), "an older save");
    log.mark();
    save(R"(["log-Morning","log-Night"])", folder);

    ASSERT_EQ(window->dialogs().size(), 1u);
    EXPECT_EQ(window->dialogs()[0].kind, platform::DialogKind::choose_folder);
    EXPECT_EQ(window->dialogs()[0].title, "Choose a folder for the 2 logs");
    EXPECT_EQ(window->dialogs()[0].start_folder, downloads);

    EXPECT_EQ(read_text(folder / file_name_of(0)), "<gpx><!-- Morning --></gpx>");
    EXPECT_EQ(read_text(folder / file_name_of(2)), "<gpx><!-- Night --></gpx>");
    // Two files and no more: the older save was replaced and not kept beside the new one, and
    // Evening, which was not chosen, was not written.
    EXPECT_EQ(names_in(folder).size(), 2u);
    ASSERT_TRUE(app.model().notice);
    EXPECT_EQ(app.model().notice->text, "Saved 2 logs in Trips.");
    EXPECT_FALSE(app.model().notice->is_error);
    // With several logs the path offered for copying is the folder, since no single file stands
    // for all of them.
    EXPECT_EQ(app.model().notice->copy_path, folder.string());
    EXPECT_NE(log.text().find(fmt::format("saved 2 trip logs to {}", folder.string())),
              std::string::npos)
        << log.text();
    // One call for the whole save: the first file written is shown, not each in turn.
    EXPECT_EQ(opener->calls,
              std::vector<std::string>{"reveal " + (folder / file_name_of(0)).string()});

    // One log: the notice names its file and offers that file's path.
    save(R"(["log-Evening"])", folder);
    EXPECT_EQ(app.model().notice->text,
              fmt::format("Saved \u2068{}\u2069 in Trips.", file_name_of(1)));
    EXPECT_EQ(app.model().notice->copy_path, (folder / file_name_of(1)).string());
}

TEST_F(SaveLogs, ACancelledDialogOrALocationElsewhereWritesNothing) {
    log.mark();
    window->prepare_dialog_answer(std::nullopt);
    window->invoke("save_logs", R"({"ids":[]})")->wait();
    window->prepare_dialog_answer(FakeWindow::chosen_url("smb://nas/logs"));
    window->invoke("save_logs", R"({"ids":[]})")->wait();
    window->finish_dialogs();
    // Neither case leaves a notice. Cancelling is no error, and a location that is not on this
    // computer is only logged.
    EXPECT_FALSE(app.model().notice);
    EXPECT_TRUE(opener->calls.empty());
    EXPECT_NE(log.text().find("ERROR saving trip logs: smb://nas/logs is not a file on this "
                              "computer: URL is not a valid path; left out"),
              std::string::npos)
        << log.text();
}

TEST(TripLogFileName, OnlyTheLastComponentAndNeverAName) {
    // Both kinds of slash split the name, and only what follows the last one is kept, so logs/ has
    // nothing left and is refused. A part that is just one or two dots is refused too, but ..gpx
    // is an ordinary name. Control characters refuse the whole name. The text with a zero byte is
    // given its length of 7, as it would otherwise end after the a.
    for (const auto& [given, kept] :
         std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"GPS log 2025-06-01 08.00.gpx", "GPS log 2025-06-01 08.00.gpx"},
             {"../../escape.gpx", "escape.gpx"},
             {"..\\..\\escape.gpx", "escape.gpx"},
             {"/etc/passwd", "passwd"},
             {"", std::nullopt},
             {".", std::nullopt},
             {"..", std::nullopt},
             {"logs/..", std::nullopt},
             {"logs/", std::nullopt},
             {"a\nb.gpx", std::nullopt},
             {"a\x7f.gpx", std::nullopt},
             {std::string("a\0b.gpx", 7), std::nullopt},
             {"..gpx", "..gpx"},
         }) {
        SCOPED_TRACE(given);
        EXPECT_EQ(trip_log_file_name(given), kept);
    }
}

// Skips the command and the dialog, so a test can hand over file names and contents that the logs
// in the model do not have.
class SaveLogsCallback : public SaveLogs {
  protected:
    void save_directly(std::vector<LogToSave> logs, const fs::path& folder) {
        on_logs_folder_chosen(*app.app(), *window, logs,
                              FakeWindow::chosen_paths({folder.string()}));
    }
};

TEST_F(SaveLogsCallback, NamesFromTheGpsNeverReachOutsideTheChosenFolder) {
    const fs::path folder = app.temp().path() / "Out" / "Trips";
    fs::create_directories(folder);
    // Joined to the folder as they stand, these names would lead out of it. Only their last parts
    // may be used, and the backslash counts as a separator here even on a system where it is an
    // ordinary character.
    save_directly({{"../../escape.gpx", "<gpx/>", "Mon"}, {"..\\up.gpx", "<gpx/>", "Tue"}}, folder);
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"escape.gpx", "up.gpx"}));
    // The folder above must still hold nothing but Trips, so up.gpx did not land one level higher.
    EXPECT_EQ(names_in(app.temp().path() / "Out"), std::vector<std::string>{"Trips"});

    for (const std::string& name :
         {std::string(".."), std::string(""), std::string("a\x01.gpx"), std::string("x\0y", 3)}) {
        SCOPED_TRACE(name);
        save_directly({{name, "<gpx/>", "Mon"}}, folder);
        ASSERT_TRUE(app.model().notice);
        EXPECT_TRUE(app.model().notice->is_error);
        EXPECT_TRUE(app.model().notice->text.starts_with("Could not write \u2068"))
            << app.model().notice->text;
        // The name is shown in the error, but its control character must not get into the notice.
        EXPECT_EQ(app.model().notice->text.find('\x01'), std::string::npos);
    }
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"escape.gpx", "up.gpx"}));

    // A name far longer than file systems commonly allow, so the write fails. The notice keeps the
    // first 60 characters and puts an ellipsis for the rest, so it stays readable.
    save_directly({{std::string(10'000, 'n') + ".gpx", "<gpx/>", "Mon"}}, folder);
    ASSERT_TRUE(app.model().notice);
    EXPECT_TRUE(app.model().notice->text.starts_with("Could not write \u2068" +
                                                     std::string(60, 'n') + "\u2026\u2069: "));
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"escape.gpx", "up.gpx"}));
}

TEST_F(SaveLogsCallback, ALogNotReadFromTheGpsStopsTheSavingAndKeepsWhatWasWritten) {
    const fs::path folder = app.temp().path() / "Trips";
    fs::create_directories(folder);
    log.mark();
    // The second log has no content, which is how a track that was not read looks. Saving stops
    // there: a.gpx stays and c.gpx is never written.
    save_directly({{"a.gpx", "<gpx/>", "Mon"}, {"b.gpx", "", "Tue"}, {"c.gpx", "<gpx/>", "Wed"}},
                  folder);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"a.gpx"});
    ASSERT_TRUE(app.model().notice);
    EXPECT_EQ(
        app.model().notice->text,
        "Could not save \u2068b.gpx\u2069: its track could not be read from the GPS. Read the "
        "GPS again "
        "and try once more.");
    EXPECT_TRUE(app.model().notice->is_error);
    // The line that reports a finished save must be missing, and nothing is shown, because the
    // save did not get to its end.
    EXPECT_EQ(log.text().find("trip logs to"), std::string::npos) << log.text();
    EXPECT_TRUE(opener->calls.empty());
}

// A log too big for the room left: the earlier file of that name is still whole afterwards.
TEST_F(SaveLogsCallback, AFailedWriteKeepsTheEarlierFileOfThatName) {
    const fs::path stick = app.temp().path() / "Stick";
    const core::gpx_testing::SmallTmpfs tmpfs(stick);
    if (!tmpfs.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string earlier(100'000, 'e');
    device::testing::write_file(stick / "Trip.gpx", earlier);
    // Together with the earlier file this takes 800,000 bytes, so the 500,000 of the new log must
    // not fit beside them. If the size of the small file system changes, these numbers have to
    // change with it.
    device::testing::write_file(stick / "filler", std::string(700'000, 'f'));

    save_directly({{"Trip.gpx", std::string(500'000, 'n'), "Mon"}}, stick);
    ASSERT_TRUE(app.model().notice);
    EXPECT_TRUE(app.model().notice->is_error);
    EXPECT_TRUE(app.model().notice->text.starts_with("Could not write \u2068Trip.gpx\u2069: "))
        << app.model().notice->text;
    EXPECT_EQ(read_text(stick / "Trip.gpx"), earlier);
    // No partly written file is left behind. The sort goes by byte value, which puts the capital T
    // before the small f.
    EXPECT_EQ(names_in(stick), (std::vector<std::string>{"Trip.gpx", "filler"}));
}

TEST_F(SaveLogsCallback, ResultStepsSetTheirNoticesAndPushOutsideTheLock) {
    // Making the fixture may already have pushed states, so the counts are taken first and only
    // the difference is checked: three steps, three pushes and three rearms.
    const int pushes = app.pushes();
    const int rearms = app.rearms();
    for (const auto& [step, text, is_error] :
         std::vector<std::tuple<std::function<void()>, std::string, bool>>{
             {[&] { show_save_failed_notice(*app.app(), "a.gpx", "Disk full"); },
              "Could not save \u2068a.gpx\u2069: Disk full", true},
             {[&] { show_write_failed_notice(*app.app(), "b.gpx", "Disk full"); },
              "Could not write \u2068b.gpx\u2069: Disk full", true},
             {[&] { show_notice_from_thread(*app.app(), "Saved 3 tracks in X.", "/x"); },
              "Saved 3 tracks in X.", false}}) {
        step();
        ASSERT_TRUE(app.model().notice);
        EXPECT_EQ(app.model().notice->text, text);
        EXPECT_EQ(app.model().notice->is_error, is_error);
    }
    // The last step was the only one given a path, and that path must arrive in the notice as it
    // was passed.
    EXPECT_EQ(app.model().notice->copy_path, "/x");
    EXPECT_EQ(app.pushes(), pushes + 3);
    EXPECT_EQ(app.rearms(), rearms + 3);
}

}  // namespace
}  // namespace tarnwick::app
