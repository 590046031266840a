// SAVE AS GPX… as the page invokes it, and the window's native dialogs and the user's folders as
// the history's save commands reach them: each dialog runs on the dialog facility's thread and
// hands back one chosen location, or none when cancelled.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/history/gpx_save.hpp"
#include "app/model/app.hpp"
#include "app/shell/dialog_paths.hpp"
#include "platform/window.hpp"

namespace tarnwick::app {

SaveDialog window_save_dialog(std::shared_ptr<platform::AppHandle> window);
FolderDialog window_folder_dialog(std::shared_ptr<platform::AppHandle> window);

// The user's Documents or Downloads folder: the XDG user folder when it is set to an absolute
// path, else that name in the home folder when it is there; otherwise why not.
std::expected<std::filesystem::path, std::string> user_documents_folder();
std::expected<std::filesystem::path, std::string> user_downloads_folder(const App& app);

GpxSaveSeams window_gpx_save_seams(const std::shared_ptr<platform::AppHandle>& window);

// `gpx_save_choose`: the save-file or folder dialog of the sheet, or of a retry after a failure.
void gpx_save_choose_in_window(const std::shared_ptr<App>& app,
                               const std::shared_ptr<platform::AppHandle>& window);

// After the one-track save dialog of `history_save`: the outcome shown on the HISTORY list.
void store_history_gpx_save_outcome(App& app, GpxSaveOutcome outcome);

}  // namespace tarnwick::app
