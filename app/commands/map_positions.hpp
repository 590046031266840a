// A position the map sent with a command, made one the records may keep.
#pragma once

#include <optional>
#include <string_view>

#include "core/distances.hpp"

namespace tarnwick::app {

// The longitude brought into -180..180; none, with an error line under the label ("planning",
// "editing points"), for a latitude past a pole or a value that is not finite.
std::optional<core::Position> position_from_map(std::string_view label, double lat, double lon);

}  // namespace tarnwick::app
