/*
 * Builds the planner's panel, send bar, trip list and day caption from a model and compares them
 * with the expected JSON and texts. The fixture's helpers put a map file and a trip into the
 * model; the tests then change single fields and build the view again, since a view is a snapshot
 * that does not follow the model. Days are not stored: they come from the stops marked as nights,
 * and times come from the legs' seconds, the stays and the hour of leaving. Names in running text
 * stand between the isolate marks U+2068 and U+2069, so their writing direction cannot reorder the
 * words around them.
 */
#include "app/planner/plan_view.hpp"

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/planner/planner.hpp"
#include "app/planner/planner_map_actions.hpp"
#include "app/test_support/plan_fixtures.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app {
namespace {

using core::JsonValue;
using device::testing::TempFolder;
using testing::alps_trip;
using testing::leg;
using testing::pretty;
using testing::stop;

class PlanView : public ::testing::Test {
  protected:
    // The temp folder is declared before the model, so it is already there when its path is passed
    // on.
    PlanView() : model(build_app_model(SettingsStore{}, temp.path())) {}

    // A map file that is there, known to the planner and planned on.
    core::PlanningMap& plan_on_map(std::string name, bool keep_answered = true) {
        const auto path = temp / (name + ".img");
        std::ofstream(path) << "map";
        // The path was built from the name above, before the name is moved from here.
        core::PlanningMap map{"map-1", std::move(name), path.string(), 1000, false, keep_answered};
        model.planner.planning_maps.push_back(map);
        model.planner.plan_map = "map-1";
        return model.planner.planning_maps.back();
    }

    // Takes the id before the trip is moved into the list. Trips are appended and looked up by id,
    // so a test that opens the same trip again has to clear the list first.
    void open(core::Trip trip, std::uint64_t day = 1) {
        model.planner.open_trip = trip.id;
        model.planner.trips.push_back(std::move(trip));
        model.planner.selected_day = day;
    }

    // The index counts from 0 while selected_day counts from 1. The reference points into the plan
    // passed in, so a temporary plan lasts only for the expression it stands in.
    const JsonValue& day_row(const JsonValue& plan, std::size_t index) {
        return plan.find("trip")->find("days")->as_array()->at(index);
    }

    TempFolder temp;
    AppModel model;
};

TEST_F(PlanView, EmptyPlannerInvitesToPlanAndAsksForAMap) {
    const JsonValue plan = build_planner_panel_view(model);
    // The menu comes from its own builder and is set into the expected text, so this test checks
    // that the panel carries it, not what it contains.
    const std::string menu = pretty(build_planner_map_menu(model, "CHOOSE A MAP…"));
    // The text is a format string, so the braces of the JSON are doubled and the single pair takes
    // the menu.
    EXPECT_JSON_EQ(plan, fmt::format(R"({{
        "enlarged": false, "trip": null,
        "trips": {{"list": [], "map": null, "invitation": {{"title": "PLAN A TRIP",
            "body": "Click places on the map and the app works out the roads between them, on the same Garmin map your GPS uses: how far, how long, when you arrive. Split it into days, then send each day to the GPS as a route."}}}},
        "mapNotice": {{"kind": "none", "title": "NO MAP TO ROUTE ON",
            "text": "To plan along the roads the app reads a Garmin map with routing from this computer, the way BaseCamp does. Drop the map you downloaded here: the .gmapi or .gmap folder (Tracks4Africa's download, Freizeitkarte, OpenMTBMap), the folder its installer filled, or its .img; the same one you drop to send the map to the GPS. Without one the line is straight between your places, and the GPS finds the roads.",
            "choose": {{"title": "CHOOSE A MAP…", "command": "plan_choose_map", "args": {{}}}},
            "menu": {},
            "fine": "In CHOOSE A MAP…, pick the map's .img, or the Info.xml in its folder. Maps it can read: unlocked Garmin maps in the older format (Tracks4Africa, OpenStreetMap maps made with mkgmap). Garmin's own City Navigator cannot be read."}},
        "keep": null, "garmin": null, "settings": null}})",
                                     menu));
    // With nothing planned the bar keeps its command and is only disabled, and there are no notes.
    EXPECT_JSON_EQ(build_plan_send_bar(model), R"({
        "bar": {"kind": "send", "title": "NOTHING PLANNED YET", "enabled": false,
                "action": {"command": "plan_to_send", "args": {}}},
        "notes": []})");
}

