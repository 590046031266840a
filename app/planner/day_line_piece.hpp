// The selected day's routed line as stretches the user can drag on the map: one piece for each
// leg that follows the roads, keyed by the stop it leaves.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/distances.hpp"
#include "core/json.hpp"
#include "core/trip.hpp"
#include "core/trip_plan.hpp"

namespace tarnwick::app {

struct DayLinePiece {
    // The position in the trip's whole stop list of the stop the stretch leaves.
    std::size_t after = 0;
    core::TripStop from;
    core::TripStop to;
    std::vector<core::Position> line;
    bool operator==(const DayLinePiece&) const = default;
};

// None when `a` is no stop of the trip, or no leg joins the two, or the leg is a straight line.
std::optional<DayLinePiece> make_day_line_piece(const core::Trip& trip, const core::DayStop& a,
                                                const core::DayStop& b);
// One piece for each pair of consecutive stops that has one, in stop order.
std::vector<DayLinePiece> collect_line_pieces_of_day(const core::Trip& trip,
                                                     std::span<const core::DayStop> stops);

// The map scene's `drag` list: {"after", "from", "line", "to"} per piece, every point written
// [longitude, latitude] as the map expects; a coordinate that is not a finite number is null.
core::JsonValue drag_leg_json(std::span<const DayLinePiece> pieces);

}  // namespace tarnwick::app
