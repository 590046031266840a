// The HISTORY tab's TABLE: its column headers and its rows in table order, with the sums the
// page's totals line and its ticked line are made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "app/model/model.hpp"
#include "core/json.hpp"

namespace tarnwick::app {

struct HistoryTableRows {
    core::JsonValue::Array rows;
    double total_km = 0;
    double total_seconds = 0;
    std::size_t chosen = 0;
    double chosen_km = 0;
    double chosen_seconds = 0;
    std::uint64_t chosen_points = 0;
};

core::JsonValue::Array build_history_table_columns(const AppModel& model);
HistoryTableRows build_history_table_rows(const AppModel& model,
                                          const std::set<std::string>& chosen_ids);

}  // namespace tarnwick::app
