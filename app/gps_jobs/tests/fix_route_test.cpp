/*
 * Checks how a route that the GPS calculated away from its planned line is judged, made again and
 * reported. The fixture builds an AppModel over a temporary folder and stores a planned line for
 * "Ride" there. Each fixture test then puts Route Planner, outbox or GPS file rows into the model
 * by hand, so no device takes part. fix_route is called with a row's key and leaves its result in
 * the model (outbox, tab, selection, notice) and in the fix counts on disk. The last test needs no
 * fixture, since it checks just the text about maps.
 */
#include "app/gps_jobs/fix_route.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/model/app.hpp"
#include "app/model/model.hpp"
#include "app/model/selection.hpp"
#include "app/test_support/log_capture.hpp"
#include "core/distances.hpp"
#include "core/lines_store.hpp"
#include "core/map_sources.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app {
namespace {

// The catalogue's entries of these names, in this order.
std::vector<const core::MapSource*> sources(std::initializer_list<std::string_view> names) {
    std::vector<const core::MapSource*> found;
    // The outer loop runs over the names, so the result follows the caller's order and not the
    // catalogue's. A name the catalogue lacks is passed over without a failure, so a misspelt one
    // merely shortens the result. The pointers lead into the catalogue itself, which has to
    // outlive them.
    for (const std::string_view name : names) {
        for (const core::MapSource& source : core::map_source_catalogue()) {
            if (source.name == name) found.push_back(&source);
        }
    }
    return found;
}

namespace fs = std::filesystem;
using core::Position;
using device::testing::TempFolder;
using device::testing::write_file;

// About 1.1 km a step of 0.01 degrees of latitude, going north from the start.
Position along(double km) {
    // One degree of latitude is taken as 111.2 km: along(20) is 45 + 0.1799, about 45.18, and the
    // longitude stays at 6.0.
    return {45.0 + km / 111.2, 6.0};
}

// A planned line 40 km north with named ends.
core::GpxTrack planned_line() {
    core::GpxTrack line{"Ride", {}};
    // Both ends are included, so 40 km gives 41 points. Just the first and last get a name below.
    for (int km = 0; km <= 40; ++km) {
        const Position at = along(km);
        line.points.push_back({std::nullopt, at.lat, at.lon, std::nullopt});
    }
    line.points.front().name = "Home";
    line.points.back().name = "Lake";
    return line;
}

// The defaults describe a clear stray: 48 km calculated for 40 km planned, and 2 km apart measured
// from either side.
core::RouteCheck off_line_check(double off_km = 2.0) {
    core::RouteCheck check;
    check.planned_km = 40;
    check.routed_km = 48;
    check.route_off_km = off_km;
    check.line_off_km = off_km;
    return check;
}

// The key joins position and name, so planner_route("Ride v2", 3) gets "planner-3-Ride v2" and a
// call without a position starts with "planner-0-". It must be formatted before the name is moved
// into the route, or it would be built from a moved-from string.
RoutePlannerRoute planner_route(std::string name, std::size_t position = 0) {
    RoutePlannerRoute route;
    route.key = fmt::format("planner-{}-{}", position, name);
    route.route.name = std::move(name);
    route.check = off_line_check();
    // About halfway up the planned line (along(20) is 45.18) and 0.02 degrees east of it, roughly
    // 1.6 km at this latitude.
    route.stray_points = {{45.18, 6.02}};
    return route;
}

class FixRoute : public ::testing::Test {
  protected:
    FixRoute() {
        model = build_app_model(SettingsStore{}, temp.path());
        model.strays->store_line("Ride", planned_line());
    }
    // A separate store over the fixture's folder and counts file, so a test can read the fix
    // counts without going through the model.
    core::LinesStore lines() const { return {temp / "Lines", temp / "fixCounts.json"}; }

