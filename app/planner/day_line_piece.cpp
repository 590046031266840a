/*
 * Turns one day's stops into draggable map pieces, and those into JSON. Consecutive stops are
 * paired and each pair is looked up in the trip; a pair whose leg has a travel time becomes a
 * piece. Writing the JSON needs only the pieces, not the trip.
 */
#include "app/planner/day_line_piece.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tarnwick::app {

namespace {

core::JsonValue coordinate_json(double value) {
    // JSON has no number for NaN or infinity; null keeps the pair at two places.
    if (!std::isfinite(value)) return core::JsonValue(nullptr);
    return core::JsonValue(value);
}

core::JsonValue lon_lat_json(double lat, double lon) {
    return core::JsonValue(core::JsonValue::Array{coordinate_json(lon), coordinate_json(lat)});
}

}  // namespace

std::optional<DayLinePiece> make_day_line_piece(const core::Trip& trip, const core::DayStop& a,
                                                const core::DayStop& b) {
    // The index counts through the whole trip, not the day: with stop ids 4, 7, 9 and a day that
    // begins at 7, `after` is 1.
    const auto at = std::find_if(trip.stops.begin(), trip.stops.end(),
                                 [&](const core::TripStop& stop) { return stop.id == a.stop.id; });
    if (at == trip.stops.end()) return std::nullopt;
    const core::TripLeg* leg = core::find_leg_between_stops(trip, a.stop, b.stop);
    if (leg == nullptr || !leg->seconds) return std::nullopt;
    return DayLinePiece{static_cast<std::size_t>(at - trip.stops.begin()), a.stop, b.stop,
                        core::leg_line_points(*leg)};
}

std::vector<DayLinePiece> collect_line_pieces_of_day(const core::Trip& trip,
                                                     std::span<const core::DayStop> stops) {
    std::vector<DayLinePiece> pieces;
    // Starting at 1 keeps `i - 1` in range and gives an empty or one-stop day no pieces; three
    // stops give the pairs (0, 1) and (1, 2).
    for (std::size_t i = 1; i < stops.size(); ++i) {
        if (auto piece = make_day_line_piece(trip, stops[i - 1], stops[i]))
            pieces.push_back(std::move(*piece));
    }
    return pieces;
}

core::JsonValue drag_leg_json(std::span<const DayLinePiece> pieces) {
    core::JsonValue::Array drags;
    drags.reserve(pieces.size());
    for (const DayLinePiece& piece : pieces) {
        core::JsonValue::Array line;
        line.reserve(piece.line.size());
        for (const core::Position& point : piece.line)
            line.push_back(lon_lat_json(point.lat, point.lon));
        core::JsonValue drag = core::JsonValue::object();
        drag.set("after", static_cast<std::uint64_t>(piece.after));
        drag.set("from", lon_lat_json(piece.from.lat, piece.from.lon));
        drag.set("line", core::JsonValue(std::move(line)));
        drag.set("to", lon_lat_json(piece.to.lat, piece.to.lon));
        drags.push_back(std::move(drag));
    }
    return core::JsonValue(std::move(drags));
}

}  // namespace tarnwick::app
