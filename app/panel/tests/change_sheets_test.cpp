/*
 * Pins the JSON that the builders of the trim, split and join sheet and of the point editor give
 * for a known model. A test makes tracks as GPX text, reads them through the core parsers, puts a
 * session into the shared model and compares the built view, as whole compact text or key by key.
 * Sheet tracks have a point every five minutes and about every kilometre, so the expected times,
 * distances and coordinates follow from point indices. The builders read the model when they are
 * called, so session fields are set first and the view is built again after a change.
 */
#include "app/panel/change_sheets.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/panel/tests/history_view_fixture.hpp"
#include "core/date_time.hpp"
#include "core/json.hpp"
#include "core/point_edit.hpp"
#include "core/track_edit.hpp"

namespace tarnwick::app {
namespace {

using core::JsonValue;
using testing::compact_json;

// The span points into the string's own buffer, so the text must outlive it. Passing a temporary
// works in the calls below because it lives until the end of the full expression that parses it.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Minutes count from 10:00 and not from midnight: 15 gives 10:15 and 60 gives 11:00.
core::UtcTime june_first_at(int minute) {
    return *core::parse_rfc3339_date_time("2024-06-01T10:00:00Z") + std::chrono::minutes(minute);
}

// Points five minutes apart from 10:00 UTC on 1 June 2024 and `step_lat` apart going north on
// 7°E (0.009° is a little over 1 km), heights 500 m and 10 m more at each point.
std::string sheet_track_gpx(int count, int first_minute, double first_lat, double step_lat) {
    std::string text =
        R"(<?xml version="1.0"?><gpx version="1.1" creator="t" )"
        R"(xmlns="http://www.topografix.com/GPX/1/1"><trk><name>Walk</name><trkseg>)";
    for (int i = 0; i < count; ++i) {
        // Latitudes are written with three decimals, so a step has to be a multiple of 0.001° to
        // reach the parser unrounded. From 46.0 with a step of 0.009, index 3 is written as 46.027
        // with a height of 530 m.
        text +=
            fmt::format(R"(<trkpt lat="{:.3f}" lon="7.000"><ele>{}</ele><time>{}</time></trkpt>)",
                        first_lat + step_lat * i, 500 + 10 * i,
                        core::format_date_time_utc(june_first_at(first_minute + 5 * i)));
    }
    return text + "</trkseg></trk></gpx>";
}

// The text goes through the core reader, so the track's lengths and seconds are the ones that
// reader works out. A count of 10 gives nine steps: about 9 km and 45 minutes.
core::ChangeTrack change_track(int count, int first_minute, double first_lat) {
    auto track = core::read_tracks_for_change(
        bytes_of(sheet_track_gpx(count, first_minute, first_lat, 0.009)));
    // EXPECT and not ASSERT, because an ASSERT macro returns without a value and this function has
    // to return a track.
    EXPECT_TRUE(track);
    return track ? *track : core::ChangeTrack{};
}

// The track needs at least one point, and its first and last points need a time, since both are
// dereferenced for the start and end.
core::HistoryEntry original_of(std::string id, std::string name, const core::ChangeTrack& track) {
    core::HistoryEntry entry;
    entry.id = std::move(id);
    entry.name = std::move(name);
    entry.start = core::UtcTime(std::chrono::milliseconds(
        static_cast<std::int64_t>(*track.points.front().time_seconds * 1000)));
    entry.end = core::UtcTime(std::chrono::milliseconds(
        static_cast<std::int64_t>(*track.points.back().time_seconds * 1000)));
    // A step of 0.009° is slightly over 1 km, so nine steps come to slightly over 9; rounding
    // stores a plain 9.
    entry.length_km = std::round(track.length_km);
    entry.points = track.points.size();
    return entry;
}

class ChangeSheets : public ::testing::Test {
  protected:
    ChangeSheets() {
        // 9 * 24 * 60 minutes lead to 10 June, 10:00: later than the tracks but in the same year,
        // and the join rows expect titles without a year. The zero offset below keeps the expected
        // times equal to the UTC times in the GPX.
        clock.now = [] { return june_first_at(9 * 24 * 60); };
        clock.zone = core::TimeZone::fixed_offset(0);
    }

