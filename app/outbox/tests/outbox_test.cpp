/*
 * Checks how the list of things to send takes in routes and maps, numbers, names and versions
 * them, and lets them go again. Each test calls functions that change one shared model, then reads
 * back the model, the log, the settings file or the disk. Numbers follow the order in which items
 * are added, so the literal ids below depend on the add calls before them. The device class and
 * the planner's routes set on the model change what the same call does.
 */
#include "app/outbox/outbox.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/model/model.hpp"
#include "app/test_support/outbox_fixtures.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using testing::gpx_route;
using testing::line_track;
using testing::planner_route;

class Outbox : public ::testing::Test, public testing::OutboxModel {
  protected:
    // The file inside makes the folder real and not empty, so a test that expects it gone also
    // proves that its contents can be removed.
    fs::path scratch(std::string_view name) {
        const fs::path folder = temp / "scratch" / name;
        device::testing::write_file(folder / "map.img", "IMG");
        return folder;
    }
    void add_map(std::string file_name, std::optional<fs::path> folder = std::nullopt) {
        add_map_to_outbox(
            model, {temp / file_name, file_name, "A map", 3, "maps.zip", std::move(folder), 0});
    }
};

TEST_F(Outbox, ItemsAreNumberedFromTwoAcrossKindsAndARefusedRouteUsesNoNumber) {
    // One point cannot make a route. Both sources are tried, a GPX route here and a line below,
    // and each must return nothing and log its own message.
    EXPECT_FALSE(make_outbox_route_from_track(model, "trip", FromRoute{gpx_route("Lone", 1)},
                                              "Lone", true, {}));
    EXPECT_NE(log.text().find(
                  "ERROR routes: the route Lone has 1 points, too few to send; no route is made"),
              std::string::npos);
    EXPECT_FALSE(make_outbox_route_from_track(model, "trip", FromLine{line_track("Dot", 1), {}},
                                              "Dot", true, {}));
    EXPECT_NE(log.text().find("ERROR routes: no route could be made of the track Dot (1 points)"),
              std::string::npos);

    // Had either refusal used up a number, this would be more than 2. The map then gets 3, as both
    // kinds draw on one counter.
    EXPECT_EQ(add_line_route("Ride").id, 2u);
    add_map("Alps.img");
    EXPECT_EQ(model.outbox_maps.back().id, 3u);
    EXPECT_EQ(model.tab, Tab::ToSend);
}

TEST_F(Outbox, ARouteIsCutIntoPartsOnlyForAGpsThatLimitsItsPoints) {
    struct Case {
        DeviceClass device_class;
        core::RouteBuildSettings settings;
        std::size_t parts;
    };
    // Each row sends the same 120 points. Even when a part repeats the last point of the one
    // before, 50 + 49 + 21 covers them all, hence 3. The other two classes get the route whole,
    // although their settings carry a 50 as well.
    const Case cases[] = {
        {DeviceClass::FollowsImports, {30, 50, false}, 1},
        {DeviceClass::ListsFiles, {250, 50, true}, 3},
        {DeviceClass::Watch, {30, 50, false}, 1},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(static_cast<int>(row.device_class));
        model.device_class = row.device_class;
        EXPECT_EQ(gps_route_settings(model), row.settings);
        auto route = make_outbox_route_from_track(model, "trip", FromRoute{gpx_route("Long", 120)},
                                                  "Long", true, {});
        ASSERT_TRUE(route);
        EXPECT_EQ(route->gps_route.points.size(), 120u);
        EXPECT_EQ(split_route_for_gps(model, route->gps_route).size(), row.parts);
    }
}

