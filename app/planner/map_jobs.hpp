// The map jobs: packing a bundle folder into one map, unpacking a dropped .img or .zip, and
// moving a map to plan on into the app's Maps folder. Each claims the busy text while no other
// job runs, works on a thread of its own without any lock, and applies its outcome under the
// model lock. Also the one handler of files dropped on the window or chosen in the open dialog.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/jobs/job.hpp"
#include "app/outbox/outbox_open.hpp"
#include "app/sync/gps_sync.hpp"
#include "core/img_build.hpp"
#include "core/map_zip.hpp"
#include "core/planning_maps.hpp"
#include "core/planning_maps_store.hpp"

namespace tarnwick::app {

inline constexpr std::string_view reading_bundle_title = "Reading the map bundle";
inline constexpr std::string_view packing_label = "Packing the map";
inline constexpr std::string_view unpacking_title = "Unpacking the map";
inline constexpr std::string_view moving_title = "Moving the map";

// The last component of the path as text, bad UTF-8 as U+FFFD; empty when it has none.
std::string job_file_name(const std::filesystem::path& path);

// A map bundle, or a file whose extension is "img" in any case.
bool is_plan_map_path(const std::filesystem::path& path);

// The bundle folder when an Info.xml (any case) in a bundle was chosen; else the path.
std::filesystem::path resolve_chosen_map_path(const std::filesystem::path& path);

// ---- the jobs ----

core::StagedMapOutcome run_pack_map_job(std::string_view label, const std::filesystem::path& bundle,
                                        std::string_view name, App& app);
core::StagedMapOutcome run_unpack_map_job(std::string_view label, const std::filesystem::path& path,
                                          App& app);
std::expected<core::MovedPlanningMap, std::string> run_move_map_job(
    std::string_view label, const core::PlanningMapsStore& store, const core::PlanningMap& map);

void apply_pack_map_result(App& app, std::string_view name, const core::StagedMapOutcome& outcome);
void apply_unpack_map_result(App& app, std::string_view name,
                             const core::StagedMapOutcome& outcome);
void apply_move_map_result(App& app,
                           const std::expected<core::MovedPlanningMap, std::string>& outcome,
                           std::string_view map_name);

// Each claims the busy text and starts its job's thread; refused while another job runs.
JobStart start_pack_map_job(const std::shared_ptr<App>& app, std::filesystem::path bundle);
JobStart start_unpack_map_job(const std::shared_ptr<App>& app, std::filesystem::path path);

// ---- dropped and chosen files ----

// A path the TO SEND list hands back for a map job.
using MapJobRequest = MapWork;

// The paths go by the tab shown: into the history, the first map to plan on, or TO SEND, whose
// maps start a map job when none runs.
void open_paths_in_app(const std::shared_ptr<App>& app,
                       std::span<const std::filesystem::path> paths);

}  // namespace tarnwick::app
