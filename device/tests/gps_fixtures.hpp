// What the device tests share: a temporary folder that a test fills as a GPS, the trees of a car
// GPS, a handheld and a watch, and the device log as lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/gps.hpp"

namespace tarnwick::device::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

  private:
    std::filesystem::path path_;
};

// Writes the file, making its folders first.
void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);
// The names in a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

struct LogLine {
    bool is_error;
    std::string text;
    bool operator==(const LogLine&) const = default;
};

inline void PrintTo(const LogLine& line, std::ostream* out) {
    *out << (line.is_error ? "ERROR " : "") << line.text;
}

// The device log lines of the running test; the first call installs the sink that keeps them.
std::vector<LogLine>& device_log();

// Whether this very line was logged; the other form matches the text alone, error or not.
bool logged(const LogLine& line);
bool logged(std::string_view text);
int times_logged(std::string_view text);

std::span<const std::uint8_t> bytes_of(std::string_view text);
FileBytes file_bytes_of(std::string_view text);
std::string text_of(const FileBytes& bytes);

std::string garmin_device_xml(std::string_view description, std::string_view part_number,
                              std::string_view software, std::string_view unit_id);

// A car GPS: GarminDevice.xml, GPX/Current.gpx and routes, GPX/Archive, Map/gmapsupp.img.
void make_car_gps(const std::filesystem::path& top);
// A handheld: Garmin/GarminDevice.xml, Garmin/GPX with Current and Archive, maps in Garmin.
void make_handheld(const std::filesystem::path& top);
// A watch: GARMIN/GarminDevice.xml, GARMIN/NewFiles, Courses and Activity.
void make_watch(const std::filesystem::path& top);

// A real device whose chosen operations fail: listings of folders (or storage tops) by name and
// reads of files by name.
class FaultyDevice final : public GpsDevice {
  public:
    explicit FaultyDevice(std::unique_ptr<GpsDevice> inner) : inner_(std::move(inner)) {}

    std::vector<std::string> failing_listings;
    std::vector<std::string> failing_reads;
    GpsError failure = GpsError::other("the GPS stopped answering");
    // Set: every write calls it to leave what it leaves on the GPS, then fails.
    std::function<void(std::string_view name)> failed_write;

    std::string device_name() const override { return inner_->device_name(); }
    std::vector<StorageInfo> list_storages() override { return inner_->list_storages(); }
    GpsResult<std::vector<GpsFileEntry>> list_storage_top(std::string_view storage) override;
    GpsResult<std::vector<GpsFileEntry>> list_folder(const GpsFileEntry& folder) override;
    GpsResult<GpsFileEntry> make_folder(std::string_view storage,
                                        const std::optional<GpsFileEntry>& parent,
                                        std::string_view name) override {
        return inner_->make_folder(storage, parent, name);
    }
    GpsResult<std::uint64_t> read_file_into(const GpsFileEntry& file, ByteWriter& writer,
                                            const ProgressCallback& progress) override;
    GpsResult<GpsFileEntry> write_file(const GpsFileEntry& folder, std::string_view name,
                                       ByteReader& source, std::uint64_t size,
                                       const ProgressCallback& progress) override {
        if (failed_write) {
            failed_write(name);
            return std::unexpected(failure);
        }
        return inner_->write_file(folder, name, source, size, progress);
    }
    GpsResult<void> delete_file(const GpsFileEntry& file) override {
        return inner_->delete_file(file);
    }
    std::uint64_t free_space(std::string_view storage) override {
        return inner_->free_space(storage);
    }
    std::optional<std::uint64_t> free_space_if_known(std::string_view storage) override {
        return inner_->free_space_if_known(storage);
    }
    MtpIdentity identity_properties() const override { return inner_->identity_properties(); }
    bool is_usb_drive() const override { return inner_->is_usb_drive(); }
    bool is_link(const GpsFileEntry& entry) const override { return inner_->is_link(entry); }
    GpsResult<FileBytes> read_whole_file(const GpsFileEntry& file) override;

  private:
    bool fails(const std::vector<std::string>& names, std::string_view name) const;
    std::unique_ptr<GpsDevice> inner_;
};

// The folder GPS over these storages, as a connector opens it.
std::unique_ptr<GpsDevice> open_folder_device(
    std::vector<std::pair<std::string, std::filesystem::path>> storages, bool as_drive = false);

// The folder GPS as a USB drive whose disk answers its free space while the first storage's
// folder is there, and nothing once it is gone, as a drive pulled out.
std::unique_ptr<GpsDevice> open_volume_drive(
    std::vector<std::pair<std::string, std::filesystem::path>> storages);

std::vector<std::string> names_of(const std::vector<GpsFileEntry>& entries);

// The device analysed with backups in "/backups"; throws what went wrong.
OpenedGps analyse(std::unique_ptr<GpsDevice> device);

}  // namespace tarnwick::device::testing
