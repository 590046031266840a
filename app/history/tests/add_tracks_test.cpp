/*
 * Exercises adding GPX files to the history at two levels: straight through
 * add_gpx_files_to_history on the model of a KeptTracks, and through history_add and
 * open_paths_in_app on a HistoryApp, where the state pushes are counted too. The tests write small
 * GPX files into a temporary folder, make the call, then compare the index and the notice, and in
 * some the log. A log capture has to be made before the call whose lines it is to show, and a
 * HistoryApp needs connect_history_to_app before files reach its history.
 */
#include "app/history/add_tracks.hpp"

#include <system_error>

#include <gtest/gtest.h>

#include "app/history/history_wiring.hpp"
#include "app/history/tests/kept_tracks.hpp"
#include "app/planner/map_jobs.hpp"
#include "app/sync/tests/gpx_texts.hpp"
#include "app/test_support/log_capture.hpp"
#include "core/store_file.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using device::testing::write_file;
using testing::KeptTracks;

// Matches part of the log's text, so a caller can give just the start of a line when its end is a
// reason that differs between systems.
bool log_has(const testing::LogSinceMark& log, const std::string& line) {
    return log.text().find(line) != std::string::npos;
}

// Eight files lie under the top folder, but the log counts four. The hidden file, the one in the
// hidden folder, the PDF and the name ending in .txt are passed over before counting; a.gpx,
// RIDE.GPX, planned.gpx and broken.gpx remain.
TEST(AddGpxFilesToHistory, ADroppedFolderTreeAddsItsGpxFilesAndSkipsTheRest) {
    KeptTracks kept;
    const fs::path top = kept.temp() / "Exports";
    write_file(top / "a.gpx", testing::walk_at(9));
    // The capitals check that the extension is matched whatever its case.
    write_file(top / "sub" / "RIDE.GPX", testing::walk_at(10));
    write_file(top / "sub" / ".hidden.gpx", testing::walk_at(11));
    write_file(top / ".git" / "old.gpx", testing::walk_at(12));
    write_file(top / "sub" / "planned.gpx", testing::gpx(testing::route("Lakes")));
    write_file(top / "sub" / "broken.gpx", "not XML at all");
    write_file(top / "notes.gpx.txt", testing::walk_at(13));
    write_file(top / "manual.pdf", "%PDF");
    // A link back to the top would send a search that follows links round for ever.
    fs::create_directory_symlink(top, top / "sub" / "loop");
    const testing::LogSinceMark log;

    const fs::path paths[] = {top};
    add_gpx_files_to_history(kept.model(), paths);

    const AppModel& model = kept.model();
    // Asserted, not just expected, because the next lines index both entries.
    ASSERT_EQ(model.history.index.entries.size(), 2u);
    // The walk of hour 10 stands before the walk of hour 9, so the later recording comes first in
    // the index.
    EXPECT_EQ(model.history.index.entries[0].source, "RIDE.GPX");
    EXPECT_EQ(model.history.index.entries[1].source, "a.gpx");
    EXPECT_EQ(kept.saved_index().entries.size(), 2u);
    EXPECT_EQ(model.tab, Tab::History);
    // Two tracks were added, but only the first entry of the index ends up selected.
    EXPECT_EQ(model.selection, std::set<ItemKey>{ItemKey::of_text(
                                   ItemList::HistoryTracks, model.history.index.entries[0].id)});
    ASSERT_TRUE(model.notice);
    // The notice puts the planned route and the broken file together as 2 files, while the log
    // line below tells them apart as 1 without a recorded track and 1 not GPX.
    EXPECT_EQ(model.notice->text,
              "Added 2 tracks to the history. 2 files have no recorded track (a planned route or "
              "track has no times).");
    EXPECT_FALSE(model.notice->is_error);
    EXPECT_TRUE(log_has(log,
                        "history: added 2 from 4 files; 0 there already, 1 without a "
                        "recorded track, 1 not GPX"))
        << log.text();
    EXPECT_TRUE(log_has(log, "history: " + (top / "sub" / "loop").string() +
                                 " is a link to a folder; it is not followed"))
        << log.text();
}

