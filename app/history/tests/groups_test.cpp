/*
 * Checks how chosen tracks are put into history groups, taken out again, and how a group is
 * deleted while its tracks stay. A test keeps some walks, sets the model's selection, calls one of
 * the group functions and then compares the index saved on disk, the model's notice and the log.
 * The selection is what the making and adding functions work on, so it has to be set before they
 * are called. KeptTracks supplies both the model and the saved index, which lets a test see
 * whether a change reached the file and not just memory.
 */
#include "app/history/groups.hpp"

#include <gtest/gtest.h>

#include "app/history/tests/kept_tracks.hpp"
#include "app/test_support/log_capture.hpp"

namespace tarnwick::app {
namespace {

using testing::KeptTracks;

// Replaces the selection. The order of the ids here does not decide the order in a group, as the
// first test shows.
void choose_tracks(AppModel& model, const std::vector<std::string>& ids) {
    model.selection.clear();
    for (const std::string& id : ids)
        model.selection.insert(ItemKey::of_text(ItemList::HistoryTracks, id));
}

TEST(HistoryGroups, ANewGroupTakesTheChosenTracksAndASecondOfTheSameNameAddsToIt) {
    KeptTracks kept;
    AppModel& model = kept.model();
    const auto ids = kept.keep({testing::walk_at(9), testing::walk_at(10), testing::walk_at(11)});
    choose_tracks(model, std::vector<std::string>{ids[0], ids[2]});
    const testing::LogSinceMark log;

    // The spaces around the name are dropped, so the group is saved as "Alps 2024".
    make_group_of_chosen_tracks(model, "  Alps 2024 ");
    choose_tracks(model, std::vector<std::string>{ids[1]});
    // The name matches in spite of its capitals, so the track joins the first group, which keeps
    // its own spelling.
    make_group_of_chosen_tracks(model, "ALPS 2024");

    const core::Index saved = kept.saved_index();
    ASSERT_TRUE(saved.groups);
    ASSERT_EQ(saved.groups->size(), 1u);
    EXPECT_EQ((*saved.groups)[0].name, "Alps 2024");
    // Newest first, as the list shows them.
    EXPECT_EQ((*saved.groups)[0].members, (std::vector<std::string>{ids[2], ids[0], ids[1]}));
    ASSERT_TRUE(model.notice);
    EXPECT_EQ(model.notice->text, "Added 1 track to \u2068Alps 2024\u2069.");
    // This line comes from the first call, with two tracks, while the notice above is the second
    // call's, with one.
    EXPECT_NE(log.text().find("history: added 2 tracks to a group (1 groups)"), std::string::npos);
}

// Another program writes history.json with a group of its own: the next group the user makes
// joins the list as the file holds it then, so both are kept, and the user is told.
TEST(HistoryGroups, ANewGroupJoinsTheGroupsAnotherProgramWrote) {
    KeptTracks kept;
    AppModel& model = kept.model();
    const auto ids = kept.keep({testing::walk_at(9), testing::walk_at(10)});
    choose_tracks(model, std::vector<std::string>{ids[0]});
    make_group_of_chosen_tracks(model, "Coast");
    const std::filesystem::path file = core::history_index_path(model.history.folder);
    // Written in a folder of its own and renamed over the file, as a sync client does.
    core::Index theirs = kept.saved_index();
    // Put in front of "Coast", so the order of the saved groups also shows that the other
    // program's list was kept and "Alps" was added at its end.
    theirs.groups->insert(theirs.groups->begin(), {"g-theirs", "Their group", {ids[1]}});
    const std::filesystem::path elsewhere = kept.temp() / "Synced";
    ASSERT_TRUE(core::write_history_index(theirs, elsewhere));
    std::filesystem::rename(core::history_index_path(elsewhere), file);

    // At this point the model's own index knows nothing of "Their group". Saving that index as it
    // stands would wipe the other program's group from the file.
    choose_tracks(model, std::vector<std::string>{ids[1]});
    make_group_of_chosen_tracks(model, "Alps");

    const core::Index saved = kept.saved_index();
    ASSERT_TRUE(saved.groups);
    std::vector<std::pair<std::string, std::vector<std::string>>> groups_saved;
    for (const core::HistoryGroup& group : *saved.groups)
        groups_saved.emplace_back(group.name, group.members);
    EXPECT_EQ(groups_saved,
              (std::vector<std::pair<std::string, std::vector<std::string>>>{
                  {"Their group", {ids[1]}}, {"Coast", {ids[0]}}, {"Alps", {ids[1]}}}));
    // The index in memory has to take over the merged groups too, or the next change would start
    // from an outdated list.
    EXPECT_EQ(model.history.index.groups, saved.groups);
    // As the next state the window gets tells it.
    tell_stores_written_behind(model);
    // The message may be the notice now shown or one still waiting behind it, so both are
    // gathered. The count of 1 also rules out telling it twice.
    std::vector<std::string> told;
    if (model.notice) told.push_back(model.notice->text);
    for (const Notice& waiting : model.notices_waiting)
        told.push_back(waiting.text);
    EXPECT_EQ(std::ranges::count(told, fmt::format("{} was changed by another program while "
                                                   "Tarnwick was open; what it holds now is read "
                                                   "again, and your change is made to the "
                                                   "history it holds.",
                                                   file.string())),
              1);
}

TEST(HistoryGroups, ABlankNameDoesNothingAndNothingChosenMakesAnEmptyGroupSilently) {
    KeptTracks kept;
    AppModel& model = kept.model();
    const auto ids = kept.keep({testing::walk_at(9)});
    choose_tracks(model, std::vector<std::string>{ids[0]});
    make_group_of_chosen_tracks(model, "   ");
    // The groups are optional and stay unset, so a blank name does not even leave an empty list
    // behind.
    EXPECT_FALSE(model.history.index.groups);
    EXPECT_FALSE(model.notice);

    // An empty selection does not prevent the group from being made; it just means there are no
    // added tracks to tell of.
    choose_tracks(model, {});
    make_group_of_chosen_tracks(model, "Later");
    ASSERT_TRUE(kept.saved_index().groups);
    EXPECT_TRUE(kept.saved_index().groups->at(0).members.empty());
    EXPECT_FALSE(model.notice);
    // An unknown group id, with the selection still empty, brings no notice either.
    add_chosen_tracks_to_group(model, "no such group");
    EXPECT_FALSE(model.notice);
}

TEST(HistoryGroups, AddingTellsEveryChosenTrackEvenThoseAlreadyIn) {
    KeptTracks kept;
    AppModel& model = kept.model();
    const auto ids = kept.keep({testing::walk_at(9), testing::walk_at(10), testing::walk_at(11)});
    // The group is set up through core, which leaves the selection out of it, so the call under
    // test starts with two of the three chosen tracks already in.
    const auto group = core::create_history_group(model.history, "Coast");
    core::add_tracks_to_history_group(model.history, std::vector<std::string>{ids[0], ids[1]},
                                      group->id);
    choose_tracks(model, ids);

    add_chosen_tracks_to_group(model, group->id);

    // One track is new, which makes three members with none doubled, yet the notice speaks of all
    // three chosen.
    EXPECT_EQ(kept.saved_index().groups->at(0).members.size(), 3u);
    EXPECT_EQ(model.notice->text, "Added 3 tracks to \u2068Coast\u2069.");
}

TEST(HistoryGroups, ATrackTakenOutOfOneGroupStaysInTheOther) {
    KeptTracks kept;
    AppModel& model = kept.model();
    const auto ids = kept.keep({testing::walk_at(9), testing::walk_at(10)});
    const auto coast = core::create_history_group(model.history, "Coast");
    const auto alps = core::create_history_group(model.history, "Alps");
    core::add_tracks_to_history_group(model.history, ids, coast->id);
    // ids[0] is now in both groups and ids[1] in "Coast" alone, so taking ids[0] out of "Coast"
    // must leave one member in each.
    core::add_tracks_to_history_group(model.history, std::vector<std::string>{ids[0]}, alps->id);

    // The clock serves to word the track's start in the notice: ids[0] is the walk at 9, told as
    // "Wed 1 May, 09:30".
    take_track_out_of_group(model, ids[0], coast->id, testing::utc_clock_in_2024());

    const core::Index saved = kept.saved_index();
    for (const core::HistoryGroup& group : *saved.groups) {
        SCOPED_TRACE(group.name);
        EXPECT_EQ(group.members, group.name == "Coast" ? std::vector<std::string>{ids[1]}
                                                       : std::vector<std::string>{ids[0]});
    }
    // Leaving a group does not remove the track from the history, so both entries remain.
    EXPECT_EQ(saved.entries.size(), 2u);
    EXPECT_EQ(model.notice->text,
              "Wed 1 May, 09:30 is out of \u2068Coast\u2069; it is still in the history.");
    EXPECT_FALSE(model.notice->is_error);
}

TEST(HistoryGroups, TakingOutATrackTheHistoryDoesNotHoldIsLoggedAndChangesNothing) {
    KeptTracks kept;
    AppModel& model = kept.model();
    const auto ids = kept.keep({testing::walk_at(9)});
    const auto coast = core::create_history_group(model.history, "Coast");
    core::add_tracks_to_history_group(model.history, ids, coast->id);
    // Planted in memory as a member without an entry, so the group knows this id and the history
    // does not. The refusal therefore rests on the history's entries and not on the group's
    // members.
    model.history.index.groups->at(0).members.push_back("gone@0.000,0.000");
    const testing::LogSinceMark log;

    take_track_out_of_group(model, "gone@0.000,0.000", coast->id, testing::utc_clock_in_2024());

    EXPECT_FALSE(model.notice);
    // The group is still "Coast" with the kept track and the planted id. Memory is checked here
    // because the planted id was put there and not saved.
    EXPECT_EQ(model.history.index.groups->at(0).members.size(), 2u);
    EXPECT_NE(log.text().find("ERROR history: the window sent the track \"gone@0.000,0.000\", "
                              "which is not in the history; nothing done"),
              std::string::npos);
}

TEST(HistoryGroups, DeletingAGroupKeepsItsTracksAndCountsEveryMember) {
    KeptTracks kept;
    AppModel& model = kept.model();
    const auto ids = kept.keep(
        {testing::walk_at(9), testing::walk_at(10), testing::walk_at(11), testing::walk_at(12)});
    const auto group = core::create_history_group(model.history, "Coast");
    core::add_tracks_to_history_group(model.history, ids, group->id);
    // A member whose track has gone since still counts.
    model.history.index.groups->at(0).members.push_back("gone@0.000,0.000");
    const testing::LogSinceMark log;

    delete_history_group(model, group->id);

    const core::Index saved = kept.saved_index();
    // Either form will do once the last group is gone: no list at all or an empty one.
    EXPECT_TRUE(!saved.groups || saved.groups->empty());
    EXPECT_EQ(saved.entries.size(), 4u);
    EXPECT_EQ(model.notice->text,
              "Deleted the group \u2068Coast\u2069. Its tracks are still in the history.");
    EXPECT_NE(log.text().find("history: deleted a group of 5 tracks"), std::string::npos);
    // Deleting the same group again finds nothing, and it must not log a deletion of 0 tracks.
    delete_history_group(model, group->id);
    EXPECT_EQ(log.text().find("history: deleted a group of 0"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::app
