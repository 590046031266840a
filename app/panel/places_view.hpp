// The PLAN tab's PLACES list: the saved places in name order, the open place's card with its kind
// picker, the ticks, the PUT BACK line and whether a place can go into a trip. Built afresh at
// every push, under the model lock.
#pragma once

#include <string_view>
#include <vector>

#include "app/model/model.hpp"
#include "core/json.hpp"
#include "core/places_file.hpp"

namespace tarnwick::app {

struct PlaceKindView {
    std::string_view key;
    std::string_view name;
};

// The state's `places`: {deleted, hasTrips, list, open, picking, show, symbols, tick, waiting}.
core::JsonValue build_places_view(const AppModel& model);
// By name in Unicode lower case, compared byte by byte; equal names keep the order they were added.
std::vector<const core::Place*> list_places_for_view(const PlacesPanel& panel);
std::vector<PlaceKindView> list_place_kinds_for_view();
// {id, lat, lon, name, note, symbol, symbolName, where}
core::JsonValue make_place_view(const core::Place& place);

}  // namespace tarnwick::app
