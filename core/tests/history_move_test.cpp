/*
 * Moves whole track histories between real temporary folders and checks what is left on both
 * sides. A typical test builds an old and a new side with history_in from texts of
 * named_track_text, then calls move_history_to_folder with a Bin that records what is thrown away.
 * It then compares the returned count or error, the files, the reloaded lists, the binned paths
 * and the log. The count covers tracks that changed folder, so it is 0 when the new side already
 * holds as long a copy. Cases that need a mount are left out where mounting is refused. A failure
 * point set for atomic writes outlasts the move, so it is cleared straight after it.
 */
#include "core/history_move.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/tests/gpx_test_support.hpp"
#include "core/tests/store_test_support.hpp"

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;
using gpx_testing::read_file;
using gpx_testing::TemporaryFolder;
using gpx_testing::write_file;
using store_testing::log_texts;
using store_testing::recorded_gpx;
using store_testing::RecordedTrack;

// Initialised for its effect as the program starts, ahead of the tests. The expected file names
// carry the start time, as "2024-05-01 1230 Walk.gpx" for a start at 12:30Z, and that holds only
// with UTC as the local time.
const bool history_move_in_utc = store_testing::use_utc_and_keep_log();

// The hour decides which recording this is: texts of one hour with different counts are the same
// track at different lengths, as hour 12 with 10 and with 20 points in the merge test. Texts of
// different hours are different tracks.
std::string named_track_text(int hour, int count = 10, std::string name = "Walk") {
    RecordedTrack track;
    track.start = fmt::format("2024-05-01T{:02}:30:00Z", hour);
    track.count = count;
    track.name = std::move(name);
    return recorded_gpx(track);
}

// Goes through the normal adding of tracks, so the folder gets both the track files and a
// history.json. The index comes back newest first whatever the order of the texts: for hours 10,
// 12 and 13, entries[0] is the 13:30 track and entries[2] the 10:30 one.
HistoryStore history_in(const fs::path& folder, std::vector<std::string> texts) {
    // The true lets the save create the folder when it is not there yet.
    HistoryStore store{folder, {}, true};
    std::vector<GpxFileFromSource> files;
    for (auto& text : texts)
        files.push_back({std::move(text), "GPS"});
    add_gpx_texts_to_history(store, files, {});
    return store;
}

// Plays the Recycle Bin: it notes each path it takes, in order, and deletes the file, so a folder
// can end up empty as it would with a real bin. A refused path gives the error "in use" and is
// neither noted nor deleted.
struct Bin {
    std::vector<fs::path> paths;
    std::vector<fs::path> refused;
    // The returned function holds a pointer to this Bin, so the Bin must outlive the move it is
    // passed to and must not be copied or moved meanwhile.
    RecycleBinOperation operation() {
        return [this](const fs::path& path) -> std::expected<void, std::string> {
            if (std::ranges::find(refused, path) != refused.end()) return std::unexpected("in use");
            paths.push_back(path);
            fs::remove(path);
            return {};
        };
    }
};

// One Bin serves all three moves, so the exact list of binned paths checked near the end also
// shows that the first two binned nothing.
TEST(HistoryMove, NothingMovesIntoTheSameFolderOrFromAnEmptyHistory) {
    TemporaryFolder folder;
    const auto old_store = history_in(folder.path() / "old", {named_track_text(10)});
    Bin bin;
    // The two paths differ as text and name one folder, so a plain comparison of the strings would
    // not be enough.
    EXPECT_EQ(move_history_to_folder(old_store.folder, folder.path() / "old" / ".." / "old", false,
                                     bin.operation()),
              0u);
    // A new folder that is not there is an error; the move does not create it. This is why the
    // other tests create theirs first.
    EXPECT_EQ(
        move_history_to_folder(old_store.folder, folder.path() / "none", false, bin.operation())
            .error(),
        (folder.path() / "none").string() + " is not there.");

    const fs::path empty = folder.path() / "empty";
    HistoryStore nothing{empty, {}, true};
    save_history(nothing);
    fs::create_directories(folder.path() / "new");
    // With no tracks the count is 0, the same as for a move into the same folder, but here the old
    // list does go to the bin.
    EXPECT_EQ(move_history_to_folder(empty, folder.path() / "new", false, bin.operation()), 0u);
    EXPECT_EQ(bin.paths, std::vector<fs::path>{empty / "history.json"});
    EXPECT_TRUE(fs::exists(old_store.folder / "history.json"));
}

