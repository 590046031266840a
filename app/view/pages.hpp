// The pages of the TO SEND, ON THE GPS and HISTORY tabs, and the footer under them. Each page
// gives the shape the page draws when its list is empty or cannot be shown; the rows come with
// the builders of each list.
#pragma once

#include "app/model/model.hpp"
#include "core/json.hpp"

namespace tarnwick::app {

core::JsonValue build_to_send_page(const AppModel& model);
core::JsonValue build_gps_page(const AppModel& model);
core::JsonValue build_history_page(const AppModel& model);
core::JsonValue build_footer(const AppModel& model);

}  // namespace tarnwick::app
