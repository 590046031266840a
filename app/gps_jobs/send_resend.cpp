#include "app/gps_jobs/send_resend.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/gps_jobs/send_job.hpp"
#include "app/model/change_model.hpp"
#include "app/model/own_sends.hpp"
#include "app/outbox/outbox.hpp"
#include "app/shell/log.hpp"
#include "app/sync/gps_sync.hpp"
#include "core/gpx_write.hpp"
#include "core/route_builder.hpp"
#include "core/route_names.hpp"
#include "core/text.hpp"

namespace tarnwick::app {

namespace {

const GpsFileRead* own_file_read(const AppModel& model, const device::GpsFileEntry& entry) {
    if (!is_own_gps_file(model.gps_files_read, entry.id)) return nullptr;
    return find_file_read(model.gps_files_read, entry.id);
}

// The item's route made again from its stored line without its extra pins, as a file's bytes;
// none (logged) when the line is gone or gives no route.
std::optional<std::string> rebuild_without_extra_pins(AppModel& model, const GpsFileItem& item,
                                                      core::UtcTime time) {
    const std::string base = core::route_name_base(item.name);
    std::optional<core::GpxTrack> line;
    if (model.strays) line = model.strays->stored_line(base);
    if (!line) {
        log_error(
            fmt::format("re-sending: the app no longer has the track of {}; it goes again "
                        "as it was, with its {} extra pins",
                        item.name, item.extra_pins.size()));
        return std::nullopt;
    }
    model.strays->ban_points(base, item.extra_pins);
    // The strays left after the ban that lie on the line come back as its pins.
    auto parts = make_route_parts(model, FromLine{std::move(*line), {}}, item.name, {});
    if (!parts) {
        log_error(
            fmt::format("re-sending: no route could be made again of the track of {} (fewer "
                        "than two usable points); it goes again as it was, with its {} "
                        "extra pins",
                        item.name, item.extra_pins.size()));
        return std::nullopt;
    }
    return core::write_gps_route_gpx(std::span(&parts->gps_route, 1), {}, time);
}

}  // namespace

bool is_skipped_route_to_resend(const GpsFileItem& item, const AppModel& model) {
    return item.kind == GpsItemKind::Route && item.state == GpsItemState::Skipped &&
           item.items_in_file == 1 && !item.replaces && own_file_read(model, item.file) != nullptr;
}

std::optional<ResendPlan> plan_resend(AppModel& model, WallTime now) {
    if (!std::holds_alternative<link::Connected>(model.link) || model.busy) return std::nullopt;
    std::vector<GpsFileItem> skipped;
    for (const GpsFileItem& item : model.gps_files) {
        if (is_skipped_route_to_resend(item, model)) skipped.push_back(item);
    }
    if (skipped.empty()) return std::nullopt;

    std::set<std::string> names_used;
    const std::string stamp = send_stamp(now);
    const auto time = std::chrono::time_point_cast<core::UtcTime::duration>(now);
    ResendPlan plan;
    for (const GpsFileItem& item : skipped) {
        const device::FileBytes& read = own_file_read(model, item.file)->bytes;
        std::string content(read.begin(), read.end());
        if (!item.extra_pins.empty()) {
            if (auto rebuilt = rebuild_without_extra_pins(model, item, time)) {
                content = std::move(*rebuilt);
                plan.rebuilt_routes.push_back(item.name);
            }
        }
        plan.files.push_back(
            {make_send_file_name(model, item.name, stamp, names_used), std::move(content)});
        plan.files_to_remove.push_back(item.file);
        plan.storage_ids.push_back(item.file.storage);
    }
    std::vector<std::string_view> names;
    for (const SendFile& file : plan.files)
        names.push_back(file.name);
    write_log_line(fmt::format("re-sending {} skipped files: {}; without hold pins: {}",
                               plan.files.size(), fmt::join(names, ", "),
                               fmt::join(plan.rebuilt_routes, ", ")));
    plan.first_route_name = skipped.front().name;
    model.busy = "Re-sending";
    return plan;
}

void resend_skipped_routes(const std::shared_ptr<App>& app, WallTime now) {
    std::shared_ptr<const ResendPlan> plan;
    std::string title;
    change_model(*app, [&](AppModel& model) {
        if (auto planned = plan_resend(model, now)) {
            plan = std::make_shared<const ResendPlan>(std::move(*planned));
            title = model.busy.value_or("Working on the GPS");
        }
    });
    if (!plan) return;
    start_job(app, gps_job<ResendDone>(
                       app, title,
                       [plan](App& running, const std::string&) {
                           return write_resent_routes_to_gps(*plan, running);
                       },
                       [plan](AppModel& model, const ResendOutcome& outcome) {
                           if (const auto* failed = std::get_if<GpsJobFailed>(&outcome)) {
                               report_resend(model, *plan, {}, failed->text);
                           } else {
                               report_resend(model, *plan,
                                             std::get<ResendDone>(outcome).old_files_kept,
                                             std::nullopt);
                           }
                       }));
}

ResendOutcome write_resent_routes_to_gps(const ResendPlan& plan, App& app) {
    auto opened = open_gps_for_job(app);
    if (!opened) return GpsJobFailed{device::display_gps_error(opened.error())};
    std::vector<std::string> storages = plan.storage_ids;
    std::sort(storages.begin(), storages.end());
    storages.erase(std::unique(storages.begin(), storages.end()), storages.end());

    ResendDone done;
    for (const std::string& storage : storages) {
        tell_whole_part_files_left(app, device::remove_part_files_left(*opened, storage));
        std::vector<device::FileToSend> files;
        std::vector<device::GpsFileEntry> old_files;
        for (std::size_t index = 0; index < plan.files.size(); ++index) {
            if (plan.storage_ids[index] != storage) continue;
            const SendFile& file = plan.files[index];
            files.push_back(
                {file.name, device::FileBytes(file.content.begin(), file.content.end())});
            old_files.push_back(plan.files_to_remove[index]);
        }
        auto sent = device::write_route_files_to_gps(*opened, files, old_files, storage);
        if (!sent) return GpsJobFailed{device::display_gps_error(sent.error())};
        done.old_files_kept.insert(done.old_files_kept.end(), sent->old_files_kept.begin(),
                                   sent->old_files_kept.end());
    }
    return done;
}

void report_resend(AppModel& model, const ResendPlan& plan,
                   std::span<const std::string> old_files_kept,
                   const std::optional<std::string>& error) {
    if (end_sending_job(model, error)) return;
    std::string text =
        plan.files.size() == 1
            ? fmt::format("Re-sent {} under a fresh name.", core::shown_name(plan.first_route_name))
            : fmt::format("Re-sent {} routes under fresh names.", plan.files.size());
    if (!plan.rebuilt_routes.empty()) {
        std::vector<std::string> names;
        for (const std::string& name : plan.rebuilt_routes)
            names.push_back(core::shown_name(name));
        const bool one = names.size() == 1;
        text += fmt::format(
            " {} {} without {} extra pins: the GPS has no road for one of those stretches and "
            "will detour there.",
            fmt::join(names, ", "), one ? "goes" : "go", one ? "its" : "their");
    }
    text = fmt::format("{} Unplug the GPS and let it restart.", text);
    for (const std::string& kept : old_files_kept)
        text += fmt::format(" {}", kept);
    set_notice(model, text, !old_files_kept.empty());
}

}  // namespace tarnwick::app
