/*
 * Puts the planner's map into the App's drawing-map slot and tells the views about it.
 * start_drawing_planner_map decides under short locks whether an opening is needed, numbers it and
 * starts a job. run_map_drawing_thread then opens the map, checks that it is still the one to plan
 * on, fills the slot, sets the planner's facts and last reads the places. The model lock and the
 * drawing-map lock are taken one after the other here, not nested. The opening numbers settle
 * which result stays when openings overlap.
 */
#include "app/main/drawing_map.hpp"

#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "app/jobs/job.hpp"
#include "app/model/app.hpp"
#include "app/model/change_model.hpp"
#include "app/planner/planner.hpp"
#include "app/shell/log.hpp"
#include "roads/places.hpp"

namespace tarnwick::app {

namespace {

// Compares element by element without touching the disk: "a//b" equals "a/b", but a link and its
// target differ.
bool same_path(std::string_view a, std::string_view b) {
    return std::filesystem::path(a) == std::filesystem::path(b);
}

// Whether the map just opened is still the map to plan on; a result that comes too late is
// dropped rather than drawn in place of the map the user now plans on.
bool still_the_map_to_plan_on(App& app, const DrawableMap& opened) {
    ModelLock lock(app.model_lock);
    const std::optional<DrawableMap> now = find_drawable_map(app.model);
    return now && same_path(now->path, opened.path);
}

// Under the drawing-map lock: stores the result unless a later opening already stored its own.
bool store_in_slot(App& app, const DrawableMap& map,
                   std::shared_ptr<const roads::DrawingMap> opened, std::uint64_t opening) {
    std::lock_guard lock(app.drawing_map_lock);
    // With openings 2 and 3 under way, 3 may finish first; 2 then finds the higher number in the
    // slot and is turned away.
    if (app.drawing_map && app.drawing_map->opening > opening) return false;
    app.drawing_map = OpenedDrawingMap{map.path, std::move(opened), opening};
    return true;
}

void log_late_opening(const DrawableMap& map) {
    write_log_line(fmt::format(
        "map: {} was opened after the map to plan on changed; it is not drawn", map.name));
}

}  // namespace

std::vector<PlaceKind> place_categories() {
    return {{"Towns and places", 0, true},  {"Camping and lodging", 1, true},
            {"Fuel and car", 2, true},      {"Track notes", 3, true},
            {"Services and help", 4, true}, {"Sights", 5, true},
            {"Food and shops", 6, true},    {"Nature and water", 7, true},
            {"Area names", 8, false},       {"Other", 9, true}};
}

// A path of 20 bytes opened 1000 seconds after 1970 gives 20 * 31 + 1000 = "1620", and the same
// path with its four-byte prefix gives the same key.
std::string drawn_map_key(std::string_view path, std::chrono::system_clock::time_point now) {
    if (path.starts_with("\\\\?\\")) path.remove_prefix(4);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
    // A clock set before 1970 counts as 0, since a negative count would wrap to a huge unsigned
    // number.
    const std::uint64_t since_1970 = seconds.count() > 0 ? std::uint64_t(seconds.count()) : 0;
    return fmt::format("{}", std::uint64_t(path.size()) * 31 + since_1970);
}

std::optional<DrawableMap> find_drawable_map(const AppModel& model) {
    const core::PlanningMap* map = find_plan_map(model);
    if (map == nullptr || !planning_map_is_usable(model, *map)) return std::nullopt;
    return DrawableMap{map->path, map->name};
}

void start_drawing_planner_map(const std::shared_ptr<App>& app) {
    std::optional<DrawableMap> map;
    {
        ModelLock lock(app->model_lock);
        map = find_drawable_map(app->model);
    }
    if (!map) {
        std::optional<OpenedDrawingMap> dropped;
        {
            std::lock_guard lock(app->drawing_map_lock);
            // Swapped out rather than reset in place, so the slot's hold on the map is let go
            // after the lock is released.
            dropped.swap(app->drawing_map);
        }
        if (dropped) {
            write_log_line(
                "map: no longer drawing the planner's map: it has none that can be drawn");
        }
        clear_drawn_map(*app);
        return;
    }
    std::uint64_t opening = 0;
    {
        std::lock_guard lock(app->drawing_map_lock);
        // A map that failed to open also leaves its path in the slot, so it is not tried again
        // while it stays the map to plan on. An opening still under way is not in the slot yet, so
        // a second call for the same map starts another one with a higher number.
        if (app->drawing_map && same_path(app->drawing_map->path, map->path)) return;
        opening = ++app->drawing_openings;
    }
    // The job makes no claim on the busy text, so it can run beside a job the user waits on.
    start_job(app,
              {.label = std::string(drawing_map_label),
               .body = [app, map = *map, opening] { run_map_drawing_thread(app, map, opening); },
               .not_started =
                   [name = map->name](const std::string& why) {
                       log_error(
                           fmt::format("map: no thread could be started to open {} for "
                                       "drawing: {}; the window keeps its own map",
                                       name, why));
                   }});
}

std::expected<std::shared_ptr<const roads::DrawingMap>, std::string> open_map_for_drawing_guarded(
    const std::string& path) {
    return run_guarded_job(
        drawing_map_label,
        [&]() -> std::expected<std::shared_ptr<const roads::DrawingMap>, std::string> {
            auto opened = roads::open_map_for_drawing(std::filesystem::path(path));
            if (!opened) return std::unexpected(opened.error().text());
            return std::shared_ptr<const roads::DrawingMap>(std::move(*opened));
        });
}

void run_map_drawing_thread(const std::shared_ptr<App>& app, const DrawableMap& map,
                            std::uint64_t opening) {
    const auto opened = open_map_for_drawing_guarded(map.path);
    // Checked before the result is looked at, so a failure of a map the user has left neither
    // empties the slot nor clears the facts of the present one.
    if (!still_the_map_to_plan_on(*app, map)) return log_late_opening(map);
    if (!opened) {
        log_error(fmt::format(
            "map: {} cannot be drawn as the window's map: {}; the window keeps its own map",
            map.name, opened.error()));
        // The null map takes the slot under this path, which replaces the map drawn before; the
        // facts are cleared only if that store was accepted.
        if (store_in_slot(*app, map, nullptr, opening)) clear_drawn_map(*app);
        return;
    }
    const roads::DrawingMap& drawing = **opened;
    write_log_line(fmt::format("map: drawing {} as the window's map ({} tiles{})", map.name,
                               drawing.tiles.size(), drawing.overview ? ", an overview" : ""));
    // Another opening may have stored its map since the check above, so the store can still
    // refuse.
    if (!store_in_slot(*app, map, *opened, opening)) return log_late_opening(map);
    // The facts follow the slot, so a view that learns of the map from them finds it already
    // stored.
    apply_drawn_map(
        *app, DrawnMapInfo{map.name, drawn_map_key(map.path, std::chrono::system_clock::now()),
                           place_categories()});
    // Comes last because it goes through all the tiles, and drawing need not wait for it. The
    // local pointer keeps the map alive meanwhile, even if the slot is given another.
    read_map_places_for_search(drawing, *app, map.name);
}

void apply_drawn_map(App& app, DrawnMapInfo facts) {
    change_model(app, [&](AppModel& model) { model.planner.drawn_map = std::move(facts); });
}

void clear_drawn_map(App& app) {
    change_model(app, [](AppModel& model) { model.planner.drawn_map.reset(); });
}

void read_map_places_for_search(const roads::DrawingMap& map, App& app, std::string_view name) {
    std::optional<roads::PlacePosition> near;
    {
        ModelLock lock(app.model_lock);
        // The position is copied out under the lock, so the long read below runs without it.
        if (const core::Trip* trip = find_open_trip(app.model); trip && !trip->stops.empty())
            near = roads::PlacePosition{trip->stops.back().lat, trip->stops.back().lon};
    }
    const Clock::TimePoint start = app.clock->now();
    std::pair<std::size_t, std::size_t> read;
    do {
        // Each call returns the tiles read so far and their total; a map without tiles gives 0 of
        // 0 and ends after one call.
        read = roads::build_map_place_index(map, near);
    } while (read.first < read.second);
    const std::chrono::duration<double> took = app.clock->now() - start;
    write_log_line(
        fmt::format("map: the places of {} are read for the search: {} tiles in {:.1f} s", name,
                    read.second, took.count()));
}

}  // namespace tarnwick::app
