/*
 * Turns the history's entries into table rows, sorted for the screen or written out as text.
 * Figures come from the cache when a track's file has been read, else from the entry, and both the
 * sort keys and the export cells draw on that one lookup. Sorting makes one key for each entry,
 * orders positions by those keys and answers pointers into the model's entries. The export walks
 * that same order, keeps the chosen tracks and sends header and rows through one line builder, so
 * their columns cannot drift apart.
 */
#include "app/history/table.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <vector>

#include <fmt/format.h>

#include "app/views/view_lists.hpp"
#include "core/history_store.hpp"

namespace tarnwick::app {

namespace {

// Rounds down to a whole second, also before 1970, so two times within the same second give equal
// keys and keep their history order.
std::optional<double> whole_seconds_since_1970(core::UtcTime time) {
    return static_cast<double>(
        std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count());
}

// Hours are not wrapped into days: 125 minutes give "2:05" and 1500 give "25:00". A missing
// duration gives an empty text, not "0:00".
std::string hours_and_minutes(std::optional<double> seconds) {
    if (!seconds) return {};
    const std::int64_t minutes = whole_minutes(*seconds);
    return fmt::format("{}:{:02}", minutes / 60, minutes % 60);
}

std::string local_date_time(const std::optional<core::UtcTime>& time, const LocalClock& clock) {
    return time ? format_local_time(*time, "%Y-%m-%d %H:%M", clock.zone) : std::string();
}

// {fmt} rounds the float's exact value, ties to even.
std::string decimals(std::optional<double> value, int places) {
    // For example, 2.5 with no decimals gives "2" and 3.5 gives "4".
    return value ? fmt::format("{:.{}f}", *value, places) : std::string();
}

}  // namespace

const TableColumnWords& table_column_words(TableColumn column) {
    // The enum's value is the index, so the rows of table_columns must stay in the order of the
    // TableColumn values.
    return table_columns[static_cast<std::size_t>(column)];
}

std::optional<TableColumn> parse_history_table_column(std::string_view word) {
    for (const TableColumnWords& words : table_columns) {
        if (words.key == word) return words.column;
    }
    return std::nullopt;
}

// The result is a copy, so it stays valid when the cache changes. Without cached figures, only
// what the entry carries is filled in and the other fields, such as ascent and moving time, keep
// their defaults.
core::TrackStats lookup_track_figures(const AppModel& model, const core::HistoryEntry& entry) {
    if (const auto found = model.table_figures.figures.find(entry.id);
        found != model.table_figures.figures.end()) {
        return found->second;
    }
    core::TrackStats figures;
    figures.name = entry.name;
    figures.point_count = entry.points;
    figures.length_km = entry.length_km;
    figures.duration_seconds = core::history_entry_duration_seconds(entry);
    figures.start_time = entry.start;
    figures.end_time = entry.end;
    return figures;
}

HistorySortKey make_history_sort_key(const AppModel& model, TableColumn column,
                                     const core::HistoryEntry& entry, const LocalClock& clock) {
    // These columns need only the entry, so they are answered before the figures are looked up and
    // copied.
    switch (column) {
        case TableColumn::name:
            return {std::nullopt, format_weekday_date_time(entry, clock.now, clock.zone)};
        case TableColumn::start:
            return {whole_seconds_since_1970(entry.start), {}};
        case TableColumn::end:
            return {whole_seconds_since_1970(entry.end), {}};
        default:
            break;
    }
    const core::TrackStats figures = lookup_track_figures(model, entry);
    switch (column) {
        case TableColumn::points:
            return {static_cast<double>(figures.point_count), {}};
        case TableColumn::time:
            return {figures.duration_seconds, {}};
        case TableColumn::moving:
            return {figures.moving_seconds, {}};
        case TableColumn::length:
            return {figures.length_km, {}};
        case TableColumn::ascent:
            return {figures.ascent_m, {}};
        case TableColumn::descent:
            return {figures.descent_m, {}};
        case TableColumn::speed:
            return {core::average_speed_kmh(figures), {}};
        case TableColumn::movingSpeed:
            return {core::average_moving_speed_kmh(figures), {}};
        case TableColumn::area:
            return {figures.area_km2, {}};
        default:
            return {};
    }
}

std::strong_ordering compare_history_sort_keys(const HistorySortKey& a, const HistorySortKey& b,
                                               bool ascending) {
    std::strong_ordering order = std::strong_ordering::equal;
    if (a.number && b.number) {
        // A plain comparison of doubles leaves NaN unordered, which would break the consistent
        // order the sort requires; the total order gives NaN a place too.
        order = std::strong_order(*a.number, *b.number);
    } else if (a.number || b.number) {
        // Exactly one number is missing here. Ascending, the track without a number therefore
        // comes first; descending, it comes last.
        order = a.number ? std::strong_ordering::greater : std::strong_ordering::less;
    } else {
        order = a.text.compare(b.text) <=> 0;
    }
    // Comparing 0 with the order swaps less and greater and leaves equal as it is.
    return ascending ? order : 0 <=> order;
}

HistoryEntryRefs sort_history_for_table(const AppModel& model, const LocalClock& clock) {
    const auto& entries = model.history.index.entries;
    const HistoryTableSort sort = model.table_sort;
    // Each key once, not once a comparison: the same order, far fewer date texts.
    std::vector<HistorySortKey> keys;
    keys.reserve(entries.size());
    for (const core::HistoryEntry& entry : entries)
        keys.push_back(make_history_sort_key(model, sort.column, entry, clock));
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The direction is part of the comparison. Sorting upwards and then reversing the list would
    // also reverse tracks with equal keys, which must keep their history order in both directions.
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
        return compare_history_sort_keys(keys[a], keys[b], sort.ascending) < 0;
    });
    // The pointers lead into the model's entries, so they hold only while the model lock is kept
    // and the entries are not changed.
    HistoryEntryRefs refs;
    refs.reserve(order.size());
    for (const std::size_t position : order)
        refs.push_back(&entries[position]);
    return refs;
}

