// An app over a folder GPS for the tests of the jobs that delete, back up and rename: every
// device call checks that the model lock is not held, opens can be held back, and the next open
// can be armed to fail at a chosen step. Reads are merged as the program merges them.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/sync/gps_sync.hpp"
#include "app/test_support/folder_gps.hpp"
#include "app/test_support/log_capture.hpp"
#include "app/test_support/manual_clock.hpp"
#include "app/test_support/settled_model.hpp"
#include "device/folder.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app::testing {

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
    AppModel& model() {
        return testing::settled_model(*app);
    }  // only once every thread has settled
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
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<App> app = std::make_shared<App>();
    FolderGpsConnector* connector = nullptr;
};

// A GPX 1.1 text of that creator with routes and tracks of two points each.
std::string gpx_text(std::string_view creator, std::initializer_list<std::string_view> routes,
                     std::initializer_list<std::string_view> tracks = {});

}  // namespace tarnwick::app::testing
