/*
 * Builds the JSON for the side sheets of a track change and of a point edit, and the map layer
 * that goes with the point edit. The wording and figures come from the core and change-session
 * functions; the code here arranges them under fixed keys and turns absent values into null. The
 * three builders at the end read the model without changing it and give null when they have
 * nothing to show. The serializers above them are shared, so a renamed key affects every reader of
 * that object.
 */
#include "app/panel/change_sheets.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/changes/change_session.hpp"
#include "app/panel/view_records.hpp"
#include "app/planner/plan_view.hpp"
#include "app/views/json_lists.hpp"
#include "core/point_edit.hpp"

namespace tarnwick::app {

using core::JsonValue;

namespace {

JsonValue optional_text(const std::optional<std::string>& text) {
    return text ? JsonValue(*text) : JsonValue();
}

// Nests the card under a single "done" key. The sheet of an open change has no such key, so its
// presence tells the two shapes apart.
JsonValue change_done_view(const ChangeDone& done) {
    JsonValue card = JsonValue::object();
    card.set("title", done.title);
    card.set("text", done.text);
    card.set("action", done.button_title);
    JsonValue change = JsonValue::object();
    change.set("done", std::move(card));
    return change;
}

}  // namespace

JsonValue serialize_change_row(const core::ChangeRow& row) {
    JsonValue object = JsonValue::object();
    object.set("tag", row.tag);
    object.set("title", row.title);
    object.set("text", row.text);
    object.set("km", row.km);
    object.set("cut", row.cut);
    return object;
}

JsonValue serialize_change_tag(const core::ChangeTag& tag) {
    JsonValue object = JsonValue::object();
    object.set("title", tag.title);
    object.set("text", tag.text);
    // JSON has no way to write NaN or infinity, so a coordinate that is not finite goes out as
    // null.
    object.set("lat", finite_or_null(tag.lat));
    object.set("lon", finite_or_null(tag.lon));
    return object;
}

JsonValue serialize_change_figure(const core::ChangeFigure& figure) {
    JsonValue object = JsonValue::object();
    object.set("value", figure.value);
    object.set("unit", figure.unit);
    return object;
}

// The keys repeat the field names, camel case included. `problem` becomes a two-element array of
// its first and second parts, or null when there is none, so a reader must test for null before
// indexing.
JsonValue serialize_change_words(const core::ChangeWords& words) {
    JsonValue object = JsonValue::object();
    object.set("band", words.band);
    object.set("bandRight", words.bandRight);
    object.set("rows", json_array_of(words.rows, serialize_change_row));
    object.set("breaks", JsonValue::Array(words.breaks.begin(), words.breaks.end()));
    object.set("figures", json_array_of(words.figures, serialize_change_figure));
    object.set("strip", words.strip);
    object.set("stripText", words.stripText);
    object.set("tags", json_array_of(words.tags, serialize_change_tag));
    object.set("cardTitle", words.cardTitle);
    object.set("cardFigures", json_array_of(words.cardFigures, serialize_change_figure));
    object.set("cardText", words.cardText);
    object.set("button", words.button);
    object.set("beside", words.beside);
    object.set("problem", words.problem ? JsonValue(JsonValue::Array{words.problem->first,
                                                                     words.problem->second})
                                        : JsonValue());
    return object;
}

// Matches the exact, case-sensitive wording of a tag's title, so rewording a title elsewhere
// without changing it here silently turns its handle into null. The returned views point at string
// literals and stay valid after the title is gone.
std::optional<std::string_view> change_handle_of_title(std::string_view title) {
    if (title == "START") return "start";
    if (title == "END") return "end";
    if (title == "CUT HERE") return "cut";
    return std::nullopt;
}

// Keeps the order of `tags` and drops none: a tag whose title names no handle still appears, with
// `handle` null.
JsonValue build_change_handle_tags(std::span<const core::ChangeTag> tags) {
    JsonValue::Array list;
    list.reserve(tags.size());
    for (const core::ChangeTag& tag : tags) {
        JsonValue object = JsonValue::object();
        // Latitude is passed first, although the helper's name puts longitude first. Swapping the
        // two would still compile.
        object.set("coord", lon_lat_json(tag.lat, tag.lon));
        object.set("title", tag.title);
        object.set("text", tag.text);
        const auto handle = change_handle_of_title(tag.title);
        object.set("handle", handle ? JsonValue(*handle) : JsonValue());
        list.push_back(std::move(object));
    }
    return JsonValue(std::move(list));
}

// An open change hides the card of a finished one, which shows only while `change` is empty. If
// both are empty the result is null.
JsonValue build_change_sheet_view(const AppModel& model, const ChangeClock& clock) {
    if (!model.change)
        return model.change_done ? change_done_view(*model.change_done) : JsonValue();
    const ChangeSession& session = *model.change;
    // Worked out once and used for both `words` and `tags`. The caption card makes its own call to
    // the same function for its figures, so both need the same clock if date-dependent wording is
    // to agree.
    const core::ChangeWords words = preview_track_change(session, clock);
    JsonValue sheet = JsonValue::object();
    sheet.set("kind", change_kind_word(session.kind));
    sheet.set("words", serialize_change_words(words));
    sheet.set("name", session.name);
    sheet.set("names", JsonValue::Array{session.part_names[0], session.part_names[1]});
    sheet.set("failed", optional_text(session.failed));
    // These are the same tags as inside `words`, in another shape: one `coord` value instead of
    // separate `lat` and `lon`, plus the handle.
    sheet.set("tags", build_change_handle_tags(words.tags));
    return sheet;
}

JsonValue build_point_editor_sheet_view(const AppModel& model, const ChangeClock& clock) {
    if (!model.point_edit) return JsonValue();
    const PointEditSession& session = *model.point_edit;
    // The sheet reads only the titles, the list of changes and the undo and redo flags, so it asks
    // the editor to leave the rows out. Code added here that needs per-point data must drop that
    // argument, as the map layer does.
    const core::PointEditorView view =
        core::describe_point_editor(session.editor, core::PointEditorRowsWanted::no);
    JsonValue sheet = JsonValue::object();
    sheet.set("band", view.band_title);
    sheet.set("bandRight", view.count_text);
    JsonValue::Array changes;
    changes.reserve(view.changes.size());
    for (const auto& [label, detail] : view.changes) {
        JsonValue change = JsonValue::object();
        change.set("text", label);
        change.set("detail", detail);
        changes.push_back(std::move(change));
    }
    sheet.set("changes", std::move(changes));
    sheet.set("canUndo", view.can_undo);
    sheet.set("canRedo", view.can_redo);
    // Stays null unless a run of points is chosen, so the key is present either way.
    JsonValue chosen;
    if (session.chosen) {
        const auto [first, last] = *session.chosen;
        const auto [title, text] =
            core::describe_chosen_point_run(session.editor, first, last, clock.zone);
        chosen = JsonValue::object();
        chosen.set("title", title);
        chosen.set("text", text);
        // Both ends belong to the run, hence the added one: points 3 to 7 count as 5, and a single
        // point, with first equal to last, as 1. This relies on first not being greater than last.
        chosen.set("count", static_cast<std::uint64_t>(last - first + 1));
    }
    sheet.set("chosen", std::move(chosen));
    sheet.set("name", session.name);
    sheet.set("leaving", session.leaving);
    sheet.set("failed", optional_text(session.failed));
    sheet.set("changeCount", static_cast<std::uint64_t>(view.changes.size()));
    return sheet;
}

// `points` and `words` are parallel arrays: entry i of each describes the same point, and the
// indexes in `changed` and `chosen` count from zero into them. Filtering or reordering one array
// alone would attach texts and marks to the wrong points.
JsonValue build_point_editor_map_layer(const AppModel& model, const ChangeClock& clock) {
    if (!model.point_edit) return JsonValue();
    const PointEditSession& session = *model.point_edit;
    const core::PointEditorView view = core::describe_point_editor(session.editor);
    JsonValue::Array points;
    JsonValue::Array words;
    points.reserve(view.points.size());
    words.reserve(view.points.size());
    for (std::size_t index = 0; index < view.points.size(); ++index) {
        points.push_back(lon_lat_json(view.points[index].lat, view.points[index].lon));
        // Runs once for each point of the track, so the cost of this layer grows with the track's
        // length. The pair is deliberately not const, because the moves on the next line would
        // otherwise become copies.
        auto [title, text] = core::describe_edited_point(session.editor, index, clock.zone);
        words.emplace_back(JsonValue::Array{std::move(title), std::move(text)});
    }
    JsonValue::Array changed;
    changed.reserve(view.changed.size());
    for (const std::size_t index : view.changed)
        changed.emplace_back(static_cast<std::uint64_t>(index));
    JsonValue layer = JsonValue::object();
    layer.set("points", std::move(points));
    layer.set("words", std::move(words));
    layer.set("changed", std::move(changed));
    if (session.chosen) {
        const auto [first, last] = *session.chosen;
        // An inclusive pair of first and last index, not a start and a length.
        layer.set("chosen", JsonValue::Array{static_cast<std::uint64_t>(first),
                                             static_cast<std::uint64_t>(last)});
        layer.set("chosenTitle",
                  core::describe_chosen_point_run(session.editor, first, last, clock.zone).first);
    } else {
        // Both keys are set to null together, so the layer has the same keys whether or not a run
        // is chosen.
        layer.set("chosen", JsonValue());
        layer.set("chosenTitle", JsonValue());
    }
    return layer;
}

}  // namespace tarnwick::app