void sort_history_table_by(AppModel& model, std::string_view word) {
    const auto column = parse_history_table_column(word);
    if (!column) return;
    if (*column == model.table_sort.column) {
        // From NAME ascending, a click on LENGTH gives the longest first, a second click the
        // shortest first, and a click on NAME then starts ascending again.
        model.table_sort.ascending = !model.table_sort.ascending;
    } else {
        model.table_sort = {*column, *column == TableColumn::name};
    }
}

std::string quote_csv_field(bool as_csv, std::string_view text) {
    if (!as_csv || text.find_first_of(",\"\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        // A quote inside a quoted field is written twice: 5" pipe, east becomes "5"" pipe, east"
        // with its outer quotes.
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// A figure that is missing gives an empty cell, so it can be told from a real zero.
std::string format_table_export_cell(const AppModel& model, TableColumn column,
                                     const core::HistoryEntry& entry, const LocalClock& clock) {
    if (column == TableColumn::name) return format_weekday_date_time(entry, clock.now, clock.zone);
    const core::TrackStats figures = lookup_track_figures(model, entry);
    switch (column) {
        case TableColumn::points:
            return fmt::format("{}", figures.point_count);
        case TableColumn::start:
            return local_date_time(figures.start_time, clock);
        case TableColumn::end:
            return local_date_time(figures.end_time, clock);
        case TableColumn::time:
            return hours_and_minutes(figures.duration_seconds);
        case TableColumn::moving:
            return hours_and_minutes(figures.moving_seconds);
        case TableColumn::length:
            return decimals(figures.length_km, 2);
        case TableColumn::ascent:
            return decimals(figures.ascent_m, 0);
        case TableColumn::descent:
            return decimals(figures.descent_m, 0);
        case TableColumn::speed:
            return decimals(core::average_speed_kmh(figures), 1);
        case TableColumn::movingSpeed:
            return decimals(core::average_moving_speed_kmh(figures), 1);
        case TableColumn::area:
            return decimals(figures.area_km2, 2);
        default:
            return {};
    }
}

std::pair<std::string, std::size_t> build_history_table_text(const AppModel& model, bool as_csv,
                                                             const LocalClock& clock) {
    // The views point at ids held by the entries, which stay put while this function runs. A
    // selected track that the view's list does not hold is not counted, and if that leaves the set
    // empty the whole table is written.
    std::set<std::string_view> chosen;
    for (const core::HistoryEntry* entry : list_history_in_view_order(model, clock)) {
        if (model.selection.contains(ItemKey::of_text(ItemList::HistoryTracks, entry->id)))
            chosen.insert(entry->id);
    }
    const std::string_view field_separator = as_csv ? "," : "\t";
    const std::string_view line_separator = as_csv ? "\r\n" : "\n";
    std::string text;
    const auto add_line = [&](auto&& cell_of) {
        for (std::size_t i = 0; i < table_columns.size(); ++i) {
            if (i > 0) text += field_separator;
            text += quote_csv_field(as_csv, cell_of(table_columns[i]));
        }
    };
    add_line([](const TableColumnWords& words) { return std::string(words.long_name); });
    std::size_t written = 0;
    for (const core::HistoryEntry* entry : sort_history_for_table(model, clock)) {
        if (!chosen.empty() && !chosen.contains(entry->id)) continue;
        // The separator goes before each row, so nothing trails the last one until the CSV adds
        // its own ending. Two tracks give two "\n" on the clipboard and three "\r\n" in the file;
        // the count answered is 2, without the header.
        text += line_separator;
        add_line([&](const TableColumnWords& words) {
            return format_table_export_cell(model, words.column, *entry, clock);
        });
        ++written;
    }
    if (as_csv) text += line_separator;
    return {std::move(text), written};
}

}  // namespace tarnwick::app
