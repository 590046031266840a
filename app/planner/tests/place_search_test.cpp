/*
 * Checks which kinds of place are hidden on the drawn map, how search hits are put into words, and
 * a text search over a test map. The hidden set comes from one setting, or from the drawn map's
 * own flags while that setting holds no list; a change to one kind starts from that set and writes
 * a full list back. The search test needs its place index built to the end and a planning map and
 * an opened drawing map with the same path, and it measures distances from where the selected day
 * ends.
 */
#include "app/planner/place_search.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/test_support/log_capture.hpp"
#include "app/test_support/plan_fixtures.hpp"
#include "app/test_support/settled_model.hpp"
#include "device/tests/gps_fixtures.hpp"
#include "roads/tests/named_maps.hpp"

namespace tarnwick::app {
namespace {

using core::JsonValue;
using device::testing::TempFolder;
using testing::stop;

// Builds the expected list out of std::uint64_t elements, the same number type the tests use when
// they put ids into the setting by hand.
JsonValue numbers(std::initializer_list<std::uint64_t> values) {
    JsonValue::Array array;
    for (const std::uint64_t value : values)
        array.emplace_back(value);
    return JsonValue(std::move(array));
}

class PlaceKinds : public ::testing::Test {
  protected:
    PlaceKinds() : model(build_app_model(SettingsStore{}, temp.path())) {
        // Points the settings at a file in the temp folder, so that a change of kinds is written
        // there and the test can look for the file afterwards.
        model.settings.path = temp / "settings.json";
    }
    void draw_map_with_kinds() {
        // The number is the kind's id and the flag says whether the map shows it to begin with, so
        // the defaults here hide 3 and 7.
        model.planner.drawn_map =
            DrawnMapInfo{"Alps", "k", {{"Towns", 1, true}, {"Fuel", 3, false}, {"Food", 7, false}}};
    }
    // Reads with at, so it is meant for use after something has stored the list. It returns a
    // reference into the settings, not a copy.
    const JsonValue& stored() { return model.settings.values.at("hiddenPlaceCategories"); }

