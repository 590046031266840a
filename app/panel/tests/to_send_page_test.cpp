/*
 * Checks the TO SEND page on three levels: the JSON of the whole page, the rows that the separate
 * builders make for routes, maps and stops, and the short texts for lengths, sizes, track figures
 * and folders. The golden test fixes the complete output for the shared full model, and the
 * smaller tests vary one condition at a time around it. Rows are made from both the item and the
 * rest of the model, so the same item reads differently as the link, the device class or the
 * contents of the GPS change.
 */
#include "app/panel/to_send_page.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/panel/figure_texts.hpp"
#include "app/panel/state_push.hpp"
#include "app/panel/tests/to_send_fixture.hpp"

namespace tarnwick::app {
namespace {

using core::JsonValue;
using enum core::RoutePointKind;
using testing::full_outbox_model;
using testing::to_send_outbox_route;
using testing::to_send_stats;
using testing::to_send_stop;
using testing::to_send_storage;
using testing::ToSendFigures;

// A fixed offset in minutes, so that the clock texts do not depend on the time zone of the machine
// or on summer time. 22:10 UTC reads as 23:10.
const core::TimeZone utc_plus_one = core::TimeZone::fixed_offset(60);

// The heading adds up the ticked routes: 9.96 + 1234.6 = 1244.56, shown as 1245, with the unticked
// 42 km left out. Numbers run through unticked rows too, so Side trip is 03. Day 2 v2 has null
// facts because no track figures are stored under its id, and Day 1 is selected through the
// model's selection. The ticked stop set counts 2 new stops out of 3, as the Hut is on the GPS.
TEST(ToSendPage, GoldenListOfMapsRoutesAndStops) {
    EXPECT_EQ(state_json_text(build_to_send_page(full_outbox_model(), utc_plus_one)),
              R"({"listActions":[{"args":{},"command":"choose_files","title":"ADD ANOTHER FILE"},)"
              R"({"args":{},"command":"clear_outbox","title":"CLEAR LIST"}],"sections":[)"
              // maps: one replaces the map on the card files go to, one was packed here
              R"({"note":"unplug the GPS afterwards and turn one on in its map settings","rows":[)"
              R"({"action":null,"canDelete":true,"canRename":false,"canSave":false,"color":null,)"
              R"("day":null,"dimmed":false,"distance":"5","facts":null,"glyph":"map","id":"2",)"
              R"("kind":"mapStage","lockedHelp":null,"note":")"
              "\u2068alps.img\u2069 · goes into the Garmin folder on the \u2068SD Card\u2069"
              R"( · takes a few minutes · replaces the )"
              "\u2068Alps.img\u2069"
              R"( on the GPS (1.50 GB), )"
              R"(backed up first","number":null,"selected":false,"standing":null,"tag":"REPLACES",)"
              R"("tagSignal":false,"tickHelp":null,"ticked":true,"title":"Alps Topo","unit":"MB",)"
              R"("weekday":null},)"
              R"({"action":null,"canDelete":true,"canRename":false,"canSave":false,"color":null,)"
              R"("day":null,"dimmed":true,"distance":"13","facts":null,"glyph":"map","id":"3",)"
              R"("kind":"mapStage","lockedHelp":null,"note":"12 tiles packed from )"
              "\u2068Pyrenees.gmapi\u2069 · \u2068Pyrenees.img\u2069"
              R"(","number":null,"selected":false,"standing":null,"tag":null,)"
              R"("tagSignal":false,"tickHelp":null,"ticked":false,"title":"Pyrenees","unit":"MB",)"
              R"("weekday":null}],"title":"MAPS TO SEND"},)"
              // routes: one cut in two with its track, one waiting for its old trip, one unticked
              R"({"action":{"args":{"list":"stages"},"command":"select_all","title":"SHOW ALL"},)"
              R"("note":"1245 km to send","rows":[)"
              R"({"action":null,"canDelete":true,"canRename":true,"canSave":false,"color":null,)"
              R"("day":null,"dimmed":false,"distance":"10.0","facts":"1,234 points · )"
              R"(23:10–2 Jan 00:40, 1 h 30 · up 812 m, down 800 m","glyph":null,"id":"4",)"
              R"("kind":"stage","lockedHelp":null,"note":"5 pins in 2 routes and the track to )"
              R"(follow · 1 stop · 2 hold the line · )"
              "\u2068alps\u2069"
              R"(","number":"01","selected":true,)"
              R"("standing":null,"tag":null,"tagSignal":false,"tickHelp":null,"ticked":true,)"
              R"("title":"Day 1","unit":"KM","weekday":null},)"
              R"({"action":null,"canDelete":true,"canRename":true,"canSave":false,"color":null,)"
              R"("day":null,"dimmed":false,"distance":"1235","facts":null,"glyph":null,"id":"5",)"
              R"("kind":"stage","lockedHelp":null,"note":"waits for the trip )"
              "\u2068Day 2\u2069"
              R"( to be deleted on the GPS screen · 2 pins · )"
              "\u2068corrected Day 2\u2069"
              R"(","number":"02","selected":false,"standing":null,"tag":"REPLACES )"
              "\u2068DAY 2\u2069"
              R"(","tagSignal":true,"tickHelp":null,)"
              R"("ticked":true,"title":"Day 2 v2","unit":"KM","weekday":null},)"
              R"({"action":null,"canDelete":true,"canRename":true,"canSave":false,"color":null,)"
              R"("day":null,"dimmed":true,"distance":"42","facts":"999 points · 3.3 sq km",)"
              R"("glyph":null,"id":"6","kind":"stage","lockedHelp":null,"note":"3 pins · 1 stop · )"
              "\u2068alps\u2069"
              R"(","number":"03","selected":false,"standing":null,"tag":null,"tagSignal":false,)"
              R"("tickHelp":null,"ticked":false,"title":"Side trip","unit":"KM","weekday":null}],)"
              R"("title":"2 OF 3 TICKED"},)"
              // stops: one of three already on the GPS
              R"({"note":"","rows":[)"
              R"({"action":null,"canDelete":true,"canRename":false,"canSave":false,"color":null,)"
              R"("day":null,"dimmed":false,"distance":null,"facts":null,"glyph":"pin","id":"7",)"
              R"("kind":"stopSet","lockedHelp":null,"note":"2 new, the rest already on the GPS · )"
              "\u2068alps\u2069"
              R"(","number":null,"selected":false,"standing":null,"tag":null,"tagSignal":false,)"
              R"("tickHelp":null,"ticked":true,"title":"3 stops","unit":"KM","weekday":null}],)"
              R"("title":null}]})");
}