    // Declared before the model, so it is destroyed after it and the folder outlasts whatever the
    // model keeps open there.
    TempFolder temp;
    AppModel model;
    testing::LogSinceMark log;
};

TEST_F(FixRoute, OnlyAStrayingRouteWithANamedLineAndNoNewerVersionIsFixable) {
    // Each case starts from the same fixable route and model and changes one thing, so a wrong
    // verdict points at that change. A verdict written as {} is a default RouteFixState, with no
    // version named.
    struct Case {
        std::string what;
        std::function<void(RoutePlannerRoute&, AppModel&)> change;
        RouteFixState verdict;
    };
    const RouteFixState fixable{RouteFixKind::Fixable, {}};
    auto gps_file = [](std::string name, GpsItemState state, GpsItemKind kind) {
        GpsFileItem item;
        item.name = std::move(name);
        item.state = state;
        item.kind = kind;
        return item;
    };
    auto outbox = [](std::string name) {
        OutboxRoute route;
        route.name = std::move(name);
        return route;
    };
    const std::vector<Case> cases = {
        {"straying", [](auto&, auto&) {}, fixable},
        {"nothing checked", [](auto& r, auto&) { r.check.reset(); }, {}},
        {"replaced", [](auto& r, auto&) { r.replaced_by = "Ride v2"; }, {}},
        {"missing maps", [](auto& r, auto&) { r.missing_maps = {"Alps.img"}; }, {}},
        {"no strays", [](auto& r, auto&) { r.stray_points.clear(); }, {}},
        {"on its line",
         [](auto& r, auto&) {
             // Distance and length both have to be brought back: 0.2 km off, and 40 km calculated
             // for 40 km planned.
             r.check = off_line_check(0.2);
             r.check->routed_km = 40;
         },
         {}},
        {"a line of an older form without names",
         [&](auto&, auto&) {
             // The file has points but no "names" entry. It stays in the shared folder for the
             // later cases, which ask for "Ride" and so do not meet it.
             write_file(temp / "Lines" / "Trail.json",
                        R"({"name":"Trail","points":[[45,6],[46,6]]})");
         },
         {}},
        {"a newer version on TO SEND",
         [&](auto&, auto& m) {
             // The unrelated "Walk" stands first, so the newer version has to be found by its name
             // and not by its place.
             m.outbox_routes = {outbox("Walk"), outbox("Ride v2")};
         },
         {RouteFixKind::InOutbox, "Ride v2"}},
        {"the same version on TO SEND", [&](auto&, auto& m) { m.outbox_routes = {outbox("Ride")}; },
         fixable},
        {"a newer version waiting on the GPS",
         [&](auto&, auto& m) {
             // Three candidates, one answer: v3 is left over and v2 is a track, so neither counts,
             // and the skipped route v4 is the version reported.
             m.gps_files = {gps_file("Ride v3", GpsItemState::Leftover, GpsItemKind::Route),
                            gps_file("Ride v2", GpsItemState::Track, GpsItemKind::Track),
                            gps_file("Ride v4", GpsItemState::Skipped, GpsItemKind::Route)};
         },
         {RouteFixKind::InFileOnGps, "Ride v4"}},
        {"a newer version left over on the GPS",
         [&](auto&, auto& m) {
             m.gps_files = {gps_file("Ride v3", GpsItemState::Leftover, GpsItemKind::Route)};
         },
         fixable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new model per case keeps outbox and GPS rows from leaking into the next one, while the
        // shared folder still provides the stored line of "Ride".
        AppModel fresh = build_app_model(SettingsStore{}, temp.path());
        RoutePlannerRoute route = planner_route("Ride");
        c.change(route, fresh);
        // The route is renamed to match the Trail.json its change has just written; as "Ride" it
        // would find the fixture's named line and count as fixable.
        if (c.what.starts_with("a line of an older form")) route.route.name = "Trail";
        EXPECT_EQ(judge_route_fix(fresh, route), c.verdict);
    }
}

// The route the GPS made of the line takes a detour east in the middle; the check finds it and the
// fix pins the route to the planned road there.
TEST_F(FixRoute, AStrayingRouteIsMadeAgainFromItsLineWithPinsWhereItStrayed) {
    core::GpxRoute calculated{"Ride v2", {}, true};
    // 0.05 degrees of longitude at this latitude is about 3.9 km, far more than the 0.3 km allowed
    // when the pins are checked below.
    const Position detour{along(20).lat, 6.05};
    calculated.points.push_back({"Home",
                                 {along(0), along(10), detour, along(30)},
                                 along(0).lat,
                                 along(0).lon,
                                 core::RoutePointKind::Via});
    calculated.points.push_back(
        {"Lake", {}, along(40).lat, along(40).lon, core::RoutePointKind::Via});
    // The line is stored as "Ride" although the route is "Ride v2": versions of a route share the
    // line and the strays kept under the name without its version.
    const auto stored = model.strays->stored_line_positions("Ride");
    ASSERT_TRUE(stored);
    const auto check = core::compare_route_with_planned_line(calculated, *stored);
    ASSERT_TRUE(check);
    ASSERT_FALSE(check->off_line.empty());
    // The strays have to be in the store as well as in the route row, because the extra pins come
    // from the store. The Tour test below shows the other side: its row has a stray point, the
    // store has none, and no pin is added.
    model.strays->add_stray_points("Ride", check->off_line);

    RoutePlannerRoute route = planner_route("Ride v2", 3);
    route.route = calculated;
    route.check = check;
    route.stored_line = *stored;
    route.stray_points = model.strays->stray_points("Ride");
    route.times_corrected = 1;
    // "Walk" comes first, so the route must be found by its key and not taken from the front of
    // the list.
    model.route_planner_routes = {planner_route("Walk"), route};
    model.tab = Tab::OnTheGps;

    fix_route(model, "planner-9-Ride v2");  // read again meanwhile: nothing happens
    EXPECT_TRUE(model.outbox_routes.empty());

    fix_route(model, route.key);
    ASSERT_EQ(model.outbox_routes.size(), 1U);
    // A reference into the outbox vector, still used after the second fix_route below. Nothing in
    // between may add or remove outbox rows, or it would dangle.
    const OutboxRoute& fixed = model.outbox_routes.front();
    EXPECT_EQ(fixed.name, "Ride v3");
    EXPECT_EQ(fixed.origin, "corrected Ride v2");
    EXPECT_EQ(fixed.replaces, "Ride v2");
    EXPECT_TRUE(fixed.ticked);
    ASSERT_GE(fixed.extra_pins, 1U);
    // It is enough that one route point lies within 300 m of one stray position; the exact place
    // and number of the pins are left open.
    const bool pinned_at_stray = std::ranges::any_of(fixed.gps_route.points, [&](const auto& p) {
        return std::ranges::any_of(check->off_line, [&](const Position& stray) {
            return core::haversine_km(p.lat, p.lon, stray.lat, stray.lon) < 0.3;
        });
    });
    EXPECT_TRUE(pinned_at_stray);
    EXPECT_EQ(model.tab, Tab::ToSend);
    EXPECT_EQ(model.selection, (std::set<ItemKey>{ItemKey::outbox_route(fixed.id)}));
    // The new count is the route's times_corrected plus one, here 1 + 1, and it is filed under
    // "Ride" without the version.
    EXPECT_EQ(core::read_fix_counts(lines()).at("Ride"), 2);
    ASSERT_TRUE(model.notice);
    EXPECT_FALSE(model.notice->is_error);
    const std::string pins =
        fixed.extra_pins == 1 ? "one extra pin" : fmt::format("{} extra pins", fixed.extra_pins);
    EXPECT_EQ(
        model.notice->text,
        fmt::format("\u2068Ride v3\u2069 is ready, with {} where the GPS strayed. The GPS will "
                    "not take it while the trip \u2068Ride v2\u2069 is in its Route Planner, "
                    "and only the GPS can delete a trip: unplug it, on its screen Apps → "
                    "Route Planner → \u2068Ride v2\u2069 → Delete, plug it in again. The Send "
                    "button then wakes up.",
                    pins));

    // FIX again while the new version waits on TO SEND only shows it.
    model.tab = Tab::OnTheGps;
    // Tab, selection and notice are put back first, so that what is checked afterwards can come
    // from the second call alone.
    model.selection.clear();
    model.notice.reset();
    fix_route(model, route.key);
    EXPECT_EQ(model.outbox_routes.size(), 1U);
    EXPECT_EQ(model.tab, Tab::ToSend);
    EXPECT_EQ(model.selection, (std::set<ItemKey>{ItemKey::outbox_route(fixed.id)}));
    EXPECT_FALSE(model.notice);
}

TEST_F(FixRoute, WhatStopsAFixIsTold) {
    // A line file whose name is another route's is no stored line, though it records pin names.
    write_file(temp / "Lines" / "Loop.json",
               R"({"name":"Other","points":[[45,6],[46,6]],"names":[]})");
    // The row is "Loop v2", yet the line is looked for, and the message worded, under "Loop".
    model.route_planner_routes = {planner_route("Loop v2")};
    fix_route(model, "planner-0-Loop v2");
    ASSERT_TRUE(model.notice);
    EXPECT_TRUE(model.notice->is_error);
    EXPECT_EQ(model.notice->text,
              "Drop the GPX file with Loop on the app and send it again; the pins are added then.");
    EXPECT_TRUE(model.outbox_routes.empty());

    // A newer version already waiting as a file also stops the fix, but as information and not as
    // an error: the user has steps left to do on the GPS. The notice names both versions, the file
    // "Ride v2" and the trip "Ride" to delete.
    GpsFileItem waiting;
    waiting.name = "Ride v2";
    waiting.state = GpsItemState::Waiting;
    model.gps_files = {waiting};
    model.route_planner_routes = {planner_route("Ride")};
    fix_route(model, "planner-0-Ride");
    ASSERT_TRUE(model.notice);
    EXPECT_FALSE(model.notice->is_error);
    EXPECT_EQ(
        model.notice->text,
        "\u2068Ride v2\u2069 is already on the GPS as a file. Unplug the GPS and delete the trip "
        "\u2068Ride\u2069 on its screen (Apps → Route Planner), plug it in again and click Re-send "
        "skipped on the "
        "Files list, then unplug.");
    EXPECT_TRUE(model.outbox_routes.empty());
}

TEST_F(FixRoute, ARouteCorrectedBeforeNamesTheMapsOfItsArea) {
    // The cache holds no strays of Tour, so the new route has no extra pin.
    model.strays->store_line("Tour", planned_line());
    RoutePlannerRoute route = planner_route("Tour");
    route.times_corrected = 2;
    route.map_sources = sources({"Hema"});
    model.route_planner_routes = {route};
    fix_route(model, route.key);
    ASSERT_EQ(model.outbox_routes.size(), 1U);
    EXPECT_EQ(model.outbox_routes.front().name, "Tour v2");  // Tour is the Route Planner's
    ASSERT_TRUE(model.notice);
    // The ending is taken from describe_route_corrections instead of being spelled out, so its
    // wording is pinned down in one place, the test below.
    EXPECT_EQ(model.notice->text,
              "\u2068Tour v2\u2069 is ready, with 0 extra pins where the GPS strayed." +
                  describe_route_corrections(route));
    EXPECT_EQ(core::read_fix_counts(lines()).at("Tour"), 3);
}

TEST(RouteCorrections, NameTheRoutableMapsOfTheAreaAndTheOneThatIsNot) {
    RoutePlannerRoute route = planner_route("Ride v3");
    // Without earlier corrections the text is empty, so a caller can append it to a notice without
    // a check.
    EXPECT_EQ(describe_route_corrections(route), "");

    route.times_corrected = 2;
    // Hema is first here but comes last in the text, in a sentence of its own, because it cannot
    // be used for routing. The maps that can be keep the order of this list.
    route.map_sources =
        sources({"Hema", "OpenTopoMap", "Velomap", "Freizeitkarte", "OpenMTBMap", "Tracksource"});
    // The {} takes "twice" for 2 corrections and "3 times" for 3. As the format string is a
    // runtime value, it has to go through fmt::runtime.
    const std::string start =
        " Corrected {} and still not on your line, and no specialised map is on the GPS: it is "
        "calculating on Garmin's own roads, which may not have the ones you planned, so it may "
        "never match exactly.";
    EXPECT_EQ(describe_route_corrections(route),
              fmt::format(fmt::runtime(start), "twice") +
                  " Maps for this area: OpenTopoMap (free, .img or Mac .gmap, "
                  "https://garmin.opentopomap.org); Velomap (free, .img or Mac .gmap, "
                  "https://www.velomap.org); Freizeitkarte (free, .img or Mac .gmap, "
                  "https://www.freizeitkarte-osm.de); OpenMTBMap (free, Mac .gmap or .img "
                  "(members), https://openmtbmap.org). Drop the map file on the app to send it. "
                  "Hema: the Australian 4WD map, but a picture map: a DriveSmart cannot route on "
                  "it. Use an OpenStreetMap map there.");

    route.times_corrected = 3;
    // With no routable map left, the "Maps for this area" list and the advice to drop a map file
    // both disappear, and the Hema sentence follows the opening directly.
    route.map_sources = sources({"Hema"});
    EXPECT_EQ(describe_route_corrections(route),
              fmt::format(fmt::runtime(start), "3 times") +
                  " Hema: the Australian 4WD map, but a picture map: a DriveSmart cannot route on "
                  "it. Use an OpenStreetMap map there.");
}

}  // namespace
}  // namespace tarnwick::app
