#include "app/panel/state_push.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/panel/notice_timer.hpp"
#include "app/panel/panel_state.hpp"
#include "app/planner/place_search.hpp"
#include "app/views/graph_band.hpp"
#include "core/log.hpp"

namespace tarnwick::app {

namespace {

using core::JsonValue;

// The digest a long list of rows goes by: of its compact text, as hex.
std::string rows_digest(std::string_view rows_text) {
    return fmt::format("{:016x}", std::hash<std::string_view>{}(rows_text));
}

// The key of a long list's digest: the lists that thousands of items make long.
std::optional<std::string_view> long_list_digest_key(const JsonValue::Member& member) {
    const JsonValue::Array* list = member.second.as_array();
    if (!list || list->size() < rows_sent_once) return std::nullopt;
    if (member.first == "rows") return "rowsDigest";
    if (member.first == "swatches") return "swatchesDigest";
    return std::nullopt;
}

bool is_digest_key(std::string_view key) {
    return key == "rowsDigest" || key == "swatchesDigest";
}

void write_in_key_order(core::JsonWriter& writer, const JsonValue& value, RowsSent* rows_sent);

// A long list with its digest after it, or the digest alone when the page was sent the same list
// in the state before.
void write_long_list(core::JsonWriter& writer, const JsonValue::Member& member,
                     std::string_view digest_key, RowsSent& rows_sent) {
    std::string text;
    core::JsonWriter list_writer(text, core::JsonLayout::Compact);
    write_in_key_order(list_writer, member.second, nullptr);
    std::string digest = rows_digest(text);
    if (!rows_sent.held.contains(digest)) {
        writer.key(member.first);
        writer.compact_text(text);
    }
    writer.key(digest_key);
    writer.string(digest);
    rows_sent.sent.insert(std::move(digest));
}

// Objects in byte order of their keys at every depth, without moving the tree: nearly all its
// objects were built in order already. With `rows_sent`, long lists of rows go as above.
void write_in_key_order(core::JsonWriter& writer, const JsonValue& value, RowsSent* rows_sent) {
    if (const JsonValue::Object* members = value.as_object()) {
        writer.begin_object();
        const auto write_member = [&writer, rows_sent](const JsonValue::Member& member) {
            if (rows_sent) {
                if (const auto digest_key = long_list_digest_key(member)) {
                    write_long_list(writer, member, *digest_key, *rows_sent);
                    return;
                }
            }
            writer.key(member.first);
            write_in_key_order(writer, member.second, rows_sent);
        };
        if (std::ranges::is_sorted(*members, {}, &JsonValue::Member::first)) {
            for (const JsonValue::Member& member : *members)
                write_member(member);
        } else {
            std::vector<const JsonValue::Member*> order;
            order.reserve(members->size());
            for (const JsonValue::Member& member : *members)
                order.push_back(&member);
            std::ranges::stable_sort(order, {}, &JsonValue::Member::first);
            for (const JsonValue::Member* member : order)
                write_member(*member);
        }
        writer.end_object();
    } else if (const JsonValue::Array* elements = value.as_array()) {
        writer.begin_array();
        for (const JsonValue& element : *elements)
            write_in_key_order(writer, element, rows_sent);
        writer.end_array();
    } else {
        // A number that is not finite is written as null; the writer's complaint about it is
        // not wanted here.
        writer.value(value);
    }
}

// Every long list of rows gets its digest beside it.
void mark_long_row_lists(JsonValue& value) {
    if (JsonValue::Object* members = value.as_object()) {
        std::vector<std::pair<std::string_view, std::string>> digests;
        for (JsonValue::Member& member : *members) {
            if (const auto digest_key = long_list_digest_key(member)) {
                std::string text;
                core::JsonWriter writer(text, core::JsonLayout::Compact);
                write_in_key_order(writer, member.second, nullptr);
                digests.emplace_back(*digest_key, rows_digest(text));
            } else if (!is_digest_key(member.first)) {
                mark_long_row_lists(member.second);
            }
        }
        for (auto& [key, digest] : digests)
            value.set(key, std::move(digest));
    } else if (JsonValue::Array* elements = value.as_array()) {
        for (JsonValue& element : *elements)
            mark_long_row_lists(element);
    }
}

}  // namespace

NumberedState build_numbered_state(App& app) {
    const std::shared_ptr<const roads::DrawingMap> drawn = get_drawing_map_of_plan(app);
    NumberedState built;
    {
        ModelLock lock(app.model_lock);
        refresh_graph_series(app.model, drawn.get());
        built.number = app.window.states_built.fetch_add(1) + 1;
        built.state = build_panel_state(app.model);
    }
    JsonValue update;
    {
        std::lock_guard lock(app.update.status_lock);
        update = app.update.status;
    }
    built.state.set("update", std::move(update));
    built.state.set("stateNumber", built.number);
    return built;
}

JsonValue build_state(App& app) {
    JsonValue state = build_numbered_state(app).state;
    mark_long_row_lists(state);
    return state;
}

std::string state_json_text(const JsonValue& state, RowsSent* rows_sent) {
    // A state is about as long as the one before it: one buffer, rather than a score of
    // doublings that each copy all that was written.
    static std::atomic<std::size_t> last_length{0};
    std::string text;
    text.reserve(last_length.load(std::memory_order_relaxed) / 8 * 9 + 1024);
    core::JsonWriter writer(text, core::JsonLayout::Compact);
    write_in_key_order(writer, state, rows_sent);
    last_length.store(text.size(), std::memory_order_relaxed);
    return text;
}

StatePusher::StatePusher(std::shared_ptr<StateWindow> window) : window_(std::move(window)) {}

void StatePusher::push(App& app) {
    assert(!app.model_lock.held_by_this_thread());
    NumberedState built = build_numbered_state(app);
    std::lock_guard lock(emit_lock_);
    if (built.number < last_sent_) return;
    last_sent_ = built.number;
    // Written under the emit lock: which rows the page holds is known only once the state before
    // has gone.
    RowsSent rows_sent{std::move(rows_held_), {}};
    const std::string text = state_json_text(built.state, &rows_sent);
    if (auto sent = window_->emit("state", text); !sent) {
        core::log_damping_repeats(
            fmt::format("window: could not send the state to the window: {}", sent.error()));
        rows_held_.clear();
        return;
    }
    rows_held_ = std::move(rows_sent.sent);
}

void push_state_to_window(App& app, StatePusher& pusher) {
    pusher.push(app);
}

void connect_views_to_window(const std::shared_ptr<App>& app, std::shared_ptr<StateWindow> window) {
    auto pusher = std::make_shared<StatePusher>(std::move(window));
    auto timer = std::make_shared<NoticeTimer>();
    const std::weak_ptr<App> weak = app;
    app->window.push_state = [weak, pusher] {
        if (const std::shared_ptr<App> shared = weak.lock()) push_state_to_window(*shared, *pusher);
    };
    app->window.schedule_notice_dismissal = [weak, timer] {
        if (const std::shared_ptr<App> shared = weak.lock())
            schedule_notice_dismissal(shared, timer);
    };
}

}  // namespace tarnwick::app
