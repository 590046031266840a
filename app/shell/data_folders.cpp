/*
 * Settles where the program keeps its data and tidies what earlier runs left. prepare_data_folders
 * resolves the roaming and local folders, with a fallback for each, then moves maps and the log
 * out of the older local folder, handing its problems back as messages. take_data_folder_lock
 * gives one holder at a time a lock that lasts as long as the returned object.
 * remove_old_map_scratch_folders deletes stale scratch folders, but only after checking name,
 * owner, age and contents. Both the move and the cleanup walk folders through list_folder, which
 * reports unreadable entries instead of stopping at the first.
 */
#include "app/shell/data_folders.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <expected>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/shell/log.hpp"
#include "core/store_file.hpp"
#include "core/text.hpp"
#include "platform/file_io.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;

// The program's folder in the roaming app data folder (and, older, in the local one).
constexpr std::string_view roaming_folder_name = "Tarnwick";

// The position at which list_folder acts out a read error, set through
// detail::fail_folder_listing_at; empty means no such error. It is per thread, so listings on
// other threads are untouched.
thread_local std::optional<std::size_t> failing_entry;

// A folder's entries in the order the system gives them, "." and ".." left out. An entry that
// cannot be read is handed back as its error and passed over; a failure straight after another
// ends the listing, which could only fail again. None when the folder cannot be listed.
std::expected<std::vector<std::expected<fs::path, std::error_code>>, std::error_code> list_folder(
    const fs::path& folder) {
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return std::unexpected(std::error_code(errno, std::system_category()));
    std::vector<std::expected<fs::path, std::error_code>> entries;
    bool failed_last = false;
    for (;;) {
        // Strikes once per listing, as the error itself is added to the entries. With position 2,
        // the third result is an error, the size becomes 3 and real reading goes on.
        const bool injected = failing_entry == entries.size();
        // readdir returns null both at the end and on failure, and only errno tells them apart, so
        // it must be cleared before each read.
        errno = 0;
        const dirent* entry = injected ? nullptr : ::readdir(listing);
        if (injected) errno = EIO;
        if (entry != nullptr) {
            failed_last = false;
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") entries.emplace_back(folder / name);
            continue;
        }
        // An untouched errno means the end of the folder. A second failure in a row also ends the
        // loop, and only the first of the two is in the result.
        if (errno == 0 || failed_last) break;
        entries.emplace_back(std::unexpected(std::error_code(errno, std::system_category())));
        failed_last = true;
    }
    ::closedir(listing);
    return entries;
}

// lstat does not follow links, so a link whose target is gone still counts as present and is not
// replaced by a move.
bool exists_at_all(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Moves entry by entry and carries on after each problem, so one bad entry does not hold back the
// others. Nothing in the new folder is overwritten.
void merge_folder_entries(const fs::path& old_folder, const fs::path& new_folder,
                          std::vector<std::string>& messages) {
    const auto entries = list_folder(old_folder);
    if (!entries) {
        messages.push_back(fmt::format("start-up: could not read {} to move its maps: {}",
                                       old_folder.string(), entries.error().message()));
        return;
    }
    for (const auto& entry : *entries) {
        if (!entry) {
            messages.push_back(
                fmt::format("start-up: could not read an entry in {}: {}; left there",
                            old_folder.string(), entry.error().message()));
            continue;
        }
        const fs::path name = entry->filename();
        const fs::path target = new_folder / name;
        // This check has to come before the rename, which would silently replace a file of the
        // same name.
        if (!exists_at_all(target)) {
            std::error_code move_error;
            fs::rename(*entry, target, move_error);
            if (move_error) {
                messages.push_back(fmt::format("start-up: could not move {} to {}: {}",
                                               entry->string(), new_folder.string(),
                                               move_error.message()));
            }
        } else {
            messages.push_back(
                fmt::format("start-up: {} is in both {} and {}; the old one is left there",
                            name.string(), old_folder.string(), new_folder.string()));
        }
    }
    // A plain rmdir: it removes the folder only when it is empty.
    if (::rmdir(old_folder.c_str()) != 0) {
        // An entry that stayed behind, because it is in both folders or could not be moved, keeps
        // the folder from being empty, so this message then follows the earlier one.
        messages.push_back(fmt::format("start-up: could not remove the old folder {}: {}",
                                       old_folder.string(),
                                       std::error_code(errno, std::system_category()).message()));
    }
}

// Moves the old item in a single rename when the new place is free, a whole folder included. When
// both exist, folders are merged entry by entry, while an old plain file is left where it is
// without a message. An old item that is absent is no problem and ends the call at once.
void merge_item(const fs::path& old_path, const fs::path& new_path,
                std::vector<std::string>& messages) {
    struct stat old_status {};
    if (::stat(old_path.c_str(), &old_status) != 0) return;
    if (!exists_at_all(new_path)) {
        std::error_code error;
        fs::rename(old_path, new_path, error);
        if (error) {
            messages.push_back(fmt::format("start-up: could not move {} to {}: {}",
                                           old_path.string(), new_path.string(), error.message()));
        }
        return;
    }
    if (!S_ISDIR(old_status.st_mode)) return;
    merge_folder_entries(old_path, new_path, messages);
}

}  // namespace