    // Starts a session with the whole track kept and the cut in the middle; tests then change the
    // fields they care about. It needs at least one track with points. The returned reference
    // points into the model, and another call replaces that session, so an earlier reference must
    // not be used afterwards.
    ChangeSession& open_session(ChangeKind kind, std::vector<core::ChangeTrack> tracks) {
        ChangeSession session;
        session.kind = kind;
        const char* names[] = {"Ridge walk", "Lake loop", "Col"};
        // Has to run before the tracks are moved away below, because original_of reads their
        // points.
        for (std::size_t i = 0; i < tracks.size(); ++i)
            session.originals.push_back(
                original_of(fmt::format("t{}", i + 1), names[i % 3], tracks[i]));
        session.texts.resize(tracks.size());
        session.tracks = std::move(tracks);
        // Reads the session's vector, as the parameter has been moved from. Ten points give end 9,
        // an inclusive index, and cut 5.
        const std::size_t n = session.tracks.front().points.size();
        session.end = n - 1;
        session.cut = n / 2;
        // These names are the same for each kind, which is why the split and join sheets below
        // also expect a name ending in "trimmed".
        session.name = "Ridge walk · trimmed";
        session.part_names = {"Ridge walk · part 1", "Ridge walk · part 2"};
        return model.change.emplace(std::move(session));
    }

    std::string sheet() const { return compact_json(build_change_sheet_view(model, clock)); }

    AppModel model;
    ChangeClock clock;
};

// Index 3 lies 3 km and 15 minutes in, index 7 lies 7 km and 35 minutes in. So 4 km and 20 minutes
// are kept, with 3 km cut before START and 2 km after END.
TEST_F(ChangeSheets, TrimSheetWithItsHandles) {
    ChangeSession& session = open_session(ChangeKind::trim, {change_track(10, 0, 46.0)});
    session.start = 3;
    session.end = 7;
    // Tags come in two shapes: at the top with a handle and a lon, lat pair, and inside words with
    // named lat and lon. The CUT tag has no handle and stands at index 2, 46.018. The shorter cut
    // after END gets a row but no tag.
    EXPECT_EQ(sheet(),
              R"({"failed":null,"kind":"trim","name":"Ridge walk · trimmed",)"
              R"("names":["Ridge walk · part 1","Ridge walk · part 2"],"tags":[)"
              R"({"coord":[7.0,46.027],"handle":"start","text":"10:15 · km 3.0","title":"START"},)"
              R"({"coord":[7.0,46.063],"handle":"end","text":"10:35 · km 7.0","title":"END"},)"
              R"({"coord":[7.0,46.018],"handle":null,"text":"","title":"CUT · 3.0 KM · 15 MIN"}],)"
              R"("words":{"band":"TRIM","bandRight":"KEEPING 4.0 KM",)"
              R"("beside":"The original stays in the history.","breaks":[],)"
              R"("button":"SAVE THE TRIMMED TRACK",)"
              R"("cardFigures":[{"unit":"KM","value":"4.0"},{"unit":"HOURS","value":"0:20"}],)"
              R"("cardText":"The track was 9.0 km and 45 min. Cut: 3.0 km before START and 2.0 km )"
              R"(after END.","cardTitle":"KEEPING","figures":[],"problem":null,"rows":[)"
              R"({"cut":true,"km":"3.0","tag":"CUT","text":"15 min","title":"Before START"},)"
              R"({"cut":false,"km":"4.0","tag":"KEEP","text":"20 min","title":"START to END"},)"
              R"({"cut":true,"km":"2.0","tag":"CUT","text":"10 min","title":"After END"}],)"
              R"("strip":"TRIMMING","stripText":"drag START and END along the track · the dashed )"
              R"(parts are cut","tags":[)"
              R"({"lat":46.027,"lon":7.0,"text":"10:15 · km 3.0","title":"START"},)"
              R"({"lat":46.063,"lon":7.0,"text":"10:35 · km 7.0","title":"END"},)"
              R"({"lat":46.018,"lon":7.0,"text":"","title":"CUT · 3.0 KM · 15 MIN"}]}})");
}

