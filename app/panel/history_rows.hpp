// The rows of the HISTORY tab's BY DATE, GROUPS and LIST views: one recorded track a row, with
// its date column and, when chosen, its colour on the map. Also the figure texts the history's
// page, sections and footer share.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/history/date_texts.hpp"
#include "app/history/views.hpp"
#include "app/model/model.hpp"
#include "core/json.hpp"

namespace tarnwick::app {

// The word under a row's day: "%a" (a month's tracks), "%b" (LIST), "%b %Y" (GROUPS).
enum class HistoryRowStyle : std::uint8_t { weekday, month, monthYear };

// What the history's page, sections and footer share in one build: the view order and the chosen
// tracks in it, each with its colour slot. Worked out once, so that a row costs no walk of the
// history. Points into the model, which must stay unchanged while the context is used.
struct HistoryRowContext {
    const AppModel* model = nullptr;
    LocalClock clock;
    HistoryEntryRefs view_order;
    // The chosen tracks in view order.
    HistoryEntryRefs chosen;
    // Each chosen track's place among `chosen`.
    std::unordered_map<std::string_view, std::uint32_t> chosen_places;
    // Two items or more are chosen, over every list: only then has a track a colour slot.
    bool several_items_chosen = false;

    bool is_chosen(std::string_view id) const { return chosen_places.contains(id); }
    // The slot `color_of_chosen_history_track` gives the track.
    std::optional<std::uint32_t> color_slot(std::string_view id) const;
};

HistoryRowContext read_history_row_context(const AppModel& model,
                                           const LocalClock& clock = LocalClock{});

// "#e8501a" … by the slot modulo 5; the first colour for a track chosen alone; none unchosen.
std::optional<std::string_view> history_row_color(const HistoryRowContext& context,
                                                  std::string_view id);

core::JsonValue make_history_row(const HistoryRowContext& context, const core::HistoryEntry& track,
                                 HistoryRowStyle style,
                                 std::optional<std::string_view> group_id = std::nullopt);
// With a group id every row offers TAKE OUT of that group.
core::JsonValue::Array make_history_rows(const HistoryRowContext& context,
                                         std::span<const core::HistoryEntry* const> tracks,
                                         HistoryRowStyle style,
                                         std::optional<std::string_view> group_id = std::nullopt);

// ---- figure texts ----

// The value rounded half away from zero, saturating at the limits of 64 bits; NaN gives 0.
std::string rounded_number_text(double value);
// One decimal below `border`, else rounded: 9.96 gives "10.0", 123.5 gives "124".
std::string history_km_text(double km, double border = 10);
// "{} H {}" of the whole minutes: "1 H 05", "0 H 45".
std::string history_hours_text(double seconds);

}  // namespace tarnwick::app
