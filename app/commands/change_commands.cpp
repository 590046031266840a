/*
 * Passes the requests of the change sheet and the map handles to the model's track-change
 * functions, run inside change_model. Loose words and numbers are decoded before that where they
 * need it: an unknown kind ends the call there, while an unusable position still goes through
 * change_model but moves no handle. No state is kept here between calls.
 */
#include "app/commands/change_commands.hpp"

#include <span>
#include <utility>

#include "app/changes/change_session.hpp"
#include "app/commands/map_positions.hpp"
#include "app/history/track_bin.hpp"
#include "app/model/change_model.hpp"

namespace tarnwick::app {

void change_start(App& app, std::string_view kind) {
    const std::optional<ChangeKind> known = change_kind_from_word(kind);
    if (!known) return;
    change_model(app, [&](AppModel& model) { start_track_change(model, *known); });
}

void change_move(App& app, std::string_view which, double lat, double lon) {
    const std::optional<core::Position> at = position_from_map("changing tracks", lat, lon);
    change_model(app, [&](AppModel& model) {
        if (at) move_change_handle(model, which, at->lat, at->lon);
    });
}

void change_step(App& app, std::string_view which, std::int64_t by) {
    change_model(app, [&](AppModel& model) { step_change_handle(model, which, by); });
}

void change_rename(App& app, std::string name, std::optional<std::uint64_t> part) {
    change_model(app, [&](AppModel& model) { rename_change_output(model, std::move(name), part); });
}

void change_save(App& app) {
    change_model(app, [](AppModel& model) { save_track_change(model); });
}

void change_cancel(App& app) {
    change_model(app, cancel_track_change);
}

void change_trash_originals(App& app) {
    change_model(app, [](AppModel& model) {
        // The function that fills the bin is passed in, so trash_change_originals settles which
        // ids go and when, and the move runs within the same change.
        trash_change_originals(model, [](AppModel& model, std::span<const std::string> ids) {
            move_history_tracks_to_bin(model, ids);
        });
    });
}

}  // namespace tarnwick::app
