// The band under the map with the height (or speed) profile of what is chosen: the selected day's
// planned line on PLAN, heights read from the contour lines of the planner's map; the chosen
// routes, tracks, trip logs and recorded tracks on ON THE GPS and HISTORY. Profiles are kept per
// subject for the run, so a state push reads no file and no contour line twice.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/model/model.hpp"
#include "core/distances.hpp"
#include "core/json.hpp"
#include "core/track_profile.hpp"
#include "roads/map.hpp"

namespace tarnwick::app {

struct GraphSubject {
    std::string key;
    std::string title;
    std::string color;
    bool operator==(const GraphSubject&) const = default;
};

struct PlannedLine {
    std::string key;
    std::string title;
    std::vector<core::Position> points;
};

void toggle_graph_panel(AppModel& model);
// Whether the tab shows the band at all, whatever is chosen.
bool graph_band_applies(const AppModel& model);
std::vector<GraphSubject> list_graph_subjects(const AppModel& model);
std::optional<PlannedLine> planned_line_for_graph(const AppModel& model);
// Makes the profiles of the subjects shown that are not kept yet; under the model lock.
void refresh_graph_series(AppModel& model, const roads::DrawingMap* drawing_map);
core::JsonValue build_graph_view(const AppModel& model);
// {empty, figures, key, note, title, xMax, xTicks, yMax, yMin, yTicks}: the panel's values as they
// are, a number that is not finite as null.
core::JsonValue serialize_graph_band(const core::ProfilePanel& panel);
core::JsonValue serialize_figure_cell(const core::FigureCell& cell);
core::JsonValue serialize_key_entry(const core::PanelKeyEntry& entry);
core::JsonValue serialize_axis_tick(const core::AxisTick& tick);
core::JsonValue serialize_empty_note(const core::PanelEmpty& empty);
// After a read of the GPS: its items may have changed, the history's have not.
void drop_gps_graph_profiles(AppModel& model);
// Lets the merge of a read drop the GPS's profiles; whoever sets up the App calls it.
void connect_graph_band_to_merge(AppModel& model);

}  // namespace tarnwick::app
