/*
 * Turns the model's places panel into the JSON the page draws the PLACES list from.
 * build_places_view gathers the panel's flags and the line about the last deletion, then takes the
 * kinds for the picker and the places in name order, and writes each place through
 * make_place_view. The functions read the model and keep nothing between calls, so the model has
 * to stay unchanged while they run.
 */
#include "app/panel/places_view.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/planner/plan_view.hpp"
#include "app/planner/planner.hpp"
#include "core/places_store.hpp"
#include "core/text.hpp"

namespace tarnwick::app {

using core::JsonValue;

// The pointers returned point into panel.places, so they hold only until that container is changed
// or goes away.
std::vector<const core::Place*> list_places_for_view(const PlacesPanel& panel) {
    // Keeps each lower-case name beside its place, so that a name is converted once and not again
    // at each comparison of the sort.
    struct Sorted {
        std::string lower;
        const core::Place* place;
    };
    std::vector<Sorted> sorted;
    sorted.reserve(panel.places.size());
    for (const core::Place& place : panel.places)
        sorted.push_back({core::unicode_lower_case(place.name), &place});
    // std::string compares as unsigned bytes, so this is UTF-8 byte order.
    std::ranges::stable_sort(sorted, {}, &Sorted::lower);
    std::vector<const core::Place*> places;
    places.reserve(sorted.size());
    for (const Sorted& entry : sorted)
        places.push_back(entry.place);
    return places;
}

std::vector<PlaceKindView> list_place_kinds_for_view() {
    std::vector<PlaceKindView> kinds;
    for (const core::SavedPlaceKind& kind : core::saved_place_kinds())
        kinds.push_back({kind.key, kind.label});
    return kinds;
}

// The members are not set in key order here: the writer of the state sorts them when it makes the
// text.
JsonValue make_place_view(const core::Place& place) {
    JsonValue view = JsonValue::object();
    view.set("id", place.id);
    view.set("name", place.name);
    view.set("note", place.note);
    view.set("symbol", place.symbol);
    view.set("symbolName", core::garmin_symbol_for_place_kind(place.symbol));
    view.set("where", core::format_place_position(place));
    view.set("lat", finite_or_null(place.lat));
    view.set("lon", finite_or_null(place.lon));
    return view;
}

JsonValue build_places_view(const AppModel& model) {
    const PlacesPanel& panel = model.places;
    JsonValue places = JsonValue::object();
    // A trip that is open but gone from the list leaves the places on screen.
    places.set("show", panel.shown && model.tab == Tab::Plan && find_open_trip(model) == nullptr);
    places.set("waiting", panel.waiting);
    places.set("picking", panel.picking);
    // A default JsonValue stands for no open place, and likewise below when there is no last
    // deletion to tell of.
    places.set("open", panel.open_place ? JsonValue(*panel.open_place) : JsonValue());
    places.set("tick", JsonValue::Array(panel.ticked.begin(), panel.ticked.end()));
    places.set("deleted", panel.last_deleted
                              ? JsonValue(fmt::format(
                                    "{} is gone from this computer. A copy on the GPS stays there.",
                                    core::shown_name(panel.last_deleted->name)))
                              : JsonValue());
    JsonValue::Array symbols;
    for (const PlaceKindView& kind : list_place_kinds_for_view()) {
        JsonValue symbol = JsonValue::object();
        symbol.set("key", kind.key);
        symbol.set("name", kind.name);
        symbols.push_back(std::move(symbol));
    }
    places.set("symbols", std::move(symbols));
    JsonValue::Array list;
    for (const core::Place* place : list_places_for_view(panel))
        list.push_back(make_place_view(*place));
    places.set("list", std::move(list));
    // The page learns whether there are trips at all, not which.
    places.set("hasTrips", !model.planner.trips.empty());
    return places;
}

}  // namespace tarnwick::app
