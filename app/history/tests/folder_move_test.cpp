/*
 * Checks changing the folder the history is kept in, first with set_history_folder on a model,
 * then through the settings actions of a HistoryApp, where the move runs as started work and is
 * awaited with settle(). After a move, the model, the list on disk and the stored setting must
 * agree on the new folder. After a refusal or a failure the old folder must still hold the list
 * and every file it names, with the reason in settings_problem. Tests that need a mount are
 * skipped where the system refuses one.
 */
#include "app/history/folder_move.hpp"

#include <optional>
#include <system_error>

#include <gtest/gtest.h>

#include "app/history/tests/kept_tracks.hpp"
#include "app/test_support/log_capture.hpp"
#include "core/history_move.hpp"
#include "core/store_file.hpp"
#include "core/tests/gpx_test_support.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using testing::KeptTracks;

// Finds part of the log's text, so the level in front of a message can be included or left out.
bool in_log(const testing::LogSinceMark& log, const std::string& line) {
    return log.text().find(line) != std::string::npos;
}

// Every track of the index has its file, in the folder the index is in.
void expect_index_names_only_files_there(const fs::path& folder) {
    // The list is read from the disk again, not taken from the model, so this checks what a later
    // start would find. An empty list passes, so the number of entries has to be checked
    // separately.
    for (const core::HistoryEntry& entry : core::load_history_index(folder).first.entries)
        EXPECT_TRUE(fs::exists(folder / entry.file)) << entry.file;
}

TEST(SetHistoryFolder, TheHistoryMovesToAChosenFolderAndBackToItsOwn) {
    KeptTracks kept;
    AppModel& model = kept.model();
    kept.keep({testing::walk_at(9), testing::walk_at(10)});
    // A copy, as the model's folder changes with the move and the old path is needed afterwards.
    const fs::path own = model.history.folder;
    const fs::path chosen = kept.temp() / "Disk" / "Tracks";
    fs::create_directories(chosen);
    // Planted so that the checks after the move can show that a success clears an old problem.
    model.settings_problem = "an earlier problem";
    const testing::LogSinceMark log;

    // The last argument says whether the folder is the user's choice. With true its path is stored
    // in the settings; the move back below passes false.
    set_history_folder(model, chosen, true);

    EXPECT_EQ(model.history.folder, chosen);
    EXPECT_EQ(model.history.index.entries.size(), 2u);
    expect_index_names_only_files_there(chosen);
    EXPECT_FALSE(fs::exists(own)) << "the program's own folder, left empty, goes";
    EXPECT_EQ(kept.bin().binned, std::vector<fs::path>{own / "history.json"})
        << "the old list goes to the bin, never deleted";
    EXPECT_TRUE(history_folder_is_chosen(model));
    // Read from the settings file, so a change made only in memory would not pass.
    EXPECT_EQ(read_settings_file(model.settings.path).values.at("historyFolder"),
              core::JsonValue(chosen.string()));
    EXPECT_FALSE(model.settings_problem);
    EXPECT_FALSE(model.history_folder_missing);
    EXPECT_EQ(model.notice->text,
              "Moved 2 tracks to " + chosen.string() + ". New ones are kept there.");
    EXPECT_TRUE(in_log(
        log, "history folder is now " + chosen.string() + "; moved 2 tracks from " + own.string()));

    set_history_folder(model, model.default_history_folder, false);

    EXPECT_EQ(model.history.folder, own);
    expect_index_names_only_files_there(own);
    EXPECT_EQ(core::load_history_index(own).first.entries.size(), 2u);
    EXPECT_TRUE(fs::exists(chosen)) << "a folder the user chose stays";
    EXPECT_FALSE(history_folder_is_chosen(model));
    // The key stays in the file with a null value. Were it removed, at() would throw here.
    EXPECT_EQ(read_settings_file(model.settings.path).values.at("historyFolder"),
              core::JsonValue());

    // The same folder again only clears the problem.
    model.settings_problem = "an earlier problem";
    model.notice.reset();
    // Adding an empty part gives the path a trailing separator, so the same folder comes in under
    // another spelling. It must be recognised without a move or a notice.
    set_history_folder(model, own / "", false);
    EXPECT_FALSE(model.settings_problem);
    EXPECT_FALSE(model.notice);
}

