/*
 * Turns a worked-out caption into the JSON card shown over the map, with its legend. The model
 * decides the figures and whether the legend is a trim's, while the caption supplies the texts and
 * lines, so both arguments must describe the same moment. Nothing is stored between calls. The
 * colours come from the header's constants, which keeps the legend in step with whatever else
 * draws with them.
 */
#include "app/panel/caption_legend.hpp"

#include <utility>

#include <fmt/format.h>

#include "app/changes/change_session.hpp"
#include "app/panel/change_sheets.hpp"
#include "app/views/json_lists.hpp"
#include "core/point_edit.hpp"
#include "core/text.hpp"

namespace tarnwick::app {

namespace {

using core::JsonValue;

JsonValue swatch(std::string_view color, std::string_view label) {
    JsonValue entry = JsonValue::object();
    entry.set("color", color);
    entry.set("label", label);
    return entry;
}

JsonValue figure_with_unit(std::string_view value, std::string_view unit) {
    JsonValue entry = JsonValue::object();
    entry.set("unit", unit);
    entry.set("value", value);
    return entry;
}

// An open change takes precedence over a point edit. With neither open the result is null, not an
// empty array.
JsonValue caption_figures(const AppModel& model, const ChosenCaption& caption,
                          const ChangeClock& clock) {
    if (model.change) {
        return json_array_of(preview_track_change(*model.change, clock).cardFigures,
                             serialize_change_figure);
    }
    if (model.point_edit) {
        // The caption of a point edit holds the edited line and its length already.
        return JsonValue(JsonValue::Array{
            figure_with_unit(format_km_figure(caption.km), "KM"),
            figure_with_unit(
                core::format_grouped_integer(static_cast<std::int64_t>(caption.line.size())),
                "POINTS")});
    }
    return JsonValue();
}

// The order of the tests matters. A trim's caption also carries a reference line, so without the
// first test it could end up with the planned-route labels at the bottom.
JsonValue caption_swatches(const AppModel& model, const ChosenCaption& caption) {
    if (model.change && model.change->kind == ChangeKind::trim) {
        return JsonValue(JsonValue::Array{swatch(described_line_color, "kept"),
                                          swatch(reference_line_color, "cut (dashed)")});
    }
    // Must come before the general test on `lines`: the other days would otherwise take palette
    // colours, and the first palette entry is the same colour as the described day.
    if (caption.day) {
        JsonValue::Array swatches{swatch(described_line_color, "this day")};
        JsonValue others = build_day_swatches(caption.lines);
        for (JsonValue& other : *others.as_array())
            swatches.push_back(std::move(other));
        return JsonValue(std::move(swatches));
    }
    if (!caption.lines.empty()) return build_line_swatches(caption.lines, 0);
    if (caption.reference.empty())
        return JsonValue(JsonValue::Array{swatch(described_line_color, "the line")});
    return JsonValue(JsonValue::Array{swatch(described_line_color, "the GPS's route"),
                                      swatch(reference_line_color, "your planned line (dashed)")});
}

}  // namespace

// Wraps round, so position 7 gives entry 2 and lines five apart share a colour.
std::string_view palette_color(std::size_t position) {
    return caption_palette[position % caption_palette.size()];
}

std::string caption_line_label(const CaptionLine& line) {
    return fmt::format("{} · {} km", core::shown_name(line.name), format_km_figure(line.km));
}

JsonValue build_day_swatches(std::span<const CaptionLine> lines) {
    JsonValue::Array swatches;
    for (const CaptionLine& line : lines)
        swatches.push_back(swatch(other_day_color, caption_line_label(line)));
    return JsonValue(std::move(swatches));
}

// `first_position` lets a list continue the colours of an earlier one: starting at 4, two lines
// get entries 4 and 0.
JsonValue build_line_swatches(std::span<const CaptionLine> lines, std::size_t first_position) {
    JsonValue::Array swatches;
    for (std::size_t i = 0; i < lines.size(); ++i)
        swatches.push_back(swatch(palette_color(first_position + i), caption_line_label(lines[i])));
    return JsonValue(std::move(swatches));
}

JsonValue build_caption_preview(const AppModel& model, const ChosenCaption& caption,
                                const ChangeClock& clock) {
    JsonValue preview = JsonValue::object();
    preview.set("title", caption.title);
    // Zero, negative and not-a-number lengths all fail this test and give an empty string, where
    // format_km_figure alone would print "0" for not a number.
    preview.set("km", caption.km > 0 ? format_km_figure(caption.km) : std::string());
    preview.set("figures", caption_figures(model, caption, clock));
    preview.set("driving", caption.driving ? JsonValue(*caption.driving) : JsonValue());
    preview.set("text", caption.text);
    preview.set("swatches", caption_swatches(model, caption));
    return preview;
}

}  // namespace tarnwick::app
