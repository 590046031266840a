// Where a map sent to the GPS goes, as the pages name it.
#pragma once

#include <string>

#include "app/model/model.hpp"

namespace tarnwick::app {

// A main storage of the GPS keeps its maps in a folder named "Garmin" (in any case).
bool has_garmin_map_folder(const AppModel& model);

// "the {} folder", with " on the {}" and the storage's name on a GPS of several storages; the
// storage is the chosen destination, else the main one. "the Map folder" when there is none.
std::string describe_gps_map_folder(const AppModel& model);

}  // namespace tarnwick::app
