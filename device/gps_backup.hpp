// The steps every destructive operation on the GPS is made of: a copy of a file of the GPS in the
// Backups folder, on the disk, before the file is replaced or deleted; deleting; writing a new
// file and removing what a failed write left; and writing a replaced file back from its copy.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "device/file_stream.hpp"
#include "device/gps.hpp"

namespace tarnwick::device {

// A file taken off the GPS so that another could take its place, and where its copy lies.
struct ReplacedFile {
    GpsFileEntry entry;
    std::filesystem::path backup;

    bool operator==(const ReplacedFile&) const = default;
};

// The local time as "%Y%m%d-%H%M%S".
std::string backup_stamp(std::time_t when);

struct BackupFile {
    std::filesystem::path path;
    FileWriter writer;
};

struct BackupFileError {
    std::filesystem::path path;
    std::error_code error;
};

// Makes a new file "{stamp} {name}" in the folder, or "{stamp} {n} {name}" with n = 2, 3, … when
// that is taken. An existing file is never opened, so two backups can never share one file.
std::expected<BackupFile, BackupFileError> create_backup_file(const std::filesystem::path& folder,
                                                              std::string_view stamp,
                                                              std::string_view entry_name);

// The copy is on the disk (file and folder flushed) when this returns.
GpsResult<std::filesystem::path> back_up_gps_file(const OpenedGps& gps, const GpsFileEntry& entry,
                                                  const ProgressCallback& progress = {});

// The device's result, unchanged, with a log line either way.
GpsResult<void> delete_gps_file(const OpenedGps& gps, const GpsFileEntry& entry);

// One file such as a map; the GPS's own maps are refused. The result is the backup's path.
GpsResult<std::filesystem::path> back_up_and_delete_gps_file(const OpenedGps& gps,
                                                             const GpsFileEntry& entry,
                                                             const ProgressCallback& progress = {});

// In order; stops at the first failure and at Current.gpx, leaving later entries untouched.
GpsResult<void> back_up_and_delete_gps_files(const OpenedGps& gps,
                                             std::span<const GpsFileEntry> entries);

// Writes a file that is not yet in the folder; after a failed write removes a new entry of that
// name the write may have left (never Current.gpx or Temp.gpx).
GpsResult<GpsFileEntry> write_new_gps_file(const OpenedGps& gps, const GpsFileEntry& folder,
                                           std::string_view name, ByteReader& source,
                                           std::uint64_t size,
                                           const ProgressCallback& progress = {});

// Removes the part files ("….tarnwick-part") of writes that were cut off from the folders of the
// storage the program writes to (routes, courses and maps), each logged. Sent names carry a time
// stamp and never come again, so no later write of the same name would clear them. No other file
// is touched, and a folder that cannot be listed is passed over. Answers, for the window, a
// sentence for each part file that stays because it holds a whole file, the first time it is met.
std::vector<std::string> remove_part_files_left_on(const OpenedGps& gps, const GpsStorage& storage);

// Writes a replaced file back under its own name. Always an error: the context followed by what
// became of the old file.
GpsError put_back_gps_file(const OpenedGps& gps, const GpsFileEntry& folder,
                           const GpsFileEntry& old_entry, const std::filesystem::path& backup,
                           std::string_view context, const ProgressCallback& progress = {});

// ---- inside this folder only ----

namespace detail {

// The device's name for a file as one safe file name: a name from the GPS may hold '/', '\' or
// ':', or be "." or "..", and must never lead out of the Backups folder.
std::string backup_entry_name(std::string_view name);

// The log line of a file removed from the GPS, or of one that could not be.
void log_gps_file_removal(const OpenedGps& gps, const GpsFileEntry& entry,
                          const GpsResult<void>& removal);

// `Other` "Could not delete {} from the GPS: {} It is still on the GPS; a copy is in {}.": a delete
// that failed after a good backup.
GpsError could_not_delete_error(const GpsFileEntry& entry, const GpsError& error,
                                const std::filesystem::path& backup);

}  // namespace detail

}  // namespace tarnwick::device
