// The shape of every change to the model from outside a job's body: lock the model, change it,
// let the lock go, and only then re-arm the notice timer and push the state to the window, which
// never run under the model lock.
#pragma once

#include <concepts>
#include <functional>
#include <type_traits>
#include <utility>

#include "app/model/app.hpp"
#include "app/model/model.hpp"
#include "app/model/thread_safety.hpp"

namespace tarnwick::app {

namespace detail {

void show_model_change(App& app) TARNWICK_EXCLUDES(app.model_lock);

}  // namespace detail

// Runs the change on the model under the model lock, with what the user has yet to hear of
// saving the history, then shows it; returns what the change returns. Should the change throw,
// nothing is shown.
template <std::invocable<AppModel&> Change>
std::invoke_result_t<Change, AppModel&> change_model(App& app, Change&& change)
    TARNWICK_EXCLUDES(app.model_lock) {
    using Result = std::invoke_result_t<Change, AppModel&>;
    if constexpr (std::is_void_v<Result>) {
        {
            ModelLock lock(app.model_lock);
            std::invoke(std::forward<Change>(change), app.model);
            tell_history_saving(app.model);
        }
        detail::show_model_change(app);
    } else {
        ModelLock lock(app.model_lock);
        Result result = std::invoke(std::forward<Change>(change), app.model);
        tell_history_saving(app.model);
        lock.unlock();
        detail::show_model_change(app);
        return result;
    }
}

}  // namespace tarnwick::app
