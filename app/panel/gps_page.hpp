// The ON THE GPS tab: what the connected GPS holds as last read, or a line on the connection,
// and its footer.
#pragma once

#include "app/history/date_texts.hpp"
#include "app/model/model.hpp"
#include "core/json.hpp"

namespace tarnwick::app {

core::JsonValue build_on_gps_page(const AppModel& model, const LocalClock& clock = LocalClock{});
// The footer under ON THE GPS: ticking, SAVE AS GPX, re-sending skipped routes and deleting.
core::JsonValue build_gps_footer(const AppModel& model);

}  // namespace tarnwick::app
