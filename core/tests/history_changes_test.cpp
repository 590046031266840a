/*
 * Exercises the changes a user can make to the history after import: groups, derived tracks and
 * removal to the bin. The fixture gives each test a store in a scratch folder holding three
 * imported tracks, and the functions called on it change store.index in memory. Comparing that
 * with saved(), which loads the index afresh from the folder, shows that a change also reached the
 * disk.
 */
#include "core/history_changes.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/tests/gpx_test_support.hpp"
#include "core/tests/store_test_support.hpp"

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;
using gpx_testing::TemporaryFolder;
using gpx_testing::write_file;
using store_testing::log_texts;
using store_testing::recorded_gpx;
using store_testing::RecordedTrack;

// Called from an initializer so that it runs once as the program starts, before a fixture builds
// its store.
const bool history_changes_in_utc = store_testing::use_utc_and_keep_log();

// The hour is padded to two digits and the track starts at half past it: hour 10 gives
// 2024-05-01T10:30:00Z, which is the 1030 in the file names below.
std::string track_text(int hour, double lat = 48.0, int count = 10) {
    RecordedTrack track;
    track.start = fmt::format("2024-05-01T{:02}:30:00Z", hour);
    track.lat = lat;
    track.count = count;
    return recorded_gpx(track);
}

class HistoryChanges : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<GpxFileFromSource> files;
        for (int hour = 10; hour < 13; ++hour) {
            files.push_back({track_text(hour), "GPS " + std::to_string(hour)});
        }
        add_gpx_texts_to_history(store, files, {});
        // The index lists the newest track first though they were added oldest first, so ids[0] is
        // the track of hour 12 and ids[2] that of hour 10.
        for (const auto& entry : store.index.entries)
            ids.push_back(entry.id);  // 12, 11, 10
    }

    Index saved() const { return load_history_index(store.folder).first; }
    // Needs a group to have been created, since groups is unset until then. An unknown id gives an
    // empty list, the same as a group without members.
    std::vector<std::string> members(std::string_view group_id) const {
        for (const auto& group : *store.index.groups) {
            if (group.id == group_id) return group.members;
        }
        return {};
    }

    TemporaryFolder folder;
    HistoryStore store{folder.path() / "Tracks", {}, true};
    std::vector<std::string> ids;
};

TEST_F(HistoryChanges, GroupNamesAreUniqueIgnoringCaseAfterTrimmingAndCutting) {
    EXPECT_FALSE(create_history_group(store, "  \t "));
    EXPECT_FALSE(store.index.groups);
    const auto alps = create_history_group(store, "alps 2024");
    ASSERT_TRUE(alps);
    EXPECT_EQ(create_history_group(store, "  Alps 2024  "), alps);
    EXPECT_EQ(store.index.groups->size(), 1u);

    // Two names that agree in their first 80 characters are one group.
    const std::string long_name(80, 'x');
    const auto first = create_history_group(store, long_name + "first");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, long_name);
    EXPECT_EQ(create_history_group(store, long_name + "second"), first);
    EXPECT_FALSE(rename_history_group(store, alps->id, long_name + " other"));

    // Ignoring case, X and 79 x equal the existing name, so this is refused. The next rename
    // changes only the case of the group's own name, and a group does not clash with itself.
    EXPECT_FALSE(rename_history_group(store, alps->id, "X" + long_name.substr(1)));
    EXPECT_TRUE(rename_history_group(store, alps->id, "ALPS 2024"));
    EXPECT_FALSE(rename_history_group(store, "no such group", "New"));
    EXPECT_EQ(saved().groups, store.index.groups);

    create_history_group(store, "b");
    create_history_group(store, "A");
    std::vector<std::string> names;
    for (const auto& group : sorted_history_groups(store.index))
        names.push_back(group.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "ALPS 2024", "b", long_name}));
}

