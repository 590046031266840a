/*
 * Runs the page's commands for trimming, splitting and editing tracks from start to saved file.
 * Tracks are put in a real history folder, one is chosen, and commands then go in as JSON through
 * the fake window. The results are read back from the model, the files on disk and the captured
 * log. Push counts are part of what is checked: a command that changes nothing may still push the
 * state, while one refused for its unknown kind does not.
 */
#include "app/commands/change_commands.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/changes/change_texts.hpp"
#include "app/changes/tests/change_fixture.hpp"
#include "app/commands/point_commands.hpp"
#include "app/commands/tests/command_fixture.hpp"
#include "app/history/views.hpp"
#include "app/model/change_model.hpp"
#include "app/test_support/log_capture.hpp"
#include "core/history_store.hpp"
#include "core/text.hpp"
#include "core/track_edit.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using testing::CommandApp;
using testing::track_gpx;

// The page's commands on a live App whose history folder holds tracks kept by the store's own
// rule, and whose Recycle Bin is a folder of the test's.
class ChangeCommands : public ::testing::Test {
  protected:
    ChangeCommands() {
        app.model().history = core::HistoryStore{tracks(), {}, true};
        // Stands in for the system's Recycle Bin by moving the file to a folder under the same
        // temporary root. The bin path is captured by value, so the function does not depend on
        // the fixture's methods later.
        app.model().recycle_bin =
            [bin = bin()](const fs::path& path) -> std::expected<void, std::string> {
            std::error_code error;
            fs::create_directories(bin, error);
            // A failure to create the folder needs no check of its own: the rename then fails as
            // well and sets the error that is returned.
            fs::rename(path, bin / path.filename(), error);
            if (error) return std::unexpected(error.message());
            return {};
        };
    }

    fs::path bin() const { return app.temp() / "Bin"; }
    fs::path tracks() const { return app.temp() / "Tracks"; }

    std::string keep(const std::string& gpx) {
        const core::GpxFileFromSource files[] = {{gpx, "walk.gpx"}};
        // Adds straight to the model's history, with no command involved, so setting up tracks
        // adds nothing to the push count.
        const auto outcome = core::add_gpx_texts_to_history(app.model().history, files,
                                                            std::chrono::system_clock::now());
        EXPECT_EQ(outcome.added.size(), 1u);
        return outcome.added.empty() ? std::string() : outcome.added.front().id;
    }

    // The pointer leads into the index's own entries, so it is good only until the history next
    // changes. Tests copy what they need from it before a save or a trash command.
    const core::HistoryEntry* entry(const std::string& id) {
        for (const core::HistoryEntry& kept : app.model().history.index.entries)
            if (kept.id == id) return &kept;
        return nullptr;
    }

    // The one chosen history track.
    std::string chosen() {
        const auto& selection = app.model().selection;
        EXPECT_EQ(selection.size(), 1u);
        return selection.empty() ? std::string() : selection.begin()->text;
    }

    core::ChangeTrack read_track(const std::string& id) {
        const core::HistoryEntry* kept = entry(id);
        // Reported as a failure with an empty track returned, so that the test goes on to its own
        // checks instead of reading through null.
        if (!kept) {
            ADD_FAILURE() << "no history track " << id;
            return {};
        }
        const std::string text = core::gpx_testing::read_file(tracks() / kept->file);
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        auto track = core::read_tracks_for_change(bytes);
        EXPECT_TRUE(track.has_value());
        return track.value_or(core::ChangeTrack{});
    }

    void choose(const std::string& id) {
        // Replaces the whole selection directly; like keep, this pushes nothing.
        app.model().selection = {ItemKey::of_text(ItemList::HistoryTracks, id)};
    }

    // Declared before the app and so destroyed after it: the capture is still there while the
    // app's threads settle.
    testing::LogSinceMark log;
    CommandApp app;
};

