// A Garmin that speaks MTP: finding it among the portable devices, choosing one when several
// are plugged in, opening it with its identity and storages, and the twelve storage operations
// on it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/gps.hpp"
#include "platform/mtp.hpp"
#include "platform/system_error.hpp"

namespace tarnwick::device {

// One device as the MTP listing gives it.
struct PortableDeviceEntry {
    // What `open_mtp_gps` opens; holds "vid_" and the vendor ID in lower-case hexadecimal.
    std::string path;
    std::string friendly_name;
    std::string manufacturer;
    std::string description;

    bool operator==(const PortableDeviceEntry&) const = default;
};

// An opened MTP GPS. It belongs to the thread that opened it; dropping it closes it.
class MtpDevice final : public GpsDevice {
  public:
    MtpDevice(std::unique_ptr<platform::MtpConnection> connection, std::string name,
              MtpIdentity identity, std::vector<StorageInfo> storages);
    ~MtpDevice() override;
    MtpDevice(const MtpDevice&) = delete;
    MtpDevice& operator=(const MtpDevice&) = delete;

    std::string device_name() const override;
    std::vector<StorageInfo> list_storages() override;
    GpsResult<std::vector<GpsFileEntry>> list_storage_top(std::string_view storage) override;
    GpsResult<std::vector<GpsFileEntry>> list_folder(const GpsFileEntry& folder) override;
    GpsResult<GpsFileEntry> make_folder(std::string_view storage,
                                        const std::optional<GpsFileEntry>& parent,
                                        std::string_view name) override;
    GpsResult<std::uint64_t> read_file_into(const GpsFileEntry& file, ByteWriter& writer,
                                            const ProgressCallback& progress) override;
    GpsResult<GpsFileEntry> write_file(const GpsFileEntry& folder, std::string_view name,
                                       ByteReader& source, std::uint64_t size,
                                       const ProgressCallback& progress) override;
    GpsResult<void> delete_file(const GpsFileEntry& file) override;
    std::uint64_t free_space(std::string_view storage) override;
    std::optional<std::uint64_t> free_space_if_known(std::string_view storage) override;
    MtpIdentity identity_properties() const override;
    bool is_usb_drive() const override;
    GpsResult<FileBytes> read_whole_file(const GpsFileEntry& file) override;
    std::optional<GpsResult<FileWrittenOver>> replace_file(
        const GpsFileEntry& folder, const GpsFileEntry& old_file, std::string_view name,
        ByteReader& source, std::uint64_t size, const ProgressCallback& progress) override;

    platform::MtpConnection& connection() { return *connection_; }
    const std::vector<StorageInfo>& storages() const { return storages_; }

    // Counts what this opened device wrote (negative) and deleted (positive) on a storage.
    void adjust_free_space(std::string_view storage, std::int64_t bytes);
    std::int64_t free_space_adjustment(std::string_view storage) const;

    // Once the device has refused to rename a file, it is written to under final names only.
    bool renames_refused() const { return renames_refused_; }
    void note_renames_refused() { renames_refused_ = true; }

  private:
    friend void close_mtp_device(MtpDevice& device);

    std::vector<StorageInfo> storages_;
    std::string name_;
    MtpIdentity identity_;
    std::unique_ptr<platform::MtpConnection> connection_;
    std::map<std::string, std::int64_t, std::less<>> freeSpaceAdjustments_;
    bool renames_refused_ = false;
};

// ---------------------------------------------------------------------------------------------
// Finding and opening

std::expected<std::vector<PortableDeviceEntry>, GpsError> list_portable_devices(
    platform::MtpSystem& system);

// Why the entry is a Garmin; none when it is not.
std::optional<std::string> garmin_reason(const PortableDeviceEntry& entry);

// The first Garmin with a GPX folder, else the first that opened; `NotConnected` when none of
// the entries is an MTP Garmin.
GpsResult<std::unique_ptr<GpsDevice>> choose_mtp_gps(
    platform::MtpSystem& system, const std::vector<PortableDeviceEntry>& entries);

GpsResult<std::unique_ptr<MtpDevice>> open_mtp_gps(platform::MtpSystem& system,
                                                   const PortableDeviceEntry& entry);

// The sentence of a Garmin that says it speaks mass storage.
inline constexpr std::string_view usb_drive_not_mtp_text =
    "This Garmin is a USB drive (mass storage), not a device that speaks MTP.";

// ---------------------------------------------------------------------------------------------
// Shared steps

// "{context}: {message} (0x{code:08X})", or "{context} (0x{code:08X})" without a message.
std::string wpd_error_text(std::string_view context, const platform::SystemError& failure);
GpsError wpd_error(std::string_view context, const platform::SystemError& failure);

// The text of a name or ID the device gave; one that is not UTF-8 is logged once and taken as
// empty.
std::string wpd_string_text(std::string_view bytes);

GpsError folder_error(std::string_view name, const platform::SystemError& failure);
GpsError write_error(std::string_view name, const platform::SystemError& failure);
GpsError finish_write_error(std::string_view name, const platform::SystemError& failure);
GpsError refind_error(std::string_view name, const platform::SystemError& failure);

void close_mtp_device(MtpDevice& device);

GpsFileEntry object_entry(std::string_view storage, const platform::MtpObject& object);
GpsResult<std::vector<GpsFileEntry>> list_objects(platform::MtpConnection& connection,
                                                  const std::optional<std::string>& parent,
                                                  const std::string& storage);

GpsResult<GpsFileEntry> make_mtp_folder(MtpDevice& device, std::string_view storage,
                                        const std::optional<GpsFileEntry>& parent,
                                        std::string_view name);
// The bytes go whole under the part file name first and the object then takes its name, so a
// write cut off never leaves a part-written file under the name the GPS reads. A device that
// refuses the rename gets the file again under its name, as do later writes to it.
GpsResult<GpsFileEntry> write_mtp_file(MtpDevice& device, const GpsFileEntry& folder,
                                       std::string_view name, ByteReader& source,
                                       std::uint64_t size, const ProgressCallback& progress);
// The new file is made whole under the part file name beside the old one, takes its name, and
// only then is the old file deleted. None, with nothing changed, where there is no room for both,
// and where the device refuses to rename (the caller replaces the old way).
std::optional<GpsResult<FileWrittenOver>> replace_mtp_file(MtpDevice& device,
                                                           const GpsFileEntry& folder,
                                                           const GpsFileEntry& old_file,
                                                           std::string_view name,
                                                           ByteReader& source, std::uint64_t size,
                                                           const ProgressCallback& progress);
GpsResult<std::uint64_t> read_mtp_file(MtpDevice& device, const GpsFileEntry& entry,
                                       ByteWriter& writer, const ProgressCallback& progress);
GpsResult<void> delete_mtp_file(MtpDevice& device, const GpsFileEntry& entry);
std::uint64_t mtp_free_space(MtpDevice& device, std::string_view storage);
// None where `mtp_free_space` answers 0 for want of any answer.
std::optional<std::uint64_t> mtp_free_space_if_known(MtpDevice& device, std::string_view storage);

// ---- inside this folder only ----

namespace detail {

// The entries that are Garmins and not the system's view of a drive, in list order.
std::vector<PortableDeviceEntry> mtp_gps_candidates(
    const std::vector<PortableDeviceEntry>& entries);

}  // namespace detail

}  // namespace tarnwick::device
