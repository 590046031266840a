// The GPS as folders of the computer: a Garmin that shows itself as a USB drive, and the folder
// GPS that stands in for a real one. Every file is written under a part name first and takes its
// own name only when it is complete on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "device/gps.hpp"

namespace tarnwick::device {

// One storage: its name is also its id.
struct StorageFolder {
    std::string name;
    std::filesystem::path path;

    bool operator==(const StorageFolder&) const = default;
};

struct VolumeBytes {
    std::uint64_t free_bytes = 0;
    std::uint64_t total_bytes = 0;
};

// Asks the disk under a storage's folder; none when it cannot tell.
using VolumeQuery = std::function<std::optional<VolumeBytes>(const std::filesystem::path& folder)>;

struct VolumeSpace {
    std::shared_ptr<const VolumeQuery> query;
};

// The folder GPS's pretend free space: one count for the whole device.
struct CountedSpace {
    std::uint64_t start_bytes = 0;
    std::uint64_t free_bytes = 0;
};

using SpaceSource = std::variant<VolumeSpace, CountedSpace>;

class FolderStorage final : public GpsDevice {
  public:
    FolderStorage(SpaceSource space, std::vector<StorageFolder> storages, std::string name,
                  MtpIdentity properties, bool is_usb_drive);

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
    // `write_file_over` for a file of that folder when there is room for the old and the new
    // file at once; none otherwise.
    std::optional<GpsResult<FileWrittenOver>> replace_file(
        const GpsFileEntry& folder, const GpsFileEntry& old_file, std::string_view name,
        ByteReader& source, std::uint64_t size, const ProgressCallback& progress) override;
    bool is_link(const GpsFileEntry& entry) const override;

    // Not one of the twelve operations: replaces a file so that a cut-off write leaves the old
    // one. The new bytes go whole to the part file, which then takes the name (the old file's,
    // or a new name, after which the old file is removed). Room is counted with the old file's
    // bytes freed. An old file that cannot be removed then is no failure: the new one is written.
    GpsResult<FileWrittenOver> write_file_over(const GpsFileEntry& old_file, std::string_view name,
                                               ByteReader& source, std::uint64_t size,
                                               const ProgressCallback& progress);

    const SpaceSource& space() const { return space_; }
    const std::vector<StorageFolder>& storages() const { return storages_; }

    // Where an entry lies on disk. Ids come from outside (and on this system a file name may
    // hold a backslash), so an id with an empty, "." or ".." part, or one that resolves outside
    // its storage's folder, is refused.
    GpsResult<std::filesystem::path> entry_file_path(const GpsFileEntry& entry) const;

  private:
    GpsResult<const StorageFolder*> find_storage(std::string_view name) const;
    GpsResult<std::filesystem::path> resolve_inside(const StorageFolder& storage,
                                                    std::string_view relative) const;
    GpsResult<std::vector<GpsFileEntry>> list_storage_folder(std::string_view storage,
                                                             std::string_view relative_folder);
    std::optional<VolumeBytes> ask_volume(std::string_view storage) const;
    bool has_room_for(std::string_view storage, std::uint64_t size, std::uint64_t freed) const;
    GpsResult<void> write_through_part(const std::filesystem::path& folder_path,
                                       std::string_view folder_name, std::string_view name,
                                       const std::filesystem::path& target, bool replace_target,
                                       ByteReader& source, std::uint64_t size,
                                       const ProgressCallback& progress);

    SpaceSource space_;
    std::vector<StorageFolder> storages_;
    std::string name_;
    MtpIdentity properties_;
    bool isUsbDrive_ = false;
};

// The folder GPS: "Internal Storage" at one folder, and "SD Card" at another when asked for.
class FolderConnector final : public GpsConnector {
  public:
    static constexpr std::uint64_t default_start_bytes = 2'740'000'000;

    FolderConnector(std::vector<StorageFolder> storages, bool as_drive)
        : storages(std::move(storages)), as_drive(as_drive) {}

    std::vector<StorageFolder> storages;
    std::string name = "Folder GPS";
    std::uint64_t start_bytes = default_start_bytes;
    bool as_drive = false;

    GpsResult<std::unique_ptr<GpsDevice>> open_gps() const override;
    bool is_gps_present() const override;
    GpsResult<std::string> eject_attached_gps() const override;
};

// The folder connector that TARNWICK_FOLDER, TARNWICK_AS_DRIVE and TARNWICK_CARD describe;
// none when TARNWICK_FOLDER is not set. The values are taken as paths as they stand.
std::optional<FolderConnector> folder_connector_from_environment();

// `NotConnected` unless the first storage's folder exists (links followed).
GpsResult<std::unique_ptr<FolderStorage>> open_folder_gps(const FolderConnector& connector);
GpsResult<std::string> eject_folder_gps(const FolderConnector& connector);

// Copies in 256 KiB chunks, flushes the writer at the end, and reports progress at most once
// per whole percent. Returns the bytes copied, which the caller compares with size if it must.
GpsResult<std::uint64_t> copy_with_progress(ByteReader& source, ByteWriter& writer,
                                            std::uint64_t size, const ProgressCallback& progress);

// Refuses empty, ".", "..", and names with '/', ':', '\' or a NUL character.
GpsResult<void> check_file_name(std::string_view name);

inline constexpr std::string_view part_file_ending = ".tarnwick-part";

// The name and ".tarnwick-part", the name cut between grapheme clusters as far as needed for the
// whole to fit in 255 bytes.
std::string part_file_name(std::string_view name);

// "{storage}:{relative folder}\{name}", or "{storage}:{name}" at the top.
GpsFileEntry make_file_entry(std::string_view storage, std::string_view relative_folder,
                             std::string_view name, std::uint64_t size, bool is_folder);

// The id without the prefix of its own storage's name and a colon.
std::string entry_relative_path(const GpsFileEntry& entry);

}  // namespace tarnwick::device
