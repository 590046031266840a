// The TO SEND tab: the maps, routes and stop sets the next send puts on the GPS, and its footer.
// Every function reads the model with the model lock held by the caller and changes nothing.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/model.hpp"
#include "app/panel/view_records.hpp"
#include "core/json.hpp"
#include "core/track_stats.hpp"
#include "core/track_texts.hpp"

namespace tarnwick::app {

// {invitation, sections} for an empty list, else {sections, listActions}. Clock times in the
// figures lines are written in `zone`.
core::JsonValue build_to_send_page(const AppModel& model,
                                   const core::TimeZone& zone = core::TimeZone::local());

// One row a route, in list order, numbered from 01. `trips_to_delete_first` are the Route
// Planner trips the GPS must lose before the routes replacing them can be imported.
std::vector<RowView> build_outbox_route_rows(std::span<const OutboxRoute> routes,
                                             const AppModel& model,
                                             std::span<const std::string> trips_to_delete_first,
                                             const core::TimeZone& zone = core::TimeZone::local());
// "1,234 points · 09:00–11:05, 2 h 05 · up 120 m, down 80 m · 3.2 sq km", the parts it has.
std::string describe_track_figures_line(const core::TrackStats& stats,
                                        const core::TimeZone& zone = core::TimeZone::local());
std::vector<RowView> build_stop_set_rows(std::span<const OutboxStopSet> stop_sets,
                                         const AppModel& model);
std::vector<RowView> build_outbox_map_rows(std::span<const OutboxMap> maps, const AppModel& model);
// Where a map goes on the GPS: "the Garmin folder", "the Map folder on the SD Card", ...
std::string describe_gps_map_folder(const AppModel& model);
// A main storage of the GPS keeps its maps in a folder named "Garmin" (in any case).
bool has_garmin_map_folder(const AppModel& model);

// The footer under TO SEND: the pin spacing, trips to delete first, the storage to send to, the
// warnings and the send button.
core::JsonValue build_to_send_footer(const AppModel& model);
// One {active, args, command, help, title} a storage, in the storages' order.
core::JsonValue::Array build_destination_options(std::span<const StorageSummary> storages,
                                                 std::optional<std::string_view> chosen_id);

}  // namespace tarnwick::app