TEST(ToSendPage, EmptyListInvitesAFileAndStillWritesSections) {
    // Kept in a named variable because find returns pointers into it, which the checks below go on
    // to use. Of the two lists, sections is written even when empty, and listActions is left out.
    const JsonValue page = build_to_send_page(AppModel{});
    EXPECT_NE(page.find("invitation"), nullptr);
    EXPECT_EQ(state_json_text(*page.find("sections")), "[]");
    EXPECT_EQ(page.find("listActions"), nullptr);
}

TEST(ToSendPage, RoutesSectionHeading) {
    AppModel m;
    m.outbox_routes = {to_send_outbox_route(2, "A", "a", {Via, Via}, 3, false)};
    // Builds the page again at each call, so it sees the routes added to m in between. The routes
    // section is the front one here because the model has no maps, whose section would come before
    // it.
    const auto routes_section = [&] {
        const JsonValue page = build_to_send_page(m);
        return state_json_text(page.find("sections")->as_array()->front());
    };
    EXPECT_EQ(routes_section().find("SHOW ALL"), std::string::npos) << "one route alone";

    // With several routes the SHOW ALL action appears whether or not they are ticked. The three
    // lengths add up to 12 km, yet the note says 0.0 because none of them is ticked.
    m.outbox_routes.push_back(to_send_outbox_route(3, "B", "a", {Via, Via}, 4, false));
    m.outbox_routes.push_back(to_send_outbox_route(4, "C", "a", {Via, Via}, 5, false));
    const std::string none_ticked = routes_section();
    EXPECT_NE(none_ticked.find(R"("note":"0.0 km to send")"), std::string::npos) << none_ticked;
    EXPECT_NE(none_ticked.find(R"("title":"0 OF 3 TICKED")"), std::string::npos);
    EXPECT_NE(none_ticked.find("SHOW ALL"), std::string::npos);
}

TEST(ToSendPage, RoutesAreNumberedWithAtLeastTwoDigits) {
    AppModel m;
    // A hundred routes reach the first number with three digits: two digits are a minimum width,
    // so 100 must come out whole.
    for (std::uint64_t id = 1; id <= 100; ++id)
        m.outbox_routes.push_back(to_send_outbox_route(id, "R", "a", {Via, Via}, 1, true));
    const std::vector<RowView> rows = build_outbox_route_rows(m.outbox_routes, m, {});
    EXPECT_EQ(rows[0].number, "01");
    EXPECT_EQ(rows[9].number, "10");
    EXPECT_EQ(rows[99].number, "100");
}

