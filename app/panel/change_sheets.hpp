// The sheets of an open trim, split or join (`change`) and of EDIT POINTS (`points`), and what the
// map takes of them: the change handles' tags and the edited track's points (`edit` of the scene).
// Everything is built afresh from the sessions in the model, under the model lock.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "app/changes/change_texts.hpp"
#include "app/model/model.hpp"
#include "core/json.hpp"
#include "core/track_edit.hpp"

namespace tarnwick::app {

// Null with no session and no card; {done} for the card after a save; else the sheet:
// {failed, kind, name, names, tags, words}.
core::JsonValue build_change_sheet_view(const AppModel& model, const ChangeClock& clock = {});
// Null without a point-editing session.
core::JsonValue build_point_editor_sheet_view(const AppModel& model, const ChangeClock& clock = {});
// The scene's `edit`: every point of the edited track with its words; null without a session.
core::JsonValue build_point_editor_map_layer(const AppModel& model, const ChangeClock& clock = {});

// "start", "end" or "cut" for the titles START, END and CUT HERE (case included); none for a
// plain mark.
std::optional<std::string_view> change_handle_of_title(std::string_view title);
// One {coord, handle, text, title} a tag, in order; coord is [lon, lat].
core::JsonValue build_change_handle_tags(std::span<const core::ChangeTag> tags);

core::JsonValue serialize_change_words(const core::ChangeWords& words);
core::JsonValue serialize_change_row(const core::ChangeRow& row);
core::JsonValue serialize_change_tag(const core::ChangeTag& tag);
core::JsonValue serialize_change_figure(const core::ChangeFigure& figure);

}  // namespace tarnwick::app
