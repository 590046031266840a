// Keeping the model in step with the GPS: the loop that watches for it, reads on threads of their
// own with a watchdog beside each, numbered so that only the latest read is applied, and the one
// pattern every job that writes to the GPS or ejects it follows. The model lock is never held
// across a device call, a sleep, a state push or the start of a thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/jobs/job.hpp"
#include "app/model/app.hpp"
#include "app/model/model.hpp"
#include "app/shell/log.hpp"
#include "app/sync/gps_job_outcome.hpp"
#include "device/gps.hpp"
#include "device/gps_read.hpp"

namespace tarnwick::app {

// ---- watching ----

inline constexpr auto watch_interval = std::chrono::milliseconds(1500);
inline constexpr auto read_watchdog = std::chrono::seconds(30);
inline constexpr std::uint32_t most_read_retries = 5;

// What the loop remembers from one pass to the next.
struct WatchState {
    bool was_present = false;
    std::optional<Clock::TimePoint> ejected_since;
    std::optional<Clock::TimePoint> usb_since;
    std::uint32_t retries = 0;
    std::optional<Clock::TimePoint> failed_since;
    // The read number when a pass last found no GPS: while no read started since, the GPS found
    // again may be another one.
    std::optional<std::uint64_t> absent_at_read;
};

// Forever: a pass, then 1.5 seconds of sleep.
void watch_for_gps(const std::shared_ptr<App>& app);
// One pass without the sleep.
void watch_for_gps_once(const std::shared_ptr<App>& app, WatchState& state);

// Empties what was read of the GPS and prunes the selection; keeps what is known of the unit.
void clear_gps_lists(AppModel& model);
void set_gps_in_use(AppModel& model, std::string_view program);
void set_gps_not_identified(AppModel& model, std::string_view instance_id);
// "USB 091e:{product}" from the instance ID, or "USB".
std::string describe_usb_id(std::string_view instance_id);

// ---- reading ----

struct GpsReadOutcome {
    std::uint64_t read_number = 0;
    std::expected<device::GpsContents, device::GpsError> result;
};

inline constexpr std::string_view reading_title = "Reading the GPS";

// Starts a read unless one runs or a job does; then it only asks for one more read afterwards.
void start_reading_gps(const std::shared_ptr<App>& app);
// On the reading thread, without the model lock.
std::expected<device::GpsContents, device::GpsError> read_gps_for_model(
    App& app, std::chrono::duration<double>& open_time, Clock::TimePoint start,
    const std::optional<device::ReadBeforeSet>& known_history_keys);
// Drops an outcome that a newer read has overtaken; answers whether to read again.
bool apply_gps_read(App& app, GpsReadOutcome outcome);

GpsIdentity identify_gps(const device::GpsContents& contents);
// Reads GarminDevice.xml for the unit ID.
GpsIdentity identify_gps(const device::OpenedGps& gps);
// By the unit ID when either has one, else by the name and the storages.
bool is_same_gps(const GpsIdentity& a, const GpsIdentity& b);

inline constexpr std::string_view other_gps_text =
    "The GPS plugged in is not the one shown, so nothing was changed on it. It is read now.";

// For a job that opened the GPS: fails with `other_gps_text` unless it is the GPS whose read the
// model shows. Takes the model lock briefly.
device::GpsResult<void> check_gps_is_shown(App& app, const device::OpenedGps& gps);

// For a job, without the model lock: the GPS opened and its storages analysed, with the Backups
// folder of the roaming data folder for every file replaced or removed, once it is known to be
// the GPS the model shows.
device::GpsResult<device::OpenedGps> open_gps_for_job(App& app);

// ---- jobs ----

// A GPS job whose starter set the title as the busy text: device work without the lock (a fault
// in it becomes the job's failure), the failure logged, the apply step under the lock (guarded
// against a fault: the busy text is cleared whatever happens), then a new read. `undo` takes back
// what the command body did besides the busy text, should no thread start.
template <typename Done, typename Work, typename Apply>
Job gps_job(const std::shared_ptr<App>& app, std::string title, Work work, Apply apply,
            std::function<void(AppModel&)> undo = nullptr);

inline constexpr std::string_view ejecting_title = "Ejecting the GPS";

void eject_gps(const std::shared_ptr<App>& app);
GpsJobOutcome<std::string> eject_gps_device(App& app);
void apply_eject_result(App& app, const GpsJobOutcome<std::string>& outcome);
void apply_eject_to_model(AppModel& model, const GpsJobOutcome<std::string>& outcome);

// Decimal units: "999 KB", "1.0 MB", "1.50 GB".
std::string format_file_size(std::uint64_t bytes);

// ---- internals of the GPS jobs ----

namespace detail {

void log_job_failure(std::string_view title, std::string_view text);
// Runs the apply step under the model lock; a fault in it is logged and shown as the error
// notice in place of the result's, and the busy text is cleared all the same.
void apply_job_guarded(App& app, std::string_view title,
                       const std::function<void(AppModel&)>& step);

}  // namespace detail

template <typename Done, typename Work, typename Apply>
Job gps_job(const std::shared_ptr<App>& app, std::string title, Work work, Apply apply,
            std::function<void(AppModel&)> undo) {
    Job job{.label = title, .busy = BusyClaim::held};
    job.body = [app, title = std::move(title), work = std::move(work),
                apply = std::move(apply)]() mutable {
        GpsJobOutcome<Done> outcome = run_guarded_job(
            title, [&] { return GpsJobOutcome<Done>(work(*app, title)); },
            [](std::string failure) { return GpsJobOutcome<Done>(GpsJobFailed{failure}); });
        if (const auto* failed = std::get_if<GpsJobFailed>(&outcome)) {
            detail::log_job_failure(title, failed->text);
        }
        detail::apply_job_guarded(*app, title, [&](AppModel& model) { apply(model, outcome); });
    };
    job.then = [app] { start_reading_gps(app); };
    job.undo = std::move(undo);
    return job;
}

}  // namespace tarnwick::app
