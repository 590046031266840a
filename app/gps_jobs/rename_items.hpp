// Renaming a route or track inside a file on the GPS: the file's contents as last read are edited
// under the model lock, the file gets a name that fits the new route name, the track sent with
// the route follows it, and a job writes the changed files (each backed up first).
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/model/app_fwd.hpp"
#include "app/model/model.hpp"
#include "app/sync/gps_job_outcome.hpp"
#include "device/gps.hpp"

namespace tarnwick::app {

struct FileRename {
    // As last read; its id finds the file again.
    device::GpsFileEntry file;
    std::string new_name;
    // In the file's own text encoding.
    device::FileBytes contents;
    bool operator==(const FileRename&) const = default;
};

struct RenamePlan {
    FileRename item_file;
    // In the order of the item's companion files.
    std::vector<FileRename> tracks;
};

using RenameOutcome = GpsJobOutcome<std::monostate>;

// The body of `rename`: kind "stage" renames a TO SEND route, kind "item" a route or track on
// the GPS.
void rename_item(const std::shared_ptr<App>& app, std::string_view kind, std::string_view id,
                 std::string_view name);

// Under the model lock; none when there is nothing to rename. Sets the busy text "Renaming".
std::optional<RenamePlan> plan_route_rename(AppModel& model, std::string_view key,
                                            std::string_view new_name);
// On the job's thread, without the model lock.
RenameOutcome rename_routes_on_gps(App& app, const RenamePlan& plan);
// The apply step, under the model lock.
void apply_rename_result(AppModel& model, const RenameOutcome& outcome);

std::optional<device::GpsFileEntry> find_listed_file(std::span<const device::GpsFileEntry> listing,
                                                     const device::GpsFileEntry& entry);

// The name itself when no other file of the storage has it (ignoring ASCII case), else the
// first free "{stem} 2.gpx", "{stem} 3.gpx", ...
std::string free_file_name(std::span<const device::GpsFileEntry> listing,
                           const device::GpsFileEntry& own_file, std::string_view name);

}  // namespace tarnwick::app