TEST_F(ChangeSheets, SplitSheetAndAFailedSave) {
    ChangeSession& session = open_session(ChangeKind::split, {change_track(6, 0, 46.0)});
    // Index 2 replaces the default of 3. Its point belongs to both parts: the first runs 10:00 to
    // 10:10, the second 10:10 to 10:25, and 2 km plus 3 km make up the whole 5 km.
    session.cut = 2;
    session.failed =
        "The new track could not be kept: the disk is full. Nothing was saved. The "
        "original is untouched.";
    EXPECT_EQ(
        sheet(),
        R"({"failed":"The new track could not be kept: the disk is full. Nothing was saved. The )"
        R"(original is untouched.","kind":"split","name":"Ridge walk · trimmed",)"
        R"("names":["Ridge walk · part 1","Ridge walk · part 2"],"tags":[)"
        R"({"coord":[7.0,46.018],"handle":"cut","text":"10:10 · 2.0 km from the start",)"
        R"("title":"CUT HERE"}],)"
        R"("words":{"band":"SPLIT","bandRight":"INTO 2 TRACKS",)"
        R"("beside":"Saved as 2 new tracks. The original stays in the history.","breaks":[],)"
        R"("button":"SPLIT INTO 2 TRACKS",)"
        R"("cardFigures":[{"unit":"KM","value":"2.0"},{"unit":"KM","value":"3.0"}],)"
        R"("cardText":"The track is 5.0 km. The first part ends where the second starts, at the )"
        R"(cut.","cardTitle":"SPLIT INTO 2","figures":[],"problem":null,"rows":[)"
        R"({"cut":false,"km":"2.0","tag":"1","text":"10:00–10:10 · 10 min",)"
        R"("title":"Ridge walk · part 1"},)"
        R"({"cut":false,"km":"3.0","tag":"2","text":"10:10–10:25 · 15 min",)"
        R"("title":"Ridge walk · part 2"}],)"
        R"("strip":"SPLITTING","stripText":"click the track where it should be cut","tags":[)"
        R"({"lat":46.018,"lon":7.0,"text":"10:10 · 2.0 km from the start","title":"CUT HERE"}]}})");
}

TEST_F(ChangeSheets, JoinOfTwoTracksAndOneThatOverlaps) {
    // The first track ends at 10:15 on 46.027 and the second starts at 11:00 on 46.036, hence a
    // break of 45 minutes and 1.0 km. The break counts in neither total: 3 + 3 km and 15 + 15
    // minutes. Track names in the rows stand between invisible isolate characters, which must
    // survive an edit of the expected text.
    open_session(ChangeKind::join, {change_track(4, 0, 46.0), change_track(4, 60, 46.036)});
    EXPECT_EQ(
        sheet(),
        R"({"failed":null,"kind":"join","name":"Ridge walk · trimmed",)"
        R"("names":["Ridge walk · part 1","Ridge walk · part 2"],"tags":[)"
        R"({"coord":[7.0,46.036],"handle":null,"text":"","title":"BREAK · 45 MIN"}],)"
        R"("words":{"band":"JOIN","bandRight":"IN TIME ORDER",)"
        R"("beside":"The originals stay in the history.",)"
        R"("breaks":["then 45 min later, 1.0 km away"],"button":"JOIN INTO 1 TRACK",)"
        R"("cardFigures":[{"unit":"KM","value":"6.0"}],)"
        R"("cardText":"10:00 to 11:15. The break between them stays in the line, as a gap in )"
        R"(the new track.","cardTitle":"2 TRACKS",)"
        R"("figures":[{"unit":"KM","value":"6.0"},{"unit":"DAY","value":"1"},)"
        R"({"unit":"HOURS","value":"0:30"}],"problem":null,"rows":[)"
        R"({"cut":false,"km":"3.0","tag":"1","text":"10:00–10:15 · 15 min · 12.0 km/h · )"
        R"(⁨Ridge walk⁩","title":"Sat 1 Jun, 10:00"},)"
        R"({"cut":false,"km":"3.0","tag":"2","text":"11:00–11:15 · 15 min · 12.0 km/h · )"
        R"(⁨Lake loop⁩","title":"Sat 1 Jun, 11:00"}],)"
        R"("strip":"JOINING","stripText":"2 tracks, in time order · a break stays a break in )"
        R"(the new track","tags":[{"lat":46.036,"lon":7.0,"text":"","title":"BREAK · 45 MIN"}]}})");

    // The second track starts before the first ends.
    open_session(ChangeKind::join, {change_track(4, 0, 46.0), change_track(4, 10, 46.036)});
    // Kept in a local because the reference to the problem below points into it.
    const JsonValue change = build_change_sheet_view(model, clock);
    const JsonValue& problem = *change.find("words")->find("problem");
    // Stops the test here when problem is not an array, since the next lines dereference the
    // pointer.
    ASSERT_NE(problem.as_array(), nullptr);
    EXPECT_EQ(problem.as_array()->size(), 2u);
    EXPECT_EQ(problem.as_array()->front(), JsonValue("THESE TWO OVERLAP IN TIME"));
    EXPECT_EQ(*change.find("words")->find("button"), JsonValue("CANNOT JOIN THESE"));
}

