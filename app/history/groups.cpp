/*
 * Each action works on the history inside the model, under the caller's lock. A group is looked up
 * by id as a detached copy, the store's functions in core change the real one, and a notice then
 * tells the user what happened, using the name from the copy. The chosen tracks come from the
 * model's selection, read through the history list, so making a group and adding to one share one
 * path.
 */
#include "app/history/groups.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "app/history/views.hpp"
#include "app/shell/log.hpp"
#include "app/views/view_lists.hpp"
#include "core/history_changes.hpp"
#include "core/text.hpp"

namespace tarnwick::app {

namespace {

std::optional<core::HistoryGroup> find_group(const AppModel& model, std::string_view group_id) {
    // The model is const here, so the list is a fresh one and moving a group out of it leaves the
    // history untouched.
    for (core::HistoryGroup& group : core::sorted_history_groups(model.history.index)) {
        if (group.id == group_id) return std::move(group);
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> chosen_history_track_ids(const AppModel& model) {
    std::vector<std::string> ids;
    // Walking the list and not the selection gives the list's order, and drops a selected key
    // whose track the list does not hold.
    for (const core::HistoryEntry* entry : list_history_in_view_order(model)) {
        if (model.selection.contains(ItemKey::of_text(ItemList::HistoryTracks, entry->id)))
            ids.push_back(entry->id);
    }
    return ids;
}

// The group is made before the choice is looked at; with nothing chosen, the adding step returns
// early and shows no notice.
void make_group_of_chosen_tracks(AppModel& model, std::string_view name) {
    const std::optional<core::HistoryGroup> group = core::create_history_group(model.history, name);
    if (group) add_chosen_tracks_to_group(model, group->id);
}

void add_chosen_tracks_to_group(AppModel& model, std::string_view group_id) {
    const std::vector<std::string> chosen = chosen_history_track_ids(model);
    const std::optional<core::HistoryGroup> group = find_group(model, group_id);
    if (!group || chosen.empty()) return;
    core::add_tracks_to_history_group(model.history, chosen, group_id);
    // The groups are optional in the index, so an index without them counts as 0.
    const std::size_t groups =
        model.history.index.groups ? model.history.index.groups->size() : std::size_t{0};
    write_log_line(
        fmt::format("history: added {} tracks to a group ({} groups)", chosen.size(), groups));
    set_notice(
        model,
        chosen.size() == 1
            ? fmt::format("Added 1 track to {}.", core::shown_name(group->name))
            : fmt::format("Added {} tracks to {}.", chosen.size(), core::shown_name(group->name)),
        false);
}

void take_track_out_of_group(AppModel& model, std::string_view entry_id, std::string_view group_id,
                             const LocalClock& clock) {
    const std::optional<core::HistoryGroup> group = find_group(model, group_id);
    if (!group) return;
    const auto& entries = model.history.index.entries;
    const auto entry = std::ranges::find(entries, entry_id, &core::HistoryEntry::id);
    if (entry == entries.end()) {
        log_error(fmt::format(
            "history: the window sent the track \"{}\", which is not in the history; nothing done",
            entry_id));
        return;
    }
    // The date text is made before the store is changed, while the iterator into the entries is
    // sure to be valid.
    const std::string date = format_weekday_date_time(*entry, clock.now, clock.zone);
    core::remove_track_from_history_group(model.history, {std::string(entry_id)}, group_id);
    set_notice(model,
               fmt::format("{} is out of {}; it is still in the history.", date,
                           core::shown_name(group->name)),
               false);
}

void delete_history_group(AppModel& model, std::string_view group_id) {
    // This copy must be taken before the removal: the log line needs its member count and the
    // notice its name.
    const std::optional<core::HistoryGroup> group = find_group(model, group_id);
    if (!group) return;
    core::remove_history_group(model.history, group_id);
    write_log_line(fmt::format("history: deleted a group of {} tracks", group->members.size()));
    set_notice(model,
               fmt::format("Deleted the group {}. Its tracks are still in the history.",
                           core::shown_name(group->name)),
               false);
}

}  // namespace tarnwick::app
