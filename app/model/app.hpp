// The one application object: the connector outside any lock, the model behind the model lock,
// the facts of the last read behind a lock of their own, the clock, the window's hooks and the
// tally of the background threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/model/clock.hpp"
#include "app/model/delete_seams.hpp"
#include "app/model/map_job_seams.hpp"
#include "app/model/model.hpp"
#include "app/model/thread_safety.hpp"
#include "app/shell/data_folders.hpp"
#include "app/shell/diagnostics.hpp"
#include "app/shell/update.hpp"
#include "core/map_scratch.hpp"
#include "device/gps.hpp"
#include "device/gps_read.hpp"
#include "roads/lib.hpp"
#include "roads/map.hpp"

namespace tarnwick::app {

// What the views and the notice timer do once the model lock is released; the window's code
// fills them in.
struct WindowHooks {
    std::function<void()> push_state;
    std::function<void()> schedule_notice_dismissal;
    // Rises with each state built, pushed or answered, under the model lock: the page keeps a
    // state only when it is newer than the one it holds.
    std::atomic<std::uint64_t> states_built{0};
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
class TARNWICK_CAPABILITY("mutex") ModelMutex {
  public:
    void lock() TARNWICK_ACQUIRE() {
        mutex_.lock();
        owner_ = std::this_thread::get_id();
    }
    bool try_lock() TARNWICK_TRY_ACQUIRE(true) {
        if (!mutex_.try_lock()) return false;
        owner_ = std::this_thread::get_id();
        return true;
    }
    void unlock() TARNWICK_RELEASE() {
        owner_ = std::thread::id();
        mutex_.unlock();
    }
    bool held_by_this_thread() const { return owner_ == std::this_thread::get_id(); }

  private:
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_;
};

// Holds the model lock from its making to its end (or to `unlock`): the one way code locks the
// model, which the compiler can then check every use of the model against.
class TARNWICK_SCOPED_CAPABILITY ModelLock {
  public:
    explicit ModelLock(ModelMutex& mutex) TARNWICK_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~ModelLock() TARNWICK_RELEASE() {
        if (held_) mutex_.unlock();
    }
    ModelLock(const ModelLock&) = delete;
    ModelLock& operator=(const ModelLock&) = delete;

    // Lets the lock go before the end of the scope.
    void unlock() TARNWICK_RELEASE() {
        held_ = false;
        mutex_.unlock();
    }

  private:
    ModelMutex& mutex_;
    bool held_ = true;
};

// A map opened for drawing and the path it was opened from.
struct OpenedDrawingMap {
    std::string path;
    // None: opening that path failed, which is not tried again while it stays the map to plan on.
    std::shared_ptr<const roads::DrawingMap> map;
    // The number of the opening that stored it: an older opening that ends later never replaces
    // it.
    std::uint64_t opening = 0;
};

// The one application object as far as the GPS is concerned: the connector outside any lock,
// the model behind the model lock, and the facts of the last read behind a lock of their own.
struct App {
    std::unique_ptr<device::GpsConnector> connector;
    // The instance ID of a Garmin on USB that is neither a drive nor a media device.
    std::function<std::optional<std::string>()> find_garmin_usb_device_id;
    std::filesystem::path roaming_folder;
    // The local data folder: the Maps folder of basemap archives, the log.
    std::filesystem::path local_folder;
    // Held for the whole run, so that no second copy writes the same stores.
    DataFolderLock data_folder_lock;

    ModelMutex model_lock;
    AppModel model TARNWICK_GUARDED_BY(model_lock);

    std::mutex last_read_lock;
    std::string last_read;

    // Whether the plugged-in GPS has been described in the log.
    std::atomic<bool> gps_described{false};

    std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    // Runs the body on a thread that is never joined; throws std::system_error when the system
    // gives no thread.
    std::function<void(std::function<void()>)> start_detached = [](std::function<void()> body) {
        std::thread(std::move(body)).detach();
    };
    WindowHooks window;
    // The update card's status and the newest version known, each behind its own lock.
    UpdateSlots update;
    ProcessLister processes;
    // Merges the contents of the latest read into the model, under the model lock.
    std::function<void(AppModel&, device::GpsContents)> merge_read;
    // Outside the lock, after a read is applied: a job may finish what an earlier job left.
    std::function<void(const std::shared_ptr<App>&)> after_read;
    ThreadTally threads;

    // The planner's map opened for routing, shared by the routing threads and the move job.
    RoutingMapCache routing_map;
    // The road search of a drag of the day's line, on the map opened for routing; tests hand in
    // one that breaks.
    std::function<std::expected<roads::RouteResult, roads::RouteFailure>(roads::RoutingMap&, double,
                                                                         double, double, double)>
        drag_road_search = roads::route_between;

    // ---- the map jobs: where their scratch folders go, and the planner and history they call ----
    core::MapScratchPlace map_scratch = core::system_map_scratch_place();
    PlannerSeams planner_seams;
    HistorySeams history_seams;

    // The planner's map opened for drawing, behind a lock of its own; never taken together with
    // the model lock.
    std::mutex drawing_map_lock;
    std::optional<OpenedDrawingMap> drawing_map;
    // Openings started so far, under the same lock.
    std::uint64_t drawing_openings = 0;

    // ---- deleting, backing up and renaming on the GPS ----
    GpsItemSeams item_seams;
};

}  // namespace tarnwick::app
