// What the tests of the HISTORY tab's views share: objects as the state writes them, tracks a day
// apart, and choosing tracks by id.
#pragma once

#include <initializer_list>
#include <string>

#include <fmt/format.h>

#include "app/history/tests/history_test_support.hpp"
#include "app/model/model.hpp"
#include "core/json.hpp"

namespace tarnwick::app::testing {

// Keys in byte order, no blanks: the text the page gets.
inline std::string compact_json(const core::JsonValue& value) {
    return *core::print_json(core::order_json_keys(value), core::JsonLayout::Compact);
}

// Tracks "t{count}" down to "t1", newest first, each an hour from 10:00 UTC on the day of March
// 2025 its number names.
inline AppModel march_days(int count, double km) {
    AppModel model;
    for (int day = count; day >= 1; --day) {
        const std::string start = fmt::format("2025-03-{:02}T10:00:00Z", day);
        const std::string end = fmt::format("2025-03-{:02}T11:00:00Z", day);
        model.history.index.entries.push_back(
            history_entry(fmt::format("t{}", day), start.c_str(), end.c_str(), km));
    }
    return model;
}

inline void choose_history(AppModel& model, std::initializer_list<const char*> ids) {
    for (const char* id : ids)
        model.selection.insert(ItemKey::of_text(ItemList::HistoryTracks, id));
}

}  // namespace tarnwick::app::testing
