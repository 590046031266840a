// The caption's rules one at a time: the km figure, how far a Route Planner route strays, and the
// sentences for each kind of item chosen alone or together.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/panel/caption.hpp"
#include "app/panel/caption_legend.hpp"
#include "app/panel/tests/scene_fixture.hpp"

namespace tarnwick::app {
namespace {

using testing::choose_track;
using testing::scene_clock;
using testing::scene_text;
using testing::scene_track;

// The number of decimals goes by the figure before rounding: 9.96 and 9.99 are still below ten, so
// they keep one decimal and read "10.0", while 10.49 is already a whole figure, "10". 10.5 shows
// that a half rounds up, where rounding to even would give "10". A distance that is not a number
// reads "0", without the decimal that a true zero has.
TEST(CaptionTexts, KmFigure) {
    const struct {
        double km;
        const char* text;
    } cases[] = {{0, "0.0"},       {7.44, "7.4"},
                 {9.96, "10.0"},   {9.99, "10.0"},
                 {10.49, "10"},    {10.5, "11"},
                 {1234.4, "1234"}, {std::numeric_limits<double>::quiet_NaN(), "0"}};
    for (const auto& c : cases) {
        // Names the distance in a failure, since all the cases share one expectation.
        SCOPED_TRACE(c.km);
        EXPECT_EQ(format_km_figure(c.km), c.text);
    }
}

// Classes run from 0, on the planned line, to 2, far off it. Both the difference in length and the
// distance between the lines count, and either can raise the class alone: 103.5 km for 100 is
// class 2 at only 0.2 km off, and 5.5 km off is class 2 at equal lengths. With neither deviation
// known the class is 2, not 0, even where the lengths agree.
TEST(CaptionTexts, DeviationClassOfARoutePlannerRoute) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double planned, on_gps, first, second;
        int expected;
    } cases[] = {
        {100, 101, 0.2, 0.1, 0},    // within 0.3 km and 1 km longer
        {100, 103.5, 0.2, 0.1, 2},  // 3.5 km longer: over both 2 and 3
        {100, 102, 0.4, 0.1, 1},    // a little off, a little longer
        {100, 100, 5.5, 0.1, 2},    // far off whatever the lengths
        {100, 100, nan, 0.2, 0},    // the second deviation stands in
        {100, 100, nan, nan, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.on_gps) + " " + ::testing::PrintToString(c.first));
        RoutePlannerRoute route;
        // The check is optional and starts empty, so it has to be there before its fields are set.
        route.check = core::RouteCheck{};
        route.check->planned_km = c.planned;
        route.check->routed_km = c.on_gps;
        route.check->route_off_km = c.first;
        route.check->line_off_km = c.second;
        EXPECT_EQ(route_deviation_class(route), c.expected);
    }
    // A route without a check has no class at all, which is different from class 0.
    EXPECT_EQ(route_deviation_class(RoutePlannerRoute{}), std::nullopt);
}

// Builds the caption of a model that is expected to have one. The expectation does not stop the
// test, so a missing caption is replaced by an empty one, and the caller's comparisons then fail
// instead of reading an empty optional.
ChosenCaption only_caption(const AppModel& model) {
    const auto caption = build_chosen_items_caption(model, scene_clock());
    EXPECT_TRUE(caption.has_value());
    return caption.value_or(ChosenCaption{});
}

