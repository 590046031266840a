/*
 * Drives the graph band through a real AppModel: a test sets the tab, the open trip or the
 * selection, and checks which subjects come out, which profiles and failures a refresh keeps under
 * the subjects' keys, and what the view built from them holds. A refresh has to run before the
 * view is built, because the view takes only a const model and shows the profiles kept there.
 * Failures are kept next to the profiles, so a subject that could not be read is neither retried
 * nor logged again. The last tests skip the model and check the JSON made from a hand-filled
 * panel.
 */
#include "app/views/graph_band.hpp"

#include <fstream>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/planner/plan_view.hpp"
#include "app/sync/merge.hpp"
#include "app/test_support/log_capture.hpp"
#include "app/test_support/plan_fixtures.hpp"
#include "app/views/view_lists.hpp"
#include "device/tests/gps_fixtures.hpp"
#include "roads/tests/named_maps.hpp"

namespace tarnwick::app {
namespace {

using core::JsonValue;
using device::testing::TempFolder;
using testing::leg;
using testing::stop;

// Moves on by one character after a hit, not by the length of the part, so overlapping hits count
// too: "aa" is found twice in "aaa". The tests use it to prove that a message was logged exactly
// once, which a plain find could not show.
std::size_t count_of(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The keys of an object, in order.
std::string pretty_keys(const JsonValue& value) {
    // A space goes before every key but the first, so the result compares with a plain list of
    // words. The value must be an object, as the result of as_object is dereferenced unchecked.
    std::string keys;
    for (const auto& [key, member] : *value.as_object())
        keys += (keys.empty() ? "" : " ") + key;
    return keys;
}

// GoogleTest builds a new fixture for each test, so no selection, profile or failure carries over
// from one test to the next.
class GraphBand : public ::testing::Test {
  protected:
    GraphBand() : model(build_app_model(SettingsStore{}, temp.path())) {}

    // One day across the hill of the named test maps, west to east.
    void open_trip_over_the_hill(std::vector<core::Position> line) {
        // The stops are taken from the two ends of the line, so the line must hold at least one
        // point. With a single point both stops lie at the same place, which one test below relies
        // on.
        core::Trip trip;
        trip.id = "hill";
        trip.name = "Over the hill";
        trip.stops = {stop("a", "West", line.front().lat, line.front().lon),
                      stop("b", "East", line.back().lat, line.back().lon)};
        trip.legs = {
            core::make_trip_leg(trip.stops[0], trip.stops[1], 9000, 600, line, std::nullopt)};
        // Replaces all trips of the planner, so the id set as open can only mean this one.
        model.planner.trips = {trip};
        model.planner.open_trip = trip.id;
        model.tab = Tab::Plan;
    }

    // Declared before the model because members are initialised in this order and the model is
    // built from the folder's path. Destruction runs the other way, so the folder outlives the
    // model.
    TempFolder temp;
    AppModel model;
};

// A tab where the band does not apply gives no "open" key at all, even with graph_open set. Where
// it applies, the button is offered while the band itself is still hidden. The History row has no
// open trip, which shows that only PLAN depends on one.
TEST_F(GraphBand, ShowsOnlyWhereItApplies) {
    const struct {
        Tab tab;
        bool trip_open;
        bool graph_open;
        const char* graph;
    } cases[] = {
        {Tab::ToSend, false, false, R"({"button": false, "show": false})"},
        {Tab::ToSend, false, true, R"({"button": false, "show": false})"},
        {Tab::Plan, false, true, R"({"button": false, "show": false})"},
        {Tab::Plan, true, false, R"({"button": true, "open": false, "show": false})"},
        {Tab::History, false, false, R"({"button": true, "open": false, "show": false})"},
    };
    open_trip_over_the_hill({{46.06, 7.0}, {46.06, 7.12}});
    // All rows share one model, so each sets the tab, the trip and the open flag anew; otherwise a
    // row would inherit the state of the row before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.graph);
        model.tab = c.tab;
        if (!c.trip_open) model.planner.open_trip.reset();
        if (c.trip_open) model.planner.open_trip = "hill";
        model.graph_open = c.graph_open;
        EXPECT_JSON_EQ(build_graph_view(model), c.graph);
    }
}

// While a track is trimmed, split or joined, or its points edited, the map is the editor's.
TEST_F(GraphBand, StandsAsideWhileATrackIsEdited) {
    model.tab = Tab::History;
    model.graph_open = true;
    model.change.emplace();
    EXPECT_JSON_EQ(build_graph_view(model), R"({"button": false, "show": false})");
    // Cleared first, so that the second check can pass only because of the point edit.
    model.change.reset();
    model.point_edit.emplace();
    EXPECT_JSON_EQ(build_graph_view(model), R"({"button": false, "show": false})");
}

// The model starts with the band closed, so the first toggle opens it and the second hides it.
TEST_F(GraphBand, ToggleLogsWhetherItOpenedOrHid) {
    testing::LogSinceMark log;
    toggle_graph_panel(model);
    EXPECT_TRUE(model.graph_open);
    toggle_graph_panel(model);
    EXPECT_FALSE(model.graph_open);
    EXPECT_NE(log.text().find("graph: opened"), std::string::npos);
    EXPECT_NE(log.text().find("graph: hidden"), std::string::npos);
}

// Follows one key through both states: first a profile without heights, made while no map is open,
// then one with heights once a map is passed. A profile marked no_height_map is therefore not
// final, and a later refresh must be able to replace it under the same key.
TEST_F(GraphBand, PlannedDayGetsHeightsOnceTheMapIsOpen) {
    const auto& named = roads::testing::named_test_map(roads::testing::MapCoding::Latin1);
    ASSERT_TRUE(named) << named.error();
    auto drawing = roads::open_map_for_drawing(named->map.gmapsupp);
    ASSERT_TRUE(drawing);
    open_trip_over_the_hill({{46.06, 7.0}, {46.06, 7.06}, {46.06, 7.12}});
    model.graph_open = true;
    // Holds the trip's id and the first and last positions of the line, latitude first, with 7.0
    // printed as 7. The longitude of the middle point, 7.06, does not appear in it.
    const std::string key = "plan:hill:3:46.06,7:46.06,7.12";
    ASSERT_EQ(planned_line_for_graph(model)->key, key);

    testing::LogSinceMark log;
    // The second call finds the profile already kept, so the missing map is reported once and not
    // at each state push.
    refresh_graph_series(model, nullptr);
    refresh_graph_series(model, nullptr);
    EXPECT_EQ(count_of(log.text(),
                       "graph: no Garmin map open, so a planned line's heights "
                       "cannot be read"),
              1u);
    ASSERT_TRUE(model.graph_profiles.contains(key));
    EXPECT_TRUE(model.graph_profiles.at(key).no_height_map);
    EXPECT_FALSE(model.graph_profiles.at(key).has_heights);

    refresh_graph_series(model, drawing->get());
    // Looked up only after the refresh with the map, so that it refers to the profile with heights
    // and not to the one it took the place of.
    const core::TrackProfile& profile = model.graph_profiles.at(key);
    EXPECT_FALSE(profile.no_height_map);
    EXPECT_TRUE(profile.has_heights);

    const JsonValue graph = build_graph_view(model);
    EXPECT_EQ(*graph.find("show"), JsonValue(true));
    EXPECT_EQ(*graph.find("speed"), JsonValue(false));
    const JsonValue::Array& tracks = *graph.find("tracks")->as_array();
    ASSERT_EQ(tracks.size(), 1u);
    const JsonValue& series = tracks[0];
    EXPECT_EQ(*series.find("name"), JsonValue("Over the hill"));
    EXPECT_EQ(*series.find("color"), JsonValue("#e8501a"));
    EXPECT_EQ(*series.find("draws"), JsonValue(true));
    EXPECT_EQ(*series.find("km"), JsonValue(profile.length_km));
    const JsonValue::Array& samples = *series.find("samples")->as_array();
    // The view has one entry for each profile sample, which lets the check below use the same
    // middle index on both sides.
    ASSERT_EQ(samples.size(), profile.profile_samples.size());
    // [km, height, longitude, latitude]: the map's order, not the profile's.
    const core::ProfileSample& top = profile.profile_samples[samples.size() / 2];
    EXPECT_EQ(samples[samples.size() / 2],
              JsonValue(JsonValue::Array{JsonValue(top.distance_km), JsonValue(*top.height_m),
                                         JsonValue(top.lon_deg), JsonValue(top.lat_deg)}));
    EXPECT_EQ(series.find("texts")->as_array()->at(0),
              JsonValue(profile.profile_samples[0].height_text));
    // The texts are arrays of their own beside the samples, matched by index, so their lengths
    // must agree.
    EXPECT_EQ(series.find("kmTexts")->as_array()->size(), samples.size());
    EXPECT_EQ(pretty_keys(*graph.find("band")),
              "empty figures key note title xMax xTicks yMax yMin yTicks");
}

// One point has no length to draw along. No profile is kept for it, and the view still holds
// "tracks" as an empty array, not as null or a missing key.
TEST_F(GraphBand, DayWhoseLineHasOnePointShowsNoSeries) {
    open_trip_over_the_hill({{46.06, 7.0}});
    model.graph_open = true;
    refresh_graph_series(model, nullptr);
    EXPECT_TRUE(model.graph_profiles.empty());
    EXPECT_EQ(*build_graph_view(model).find("tracks"), JsonValue(JsonValue::Array{}));
}

// One track of two points, 0.01 degrees of latitude or about 1.1 km apart, rising from 400 to 420.
// It serves both as a history file and as the bytes of a file on the GPS; as it holds a single
// track, position 1 in it finds nothing.
constexpr std::string_view walk_gpx =
    R"(<?xml version="1.0"?><gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1">)"
    R"(<trk><name>Walk</name><trkseg><trkpt lat="45" lon="6"><ele>400</ele></trkpt>)"
    R"(<trkpt lat="45.01" lon="6"><ele>420</ele></trkpt></trkseg></trk></gpx>)";

TEST_F(GraphBand, HistoryTracksTakeThePaletteInListOrderAndAMissingFileIsLoggedOnce) {
    model.tab = Tab::History;
    model.graph_open = true;
    model.history.folder = temp / "Tracks";
    std::filesystem::create_directories(model.history.folder);
    // The starts lie an hour apart from 25 December 1999, 00:00 UTC (30 times 365 days after the
    // epoch), so list order and time order agree. Entry h1 is in the index and selected but gets
    // no file, which makes it the one failure.
    for (int i = 0; i < 6; ++i) {
        core::HistoryEntry entry;
        entry.id = fmt::format("h{}", i);
        entry.file = fmt::format("h{}.gpx", i);
        entry.start = core::UtcTime(std::chrono::hours(24 * 365 * 30 + i));
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before a refresh reads it.
        if (i != 1) std::ofstream(model.history.folder / entry.file) << walk_gpx;
        model.history.index.entries.push_back(entry);
        model.selection.insert(ItemKey::of_text(ItemList::HistoryTracks, entry.id));
    }
    const std::vector<GraphSubject> subjects = list_graph_subjects(model);
    ASSERT_EQ(subjects.size(), 6u);
    // There are five colours, so the sixth subject starts again with the first: index 5 wraps
    // round to 0.
    const char* colors[] = {"#e8501a", "#e6b021", "#2d9695", "#b0393b", "#5c7dd3", "#e8501a"};
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        EXPECT_EQ(subjects[i].color, colors[i]) << i;
        EXPECT_EQ(subjects[i].key, fmt::format("history:h{}", i));
        // Titled as the history titles a kept track.
        EXPECT_EQ(subjects[i].title, format_weekday_date_time(model.history.index.entries[i],
                                                              std::chrono::system_clock::now(),
                                                              core::TimeZone::local()));
    }

