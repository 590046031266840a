// Moving the history into another folder: the tracks the new folder lacks, or holds a shorter
// copy of, move there and the two indexes merge. Until the new index is written every moved file
// can go back, so a failure leaves the old history whole.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/history_changes.hpp"
#include "core/store_file.hpp"

namespace tarnwick::core {

// (where the file was, where it went)
using MovedFile = std::pair<std::filesystem::path, std::filesystem::path>;

// The number of track files moved, or the sentence for the user.
std::expected<std::size_t, std::string> move_history_to_folder(
    const std::filesystem::path& old_folder, const std::filesystem::path& new_folder,
    bool remove_empty_old_folder, const RecycleBinOperation& recycle);

// Renames, or copies and removes the original; a failure leaves the file where it was.
std::expected<void, FileError> move_track_file(const std::filesystem::path& from,
                                               const std::filesystem::path& to);
// Last first; failures are logged.
void put_back_moved_files(const std::filesystem::path& new_folder,
                          std::span<const MovedFile> moved);
bool folder_is_empty(const std::filesystem::path& folder);

}  // namespace tarnwick::core
