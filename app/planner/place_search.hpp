// The places of the map to plan on as the page shows them: the kinds the user hides or shows
// (one list in settings.json for every map), and the search of the map's place names near the
// trip being planned.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/model/app_fwd.hpp"
#include "app/model/planner_state.hpp"
#include "core/json.hpp"
#include "roads/places.hpp"

namespace tarnwick::app {

inline constexpr std::size_t most_place_hits = 50;

// The setting when it is an array (its whole numbers, capped at 255), else the kinds the drawn
// map hides by default, else none.
std::vector<std::uint8_t> read_hidden_place_kinds(const AppModel& model);
void show_all_place_kinds(AppModel& model, bool shown);
void show_place_kind(AppModel& model, std::uint8_t code, bool shown);
// {id, name, shown by default} a kind, in the map's order.
core::JsonValue list_place_kinds_shown(std::span<const PlaceKind> kinds);

// {name, category, lat, lon, detail} a hit.
core::JsonValue build_place_search_results(std::span<const roads::PlaceHit> hits,
                                           std::span<const PlaceKind> kinds);

// The plan's map when it can be used and is the map opened for drawing. Takes the model lock,
// then the drawing-map lock, one after the other.
std::shared_ptr<const roads::DrawingMap> get_drawing_map_of_plan(App& app);

// {places, tilesRead, tilesTotal}; none when no map is open for drawing. Takes the model lock
// only to find where the trip is; searches without it.
std::optional<core::JsonValue> run_place_search(std::string_view query, App& app);

}  // namespace tarnwick::app
