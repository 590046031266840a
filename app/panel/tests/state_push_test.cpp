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

// The reader gives a whole number that fits as a signed one; the builder writes it unsigned.
std::uint64_t state_number(const JsonValue& state) {
    const JsonValue* number = state.find("stateNumber");
    if (!number) return 0;
    if (const auto* read = std::get_if<std::int64_t>(&number->data))
        return static_cast<std::uint64_t>(*read);
    return std::get<std::uint64_t>(number->data);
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
    std::uint64_t last_number = 0;
    for (const std::string& state : states) {
        const JsonValue pushed = parsed(state);
        const double width = std::get<double>(pushed.find("panelWidth")->data);
        EXPECT_LE(last, width);
        last = width;
        const std::uint64_t number = state_number(pushed);
        EXPECT_LT(last_number, number);
        last_number = number;
    }
    // The answer of `state` is numbered after every push before it, and otherwise the same.
    JsonValue answer = build_state(*app);
    EXPECT_EQ(state_number(answer), last_number + 1);
    answer.set("stateNumber", last_number);
    EXPECT_EQ(states.back(), state_json_text(answer));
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
