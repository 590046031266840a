/*
 * Answers where the user's folders are from environment variables alone, without creating or
 * checking a folder. A failed lookup travels as text inside the answer, so one place can be
 * missing while another is known.
 */
#include "platform/user_folders.hpp"

#include <cstdlib>

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> xdg_folder(const char* variable, const char* home_relative) {
    // An empty value is not absolute either, so it too falls through to HOME.
    if (const char* value = std::getenv(variable); value && fs::path(value).is_absolute()) {
        return fs::path(value);
    }
    const char* home = std::getenv("HOME");
    if (!home || !fs::path(home).is_absolute()) {
        return std::unexpected(std::string("neither ") + variable + " nor HOME names a folder");
    }
    return fs::path(home) / home_relative;
}

}  // namespace

UserFolderAnswers ask_user_folders() {
    UserFolderAnswers answers{
        xdg_folder("XDG_CONFIG_HOME", ".config"), xdg_folder("XDG_DATA_HOME", ".local/share"), {}};
    if (answers.local_app_data) {
        answers.app_local_data = *answers.local_app_data / "com.tarnwick.app";
    } else {
        // The app's folder lies inside the local data folder, so it fails with the same text.
        answers.app_local_data = std::unexpected(answers.local_app_data.error());
    }
    return answers;
}

fs::path temporary_folder() {
    if (const char* value = std::getenv("TMPDIR"); value && *value) return fs::path(value);
    return "/tmp";
}

std::optional<std::string> environment_value(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

}  // namespace tarnwick::platform
