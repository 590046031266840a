// The HISTORY tab's commands: how the history is shown and which of its tracks are chosen, the
// TABLE's order, taking tracks to the Recycle Bin, saving copies of them and the table, and the
// user's groups. Each changes the model under the model lock through the history's own
// operations, lets it go, then re-arms the notice timer and pushes the state; a dialog is opened
// only after the lock is let go, and its answer comes back on the dialog's thread.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/app.hpp"
#include "platform/window.hpp"

namespace tarnwick::app {

// ---- the views ----

void history_view(const std::shared_ptr<App>& app, std::string_view view);
void history_toggle(App& app, std::string_view key);
void history_show(App& app, std::string_view key);
void history_month(App& app, std::string_view key);
void history_select_all(App& app);
void history_deselect(App& app);
void history_order(App& app);
void history_sort_table(App& app, std::string_view column);

// ---- adding, removing, saving and exporting ----

// A history track as it is saved: its file in the history folder, its file name and its date.
struct HistoryTrackToSave {
    std::filesystem::path path;
    std::string file_name;
    std::string date_text;
};

// Under the model lock: the tracks of those ids, each once, in history order. A track whose file
// name is no track file of the history folder is logged and left out.
std::vector<HistoryTrackToSave> pick_history_tracks_by_ids(const AppModel& model,
                                                           std::span<const std::string> ids);

void history_remove(App& app, std::span<const std::string> ids);
// One track: the save dialog; two or more: the folder dialog, into which the files are copied.
void history_save(const std::shared_ptr<App>& app,
                  const std::shared_ptr<platform::AppHandle>& window,
                  std::span<const std::string> ids);
void history_save_csv(const std::shared_ptr<App>& app,
                      const std::shared_ptr<platform::AppHandle>& window);
std::string history_copy_table(App& app);

// On the dialog's thread, after the folder dialog of `history_save`: copies the tracks' files into
// the folder, never over a file there, and says what came of it.
void copy_history_tracks_to_folder(App& app, platform::AppHandle& window,
                                   std::span<const HistoryTrackToSave> tracks,
                                   const std::filesystem::path& folder);

// ---- groups ----

void history_new_group(App& app, std::string_view name);
void history_add_to_group(App& app, std::string_view group_id);
void history_take_out(App& app, std::string_view group_id, std::string_view track_id);
// Whether the group took the name.
bool history_rename_group(App& app, std::string_view group_id, std::string_view name);
void history_delete_group(App& app, std::string_view group_id);

}  // namespace tarnwick::app
