/*
 * Checks how the program's data folders are found, taken over and tidied at start-up. The
 * fixture's tests give prepare_data_folders made-up folder answers in a temporary folder, lay out
 * older and current data, and compare both the files left and the messages returned. The lock test
 * uses a forked child to see the lock as another process would. The scratch folder test sets ages
 * by hand and passes in a fixed `now`, so the age limit can be tested to the second. Listing
 * failures are simulated through a detail hook that is switched on just before the call and off
 * right after it.
 */
#include "app/shell/data_folders.hpp"

#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/shell/log.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using device::testing::names_in;
using device::testing::read_file;
using device::testing::TempFolder;
using device::testing::write_file;

// The older folder and the current one are siblings under the same local folder, which is where
// prepare_data_folders looks for data to take over. Neither exists until a test writes into it.
class DataFolders : public ::testing::Test {
  protected:
    // In order: the roaming folder, the local folder and the app's own local folder. The program's
    // name is added to the first by prepare_data_folders, while the third is used as it is.
    platform::UserFolderAnswers answers() const {
        return {temp / "roaming", temp / "local", temp / "local/com.tarnwick.app"};
    }
    fs::path old_folder() const { return temp / "local/Tarnwick"; }
    fs::path new_folder() const { return temp / "local/com.tarnwick.app"; }

    TempFolder temp;
};

TEST_F(DataFolders, NothingOlderNothingSaid) {
    const auto folders = prepare_data_folders(answers(), temp / "tmp");
    EXPECT_EQ(folders.roaming_folder, temp / "roaming/Tarnwick");
    EXPECT_EQ(folders.local_folder, new_folder());
    EXPECT_TRUE(fs::is_directory(new_folder()));
    // Only the local folder is made here; the roaming one is named in the result but not created.
    EXPECT_FALSE(fs::exists(folders.roaming_folder));
    EXPECT_TRUE(folders.start_up_messages.empty());
}

TEST_F(DataFolders, OlderMapsAndLogMoveWholeWhenTheCurrentOnesAreMissing) {
    write_file(old_folder() / "Maps/Europe.pmtiles", "e");
    write_file(old_folder() / "Tarnwick.log", "old log");
    // A file that is neither Maps nor the log must stay, so the older folder itself is still there
    // afterwards.
    write_file(old_folder() / "other.txt", "stays");
    const auto folders = prepare_data_folders(answers(), temp / "tmp");
    EXPECT_TRUE(folders.start_up_messages.empty());
    EXPECT_EQ(read_file(new_folder() / "Maps/Europe.pmtiles"), "e");
    EXPECT_EQ(read_file(new_folder() / "Tarnwick.log"), "old log");
    EXPECT_EQ(names_in(old_folder()), std::vector<std::string>{"other.txt"});
}

TEST_F(DataFolders, BothMapsFoldersAreMergedNameByName) {
    write_file(old_folder() / "Maps/Alps.pmtiles", "old alps");
    write_file(old_folder() / "Maps/Both.pmtiles", "old both");
    write_file(old_folder() / "Tarnwick.log", "old log");
    write_file(new_folder() / "Maps/Both.pmtiles", "new both");
    write_file(new_folder() / "Tarnwick.log", "new log");

    // The second start must say exactly what the first said: Alps.pmtiles has moved by then, but
    // Both.pmtiles still exists on both sides and keeps the older Maps folder from being removed.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        const auto folders = prepare_data_folders(answers(), temp / "tmp");
        EXPECT_EQ(
            folders.start_up_messages,
            (std::vector<std::string>{
                fmt::format("start-up: Both.pmtiles is in both {} and {}; the old one is "
                            "left there",
                            (old_folder() / "Maps").string(), (new_folder() / "Maps").string()),
                fmt::format("start-up: could not remove the old folder {}: {}",
                            (old_folder() / "Maps").string(),
                            std::make_error_code(std::errc::directory_not_empty).message())}));
    }
    EXPECT_EQ(read_file(new_folder() / "Maps/Alps.pmtiles"), "old alps");
    EXPECT_EQ(read_file(new_folder() / "Maps/Both.pmtiles"), "new both");
    EXPECT_EQ(read_file(old_folder() / "Maps/Both.pmtiles"), "old both");
    // A current log wins as a whole: the older one is neither merged nor moved, and no message
    // mentions it.
    EXPECT_EQ(read_file(new_folder() / "Tarnwick.log"), "new log");
    EXPECT_EQ(read_file(old_folder() / "Tarnwick.log"), "old log");

    // Once the older folder is empty it goes, and nothing more is said.
    fs::remove(old_folder() / "Maps/Both.pmtiles");
    EXPECT_TRUE(prepare_data_folders(answers(), temp / "tmp").start_up_messages.empty());
    EXPECT_FALSE(fs::exists(old_folder() / "Maps"));
}

