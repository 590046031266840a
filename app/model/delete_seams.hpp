// What deleting, saving and renaming hand over to other parts of the program: the history's
// Recycle Bin and SAVE AS GPX, the Downloads folder and the folder dialog that saves trip logs.
// The window's code fills them in; an empty one does nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::app {

struct AppModel;

// A trip log of the GPS as it is saved: a file name safe in any folder, its GPX text, and the
// date the dialog's title shows.
struct LogToSave {
    std::string file_name;
    std::string gpx;
    std::string date_text;
    bool operator==(const LogToSave&) const = default;
};

struct GpsItemSeams {
    // Under the model lock: the tracks' files to the Recycle Bin, dropped from the history.
    std::function<void(AppModel&, std::span<const std::string> track_ids)>
        move_history_tracks_to_bin;
    // Without the model lock: SAVE AS GPX of history tracks.
    std::function<void(std::vector<std::string> track_ids)> history_save;
    // The user's Downloads folder, or why there is none.
    std::function<std::expected<std::filesystem::path, std::string>()> downloads_folder;
    // Without the model lock: the folder dialog, whose callback saves the logs in the folder
    // chosen.
    std::function<void(std::string title, std::optional<std::filesystem::path> start,
                       std::vector<LogToSave> logs)>
        choose_folder_for_logs;
};

}  // namespace tarnwick::app
