// Fixing a route in the GPS's Route Planner that left the line it was planned on: a new version
// made from the stored line, with extra pins where the GPS strayed, goes on the TO SEND list to
// replace it. Every call runs under the model lock but the command's body.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/model/app_fwd.hpp"
#include "app/model/gps_items.hpp"
#include "core/route_check.hpp"

namespace tarnwick::app {

enum class RouteFixKind : std::uint8_t { Nothing, Fixable, InOutbox, InFileOnGps };

struct RouteFixState {
    RouteFixKind kind = RouteFixKind::Nothing;
    // The newer version's name, for InOutbox and InFileOnGps.
    std::string name;
    bool operator==(const RouteFixState&) const = default;
};

inline constexpr double on_line_km = 0.3;

// Both distances within 0.3 km and the length within 2 % of the planned one, or 1 km when more.
bool is_route_on_its_line(const core::RouteCheck& check);

RouteFixState judge_route_fix(const AppModel& model, const RoutePlannerRoute& route);

// An id that names no Route Planner route (the GPS was read again meanwhile) does nothing.
void fix_route(AppModel& model, std::string_view id);

// The command's body: the fix under the model lock, then the notice timer and the state.
void stage_route_fix(const std::shared_ptr<App>& app, std::string_view id);

// Why a route corrected again and again still strays, and which outside maps cover its area;
// empty when none were offered.
std::string describe_route_corrections(const RoutePlannerRoute& route);

}  // namespace tarnwick::app
