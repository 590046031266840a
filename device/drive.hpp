// A Garmin that shows itself as a USB drive (mass storage): which mounted volume is the GPS and
// which its memory card, what the log says about them, the cheap question whether one is plugged
// in, and the connector that opens a Garmin over MTP or as a drive and ejects it.
//
// A mount point stands where a drive letter would: it names the drive in every text, and its
// volume UUID and mount id stand for the volume serial number.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/folder.hpp"
#include "device/gps.hpp"
#include "platform/drives.hpp"
#include "platform/eject.hpp"
#include "platform/mtp.hpp"
#include "platform/system_error.hpp"

namespace tarnwick::device {

using DriveInfo = platform::DriveInfo;
using DiskInfo = platform::DiskInfo;

// One listed drive with what was learned about it.
struct DriveDetail {
    // Where the drive's files are reached.
    std::filesystem::path root;
    std::string label;
    std::string file_system;
    // The USB device the drive's disk is on (USB\VID_…&PID_…\…); none when it is not on USB or
    // that could not be learned, and never looked up for the system drive.
    std::optional<std::string> usb_device_id;
    std::optional<GarminDeviceInfo> identity;
    std::optional<std::uint32_t> lun;
    std::uint64_t free_bytes = 0;
    std::uint64_t total_bytes = 0;
    // The drive's name in every text.
    std::string mount_point;
    bool is_removable = false;
    bool is_system_drive = false;
    bool has_garmin_folder = false;
    // The volume's own device, which its disk is found from.
    platform::DeviceNumber device;

    bool operator==(const DriveDetail&) const = default;
};

struct GpsDrive {
    DriveDetail gps;
    std::optional<DriveDetail> card;
    std::optional<std::string> card_reason;

    bool operator==(const GpsDrive&) const = default;
};

struct DriveChoice {
    // Ordered by the mount point of `gps`.
    std::vector<GpsDrive> drives;
    // For the log, in the order they arose.
    std::vector<std::string> notes;
};

// What one eject asks of the system at once: the disks behind one USB device (or one disk that
// is not on USB), named by that device's instance ID.
struct EjectTarget {
    std::vector<platform::DeviceNumber> disks;
    std::string id;

