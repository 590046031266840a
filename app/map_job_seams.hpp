// What the map jobs and the handler of dropped files ask of the planner and the history, whose
// own code fills these in; each stays empty (and is skipped) until then.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "core/map_scratch.hpp"
#include "core/planning_maps.hpp"
#include "core/planning_maps_store.hpp"

namespace tarnwick::app {

struct AppModel;

struct PlannerSeams {
    // Under the model lock: the map at the path becomes the map to plan on, or a notice says why
    // not.
    std::function<void(AppModel&, const std::filesystem::path&)> take_map_for_planning;
    // Without the model lock: routes the open trip's stretches that have no legs.
    std::function<void()> start_routing_thread;
    // Without the model lock: opens the map to plan on for drawing when it is not the one drawn.
    std::function<void()> start_drawing_planner_map;
    // Under the model lock: the pending keep-or-move question, taken out of the planner.
    std::function<std::optional<core::PlanningMap>(AppModel&)> take_keep_question;
    // Under the model lock: where maps.json lies.
    std::function<core::PlanningMapsStore(const AppModel&)> planning_maps_store;
    // Under the routing-map lock, never with the model lock: closes the map opened for routing.
    std::function<void()> empty_routing_map_cache;
    // Under the model lock, after a move: the question dropped, the maps read again, the notice.
    std::function<void(AppModel&, const core::PlanningMap&)> finish_planning_map_move;
};

struct HistorySeams {
    // Under the model lock.
    std::function<void(AppModel&, std::span<const std::filesystem::path>)> add_gpx_files_to_history;
    // Without the model lock.
    std::function<void()> start_reading_table_figures;
};

}  // namespace tarnwick::app
