/*
 * Builds the history table as JSON: the column headers with their sort mark, and one row per track
 * along with the running sums. For each entry the row builder looks up the figures, adds them to
 * the sums, formats the cells and attaches the colour and the selected mark. The helpers above it
 * pass a lacking figure on as nullopt, and or_missing turns that into the dash at the very end.
 * Two sets of ids take part and may differ: the model's selection gives colour and mark, while
 * chosen_ids decides the chosen sums.
 */
#include "app/panel/history_table.hpp"

#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "app/history/table.hpp"
#include "app/history/views.hpp"
#include "app/views/view_lists.hpp"
#include "core/store_file.hpp"
#include "core/text.hpp"

namespace tarnwick::app {

namespace {

using core::JsonValue;

constexpr std::string_view missing_figure = "\u2013";

std::string or_missing(const std::optional<std::string>& text) {
    return text ? *text : std::string(missing_figure);
}

std::optional<std::string> local_time_text(const std::optional<core::UtcTime>& time,
                                           std::string_view pattern, const LocalClock& clock) {
    if (!time) return std::nullopt;
    return format_local_time(*time, pattern, clock.zone);
}

// "2 h 05": the page's hours are lower case here, unlike the totals' "2 H 05".
std::optional<std::string> hours_text(std::optional<double> seconds) {
    if (!seconds) return std::nullopt;
    // 7500 seconds are 125 minutes, which split into 2 hours and 5 minutes, padded to "05".
    const std::int64_t minutes = whole_minutes(*seconds);
    return fmt::format("{} h {:02}", minutes / 60, minutes % 60);
}

std::optional<std::string> metres_text(std::optional<double> metres) {
    if (!metres) return std::nullopt;
    return fmt::format("{} m", core::round_to_whole(*metres));
}

// {fmt} rounds the float's exact value, ties to even.
std::optional<std::string> one_decimal(std::optional<double> value, std::string_view unit = {}) {
    if (!value) return std::nullopt;
    return fmt::format("{:.1f}{}", *value, unit);
}

// The list is checked because the selection mixes items of every list, and a text from another
// list is no track id. The set holds views, not copies, so the selection must stay unchanged while
// it is used.
std::unordered_set<std::string_view> selected_history_ids(const AppModel& model) {
    std::unordered_set<std::string_view> ids;
    for (const ItemKey& key : model.selection) {
        if (key.list == ItemList::HistoryTracks) ids.insert(key.text);
    }
    return ids;
}

// Each chosen track's place among the chosen tracks in view order, worked out once for all rows:
// asking `color_of_chosen_history_track` row by row walks the whole view order each time. No slot
// is given while fewer than two items are chosen.
std::unordered_map<std::string_view, std::uint32_t> colour_slots(
    const AppModel& model, const std::unordered_set<std::string_view>& selected,
    const LocalClock& clock) {
    std::unordered_map<std::string_view, std::uint32_t> slots;
    // The size counts chosen items of every list, so one track beside one other item does get slot
    // 0. With no track chosen, the walk of the view order is spared.
    if (model.selection.size() < 2 || selected.empty()) return slots;
    std::uint32_t slot = 0;
    for (const core::HistoryEntry* entry : list_history_in_view_order(model, clock)) {
        // With B and D chosen among A, B, C, D, B gets 0 and D gets 1. The slot moves on only when
        // an id is new, so a repeated id keeps its first slot and leaves no gap.
        if (selected.contains(entry->id) && slots.try_emplace(entry->id, slot).second) ++slot;
    }
    return slots;
}

}  // namespace

JsonValue::Array build_history_table_columns(const AppModel& model) {
    JsonValue::Array columns;
    columns.reserve(table_columns.size());
    for (const TableColumnWords& words : table_columns) {
        JsonValue column = JsonValue::object();
        column.set("key", words.key);
        column.set("title", words.title);
        column.set("numeric", words.numeric);
        column.set("sorted", words.column == model.table_sort.column);
        // The direction is written on every column, not just the sorted one; it describes the
        // table's order only together with "sorted".
        column.set("ascending", model.table_sort.ascending);
        column.set("help", fmt::format("Sort by {}", core::ascii_lower(words.long_name)));
        columns.push_back(std::move(column));
    }
    return columns;
}

std::array<std::string, table_column_count> format_history_table_cells(
    const core::HistoryEntry& entry, const core::TrackStats& figures, const LocalClock& clock) {
    // The order has to follow table_columns, since a cell carries no key and is matched to its
    // header by place alone. A text too many fails to compile, but one too few would leave an
    // empty last cell.
    return {
        format_weekday_date_time(entry, clock.now, clock.zone),
        fmt::format("{}", figures.point_count),
        or_missing(local_time_text(figures.start_time, "%d-%m-%Y, %H:%M", clock)),
        or_missing(local_time_text(figures.end_time, "%H:%M", clock)),
        or_missing(hours_text(figures.duration_seconds)),
        or_missing(hours_text(figures.moving_seconds)),
        fmt::format("{:.1f} km", figures.length_km),
        or_missing(metres_text(figures.ascent_m)),
        or_missing(metres_text(figures.descent_m)),
        or_missing(one_decimal(core::average_speed_kmh(figures))),
        or_missing(one_decimal(core::average_moving_speed_kmh(figures))),
        or_missing(one_decimal(figures.area_km2, " sq km")),
    };
}

HistoryTableRows build_history_table_rows(const AppModel& model,
                                          std::span<const core::HistoryEntry* const> entries,
                                          const std::set<std::string>& chosen_ids,
                                          const LocalClock& clock) {
    const std::unordered_set<std::string_view> selected = selected_history_ids(model);
    // Slots follow the view order, not the order of `entries`, so sorting the table by another
    // column leaves each track its colour.
    const auto slots = colour_slots(model, selected, clock);
    HistoryTableRows table;
    table.rows.reserve(entries.size());
    for (const core::HistoryEntry* entry : entries) {
        const core::TrackStats figures = lookup_track_figures(model, *entry);
        const double seconds = figures.duration_seconds.value_or(0);
        table.total_km += figures.length_km;
        table.total_seconds += seconds;
        if (chosen_ids.contains(entry->id)) {
            ++table.chosen;
            table.chosen_km += figures.length_km;
            table.chosen_seconds += seconds;
            table.chosen_points += figures.point_count;
        }
        // The texts are moved into the cells below, so this array must not be read after that.
        auto texts = format_history_table_cells(*entry, figures, clock);
        JsonValue::Array cells(std::make_move_iterator(texts.begin()),
                               std::make_move_iterator(texts.end()));
        // Stays null for a track without a slot. That includes a track chosen alone, which
        // history_row_color would give the first palette colour.
        JsonValue colour;
        if (const auto slot = slots.find(entry->id); slot != slots.end())
            colour = JsonValue(line_palette[slot->second % line_palette.size()]);
        // Members in key order, moved in: a braced list would copy every cell.
        JsonValue::Object row;
        // Each emplace_back appends, so the order of the lines below is the order of the members;
        // a new one belongs in its alphabetical place, with the reserve raised to match.
        row.reserve(5);
        row.emplace_back("cells", std::move(cells));
        row.emplace_back("color", std::move(colour));
        // The point count here is the one stored in the history entry, while the cell shows the
        // one from the looked-up figures.
        row.emplace_back("help", fmt::format("{} points · {}", entry->points, entry->file));
        row.emplace_back("id", entry->id);
        row.emplace_back("selected", selected.contains(entry->id));
        table.rows.emplace_back(std::move(row));
    }
    return table;
}

HistoryTableRows build_history_table_rows(const AppModel& model,
                                          const std::set<std::string>& chosen_ids,
                                          const LocalClock& clock) {
    // The sorted list is a temporary that lives until the inner call has returned, which is as
    // long as the span over it is used.
    return build_history_table_rows(model, sort_history_for_table(model, clock), chosen_ids, clock);
}

}  // namespace tarnwick::app
