// The rows chosen in the five item lists (plain, Ctrl and Shift clicks, all at once, one alone)
// and the ticks of files on the GPS. Every call runs under the model lock.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/model.hpp"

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

// ---- the history as the views pick from it ----

// The entries chosen in the history list, in the given order.
std::vector<core::HistoryEntry> keep_chosen_history(const AppModel& model,
                                                    std::span<const core::HistoryEntry> entries);
// The entries whose id is in the set; all of them when the set is empty.
std::vector<core::HistoryEntry> keep_history_in_id_set(
    std::span<const core::HistoryEntry> entries, const std::set<std::string, std::less<>>& ids);
std::vector<std::string> history_ids(std::span<const core::HistoryEntry> entries);
std::vector<ItemKey> history_keys_in_id_set(std::span<const core::HistoryEntry> entries,
                                            const std::set<std::string, std::less<>>& ids);

// A file from the GPS saved on this computer: its name cut before the last dot and cleaned as a
// GPX name is, so that no name the GPS holds can reach outside the chosen folder.
struct NamedText {
    std::string name;
    std::string text;
    bool operator==(const NamedText&) const = default;
};
void strip_extension_of_saved_names(std::vector<NamedText>& files);

// Only keys of items on the GPS count.
void toggle_gps_file_tick(AppModel& model, std::string_view key);
// "none" clears every tick; any other mark adds the items it takes in.
void tick_gps_files_by_mark(AppModel& model, std::string_view mark);

}  // namespace tarnwick::app