// The source is left with -1, the mark for holding nothing, so its destructor does not close the
// descriptor that now belongs here.
DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

// A lock already held here is given up before the new one is taken over. The self check keeps an
// object moved onto itself from closing its own lock.
DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

// Closing the descriptor is what releases the lock. The lock file itself stays in the folder.
DataFolderLock::~DataFolderLock() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

// Does not wait for the lock. The result carries one of three things: the lock, the flag that
// another holder has it, or a problem text when the file could not be opened or locked.
DataFolderLockAttempt take_data_folder_lock(const fs::path& folder) {
    DataFolderLockAttempt attempt;
    const fs::path path = folder / data_folder_lock_name;
    // flock, not fcntl: a lock of the open file, so two opens in one process exclude each other
    // as two processes do, and the lock goes with the process however it ends.
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        attempt.problem = fmt::format("could not open {}: {}", path.string(),
                                      std::error_code(errno, std::system_category()).message());
        return attempt;
    }
    int locked = -1;
    // A signal can interrupt the call before it has an answer, so EINTR means asking again rather
    // than failing.
    do {
        locked = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        // Saved first because close may change errno, and the choice below depends on it.
        const int error = errno;
        ::close(descriptor);
        if (error == EWOULDBLOCK) {
            attempt.taken_by_another = true;
        } else {
            attempt.problem = fmt::format("could not lock {}: {}", path.string(),
                                          std::error_code(error, std::system_category()).message());
        }
        return attempt;
    }
    attempt.lock = DataFolderLock(descriptor);
    return attempt;
}

// Has no fallback, unlike prepare_data_folders: without an answer from the system there is no
// folder.
std::optional<fs::path> roaming_data_folder(const platform::UserFolderAnswers& answers) {
    if (!answers.roaming_app_data) return std::nullopt;
    return *answers.roaming_app_data / roaming_folder_name;
}

// Each missing answer falls back on what was settled before it: roaming on the temp folder, local
// on roaming, and the app's own folder on the local one plus app_identifier. If all three are
// missing, everything lands under temp_folder and three messages are returned. The order of the
// steps therefore matters.
DataFolders prepare_data_folders(const platform::UserFolderAnswers& answers,
                                 const fs::path& temp_folder) {
    DataFolders folders;
    std::vector<std::string>& messages = folders.start_up_messages;

    fs::path roaming_app_data = temp_folder;
    if (answers.roaming_app_data) {
        roaming_app_data = *answers.roaming_app_data;
    } else {
        messages.push_back(fmt::format(
            "start-up: Windows did not say where the roaming app data folder is ({}); using {}",
            answers.roaming_app_data.error(), temp_folder.string()));
    }
    fs::path local_app_data = roaming_app_data;
    if (answers.local_app_data) {
        local_app_data = *answers.local_app_data;
    } else {
        messages.push_back(fmt::format(
            "start-up: Windows did not say where the local app data folder is ({}); using {}",
            answers.local_app_data.error(), roaming_app_data.string()));
    }
    fs::path local_folder = local_app_data / app_identifier;
    if (answers.app_local_data) {
        local_folder = *answers.app_local_data;
    } else {
        messages.push_back(fmt::format(
            "start-up: Windows did not say where the app's local data folder is ({}); using {}",
            answers.app_local_data.error(), local_folder.string()));
    }

    folders.roaming_folder = roaming_app_data / roaming_folder_name;
    const fs::path older_local_folder = local_app_data / roaming_folder_name;

    // The folder must exist before the items are merged, since a rename into a missing folder
    // fails. A failure here is only reported, and the moves are still tried.
    std::error_code error;
    fs::create_directories(local_folder, error);
    if (error) {
        messages.push_back(fmt::format("start-up: could not make the folder {}: {}",
                                       local_folder.string(), error.message()));
    }
    // Each item is handled on its own, so trouble with the maps does not keep the log from being
    // moved.
    for (const char* item : {"Maps", "Tarnwick.log"}) {
        merge_item(older_local_folder / item, local_folder / item, messages);
    }
    folders.local_folder = std::move(local_folder);
    return folders;
}

