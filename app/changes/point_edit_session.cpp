/*
 * Edits the points of one history track and saves the result as a new one. start_point_edit puts a
 * PointEditSession into model.point_edit; choosing, moving, adding and the words of
 * act_on_point_edit then work on its editor, which holds the points and the undo steps. Point
 * indices hold only until the next edit, so each successful edit drops the chosen run. Saving or
 * leaving resets model.point_edit, and a save also leaves a card in model.change_done.
 */
#include "app/changes/point_edit_session.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "app/shell/log.hpp"
#include "core/history_changes.hpp"
#include "core/point_edit.hpp"
#include "core/text.hpp"
#include "core/track_edit.hpp"
#include "core/xml.hpp"

namespace tarnwick::app {

namespace {

// act_on_point_edit refuses a word missing from this list before it reaches the branches, so a new
// action needs an entry here and a branch there.
constexpr std::string_view point_edit_words[] = {"undo", "redo",   "delete", "clear",
                                                 "keep", "cancel", "leave",  "save"};

// After every edit that changed the points: the indices of the run no longer name the same
// points, and the question before leaving is answered by staying.
void after_edit(PointEditSession& session) {
    session.chosen.reset();
    session.anchor.reset();
    session.leaving = false;
}

// Destroys the session, so a caller's reference to it must not be used afterwards.
void end_without_saving(AppModel& model) {
    write_log_line("editing points: left without saving");
    model.point_edit.reset();
}

}  // namespace

// Works on a local session until the end: a track that can't be opened or is too short leaves
// model.point_edit as it was, though the card of an earlier save is already gone.
void start_point_edit(AppModel& model, const ChangeClock& clock) {
    const std::vector<core::HistoryEntry> chosen = chosen_history_tracks(model);
    if (chosen.size() != 1) return;
    model.change_done.reset();
    const core::HistoryEntry& entry = chosen.front();

    const auto bytes = read_history_track_bytes(model.history, entry);
    std::expected<core::PointEditor, std::string> editor =
        bytes ? with_error_text(core::open_track_for_point_edit(*bytes))
              : std::unexpected(bytes.error());
    if (!editor) {
        log_error(
            fmt::format("editing points: {} could not be opened: {}", entry.file, editor.error()));
        set_notice(model,
                   fmt::format("{} could not be opened to edit: {}",
                               history_track_title(entry, clock), editor.error()),
                   true);
        return;
    }
    const std::size_t points = editor->edit_points.size();
    if (points <= 2) {
        set_notice(model,
                   fmt::format("{} has {}, too few to edit.", history_track_title(entry, clock),
                               core::format_count(points, "point", "points")),
                   true);
        return;
    }
    write_log_line(fmt::format("editing points: {} opened ({} points)", entry.file, points));
    PointEditSession session;
    session.original = entry;
    session.editor = std::move(*editor);
    const bool generic = is_generic_track_name(entry.name);
    // A generic name gives no base, so a track called "ACTIVE LOG" becomes just "Edited", while a
    // real name is kept in front.
    session.name = core::name_derived_track(
        generic ? std::nullopt : std::optional<std::string_view>(entry.name), "edited");
    model.point_edit = std::move(session);
}

void choose_edit_points(AppModel& model, std::size_t index, bool extend) {
    if (!model.point_edit) return;
    PointEditSession& session = *model.point_edit;
    if (index >= session.editor.edit_points.size()) return;
    // The anchor stays put while the run stretches: after a plain choice of 10, extending to 12
    // gives 10 to 12, and extending to 7 then gives 7 to 10. Without an anchor, extending acts as
    // a plain choice.
    if (extend && session.anchor) {
        session.chosen =
            std::pair(std::min(index, *session.anchor), std::max(index, *session.anchor));
    } else {
        session.chosen = std::pair(index, index);
        session.anchor = index;
    }
}

void move_edit_point(AppModel& model, std::size_t index, double lat, double lon) {
    if (!model.point_edit) return;
    // The run is dropped only when the editor reports a change; a refused move leaves the choice
    // as it was.
    if (core::move_edited_point(model.point_edit->editor, index, lat, lon))
        after_edit(*model.point_edit);
}

void add_edit_point(AppModel& model, std::size_t after, double lat, double lon) {
    if (!model.point_edit) return;
    // An added point shifts the index of those behind it, so a run chosen earlier would cover
    // other points.
    if (core::add_point_after(model.point_edit->editor, after, lat, lon))
        after_edit(*model.point_edit);
}

void rename_point_edit(AppModel& model, std::string name) {
    if (model.point_edit) model.point_edit->name = std::move(name);
}

void act_on_point_edit(AppModel& model, std::string_view what, const ChangeClock& clock) {
    // A word the program does not know is logged whether or not an edit is open.
    if (std::ranges::find(point_edit_words, what) == std::end(point_edit_words)) {
        log_error(fmt::format(
            "editing points: the window asked for {}, which the app does not know", what));
        return;
    }
    if (!model.point_edit) return;
    PointEditSession& session = *model.point_edit;
    if (what == "undo") {
        if (core::undo_point_edit(session.editor)) after_edit(session);
    } else if (what == "redo") {
        if (core::redo_point_edit(session.editor)) after_edit(session);
    } else if (what == "delete") {
        // The run includes both ends: 10 to 12 removes three points. Without a chosen run nothing
        // happens.
        if (session.chosen && core::delete_chosen_points(session.editor, session.chosen->first,
                                                         session.chosen->second, clock.zone)) {
            after_edit(session);
        }
    } else if (what == "clear") {
        session.chosen.reset();
        session.anchor.reset();
    } else if (what == "keep") {
        session.leaving = false;
    } else if (what == "save") {
        // A successful save destroys the session, so `session` must not be touched after this
        // call; the same goes for the two calls that end without saving.
        save_point_edit(model, clock);
    } else if (what == "cancel") {
        // With no undo steps there is nothing to lose and the session ends at once. Otherwise the
        // question is raised: "leave" ends the session, while "keep" or a further edit takes the
        // question back.
        if (session.editor.undo_steps.empty()) {
            end_without_saving(model);
        } else {
            session.leaving = true;
        }
    } else if (what == "leave") {
        end_without_saving(model);
    }
}

void save_point_edit(AppModel& model, const ChangeClock& clock) {
    if (!model.point_edit) return;
    PointEditSession& session = *model.point_edit;
    // A view into session.name, valid until the session is reset; a blank name is saved as
    // "Edited".
    const std::string_view trimmed = core::trim_white_space(session.name);
    const std::string text =
        core::write_edited_track_gpx(session.editor, trimmed.empty() ? "Edited" : trimmed);
    const std::string sources[] = {session.original.id};
    auto kept = core::keep_derived_track(model.history, text, sources, clock.now());
    if (!kept) {
        log_error(fmt::format("editing points: not saved: {}", kept.error()));
        // The session stays open with its edits and carries the message.
        session.failed = fmt::format(
            "The new track could not be kept: {}. Nothing was saved; the original is untouched.",
            kept.error());
        return;
    }
    write_log_line(fmt::format("editing points: saved as {}", kept->file));
    // Built while the session still exists, since title and id come from its original.
    model.change_done = ChangeDone{
        "SAVED AS A NEW TRACK",
        fmt::format("The original, {}, is still here, just below.",
                    core::shown_name(history_track_title(session.original, clock))),
        "TRASH THE ORIGINAL",
        {session.original.id},
    };
    // Replaces the whole selection, so the new track alone is chosen.
    model.selection = {ItemKey::of_text(ItemList::HistoryTracks, kept->id)};
    model.point_edit.reset();
}

}  // namespace tarnwick::app