    // Declared before the model because members are constructed in this order: the constructor
    // passes the folder's path to build_app_model.
    TempFolder temp;
    AppModel model;
};

TEST_F(PlaceKinds, HiddenKindsComeFromTheSettingElseTheMapsDefaults) {
    // With neither a setting nor a drawn map there are no defaults to fall back on, so nothing is
    // hidden.
    EXPECT_TRUE(read_hidden_place_kinds(model).empty());
    draw_map_with_kinds();
    EXPECT_EQ(read_hidden_place_kinds(model), (std::vector<std::uint8_t>{3, 7}));

    // Five entries go in and two ids come out. 300 does not wrap round to 44 as a plain cast to a
    // byte would make it, and the fraction and the text add nothing.
    JsonValue::Array odd{JsonValue(std::uint64_t{9}), JsonValue(std::uint64_t{300}),
                         JsonValue(std::int64_t{-1}), JsonValue(2.5), JsonValue("x")};
    model.settings.values["hiddenPlaceCategories"] = JsonValue(odd);
    EXPECT_EQ(read_hidden_place_kinds(model), (std::vector<std::uint8_t>{9, 255}));
    // Not an array: the map's defaults again.
    model.settings.values["hiddenPlaceCategories"] = JsonValue("3");
    EXPECT_EQ(read_hidden_place_kinds(model), (std::vector<std::uint8_t>{3, 7}));
}

TEST_F(PlaceKinds, ShowingAndHidingStoresASortedListAndLogsTheKindsName) {
    draw_map_with_kinds();
    testing::LogSinceMark log;
    show_place_kind(model, 3, true);
    // Nothing was stored before, so the change starts from the map's defaults {3, 7}; taking 3 out
    // leaves {7}, and from here on the setting decides.
    EXPECT_EQ(stored(), numbers({7}));
    // Hiding the same kind twice must leave one entry. Kind 5 is not on the drawn map either, so
    // the log can only give its number, as in "hides 5".
    show_place_kind(model, 5, false);
    show_place_kind(model, 5, false);
    EXPECT_EQ(stored(), numbers({5, 7}));
    show_place_kind(model, 1, true);
    EXPECT_EQ(stored(), numbers({5, 7}));
    show_place_kind(model, 1, false);
    EXPECT_EQ(stored(), numbers({1, 5, 7}));
    EXPECT_NE(log.text().find("map: shows Fuel"), std::string::npos);
    EXPECT_NE(log.text().find("map: hides 5"), std::string::npos);
    EXPECT_NE(log.text().find("map: hides Towns"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(temp / "settings.json"));

    show_all_place_kinds(model, false);
    // The list is replaced by the ids of the drawn map's kinds, so the 5 stored earlier, which the
    // map does not have, drops out.
    EXPECT_EQ(stored(), numbers({1, 3, 7}));
    show_all_place_kinds(model, true);
    EXPECT_EQ(stored(), numbers({}));
    model.planner.drawn_map.reset();
    // Without a drawn map there are no ids to hide, so hiding everything stores an empty list.
    show_all_place_kinds(model, false);
    EXPECT_EQ(stored(), numbers({}));
    EXPECT_NE(log.text().find("map: shows every kind of place"), std::string::npos);
    EXPECT_NE(log.text().find("map: hides every kind of place"), std::string::npos);
}

TEST_F(PlaceKinds, KindsListedForThePageAndHitsDescribed) {
    draw_map_with_kinds();
    EXPECT_JSON_EQ(list_place_kinds_shown(model.planner.drawn_map->place_kinds),
                   R"([{"id": 1, "name": "Towns", "shown": true},
                       {"id": 3, "name": "Fuel", "shown": false},
                       {"id": 7, "name": "Food", "shown": false}])");
    // The four hits cover the parts of the detail text. 9.94 km is below 10 and gives "9.9 km",
    // while 12.5 is rounded to "13 km". Kind 9 is not among the map's kinds, so its name is left
    // out, and a hit with no kind name, no town and no distance gets an empty detail.
    std::vector<roads::PlaceHit> hits(4);
    hits[0] = {9.94, "Crêperie", "Annecy", 45.9, 6.1, 0x2a00, 7};
    hits[1] = {12.5, "Depot", std::nullopt, 45.8, 6.2, 0, 3};
    hits[2] = {std::nullopt, "Nowhere", std::nullopt, 45.7, 6.3, 0, 9};
    hits[3] = {0.04, "Annecy", "Annecy", 45.9, 6.12, 0, 9};
    EXPECT_JSON_EQ(build_place_search_results(hits, model.planner.drawn_map->place_kinds), R"([
        {"name": "Crêperie", "category": 7, "lat": 45.9, "lon": 6.1, "detail": "Food · near Annecy · 9.9 km"},
        {"name": "Depot", "category": 3, "lat": 45.8, "lon": 6.2, "detail": "Fuel · 13 km"},
        {"name": "Nowhere", "category": 9, "lat": 45.7, "lon": 6.3, "detail": ""},
        {"name": "Annecy", "category": 9, "lat": 45.9, "lon": 6.12, "detail": "near Annecy · 0.0 km"}])");
}

TEST(PlaceSearch, SearchesTheDrawnMapNearTheSelectedDaysEnd) {
    const auto& named = roads::testing::named_test_map(roads::testing::MapCoding::Latin1);
    ASSERT_TRUE(named) << named.error();
    auto opened = roads::open_map_for_drawing(named->map.gmapsupp);
    ASSERT_TRUE(opened);
    std::shared_ptr<const roads::DrawingMap> drawing(std::move(*opened));
    // The index is built in steps, and the call in the condition does the work. The loop ends once
    // the count reaches the total; the later check that tilesRead equals tilesTotal depends on it.
    while (roads::build_map_place_index(*drawing, std::nullopt).first <
           drawing->place_index.total) {
    }

    TempFolder temp;
    App app;
    testing::settled_model(app) = build_app_model(SettingsStore{}, temp.path());
    const std::string path = named->map.gmapsupp.string();
    // With no map to search the answer is empty, which differs from an answer with an empty list
    // of places.
    EXPECT_FALSE(run_place_search("saint", app));

    PlannerState& planner = testing::settled_model(app).planner;
    // The path must be the very string given to OpenedDrawingMap below, since the search goes by
    // it to tell whether the open map is the plan's.
    planner.planning_maps = {{"m", "Named", path, 1, true, true}};
    planner.plan_map = "m";
    core::Trip trip;
    trip.id = "t";
    trip.stops = {stop("a", "Far", 46.5, 7.5), stop("b", "Near", 46.02, 7.01),
                  stop("c", "Later", 47.0, 8.0)};
    trip.stops[1].night = true;
    planner.trips = {trip};
    planner.open_trip = "t";
    planner.drawn_map = DrawnMapInfo{"Named", "k", {}};
    // Another map open for drawing is not the plan's.
    app.drawing_map = OpenedDrawingMap{path + ".other", drawing};
    EXPECT_FALSE(run_place_search("saint", app));
    app.drawing_map = OpenedDrawingMap{path, drawing};

    const auto answer = run_place_search("saint", app);
    ASSERT_TRUE(answer);
    const JsonValue::Array& places = *answer->find("places")->as_array();
    ASSERT_EQ(places.size(), 1u);
    EXPECT_EQ(*places[0].find("name"), JsonValue("Saint-Jean"));
    const auto number = [](const JsonValue& place, const char* key) {
        return std::get<double>(place.find(key)->data);
    };
    const double lat = number(places[0], "lat");
    const double lon = number(places[0], "lon");
    // Day 1 ends at Near.
    const double km = roads::place_distance_km(46.02, 7.01, lat, lon);
    // Below 10 km the detail has one decimal, and the format in the next check relies on that.
    ASSERT_LT(km, 10);
    const std::string detail = std::get<std::string>(places[0].find("detail")->data);
    EXPECT_TRUE(detail.ends_with(fmt::format("{:.1f} km", km))) << detail;
    EXPECT_EQ(*answer->find("tilesRead"), *answer->find("tilesTotal"));

    // Without days, the last stop of the trip.
    planner.trips[0].stops.resize(1);
    const auto alone = run_place_search("saint", app);
    const std::string far =
        std::get<std::string>(alone->find("places")->as_array()->at(0).find("detail")->data);
    EXPECT_TRUE(far.ends_with(
        fmt::format("{} km", std::lround(roads::place_distance_km(46.5, 7.5, lat, lon)))))
        << far;
}

}  // namespace
}  // namespace tarnwick::app
