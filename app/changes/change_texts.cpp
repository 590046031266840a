/*
 * Helpers shared by the change and point-edit sessions: they pick the selected entries out of the
 * history view, load a track's bytes, and format its title against the clock's present time and
 * zone.
 */
#include "app/changes/change_texts.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "app/history/views.hpp"
#include "app/views/view_lists.hpp"
#include "core/history_store.hpp"
#include "core/store_file.hpp"
#include "core/text.hpp"
#include "core/track_edit.hpp"

namespace tarnwick::app {

std::vector<core::HistoryEntry> chosen_history_tracks(const AppModel& model) {
    // Holds copies, not the view's pointers, so a session can keep its entries whatever happens to
    // the history list.
    std::vector<core::HistoryEntry> chosen;
    for (const core::HistoryEntry* entry : list_history_in_view_order(model)) {
        if (model.selection.contains(ItemKey::of_text(ItemList::HistoryTracks, entry->id)))
            chosen.push_back(*entry);
    }
    return chosen;
}

std::expected<std::vector<std::uint8_t>, std::string> read_history_track_bytes(
    const core::HistoryStore& store, const core::HistoryEntry& entry) {
    const auto path = core::history_track_path(store, entry);
    // The index is a file anyone can edit: its names never reach outside the folder.
    if (!path) return std::unexpected(std::string("it is not a track file of the history folder"));
    auto bytes = core::read_file_bytes(*path);
    // Only the error's text is passed on, ready to be set into a notice.
    if (!bytes) return std::unexpected(std::move(bytes.error().text));
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::string history_track_title(const core::HistoryEntry& entry, const ChangeClock& clock) {
    return format_weekday_date_time(entry, clock.now(), clock.zone);
}

}  // namespace tarnwick::app
