// EDIT POINTS on one history track: the session the sheet and the map show, its chosen run of
// points, the question before leaving with unsaved changes, and the save as a new history track
// beside the original. Every call runs under the model lock; all but the start do nothing while
// no session is open.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/changes/change_texts.hpp"
#include "app/model/change_records.hpp"
#include "app/model/model.hpp"

namespace tarnwick::app {

// Opens a session on the one chosen history track.
void start_point_edit(AppModel& model, const ChangeClock& clock = {});
// `extend`: Shift held, which stretches the run from the anchor.
void choose_edit_points(AppModel& model, std::size_t index, bool extend);
void move_edit_point(AppModel& model, std::size_t index, double lat, double lon);
void add_edit_point(AppModel& model, std::size_t after, double lat, double lon);
void rename_point_edit(AppModel& model, std::string name);
// "undo", "redo", "delete", "clear", "keep", "save", "cancel" or "leave".
void act_on_point_edit(AppModel& model, std::string_view what, const ChangeClock& clock = {});
void save_point_edit(AppModel& model, const ChangeClock& clock = {});

}  // namespace tarnwick::app
