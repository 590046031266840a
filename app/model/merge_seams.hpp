// What merging a read asks of the TO SEND list and of the graph band, whose code fills these in
// when the model is built. Left empty, the merge goes on without that step.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::app {

struct AppModel;

struct MergeSeams {
    // Every outbox route's parts made again, for a GPS of another kind than before.
    std::function<void(AppModel&)> rebuild_outbox_routes;
    // Settles which Route Planner route an outbox route replaces, versioning its name if needed.
    std::function<void(AppModel&, std::uint64_t id)> version_clashing_outbox_route;
    // Chooses the storage files are sent to from what is kept for the GPS of that name.
    std::function<void(AppModel&, std::string_view gps_name)> restore_send_destination;
    // The Route Planner trips the ticked outbox routes are to replace.
    std::function<std::vector<std::string>(const AppModel&)> list_trips_to_delete_first;
    // The graph band forgets every cached entry whose key does not begin with "history:".
    std::function<void(AppModel&)> drop_gps_graph_entries;
};

}  // namespace tarnwick::app
