// The one object the map draws, asked for by the page whenever `sceneVersion` moves: the lines
// and pins of the caption, the frame, the handles of a change, the points of EDIT POINTS, the
// draggable pieces of the planned day and the saved places. Built under the model lock; it
// changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "app/changes/change_texts.hpp"
#include "app/model/app_fwd.hpp"
#include "app/model/model.hpp"
#include "app/panel/caption.hpp"
#include "core/json.hpp"

namespace tarnwick::app {

core::JsonValue build_map_scene(const AppModel& model, const ChangeClock& clock = {});
// With the caption already worked out for this model.
core::JsonValue build_map_scene(const AppModel& model, const std::optional<ChosenCaption>& caption,
                                const ChangeClock& clock = {});

// The body of the page's `scene` command: the scene of the model under its lock.
core::JsonValue build_scene(App& app);

// A digest of what the scene is made of; the page fetches the scene again when it moves.
std::uint64_t scene_version(const AppModel& model, const ChangeClock& clock = {});
std::uint64_t scene_version(const AppModel& model, const std::optional<ChosenCaption>& caption);

namespace detail {
// SipHash with `c` compression and `d` finalisation rounds, keys k0 and k1.
std::uint64_t sip_hash(std::span<const std::uint8_t> bytes, int c, int d, std::uint64_t k0,
                       std::uint64_t k1);
}  // namespace detail

}  // namespace tarnwick::app
