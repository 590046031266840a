// The records every list of the roadbook is made of (a row, a titled run of rows, a button, a
// tab's page) and their JSON objects, whose keys the writer puts in byte order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tarnwick::app {

// One item of a list. Every key is written, a missing part as null, so the page never has to
// tell a missing key from an empty one.
struct RowView {
    std::string id;
    std::string kind;
    std::string title;
    std::string note;
    std::optional<std::string> facts;
    std::optional<std::string> tag;
    bool tag_signal = false;
    std::optional<std::string> distance;
    std::string unit = "KM";
    bool selected = false;
    bool dimmed = false;
    // None: the row has no tick box.
    std::optional<bool> ticked;
    std::optional<std::string> tick_help;
    std::optional<std::string> number;
    std::optional<std::string> glyph;
    std::optional<std::string> locked_help;
    // A ready `ButtonView` object.
    std::optional<core::JsonValue> action;
    std::optional<std::string> standing;
    bool can_rename = false;
    bool can_delete = false;
    bool can_save = false;
    std::optional<std::string> day;
    std::optional<std::string> weekday;
    std::optional<std::string> color;
};

// A row with its key, list, title and note, every other part missing.
RowView start_row(std::string id, std::string kind, std::string title, std::string note);
core::JsonValue make_row(RowView row);

// {title, command, args}; a builder that needs a question first adds `confirm`.
core::JsonValue make_button(std::string_view title, std::string_view command,
                            core::JsonValue args = core::JsonValue::object());
// {title, text, ok}, the question a button asks before it runs.
core::JsonValue make_confirm(std::string_view title, std::string_view text, std::string_view ok);

// {title, note, rows}; left open so that the page builder can add `action`, `empty`, `warning`,
// `fold` or `yearmark`.
core::JsonValue make_section(std::optional<std::string_view> title, std::string_view note,
                             core::JsonValue::Array rows);

// {title, text}, a warning box of a page or a section.
core::JsonValue make_warning(std::string_view title, std::string_view text);
// {title, body, action}, shown instead of a page's list.
core::JsonValue make_invitation(std::string_view title, std::string_view body,
                                core::JsonValue action);

// A titled run of rows, with the further parts a page may give it.
struct SectionView {
    // None: a section without a heading strip.
    std::optional<std::string> title;
    std::string note;
    core::JsonValue::Array rows;
    std::optional<core::JsonValue> action;
    std::optional<std::string> empty;
    std::optional<core::JsonValue> warning;
    std::optional<core::JsonValue> fold;
    std::optional<core::JsonValue> yearmark;
};

core::JsonValue make_section(SectionView section);

// What one tab shows. `sections` is always written, an empty array when there are none, so that
// the page can walk it whatever else the page holds.
struct PageView {
    std::optional<core::JsonValue> warning;
    std::optional<core::JsonValue> invitation;
    std::optional<std::string> quiet;
    std::optional<core::JsonValue> totals;
    std::optional<core::JsonValue> table;
    core::JsonValue::Array sections;
    std::optional<core::JsonValue::Array> list_actions;
};

// Writes the parts the page holds; a page of another tab adds its own keys to the result.
core::JsonValue make_page(PageView page);

// A position as the map reads it, [longitude, latitude], a figure that is not finite as null.
core::JsonValue lon_lat_json(double lat, double lon);

}  // namespace tarnwick::app