TEST_F(PlanView, OpenTripShowsItsDaysAndTheSelectedDaysStops) {
    plan_on_map("Alps");
    model.planner.enlarged = true;
    open(alps_trip(), 2);
    const JsonValue plan = build_planner_panel_view(model);
    EXPECT_EQ(*plan.find("enlarged"), JsonValue(true));
    // The list of trips gives way to the open one, and there is no notice because the map's file
    // exists and the question of keeping it has been answered.
    EXPECT_EQ(*plan.find("trips"), JsonValue());
    EXPECT_EQ(*plan.find("mapNotice"), JsonValue());
    // Times of day are minutes after midnight: 450 is 7 × 60 + 30, shown as 07:30.
    EXPECT_JSON_EQ(*plan.find("settings"), R"({"name": "Alps run", "firstDay": "2024-06-03",
        "leaveAt": 450, "leaveText": "07:30", "shorter": false})");
    // The figures add up the days: 125 and 152 km give 277, and 2 h 00 and 1 h 50 give 3:50. Day 1
    // lasts from 07:30 to 10:00, half an hour more than its driving, because the stay at Vienne
    // counts in the clock times alone. Visits are filled for the selected day and null for the
    // other. Grenoble, the night stop, ends day 1 and opens day 2, where it is the place to leave
    // from.
    EXPECT_JSON_EQ(*plan.find("trip"), R"({
        "name": "ALPS RUN", "rawName": "Alps run",
        "figures": [{"value": "277", "label": "KM"}, {"value": "2", "label": "DAYS"},
                    {"value": "3:50", "label": "HOURS DRIVING"}],
        "subline": "MON 3 JUN – TUE 4 JUN · ROUTED ON \u2068ALPS\u2069", "warnSubline": false,
        "enlarge": {"title": "SMALLER", "command": "plan_enlarge", "args": {}}, "enlarged": true,
        "back": {"title": "‹ ALL TRIPS", "command": "plan_close", "args": {}},
        "saveGPX": {"title": "SAVE AS GPX…", "command": "gpx_save_ask", "args": {"place": "trip"}},
        "days": [
          {"number": "01", "title": "\u2068Lyon\u2069 → \u2068Grenoble\u2069",
           "note": "Mon 3 Jun · 07:30–10:00 · 2 h 00 driving", "km": "125", "unit": "KM",
           "selected": false, "select": {"title": "", "command": "plan_select_day", "args": {"number": 1}},
           "visits": null, "addHint": null},
          {"number": "02", "title": "\u2068Grenoble\u2069 → \u2068Turin\u2069",
           "note": "Tue 4 Jun · 07:30–09:20 · 1 h 50 driving", "km": "152", "unit": "KM",
           "selected": true, "select": {"title": "", "command": "plan_select_day", "args": {"number": 2}},
           "visits": [
             {"id": "c", "time": "07:30", "mark": "■", "name": "Grenoble", "what": "leave",
              "editing": false, "edit": {"title": "", "command": "plan_edit_stop", "args": {"id": "c"}},
              "editor": null},
             {"id": "d", "time": "08:30", "mark": "○", "name": "Fréjus", "what": "passes through",
              "editing": false, "edit": {"title": "", "command": "plan_edit_stop", "args": {"id": "d"}},
              "editor": null},
             {"id": "e", "time": "09:20", "mark": "■", "name": "Turin", "what": "arrive",
              "editing": false, "edit": {"title": "", "command": "plan_edit_stop", "args": {"id": "e"}},
              "editor": null}],
           "addHint": "click the map: it goes at the end of the trip"}],
        "first": null})");
    EXPECT_JSON_EQ(build_plan_send_bar(model), R"({
        "bar": {"kind": "send", "title": "PUT 2 DAYS IN TO SEND", "enabled": true,
                "action": {"command": "plan_to_send", "args": {}}},
        "notes": [{"signal": false, "text": "each day becomes a route, with its stops"}]})");
}

