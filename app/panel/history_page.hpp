// The HISTORY tab: the recorded tracks kept in the history folder, and its footer.
#pragma once

#include "app/model/model.hpp"
#include "core/json.hpp"

namespace tarnwick::app {

core::JsonValue build_history_page(const AppModel& model);
// The footer under HISTORY: the tools for the chosen tracks.
core::JsonValue build_history_footer(const AppModel& model);

}  // namespace tarnwick::app
