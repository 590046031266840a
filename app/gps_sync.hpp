// Keeping the model in step with the GPS: the loop that watches for it, reads on threads of their
// own with a watchdog beside each, numbered so that only the latest read is applied, and the one
// pattern every job that writes to the GPS or ejects it follows. The model lock is never held
// across a device call, a sleep, a state push or the start of a thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "app/delete_seams.hpp"
#include "app/diagnostics.hpp"
#include "app/map_job_seams.hpp"
#include "app/model.hpp"
#include "device/gps.hpp"
#include "device/gps_read.hpp"

namespace tarnwick::app {

// Monotonic time and sleeping, which tests drive by hand.
class Clock {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

class SystemClock final : public Clock {
  public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
};

// What the views and the notice timer do once the model lock is released; the window's code
// fills them in.
struct WindowHooks {
    std::function<void()> push_state;
    std::function<void()> schedule_notice_dismissal;
};

// Counts the background threads of reads and jobs and those of them that only wait for the
// clock (the watchdogs), so that a test can wait until every other one is done.
class ThreadTally {
  public:
    void started();
    void ended();
    // Marks the thread as waiting for the clock while it lives.
    class Asleep {
      public:
        explicit Asleep(ThreadTally& tally);
        ~Asleep();
        Asleep(const Asleep&) = delete;
        Asleep& operator=(const Asleep&) = delete;

      private:
        ThreadTally& tally_;
    };
    // True when, within the limit, every thread still running waits for the clock.
    bool wait_until_settled(std::chrono::steady_clock::duration limit);

  private:
    void changed(int running, int asleep);

    std::mutex mutex_;
    std::condition_variable settled_;
    int running_ = 0;
    int asleep_ = 0;
};

// The model lock: a plain mutex that also knows which thread holds it, so that code which must
// never run under it (device calls, sleeps, state pushes) can check.
class ModelMutex {
  public:
    void lock() {
        mutex_.lock();
        owner_ = std::this_thread::get_id();
    }
    bool try_lock() {
        if (!mutex_.try_lock()) return false;
        owner_ = std::this_thread::get_id();
        return true;
    }
    void unlock() {
        owner_ = std::thread::id();
        mutex_.unlock();
    }
    bool held_by_this_thread() const { return owner_ == std::this_thread::get_id(); }

  private:
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_;
};

// The one application object as far as the GPS is concerned: the connector outside any lock,
// the model behind the model lock, and the facts of the last read behind a lock of their own.
struct App {
    std::unique_ptr<device::GpsConnector> connector;
    // The instance ID of a Garmin on USB that is neither a drive nor a media device.
    std::function<std::optional<std::string>()> find_garmin_usb_device_id;
    std::filesystem::path roaming_folder;

    ModelMutex model_lock;
    AppModel model;

    std::mutex last_read_lock;
    std::string last_read;

    // Whether the plugged-in GPS has been described in the log.
    std::atomic<bool> gps_described{false};

    std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    WindowHooks window;
    ProcessLister processes;
    // Merges the contents of the latest read into the model, under the model lock.
    std::function<void(AppModel&, device::GpsContents)> merge_read;
    ThreadTally threads;

    // ---- the map jobs: where their scratch folders go, and the planner and history they call ----
    core::MapScratchPlace map_scratch = core::system_map_scratch_place();
    PlannerSeams planner_seams;
    HistorySeams history_seams;

    // ---- deleting, backing up and renaming on the GPS ----
    GpsItemSeams item_seams;
};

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

// Starts a read unless one runs or a job does; then it only asks for one more read afterwards.
void start_reading_gps(const std::shared_ptr<App>& app);
// On the reading thread, without the model lock.
std::expected<device::GpsContents, device::GpsError> read_gps_for_model(
    App& app, std::chrono::duration<double>& open_time, Clock::TimePoint start,
    const std::optional<device::ReadBeforeSet>& known_history_keys);
// Drops an outcome that a newer read has overtaken; answers whether to read again.
bool apply_gps_read(App& app, GpsReadOutcome outcome);

// ---- jobs ----

struct GpsJobFailed {
    std::string text;
};

template <typename Done>
using GpsJobOutcome = std::variant<Done, GpsJobFailed>;

// Sets the busy text to the title when no job runs and the job may start; false otherwise.
bool claim_gps_job(AppModel& model, std::string_view title);

// The job thread: device work without the lock, the failure logged, the apply step under the
// lock (guarded against a fault: the busy text is cleared whatever happens), then a new read.
template <typename Done, typename Work, typename Apply>
void run_gps_job(const std::shared_ptr<App>& app, std::string title, Work work, Apply apply);

void eject_gps(const std::shared_ptr<App>& app);
GpsJobOutcome<std::string> eject_gps_device(App& app);
void apply_eject_result(App& app, const GpsJobOutcome<std::string>& outcome);
void apply_eject_to_model(AppModel& model, const GpsJobOutcome<std::string>& outcome);

// Decimal units: "999 KB", "1.0 MB", "1.50 GB".
std::string format_file_size(std::uint64_t bytes);

// ---- internals of the job pattern ----

namespace detail {

void after_model_change(App& app);
void start_thread(const std::shared_ptr<App>& app, std::function<void()> body);
void log_job_failure(std::string_view title, std::string_view text);
// Runs the apply step under the model lock; a fault in it is logged and shown as the error
// notice in place of the result's, and the busy text is cleared all the same.
void apply_job_guarded(App& app, std::string_view title,
                       const std::function<void(AppModel&)>& step);

}  // namespace detail

template <typename Done, typename Work, typename Apply>
void run_gps_job(const std::shared_ptr<App>& app, std::string title, Work work, Apply apply) {
    detail::start_thread(app, [app, title = std::move(title), work = std::move(work),
                               apply = std::move(apply)]() mutable {
        GpsJobOutcome<Done> outcome = work(*app, title);
        if (const auto* failed = std::get_if<GpsJobFailed>(&outcome)) {
            detail::log_job_failure(title, failed->text);
        }
        detail::apply_job_guarded(*app, title, [&](AppModel& model) { apply(model, outcome); });
        start_reading_gps(app);
    });
}

}  // namespace tarnwick::app
