// What the map jobs and the handler of dropped files ask of the planner's drawing map and the
// history, whose own code fills these in; each stays empty (and is skipped) until then.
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
    // Without the model lock: opens the map to plan on for drawing when it is not the one drawn.
    std::function<void()> start_drawing_planner_map;
};

struct HistorySeams {
    // Under the model lock.
    std::function<void(AppModel&, std::span<const std::filesystem::path>)> add_gpx_files_to_history;
    // Without the model lock.
    std::function<void()> start_reading_table_figures;
};

}  // namespace tarnwick::app
