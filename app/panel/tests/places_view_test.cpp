/*
 * Hand-built models are turned into the JSON of the places panel and compared with expected text
 * or single fields, and the order of the list is checked on its own. Two tests pass a whole
 * AppModel to build_places_view, because what is shown also depends on the tab and on the
 * planner's trips. The last one gives list_places_for_view a bare PlacesPanel and reads the places
 * it returns. All three make their places with saved_place.
 */
#include "app/panel/places_view.hpp"

#include <string>

#include <gtest/gtest.h>

#include "app/panel/tests/history_view_fixture.hpp"
#include "core/json.hpp"

namespace tarnwick::app {
namespace {

using testing::compact_json;

// The note keeps its default, which the first test expects as an empty string. Latitude comes
// before longitude; both are doubles, so a swapped call would still compile.
core::Place saved_place(std::string id, std::string name, std::string symbol, double lat,
                        double lon) {
    core::Place place;
    place.id = std::move(id);
    place.name = std::move(name);
    place.symbol = std::move(symbol);
    place.lat = lat;
    place.lon = lon;
    return place;
}

// A piece of an object with no comma at either end, so the text around it must supply both. The
// picker has its own names: it says Food where the list says Restaurant.
constexpr std::string_view sixteen_kinds =
    R"("symbols":[{"key":"camp","name":"Camp"},{"key":"fuel","name":"Fuel"},)"
    R"({"key":"water","name":"Water"},{"key":"lodging","name":"Lodging"},)"
    R"({"key":"viewpoint","name":"Viewpoint"},{"key":"danger","name":"Danger"},)"
    R"({"key":"flag","name":"Flag"},{"key":"food","name":"Food"},)"
    R"({"key":"parking","name":"Parking"},{"key":"border","name":"Border post"},)"
    R"({"key":"shop","name":"Shop"},{"key":"workshop","name":"Workshop"},)"
    R"({"key":"firstaid","name":"First aid"},{"key":"gate","name":"Gate"},)"
    R"({"key":"river","name":"River crossing"},{"key":"summit","name":"Summit"}])";

TEST(PlacesView, CardOfTheOpenPlaceWithItsKindPicker) {
    AppModel model;
    model.tab = Tab::Plan;
    PlacesPanel& panel = model.places;
    panel.shown = true;
    panel.picking = true;
    // Stored as b1, a1, a2 and expected as a1, a2, b1. The sign picks the letter and the fraction
    // becomes minutes: -33.925 gives 0.925 × 60 = 55.5' S, and -18.4241 gives 25.446, written
    // 25.4' W.
    panel.places = {saved_place("b1", "bakery", "food", 46.5, 7.25),
                    saved_place("a1", "Alps", "summit", 45.83, 6.865),
                    saved_place("a2", "alps", "tent", -33.925, -18.4241)};
    // Index 0 is the bakery, in stored order, though the view lists it last.
    panel.places[0].note = "opens at 6";
    panel.open_place = "a2";
    // Written as b1, a2 but expected as a2, b1, so the ticks do not come out in the order given
    // here.
    panel.ticked = {"b1", "a2"};
    EXPECT_EQ(compact_json(build_places_view(model)),
              std::string(R"({"deleted":null,"hasTrips":false,"list":[)"
                          R"({"id":"a1","lat":45.83,"lon":6.865,"name":"Alps","note":"",)"
                          R"("symbol":"summit","symbolName":"Summit",)"
                          R"("where":"45°49.8' N · 6°51.9' E"},)"
                          // A kind outside the table keeps its key and goes as a blue flag.
                          R"({"id":"a2","lat":-33.925,"lon":-18.4241,"name":"alps","note":"",)"
                          R"("symbol":"tent","symbolName":"Flag, Blue",)"
                          R"("where":"33°55.5' S · 18°25.4' W"},)"
                          R"({"id":"b1","lat":46.5,"lon":7.25,"name":"bakery",)"
                          R"("note":"opens at 6","symbol":"food","symbolName":"Restaurant",)"
                          R"("where":"46°30.0' N · 7°15.0' E"}],)"
                          R"("open":"a2","picking":true,"show":true,)") +
                  std::string(sixteen_kinds) + R"(,"tick":["a2","b1"],"waiting":false})");
}

TEST(PlacesView, ShownOnlyOnPlanWithNoTripOpenAndThePutBackLine) {
    AppModel model;
    core::Trip trip;
    trip.id = "t1";
    // One trip in the list is enough for hasTrips to be true in all five cases, whether or not
    // that trip is open.
    model.planner.trips = {trip};
    model.places.places = {saved_place("p1", "Hut", "camp", 46, 7)};
    model.places.last_deleted = saved_place("p0", "Old bridge", "river", 46, 7);
    struct Case {
        Tab tab;
        bool shown;
        std::optional<std::string> open_trip;
        bool show;
    } cases[] = {
        {Tab::Plan, true, std::nullopt, true},
        {Tab::Plan, true, "t1", false},
        // An open id that names no trip of the list is no trip open.
        {Tab::Plan, true, "gone", true},
        {Tab::Plan, false, std::nullopt, false},
        {Tab::History, true, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "tab " << int(c.tab) << " shown " << c.shown
                                          << " trip " << c.open_trip.value_or("none"));
        model.tab = c.tab;
        model.places.shown = c.shown;
        model.planner.open_trip = c.open_trip;
        const core::JsonValue view = build_places_view(model);
        EXPECT_EQ(*view.find("show"), core::JsonValue(c.show));
        EXPECT_EQ(*view.find("hasTrips"), core::JsonValue(true));
        EXPECT_EQ(
            *view.find("deleted"),
            core::JsonValue("\u2068Old bridge\u2069 is gone from this computer. A copy on the GPS "
                            "stays there."));
        // The list is filled even where show is false, and the deleted place p0 is not counted in
        // it.
        EXPECT_EQ(view.find("list")->as_array()->size(), 1u);
    }
}

TEST(PlacesView, NameOrderIsByteOrderOfTheLowerCasedNames) {
    PlacesPanel panel;
    for (const char* name : {"Zermatt", "Émosson", "alp", "Alpe", "ALP", "zermatt", "Bärental"})
        panel.places.push_back(saved_place(name, name, "flag", 0, 0));
    // Joining the names with a bar lets one comparison check the whole order. "alp" comes before
    // "alpe" because it is a prefix of it.
    std::string order;
    for (const core::Place* place : list_places_for_view(panel))
        order += place->name + "|";
    // "é" (C3 A9) sorts after every ASCII letter; equal names keep the order they were added.
    EXPECT_EQ(order, "alp|ALP|Alpe|Bärental|Zermatt|zermatt|Émosson|");
}

}  // namespace
}  // namespace tarnwick::app
