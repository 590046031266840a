/*
 * Finds roads for the stretches of the open trip that have no leg yet, on a thread per job. A job
 * is a copy of the trip plus the map to use; the map is looked up again when the thread starts,
 * and the routing then works on the copies under the cache's lock. The result goes back under the
 * model lock, where its legs are merged into the trip as it is by then. When stretches are still
 * without legs after a good result, the job's last step starts another thread.
 */
#include "app/planner/routing_jobs.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "app/jobs/job.hpp"
#include "app/model/change_model.hpp"
#include "app/planner/planner.hpp"
#include "app/shell/log.hpp"
#include "app/shell/log_window.hpp"
#include "core/planning_maps_store.hpp"
#include "core/text.hpp"
#include "core/trip_plan.hpp"

namespace tarnwick::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view routing_title = "Working out the roads";

// Two legs are the same when both ends agree in name and place; the road between them is not
// compared.
bool same_leg(const core::TripLeg& a, const core::TripLeg& b) {
    return a.from == b.from && a.to == b.to && a.from_at == b.from_at && a.to_at == b.to_at;
}

std::string no_road_notice(std::uint64_t count, std::string_view map_name) {
    if (count == 1) {
        return fmt::format(
            "One stretch has no road on {}: it is drawn as a straight line, with "
            "no driving time. Is a place off the map, or far from a road?",
            core::shown_name(map_name));
    }
    return fmt::format(
        "{} stretches have no road on {}: they are drawn as straight lines, with "
        "no driving time.",
        count, core::shown_name(map_name));
}

// A job made before its map moved into the app's Maps folder follows the map to its new place
// rather than opening the place it left.
fs::path follow_moved_map(const RoutingMapCache& cache, const fs::path& path) {
    // Reads the cache's table of moves, so the caller must hold the cache's lock, as
    // route_trip_on_cached_map does.
    const auto moved = cache.moved.find(path.string());
    if (moved == cache.moved.end()) return path;
    // With an error code the check does not throw; a path that cannot be looked at counts as gone,
    // and the new place is used.
    std::error_code error;
    return fs::exists(path, error) ? path : fs::path(moved->second);
}

}  // namespace

void empty_routing_map_cache(RoutingMapCache& cache) {
    // Waits for a routing job under way, since that job holds this lock until it has its result.
    std::lock_guard lock(cache.lock);
    cache.opened.reset();
}

std::optional<RoutingJob> make_routing_job(AppModel& model) {
    const core::Trip* open = find_open_trip(model);
    if (!open) return std::nullopt;
    // Nothing to do also means that the planner must stop showing work in progress, so the flag is
    // cleared here and not just left.
    if (core::stop_pairs_without_leg(*open).empty()) {
        model.planner.routing = false;
        return std::nullopt;
    }
    model.planner.routing = true;
    RoutingJob job{clone_trip(*open), std::nullopt, {}};
    refresh_routing_job_map(model, job);
    return job;
}

void refresh_routing_job_map(const AppModel& model, RoutingJob& job) {
    const core::PlanningMap* map = find_plan_map(model);
    if (map && core::planning_map_file_exists(*map)) {
        job.map_name = map->name;
        job.map_path = core::planning_map_path(*map);
    } else {
        // The job may carry the name and path of an earlier map, so both are cleared: a name left
        // behind would send the routing to a file that is gone.
        job.map_name.reset();
        job.map_path.clear();
    }
}

