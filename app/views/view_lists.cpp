/*
 * Turns chosen items and history entries into what the views and the GPX export use: filtered
 * keys, caption lines, a track's title, and its title together with its bytes. The caller supplies
 * the test or the description for the items, so the two collectors need no model. Whatever cannot
 * be used is left out and the order of the rest is kept; only the reading of a track logs why.
 */
#include "app/views/view_lists.hpp"

#include <chrono>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "app/shell/log.hpp"
#include "core/history_store.hpp"
#include "core/store_file.hpp"
#include "core/track_texts.hpp"

namespace tarnwick::app {

namespace {

// Both ways a read can fail go through here, so the messages differ only in the reason.
void log_left_out_of_save(const core::HistoryEntry& entry, std::string_view reason) {
    log_error(fmt::format("saving as GPX: {} could not be read from the history: {}; left out",
                          entry.file, reason));
}

}  // namespace

std::vector<ItemKey> collect_cached_entries_for_keys(std::span<const ItemKey> keys,
                                                     const HasGraphSeries& has_series) {
    std::vector<ItemKey> kept;
    for (const ItemKey& key : keys) {
        if (has_series(key)) kept.push_back(key);
    }
    return kept;
}

std::vector<CaptionLine> collect_caption_item_lines(std::span<const ItemKey> keys,
                                                    const DescribeItemForCaption& describe) {
    std::vector<CaptionLine> lines;
    for (const ItemKey& key : keys) {
        if (auto line = describe(key)) lines.push_back(std::move(*line));
    }
    return lines;
}

std::string format_weekday_date_time(const core::HistoryEntry& entry, core::UtcTime now,
                                     const core::TimeZone& zone) {
    // Rounds down to whole milliseconds, also for times before 1970, where a plain cast would
    // round up towards zero.
    auto text = core::format_short_local_date_time(
        std::chrono::floor<std::chrono::milliseconds>(entry.start).time_since_epoch().count(),
        std::chrono::floor<std::chrono::milliseconds>(now).time_since_epoch().count(), zone, true);
    // A zone that cannot place the start still leaves the track a title.
    return text ? std::move(*text) : core::format_date_time_utc(entry.start);
}

std::optional<NamedText> read_history_track_for_saving(const AppModel& model,
                                                       const core::HistoryEntry& entry,
                                                       core::UtcTime now,
                                                       const core::TimeZone& zone) {
    // The name is checked before anything is opened, so a refused entry causes no file access.
    const auto path = core::history_track_path(model.history, entry);
    if (!path) {
        // The index is a file anyone can edit: its names never reach outside the folder.
        log_left_out_of_save(entry, "it is not a track file of the history folder");
        return std::nullopt;
    }
    auto bytes = core::read_file_bytes(*path);
    if (!bytes) {
        log_left_out_of_save(entry, bytes.error().text);
        return std::nullopt;
    }
    // The title is made only once the bytes are there, and they are moved, so a large track is not
    // copied.
    return NamedText{format_weekday_date_time(entry, now, zone), std::move(*bytes)};
}

}  // namespace tarnwick::app
