/*
 * Builds the JSON objects of a tab from plain records, from the inside out: finished rows go into
 * a section's array, finished sections into a page. A row writes all its keys and marks a missing
 * part as null, while a section or a page leaves the key of a missing optional part out. The
 * builders share no state, and those that take a record by value move its parts into the result,
 * so a caller who still needs the record passes a copy.
 */
#include "app/panel/view_records.hpp"

#include <algorithm>
#include <cassert>
#include <string_view>
#include <utility>

#include "app/planner/plan_view.hpp"

namespace tarnwick::app {

namespace {

using core::JsonValue;

// Dereferences the text only when there is one; none becomes a default JsonValue, which the page
// reads as null. An empty text is still a text and is written as "".
JsonValue text_or_null(std::optional<std::string> text) {
    return text ? JsonValue(std::move(*text)) : JsonValue();
}

JsonValue value_or_null(std::optional<JsonValue> value) {
    return value ? std::move(*value) : JsonValue();
}

}  // namespace

RowView start_row(std::string id, std::string kind, std::string title, std::string note) {
    RowView row;
    row.id = std::move(id);
    row.kind = std::move(kind);
    row.title = std::move(title);
    row.note = std::move(note);
    return row;
}

JsonValue make_row(RowView row) {
    // A list of thousands of rows makes thousands of these: the members go in already in byte
    // order of their keys, rather than each looked for among those before it.
    JsonValue::Object members;
    // One place for each of the 24 puts below, so the vector grows once; raise it along with a new
    // key.
    members.reserve(24);
    // Appends without looking for the key among those already there, so a key put twice would
    // stand in the object twice.
    const auto put = [&members](std::string_view key, JsonValue value) {
        members.emplace_back(std::string(key), std::move(value));
    };
    // Byte order puts capitals before small letters, so "tickHelp" comes before "ticked" ('H' is
    // below 'e'), and a shorter key comes before its extension, as "tag" before "tagSignal". A new
    // key has to be put at its place in that order.
    put("action", value_or_null(std::move(row.action)));
    put("canDelete", row.can_delete);
    put("canRename", row.can_rename);
    put("canSave", row.can_save);
    put("color", text_or_null(std::move(row.color)));
    put("day", text_or_null(std::move(row.day)));
    put("dimmed", row.dimmed);
    put("distance", text_or_null(std::move(row.distance)));
    put("facts", text_or_null(std::move(row.facts)));
    put("glyph", text_or_null(std::move(row.glyph)));
    put("id", std::move(row.id));
    put("kind", std::move(row.kind));
    put("lockedHelp", text_or_null(std::move(row.locked_help)));
    put("note", std::move(row.note));
    put("number", text_or_null(std::move(row.number)));
    put("selected", row.selected);
    put("standing", text_or_null(std::move(row.standing)));
    put("tag", text_or_null(std::move(row.tag)));
    put("tagSignal", row.tag_signal);
    put("tickHelp", text_or_null(std::move(row.tick_help)));
    // Three states reach the page: null for a row without a tick box, false for an empty box and
    // true for a ticked one.
    put("ticked", row.ticked ? JsonValue(*row.ticked) : JsonValue());
    put("title", std::move(row.title));
    put("unit", std::move(row.unit));
    put("weekday", text_or_null(std::move(row.weekday)));
    // Checked only in builds that keep assert. Equal neighbours count as sorted, so it catches a
    // key out of order but not one put twice.
    assert(std::ranges::is_sorted(members, {}, &JsonValue::Member::first));
    return JsonValue(std::move(members));
}

JsonValue make_button(std::string_view title, std::string_view command, JsonValue args) {
    JsonValue object = JsonValue::object();
    object.set("title", title);
    object.set("command", command);
    object.set("args", std::move(args));
    return object;
}

JsonValue make_confirm(std::string_view title, std::string_view text, std::string_view ok) {
    JsonValue object = JsonValue::object();
    object.set("title", title);
    object.set("text", text);
    object.set("ok", ok);
    return object;
}

// The title key is written even without a title, as null, which is how the page learns that the
// section has no heading strip.
JsonValue make_section(std::optional<std::string_view> title, std::string_view note,
                       JsonValue::Array rows) {
    JsonValue object = JsonValue::object();
    object.set("title", title ? JsonValue(*title) : JsonValue());
    object.set("note", note);
    object.set("rows", std::move(rows));
    return object;
}

// Hands title, note and rows to the three-argument form, then adds the parts the section holds.
// The view of the title points into `section`, which lives until this function returns.
JsonValue make_section(SectionView section) {
    JsonValue object =
        make_section(section.title ? std::optional<std::string_view>(*section.title) : std::nullopt,
                     section.note, std::move(section.rows));
    if (section.action) object.set("action", std::move(*section.action));
    if (section.empty) object.set("empty", std::move(*section.empty));
    if (section.warning) object.set("warning", std::move(*section.warning));
    if (section.fold) object.set("fold", std::move(*section.fold));
    if (section.yearmark) object.set("yearmark", std::move(*section.yearmark));
    return object;
}

JsonValue make_warning(std::string_view title, std::string_view text) {
    JsonValue object = JsonValue::object();
    object.set("title", title);
    object.set("text", text);
    return object;
}

JsonValue make_invitation(std::string_view title, std::string_view body, JsonValue action) {
    JsonValue object = JsonValue::object();
    object.set("title", title);
    object.set("body", body);
    object.set("action", std::move(action));
    return object;
}

// An absent part leaves no key at all, while `sections` is set without a condition. `page` is used
// up: its parts are moved into the object.
JsonValue make_page(PageView page) {
    JsonValue object = JsonValue::object();
    if (page.warning) object.set("warning", std::move(*page.warning));
    if (page.invitation) object.set("invitation", std::move(*page.invitation));
    if (page.quiet) object.set("quiet", std::move(*page.quiet));
    if (page.totals) object.set("totals", std::move(*page.totals));
    if (page.table) object.set("table", std::move(*page.table));
    object.set("sections", std::move(page.sections));
    if (page.list_actions) object.set("listActions", std::move(*page.list_actions));
    return object;
}

// Swaps the order of its arguments: lat 47.5 and lon 8.25 give [8.25, 47.5]. Each figure is
// checked by itself, so one may be null beside a good one.
core::JsonValue lon_lat_json(double lat, double lon) {
    return core::JsonValue(core::JsonValue::Array{finite_or_null(lon), finite_or_null(lat)});
}

}  // namespace tarnwick::app
