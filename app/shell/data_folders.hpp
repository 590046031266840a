// The two per-user data folders, the merge of the older local folder into the current one, the
// folders where Garmin's own programs keep maps, and the removal of stale map scratch folders.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/user_folders.hpp"

namespace tarnwick::app {

inline constexpr std::string_view app_identifier = "com.tarnwick.app";
inline constexpr std::string_view map_scratch_prefix = "tarnwick-map-";

struct DataFolders {
    std::filesystem::path roaming_folder;
    std::filesystem::path local_folder;
    // Problems met before the log exists, in the order met; start-up logs them as error lines.
    std::vector<std::string> start_up_messages;
};

// The roaming data folder the answers give; none when the system did not say (start-up then
// falls back to the temp folder).
std::optional<std::filesystem::path> roaming_data_folder(
    const platform::UserFolderAnswers& answers);

// Finds the folders (falling back as each answer fails), makes the local data folder and moves
// "Maps" and "Tarnwick.log" of the older local folder into it. Never fails.
DataFolders prepare_data_folders(const platform::UserFolderAnswers& answers,
                                 const std::filesystem::path& temp_folder);

// An environment variable's value, none when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// ProgramData's Garmin\Maps, then HOME's Library/Application Support/Garmin/Maps, each when its
// variable is set. Not tested for existence.
std::vector<std::filesystem::path> list_garmin_map_folders(const EnvironmentLookup& environment);

// Garmin's programs do not run on this system, so no variable leads to their maps.
EnvironmentLookup garmin_map_folder_environment();

// Removes folders named "tarnwick-map-…" at least six hours old, logging each. Never fails.
void remove_old_map_scratch_folders(const std::filesystem::path& temp_folder,
                                    std::chrono::system_clock::time_point now);

// ---- for tests ----

namespace detail {

// Makes the folder listings of this thread fail to read the entry at that position (counted from
// 0, as an entry the system cannot hand out) until cleared; the entries themselves all follow.
void fail_folder_listing_at(std::optional<std::size_t> entry);

}  // namespace detail

}  // namespace tarnwick::app
