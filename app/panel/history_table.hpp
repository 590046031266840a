// The TABLE view of the HISTORY tab as the page draws it: the twelve column headers with the sort
// mark, one row of cell texts per track, and the sums the ticked and all-tracks lines show.
// Built under the model lock from the figures already cached; it reads no file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>

#include "app/history/date_texts.hpp"
#include "app/model/history_types.hpp"
#include "app/model/model.hpp"
#include "core/history.hpp"
#include "core/json.hpp"
#include "core/track_stats.hpp"

namespace tarnwick::app {

// The rows and, gathered in the same pass, the sums over all rows and over the chosen ones. A
// duration the figures lack counts as 0.
struct HistoryTableRows {
    core::JsonValue::Array rows;
    double total_km = 0;
    double total_seconds = 0;
    std::size_t chosen = 0;
    double chosen_km = 0;
    double chosen_seconds = 0;
    std::uint64_t chosen_points = 0;
};

// {ascending, help, key, numeric, sorted, title} for each column in order.
core::JsonValue::Array build_history_table_columns(const AppModel& model);

// {cells, color, help, id, selected} for each entry in the order given; the sums cover the rows
// whose id is in `chosen_ids`, whatever the selection says.
HistoryTableRows build_history_table_rows(const AppModel& model,
                                          std::span<const core::HistoryEntry* const> entries,
                                          const std::set<std::string>& chosen_ids,
                                          const LocalClock& clock = LocalClock{});
// The same over every track in table order.
HistoryTableRows build_history_table_rows(const AppModel& model,
                                          const std::set<std::string>& chosen_ids,
                                          const LocalClock& clock = LocalClock{});

// The twelve cell texts in column order; "–" stands for a figure the track lacks.
std::array<std::string, table_column_count> format_history_table_cells(
    const core::HistoryEntry& entry, const core::TrackStats& figures,
    const LocalClock& clock = LocalClock{});

}  // namespace tarnwick::app
