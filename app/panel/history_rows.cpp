/*
 * Turns recorded tracks into the JSON rows of the history views and formats the figures shown
 * beside them. read_history_row_context walks the view order once and notes which tracks are
 * chosen; the row builders then look up a track's choice and colour in that context by id. The
 * context holds pointers and string views into the model, so it has to be read again once the
 * model changes.
 */
#include "app/panel/history_rows.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "app/panel/view_records.hpp"
#include "app/views/view_lists.hpp"
#include "core/map_file_names.hpp"

namespace tarnwick::app {

using core::JsonValue;

std::optional<std::uint32_t> HistoryRowContext::color_slot(std::string_view id) const {
    if (!several_items_chosen) return std::nullopt;
    const auto found = chosen_places.find(id);
    if (found == chosen_places.end()) return std::nullopt;
    return found->second;
}

HistoryRowContext read_history_row_context(const AppModel& model, const LocalClock& clock) {
    HistoryRowContext context;
    context.model = &model;
    context.clock = clock;
    context.view_order = list_history_in_view_order(model, clock);
    // The count covers every list: one track chosen together with one item of another list makes
    // this true, and that track gets slot 0.
    context.several_items_chosen = model.selection.size() >= 2;
    for (const core::HistoryEntry* entry : context.view_order) {
        if (!model.selection.contains(ItemKey::of_text(ItemList::HistoryTracks, entry->id)))
            continue;
        // The place is the size before the push below, so the first chosen track gets 0 and the
        // second 1. Should an id come twice, emplace keeps its first place.
        context.chosen_places.emplace(entry->id, static_cast<std::uint32_t>(context.chosen.size()));
        context.chosen.push_back(entry);
    }
    return context;
}

std::optional<std::string_view> history_row_color(const HistoryRowContext& context,
                                                  std::string_view id) {
    // Slots past the palette start over: with five colours, slot 6 takes the colour at index 1.
    if (const auto slot = context.color_slot(id)) return line_palette[*slot % line_palette.size()];
    if (context.is_chosen(id)) return line_palette.front();
    return std::nullopt;
}

JsonValue make_history_row(const HistoryRowContext& context, const core::HistoryEntry& track,
                           HistoryRowStyle style, std::optional<std::string_view> group_id) {
    const core::TimeZone& zone = context.clock.zone;
    RowView row =
        start_row(track.id, "history", format_weekday_date_time(track, context.clock.now, zone),
                  format_track_time_span(track, zone));
    row.distance = history_km_text(track.length_km);
    row.selected = context.is_chosen(track.id);
    row.can_delete = true;
    row.can_save = true;
    row.day = format_local_time(track.start, "%-d", zone);
    const std::string_view pattern = style == HistoryRowStyle::monthYear ? "%b %Y"
                                     : style == HistoryRowStyle::month   ? "%b"
                                                                         : "%a";
    row.weekday = core::ascii_upper_case(format_local_time(track.start, pattern, zone));
    if (const auto color = history_row_color(context, track.id)) row.color = std::string(*color);
    // The row is moved away here, so its fields have to be set before; the TAKE OUT button goes on
    // the finished object.
    JsonValue object = make_row(std::move(row));
    if (group_id) {
        JsonValue args = JsonValue::object();
        args.set("group", *group_id);
        args.set("id", track.id);
        object.set("takeOut", make_button("TAKE OUT", "history_take_out", std::move(args)));
    }
    return object;
}

JsonValue::Array make_history_rows(const HistoryRowContext& context,
                                   std::span<const core::HistoryEntry* const> tracks,
                                   HistoryRowStyle style,
                                   std::optional<std::string_view> group_id) {
    JsonValue::Array rows;
    rows.reserve(tracks.size());
    for (const core::HistoryEntry* track : tracks)
        rows.push_back(make_history_row(context, *track, style, group_id));
    return rows;
}

std::string rounded_number_text(double value) {
    using Limits = std::numeric_limits<std::int64_t>;
    // NaN compares false with both limits below and would reach llround, whose result for it is
    // unspecified.
    if (std::isnan(value)) return "0";
    // 2^63 is exactly representable; everything from there up saturates.
    if (value >= 9223372036854775808.0) return fmt::format("{}", Limits::max());
    if (value <= -9223372036854775808.0) return fmt::format("{}", Limits::min());
    return fmt::format("{}", std::llround(value));
}

std::string history_km_text(double km, double border) {
    // The unrounded value decides. NaN is not below the border, so it falls through and gives "0".
    if (km < border) return fmt::format("{:.1f}", km);
    return rounded_number_text(km);
}

std::string history_hours_text(double seconds) {
    // Hours are not carried into days: 90000 seconds are 1500 minutes and give "25 H 00".
    const std::int64_t minutes = whole_minutes(seconds);
    return fmt::format("{} H {:02}", minutes / 60, minutes % 60);
}

}  // namespace tarnwick::app