TEST_F(ChangeCommands, AMonthChosenItsTrackTrimmedSavedAndTheOriginalTrashed) {
    keep(track_gpx("June walk", 12));
    // Forty days on: the only track of July.
    const std::string july = keep(track_gpx("Evening ride", 12, 40 * 86400.0));
    // The file name and bytes are copied now because the entry and the file are both gone from the
    // history once the original is trashed.
    const std::string original_file = entry(july)->file;
    const std::string original_bytes = core::gpx_testing::read_file(tracks() / original_file);
    // The month as the HISTORY tab chooses it.
    app.answer("history_month", R"({"key":"2024-07"})");
    ASSERT_EQ(chosen(), july);
    // Taken after the month was chosen, so the count at the end covers the eight commands from
    // here on.
    const int pushes = app.pushes();

    app.answer("change_start", R"({"kind":"trim"})");
    ASSERT_TRUE(app.model().change);
    EXPECT_EQ(app.model().change->name, "Evening ride · trimmed");
    app.answer("change_step", R"({"which":"start","by":2})");
    // Point 8 of the track lies 8 × 0.0005° north of 48°N.
    app.answer("change_move", R"({"which":"end","lat":48.00401,"lon":11.0})");
    // "middle" is no handle of a trim: start and end keep 2 and 8 below, yet the command counts as
    // a push.
    app.answer("change_move", R"({"which":"middle","lat":48.0,"lon":11.0})");
    // The spaces round the name are dropped on the way to the file, which holds "Short ride".
    app.answer("change_rename", R"({"name":"  Short ride ","part":null})");
    EXPECT_EQ(app.model().change->start, 2u);
    EXPECT_EQ(app.model().change->end, 8u);
    log.mark();
    app.answer("change_save");
    EXPECT_FALSE(app.model().change);
    EXPECT_NE(log.text().find("changing tracks: trim saved as 1 new track\n"), std::string::npos)
        << log.text();

    // The new track beside the original, chosen, made of points 2 to 8 under the typed name.
    const std::string made = chosen();
    ASSERT_NE(made, july);
    const core::ChangeTrack trimmed = read_track(made);
    EXPECT_EQ(trimmed.name, "Short ride");
    // Both ends are kept: points 2 to 8 are 8 - 2 + 1 = 7 points, the first at 48 + 2 × 0.0005 =
    // 48.001°N.
    ASSERT_EQ(trimmed.points.size(), 7u);
    EXPECT_NEAR(trimmed.points.front().lat_deg, 48.001, 1e-9);
    EXPECT_EQ(entry(made)->made_from, std::vector<std::string>{july});
    ASSERT_TRUE(app.model().change_done);
    // Built while the original still has an entry; the same title is needed for the notice after
    // it is trashed.
    const std::string title = history_track_title(*entry(july), ChangeClock{});
    EXPECT_EQ(app.model().change_done->text,
              fmt::format("The original, {}, is still here, just below.", core::shown_name(title)));
    EXPECT_EQ(app.model().change_done->button_title, "TRASH THE ORIGINAL");

    app.answer("change_trash_originals");
    EXPECT_FALSE(app.model().change_done);
    EXPECT_FALSE(entry(july));
    EXPECT_TRUE(entry(made));
    EXPECT_FALSE(fs::exists(tracks() / original_file));
    // The bytes are compared to show that the original was moved as it was, not written anew.
    EXPECT_EQ(core::gpx_testing::read_file(bin() / original_file), original_bytes);
    ASSERT_TRUE(app.model().notice);
    EXPECT_EQ(app.model().notice->text, fmt::format("{} is in the Recycle Bin.", title));
    EXPECT_FALSE(app.model().notice->is_error);
    // history.json as the next start reads it.
    const core::Index saved = core::load_history_index(tracks()).first;
    // The June walk and the trimmed ride remain of three tracks.
    ASSERT_EQ(saved.entries.size(), 2u);
    EXPECT_NE(saved.entries[0].id, july);
    EXPECT_NE(saved.entries[1].id, july);

    // A second click finds no card: nothing changes, the state is pushed all the same.
    app.answer("change_trash_originals");
    EXPECT_EQ(app.model().history.index.entries.size(), 2u);
    EXPECT_EQ(app.pushes(), pushes + 8);
    EXPECT_EQ(app.rearms(), pushes + 8);
}

TEST_F(ChangeCommands, AnUnknownKindIsLoggedAndNothingIsPushed) {
    choose(keep(track_gpx("Walk", 12)));
    // Kinds are matched whole and by case, so "Trim" and "trimmed" are as unknown as an empty
    // word.
    for (const char* word : {"Trim", "trimmed", ""}) {
        log.mark();
        // The doubled braces are fmt's way of writing one brace; the JSON sent is {"kind":"Trim"}.
        app.answer("change_start", fmt::format(R"({{"kind":"{}"}})", word));
        EXPECT_NE(log.text().find(fmt::format(
                      "ERROR changing tracks: the window asked for {}, which the app does not know",
                      word)),
                  std::string::npos)
            << log.text();
    }
    EXPECT_FALSE(app.model().change);
    EXPECT_EQ(app.pushes(), 0);
}

