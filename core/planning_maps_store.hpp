// The maps to plan on: maps.json in the app's Maps folder, maps added from a path, kept where they
// are, moved into the Maps folder or forgotten, and the Garmin maps installed on this computer
// that may be offered for planning.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/history_changes.hpp"
#include "core/planning_maps.hpp"
#include "core/store_file.hpp"
#include "core/store_json.hpp"

namespace tarnwick::core {

struct PlanningMapsStore {
    std::filesystem::path folder;  // the app's Maps folder; maps.json lies in it
};

// What a read of maps.json found: the maps, and, where the file held no list that could be read,
// the copy kept of it, for the user to be told.
struct PlanningMapsRead {
    std::vector<PlanningMap> maps;
    std::optional<SetAside> set_aside;
    // The entries that did not read and what was kept after the list, for the user to be told:
    // they stay in the file as they stood.
    std::vector<LeftOutElement> left_out{};
    KeptBytes kept{};
    // Why maps.json could not be read at all, for the user.
    std::optional<std::string> unreadable{};
};
// Never fails: problems give an empty list and a log line; a file that holds no list is copied
// aside as maps.json.unreadable (then ".2", ".3" …, never over an earlier copy).
PlanningMapsRead read_planning_maps_file(const PlanningMapsStore& store);
// The maps alone.
std::vector<PlanningMap> read_planning_maps(const PlanningMapsStore& store);
// The copy the last read of maps.json kept of it when it held no list, once, whichever read found
// that (the reads within a change of the maps among them): none when the last copy was taken
// already. The same copy found again is not given again.
std::optional<SetAside> take_planning_maps_set_aside(const PlanningMapsStore& store);
std::filesystem::path planning_maps_file(const PlanningMapsStore& store);
// Refused while maps.json cannot be read; written through maps.json.{pid}.tmp.
std::expected<void, FileError> write_planning_maps(const PlanningMapsStore& store,
                                                   std::span<const PlanningMap> maps);
std::expected<PlanningMap, std::string> add_planning_map_from_path(
    const PlanningMapsStore& store, const std::filesystem::path& path);
std::expected<PlanningMap, std::string> note_planning_map_stays(const PlanningMapsStore& store,
                                                                const PlanningMap& entry);
// What is left of a map's original after a whole copy, when the original could not be removed.
struct MapLeftBehind {
    std::filesystem::path path;
    std::string reason;
    bool operator==(const MapLeftBehind&) const = default;
};
// A map as moved. A move whose copy is whole is done even when the original cannot be removed
// after it: the copy is the map, and what is left of the original is named.
struct MovedPlanningMap {
    PlanningMap map;
    std::optional<MapLeftBehind> left_behind;
    bool operator==(const MovedPlanningMap&) const = default;
};
std::expected<MovedPlanningMap, std::string> move_planning_map_into_app_folder(
    const PlanningMapsStore& store, const PlanningMap& entry);
// True when the map's file or folder went to the Recycle Bin.
std::expected<bool, std::string> forget_planning_map(const PlanningMapsStore& store,
                                                     const PlanningMap& entry,
                                                     const RecycleBinOperation& recycle);

bool is_in_app_maps_folder(const PlanningMapsStore& store, const std::filesystem::path& path);
std::filesystem::path planning_map_path(const PlanningMap& entry);
std::string planning_map_file_name(const PlanningMap& entry);
bool planning_map_file_exists(const PlanningMap& entry);
// The map bundles in the folders that may be offered, sorted.
std::vector<std::filesystem::path> list_installed_maps(
    std::span<const std::filesystem::path> folders);
// False for a locked map or one in Garmin's NT format; each refused path is logged once a run.
bool planning_map_is_offered(const std::filesystem::path& path);
// A folder counts everything in it; a link back into a folder being counted counts nothing.
std::int64_t map_size_bytes(const std::filesystem::path& path);
// Follows links to folders, but never into a folder it is already copying.
std::expected<void, FileError> copy_folder_recursively(const std::filesystem::path& from,
                                                       const std::filesystem::path& to);
std::string strip_verbatim_prefix(std::string_view path);

}  // namespace tarnwick::core