    testing::LogSinceMark log;
    // The second refresh must skip h1 because its key is among the failures; without that record
    // the error would be logged again. The other five give the tracks counted below.
    refresh_graph_series(model, nullptr);
    refresh_graph_series(model, nullptr);
    EXPECT_EQ(count_of(log.text(), "ERROR graph: h1.gpx could not be read from the history"), 1u);
    EXPECT_TRUE(model.graph_failures.contains("history:h1"));
    EXPECT_EQ(build_graph_view(model).find("tracks")->as_array()->size(), 5u);

    // A read of the GPS keeps what the history gave.
    model.graph_profiles.emplace("item:x", core::TrackProfile{});
    // One GPS key is planted among the profiles and one among the failures, so the merge has
    // something to drop from both: six profiles become five, and two failures become one.
    model.graph_failures.insert("log:y");
    // Has to come before the merge, which drops the GPS's profiles only through what is connected
    // here. Empty contents are enough to set it off.
    connect_graph_band_to_merge(model);
    merge_gps_read(model, device::GpsContents{});
    EXPECT_EQ(model.graph_profiles.size(), 5u);
    EXPECT_EQ(model.graph_failures, (std::set<std::string, std::less<>>{"history:h1"}));
}

// Four items are selected and three subjects come out. The waypoints use up no colour either: the
// track listed after them gets the second one, not the third.
TEST_F(GraphBand, FilesOnTheGpsGiveASubjectPerRouteAndTrackButNoneForWaypoints) {
    model.tab = Tab::OnTheGps;
    model.graph_open = true;
    const device::GpsFileEntry file{"f1", "s", "walk.gpx", walk_gpx.size(), false};
    // A track's points are read from these kept bytes, while a route brings its line in the item
    // itself. That is why the route below works although the file contains no route.
    model.gps_files_read.push_back(
        {file, device::FileBytes(walk_gpx.begin(), walk_gpx.end()), "t"});
    const auto item = [&](std::string key, std::string name, GpsItemKind kind) {
        GpsFileItem made;
        made.key = std::move(key);
        made.file = file;
        made.name = std::move(name);
        made.kind = kind;
        return made;
    };
    GpsFileItem route = item("f1-rte-0", "Ride", GpsItemKind::Route);
    route.line = {{45, 6}, {45.02, 6}};
    const GpsFileItem waypoints = item("f1-wpt", "Camps", GpsItemKind::Waypoints);
    const GpsFileItem walk = item("f1-trk-0", "Walk", GpsItemKind::Track);
    GpsFileItem gone = item("f1-trk-1", "Gone", GpsItemKind::Track);
    // The file holds one track, at position 0, so this item points past the last one and must end
    // as a failure.
    gone.position = 1;
    model.gps_files = {route, waypoints, walk, gone};
    for (const GpsFileItem& item : model.gps_files) {
        model.selection.insert(ItemKey::of_text(ItemList::GpsFiles, item.key));
    }
    const std::vector<GraphSubject> subjects = list_graph_subjects(model);
    ASSERT_EQ(subjects.size(), 3u);
    EXPECT_EQ(subjects[0], (GraphSubject{"route:item:f1-rte-0", "Ride", "#e8501a"}));
    EXPECT_EQ(subjects[1], (GraphSubject{"item:f1-trk-0", "Walk", "#e6b021"}));

    testing::LogSinceMark log;
    refresh_graph_series(model, nullptr);
    // A missing map is no failure: the route keeps a profile marked no_height_map, and its key
    // stays out of graph_failures. The track needs no map, as its heights come from its own file.
    EXPECT_TRUE(model.graph_profiles.at("route:item:f1-rte-0").no_height_map);
    EXPECT_TRUE(model.graph_profiles.at("item:f1-trk-0").has_heights);
    EXPECT_NE(log.text().find("graph: item:f1-trk-1 has no track in its file; left out"),
              std::string::npos);
    EXPECT_TRUE(model.graph_failures.contains("item:f1-trk-1"));
    EXPECT_FALSE(model.graph_failures.contains("route:item:f1-rte-0"));
}

