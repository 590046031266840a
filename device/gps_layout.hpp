// Where a GPS keeps its files: each storage's layout (car GPS, handheld, watch) and folders, the
// main storage, and the GPS's identity from its GarminDevice.xml.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/gps.hpp"

namespace tarnwick::device {

// GarminDevice.xml is read whole and only up to this size.
inline constexpr std::uint64_t most_device_file_bytes = 4'194'304;

// Lists every storage's top, finds the main storage (the first with a routes folder) and
// analyses every other storage with the main storage's layout. Owns the device from here on.
GpsResult<OpenedGps> analyse_gps_storages(std::unique_ptr<GpsDevice> device,
                                          std::filesystem::path backups_folder);

// From the top alone: GPX makes a car GPS, then Garmin a handheld, then Map a car GPS.
std::optional<GpsLayout> guess_storage_layout(std::span<const GpsFileEntry> top);

GpsResult<GpsStorage> find_storage_folders(GpsDevice& device, const StorageInfo& info,
                                           std::vector<GpsFileEntry> top,
                                           std::optional<GpsLayout> layout, bool secondary);

// "storage \"{}\": {} free of {}; routes in {}, maps in {}; at the top: {}"
std::string describe_gps_storage(const GpsStorage& storage);

// GPX, Garmin/GPX or GARMIN/NewFiles; none without a routes folder.
std::optional<std::string> routes_folder_text(const GpsStorage& storage);

// Whether any storage has somewhere to put routes; a storage that cannot be looked at counts
// as having none.
bool has_gpx_folder(GpsDevice& device);

// Whether the folders the main storage was opened with (its Garmin and GPX folders at the top)
// are gone from it now: a drive pulled out while its mount folder stays shows that folder empty.
// A storage that cannot be listed any more counts as gone; one opened without such folders never.
bool gps_folders_vanished(const OpenedGps& gps);

// The identity, or a sentence for the log saying why it could not be read.
std::expected<GarminDeviceInfo, std::string> read_garmin_device_identity(const OpenedGps& gps);

// Searches the text for the plain tags; none without a Model element.
std::optional<GarminDeviceInfo> parse_garmin_device_info(std::string_view text);

// The trimmed text between the first <name> and the first </name> after it; empty when either
// is missing.
std::string xml_tag_text(std::string_view text, std::string_view name);

// 470 reads 4.70 and 1230 reads 12.30; anything not of three or more digits stays as it is.
std::string software_version_text(std::string_view version);

// The first folder whose name is the word in any ASCII case.
std::optional<GpsFileEntry> find_folder_named(std::span<const GpsFileEntry> entries,
                                              std::string_view word);

// The first file named GarminDevice.xml in any ASCII case.
std::optional<GpsFileEntry> find_device_file(std::span<const GpsFileEntry> entries);

}  // namespace tarnwick::device
