// What the views pick from the chosen items: the ones the graph band has a series for, their
// caption lines, and the history tracks a SAVE AS GPX writes out. Callers hold the model lock.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "app/model/list_rules.hpp"
#include "app/model/model.hpp"
#include "app/model/selection.hpp"
#include "core/date_time.hpp"
#include "core/history.hpp"
#include "core/track_texts.hpp"

namespace tarnwick::app {

// Whether the graph band holds a series of the item, filled by the graph's refresh.
using HasGraphSeries = std::function<bool(const ItemKey& key)>;
// The caption line of a chosen item, none for an item the caption does not describe.
using DescribeItemForCaption = std::function<std::optional<CaptionLine>(const ItemKey& key)>;

// The chosen items the graph has a series for, in order.
std::vector<ItemKey> collect_cached_entries_for_keys(std::span<const ItemKey> keys,
                                                     const HasGraphSeries& has_series);
std::vector<CaptionLine> collect_caption_item_lines(std::span<const ItemKey> keys,
                                                    const DescribeItemForCaption& describe);

// The start in local time as "Mon 3 Jun, 14:05", with the year after the month when it is not
// the year of `now`.
std::string format_weekday_date_time(const core::HistoryEntry& entry, core::UtcTime now,
                                     const core::TimeZone& zone);

// The track's file, named by its start as `format_weekday_date_time` writes it; none, logged,
// when the file cannot be read or the entry names no track file of the history folder.
std::optional<NamedText> read_history_track_for_saving(
    const AppModel& model, const core::HistoryEntry& entry,
    core::UtcTime now = std::chrono::system_clock::now(),
    const core::TimeZone& zone = core::TimeZone::local());

}  // namespace tarnwick::app
