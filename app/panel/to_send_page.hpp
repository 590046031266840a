// The TO SEND tab: the maps, routes and stop sets the next send puts on the GPS, and its footer.
#pragma once

#include "app/model/model.hpp"
#include "core/json.hpp"

namespace tarnwick::app {

core::JsonValue build_to_send_page(const AppModel& model);
// The footer under TO SEND: what a send would put on the GPS and the send button.
core::JsonValue build_to_send_footer(const AppModel& model);

}  // namespace tarnwick::app
