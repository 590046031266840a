// The user's files beyond drag and drop: the open dialog for GPX files and maps, the dialog that
// chooses the map to plan on, the folder dialog that saves trip logs, the Backups folder, and the
// shell opener that shows folders and files. A command that opens a dialog answers at once; the
// dialog's callback runs on a thread of its own and reaches the model only through steps that
// take the model lock themselves.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/model/app_fwd.hpp"
#include "platform/window.hpp"

namespace tarnwick::app {

// Never fail towards the caller: the opener's failure is logged.
void open_folder_in_explorer(platform::AppHandle& window, const std::filesystem::path& folder);
void reveal_file_in_explorer(platform::AppHandle& window, const std::filesystem::path& file);

// `choose_files`: the chosen files go where dropped files go.
void choose_files(const std::shared_ptr<App>& app, platform::AppHandle& window);
void on_files_chosen(const std::shared_ptr<App>& app,
                     const std::optional<std::vector<platform::ChosenEntry>>& chosen);

// `show_backups`: made when missing, then opened.
void show_backups(const App& app, platform::AppHandle& window);

// `plan_choose_map`: the chosen map becomes the map to plan on; the open trip is routed on it and
// `start_drawing` opens it for drawing.
using StartDrawing = std::function<void(const std::shared_ptr<App>&)>;
void plan_choose_map(const std::shared_ptr<App>& app, platform::AppHandle& window,
                     StartDrawing start_drawing);
void on_planning_map_chosen(const std::shared_ptr<App>& app, const StartDrawing& start_drawing,
                            const std::optional<std::vector<platform::ChosenEntry>>& chosen);

// Once at start-up: the folder dialog that saving trip logs opens, on that window. Both are held
// weakly, so that the App keeps neither itself nor the window alive.
void connect_file_dialogs(const std::shared_ptr<App>& app,
                          std::weak_ptr<platform::AppHandle> window);

}  // namespace tarnwick::app