TEST_F(DataFolders, FolderServiceFailuresFallBackInTurn) {
    // Each answer carries its own error text, so the messages below show which failure led to
    // which fallback.
    const platform::UserFolderAnswers failing{std::unexpected("no roaming"),
                                              std::unexpected("no local"),
                                              std::unexpected("no app folder")};
    const auto folders = prepare_data_folders(failing, temp / "tmp");
    const std::string tmp = (temp / "tmp").string();
    EXPECT_EQ(folders.roaming_folder, temp / "tmp/Tarnwick");
    EXPECT_EQ(folders.local_folder, temp / "tmp/com.tarnwick.app");
    EXPECT_EQ(
        folders.start_up_messages,
        (std::vector<std::string>{
            fmt::format("start-up: Windows did not say where the roaming app data folder is (no "
                        "roaming); using {}",
                        tmp),
            fmt::format("start-up: Windows did not say where the local app data folder is (no "
                        "local); using {}",
                        tmp),
            fmt::format("start-up: Windows did not say where the app's local data folder is (no "
                        "app folder); using {}/com.tarnwick.app",
                        tmp)}));

    // A local data folder that cannot be made is said, and the merge still runs.
    write_file(temp / "file", "in the way");
    // `file` is a plain file, so no folder can be made beneath it. Only the start of the message
    // is compared, because the system's reason follows it.
    const auto blocked =
        prepare_data_folders({temp / "r", temp / "l", temp / "file/app"}, temp / "tmp");
    ASSERT_EQ(blocked.start_up_messages.size(), 1u);
    EXPECT_TRUE(blocked.start_up_messages[0].starts_with(
        fmt::format("start-up: could not make the folder {}: ", (temp / "file/app").string())));
}

// An entry the listing cannot hand out is passed over: the entries after it are still merged,
// and the older folder is removed once it is empty.
TEST_F(DataFolders, AnEntryThatCannotBeReadIsPassedOver) {
    for (const char* name : {"a.pmtiles", "b.pmtiles", "c.pmtiles"}) {
        write_file(old_folder() / "Maps" / name, name);
    }
    // With a Maps folder already in the new place, the older one is merged file by file instead of
    // being moved whole, and that is the path that lists its entries.
    write_file(new_folder() / "Maps/current.pmtiles", "current");
    // Positions count from 0, so this hits the second step of the listing.
    detail::fail_folder_listing_at(1);
    const auto folders = prepare_data_folders(answers(), temp / "tmp");
    detail::fail_folder_listing_at(std::nullopt);
    EXPECT_EQ(folders.start_up_messages,
              std::vector<std::string>{
                  fmt::format("start-up: could not read an entry in {}: {}; left there",
                              (old_folder() / "Maps").string(),
                              std::make_error_code(std::errc::io_error).message())});
    // The failed step costs no file: all three older names arrive beside the current one, which
    // leaves the older folder empty and so removed.
    EXPECT_EQ(names_in(new_folder() / "Maps"),
              (std::vector<std::string>{"a.pmtiles", "b.pmtiles", "c.pmtiles", "current.pmtiles"}));
    EXPECT_FALSE(fs::exists(old_folder() / "Maps"));
}

