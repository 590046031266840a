/*
 * Checks the JSON of the page that lists what is on the connected GPS or watch, and of the footer
 * with its tick, delete and re-send tools. Each test fills the model inherited from the fixture,
 * calls a builder and compares the whole text or single keys. The page is built against a fixed
 * clock, while the footer needs the model alone. Sections are picked by position, so the indices
 * in a test depend on which sections its model brings up. Built values are snapshots: after a
 * change to the model the view has to be built again.
 */
#include "app/panel/gps_page.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/panel/state_push.hpp"
#include "app/panel/tests/gps_test_model.hpp"

namespace tarnwick::app {
namespace {

using core::JsonValue;
using testing::checked_route;
using testing::file_item;
using testing::map_file;
using testing::route_check;
using testing::text_in;
using testing::utc_time;

// The trip log fixture's year is behind `now`, so its title carries the year.
const LocalClock gps_test_clock{utc_time(2025, 6, 1, 12, 0), core::TimeZone::fixed_offset(60)};

// The leading :: picks GoogleTest's namespace; without it, testing inside tarnwick::app means the
// project's own test helpers, where GpsModel comes from.
class GpsPage : public ::testing::Test, public testing::GpsModel {
  protected:
    std::string page_text() { return state_json_text(build_on_gps_page(model, gps_test_clock)); }
    std::string footer_text() { return state_json_text(build_gps_footer(model)); }
    // Returns a copy, because the page it is taken from is a temporary that ends with the
    // statement. An index past the last section throws from at().
    JsonValue section(std::size_t n) {
        return build_on_gps_page(model, gps_test_clock).find("sections")->as_array()->at(n);
    }
    std::vector<std::string> section_titles() {
        // The page is held in a local so that the array stays alive while the loop walks it; a
        // temporary in the loop header could be gone before the first step.
        const JsonValue page = build_on_gps_page(model, gps_test_clock);
        std::vector<std::string> titles;
        for (const JsonValue& s : *page.find("sections")->as_array())
            titles.push_back(text_in(s.find("title")));
        return titles;
    }
    // The length is set on its own and not worked out from the two points, so a test can pick any
    // distance. The points supply the times: 08:32 to 10:47 UTC is 2 h 15 min, shown as 09:32
    // until 11:47 with the clock's offset of 60 minutes.
    void add_trip_log(std::string key, double km) {
        TripLogItem log;
        log.key = std::move(key);
        log.name = "Track";
        log.points = {{std::nullopt, 45, 6, utc_time(2024, 5, 3, 8, 32)},
                      {std::nullopt, 45.1, 6, utc_time(2024, 5, 3, 10, 47)}};
        log.length_km = km;
        model.trip_logs.push_back(std::move(log));
    }
};

// Fills the four sections of a car GPS at once and pins the full text, including section order, so
// a new key in a row or a reordered section shows up here first.
TEST_F(GpsPage, CarGpsWithRoutesFilesMapsAndATripLog) {
    model.storages.front().maps_in = "Garmin";
    needs_maps("Hill pass", {"TopoAlps.img"});
    store_named_line("Lake loop");

    // The three checks cover the three results: 0.2 km away is ON YOUR LINE, 1.26 km is CLOSE and
    // 6.2 km is OFF YOUR LINE. The first number is the planned length, 120.4 shown as 120 km, and
    // the second matches the route's own length of 121.
    RoutePlannerRoute coast = checked_route("Coast road", 121, route_check(120.4, 121, 0.2));
    // Halves round up in the expected text: 44.5 becomes 45, and the 8.25 planned for the next
    // route becomes 8.3. From 10 km on no decimal is shown.
    RoutePlannerRoute hill = checked_route("Hill pass", 44.5, route_check(42, 44.5, 1.26));
    // Keys carry the route's position in the list, so the second and third routes need their own;
    // the first row is expected under planner-0 without setting one.
    hill.key = "planner-1-Hill pass";
    hill.missing_maps = {"TopoAlps.img"};
    RoutePlannerRoute lake = checked_route("Lake loop", 14, route_check(8.25, 14, 6.2));
    lake.key = "planner-2-Lake loop";
    // The leading 7 comes out as "worst at pin 7" in the row's note. Of the three routes this is
    // the one expected to offer FIX.
    lake.check->worst_stretch = core::RouteStretch{7, 1.5, 6};
    lake.check->off_line.resize(2);
    lake.stray_points.resize(1);
    model.route_planner_routes = {coast, hill, lake};
    // Selection goes by list and key, so this marks the Hill pass row and no other.
    model.selection.insert(ItemKey::of_text(ItemList::RoutePlannerRoutes, hill.key));

    add_trip_log("log-0-Track", 84.26);
    // Only the number of places matters to the note, "3 saved places", so default entries will do.
    model.gps_places.resize(3);
    model.gps_files = {
        file_item("f1-rte-0", "Harbour run.gpx", "Harbour run", GpsItemState::Waiting, 12.34, 38),
        file_item("f2-rte-0", "Dune track.gpx", "Dune track", GpsItemState::Skipped, 5.5, 20)};
    // Ticks are separate from the selection: the ticked row has ticked true and selected false.
    // Planner, log and map rows have null for ticked, as they take no tick.
    model.ticked_files = {"f2-rte-0"};
    // 734,003,200 bytes are 700 times 1,048,576, so the size column says 700 while the note, in
    // millions of bytes, says 734.0 MB. Likewise 52,428,800 gives 50 and 52.4 MB. The second map
    // can be saved but not deleted, and its row is dimmed.
    model.gps_maps = {map_file("TopoFrance.img", 734'003'200),
                      map_file("gmapbmap.img", 52'428'800)};

    // The same help text is expected in each of the three planner rows, so it is spliced in
    // between the raw strings.
    const std::string planner_lock =
        R"("lockedHelp":"The GPS keeps this route in its own memory. Delete or rename it on the )"
        R"(GPS, in Apps → Route Planner.",)";
    EXPECT_EQ(
        page_text(),
        R"({"sections":[)"
        // IN ROUTE PLANNER
        R"({"action":{"args":{"list":"planner"},"command":"select_all","title":"SHOW ALL"},)"
        R"("note":"Ctrl-click to see several","rows":[)"
        R"({"action":null,"canDelete":false,"canRename":false,"canSave":false,"color":null,)"
        R"("day":null,"dimmed":false,"distance":"121","facts":null,"glyph":"checkmark",)"
        R"("id":"planner-0-Coast road","kind":"planner",)" +
            planner_lock +
            R"("note":"matches your line, 120 km","number":null,"selected":false,)"
            R"("standing":null,"tag":"ON YOUR LINE","tagSignal":false,"tickHelp":null,)"
            R"("ticked":null,"title":"Coast road","unit":"KM","weekday":null},)"
            R"({"action":null,"canDelete":false,"canRename":false,"canSave":false,"color":null,)"
            R"("day":null,"dimmed":false,"distance":"45","facts":null,"glyph":"checkmark",)"
            R"("id":"planner-1-Hill pass","kind":"planner",)" +
            planner_lock +
            R"("note":"within 1.3 km of your line · planned 42 km · calculated without )"
            "\u2068TopoAlps\u2069"
            R"(","number":null,"selected":true,"standing":null,"tag":"CLOSE",)"
            R"("tagSignal":false,"tickHelp":null,"ticked":null,"title":"Hill pass","unit":"KM",)"
            R"("weekday":null},)"
            R"({"action":{"args":{"id":"planner-2-Lake loop"},"command":"stage_fix",)"
            R"("title":"FIX"},"canDelete":false,"canRename":false,"canSave":false,"color":null,)"
            R"("day":null,"dimmed":false,"distance":"14","facts":null,"glyph":"warning",)"
            R"("id":"planner-2-Lake loop","kind":"planner",)" +
            planner_lock +
            R"("note":"planned 8.3 km · worst at pin 7","number":null,"selected":false,)"
            R"("standing":null,"tag":"OFF YOUR LINE","tagSignal":true,"tickHelp":null,)"
            R"("ticked":null,"title":"Lake loop","unit":"KM","weekday":null}],)"
            R"("title":"IN ROUTE PLANNER","warning":{"text":")"
            "\u2068TopoAlps\u2069"
            R"( was on the GPS when you )"
            R"(sent these routes. Any route it imports without it is calculated on other roads; )"
            R"(those rows say so, their check means nothing and Fix is off for them. Drop the )"
            R"(map's .gmapi or .img on the app and send it first.",)"
            R"("title":"A MAP YOUR ROUTES NEED IS NOT ON THE GPS"}},)"
            // TRIP LOGS
            R"({"action":{"args":{"ids":[]},"command":"save_logs","title":"SAVE ALL"},)"
            R"("note":"1 recorded · 84 km","rows":[)"
            R"({"action":null,"canDelete":false,"canRename":false,"canSave":true,"color":null,)"
            R"("day":null,"dimmed":false,"distance":"84","facts":null,"glyph":"log",)"
            R"("id":"log-0-Track","kind":"log","lockedHelp":null,)"
            R"("note":"2 h 15 min · until 11:47 · 2 points","number":null,"selected":false,)"
            R"("standing":null,"tag":null,"tagSignal":false,"tickHelp":null,"ticked":null,)"
            R"("title":"3 May 2024, 09:32","unit":"KM","weekday":null}],"title":"TRIP LOGS"},)"
            // FILES ON THE GPS
            R"({"note":"3 saved places","rows":[)"
            R"({"action":null,"canDelete":true,"canRename":true,"canSave":false,"color":null,)"
            R"("day":null,"dimmed":false,"distance":"12","facts":null,"glyph":"hourglass",)"
            R"("id":"f1-rte-0","kind":"item","lockedHelp":null,)"
            R"("note":"38 pins · unplug the GPS to import","number":null,"selected":false,)"
            R"("standing":null,"tag":"WAITING","tagSignal":false,)"
            R"("tickHelp":"Tick to save or delete several at once","ticked":false,)"
            R"("title":"Harbour run","unit":"KM","weekday":null},)"
            R"({"action":null,"canDelete":true,"canRename":true,"canSave":false,"color":null,)"
            R"("day":null,"dimmed":false,"distance":"5.5","facts":null,"glyph":"warning",)"
            R"("id":"f2-rte-0","kind":"item","lockedHelp":null,)"
            R"("note":"the GPS skipped it · re-send under a fresh name","number":null,)"
            R"("selected":false,"standing":null,"tag":"SKIPPED","tagSignal":true,)"
            R"("tickHelp":"Tick to save or delete several at once","ticked":true,)"
            R"("title":"Dune track","unit":"KM","weekday":null}],"title":"FILES ON THE GPS"},)"
            // MAPS ON THE GPS
            R"({"note":"in the Garmin folder","rows":[)"
            R"({"action":null,"canDelete":true,"canRename":false,"canSave":true,"color":null,)"
            R"("day":null,"dimmed":false,"distance":"700","facts":null,"glyph":"map",)"
            R"("id":"/Garmin/TopoFrance.img","kind":"map","lockedHelp":null,)"
            R"("note":"734.0 MB · tick it in myMaps on the GPS","number":null,)"
            R"("selected":false,"standing":null,"tag":null,"tagSignal":false,"tickHelp":null,)"
            R"("ticked":null,"title":"TopoFrance","unit":"MB","weekday":null},)"
            R"({"action":null,"canDelete":false,"canRename":false,"canSave":true,"color":null,)"
            R"("day":null,"dimmed":true,"distance":"50","facts":null,"glyph":"map",)"
            R"("id":"/Garmin/gmapbmap.img","kind":"map",)"
            R"("lockedHelp":"Garmin's own map. This app leaves it alone.",)"
            R"("note":"52.4 MB · Garmin's own map","number":null,"selected":false,)"
            R"("standing":null,"tag":null,"tagSignal":false,"tickHelp":null,"ticked":null,)"
            R"("title":"gmapbmap","unit":"MB","weekday":null}],"title":"MAPS ON THE GPS"}]})");
}