// Goes through the stops of one trip in their different roles: start, stay, night, pass-through
// and end. What the editor offers follows from the role, and the times in its commands are the
// values to set, not the change.
TEST_F(PlanView, StopEditorOffersWhatFitsTheStopsPlace) {
    struct Case {
        const char* id;
        // The day has to be given because a night stop is listed on two days. Grenoble reads
        // "10:00 ■ night" on day 1 and "07:30 ■ leave" on day 2.
        std::uint64_t day;
        const char* row;  // time, mark, what
        const char* editor;
    };
    // The steppers move by 15 minutes: leaving at 450 offers 435 and 465, a stay of 30 offers 15
    // and 45. The first stop has no EARLIER and the last no LATER. The night and the pass-through
    // have no stepper, and the night cannot be made a pass-through until it is a night no more.
    const Case cases[] = {
        {"a", 1, "07:30 ■ leave", R"({"name": "Lyon", "id": "a",
            "stepper": {"label": "LEAVES AT", "value": "07:30",
                "down": {"title": "−", "command": "plan_leave", "args": {"id": "a", "minutes": 435}},
                "up": {"title": "+", "command": "plan_leave", "args": {"id": "a", "minutes": 465}}},
            "toggles": [], "earlier": null,
            "later": {"title": "▼ LATER", "command": "plan_move_stop", "args": {"id": "a", "by": 1}},
            "remove": {"title": "REMOVE", "command": "plan_remove_stop", "args": {"id": "a"}}})"},
        {"b", 1, "08:00 ● stay 30 min", R"({"name": "Vienne", "id": "b",
            "stepper": {"label": "STAYS", "value": "30 min",
                "down": {"title": "−", "command": "plan_stay", "args": {"id": "b", "minutes": 15}},
                "up": {"title": "+", "command": "plan_stay", "args": {"id": "b", "minutes": 45}}},
            "toggles": [{"title": "END THE DAY HERE", "command": "plan_night", "args": {"id": "b"}},
                        {"title": "ONLY PASS THROUGH", "command": "plan_through", "args": {"id": "b"}}],
            "earlier": {"title": "▲ EARLIER", "command": "plan_move_stop", "args": {"id": "b", "by": -1}},
            "later": {"title": "▼ LATER", "command": "plan_move_stop", "args": {"id": "b", "by": 1}},
            "remove": {"title": "REMOVE", "command": "plan_remove_stop", "args": {"id": "b"}}})"},
        {"c", 1, "10:00 ■ night", R"({"name": "Grenoble", "id": "c", "stepper": null,
            "toggles": [{"title": "NOT A NIGHT", "command": "plan_night", "args": {"id": "c"}}],
            "earlier": {"title": "▲ EARLIER", "command": "plan_move_stop", "args": {"id": "c", "by": -1}},
            "later": {"title": "▼ LATER", "command": "plan_move_stop", "args": {"id": "c", "by": 1}},
            "remove": {"title": "REMOVE", "command": "plan_remove_stop", "args": {"id": "c"}}})"},
        {"d", 2, "08:30 ○ passes through", R"({"name": "Fréjus", "id": "d", "stepper": null,
            "toggles": [{"title": "END THE DAY HERE", "command": "plan_night", "args": {"id": "d"}},
                        {"title": "STOP HERE", "command": "plan_through", "args": {"id": "d"}}],
            "earlier": {"title": "▲ EARLIER", "command": "plan_move_stop", "args": {"id": "d", "by": -1}},
            "later": {"title": "▼ LATER", "command": "plan_move_stop", "args": {"id": "d", "by": 1}},
            "remove": {"title": "REMOVE", "command": "plan_remove_stop", "args": {"id": "d"}}})"},
        {"e", 2, "09:20 ■ arrive", R"({"name": "Turin", "id": "e", "stepper": null,
            "toggles": [],
            "earlier": {"title": "▲ EARLIER", "command": "plan_move_stop", "args": {"id": "e", "by": -1}},
            "later": null,
            "remove": {"title": "REMOVE", "command": "plan_remove_stop", "args": {"id": "e"}}})"},
    };
    open(alps_trip());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The editor shows inside a visit's row, and only the selected day has rows, so the day
        // has to be set along with the stop.
        model.planner.selected_day = c.day;
        model.planner.editing_stop = c.id;
        // Kept in a named value because the pointers to the visits and to the row reach into it
        // until the end of the loop body.
        const JsonValue plan = build_planner_panel_view(model);
        const JsonValue* visits = day_row(plan, c.day - 1).find("visits");
        ASSERT_TRUE(visits && visits->as_array());
        const JsonValue* row = nullptr;
        for (const JsonValue& visit : *visits->as_array()) {
            if (*visit.find("id") == JsonValue(c.id)) row = &visit;
        }
        // Stops here if the id is not on the selected day; the lambda below goes through this
        // pointer.
        ASSERT_TRUE(row);
        const auto text = [&](const char* key) {
            return std::get<std::string>(row->find(key)->data);
        };
        EXPECT_EQ(fmt::format("{} {} {}", text("time"), text("mark"), text("what")), c.row);
        EXPECT_EQ(*row->find("editing"), JsonValue(true));
        EXPECT_JSON_EQ(*row->find("editor"), c.editor);
    }
}

