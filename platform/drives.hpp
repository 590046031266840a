// Mounted volumes, the disks under them and the USB devices they are on: what the device code
// needs to find a Garmin that shows itself as a USB drive (mass storage), to tell its memory card
// from it, and to eject it.
//
// A mounted volume plays the part of a drive letter. Each disk is named the way the device code
// reasons about USB disks: a disk on USB has the instance ID
//   USBSTOR\DISK&VEN_GARMIN&PROD_GPS&REV_1.00\<serial>&<LUN>
// and its USB device the instance ID
//   USB\VID_091E&PID_2BBD\<serial>
// (vendor and product IDs in upper-case hexadecimal, the serial as the device gives it, or the
// device's USB port name such as 1-2 when it gives none).
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_error.hpp"

namespace tarnwick::platform {

// A block device's number (dev_t).
struct DeviceNumber {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;

    friend auto operator<=>(const DeviceNumber&, const DeviceNumber&) = default;
};

// "8:17".
std::string to_string(DeviceNumber number);

enum class DriveKind {
    // The disk says its medium can be taken out (USB sticks, card readers, most GPS units).
    removable,
    fixed,
};

// One mounted volume on a block device.
struct DriveInfo {
    // Where the system shows it, e.g. "/media/anna/GARMIN": the name to show and sort by.
    std::string mount_point;
    // Where its files are reached: the mount point below the root folder the backend was given.
    std::filesystem::path path;
    // The volume label, empty when it has none.
    std::string label;
    // The file system's type as the system names it ("vfat", "exfat", "ext4").
    std::string file_system;
    // The volume's serial or UUID ("9C33-6BBD" on FAT), empty when unknown.
    std::string uuid;
    // Changes whenever the volume is mounted anew, even on the same device.
    std::uint64_t mount_id = 0;
    DeviceNumber device;
    // The block device's name, e.g. "sdb1".
    std::string device_name;
    DriveKind kind = DriveKind::fixed;
    // The volume holding the system's root folder.
    bool is_system_drive = false;
    // Its top holds a folder named "Garmin".
    bool has_garmin_folder = false;
    // That folder holds a file named "GarminDevice.xml"; never looked for on the system drive.
    bool has_device_file = false;

    bool operator==(const DriveInfo&) const = default;
};

// One whole disk.
struct DiskInfo {
    // USBSTOR\… for a disk on USB (see above); SCSI\DISK&VEN_…&PROD_…&REV_…\H:C:T:L for another
    // SCSI disk; BLOCK\<name> for any other.
    std::string instance_id;
    // The USB device the disk is on, USB\VID_…&PID_…\…; none when the disk is not on USB.
    std::optional<std::string> parent_id;
    DeviceNumber device;
    // "sdb".
    std::string name;

    bool operator==(const DiskInfo&) const = default;
};

// The disks, with what could not be learned about some of them (those are left out).
struct DiskList {
    std::vector<DiskInfo> disks;
    std::vector<SystemError> notes;
};

struct VolumeSpace {
    // Free bytes this process may use.
    std::uint64_t free_bytes = 0;
    std::uint64_t total_bytes = 0;

    bool operator==(const VolumeSpace&) const = default;
};

// Every call looks at the system afresh and keeps nothing, so one object may be used from any
// number of threads at once.
class Drives {
  public:
    virtual ~Drives() = default;

    // The mounted volumes on block devices, one per device, sorted by mount point; optical discs
    // and bind mounts of a folder are not listed. Cheap enough to be asked every 1.5 seconds: it
    // opens no block device, only the mount table, a few sysfs attributes, the udev label and UUID
    // links, and two existence tests on each volume. Fails only when the mount table cannot be
    // read.
    virtual std::expected<std::vector<DriveInfo>, SystemError> list_drives() = 0;

    // Every whole disk the system knows, in name order.
    virtual DiskList list_disks() = 0;

    // The device number of the whole disk the volume lies on (the volume's own number when it is
    // not a partition).
    virtual std::expected<DeviceNumber, SystemError> volume_disk(const DriveInfo& drive) = 0;

    // The free and total bytes of the volume holding the folder.
    virtual std::expected<VolumeSpace, SystemError> query_space(
        const std::filesystem::path& folder) = 0;

    // The instance IDs (USB\VID_…&PID_…\…) of every USB device present, hubs included, in port
    // order. A system without USB answers the empty list.
    virtual std::expected<std::vector<std::string>, SystemError> list_usb_devices() = 0;
};

// The Linux backend: /proc/self/mountinfo, /sys/dev/block, /sys/block, /sys/bus/usb/devices,
// /dev/disk/by-label and /dev/disk/by-uuid, and statvfs, all below the root folder. Tests give it
// a made-up tree; symbolic links inside the tree must be relative, as the kernel's are.
class LinuxDrives final : public Drives {
  public:
    explicit LinuxDrives(std::filesystem::path root = "/");

    std::expected<std::vector<DriveInfo>, SystemError> list_drives() override;
    DiskList list_disks() override;
    std::expected<DeviceNumber, SystemError> volume_disk(const DriveInfo& drive) override;
    std::expected<VolumeSpace, SystemError> query_space(
        const std::filesystem::path& folder) override;
    std::expected<std::vector<std::string>, SystemError> list_usb_devices() override;

  private:
    std::filesystem::path root_;
};

// One line of /proc/self/mountinfo.
struct MountEntry {
    std::uint64_t mount_id = 0;
    DeviceNumber device;
    // The folder of the file system that is mounted ("/" unless a folder was bind-mounted).
    std::string root;
    std::string mount_point;
    std::string file_system;
    std::string source;

    bool operator==(const MountEntry&) const = default;
};

// ---- inside this folder only ----

namespace detail {

// Reads the mount table's text; lines that do not have its form are skipped. The octal escapes
// of paths (\040 for a blank) are undone.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// Undoes udev's \xNN escapes of a link name in /dev/disk/by-label.
std::string decode_udev_name(std::string_view name);

}  // namespace detail

}  // namespace tarnwick::platform
