// Drives for tests: answers what the test put in, and counts the questions.
#pragma once

#include <map>
#include <mutex>

#include "platform/drives.hpp"

namespace tarnwick::platform {

class FakeDrives final : public Drives {
  public:
    // What the calls answer; a test sets them before use and may change them between calls.
    std::expected<std::vector<DriveInfo>, SystemError> drives;
    DiskList disks;
    // By mount point; a drive that is not here answers an error naming it.
    std::map<std::string, std::expected<DeviceNumber, SystemError>> volume_disks;
    // By folder; a folder that is not here answers an error naming it.
    std::map<std::filesystem::path, std::expected<VolumeSpace, SystemError>> spaces;
    std::expected<std::vector<std::string>, SystemError> usb_devices;

    struct Counts {
        int list_drives = 0;
        int list_disks = 0;
        int volume_disk = 0;
        int query_space = 0;
        int list_usb_devices = 0;
    };
    Counts counts() const;

    std::expected<std::vector<DriveInfo>, SystemError> list_drives() override;
    DiskList list_disks() override;
    std::expected<DeviceNumber, SystemError> volume_disk(const DriveInfo& drive) override;
    std::expected<VolumeSpace, SystemError> query_space(
        const std::filesystem::path& folder) override;
    std::expected<std::vector<std::string>, SystemError> list_usb_devices() override;

  private:
    mutable std::mutex lock_;
    Counts counts_;
};

}  // namespace tarnwick::platform
