/*
 * Checks what moving history tracks to the bin does to the files, the saved index, the selection,
 * the notice and the log. Each test keeps some walks in a KeptTracks store and then calls
 * move_history_tracks_to_bin with a fixed clock, so the date texts do not depend on the day of the
 * run. The first test goes through the system trash; the others use the store's own bin, which can
 * be told to refuse a file by name.
 */
#include "app/history/track_bin.hpp"

#include <gtest/gtest.h>

#include "app/history/tests/history_test_support.hpp"
#include "app/history/tests/kept_tracks.hpp"
#include "app/test_support/log_capture.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using testing::KeptTracks;
using testing::TrashInFolder;

ItemKey history_key(const std::string& id) {
    return ItemKey::of_text(ItemList::HistoryTracks, id);
}

TEST(MoveHistoryTracksToBin, OneTrackGoesToTheSystemTrashAndLeavesTheListAndItsGroups) {
    KeptTracks kept;
    const TrashInFolder trash(kept.temp() / "data");
    AppModel& model = kept.model();
    kept.use_system_bin();
    const auto ids = kept.keep({testing::walk_at(9), testing::walk_at(11)});
    // The name is taken before the move, because the entry it comes from is gone afterwards.
    const std::string file = kept.entry(ids[0])->file;
    const auto group = core::create_history_group(model.history, "Alps");
    core::add_tracks_to_history_group(model.history, std::vector<std::string>{ids[0]}, group->id);
    // Both tracks are selected, so the later check shows that only the moved one's key is pruned.
    model.selection = {history_key(ids[0]), history_key(ids[1])};
    const testing::LogSinceMark log;

    move_history_tracks_to_bin(model, std::vector<std::string>{ids[0]},
                               testing::utc_clock_in_2024());

    EXPECT_FALSE(fs::exists(model.history.folder / file));
    EXPECT_TRUE(fs::exists(kept.temp() / "data" / "Trash" / "files" / file));
    // The desktop trash keeps a .trashinfo record in its info folder beside each file, named after
    // it.
    EXPECT_TRUE(fs::exists(kept.temp() / "data" / "Trash" / "info" / (file + ".trashinfo")));
    const core::Index saved = kept.saved_index();
    ASSERT_EQ(saved.entries.size(), 1u);
    EXPECT_EQ(saved.entries[0].id, ids[1]);
    ASSERT_TRUE(saved.groups);
    ASSERT_EQ(saved.groups->size(), 1u);
    // The group outlives its last member: it stays in the index with no members.
    EXPECT_TRUE((*saved.groups)[0].members.empty());
    EXPECT_EQ(model.selection, std::set<ItemKey>{history_key(ids[1])});
    ASSERT_TRUE(model.notice);
    EXPECT_EQ(model.notice->text, "Wed 1 May, 09:30 is in the Recycle Bin.");
    EXPECT_FALSE(model.notice->is_error);
    EXPECT_NE(log.text().find("history: moved 1 tracks to the Recycle Bin"), std::string::npos);
}

TEST(MoveHistoryTracksToBin, ATrackTheBinRefusesStaysWithItsGroupsAndTheNoticeIsAnError) {
    KeptTracks kept;
    AppModel& model = kept.model();
    const auto ids = kept.keep({testing::walk_at(9), testing::walk_at(10), testing::walk_at(11)});
    const fs::path refused = kept.file_of(ids[1]);
    // Only the middle one of the three tracks is refused, so the move has to carry on past a
    // refusal.
    kept.bin().refused_names = {refused.filename().string()};
    const auto group = core::create_history_group(model.history, "Alps");
    core::add_tracks_to_history_group(model.history, ids, group->id);
    const testing::LogSinceMark log;

    // The same id twice counts once.
    move_history_tracks_to_bin(model, std::vector<std::string>{ids[0], ids[1], ids[2], ids[0]},
                               testing::utc_clock_in_2024());

    // Four ids are asked for, three of them distinct, and one is refused, which leaves two.
    EXPECT_EQ(kept.bin().binned.size(), 2u);
    EXPECT_TRUE(fs::exists(refused));
    const core::Index saved = kept.saved_index();
    ASSERT_EQ(saved.entries.size(), 1u);
    EXPECT_EQ(saved.entries[0].id, ids[1]);
    EXPECT_EQ((*saved.groups)[0].members, std::vector<std::string>{ids[1]});
    ASSERT_TRUE(model.notice);
    EXPECT_EQ(model.notice->text, "2 tracks are in the Recycle Bin.");
    // The notice counts only what moved, and it is an error because 2 is less than the 3 distinct
    // ids asked for.
    EXPECT_TRUE(model.notice->is_error);
    EXPECT_NE(log.text().find("ERROR history: could not move " + refused.string() +
                              " to the Recycle Bin: the file is open elsewhere; it stays where "
                              "it is"),
              std::string::npos)
        << log.text();
}

TEST(MoveHistoryTracksToBin, CountsAndNoticesOfWhatWasAsked) {
    struct Case {
        const char* what;
        std::vector<std::string> asked;
        std::string notice;
        bool is_error;
    };
    // An unknown id counts as asked for but cannot be removed, so 0 of 1 is an error, while 0 of 0
    // is not. The word first stands for the id of the one kept track, which is known only at run
    // time.
    const std::vector<Case> cases = {
        {"an id of no track", {"nobody"}, "0 tracks are in the Recycle Bin.", true},
        {"nothing", {}, "0 tracks are in the Recycle Bin.", false},
        {"a track and an unknown id",
         {"first", "nobody"},
         "Wed 1 May, 09:30 is in the Recycle Bin.",
         true},
        {"one track asked twice",
         {"first", "first"},
         "Wed 1 May, 09:30 is in the Recycle Bin.",
         false},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.what);
        // Each case needs a new store, since a successful move empties the list.
        KeptTracks kept;
        const auto ids = kept.keep({testing::walk_at(9)});
        std::vector<std::string> asked;
        for (const std::string& id : one.asked)
            asked.push_back(id == "first" ? ids[0] : id);
        move_history_tracks_to_bin(kept.model(), asked, testing::utc_clock_in_2024());
        ASSERT_TRUE(kept.model().notice);
        EXPECT_EQ(kept.model().notice->text, one.notice);
        EXPECT_EQ(kept.model().notice->is_error, one.is_error);
    }
}

}  // namespace
}  // namespace tarnwick::app
