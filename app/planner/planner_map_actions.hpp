// The maps to plan on: taking a map the user chose, dropped or picked among those installed,
// switching to a known one, the question whether a map moves into the app's Maps folder and the
// job that moves it, giving up the map to plan on, and the menu of the other maps.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/app_fwd.hpp"
#include "core/json.hpp"
#include "core/planning_maps.hpp"

namespace tarnwick::app {

// Under the model lock, as the rest unless said otherwise.
void take_map_for_planning(AppModel& model, const std::filesystem::path& path);
// Locks the model itself; afterwards re-arms the notice timer and pushes the state.
void take_chosen_planning_map(App& app, const std::filesystem::path& path);
void use_known_planning_map(AppModel& model, std::string_view id);
// An installed map stays where Garmin's programs put it: no question is asked.
void plan_on_installed_map(AppModel& model, const std::filesystem::path& path);
void ask_keep_question(AppModel& model);
void keep_planning_map_in_place(AppModel& model);
// "move" starts the move job, "leave" keeps the map in place, any other answer drops the question.
// Locks the model itself.
void answer_keep_question(const std::shared_ptr<App>& app, std::string_view answer);
// While another job runs the question stays and a notice says so; else the question is taken
// and, when there was one, its map moves on a thread of its own.
void start_planning_map_move(const std::shared_ptr<App>& app);
void finish_planning_map_move(AppModel& model, const core::PlanningMap& moved);
void stop_planning_on_map(AppModel& model);
// Empties the routing-map cache first, then locks the model to give up the map to plan on.
void remove_plan_map(App& app);

std::vector<std::filesystem::path> list_planner_map_choices(const AppModel& model);
core::JsonValue list_installed_maps_menu(const std::vector<std::filesystem::path>& paths);
core::JsonValue build_planner_map_menu(const AppModel& model, std::string_view title);

}  // namespace tarnwick::app
