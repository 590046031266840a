// The planner's Garmin map opened for drawing: opened on a thread of its own whenever the map to
// plan on changes, kept in the App's drawing-map slot for the tiles scheme, the graph band and
// the place search, told to the views through the planner's facts, and its places read into the
// map's own index for the search.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/app_fwd.hpp"
#include "app/model/planner_state.hpp"
#include "roads/map.hpp"

namespace tarnwick::app {

inline constexpr std::string_view drawing_map_label = "Opening the map for drawing";

// The ten kinds of place, in code order.
std::vector<PlaceKind> place_categories();

// Changes with every opening, so the page never shows cached tiles of another one: the path's
// length in bytes (without a verbatim prefix) times 31, plus the whole seconds since 1970.
std::string drawn_map_key(std::string_view path, std::chrono::system_clock::time_point now);

// The map to plan on when it can be drawn: its path as the planner keeps it, and its name.
struct DrawableMap {
    std::string path;
    std::string name;
};
std::optional<DrawableMap> find_drawable_map(const AppModel& model);

// After anything that may change the map to plan on; without any lock held.
void start_drawing_planner_map(const std::shared_ptr<App>& app);
// The thread's body.
void run_map_drawing_thread(const std::shared_ptr<App>& app, const DrawableMap& map,
                            std::uint64_t opening);
std::expected<std::shared_ptr<const roads::DrawingMap>, std::string> open_map_for_drawing_guarded(
    const std::string& path);
// Set or empty the planner's facts, then show the change.
void apply_drawn_map(App& app, DrawnMapInfo facts);
void clear_drawn_map(App& app);
// Fills the map's place index tile by tile, nearest the open trip's last stop first.
void read_map_places_for_search(const roads::DrawingMap& map, App& app, std::string_view name);

}  // namespace tarnwick::app
