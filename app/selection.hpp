// The rows chosen in the five item lists (plain, Ctrl and Shift clicks, all at once, one alone)
// and the ticks of files on the GPS. Every call runs under the model lock.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/model.hpp"

namespace tarnwick::app {

// The keys of a list in the order it is shown.
std::vector<ItemKey> list_item_keys(const AppModel& model, ItemList list);

// `extend`: Ctrl held; `range`: Shift held.
void click_item(AppModel& model, const ItemKey& key, bool extend, bool range);
void select_all_in_list(AppModel& model, ItemList list);
void select_only_item(AppModel& model, const ItemKey& key);
// After anything that may remove items: the selection keeps only keys still in a list. The anchor
// stays; range clicks ignore an anchor that is gone.
void prune_selection(AppModel& model);

// The given keys that are chosen, in the given order.
std::vector<ItemKey> keep_selected_keys(const AppModel& model, std::span<const ItemKey> keys);
// The key's place among the chosen ones of the given keys.
std::optional<std::size_t> find_selected_position(const AppModel& model,
                                                  std::span<const ItemKey> keys,
                                                  const ItemKey& key);

// Only keys of items on the GPS count.
void toggle_gps_file_tick(AppModel& model, std::string_view key);
// "none" clears every tick; any other mark adds the items it takes in.
void tick_gps_files_by_mark(AppModel& model, std::string_view mark);

}  // namespace tarnwick::app
