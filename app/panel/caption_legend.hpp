// The caption card over the map, the state's `preview`: the caption's title, km and texts, the
// figures of an open change or point edit, and the legend's swatches in the colours the map draws
// its lines in.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "app/model/list_rules.hpp"
#include "app/model/model.hpp"
#include "app/panel/caption.hpp"
#include "core/json.hpp"

namespace tarnwick::app {

// Lines shown together take these by their position, modulo 5.
inline constexpr std::array<std::string_view, 5> caption_palette = {"#e8501a", "#e6b021", "#2d9695",
                                                                    "#b0393b", "#5c7dd3"};
inline constexpr std::string_view described_line_color = "#e8501a";
inline constexpr std::string_view reference_line_color = "#8b5a2b";
inline constexpr std::string_view other_day_color = "#9a8c78";
inline constexpr std::string_view via_pin_color = "#201d19";

std::string_view palette_color(std::size_t position);

// "{name} · {km} km".
std::string caption_line_label(const CaptionLine& line);

core::JsonValue build_day_swatches(std::span<const CaptionLine> lines);
core::JsonValue build_line_swatches(std::span<const CaptionLine> lines, std::size_t first_position);

// {driving, figures, km, swatches, text, title}.
core::JsonValue build_caption_preview(const AppModel& model, const ChosenCaption& caption,
                                      const ChangeClock& clock = {});

}  // namespace tarnwick::app
