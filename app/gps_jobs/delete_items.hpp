// Deleting on the GPS and on this computer: the command behind every row's delete button, the
// question asked before anything leaves the GPS, and the job that backs up and deletes whole
// files and rewrites files from which only some routes or tracks go.
#pragma once

#include <cstdint>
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
#include "core/json.hpp"
#include "device/gps.hpp"

namespace tarnwick::app {

struct DeleteQuestion {
    std::string title;
    // Paragraphs separated by a blank line.
    std::string text;
    std::string ok;
    std::vector<std::string> ids;
    bool operator==(const DeleteQuestion&) const = default;
};

// A file written again under its own name without some of its items.
struct FileRewrite {
    device::GpsFileEntry file;
    // In the file's own text encoding.
    device::FileBytes contents;
    bool operator==(const FileRewrite&) const = default;
};

// Made under the model lock, then read by the job's thread.
struct DeletePlan {
    // Each file once.
    std::vector<device::GpsFileEntry> whole_files;
    std::vector<FileRewrite> rewrites;
    std::vector<std::string> keys;
    std::string first_name;
};

using DeleteOutcome = GpsJobOutcome<std::monostate>;

// ---- the command ----

// The body of `request_delete`: removes what lives only on this computer at once and answers
// null; for a map or a file item on the GPS answers the question.
core::JsonValue request_delete_item(const std::shared_ptr<App>& app, std::string_view kind,
                                    std::string_view id);
// The body of `request_delete_marked`: the question for every ticked file item.
core::JsonValue request_delete_ticked_files(const std::shared_ptr<App>& app);

// The question as the page takes it, with the command "delete_items"; null when no key matches.
core::JsonValue build_delete_answer(const AppModel& model, std::span<const std::string> keys);
std::optional<DeleteQuestion> build_delete_question(const AppModel& model,
                                                    std::span<const std::string> keys);
// The question for a map on the GPS; null when the map is not in the list.
core::JsonValue build_map_delete_answer(const AppModel& model, std::string_view id);

void remove_outbox_route(AppModel& model, std::uint64_t item);
void forget_deleted_trip(AppModel& model, std::string_view id);

// ---- the job ----

// The body of `delete_items`.
void delete_items_from_gps(const std::shared_ptr<App>& app, std::span<const std::string> keys);
// None when nothing matches, a job runs, the GPS is not connected or a cut fails; sets the busy
// text "Deleting" otherwise.
std::shared_ptr<const DeletePlan> plan_delete_items(AppModel& model,
                                                    std::span<const std::string> keys);
// On the job's thread, without the model lock.
DeleteOutcome delete_files_on_gps(App& app, const DeletePlan& plan);
// The apply step, under the model lock.
void show_delete_result(AppModel& model, const DeletePlan& plan, const DeleteOutcome& outcome);

// ---- shared by the commands of the ON THE GPS rows ----

// An ERROR line "{label}: the window sent an unknown kind "{kind}"; nothing done".
void log_unknown_kind(std::string_view label, std::string_view kind);
// The value as a row number; otherwise an ERROR line saying it is none.
std::optional<std::uint64_t> log_bad_row_number(std::string_view label, std::string_view what,
                                                std::string_view value);

}  // namespace tarnwick::app