RoutingResult route_trip_on_cached_map(RoutingMapCache& cache, const RoutingJob& job) {
    std::lock_guard lock(cache.lock);
    RoutingResult result{clone_trip(job.trip), std::uint64_t{0}, job.map_name};
    roads::RoutingMap* map = nullptr;
    if (job.map_name) {
        const fs::path path = follow_moved_map(cache, job.map_path);
        if (!cache.opened || fs::path(cache.opened->path) != path) {
            // The old map is let go before the new one is opened, so the two are not held at once,
            // and a failed opening leaves the cache empty for the next job to try again.
            cache.opened.reset();
            auto opened = roads::open_map_for_routing(path);
            if (!opened) {
                result.outcome = fmt::format("{}: {}", path.string(), opened.error().text());
                return result;
            }
            write_log_line(fmt::format("planning: opened the map at {} ({} tiles)", path.string(),
                                       opened->tiles.size()));
            cache.opened = RoutingMapCache::Opened{path.string(), std::move(*opened)};
        }
        // Points into the cache and is valid only while the lock is held. Without a map name it
        // stays null, and the legs are then made without a map.
        map = &cache.opened->map;
    }
    const auto no_road =
        core::route_missing_legs(result.trip, map, job.map_name ? *job.map_name : "");
    result.outcome = static_cast<std::uint64_t>(no_road.size());
    return result;
}

void merge_routed_legs(AppModel& model, const core::Trip& routed, std::uint64_t no_road,
                       const std::optional<std::string>& map_name) {
    // Cleared before the trip is looked up, so that the early return for a deleted trip does not
    // leave the planner shown as busy.
    model.planner.routing = false;
    // The legs found join the trip as its file holds it now; those that no longer fit drop out.
    read_trip_again_if_written_behind(model, routed.id);
    core::Trip* present = find_trip(model, routed.id);
    if (!present) return;
    core::Trip copy = clone_trip(*present);
    for (const core::TripLeg& leg : routed.legs) {
        // Compared with the growing copy, not with the trip as it was, so a leg that occurs twice
        // in the result is added once.
        const bool known = std::ranges::any_of(
            copy.legs, [&](const core::TripLeg& other) { return same_leg(leg, other); });
        if (!known) copy.legs.push_back(leg);
    }
    // Runs after the new legs are in, so it also takes out those made for stops that were moved or
    // removed while the job ran.
    core::drop_unused_trip_legs(copy);
    save_trip(model, copy);
    *find_trip(model, routed.id) = std::move(copy);
    if (no_road != 0)
        set_notice(model, no_road_notice(no_road, map_name.value_or("the map")), false);
}

bool apply_routing_result(App& app, RoutingResult result) {
    bool again = false;
    change_model(app, [&](AppModel& model) {
        if (const auto* no_road = std::get_if<std::uint64_t>(&result.outcome)) {
            merge_routed_legs(model, result.trip, *no_road, result.map_name);
            const core::Trip* open = find_open_trip(model);
            // Set after a good result only. A failed one answers false, so a map that cannot be
            // opened is reported once and does not start job after job.
            again = open && !core::stop_pairs_without_leg(*open).empty();
        } else {
            const std::string& text = std::get<std::string>(result.outcome);
            model.planner.routing = false;
            log_error(fmt::format("planning: {}", text));
            set_notice(model, text, true);
        }
    });
    return again;
}

void start_routing_thread(const std::shared_ptr<App>& app) {
    std::optional<RoutingJob> job =
        change_model(*app, [](AppModel& model) { return make_routing_job(model); });
    if (!job) return;
    // Shared by the two steps of the job: the body writes the answer and the step after it reads
    // it, once this function has long returned.
    auto again = std::make_shared<std::atomic<bool>>(false);
    start_job(app, {.label = std::string(routing_title),
                    .body =
                        [app, again, job = std::move(*job)]() mutable {
                            {
                                // The braces end this lock before the routing takes the cache's
                                // lock, which may be held for long by another job.
                                ModelLock lock(app->model_lock);
                                refresh_routing_job_map(app->model, job);
                            }
                            RoutingResult result = run_guarded_job(
                                routing_title,
                                [&] { return route_trip_on_cached_map(app->routing_map, job); },
                                [&](std::string failure) {
                                    // The routing copies the trip and leaves the job's own whole,
                                    // so it can still be handed on here after a failure.
                                    return RoutingResult{std::move(job.trip), std::move(failure),
                                                         job.map_name};
                                });
                            *again = apply_routing_result(*app, std::move(result));
                        },
                    .then =
                        [app, again] {
                            if (*again) start_routing_thread(app);
                        },
                    .undo = [](AppModel& model) { model.planner.routing = false; }});
}

}  // namespace tarnwick::app
