// The road by which the state leaves the program: built from the model, numbered while the model
// lock is held, and emitted to the window as the event "state". Pushes run on many threads at
// once; the emitter drops a state older than one it has sent, and the number goes with the state
// as `stateNumber`, so that the page, whatever order states and answers reach it in, never goes
// back to a model that is no longer true.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/model/app.hpp"
#include "core/json.hpp"

namespace tarnwick::app {

// The window as the views see it.
class StateWindow {
  public:
    virtual ~StateWindow() = default;
    // Hands the page the event with this JSON text; the error is the window's own text.
    virtual std::expected<void, std::string> emit(std::string_view event,
                                                  std::string_view json) = 0;
};

struct NumberedState {
    // The app's count of states built, taken under the model lock, so it orders the snapshots.
    std::uint64_t number = 0;
    core::JsonValue state;
};

// The panel state with `update` and `stateNumber`.
NumberedState build_numbered_state(App& app) TARNWICK_EXCLUDES(app.model_lock);
// The answer of the command `state`: numbered from the same count as the pushes.
core::JsonValue build_state(App& app) TARNWICK_EXCLUDES(app.model_lock);

// The state as compact text: keys in byte order at every depth, a number that is not finite as
// null.
std::string state_json_text(const core::JsonValue& state);

class StatePusher {
  public:
    explicit StatePusher(std::shared_ptr<StateWindow> window);

    // Builds the state and emits it, unless a newer one has gone out meanwhile; never fails
    // towards the caller.
    void push(App& app) TARNWICK_EXCLUDES(app.model_lock);

  private:
    std::shared_ptr<StateWindow> window_;
    std::mutex emit_lock_;
    std::uint64_t last_sent_ = 0;
};

void push_state_to_window(App& app, StatePusher& pusher) TARNWICK_EXCLUDES(app.model_lock);

// Points the app's window hooks at this window: pushes go through one pusher, notices through
// one timer. The hooks hold the app weakly, so the app can still go away.
void connect_views_to_window(const std::shared_ptr<App>& app, std::shared_ptr<StateWindow> window);

}  // namespace tarnwick::app