TEST_F(GpsPage, WatchShowsItsCoursesOnly) {
    model.link = link::Connected{"Forerunner 265", 30'000'000};
    model.device_class = DeviceClass::Watch;
    model.storages = {{"int", "Internal Storage", "NewFiles", std::nullopt, 0, 0, true}};
    // A planner route, its needed map and an installed map are all in the model, yet none of them
    // may bring up a section on a watch.
    model.route_planner_routes = {checked_route("Coast road", 12, std::nullopt)};
    needs_maps("Coast road", {"TopoAlps.img"});
    model.gps_maps = {map_file("TopoFrance.img", 1'000'000)};
    // Both courses have the state OnGps, so the state alone can't explain their different tags.
    // This one lies in NewFiles and is listed in gps_names, and it is expected as WAITING; the one
    // in Courses is expected as COURSE.
    GpsFileItem evening =
        file_item("f1-rte-0", "Evening run.fit", "Evening run", GpsItemState::OnGps, 8.04);
    evening.file.id = "/GARMIN/NewFiles/Evening run.fit";
    GpsFileItem morning =
        file_item("f2-rte-0", "Morning loop.fit", "Morning loop", GpsItemState::OnGps, 21.5);
    morning.file.id = "/GARMIN/Courses/Morning loop.fit";
    model.gps_files = {evening, morning};
    model.gps_names = {evening.file.id};

    // Neither course can be renamed, though both can be deleted. The notes add the file name,
    // since the row title shows the course's own name. Distances follow the same rule as on a car
    // GPS: 8.04 gives 8.0 and 21.5 gives 22.
    EXPECT_EQ(page_text(),
              R"({"sections":[{"note":"Ctrl-click to see several","rows":[)"
              R"({"action":null,"canDelete":true,"canRename":false,"canSave":false,"color":null,)"
              R"("day":null,"dimmed":false,"distance":"8.0","facts":null,"glyph":"hourglass",)"
              R"("id":"f1-rte-0","kind":"item","lockedHelp":null,)"
              R"("note":"waiting in NewFiles: the watch takes it in when unplugged · )"
              "\u2068Evening run.fit\u2069"
              R"(",)"
              R"("number":null,"selected":false,"standing":null,"tag":"WAITING","tagSignal":false,)"
              R"("tickHelp":"Tick to save or delete several at once","ticked":false,)"
              R"("title":"Evening run","unit":"KM","weekday":null},)"
              R"({"action":null,"canDelete":true,"canRename":false,"canSave":false,"color":null,)"
              R"("day":null,"dimmed":false,"distance":"22","facts":null,"glyph":"checkmark",)"
              R"("id":"f2-rte-0","kind":"item","lockedHelp":null,)"
              R"("note":"a course on the watch (Navigation → Courses) · )"
              "\u2068Morning loop.fit\u2069"
              R"(",)"
              R"("number":null,"selected":false,"standing":null,"tag":"COURSE","tagSignal":false,)"
              R"("tickHelp":"Tick to save or delete several at once","ticked":false,)"
              R"("title":"Morning loop","unit":"KM","weekday":null}],)"
              R"("title":"COURSES ON THE WATCH"}]})");

    // Deleted trips and trip logs come before the courses; no courses gives the empty text.
    model.deleted_trips = {"Old trip"};
    // The planner route and the map set earlier are still in the model and still add no section.
    add_trip_log("log-0-Track", 5);
    model.gps_files.clear();
    EXPECT_EQ(section_titles(), (std::vector<std::string>{"DELETED ON THE GPS", "TRIP LOGS",
                                                          "COURSES ON THE WATCH"}));
    // An empty list keeps its section, with an empty note in place of the selection hint and a
    // text on how to send a course.
    EXPECT_EQ(*section(2).find("note"), JsonValue(""));
    EXPECT_EQ(*section(2).find("empty"),
              JsonValue("No courses on the watch yet. Drop a GPX file on TO SEND, or plan a trip, "
                        "and send it: it goes as a course."));
}