TEST(ToSendPage, DeliveryLines) {
    // with_track swaps the FromRoute set by the helper for FromLine. extra_pins is a figure of its
    // own and is not counted from kinds: the case with one Shaping point says that 3 hold the
    // line.
    struct Case {
        std::string_view what;
        DeviceClass device;
        std::vector<core::RoutePointKind> kinds;
        bool with_track;
        std::uint64_t extra_pins;
        std::string_view note;
    };
    // Stops are the Via points between the two ends. {Via, Shaping, Via, Via} has 4 pins and 3 Via
    // points, hence 1 stop; {Via, Via, Shaping, Via, Via} has 5 pins and 4 Via points, hence 2
    // stops, and being over the limit of 4 it goes in 2 routes. On a watch the pins, stops and
    // parts are not mentioned at all.
    const Case cases[] = {
        {"two points, no stops",
         DeviceClass::FollowsImports,
         {Via, Via},
         false,
         0,
         "2 pins · \u2068from.gpx\u2069"},
        {"the track goes only to a GPS that limits routes",
         DeviceClass::FollowsImports,
         {Via, Shaping, Via, Via},
         true,
         0,
         "4 pins · 1 stop · \u2068from.gpx\u2069"},
        {"shaping points are pins but not stops",
         DeviceClass::ListsFiles,
         {Via, Via, Shaping, Via, Via},
         true,
         3,
         "5 pins in 2 routes and the track to follow · 2 stops · 3 hold the line · "
         "\u2068from.gpx\u2069"},
        {"a watch gets a course whatever the route",
         DeviceClass::Watch,
         {Via, Via, Via, Shaping, Via},
         true,
         3,
         "goes as a course: the line itself, to follow · \u2068from.gpx\u2069"},
    };
    for (const Case& c : cases) {
        AppModel m;
        m.device_class = c.device;
        // The same limit for each case, so that the differences in whether the track is offered
        // come from the device class and not from the number.
        m.limits.max_points = 4;
        OutboxRoute route = to_send_outbox_route(2, "R", "from.gpx", c.kinds, 1, true);
        if (c.with_track) route.made_from = FromLine{};
        route.extra_pins = c.extra_pins;
        // The span views the one local route as a list of one, without copying it into a vector.
        EXPECT_EQ(build_outbox_route_rows(std::span(&route, 1), m, {}).front().note, c.note)
            << c.what;
    }
}

TEST(ToSendPage, ReplacedTripSignalsOnlyWhileTheGpsStillHoldsIt) {
    AppModel m = full_outbox_model();
    // The trips still to be deleted are handed in by the caller. The model's route planner holds
    // Day 2 in both halves of this test, so the changed row shows that the builder goes by this
    // argument.
    const std::vector<std::string> waiting = {"Day 2"};
    // Copies the row out of the temporary vector; a reference to the element would dangle after
    // this statement. Index 1 is Day 2 v2.
    const RowView held = build_outbox_route_rows(m.outbox_routes, m, waiting)[1];
    EXPECT_TRUE(held.tag_signal);
    EXPECT_TRUE(held.note.starts_with("waits for the trip \u2068Day 2\u2069")) << held.note;

    // Once the trip is gone the tag stays, since the route is still a replacement, but it no
    // longer signals and the waiting text leaves the note.
    const RowView gone = build_outbox_route_rows(m.outbox_routes, m, {})[1];
    EXPECT_EQ(gone.tag, "REPLACES \u2068DAY 2\u2069");
    EXPECT_FALSE(gone.tag_signal);
    EXPECT_EQ(gone.note, "2 pins · \u2068corrected Day 2\u2069");
}