// A leg without seconds is a straight line: its length counts, but there is no driving time and
// nothing to drag.
TEST_F(PlanView, StraightLegsWithoutAMapHaveNoTimesAndNoPieces) {
    core::Trip trip;
    trip.id = "t";
    trip.name = "Straight";
    trip.leave_at = 450;
    trip.stops = {stop("a", "Here", 45.0, 7.0), stop("b", "There", 45.0, 7.1),
                  stop("c", "Beyond", 45.0, 7.2)};
    trip.legs = {leg(trip.stops[0], trip.stops[1], 3865.5, std::nullopt),
                 leg(trip.stops[1], trip.stops[2], 4000, std::nullopt)};
    open(trip);
    const JsonValue plan = build_planner_panel_view(model);
    const JsonValue& view = *plan.find("trip");
    // 3865.5 m and 4000 m make 7.8655 km, shown as 7.9 because distances under 10 km have one
    // decimal. The hours are a dash, not 0:00, since the time is unknown.
    EXPECT_JSON_EQ(*view.find("figures"), R"([{"value": "7.9", "label": "KM"},
        {"value": "1", "label": "DAY"}, {"value": "–", "label": "HOURS DRIVING"}])");
    // No first day is set, so the subline has no date in front.
    EXPECT_EQ(*view.find("subline"), JsonValue("NO MAP: STRAIGHT LINES"));
    const JsonValue& day = day_row(plan, 0);
    EXPECT_EQ(*day.find("note"), JsonValue("no driving time: not along roads"));
    EXPECT_EQ(*day.find("unit"), JsonValue("KM, STRAIGHT"));
    EXPECT_EQ(*day.find("title"), JsonValue("\u2068Here\u2069 → \u2068Beyond\u2069"));
    EXPECT_TRUE(collect_selected_day_line_pieces(model).empty());
    // The notice is there although a trip is open: no map at all matters more to an open trip than
    // to the list.
    EXPECT_EQ(*plan.find("mapNotice")->find("kind"), JsonValue("none"));

    const auto caption = describe_selected_plan_day(model);
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->title, "Straight");
    EXPECT_EQ(caption->text,
              "\u2068Here\u2069 → \u2068Beyond\u2069. Straight lines: there is no map to route on, "
              "so the distance is "
              "rough and there are no times. The GPS finds the roads.");
    EXPECT_FALSE(caption->driving);
    // The caption keeps the exact distance; rounding is left to the text.
    EXPECT_DOUBLE_EQ(*caption->km, 7.8655);

    // A stretch whose leg is still being worked out.
    model.planner.trips[0].legs.pop_back();
    const JsonValue again = build_planner_panel_view(model);
    EXPECT_EQ(*day_row(again, 0).find("note"), JsonValue("working out the roads…"));
    EXPECT_EQ(describe_selected_plan_day(model)->text,
              "\u2068Here\u2069 → \u2068Beyond\u2069. Working out the roads…");
}

// Goes from no stop to one stop, the two states in which there is no stretch yet, so no day
// either.
TEST_F(PlanView, TripWithFewerThanTwoStops) {
    core::Trip trip;
    trip.id = "t";
    trip.name = "Just begun";
    trip.first_day = "2024-06-03";
    open(trip);
    EXPECT_JSON_EQ(*build_planner_panel_view(model).find("trip")->find("first"),
                   R"({"title": "CLICK THE MAP WHERE THE TRIP STARTS",
        "text": "Each click on the map adds a place, in the order you click. Name them, say how long you stay, and end a day at any of them.",
        "only": null})");
    // With no stop there is nothing to describe, so the caption is absent and not just empty.
    EXPECT_FALSE(describe_selected_plan_day(model));

    // The stop goes into the model's trip; the local one was copied when it was opened.
    model.planner.trips[0].stops.push_back(stop("s", "Start", 45, 7));
    const JsonValue view = *build_planner_panel_view(model).find("trip");
    // One stop makes no day, so the count is 0. The distance is a dash, while the driving time is
    // 0:00, because no leg lacks its time.
    EXPECT_JSON_EQ(*view.find("figures"), R"([{"value": "–", "label": "KM"},
        {"value": "0", "label": "DAYS"}, {"value": "0:00", "label": "HOURS DRIVING"}])");
    EXPECT_EQ(*view.find("subline"), JsonValue("MON 3 JUN · NO MAP: STRAIGHT LINES"));
    // A single place is no track to save, so the button is left out, and the days are an empty
    // list, not null.
    EXPECT_EQ(*view.find("saveGPX"), JsonValue());
    EXPECT_EQ(*view.find("days"), JsonValue(JsonValue::Array{}));
    EXPECT_JSON_EQ(*view.find("first"), R"({"title": "NOW CLICK WHERE IT GOES",
        "text": "\u2068Start\u2069 is the start. The next click is where the trip goes; keep clicking to add places on the way.",
        "only": {"name": "Start", "remove": {"title": "REMOVE", "command": "plan_remove_stop", "args": {"id": "s"}}}})");
    const auto caption = describe_selected_plan_day(model);
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->title, "Just begun");
    EXPECT_EQ(caption->text,
              "The trip starts at \u2068Start\u2069. Click the map where it goes next.");
    // The mark holds the plain name without isolate marks; those belong to running text.
    EXPECT_EQ(caption->marks, (std::vector<CaptionMark>{{"Start", 45, 7, false}}));
    // The row's delete button carries a question to confirm, and the question repeats the command
    // and the id, so the confirmed action stands complete on its own.
    EXPECT_JSON_EQ(build_trip_list_rows(model.planner.trips), R"([{"id": "t", "name": "Just begun",
        "note": "1 place · from Mon 3 Jun", "km": "–",
        "open": {"title": "", "command": "plan_open", "args": {"id": "t"}},
        "delete": {"title": "DELETE", "command": "plan_delete_trip", "args": {"id": "t"},
            "confirm": {"title": "Delete the trip \u2068Just begun\u2069?",
                "text": "Its places and days go. Routes already on the list to send or on the GPS stay.",
                "ok": "Delete the Trip", "command": "plan_delete_trip", "args": {"id": "t"}}}}])");
}