// Whether a process other than this one could lock the file now. The child only makes system
// calls: nothing that could wait on a lock another thread held at the fork.
bool another_process_could_lock(const fs::path& file) {
    // Made before the fork, because building a string may allocate, and the child must not wait on
    // an allocator lock held by another thread.
    const std::string path = file.string();
    const pid_t child = ::fork();
    if (child == 0) {
        // The child opens the file anew because flock belongs to the open file description: a
        // descriptor inherited from the parent would share the parent's lock. LOCK_NB makes a held
        // lock an immediate failure instead of a wait. Without O_CREAT, a missing file also counts
        // as not lockable. _exit skips the exit handlers and stream buffers copied from the test
        // process, and its end releases a lock it took.
        const int descriptor = ::open(path.c_str(), O_RDWR);
        ::_exit(descriptor >= 0 && ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit code to trust, so it counts as unable to lock.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(DataFolders, TheDataFolderIsHeldByOneHolderAtATime) {
    const fs::path folder = temp / "roaming/Tarnwick";
    // Taking the lock does not make the folder, as the `gone` case below shows, so it has to exist
    // first.
    fs::create_directories(folder);
    DataFolderLockAttempt first = take_data_folder_lock(folder);
    ASSERT_TRUE(first.lock.held()) << first.problem;
    EXPECT_FALSE(first.taken_by_another);
    EXPECT_FALSE(another_process_could_lock(folder / "Tarnwick.lock"));

    // The same process is refused as well while `first` holds the lock. That is an ordinary
    // outcome, so `problem` stays empty.
    const DataFolderLockAttempt second = take_data_folder_lock(folder);
    EXPECT_FALSE(second.lock.held());
    EXPECT_TRUE(second.taken_by_another);
    EXPECT_EQ(second.problem, "");

    // Assigning an empty lock over the held one releases it, without `first` having to go out of
    // scope.
    first.lock = DataFolderLock();
    EXPECT_TRUE(another_process_could_lock(folder / "Tarnwick.lock"));
    EXPECT_TRUE(take_data_folder_lock(folder).lock.held());

    // A folder where no lock file can be made is no reason to refuse; it is only said.
    const DataFolderLockAttempt missing = take_data_folder_lock(temp / "gone");
    // This third outcome has to stay distinct from the refusal above: not held, not taken by
    // another, and a reason in `problem`. A caller that looked only at held() could not tell the
    // two apart.
    EXPECT_FALSE(missing.lock.held());
    EXPECT_FALSE(missing.taken_by_another);
    EXPECT_EQ(missing.problem,
              fmt::format("could not open {}: {}", (temp / "gone/Tarnwick.lock").string(),
                          std::make_error_code(std::errc::no_such_file_or_directory).message()));
}

TEST(GarminMapFolders, ProgramDataThenHome) {
    const auto lookup = [](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "ProgramData") return "C:\\ProgramData";
        if (std::string_view(name) == "HOME") return "/home/ann";
        return std::nullopt;
    };
    // The order matters as well as the content: the ProgramData folder comes before the one under
    // HOME.
    EXPECT_EQ(list_garmin_map_folders(lookup),
              (std::vector<fs::path>{fs::path("C:\\ProgramData") / "Garmin" / "Maps",
                                     "/home/ann/Library/Application Support/Garmin/Maps"}));
    EXPECT_TRUE(list_garmin_map_folders(garmin_map_folder_environment()).empty());
}

TEST(ScratchFolders, OnlyStaleFoldersOfTheRightNameGo) {
    TempFolder temp;
    detail::forget_log_path();
    // The log lies inside the folder being scanned, so `log` is among the names expected to be
    // left.
    set_log_path(temp / "log/Tarnwick.log");
    const auto now = std::chrono::system_clock::now();
    // Makes an entry of the given age, as a folder holding one image or, with `folder` false, as a
    // plain file. The time is set last, since writing inside.img into a folder renews that
    // folder's modification time.
    const auto make = [&](const char* name, std::chrono::seconds age, bool folder = true) {
        const fs::path path = temp / name;
        if (folder) {
            write_file(path / "inside.img", "x");
        } else {
            write_file(path, "x");
        }
        // Cutting to whole seconds can only make an entry slightly older. With `now` at 100000.7
        // s, an age of 21600 s is stamped 78400 and counts as 21600.7 s, still past six hours; one
        // second less is stamped 78401 and counts as 21599.7 s, still short of it.
        const auto when = std::chrono::system_clock::to_time_t(
            std::chrono::time_point_cast<std::chrono::seconds>(now - age));
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    };
    using std::chrono::hours;
    using std::chrono::seconds;
    // Six hours is the limit, and reaching it is enough: this folder goes, while tarnwick-map-2,
    // one second younger, stays. A negative age puts tarnwick-map-3 an hour in the future, and it
    // stays too. The other names are old enough but lack a suffix, lack the final dash, are no
    // folder or have another name altogether.
    make("tarnwick-map-1", hours(6));
    make("tarnwick-map-", hours(7));
    make("tarnwick-map-2", hours(6) - seconds(1));
    make("tarnwick-map-3", -hours(1));
    make("tarnwick-map-file", hours(9), false);
    make("tarnwick-map", hours(9));
    make("other", hours(9));
    // Named and aged like a scratch folder, but holding what the program never puts there: a
    // folder, a file of another name, a link to a map elsewhere. It stays whole.
    make("tarnwick-map-6", hours(9));
    write_file(temp / "tarnwick-map-6" / "Photos" / "a.jpg", "photo");
    make("tarnwick-map-7", hours(9));
    write_file(temp / "tarnwick-map-7" / "notes.txt", "notes");
    make("tarnwick-map-8", hours(9));
    write_file(temp / "elsewhere.img", "a map of the user's");
    fs::create_symlink(temp / "elsewhere.img", temp / "tarnwick-map-8" / "link.img");
    // A link of a scratch folder's name to a folder of the user's.
    write_file(temp / "mine" / "inside.img", "the user's map");
    fs::create_symlink(temp / "mine", temp / "tarnwick-map-9");
    // Adding the extra entries renewed these folders' times, so they are aged again; otherwise
    // they would be kept for being new and not for what they hold.
    for (const char* name : {"tarnwick-map-6", "tarnwick-map-7", "tarnwick-map-8"}) {
        const auto when = std::chrono::system_clock::to_time_t(
            std::chrono::time_point_cast<std::chrono::seconds>(now - hours(9)));
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        ::utimensat(AT_FDCWD, (temp / name).c_str(), times, 0);
    }
    remove_old_map_scratch_folders(temp.path(), now);
    EXPECT_EQ(names_in(temp.path()),
              (std::vector<std::string>{"elsewhere.img", "log", "mine", "other", "tarnwick-map",
                                        "tarnwick-map-", "tarnwick-map-2", "tarnwick-map-3",
                                        "tarnwick-map-6", "tarnwick-map-7", "tarnwick-map-8",
                                        "tarnwick-map-9", "tarnwick-map-file"}));
    EXPECT_EQ(read_file(temp / "tarnwick-map-6" / "Photos" / "a.jpg"), "photo");
    // Even the image that would be fit for removal is still there: a folder with something foreign
    // in it is left untouched, not partly emptied.
    EXPECT_EQ(read_file(temp / "tarnwick-map-7" / "inside.img"), "x");
    EXPECT_EQ(read_file(temp / "elsewhere.img"), "a map of the user's");
    EXPECT_EQ(read_file(temp / "mine" / "inside.img"), "the user's map");
    const std::string log = read_file(temp / "log/Tarnwick.log");
    EXPECT_NE(log.find(fmt::format("removed the map scratch folder {}, left from an earlier run",
                                   (temp / "tarnwick-map-1").string())),
              std::string::npos);

    // An entry the listing cannot hand out is passed over.
    make("tarnwick-map-4", hours(8));
    make("tarnwick-map-5", hours(8));
    // Fails the very first step of the listing; both folders made above must still be found and
    // removed.
    detail::fail_folder_listing_at(0);
    remove_old_map_scratch_folders(temp.path(), now);
    detail::fail_folder_listing_at(std::nullopt);
    EXPECT_FALSE(fs::exists(temp / "tarnwick-map-4"));
    EXPECT_FALSE(fs::exists(temp / "tarnwick-map-5"));

    // A folder that cannot be listed ends in a logged error, and the call still returns normally.
    remove_old_map_scratch_folders(temp / "missing", now);
    EXPECT_NE(read_file(temp / "log/Tarnwick.log")
                  .find(fmt::format("ERROR could not look for old map scratch folders in {}: ",
                                    (temp / "missing").string())),
              std::string::npos);
}

}  // namespace
}  // namespace tarnwick::app
