// The TABLE view behind the page: its columns, the figures of each track (read from the files when
// cached, else what the history keeps), the sort by a clicked column, and the two text exports of
// the table: CSV for a file and tab-separated text for the clipboard. Runs under the model lock
// and never reads a file.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/history/date_texts.hpp"
#include "app/history/views.hpp"
#include "app/model/history_types.hpp"
#include "app/model/model.hpp"
#include "core/track_stats.hpp"

namespace tarnwick::app {

struct TableColumnWords {
    TableColumn column;
    // The word the page sends, the column's title on screen, its header in the exports.
    std::string_view key;
    std::string_view title;
    std::string_view long_name;
    bool numeric;
};

inline constexpr std::array<TableColumnWords, table_column_count> table_columns = {{
    {TableColumn::name, "name", "NAME", "Name", false},
    {TableColumn::points, "points", "POINTS", "Points", true},
    {TableColumn::start, "start", "START", "Start", false},
    {TableColumn::end, "end", "END", "End", false},
    {TableColumn::time, "time", "TIME", "Time (h:mm)", true},
    {TableColumn::moving, "moving", "MOVING", "Moving time (h:mm)", true},
    {TableColumn::length, "length", "LENGTH", "Length (km)", true},
    {TableColumn::ascent, "ascent", "ASCENT", "Ascent (m)", true},
    {TableColumn::descent, "descent", "DESCENT", "Descent (m)", true},
    {TableColumn::speed, "speed", "KM/H", "Speed (km/h)", true},
    {TableColumn::movingSpeed, "movingSpeed", "MOVING KM/H", "Moving speed (km/h)", true},
    {TableColumn::area, "area", "AREA", "Area (sq km)", true},
}};

const TableColumnWords& table_column_words(TableColumn column);
// The key words exactly, case and all.
std::optional<TableColumn> parse_history_table_column(std::string_view word);

// The cached figures of the track, else those the history entry itself carries.
core::TrackStats lookup_track_figures(const AppModel& model, const core::HistoryEntry& entry);

// A missing number sorts below every number; the numeric columns have an empty text.
struct HistorySortKey {
    std::optional<double> number;
    std::string text;
    bool operator==(const HistorySortKey&) const = default;
};

HistorySortKey make_history_sort_key(const AppModel& model, TableColumn column,
                                     const core::HistoryEntry& entry,
                                     const LocalClock& clock = LocalClock{});
// Numbers by IEEE 754 total order, texts by bytes; descending reverses it.
std::strong_ordering compare_history_sort_keys(const HistorySortKey& a, const HistorySortKey& b,
                                               bool ascending);

// Every track in table order: stable, so equal keys keep history order.
HistoryEntryRefs sort_history_for_table(const AppModel& model,
                                        const LocalClock& clock = LocalClock{});

// The `history_sort_table` command: the same column flips the order, a new one starts ascending
// for NAME and descending for the rest. An unknown word changes nothing.
void sort_history_table_by(AppModel& model, std::string_view word);

// A CSV field is quoted when it holds a comma, a double quote or a line feed; the clipboard's
// fields never are.
std::string quote_csv_field(bool as_csv, std::string_view text);
std::string format_table_export_cell(const AppModel& model, TableColumn column,
                                     const core::HistoryEntry& entry,
                                     const LocalClock& clock = LocalClock{});

// The chosen tracks (all when none is chosen) in table order under the header line: CSV lines end
// "\r\n", the last too; clipboard lines are tab-separated and joined by "\n". With the number of
// tracks written.
std::pair<std::string, std::size_t> build_history_table_text(
    const AppModel& model, bool as_csv, const LocalClock& clock = LocalClock{});

}  // namespace tarnwick::app
