/*
 * Checks the footer JSON that build_to_send_footer makes from an AppModel: the send bar, the steps
 * to take before a send, the choice of storage, the notes and the pin spacing. The golden tests
 * compare the whole serialised text, so an added key, a changed word or another key order fails
 * them, while the other tests pick out one part with find or search the text. Each test starts
 * from a model of its own, changes the fields that matter and builds the footer again after a
 * change.
 */
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/panel/state_push.hpp"
#include "app/panel/tests/to_send_fixture.hpp"
#include "app/panel/to_send_page.hpp"

namespace tarnwick::app {
namespace {

using core::JsonValue;
using enum core::RoutePointKind;
using testing::full_outbox_model;
using testing::to_send_map;
using testing::to_send_outbox_route;
using testing::to_send_stop;
using testing::to_send_storage;

// A fragment of the bar object, put into the expected text through a {} of fmt::format. Arguments
// are not scanned for braces, so those in here stay single, while literal braces in the format
// strings themselves must be doubled.
constexpr std::string_view send_action = R"("action":{"args":{},"command":"send"})";
// The whole spacing member as it reads for a model that sets no limits of its own, hence 30 km
// where the full model shows 42.
constexpr std::string_view spacing_help_any_gps =
    R"("spacing":{"help":"How far apart the pins sit along a track. Closer pins hold the GPS )"
    R"(more tightly to your planned line.","km":30,"title":"PIN EVERY"})";

std::string to_send_footer_text(const AppModel& m) {
    return state_json_text(build_to_send_footer(m));
}

// find returns a pointer into the footer, which is a temporary here. It lives until the end of the
// return statement, long enough to be serialised; keeping the pointer for a later statement would
// leave it dangling.
std::string to_send_bar_text(const AppModel& m) {
    return state_json_text(*build_to_send_footer(m).find("bar"));
}

// The stop sits at the default coordinates 0, 0, so a GPS place made by to_send_stop("A") matches
// it in both name and position. The id 6 keeps clear of the ids 2 to 5 used by the routes and maps
// it can be listed with.
OutboxStopSet one_stop_set() {
    OutboxStopSet set;
    set.id = 6;
    set.name = "s";
    set.stops = {to_send_stop("A")};
    return set;
}

// A car GPS that takes whole routes, with two ticked routes and a ticked map of 12.6 MiB.
AppModel two_routes_and_a_map() {
    AppModel m;
    m.link = link::Connected{"nüvi 2797", 3'000'000'000};
    // With a single storage there is nothing to choose, so the expected footers for this model
    // have no destination member.
    m.storages = {to_send_storage("1", "Internal Storage", true, 3'000'000'000, "GPX", "Map")};
    m.outbox_routes = {to_send_outbox_route(2, "A", "a", {Via, Via}, 12, true),
                       to_send_outbox_route(3, "B", "a", {Via, Via}, 14, true)};
    // 13,212,058 bytes divided by 1,048,576 is 12.6, which the bar rounds to 13 MB.
    m.outbox_maps = {to_send_map(4, "Pyrenees.img", 13'212'058)};
    return m;
}

TEST(ToSendFooter, GoldenTripToDeleteFirstWithWarnings) {
    EXPECT_EQ(
        to_send_footer_text(full_outbox_model()),
        fmt::format(
            R"({{"bar":{{{},"enabled":false,"kind":"send",)"
            R"("title":"FIRST DELETE )"
            "\u2068DAY 2\u2069"
            R"( ON THE GPS SCREEN"}},)"
            R"("before":{{"fine":"Deleting a file in this app does not remove a trip; the GPS )"
            R"(keeps trips in its own memory.","steps":["Unplug the GPS. On its screen: Apps → )"
            R"(Route Planner → )"
            "\u2068Day 2\u2069"
            R"( → Delete.","Plug it in again. The )"
            R"(button below wakes up )"
            R"(once that trip is gone.","Send, then unplug once more so the GPS imports."],)"
            R"("title":"BEFORE THIS FIX CAN GO"}},)"
            R"("destination":{{"options":[)"
            R"({{"active":false,"args":{{"id":"1"}},"command":"set_destination",)"
            R"("help":"2.50 GB free · routes in GPX, maps in Garmin","title":"INTERNAL STORAGE"}},)"
            R"({{"active":true,"args":{{"id":"2"}},"command":"set_destination",)"
            R"("help":"800.0 MB free · routes in a new GPX folder, maps in a new Map folder",)"
            R"("title":"SD CARD"}}],"title":"SEND TO"}},)"
            R"("notes":[{{"signal":true,"text":")"
            "\u2068Day 1\u2069"
            R"( is also in a file on the )"
            "\u2068Internal Storage\u2069"
            R"(. The GPS imports both, so it would have two routes of that name; delete )"
            R"(the other one on the GPS tab first."}},)"
            R"({{"signal":true,"text":")"
            "\u2068Alps.img\u2069"
            R"( is already on the GPS ()"
            "\u2068SD Card\u2069"
            R"(). Sending )"
            R"(replaces it: the old one (1.50 GB) is copied to this computer first, which takes )"
            R"(a few minutes more, and put back if the new one cannot be sent."}},)"
            R"({{"signal":true,"text":"These routes were sent before with City Navigator Europe )"
            R"(NT, which is not on the GPS now; it would calculate them on other roads. Drop the )"
            R"(map's .gmapi or .img on the app and send it first."}}],)"
            R"("spacing":{{"help":"How far apart the pins sit along a track. On this GPS they )"
            R"(sit at least 250 km apart, and the track to follow goes with each route.",)"
            R"("km":42,"title":"PIN EVERY"}}}})",
            send_action));
}