// The path is shown in full as it is stored, but the sentence about leaving the folder drops the
// prefix in front of it. The sentence about Downloads appears for a folder written in capitals
// too.
TEST_F(PlanView, KeepQuestionNamesTheFolderWithoutItsVerbatimPrefix) {
    const core::PlanningMap map{"m",           "Alps", R"(\\?\/home/ann/DOWNLOADS/alps.img)",
                                2'345'678'901, false,  false};
    // The question holds its own map. The list of planning maps is empty here, so the texts cannot
    // come from there.
    model.planner.keep_question = KeepMapQuestion{map};
    EXPECT_JSON_EQ(*build_planner_panel_view(model).find("keep"), R"({"name": "Alps",
        "intro": "\u2068Alps\u2069 is ready to plan on. The planner reads the roads from this file every time you plan:",
        "size": "THE MAP FILE · 2.35 GB", "path": "\\\\?\\/home/ann/DOWNLOADS/alps.img",
        "warn": "If this file is deleted, renamed or moved, planning along the roads stops working",
        "warnRest": " until you add the map again. Downloads is a folder that gets tidied.",
        "moveTitle": "Move it to the app's Maps folder",
        "moveNote": "It leaves /home/ann/DOWNLOADS and is kept in the app's own Maps folder. Nothing is stored twice.",
        "leaveTitle": "Leave it where it is", "leaveNote": "I will keep the file there myself.",
        "fine": "Sending the map to the GPS does not need the file afterwards; planning does."})");

    // Sizes count in thousands, not in 1024s, and a negative size reads as zero. The unit is
    // chosen before rounding: 999,999 bytes is still under a million, so it becomes "1000 KB" and
    // not "1.0 MB". KB has no decimals, MB has one and GB two.
    const struct {
        std::int64_t bytes;
        const char* size;
    } sizes[] = {{-5, "0 KB"},         {0, "0 KB"},           {499, "0 KB"},
                 {999'999, "1000 KB"}, {1'500'000, "1.5 MB"}, {2'345'678'901, "2.35 GB"}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.bytes);
        model.planner.keep_question =
            KeepMapQuestion{{"m", "Alps", "alps.img", size.bytes, false, false}};
        const JsonValue keep = *build_planner_panel_view(model).find("keep");
        EXPECT_EQ(*keep.find("size"), JsonValue(fmt::format("THE MAP FILE · {}", size.size)));
        // No parent folder: an empty folder wherever the texts name it.
        EXPECT_EQ(*keep.find("warnRest"), JsonValue(" until you add the map again."));
        // The two spaces are where the folder's name would stand; the sentence is the same
        // otherwise.
        EXPECT_EQ(*keep.find("moveNote"),
                  JsonValue("It leaves  and is kept in the app's own Maps folder. Nothing is "
                            "stored twice."));
    }
}

// Follows one map through the list of trips: the buttons it has, the reason given when its format
// cannot be used, and what removing it does to its file.
TEST_F(PlanView, MapObjectOfTheTripListTellsWhyAMapCannotBeUsed) {
    // The false leaves the question of keeping the file open, so the map object has a KEEP IT
    // button. The reference stays good because no other map is added in this test.
    core::PlanningMap& map = plan_on_map("Topo", false);
    const std::string folder = temp.path().string();
    const std::string menu = pretty(build_planner_map_menu(model, "ANOTHER MAP…"));
    const JsonValue plan = build_planner_panel_view(model);
    // The question is still open, yet no notice shows while the list of trips is on screen.
    EXPECT_EQ(*plan.find("mapNotice"), JsonValue());
    EXPECT_JSON_EQ(*plan.find("trips")->find("map"), fmt::format(R"({{
        "title": "THE MAP TO PLAN ON", "name": "Topo", "path": "{0}/Topo.img", "unusable": null,
        "keep": {{"title": "KEEP IT…", "command": "plan_keep_ask", "args": {{}}}},
        "another": {{"title": "ANOTHER MAP…", "command": "plan_choose_map", "args": {{}}}},
        "menu": {1},
        "remove": {{"title": "REMOVE", "command": "plan_remove_map", "args": {{}},
            "confirm": {{"title": "Stop planning on \u2068Topo\u2069?",
                "text": "Its file stays in {0}. Trips keep the roads already worked out.",
                "ok": "Remove", "command": "plan_remove_map", "args": {{}}}}}}}})",
                                                                 folder, menu));

    // A map whose kind has not been found out yet is treated like an ordinary one: no reason is
    // given. The other two kinds each have their own text.
    const struct {
        std::optional<roads::MapKind> kind;
        JsonValue unusable;
    } cases[] = {
        {std::nullopt, JsonValue()},
        {roads::MapKind::Ordinary, JsonValue()},
        {roads::MapKind::NtFormat,
         JsonValue("In Garmin's newer NT format, which the planner cannot read: it cannot work out "
                   "roads on it, draw it or search it. Choose another under ANOTHER MAP….")},
        {roads::MapKind::Locked,
         JsonValue("A locked Garmin map: Garmin encrypts its own maps for one GPS, so the planner "
                   "cannot work out roads on it, draw it or search it. Choose another under "
                   "ANOTHER MAP…, such as Tracks4Africa or an OpenStreetMap map.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(pretty(c.unusable));
        // The status is kept by the map's path. Clearing it first is what makes the case without a
        // kind a map not looked at yet.
        model.planner.map_status.clear();
        if (c.kind) model.planner.map_status[map.path] = *c.kind;
        EXPECT_EQ(*build_planner_panel_view(model).find("trips")->find("map")->find("unusable"),
                  c.unusable);
    }

    // The keep notice shows only while a trip is open.
    open(alps_trip());
    EXPECT_JSON_EQ(*build_planner_panel_view(model).find("mapNotice"), fmt::format(R"({{
        "kind": "keep",
        "text": "Planning reads Topo.img from {}. Keep it there, or let the app keep it.",
        "keep": {{"title": "KEEP IT…", "command": "plan_keep_ask", "args": {{}}}}}})",
                                                                                   folder));

    // The text on removal depends on where the file is: outside the app's folder it stays, inside
    // it goes to the Recycle Bin. Closing the trip brings the list, and with it this question,
    // back.
    map.in_app_folder = true;
    model.planner.open_trip.reset();
    EXPECT_EQ(*build_planner_panel_view(model)
                   .find("trips")
                   ->find("map")
                   ->find("remove")
                   ->find("confirm")
                   ->find("text"),
              JsonValue("Its file is in the app's Maps folder; it goes to the Recycle Bin, from "
                        "where it can be put back. Trips keep the roads already worked out."));
}

