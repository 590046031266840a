// The rows of the ON THE GPS tab: the routes in the GPS's Route Planner with how well each follows
// the line it was planned on, the trips deleted on the GPS, its trip logs, the items of its files
// and its map files. Each builder makes one row an entry, in the list's order.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "app/gps_jobs/fix_route.hpp"
#include "app/history/date_texts.hpp"
#include "app/model/model.hpp"
#include "app/panel/view_records.hpp"

namespace tarnwick::app {

std::vector<RowView> build_route_planner_rows(std::span<const RoutePlannerRoute> routes,
                                              const AppModel& model);
// The second line of a Route Planner row: what replaced it or is to, else how the route the GPS
// calculated compares with the planned line.
std::string describe_route_check(const RoutePlannerRoute& route, const AppModel& model,
                                 const RouteFixState& fix);

// Items of route and track files, or a watch's courses.
std::vector<RowView> build_gps_file_rows(std::span<const GpsFileItem> items, const AppModel& model);
std::vector<RowView> build_gps_map_rows(std::span<const GpsMapItem> maps, const AppModel& model);
std::vector<RowView> build_trip_log_rows(std::span<const TripLogItem> logs, const AppModel& model,
                                         const LocalClock& clock = LocalClock{});
std::vector<RowView> build_deleted_trip_rows(std::span<const std::string> names,
                                             const AppModel& model);

}  // namespace tarnwick::app