// Sorts the keys before printing, so the expected strings list them alphabetically and do not
// depend on the order in which the serializer adds them. The print result is dereferenced, so a
// panel that cannot be printed has no place here.
std::string compact_band(const core::ProfilePanel& panel) {
    return *core::print_json(core::order_json_keys(serialize_graph_band(panel)),
                             core::JsonLayout::Compact);
}

// Whole numbers set on the panel are doubles and print with a decimal, 850 as 850.0, while the
// figures stay the texts they were. Fields left unset, here empty and note, appear as null and are
// not dropped.
TEST(GraphBandJson, HeightsOfOneTrack) {
    core::ProfilePanel panel;
    panel.title = "HEIGHT";
    panel.figures = {{"ASCENT", "320", "M"}, {"DESCENT", "310", "M"}, {"HIGHEST", "802", "M"}};
    panel.key = {{"Sat 1 Jun, 10:00", "9.0 km · up 320 m"}};
    panel.xMax = 9.25;
    panel.yMin = 400;
    panel.yMax = 850;
    panel.xTicks = {{"0", 0}, {"5 km", 5}};
    panel.yTicks = {{"400 m", 400}, {"600 m", 600}, {"800 m", 800}};
    EXPECT_EQ(compact_band(panel),
              R"({"empty":null,"figures":[{"label":"ASCENT","unit":"M","value":"320"},)"
              R"({"label":"DESCENT","unit":"M","value":"310"},)"
              R"({"label":"HIGHEST","unit":"M","value":"802"}],)"
              R"("key":[{"name":"Sat 1 Jun, 10:00","text":"9.0 km · up 320 m"}],"note":null,)"
              R"("title":"HEIGHT","xMax":9.25,"xTicks":[{"label":"0","value":0.0},)"
              R"({"label":"5 km","value":5.0}],"yMax":850.0,"yMin":400.0,)"
              R"("yTicks":[{"label":"400 m","value":400.0},{"label":"600 m","value":600.0},)"
              R"({"label":"800 m","value":800.0}]})");
}

