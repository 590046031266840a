/*
 * Derives the wording for the map folder from the storages last put in the model and the chosen
 * destination.
 */
#include "app/panel/gps_map_folder.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tarnwick::app {

bool has_garmin_map_folder(const AppModel& model) {
    return std::ranges::any_of(model.storages, [](const StorageSummary& storage) {
        return storage.is_default && storage.maps_in &&
               device::equal_ignoring_ascii_case(*storage.maps_in, "garmin");
    });
}

std::string describe_gps_map_folder(const AppModel& model) {
    // A chosen destination that is not in the list does not fall back to the main storage.
    const auto storage = std::ranges::find_if(model.storages, [&](const StorageSummary& s) {
        return model.destination ? s.id == *model.destination : s.is_default;
    });
    if (storage == model.storages.end()) return "the Map folder";
    // The storage's own folder comes first, spelled as stored. A card without one follows the main
    // storage: "Garmin" if that uses it, else "Map".
    const std::string folder = storage->maps_in               ? *storage->maps_in
                               : has_garmin_map_folder(model) ? "Garmin"
                                                              : "Map";
    if (model.storages.size() < 2) return fmt::format("the {} folder", folder);
    return fmt::format("the {} folder on the {}", folder, storage->name);
}

}  // namespace tarnwick::app