TEST_F(GpsPage, OnlyAConnectedGpsShowsSections) {
    // A route and a file are put in the model first, so the empty sections below come from the
    // link state and not from a lack of items.
    model.route_planner_routes = {checked_route("Coast road", 12, std::nullopt)};
    model.gps_files = {file_item("f1-rte-0", "a.gpx", "Ride", GpsItemState::Waiting)};
    // While reading or after ejecting, the page has a quiet line; a GPS that does not respond
    // gives an invitation with a button for the log, and its message is passed on word for word as
    // the body.
    const std::pair<GpsLink, std::string_view> cases[] = {
        {link::Reading{}, R"({"quiet":"Reading the GPS…","sections":[]})"},
        {link::Ejected{"GPS"},
         R"({"quiet":"The )"
         "\u2068GPS\u2069"
         R"( is ejected and safe to unplug. When it )"
         R"(starts, it loads the )"
         R"(routes in its GPX folder. Plug it in again to see what is on it.","sections":[]})"},
        {link::NotResponding{"Timed out: the GPS did not answer (code 31)."},
         R"({"invitation":{"action":{"command":"open_log","title":"SHOW THE LOG"},)"
         R"("body":"Timed out: the GPS did not answer (code 31).",)"
         R"("title":"SOMETHING WENT WRONG"},"sections":[]})"},
    };
    for (const auto& [gps_link, text] : cases) {
        model.link = gps_link;
        EXPECT_EQ(page_text(), text);
    }
}

