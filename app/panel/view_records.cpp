#include "app/panel/view_records.hpp"

#include <utility>

#include "app/planner/plan_view.hpp"

namespace tarnwick::app {

namespace {

using core::JsonValue;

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
    JsonValue object = JsonValue::object();
    object.set("id", std::move(row.id));
    object.set("kind", std::move(row.kind));
    object.set("title", std::move(row.title));
    object.set("note", std::move(row.note));
    object.set("facts", text_or_null(std::move(row.facts)));
    object.set("tag", text_or_null(std::move(row.tag)));
    object.set("tagSignal", row.tag_signal);
    object.set("distance", text_or_null(std::move(row.distance)));
    object.set("unit", std::move(row.unit));
    object.set("selected", row.selected);
    object.set("dimmed", row.dimmed);
    object.set("ticked", row.ticked ? JsonValue(*row.ticked) : JsonValue());
    object.set("tickHelp", text_or_null(std::move(row.tick_help)));
    object.set("number", text_or_null(std::move(row.number)));
    object.set("glyph", text_or_null(std::move(row.glyph)));
    object.set("lockedHelp", text_or_null(std::move(row.locked_help)));
    object.set("action", value_or_null(std::move(row.action)));
    object.set("standing", text_or_null(std::move(row.standing)));
    object.set("canRename", row.can_rename);
    object.set("canDelete", row.can_delete);
    object.set("canSave", row.can_save);
    object.set("day", text_or_null(std::move(row.day)));
    object.set("weekday", text_or_null(std::move(row.weekday)));
    object.set("color", text_or_null(std::move(row.color)));
    return object;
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

JsonValue make_section(std::optional<std::string_view> title, std::string_view note,
                       JsonValue::Array rows) {
    JsonValue object = JsonValue::object();
    object.set("title", title ? JsonValue(*title) : JsonValue());
    object.set("note", note);
    object.set("rows", std::move(rows));
    return object;
}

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

core::JsonValue lon_lat_json(double lat, double lon) {
    return core::JsonValue(core::JsonValue::Array{finite_or_null(lon), finite_or_null(lat)});
}

}  // namespace tarnwick::app