// The history's own folder reached by another path: nothing is moved, binned or removed, either
// way round, and its list with its groups and seen keys stays as it was. A bindfs view gives the
// same files other device numbers, as a portal path, sshfs or a share mounted twice do.
TEST(HistoryMove, TheSameFolderByAnotherPathKeepsEverything) {
    TemporaryFolder folder;
    const fs::path disk = folder.path() / "Disk";
    auto store = history_in(disk / "Tracks", {named_track_text(10), named_track_text(11)});
    // Groups and seen keys are held in history.json and in no track file, so a move that binned or
    // rewrote the list of its own folder would lose them for good. Setting both makes the byte
    // comparison below catch that.
    store.index.groups = {{{"g-1", "Alps", {store.index.entries[0].id}}}};
    store.index.seen = {"a|1"};
    save_history(store);
    const std::string index_text = read_file(store.folder / "history.json");
    fs::create_directory_symlink(store.folder, folder.path() / "Link");
    fs::create_directory_symlink(disk, folder.path() / "Above");
    // The mounts are declared after the TemporaryFolder, so they are destroyed before it and the
    // folder is not cleared while they still show its files.
    const gpx_testing::BindMount bound(store.folder, folder.path() / "Bound");
    const bool has_bindfs = gpx_testing::require_program("bindfs", "bindfs");
    const gpx_testing::BindfsView view(store.folder, folder.path() / "View");
    const gpx_testing::BindfsView parent_view(disk, folder.path() / "ParentView");
    const gpx_testing::BindfsView read_only_view(store.folder, folder.path() / "ReadOnlyView",
                                                 true);

    struct Case {
        const char* what;
        fs::path path;
        // Stays true for the cases that need no mount; the others pass whether theirs succeeded.
        bool mounted = true;
    };
    const Case cases[] = {
        {"a trailing slash", store.folder / ""},
        {"a step up and back", store.folder / ".." / "Tracks"},
        {"a symbolic link", folder.path() / "Link"},
        {"a symbolic link above", folder.path() / "Above" / "Tracks"},
        {"a bind mount", folder.path() / "Bound", bound.mounted()},
        {"a bindfs view", folder.path() / "View", view.mounted()},
        {"a bindfs view of the folder above", folder.path() / "ParentView" / "Tracks",
         parent_view.mounted()},
        {"a read-only bindfs view", folder.path() / "ReadOnlyView", read_only_view.mounted()},
    };
    for (const Case& other : cases) {
        if (!other.mounted) continue;
        SCOPED_TRACE(other.what);
        Bin bin;
        // Asks for the old folder to be removed when empty, the harshest setting: taking the two
        // paths for different folders could cost the list, the tracks and the folder itself.
        EXPECT_EQ(move_history_to_folder(store.folder, other.path, true, bin.operation()), 0u);
        EXPECT_EQ(move_history_to_folder(other.path, store.folder, true, bin.operation()), 0u);
        EXPECT_TRUE(bin.paths.empty());
        EXPECT_EQ(read_file(store.folder / "history.json"), index_text);
        for (const auto& entry : store.index.entries)
            EXPECT_TRUE(fs::exists(store.folder / entry.file)) << entry.file;
    }
    EXPECT_TRUE(log_texts().empty());
    // Comes last, so the cases that could run have been checked before the test is reported as
    // skipped.
    if (!bound.mounted() || (has_bindfs && !view.mounted()))
        GTEST_SKIP() << "mount or FUSE is refused here";
}