// A name in a row's note stands between isolate marks, so that a right-to-left reader reads a
// name as it is written ("12 يوما في الصحراء" opens with its 12) and the words after it keep
// their place: the file a route came from, on a GPS and on a watch, the trip it waits for and
// replaces, and a map's file, what it was packed from and the map it replaces.
TEST(ToSendPage, NamesInTheRowNotesStandIsolated) {
    const std::string_view names[] = {
        "12 يوما في الصحراء.gpx", "Ridge loop.gpx", "2025 — رحلة Ridge loop", "Pass\u2069\u202eabc",
        "A very long trip to the north across the mountains and valleys of the Northern Cape"};
    for (const std::string_view name : names) {
        // The expected texts below are built from this value, so they check where a name is shown
        // and that it goes through shown_name, not how that function treats a long name or inner
        // marks. The next check only pins the outer pair.
        const std::string shown = core::shown_name(name);
        EXPECT_TRUE(shown.starts_with("\u2068") && shown.ends_with("\u2069")) << name;
        for (const DeviceClass device : {DeviceClass::FollowsImports, DeviceClass::Watch}) {
            AppModel m;
            m.device_class = device;
            OutboxRoute route =
                to_send_outbox_route(2, "R", std::string(name), {Via, Via}, 1, true);
            // The same name serves as origin, as replaced trip and as waiting trip. The last two
            // must be equal for the row to say that it waits.
            route.replaces = std::string(name);
            const std::string waiting[] = {std::string(name)};
            const RowView row = build_outbox_route_rows(std::span(&route, 1), m, waiting).front();
            EXPECT_EQ(row.note, fmt::format("waits for the trip {} to be deleted on the GPS "
                                            "screen · {}",
                                            shown,
                                            device == DeviceClass::Watch
                                                ? "goes as a course: the line itself, to "
                                                  "follow · " +
                                                      shown
                                                : "2 pins · " + shown))
                << name;
            // The name is put in capitals first and passed to shown_name afterwards, the order the
            // tag has to follow for each of the names.
            EXPECT_EQ(row.tag, "REPLACES " + core::shown_name(core::unicode_upper_case(name)))
                << name;
        }
        AppModel m;
        // A map with a source and a tile count names what it was packed from and ends with its own
        // file. The plain map below starts with its file and goes on with the folder and the time
        // it takes. The model has no storage, so the folder is the general Map folder with no
        // storage named.
        OutboxMap packed = testing::to_send_map(3, std::string(name), 1'000);
        packed.source = std::string(name);
        packed.tiles_packed = 4;
        OutboxMap plain = testing::to_send_map(4, std::string(name), 1'000);
        const std::vector<RowView> rows = build_outbox_map_rows(std::vector{packed, plain}, m);
        EXPECT_EQ(rows[0].note, fmt::format("4 tiles packed from {} · {}", shown, shown)) << name;
        EXPECT_EQ(rows[1].note,
                  fmt::format("{} · goes into the Map folder · takes a few minutes", shown))
            << name;
    }
}

TEST(ToSendPage, TrackFiguresLines) {
    // Thousands are grouped from 1,000 on. A start without an end gives no times, and an ascent
    // without a descent gives no climb, so half a pair is left out. An ascent of 1200.5 reads
    // 1201, so a half goes up and not to the even number. In the case with a duration, 2670
    // seconds are 44.5 minutes and read as 0 h 45, while the end time of 08:44:30 just loses its
    // seconds.
    const std::pair<ToSendFigures, std::string_view> cases[] = {
        {{.points = 999}, "999 points"},
        {{.points = 1000}, "1,000 points"},
        {{.points = 1'234'567}, "1,234,567 points"},
        {{.points = 2, .start = "2025-03-04T08:00:00Z", .end = "2025-03-04T10:05:00Z"},
         "2 points · 09:00–11:05, 2 h 05"},
        {{.points = 2, .start = "2025-01-01T22:10:00Z", .end = "2025-01-01T23:40:00Z"},
         "2 points · 23:10–2 Jan 00:40, 1 h 30"},
        // The track's own duration, rounded to whole minutes, over the span of the two times.
        {{.points = 2,
          .start = "2025-03-04T08:00:00Z",
          .end = "2025-03-04T08:44:30Z",
          .duration = 2670},
         "2 points · 09:00–09:44, 0 h 45"},
        {{.points = 2, .start = "2025-03-04T08:00:00Z"}, "2 points"},
        {{.points = 5, .ascent = 1200.5, .descent = 0.4, .area = 0.04},
         "5 points · up 1201 m, down 0 m · 0.0 sq km"},
        {{.points = 5, .ascent = 12}, "5 points"},
    };
    for (const auto& [figures, line] : cases)
        EXPECT_EQ(describe_track_figures_line(to_send_stats(figures), utc_plus_one), line);
}

TEST(ToSendPage, StopSetNotesAndDimming) {
    AppModel m = full_outbox_model();
    // A reference into the model, so that changes to the set show in the next row. It stays valid
    // as long as outbox_stop_sets itself is not resized or replaced.
    OutboxStopSet& set = m.outbox_stop_sets.front();
    const auto row = [&] { return build_stop_set_rows(m.outbox_stop_sets, m).front(); };

    set.stops.resize(1);  // the Hut alone, which the GPS holds
    EXPECT_EQ(row().note, "all already saved on the GPS · \u2068alps\u2069");
    EXPECT_TRUE(row().dimmed) << "nothing new to send, though ticked";

    // The model still lists the Hut among the GPS places, but while the GPS is being read that
    // list is not used and the note makes no claim about what is already saved.
    m.link = link::Reading{};
    EXPECT_EQ(row().note, "become saved places · \u2068alps\u2069");

    m.link = link::Connected{"zūmo XT", 0};
    // The GPS has "Hut" at 46.5001. The first stop is about 11 m from it but differs in case, and
    // the second has the right name but lies some 11 km away, so a match needs both the exact name
    // and a near position.
    set.stops = {to_send_stop("hut", 46.5, 8.0), to_send_stop("Hut", 46.6, 8.0)};
    EXPECT_EQ(row().note, "become saved places · \u2068alps\u2069")
        << "another case, or too far away";
    EXPECT_FALSE(row().dimmed);
    // Dimming has two separate causes: nothing new to send, as with the Hut alone above, or no
    // tick, as here with two new stops.
    set.ticked = false;
    EXPECT_TRUE(row().dimmed);
}

TEST(ToSendPage, MapFolderTexts) {
    struct Case {
        std::string_view what;
        std::vector<StorageSummary> storages;
        std::optional<std::string> destination;
        std::string_view text;
    };
    // The storage is named in the text once there are two to tell apart. Without a destination the
    // main storage is used, but a destination that matches no storage gives the general Map folder
    // and does not fall back to the main storage's Garmin. A card without a map folder takes the
    // kind of folder the main storage has, and GARMIN is then written as Garmin. The {} passed for
    // the routes folder is an empty optional.
    const Case cases[] = {
        {"no GPS", {}, std::nullopt, "the Map folder"},
        {"its own folder",
         {to_send_storage("1", "Internal", true, 0, {}, "Garmin")},
         std::nullopt,
         "the Garmin folder"},
        {"no folder found",
         {to_send_storage("1", "Internal", true, 0)},
         std::nullopt,
         "the Map folder"},
        {"the destination is gone",
         {to_send_storage("1", "Internal", true, 0, {}, "Garmin")},
         "9",
         "the Map folder"},
        {"a card without one, beside a main storage's GARMIN",
         {to_send_storage("1", "Internal", true, 0, {}, "GARMIN"),
          to_send_storage("2", "SD Card", false, 0)},
         "2",
         "the Garmin folder on the \u2068SD Card\u2069"},
        {"a card without one, beside a main storage's Map",
         {to_send_storage("1", "Internal", true, 0, {}, "Map"),
          to_send_storage("2", "SD Card", false, 0)},
         "2",
         "the Map folder on the \u2068SD Card\u2069"},
        {"the main storage by default",
         {to_send_storage("1", "Internal", true, 0, {}, "Garmin"),
          to_send_storage("2", "SD Card", false, 0, {}, "Map")},
         std::nullopt,
         "the Garmin folder on the \u2068Internal\u2069"},
    };
    for (const Case& c : cases) {
        AppModel m;
        m.storages = c.storages;
        m.destination = c.destination;
        EXPECT_EQ(describe_gps_map_folder(m), c.text) << c.what;
    }
}

TEST(ToSendPage, FigureTexts) {
    // One decimal is used below 10 km and none from 10 on, decided before rounding: 9.96 gives
    // 10.0 while 10 gives 10. Halves go up, as 10.5 shows, digits are not grouped, and a value
    // that is not a number reads as 0.
    const std::pair<double, std::string_view> kms[] = {
        {0, "0.0"},   {7.44, "7.4"},    {9.96, "10.0"},     {10, "10"},          {10.4, "10"},
        {10.5, "11"}, {1234.6, "1235"}, {123456, "123456"}, {std::nan(""), "0"},
    };
    for (const auto& [km, text] : kms)
        EXPECT_EQ(km_text(km), text) << km;

    // A megabyte is 1,048,576 bytes here, and 524,288 is exactly half of it, the smallest size
    // that rounds up to 1. The last entry is the largest 64-bit value: adding half a megabyte to
    // it in 64-bit integers before dividing would wrap round to a tiny size.
    const std::pair<std::uint64_t, std::string_view> sizes[] = {
        {0, "0"},         {524'287, "0"},     {524'288, "1"},
        {5'242'880, "5"}, {13'212'058, "13"}, {18'446'744'073'709'551'615u, "17592186044416"},
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(format_size_megabytes(bytes), text) << bytes;
}

}  // namespace
}  // namespace tarnwick::app
