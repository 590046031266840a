// Watches the program's own fsync and unlink calls: defined here, they stand in for the C
// library's in the whole test program and pass each call on to the system.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "device/gps_backup.hpp"
#include "gps_fixtures.hpp"
#include "step_faults.hpp"

namespace {

std::mutex calls_mutex;
std::vector<std::string> calls;

void note_call(std::string call) {
    std::lock_guard lock(calls_mutex);
    calls.push_back(std::move(call));
}

}  // namespace

extern "C" int fsync(int fd) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    note_call("fsync " + std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0));
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int unlink(const char* path) {
    note_call(std::string("unlink ") + path);
    return static_cast<int>(::syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

namespace tarnwick::device {
namespace {
namespace fs = std::filesystem;

std::ptrdiff_t position_of(const std::string& call) {
    const auto found = std::find(calls.begin(), calls.end(), call);
    return found == calls.end() ? -1 : found - calls.begin();
}

// The copy and the folder's list of files are on the disk before the original goes.
TEST(BackupOnDisk, FlushedBeforeTheOriginalIsDeleted) {
    testing::GpsUnderTest test;
    testing::make_car_gps(test.top());
    const OpenedGps gps = test.open();
    calls.clear();
    auto backup = back_up_and_delete_gps_file(gps, test.file("Map/gmapsupp.img"));
    ASSERT_TRUE(backup);

    const auto original = position_of("unlink " + (test.top() / "Map/gmapsupp.img").string());
    const auto copy = position_of("fsync " + fs::canonical(*backup).string());
    const auto folder = position_of("fsync " + fs::canonical(test.backups()).string());
    ASSERT_NE(original, -1);
    ASSERT_NE(copy, -1);
    ASSERT_NE(folder, -1);
    EXPECT_LT(copy, folder);
    EXPECT_LT(folder, original);
}

}  // namespace
}  // namespace tarnwick::device