// The list stays the same in both halves and only the link changes, so the second text shows that
// unplugging disables the bar and replaces its title but leaves the notes and the spacing alone.
// An empty notes array is still written, whereas "before" and "destination" are left out
// altogether.
TEST(ToSendFooter, GoldenConnectedAndIdleThenUnplugged) {
    AppModel m = two_routes_and_a_map();
    EXPECT_EQ(to_send_footer_text(m),
              fmt::format(R"({{"bar":{{{},"enabled":true,"kind":"send",)"
                          R"("title":"SEND 2 ROUTES + THE MAP (13 MB) TO THE GPS"}},)"
                          R"("notes":[],{}}})",
                          send_action, spacing_help_any_gps));

    m.link = link::NotConnected{};
    EXPECT_EQ(to_send_footer_text(m), fmt::format(R"({{"bar":{{{},"enabled":false,"kind":"send",)"
                                                  R"("title":"PLUG IN THE GPS TO SEND"}},)"
                                                  R"("notes":[],{}}})",
                                                  send_action, spacing_help_any_gps));
}

TEST(ToSendFooter, GoldenWatch) {
    AppModel m = two_routes_and_a_map();
    m.link = link::Connected{"fēnix 7", 20'000'000};
    m.device_class = DeviceClass::Watch;
    // Leaves one route and, with the next line, no map, so the title uses the singular and the
    // word course. For a watch the spacing member is gone too, and the note has signal false
    // because it informs and does not warn.
    m.outbox_routes.pop_back();
    m.outbox_maps.clear();
    EXPECT_EQ(to_send_footer_text(m),
              fmt::format(R"({{"bar":{{{},"enabled":true,"kind":"send",)"
                          R"("title":"SEND 1 COURSE TO THE WATCH"}},)"
                          R"("notes":[{{"signal":false,"text":"This watch gets each route as a )"
                          R"(course: the line itself, to follow (up to 3000 points). Maps and )"
                          R"(stops are not sent to a watch."}}]}})",
                          send_action));
}

