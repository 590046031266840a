/*
 * Packs, unpacks and moves map files, and routes dropped or chosen files to the tab that is open.
 * A job has two halves: a run function does the file work without touching the model, then an
 * apply function puts the outcome into the model in a single change. The start functions chain
 * both halves into one job body for packing and unpacking. Staged maps end up on the outbox,
 * failures as a notice, and both ways the busy text is cleared.
 */
#include "app/planner/map_jobs.hpp"

#include <algorithm>
#include <cassert>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "app/gps_jobs/backup_jobs.hpp"
#include "app/model/change_model.hpp"
#include "app/outbox/outbox.hpp"
#include "app/planner/planner_map_actions.hpp"
#include "app/planner/routing_jobs.hpp"
#include "app/shell/log.hpp"
#include "core/map_bundle.hpp"
#include "core/store_file.hpp"
#include "core/text.hpp"

namespace tarnwick::app {

namespace fs = std::filesystem;

namespace {

// Runs `step` and the clearing of the busy text in the same model change, so no reader of the
// locked model sees the result while the job still looks busy. A `return` inside `step` leaves
// only `step`, so the clearing also follows a step that stops early on a failure.
void apply_map_outcome(App& app, const std::function<void(AppModel&)>& step) {
    change_model(app, [&](AppModel& model) {
        step(model);
        // Last: should the step fail, the job's guard clears the busy text it still holds.
        model.busy.reset();
    });
}

// Calling an empty `std::function` throws, so a hook that was not set is passed over.
void call_if_set(const std::function<void()>& hook) {
    if (hook) hook();
}

}  // namespace

std::string job_file_name(const fs::path& path) {
    return core::utf8_lossy(path.filename().string());
}

// A map is either a file with the extension img in any letter case, such as `MAP.IMG`, or a path
// that passes the bundle check. The name is tested first, so the bundle check is skipped for img
// files.
bool is_plan_map_path(const fs::path& path) {
    if (core::ascii_lower(core::file_extension_of(path.filename().string())) == "img") return true;
    return core::is_garmin_map_bundle(path);
}

// Choosing `maps/alps/Info.xml` gives `maps/alps` when that folder is a map bundle. Any other path
// comes back unchanged, and so does a bare `info.xml`, which has no parent folder to test.
fs::path resolve_chosen_map_path(const fs::path& path) {
    if (core::ascii_lower(path.filename().string()) != "info.xml") return path;
    const fs::path folder = path.parent_path();
    if (folder.empty() || !core::is_garmin_map_bundle(folder)) return path;
    return folder;
}

// ---- the jobs ----

core::StagedMapOutcome run_pack_map_job(std::string_view label, const fs::path& bundle,
                                        std::string_view name, App& app) {
    // The caller must not hold the model lock, or it would stay held for the whole of the packing
    // and block whatever else needs the model.
    assert(!app.model_lock.held_by_this_thread());
    BusyProgress progress(app);
    return run_guarded_job(
        label, [&] { return core::pack_map_bundle(bundle, name, progress, app.map_scratch); });
}

core::StagedMapOutcome run_unpack_map_job(std::string_view label, const fs::path& path, App& app) {
    assert(!app.model_lock.held_by_this_thread());
    return run_guarded_job(label,
                           [&] { return core::unpack_map_zip(label, path, app.map_scratch); });
}

std::expected<core::MovedPlanningMap, std::string> run_move_map_job(
    std::string_view label, const core::PlanningMapsStore& store, const core::PlanningMap& map) {
    return run_guarded_job(label,
                           [&] { return core::move_planning_map_into_app_folder(store, map); });
}

namespace {

void put_staged_map_on_outbox(AppModel& model, const core::StagedMap& staged,
                              std::string_view source) {
    // The entry takes the scratch folder along with the path, so the outbox knows which folder the
    // staged file belongs to.
    add_map_to_outbox(model, OutboxMap{
                                 .path = staged.path,
                                 .file_name = staged.checked.name,
                                 .description = staged.checked.description,
                                 .bytes = staged.checked.bytes,
                                 .source = std::string(source),
                                 .scratch_folder = staged.scratch_folder,
                                 .tiles_packed = staged.tiles_packed,
                             });
}

void show_job_failure(AppModel& model, std::string_view name, std::string_view failure) {
    set_notice(model, fmt::format("{}: {}", name, failure), true);
}

}  // namespace

void apply_pack_map_result(App& app, std::string_view name, const core::StagedMapOutcome& outcome) {
    apply_map_outcome(app, [&](AppModel& model) {
        // This ends only the step: nothing reaches the outbox, and `apply_map_outcome` still
        // clears the busy text.
        if (!outcome) return show_job_failure(model, name, outcome.error());
        write_log_line(
            fmt::format("packed {}: {} bytes", outcome->checked.name, outcome->checked.bytes));
        put_staged_map_on_outbox(model, *outcome, name);
    });
}

void apply_unpack_map_result(App& app, std::string_view name,
                             const core::StagedMapOutcome& outcome) {
    apply_map_outcome(app, [&](AppModel& model) {
        if (!outcome) return show_job_failure(model, name, outcome.error());
        write_log_line(fmt::format("staged map {} ({} bytes, \"{}\") from {}",
                                   outcome->checked.name, outcome->checked.bytes,
                                   outcome->checked.description, name));
        put_staged_map_on_outbox(model, *outcome, name);
    });
}

// There are three endings. A failed move leaves the planning map as it is in the model; a full
// move is taken over without a notice; a move that left something behind is taken over too, but
// with an error notice.
void apply_move_map_result(App& app,
                           const std::expected<core::MovedPlanningMap, std::string>& outcome,
                           std::string_view map_name) {
    apply_map_outcome(app, [&](AppModel& model) {
        if (!outcome) {
            log_error(fmt::format("planning: could not move {}: {}", map_name, outcome.error()));
            set_notice(model,
                       fmt::format("The map could not be moved: {} It stays where it is.",
                                   outcome.error()),
                       true);
            return;
        }
        // The model switches to the moved map before the leftover is looked at, because a failure
        // to remove the old copy does not undo the move.
        finish_planning_map_move(model, outcome->map);
        if (const auto& left = outcome->left_behind) {
            log_error(fmt::format("planning: moved {} to {}, but could not remove {}: {}", map_name,
                                  outcome->map.path, left->path.string(), left->reason));
            set_notice(model,
                       fmt::format("{} now lives in the app's Maps folder, but where it was could "
                                   "not be removed ({}). What is left there, in {}, is no longer "
                                   "used and can be deleted.",
                                   core::shown_name(map_name), left->reason, left->path.string()),
                       true, left->path.string());
        }
    });
}

// The body owns what it needs: the shared pointer keeps the app alive until the job ends, and the
// path is moved in, so the caller's arguments may be gone by then. `name` is a local of the body
// because the run and apply functions only take views of it.
JobStart start_pack_map_job(const std::shared_ptr<App>& app, fs::path bundle) {
    return start_job(app, {.label = std::string(reading_bundle_title),
                           .busy = BusyClaim::when_idle,
                           .body = [app, bundle = std::move(bundle)] {
                               const std::string name = job_file_name(bundle);
                               const auto outcome =
                                   run_pack_map_job(packing_label, bundle, name, *app);
                               apply_pack_map_result(*app, name, outcome);
                           }});
}

JobStart start_unpack_map_job(const std::shared_ptr<App>& app, fs::path path) {
    return start_job(app, {.label = std::string(unpacking_title),
                           .busy = BusyClaim::when_idle,
                           .body = [app, path = std::move(path)] {
                               const std::string name = job_file_name(path);
                               const auto outcome = run_unpack_map_job(unpacking_title, path, *app);
                               apply_unpack_map_result(*app, name, outcome);
                           }});
}

// ---- dropped and chosen files ----

void open_paths_in_app(const std::shared_ptr<App>& app, std::span<const fs::path> paths) {
    // The tab is copied under the lock and the lock is released before any model change. The whole
    // drop follows this one reading, even if the user switches tabs meanwhile.
    Tab tab = Tab::ToSend;
    {
        ModelLock lock(app->model_lock);
        tab = app->model.tab;
    }
    if (tab == Tab::History) {
        change_model(*app, [&](AppModel& model) {
            if (app->history_seams.add_gpx_files_to_history) {
                app->history_seams.add_gpx_files_to_history(model, paths);
            }
        });
        // Called after the model change has returned, so the hook starts with the new files
        // already handed over.
        call_if_set(app->history_seams.start_reading_table_figures);
        return;
    }

    std::vector<fs::path> rest(paths.begin(), paths.end());
    if (tab == Tab::Plan) {
        // Only the first map is taken for planning. Dropping `a.img`, `b.img` and `c.gpx` on the
        // Plan tab plans with `a.img`, ignores `b.img` and passes `c.gpx` on to the outbox.
        const auto map = std::ranges::find_if(rest, is_plan_map_path);
        if (map != rest.end()) {
            const fs::path taken = *map;
            change_model(*app, [&](AppModel& model) { take_map_for_planning(model, taken); });
            // Routing and drawing start after the change that takes the map, so that they find it
            // in the model.
            start_routing_thread(app);
            call_if_set(app->planner_seams.start_drawing_planner_map);
        }
        // Removes every map, not just the one taken; otherwise the others would go on to the
        // outbox.
        std::erase_if(rest, is_plan_map_path);
        if (rest.empty()) return;
    }

    // What comes back are the requests that still need a job; these are started below, outside the
    // model change.
    std::vector<MapJobRequest> requests =
        change_model(*app, [&](AppModel& model) { return open_files_into_outbox(model, rest); });
    for (MapJobRequest& request : requests) {
        const JobStart started = request.is_bundle
                                     ? start_pack_map_job(app, std::move(request.path))
                                     : start_unpack_map_job(app, std::move(request.path));
        // A refused request is skipped and the next one tried: if the first of three is refused
        // and the second starts, the third is never tried.
        if (started == JobStart::refused) continue;
        // A quick job may be over before the next request is looked at: the rest of one drop is
        // passed over all the same, so that a drop starts one job whatever the timing.
        break;
    }
}

}  // namespace tarnwick::app
