// The one object the page draws the panel from: the tab bar with its counts, the connection line,
// the pages of the tabs, the sheets, the footer and the notice. Built afresh at every push, under
// the model lock; it reads the model and changes nothing.
#pragma once

#include "app/model/model.hpp"
#include "core/json.hpp"

namespace tarnwick::app {

core::JsonValue build_panel_state(const AppModel& model);

// {toSend, plan, onGPS, history}: each a count as decimal text, or null to hide it.
core::JsonValue build_tab_counts(const AppModel& model);
// The settings sheet's history folder: {contents, folder, missing, moving, own, problem}.
core::JsonValue build_settings_view(const AppModel& model);
// "{n} tracks · {size}" of the history folder, or what stands in for it.
std::string history_folder_contents(const AppModel& model);
// {intro, notes} while the what's-new sheet is to be shown, else null.
core::JsonValue build_whats_new(const AppModel& model);

}  // namespace tarnwick::app
