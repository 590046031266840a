#include "app/panel/state_push.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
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

// Each long list in the state (rows, swatches): its digest, and whether the list ("whole") or
// patches of it ("patched") came with it.
std::vector<std::pair<std::string, std::string>> long_lists(const JsonValue& value) {
    std::vector<std::pair<std::string, std::string>> found;
    if (const JsonValue::Object* members = value.as_object()) {
        for (const auto& [list, digest_key] :
             {std::pair{"rows", "rowsDigest"}, std::pair{"swatches", "swatchesDigest"}}) {
            if (const JsonValue* digest = value.find(digest_key)) {
                const char* came = value.find(list)                           ? "whole"
                                   : value.find(fmt::format("{}Patch", list)) ? "patched"
                                                                              : "";
                found.emplace_back(std::get<std::string>(digest->data), came);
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

// A push leaves out a long list the page was sent in the push before: a list that changed goes
// as patches, and a push after one the window refused and the answer of `state` carry it whole.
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
    EXPECT_EQ(first.front().second, "whole");

    using Lists = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(push_after([](AppModel& model) { model.panel_width += 10; }), (Lists{{digest, ""}}));
    const auto chosen = push_after([](AppModel& model) {
        model.selection.insert(ItemKey::of_text(ItemList::HistoryTracks, "t005"));
    });
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_NE(chosen.front().first, digest);
    EXPECT_EQ(chosen.front().second, "patched");

    window->refusing = true;
    push_after([](AppModel& model) { model.panel_width += 10; });
    window->refusing = false;
    EXPECT_EQ(push_after([](AppModel& model) { model.panel_width += 10; }),
              (Lists{{chosen.front().first, "whole"}}));

    EXPECT_EQ(long_lists(build_state(app)), (Lists{{chosen.front().first, "whole"}}));

    // Every track chosen: the caption card's swatches are a long list too, which has no ids to
    // patch by. The rows go with patches of the states before for a while, in case the page
    // missed the state that changed them.
    const auto all = push_after([](AppModel& model) {
        for (const core::HistoryEntry& entry : model.history.index.entries)
            model.selection.insert(ItemKey::of_text(ItemList::HistoryTracks, entry.id));
    });
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].second, "patched");
    EXPECT_EQ(all[1].second, "whole");
    for (std::size_t after = 1; after < states_patched_from; ++after) {
        EXPECT_EQ(push_after([](AppModel& model) { model.panel_width += 10; }),
                  (Lists{{all[0].first, "patched"}, {all[1].first, ""}}));
    }
    EXPECT_EQ(push_after([](AppModel& model) { model.panel_width += 10; }),
              (Lists{{all[0].first, ""}, {all[1].first, ""}}));
}

// The rows of the history's TABLE in a state as sent, and the patch that stands in their place.
struct TableRowsSent {
    const JsonValue* rows = nullptr;
    const JsonValue* patch = nullptr;
};

TableRowsSent table_rows_sent(const JsonValue& state) {
    const JsonValue* table = state.find("history")->find("table");
    return {table->find("rows"), table->find("rowsPatch")};
}

std::string id_of(const JsonValue& row) {
    return std::get<std::string>(row.find("id")->data);
}

// What the page does with a patch: the held rows put in the order given (else kept), the rows
// sent whole put at their ids' places, and each change's members set on the rows of its ranges.
JsonValue::Array patched(const JsonValue::Array& held, const JsonValue& patch) {
    std::map<std::string, JsonValue> by_id;
    for (const JsonValue& row : held)
        by_id.emplace(id_of(row), row);
    JsonValue::Array rows;
    if (const JsonValue* order = patch.find("order")) {
        // An id the held rows lack is a row sent whole, put in below.
        for (const JsonValue& id : *order->as_array()) {
            const auto found = by_id.find(std::get<std::string>(id.data));
            if (found != by_id.end()) {
                rows.push_back(found->second);
                continue;
            }
            JsonValue sent_whole = JsonValue::object();
            sent_whole.set("id", id);
            rows.push_back(std::move(sent_whole));
        }
    } else {
        rows = held;
    }
    for (const JsonValue& whole : *patch.find("rows")->as_array()) {
        const auto place = std::ranges::find(rows, id_of(whole), id_of);
        EXPECT_NE(place, rows.end()) << id_of(whole);
        if (place != rows.end()) *place = whole;
    }
    for (const JsonValue& change : *patch.find("changes")->as_array()) {
        const JsonValue::Array& at = *change.find("at")->as_array();
        for (std::size_t pair = 0; pair + 1 < at.size(); pair += 2) {
            for (auto place = std::get<std::int64_t>(at[pair].data);
                 place < std::get<std::int64_t>(at[pair + 1].data); ++place) {
                for (const JsonValue::Member& member : *change.find("set")->as_object())
                    rows.at(static_cast<std::size_t>(place)).set(member.first, member.second);
            }
        }
    }
    return rows;
}

// The figures thread reads a batch, a row is ticked, the table sorted again, a track added, all
// chosen and then one alone: each push carries what changed in the rows since each of the last
// few states, and the rows a page that drew any of them holds, patched, are those of the whole
// state.
TEST(StateRows, AListChangedInSomeRowsGoesAsAPatchOfThoseRows) {
    constexpr int tracks = 2000;
    App app;
    const auto entry = [](int i) {
        return history_entry(
            fmt::format("t{:04}", i),
            fmt::format("2025-03-01T{:02}:{:02}:00Z", 23 - i / 100, 59 - i % 60).c_str(),
            "2025-03-02T00:00:00Z", 3 + i % 7, 600);
    };
    {
        ModelLock lock(app.model_lock);
        app.model.tab = Tab::History;
        app.model.settings.values["historyView"] = JsonValue("table");
        for (int i = 0; i < tracks; ++i)
            app.model.history.index.entries.push_back(entry(i));
    }
    auto window = std::make_shared<RefusingWindow>();
    StatePusher pusher(window);
    pusher.push(app);
    JsonValue first = parsed(window->sent.back());
    ASSERT_TRUE(table_rows_sent(first).rows);
    // The table's rows of every state sent, by digest, as a page that drew it holds them.
    std::map<std::string, JsonValue::Array> drawn;
    const auto digest_of = [](const JsonValue& state) {
        return std::get<std::string>(
            state.find("history")->find("table")->find("rowsDigest")->data);
    };
    drawn[digest_of(first)] = *table_rows_sent(first).rows->as_array();
    ASSERT_EQ(drawn.begin()->second.size(), static_cast<std::size_t>(tracks));

    const auto chosen = [](std::string_view id) {
        return ItemKey::of_text(ItemList::HistoryTracks, std::string(id));
    };
    // Each patch, of whichever state the page drew last, makes the rows of the whole state;
    // the newest patches the state before.
    const auto follow = [&](const JsonValue& pushed, const JsonValue::Array& expected) {
        const TableRowsSent sent = table_rows_sent(pushed);
        ASSERT_TRUE(sent.rows || sent.patch);
        if (sent.patch) {
            ASSERT_FALSE(sent.patch->as_array()->empty());
            for (const JsonValue& patch : *sent.patch->as_array()) {
                const auto base = drawn.find(std::get<std::string>(patch.find("base")->data));
                ASSERT_NE(base, drawn.end());
                EXPECT_TRUE(patched(base->second, patch) == expected)
                    << state_json_text(*patch.find("base"));
            }
        }
        drawn[digest_of(pushed)] = expected;
    };
    struct Case {
        const char* name;
        std::function<void(AppModel&)> change;
        // The most bytes the push may take.
        std::size_t at_most;
    };
    const Case cases[] = {
        {"one row ticked", [&](AppModel& model) { model.selection.insert(chosen("t1234")); },
         10'000},
        {"the figures of 20 tracks read",
         [](AppModel& model) {
             for (int i = 100; i < 120; ++i) {
                 core::TrackStats stats;
                 stats.point_count = 600;
                 stats.length_km = 7.5;
                 stats.ascent_m = 120;
                 stats.descent_m = 118;
                 model.table_figures.figures[fmt::format("t{:04}", i)] = stats;
             }
         },
         16'000},
        {"sorted by length",
         [](AppModel& model) {
             model.table_sort = {TableColumn::length, false};
         },
         70'000},
        {"a track added",
         [&](AppModel& model) { model.history.index.entries.push_back(entry(tracks)); }, 70'000},
        {"every row ticked",
         [&](AppModel& model) {
             for (const core::HistoryEntry& track : model.history.index.entries)
                 model.selection.insert(chosen(track.id));
         },
         300'000},
        {"a click on one row of all chosen",
         [&](AppModel& model) {
             model.selection.clear();
             model.selection.insert(chosen("t0007"));
         },
         30'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            ModelLock lock(app.model_lock);
            c.change(app.model);
        }
        pusher.push(app);
        const std::string& text = window->sent.back();
        const JsonValue pushed = parsed(text);
        const JsonValue whole = build_state(app);
        EXPECT_FALSE(table_rows_sent(pushed).rows);
        EXPECT_LE(text.size(), c.at_most);
        follow(pushed, *table_rows_sent(whole).rows->as_array());
        // The page knows the patched rows by the digest the whole state names.
        EXPECT_EQ(digest_of(pushed), digest_of(whole));
    }

    // Ticking one row of none changes its `selected` alone: the patch of the state before names
    // that row alone.
    {
        ModelLock lock(app.model_lock);
        app.model.selection.clear();
    }
    pusher.push(app);
    follow(parsed(window->sent.back()), *table_rows_sent(build_state(app)).rows->as_array());
    const JsonValue::Array& none = drawn.at(digest_of(parsed(window->sent.back())));
    {
        ModelLock lock(app.model_lock);
        app.model.selection.insert(chosen("t0042"));
    }
    pusher.push(app);
    const JsonValue pushed = parsed(window->sent.back());
    const JsonValue& patch = table_rows_sent(pushed).patch->as_array()->front();
    const auto place = std::ranges::find(none, std::string("t0042"), id_of) - none.begin();
    EXPECT_EQ(state_json_text(patch.find("changes")->as_array()->at(0)),
              fmt::format(R"({{"at":[{},{}],"set":{{"selected":true}}}})", place, place + 1));
    EXPECT_EQ(patch.find("changes")->as_array()->size(), 1u);
    EXPECT_TRUE(patch.find("rows")->as_array()->empty());
    EXPECT_FALSE(patch.find("order"));
}

}  // namespace
}  // namespace tarnwick::app
