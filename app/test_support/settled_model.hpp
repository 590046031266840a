// The model for a test's set-up and checks while no other thread of the app runs, read and written
// without the model lock. Tests that look at the model while a job runs take the lock instead.
#pragma once

#include "app/model/app.hpp"
#include "app/model/model.hpp"
#include "app/model/thread_safety.hpp"

namespace tarnwick::app::testing {

inline AppModel& settled_model(App& app) TARNWICK_NO_THREAD_SAFETY_ANALYSIS {
    return app.model;
}

// True when no thread holds the model lock at this moment.
inline bool model_lock_is_free(App& app) {
    if (!app.model_lock.try_lock()) return false;
    app.model_lock.unlock();
    return true;
}

}  // namespace tarnwick::app::testing