// The program's own folder chosen again through a second path to it, one that gives other device
// numbers too (a bindfs view, as a portal path or sshfs): the history is kept there whole, groups
// and all, nothing goes to the bin, and only the path it is reached by changes. A folder inside it
// through a view is another folder, which takes the tracks.
TEST(SetHistoryFolder, TheSameFolderChosenByAnotherPathKeepsTheHistoryWhole) {
    // The first four ways lead to the very same folder; the last leads to one inside it and is the
    // counterpart that must really move.
    enum class Way { symbolic_link, bind_mount, bindfs_view, bindfs_view_above, inside_a_view };
    struct Case {
        const char* what;
        Way way;
    };
    const Case cases[] = {
        {"a symbolic link", Way::symbolic_link},
        {"a bind mount", Way::bind_mount},
        {"a bindfs view", Way::bindfs_view},
        {"a bindfs view of the folder above", Way::bindfs_view_above},
        {"a folder inside it through a bindfs view", Way::inside_a_view},
    };
    // Asked once for all cases. Without the program the three view cases count as refused, and the
    // link and the bind mount are still tried.
    const bool has_bindfs = core::gpx_testing::require_program("bindfs", "bindfs");
    std::vector<std::string> refused;
    for (const Case& one : cases) {
        SCOPED_TRACE(one.what);
        KeptTracks kept;
        AppModel& model = kept.model();
        const auto ids = kept.keep({testing::walk_at(9), testing::walk_at(10)});
        model.history.index.groups = {{{"g-1", "Alps", {ids[0]}}}};
        // Saved to disk as well, so that the list read into "before" holds the group and its loss
        // would show in the comparison.
        core::save_history(model.history);
        const fs::path own = model.history.folder;
        const fs::path at = kept.temp() / "Other";
        // "at" is where the link or mount is made, "other" the folder handed to the move. They
        // differ when the view shows the folder above, or when a folder inside the view is chosen.
        fs::path other = at;
        // Declared outside the switch so that the mount lasts through the checks, and after "kept"
        // so that it is destroyed before it.
        std::optional<core::gpx_testing::BindMount> bound;
        std::optional<core::gpx_testing::BindfsView> view;
        bool mounted = true;
        switch (one.way) {
            case Way::symbolic_link:
                fs::create_directory_symlink(own, at);
                break;
            case Way::bind_mount:
                mounted = bound.emplace(own, at).mounted();
                break;
            case Way::bindfs_view:
                mounted = has_bindfs && view.emplace(own, at).mounted();
                break;
            case Way::bindfs_view_above:
                mounted = has_bindfs && view.emplace(own.parent_path(), at).mounted();
                // The view covers the parent folder, so the history's own folder is found in it
                // under its usual name.
                other = at / own.filename();
                break;
            case Way::inside_a_view:
                mounted = has_bindfs && view.emplace(own, at).mounted();
                other = at / "Sub";
                // Made through the view, so the new folder really lies inside the history's own
                // folder.
                fs::create_directories(other);
                break;
        }
        // A refused mount ends only its own case. The name is remembered, and the skip is reported
        // once the other cases have run.
        if (!mounted) {
            refused.emplace_back(one.what);
            continue;
        }
        const core::Index before = core::load_history_index(own).first;

        set_history_folder(model, other, true);

        EXPECT_EQ(model.history.folder, other);
        EXPECT_EQ(model.history.index.entries.size(), 2u);
        ASSERT_TRUE(model.history.index.groups);
        EXPECT_EQ(model.history.index.groups->at(0).members, std::vector<std::string>{ids[0]});
        expect_index_names_only_files_there(other);
        // For the folder inside, both tracks really move and the old list goes to the bin, as in a
        // move to any other folder.
        if (one.way == Way::inside_a_view) {
            EXPECT_EQ(kept.bin().binned, std::vector<fs::path>{own / "history.json"});
            EXPECT_EQ(model.notice->text,
                      "Moved 2 tracks to " + other.string() + ". New ones are kept there.");
            continue;
        }
        // For the same folder nothing may go to the bin: the old list is also the new one, and
        // binning it would lose the groups. The notice therefore speaks of no moved tracks.
        EXPECT_TRUE(kept.bin().binned.empty());
        EXPECT_EQ(core::load_history_index(own).first, before);
        expect_index_names_only_files_there(own);
        EXPECT_EQ(model.notice->text, "Tracks are kept in " + other.string() + " from now on.");
    }
    // Skipping comes last so that failures in the cases that did run are still reported; a failed
    // test is not counted as skipped.
    if (!refused.empty()) GTEST_SKIP() << "mount or FUSE is refused here: " << refused.front();
}

