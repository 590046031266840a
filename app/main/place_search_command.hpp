// The command `place_search`: the search of the drawn map's places runs on a thread of its own,
// so typing never holds the window's thread, and its answer goes back from there.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/model/app_fwd.hpp"
#include "core/json.hpp"

namespace tarnwick::app {

// {places: [], tilesRead: 0, tilesTotal: 0}.
core::JsonValue empty_place_search_answer();

// Returns at once; `answer` is called once, from another thread, with {places, tilesRead,
// tilesTotal}, or the empty answer when no map is drawn or the search failed.
void place_search(const std::shared_ptr<App>& app, std::string query,
                  std::function<void(core::JsonValue)> answer);

}  // namespace tarnwick::app
