// What a send needs of the TO SEND list's operations and of the GPS's last read that the model
// does not hold yet.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/model.hpp"
#include "core/gpx_read.hpp"
#include "core/route_builder.hpp"

namespace tarnwick::app {

core::RouteBuildSettings gps_route_settings(const AppModel& model);
std::vector<core::GpxRoute> split_route_for_gps(const AppModel& model, const core::GpxRoute& route);
std::string strip_backup_stamp(std::string_view file_name);
void remove_outbox_map(AppModel& model, std::uint64_t id);
std::vector<std::string> list_trips_to_delete_first(const AppModel& model);
std::vector<std::string> gps_map_file_names(const AppModel& model);
void log_send_destination(const AppModel& model);

}  // namespace tarnwick::app
