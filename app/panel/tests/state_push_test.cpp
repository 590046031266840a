#include "app/panel/state_push.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "app/model/change_model.hpp"
#include "app/panel/tests/view_fixture.hpp"
#include "app/sync/gps_sync.hpp"
#include "core/json.hpp"

namespace tarnwick::app {
namespace {

using core::JsonValue;
using StatePush = testing::ViewTest;

JsonValue parsed(const std::string& text) {
    core::JsonReader reader(text);
    JsonValue value;
    EXPECT_TRUE(reader.read_value(value) && reader.finish()) << text;
    return value;
}

TEST_F(StatePush, ManyThreadsPushingNeverSendAnOlderState) {
    constexpr int threads = 6;
    constexpr int changes = 40;
    std::vector<std::thread> pushers;
    for (int t = 0; t < threads; ++t) {
        pushers.emplace_back([this] {
            for (int i = 0; i < changes; ++i)
                change_model(*app, [](AppModel& model) { model.panel_width += 1; });
        });
    }
    for (std::thread& pusher : pushers)
        pusher.join();
    const std::vector<std::string> states = window->states();
    ASSERT_FALSE(states.empty());
    double last = 0;
    for (const std::string& state : states) {
        const double width = std::get<double>(parsed(state).find("panelWidth")->data);
        EXPECT_LE(last, width);
        last = width;
    }
    EXPECT_EQ(states.back(), state_json_text(build_state(*app)));
}

TEST_F(StatePush, PluggingInPushesLookingReadingConnected) {
    app->window.push_state();
    device::testing::make_car_gps(temp.path() / "GPS");
    WatchState watch;
    watch_for_gps_once(app, watch);
    ASSERT_TRUE(app->threads.wait_until_settled(testing::patience));
    std::vector<std::string> labels;
    for (const std::string& text : window->states()) {
        const JsonValue state = parsed(text);
        for (const char* key : {"connection", "tabs", "toSend", "onGPS", "history", "settings",
                                "footer", "update", "notice", "sceneVersion"}) {
            EXPECT_TRUE(state.find(key)) << key;
        }
        const auto& label = std::get<std::string>(state.find("connection")->find("label")->data);
        if (labels.empty() || labels.back() != label) labels.push_back(label);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"GPS not connected", "Talking to the GPS",
                                                "GPS connected"}));
}

}  // namespace
}  // namespace tarnwick::app
