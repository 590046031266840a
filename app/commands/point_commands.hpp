// EDIT POINTS as the page asks for it: the points chosen, moved and added on the map, the name,
// and the sheet's words (undo, redo, delete, clear, keep, cancel, leave, save). Each holds the
// model lock for its whole change, reading and writing the track included, then re-arms the notice
// timer and pushes the state, whatever it changed; none starts routing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/model/app_fwd.hpp"

namespace tarnwick::app {

void points_start(App& app);
// `extend`: Shift held, which stretches the run from the anchor.
void points_choose(App& app, std::uint64_t index, bool extend);
void points_move(App& app, std::uint64_t index, double lat, double lon);
void points_add(App& app, std::uint64_t after, double lat, double lon);
void points_rename(App& app, std::string name);
void points_do(App& app, std::string_view what);

}  // namespace tarnwick::app
