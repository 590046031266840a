// The sections of the HISTORY tab's views: BY DATE years and months with their folds and bars,
// GROUPS with each group's fold and the tracks in no group, LIST with a year mark at the start of
// each year.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "app/history/views.hpp"
#include "app/panel/history_rows.hpp"
#include "core/json.hpp"

namespace tarnwick::app {

// The TABLE view has no sections.
core::JsonValue::Array build_history_sections(const HistoryRowContext& context, HistoryView view);

// One bar a slot from 1 to `slots`: null without a value, else {h, on} with h the value against
// the largest (at least 0.1), kept between 0.15 and 1.
core::JsonValue::Array make_fold_bars(const std::map<std::uint32_t, double>& values,
                                      std::uint32_t slots, const std::set<std::uint32_t>& on);
std::set<std::uint32_t> months_with_chosen_tracks(const HistoryRowContext& context,
                                                  const HistoryYear& year);
std::set<std::uint32_t> days_with_chosen_tracks(const HistoryRowContext& context,
                                                const HistoryMonth& month);

}  // namespace tarnwick::app