TEST(SetHistoryFolder, AnEmptyHistoryIsKeptInTheNewFolderFromNowOn) {
    KeptTracks kept;
    const fs::path chosen = kept.temp() / "Empty";
    fs::create_directories(chosen);
    set_history_folder(kept.model(), chosen, true);
    // With no tracks to move, the notice gives no number and uses the same sentence as for a
    // folder reached by another path.
    EXPECT_EQ(kept.model().notice->text, "Tracks are kept in " + chosen.string() + " from now on.");
}

TEST(SetHistoryFolder, AFolderThatCannotBeWrittenIsRefused) {
    // The user reads the same sentence in both cases; only the log tells the reason apart, which
    // is what "why" holds.
    struct Case {
        const char* what;
        const char* folder;
        bool read_only;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"missing", "Nowhere", false,
         std::make_error_code(std::errc::no_such_file_or_directory).message()},
        {"read-only", "Locked", true, "it is read-only"},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.what);
        KeptTracks kept;
        kept.keep({testing::walk_at(9)});
        const fs::path folder = kept.temp() / one.folder;
        if (one.read_only) {
            fs::create_directories(folder);
            // Read and search rights let the folder be found and listed, so it is the missing
            // write right alone that must cause the refusal.
            fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        }
        const fs::path before = kept.model().history.folder;
        const testing::LogSinceMark log;

        set_history_folder(kept.model(), folder, true);

        // The track kept before is still in use from the old folder, and no choice is recorded in
        // the settings.
        EXPECT_EQ(kept.model().history.folder, before);
        EXPECT_EQ(kept.model().settings_problem,
                  "Tarnwick may not write in " + folder.string() + ". Choose another folder.");
        EXPECT_TRUE(in_log(log, "ERROR history: not moved to " + folder.string() + ": " + one.why))
            << log.text();
        EXPECT_FALSE(history_folder_is_chosen(kept.model()));
        if (one.read_only) fs::permissions(folder, fs::perms::owner_all);
    }
}

TEST(SetHistoryFolder, AListThatCannotBeWrittenLosesNothing) {
    KeptTracks kept;
    AppModel& model = kept.model();
    kept.keep({testing::walk_at(9), testing::walk_at(10), testing::walk_at(11)});
    const fs::path own = model.history.folder;
    const fs::path chosen = kept.temp() / "Chosen";
    fs::create_directories(chosen);
    const testing::LogSinceMark log;

    // Fails the atomic write at its renaming step, when the new list would take its place. It is
    // switched off right after the call, before anything else is written.
    core::detail::fail_atomic_writes_at(core::detail::AtomicWriteStep::Rename);
    set_history_folder(model, chosen, true);
    core::detail::fail_atomic_writes_at(std::nullopt);

    EXPECT_EQ(model.history.folder, own);
    EXPECT_EQ(core::load_history_index(own).first.entries.size(), 3u);
    expect_index_names_only_files_there(own);
    // Neither a track nor a half-written list may stay behind in the chosen folder.
    EXPECT_TRUE(core::folder_is_empty(chosen));
    ASSERT_TRUE(model.settings_problem);
    // Only the end of the message is fixed here; the log check below then uses the whole text, so
    // both must tell the same.
    EXPECT_TRUE(model.settings_problem->ends_with("Nothing was moved.")) << *model.settings_problem;
    EXPECT_TRUE(in_log(log, "ERROR could not move the history to " + chosen.string() + ": " +
                                *model.settings_problem));
    EXPECT_FALSE(history_folder_is_chosen(model));
}

