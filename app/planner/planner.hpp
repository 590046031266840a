// The trip planner's state as every planner action shares it: restoring it at start-up, the open
// trip and its chosen day, saving and re-filing a changed trip, what is known of each map file,
// and the map to plan on as settings.json keeps it. Every call runs under the model lock.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/model.hpp"
#include "core/planning_maps_store.hpp"
#include "core/trip_plan.hpp"

namespace tarnwick::app {

// Once at start-up, before any background thread runs: trips, known and installed maps, the
// enlarged view and the map to plan on.
void restore_planner_state(AppModel& model, const std::filesystem::path& maps_folder,
                           std::span<const std::filesystem::path> garmin_map_folders);

// The id need not name a known trip. Shows the PLAN tab.
void open_trip(AppModel& model, std::string_view id);
void close_trip(AppModel& model);
// 0 is taken as 1; the stop editor closes.
void select_plan_day(AppModel& model, std::uint64_t number);
void toggle_plan_enlarged(AppModel& model);

core::Trip clone_trip(const core::Trip& trip);
// A failure is logged and shown; the trip in memory stays as it is.
void save_trip(AppModel& model, const core::Trip& trip);

// The day `selected_day` chooses of the open trip; none without one or without days.
std::optional<core::TripDay> selected_plan_day(const AppModel& model);

// The maps folder the planner keeps its list of maps in.
core::PlanningMapsStore planning_maps_store(const AppModel& model);
// What the read of places.json could not take, or why it could not be read, told.
void tell_places_read(AppModel& model);
// Where another program wrote places.json since it was last read or written, the places are
// read again as at start, before a change is made to them, and the user told.
void read_places_again_if_written_behind(AppModel& model);
// Where another program wrote the trip's file since it was last read or written, the trip is
// read again as at start, before a change is made to it, and the user told; a text there that
// gives no trip is kept in a copy, and the change made to the trip as held.
void read_trip_again_if_written_behind(AppModel& model, std::string_view id);
// The same of the open trip, before a change that is worked out from it (where a stop goes).
void read_open_trip_again_if_written_behind(AppModel& model);
// A maps.json found holding no list of maps, at start or while the maps change, is told once.
void tell_planning_maps_set_aside(AppModel& model);
// The planner's maps read again from maps.json, and what the change's own read of it found told,
// with the entries the read left out.
void reread_planning_maps(AppModel& model);

void classify_planning_map(AppModel& model, const core::PlanningMap& map);
// Its file is there and it is neither locked nor in Garmin's NT format.
bool planning_map_is_usable(const AppModel& model, const core::PlanningMap& map);
std::optional<core::PlanningMap> first_usable_planning_map(const AppModel& model);
// The map `plan_map` names, if it is known.
const core::PlanningMap* find_plan_map(const AppModel& model);
const core::PlanningMap* find_planning_map(const AppModel& model, std::string_view id);
// Canonical where the path resolves, else as stored.
std::vector<std::filesystem::path> list_planning_map_paths(const AppModel& model);
std::filesystem::path canonical_or_as_given(const std::filesystem::path& path);
void write_plan_map_setting(AppModel& model, std::optional<std::string> id);

// Copies the open trip, lets the change work on the copy, drops the legs that no longer join,
// stamps it, clamps the chosen day, saves it and puts it first. Nothing without an open trip.
void apply_trip_change(AppModel& model, const std::function<void(core::Trip&)>& change);

// The known trip with the id, or none.
core::Trip* find_trip(AppModel& model, std::string_view id);
const core::Trip* find_trip(const AppModel& model, std::string_view id);
core::Trip* find_open_trip(AppModel& model);
const core::Trip* find_open_trip(const AppModel& model);

}  // namespace tarnwick::app