// With neither a session nor a finished change the view is a default JsonValue. A finished change
// alone gives just the done card.
TEST_F(ChangeSheets, CardAfterASaveShowsOnlyWithoutASession) {
    EXPECT_EQ(build_change_sheet_view(model, clock), JsonValue());
    model.change_done = ChangeDone{"SAVED AS A NEW TRACK",
                                   "The original, Sat 1 Jun, 10:00, is still here, just below.",
                                   "TRASH THE ORIGINAL",
                                   {"t1"}};
    EXPECT_EQ(sheet(), R"({"done":{"action":"TRASH THE ORIGINAL","text":"The original, Sat 1 Jun, )"
                       R"(10:00, is still here, just below.","title":"SAVED AS A NEW TRACK"}})");
    // change_done stays set here, so this shows that an open session takes precedence over the
    // card.
    open_session(ChangeKind::trim, {change_track(4, 0, 46.0)});
    const JsonValue change = build_change_sheet_view(model, clock);
    EXPECT_EQ(change.find("done"), nullptr);
    EXPECT_EQ(*change.find("kind"), JsonValue("trim"));
}

TEST(ChangeHandleTags, TitleGivesTheHandleAndPositionsGoLonLat) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Fields run title, text, latitude, longitude. The two numbers differ so that a swap would
    // show in the output. A handle needs the exact title: "Start", "CUT" and "END " with its
    // trailing space get null. A NaN turns into null for its own coordinate while the other one is
    // kept.
    const std::vector<core::ChangeTag> tags = {
        {"START", "a", 46.5, 7.25}, {"END", "b", 46.5, 7.25}, {"CUT HERE", "c", 46.5, 7.25},
        {"Start", "", 46.5, 7.25},  {"CUT", "", nan, 7.25},   {"END ", "", 46.5, nan}};
    EXPECT_EQ(compact_json(build_change_handle_tags(tags)),
              R"([{"coord":[7.25,46.5],"handle":"start","text":"a","title":"START"},)"
              R"({"coord":[7.25,46.5],"handle":"end","text":"b","title":"END"},)"
              R"({"coord":[7.25,46.5],"handle":"cut","text":"c","title":"CUT HERE"},)"
              R"({"coord":[7.25,46.5],"handle":null,"text":"","title":"Start"},)"
              R"({"coord":[7.25,null],"handle":null,"text":"","title":"CUT"},)"
              R"({"coord":[null,46.5],"handle":null,"text":"","title":"END "}])");
    EXPECT_EQ(compact_json(serialize_change_tag(tags[4])),
              R"({"lat":null,"lon":7.25,"text":"","title":"CUT"})");
}

class PointEditorSheets : public ChangeSheets {
  protected:
    // Five points 0.001° apart, about 111 m per step, from 10:00 to 10:20. As with open_session,
    // the reference is into the model.
    PointEditSession& open_point_edit() {
        auto editor = core::open_track_for_point_edit(bytes_of(sheet_track_gpx(5, 0, 46.0, 0.001)));
        EXPECT_TRUE(editor);
        PointEditSession session;
        session.editor = std::move(*editor);
        session.name = "Ridge walk · edited";
        return model.point_edit.emplace(std::move(session));
    }
};

