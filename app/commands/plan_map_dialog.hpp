// CHOOSE A MAP…: the open dialog for a Garmin map file, whose choice becomes the map to plan on.
#pragma once

#include <functional>
#include <memory>

#include "app/model/app_fwd.hpp"
#include "platform/window.hpp"

namespace tarnwick::app {

// Opens the dialog and returns at once. On the dialog's own thread a chosen file is taken as the
// map to plan on (the model lock taken there), then routing starts and `start_drawing` draws it;
// a cancel does nothing.
void choose_planning_map(const std::shared_ptr<App>& app, platform::AppHandle& window,
                         std::function<void(const std::shared_ptr<App>&)> start_drawing);

}  // namespace tarnwick::app
