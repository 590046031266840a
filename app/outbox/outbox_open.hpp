// Files dropped on the window or chosen in the file dialog, opened into the TO SEND list: map
// files and map bundles are handed back for the map jobs, files the GPS cannot use as maps are
// refused, and every other file is read as GPX, its routes and tracks becoming outbox routes and
// its waypoints a stop set.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "app/model/model.hpp"

namespace tarnwick::app {

// A path set aside for a map job: a bundle folder is packed, a map file or zip file unpacked.
struct MapWork {
    std::filesystem::path path;
    bool is_bundle = false;
    bool operator==(const MapWork&) const = default;
};

// Under the model lock; reads the files from disk while holding it.
std::vector<MapWork> open_files_into_outbox(AppModel& model,
                                            std::span<const std::filesystem::path> paths);

}  // namespace tarnwick::app