TEST_F(PointEditorSheets, ChosenPointsWithUndoAndRedoAvailable) {
    PointEditSession& session = open_point_edit();
    // Two moves and one undo leave something to undo and something to redo at once, with one
    // change listed. Moving by 0.001° of longitude at 46° north is about 77 m, the detail expected
    // for the change.
    ASSERT_TRUE(core::move_edited_point(session.editor, 1, 46.001, 7.001));
    ASSERT_TRUE(core::move_edited_point(session.editor, 3, 46.003, 7.001));
    ASSERT_TRUE(core::undo_point_edit(session.editor));
    // Both ends are inclusive and count from zero, so 1 to 3 is three points. The line runs about
    // 135 m from the moved point to index 2 and 111 m on to index 3, 247 m together.
    session.chosen = std::pair<std::size_t, std::size_t>(1, 3);
    session.anchor = 1;
    EXPECT_EQ(compact_json(build_point_editor_sheet_view(model, clock)),
              R"({"band":"EDITING POINTS","bandRight":"5 POINTS","canRedo":true,)"
              R"("canUndo":true,"changeCount":1,"changes":[{"detail":"77 m",)"
              R"("text":"Moved point 2"}],"chosen":{"count":3,"text":"10:05–10:15 · 247 m of )"
              R"(line","title":"3 POINTS CHOSEN"},"failed":null,"leaving":false,)"
              R"("name":"Ridge walk · edited"})");
    // Index lists count from zero while the words count from one: changed 1 is POINT 2. The moved
    // point keeps its time and height, and index 3 is back at longitude 7.0 after the undo.
    EXPECT_EQ(compact_json(build_point_editor_map_layer(model, clock)),
              R"({"changed":[1],"chosen":[1,3],"chosenTitle":"3 POINTS CHOSEN",)"
              R"("points":[[7.0,46.0],[7.001,46.001],[7.0,46.002],[7.0,46.003],[7.0,46.004]],)"
              R"("words":[["POINT 1","10:00 · 500 m · drag to move it"],)"
              R"(["POINT 2","10:05 · 510 m · drag to move it"],)"
              R"(["POINT 3","10:10 · 520 m · drag to move it"],)"
              R"(["POINT 4","10:15 · 530 m · drag to move it"],)"
              R"(["POINT 5","10:20 · 540 m · drag to move it"]]})");
}

TEST_F(PointEditorSheets, FreshSessionAndARunOfOnePoint) {
    EXPECT_EQ(build_point_editor_sheet_view(model, clock), JsonValue());
    EXPECT_EQ(build_point_editor_map_layer(model, clock), JsonValue());
    PointEditSession& session = open_point_edit();
    session.leaving = true;
    session.failed =
        "The new track could not be kept: no room. Nothing was saved; the original "
        "is untouched.";
    const JsonValue fresh = build_point_editor_sheet_view(model, clock);
    // A session without edits gives an empty array here and not null, unlike chosen below.
    EXPECT_EQ(*fresh.find("changes"), JsonValue(JsonValue::Array{}));
    EXPECT_EQ(*fresh.find("changeCount"), JsonValue(std::uint64_t{0}));
    EXPECT_EQ(*fresh.find("canUndo"), JsonValue(false));
    EXPECT_EQ(*fresh.find("chosen"), JsonValue());
    EXPECT_EQ(*fresh.find("leaving"), JsonValue(true));
    EXPECT_EQ(*fresh.find("failed"), JsonValue(*session.failed));
    const JsonValue layer = build_point_editor_map_layer(model, clock);
    EXPECT_EQ(*layer.find("chosen"), JsonValue());
    EXPECT_EQ(*layer.find("chosenTitle"), JsonValue());
    EXPECT_EQ(*layer.find("changed"), JsonValue(JsonValue::Array{}));

    // A run may start and end on the same index. It then shows one time instead of a range, 0 m of
    // line and a singular title.
    session.chosen = std::pair<std::size_t, std::size_t>(4, 4);
    const JsonValue one = build_point_editor_sheet_view(model, clock);
    EXPECT_EQ(compact_json(*one.find("chosen")),
              R"({"count":1,"text":"10:20 · 0 m of line","title":"1 POINT CHOSEN"})");
    EXPECT_EQ(compact_json(*build_point_editor_map_layer(model, clock).find("chosen")), "[4,4]");
    EXPECT_EQ(*build_point_editor_map_layer(model, clock).find("chosenTitle"),
              JsonValue("1 POINT CHOSEN"));
}

}  // namespace
}  // namespace tarnwick::app
