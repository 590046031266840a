#include "app/model/selection.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "core/route_names.hpp"

namespace tarnwick::app {

namespace {

std::optional<std::size_t> position_of(std::span<const ItemKey> keys, const ItemKey& key) {
    const auto found = std::find(keys.begin(), keys.end(), key);
    if (found == keys.end()) return std::nullopt;
    return static_cast<std::size_t>(found - keys.begin());
}

constexpr ItemList all_lists[] = {ItemList::OutboxRoutes, ItemList::RoutePlannerRoutes,
                                  ItemList::TripLogs, ItemList::GpsFiles, ItemList::HistoryTracks};

}  // namespace

std::vector<ItemKey> list_item_keys(const AppModel& model, ItemList list) {
    std::vector<ItemKey> keys;
    switch (list) {
        case ItemList::OutboxRoutes:
            for (const OutboxRoute& route : model.outbox_routes) {
                keys.push_back(ItemKey::outbox_route(route.id));
            }
            break;
        case ItemList::RoutePlannerRoutes:
            for (const RoutePlannerRoute& route : model.route_planner_routes) {
                keys.push_back(ItemKey::of_text(list, route.key));
            }
            break;
        case ItemList::TripLogs:
            for (const TripLogItem& log : model.trip_logs) {
                keys.push_back(ItemKey::of_text(list, log.key));
            }
            break;
        case ItemList::GpsFiles:
            for (const GpsFileItem& item : model.gps_files) {
                keys.push_back(ItemKey::of_text(list, item.key));
            }
            break;
        case ItemList::HistoryTracks:
            // In the index's order until the history view brings its own.
            for (const core::HistoryEntry& entry : model.history.index.entries) {
                keys.push_back(ItemKey::of_text(list, entry.id));
            }
            break;
    }
    return keys;
}

void select_only_item(AppModel& model, const ItemKey& key) {
    model.selection = {key};
    model.anchor = key;
}

void click_item(AppModel& model, const ItemKey& key, bool extend, bool range) {
    const std::vector<ItemKey> keys = list_item_keys(model, key.list);
    if (range && model.anchor) {
        const auto anchor_at = position_of(keys, *model.anchor);
        const auto key_at = position_of(keys, key);
        if (anchor_at && key_at) {
            const auto [low, high] = std::minmax(*anchor_at, *key_at);
            model.selection =
                std::set<ItemKey>(keys.begin() + static_cast<std::ptrdiff_t>(low),
                                  keys.begin() + static_cast<std::ptrdiff_t>(high) + 1);
            return;
        }
    }
    std::set<ItemKey> same_list;
    for (const ItemKey& chosen : model.selection) {
        if (chosen.list == key.list) same_list.insert(chosen);
    }
    if (extend && !same_list.empty()) {
        if (!same_list.erase(key)) same_list.insert(key);
        model.selection = std::move(same_list);
        model.anchor = key;
        return;
    }
    select_only_item(model, key);
}

void select_all_in_list(AppModel& model, ItemList list) {
    const std::vector<ItemKey> keys = list_item_keys(model, list);
    model.anchor = keys.empty() ? std::nullopt : std::optional<ItemKey>(keys.front());
    model.selection = std::set<ItemKey>(keys.begin(), keys.end());
}

void prune_selection(AppModel& model) {
    std::set<ItemKey> present;
    for (const ItemList list : all_lists) {
        for (ItemKey& key : list_item_keys(model, list))
            present.insert(std::move(key));
    }
    std::erase_if(model.selection, [&](const ItemKey& key) { return !present.contains(key); });
}

std::vector<ItemKey> keep_selected_keys(const AppModel& model, std::span<const ItemKey> keys) {
    std::vector<ItemKey> kept;
    for (const ItemKey& key : keys) {
        if (model.selection.contains(key)) kept.push_back(key);
    }
    return kept;
}

std::optional<std::size_t> find_selected_position(const AppModel& model,
                                                  std::span<const ItemKey> keys,
                                                  const ItemKey& key) {
    return position_of(keep_selected_keys(model, keys), key);
}

std::vector<core::HistoryEntry> keep_chosen_history(const AppModel& model,
                                                    std::span<const core::HistoryEntry> entries) {
    std::vector<core::HistoryEntry> chosen;
    for (const core::HistoryEntry& entry : entries) {
        if (model.selection.contains(ItemKey::of_text(ItemList::HistoryTracks, entry.id))) {
            chosen.push_back(entry);
        }
    }
    return chosen;
}

std::vector<core::HistoryEntry> keep_history_in_id_set(
    std::span<const core::HistoryEntry> entries, const std::set<std::string, std::less<>>& ids) {
    if (ids.empty()) return {entries.begin(), entries.end()};
    return collect_history_entries_in_set(entries, ids);
}

std::vector<std::string> history_ids(std::span<const core::HistoryEntry> entries) {
    std::vector<std::string> ids;
    ids.reserve(entries.size());
    for (const core::HistoryEntry& entry : entries)
        ids.push_back(entry.id);
    return ids;
}

std::vector<ItemKey> history_keys_in_id_set(std::span<const core::HistoryEntry> entries,
                                            const std::set<std::string, std::less<>>& ids) {
    std::vector<ItemKey> keys;
    for (const core::HistoryEntry& entry : entries) {
        if (ids.contains(entry.id))
            keys.push_back(ItemKey::of_text(ItemList::HistoryTracks, entry.id));
    }
    return keys;
}

void strip_extension_of_saved_names(std::vector<NamedText>& files) {
    for (NamedText& file : files) {
        const std::size_t dot = file.name.rfind('.');
        std::string name = core::clean_gpx_name(dot == std::string::npos
                                                    ? std::string_view(file.name)
                                                    : std::string_view(file.name).substr(0, dot),
                                                "GPS file");
        // Dots alone would name this folder or the one above it.
        if (name.find_first_not_of('.') == std::string::npos) name = "GPS file";
        file.name = std::move(name);
    }
}

void toggle_gps_file_tick(AppModel& model, std::string_view key) {
    const bool known = std::any_of(model.gps_files.begin(), model.gps_files.end(),
                                   [&](const GpsFileItem& item) { return item.key == key; });
    if (!known) return;
    const std::string text(key);
    if (!model.ticked_files.erase(text)) model.ticked_files.insert(text);
}

void tick_gps_files_by_mark(AppModel& model, std::string_view mark) {
    if (mark == "none") {
        model.ticked_files.clear();
        return;
    }
    for (std::string& key : collect_names_for_filter(model.gps_files, mark)) {
        model.ticked_files.insert(std::move(key));
    }
}

}  // namespace tarnwick::app
