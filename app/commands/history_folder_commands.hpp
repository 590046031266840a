// The settings sheet's commands, about the folder the history is kept in: choosing another (the
// move runs on a thread of its own), going back to the program's own, showing it, and clearing
// the sheet's problem line.
#pragma once

#include "app/model/app.hpp"

namespace tarnwick::app {

void dismiss_settings_problem(App& app);

}  // namespace tarnwick::app
