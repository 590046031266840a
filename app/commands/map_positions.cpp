/*
 * Has core::position_on_earth judge a latitude and longitude from the map, and logs a refusal
 * under the caller's label before passing the empty result on.
 */
#include "app/commands/map_positions.hpp"

#include <fmt/format.h>

#include "app/shell/log.hpp"

namespace tarnwick::app {

std::optional<core::Position> position_from_map(std::string_view label, double lat, double lon) {
    const std::optional<core::Position> at = core::position_on_earth(lat, lon);
    if (!at) {
        log_error(fmt::format(
            "{}: the window gave the position {}, {}, which is not on the earth; nothing changed",
            label, lat, lon));
    }
    return at;
}

}  // namespace tarnwick::app
