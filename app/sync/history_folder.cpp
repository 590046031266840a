/*
 * Compares what the model records about the history folder with the disk, and updates the model's
 * history when the two differ. One function handles the folder appearing or vanishing. The other
 * refreshes file sizes in a folder that stays put, and does nothing while the model marks it
 * missing.
 */
#include "app/sync/history_folder.hpp"

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "app/model/selection.hpp"
#include "app/shell/log.hpp"
#include "core/history_store.hpp"

namespace tarnwick::app {

bool recheck_history_folder(AppModel& model) {
    const bool usable = core::history_folder_is_usable(model.history);
    // The two flags are opposites while nothing has changed, so equal values mean a change: both
    // true is a folder come back, both false one gone away.
    if (usable != model.history_folder_missing) return false;
    if (usable) {
        model.history = resolve_history_folder(model.settings, model.default_history_folder);
        write_log_line(fmt::format("history folder {} is back: {} tracks",
                                   model.history.folder.string(),
                                   model.history.index.entries.size()));
        tell_history_left_out(model);
    } else {
        write_log_line(fmt::format("history folder {} is not there; nothing is kept until it is",
                                   model.history.folder.string()));
    }
    // Asked again because resolve_history_folder may have put a different history in the model
    // since `usable` was read.
    model.history_folder_missing = !core::history_folder_is_usable(model.history);
    prune_selection(model);
    return true;
}

bool refresh_history_file_sizes(App& app) {
    std::filesystem::path folder;
    std::vector<std::string> files;
    {
        ModelLock lock(app.model_lock);
        if (app.model.history_folder_missing) return false;
        folder = app.model.history.folder;
        files.reserve(app.model.history.index.entries.size());
        for (const core::HistoryEntry& entry : app.model.history.index.entries)
            files.push_back(entry.file);
    }
    const auto sizes = core::look_at_track_file_sizes(folder, files);
    ModelLock lock(app.model_lock);
    core::HistoryStore& history = app.model.history;
    // Moved to another folder meanwhile: these sizes are the old folder's.
    if (history.folder != folder) return false;
    bool changed = false;
    for (const std::string& file : files) {
        const auto looked = sizes.find(file);
        if (looked == sizes.end()) {
            changed |= history.file_bytes.erase(file) > 0;
            continue;
        }
        // A kept size of 900 looked up as 950 is not added, but it differs and is overwritten; a
        // file new to the map counts as a change by itself.
        const auto [kept, added] = history.file_bytes.try_emplace(file, looked->second);
        changed |= added || kept->second != looked->second;
        kept->second = looked->second;
    }
    return changed;
}

}  // namespace tarnwick::app
