// What the TO SEND and ON THE GPS tabs warn about before a send: how a route reaches this GPS, the
// stops that would be new, routes the GPS would import twice, trips to delete on its screen first,
// maps the routes were planned with that will not be there, and the map on the GPS an outbox map
// replaces; and the storage files are sent to, remembered per GPS. All take the model with the
// model lock held by the caller; only the two destination operations change it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/model/model.hpp"

namespace tarnwick::app {

// The chosen storage, else the primary one; none when no storage matches.
const StorageSummary* find_destination_storage(const AppModel& model);

// The caption of a chosen route on a GPS that limits the points of a route.
std::string describe_route_delivery(const AppModel& model, const core::GpxRoute& route,
                                    bool with_track);
// The GPS as last read holds a saved place of the stop's name (case counts) within 0.2 km of it.
bool gps_holds_stop(const AppModel& model, const core::GpxWaypoint& stop);
// The stops of ticked sets the GPS does not hold as a saved place of that name nearby.
std::uint64_t count_new_stops_to_send(const AppModel& model);
// (route name, storage name): ticked routes whose name a route file waiting on another storage
// also holds; each route once.
std::vector<std::pair<std::string, std::string>> find_outbox_routes_also_in_gps_files(
    const AppModel& model);
// Route Planner trips that ticked routes replace: the GPS would skip the new ones.
std::vector<std::string> list_trips_to_delete_first(const AppModel& model);
// The maps the route was sent with to this GPS before.
std::vector<std::string> maps_needed_by_route(const AppModel& model, std::string_view route_name);
// Sorted by their bytes, without repeats.
std::vector<std::string> list_missing_outbox_maps(const AppModel& model);
std::vector<std::string> list_missing_route_planner_maps(const AppModel& model);
std::optional<GpsMapItem> find_gps_map_replaced(const AppModel& model, const OutboxMap& map);

void set_send_destination(AppModel& model, std::string_view storage_id);
// From the setting of this GPS; the primary storage when it names no other.
void restore_send_destination(AppModel& model, std::string_view gps_name);

}  // namespace tarnwick::app