TEST_F(HistoryChanges, GroupNamesAreCutBetweenCharactersAsTheUserSeesThem) {
    // Each of these is one character to the reader but several code points: two for the flag, five
    // with joiners for the family, two for the accented letter. After 79 x it is the 80th
    // character and must be kept whole, so with the flag the name runs to 87 bytes.
    const std::string flag = "\U0001F1E8\U0001F1ED";
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    const std::string accented = "e\u0301";
    for (const std::string& last : {flag, family, accented}) {
        SCOPED_TRACE(last);
        const std::string kept = std::string(79, 'x') + last;
        const auto group = create_history_group(store, kept + last + "tail");
        ASSERT_TRUE(group);
        EXPECT_EQ(group->name, kept);
        const auto other = create_history_group(store, "other");
        ASSERT_TRUE(other);
        EXPECT_TRUE(rename_history_group(store, other->id, "y" + kept.substr(1) + flag));
        EXPECT_EQ(sorted_history_groups(store.index).back().name, "y" + kept.substr(1));
        remove_history_group(store, group->id);
        remove_history_group(store, other->id);
    }
    EXPECT_TRUE(names_equal_ignoring_case("Straße", "STRAßE"));
}

TEST_F(HistoryChanges, MembersAreAddedOnceInOrderAndGroupsRemovedWithoutTheirTracks) {
    const auto group = *create_history_group(store, "G");
    const auto other = *create_history_group(store, "H");
    add_tracks_to_history_group(store, std::vector{ids[1]}, group.id);
    add_tracks_to_history_group(
        store, std::vector<std::string>{ids[2], ids[1], "not an entry", ids[0], ids[2]}, group.id);
    // ids[1] keeps its earlier place, the unknown id is passed over and the second ids[2] adds
    // nothing.
    EXPECT_EQ(members(group.id), (std::vector{ids[1], ids[2], ids[0]}));
    add_tracks_to_history_group(store, std::vector{ids[0]}, other.id);
    remove_track_from_history_group(store, {ids[2]}, group.id);
    EXPECT_EQ(members(group.id), (std::vector{ids[1], ids[0]}));

    remove_history_group(store, group.id);
    remove_history_group(store, other.id);
    EXPECT_EQ(store.index.entries.size(), 3u);
    // Removing the last group leaves an empty list in the file, unlike a store that never had a
    // group, whose groups stays unset.
    EXPECT_TRUE(compact_json_text(gpx_testing::read_file(store.folder / "history.json"))
                    .ends_with(R"("groups":[]})"));
}

TEST_F(HistoryChanges, ADerivedTrackGetsItsOwnIdFileAndTheGroupsOfItsSources) {
    const auto g = *create_history_group(store, "G");
    const auto h = *create_history_group(store, "H");
    add_tracks_to_history_group(store, std::vector{ids[2]}, g.id);
    add_tracks_to_history_group(store, std::vector{ids[1]}, h.id);

    // Trimmed from the start: same first point and second as its source.
    const auto kept =
        keep_derived_track(store, track_text(10, 48.0, 8), std::vector{ids[2], ids[1]}, {});
    ASSERT_TRUE(kept) << kept.error();
    // Its start matches the source's, so the part after ~ tells the two ids apart, and the file
    // name gets a 2 because the source already holds the plain one. The source name comes from the
    // first id in the list, while groups are taken from both.
    EXPECT_TRUE(kept->id.starts_with(ids[2] + "~"));
    EXPECT_EQ(kept->source, "GPS 10");
    EXPECT_EQ(kept->made_from, (std::vector{ids[2], ids[1]}));
    EXPECT_EQ(kept->file, "2024-05-01 1030 Walk 2.gpx");
    EXPECT_TRUE(fs::exists(store.folder / kept->file));
    EXPECT_EQ(members(g.id).back(), kept->id);
    EXPECT_EQ(members(h.id).back(), kept->id);
    EXPECT_EQ(saved().entries.size(), 4u);
    EXPECT_EQ(log_texts().back(),
              "history: kept 2024-05-01 1030 Walk 2.gpx (8 points, 0.2 km), made from 2 tracks");

    const auto joined =
        keep_derived_track(store, track_text(15), std::vector<std::string>{"gone"}, {});
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->source, "Tarnwick");
    EXPECT_TRUE(log_texts().back().ends_with("made from 1 track"));

    EXPECT_EQ(keep_derived_track(store, track_text(16, 48.0, 2), {}, {}).error(),
              "it has no recorded track left: a minute and 50 m of points with times at least");
    HistoryStore missing{folder.path() / "unplugged", {}, false};
    EXPECT_EQ(keep_derived_track(missing, track_text(16), {}, {}).error(),
              "the history folder " + missing.folder.string() + " is not there");
}