// A variable the lookup does not answer adds no folder, so the list holds between zero and two
// paths. Whether those folders exist is not checked here.
std::vector<fs::path> list_garmin_map_folders(const EnvironmentLookup& environment) {
    std::vector<fs::path> folders;
    if (auto program_data = environment("ProgramData")) {
        folders.push_back(fs::path(*program_data) / "Garmin" / "Maps");
    }
    if (auto home = environment("HOME")) {
        folders.push_back(fs::path(*home) / "Library/Application Support/Garmin/Maps");
    }
    return folders;
}

// Answers nothing for any name, so the list built from it is empty.
EnvironmentLookup garmin_map_folder_environment() {
    return [](const char*) -> std::optional<std::string> { return std::nullopt; };
}

namespace {

// "tarnwick-map-" and the digits of a time: the names the program gives its scratch folders.
bool is_map_scratch_folder_name(std::string_view name) {
    if (!name.starts_with(map_scratch_prefix)) return false;
    const std::string_view digits = name.substr(map_scratch_prefix.size());
    return !digits.empty() &&
           std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
}

// The files of a scratch folder when it holds only what the program puts there: plain files of
// this user, each a map (".img"). Anything else (a folder, a link, another user's file, another
// name) makes it no scratch folder of ours: why, as a phrase.
std::expected<std::vector<fs::path>, std::string> own_scratch_files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator listing(folder, error);
         !error && listing != fs::directory_iterator(); listing.increment(error)) {
        const fs::path& path = listing->path();
        struct stat status {};
        // lstat makes a link show as a link, so it is refused even when it points to a plain map
        // file. The ending is compared in lower case, so "A.IMG" passes.
        if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_uid != ::geteuid() ||
            !core::ascii_lower(path.filename().string()).ends_with(".img")) {
            return std::unexpected(fmt::format(
                "it is named like a map scratch folder, but holds {}, which Tarnwick does not put "
                "there",
                path.filename().string()));
        }
        files.push_back(path);
    }
    // A listing that broke off partway is refused as a whole, because the entries not reached
    // could be anything. An empty folder gives an empty list, and the caller can then remove it.
    if (error)
        return std::unexpected(fmt::format("it could not be looked in: {}", error.message()));
    return files;
}

}  // namespace

// Goes from the cheapest check to the dearest: name, then kind and owner, then age, then contents.
// A folder that fails one of the first three is passed over silently, while foreign contents or a
// failed removal are logged. One folder's trouble does not stop the rest.
void remove_old_map_scratch_folders(const fs::path& temp_folder,
                                    std::chrono::system_clock::time_point now) {
    const auto entries = list_folder(temp_folder);
    if (!entries) {
        log_error(fmt::format("could not look for old map scratch folders in {}: {}",
                              temp_folder.string(), entries.error().message()));
        return;
    }
    // Six hours. A folder changed less than that ago may belong to a run still at work and is left
    // alone.
    constexpr std::chrono::seconds stale_after{21'600};
    for (const auto& entry : *entries) {
        if (!entry) continue;
        const fs::path& path = *entry;
        const std::string name = core::utf8_lossy(path.filename().string());
        if (!is_map_scratch_folder_name(name)) continue;
        // The folder itself, never through a link, and only one of this user's.
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            status.st_uid != ::geteuid())
            continue;
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(status.st_mtim.tv_sec) +
                std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
        // A time in the future gives no usable age, so such a folder stays. At exactly 21,600
        // seconds the folder already counts as stale.
        if (modified > now || now - modified < stale_after) continue;
        // The whole content is checked before the first file is deleted, so a folder holding
        // anything foreign is left complete.
        const auto inside = own_scratch_files_in(path);
        if (!inside) {
            write_log_line(
                fmt::format("left the folder {} as it is: {}", path.string(), inside.error()));
            continue;
        }
        std::string failed;
        for (const fs::path& file : *inside) {
            // A file that has already gone counts as removed. After another failure the loop still
            // tries the remaining files, but only the first failure is kept for the log, and it
            // also prevents the rmdir.
            if (::unlink(file.c_str()) != 0 && errno != ENOENT && failed.empty())
                failed = fmt::format("{}: {}", file.string(), platform::errno_text(errno));
        }
        // Only an empty folder goes: whatever came into it meanwhile stays.
        if (failed.empty() && ::rmdir(path.c_str()) != 0) failed = platform::errno_text(errno);
        if (!failed.empty()) {
            log_error(fmt::format("could not remove the map scratch folder {}: {}", path.string(),
                                  failed));
        } else {
            write_log_line(fmt::format(
                "removed the map scratch folder {}, left from an earlier run", path.string()));
        }
    }
}

void detail::fail_folder_listing_at(std::optional<std::size_t> entry) {
    failing_entry = entry;
}

}  // namespace tarnwick::app
