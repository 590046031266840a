// On a GPS that uses its files directly, one send of this program can leave several rows: a route
// cut into parts in one file, and the track to follow in a file beside it. They are folded back
// into one item; the files on the GPS stay as they are.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "app/model/gps_items.hpp"
#include "app/model/model.hpp"

namespace tarnwick::app {

// A file read with that id names this program as its GPX creator.
bool is_own_gps_file(std::span<const GpsFileRead> files_read, std::string_view file_id);
// The file of that id among the files read, or null.
const GpsFileRead* find_file_read(std::span<const GpsFileRead> files_read, std::string_view id);

// The item is the only one of its file, a track in a file of this program named after the track.
bool is_own_follow_track_item(std::span<const GpsFileItem> items,
                              std::span<const GpsFileRead> files_read, std::size_t index);

// The item is the only one of its file, a route of this program named as the track, on the same
// storage.
bool is_own_route_item_named(std::span<const GpsFileItem> items, const GpsFileItem& track,
                             std::span<const GpsFileRead> files_read, std::size_t index);

// The parts of one route joined into one item, then each follow track folded into its route as a
// companion file.
std::vector<GpsFileItem> show_own_sends_whole(std::vector<GpsFileItem> items,
                                              std::span<const GpsFileRead> files_read);

}  // namespace tarnwick::app
