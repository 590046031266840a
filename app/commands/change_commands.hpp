// TRIM, SPLIT and JOIN of history tracks as the page asks for them: the change sheet, the handles
// dragged on the map, and the card that offers to move the originals to the Recycle Bin. Each
// holds the model lock for its whole change, reading and writing tracks included, then re-arms
// the notice timer and pushes the state; none starts routing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/model/app_fwd.hpp"

namespace tarnwick::app {

// An unknown kind is logged and nothing else happens: no lock, no push.
void change_start(App& app, std::string_view kind);
// `which`: "start", "end" or "cut"; any other word changes nothing, unlogged.
void change_move(App& app, std::string_view which, double lat, double lon);
void change_step(App& app, std::string_view which, std::int64_t by);
void change_rename(App& app, std::string name, std::optional<std::uint64_t> part);
void change_save(App& app);
void change_cancel(App& app);
void change_trash_originals(App& app);

}  // namespace tarnwick::app
