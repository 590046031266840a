// The way to a Garmin and the storage interface of an opened one, the records that cross them,
// the device layer's error, and the small helpers every GPS operation shares: the natural order
// of names, the GPS's own files, byte sizes as text and the device log.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/log.hpp"

namespace tarnwick::device {

// ---------------------------------------------------------------------------------------------
// Errors

enum class GpsErrorKind { NotConnected, InUseBy, NoGpxFolder, BelongsToGps, NotEnoughSpace, Other };

// The device layer's error. `detail` is the program name (InUseBy), the file name (BelongsToGps)
// or the whole message (Other); the other kinds carry nothing.
struct GpsError {
    GpsErrorKind kind = GpsErrorKind::Other;
    std::string detail;

    static GpsError not_connected() { return {GpsErrorKind::NotConnected, {}}; }
    static GpsError in_use_by(std::string program) {
        return {GpsErrorKind::InUseBy, std::move(program)};
    }
    static GpsError no_gpx_folder() { return {GpsErrorKind::NoGpxFolder, {}}; }
    static GpsError belongs_to_gps(std::string file_name) {
        return {GpsErrorKind::BelongsToGps, std::move(file_name)};
    }
    static GpsError not_enough_space() { return {GpsErrorKind::NotEnoughSpace, {}}; }
    static GpsError other(std::string message) { return {GpsErrorKind::Other, std::move(message)}; }

    bool operator==(const GpsError&) const = default;
};

// The finished sentence shown to the user.
std::string display_gps_error(const GpsError& error);

// `Other` with the system's own text, unchanged.
GpsError gps_error_from_io(std::error_code error);

template <typename T>
using GpsResult = std::expected<T, GpsError>;

// ---------------------------------------------------------------------------------------------
// Records that cross the interfaces

struct StorageInfo {
    std::string id;
    std::string name;
    std::uint64_t free_bytes = 0;
    std::uint64_t capacity_bytes = 0;

    bool operator==(const StorageInfo&) const = default;
};

// `id` is opaque to callers and only compared for equality. On a drive `name` and `id` hold the
// file system's own bytes, which need not be UTF-8 (old devices, zips and other programs make such
// names): shown, they are read leniently; handed back, they still name the file.
struct GpsFileEntry {
    std::string id;
    std::string storage;
    std::string name;
    std::uint64_t size = 0;
    bool is_folder = false;

    bool operator==(const GpsFileEntry&) const = default;
};

// (key, value) pairs describing an opened GPS, for the log.
using MtpIdentity = std::vector<std::pair<std::string, std::string>>;

using FileBytes = std::vector<std::uint8_t>;

// Takes each buffer whole or fails; flushed once at the end of a copy.
class ByteWriter {
  public:
    virtual ~ByteWriter() = default;
    virtual GpsResult<void> write_all(std::span<const std::uint8_t> bytes) = 0;
    virtual GpsResult<void> flush() = 0;
};

// Fills part of the buffer and says how many bytes it gave; 0 at the end.
class ByteReader {
  public:
    virtual ~ByteReader() = default;
    virtual GpsResult<std::size_t> read_some(std::span<std::uint8_t> buffer) = 0;
    // Starts again at the first byte, for a write the device made the writer do twice; false
    // where the reader cannot.
    virtual bool rewind() { return false; }
};

// The fraction done, 0.0 to 1.0. An empty function means no progress is wanted.
using ProgressCallback = std::function<void(double fraction)>;

// A writer into a byte buffer in memory.
class MemoryWriter final : public ByteWriter {
  public:
    explicit MemoryWriter(FileBytes& bytes) : bytes_(bytes) {}
    GpsResult<void> write_all(std::span<const std::uint8_t> bytes) override;
    GpsResult<void> flush() override { return {}; }

  private:
    FileBytes& bytes_;
};

// A reader over bytes in memory; the caller keeps them alive.
class MemoryReader final : public ByteReader {
  public:
    explicit MemoryReader(std::span<const std::uint8_t> bytes) : whole_(bytes), bytes_(bytes) {}
    GpsResult<std::size_t> read_some(std::span<std::uint8_t> buffer) override;
    bool rewind() override {
        bytes_ = whole_;
        return true;
    }

  private:
    std::span<const std::uint8_t> whole_;
    std::span<const std::uint8_t> bytes_;
};

// ---------------------------------------------------------------------------------------------
// The two interfaces

// A file that `replace_file` put in the place of another. The old file is removed only once the
// new one is whole: `old_removal` tells how that went, and is none when the new file took the old
// one's place under its name. Over MTP, where two files may share a name, an old file of the same
// name that could not be removed is told there too.
struct FileWrittenOver {
    GpsFileEntry entry;
    std::optional<GpsResult<void>> old_removal;

