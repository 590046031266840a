// The SAVE AS GPX sheet: how to save (one file or a file each) while it asks, and what the last
// save did once it is done. Shown only on the tab it belongs to.
#pragma once

#include "app/history/date_texts.hpp"
#include "app/model/model.hpp"
#include "core/json.hpp"

namespace tarnwick::app {

// Null while no sheet is open for the tab shown.
core::JsonValue build_gpx_save_sheet(const AppModel& model, const LocalClock& clock = LocalClock{});

}  // namespace tarnwick::app
