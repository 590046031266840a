// The map scene and the caption card of hand-made models, compared byte for byte with JSON
// written by hand, and the rule that binds the two: the scene's lines and the card's swatches
// name the same lines in the same colours.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/panel/caption.hpp"
#include "app/panel/caption_legend.hpp"
#include "app/panel/map_scene.hpp"
#include "app/panel/tests/scene_fixture.hpp"
#include "app/test_support/plan_fixtures.hpp"

namespace tarnwick::app {
namespace {

using testing::at;
using testing::choose_track;
using testing::scene_track;

// The model is a function and not a value, so each test that walks the cases builds a fresh one.
// Both expected texts are JSON with ordered keys, as scene_text prints them; preview is the word
// null where the model has no caption.
struct GoldenCase {
    std::string name;
    std::function<AppModel()> model;
    std::string scene;
    std::string preview;
};

AppModel one_history_track() {
    AppModel model;
    model.tab = Tab::History;
    model.history.index.entries = {scene_track("t1", 1, 12.5, {{48, 11}, {48.5, 11.25}})};
    choose_track(model, "t1");
    return model;
}

// t4 … t1 newest first; t1, t2 and t4 chosen take the palette in that view order: t4, t2, t1.
AppModel three_chosen_tracks() {
    AppModel model;
    model.tab = Tab::History;
    // The lengths sit on both sides of a change in precision: 9.96 is below 10 and keeps one
    // decimal, giving 10.0 km, while 10.5 is written whole as 11 km. The sum of the chosen three
    // is 23.66, shown as 24. t3 lies outside the others, at 47°N 10°E, so bounds starting at 11.0,
    // 48.0 show that an unchosen track does not widen the frame.
    model.history.index.entries = {scene_track("t4", 4, 9.96, {{48, 11}, {48.5, 11}}),
                                   scene_track("t3", 3, 1, {{47, 10}, {47.5, 10}}),
                                   scene_track("t2", 2, 10.5, {{48, 12}, {48.5, 12}}),
                                   scene_track("t1", 1, 3.2, {{49, 11}, {49.5, 11.5}})};
    // Chosen oldest first, the reverse of the expected colour order, so colours taken in order of
    // choosing would fail the comparison.
    for (const char* id : {"t1", "t2", "t4"})
        choose_track(model, id);
    return model;
}

// A Route Planner route far off its stored line: the line dashed under it, via and shaping pins.
AppModel gps_route_against_its_line() {
    AppModel model;
    model.tab = Tab::OnTheGps;
    RoutePlannerRoute route;
    route.key = "planner-0-Coast";
    route.route.name = "Coast";
    // The inner list of a point holds the positions driven after it on the way to the next one.
    // Nice itself is at 7.25, then the line passes 43.5, 7.5 before it reaches the shaping point
    // at 43.75, 7.5. That makes four coordinates in the drawn line but three pins.
    route.route.points = {{"Nice", {{43.5, 7.5}}, 43.5, 7.25, core::RoutePointKind::Via},
                          {"", {}, 43.75, 7.5, core::RoutePointKind::Shaping},
                          {"Menton", {}, 43.75, 7.75, core::RoutePointKind::Via}};
    route.stored_line = {{43.5, 7.25}, {43.75, 7.75}};
    route.length_km = 40;
    // The check is optional and has to be filled before its fields are set. The distances in the
    // expected text are 40 km driven against 30 km planned.
    route.check = core::RouteCheck{};
    route.check->planned_km = 30;
    route.check->routed_km = 40;
    route.check->route_off_km = 6;
    route.check->line_off_km = 1;
    model.route_planner_routes = {route};
    // The route was copied into the model, not moved, so its key can still be read here. The
    // selection must carry the same key as the stored route to find it.
    model.selection.insert(ItemKey::of_text(ItemList::RoutePlannerRoutes, route.key));
    return model;
}

// Day 2 of the Alps run: day 1 in the other days' colour, the day's legs draggable.
AppModel planned_day() {
    // The bounds cover the selected day alone: they begin at 5.72, where day 2 starts, although
    // the line of day 1 reaches west to 4.84. The day's two legs each give a drag entry that ends
    // at a pin, the shaping pin included.
    AppModel model;
    model.tab = Tab::Plan;
    model.planner.trips = {testing::alps_trip()};
    model.planner.open_trip = "trip-alps";
    // Days count from 1, so 2 is the one titled Day 2.
    model.planner.selected_day = 2;
    // Passed through to the scene as fit, which is a number here and a text such as change:t1 in
    // the change cases.
    model.planner.fit_number = 7;
    return model;
}

// Five points 0.01° apart are about 1.11 km and one minute from each other, so the whole track is
// 4.4 km and 4 minutes. The entry says 2 km, but the card's figures come from the points of the
// change track. The dashed line and the bounds cover the full track, not just the part that is
// kept.
AppModel trim() {
    AppModel model;
    model.tab = Tab::History;
    model.history.index.entries = {scene_track("t1", 1, 2, {{48, 11}, {48.04, 11}})};
    model.change = testing::change_session(ChangeKind::trim, model.history.index.entries,
                                           {testing::change_track("Walk", 5, 0.01)});
    // Both ends are point indices and both points are kept: 1 to 3 leaves three points and two
    // gaps, which is 2.2 km and 0:02. change_session has already set end to the last point, 4, so
    // this has to come after it.
    model.change->start = 1;
    model.change->end = 3;
    return model;
}

// The cut point belongs to both parts. With the cut at index 2 the first line has points 0 to 2
// and the second 2 to 4, so each is 2.2 km and nothing is lost between them.
AppModel split() {
    AppModel model;
    model.tab = Tab::History;
    model.history.index.entries = {scene_track("t1", 1, 2, {{48, 11}, {48.04, 11}})};
    model.change = testing::change_session(ChangeKind::split, model.history.index.entries,
                                           {testing::change_track("Walk", 5, 0.01)});
    model.change->cut = 2;
    // change_session leaves the part names unset, so they are given here; the legend lists them in
    // this order.
    model.change->part_names = {"Walk · part 1", "Walk · part 2"};
    return model;
}

// History holds the newest track first, while a join takes its originals and tracks in order of
// time, so the two entries are swapped when they are handed over. The fit key is named after t1,
// the first original.
AppModel join() {
    AppModel model;
    model.tab = Tab::History;
    model.history.index.entries = {scene_track("t2", 2, 2, {{48.02, 11}, {48.04, 11}}),
                                   scene_track("t1", 1, 2, {{48, 11}, {48.02, 11}})};
    core::ChangeTrack later = testing::change_track("Later", 3, 0.01);
    // change_track gives each track the same start time, so the second is moved on by one day. The
    // first ends at 10:02 on 1 March and this one then starts at 10:00 on 2 March, which is the
    // expected break of 23 h 58 min. The positions are not moved: both lines have the same
    // coordinates, and the break tag stands at 48.0, where the later track begins.
    for (core::ChangePoint& point : later.points)
        *point.time_seconds += 86400;
    model.change = testing::change_session(
        ChangeKind::join, {model.history.index.entries[1], model.history.index.entries[0]},
        {testing::change_track("Earlier", 3, 0.01), later});
    return model;
}

// The middle point moves east from 11 to 11.25 and keeps its time and height, 10:01 and 510 m. The
// track was 27.8 + 46.2 = 74.0 km; after the move it is two legs of about 33.4 km, shown as 67.
// Neither figure is taken from the 2 km of the history entry.
AppModel edit_points() {
    AppModel model;
    model.tab = Tab::History;
    model.history.index.entries = {scene_track("t1", 1, 2, {{48, 11}, {48.5, 11.5}})};
    PointEditSession session;
    session.original = model.history.index.entries.front();
    session.editor = testing::three_point_editor();
    core::move_edited_point(session.editor, 1, 48.25, 11.25);
    // Indices count from 0 but the words on the page count from 1, so the chosen 1 and 2 are POINT
    // 2 and POINT 3.
    session.chosen = {{1, 2}};
    model.point_edit = std::move(session);
    return model;
}

// With no trip and no selection there is no caption, so the preview is null and the bounds come
// from the places alone. drag is an empty array here, not null as on the other tabs. scene_place
// writes a note into each place, and the expected scene has no trace of it.
AppModel places_shown() {
    AppModel model;
    model.tab = Tab::Plan;
    model.places.shown = true;
    model.places.places = {testing::scene_place("p1", "Hut", 46.5, 8.25, "camp"),
                           testing::scene_place("p2", "Pass", 46.75, 8, "summit")};
    model.places.open_place = "p2";
    model.planner.fit_number = 3;
    return model;
}

// The same places from the TO SEND tab: not editable, nothing framed.
AppModel places_hidden() {
    // Changing the tab is the sole difference. The places and the open id are still sent, while
    // bounds, drag and fit become null and placesEditable turns false.
    AppModel model = places_shown();
    model.tab = Tab::ToSend;
    return model;
}

// The list is built on the first call and then shared by the tests that walk it; the reference
// stays valid because the list is static.
const std::vector<GoldenCase>& golden_cases() {
    static const std::vector<GoldenCase> cases = {
        {"one history track", one_history_track,
         R"json({"bounds":[11.0,48.0,11.25,48.5],"drag":null,"edit":null,"fit":null,"lines":[{"color":"#e8501a","coords":[[11.0,48.0],[11.25,48.5]],"kind":"planned","width":3.5}],"pins":[],"places":[],"placesEditable":false,"placesOpen":null,"tags":null})json",
         R"json({"driving":null,"figures":null,"km":"13","swatches":[{"color":"#e8501a","label":"the line"}],"text":"Added from ⁨walk.gpx⁩. 10:00–11:00 · 1 h 00 min · 12.5 km/h · ⁨Walk⁩, kept 2 Mar 2025. The file is in the history folder, as the GPS wrote it.","title":"Sat 1 Mar, 10:00"})json"},
        {"three chosen tracks", three_chosen_tracks,
         R"json({"bounds":[11.0,48.0,12.0,49.5],"drag":null,"edit":null,"fit":null,"lines":[{"color":"#e8501a","coords":[[11.0,48.0],[11.0,48.5]],"kind":"planned","width":3},{"color":"#e6b021","coords":[[12.0,48.0],[12.0,48.5]],"kind":"planned","width":3},{"color":"#2d9695","coords":[[11.0,49.0],[11.5,49.5]],"kind":"planned","width":3}],"pins":[],"places":[],"placesEditable":false,"placesOpen":null,"tags":null})json",
         R"json({"driving":null,"figures":null,"km":"24","swatches":[{"color":"#e8501a","label":")json"
         "\u2068Tue 4 Mar\u2069"
         R"json( · 10.0 km"},{"color":"#e6b021","label":")json"
         "\u2068Sun 2 Mar\u2069"
         R"json( · 11 km"},{"color":"#2d9695","label":")json"
         "\u2068Sat 1 Mar\u2069"
         R"json( · 3.2 km"}],"text":"3 tracks, 3 h 00 min on the move. Each has its own colour, as on its row. Ctrl-click a row to add it or take it away, Shift-click for a run of rows.","title":"3 tracks together"})json"},
        {"GPS route against its line", gps_route_against_its_line,
         R"json({"bounds":[7.25,43.5,7.75,43.75],"drag":null,"edit":null,"fit":null,"lines":[{"color":"#8b5a2b","coords":[[7.25,43.5],[7.75,43.75]],"kind":"reference","width":3},{"color":"#e8501a","coords":[[7.25,43.5],[7.5,43.5],[7.5,43.75],[7.75,43.75]],"kind":"planned","width":3.5}],"pins":[{"color":"#201d19","coord":[7.25,43.5],"kind":"via","label":"Nice"},{"color":"#e8501a","coord":[7.5,43.75],"kind":"shaping","label":""},{"color":"#201d19","coord":[7.75,43.75],"kind":"via","label":"Menton"}],"places":[],"placesEditable":false,"placesOpen":null,"tags":null})json",
         R"json({"driving":null,"figures":null,"km":"40","swatches":[{"color":"#e8501a","label":"the GPS's route"},{"color":"#8b5a2b","label":"your planned line (dashed)"}],"text":"The GPS drives 40 km where your planned line (dashed) is 30 km.","title":"Coast"})json"},
        {"planned day", planned_day,
         R"json({"bounds":[5.72,45.07,7.69,45.19],"drag":[{"after":2,"from":[5.72,45.19],"line":[[5.72,45.19],[6.7,45.1]],"to":[6.7,45.1]},{"after":3,"from":[6.7,45.1],"line":[[6.7,45.1],[7.69,45.07]],"to":[7.69,45.07]}],"edit":null,"fit":7,"lines":[{"color":"#9a8c78","coords":[[4.84,45.76],[4.87,45.52],[5.72,45.19]],"kind":"planned","width":2.5},{"color":"#e8501a","coords":[[5.72,45.19],[6.7,45.1],[7.69,45.07]],"kind":"planned","width":4}],"pins":[{"color":"#201d19","coord":[5.72,45.19],"kind":"via","label":"Grenoble"},{"color":"#e8501a","coord":[6.7,45.1],"kind":"shaping","label":""},{"color":"#201d19","coord":[7.69,45.07],"kind":"via","label":"Turin"}],"places":[],"placesEditable":false,"placesOpen":null,"tags":null})json",
         R"json({"driving":"1:50","figures":null,"km":"152","swatches":[{"color":"#e8501a","label":"this day"},{"color":"#9a8c78","label":")json"
         "\u2068DAY 1\u2069"
         R"json( · 125 km"}],"text":")json"
         "\u2068Grenoble\u2069 → \u2068Turin\u2069"
         R"json(. Leave 07:30, arrive 09:20: 1 h 50 of driving.","title":"Day 2 · Tue 4 Jun"})json"},
        {"trim", trim,
         R"json({"bounds":[11.0,48.0,11.0,48.04],"drag":null,"edit":null,"fit":"change:t1","lines":[{"color":"#8b5a2b","coords":[[11.0,48.0],[11.0,48.01],[11.0,48.02],[11.0,48.03],[11.0,48.04]],"kind":"reference","width":3},{"color":"#e8501a","coords":[[11.0,48.01],[11.0,48.02],[11.0,48.03]],"kind":"planned","width":3.5}],"pins":[],"places":[],"placesEditable":false,"placesOpen":null,"tags":[{"coord":[11.0,48.01],"handle":"start","text":"10:01 · km 1.1","title":"START"},{"coord":[11.0,48.03],"handle":"end","text":"10:03 · km 3.3","title":"END"},{"coord":[11.0,48.04],"handle":null,"text":"","title":"CUT · 1.1 KM · 1 MIN"}]})json",
         R"json({"driving":null,"figures":[{"unit":"KM","value":"2.2"},{"unit":"HOURS","value":"0:02"}],"km":"","swatches":[{"color":"#e8501a","label":"kept"},{"color":"#8b5a2b","label":"cut (dashed)"}],"text":"The track was 4.4 km and 4 min. Cut: 1.1 km before START and 1.1 km after END.","title":"KEEPING"})json"},
        {"split", split,
         R"json({"bounds":[11.0,48.0,11.0,48.04],"drag":null,"edit":null,"fit":"change:t1","lines":[{"color":"#e8501a","coords":[[11.0,48.0],[11.0,48.01],[11.0,48.02]],"kind":"planned","width":3},{"color":"#e6b021","coords":[[11.0,48.02],[11.0,48.03],[11.0,48.04]],"kind":"planned","width":3}],"pins":[],"places":[],"placesEditable":false,"placesOpen":null,"tags":[{"coord":[11.0,48.02],"handle":"cut","text":"10:02 · 2.2 km from the start","title":"CUT HERE"}]})json",
         R"json({"driving":null,"figures":[{"unit":"KM","value":"2.2"},{"unit":"KM","value":"2.2"}],"km":"","swatches":[{"color":"#e8501a","label":")json"
         "\u2068Walk · part 1\u2069"
         R"json( · 2.2 km"},{"color":"#e6b021","label":")json"
         "\u2068Walk · part 2\u2069"
         R"json( · 2.2 km"}],"text":"The track is 4.4 km. The first part ends where the second starts, at the cut.","title":"SPLIT INTO 2"})json"},
        {"join", join,
         R"json({"bounds":[11.0,48.0,11.0,48.02],"drag":null,"edit":null,"fit":"change:t1","lines":[{"color":"#e8501a","coords":[[11.0,48.0],[11.0,48.01],[11.0,48.02]],"kind":"planned","width":3},{"color":"#e6b021","coords":[[11.0,48.0],[11.0,48.01],[11.0,48.02]],"kind":"planned","width":3}],"pins":[],"places":[],"placesEditable":false,"placesOpen":null,"tags":[{"coord":[11.0,48.0],"handle":null,"text":"","title":"BREAK · 23 H 58 MIN"}]})json",
         R"json({"driving":null,"figures":[{"unit":"KM","value":"4.4"}],"km":"","swatches":[{"color":"#e8501a","label":")json"
         "\u2068Sat 1 Mar\u2069"
         R"json( · 2.2 km"},{"color":"#e6b021","label":")json"
         "\u2068Sun 2 Mar\u2069"
         R"json( · 2.2 km"}],"text":"Sat 1 Mar 10:00 to Sun 2 Mar 10:02. The break between them stays in the line, as a gap in the new track.","title":"2 TRACKS"})json"},
        {"edit points", edit_points,
         R"json({"bounds":[11.0,48.0,11.5,48.5],"drag":null,"edit":{"changed":[1],"chosen":[1,2],"chosenTitle":"2 POINTS CHOSEN","points":[[11.0,48.0],[11.25,48.25],[11.5,48.5]],"words":[["POINT 1","10:00 · 500 m · drag to move it"],["POINT 2","10:01 · 510 m · drag to move it"],["POINT 3","10:02 · 520 m · drag to move it"]]},"fit":"points:t1","lines":[{"color":"#e8501a","coords":[[11.0,48.0],[11.25,48.25],[11.5,48.5]],"kind":"planned","width":3.5}],"pins":[],"places":[],"placesEditable":false,"placesOpen":null,"tags":null})json",
         R"json({"driving":null,"figures":[{"unit":"KM","value":"67"},{"unit":"POINTS","value":"3"}],"km":"67","swatches":[{"color":"#e8501a","label":"the line"}],"text":"Was 74.0 km and 3 points. Nothing is saved until you press SAVE AS A NEW TRACK.","title":"Sat 1 Mar, 10:00"})json"},
        {"places shown", places_shown,
         R"json({"bounds":[8.0,46.5,8.25,46.75],"drag":[],"edit":null,"fit":3,"lines":[],"pins":[],"places":[{"coord":[8.25,46.5],"id":"p1","name":"Hut","symbol":"camp"},{"coord":[8.0,46.75],"id":"p2","name":"Pass","symbol":"summit"}],"placesEditable":true,"placesOpen":"p2","tags":null})json",
         R"json(null)json"},
        {"places hidden", places_hidden,
         R"json({"bounds":null,"drag":null,"edit":null,"fit":null,"lines":[],"pins":[],"places":[{"coord":[8.25,46.5],"id":"p1","name":"Hut","symbol":"camp"},{"coord":[8.0,46.75],"id":"p2","name":"Pass","symbol":"summit"}],"placesEditable":false,"placesOpen":"p2","tags":null})json",
         R"json(null)json"},
    };
    return cases;
}