// The map stays in the list and stays the one planned on; only its file is missing. Legs already
// worked out keep their times, so the day is still described in full.
TEST_F(PlanView, MapWhoseFileWentAway) {
    core::PlanningMap& map = plan_on_map("Alps");
    // The file was there when the map was added; taking it away now is what turns the notice to
    // "gone".
    std::filesystem::remove(map.path);
    model.planner.drawn_map = DrawnMapInfo{"Alps", "k1", {}};
    open(alps_trip());
    const JsonValue plan = build_planner_panel_view(model);
    EXPECT_JSON_EQ(*plan.find("mapNotice"), fmt::format(R"({{"kind": "gone",
        "title": "THE MAP FILE HAS GONE", "file": "Alps.img",
        "text": " is no longer in {}. Days already worked out keep their roads; a new or changed day is a straight line until it is back.",
        "find": {{"title": "FIND THE FILE…", "command": "plan_choose_map", "args": {{}}}},
        "again": {{"title": "ADD THE MAP AGAIN", "command": "plan_choose_map", "args": {{}}}}}})",
                                                        temp.path().string()));
    // The name of the map stays in the subline, and warnSubline goes true so that the missing file
    // stands out.
    EXPECT_EQ(*plan.find("trip")->find("subline"),
              JsonValue("MON 3 JUN – TUE 4 JUN · \u2068ALPS\u2069 · MAP FILE NOT FOUND"));
    EXPECT_EQ(*plan.find("trip")->find("warnSubline"), JsonValue(true));
    // The search panel depends on the drawn map, not on the file: it is still offered here.
    EXPECT_JSON_EQ(*plan.find("garmin"), R"({"name": "Alps", "key": "k1", "categories": [],
        "hidden": [], "search": "FIND A PLACE ON \u2068ALPS\u2069"})");
    // A routed day keeps its times; its text says where it was worked out.
    EXPECT_EQ(describe_selected_plan_day(model)->text,
              "\u2068Lyon\u2069 → \u2068Grenoble\u2069. Leave 07:30, 30 min in \u2068Vienne\u2069, "
              "arrive 10:00: 2 h 00 of "
              "driving, worked out on \u2068Alps\u2069.");

    // An open trip that is no longer in the list shows the list, never enlarged.
    model.planner.plan_map = "gone";
    model.planner.enlarged = true;
    model.planner.open_trip = "deleted";
    const JsonValue list = build_planner_panel_view(model);
    EXPECT_EQ(*list.find("enlarged"), JsonValue(false));
    EXPECT_EQ(*list.find("trip"), JsonValue());
    EXPECT_EQ(*list.find("settings"), JsonValue());
    // The plan's map id now matches no map in the list. That counts as having no map, not as a map
    // whose file has gone, and the search field falls back to wording without a name.
    EXPECT_EQ(*list.find("mapNotice")->find("kind"), JsonValue("none"));
    EXPECT_EQ(*list.find("garmin")->find("search"), JsonValue("FIND A PLACE ON THE MAP"));
}

