// The bar under the list of the side panel; what it holds depends only on the open tab.
#pragma once

#include "app/model/model.hpp"
#include "core/json.hpp"

namespace tarnwick::app {

core::JsonValue build_footer(const AppModel& model);

}  // namespace tarnwick::app