TEST(OutboxNames, AVersionedNameIsOneAboveTheHighestVersionTaken) {
    struct Case {
        std::string name;
        std::set<std::string> taken;
        std::string expected;
    };
    // The plain name counts as version 1, so Ride becomes v2. With v5 taken the next is v6, not
    // the free v2. Ride v3 falls back to plain Ride when no version of it is taken, and Rides is
    // not one.
    const Case cases[] = {
        {"Ride", {"Ride"}, "Ride v2"},          {"Ride", {"Ride", "Ride v5"}, "Ride v6"},
        {"Ride v3", {"Tour", "Rides"}, "Ride"}, {"Ride v3", {}, "Ride"},
        {"Ride v2", {"Ride v2"}, "Ride v3"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(make_versioned_route_name(row.name, row.taken), row.expected);
    }
}

TEST_F(Outbox, ARouteTheRoutePlannerHoldsAsNewOrNewerIsVersioned) {
    struct Case {
        std::string name;
        std::vector<std::string> planner;
        std::string name_after;
        std::optional<std::string> replaces;
    };
    // Ride against a held v3 becomes v4, and so does v3 itself, while v5 is already newer and
    // keeps its name. In all three the newest held version goes into replaces; an unrelated Tour
    // leaves it empty.
    const Case cases[] = {
        {"Ride", {"Ride", "Ride v3"}, "Ride v4", "Ride v3"},
        {"Ride v5", {"Ride v3"}, "Ride v5", "Ride v3"},
        {"Ride v3", {"Tour"}, "Ride v3", std::nullopt},
        {"Ride v3", {"Ride v3"}, "Ride v4", "Ride v3"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        model.outbox_routes.clear();
        model.route_planner_routes.clear();
        for (const std::string& name : row.planner) {
            model.route_planner_routes.push_back(planner_route(name));
        }
        const std::uint64_t id = add_line_route(row.name).id;
        version_clashing_outbox_route(model, id);
        EXPECT_EQ(model.outbox_routes.back().name, row.name_after);
        EXPECT_EQ(model.outbox_routes.back().gps_route.name, row.name_after);
        EXPECT_EQ(model.outbox_routes.back().replaces, row.replaces);
    }
}

TEST_F(Outbox, RenamingTrimsTheNameRebuildsStoresTheLineAndVersionsAgain) {
    const std::uint64_t id = add_line_route("Ride").id;
    rename_outbox_route(model, id, " \t Tour\n ");
    EXPECT_EQ(model.outbox_routes[0].name, "Tour");
    EXPECT_EQ(model.outbox_routes[0].gps_route.name, "Tour");
    EXPECT_TRUE(model.strays->stored_line("Tour"));

    // U+2028, a line separator, counts as blank too, so nothing is left of this name and the
    // rename is ignored, as is one for an id that no item has.
    rename_outbox_route(model, id, "  \u2028 ");
    rename_outbox_route(model, 99, "Other");
    EXPECT_EQ(model.outbox_routes[0].name, "Tour");

    model.route_planner_routes.push_back(planner_route("Alps"));
    rename_outbox_route(model, id, "Alps");
    EXPECT_EQ(model.outbox_routes[0].name, "Alps v2");
    EXPECT_EQ(model.outbox_routes[0].replaces, "Alps");
}

TEST_F(Outbox, OnlyStraysNearTheLineBecomePinsAndNoneOnAGpsThatLimitsPoints) {
    // 0.1 km and 0.5 km east of the line's sixth point.
    const double lat = 45.0 + 5.0 / 111.2;
    const std::vector<core::Position> strays = {{lat, 6.0 + 0.1 / 78.7}, {lat, 6.0 + 0.5 / 78.7}};
    // Stored under Ride but used for Ride v2: strays are looked up by the name without its
    // version. Only the one 0.1 km off becomes a pin.
    model.strays->store_strays("Ride", strays, {});
    EXPECT_EQ(add_line_route("Ride v2").extra_pins, 1u);
    model.device_class = DeviceClass::ListsFiles;
    EXPECT_EQ(add_line_route("Ride v3").extra_pins, 0u);
}

TEST_F(Outbox, AChangedPinSpacingIsClampedSavedAndRebuildsEveryRoute) {
    add_line_route("Ride", 200);
    const std::size_t points_at_30 = model.outbox_routes[0].gps_route.points.size();
    // 5 is below the least spacing and is raised to 10. Closer pins mean more of them, which shows
    // that the route was built again.
    set_pin_spacing(model, 5);
    EXPECT_EQ(model.limits.spacing_km, 10);
    EXPECT_GT(model.outbox_routes[0].gps_route.points.size(), points_at_30);
    EXPECT_EQ(read_settings_file(temp / "settings.json").values.at("spacingKm"),
              core::JsonValue(10.0));
}

TEST(OutboxNames, ABackupStampAndTheNumberAfterItAreDropped) {
    // A stamp is eight digits, a hyphen, six digits and a space; a shifted hyphen or a missing
    // space leaves the name alone. The number after it goes only if a name follows, so 42 stays.
    const std::pair<std::string, std::string> cases[] = {
        {"20250601-101500 3 Alps.img", "Alps.img"},
        {"20250601-101500 Alps.img", "Alps.img"},
        {"20250601-101500 42", "42"},
        {"20250601-101500Alps.img", "20250601-101500Alps.img"},
        {"2025060-1101500 Alps.img", "2025060-1101500 Alps.img"},
        {"Alps.img", "Alps.img"},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(strip_backup_stamp(name), expected);
    }
    EXPECT_EQ(strip_img_extension("Alps.IMG"), "Alps");
    EXPECT_EQ(strip_img_extension("Alps.zip"), "Alps.zip");
}

TEST_F(Outbox, AMapOfTheSameDisplayNameReplacesTheOldOneWithItsScratchFolder) {
    const fs::path old_folder = scratch("old");
    add_map("alps.img", old_folder);
    add_map("Lakes.img");
    // Without stamp, number and case this name equals alps.img, so map 2 leaves the list and its
    // folder is deleted. The new map goes to the end as number 4; the freed 2 is not used again.
    add_map("20250601-101500 1 Alps.img", scratch("new"));
    ASSERT_EQ(model.outbox_maps.size(), 2u);
    EXPECT_EQ(model.outbox_maps[0].file_name, "Lakes.img");
    EXPECT_EQ(model.outbox_maps[1].id, 4u);
    EXPECT_FALSE(fs::exists(old_folder));
}

TEST_F(Outbox, AScratchFolderTheRunningSendHoldsStaysUntilTheSendEnds) {
    const fs::path held = scratch("held");
    const fs::path free = scratch("free");
    add_map("Alps.img", held);
    add_map("Lakes.img", free);
    add_line_route("Ride");
    model.selection = {ItemKey::outbox_route(4)};
    model.items_held_by_send = {2};

    // Lists and selection empty at once, but the folder of map 2 must outlive its entry while the
    // send holds it. Map 3 is not held, so its folder goes now.
    empty_outbox(model);
    EXPECT_TRUE(model.outbox_maps.empty());
    EXPECT_TRUE(model.outbox_routes.empty());
    EXPECT_TRUE(model.selection.empty());
    EXPECT_TRUE(fs::exists(held / "map.img"));
    EXPECT_FALSE(fs::exists(free));

    // By now no map on the list points to the folder, so the model has to remember it apart from
    // the list.
    release_items_held_by_send(model);
    EXPECT_FALSE(fs::exists(held));
    EXPECT_TRUE(model.items_held_by_send.empty());
}

TEST_F(Outbox, AScratchFolderThatCannotBeRemovedIsLoggedAndTheMapLeavesAllTheSame) {
    // Under a plain file: the system refuses to look inside, even for root.
    device::testing::write_file(temp / "plain", "x");
    const fs::path folder = temp / "plain" / "scratch";
    add_map("Alps.img", folder);
    // A folder that does not exist is no error: its removal logs nothing, which the last check
    // confirms.
    add_map("Gone.img", temp / "never-made");
    remove_outbox_map(model, 2);
    remove_outbox_map(model, 3);
    EXPECT_TRUE(model.outbox_maps.empty());
    const std::string text = log.text();
    EXPECT_NE(text.find(fmt::format("ERROR maps: could not remove the scratch folder {}: ",
                                    folder.string())),
              std::string::npos);
    EXPECT_NE(text.find("; it stays on this computer"), std::string::npos);
    EXPECT_EQ(text.find("never-made"), std::string::npos);
}

TEST_F(Outbox, ADeletedTripGoesOnTheListAgainFromItsStoredLine) {
    send_deleted_trip_again(model, "Gone");
    ASSERT_TRUE(model.notice);
    EXPECT_EQ(model.notice->text,
              "The app no longer has the track for \u2068Gone\u2069. Drop the GPX file you "
              "planned it in on the app.");
    EXPECT_TRUE(model.notice->is_error);
    EXPECT_TRUE(model.outbox_routes.empty());

    model.strays->store_line("Ride", line_track("Ride", 10));
    model.deleted_trips = {"Ride", "Tour", "Ride"};
    // With v2 held by the planner the new route must be v3. Unlike after a version clash, replaces
    // stays empty.
    model.route_planner_routes.push_back(planner_route("Ride v2"));
    model.tab = Tab::History;
    send_deleted_trip_again(model, "Ride");
    ASSERT_EQ(model.outbox_routes.size(), 1u);
    const OutboxRoute& route = model.outbox_routes[0];
    EXPECT_EQ(route.name, "Ride v3");
    EXPECT_EQ(route.origin, "sent again");
    EXPECT_FALSE(route.replaces);
    EXPECT_EQ(model.deleted_trips, std::vector<std::string>{"Tour"});
    EXPECT_EQ(model.tab, Tab::ToSend);
    EXPECT_EQ(model.selection, std::set<ItemKey>{ItemKey::outbox_route(route.id)});
    EXPECT_EQ(model.notice->text,
              "\u2068Ride v3\u2069 is on the list to send again. Send it, then unplug the "
              "GPS so it imports.");
    EXPECT_FALSE(model.notice->is_error);
}

TEST_F(Outbox, ATickFlipsOnlyTheItemOfThatKindAndNumber) {
    add_line_route("Ride");
    add_map("Alps.img");
    // The route is 2 and the map 3. There is no map 2 and no stop set 3, and "other" names no
    // kind, so only the first of these four calls has an effect.
    toggle_outbox_tick(model, "stage", 2);
    toggle_outbox_tick(model, "mapStage", 2);
    toggle_outbox_tick(model, "stopSet", 3);
    toggle_outbox_tick(model, "other", 3);
    EXPECT_FALSE(model.outbox_routes[0].ticked);
    EXPECT_TRUE(model.outbox_maps[0].ticked);
    toggle_outbox_tick(model, "mapStage", 3);
    EXPECT_FALSE(model.outbox_maps[0].ticked);
}

}  // namespace
}  // namespace tarnwick::app