TEST_F(ChangeCommands, EditPointsWithUndoAndRedoThenSaved) {
    const std::string walk = keep(track_gpx("Walk", 12));
    choose(walk);
    app.answer("points_start");
    ASSERT_TRUE(app.model().point_edit);
    app.answer("points_choose", R"({"index":5,"extend":false})");
    app.answer("points_choose", R"({"index":3,"extend":true})");
    // The anchor was 5 and the run was stretched back to 3; the pair is stored with the lower
    // index first.
    EXPECT_EQ(app.model().point_edit->chosen, (std::pair<std::size_t, std::size_t>(3, 5)));
    app.answer("points_do", R"({"what":"delete"})");
    // A map turned once round the world still moves the point to 11.01°E.
    app.answer("points_move", R"({"index":1,"lat":48.0006,"lon":371.01})");
    app.answer("points_add", R"({"after":0,"lat":48.0002,"lon":11.002})");
    // A reference into the open edit, good until the save closes it; it is not used after that.
    const auto& editor = app.model().point_edit->editor;
    // Twelve points less the three deleted (3, 4 and 5) make nine, the move keeps nine, and the
    // added one makes ten.
    EXPECT_EQ(editor.edit_points.size(), 10u);
    app.answer("points_do", R"({"what":"undo"})");
    EXPECT_EQ(editor.edit_points.size(), 9u);
    app.answer("points_do", R"({"what":"redo"})");
    EXPECT_EQ(editor.edit_points.size(), 10u);
    // The delete, the move and the added point are one step each. The undo took the last away and
    // the redo put it back.
    EXPECT_EQ(editor.undo_steps.size(), 3u);
    app.answer("points_rename", R"({"name":"Walk, fixed"})");
    app.answer("points_do", R"({"what":"save"})");
    EXPECT_FALSE(app.model().point_edit);
    EXPECT_EQ(app.pushes(), 10);

    const std::string made = chosen();
    ASSERT_NE(made, walk);
    EXPECT_TRUE(entry(walk)) << "the original stays";
    const core::ChangeTrack saved = read_track(made);
    EXPECT_EQ(saved.name, "Walk, fixed");
    ASSERT_EQ(saved.points.size(), 10u);
    // The point added after 0 takes index 1 and shifts the moved point to 2, where longitude
    // 371.01 - 360 = 11.01 is found.
    EXPECT_NEAR(saved.points[1].lat_deg, 48.0002, 1e-9);
    EXPECT_NEAR(saved.points[2].lon_deg, 11.01, 1e-9);
    ASSERT_TRUE(app.model().change_done);
    EXPECT_EQ(app.model().change_done->title, "SAVED AS A NEW TRACK");
    EXPECT_EQ(app.model().change_done->ids, std::vector<std::string>{walk});
}

// A latitude past a pole moves no point, adds none and moves no handle; each command is logged
// under its own label and still pushes the state.
TEST_F(ChangeCommands, PositionsOffTheEarthChangeNothing) {
    choose(keep(track_gpx("Walk", 12)));
    app.answer("points_start");
    // The split opens beside the point edit, so one test can check that neither is changed by a
    // bad position.
    app.answer("change_start", R"({"kind":"split"})");
    ASSERT_TRUE(app.model().point_edit);
    ASSERT_TRUE(app.model().change);
    const std::size_t cut = app.model().change->cut;
    const int pushes = app.pushes();
    struct Case {
        const char* command;
        const char* args;
        const char* line;
    };
    const Case cases[] = {
        {"points_move", R"({"index":1,"lat":91,"lon":11})",
         "ERROR editing points: the window gave the position 91, 11, which is not on the earth; "
         "nothing changed"},
        {"points_add", R"({"after":1,"lat":-90.5,"lon":11})",
         "ERROR editing points: the window gave the position -90.5, 11, which is not on the "
         "earth; nothing changed"},
        {"change_move", R"({"which":"cut","lat":1000,"lon":11})",
         "ERROR changing tracks: the window gave the position 1000, 11, which is not on the "
         "earth; nothing changed"},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.command);
        log.mark();
        app.answer(one.command, one.args);
        EXPECT_NE(log.text().find(one.line), std::string::npos) << log.text();
    }
    // A refused position must leave no undo step either, or a later undo would appear to do
    // nothing.
    EXPECT_TRUE(app.model().point_edit->editor.undo_steps.empty());
    EXPECT_EQ(app.model().change->cut, cut);
    EXPECT_EQ(app.pushes(), pushes + 3);
}

TEST_F(ChangeCommands, AnUnknownPointWordIsLoggedWithOrWithoutAnEdit) {
    log.mark();
    app.answer("points_do", R"({"what":"Undo"})");
    app.answer("points_do", R"({"what":"undo"})");
    const std::string text = log.text();
    const auto line =
        text.find("ERROR editing points: the window asked for Undo, which the app does not know");
    ASSERT_NE(line, std::string::npos) << text;
    // The first error in the text is the expected line and no other follows it, which shows that
    // "undo" without an edit logged nothing.
    EXPECT_EQ(text.find("ERROR "), line) << text;
    EXPECT_EQ(text.find("ERROR ", line + 1), std::string::npos)
        << "a known word without an edit is not logged: " << text;
    EXPECT_EQ(app.pushes(), 2);
}

}  // namespace
}  // namespace tarnwick::app