TEST(ToSendFooter, SendBarTitles) {
    struct Case {
        std::string_view what;
        // A plain function pointer is enough because the lambdas in the table capture nothing; one
        // with a capture would not convert to it.
        void (*change)(AppModel&);
        std::string_view title;
        bool enabled;
    };
    // The link states come first: each of them overrides a list that could otherwise be sent. The
    // busy case keeps the GPS connected and still loses the send title, and its ß has to become
    // SS, which a conversion one character at a time cannot give.
    const Case cases[] = {
        {"in use", [](AppModel& m) { m.link = link::InUse{"Garmin Express"}; },
         "GPS IS LOCKED: CANNOT SEND", false},
        {"reading", [](AppModel& m) { m.link = link::Reading{}; }, "READING THE GPS…", false},
        {"not responding", [](AppModel& m) { m.link = link::NotResponding{"timeout"}; },
         "GPS NOT RESPONDING", false},
        {"not identified", [](AppModel& m) { m.link = link::NotIdentified{"USB\\VID_091E"}; },
         "UNPLUG THE GPS AND PLUG IT IN AGAIN", false},
        {"looking", [](AppModel& m) { m.link = link::Looking{}; }, "PLUG IN THE GPS TO SEND",
         false},
        {"ejected", [](AppModel& m) { m.link = link::Ejected{"GPS"}; }, "PLUG IN THE GPS TO SEND",
         false},
        {"a busy text wins, in capitals", [](AppModel& m) { m.busy = "Sending straße"; },
         "SENDING STRASSE…", false},
        {"one route, several maps summed before rounding",
         [](AppModel& m) {
             // Tells the sum from the parts: 600,000 bytes are 0.57 MB, so rounding each map first
             // would give 1 + 1 = 2 MB, while the sum of 1,200,000 bytes is 1.14 and shows as 1
             // MB.
             m.outbox_routes[1].ticked = false;
             m.outbox_maps.front().bytes = 600'000;
             m.outbox_maps.push_back(to_send_map(5, "b.img", 600'000));
         },
         "SEND 1 ROUTE + 2 MAPS (1 MB) TO THE GPS", true},
        {"maps alone", [](AppModel& m) { m.outbox_routes.clear(); },
         "SEND THE MAP (13 MB) TO THE GPS", true},
        {"new stops alone",
         [](AppModel& m) {
             m.outbox_routes.clear();
             m.outbox_maps.clear();
             // The set's ticked flag is never assigned here, so the case also relies on a new stop
             // set being ticked by default.
             m.outbox_stop_sets = {one_stop_set()};
         },
         "SEND 1 STOP TO THE GPS", true},
        {"stops the GPS holds are no part of a send",
         [](AppModel& m) {
             // The set is listed and ticked, but the GPS holds its one stop. That gives "nothing
             // to send yet" and not "nothing ticked", the title kept for lists whose sendable
             // items are switched off.
             m.outbox_routes.clear();
             m.outbox_maps.clear();
             m.outbox_stop_sets = {one_stop_set()};
             m.gps_places = {to_send_stop("A")};
         },
         "NOTHING TO SEND YET", false},
        {"nothing ticked",
         [](AppModel& m) {
             for (OutboxRoute& route : m.outbox_routes)
                 route.ticked = false;
             m.outbox_maps.front().ticked = false;
         },
         "NOTHING TICKED", false},
        {"an unticked map alone",
         [](AppModel& m) {
             m.outbox_routes.clear();
             m.outbox_maps.front().ticked = false;
         },
         "NOTHING TICKED", false},
    };
    for (const Case& c : cases) {
        // A fresh model for each case, so that a change made by one cannot reach the next.
        AppModel m = two_routes_and_a_map();
        c.change(m);
        // fmt writes a bool as true or false, which is also its JSON form. The title goes in
        // unescaped, so a title in the table must not hold a quote or a backslash.
        EXPECT_EQ(to_send_bar_text(m),
                  fmt::format(R"({{{},"enabled":{},"kind":"send","title":"{}"}})", send_action,
                              c.enabled, c.title))
            << c.what;
    }
}

TEST(ToSendFooter, SeveralTripsToDeleteFirst) {
    AppModel m = two_routes_and_a_map();
    for (const std::string_view name : {"A", "B", "C"}) {
        // Puts "A old", "B old" and "C old" on the GPS. They stay there for the whole test; what
        // varies is which of them the outbox routes replace.
        RoutePlannerRoute planned;
        planned.route.name = std::string(name) + " old";
        m.route_planner_routes.push_back(planned);
    }
    // A third route, so that three trips can be replaced at once. The id is 5 because the map in
    // this model already has 4.
    m.outbox_routes.push_back(to_send_outbox_route(5, "C2", "c", {Via, Via}, 1, true));
    // Gives the first routes the names in order and clears replaces on the rest. Without that
    // reset a shorter list would keep trips from the call before it.
    const auto replace = [&](std::vector<std::string_view> names) {
        for (std::size_t i = 0; i < m.outbox_routes.size(); ++i) {
            if (i < names.size()) {
                m.outbox_routes[i].replaces = std::string(names[i]) + " old";
            } else {
                m.outbox_routes[i].replaces.reset();
            }
        }
        return build_to_send_footer(m);
    };
    // Follows the pointers from find without a check, so it may only be given a footer that has
    // its "before" part.
    const auto first_step = [](const JsonValue& footer) {
        return state_json_text(footer.find("before")->find("steps")->as_array()->front());
    };

    // The first trip is spelled out with the full path on the screen and the others are added to
    // the same step. The bar gives a count in place of the single name seen in the golden text.
    JsonValue footer = replace({"A", "B", "C"});
    EXPECT_EQ(first_step(footer), R"("Unplug the GPS. On its screen: Apps → Route Planner → )"
                                  "\u2068A old\u2069"
                                  R"( → Delete. Then the same for )"
                                  "\u2068B old\u2069 and \u2068C old\u2069"
                                  R"(.")");
    EXPECT_EQ(state_json_text(*footer.find("before")->find("title")),
              R"("BEFORE THESE FIXES CAN GO")");
    EXPECT_EQ(state_json_text(footer.find("before")->find("steps")->as_array()->at(1)),
              R"("Plug it in again. The button below wakes up once those trips are gone.")");
    EXPECT_EQ(state_json_text(*footer.find("bar")),
              fmt::format(R"({{{},"enabled":false,"kind":"send",)"
                          R"("title":"FIRST DELETE 3 TRIPS ON THE GPS SCREEN"}})",
                          send_action));

    // "C old" is still on the GPS but no route replaces it now, so it must not be mentioned.
    EXPECT_EQ(first_step(replace({"A", "B"})),
              R"("Unplug the GPS. On its screen: Apps → Route Planner → )"
              "\u2068A old\u2069"
              R"( → Delete. Then the same for )"
              "\u2068B old\u2069"
              R"(.")");

    // Unplugged, the trips still wait but the bar asks for the GPS first.
    m.link = link::NotConnected{};
    footer = replace({"A"});
    EXPECT_NE(footer.find("before"), nullptr);
    EXPECT_EQ(state_json_text(*footer.find("bar")->find("title")), R"("PLUG IN THE GPS TO SEND")");
}

