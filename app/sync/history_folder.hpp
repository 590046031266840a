// The history folder coming and going while the program runs: a chosen folder on a disk that is
// unplugged and plugged in again, and its track files changed behind the program's back.
#pragma once

#include "app/model/app.hpp"
#include "app/model/model.hpp"

namespace tarnwick::app {

// Under the model lock, once a watch pass: notes a history folder that appeared or went away,
// loading the history again when it is back. True when that changed what the window shows.
bool recheck_history_folder(AppModel& model);

// Once a watch pass: the sizes of the history's track files looked at again, the disk asked
// without the model lock. True when a size kept with the history changed.
bool refresh_history_file_sizes(App& app) TARNWICK_EXCLUDES(app.model_lock);

}  // namespace tarnwick::app
