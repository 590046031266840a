/*
 * Each call copies its answer out of a public field or map while lock_ is held, after raising its
 * counter, so a call that ends in an error is counted too. The mutex guards the counters and the
 * reads made here. A test writes the public fields without it, so it must not change them while
 * another thread is calling.
 */
#include "platform/fake_drives.hpp"

#include <fmt/format.h>

namespace tarnwick::platform {

FakeDrives::Counts FakeDrives::counts() const {
    std::lock_guard guard(lock_);
    return counts_;
}

std::expected<std::vector<DriveInfo>, SystemError> FakeDrives::list_drives() {
    std::lock_guard guard(lock_);
    ++counts_.list_drives;
    return drives;
}

DiskList FakeDrives::list_disks() {
    std::lock_guard guard(lock_);
    ++counts_.list_disks;
    return disks;
}

std::expected<DeviceNumber, SystemError> FakeDrives::volume_disk(const DriveInfo& drive) {
    std::lock_guard guard(lock_);
    ++counts_.volume_disk;
    // A stored entry may itself hold an error, which is returned as it is; the error below is for
    // an absent mount point.
    const auto found = volume_disks.find(drive.mount_point);
    if (found != volume_disks.end()) return found->second;
    return std::unexpected(
        SystemError{fmt::format("could not follow /sys/dev/block/{}", to_string(drive.device)),
                    "No such file or directory", 2});
}

std::expected<VolumeSpace, SystemError> FakeDrives::query_space(
    const std::filesystem::path& folder) {
    std::lock_guard guard(lock_);
    ++counts_.query_space;
    const auto found = spaces.find(folder);
    if (found != spaces.end()) return found->second;
    return std::unexpected(
        SystemError{fmt::format("could not learn how much room is on {}", folder.string()),
                    "No such file or directory", 2});
}

std::expected<std::vector<std::string>, SystemError> FakeDrives::list_usb_devices() {
    std::lock_guard guard(lock_);
    ++counts_.list_usb_devices;
    return usb_devices;
}

}  // namespace tarnwick::platform