// A copy that is the kept file under another name is never binned, whichever side holds the link,
// and the track keeps its bytes; the old list goes all the same.
TEST(HistoryMove, ACopyThatIsTheKeptFileByAnotherPathIsNotBinned) {
    enum class Link { symbolic, hard, symbolic_through_a_view };
    struct Case {
        const char* what;
        bool link_in_new;
        // How the link side reaches the real file: by a symbolic link, by a second hard link to
        // the same data, or by a symbolic link whose target is named through a mounted view of the
        // real side.
        Link link;
    };
    const Case cases[] = {
        {"the new folder's copy a symbolic link to the old file", true, Link::symbolic},
        {"the new folder's copy a hard link to the old file", true, Link::hard},
        {"the old folder's copy a symbolic link to the new file", false, Link::symbolic},
        {"the new folder's copy a symbolic link to the old file through a bindfs view", true,
         Link::symbolic_through_a_view},
        {"the old folder's copy a symbolic link to the new file through a bindfs view", false,
         Link::symbolic_through_a_view},
    };
    const bool has_bindfs = gpx_testing::require_program("bindfs", "bindfs");
    for (const Case& one : cases) {
        SCOPED_TRACE(one.what);
        TemporaryFolder folder;
        // The real side holds the track's bytes and the link side only a link to them. With
        // link_in_new set the real side is "old": binning the old copy as not needed would then
        // leave the new folder with a link to nothing.
        const fs::path real_side = folder.path() / (one.link_in_new ? "old" : "new");
        const fs::path link_side = folder.path() / (one.link_in_new ? "new" : "old");
        const auto real = history_in(real_side, {named_track_text(10)});
        const std::string name = real.index.entries.at(0).file;
        const std::string track = read_file(real_side / name);
        fs::create_directories(link_side);
        // Filled only in the view cases. Declared after the folder, so the view is gone before the
        // folder is cleared at the end of each round.
        std::optional<gpx_testing::BindfsView> view;
        if (one.link == Link::hard) {
            fs::create_hard_link(real_side / name, link_side / name);
        } else if (one.link == Link::symbolic) {
            fs::create_symlink(real_side / name, link_side / name);
        } else {
            view.emplace(real_side, folder.path() / "View");
            if (!has_bindfs || !view->mounted()) continue;
            fs::create_symlink(folder.path() / "View" / name, link_side / name);
        }
        // The link side has no history.json yet, so this load adopts the link as a track file of
        // its own. Saving it gives both sides a list naming the same recording under the same file
        // name.
        HistoryStore linked{link_side, load_history_index(link_side).first, true};
        ASSERT_EQ(linked.index.entries.size(), 1u);
        save_history(linked);

        Bin bin;
        // Both copies are equally long, so no track needs to change folder and the count is 0.
        EXPECT_EQ(move_history_to_folder(folder.path() / "old", folder.path() / "new", true,
                                         bin.operation()),
                  0u);
        EXPECT_EQ(read_file(folder.path() / "new" / name), track);
        EXPECT_EQ(read_file(real_side / name), track);
        EXPECT_EQ(load_history_index(folder.path() / "new").first.entries.size(), 1u);
        // A link whose target stays may go, as the bin takes the link and not what it names.
        EXPECT_EQ(std::ranges::count(bin.paths, real_side / name), 0);
        EXPECT_EQ(std::ranges::count(bin.paths, folder.path() / "old" / "history.json"), 1);
    }
}

// A folder inside the other is another folder all the same, also through a view of it: the tracks
// move either way, and the old list goes to the bin.
TEST(HistoryMove, AFolderInsideTheOtherTakesTheTracks) {
    struct Case {
        const char* what;
        fs::path old_folder;
        fs::path new_folder;
        // Whether the old folder outlives the move although its removal is asked for. "Tracks"
        // still contains "Sub" after its tracks leave, so it is not empty and stays; "Tracks/Sub"
        // is left empty and goes.
        bool old_stays;
    };
    // "View" is a bindfs view of "Tracks".
    const Case cases[] = {
        {"the new folder inside the old", "Tracks", "Tracks/Sub", true},
        {"the old folder inside the new", "Tracks/Sub", "Tracks", false},
        {"the new folder inside the old through a view", "Tracks", "View/Sub", true},
        {"the old folder inside the new through a view", "Tracks/Sub", "View", false},
    };
    const bool has_bindfs = gpx_testing::require_program("bindfs", "bindfs");
    for (const Case& one : cases) {
        SCOPED_TRACE(one.what);
        TemporaryFolder folder;
        const auto old_store = history_in(folder.path() / one.old_folder,
                                          {named_track_text(10), named_track_text(11)});
        std::optional<gpx_testing::BindfsView> view;
        // Looks at the first part of the relative path, so both "View" and "View/Sub" get the
        // mount.
        if (one.new_folder.begin()->string() == "View") {
            view.emplace(folder.path() / "Tracks", folder.path() / "View");
            if (!has_bindfs || !view->mounted()) continue;
        }
        // Has to follow the mount: for "View/Sub" the folder is created through the view and so
        // appears as "Tracks/Sub", inside the old folder.
        fs::create_directories(folder.path() / one.new_folder);
        Bin bin;
        EXPECT_EQ(move_history_to_folder(old_store.folder, folder.path() / one.new_folder, true,
                                         bin.operation()),
                  2u);
        const Index moved = load_history_index(folder.path() / one.new_folder).first;
        ASSERT_EQ(moved.entries.size(), 2u);
        for (const auto& entry : moved.entries)
            EXPECT_TRUE(fs::exists(folder.path() / one.new_folder / entry.file)) << entry.file;
        EXPECT_EQ(fs::exists(old_store.folder), one.old_stays);
        // The exact list shows that the tracks were moved and not binned, even where one folder
        // contains the other.
        EXPECT_EQ(bin.paths, std::vector<fs::path>{old_store.folder / "history.json"});
    }
}

