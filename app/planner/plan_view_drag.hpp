// Dragging the selected day's line on the map: when a road of the map to plan on lies near where
// the line is let go, the day is made to pass there by a silent pin, a pass-through stop after
// the stop the dragged stretch leaves.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "app/model/app_fwd.hpp"
#include "app/planner/day_line_piece.hpp"

namespace tarnwick::app {

// How far from where the line is let go a road may lie.
inline constexpr double farthest_road_of_drag_metres = 2000;

std::optional<DayLinePiece> find_plan_item(std::span<const DayLinePiece> pieces, std::size_t index);
// Inserts the pin after the stop at `after` of the open trip, saved at once.
void add_silent_pin_at_drag(AppModel& model, std::size_t after, double lat, double lon);

// The handler of the drag: whether a pin was added. Takes the model lock, the routing-map lock
// and the model lock again, one after the other; after a pin, starts a routing job.
bool plan_drag_line(const std::shared_ptr<App>& app, std::size_t after, double lat, double lon);

}  // namespace tarnwick::app