TEST(ToSendFooter, DestinationOnlyWhileConnectedToSeveralStorages) {
    AppModel m = full_outbox_model();
    m.destination = "9";  // a card no longer there: no option is the chosen one
    const std::string options = state_json_text(*build_to_send_footer(m).find("destination"));
    EXPECT_EQ(options.find(R"("active":true)"), std::string::npos) << options;
    // One storage left: the whole choice disappears, though the destination still names a missing
    // card.
    m.storages.resize(1);
    EXPECT_EQ(build_to_send_footer(m).find("destination"), nullptr);
    // Both storages come back before the link changes, so the missing choice below can only be due
    // to the link.
    m.storages = full_outbox_model().storages;
    m.link = link::Reading{};
    EXPECT_EQ(build_to_send_footer(m).find("destination"), nullptr);
}

TEST(ToSendFooter, MissingMapsAreNamedOnlyWhileConnectedWithATickedRoute) {
    AppModel m = full_outbox_model();
    const auto mentions_missing_map = [&] {
        return to_send_footer_text(m).find("City Navigator") != std::string::npos;
    };
    // Proves that the note is there to begin with; otherwise the two negative checks below could
    // pass for a model that never had it.
    ASSERT_TRUE(mentions_missing_map());
    m.link = link::Ejected{"zūmo XT"};
    EXPECT_FALSE(mentions_missing_map());
    // Connected again, so that unticking the routes is the one remaining reason for the note to
    // go.
    m.link = link::Connected{"zūmo XT", 0};
    for (OutboxRoute& route : m.outbox_routes)
        route.ticked = false;
    EXPECT_FALSE(mentions_missing_map());
}

}  // namespace
}  // namespace tarnwick::app
