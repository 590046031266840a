/*
 * Fits a route to the class of GPS it is sent to. The ListsFiles class gets widely spaced points
 * and a route split at the point limit, while other classes get the model's own limits and the
 * route whole.
 */
#include "app/send_seams.hpp"

#include <algorithm>
#include <filesystem>

#include "core/text.hpp"

namespace tarnwick::app {

// For ListsFiles the spacing is raised to at least 250 km: 45 becomes 250, while 300 stays 300.
// The point limit is passed on unchanged.
core::RouteBuildSettings gps_route_settings(const AppModel& model) {
    if (model.device_class != DeviceClass::ListsFiles) return model.limits;
    return {std::max(model.limits.spacing_km, 250.0), model.limits.max_points, true};
}

std::vector<core::GpxRoute> split_route_for_gps(const AppModel& model,
                                                const core::GpxRoute& route) {
    if (model.device_class != DeviceClass::ListsFiles) return {route};
    return core::split_route_by_point_limit(route, model.limits.max_points);
}

std::string strip_backup_stamp(std::string_view file_name) {
    return std::string(file_name);
}

void remove_outbox_map(AppModel& model, std::uint64_t id) {
    std::erase_if(model.outbox_maps, [&](const OutboxMap& map) { return map.id == id; });
}

std::vector<std::string> list_trips_to_delete_first(const AppModel&) {
    return {};
}

std::vector<std::string> gps_map_file_names(const AppModel&) {
    return {};
}

void log_send_destination(const AppModel&) {}

}  // namespace tarnwick::app
