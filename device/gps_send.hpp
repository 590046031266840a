// Sending to the GPS: route files and courses into the routes folder of a storage, a file of the
// GPS rewritten under the same or a new name, and a map into the map folder. Whatever is replaced
// is backed up first, and put back when its replacement cannot be written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/gps.hpp"
#include "device/gps_backup.hpp"

namespace tarnwick::device {

// A finished file: its name, with its extension, used as it comes.
struct FileToSend {
    std::string name;
    FileBytes bytes;
};

// None: the default storage.
using StorageChoice = std::optional<std::string>;

// Files of the same name (ignoring ASCII case) are replaced; afterwards the superseded files
// still on the GPS are backed up and deleted, except Current.gpx and those just sent again.
GpsResult<void> send_route_files_to_gps(OpenedGps& gps, std::span<const FileToSend> files,
                                        std::span<const GpsFileEntry> superseded,
                                        const StorageChoice& storage);

// Every file written, and what of the old files stayed: once a new file is on the GPS, an old
// one that cannot be removed no longer makes the send a failure, or its files would be sent
// again beside themselves. Each kept file is a finished sentence naming it and its copy.
struct RouteFilesSent {
    std::vector<GpsFileEntry> written;
    std::vector<std::string> old_files_kept;
};

// As `send_route_files_to_gps`, but every removal is tried and its failure reported, not
// returned: an error means some file was not written.
GpsResult<RouteFilesSent> write_route_files_to_gps(OpenedGps& gps,
                                                   std::span<const FileToSend> files,
                                                   std::span<const GpsFileEntry> superseded,
                                                   const StorageChoice& storage);

// The file replaced by new bytes, under its own name or a new one.
GpsResult<void> rewrite_file_on_gps(OpenedGps& gps, const GpsFileEntry& entry,
                                    std::string_view new_name, std::span<const std::uint8_t> bytes);

// `remove_part_files_left_on` the storage a send goes to.
std::vector<std::string> remove_part_files_left(const OpenedGps& gps, const StorageChoice& storage);

// The index of the named storage (compared byte for byte), or the default storage.
GpsResult<std::size_t> find_send_storage(const OpenedGps& gps, const StorageChoice& storage);

// GPX at the top of a car GPS, Garmin/GPX on a handheld, Garmin/NewFiles on a watch; a folder
// made here is remembered in the storage for the rest of the job.
GpsResult<GpsFileEntry> find_or_make_routes_folder(OpenedGps& gps, std::size_t storage_index,
                                                   bool may_make);

GpsResult<GpsFileEntry> find_or_make_garmin_folder(OpenedGps& gps, std::size_t storage_index);

// Without a parent the folder is made at the storage's top and added to its top entries.
GpsResult<GpsFileEntry> make_gps_folder(OpenedGps& gps, std::string_view storage_id,
                                        const std::optional<GpsFileEntry>& parent,
                                        std::string_view name);

// The old file backed up, then replaced: in one step where the device can (the old file stays
// until the new one is complete), else deleted, the new one written, and the old one put back
// when that write fails.
GpsResult<GpsFileEntry> replace_gps_file_in_place(OpenedGps& gps, const GpsFileEntry& folder,
                                                  const GpsFileEntry& old_entry,
                                                  std::string_view name,
                                                  std::span<const std::uint8_t> bytes);

// Each backed up and deleted, in order; on a failure those already deleted are put back.
GpsResult<std::vector<ReplacedFile>> back_up_and_delete_old_files(
    const OpenedGps& gps, const GpsFileEntry& folder, std::span<const GpsFileEntry> entries);

// Puts each file back in order; the message grows by one sentence a file. With no files, the
// error unchanged.
GpsError put_back_gps_files(const OpenedGps& gps, const GpsFileEntry& folder,
                            std::span<const ReplacedFile> files, const GpsError& error);

// The stage of a map send ("Sending the map") and the fraction of it done.
using MapProgressCallback = std::function<void(std::string_view label, double fraction)>;

// Copies a map file of the computer into the map folder of a storage. A map of the same name is
// backed up and deleted first, and put back when the new map cannot be written.
GpsResult<void> send_map_to_gps(OpenedGps& gps, const std::filesystem::path& source,
                                std::string_view name, const StorageChoice& storage,
                                const MapProgressCallback& progress = {});

}  // namespace tarnwick::device
