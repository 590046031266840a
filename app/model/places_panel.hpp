// The saved places as the model holds them: the list mirrored in places.json, and what lives only
// for the run (the open place, the one place PUT BACK can restore, the ticks and the list's flags).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/places_store.hpp"

namespace tarnwick::app {

struct PlacesPanel {
    core::PlacesStore store;
    // In the order they were added; new and put-back places go to the end.
    std::vector<core::Place> places;
    std::optional<std::string> open_place;
    std::optional<core::Place> last_deleted;
    std::set<std::string, std::less<>> ticked;
    // The PLAN tab shows the places instead of the trips.
    bool shown = false;
    // The next click on the map makes a place.
    bool waiting = false;
    // The kind picker of the open place is open.
    bool picking = false;
};

// Empty, over places.json in the data folder; start-up reads the file into it.
inline PlacesPanel new_places_store(const std::filesystem::path& data_folder) {
    PlacesPanel panel;
    panel.store.path = data_folder / "places.json";
    return panel;
}

}  // namespace tarnwick::app
