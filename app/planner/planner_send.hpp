// Putting the open trip's days on the TO SEND list, each as a route of its own named after the
// day, with its stops as via points.
#pragma once

#include "app/model/model.hpp"

namespace tarnwick::app {

// Under the model lock. The trip itself is neither changed nor saved.
void put_trip_days_on_send_list(AppModel& model);

}  // namespace tarnwick::app