// A small tmpfs is another file system, so the files are copied; the third track is a folder of
// the same name on the old side, which cannot be copied as a file.
TEST(SetHistoryFolder, AFileFailingToCopyHalfWayLeavesEveryTrackInTheOldFolder) {
    KeptTracks kept;
    AppModel& model = kept.model();
    // Four tracks, so that there are some on either side of the one that fails.
    const auto ids = kept.keep(
        {testing::walk_at(9), testing::walk_at(10), testing::walk_at(11), testing::walk_at(12)});
    const fs::path mount = kept.temp() / "Stick";
    // Declared after "kept", so it is destroyed before it.
    const core::gpx_testing::SmallTmpfs tmpfs(mount);
    if (!tmpfs.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const fs::path third = kept.file_of(ids[2]);
    fs::remove(third);
    // Gives the folder some content as well. The check that each listed file is there still passes
    // for it, since exists() is also true of a folder.
    fs::create_directories(third / "inside");

    set_history_folder(model, mount, true);

    // Copies made before the failure must have been removed again, so that no track is left in
    // both places.
    EXPECT_TRUE(core::folder_is_empty(mount));
    EXPECT_EQ(model.history.index.entries.size(), 4u);
    expect_index_names_only_files_there(model.history.folder);
    ASSERT_TRUE(model.settings_problem);
    EXPECT_NE(model.settings_problem->find("could not be moved"), std::string::npos);
}

TEST(HistoryFolderMove, AChosenFolderMovesOnItsThreadAndABusyProgramRefuses) {
    testing::HistoryApp fixture;
    const fs::path chosen = fixture.temp() / "Disk";
    fs::create_directories(chosen);
    // The fixture does not make this folder, so the test does, to give the move an old folder that
    // exists.
    fs::create_directories(fixture.model().history.folder);

    // The busy text is repeated in the refusal, which is how the user learns what to wait for.
    fixture.model().busy = "Working on the GPS";
    start_history_folder_move(fixture.app(), chosen, true);
    fixture.settle();
    EXPECT_EQ(fixture.model().settings_problem,
              "Busy (Working on the GPS). Try again when that is done.");
    EXPECT_FALSE(history_folder_is_chosen(fixture.model()));
    // The test set the flag itself, so no finished work will clear it, and the moves below would
    // be refused as well.
    fixture.model().busy.reset();

    fixture.window().prepare_dialog_answer(std::nullopt);
    settings_choose_folder(fixture.app(), fixture.window());
    fixture.settle();
    // A cancelled dialog leaves the folder as it was.
    EXPECT_FALSE(history_folder_is_chosen(fixture.model()));

    fixture.window().prepare_dialog_answer(platform::FakeWindow::chosen_paths({chosen.string()}));
    settings_choose_folder(fixture.app(), fixture.window());
    fixture.settle();
    EXPECT_EQ(fixture.model().history.folder, chosen);
    // The refusal from the busy try is still there until this successful move clears it.
    EXPECT_FALSE(fixture.model().settings_problem);
    // The move must give the program free again when it ends, or the return to the default folder
    // below would be refused.
    EXPECT_FALSE(fixture.model().busy);
    const platform::FileDialog dialog = fixture.window().dialogs().back();
    EXPECT_EQ(dialog.kind, platform::DialogKind::choose_folder);
    EXPECT_EQ(
        dialog.title,
        "Choose where Tarnwick keeps the tracks it saves. The tracks kept so far move there.");
    EXPECT_EQ(dialog.start_folder, fixture.temp() / "Roaming");

    // Needs no dialog: it moves the history back and takes the user's choice out of the settings.
    settings_default_folder(fixture.app());
    fixture.settle();
    EXPECT_EQ(fixture.model().history.folder, fixture.model().default_history_folder);
    EXPECT_FALSE(history_folder_is_chosen(fixture.model()));
}

// The move's thread refused by the system: nothing moves, and the user may try again.
TEST(HistoryFolderMove, AMoveWithoutAThreadMovesNothingAndSaysWhy) {
    testing::HistoryApp fixture;
    const fs::path chosen = fixture.temp() / "Disk";
    fs::create_directories(chosen);
    // Throws what std::thread throws when the system has no thread to give. The work passed in is
    // dropped without being run.
    fixture.app()->start_detached = [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    const testing::LogSinceMark log;
    // Nothing was started, so the results can be read without settle().
    start_history_folder_move(fixture.app(), chosen, true);
    EXPECT_TRUE(
        in_log(log, "ERROR Moving the history: failed to spawn thread: " +
                        std::make_error_code(std::errc::resource_unavailable_try_again).message()))
        << log.text();
    EXPECT_FALSE(history_folder_is_chosen(fixture.model()));
    // Left busy, the program would refuse the next try, with no thread running that could ever
    // clear the flag.
    EXPECT_FALSE(fixture.model().busy);
    ASSERT_TRUE(fixture.model().notice);
    EXPECT_TRUE(fixture.model().notice->is_error);
}

// Opens what it is asked to and remembers it.
class OpenerThatRemembers final : public platform::ShellOpener {
  public:
    // Only open_path adds to this list; the other two calls report success and leave no trace.
    std::vector<fs::path> opened;
    std::expected<void, std::string> open_url(std::string_view) override { return {}; }
    std::expected<void, std::string> open_path(const fs::path& path) override {
        opened.push_back(path);
        return {};
    }
    std::expected<void, std::string> reveal_file(const fs::path&) override { return {}; }
};

TEST(HistoryFolderMove, ShowingTheFolderMakesTheOwnOneAndTellsOfAChosenOneGone) {
    // Shared, so the test can read what was opened after the window has been given the opener.
    const auto opener = std::make_shared<OpenerThatRemembers>();
    const auto window = platform::FakeWindow::make({}, opener);
    testing::HistoryApp fixture;
    const fs::path own = fixture.model().history.folder;
    // The folder must be missing at the start, or its presence later would not show that the call
    // made it.
    ASSERT_FALSE(fs::exists(own));

    show_history_folder(fixture.app(), *window);
    EXPECT_TRUE(fs::is_directory(own));
    EXPECT_EQ(opener->opened, std::vector<fs::path>{own});

    const fs::path gone = fixture.temp() / "Unplugged";
    // Stores a chosen folder that was never made, like a disk that has been unplugged.
    store_setting_string_and_save(fixture.model().settings, setting::history_folder, gone.string());
    // The model does not follow a changed setting by itself, so its history is resolved again from
    // the settings, with the own folder as the default.
    fixture.model().history = resolve_history_folder(fixture.model().settings, own);
    show_history_folder(fixture.app(), *window);
    // Still the one opening from before: the absent folder was not passed to the opener.
    EXPECT_EQ(opener->opened.size(), 1u);
    // A missing folder is made only when it is the program's own. A chosen one may be on a disk
    // that is away, so the user is told instead.
    EXPECT_FALSE(fs::exists(gone));
    ASSERT_TRUE(fixture.model().notice);
    EXPECT_TRUE(fixture.model().notice->is_error);
    EXPECT_EQ(fixture.model().notice->text,
              "The history folder " + gone.string() +
                  " is not there. Plug in its disk, or choose another folder in Settings.");
}

}  // namespace
}  // namespace tarnwick::app