// Takes one route through three stages: checked and on its line, not calculated yet, and
// calculated but with no plan to compare with.
TEST(CaptionTexts, RoutePlannerRouteOnItsLineAndWithoutOne) {
    AppModel model;
    RoutePlannerRoute route;
    route.key = "planner-0-Alps";
    route.route.name = "Alps";
    route.route.points = {{"A", {}, 46, 8, core::RoutePointKind::Via},
                          {"B", {}, 46.5, 8, core::RoutePointKind::Via}};
    route.stored_line = {{46, 8}, {46.5, 8}};
    route.check = core::RouteCheck{};
    route.check->planned_km = 100;
    // 101 km against 100 km, with 0.2 km between the lines, is near enough to count as the planned
    // line, so there is no reference line although the route has a stored one.
    route.check->routed_km = 101;
    route.check->route_off_km = 0.2;
    model.route_planner_routes = {route};
    model.selection.insert(ItemKey::of_text(ItemList::RoutePlannerRoutes, route.key));
    ChosenCaption caption = only_caption(model);
    EXPECT_EQ(caption.text, "The GPS drives your planned line: 101 km on the GPS, 100 km planned.");
    EXPECT_TRUE(caption.reference.empty());

    // The model holds its own copy of the route, so the change is made there and not on the local
    // one.
    model.route_planner_routes[0].check.reset();
    caption = only_caption(model);
    EXPECT_EQ(caption.text, "The GPS has not calculated this route yet.");
    EXPECT_TRUE(caption.reference.empty());
    // A routed line on a single point is enough to show that the GPS has calculated the route. The
    // check is still empty, so the text asks for the planned file.
    model.route_planner_routes[0].route.points[0].routed_line = {{46.25, 8}};
    EXPECT_EQ(only_caption(model).text,
              "Roads as the GPS calculated them. Open the GPX file you planned this trip in and "
              "the app will compare the two.");
}

// Puts every addition to the far-off text into one caption, and so fixes their order too: the two
// lengths, the worst stretch, the repeated refusals, then the missing map.
TEST(CaptionTexts, FarOffRouteNamesItsWorstStretchAndRepeatedRefusals) {
    AppModel model;
    RoutePlannerRoute route;
    route.key = "planner-0-Alps";
    route.route.name = "Alps";
    route.stored_line = {{46, 8}, {46.5, 8}};
    route.check = core::RouteCheck{};
    route.check->planned_km = 100;
    route.check->routed_km = 130;
    route.check->route_off_km = 8;
    // Pin 4, 10 km planned and 31.5 km driven. The caption rounds the last to 32 km, as figures
    // above ten have no decimals.
    route.check->worst_stretch = core::RouteStretch{4, 10, 31.5};
    route.check->detours = 2;
    route.missing_maps = {"Alps Topo"};
    model.route_planner_routes = {route};
    model.selection.insert(ItemKey::of_text(ItemList::RoutePlannerRoutes, route.key));
    const ChosenCaption caption = only_caption(model);
    // The map's name stands between Unicode isolate marks (U+2068 and U+2069), which keep a name
    // written right to left from reordering the sentence around it. A comparison without them
    // would fail.
    EXPECT_EQ(caption.text,
              "The GPS drives 130 km where your planned line (dashed) is 100 km. The worst "
              "stretch starts at pin 4: 32 km for a planned 10 km. 2 stretches go wrong: one "
              "refusal repeats at the pins after it. That usually means the GPS is set to avoid "
              "something your line uses: on the GPS, open Settings → Navigation → Avoidances and "
              "untick Unpaved Roads and U-Turns. \u2068Alps Topo\u2069 was not on the GPS when it "
              "imported "
              "this route, so it was worked out on other roads and says nothing about the pins. "
              "Send the map, then delete this trip on the GPS's screen and send the route again "
              "for a real check.");
    // The reference is the stored line, the one the text calls dashed. It is given here because
    // the route strays from it.
    EXPECT_EQ(caption.reference, route.stored_line);
}

