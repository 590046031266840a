// The bar under the list of the side panel; what it holds depends only on the open tab.
#pragma once

#include "app/model/model.hpp"
#include "app/panel/history_rows.hpp"
#include "core/json.hpp"

namespace tarnwick::app {

// HISTORY's footer shows the chosen tracks of the page's context.
core::JsonValue build_footer(const AppModel& model, const HistoryRowContext& history);

}  // namespace tarnwick::app
