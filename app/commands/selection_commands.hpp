// Choosing rows (a plain click, Ctrl to add or take away, Shift for a run, a whole list at once)
// and ticking what an action takes: the items on TO SEND and the files on the GPS. Words the
// window sends that name no list or kind are logged and change nothing.
#pragma once

#include <string_view>

#include "app/model/app_fwd.hpp"

namespace tarnwick::app {

// An unknown kind or a bad row number is logged before the model lock and nothing is pushed.
void click_row(App& app, std::string_view kind, std::string_view id, bool extend, bool range);
// "item" ticks a file on the GPS; "stage", "stopSet" and "mapStage" an item on TO SEND by its
// row number.
void toggle_row_tick(App& app, std::string_view kind, std::string_view id);
// "stages", "planner", "logs", "items" or "history".
void select_all_rows(App& app, std::string_view list);
// "none" unticks every file on the GPS; "tracks", "leftovers" and any other word tick.
void mark_gps_files(App& app, std::string_view which);

}  // namespace tarnwick::app
