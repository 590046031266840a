/*
 * Turns a dragged line into a new pass-through stop of the open trip. The path of the map and the
 * dragged piece are copied out under the model lock, the road search runs under the routing map's
 * own lock, and the model is then changed in a separate step, so the model lock is not held while
 * a map is opened or searched. The trip can change in between, which is why the insertion looks it
 * up again and checks the index. The routing thread is started last, once the pin is in the trip.
 */
#include "app/planner/plan_view_drag.hpp"

#include <algorithm>
#include <expected>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "app/model/change_model.hpp"
#include "app/planner/plan_view.hpp"
#include "app/planner/planner.hpp"
#include "app/planner/routing_jobs.hpp"
#include "app/shell/log.hpp"
#include "core/planning_maps_store.hpp"
#include "core/trip_store.hpp"
#include "roads/lib.hpp"

namespace tarnwick::app {

namespace {

constexpr std::string_view drag_label = "Dragging the line";

// Counts upward until no stop of the trip has the name: with "Through point" and "Through point 2"
// taken, the result is "Through point 3". The loop ends because a trip has a finite number of
// stops.
std::string silent_pin_name(const core::Trip& trip) {
    const auto taken = [&](const std::string& name) {
        return std::ranges::any_of(trip.stops,
                                   [&](const core::TripStop& stop) { return stop.name == name; });
    };
    std::string name = "Through point";
    for (std::size_t number = 2; taken(name); ++number) {
        name = fmt::format("Through point {}", number);
    }
    return name;
}

}  // namespace

// The index is matched against the piece's `after` and is not a position in the span, so pieces
// may be missing or in another order.
std::optional<DayLinePiece> find_plan_item(std::span<const DayLinePiece> pieces,
                                           std::size_t index) {
    const auto found = std::ranges::find(pieces, index, &DayLinePiece::after);
    if (found == pieces.end()) return std::nullopt;
    return *found;
}

void add_silent_pin_at_drag(AppModel& model, std::size_t after, double lat, double lon) {
    // Read again before the index is checked, so that the check is made against the stops the file
    // now holds.
    read_open_trip_again_if_written_behind(model);
    const core::Trip* trip = find_open_trip(model);
    // A stretch needs a stop at both ends: with three stops, 0 and 1 are accepted and 2 is
    // refused. This also keeps the insertion below inside the list.
    if (trip == nullptr || after + 1 >= trip->stops.size()) return;
    apply_trip_change(model, [&](core::Trip& copy) {
        core::TripStop pin;
        pin.id = core::new_random_id();
        pin.name = silent_pin_name(copy);
        pin.lat = lat;
        pin.lon = lon;
        pin.through = true;
        copy.stops.insert(copy.stops.begin() + static_cast<std::ptrdiff_t>(after + 1),
                          std::move(pin));
    });
    write_log_line("planning: the line was dragged; the day now goes through a new silent pin");
}

bool plan_drag_line(const std::shared_ptr<App>& app, std::size_t after, double lat, double lon) {
    std::optional<std::string> path;
    std::optional<DayLinePiece> piece;
    {
        ModelLock lock(app->model_lock);
        const core::PlanningMap* map = find_plan_map(app->model);
        if (map != nullptr && core::planning_map_file_exists(*map)) path = map->path;
        piece = find_plan_item(collect_selected_day_line_pieces(app->model), after);
    }
    if (!path || !piece) {
        write_log_line(
            "planning: the line was dragged, but there is no map to plan on or the stretch is "
            "gone; nothing added");
        return false;
    }
    // A fault of the search is caught only once the routing map's lock is released.
    const std::expected<std::optional<roads::LatLon>, std::string> found = run_guarded_job(
        drag_label, [&]() -> std::expected<std::optional<roads::LatLon>, std::string> {
            RoutingMapCache& cache = app->routing_map;
            std::lock_guard lock(cache.lock);
            // The opened map is kept between drags and opened again only when the path differs. A
            // failed opening leaves the earlier map in the cache.
            if (!cache.opened || cache.opened->path != *path) {
                auto opened = roads::open_map_for_routing(*path);
                if (!opened)
                    return std::unexpected(fmt::format("{}: {}", *path, opened.error().text()));
                cache.opened.emplace(RoutingMapCache::Opened{*path, std::move(*opened)});
            }
            const auto route =
                app->drag_road_search(cache.opened->map, lat, lon, piece->to.lat, piece->to.lon);
            // An empty optional means that no road was near enough, which is an ordinary outcome,
            // while the unexpected value is kept for faults. A road at exactly 2000 metres is
            // still accepted.
            if (!route || route->start_distance > farthest_road_of_drag_metres) return std::nullopt;
            return route->start;
        });
    if (!found) {
        log_error(fmt::format("planning: dragging the line: {}", found.error()));
        return false;
    }
    const std::optional<roads::LatLon>& snapped = *found;
    if (!snapped) {
        write_log_line("planning: the line was let go too far from a road; nothing added");
        return false;
    }
    // The pin is put on the road point found by the search, not where the line was let go.
    change_model(*app, [&](AppModel& model) {
        add_silent_pin_at_drag(model, after, snapped->first, snapped->second);
    });
    start_routing_thread(app);
    return true;
}

}  // namespace tarnwick::app
