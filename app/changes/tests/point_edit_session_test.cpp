// EDIT POINTS sessions on the model: opening, the chosen run and its anchor, the question before
// leaving, the names and the saves.
#include "app/changes/point_edit_session.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/changes/tests/change_fixture.hpp"

namespace tarnwick::app {
namespace {

using testing::track_gpx;
// Builds the expected choice in the type of session.chosen, so one comparison checks both that a
// run is chosen and where it lies. Both ends belong to the run: run(4, 9) is six points and run(7,
// 7) is one.
std::optional<std::pair<std::size_t, std::size_t>> run(std::size_t first, std::size_t last) {
    return std::pair(first, last);
}

// Opens sessions on the fixture's model and clock. The tests then act through the free functions
// and look at the same session in model_.point_edit.
class PointEditSessionTest : public testing::ChangeFixture {
  protected:
    // Keeps the track, chooses it alone and starts the session, in that order, since the start
    // works on what is chosen. The reference points into model_.point_edit, so it may be used only
    // until a save, cancel or leave ends the session.
    PointEditSession& open(const std::string& gpx) {
        choose({keep_track(gpx)});
        start_point_edit(model_, clock_);
        EXPECT_TRUE(model_.point_edit);
        return *model_.point_edit;
    }
};

TEST_F(PointEditSessionTest, OpensOnlyOnOneChosenTrackOfThreePointsOrMore) {
    const std::string a = keep_track(track_gpx("A", 12));
    const std::string b = keep_track(track_gpx("B", 12, 3600));
    const ChangeDone card{"SAVED AS A NEW TRACK", "", "TRASH THE ORIGINAL", {"x"}};
    // The card is there to see what a start does to it: with two tracks chosen it must stay as it
    // was.
    model_.change_done = card;
    choose({a, b});
    start_point_edit(model_, clock_);
    EXPECT_FALSE(model_.point_edit);
    EXPECT_EQ(model_.change_done, card);

    // Two points are one short of the least that can be edited. The notice names the track by its
    // time, and the count decides between "points" here and "point" below.
    list_file("two", "two.gpx", track_gpx("Two", 2));
    choose({"two"});
    start_point_edit(model_, clock_);
    EXPECT_FALSE(model_.point_edit);
    ASSERT_TRUE(model_.notice);
    EXPECT_EQ(model_.notice->text, "Sat 1 Jun, 10:00 has 2 points, too few to edit.");
    list_file("one", "one.gpx", track_gpx("One", 1));
    choose({"one"});
    start_point_edit(model_, clock_);
    EXPECT_EQ(model_.notice->text, "Sat 1 Jun, 10:00 has 1 point, too few to edit.");
    EXPECT_TRUE(model_.notice->is_error);
    // The card is gone by now, although neither one-track start opened a session.
    EXPECT_FALSE(model_.change_done);

    list_file("bad", "bad.gpx", "not xml at all");
    choose({"bad"});
    start_point_edit(model_, clock_);
    EXPECT_FALSE(model_.point_edit);
    // Only the beginning is compared, which leaves the reason after the colon open. The notice
    // names the track as the list shows it, while the log names its file.
    EXPECT_TRUE(model_.notice->text.starts_with("Sat 1 Jun, 10:00 could not be opened to edit: "))
        << model_.notice->text;
    EXPECT_NE(log_text().find("ERROR editing points: bad.gpx could not be opened: "),
              std::string::npos);

    choose({a});
    start_point_edit(model_, clock_);
    ASSERT_TRUE(model_.point_edit);
    EXPECT_EQ(model_.point_edit->name, "A · edited");
    EXPECT_NE(log_text().find(fmt::format("editing points: {} opened (12 points)", entry(a).file)),
              std::string::npos);
    // A trim, split or join session is not touched.
    EXPECT_FALSE(model_.change);
}

TEST_F(PointEditSessionTest, ShiftClicksStretchTheRunFromTheAnchor) {
    PointEditSession& session = open(track_gpx("Walk", 12));
    choose_edit_points(model_, 4, false);
    choose_edit_points(model_, 9, true);
    EXPECT_EQ(session.chosen, run(4, 9));
    // The run is measured from the anchor at 4, not from its far end at 9: a Shift-click on 2
    // gives 2 to 4, not 2 to 9, and the anchor stays.
    choose_edit_points(model_, 2, true);
    EXPECT_EQ(session.chosen, run(2, 4));
    EXPECT_EQ(session.anchor, 4u);
    // Twelve points have the indexes 0 to 11, so 12 is past the end and leaves the run alone, even
    // as a plain click.
    choose_edit_points(model_, 12, false);
    EXPECT_EQ(session.chosen, run(2, 4));

    // A move clears the run and the anchor: a Shift-click then chooses only its point.
    move_edit_point(model_, 3, 48.01, 11.01);
    EXPECT_FALSE(session.chosen);
    choose_edit_points(model_, 7, true);
    EXPECT_EQ(session.chosen, run(7, 7));
    EXPECT_EQ(session.anchor, 7u);
    // The anchor has to go with the run, or the next Shift-click would stretch from a point that
    // is no longer chosen.
    act_on_point_edit(model_, "clear", clock_);
    EXPECT_FALSE(session.chosen);
    EXPECT_FALSE(session.anchor);
}

TEST_F(PointEditSessionTest, EditsThatChangeNothingKeepTheRun) {
    PointEditSession& session = open(track_gpx("Walk", 4, 0, 30));
    choose_edit_points(model_, 1, false);
    // Under half a metre.
    move_edit_point(model_, 1, 48.0005 + 1e-6, 11);
    // Index 3 is the last of the four points, so no point follows it and nothing is added.
    add_edit_point(model_, 3, 48.1, 11);
    EXPECT_EQ(session.chosen, run(1, 1));
    EXPECT_TRUE(session.editor.undo_steps.empty());

    // Deleting 1 to 3 would leave one point of four, so the delete is refused and the run stays
    // chosen. Two points may remain, as the failed save below shows.
    choose_edit_points(model_, 3, true);
    act_on_point_edit(model_, "delete", clock_);
    EXPECT_EQ(session.chosen, run(1, 3));
    EXPECT_EQ(session.editor.edit_points.size(), 4u);
    act_on_point_edit(model_, "clear", clock_);
    act_on_point_edit(model_, "delete", clock_);
    EXPECT_EQ(session.editor.edit_points.size(), 4u);
    // Nothing was ever changed, so undo and redo both find nothing to do.
    act_on_point_edit(model_, "undo", clock_);
    act_on_point_edit(model_, "redo", clock_);
    EXPECT_TRUE(session.editor.undo_steps.empty());
}

// The undo list names a deleted run by its clock times in the session's zone, as the sheet names
// the chosen run.
TEST_F(PointEditSessionTest, DeletedRunIsNamedInTheSessionsZone) {
    // The offset is in minutes. It is set before the opening because the session is started with
    // this clock.
    clock_.zone = core::TimeZone::fixed_offset(120);
    PointEditSession& session = open(track_gpx("Walk", 12));
    choose_edit_points(model_, 2, false);
    choose_edit_points(model_, 4, true);
    act_on_point_edit(model_, "delete", clock_);
    // Points 2, 3 and 4 go in one step, so a single undo covers the whole run.
    ASSERT_EQ(session.editor.undo_steps.size(), 1u);
    EXPECT_EQ(session.editor.undo_steps[0].label, "Deleted 3 points");
    // 10:00:20 to 10:00:40 UTC, two hours ahead.
    const std::string& detail = session.editor.undo_steps[0].detail;
    EXPECT_TRUE(detail.starts_with("12:00")) << detail;
}

TEST_F(PointEditSessionTest, CancelAsksOnlyWhenSomethingChanged) {
    open(track_gpx("Walk", 12));
    act_on_point_edit(model_, "cancel", clock_);
    EXPECT_FALSE(model_.point_edit);
    EXPECT_NE(log_text().find("editing points: left without saving"), std::string::npos);

    // The first session has ended, so the track is chosen again and a new reference is taken.
    choose({model_.history.index.entries.front().id});
    start_point_edit(model_, clock_);
    PointEditSession& session = *model_.point_edit;
    move_edit_point(model_, 2, 48.01, 11.01);
    // With a change made, cancel only raises the question: "keep" withdraws it, "leave" ends the
    // session.
    act_on_point_edit(model_, "cancel", clock_);
    EXPECT_TRUE(session.leaving);
    act_on_point_edit(model_, "keep", clock_);
    EXPECT_FALSE(session.leaving);
    act_on_point_edit(model_, "cancel", clock_);
    // Any edit that changes the points answers the question by staying.
    act_on_point_edit(model_, "undo", clock_);
    EXPECT_FALSE(session.leaving);
    // Redo brings the move back, so the next cancel has something to lose and asks again. The
    // unknown word after it must not end the session.
    act_on_point_edit(model_, "redo", clock_);
    act_on_point_edit(model_, "cancel", clock_);
    log_.mark();
    act_on_point_edit(model_, "shrug", clock_);
    EXPECT_NE(log_text().find("ERROR editing points: the window asked for shrug, which the app "
                              "does not know"),
              std::string::npos);
    EXPECT_TRUE(model_.point_edit);
    act_on_point_edit(model_, "leave", clock_);
    EXPECT_FALSE(model_.point_edit);
    EXPECT_EQ(model_.history.index.entries.size(), 1u);
}

TEST_F(PointEditSessionTest, SaveKeepsANewTrackAndChoosesIt) {
    PointEditSession& session = open(track_gpx("Walk", 12));
    // Copied out before the save, which ends the session and leaves the reference dangling.
    const std::string original = session.original.id;
    // A name of blanks alone counts as no name, and the copy is then called "Edited".
    rename_point_edit(model_, "  \t ");
    act_on_point_edit(model_, "save", clock_);
    EXPECT_FALSE(model_.point_edit);
    ASSERT_EQ(model_.selection.size(), 1u);
    const core::HistoryEntry& kept = entry(model_.selection.begin()->text);
    // Saving unchanged keeps a copy.
    EXPECT_EQ(kept.name, "Edited");
    EXPECT_EQ(kept.points, 12u);
    EXPECT_EQ(kept.made_from, std::vector{original});
    // The card carries the id of the original for its button. U+2068 and U+2069 isolate the name,
    // so that its writing direction cannot disturb the sentence around it.
    EXPECT_EQ(model_.change_done,
              (ChangeDone{"SAVED AS A NEW TRACK",
                          "The original, \u2068Sat 1 Jun, 10:00\u2069, is still here, just below.",
                          "TRASH THE ORIGINAL",
                          {original}}));
    EXPECT_NE(log_text().find(fmt::format("editing points: saved as {}", kept.file)),
              std::string::npos);
}

TEST_F(PointEditSessionTest, FailedSaveKeepsTheSessionAsItWas) {
    PointEditSession& session = open(track_gpx("Walk", 12));
    // Every point but the first two deleted: 10 s is under the minute the history keeps.
    choose_edit_points(model_, 2, false);
    choose_edit_points(model_, 11, true);
    act_on_point_edit(model_, "delete", clock_);
    ASSERT_EQ(session.editor.edit_points.size(), 2u);
    act_on_point_edit(model_, "save", clock_);
    // This stops the test on failure, because session is read next and would dangle if the save
    // had ended it.
    ASSERT_TRUE(model_.point_edit);
    EXPECT_EQ(session.failed,
              "The new track could not be kept: it has no recorded track left: a minute and 50 m "
              "of points with times at least. Nothing was saved; the original is untouched.");
    EXPECT_NE(log_text().find("ERROR editing points: not saved: it has no recorded track left"),
              std::string::npos);
    EXPECT_EQ(model_.history.index.entries.size(), 1u);
    // Editing leaves the failure shown; a later save that succeeds ends the session.
    act_on_point_edit(model_, "undo", clock_);
    EXPECT_TRUE(session.failed);
    act_on_point_edit(model_, "save", clock_);
    EXPECT_FALSE(model_.point_edit);
    // The original and one copy: the failed attempt added nothing.
    EXPECT_EQ(model_.history.index.entries.size(), 2u);
}

TEST_F(PointEditSessionTest, NothingHappensWithoutASession) {
    // Without a session these calls must leave no trace; the empty log shows that even "save", a
    // known word, is passed over silently.
    move_edit_point(model_, 0, 1, 1);
    add_edit_point(model_, 0, 1, 1);
    choose_edit_points(model_, 0, false);
    rename_point_edit(model_, "x");
    act_on_point_edit(model_, "save", clock_);
    EXPECT_FALSE(model_.point_edit);
    EXPECT_EQ(log_text(), "");
    // A word the program does not know is reported all the same.
    act_on_point_edit(model_, "shrug", clock_);
    EXPECT_NE(log_text().find("ERROR editing points: the window asked for shrug, which the app "
                              "does not know"),
              std::string::npos);
    EXPECT_FALSE(model_.point_edit);
}

}  // namespace
}  // namespace tarnwick::app
