// The trip planner's part of the model (its trips, the maps to plan on and what the PLAN tab has
// chosen), and the App's map opened for routing, which routing threads share behind its own lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/history_changes.hpp"
#include "core/planning_maps.hpp"
#include "core/trip.hpp"
#include "core/trip_store.hpp"
#include "roads/lib.hpp"
#include "roads/map.hpp"

namespace tarnwick::app {

// One kind of place the drawn map shows, as the map groups them.
struct PlaceKind {
    std::string name;
    std::uint8_t code = 0;
    bool shown_by_default = true;
    bool operator==(const PlaceKind&) const = default;
};

// The map to plan on as opened for drawing.
struct DrawnMapInfo {
    std::string name;
    // Put into the page's tile requests.
    std::string key;
    std::vector<PlaceKind> place_kinds;
    bool operator==(const DrawnMapInfo&) const = default;
};

// Whether a map that lies outside the app's Maps folder should move into it.
struct KeepMapQuestion {
    core::PlanningMap map;
    bool operator==(const KeepMapQuestion&) const = default;
};

struct PlannerState {
    // Latest changed first; at most one trip an id.
    std::vector<core::Trip> trips;
    // In the order of maps.json.
    std::vector<core::PlanningMap> planning_maps;
    core::TripStore trip_store;
    // Holds maps.json and the maps the app keeps.
    std::filesystem::path maps_folder;
    std::vector<std::filesystem::path> garmin_map_folders;
    std::optional<std::string> open_trip;
    // Cleared whenever `open_trip` is.
    std::optional<std::string> editing_stop;
    // Mirrors the setting `planMap`.
    std::optional<std::string> plan_map;
    std::optional<KeepMapQuestion> keep_question;
    std::optional<DrawnMapInfo> drawn_map;
    // By path text; an entry, once made, stands for the rest of the run.
    std::map<std::string, roads::MapKind> map_status;
    // From 1; 0 reads as 1 and a number past the last day as the last day.
    std::uint64_t selected_day = 1;
    // The page fits the map to the trip again whenever it changes.
    std::uint64_t fit_number = 0;
    // Mirrors the setting `planEnlarged`.
    bool enlarged = false;
    // A routing job for the open trip is wanted or under way.
    bool routing = false;
    // Where a forgotten map kept by the app goes; tests hand in a fake.
    core::RecycleBinOperation recycle;
};

// Empty lists, the Trips and Maps folders of the data folder, day 1, nothing open.
PlannerState make_planner_base(const std::filesystem::path& data_folder);

// The App's map opened for routing. Routing threads take turns on `lock` for the whole of a
// job; it is never held together with the model lock.
struct RoutingMapCache {
    struct Opened {
        std::string path;
        roads::RoutingMap map;
    };
    std::mutex lock;
    std::optional<Opened> opened;
    // Path text before a move into the app's Maps folder to the path after it: a job made before
    // the move follows its map rather than opening the place it left.
    std::map<std::string, std::string> moved;
};

}  // namespace tarnwick::app
