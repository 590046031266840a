// What a read says about the files on the GPS: Current.gpx's time stamp and whether the GPS
// restarted since the last read, the file lists kept in settings.json, and each GPX file's
// routes, tracks and waypoints as items with the state the GPS left them in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/gps_items.hpp"
#include "app/model/model.hpp"
#include "app/shell/settings.hpp"
#include "core/gpx_read.hpp"
#include "device/gps.hpp"

namespace tarnwick::app {

// The text between the first "<time>" and the "</time>" after it, both within the first 4096
// bytes; none when either is missing there or the text between them is empty.
std::optional<std::string> current_gpx_stamp(std::span<const std::uint8_t> bytes);

// A GPS that restarts writes a new Current.gpx: the stamp differs from the one kept.
bool is_restarted(bool import_conclusions, const std::optional<std::string>& stamp,
                  const SettingsStore& settings);

// The strings of a setting's array; anything else reads as empty.
std::set<std::string> read_setting_name_set(const SettingsStore& settings, std::string_view key);

// The file names settings.json keeps across reads of a car GPS.
struct FileNameSets {
    std::set<std::string> waiting;
    std::set<std::string> skipped;
    std::set<std::string> imported;
};

FileNameSets read_file_name_sets(const SettingsStore& settings);

// A file read from the GPS, with its document when it reads as GPX.
struct GpsFileParsed {
    device::GpsFileEntry entry;
    device::FileBytes bytes;
    std::optional<core::GpxDocument> document;
};

// Reads each file as GPX; a file that does not is logged and kept without a document.
std::vector<GpsFileParsed> read_gps_files_as_gpx(std::vector<device::GpsFileWithBytes> files);

// The stray and banned points kept for a route's base name.
using StrayPointsOf = std::function<std::vector<core::Position>(std::string_view base_name)>;

struct FileItemsInput {
    // The Route Planner's route names, in its order.
    std::span<const std::string> planner_names;
    bool listing_only = false;
    bool import_conclusions = false;
    bool restarted = false;
    StrayPointsOf stray_points;
};

struct FileItems {
    std::vector<GpsFileItem> items;
    // Every file but Current.gpx, in order.
    std::vector<GpsFileRead> files_read;
};

// The items of every file but Current.gpx, in file order and within a file routes, tracks, then
// waypoints. Updates the skipped and imported sets as the states are concluded.
FileItems build_gps_file_items(std::span<const GpsFileParsed> files, const FileItemsInput& input,
                               FileNameSets& sets);

// Current.gpx's tracks as trip logs, each with its own GPX text when it could be taken out,
// newest first.
std::vector<TripLogItem> read_trip_logs(const core::GpxDocument& current,
                                        std::span<const std::uint8_t> current_bytes);
// One log per track, paired with the texts by position (an empty text when there are fewer).
std::vector<TripLogItem> build_trip_log_items(std::span<const core::GpxTrack> tracks,
                                              std::vector<std::string> texts);
// Newest first by the first point's time; logs without one after every timed log; stable.
void order_trip_logs(std::vector<TripLogItem>& logs);

// With import conclusions on: the stamp (when there is one) and the three lists, each without
// the names of files no longer on the GPS.
void write_file_name_settings(SettingsStore& settings, const std::optional<std::string>& stamp,
                              std::span<const GpsFileItem> items, const FileNameSets& sets);

}  // namespace tarnwick::app
