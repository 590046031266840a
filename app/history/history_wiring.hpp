// Hands the history's own operations to the code before it that calls them through the App's
// seams: the handler of dropped files and the delete of a history row.
#pragma once

#include <memory>

#include "app/model/app.hpp"

namespace tarnwick::app {

// Once at start-up. The seams hold the App weakly, so that it is not kept alive by itself.
void connect_history_to_app(const std::shared_ptr<App>& app);

}  // namespace tarnwick::app
