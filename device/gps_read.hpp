// One read of the GPS: its route and course files read whole, its maps, the recorded tracks not
// taken in before, a summary of every storage and its unit ID. Nothing on the GPS changes but for
// the part files of writes that were cut off, which every read removes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "device/gps.hpp"

namespace tarnwick::device {

// No file over this size is read into memory.
inline constexpr std::uint64_t most_gps_file_bytes = 33'554'432;

// Keys of the archive files the history has taken in already ("Track_1.gpx|2000").
using ReadBeforeSet = std::unordered_set<std::string>;

// The file's name, a vertical bar and its size in decimal.
std::string archive_file_key(const GpsFileEntry& entry);

// Not over the size limit and not in the set.
bool is_unread_archive_file(const GpsFileEntry& entry, const ReadBeforeSet& read_before);

// Without a read-before set the archive is not looked at.
GpsResult<GpsContents> read_gps_contents(const OpenedGps& gps,
                                         const std::optional<ReadBeforeSet>& read_before);

// Per storage in natural order: the routes folder's route files (.fit on a watch, else .gpx),
// a watch's Courses, and a handheld's Current.gpx.
GpsResult<std::vector<GpsFileEntry>> list_route_files(const OpenedGps& gps);
GpsResult<std::vector<GpsFileEntry>> list_archive_files(const OpenedGps& gps);
// The .img files of every storage's map folder, then of its folders listed only.
GpsResult<std::vector<GpsFileEntry>> list_map_files(const OpenedGps& gps);
// On a watch, the ids of the .fit files waiting in its routes folder; empty otherwise.
GpsResult<std::vector<std::string>> list_waiting_course_ids(const OpenedGps& gps);

}  // namespace tarnwick::device
