#include "app/panel/state_push.hpp"

#include <functional>
#include <iterator>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/history/tests/history_test_support.hpp"
#include "app/model/change_model.hpp"
#include "app/panel/tests/view_fixture.hpp"
#include "app/sync/gps_sync.hpp"
#include "core/json.hpp"

namespace tarnwick::app {
namespace {

using core::JsonValue;
using StatePush = testing::ViewTest;
using testing::history_entry;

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

// A window that records what it is sent, and refuses while told to.
class RefusingWindow final : public StateWindow {
  public:
    std::expected<void, std::string> emit(std::string_view, std::string_view json) override {
        if (refusing) return std::unexpected("the page is gone");
        sent.emplace_back(json);
        return {};
    }
    bool refusing = false;
    std::vector<std::string> sent;
};

// Each long list in the state (rows, swatches): its digest, and whether the list came with it.
std::vector<std::pair<std::string, bool>> long_lists(const JsonValue& value) {
    std::vector<std::pair<std::string, bool>> found;
    if (const JsonValue::Object* members = value.as_object()) {
        for (const auto& [list, digest_key] :
             {std::pair{"rows", "rowsDigest"}, std::pair{"swatches", "swatchesDigest"}}) {
            if (const JsonValue* digest = value.find(digest_key)) {
                found.emplace_back(std::get<std::string>(digest->data),
                                   value.find(list) != nullptr);
            }
        }
        for (const JsonValue::Member& member : *members) {
            if (member.first == "rows" || member.first == "swatches") continue;
            std::ranges::move(long_lists(member.second), std::back_inserter(found));
        }
    } else if (const JsonValue::Array* elements = value.as_array()) {
        for (const JsonValue& element : *elements)
            std::ranges::move(long_lists(element), std::back_inserter(found));
    }
    return found;
}

// A push leaves out a long list the page was sent in the push before, and only that: a list
// that changed, a push after one the window refused, and the answer of `state` carry it whole.
TEST(StateRows, ALongListGoesOnceWhileItStaysTheSame) {
    App app;
    {
        ModelLock lock(app.model_lock);
        app.model.tab = Tab::History;
        app.model.settings.values["historyView"] = JsonValue("list");
        for (int i = 0; i < static_cast<int>(rows_sent_once) + 6; ++i) {
            app.model.history.index.entries.push_back(history_entry(
                fmt::format("t{:03}", i),
                fmt::format("2025-03-01T{:02}:{:02}:00Z", 23 - i / 60, 59 - i % 60).c_str(),
                "2025-03-02T00:00:00Z", 3, 2));
        }
    }
    auto window = std::make_shared<RefusingWindow>();
    StatePusher pusher(window);
    const auto push_after = [&](const std::function<void(AppModel&)>& change) {
        {
            ModelLock lock(app.model_lock);
            change(app.model);
        }
        pusher.push(app);
        return long_lists(parsed(window->sent.back()));
    };
    const auto first = push_after([](AppModel&) {});
    ASSERT_EQ(first.size(), 1u);
    const std::string digest = first.front().first;
    EXPECT_TRUE(first.front().second);

    using Lists = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(push_after([](AppModel& model) { model.panel_width += 10; }),
              (Lists{{digest, false}}));
    const auto chosen = push_after([](AppModel& model) {
        model.selection.insert(ItemKey::of_text(ItemList::HistoryTracks, "t005"));
    });
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_NE(chosen.front().first, digest);
    EXPECT_TRUE(chosen.front().second);

    window->refusing = true;
    push_after([](AppModel& model) { model.panel_width += 10; });
    window->refusing = false;
    EXPECT_EQ(push_after([](AppModel& model) { model.panel_width += 10; }),
              (Lists{{chosen.front().first, true}}));

    EXPECT_EQ(long_lists(build_state(app)), (Lists{{chosen.front().first, true}}));

    // Every track chosen: the caption card's swatches are a long list too.
    const auto all = push_after([](AppModel& model) {
        for (const core::HistoryEntry& entry : model.history.index.entries)
            model.selection.insert(ItemKey::of_text(ItemList::HistoryTracks, entry.id));
    });
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[0].second && all[1].second);
    EXPECT_EQ(push_after([](AppModel& model) { model.panel_width += 10; }),
              (Lists{{all[0].first, false}, {all[1].first, false}}));
}

}  // namespace
}  // namespace tarnwick::app