// The caption is built first and the card is made from it, both with the same fixed clock, so
// times and dates in the text do not depend on the machine. No caption gives the word null, the
// same text the two places cases hold.
std::string preview_text(const AppModel& model) {
    const auto clock = testing::scene_clock();
    const auto caption = build_chosen_items_caption(model, clock);
    return caption ? testing::scene_text(build_caption_preview(model, *caption, clock)) : "null";
}

TEST(SceneGolden, SceneAndCaptionAsWrittenByHand) {
    for (const GoldenCase& golden : golden_cases()) {
        // Names the case in a failure message, since all cases share the same two comparisons.
        SCOPED_TRACE(golden.name);
        const AppModel model = golden.model();
        EXPECT_EQ(testing::scene_text(build_map_scene(model, testing::scene_clock())),
                  golden.scene);
        EXPECT_EQ(preview_text(model), golden.preview);
    }
}

// A pin the route numbered reads as the route's name, isolated, then the pin's number, also in a
// part of a route cut for the GPS; a name written right to left thus keeps its own figures apart
// from the pin's. Any other name is the label as it stands.
TEST(SceneGolden, ANumberedPinSetsItsRoutesNameApartFromItsNumber) {
    // The route's name, the first point's name, and the pin label expected from the pair.
    struct Case {
        std::string route;
        std::string point;
        std::string label;
    };
    // A point counts as numbered when its name is the route's name, one space, then digits to the
    // end. "Coast " has no digits, "Coastal 3" no space after the name, and "Coast 7b" a letter at
    // the end, so all three stay as they are. A part mark such as (2/3) may be missing from the
    // point's name. A closing mark inside a name is dropped from the label, as it would end the
    // isolation early. An empty route name matches nothing.
    const std::vector<Case> cases{
        {"שביל 3 מתוך 17", "שביל 3 מתוך 17 25", "\u2068שביל 3 מתוך 17\u2069 25"},
        {"Coast", "Coast 07", "\u2068Coast\u2069 07"},
        {"Coast (2/3)", "Coast 12", "\u2068Coast\u2069 12"},
        {"Coast (2/3)", "Coast (2/3) 12", "\u2068Coast (2/3)\u2069 12"},
        {"Coast\u2069", "Coast\u2069 3", "\u2068Coast\u2069 3"},
        {"Coast", "Nice", "Nice"},
        {"Coast", "Coast", "Coast"},
        {"Coast", "Coast ", "Coast "},
        {"Coast", "Coastal 3", "Coastal 3"},
        {"Coast", "Coast 7b", "Coast 7b"},
        {"Coast", "כביש 90", "כביש 90"},
        {"", " 3", " 3"},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.point);
        // A fresh model for each case, so names set by the case before do not remain. The first
        // point is a via point, whose pin carries a label, and its pin is the first in the scene.
        AppModel model = gps_route_against_its_line();
        model.route_planner_routes[0].route.name = one.route;
        model.route_planner_routes[0].route.points[0].name = one.point;
        const JsonValue scene = build_map_scene(model, testing::scene_clock());
        // The expected label goes through the same printer, so quoting and escapes are equal on
        // both sides. The pointers lead into scene, which therefore has to be a named value that
        // outlives them.
        EXPECT_EQ(testing::scene_text(*scene.find("pins")->as_array()->front().find("label")),
                  testing::scene_text(JsonValue(one.label)));
    }
}

