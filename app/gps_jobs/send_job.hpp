// The second half of a send: a job thread opens the GPS, writes the planned files, copies the
// maps one by one and takes each item off the TO SEND list the moment it is on the GPS; the apply
// step says in one notice what went and what to do next on the GPS.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/gps_jobs/send_plan.hpp"
#include "app/model/app_fwd.hpp"
#include "app/sync/gps_job_outcome.hpp"
#include "device/gps_send.hpp"

namespace tarnwick::app {

struct SendDone {
    // The shown names of the maps copied, in order.
    std::vector<std::string> copied_maps;
    // A sentence for each old file that stayed on the GPS beside what was written.
    std::vector<std::string> old_files_kept;
};

using SendOutcome = GpsJobOutcome<SendDone>;

// The body of the page's `send` command: plans under the lock, then starts the job thread.
void send_outbox_to_gps(const std::shared_ptr<App>& app,
                        WallTime now = std::chrono::system_clock::now());

// On the job thread, without the model lock but for the removals from the list and the progress.
SendOutcome write_outbox_to_gps(std::string_view title, const SendPlan& plan, App& app);

// Under the model lock, by the apply step.
void report_send(AppModel& model, const SendPlan& plan, std::span<const std::string> copied_maps,
                 std::span<const std::string> old_files_kept,
                 const std::optional<std::string>& error);

// Under the model lock, first thing in a sending job's report: frees the busy text and shows a
// failed job's error. True when the job failed and there is nothing more to report.
bool end_sending_job(AppModel& model, const std::optional<std::string>& error);

inline constexpr std::string_view finishing_title = "Finishing the send that was cut off";

// After a read, outside the lock: on a GPS that a send was cut off on, the files it left behind
// (the older versions of a route whose new files went, or a route's file that went without its
// track) are backed up and taken off, while what they were left beside is still on the GPS.
void finish_cut_off_replacements(const std::shared_ptr<App>& app);

// From a job's thread: each whole file a write cut off left on the GPS, which stays there, told in
// turn (device::remove_part_files_left answers them).
void tell_whole_part_files_left(App& app, const std::vector<std::string>& left);

// The plan's files as the device layer takes them.
std::vector<device::FileToSend> files_to_send(std::span<const SendFile> files);

}  // namespace tarnwick::app