TEST_F(GpsPage, RoutePlannerSectionByCountAndMissingMaps) {
    // The names are given out of order and with different extension case. The warning lists them
    // sorted and without extension, as Alps, Dolomites, and its title switches to the plural.
    needs_maps("Coast road", {"Dolomites.IMG", "Alps.img"});
    model.route_planner_routes = {checked_route("Coast road", 12, std::nullopt)};
    JsonValue planner = section(0);
    // A single route leaves the note empty and the SHOW ALL action out; the three routes of the
    // full page test have both.
    EXPECT_EQ(*planner.find("note"), JsonValue(""));
    EXPECT_EQ(planner.find("action"), nullptr);
    EXPECT_EQ(planner.find("empty"), nullptr);
    EXPECT_EQ(*planner.find("warning")->find("title"),
              JsonValue("MAPS YOUR ROUTES NEED ARE NOT ON THE GPS"));
    // Only the start is compared, as the rest of the sentence is already pinned by the full page
    // test.
    EXPECT_TRUE(text_in(planner.find("warning")->find("text"))
                    .starts_with("\u2068Alps\u2069, \u2068Dolomites\u2069 was on the GPS when you "
                                 "sent these routes."));

    // The maps missing are those the routes in Route Planner were sent with: none without routes.
    model.route_planner_routes.clear();
    // The needs recorded above are still in place, so the warning goes away purely because no
    // route is left. The section is fetched again, since the earlier value is a copy of the old
    // state.
    planner = section(0);
    EXPECT_EQ(*planner.find("empty"), JsonValue("The GPS has not imported any routes yet."));
    EXPECT_EQ(planner.find("warning"), nullptr);
    EXPECT_EQ(*planner.find("rows"), JsonValue(JsonValue::Array{}));
}

