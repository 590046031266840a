// Backing up and deleting a map on the GPS, and saving what the GPS holds on this computer: a
// map copied into the Backups folder, a history track through SAVE AS GPX, and trip logs into a
// folder the user picks.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/app_fwd.hpp"
#include "app/model/delete_seams.hpp"
#include "app/model/model.hpp"
#include "app/sync/gps_job_outcome.hpp"
#include "device/gps.hpp"

namespace tarnwick::app {

struct MapJob {
    device::GpsFileEntry map;
    std::string name;
};

// Done with the path of the backup copy.
using MapBackupOutcome = GpsJobOutcome<std::filesystem::path>;

// The body of `delete_map`.
void delete_map_from_gps(const std::shared_ptr<App>& app, std::string_view id);
// The body of `save`: kinds "history", "log" and "map".
void save_item_from_gps(const std::shared_ptr<App>& app, std::string_view kind,
                        std::string_view id);
// The body of `save_logs`.
void save_trip_logs(const std::shared_ptr<App>& app, std::span<const std::string> ids);

// Takes the model lock; sets the busy text "Backing up the map" and answers the map, or logs
// why nothing is done.
std::optional<MapJob> prepare_map_job(App& app, std::string_view id);

// On the job's thread, without the model lock.
MapBackupOutcome delete_map_on_gps(App& app, const MapJob& job);
MapBackupOutcome copy_gps_file_to_backups(App& app, const MapJob& job);

// The apply steps, under the model lock.
void apply_map_delete_result(AppModel& model, const MapJob& job, const MapBackupOutcome& outcome);
void apply_backup_result(AppModel& model, const MapJob& job, const MapBackupOutcome& outcome);

// The logs of those keys, else the selected ones, else all of them, in list order.
std::vector<TripLogItem> choose_trip_logs(const AppModel& model, std::span<const std::string> ids);
std::vector<LogToSave> make_logs_to_save(std::span<const TripLogItem> logs);

}  // namespace tarnwick::app