    bool operator==(const FileWrittenOver&) const = default;
};

// A GPS once opened: used by the one thread that opened it, never shared.
class GpsDevice {
  public:
    virtual ~GpsDevice() = default;

    virtual std::string device_name() const = 0;
    virtual std::vector<StorageInfo> list_storages() = 0;
    virtual GpsResult<std::vector<GpsFileEntry>> list_storage_top(std::string_view storage) = 0;
    virtual GpsResult<std::vector<GpsFileEntry>> list_folder(const GpsFileEntry& folder) = 0;
    // Without a parent the folder is made at the storage's top.
    virtual GpsResult<GpsFileEntry> make_folder(std::string_view storage,
                                                const std::optional<GpsFileEntry>& parent,
                                                std::string_view name) = 0;
    // The count copied is not checked against the entry's size here.
    virtual GpsResult<std::uint64_t> read_file_into(const GpsFileEntry& file, ByteWriter& writer,
                                                    const ProgressCallback& progress) = 0;
    // `NotEnoughSpace` unless size is strictly below the storage's free bytes. A failed write
    // may leave a part-written file behind.
    virtual GpsResult<GpsFileEntry> write_file(const GpsFileEntry& folder, std::string_view name,
                                               ByteReader& source, std::uint64_t size,
                                               const ProgressCallback& progress) = 0;
    virtual GpsResult<void> delete_file(const GpsFileEntry& file) = 0;
    // Counts what this device wrote and deleted since it was opened; 0 when unknown.
    virtual std::uint64_t free_space(std::string_view storage) = 0;
    // As `free_space`, but none where it answers 0 for not knowing: a GPS pulled out, or a
    // storage that never said. A send must not take that for a full GPS.
    virtual std::optional<std::uint64_t> free_space_if_known(std::string_view storage) {
        return free_space(storage);
    }
    virtual MtpIdentity identity_properties() const = 0;
    virtual bool is_usb_drive() const = 0;
    virtual GpsResult<FileBytes> read_whole_file(const GpsFileEntry& file) = 0;

    // Writes the new bytes whole beside the old file and then puts them in its place, so the GPS
    // is never without the file. None when the backend cannot do that (a device that refuses to
    // rename) or has no room for both files at once: the caller then deletes the old file first.
    virtual std::optional<GpsResult<FileWrittenOver>> replace_file(
        const GpsFileEntry& /*folder*/, const GpsFileEntry& /*old_file*/, std::string_view /*name*/,
        ByteReader& /*source*/, std::uint64_t /*size*/, const ProgressCallback& /*progress*/) {
        return std::nullopt;
    }

    // A link on a GPS that is a folder of this computer: never a file this program wrote. A
    // device has none.
    virtual bool is_link(const GpsFileEntry& /*entry*/) const { return false; }
};

// The way to the GPS, held for the whole run and asked from several threads at once.
class GpsConnector {
  public:
    virtual ~GpsConnector() = default;

    // `NotConnected` when no GPS is there. Each call opens afresh.
    virtual GpsResult<std::unique_ptr<GpsDevice>> open_gps() const = 0;
    // Cheap enough for every 1.5 seconds; never fails.
    virtual bool is_gps_present() const = 0;
    // A text naming what was ejected, for the log and the notice.
    virtual GpsResult<std::string> eject_attached_gps() const = 0;
};

// ---------------------------------------------------------------------------------------------
// Layout and analysed storages

enum class GpsLayout { CarGps, Handheld, Watch };

// "GPX and Map at the top (car GPS)" and the others.
std::string_view display_gps_layout(GpsLayout layout);

struct GpsStorage {
    StorageInfo info;
    std::vector<GpsFileEntry> top_entries;
    std::vector<GpsFileEntry> listed_map_folders;
    std::optional<GpsFileEntry> routes_folder;
    std::optional<GpsFileEntry> map_folder;
    std::optional<GpsFileEntry> current_folder;
    std::optional<GpsFileEntry> archive_folder;
    std::optional<GpsFileEntry> courses_folder;
    std::optional<GpsFileEntry> garmin_folder;
    std::optional<GpsLayout> layout;