// Tells the same trip as two days and then as one, with the words and figures that follow from
// each.
TEST_F(PlanView, SelectedDayIsToldInWords) {
    core::Trip trip = alps_trip();
    open(trip, 2);
    auto caption = describe_selected_plan_day(model);
    ASSERT_TRUE(caption);
    // The title is made of the day's number and date because the trip has more than one day and a
    // first day.
    EXPECT_EQ(caption->title, "Day 2 · Tue 4 Jun");
    // The through stop and stops without a stay add nothing between leaving and arriving.
    EXPECT_EQ(caption->text,
              "\u2068Grenoble\u2069 → \u2068Turin\u2069. Leave 07:30, arrive 09:20: 1 h 50 "
              "of driving.");
    EXPECT_EQ(caption->driving, "1:50");
    // The caption has 152.4 where the day's row shows 152, since texts from 10 km up drop the
    // decimals.
    EXPECT_DOUBLE_EQ(*caption->km, 152.4);
    EXPECT_EQ(caption->marks.size(), 3u);
    EXPECT_TRUE(caption->marks[1].through);
    // The days not selected are handed over as separate lines with a short name each, apart from
    // the selected day's own line.
    ASSERT_EQ(caption->other_lines.size(), 1u);
    EXPECT_EQ(caption->other_lines[0].name, "DAY 1");
    EXPECT_EQ(caption->line.size(), 3u);

    // A day arriving after midnight, in a trip without a first day: one day, the trip's name.
    model.planner.trips[0].first_day.reset();
    model.planner.trips[0].leave_at = 22 * 60;
    // Stop 2 is Grenoble, the trip's only night. Without it the two days run together into one
    // from Lyon to Turin.
    model.planner.trips[0].stops[2].night = false;
    caption = describe_selected_plan_day(model);
    EXPECT_EQ(caption->title, "Alps run");
    // Leaving at 22:00, 30 minutes in Vienne and 3 h 50 of driving come to 26:20, which is written
    // as 02:20 with +1 for the next day.
    EXPECT_EQ(caption->text,
              "\u2068Lyon\u2069 → \u2068Turin\u2069. Leave 22:00, 30 min in \u2068Vienne\u2069, "
              "arrive 02:20 +1: 3 h "
              "50 of "
              "driving.");
    EXPECT_EQ(*day_row(build_planner_panel_view(model), 0).find("note"),
              JsonValue("22:00–02:20 +1 · 3 h 50 driving"));
}

