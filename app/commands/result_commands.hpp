// What file dialogs and background work come back with, brought into the model: each step takes
// the model lock for its one change, lets it go, re-arms the notice timer and pushes the state.
// They run on the dialog's own thread once its file work is done, never under the model lock.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/app_fwd.hpp"
#include "app/model/delete_seams.hpp"
#include "platform/window.hpp"

namespace tarnwick::app {

void add_chosen_files_to_history(App& app, std::span<const std::filesystem::path> paths);
// A notice that is not an error, with the path the page offers to copy.
void show_notice_from_thread(App& app, std::string_view text, const std::filesystem::path& path);
void show_save_failed_notice(App& app, std::string_view name, std::string_view error);
void show_write_failed_notice(App& app, std::string_view name, std::string_view error);
void show_log_unreadable_notice(App& app, std::string_view name);

// The file name a trip log is saved under: the last component of the name the GPS gave it, or none
// when that is "", "." or ".." or holds a control character, so that no log can be written
// outside the folder the user chose.
std::optional<std::string> trip_log_file_name(std::string_view name);

// The folder dialog's answer for trip logs: each log written into the chosen folder through the
// atomic writer (an earlier file of that name is replaced whole or kept), stopping at the first
// that fails; then the notice and the first file shown in its folder.
void on_logs_folder_chosen(App& app, platform::AppHandle& window, std::span<const LogToSave> logs,
                           const std::optional<std::vector<platform::ChosenEntry>>& chosen);

// A folder's own name as notices give it, also when the dialog gave it with a closing separator;
// empty for a root.
std::string shown_folder_name(const std::filesystem::path& folder);

}  // namespace tarnwick::app
