// What the user has in hand, described once for the map scene and the caption card: the track
// being changed or point-edited, the planned day, or the chosen items of one list. Worked out
// afresh under the model lock on every push and every scene; nothing is kept.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/changes/change_texts.hpp"
#include "app/model/list_rules.hpp"
#include "app/model/model.hpp"
#include "app/panel/history_rows.hpp"
#include "app/panel/line_thinning.hpp"
#include "core/distances.hpp"
#include "core/gpx_read.hpp"
#include "core/json.hpp"

namespace tarnwick::app {

struct ChosenCaption {
    std::string title;
    std::vector<core::Position> line;
    std::vector<core::GpxRoutePoint> pins;
    std::string text;
    // The line the described one is compared with: a route's planned line, a trimmed whole track.
    std::vector<core::Position> reference;
    // Lines shown together: chosen items, the parts of a split, a join's tracks, the other days.
    std::vector<CaptionLine> lines;
    std::optional<std::string> driving;
    double km = 0;
    // `lines` then holds the other days of the trip.
    bool day = false;
    bool operator==(const ChosenCaption&) const = default;
};

// One decimal below 10, else a whole number rounded half away from zero; "0" for not a number.
std::string format_km_figure(double km);

// The caption card needs the other lines' names and figures only; the map needs their points too.
// Copying the points of thousands of chosen tracks on every push would cost far more than the
// rest of the state. For the map, the chosen history tracks' lines are copied thinned when they
// are many (line_thinning.hpp), never whole first.
enum class CaptionPoints : std::uint8_t { kept, left_out, thinned_for_map };

// The clock and zone give the titles' dates and the history's view order.
std::optional<ChosenCaption> build_chosen_items_caption(const AppModel& model,
                                                        const ChangeClock& clock = {},
                                                        CaptionPoints points = CaptionPoints::kept);

// The caption as a push needs it (the other lines without their points) and the card made of it.
struct StateCaption {
    std::optional<ChosenCaption> caption;
    core::JsonValue preview;
};
// The same while the chosen history tracks, their order in the view and their dates stay the
// same: a push with thousands of tracks chosen works their names and swatches out once.
struct PanelMemo {
    std::optional<std::uint64_t> chosen_tracks;
    std::shared_ptr<const StateCaption> caption;
    // The chosen history tracks' lines as the last scene that thinned them sent them.
    ThinnedLines map_lines;
};
std::shared_ptr<const StateCaption> build_state_caption(const AppModel& model,
                                                        const HistoryRowContext& history);

std::optional<CaptionLine> describe_item_for_caption(const AppModel& model, const ItemKey& key,
                                                     const ChangeClock& clock = {},
                                                     CaptionPoints points = CaptionPoints::kept);
// Keys whose item is gone are skipped.
std::vector<CaptionLine> collect_caption_lines(const AppModel& model, std::span<const ItemKey> keys,
                                               const ChangeClock& clock = {},
                                               CaptionPoints points = CaptionPoints::kept);
std::optional<std::string> describe_made_from(const AppModel& model,
                                              std::span<const std::string> ids,
                                              const ChangeClock& clock = {});

// 0 on its planned line, 1 a little off it, 2 far off; none without a stored line to check.
std::optional<int> route_deviation_class(const RoutePlannerRoute& route);
// Starts with a blank when not empty.
std::string describe_route_fix(const AppModel& model, const RoutePlannerRoute& route);

}  // namespace tarnwick::app
