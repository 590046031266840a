// The history folder coming and going while the program runs: a chosen folder on a disk that is
// unplugged and plugged in again.
#pragma once

#include "app/model/model.hpp"

namespace tarnwick::app {

// Under the model lock, once a watch pass: notes a history folder that appeared or went away,
// loading the history again when it is back. True when that changed what the window shows.
bool recheck_history_folder(AppModel& model);

}  // namespace tarnwick::app
