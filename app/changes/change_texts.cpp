#include "app/changes/change_texts.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/selection.hpp"
#include "app/view_lists.hpp"
#include "core/history_store.hpp"
#include "core/store_file.hpp"
#include "core/text.hpp"
#include "core/track_edit.hpp"

namespace tarnwick::app {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool are_digits(std::string_view text, std::size_t first, std::size_t last) {
    for (std::size_t at = first; at <= last; ++at) {
        if (!is_digit(text[at])) return false;
    }
    return true;
}

std::string local_clock(core::UtcTime time, const core::TimeZone& zone) {
    const auto milliseconds =
        std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
    auto text = core::format_local_time(milliseconds, "%H:%M", zone);
    return text ? std::move(*text) : std::string("--:--");
}

}  // namespace

std::vector<core::HistoryEntry> chosen_history_tracks(const AppModel& model) {
    const auto keys = list_item_keys(model, ItemList::HistoryTracks);
    std::vector<core::HistoryEntry> chosen;
    for (const ItemKey& key : keep_selected_keys(model, keys)) {
        const auto& entries = model.history.index.entries;
        const auto entry = std::ranges::find(entries, key.text, &core::HistoryEntry::id);
        if (entry != entries.end()) chosen.push_back(*entry);
    }
    return chosen;
}

std::expected<std::vector<std::uint8_t>, std::string> read_history_track_bytes(
    const core::HistoryStore& store, const core::HistoryEntry& entry) {
    const auto path = core::history_track_path(store, entry);
    // The index is a file anyone can edit: its names never reach outside the folder.
    if (!path) return std::unexpected(std::string("it is not a track file of the history folder"));
    auto bytes = core::read_file_bytes(*path);
    if (!bytes) return std::unexpected(std::move(bytes.error().text));
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::string history_track_title(const core::HistoryEntry& entry, const ChangeClock& clock) {
    return format_weekday_date_time(entry, clock.now(), clock.zone);
}

namespace change_texts {

bool is_generic_track_name(std::string_view name) {
    const std::string lower = core::unicode_lower_case(name);
    const std::string_view text = lower;
    static constexpr std::array<std::string_view, 5> log_names = {
        "track", "trip log", "active log", "current track", "aktuelles tracklog"};
    if (std::ranges::find(log_names, text) != log_names.end()) return true;
    // "jan-05-24 103211": three letters, two digits twice, six digits.
    if (text.size() == 16 &&
        std::all_of(text.begin(), text.begin() + 3, [](char c) { return c >= 'a' && c <= 'z'; })) {
        if (text[3] == '-' && text[6] == '-' && text[9] == ' ' && are_digits(text, 4, 5) &&
            are_digits(text, 7, 8) && are_digits(text, 10, 15)) {
            return true;
        }
    }
    // A date and time written year first.
    return text.size() >= 16 && are_digits(text, 0, 3) && text[4] == '-' && text[7] == '-' &&
           (text[10] == ' ' || text[10] == 't');
}

std::string format_track_time_span(const core::HistoryEntry& entry, const core::TimeZone& zone) {
    std::vector<std::string> parts;
    parts.push_back(
        fmt::format("{}\u2013{}", local_clock(entry.start, zone), local_clock(entry.end, zone)));
    parts.push_back(core::duration_text(core::history_entry_duration_seconds(entry)));
    const auto [long_enough, speed] = core::history_entry_average_speed(entry);
    if (long_enough) parts.push_back(fmt::format("{:.1f} km/h", speed));
    if (!is_generic_track_name(entry.name)) parts.push_back(entry.name);
    return fmt::format("{}", fmt::join(parts, " \u00b7 "));
}

}  // namespace change_texts

}  // namespace tarnwick::app
