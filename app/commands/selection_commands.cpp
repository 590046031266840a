/*
 * Translates the words and row ids the window sends into item keys and lists, then hands them to
 * the selection, tick and outbox functions inside change_model. Two vocabularies are kept apart: a
 * row's kind, such as "log", and a list's word, such as "logs". Outbox rows are known by number,
 * and their ids are parsed by log_bad_row_number before use.
 */
#include "app/commands/selection_commands.hpp"

#include <cstdint>
#include <optional>

#include "app/gps_jobs/delete_items.hpp"
#include "app/model/change_model.hpp"
#include "app/model/selection.hpp"
#include "app/outbox/outbox.hpp"

namespace tarnwick::app {

namespace {

// "stage" is absent here because its key is a number; clicked_key deals with it first.
std::optional<ItemList> text_keyed_list(std::string_view kind) {
    if (kind == "planner") return ItemList::RoutePlannerRoutes;
    if (kind == "log") return ItemList::TripLogs;
    if (kind == "item") return ItemList::GpsFiles;
    if (kind == "history") return ItemList::HistoryTracks;
    return std::nullopt;
}

std::optional<ItemKey> clicked_key(std::string_view kind, std::string_view id) {
    if (kind == "stage") {
        const std::optional<std::uint64_t> number = log_bad_row_number("click", kind, id);
        if (!number) return std::nullopt;
        return ItemKey::outbox_route(*number);
    }
    if (const std::optional<ItemList> list = text_keyed_list(kind))
        return ItemKey::of_text(*list, std::string(id));
    log_unknown_kind("click", kind);
    return std::nullopt;
}

std::optional<ItemList> list_of_word(std::string_view word) {
    if (word == "stages") return ItemList::OutboxRoutes;
    if (word == "planner") return ItemList::RoutePlannerRoutes;
    if (word == "logs") return ItemList::TripLogs;
    if (word == "items") return ItemList::GpsFiles;
    if (word == "history") return ItemList::HistoryTracks;
    return std::nullopt;
}

}  // namespace

void click_row(App& app, std::string_view kind, std::string_view id, bool extend, bool range) {
    const std::optional<ItemKey> key = clicked_key(kind, id);
    if (!key) return;
    change_model(app, [&](AppModel& model) { click_item(model, *key, extend, range); });
}

void toggle_row_tick(App& app, std::string_view kind, std::string_view id) {
    // The kind is examined inside the change, so an unknown kind or a bad number still goes
    // through change_model, unlike in click_row.
    change_model(app, [&](AppModel& model) {
        if (kind == "item") return toggle_gps_file_tick(model, id);
        if (kind == "stage" || kind == "stopSet" || kind == "mapStage") {
            if (const auto number = log_bad_row_number("tick", kind, id))
                toggle_outbox_tick(model, kind, *number);
            return;
        }
        log_unknown_kind("tick", kind);
    });
}

void select_all_rows(App& app, std::string_view list) {
    const std::optional<ItemList> known = list_of_word(list);
    // No return follows the log line: change_model runs with an empty change, and the page still
    // gets its state.
    if (!known) log_unknown_kind("select all", list);
    change_model(app, [&](AppModel& model) {
        if (known) select_all_in_list(model, *known);
    });
}

void mark_gps_files(App& app, std::string_view which) {
    change_model(app, [&](AppModel& model) { tick_gps_files_by_mark(model, which); });
}

}  // namespace tarnwick::app
