// The road by which the state leaves the program: built from the model, numbered while the model
// lock is held, and emitted to the window as the event "state". Pushes run on many threads at
// once; the emitter drops a state older than one it has sent, and the number goes with the state
// as `stateNumber`, so that the page, whatever order states and answers reach it in, never goes
// back to a model that is no longer true.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
// The answer of the command `state`: numbered from the same count as the pushes, every long list
// of rows whole with its digest.
core::JsonValue build_state(App& app) TARNWICK_EXCLUDES(app.model_lock);

// A list of this many rows or more goes to the page once: every state names it by the digest of
// its rows (`rowsDigest`, a text), and a push leaves out `rows` where the page was sent the same
// rows in the states before, so that the page takes them from the rows it holds. The caption
// card's `swatches` go the same way, with `swatchesDigest`. A list of rows that each have their
// own `id`, changed in only some rows, goes as `rowsPatch` in place of `rows`: patches of the
// lists of the last few states sent, the newest first, each with the digest of its list
// (`base`), the rows new or reshaped whole (`rows`), the members that changed (`changes`: each
// {`set`, `at`}, `at` the ranges [from, to) of the rows' places that take `set`), and the order
// of the ids only when it is not that list's (`order`). The window drops a state that waits
// while a newer one comes, so the page may hold the list of a state before the last.
inline constexpr std::size_t rows_sent_once = 64;
inline constexpr std::size_t states_patched_from = 3;

// A long list as sent, enough to tell later how a list differs from it without keeping its text.
struct HeldRows {
    struct Row {
        std::string id;
        std::uint64_t whole = 0;
        // Of the member names in order, and of each member's text.
        std::uint64_t shape = 0;
        std::vector<std::uint64_t> members;
    };
    // Where in the state the list stood, as a path of keys and places.
    std::string place;
    // Empty when a row has no `id` of its own: such a list is never patched.
    std::vector<Row> rows;
    std::unordered_map<std::string, std::size_t> by_id;
};

// The long lists of the last states sent (the newest first), each state's by digest, and those
// of the text being written.
struct RowsSent {
    using Held = std::map<std::string, std::shared_ptr<const HeldRows>, std::less<>>;
    std::vector<Held> held;
    Held sent;
};

// The state as compact text: keys in byte order at every depth, a number that is not finite as
// null. With `rows_sent`, each long list of rows is followed by its digest and left out when
// held, or sent as a patch of a held list when that is much the shorter.
std::string state_json_text(const core::JsonValue& state, RowsSent* rows_sent = nullptr);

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
    // The long lists of rows of the last states emitted, the newest first.
    std::vector<RowsSent::Held> rows_held_;
};

void push_state_to_window(App& app, StatePusher& pusher) TARNWICK_EXCLUDES(app.model_lock);

// Points the app's window hooks at this window: pushes go through one pusher, notices through
// one timer. The hooks hold the app weakly, so the app can still go away.
void connect_views_to_window(const std::shared_ptr<App>& app, std::shared_ptr<StateWindow> window);

}  // namespace tarnwick::app
