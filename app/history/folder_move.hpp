// Where the history folder is: the user's choice in `historyFolder` or the program's own Tracks
// folder. Choosing another moves the whole history there on the thread "Moving the history";
// SHOW opens it in the file manager.
#pragma once

#include <filesystem>
#include <memory>

#include "app/model/app.hpp"
#include "app/model/model.hpp"
#include "platform/window.hpp"

namespace tarnwick::app {

inline constexpr std::string_view moving_history_title = "Moving the history";

bool history_folder_is_chosen(const AppModel& model);

// Under the model lock: moves the history into the folder and keeps it there from now on, or
// leaves everything as it was and says why in the settings sheet.
void set_history_folder(AppModel& model, const std::filesystem::path& new_folder, bool chosen);

// Without the model lock: refused while a job runs; otherwise the move runs on its own thread.
void start_history_folder_move(const std::shared_ptr<App>& app, std::filesystem::path new_folder,
                               bool chosen);
// The folder dialog, whose choice starts the move.
void settings_choose_folder(const std::shared_ptr<App>& app, platform::AppHandle& window);
void settings_default_folder(const std::shared_ptr<App>& app);
void show_history_folder(const std::shared_ptr<App>& app, platform::AppHandle& window);

}  // namespace tarnwick::app
