/*
 * Re-arms the notice timer, then pushes the state, skipping either hook when it is not set.
 */
#include "app/model/change_model.hpp"

#include <cassert>

namespace tarnwick::app::detail {

void show_model_change(App& app) {
    assert(!app.model_lock.held_by_this_thread());
    if (app.window.schedule_notice_dismissal) app.window.schedule_notice_dismissal();
    if (app.window.push_state) app.window.push_state();
}

}  // namespace tarnwick::app::detail