TEST_F(GpsPage, TripLogsSaveAllUntilTwoAreSelected) {
    add_trip_log("log-0-Track", 4.2);
    add_trip_log("log-1-Track", 3.1);
    add_trip_log("log-2-Track", 10);
    // The trip logs are at index 1 because the planner section keeps its place without routes. 4.2
    // + 3.1 + 10 is 17.3, shown as 17 km.
    EXPECT_EQ(*section(1).find("note"), JsonValue("3 recorded · 17 km"));
    // One selected log marks its row but leaves the button at SAVE ALL; from the second on it
    // counts the selection.
    model.selection.insert(ItemKey::of_text(ItemList::TripLogs, "log-1-Track"));
    EXPECT_EQ(*section(1).find("action")->find("title"), JsonValue("SAVE ALL"));
    EXPECT_EQ(*section(1).find("rows")->as_array()->at(1).find("selected"), JsonValue(true));
    model.selection.insert(ItemKey::of_text(ItemList::TripLogs, "log-2-Track"));
    EXPECT_EQ(*section(1).find("action")->find("title"), JsonValue("SAVE 2 SELECTED"));
}

TEST_F(GpsPage, FilesAndMapsSectionsWhenEmpty) {
    model.storages.front().maps_in = "Garmin";
    // With no trip logs in the model there is no section for them, so the files move up to index 1
    // and the maps to index 2.
    JsonValue files = section(1);
    EXPECT_EQ(*files.find("note"), JsonValue("0 saved places"));
    // The singular is checked on a freshly built section. The copy in files still holds the
    // earlier state, which is fine for the empty text below.
    model.gps_places.resize(1);
    EXPECT_EQ(*section(1).find("note"), JsonValue("1 saved place"));
    EXPECT_EQ(*files.find("empty"), JsonValue("No route or track files in the GPX folder."));
    JsonValue maps = section(2);
    EXPECT_EQ(*maps.find("note"), JsonValue("Garmin folder"));
    EXPECT_EQ(*maps.find("empty"),
              JsonValue("No map files in the Garmin folder. Drop a Garmin map (.img) on the app "
                        "to send one."));

    // The folder name in the note follows maps_in. With a map in the list the note becomes "in the
    // Map folder" and gains the remark about maps that are not listed, which the full page test
    // does not have for its other folder.
    model.storages.front().maps_in = "Map";
    EXPECT_EQ(*section(2).find("note"), JsonValue("Map folder"));
    model.gps_maps = {map_file("TopoFrance.img", 1'000'000)};
    maps = section(2);
    EXPECT_EQ(*maps.find("note"),
              JsonValue("in the Map folder · Garmin's own maps are not listed"));
    EXPECT_EQ(maps.find("empty"), nullptr);
}