    bool operator==(const EjectTarget&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Decisions, free of the system

// "{message} (0x{code:08X})": the system's text of a failure with its code (what was being done
// when the system gave no text).
std::string windows_error_text(const platform::SystemError& error);

// The reason a device path is the system's view of a drive rather than an MTP device; none for
// any other path.
std::optional<std::string> drive_path_kind(std::string_view device_path);

// The logical unit number at the end of a USBSTOR\… instance ID; none for any other ID.
std::optional<std::uint32_t> usbstor_lun(std::string_view instance_id);

DriveChoice choose_gps_drives(const std::vector<DriveDetail>& details);

std::string drive_gps_name(const GpsDrive& drive);
std::string describe_drive(const DriveDetail& drive);
std::string describe_gps_drive(const GpsDrive& drive);
bool has_garmin_vendor_id(const DriveDetail& drive);

// The reason a system gives for not ejecting, in the terms of the log and the user's sentence.
enum class VetoType : int {
    Unknown = 0,
    LegacyDevice = 1,
    PendingClose = 2,
    WindowsApp = 3,
    WindowsService = 4,
    OutstandingOpen = 5,
    Device = 6,
    Driver = 7,
    IllegalDeviceRequest = 8,
    InsufficientPower = 9,
    NonDisableable = 10,
    LegacyDriver = 11,
    InsufficientRights = 12,
    AlreadyRemoved = 13,
};

std::string_view veto_text(VetoType veto);
VetoType veto_type_of(platform::EjectProblem problem);

// The user's sentence after the tries to eject a USB device all failed, by the last failure.
GpsError eject_refused_error(const platform::EjectError& last, std::string_view drive_text);

// ---------------------------------------------------------------------------------------------
// Looking at the system through the drives seam

std::vector<DriveInfo> list_drives(platform::Drives& drives);

// The disks; notes for the log are added for those that could not be placed.
std::vector<DiskInfo> list_disks(platform::Drives& drives, std::vector<std::string>& notes);

// The disk the drive lies on, or the text saying why it was not found.
std::expected<DiskInfo, std::string> find_drive_disk(platform::Drives& drives,
                                                     const DriveDetail& drive,
                                                     const std::vector<DiskInfo>& disks);

std::expected<VolumeBytes, std::string> query_free_space(platform::Drives& drives,
                                                         const std::filesystem::path& path);

// The free space of a USB drive's storage; a failure is logged once and counts as no room.
std::optional<VolumeBytes> query_volume_space(platform::Drives& drives,
                                              const std::filesystem::path& folder);

// The identity in the drive's Garmin/GarminDevice.xml, or a sentence saying why not.
std::expected<GarminDeviceInfo, std::string> read_drive_identity(const std::filesystem::path& root);

DriveDetail drive_detail(platform::Drives& drives, const DriveInfo& drive,
                         const std::vector<DiskInfo>& disks, std::vector<std::string>& notes);

std::vector<DriveDetail> gather_drive_details(platform::Drives& drives,
                                              const std::vector<DriveInfo>& listed);

std::optional<GpsDrive> find_gps_drive(platform::Drives& drives);

// Whether `find_gps_drive` would find a drive now; the full inquiry runs only when the set of
// drives changed since the last question.
bool is_gps_drive_present(platform::Drives& drives);

std::unique_ptr<FolderStorage> make_drive_storage(const GpsDrive& drive, VolumeQuery query);

GpsResult<std::unique_ptr<GpsDevice>> open_gps_drive(std::shared_ptr<platform::Drives> drives);

// The instance ID of the first Garmin on USB, as the system wrote it.
std::optional<std::string> find_garmin_usb_device_id(platform::Drives& drives);

// ---------------------------------------------------------------------------------------------
// The connector for real devices

// What the connector reaches the system through; the real backends unless a test gives others.
struct UsbBackends {
    std::shared_ptr<platform::Drives> drives;
    std::shared_ptr<platform::MtpSystem> mtp;
    std::shared_ptr<platform::Ejector> ejector;
    // The pauses between tries of an eject.
    std::function<void(std::chrono::milliseconds)> sleep;

    static UsbBackends real();
};

// A Garmin on USB, over MTP or as a USB drive (MTP when both show).
class UsbConnector final : public GpsConnector {
  public:
    UsbConnector();
    explicit UsbConnector(UsbBackends backends);

    GpsResult<std::unique_ptr<GpsDevice>> open_gps() const override;
    bool is_gps_present() const override;
    GpsResult<std::string> eject_attached_gps() const override;

  private:
    UsbBackends backends_;
};

// Logs why the drive of a Garmin that says it is a USB drive did not open, and gives the MTP
// sentence.
GpsError usb_drive_open_failed(std::string_view mtp_error_text, const GpsError& drive_error);

GpsResult<std::string> eject_gps_drive(const UsbBackends& backends);

// The connector the application holds for the whole run: the folder GPS when TARNWICK_FOLDER
// is set, else the connector for real devices.
std::shared_ptr<const GpsConnector> choose_gps_backend();

// ---- inside this folder only ----

namespace detail {

// "{context}: {message} (0x{code:08X})", or without the message when the system gave none.
std::string failure_text(std::string_view context, const platform::SystemError& error);

// Begins "USB\" in any ASCII case.
bool is_usb_device_id(std::string_view id);

// The GPS's drive and its card, as the drive text of the eject names them: "A and B".
std::string eject_drive_text(const GpsDrive& drive);

// The disks of the drives grouped by the USB device they are on, in the order first met; a disk
// not on USB is a target of its own. A target named twice is taken once.
void add_eject_target(std::vector<EjectTarget>& targets, const DiskInfo& disk);

}  // namespace detail

}  // namespace tarnwick::device