// Three old tracks meet the new side differently. The 10:30 one is unknown there but its name is
// taken, in another case, so it becomes "Walk 2". The 12:30 one has 20 points against 10, so it
// moves and the shorter new copy is binned. The 13:30 one has 10 points against 15, so the old
// copy is binned. Two tracks have moved.
TEST(HistoryMove, TracksMergeWithClashingNamesRenamedAndCopiesNotNeededBinned) {
    TemporaryFolder folder;
    auto old_store =
        history_in(folder.path() / "old",
                   {named_track_text(10), named_track_text(12, 20), named_track_text(13, 10)});
    auto new_store =
        history_in(folder.path() / "new", {named_track_text(12, 10), named_track_text(13, 15)});
    // Another recording whose file name differs from the old one's only in case.
    write_file(new_store.folder / "2024-05-01 1030 walk.gpx", named_track_text(11));
    // Loading again adopts the file just written, so the new index lists the 11:30 track under its
    // lower-case name.
    new_store = {new_store.folder, load_history_index(new_store.folder).first, true};
    old_store.index.seen = {"b|2", "a|1"};
    new_store.index.seen = {"a|1", "c|3"};
    // entries[2] is the oldest old track, 10:30, and entries[0] on the new side is its newest,
    // 13:30. Group names that differ only in case are one group: "Alps" and "ALPS" end with both
    // members under the new side's name, while "Coast" is carried over with its own id, though it
    // is empty.
    old_store.index.groups = {
        {{"g-old", "Alps", {old_store.index.entries[2].id}}, {"g-only-old", "Coast", {}}}};
    new_store.index.groups = {{{"g-new", "ALPS", {new_store.index.entries[0].id}}}};
    save_history(old_store);
    save_history(new_store);

    Bin bin;
    const auto moved =
        move_history_to_folder(old_store.folder, new_store.folder, true, bin.operation());
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, 2u);
    const Index merged = load_history_index(new_store.folder).first;
    EXPECT_EQ(store_testing::track_files(merged),
              (std::vector<std::string>{"2024-05-01 1330 Walk.gpx", "2024-05-01 1230 Walk 2.gpx",
                                        "2024-05-01 1030 walk.gpx", "2024-05-01 1030 Walk 2.gpx"}));
    EXPECT_EQ(merged.entries[1].points, 20u);
    // The bin takes copies from both sides, in the index's order of newest first, and the old list
    // last.
    EXPECT_EQ(bin.paths, (std::vector<fs::path>{old_store.folder / "2024-05-01 1330 Walk.gpx",
                                                new_store.folder / "2024-05-01 1230 Walk.gpx",
                                                old_store.folder / "history.json"}));
    // The union of both sides' keys in sorted order: "a|1" stands in both and is kept once.
    EXPECT_EQ(merged.seen, (std::vector<std::string>{"a|1", "b|2", "c|3"}));
    ASSERT_EQ(merged.groups->size(), 2u);
    EXPECT_EQ(merged.groups->at(0).name, "ALPS");
    EXPECT_EQ(merged.groups->at(0).members.size(), 2u);
    EXPECT_EQ(merged.groups->at(1).id, "g-only-old");
    // The old copy no longer needed and the old list went to the bin too, leaving the old folder
    // empty.
    EXPECT_FALSE(fs::exists(old_store.folder));
    EXPECT_TRUE(log_texts().empty());
    EXPECT_EQ(store_testing::json_peer_complaint(new_store.folder / "history.json"), "");
}