TEST_F(GpsPage, FooterWithTheGpsOwnFileTicked) {
    // Two tracks from the same file: the note counts 2 ticked entries, while the save button says
    // SAVE 1 because they make up one file.
    GpsFileItem first = file_item("c-trk-0", "Current.gpx", "Track 1", GpsItemState::Track);
    GpsFileItem second = file_item("c-trk-1", "Current.gpx", "Track 2", GpsItemState::Track);
    GpsFileItem skipped =
        file_item("f2-rte-0", "Dune track.gpx", "Dune track", GpsItemState::Skipped);
    model.gps_files_read = {{skipped.file, {}, "Tarnwick"}};
    model.gps_files = {first, second, skipped,
                       file_item("f3-rte-0", "Old ride.gpx", "Old ride", GpsItemState::Leftover)};
    model.ticked_files = {"c-trk-0", "c-trk-1"};
    // Ticking does not enable deletion when the ticked entries are the GPS's own files, so the bar
    // keeps its hint and stays disabled while saving is allowed. The leftover file brings the
    // LEFTOVERS button, and the one skipped route gives a re-send title without a number.
    EXPECT_EQ(
        footer_text(),
        R"({"bar":{"action":{"args":{},"command":"request_delete_marked"},"enabled":false,)"
        R"("kind":"delete","title":"TICK FILES TO DELETE THEM"},)"
        R"("notes":[{"signal":false,"text":"2 ticked are the GPS's own files: saved as GPX, )"
        R"(never deleted."},{"signal":false,"text":"Ticked files are copied to this computer, )"
        R"(then removed from the GPS. Routes already in Route Planner stay on the GPS."}],)"
        R"("resend":{"action":{"args":{},"command":"resend_skipped",)"
        R"("title":"RE-SEND SKIPPED ROUTE"},"note":"under fresh file names, then unplug the )"
        R"(GPS"},)"
        R"("tick":{"buttons":[{"args":{"which":"leftovers"},"command":"mark",)"
        R"("title":"LEFTOVERS"},{"args":{"which":"everything"},"command":"mark",)"
        R"("title":"EVERYTHING"}],"enabled":true,"save":{"args":{"place":"onGPS"},)"
        R"("command":"gpx_save_ask","enabled":true,"help":"Copies the ticked files to a place )"
        R"(you choose. They stay on the GPS.","title":"SAVE 1 AS GPX…"},"title":"TICK",)"
        R"("untick":{"args":{"which":"none"},"command":"mark","title":"UNTICK ALL"}}})");

    // One ticked entry turns the note into a singular sentence that names the track instead of a
    // count.
    model.ticked_files = {"c-trk-1"};
    EXPECT_EQ(*build_gps_footer(model).find("notes")->as_array()->front().find("text"),
              JsonValue("\u2068Track 2\u2069 is the GPS's own file: saved as GPX, never deleted."));
}

