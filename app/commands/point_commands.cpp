/*
 * Carries the page's point-editing requests into the model, each as a change passed to
 * change_model. A position from the map goes through position_from_map first, so the change gets
 * either a usable position or none. What a choice, move or word does to the track is decided by
 * the functions of the edit session.
 */
#include "app/commands/point_commands.hpp"

#include <optional>
#include <utility>

#include "app/changes/point_edit_session.hpp"
#include "app/commands/map_positions.hpp"
#include "app/model/change_model.hpp"

namespace tarnwick::app {

void points_start(App& app) {
    change_model(app, [](AppModel& model) { start_point_edit(model); });
}

void points_choose(App& app, std::uint64_t index, bool extend) {
    change_model(app, [&](AppModel& model) { choose_edit_points(model, index, extend); });
}

void points_move(App& app, std::uint64_t index, double lat, double lon) {
    // Without a position change_model still runs, with nothing to do, so the page gets its state
    // back.
    const std::optional<core::Position> at = position_from_map("editing points", lat, lon);
    change_model(app, [&](AppModel& model) {
        if (at) move_edit_point(model, index, at->lat, at->lon);
    });
}

void points_add(App& app, std::uint64_t after, double lat, double lon) {
    const std::optional<core::Position> at = position_from_map("editing points", lat, lon);
    change_model(app, [&](AppModel& model) {
        if (at) add_edit_point(model, after, at->lat, at->lon);
    });
}

void points_rename(App& app, std::string name) {
    change_model(app, [&](AppModel& model) { rename_point_edit(model, std::move(name)); });
}

void points_do(App& app, std::string_view what) {
    change_model(app, [&](AppModel& model) { act_on_point_edit(model, what); });
}

}  // namespace tarnwick::app
