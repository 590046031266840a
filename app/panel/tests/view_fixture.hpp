// An app over a folder GPS whose window records every state it is sent, its clock by hand.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/model/app.hpp"
#include "app/panel/state_push.hpp"
#include "app/sync/merge.hpp"
#include "app/test_support/folder_gps.hpp"
#include "app/test_support/manual_clock.hpp"
#include "app/test_support/settled_model.hpp"
#include "device/folder.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app::testing {

// The mutex guards the recorded states because the app may emit from its own threads while the
// test thread reads them.
class RecordingWindow final : public StateWindow {
  public:
    std::expected<void, std::string> emit(std::string_view event, std::string_view json) override {
        std::lock_guard lock(mutex_);
        EXPECT_EQ(event, "state");
        states_.emplace_back(json);
        changed_.notify_all();
        return {};
    }
    // Hands out a copy made under the lock, so a test can look through it while further states
    // come in.
    std::vector<std::string> states() const {
        std::lock_guard lock(mutex_);
        return states_;
    }
    // True once that many states came, within the tests' patience.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before sleeping and after each wake, so a count already reached
        // returns true at once; false means patience ran out with fewer states.
        return changed_.wait_for(lock, patience, [&] { return states_.size() >= count; });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> states_;
};

class ViewTest : public ::testing::Test {
  protected:
    ViewTest() {
        device::FolderConnector folder({{"Internal Storage", temp.path() / "GPS"}}, true);
        app->connector = std::make_unique<FolderGpsConnector>(std::move(folder), *app);
        app->clock = clock;
        app->roaming_folder = temp.path() / "Roaming";
        app->model = build_app_model(SettingsStore{}, app->roaming_folder);
        app->merge_read = [](AppModel& model, device::GpsContents contents) {
            merge_gps_read(model, std::move(contents));
        };
        // Connected last, so no state can reach the window before the connector, clock, model and
        // merge function are set.
        connect_views_to_window(app, window);
    }
    ~ViewTest() override {
        // Released before the wait, as a thread held up by the hand-set clock might otherwise not
        // finish before patience runs out.
        clock->release();
        EXPECT_TRUE(app->threads.wait_until_settled(patience));
    }

    AppModel& model() { return settled_model(*app); }  // only while no other thread runs
    std::string folder_text() { return model().history.folder.string(); }

    // Declared first and so destroyed last: the fixture lets go of the app before the object its
    // paths come from is destroyed.
    device::testing::TempFolder temp;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<App> app = std::make_shared<App>();
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
};

}  // namespace tarnwick::app::testing
