// What a read brings besides routes: a watch's FIT courses and activities turned into GPX before
// anything else looks at them, the recorded tracks of any GPS copied into the history, each
// archive file once, and the storages each GPS has shown, kept so that a missing card is told.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/settings.hpp"
#include "app/sync/gps_files.hpp"
#include "core/history_store.hpp"
#include "device/gps.hpp"

namespace tarnwick::app {

// The course files that gave a line, each carrying its GPX text in place of the FIT bytes; the
// others are logged and left out of this read.
std::vector<device::GpsFileWithBytes> read_watch_courses(
    std::vector<device::GpsFileWithBytes> files);

// The activity files that read, each carrying its GPX text (empty for an activity without
// positions). One that does not read is left out, so its archive key stays unmarked and the next
// read offers it again.
std::vector<device::GpsFileWithBytes> read_watch_activities(
    std::vector<device::GpsFileWithBytes> files, std::string_view source);

// Copies the recorded tracks of the routes folder's files written by another program and of the
// archive files into the history, then marks as read every archive file whose tracks are kept.
// Nothing happens while the history folder cannot be used, so the GPS offers the files again.
// The text for the user when some tracks could not be written.
std::optional<std::string> keep_recorded_tracks(
    core::HistoryStore& history, std::span<const GpsFileParsed> route_files,
    std::span<const device::GpsFileWithBytes> archive_files, std::string_view source,
    core::UtcTime kept);

// Notes in `storagesByGPS` which of the GPS's storages showed at this connection; the text for
// the user when a storage it used to show is missing.
std::optional<std::string> remember_gps_storages(SettingsStore& settings, std::string_view unit_id,
                                                 std::span<const std::string> shown);

}  // namespace tarnwick::app
