// Moving a file or folder where the user can take it back from: the freedesktop Trash on Linux.
#pragma once

#include <expected>
#include <filesystem>

#include "platform/system_error.hpp"

namespace tarnwick::platform {

// Moves that one file or folder to the Trash of its volume; the move can be undone from the file
// manager. The error carries the facility's own words.
std::expected<void, SystemError> move_path_to_recycle_bin(const std::filesystem::path& path);

}  // namespace tarnwick::platform
