// The line under the picture of the computer, the cable and the GPS, and the box that tells how to
// put a watch in file mode while a Garmin is plugged in that offers no files.
#pragma once

#include "app/model/model.hpp"
#include "core/json.hpp"

namespace tarnwick::app {

// {dot, label, mood, plugged, title, trailing, watch}.
core::JsonValue build_connection_line(const AppModel& model);
// {title, lines} while the link is not identified, else null.
core::JsonValue build_file_mode_help(const AppModel& model);

}  // namespace tarnwick::app
