// The operations on the TO SEND list: numbering items, a route's parts for the GPS, versions of
// clashing names, the pin spacing, maps and ticks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/model/outbox_records.hpp"
#include "core/distances.hpp"
#include "core/gpx_read.hpp"
#include "core/route_builder.hpp"

namespace tarnwick::app {

// All take the model with the model lock held by the caller; none touches the GPS.

struct AppModel;

// Raises the item counter and hands out the raised value: the first item of a run is number 2.
std::uint64_t take_next_item_id(AppModel& model);

// What the route builders get for the GPS last read: a GPS that limits the points of a route gets
// pins at least 250 km apart and zero-padded point numbers.
core::RouteBuildSettings gps_route_settings(const AppModel& model);

struct RouteParts {
    core::GpxRoute gps_route;
    std::vector<core::Position> line;
    std::uint64_t extra_pins = 0;
};

// Builds without changing anything; a route that cannot be built is logged and gives none.
std::optional<RouteParts> make_route_parts(AppModel& model, const RouteInput& input,
                                           const std::string& name,
                                           const std::vector<core::Position>& stops);
// The caller appends the route; no item number is used up when none is made.
std::optional<OutboxRoute> make_outbox_route_from_track(AppModel& model, std::string origin,
                                                        RouteInput input, std::string name,
                                                        bool ticked,
                                                        std::vector<core::Position> stops);
// The parts the GPS gets.
std::vector<core::GpxRoute> split_route_for_gps(const AppModel& model, const core::GpxRoute& route);

std::set<std::string> collect_taken_route_names(const AppModel& model, bool skip_one,
                                                std::uint64_t id);
// The base alone when no taken name shares it, else the base and one more than the highest
// version taken.
std::string make_versioned_route_name(std::string_view name, const std::set<std::string>& taken);
// Settles what the route replaces in the Route Planner and, when that holds as new a version,
// gives it a newer name.
void version_clashing_outbox_route(AppModel& model, std::uint64_t id);
void store_outbox_route_line(AppModel& model, const OutboxRoute& route);
void rename_outbox_route(AppModel& model, std::uint64_t id, std::string_view new_name);
void rebuild_outbox_routes(AppModel& model);
// Clamped to 10..100 km; a changed value is saved and every route rebuilt.
void set_pin_spacing(AppModel& model, double spacing_km);

// Drops a backup copy's leading time stamp and the number after it.
std::string strip_backup_stamp(std::string_view file_name);
std::string strip_img_extension(std::string_view file_name);

// The map takes the next item number and is ticked; it replaces any outbox map of the same
// display name.
void add_map_to_outbox(AppModel& model, OutboxMap map);
// The map leaves the list whatever happens to its scratch folder; a folder the running send
// still copies from stays until the send ends.
void remove_outbox_map(AppModel& model, std::uint64_t id);
void empty_outbox(AppModel& model);
// When the send ends: lets go of the items it held and removes the scratch folders of maps that
// left the list meanwhile.
void release_items_held_by_send(AppModel& model);

// A trip the GPS no longer holds goes on the list again from its stored line.
void send_deleted_trip_again(AppModel& model, std::string_view name);

// The row kinds "stage", "stopSet" and "mapStage"; an unknown kind or number changes nothing.
void toggle_outbox_tick(AppModel& model, std::string_view kind, std::uint64_t id);

}  // namespace tarnwick::app
