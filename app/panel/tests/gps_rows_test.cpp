/*
 * Checks the text and flags of the rows a panel shows for a GPS: planner routes, files, maps and
 * deleted trips, along with the wording of distances and of the folder a new map goes into. Model
 * items go through the build functions, which give RowView values. make_row then turns a view into
 * JSON, and the tests compare its fields. The row builders also read the fixture's model, so a
 * test sets the device class, storages, ticks or outbox first and builds the row afterwards.
 * Larger tests run tables of cases against that one model, so what a case changes must be set
 * again for the next.
 */
#include "app/panel/gps_rows.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/panel/figure_texts.hpp"
#include "app/panel/panel_state.hpp"
#include "app/panel/state_push.hpp"
#include "app/panel/tests/gps_test_model.hpp"
#include "app/panel/to_send_page.hpp"

namespace tarnwick::app {
namespace {

using core::JsonValue;
using testing::checked_route;
using testing::file_item;
using testing::map_file;
using testing::route_check;
using testing::text_in;

// GoogleTest builds a new fixture for each TEST_F, so changes to the inherited model last for one
// test but build up within it.
class GpsRows : public ::testing::Test, public testing::GpsModel {
  protected:
    // Wraps the single route in a one-element span, because the builder takes a list. rows.at(0)
    // throws if the builder gives no row, so the test fails cleanly instead of reading past the
    // end.
    JsonValue planner_row(const RoutePlannerRoute& route) {
        std::vector<RowView> rows = build_route_planner_rows(std::span(&route, 1), model);
        return make_row(std::move(rows.at(0)));
    }
    // The row is built from the model as it stands at the call. Tests rely on this: they call it
    // again with the same item after changing a storage and expect a new note.
    JsonValue file_row(const GpsFileItem& item) {
        std::vector<RowView> rows = build_gps_file_rows(std::span(&item, 1), model);
        return make_row(std::move(rows.at(0)));
    }
    JsonValue map_row(const GpsMapItem& map) {
        std::vector<RowView> rows = build_gps_map_rows(std::span(&map, 1), model);
        return make_row(std::move(rows.at(0)));
    }
};

// The parts of a row a table of cases compares, as one line.
std::string planner_row_look(const JsonValue& row) {
    // The first three fields are printed as JSON and the note as plain text. A null tag therefore
    // reads null without quotes, which sets it apart from a tag whose text is empty or is the word
    // itself.
    return fmt::format("{} {} {} | {}", state_json_text(*row.find("tag")),
                       state_json_text(*row.find("tagSignal")), state_json_text(*row.find("glyph")),
                       text_in(row.find("note")));
}

TEST(GpsKmText, OneDecimalBelowTenElseWholeHalvesAwayFromZero) {
    // The quarters are exact in binary, so 0.25 and 8.25 are true halves: rounding to even would
    // give 0.2 and 8.2. In the same way 10.5 must give 11, not 10. The number of decimals is
    // chosen before rounding, so 9.96 is still below ten and reads "10.0", while 10 itself reads
    // "10".
    const std::pair<double, std::string_view> cases[] = {
        {0, "0.0"}, {0.25, "0.3"}, {8.25, "8.3"}, {9.94, "9.9"},    {9.96, "10.0"},
        {10, "10"}, {10.4, "10"},  {10.5, "11"},  {1234.6, "1235"},
    };
    for (const auto& [km, text] : cases)
        EXPECT_EQ(km_text(km), text) << km;
}

TEST_F(GpsRows, RouteCheckClassesAndNotes) {
    struct Case {
        std::string_view what;
        RoutePlannerRoute route;
        std::string_view look;
    };
    // Both lengths are 50 km, so only the 5.01 km distance can put the route off the line. A
    // worst_pin of zero leaves out the worst stretch; any positive value gives the same stretch,
    // with the 7 that the notes show as "worst at pin 7".
    const auto off_line = [](double worst_pin, std::size_t leaves) {
        core::RouteCheck check = route_check(50, 50, 5.01);
        if (worst_pin > 0) check.worst_stretch = core::RouteStretch{7, 10, 14};
        check.off_line.resize(leaves);
        return check;
    };
    // Takes the route by value, changes that copy and returns it, so a variation can be written
    // inside the table's initialiser.
    const auto with = [](RoutePlannerRoute route, auto change) {
        change(route);
        return route;
    };
    // The first five cases keep the distance at 0.3 km and vary the extra length. On 100 km, 2 km
    // longer still matches but 2.5 km is only close. On 20 km, two per cent would be 0.4 km, yet
    // 20.9 matches because 1 km is allowed; 22.9 is close within the 3 km allowance, and 23.1 is
    // off the line.
    const Case cases[] = {
        {"0.3 km, 2 km longer on 100 km: within 2 %",
         checked_route("A", 102, route_check(100, 102, 0.3)),
         R"("ON YOUR LINE" false "checkmark" | matches your line, 100 km)"},
        {"0.3 km, 2.5 km longer on 100 km", checked_route("A", 102.5, route_check(100, 102.5, 0.3)),
         R"("CLOSE" false "checkmark" | within 0.3 km of your line · planned 100 km)"},
        {"20 km: 1 km allowed on the line", checked_route("A", 20.9, route_check(20, 20.9, 0.3)),
         R"("ON YOUR LINE" false "checkmark" | matches your line, 20 km)"},
        {"20 km: 3 km allowed when close", checked_route("A", 22.9, route_check(20, 22.9, 0.3)),
         R"("CLOSE" false "checkmark" | within 0.3 km of your line · planned 20 km)"},
        {"20 km: more than 3 km longer", checked_route("A", 23.1, route_check(20, 23.1, 0.3)),
         R"("OFF YOUR LINE" true "warning" | planned 20 km)"},
        {"5.01 km away", checked_route("A", 50, off_line(0, 0)),
         R"("OFF YOUR LINE" true "warning" | planned 50 km)"},
        {"leaves the line with no strays kept", checked_route("A", 50, off_line(7, 2)),
         R"("OFF YOUR LINE" true "warning" | planned 50 km · worst at pin 7 · no road on the GPS)"},
        {"strays kept",
         with(checked_route("A", 50, off_line(0, 2)),
              [](RoutePlannerRoute& r) { r.stray_points.resize(1); }),
         R"("OFF YOUR LINE" true "warning" | planned 50 km)"},
        {"maps missing",
         with(checked_route("A", 50, off_line(7, 2)),
              [](RoutePlannerRoute& r) {
                  r.missing_maps = {"Alps.IMG", "Dolomites"};
              }),
         R"("OFF YOUR LINE" true "warning" | planned 50 km · worst at pin 7 · calculated )"
         R"(without )"
         "\u2068Alps\u2069, \u2068Dolomites\u2069"},
        {"corrected twice",
         with(checked_route("A", 50, off_line(0, 2)),
              [](RoutePlannerRoute& r) {
                  // A kept stray point is enough to take "no road on the GPS" out of the note,
                  // although the check still has two places off the line.
                  r.stray_points.resize(1);
                  // The null entry is what brings "no specialised map on the GPS" into the note.
                  r.map_sources.push_back(nullptr);
                  r.times_corrected = 2;
              }),
         R"("OFF YOUR LINE" true "warning" | planned 50 km · corrected twice · no specialised )"
         R"(map on the GPS)"},
        {"corrected three times, close, maps missing",
         with(checked_route("A", 50, route_check(50, 51, 1)),
              [](RoutePlannerRoute& r) {
                  // The lower-case ending is dropped as well. With everything set at once, this
                  // case also fixes the order of the parts: distance, planned length, missing
                  // maps, corrections, then the map remark.
                  r.missing_maps = {"Alps.img"};
                  r.map_sources.push_back(nullptr);
                  r.times_corrected = 3;
              }),
         R"("CLOSE" false "checkmark" | within 1.0 km of your line · planned 50 km · calculated )"
         R"(without )"
         "\u2068Alps\u2069"
         R"( · corrected 3 times · no specialised map on the GPS)"},
        {"no check", checked_route("A", 50, std::nullopt),
         R"(null false "checkmark" | 2 pins · calculated by the GPS)"},
        {"old",
         with(checked_route("A", 50, off_line(7, 2)),
              [](RoutePlannerRoute& r) { r.replaced_by = "A v2"; }),
         R"("OLD" false "clock" | replaced by )"
         "\u2068A v2\u2069"
         R"( · delete this trip on the GPS screen)"},
    };
    for (const Case& c : cases) {
        const JsonValue row = planner_row(c.route);
        EXPECT_EQ(planner_row_look(row), c.look) << c.what;
        // Only a replaced route is dimmed; one that is off its line is not. The locked help is the
        // same whatever the check says.
        EXPECT_EQ(*row.find("dimmed"), JsonValue(c.route.replaced_by.has_value())) << c.what;
        EXPECT_EQ(*row.find("lockedHelp"),
                  JsonValue("The GPS keeps this route in its own memory. Delete or rename it on "
                            "the GPS, in Apps → Route Planner."))
            << c.what;
    }
}

// Follows one route through three stages on the same model, so the order of the blocks matters:
// first a fix can be made, then the fixed copy is ready in the app, then it is on the GPS as a
// file.
TEST_F(GpsRows, FixStatesGiveTheButtonOrWhatIsLeftToDo) {
    store_named_line("Lake loop");
    // The GPS's route is 14 km against a planned 8 km and strays 6 km from the line, so it is far
    // enough off to be offered a fix.
    RoutePlannerRoute route = checked_route("Lake loop", 14, route_check(8, 14, 6));
    route.stray_points.resize(1);
    JsonValue row = planner_row(route);
    EXPECT_EQ(state_json_text(*row.find("action")),
              R"({"args":{"id":"planner-0-Lake loop"},"command":"stage_fix","title":"FIX"})");
    EXPECT_EQ(*row.find("standing"), JsonValue());

    // Once a "v2" of the route exists, the FIX button gives way to a standing text, since the trip
    // on the GPS has to be deleted there by hand. The action and the standing text are not shown
    // together.
    add_line_route("Lake loop v2");
    row = planner_row(route);
    EXPECT_EQ(*row.find("action"), JsonValue());
    EXPECT_EQ(*row.find("standing"), JsonValue("DELETE ON THE GPS SCREEN"));
    EXPECT_EQ(*row.find("note"),
              JsonValue("\u2068Lake loop v2\u2069 is ready · this trip has to go first, and only "
                        "the GPS "
                        "screen can delete it"));

    // Stands for the copy having been sent: it leaves the outbox and turns up among the GPS files
    // under the same name. The standing text then starts with SENT, and the note asks for a
    // re-send after the deletion.
    model.outbox_routes.clear();
    model.gps_files.push_back(
        file_item("f1-rte-0", "Lake loop v2.gpx", "Lake loop v2", GpsItemState::Waiting));
    row = planner_row(route);
    EXPECT_EQ(*row.find("standing"), JsonValue("SENT · DELETE ON THE GPS SCREEN"));
    EXPECT_EQ(*row.find("note"),
              JsonValue("\u2068Lake loop v2\u2069 is on the GPS as a file · delete this trip on "
                        "the GPS "
                        "screen, then re-send"));
}

TEST_F(GpsRows, FileItemNotesTagsAndGlyphs) {
    struct Case {
        std::string_view what;
        DeviceClass device;
        GpsFileItem item;
        bool ticked;
        // tag, glyph, note, tagSignal, dimmed, canRename
        std::string_view look;
    };
    const auto with = [](GpsFileItem item, auto change) {
        change(item);
        return item;
    };
    // The cases share this 12 km, 120 pin file and differ in state, so the "120 pins" in the notes
    // comes from here.
    const auto route = [&](GpsItemState state) {
        return file_item("f-rte-0", "a.gpx", "Ride", state, 12, 120);
    };
    const DeviceClass car = DeviceClass::FollowsImports;
    const DeviceClass lists = DeviceClass::ListsFiles;
    const DeviceClass watch = DeviceClass::Watch;
    // The same state reads differently by device. Waypoints are simply listed on one that lists
    // files, but wait for an import on a car GPS; a track is ignored by a car GPS but is a course
    // on a watch. The three skipped notes depend on what is known: a trip of the same name to
    // delete, extra pins to drop, or neither, which suggests a fresh name.
    const Case cases[] = {
        {"sent in three routes with its track", lists,
         with(route(GpsItemState::OnGps),
              [](GpsFileItem& i) {
                  i.parts = 3;
                  i.companions.resize(1);
              }),
         false,
         "ON THE GPS checkmark | 120 pins in 3 routes and the track to follow · on the GPS · "
         "\u2068a.gpx\u2069 | false false true"},
        {"one route", lists, route(GpsItemState::OnGps), false,
         "ON THE GPS checkmark | 120 pins · on the GPS · \u2068a.gpx\u2069 | false false true"},
        {"waiting", car, route(GpsItemState::Waiting), false,
         "WAITING hourglass | 120 pins · unplug the GPS to import | false false true"},
        {"skipped for a trip, with extra pins", car,
         with(route(GpsItemState::Skipped),
              [](GpsFileItem& i) {
                  i.replaces = "Ride";
                  // Extra pins are set along with the trip to show which one wins: the note names
                  // the trip and does not mention the pins.
                  i.extra_pins.resize(4);
              }),
         false,
         "SKIPPED warning | the GPS skipped it: delete the trip \u2068Ride\u2069 on the GPS "
         "screen, then "
         "re-send | true false true"},
        {"skipped", car, route(GpsItemState::Skipped), false,
         "SKIPPED warning | the GPS skipped it · re-send under a fresh name | true false true"},
        {"rejected", car,
         with(route(GpsItemState::Skipped), [](GpsFileItem& i) { i.extra_pins.resize(4); }), false,
         "SKIPPED warning | the GPS rejected it · re-send drops its 4 extra pins | true false "
         "true"},
        {"rejected, one extra pin", car,
         with(route(GpsItemState::Skipped), [](GpsFileItem& i) { i.extra_pins.resize(1); }), false,
         "SKIPPED warning | the GPS rejected it · re-send drops its 1 extra pin | true false "
         "true"},
        {"leftover of a deleted trip", car,
         with(route(GpsItemState::Leftover), [](GpsFileItem& i) { i.trip_deleted = true; }), false,
         "LEFTOVER checkmark | imported, then its trip was deleted on the GPS · leftover, safe "
         "to delete | false false false"},
        {"imported", car, route(GpsItemState::Leftover), false,
         "LEFTOVER checkmark | already imported · safe to delete | false false false"},
        {"track on a car GPS", car, route(GpsItemState::Track), false,
         "TRACK track | the GPS ignores tracks · \u2068a.gpx\u2069 | false true true"},
        {"track on a car GPS, ticked", car, route(GpsItemState::Track), true,
         "TRACK track | the GPS ignores tracks · \u2068a.gpx\u2069 | false false true"},
        {"track on a GPS that lists files", lists, route(GpsItemState::Track), false,
         "TRACK track | track · \u2068a.gpx\u2069 | false false true"},
        {"BaseCamp's", car, route(GpsItemState::Planner), false,
         "BASECAMP doc | 120 pins · BaseCamp's file · safe to delete | false false false"},
        {"waypoints on a GPS that lists files", lists, route(GpsItemState::Waypoints), false,
         "WAYPOINTS pin | waypoints · \u2068a.gpx\u2069 | false false false"},
        {"waypoints on a car GPS", car, route(GpsItemState::Waypoints), false,
         "WAITING pin | saved places · unplug the GPS to import | false false false"},
        {"course in NewFiles", watch,
         with(route(GpsItemState::OnGps), [](GpsFileItem& i) { i.file.id = "/NewFiles/a.fit"; }),
         false,
         "WAITING hourglass | waiting in NewFiles: the watch takes it in when unplugged · "
         "\u2068a.gpx\u2069 "
         "| false false false"},
        {"course taken in", watch, route(GpsItemState::OnGps), false,
         "COURSE checkmark | a course on the watch (Navigation → Courses) · \u2068a.gpx\u2069 | "
         "false false "
         "false"},
        {"track on a watch", watch, route(GpsItemState::Track), false,
         "COURSE track | a course on the watch (Navigation → Courses) · \u2068a.gpx\u2069 | "
         "false false "
         "false"},
    };
    model.gps_names = {"/NewFiles/a.fit"};
    for (const Case& c : cases) {
        // Device class and ticks are set afresh for each case because the model is shared. Without
        // the clear, the tick from the ticked track would stay in the set for the cases after it.
        model.device_class = c.device;
        model.ticked_files.clear();
        if (c.ticked) model.ticked_files.insert(c.item.key);
        const JsonValue row = file_row(c.item);
        EXPECT_EQ(fmt::format("{} {} | {} | {} {} {}", text_in(row.find("tag")),
                              text_in(row.find("glyph")), text_in(row.find("note")),
                              state_json_text(*row.find("tagSignal")),
                              state_json_text(*row.find("dimmed")),
                              state_json_text(*row.find("canRename"))),
                  c.look)
            << c.what;
        EXPECT_EQ(*row.find("ticked"), JsonValue(c.ticked)) << c.what;
        // Each of these files can be deleted, even those that cannot be renamed, such as courses
        // and waypoints. The GPS's own file is the exception, tested below.
        EXPECT_EQ(*row.find("canDelete"), JsonValue(true)) << c.what;
    }
}

TEST_F(GpsRows, FileItemDistanceStorageAndTheGpsOwnFile) {
    // Made without a length, so the distance is null rather than "0.0".
    const GpsFileItem stops = file_item("f-wpt", "a.gpx", "3 stops", GpsItemState::Waypoints);
    EXPECT_EQ(*file_row(stops).find("distance"), JsonValue());

    const GpsFileItem ride = file_item("f-rte-0", "a.gpx", "Ride", GpsItemState::Waiting, 9.96, 5);
    EXPECT_EQ(*file_row(ride).find("distance"), JsonValue("10.0"));
    EXPECT_EQ(*file_row(ride).find("note"), JsonValue("5 pins · unplug the GPS to import"));
    // A second storage makes the note say where the file is. With just one storage the place is
    // left out, as the check above shows.
    model.storages.push_back({"card", "SD Card", "GPX", "Map", 0, 0, false});
    EXPECT_EQ(*file_row(ride).find("note"),
              JsonValue("5 pins · unplug the GPS to import · on the \u2068Internal Storage\u2069"));
    // With no name to show, the whole "on the" part goes, so the note does not end in an empty
    // pair of isolates.
    model.storages.front().name.clear();
    EXPECT_EQ(*file_row(ride).find("note"), JsonValue("5 pins · unplug the GPS to import"));

    GpsFileItem current = file_item("c-trk-0", "Current.gpx", "Track", GpsItemState::Track);
    // The upper-case spelling shows that the GPS's own file is recognised whatever the case of its
    // name. It can be neither deleted nor renamed, but it can still be ticked to save a copy.
    current.file.name = "CURRENT.GPX";
    const JsonValue row = file_row(current);
    EXPECT_EQ(*row.find("canDelete"), JsonValue(false));
    EXPECT_EQ(*row.find("canRename"), JsonValue(false));
    EXPECT_EQ(*row.find("tickHelp"),
              JsonValue("Tick to save it as GPX. The GPS's own file is never deleted."));
    EXPECT_EQ(*row.find("lockedHelp"), JsonValue("The GPS's own file. This app leaves it alone."));
    EXPECT_EQ(*file_row(ride).find("tickHelp"),
              JsonValue("Tick to save or delete several at once"));
    EXPECT_EQ(*file_row(ride).find("lockedHelp"), JsonValue());
}

TEST_F(GpsRows, MapRows) {
    // Comparing the whole row also fixes its keys, their order and the nulls. The size appears in
    // two units: 734,003,200 bytes is 700 times 1,048,576, so the large figure is 700, while the
    // note counts in millions and says 734.0 MB.
    EXPECT_EQ(state_json_text(map_row(map_file("TopoFrance.IMG", 734'003'200))),
              R"({"action":null,"canDelete":true,"canRename":false,"canSave":true,"color":null,)"
              R"("day":null,"dimmed":false,"distance":"700","facts":null,"glyph":"map",)"
              R"("id":"/Garmin/TopoFrance.IMG","kind":"map","lockedHelp":null,)"
              R"("note":"734.0 MB · tick it in myMaps on the GPS","number":null,)"
              R"("selected":false,"standing":null,"tag":null,"tagSignal":false,"tickHelp":null,)"
              R"("ticked":null,"title":"TopoFrance","unit":"MB","weekday":null})");

    // The device class changes the advice in the note from myMaps to the GPS's map settings.
    model.device_class = DeviceClass::ListsFiles;
    model.storages.push_back({"card", "SD Card", "Garmin", "Garmin", 0, 0, false});
    // One byte short of a million stays in KB, and 999.999 rounds up to "1000 KB" instead of
    // moving on to "1.0 MB". The large figure is about 0.95 and is rounded to 1.
    const JsonValue small = map_row(map_file("Small.img", 999'999, "card"));
    EXPECT_EQ(
        *small.find("note"),
        JsonValue("1000 KB · turn it on in the GPS's map settings · on the \u2068SD Card\u2069"));
    EXPECT_EQ(*small.find("distance"), JsonValue("1"));

    // Recognised by its file name as the GPS's own map. It is dimmed and cannot be deleted, but
    // can still be saved.
    const JsonValue own = map_row(map_file("gmap3d.img", 52'428'800));
    EXPECT_EQ(*own.find("note"),
              JsonValue("52.4 MB · Garmin's own map · on the \u2068Internal Storage\u2069"));
    EXPECT_EQ(*own.find("dimmed"), JsonValue(true));
    EXPECT_EQ(*own.find("canDelete"), JsonValue(false));
    EXPECT_EQ(*own.find("canSave"), JsonValue(true));
    EXPECT_EQ(*own.find("lockedHelp"), JsonValue("Garmin's own map. This app leaves it alone."));
    // A card's map named like the GPS's own maps, but gmapsupp, is the user's.
    EXPECT_EQ(*map_row(map_file("gmapsupp.img", 1)).find("canDelete"), JsonValue(true));
}

TEST_F(GpsRows, DeletedTripsWithAndWithoutTheirLine) {
    // Only the first of the two names gets a stored line, and that line is where its distance
    // comes from.
    model.strays->store_line("Desert crossing", testing::line_track("Desert crossing", 3));
    const std::vector<std::string> names = {"Desert crossing", "Gone"};
    std::vector<RowView> rows = build_deleted_trip_rows(names, model);
    // An ASSERT, not an EXPECT, because the lines below index into rows and must not run if the
    // count is wrong.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(state_json_text(make_row(std::move(rows[0]))),
              R"({"action":{"args":{"base":"Desert crossing"},"command":"send_again",)"
              R"("title":"SEND AGAIN"},"canDelete":true,"canRename":false,"canSave":false,)"
              R"("color":null,"day":null,"dimmed":true,"distance":"2.0","facts":null,)"
              R"("glyph":"undo","id":"Desert crossing","kind":"deletedTrip","lockedHelp":null,)"
              R"("note":"no longer in Route Planner · send it again, or remove it from this )"
              R"(list","number":null,"selected":false,"standing":null,"tag":null,)"
              R"("tagSignal":false,"tickHelp":null,"ticked":null,"title":"Desert crossing",)"
              R"("unit":"KM","weekday":null})");
    const JsonValue gone = make_row(std::move(rows[1]));
    // Without a stored line the distance is null, yet the row still offers SEND AGAIN.
    EXPECT_EQ(*gone.find("distance"), JsonValue());
    EXPECT_EQ(*gone.find("action")->find("command"), JsonValue("send_again"));
}

TEST_F(GpsRows, TheMapFolderANewMapGoesInto) {
    const StorageSummary internal{"int", "Internal Storage", "GPX", std::nullopt, 0, 0, true};
    const StorageSummary card{"card", "SD Card", "GPX", std::nullopt, 0, 0, false};
    struct Case {
        std::vector<StorageSummary> storages;
        std::optional<std::string> destination;
        std::string_view text;
    };
    StorageSummary garmin = internal;
    garmin.maps_in = "garmin";
    StorageSummary card_maps = card;
    card_maps.maps_in = "Map";
    // With no destination the internal storage is used. The storage is named only when there is
    // more than one. A storage's own map folder comes first, with its spelling kept; a card
    // without one gets "Garmin" when the internal storage uses "garmin", and otherwise "Map". A
    // destination that matches no storage falls back to the bare "the Map folder", even though the
    // internal storage has a folder of its own.
    const Case cases[] = {
        {{}, std::nullopt, "the Map folder"},
        {{internal}, std::nullopt, "the Map folder"},
        {{garmin}, std::nullopt, "the garmin folder"},
        {{garmin, card}, std::nullopt, "the garmin folder on the \u2068Internal Storage\u2069"},
        {{garmin, card}, "card", "the Garmin folder on the \u2068SD Card\u2069"},
        {{internal, card_maps}, "card", "the Map folder on the \u2068SD Card\u2069"},
        {{internal, card}, "card", "the Map folder on the \u2068SD Card\u2069"},
        {{garmin, card}, "gone", "the Map folder"},
        {{card}, std::nullopt, "the Map folder"},
    };
    for (const Case& c : cases) {
        // Both fields are replaced as a whole, so no storage or destination carries over from the
        // case before.
        model.storages = c.storages;
        model.destination = c.destination;
        EXPECT_EQ(describe_gps_map_folder(model), c.text)
            << c.storages.size() << " " << c.destination.value_or("-");
    }
}

}  // namespace
}  // namespace tarnwick::app