TEST(CaptionTexts, FileOnTheGpsByStateAndDeviceClass) {
    // Declared before the cases because two of them keep a pointer into its text.
    const std::string waiting =
        "A course waiting in the watch's NewFiles folder. Unplug the watch and it takes it in: "
        "then it is under Navigation → Courses.";
    // The first two cases differ in state but share a text: for a file waiting on a watch, the
    // waiting decides and not the state. The two skipped cases differ in the number of extra pins
    // alone, to cover the singular and the plural wording.
    const struct {
        const char* name;
        GpsItemState state;
        DeviceClass device;
        bool waiting;
        std::size_t extra_pins;
        const char* text;
    } cases[] = {
        {"waiting course", GpsItemState::OnGps, DeviceClass::Watch, true, 0, waiting.c_str()},
        {"waiting track on a watch", GpsItemState::Track, DeviceClass::Watch, true, 0,
         waiting.c_str()},
        {"one extra pin", GpsItemState::Skipped, DeviceClass::FollowsImports, false, 1,
         "The GPS restarted with this file and rejected it: its extra pin sits on a road the GPS "
         "does not have. Re-send skipped sends it again without those pins; the GPS will detour "
         "on that stretch."},
        {"three extra pins", GpsItemState::Skipped, DeviceClass::FollowsImports, false, 3,
         "The GPS restarted with this file and rejected it: one of its 3 extra pins sits on a "
         "road the GPS does not have. Re-send skipped sends it again without those pins; the GPS "
         "will detour on that stretch."},
        {"track on a handheld", GpsItemState::Track, DeviceClass::ListsFiles, false, 0,
         "A track, in a file on the GPS. It can show it on its map; to navigate it, send the "
         "original file as a route."},
        {"waypoints on a car GPS", GpsItemState::Waypoints, DeviceClass::FollowsImports, false, 0,
         "Stops waiting to become saved places on the GPS."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model for each case, so that no name or choice is left over from the one before.
        AppModel model;
        model.device_class = c.device;
        GpsFileItem item;
        item.key = "f1-rte-0";
        item.file.id = "/GPX/a.gpx";
        item.name = "A";
        item.state = c.state;
        // The pins are default ones, as the text depends on how many there are.
        item.extra_pins.resize(c.extra_pins);
        model.gps_files = {item};
        // A file counts as waiting when its id, not the key of its row, is among the names on the
        // GPS.
        if (c.waiting) model.gps_names.insert(item.file.id);
        model.selection.insert(ItemKey::of_text(ItemList::GpsFiles, item.key));
        EXPECT_EQ(only_caption(model).text, c.text);
    }
}

// One item with three parts stays one row and one choice. The caption takes the 3 from the item
// and the 50 from the limits of the GPS.
TEST(CaptionTexts, FileSentAsSeveralRoutes) {
    AppModel model;
    GpsFileItem item;
    item.key = "f1-rte-0";
    item.name = "Long";
    item.state = GpsItemState::Waiting;
    item.parts = 3;
    model.gps_files = {item};
    model.limits.max_points = 50;
    model.selection.insert(ItemKey::of_text(ItemList::GpsFiles, item.key));
    EXPECT_EQ(only_caption(model).text,
              "Waiting on the GPS. Unplug it and it imports this route into Route Planner. It "
              "went as 3 routes (the most points this GPS takes in one is 50), each starting "
              "where the one before ends; they are one row here.");
}

// A log of a single point gets no pins. It stays chosen while two more logs are added and chosen,
// so that in the end the choice covers the whole list and the title changes to say so.
TEST(CaptionTexts, TripLogsAloneAndAllTogether) {
    AppModel model;
    TripLogItem one_point;
    one_point.key = "log-0-A";
    one_point.name = "A";
    one_point.points = {{std::nullopt, 48, 11, std::nullopt}};
    model.trip_logs = {one_point};
    model.selection.insert(ItemKey::of_text(ItemList::TripLogs, one_point.key));
    EXPECT_TRUE(only_caption(model).pins.empty());

    for (int i = 1; i <= 2; ++i) {
        TripLogItem log = one_point;
        log.key = fmt::format("log-{}-B{}", i, i);
        log.name = fmt::format("B{}", i);
        log.points.push_back({std::nullopt, 48.5, 11, std::nullopt});
        // The lengths are 2.5 and 5 km. The first log was given none and adds nothing, which makes
        // the 7.5 km expected below.
        log.length_km = 2.5 * i;
        model.trip_logs.push_back(log);
        model.selection.insert(ItemKey::of_text(ItemList::TripLogs, log.key));
    }
    const ChosenCaption all = only_caption(model);
    EXPECT_EQ(all.title, "Every trip log");
    EXPECT_EQ(all.text,
              "Shown together, in list order. Ctrl-click a row to add it or take it away, "
              "Shift-click for a run of rows, a plain click for one route on its own.");
    EXPECT_DOUBLE_EQ(all.km, 7.5);
    // The log with one point still counts as a line, although it adds no length.
    EXPECT_EQ(all.lines.size(), 3u);
}

// Entry 0 is the chosen track, t2, and each step changes what it was made from: an id that is not
// in the history, then one that is, then both. A single source is named if it can be found, while
// several are only counted, the lost one included. The endings alone are compared, as the text
// begins with other facts about the track.
TEST(CaptionTexts, HistoryTrackMadeFromOthers) {
    AppModel model;
    model.history.index.entries = {scene_track("t2", 2, 3, {{48, 11}}),
                                   scene_track("t1", 1, 3, {{48, 11}})};
    model.history.index.entries[0].made_from = {"gone"};
    choose_track(model, "t2");
    EXPECT_TRUE(only_caption(model).text.ends_with(
        "as the GPS wrote it. Made from a track no longer in the history."));
    model.history.index.entries[0].made_from = {"t1"};
    EXPECT_TRUE(only_caption(model).text.ends_with(" Made from \u2068Sat 1 Mar, 10:00\u2069."));
    model.history.index.entries[0].made_from = {"t1", "gone"};
    EXPECT_TRUE(only_caption(model).text.ends_with(" Joined from 2 tracks."));
}

// Three ways to have nothing to describe: no choice, a chosen track that is not in the history,
// and an open trip that is not in the list.
TEST(CaptionTexts, NothingDescribedGivesNoCaption) {
    AppModel model;
    EXPECT_EQ(build_chosen_items_caption(model, scene_clock()), std::nullopt);
    choose_track(model, "gone");
    EXPECT_EQ(build_chosen_items_caption(model, scene_clock()), std::nullopt);
    // Cleared so that the last case rests on the open trip alone and not on the missing track.
    model.selection.clear();
    model.tab = Tab::Plan;
    model.planner.open_trip = "deleted";
    EXPECT_EQ(build_chosen_items_caption(model, scene_clock()), std::nullopt);
}

// The palette has five colours, so the sixth line takes the first one again. The last two lengths,
// 9.99 and 10.49, show that the labels write their figures by the same rule as KmFigure: "10.0"
// and then "10".
TEST(CaptionLegend, SwatchesWrapThePaletteAndLabelLines) {
    std::vector<CaptionLine> lines;
    for (double km : {1.0, 2.0, 3.0, 4.0, 9.99, 10.49})
        lines.push_back({"L", {}, km});
    // The expected text goes through fmt, so a doubled brace stands for one brace, and {0} puts in
    // the name with its isolate marks.
    EXPECT_EQ(scene_text(build_line_swatches(lines, 0)),
              fmt::format(R"([{{"color":"#e8501a","label":"{0} · 1.0 km"}},)"
                          R"({{"color":"#e6b021","label":"{0} · 2.0 km"}},)"
                          R"({{"color":"#2d9695","label":"{0} · 3.0 km"}},)"
                          R"({{"color":"#b0393b","label":"{0} · 4.0 km"}},)"
                          R"({{"color":"#5c7dd3","label":"{0} · 10.0 km"}},)"
                          R"({{"color":"#e8501a","label":"{0} · 10 km"}}])",
                          "\u2068L\u2069"));
}

// Nothing is chosen here: the open editing session is enough to bring up a caption. The history
// track is given a single position, so the count of 3 has to come from the session's editor and
// not from the stored track.
TEST(CaptionLegend, EditPointsFiguresGroupThePointCount) {
    AppModel model;
    model.history.index.entries = {scene_track("t1", 1, 2, {{48, 11}})};
    PointEditSession session;
    session.original = model.history.index.entries.front();
    session.editor = testing::three_point_editor();
    model.point_edit = std::move(session);
    const ChosenCaption caption = only_caption(model);
    const std::string preview = scene_text(build_caption_preview(model, caption, scene_clock()));
    // Looks for the figures alone, so that other parts of the preview can change without breaking
    // this test. The whole preview is printed on failure.
    EXPECT_NE(
        preview.find(R"("figures":[{"unit":"KM","value":"74"},{"unit":"POINTS","value":"3"}])"),
        std::string::npos)
        << preview;
}

}  // namespace
}  // namespace tarnwick::app
