/*
 * Backs up maps and trip logs from the GPS and deletes a map once it has been copied. For a map,
 * prepare_map_job checks the model and marks it busy, start_map_job runs the device step as a job,
 * and an apply function clears the busy mark and sets the notice. The busy mark is what holds off
 * a second map job, so whoever gets a job from prepare_map_job has to start it. Trip logs need no
 * job: their GPX text is already in the model and is handed to a folder chooser.
 */
#include "app/gps_jobs/backup_jobs.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "app/gps_jobs/delete_items.hpp"
#include "app/model/change_model.hpp"
#include "app/shell/log.hpp"
#include "app/sync/gps_sync.hpp"
#include "core/route_names.hpp"
#include "core/text.hpp"
#include "core/track_texts.hpp"
#include "device/gps_backup.hpp"
#include "device/gps_layout.hpp"

namespace tarnwick::app {

namespace {

constexpr std::string_view map_job_title = "Backing up the map";

// floor rounds towards the past, also for times before 1970, where a plain cast would round
// towards zero.
std::int64_t whole_milliseconds(core::UtcTime time) {
    return std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
}

std::optional<core::UtcTime> first_point_time(const TripLogItem& log) {
    if (log.points.empty()) return std::nullopt;
    return log.points.front().time;
}

// Falls back to the log's name twice: when the log has no first point to take a time from, and
// when the time cannot be formatted.
std::string format_short_date_time(const TripLogItem& log) {
    const auto time = first_point_time(log);
    if (!time) return log.name;
    return core::format_short_local_date_time(whole_milliseconds(*time),
                                              whole_milliseconds(std::chrono::system_clock::now()),
                                              core::TimeZone::local())
        .value_or(log.name);
}

// A first point at 14:05 local time on 9 June 2025 gives "GPS log 2025-06-09 14.05", which
// route_file_name then turns into the file name. The dot keeps a colon out of it. Without a usable
// time the log's own name takes the date's place.
std::string format_gps_log_name(const TripLogItem& log) {
    const auto time = first_point_time(log);
    const std::optional<std::string> when =
        time ? core::format_local_time(whole_milliseconds(*time), "%Y-%m-%d %H.%M",
                                       core::TimeZone::local())
             : std::nullopt;
    return core::route_file_name(fmt::format("GPS log {}", when.value_or(log.name)));
}

template <typename Step>
void start_map_job(const std::shared_ptr<App>& app, const MapJob& job, Step step,
                   void (*apply)(AppModel&, const MapJob&, const MapBackupOutcome&)) {
    std::string title;
    {
        // The title is the busy text that prepare_map_job set, read under the lock; the lock is
        // let go before the job starts. The fallback covers a busy mark that is no longer there.
        ModelLock lock(app->model_lock);
        title = app->model.busy.value_or("Working on the GPS");
    }
    // Both functions hold their own copies of the job, because they may run after this call has
    // returned and the caller's job is gone.
    start_job(app, gps_job<std::filesystem::path>(
                       app, std::move(title),
                       [job, step](App& job_app, const std::string&) { return step(job_app, job); },
                       [job, apply](AppModel& model, const MapBackupOutcome& outcome) {
                           apply(model, job, outcome);
                       }));
}

void apply_map_job(AppModel& model, const MapBackupOutcome& outcome, std::string success) {
    // Cleared before the outcome is looked at, so a failed job frees the GPS for the next one just
    // as a successful one does.
    model.busy.reset();
    if (const auto* failed = std::get_if<GpsJobFailed>(&outcome)) {
        set_notice(model, failed->text, true);
        return;
    }
    // A failure has returned by now, so the outcome holds the path of the backup, which goes along
    // with the notice.
    set_notice(model, success, false, std::get<std::filesystem::path>(outcome).string());
}

// The map copied into Backups by the device step, with its progress in the busy text.
template <typename DeviceStep>
MapBackupOutcome copy_map_off_gps(App& app, const MapJob& job, DeviceStep step) {
    auto gps = open_gps_for_job(app);
    // A GPS that cannot be opened and a device step that fails both come back as GpsJobFailed with
    // a text to show, so the apply functions need not tell them apart.
    if (!gps) return GpsJobFailed{device::display_gps_error(gps.error())};
    auto backup = step(*gps, job.map, [&app](double fraction) {
        show_job_progress(app, map_job_title, fraction);
    });
    if (!backup) return GpsJobFailed{device::display_gps_error(backup.error())};
    return std::move(*backup);
}

}  // namespace

// Gives a job only after setting the busy mark. With nullopt the model is unchanged and the reason
// is in the log, so the caller just returns.
std::optional<MapJob> prepare_map_job(App& app, std::string_view id) {
    std::optional<MapJob> job;
    {
        // The check and the setting of the busy mark share one lock. With two locks, two requests
        // could both find the GPS free and both start.
        ModelLock lock(app.model_lock);
        AppModel& model = app.model;
        if (!std::holds_alternative<link::Connected>(model.link) || model.busy) {
            // The log line names the job under way; "not read yet" stands there when nothing is
            // busy and the missing connection is the reason.
            write_log_line(fmt::format("map {}: the GPS is not ready or busy ({}); nothing done",
                                       id, model.busy.value_or("not read yet")));
            return std::nullopt;
        }
        const auto found =
            std::find_if(model.gps_maps.begin(), model.gps_maps.end(),
                         [&](const device::GpsFileEntry& map) { return map.id == id; });
        if (found == model.gps_maps.end()) {
            write_log_line(fmt::format("map {}: no longer in the GPS's list; nothing done", id));
            return std::nullopt;
        }
        job = MapJob{*found, found->name};
        model.busy = std::string(map_job_title);
    }
    // Called once the lock is released, and before the job starts, so that the window can show the
    // busy text at once.
    if (app.window.push_state) app.window.push_state();
    return job;
}

void delete_map_from_gps(const std::shared_ptr<App>& app, std::string_view id) {
    const std::optional<MapJob> job = prepare_map_job(*app, id);
    if (!job) return;
    write_log_line(
        fmt::format("deleting map {} ({} bytes) after backing it up", job->name, job->map.size));
    start_map_job(app, *job, delete_map_on_gps, apply_map_delete_result);
}

// Sends one item on by its kind: history entries to their own save function if one is set, trip
// logs to the folder chooser, and maps to a backup job. Another kind is logged and nothing is
// saved.
void save_item_from_gps(const std::shared_ptr<App>& app, std::string_view kind,
                        std::string_view id) {
    if (kind == "history") {
        if (app->item_seams.history_save) app->item_seams.history_save({std::string(id)});
    } else if (kind == "log") {
        // A list of one id, since an empty list would make choose_trip_logs go by the selection.
        const std::string ids[] = {std::string(id)};
        save_trip_logs(app, ids);
    } else if (kind == "map") {
        const std::optional<MapJob> job = prepare_map_job(*app, id);
        if (!job) return;
        start_map_job(app, *job, copy_gps_file_to_backups, apply_backup_result);
    } else {
        log_unknown_kind("save", kind);
    }
}

// Differs from copy_gps_file_to_backups only in the device function it passes on; opening the GPS,
// progress and errors are shared.
MapBackupOutcome delete_map_on_gps(App& app, const MapJob& job) {
    return copy_map_off_gps(app, job, device::back_up_and_delete_gps_file);
}

MapBackupOutcome copy_gps_file_to_backups(App& app, const MapJob& job) {
    return copy_map_off_gps(app, job, device::back_up_gps_file);
}

void apply_map_delete_result(AppModel& model, const MapJob& job, const MapBackupOutcome& outcome) {
    apply_map_job(model, outcome,
                  fmt::format("Deleted {} from the GPS; it is gone from myMaps after the next "
                              "restart. A copy is in Backups.",
                              core::shown_name(job.name)));
}

void apply_backup_result(AppModel& model, const MapJob& job, const MapBackupOutcome& outcome) {
    apply_map_job(model, outcome,
                  fmt::format("Backed up {} to the Backups folder.", core::shown_name(job.name)));
}

// Takes the logs named by ids or, when ids is empty, those in the selection. The result follows
// the order of the model's list, not that of ids.
std::vector<TripLogItem> choose_trip_logs(const AppModel& model, std::span<const std::string> ids) {
    std::vector<TripLogItem> chosen;
    for (const TripLogItem& log : model.trip_logs) {
        const bool wanted =
            ids.empty() ? model.selection.contains(ItemKey::of_text(ItemList::TripLogs, log.key))
                        : std::find(ids.begin(), ids.end(), log.key) != ids.end();
        if (wanted) chosen.push_back(log);
    }
    // When nothing matched, the whole list is taken. With no ids and no log selected, saving
    // therefore means saving them all.
    if (chosen.empty()) chosen = model.trip_logs;
    return chosen;
}

std::vector<LogToSave> make_logs_to_save(std::span<const TripLogItem> logs) {
    std::vector<LogToSave> saved;
    saved.reserve(logs.size());
    for (const TripLogItem& log : logs)
        saved.push_back({format_gps_log_name(log), log.gpx, format_short_date_time(log)});
    return saved;
}

// Copies what is to be saved out of the model first, so the folder dialog works on its own data
// and needs no model lock.
void save_trip_logs(const std::shared_ptr<App>& app, std::span<const std::string> ids) {
    const std::vector<LogToSave> logs = change_model(
        *app, [&](AppModel& model) { return make_logs_to_save(choose_trip_logs(model, ids)); });
    // Since choose_trip_logs falls back to the whole list, this is empty only when the model has
    // no trip logs.
    if (logs.empty()) return;
    std::string title = logs.size() == 1
                            ? fmt::format("Choose a folder for the log {}", logs.front().date_text)
                            : fmt::format("Choose a folder for the {} logs", logs.size());
    // Stays empty when there is no Downloads folder to be had. That is logged if the lookup
    // failed, and the chooser is still called, without a folder to start in.
    std::optional<std::filesystem::path> start;
    if (app->item_seams.downloads_folder) {
        auto downloads = app->item_seams.downloads_folder();
        if (downloads) {
            start = std::move(*downloads);
        } else {
            write_log_line(fmt::format("no Downloads folder to start the folder dialog in: {}",
                                       downloads.error()));
        }
    }
    if (app->item_seams.choose_folder_for_logs) {
        app->item_seams.choose_folder_for_logs(std::move(title), std::move(start), std::move(logs));
    }
}

}  // namespace tarnwick::app
