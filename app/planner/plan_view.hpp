// The PLAN tab as the page shows it: the `plan` object built afresh from the planner on every push
// (the map notices and the keep question, the open trip's days and stops with the stop editor,
// the trip list, the send bar), the selected day described in words for the map's caption, and
// the selected day's line cut into pieces the map lets the user drag.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/list_rules.hpp"
#include "app/model/model.hpp"
#include "app/model/planner_state.hpp"
#include "app/planner/day_line_piece.hpp"
#include "app/planner/planner.hpp"
#include "core/distances.hpp"
#include "core/json.hpp"
#include "core/trip.hpp"
#include "core/trip_plan.hpp"

namespace tarnwick::app {

// ---- small pieces every view of the planner shares ----

// {title, command, args}.
core::JsonValue make_plan_action(std::string_view title, std::string_view command,
                                 core::JsonValue args);
// Kilometres below 10 with one decimal, else a whole number; no grouping.
std::string plan_distance_text(double km);
// "5 h 03" written as "5:03".
std::string short_driving_time(double seconds);
// The text as a JSON number, or null when it is not finite.
core::JsonValue finite_or_null(double number);

// ---- the panel ----

// Reads the planner and the hidden place kinds of the settings; called under the model lock.
core::JsonValue build_planner_panel_view(const AppModel& model);

// ---- the open trip ----

core::JsonValue build_trip_view(const AppModel& model, const core::Trip& trip);
core::JsonValue build_day_rows(std::span<const core::TripDay> days, std::size_t selected_day,
                               const core::Trip& trip, const AppModel& model);
core::JsonValue build_stop_rows(std::size_t position, const core::DayStop& stop,
                                std::size_t stop_count, const AppModel& model,
                                const core::Trip& trip);

// The selected day's pieces; the first day's when the selected day is gone.
std::vector<DayLinePiece> collect_selected_day_line_pieces(const AppModel& model);

// ---- the trip list and the send bar ----

core::JsonValue build_trip_list_rows(std::span<const core::Trip> trips);
core::JsonValue build_plan_send_bar(const AppModel& model);

// ---- the selected day in words ----

struct CaptionMark {
    std::string name;
    double lat = 0;
    double lon = 0;
    bool through = false;
    bool operator==(const CaptionMark&) const = default;
};

// The map's caption over the PLAN tab, and the title and line of the day's height profile.
struct PlanDayCaption {
    std::string title;
    std::vector<core::Position> line;
    std::vector<CaptionMark> marks;
    std::string text;
    std::vector<DayLine> other_lines;
    std::optional<std::string> driving;
    std::optional<double> km;
    bool operator==(const PlanDayCaption&) const = default;
};

std::optional<PlanDayCaption> describe_selected_plan_day(const AppModel& model);

}  // namespace tarnwick::app