// Puts difficult names in the place of Grenoble and checks that they stay between the isolate
// marks in both the caption and the day's title, with the words after them unchanged.
TEST_F(PlanView, ANameNeverTurnsTheDaysWordsAround) {
    struct Case {
        std::string label;
        std::string name;
        std::string shown;
    };
    // The controls inside a name are not stripped; the marks around it confine them. The long name
    // is cut to 60 characters, and the ellipsis goes before the closing mark so that it belongs to
    // the name.
    const Case cases[] = {
        {"right-to-left override", "Camp\u202Eabc", "\u2068Camp\u202Eabc\u2069"},
        {"right-to-left mark", "Camp\u200F", "\u2068Camp\u200F\u2069"},
        {"Arabic", "\u0645\u062E\u064A\u0645", "\u2068\u0645\u062E\u064A\u0645\u2069"},
        {"Hebrew", "\u05DE\u05D7\u05E0\u05D4", "\u2068\u05DE\u05D7\u05E0\u05D4\u2069"},
        {"emoji", "\U0001F3D5 Camp", "\u2068\U0001F3D5 Camp\u2069"},
        {"64 KiB", std::string(64 * 1024, 'x'), "\u2068" + std::string(60, 'x') + "\u2026\u2069"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        core::Trip trip = alps_trip();
        for (core::TripStop& stop : trip.stops) {
            if (stop.name == "Grenoble") stop.name = c.name;
        }
        // Opening appends a trip with the same id, so without this the trip of the case before
        // would still be first in the list and be the one found.
        model.planner.trips.clear();
        open(trip, 2);
        const auto caption = describe_selected_plan_day(model);
        ASSERT_TRUE(caption);
        EXPECT_EQ(caption->text, c.shown +
                                     " → \u2068Turin\u2069. Leave 07:30, arrive 09:20: 1 h 50 "
                                     "of driving.");
        EXPECT_EQ(*day_row(build_planner_panel_view(model), 1).find("title"),
                  JsonValue(c.shown + " → \u2068Turin\u2069"));
        // The pin and the trip keep the whole name.
        EXPECT_EQ(caption->marks.front().name, c.name);
        EXPECT_EQ(model.planner.trips[0].stops[2].name, c.name);
    }
}

// The search field's "FIND A PLACE ON {map}" sets the map's name in isolated and cut with an
// ellipsis inside the marks, whichever way it is written.
TEST_F(PlanView, TheSearchFieldNamesTheMapIsolated) {
    // Longer than the 60 characters that are shown. The name is set in capitals as well, so the
    // expected text has 60 capital L's; Arabic has no capitals and stays as it is.
    const std::string long_name(90, 'l');
    const std::pair<std::string, std::string> cases[] = {
        {"\u0631\u062d\u0644\u0629 \u0627\u0644\u0634\u0645\u0627\u0644",
         "\u2068\u0631\u062d\u0644\u0629 \u0627\u0644\u0634\u0645\u0627\u0644\u2069"},
        {"2025 \u2014 \u0631\u062d\u0644\u0629 Alps",
         "\u2068"
         "2025 \u2014 \u0631\u062d\u0644\u0629 ALPS\u2069"},
        {long_name, "\u2068" + std::string(60, 'L') + "\u2026\u2069"},
    };
    for (const auto& [name, shown] : cases) {
        SCOPED_TRACE(name);
        // The helper gives the same id to whatever map it adds, so the map of the case before has
        // to go first.
        model.planner.planning_maps.clear();
        plan_on_map(name);
        model.planner.drawn_map = DrawnMapInfo{name, "k1", {}};
        EXPECT_EQ(*build_planner_panel_view(model).find("garmin")->find("search"),
                  JsonValue("FIND A PLACE ON " + shown));
    }
}

// The number of decimals is chosen from the distance before rounding: 9.96 is under 10 and becomes
// "10.0", while 10.4 becomes "10".
TEST_F(PlanView, DistanceTexts) {
    const struct {
        double km;
        const char* text;
    } cases[] = {{0, "0.0"}, {9.96, "10.0"}, {10.4, "10"}, {1234.6, "1235"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.km);
        EXPECT_EQ(plan_distance_text(c.km), c.text);
    }
}

// Uses three variants of one trip: two days with an untimed leg, a single day without a date, and
// a trip with no stops.
TEST_F(PlanView, TripListAndSendBar) {
    core::Trip straight = alps_trip();
    straight.id = "s";
    // The last leg loses its time but keeps its length, so the row still shows 277 km while its
    // note gives no driving time.
    straight.legs[3].seconds.reset();
    core::Trip one_day = alps_trip();
    one_day.id = "o";
    one_day.first_day.reset();
    // Takes away the only night, which leaves one day. The first day is unset too, so the note has
    // no date.
    one_day.stops[2].night = false;
    core::Trip empty;
    empty.id = "e";
    empty.name = "Empty";
    const JsonValue rows = build_trip_list_rows(std::vector{straight, one_day, empty});
    const auto row_text = [&](std::size_t i, const char* key) {
        return std::get<std::string>(rows.as_array()->at(i).find(key)->data);
    };
    EXPECT_EQ(row_text(0, "note"), "2 days · from Mon 3 Jun");
    EXPECT_EQ(row_text(0, "km"), "277");
    EXPECT_EQ(row_text(1, "note"), "1 day · 3 h 50 driving");
    EXPECT_EQ(row_text(2, "note"), "no places yet");
    EXPECT_EQ(row_text(2, "km"), "–");
    EXPECT_EQ(build_trip_list_rows({}), JsonValue(JsonValue::Array{}));

    // Both trips are in the list, and the bar speaks of the open one alone: first the single day,
    // then, once the id is switched, the two days.
    model.planner.trips.push_back(straight);
    open(one_day);
    EXPECT_EQ(*build_plan_send_bar(model).find("bar")->find("title"),
              JsonValue("PUT THE DAY IN TO SEND"));
    EXPECT_JSON_EQ(*build_plan_send_bar(model).find("notes"),
                   R"([{"signal": false, "text": "it becomes a route, with its stops"}])");
    model.planner.open_trip = "s";
    // While roads are being worked out the title changes, but the button stays enabled and the
    // note stays the same.
    model.planner.routing = true;
    EXPECT_JSON_EQ(build_plan_send_bar(model), R"({
        "bar": {"kind": "send", "title": "WORKING OUT THE ROADS…", "enabled": true,
                "action": {"command": "plan_to_send", "args": {}}},
        "notes": [{"signal": false, "text": "each day becomes a route, with its stops"}]})");
}

// A piece is a stretch of the selected day whose leg has a time; only such a stretch follows
// roads.
TEST_F(PlanView, PiecesOfTheSelectedDayAreItsTimedLegs) {
    core::Trip trip = alps_trip();
    // Leg 3 runs from Fréjus to Turin, so of day 2's two stretches only Grenoble to Fréjus is
    // left.
    trip.legs[3].seconds.reset();
    open(trip, 2);
    const std::vector<DayLinePiece> pieces = collect_selected_day_line_pieces(model);
    ASSERT_EQ(pieces.size(), 1u);
    // Counts in the stops of the whole trip, not of the day: Grenoble is the first stop of day 2
    // but has index 2 in the trip.
    EXPECT_EQ(pieces[0].after, 2u);
    EXPECT_EQ(pieces[0].from.id, "c");
    EXPECT_EQ(pieces[0].to.id, "d");
    EXPECT_EQ(pieces[0].line, (std::vector<core::Position>{{45.19, 5.72}, {45.1, 6.7}}));
    // A selected day past the last one is read as the first.
    model.planner.selected_day = 9;
    // Two pieces mean day 1, Lyon to Vienne and Vienne to Grenoble; day 2 would give only one
    // here.
    EXPECT_EQ(collect_selected_day_line_pieces(model).size(), 2u);
}

}  // namespace
}  // namespace tarnwick::app
