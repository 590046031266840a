// A live App on a folder GPS as the program runs it: commands invoked through the fake window by
// name and JSON arguments, the real `state` and `scene`, every pushed state built and emitted to
// the window as the event "state", reads merged as the program merges them, and time moving only
// through the manual clock. Every device call checks that the model lock is free; calls and the
// routing map can be held by the test.
#pragma once

#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/command_table.hpp"
#include "app/model/app.hpp"
#include "app/model/model.hpp"
#include "app/panel/map_scene.hpp"
#include "app/panel/state_push.hpp"
#include "app/sync/merge.hpp"
#include "app/test_support/folder_gps.hpp"
#include "app/test_support/log_capture.hpp"
#include "app/test_support/manual_clock.hpp"
#include "app/test_support/settled_model.hpp"
#include "core/history_store.hpp"
#include "device/tests/gps_fixtures.hpp"
#include "platform/fake_window.hpp"

namespace tarnwick::app::testing {

// The views' end of the window: each state goes to the fake window as the real one sends it.
class StatesToFakeWindow final : public StateWindow {
  public:
    explicit StatesToFakeWindow(std::shared_ptr<platform::FakeWindow> window)
        : window_(std::move(window)) {}
    std::expected<void, std::string> emit(std::string_view event, std::string_view json) override {
        window_->emit(event, std::string(json));
        return {};
    }

  private:
    std::shared_ptr<platform::FakeWindow> window_;
};

class LiveApp : public ::testing::Test {
  protected:
    LiveApp() {
        app->clock = clock;
        app->roaming_folder = temp.path() / "Roaming";
        settled_model(*app) = build_app_model(
            SettingsStore{temp.path() / "settings.json", {}, false}, app->roaming_folder);
        app->merge_read = [](AppModel& model, device::GpsContents contents) {
            std::vector<device::GpsFileEntry> maps = contents.map_files;
            merge_gps_read(model, std::move(contents));
            model.gps_maps = std::move(maps);
        };
        platform::WindowConfig config;
        config.invoke = [this](const std::shared_ptr<platform::AppHandle>& handle,
                               platform::Invocation invocation) {
            return invoke_command(table, app, handle, std::move(invocation));
        };
        window = platform::FakeWindow::make(std::move(config));
        window->start();
        connect_views_to_window(app, std::make_shared<StatesToFakeWindow>(window));
    }
    ~LiveApp() override {
        connector->hold_calls(false);
        window->finish_dialogs();
        clock->release();
        EXPECT_TRUE(app->threads.wait_until_settled(patience));
    }

    static CommandServices services() {
        CommandServices services;
        services.build_state = [](App& app) { return build_state(app); };
        services.build_scene = [](App& app) { return build_scene(app); };
        return services;
    }

    platform::PendingInvocation::Outcome invoke(std::string command, std::string args = "{}") {
        const auto outcome = window->invoke(command, std::move(args))->wait();
        EXPECT_TRUE(outcome.has_value()) << command << " never settled";
        return outcome.value_or(platform::PendingInvocation::Outcome{});
    }
    std::string answer(std::string command, std::string args = "{}") {
        const auto outcome = invoke(command, std::move(args));
        EXPECT_TRUE(outcome.answered) << command << ": " << outcome.text;
        return outcome.text;
    }
    // Waits for the dialogs' callbacks, then for every thread of the app but the sleepers.
    void settle() {
        window->finish_dialogs();
        ASSERT_TRUE(app->threads.wait_until_settled(patience));
    }
    AppModel& model() { return settled_model(*app); }  // once settled

    std::filesystem::path gps() const { return temp.path() / "GPS"; }
    // A car GPS on the folder, read and merged.
    void plug_in_car_gps() {
        device::testing::make_car_gps(gps());
        answer("refresh_gps");
        settle();
        ASSERT_TRUE(std::holds_alternative<link::Connected>(model().link));
    }
    // The GPX files on the GPS, by name.
    std::vector<std::string> gpx_files_on_gps() const {
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::recursive_directory_iterator(gps()))
            if (item.path().extension() == ".gpx") names.push_back(item.path().filename().string());
        std::ranges::sort(names);
        return names;
    }
    // The ids of the tracks kept in the history, in the order of the texts.
    std::vector<std::string> keep_tracks(std::vector<std::string> texts) {
        std::vector<core::GpxFileFromSource> files;
        for (std::string& text : texts)
            files.push_back({std::move(text), "a test"});
        const core::AddTracksOutcome outcome =
            core::add_gpx_texts_to_history(model().history, files, {});
        std::vector<std::string> ids;
        for (const core::HistoryEntry& entry : outcome.added)
            ids.push_back(entry.id);
        EXPECT_EQ(ids.size(), files.size());
        return ids;
    }
    // The states the window got, as the page reads them.
    std::vector<std::string> states() const {
        std::vector<std::string> texts;
        for (const platform::EmittedEvent& event : window->events())
            if (event.event == "state") texts.push_back(event.payload_json);
        return texts;
    }
    std::string notice() { return model().notice ? model().notice->text : "-"; }

    device::testing::TempFolder temp;
    LogSinceMark log;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<App> app = std::make_shared<App>();
    FolderGpsConnector* connector = &connect_folder_gps(*app, gps());
    CommandTable table = make_command_table(services());
    std::shared_ptr<platform::FakeWindow> window;
};

}  // namespace tarnwick::app::testing
