/*
 * Empties the model's settings_problem through change_model; with none set, the reset alters
 * nothing.
 */
#include "app/commands/history_folder_commands.hpp"

#include "app/model/change_model.hpp"

namespace tarnwick::app {

void dismiss_settings_problem(App& app) {
    change_model(app, [](AppModel& model) { model.settings_problem.reset(); });
}

}  // namespace tarnwick::app
