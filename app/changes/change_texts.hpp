// What the change and point-edit sessions read of the rest of the program: the clock and zone of
// their texts, the chosen history tracks in the order the history shows them, and the titles and
// time spans of kept tracks.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/history/date_texts.hpp"
#include "app/model/model.hpp"
#include "core/date_time.hpp"
#include "core/gpx_read.hpp"
#include "core/history.hpp"
#include "core/history_store.hpp"
#include "core/track_texts.hpp"

namespace tarnwick::app {

// The wall clock a new track is kept at and the zone its texts are written in; tests pin both.
struct ChangeClock {
    std::function<core::UtcTime()> now = [] {
        return std::chrono::time_point_cast<core::UtcTime::duration>(
            std::chrono::system_clock::now());
    };
    core::TimeZone zone = core::TimeZone::local();
};

// The chosen history tracks in the history list's order.
std::vector<core::HistoryEntry> chosen_history_tracks(const AppModel& model);

// The whole file of a history track, or why it cannot be read.
std::expected<std::vector<std::uint8_t>, std::string> read_history_track_bytes(
    const core::HistoryStore& store, const core::HistoryEntry& entry);

// A GPX read with its error as the sentence the user sees.
template <typename Read>
std::expected<Read, std::string> with_error_text(std::expected<Read, core::GpxError> read) {
    if (!read) return std::unexpected(core::display_gpx_error(read.error()));
    return std::move(*read);
}

// The title of a kept track everywhere: its start as "Mon 3 Jun, 14:05", with the year outside
// the current one.
std::string history_track_title(const core::HistoryEntry& entry, const ChangeClock& clock);

}  // namespace tarnwick::app