TEST(AddGpxFilesToHistory, NoticesOfWhatCameOfIt) {
    // Each case gives the files to drop, by name and text, and what must follow. Adding nothing is
    // an error, except when the track was there already, and a case with no GPX file at all leaves
    // the tab alone.
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, std::string>> files;
        std::string notice;
        bool is_error;
        bool tab_changes;
    };
    const std::vector<Case> cases = {
        {"only a PDF",
         {{"manual.pdf", "%PDF"}},
         "No GPX files there. Export the tracks as GPX first (in BaseCamp: File → Export).",
         true,
         false},
        {"a track and a planned route",
         {{"walk.gpx", testing::walk_at(9)}, {"plan.gpx", testing::gpx(testing::route("A"))}},
         "Added 1 track to the history. 1 file has no recorded track (a planned route or track "
         "has no times).",
         false,
         true},
        {"a track kept before",
         {{"again.gpx", testing::walk_at(8)}},
         "Added 0 tracks to the history. 1 was there already.",
         false,
         true},
        {"only a planned route",
         {{"plan.gpx", testing::gpx(testing::route("A"))}},
         "Added 0 tracks to the history. 1 file has no recorded track (a planned route or track "
         "has no times).",
         true,
         true},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.what);
        KeptTracks kept;
        // The kept walk has the same text as again.gpx, so that case meets a duplicate, while the
        // walk of hour 9 in another case is new.
        kept.keep({testing::walk_at(8)});
        std::vector<fs::path> paths;
        for (const auto& [name, text] : one.files) {
            paths.push_back(kept.temp() / "drop" / name);
            write_file(paths.back(), text);
        }
        add_gpx_files_to_history(kept.model(), paths);
        ASSERT_TRUE(kept.model().notice);
        EXPECT_EQ(kept.model().notice->text, one.notice);
        EXPECT_EQ(kept.model().notice->is_error, one.is_error);
        // Comparing two truth values checks both directions: the tab must change where the case
        // says so and must not where it doesn't. This relies on the model starting on another tab.
        EXPECT_EQ(kept.model().tab == Tab::History, one.tab_changes);
    }
}

// Covers two failures in turn: one track of two that cannot be written, then every write failing.
TEST(AddGpxFilesToHistory, TracksThatCannotBeWrittenAreToldWithTheReason) {
    KeptTracks kept;
    std::vector<fs::path> paths;
    for (const int hour : {9, 10}) {
        paths.push_back(kept.temp() / "drop" / fmt::format("{}.gpx", hour));
        write_file(paths.back(), testing::walk_at(hour));
    }
    // A folder where the second track's part file goes makes its write fail alone: nothing under
    // a temporary file's name is written through.
    const auto second = core::history_entry_from_gpx(testing::walk_at(10), "", {});
    ASSERT_TRUE(second);
    // The entry is built only to learn the file name the second track would get, so that its part
    // file's place can be blocked before the adding starts.
    const fs::path second_file =
        kept.model().history.folder / core::make_track_file_name(kept.model().history, *second);
    fs::create_directories(core::part_sibling(second_file));

    add_gpx_files_to_history(kept.model(), paths);
    EXPECT_EQ(kept.model().history.index.entries.size(), 1u);
    ASSERT_TRUE(kept.model().notice);
    // The reason is the system's text for file_exists, as creating the part file meets the folder
    // already at that path.
    EXPECT_EQ(kept.model().notice->text,
              "Added 1 track to the history. 1 track could not be kept in the history folder (" +
                  std::make_error_code(std::errc::file_exists).message() + ").");
    // One track did get in, yet the notice is an error: a track that could not be kept counts for
    // more than a file without a recorded track, which leaves such a notice plain.
    EXPECT_TRUE(kept.model().notice->is_error);

    for (const int hour : {11, 12}) {
        paths.push_back(kept.temp() / "drop" / fmt::format("{}.gpx", hour));
        write_file(paths.back(), testing::walk_at(hour));
    }
    // The failure is set for the whole program, not for this model, so it is taken back right
    // after the call; left on, it would break the writes of later tests.
    core::detail::fail_atomic_writes_at(core::detail::AtomicWriteStep::Write);
    // By now paths holds four files. Skipping the first two leaves the walks of hours 11 and 12,
    // hence "2 tracks" in the notice.
    add_gpx_files_to_history(kept.model(), std::span(paths).subspan(2));
    core::detail::fail_atomic_writes_at(std::nullopt);
    EXPECT_EQ(kept.model().notice->text,
              "Added 0 tracks to the history. 2 tracks could not be kept in the history folder (" +
                  std::make_error_code(std::errc::io_error).message() + ").");
    EXPECT_TRUE(kept.model().notice->is_error);
}

TEST(AddGpxFilesToHistory, AnUnreadableFileIsCountedInTheLogOnly) {
    KeptTracks kept;
    const fs::path good = kept.temp() / "drop" / "good.gpx";
    const fs::path bad = kept.temp() / "drop" / "bad.gpx";
    write_file(good, testing::walk_at(9));
    core::store_testing::make_unreadable(bad);
    const testing::LogSinceMark log;

    const fs::path paths[] = {good, bad};
    add_gpx_files_to_history(kept.model(), paths);

    EXPECT_EQ(kept.model().notice->text, "Added 1 track to the history.");
    EXPECT_TRUE(log_has(log, "ERROR history: could not read " + bad.string() + ": "));
    // The log counts 2 files but only 1 in its other figures; the missing one is the unreadable
    // file, which has its own error line and no word in the notice.
    EXPECT_TRUE(log_has(log,
                        "history: added 1 from 2 files; 0 there already, 0 without a "
                        "recorded track, 0 not GPX"));
}