// What the bin refuses stays where it was, an old track or the old list alike: nothing is deleted.
TEST(HistoryMove, WhatTheBinRefusesStaysInTheOldFolder) {
    // Both sides hold the same track at the same length, so the old copy and the old list are both
    // due for the bin. Each case refuses one of the two, and why is the reason the log line must
    // give for it.
    struct Case {
        const char* what;
        bool list;
        const char* why;
    };
    const Case cases[] = {
        {"an old track", false, "the new folder holds as long a copy"},
        {"the old list", true, "the new folder's list holds its tracks"},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.what);
        TemporaryFolder folder;
        const auto old_store = history_in(folder.path() / "old", {named_track_text(10)});
        const auto new_store = history_in(folder.path() / "new", {named_track_text(10)});
        const fs::path old_file = old_store.folder / old_store.index.entries.at(0).file;
        const fs::path old_list = old_store.folder / "history.json";
        const std::string old_list_text = read_file(old_list);
        const fs::path refused = one.list ? old_list : old_file;
        Bin bin;
        bin.refused = {refused};
        // Leaves only the lines of the move itself for the exact comparison below.
        store_testing::clear_log();
        EXPECT_EQ(move_history_to_folder(old_store.folder, new_store.folder, true, bin.operation()),
                  0u);
        // Refusing one does not stop the other: the list goes even when the old track must stay,
        // and the other way round.
        EXPECT_EQ(bin.paths, std::vector<fs::path>{one.list ? old_file : old_list});
        EXPECT_TRUE(fs::exists(refused));
        // Read only in this case, as in the other one the list has gone to the bin.
        if (one.list) {
            EXPECT_EQ(read_file(old_list), old_list_text);
        }
        EXPECT_EQ(log_texts(),
                  std::vector<std::string>{fmt::format(
                      "history: could not move {} ({}) to the bin: in use; it stays in the folder",
                      refused.string(), one.why)});
    }
}

TEST(HistoryMove, AnOldFolderLeftEmptyIsRemovedWhenAsked) {
    TemporaryFolder folder;
    const auto old_store = history_in(folder.path() / "old", {named_track_text(10)});
    fs::create_directories(folder.path() / "new");
    Bin bin;
    EXPECT_EQ(
        move_history_to_folder(old_store.folder, folder.path() / "new", true, bin.operation()), 1u);
    // A moved track is not binned, so the list is all the bin gets. With it gone the old folder is
    // empty and is removed.
    EXPECT_EQ(bin.paths, std::vector<fs::path>{old_store.folder / "history.json"});
    EXPECT_FALSE(fs::exists(old_store.folder));
}

// The old list's entry that does not read stays listed in it, beside its track file: deleting the
// old list would lose it, and the new one cannot name a file it does not hold.
TEST(HistoryMove, AnOldListWithAnEntryLeftOutStaysWithThatEntrysFile) {
    TemporaryFolder folder;
    const auto old_store =
        history_in(folder.path() / "old", {named_track_text(10), named_track_text(12)});
    const fs::path old_list = old_store.folder / "history.json";
    std::string text = read_file(old_list);
    const std::string odd_file = old_store.index.entries[1].file;
    // Makes the length of the older track, entries[1], a string, which the reader does not accept.
    // The search starts at that entry's file name, so the other entry's length is not hit. The 11
    // characters replaced are the quoted key with its colon; the old number becomes the value of
    // "x", so the text is still valid JSON.
    text.replace(text.find("\"lengthKm\":", text.find(odd_file)), 11, "\"lengthKm\":\"1\",\"x\":");
    write_file(old_list, text);
    fs::create_directories(folder.path() / "new");
    Bin bin;
    EXPECT_EQ(
        move_history_to_folder(old_store.folder, folder.path() / "new", true, bin.operation()), 1u);
    // Byte for byte as before, so it still names the track that did move. The load below drops
    // that entry because its file is gone, and keeps the odd one as left out without adopting its
    // file as a new track.
    EXPECT_EQ(read_file(old_list), text);
    EXPECT_TRUE(fs::exists(old_store.folder / odd_file));
    const auto [left, changed] = load_history_index(old_store.folder);
    EXPECT_TRUE(left.entries.empty());
    EXPECT_EQ(left.left_out.entries.size(), 1u);
    EXPECT_EQ(load_history_index(folder.path() / "new").first.entries.size(), 1u);
}

TEST(HistoryMove, AListThatCannotBeWrittenPutsEveryFileBack) {
    TemporaryFolder folder;
    const auto old_store =
        history_in(folder.path() / "old", {named_track_text(10), named_track_text(11)});
    const std::string old_index = read_file(old_store.folder / "history.json");
    fs::create_directories(folder.path() / "new");
    Bin bin;
    // Fails the last step of writing the new list, when the tracks have already been moved, so the
    // move has to undo work it has done.
    detail::fail_atomic_writes_at(detail::AtomicWriteStep::Rename);
    const auto moved =
        move_history_to_folder(old_store.folder, folder.path() / "new", true, bin.operation());
    // Cleared before the assertion, which may leave the test: a failure point still set would
    // break the writes of later tests.
    detail::fail_atomic_writes_at(std::nullopt);
    ASSERT_FALSE(moved);
    EXPECT_TRUE(moved.error().starts_with("The list could not be written in "));
    EXPECT_TRUE(moved.error().ends_with("Nothing was moved."));
    EXPECT_EQ(read_file(old_store.folder / "history.json"), old_index);
    EXPECT_EQ(load_history_index(old_store.folder).first.entries, old_store.index.entries);
    // Neither a track nor a temporary file may be left in the new folder.
    EXPECT_TRUE(folder_is_empty(folder.path() / "new"));
}

