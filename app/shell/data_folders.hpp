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

inline constexpr std::string_view data_folder_lock_name = "Tarnwick.lock";

// An advisory lock on "Tarnwick.lock" in the roaming data folder, held while the object lives:
// two copies of the program on one folder would write their stores over each other's, and the
// single-instance guard does not reach a copy on another session bus or one without a bus.
class DataFolderLock {
  public:
    DataFolderLock() = default;
    // Owns the descriptor the lock is held on.
    explicit DataFolderLock(int descriptor) : descriptor_(descriptor) {}
    DataFolderLock(DataFolderLock&& other) noexcept;
    DataFolderLock& operator=(DataFolderLock&& other) noexcept;
    ~DataFolderLock();

    bool held() const { return descriptor_ >= 0; }

  private:
    int descriptor_ = -1;
};

// What taking the lock gave: the lock; or, when another process holds it, `taken_by_another`;
// or, when the lock file cannot be opened or locked at all, the reason, with no lock (start-up
// then goes on, as it does with a folder it cannot write).
struct DataFolderLockAttempt {
    DataFolderLock lock;
    bool taken_by_another = false;
    std::string problem;
};

// Never waits: a lock held elsewhere is answered at once.
DataFolderLockAttempt take_data_folder_lock(const std::filesystem::path& folder);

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
