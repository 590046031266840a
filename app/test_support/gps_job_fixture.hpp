// An app over a folder GPS for the tests of the jobs that delete, back up and rename: every
// device call checks that the model lock is not held, opens can be held back, and the next open
// can be armed to fail at a chosen step. Reads are merged as the program merges them.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/sync/gps_sync.hpp"
#include "app/test_support/log_capture.hpp"
#include "device/folder.hpp"
#include "device/tests/gps_fixtures.hpp"
#include "device/tests/step_faults.hpp"

namespace tarnwick::app::testing {

// Sleeps until the test ends: the read watchdogs never fire while a test runs.
class HeldClock final : public Clock {
  public:
    TimePoint now() const override { return {}; }
    void sleep_for(std::chrono::milliseconds) override;
    void release();

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool done_ = false;
};

class JobConnector final : public device::GpsConnector {
  public:
    JobConnector(device::FolderConnector folder, App& app)
        : folder_(std::move(folder)), app_(app) {}

    device::GpsResult<std::unique_ptr<device::GpsDevice>> open_gps() const override;
    bool is_gps_present() const override { return folder_.is_gps_present(); }
    device::GpsResult<std::string> eject_attached_gps() const override {
        return folder_.eject_attached_gps();
    }

    // Done once, to the device of the next open.
    void arm_next_open(std::function<void(device::testing::FailingStepDevice&)> arm);
    void hold_opens(bool hold);
    // False: the device behaves as one over MTP, without replacement in one step.
    void set_can_replace(bool can_replace);
    bool wait_for_held_opens(int count);

  private:
    device::FolderConnector folder_;
    App& app_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::function<void(device::testing::FailingStepDevice&)> arm_;
    bool hold_ = false;
    bool can_replace_ = true;
    mutable int waiting_ = 0;
};

class GpsJobTest : public ::testing::Test {
  protected:
    GpsJobTest();
    ~GpsJobTest() override;

    std::filesystem::path gps() const { return temp.path() / "GPS"; }
    std::filesystem::path backups() const { return app->roaming_folder / "Backups"; }
    // A car GPS with GarminDevice.xml and these files under GPX (name to text).
    void make_gps(const std::map<std::string, std::string>& gpx_files);
    // Reads the GPS and waits until the read is merged.
    void read_gps();
    void settle();
    AppModel& model() { return app->model; }  // only once every thread has settled
    const GpsFileItem& item_named(std::string_view name);
    // For each (operation, replacing in one step) in turn, on a fresh GPS holding the originals
    // (path under its top to text), read, the job started by `start` runs with the first, second,
    // ... call of that operation failing half-way, until one run goes through. After every run
    // each original is on the GPS or whole in Backups, no part file is left and no busy text.
    void fail_at_each_step(std::span<const std::pair<device::testing::DeviceStep, bool>> steps,
                           const std::map<std::string, std::string>& originals,
                           const std::function<void()>& start);

    device::testing::TempFolder temp;
    LogSinceMark log;
    std::shared_ptr<HeldClock> clock = std::make_shared<HeldClock>();
    std::shared_ptr<App> app = std::make_shared<App>();
    JobConnector* connector = nullptr;
};

// A GPX 1.1 text of that creator with routes and tracks of two points each.
std::string gpx_text(std::string_view creator, std::initializer_list<std::string_view> routes,
                     std::initializer_list<std::string_view> tracks = {});

}  // namespace tarnwick::app::testing