// Covers infinity of both signs and NaN, since JSON has no way to write them. A tick with such a
// value keeps its place and its label, and only the value turns null.
TEST(GraphBandJson, MessageInsteadOfAChart) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    core::ProfilePanel panel;
    panel.title = "HEIGHT";
    panel.empty = core::PanelEmpty{"NO HEIGHTS", "This track has no heights.", "SHOW SPEED"};
    panel.note = "Heights from the map";
    panel.xMax = std::numeric_limits<double>::infinity();
    panel.yMin = nan;
    panel.yMax = -std::numeric_limits<double>::infinity();
    panel.yTicks = {{"?", nan}};
    EXPECT_EQ(compact_band(panel),
              R"({"empty":{"action":"SHOW SPEED","text":"This track has no heights.",)"
              R"("title":"NO HEIGHTS"},"figures":[],"key":[],"note":"Heights from the map",)"
              R"("title":"HEIGHT","xMax":null,"xTicks":[],"yMax":null,"yMin":null,)"
              R"("yTicks":[{"label":"?","value":null}]})");
    // Without an action the key must still be there with null, as the result of find is
    // dereferenced.
    panel.empty->action.reset();
    EXPECT_EQ(*serialize_graph_band(panel).find("empty")->find("action"), JsonValue());
}

}  // namespace
}  // namespace tarnwick::app