// The state leaves the other lines' points out of its caption: its card and its scene version must
// still be those of the caption the scene is drawn from, or the page would not fetch a new scene.
TEST(SceneGolden, TheStateCaptionWithoutPointsDescribesTheSameScene) {
    // One clock for both captions, so the points are the one thing in which they are asked to
    // differ.
    const auto clock = testing::scene_clock();
    for (const GoldenCase& golden : golden_cases()) {
        SCOPED_TRACE(golden.name);
        const AppModel model = golden.model();
        const auto drawn = build_chosen_items_caption(model, clock);
        const auto figures = build_chosen_items_caption(model, clock, CaptionPoints::left_out);
        // An assertion and not an expectation, because both captions are read through below once
        // one of them is known to exist.
        ASSERT_EQ(drawn.has_value(), figures.has_value());
        // Compared before the skip, as scene_version also takes an empty caption; the cases with
        // places alone are thus covered too.
        EXPECT_EQ(scene_version(model, figures), scene_version(model, drawn));
        if (!drawn) continue;
        EXPECT_EQ(testing::scene_text(build_caption_preview(model, *figures, clock)),
                  testing::scene_text(build_caption_preview(model, *drawn, clock)));
    }
}

// Every line drawn in a colour of the legend has a swatch of that colour, in the same order: the
// dashed line and the other days by their fixed colours, chosen lines by their place.
TEST(SceneGolden, LinesAndSwatchesNameTheSameLinesInTheSameColours) {
    // Colours are collected from the printed trees of both sides and then brought into one order.
    // The same caption is given to the scene and to the card, so a difference cannot come from two
    // separate captions.
    for (const GoldenCase& golden : golden_cases()) {
        SCOPED_TRACE(golden.name);
        const AppModel model = golden.model();
        const auto caption = build_chosen_items_caption(model, testing::scene_clock());
        if (!caption) continue;
        const core::JsonValue scene = build_map_scene(model, *caption, testing::scene_clock());
        const core::JsonValue preview = build_caption_preview(model, *caption);
        // Reading a colour with std::get throws if the value is not a string, so a missing colour
        // cannot pass as an empty one.
        std::vector<std::string> line_colors;
        for (const core::JsonValue& line : *scene.find("lines")->as_array())
            line_colors.push_back(std::get<std::string>(line.find("color")->data));
        std::vector<std::string> swatch_colors;
        for (const core::JsonValue& swatch : *preview.find("swatches")->as_array())
            swatch_colors.push_back(std::get<std::string>(swatch.find("color")->data));
        // The map draws the day itself last, the legend names it first; a lone line's swatch stands
        // for it whether or not a reference lies under it.
        if (caption->day)
            std::rotate(line_colors.begin(), line_colors.end() - 1, line_colors.end());
        // For a planned day the step above moves the last colour to the front and keeps the rest
        // in order: day 1, day 3, day 2 would become day 2, day 1, day 3. This step serves a line
        // with a dashed one under it, as in the GPS route: #8b5a2b is drawn first but #e8501a
        // leads the legend. With a single line the reversal changes nothing.
        if (!caption->day && caption->lines.empty()) std::ranges::reverse(line_colors);
        EXPECT_EQ(line_colors, swatch_colors);
        // Swatch i belongs to line i only when no day is shown, since the legend of a day starts
        // with the day itself; hence the extra condition. A caption without lines runs the loop
        // zero times.
        for (std::size_t i = 0; i < caption->lines.size() && !caption->day; ++i) {
            EXPECT_EQ(std::get<std::string>(
                          (*preview.find("swatches")->as_array())[i].find("label")->data),
                      caption_line_label(caption->lines[i]));
        }
    }
}

}  // namespace
}  // namespace tarnwick::app
