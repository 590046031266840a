// Named groups of history tracks: made from the chosen tracks, added to, a track taken out, or
// deleted. Groups never own tracks; the store keeps their names and saves them. Every call runs
// under the model lock; unknown groups and empty choices end an action without a word.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/history/date_texts.hpp"
#include "app/model/model.hpp"

namespace tarnwick::app {

// The ids of the chosen history tracks, in the order the history list shows them.
std::vector<std::string> chosen_history_track_ids(const AppModel& model);

// The group of that name (made when none has it, ignoring case) gets the chosen tracks.
void make_group_of_chosen_tracks(AppModel& model, std::string_view name);
void add_chosen_tracks_to_group(AppModel& model, std::string_view group_id);
void take_track_out_of_group(AppModel& model, std::string_view entry_id, std::string_view group_id,
                             const LocalClock& clock = LocalClock{});
void delete_history_group(AppModel& model, std::string_view group_id);

}  // namespace tarnwick::app
