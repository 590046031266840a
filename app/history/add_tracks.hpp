// Bringing recorded tracks into the history from GPX files the user drops on the HISTORY tab or
// chooses with ADD; folders are searched for GPX files.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/model/app.hpp"
#include "app/model/model.hpp"
#include "core/date_time.hpp"
#include "core/history_store.hpp"
#include "platform/window.hpp"

namespace tarnwick::app {

// The error notice of a history whose folder is missing.
std::string history_folder_not_there(const std::filesystem::path& folder);

// Under the model lock: the GPX files among the paths (folders searched) added to the history,
// the newest track added chosen, the tab made HISTORY and the user told what came of it.
void add_gpx_files_to_history(AppModel& model, std::span<const std::filesystem::path> paths,
                              core::UtcTime kept = std::chrono::system_clock::now());

// Appends the path when it names a ".gpx" file (in any case); a folder's entries, sorted and
// without those whose name begins with a dot, are searched in turn. Links to folders met inside
// a folder are not followed, so that a link to a parent cannot send the search round for ever.
void list_gpx_files_in_folder(const std::filesystem::path& path,
                              std::vector<std::filesystem::path>& list);

// ADD on the HISTORY tab: the open-files dialog, whose callback adds the chosen files, shows the
// change and starts reading the table's figures. Without the model lock.
void history_add(const std::shared_ptr<App>& app, platform::AppHandle& window);

// The dialog's entries as local paths, in order; the ones that are no file here are logged, with
// the label saying what the dialog was for, and left out.
std::vector<std::filesystem::path> local_paths_of_chosen_entries(
    std::string_view label, std::span<const platform::ChosenEntry> entries);

}  // namespace tarnwick::app
