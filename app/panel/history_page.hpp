// The HISTORY tab: the recorded tracks kept in the history folder, and its footer.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "app/history/date_texts.hpp"
#include "app/history/views.hpp"
#include "app/model/model.hpp"
#include "app/panel/history_rows.hpp"
#include "core/history.hpp"
#include "core/json.hpp"

namespace tarnwick::app {

// A push reads the view order and the chosen tracks once, for the page and its footer.
core::JsonValue build_history_page(const HistoryRowContext& context);
core::JsonValue build_history_page(const AppModel& model, const LocalClock& clock = LocalClock{});
// The footer under HISTORY: the tools for the chosen tracks.
core::JsonValue build_history_footer(const HistoryRowContext& context);
core::JsonValue build_history_footer(const AppModel& model, const LocalClock& clock = LocalClock{});

// The four views to switch between, the current one active.
core::JsonValue::Array make_history_view_choices(HistoryView current);
// One choice a group of the group sheet, in the order given, with how many of the `chosen`
// tracks each holds already.
core::JsonValue::Array make_group_choices(const std::vector<core::HistoryGroup>& groups,
                                          const std::set<std::string>& chosen_ids,
                                          std::size_t chosen);

}  // namespace tarnwick::app