TEST(AddGpxFilesToHistory, AHistoryWhoseDiskIsGoneRefusesWithAnErrorNotice) {
    const device::testing::TempFolder temp;
    SettingsStore settings;
    settings.path = temp / "settings.json";
    settings.values["historyFolder"] = core::JsonValue((temp / "Disk").string());
    // The settings are complete before they are handed over, so the model starts out with the
    // absent folder as its history folder.
    KeptTracks kept(std::move(settings));
    write_file(kept.temp() / "walk.gpx", testing::walk_at(9));

    const fs::path paths[] = {kept.temp() / "walk.gpx"};
    add_gpx_files_to_history(kept.model(), paths);

    EXPECT_EQ(kept.model().notice->text,
              "The history folder " + (temp / "Disk").string() +
                  " is not there. Plug in its disk, or choose another folder in Settings.");
    EXPECT_TRUE(kept.model().notice->is_error);
    // The absent folder must not be made, or tracks would be written to a plain folder standing
    // where the disk belongs.
    EXPECT_FALSE(fs::exists(temp / "Disk"));
}

TEST(HistoryAdd, TheDialogsChoiceIsAddedACancelOrAPlaceElsewhereAddsNothing) {
    testing::HistoryApp fixture;
    connect_history_to_app(fixture.app());
    const fs::path walk = fixture.temp() / "walk.gpx";
    write_file(walk, testing::walk_at(9));
    const testing::LogSinceMark log;

    // Each answer is prepared before the history_add that uses it. This one is a cancelled dialog,
    // the next a place that is not a local path.
    fixture.window().prepare_dialog_answer(std::nullopt);
    history_add(fixture.app(), fixture.window());
    fixture.window().prepare_dialog_answer(
        platform::FakeWindow::chosen_url("smb://nas/tracks/walk.gpx"));
    history_add(fixture.app(), fixture.window());
    fixture.settle();
    EXPECT_TRUE(fixture.model().history.index.entries.empty());
    // A choice elsewhere is told in the log alone: there is no notice and no push.
    EXPECT_FALSE(fixture.model().notice);
    EXPECT_EQ(fixture.pushes(), 0);
    EXPECT_TRUE(log_has(
        log,
        "ERROR adding tracks to the history: smb://nas/tracks/walk.gpx is not a file on this "
        "computer"))
        << log.text();

    fixture.window().prepare_dialog_answer(platform::FakeWindow::chosen_paths({walk.string()}));
    history_add(fixture.app(), fixture.window());
    fixture.settle();
    EXPECT_EQ(fixture.model().history.index.entries.size(), 1u);
    EXPECT_EQ(fixture.model().notice->text, "Added 1 track to the history.");
    // The count runs from the start of the test, so 1 also shows that the first two dialogs pushed
    // nothing.
    EXPECT_EQ(fixture.pushes(), 1);
    const platform::FileDialog dialog = fixture.window().dialogs().back();
    EXPECT_EQ(dialog.kind, platform::DialogKind::open_files);
    EXPECT_TRUE(dialog.several);
    EXPECT_EQ(dialog.title,
              "Choose GPX files with tracks you recorded (a BaseCamp export, say). Planned routes "
              "and tracks are left out.");
    ASSERT_EQ(dialog.filters.size(), 1u);
    EXPECT_EQ(dialog.filters[0].name, "GPX files");
    EXPECT_EQ(dialog.filters[0].extensions, std::vector<std::string>{"gpx"});
}

TEST(HistoryAdd, FilesDroppedOnTheHistoryTabGoIntoTheHistory) {
    testing::HistoryApp fixture;
    connect_history_to_app(fixture.app());
    // The tab open at the time decides where dropped files go. With History open they must be
    // added there and the outbox must stay empty.
    fixture.model().tab = Tab::History;
    const fs::path walk = fixture.temp() / "walk.gpx";
    write_file(walk, testing::walk_at(9));

    const fs::path paths[] = {walk};
    // There is no settle() here: the results are read as soon as the call returns.
    open_paths_in_app(fixture.app(), paths);

    EXPECT_EQ(fixture.model().history.index.entries.size(), 1u);
    EXPECT_TRUE(fixture.model().outbox_routes.empty());
    EXPECT_EQ(fixture.pushes(), 1);
}

}  // namespace
}  // namespace tarnwick::app
