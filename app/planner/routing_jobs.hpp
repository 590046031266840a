// Routing jobs: the open trip's stretches without legs get them in the background, on the map to
// plan on. There is no queue: every change that may leave stretches without legs starts a thread;
// the threads take turns on the routing-map cache's lock, and a result that still leaves
// stretches starts the next one. The model lock and the cache's lock are never held together.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/model/app_fwd.hpp"
#include "app/model/planner_state.hpp"
#include "core/trip.hpp"

namespace tarnwick::app {

struct RoutingJob {
    // A copy of the open trip as it was when the job was made.
    core::Trip trip;
    // Set only when the map to plan on has its file.
    std::optional<std::string> map_name;
    // Meaningful exactly when `map_name` is set.
    std::filesystem::path map_path;
};

// The number of stretches that found no road on the map, or why the job failed.
using RoutingOutcome = std::variant<std::uint64_t, std::string>;

struct RoutingResult {
    // The job's trip with a leg for every stretch that had none.
    core::Trip trip;
    RoutingOutcome outcome = std::uint64_t{0};
    std::optional<std::string> map_name;
};

// After the model lock is released: makes a job, pushes the state and starts its thread.
void start_routing_thread(const std::shared_ptr<App>& app);
// Sets `routing`; none without an open trip or when every stretch has its leg.
std::optional<RoutingJob> make_routing_job(AppModel& model);
// Points the job at the map to plan on as it is now: the map may have moved, or been switched
// or removed, since the job was made.
void refresh_routing_job_map(const AppModel& model, RoutingJob& job);
// Holds the cache's lock for the whole job, so that jobs run one at a time.
RoutingResult route_trip_on_cached_map(RoutingMapCache& cache, const RoutingJob& job);
// Answers whether the open trip still has stretches to route.
bool apply_routing_result(App& app, RoutingResult result);
// Adds the legs the trip, as it is now, still lacks; a result for a deleted trip is dropped.
void merge_routed_legs(AppModel& model, const core::Trip& routed, std::uint64_t no_road,
                       const std::optional<std::string>& map_name);
// Under the cache's lock, so that no file of the map stays open.
void empty_routing_map_cache(RoutingMapCache& cache);

}  // namespace tarnwick::app
