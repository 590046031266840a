// Putting the routes the GPS skipped back on it under fresh names: a route that carried extra
// pins is first made again from its stored line without them. Planned under the model lock and
// written on a job thread, like a send.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/gps_jobs/send_plan.hpp"
#include "app/model/app_fwd.hpp"
#include "app/sync/gps_job_outcome.hpp"

namespace tarnwick::app {

struct ResendPlan {
    // One a skipped route, in the order of the GPS's files.
    std::vector<SendFile> files;
    // The old file of each, at the same position.
    std::vector<device::GpsFileEntry> files_to_remove;
    // The storage the old file lies on, at the same position.
    std::vector<std::string> storage_ids;
    std::string first_route_name;
    // Made again without their extra pins.
    std::vector<std::string> rebuilt_routes;
};

// What a re-send leaves to the user: a sentence for each old file that stayed on the GPS.
struct ResendDone {
    std::vector<std::string> old_files_kept;
};

using ResendOutcome = GpsJobOutcome<ResendDone>;

// A skipped route this program sent alone in its file, with no older version in Route Planner.
bool is_skipped_route_to_resend(const GpsFileItem& item, const AppModel& model);

// Under the model lock; sets the busy text "Re-sending" when it returns a plan. Bans the extra
// pins of every rebuilt route as it goes.
std::optional<ResendPlan> plan_resend(AppModel& model,
                                      WallTime now = std::chrono::system_clock::now());

// The body of the page's `resend_skipped` command.
void resend_skipped_routes(const std::shared_ptr<App>& app,
                           WallTime now = std::chrono::system_clock::now());

ResendOutcome write_resent_routes_to_gps(const ResendPlan& plan, App& app);

void report_resend(AppModel& model, const ResendPlan& plan,
                   std::span<const std::string> old_files_kept,
                   const std::optional<std::string>& error);

}  // namespace tarnwick::app
