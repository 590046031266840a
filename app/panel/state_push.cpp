#include "app/panel/state_push.hpp"

#include <cassert>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "app/panel/notice_timer.hpp"
#include "app/panel/panel_state.hpp"
#include "app/planner/place_search.hpp"
#include "app/views/graph_band.hpp"
#include "core/log.hpp"

namespace tarnwick::app {

namespace {

using core::JsonValue;

void null_non_finite(JsonValue& value) {
    if (const double* number = std::get_if<double>(&value.data)) {
        if (!std::isfinite(*number)) value = JsonValue();
    } else if (JsonValue::Array* array = value.as_array()) {
        for (JsonValue& element : *array)
            null_non_finite(element);
    } else if (JsonValue::Object* object = value.as_object()) {
        for (auto& member : *object)
            null_non_finite(member.second);
    }
}

}  // namespace

NumberedState build_numbered_state(App& app, std::atomic<std::uint64_t>& counter) {
    const std::shared_ptr<const roads::DrawingMap> drawn = get_drawing_map_of_plan(app);
    NumberedState built;
    {
        ModelLock lock(app.model_lock);
        refresh_graph_series(app.model, drawn.get());
        built.number = counter.fetch_add(1) + 1;
        built.state = build_panel_state(app.model);
    }
    JsonValue update;
    {
        std::lock_guard lock(app.update.status_lock);
        update = app.update.status;
    }
    built.state.set("update", std::move(update));
    return built;
}

JsonValue build_state(App& app) {
    std::atomic<std::uint64_t> unnumbered{0};
    return build_numbered_state(app, unnumbered).state;
}

std::string state_json_text(JsonValue state) {
    null_non_finite(state);
    auto text =
        core::print_json(core::order_json_keys(std::move(state)), core::JsonLayout::Compact);
    // With every number finite the printer has nothing left to refuse.
    assert(text);
    return text ? std::move(*text) : std::string("null");
}

StatePusher::StatePusher(std::shared_ptr<StateWindow> window) : window_(std::move(window)) {}

void StatePusher::push(App& app) {
    assert(!app.model_lock.held_by_this_thread());
    NumberedState built = build_numbered_state(app, built_);
    const std::string text = state_json_text(std::move(built.state));
    std::lock_guard lock(emit_lock_);
    if (built.number < last_sent_) return;
    last_sent_ = built.number;
    if (auto sent = window_->emit("state", text); !sent) {
        core::log_damping_repeats(
            fmt::format("window: could not send the state to the window: {}", sent.error()));
    }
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
