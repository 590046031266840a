// What merging a read asks of the graph band, which sits above the merge: whoever sets up the App
// fills it in. Left empty, the merge goes on without that step.
#pragma once

#include <functional>

namespace tarnwick::app {

struct AppModel;

struct MergeSeams {
    // The graph band forgets every cached entry whose key does not begin with "history:".
    std::function<void(AppModel&)> drop_gps_graph_entries;
};

}  // namespace tarnwick::app
