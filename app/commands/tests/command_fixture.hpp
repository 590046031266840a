// A live App over a model of its own, its commands invoked through the fake window as the page
// invokes them; the state pushes and notice re-arms are counted.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "app/commands/command_table.hpp"
#include "app/model/app.hpp"
#include "app/model/model.hpp"
#include "app/test_support/settled_model.hpp"
#include "device/tests/gps_fixtures.hpp"
#include "platform/fake_window.hpp"

namespace tarnwick::app::testing {

// Drives a real App the way the page does. An invocation goes into the fake window, whose handler
// passes it with the command table and the App to invoke_command; invoke then waits for the
// outcome, and answer and refusal also check which kind it is. The window's hooks count pushes and
// re-arms instead of acting on them. Those hooks and the handler capture this object's address, so
// it must stay in place until its threads have settled.
class CommandApp {
  public:
    explicit CommandApp(CommandServices services = {})
        : table_(make_command_table(std::move(services))) {
        // The model is filled before the window starts, so no command meets a half-built one.
        settled_model(*app_) =
            build_app_model(SettingsStore{temp_ / "settings.json", {}, false}, temp_ / "Roaming");
        app_->window.push_state = [this] { ++pushes_; };
        app_->window.schedule_notice_dismissal = [this] { ++rearms_; };
        platform::WindowConfig config;
        config.invoke = [this](const std::shared_ptr<platform::AppHandle>& handle,
                               platform::Invocation invocation) {
            return invoke_command(table_, app_, handle, std::move(invocation));
        };
        window_ = platform::FakeWindow::make(std::move(config));
        window_->start();
    }
    // Work still running could reach the counters through the captured pointer, so it has to
    // finish before the members go.
    ~CommandApp() { settle(); }

    // The answer's JSON text or the refusal text, once settled.
    platform::PendingInvocation::Outcome invoke(std::string command, std::string args = "{}") {
        const auto pending = window_->invoke(std::move(command), std::move(args));
        const auto outcome = pending->wait();
        EXPECT_TRUE(outcome.has_value());
        return outcome.value_or(platform::PendingInvocation::Outcome{});
    }
    std::string answer(std::string command, std::string args = "{}") {
        const auto outcome = invoke(command, std::move(args));
        EXPECT_TRUE(outcome.answered) << command << ": " << outcome.text;
        return outcome.text;
    }
    std::string refusal(std::string command, std::string args = "{}") {
        const auto outcome = invoke(command, std::move(args));
        EXPECT_FALSE(outcome.answered) << command << ": " << outcome.text;
        return outcome.text;
    }
    // ASSERT_TRUE returns from its function, which a destructor does not allow; hence this method
    // of its own.
    void settle() { ASSERT_TRUE(app_->threads.wait_until_settled(std::chrono::seconds(10))); }

    const std::shared_ptr<App>& app() { return app_; }
    AppModel& model() { return settled_model(*app_); }
    platform::FakeWindow& window() { return *window_; }
    const std::shared_ptr<platform::FakeWindow>& window_handle() const { return window_; }
    const CommandTable& table() const { return table_; }
    const device::testing::TempFolder& temp() const { return temp_; }
    int pushes() const { return pushes_; }
    int rearms() const { return rearms_; }

  private:
    // First of the members and so destroyed last, after the App whose settings and data paths lie
    // inside it.
    device::testing::TempFolder temp_;
    std::shared_ptr<App> app_ = std::make_shared<App>();
    CommandTable table_;
    std::shared_ptr<platform::FakeWindow> window_;
    // Atomic because a command on its own thread may push while the test's thread reads the count.
    std::atomic<int> pushes_ = 0;
    std::atomic<int> rearms_ = 0;
};

}  // namespace tarnwick::app::testing
