// The map scene and the caption card of hand-made models, compared byte for byte with JSON
// written by hand, and the rule that binds the two: the scene's lines and the card's swatches
// name the same lines in the same colours.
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
    model.history.index.entries = {scene_track("t4", 4, 9.96, {{48, 11}, {48.5, 11}}),
                                   scene_track("t3", 3, 1, {{47, 10}, {47.5, 10}}),
                                   scene_track("t2", 2, 10.5, {{48, 12}, {48.5, 12}}),
                                   scene_track("t1", 1, 3.2, {{49, 11}, {49.5, 11.5}})};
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
    route.route.points = {{"Nice", {{43.5, 7.5}}, 43.5, 7.25, core::RoutePointKind::Via},
                          {"", {}, 43.75, 7.5, core::RoutePointKind::Shaping},
                          {"Menton", {}, 43.75, 7.75, core::RoutePointKind::Via}};
    route.stored_line = {{43.5, 7.25}, {43.75, 7.75}};
    route.length_km = 40;
    route.check = core::RouteCheck{};
    route.check->planned_km = 30;
    route.check->routed_km = 40;
    route.check->route_off_km = 6;
    route.check->line_off_km = 1;
    model.route_planner_routes = {route};
    model.selection.insert(ItemKey::of_text(ItemList::RoutePlannerRoutes, route.key));
    return model;
}

// Day 2 of the Alps run: day 1 in the other days' colour, the day's legs draggable.
AppModel planned_day() {
    AppModel model;
    model.tab = Tab::Plan;
    model.planner.trips = {testing::alps_trip()};
    model.planner.open_trip = "trip-alps";
    model.planner.selected_day = 2;
    model.planner.fit_number = 7;
    return model;
}

AppModel trim() {
    AppModel model;
    model.tab = Tab::History;
    model.history.index.entries = {scene_track("t1", 1, 2, {{48, 11}, {48.04, 11}})};
    model.change = testing::change_session(ChangeKind::trim, model.history.index.entries,
                                           {testing::change_track("Walk", 5, 0.01)});
    model.change->start = 1;
    model.change->end = 3;
    return model;
}

AppModel split() {
    AppModel model;
    model.tab = Tab::History;
    model.history.index.entries = {scene_track("t1", 1, 2, {{48, 11}, {48.04, 11}})};
    model.change = testing::change_session(ChangeKind::split, model.history.index.entries,
                                           {testing::change_track("Walk", 5, 0.01)});
    model.change->cut = 2;
    model.change->part_names = {"Walk · part 1", "Walk · part 2"};
    return model;
}

AppModel join() {
    AppModel model;
    model.tab = Tab::History;
    model.history.index.entries = {scene_track("t2", 2, 2, {{48.02, 11}, {48.04, 11}}),
                                   scene_track("t1", 1, 2, {{48, 11}, {48.02, 11}})};
    core::ChangeTrack later = testing::change_track("Later", 3, 0.01);
    for (core::ChangePoint& point : later.points) {
        point.lat_deg += 0.02;
        *point.time_seconds += 86400;
    }
    model.change = testing::change_session(
        ChangeKind::join, {model.history.index.entries[1], model.history.index.entries[0]},
        {testing::change_track("Earlier", 3, 0.01), later});
    return model;
}

AppModel edit_points() {
    AppModel model;
    model.tab = Tab::History;
    model.history.index.entries = {scene_track("t1", 1, 2, {{48, 11}, {48.5, 11.5}})};
    PointEditSession session;
    session.original = model.history.index.entries.front();
    session.editor = testing::three_point_editor();
    core::move_edited_point(session.editor, 1, 48.25, 11.25);
    session.chosen = {{1, 2}};
    model.point_edit = std::move(session);
    return model;
}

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
    AppModel model = places_shown();
    model.tab = Tab::ToSend;
    return model;
}

const std::vector<GoldenCase>& golden_cases() {
    static const std::vector<GoldenCase> cases = {
        {"one history track", one_history_track, "", ""},
        {"three chosen tracks", three_chosen_tracks, "", ""},
        {"GPS route against its line", gps_route_against_its_line, "", ""},
        {"planned day", planned_day, "", ""},
        {"trim", trim, "", ""},
        {"split", split, "", ""},
        {"join", join, "", ""},
        {"edit points", edit_points, "", ""},
        {"places shown", places_shown, "", ""},
        {"places hidden", places_hidden, "", ""},
    };
    return cases;
}

std::string preview_text(const AppModel& model) {
    const auto clock = testing::scene_clock();
    const auto caption = build_chosen_items_caption(model, clock);
    return caption ? testing::scene_text(build_caption_preview(model, *caption, clock)) : "null";
}

TEST(SceneGolden, SceneAndCaptionAsWrittenByHand) {
    for (const GoldenCase& golden : golden_cases()) {
        SCOPED_TRACE(golden.name);
        const AppModel model = golden.model();
        EXPECT_EQ(testing::scene_text(build_map_scene(model, testing::scene_clock())),
                  golden.scene);
        EXPECT_EQ(preview_text(model), golden.preview);
    }
}

}  // namespace
}  // namespace tarnwick::app
