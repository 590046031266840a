// Where the per-user folders are. The program is written around Windows' places; on this system
// they stand as follows, and nowhere else:
//   roaming application data   $XDG_CONFIG_HOME, else ~/.config
//   local application data     $XDG_DATA_HOME, else ~/.local/share
//   the app's local data       the local application data joined with "com.tarnwick.app"
//   temporary folder           $TMPDIR, else /tmp
// So the roaming data folder is ~/.config/Tarnwick, the local data folder
// ~/.local/share/com.tarnwick.app and the older local folder ~/.local/share/Tarnwick.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::platform {

// Each place, or why it could not be told.
struct UserFolderAnswers {
    std::expected<std::filesystem::path, std::string> roaming_app_data;
    std::expected<std::filesystem::path, std::string> local_app_data;
    std::expected<std::filesystem::path, std::string> app_local_data;
};

// Asks the environment as above; a relative XDG value counts as unset.
UserFolderAnswers ask_user_folders();

std::filesystem::path temporary_folder();

// An environment variable, none when unset (an empty value counts as set).
std::optional<std::string> environment_value(const char* name);

}  // namespace tarnwick::platform