    bool operator==(const GpsStorage&) const = default;
};

// The identity read from GarminDevice.xml; empty texts where an element is missing.
struct GarminDeviceInfo {
    std::string description;
    std::string part_number;
    std::string software_version;
    std::string unit_id;

    bool operator==(const GarminDeviceInfo&) const = default;
};

// The opened GPS with what analysing it found. Built only by `analyse_gps_storages`; reading
// functions take it const, those that make folders change `storages`.
struct OpenedGps {
    std::filesystem::path backups_folder;
    std::unique_ptr<GpsDevice> device;
    std::vector<GpsStorage> storages;
    std::size_t default_storage = 0;
    GpsLayout layout = GpsLayout::CarGps;
};

// ---------------------------------------------------------------------------------------------
// What one read of the GPS yields

struct GpsStorageSummary {
    std::string id;
    std::string name;
    std::optional<std::string> routes_in;
    std::optional<std::string> maps_in;
    std::uint64_t free_bytes = 0;
    std::uint64_t capacity_bytes = 0;
    bool is_default = false;

    bool operator==(const GpsStorageSummary&) const = default;
};

struct GpsFileWithBytes {
    GpsFileEntry entry;
    FileBytes bytes;

    bool operator==(const GpsFileWithBytes&) const = default;
};

struct GpsContents {
    std::string gps_name;
    std::vector<GpsStorageSummary> storages;
    std::vector<GpsFileWithBytes> route_files;
    std::vector<GpsFileEntry> unread_route_files;
    std::vector<GpsFileEntry> map_files;
    std::vector<GpsFileWithBytes> archive_tracks;
    std::vector<std::string> waiting_course_ids;
    // For the window: the part files of writes cut off that stay because they hold a whole file.
    std::vector<std::string> whole_part_files_left;
    std::optional<std::string> unit_id;
    std::uint64_t free_bytes = 0;
    std::uint64_t capacity_bytes = 0;
    bool is_usb_drive = false;
    GpsLayout layout = GpsLayout::CarGps;
};

// ---------------------------------------------------------------------------------------------
// Shared helpers

std::string get_gps_name(const OpenedGps& gps);
std::vector<GpsStorage> clone_gps_storages(const OpenedGps& gps);

// " on the {}" with the storage's name when the GPS has more than one storage and one has that
// id; otherwise empty.
std::string storage_suffix(const OpenedGps& gps, std::string_view storage_id);

// The folder's files (never folders) whose lower-case name ends with the extension (".gpx"),
// in natural order of their names.
GpsResult<std::vector<GpsFileEntry>> list_files_with_extension(GpsDevice& device,
                                                               const GpsFileEntry& folder,
                                                               std::string_view extension);

// Walks a list for entries named like `name`, ignoring ASCII case only; each call of `next`
// yields the following match.
class EntryCursor {
  public:
    explicit EntryCursor(std::span<const GpsFileEntry> entries) : entries_(entries) {}
    std::optional<GpsFileEntry> next_entry_named(std::string_view name);

  private:
    std::span<const GpsFileEntry> entries_;
    std::size_t position_ = 0;
};

// A-Z folded to a-z, other bytes exact, lengths equal.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The GPS's live track log: "current.gpx" in any case.
bool is_current_gpx_entry(const GpsFileEntry& entry);
// A map of the GPS's own (gmap*.img, but not gmapsupp*): its base map and the like.
bool is_gps_own_map_entry(const GpsFileEntry& entry);
bool is_gps_own_map_name(std::string_view name);

// ---------------------------------------------------------------------------------------------
// Log

using LogSink = core::LogSink;

// The first call wins; later calls change nothing.
void install_device_log_sink(LogSink sink);
void log_device_error(std::string_view text);
void log_device_info(std::string_view text);

// A text slot for a message that is logged only when it changes.
class LastLogText {
  public:
    // True when the text differs from the one held, which it then replaces. Storing the empty
    // text re-arms the slot.
    bool replace_if_different(std::string_view text);

  private:
    std::mutex mutex_;
    std::string text_;
};

inline bool replace_if_different(LastLogText& slot, std::string_view text) {
    return slot.replace_if_different(text);
}

// ---- inside this folder only ----

namespace detail {

// `read_file_into` a buffer that refuses to grow past `most_bytes`, for files whose listed size
// may be stale: a file that grew since it was listed cannot make the read take more memory.
GpsResult<FileBytes> read_file_at_most(GpsDevice& device, const GpsFileEntry& file,
                                       std::uint64_t most_bytes);

}  // namespace detail

}  // namespace tarnwick::device