TEST_F(GpsPage, FooterBarAndTickTools) {
    // Builds a new footer on each call, so the same lambda can be used after each model change
    // below. It gives the title and the enabled flag in one string, such as "DELETE 2 FROM THE GPS
    // true".
    const auto bar = [&] {
        const JsonValue footer = build_gps_footer(model);
        return fmt::format("{} {}", text_in(footer.find("bar")->find("title")),
                           state_json_text(*footer.find("bar")->find("enabled")));
    };
    // Nothing on the GPS.
    EXPECT_EQ(state_json_text(*build_gps_footer(model).find("tick")),
              R"({"buttons":[{"args":{"which":"everything"},"command":"mark",)"
              R"("title":"EVERYTHING"}],"enabled":false,"save":{"args":{"place":"onGPS"},)"
              R"("command":"gpx_save_ask","enabled":false,"help":"Tick files to save them as )"
              R"(GPX","title":"SAVE AS GPX…"},"title":"TICK","untick":null})");
    EXPECT_EQ(build_gps_footer(model).find("resend"), nullptr);
    EXPECT_EQ(bar(), "TICK FILES TO DELETE THEM false");

    // Unlike the GPS's own tracks in the footer test above, this Track entry can be deleted and
    // brings an ALL TRACKS button, so its state alone does not decide that.
    model.gps_files = {file_item("f1-trk-0", "a.gpx", "Walk", GpsItemState::Track),
                       file_item("f2-rte-0", "b.gpx", "B", GpsItemState::Skipped),
                       file_item("f3-rte-0", "c.gpx", "C", GpsItemState::Skipped)};
    for (const GpsFileItem& item : model.gps_files)
        model.gps_files_read.push_back({item.file, {}, "Tarnwick"});
    // One of the two skipped routes stays unticked. The delete bar counts the 2 ticks, and
    // re-sending counts the 2 skipped routes whether ticked or not.
    model.ticked_files = {"f1-trk-0", "f2-rte-0"};
    EXPECT_EQ(bar(), "DELETE 2 FROM THE GPS true");
    const JsonValue footer = build_gps_footer(model);
    EXPECT_EQ(*footer.find("tick")->find("buttons")->as_array()->front().find("title"),
              JsonValue("ALL TRACKS"));
    EXPECT_EQ(*footer.find("resend")->find("action")->find("title"),
              JsonValue("RE-SEND 2 SKIPPED ROUTES"));

    // The bar shows the running task in capitals with an ellipsis and is disabled, although the
    // two ticks are still set.
    model.busy = "Sending to the GPS";
    EXPECT_EQ(bar(), "SENDING TO THE GPS… false");
    // A running task takes precedence over the link state: the request to plug in appears only
    // once busy is reset.
    model.link = link::Ejected{"nüvi 2797"};
    EXPECT_EQ(bar(), "SENDING TO THE GPS… false");
    model.busy.reset();
    EXPECT_EQ(bar(), "PLUG IN THE GPS TO DELETE false");

    // The note on copying and removing is the last one, so back() finds it. A watch gets its own
    // wording.
    model.device_class = DeviceClass::Watch;
    EXPECT_EQ(
        *build_gps_footer(model).find("notes")->as_array()->back().find("text"),
        JsonValue("Ticked courses are copied to this computer, then removed from the watch."));
    // This class leaves out the sentence about routes staying in Route Planner that ends the same
    // note in the car GPS footer above.
    model.device_class = DeviceClass::ListsFiles;
    EXPECT_EQ(*build_gps_footer(model).find("notes")->as_array()->back().find("text"),
              JsonValue("Ticked files are copied to this computer, then removed from the GPS."));
}

}  // namespace
}  // namespace tarnwick::app