TEST_F(HistoryChanges, ADerivedTrackNamedInEmojiIsKeptUnderANameThatFits) {
    RecordedTrack track;
    track.start = "2024-05-01T15:30:00Z";
    track.name.clear();
    // Sixty emoji of four bytes make 240 bytes. The name is cut to 220, which is 55 whole emoji,
    // and with 16 bytes in front and .gpx behind the file name comes to 240, within the 255 bytes
    // that common Linux file systems allow.
    for (int i = 0; i < 60; ++i)
        track.name += "\U0001F600";
    const auto kept = keep_derived_track(store, recorded_gpx(track), std::vector{ids[0]}, {});
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->file, "2024-05-01 1530 " + track.name.substr(0, 220) + ".gpx");
    EXPECT_TRUE(fs::exists(store.folder / kept->file));
}

TEST_F(HistoryChanges, RemovedTracksGoToTheBinAndLeaveEveryGroup) {
    const auto g = *create_history_group(store, "G");
    add_tracks_to_history_group(store, ids, g.id);
    fs::remove(store.folder / store.index.entries[0].file);  // gone outside the program

    std::vector<fs::path> recycled;
    const RecycleBinOperation recycle =
        [&](const fs::path& path) -> std::expected<void, std::string> {
        if (path.filename().string().find("1130") != std::string::npos) {
            return std::unexpected(std::string("the bin is full"));
        }
        recycled.push_back(path);
        fs::remove(path);
        return {};
    };
    EXPECT_EQ(remove_tracks_from_history(store, {"nothing"}, recycle), 0u);
    // Two count as removed: the track of hour 10, which reaches the bin, and that of hour 12,
    // whose file was already gone and for which the bin is not called. The one the bin refuses
    // keeps its entry and its place in the group.
    EXPECT_EQ(remove_tracks_from_history(store, {ids.begin(), ids.end()}, recycle), 2u);
    EXPECT_EQ(recycled, std::vector<fs::path>{store.folder / "2024-05-01 1030 Walk.gpx"});
    ASSERT_EQ(store.index.entries.size(), 1u);
    EXPECT_EQ(store.index.entries[0].id, ids[1]);
    EXPECT_EQ(members(g.id), std::vector{ids[1]});
    EXPECT_EQ(log_texts(), std::vector<std::string>{
                               "history: could not move 2024-05-01 1130 Walk.gpx to the bin: the "
                               "bin is full; it stays in the history"});
    EXPECT_EQ(saved().entries, store.index.entries);
}

TEST_F(HistoryChanges, AFileThatCannotBeLookedAtIsNotTakenForGone) {
    // A file standing where the folder is: looking at the track fails with "not a folder".
    HistoryStore blocked = store;
    // Only the copy is pointed at the bad path. Looking below a plain file gives a different error
    // from a missing file, so it proves nothing about the track, and the entry must stay without
    // the bin being called.
    blocked.folder = folder.path() / "blocked";
    write_file(blocked.folder, "x");
    bool called = false;
    const RecycleBinOperation recycle = [&](const fs::path&) -> std::expected<void, std::string> {
        called = true;
        return {};
    };
    EXPECT_EQ(remove_tracks_from_history(blocked, {ids[0]}, recycle), 0u);
    EXPECT_FALSE(called);
    EXPECT_EQ(blocked.index.entries.size(), 3u);
}

}  // namespace
}  // namespace tarnwick::core
