/*
 * Checks what is worked out before a send: how a route will be delivered, which stops are new,
 * which routes also wait in a file elsewhere, which trips must be deleted first, which maps are
 * missing or would be replaced, and how the chosen storage is remembered. The fixture gives the
 * model an internal storage and a card. Each test changes the model step by step and asks again,
 * so later expectations rest on what earlier lines of the same test left behind. An unset
 * destination stands for the internal storage.
 */
#include "app/outbox/outbox_warnings.hpp"

#include <gtest/gtest.h>

#include "app/test_support/outbox_fixtures.hpp"
#include "core/json.hpp"

namespace tarnwick::app {
namespace {

using testing::gpx_route;
using testing::planner_route;

constexpr double km_north = 1 / 111.2;

class Warnings : public ::testing::Test, public testing::OutboxModel {
  protected:
    Warnings() {
        model.storages = {{"int", "Internal Storage", "GPX", "Map", 100, 1000, true},
                          {"card", "SD Card", "GPX", "Map", 50, 500, false}};
    }
    // A route file on the GPS holding the route.
    GpsFileItem& add_gps_route(std::string file_id, std::string storage, std::string name,
                               GpsItemState state, std::uint64_t items_in_file = 1) {
        GpsFileItem item;
        item.key = file_id + "-rte-0";
        item.file = {file_id, std::move(storage), file_id + ".gpx", 10, false};
        item.name = std::move(name);
        item.state = state;
        item.items_in_file = items_in_file;
        model.gps_files.push_back(std::move(item));
        // Refers into the vector, so it is good only until the next file is added.
        return model.gps_files.back();
    }
    // Keys of the unit 3345.
    void needs_maps(const std::map<std::string, std::vector<std::string>>& by_base) {
        core::JsonValue::Object object;
        for (const auto& [base, maps] : by_base) {
            core::JsonValue::Array names(maps.begin(), maps.end());
            // The key joins the unit and the route's name without its version, so a need stored
            // for Ride is found for Ride v2 as well.
            object.emplace_back("3345|" + base, std::move(names));
        }
        store_setting_value_and_save(model.settings, setting::maps_needed_by_gps,
                                     std::move(object));
    }
};

TEST_F(Warnings, TheDeliveryCaptionSaysWhetherTheRouteGoesInParts) {
    model.device_class = DeviceClass::ListsFiles;
    EXPECT_EQ(describe_route_delivery(model, gpx_route("Ride", 40), true),
              "a route with 40 points, one at least every 250 km on this GPS, and the track to "
              "follow");
    EXPECT_EQ(describe_route_delivery(model, gpx_route("Ride", 120), false),
              "120 pins, sent as 3 routes of up to 50 points (the most this GPS takes)");
}

TEST_F(Warnings, AStopCountsUnlessTheGpsHoldsAPlaceOfItsNameNearby) {
    struct Case {
        std::string place_name;
        double place_km;
        bool ticked;
        std::uint64_t count;
    };
    // Five stops, two of them named Inn. A place Inn 0.1 km off makes both known, 5 − 2 = 3; at
    // 0.25 km it is too far, and Pub matches no stop, so all 5 are new. An unticked set adds none.
    const Case cases[] = {{"Inn", 0.1, true, 3},
                          {"Inn", 0.25, true, 5},
                          {"Pub", 0.1, true, 5},
                          {"Inn", 0.1, false, 0}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.place_km);
        OutboxStopSet set{"stops", {}, 2, row.ticked};
        for (const char* name : {"Inn", "Pass", "Inn", "Lake", "Hut"}) {
            set.stops.push_back({name, std::nullopt, std::nullopt, 45, 6});
        }
        model.outbox_stop_sets = {set};
        model.gps_places = {
            {row.place_name, std::nullopt, std::nullopt, 45 + row.place_km * km_north, 6}};
        EXPECT_EQ(count_new_stops_to_send(model), row.count);
    }
    model.gps_places.clear();
    EXPECT_EQ(count_new_stops_to_send(model), 0u);
    model.outbox_stop_sets[0].ticked = true;
    EXPECT_EQ(count_new_stops_to_send(model), 5u);
}

TEST_F(Warnings, ARouteWaitingInAFileOnAnotherStorageIsFoundOnce) {
    add_line_route("Ride");
    add_line_route("Tour").ticked = false;
    add_gps_route("a", "card", "Tour", GpsItemState::Waiting);
    add_gps_route("b", "int", "Ride", GpsItemState::Waiting);
    // Tour is on the card but unticked, and Ride waits on the internal storage, which is the
    // destination itself, so neither counts.
    EXPECT_TRUE(find_outbox_routes_also_in_gps_files(model).empty());

    add_gps_route("c", "card", "Ride", GpsItemState::Waiting);
    add_gps_route("d", "card", "Ride", GpsItemState::Skipped, 2);
    const std::vector<std::pair<std::string, std::string>> found = {{"Ride", "SD Card"}};
    // The files c and d both hold Ride on the card, yet the pair of route and storage is reported
    // once.
    EXPECT_EQ(find_outbox_routes_also_in_gps_files(model), found);

    // A file this program wrote with that route alone does not count; a planner's file does.
    model.gps_files.erase(model.gps_files.begin() + 2, model.gps_files.end());
    add_gps_route("e", "card", "Ride", GpsItemState::Skipped);
    model.gps_files_read.push_back({model.gps_files.back().file, {}, "Tarnwick"});
    EXPECT_TRUE(find_outbox_routes_also_in_gps_files(model).empty());
    add_gps_route("f", "card", "Ride", GpsItemState::Planner);
    EXPECT_EQ(find_outbox_routes_also_in_gps_files(model), found);

    // Sending to the card: the waiting file in the internal memory is the other one now.
    model.destination = "card";
    const std::vector<std::pair<std::string, std::string>> internal = {
        {"Ride", "Internal Storage"}};
    EXPECT_EQ(find_outbox_routes_also_in_gps_files(model), internal);
    model.gps_files[1].state = GpsItemState::OnGps;
    EXPECT_TRUE(find_outbox_routes_also_in_gps_files(model).empty());
    model.destination.reset();
    // With the card gone from the storages, the files that name it are left out of the answer.
    model.storages.pop_back();
    EXPECT_TRUE(find_outbox_routes_also_in_gps_files(model).empty());
}

TEST_F(Warnings, ATripTheRoutePlannerStillHoldsMustBeDeletedFirst) {
    model.route_planner_routes = {planner_route("Ride")};
    add_line_route("Ride v2").replaces = "Ride";
    add_line_route("Ride v3").replaces = "Ride";
    add_line_route("Tour v2").replaces = "Tour";
    // Two routes replace Ride but the trip is named once; Tour is not in the planner, so there is
    // nothing to delete for it.
    EXPECT_EQ(list_trips_to_delete_first(model), std::vector<std::string>{"Ride"});
    model.route_planner_routes.clear();
    EXPECT_TRUE(list_trips_to_delete_first(model).empty());
}

TEST_F(Warnings, AMapARouteWasSentWithIsMissingUnlessTheGpsOrATickedOutboxMapHasIt) {
    needs_maps({{"Ride", {"Alps.img", "Lakes.img"}}, {"Tour", {"Lakes.img", "Coast.img"}}});
    add_line_route("Ride v2");
    add_line_route("Tour");
    model.route_planner_routes = {planner_route("Ride")};
    // Needs are stored per unit; with no unit id on the model none can be matched, so nothing
    // counts as missing.
    EXPECT_TRUE(list_missing_outbox_maps(model).empty());
    EXPECT_TRUE(list_missing_route_planner_maps(model).empty());

    model.unit_id = "3345";
    EXPECT_EQ(list_missing_outbox_maps(model),
              (std::vector<std::string>{"Alps.img", "Coast.img", "Lakes.img"}));
    // Names are compared without case, and an outbox map also without its backup stamp and number.
    // The GPS covers Alps and the ticked map covers Lakes, which leaves Coast. The planner's list
    // ignores the outbox, so Lakes is still missing there.
    model.gps_maps = {{"1", "int", "alps.img", 1, false}};
    model.outbox_maps.push_back(
        {"/tmp/x", "20250601-101500 2 LAKES.img", "", 1, "", {}, 9, 0, true});
    EXPECT_EQ(list_missing_outbox_maps(model), std::vector<std::string>{"Coast.img"});
    EXPECT_EQ(list_missing_route_planner_maps(model), std::vector<std::string>{"Lakes.img"});
    model.outbox_maps.back().ticked = false;
    EXPECT_EQ(list_missing_outbox_maps(model),
              (std::vector<std::string>{"Coast.img", "Lakes.img"}));
}

TEST_F(Warnings, AnOutboxMapReplacesTheMapOfItsNameOnTheDestinationStorage) {
    model.gps_maps = {{"1", "card", "Alps.img", 1, false},
                      {"2", "int", "gmapbmap.img", 1, false},
                      {"3", "int", "ALPS.IMG", 1, false}};
    const OutboxMap alps{"/tmp/a", "20250601-101500 Alps.img", "", 1, "", {}, 2, 0, true};
    // The internal storage is meant here, so the card's Alps.img is passed over and ALPS.IMG is
    // found, case and stamp aside.
    EXPECT_EQ(find_gps_map_replaced(model, alps), model.gps_maps[2]);
    const OutboxMap own{"/tmp/b", "GMAPBMAP.img", "", 1, "", {}, 3, 0, true};
    // A map of this name is on the internal storage, yet it is not reported as replaced.
    EXPECT_FALSE(find_gps_map_replaced(model, own));
    model.destination = "gone";
    EXPECT_FALSE(find_gps_map_replaced(model, alps));
}

TEST_F(Warnings, TheChosenStorageIsRememberedByNameForThisGps) {
    model.link = link::Connected{"DriveSmart 66", 100};
    set_send_destination(model, "card");
    EXPECT_EQ(model.destination, "card");
    EXPECT_EQ(model.link, GpsLink(link::Connected{"DriveSmart 66", 50}));
    EXPECT_EQ(read_setting_text(read_settings_file(temp / "settings.json"), "sendTo:DriveSmart 66"),
              "SD Card");
    EXPECT_NE(log.text().find("sending to: SD Card"), std::string::npos);

    log.mark();
    set_send_destination(model, "nothing");
    EXPECT_EQ(model.destination, "card");
    EXPECT_TRUE(log.text().empty());

    // The card under a new id on the next connection.
    model.storages[1].id = "card2";
    // The choice is saved by storage name under a key made of the GPS's name, so card2 is found
    // through SD Card although its id has changed. A GPS without a saved choice gets none.
    restore_send_destination(model, "DriveSmart 66");
    EXPECT_EQ(model.destination, "card2");
    restore_send_destination(model, "Other");
    EXPECT_FALSE(model.destination);

    // The internal storage is saved by name like the card but kept as an unset destination, so
    // restoring it gives none as well.
    set_send_destination(model, "int");
    EXPECT_FALSE(model.destination);
    EXPECT_EQ(read_setting_text(model.settings, "sendTo:DriveSmart 66"), "Internal Storage");
    restore_send_destination(model, "DriveSmart 66");
    EXPECT_FALSE(model.destination);
}

}  // namespace
}  // namespace tarnwick::app
