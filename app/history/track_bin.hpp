// Taking tracks out of the history: their files go to the Recycle Bin, where the user can fetch
// them back by hand, and their entries leave history.json and every group. A file is never
// deleted outright, and a track whose file the bin refuses stays listed.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "app/history/date_texts.hpp"
#include "app/model/model.hpp"
#include "core/history_changes.hpp"

namespace tarnwick::app {

// Moves one file of the history to the bin; a refusal is logged as an error and answered.
std::expected<void, std::string> recycle_history_file(const core::RecycleBinOperation& bin,
                                                      const std::filesystem::path& path);

// The model's bin with every refusal logged: what the history store gets rid of files through.
core::RecycleBinOperation history_recycle_bin(const AppModel& model);

// Under the model lock: the tracks of those ids (each counted once) to the bin, the selection
// pruned, and a notice of how many went; an error notice when some did not.
void move_history_tracks_to_bin(AppModel& model, std::span<const std::string> ids,
                                const LocalClock& clock = LocalClock{});

}  // namespace tarnwick::app