// A small tmpfs makes the new folder another file system, so files are copied, and a track that
// is a folder on the old side cannot be copied.
TEST(HistoryMove, AFileThatCannotBeMovedPutsTheEarlierOnesBackAcrossFileSystems) {
    TemporaryFolder folder;
    const fs::path mount = folder.path() / "other";
    const gpx_testing::SmallTmpfs tmpfs(mount);
    if (!tmpfs.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";

    auto old_store = history_in(folder.path() / "old",
                                {named_track_text(10), named_track_text(11), named_track_text(12),
                                 named_track_text(13), named_track_text(14)});
    // The third in the index's order (12:30) is swapped for a folder of the same name.
    const fs::path third = old_store.folder / "2024-05-01 1230 Walk.gpx";
    fs::remove(third);
    // The subfolder keeps the swapped folder from being empty. The 14:30 and 13:30 tracks come
    // before it and are already across when it fails, so there are two files to bring back.
    fs::create_directories(third / "inside");
    Bin bin;
    const auto moved = move_history_to_folder(old_store.folder, mount, false, bin.operation());
    ASSERT_FALSE(moved);
    EXPECT_TRUE(moved.error().starts_with("2024-05-01 1230 Walk.gpx could not be moved ("));
    EXPECT_TRUE(moved.error().ends_with("). Nothing was moved."));
    EXPECT_TRUE(folder_is_empty(mount));
    // Covers all five names: the two brought back, the folder in the third place, and the two that
    // were not reached.
    for (const auto& entry : old_store.index.entries) {
        EXPECT_TRUE(fs::exists(old_store.folder / entry.file)) << entry.file;
    }
    EXPECT_TRUE(fs::exists(old_store.folder / "history.json"));
}

// Across file systems each copy is on the disk before its original goes: a copy that cannot be
// made sure of moves nothing, and the old history stays whole.
TEST(HistoryMove, EachCopyIsOnTheDiskBeforeItsOriginalGoes) {
    TemporaryFolder folder;
    const fs::path mount = folder.path() / "other";
    const gpx_testing::SmallTmpfs tmpfs(mount);
    if (!tmpfs.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    auto old_store =
        history_in(folder.path() / "old", {named_track_text(10), named_track_text(11)});
    const std::string old_index = read_file(old_store.folder / "history.json");
    Bin bin;
    // The originals there at each sync: its own among them.
    std::vector<std::size_t> originals_there;
    // Counts the originals still present each time a copy is synced; other steps are ignored. The
    // function refers to local variables, so it must be taken off before the test ends.
    detail::watch_atomic_writes([&](detail::AtomicWriteStep step) {
        if (step != detail::AtomicWriteStep::SyncCopy) return;
        originals_there.push_back(static_cast<std::size_t>(std::ranges::count_if(
            old_store.index.entries,
            [&](const HistoryEntry& entry) { return fs::exists(old_store.folder / entry.file); })));
    });
    // The first of two moves: its first sync fails, so it must leave the new folder empty and the
    // old list unchanged. The second move then runs with nothing failing.
    detail::fail_atomic_writes_at(detail::AtomicWriteStep::SyncCopy);
    const auto refused = move_history_to_folder(old_store.folder, mount, false, bin.operation());
    detail::fail_atomic_writes_at(std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().ends_with("Nothing was moved.")) << refused.error();
    EXPECT_TRUE(folder_is_empty(mount));
    EXPECT_EQ(read_file(old_store.folder / "history.json"), old_index);

    const auto moved = move_history_to_folder(old_store.folder, mount, false, bin.operation());
    detail::watch_atomic_writes({});
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, 2u);
    // The first 2 is from the refused move, which stopped at its first sync with both originals
    // there. The second move syncs one copy with 2 still there, removes that original, then syncs
    // the other with 1 left. An original removed before its sync would give a lower number.
    EXPECT_EQ(originals_there, (std::vector<std::size_t>{2, 2, 1}));
}

}  // namespace
}  // namespace tarnwick::core
