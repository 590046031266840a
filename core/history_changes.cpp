/*
 * Applies the user's edits to the index held in a HistoryStore and has it written out. The
 * functions that change the store share one path: bring the index up to date, look up what the ids
 * name in that fresh index, change it in memory, and save once if something changed. Groups refer
 * to tracks by entry id only, so adding or removing tracks also has to mend the member lists.
 * Where a track file is involved, the file is dealt with first and the index follows only when
 * that worked.
 */
#include "core/history_changes.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <unordered_set>

#include <fmt/format.h>
#include <unistd.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/xml.hpp"

namespace tarnwick::core {

namespace fs = std::filesystem;

namespace {

// Counted in graphemes, not bytes, so a stored name can be much longer than 80 bytes.
constexpr std::size_t longest_group_name = 80;

// Shared by the whole process and atomic, so two ids made in the same clock tick still differ. It
// starts again at 0 in each process; the time and process id in the text keep runs apart.
std::atomic<std::uint64_t> id_counter{0};

// Gives end() when no group has the id. The iterator is good only until the group list itself
// grows, shrinks or is replaced, so callers look up after the index was read again and then touch
// only the group's own fields.
std::vector<HistoryGroup>::iterator find_group(std::vector<HistoryGroup>& groups,
                                               std::string_view id) {
    return std::ranges::find(groups, id, &HistoryGroup::id);
}

// Trimmed and cut before any comparison, so that two long names that agree in their first 80
// characters are found equal. Characters as the user sees them: a cut never splits a flag or a
// family.
std::string group_name(std::string_view name) {
    return std::string(keep_first_graphemes(trim_white_space(name), longest_group_name));
}

}  // namespace

std::string new_history_group_id() {
    // A clock set before 1970 gives a negative count, which is clamped to 0 below so that the id
    // never begins with a minus sign. Process 4321 might make "1700000000000000000-4321-0" first
    // and an id ending in "-1" next.
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    return fmt::format("{}-{}-{}", std::max<std::int64_t>(nanoseconds, 0), ::getpid(),
                       id_counter.fetch_add(1));
}

bool names_equal_ignoring_case(std::string_view a, std::string_view b) {
    return unicode_lower_case(a) == unicode_lower_case(b);
}

std::optional<HistoryGroup> create_history_group(HistoryStore& store, std::string_view name) {
    read_history_again_if_written_behind(store);
    const std::string wanted = group_name(name);
    // The name is already trimmed here, so one made only of white space counts as blank too.
    if (wanted.empty()) {
        return std::nullopt;
    }
    if (!store.index.groups) {
        store.index.groups.emplace();
    } else {
        // A match is handed back as it stands and nothing is saved: asking for "ALPS" when "Alps"
        // exists gives "Alps" with its present members.
        for (const auto& group : *store.index.groups) {
            if (names_equal_ignoring_case(group.name, wanted)) {
                return group;
            }
        }
    }
    store.index.groups->push_back({new_history_group_id(), wanted, {}});
    save_history(store);
    return store.index.groups->back();
}

// Ids that no entry bears are skipped, and an unknown group changes nothing. The index is saved
// once after the loop, and only if a member was really added.
void add_tracks_to_history_group(HistoryStore& store, std::span<const std::string> ids,
                                 std::string_view group_id) {
    read_history_again_if_written_behind(store);
    if (!store.index.groups) {
        return;
    }
    const auto group = find_group(*store.index.groups, group_id);
    if (group == store.index.groups->end()) {
        return;
    }
    // Holds views into the entries' ids, which stay valid because the loop below changes only the
    // group's members.
    std::unordered_set<std::string_view> entries;
    for (const auto& entry : store.index.entries) {
        entries.insert(entry.id);
    }
    bool added = false;
    for (const std::string& id : ids) {
        // The search covers members added a moment ago, so an id given twice in one call still
        // goes in once.
        if (entries.contains(id) && std::ranges::find(group->members, id) == group->members.end()) {
            group->members.push_back(id);
            added = true;
        }
    }
    if (added) {
        save_history(store);
    }
}

void remove_track_from_history_group(HistoryStore& store, const std::set<std::string>& ids,
                                     std::string_view group_id) {
    read_history_again_if_written_behind(store);
    if (!store.index.groups) {
        return;
    }
    const auto group = find_group(*store.index.groups, group_id);
    // The end() test must come first, as the erase reads through the iterator. A group that loses
    // its last member stays, empty.
    if (group != store.index.groups->end() &&
        std::erase_if(group->members, [&](const std::string& id) { return ids.contains(id); }) >
            0) {
        save_history(store);
    }
}

bool rename_history_group(HistoryStore& store, std::string_view group_id, std::string_view name) {
    read_history_again_if_written_behind(store);
    const std::string wanted = group_name(name);
    if (wanted.empty() || !store.index.groups) {
        return false;
    }
    auto& groups = *store.index.groups;
    // The group itself is left out of the comparison, so changing only the case, "alps" to "Alps",
    // is allowed.
    const bool taken = std::ranges::any_of(groups, [&](const HistoryGroup& other) {
        return other.id != group_id && names_equal_ignoring_case(other.name, wanted);
    });
    const auto group = find_group(groups, group_id);
    if (taken || group == groups.end()) {
        return false;
    }
    group->name = wanted;
    save_history(store);
    return true;
}

// Only the grouping goes; the member tracks and their files are untouched.
void remove_history_group(HistoryStore& store, std::string_view group_id) {
    read_history_again_if_written_behind(store);
    if (store.index.groups && std::erase_if(*store.index.groups, [&](const HistoryGroup& group) {
                                  return group.id == group_id;
                              }) > 0) {
        save_history(store);
    }
}

// Works on copies, so the order in the index does not change. Each name is lower-cased once as a
// key: "Baltic", "alps", "Coast" come out as alps, Baltic, Coast, where a plain comparison would
// put the capitals first.
std::vector<HistoryGroup> sorted_history_groups(const Index& index) {
    if (!index.groups) {
        return {};
    }
    std::vector<std::pair<std::string, HistoryGroup>> keyed;
    for (const auto& group : *index.groups) {
        keyed.emplace_back(unicode_lower_case(group.name), group);
    }
    // Compares the keys alone; names with equal keys keep their index order.
    std::ranges::stable_sort(keyed, {}, &std::pair<std::string, HistoryGroup>::first);
    std::vector<HistoryGroup> sorted;
    for (auto& [key, group] : keyed) {
        sorted.push_back(std::move(group));
    }
    return sorted;
}

std::expected<HistoryEntry, std::string> keep_derived_track(HistoryStore& store,
                                                            std::string_view text,
                                                            std::span<const std::string> source_ids,
                                                            UtcTime kept) {
    return keep_derived_track(store, text, source_ids, kept, std::nullopt);
}

std::expected<HistoryEntry, std::string> keep_derived_track(
    HistoryStore& store, std::string_view text, std::span<const std::string> source_ids,
    UtcTime kept, const std::optional<GpxTrack>& text_track) {
    if (!history_folder_is_usable(store)) {
        return std::unexpected(
            fmt::format("the history folder {} is not there", store.folder.string()));
    }
    read_history_again_if_written_behind(store);
    // The new track takes over the source of the first track it was made from; this default stands
    // when no ids are given or the first is not in the index.
    std::string source = "Tarnwick";
    if (!source_ids.empty()) {
        const auto first = std::ranges::find(store.index.entries, source_ids[0], &HistoryEntry::id);
        if (first != store.index.entries.end()) {
            source = first->source;
        }
    }
    // A given track is not compared with the text, yet the text is what gets written to disk, so
    // the caller must pass a pair that belongs together.
    auto entry = text_track ? history_entry_from_track(*text_track, source, kept)
                            : history_entry_from_gpx(text, source, kept);
    if (!entry) {
        return std::unexpected(std::string(
            "it has no recorded track left: a minute and 50 m of points with times at least"));
    }
    // Kept apart from the entry so that another pass of the loop starts from the recorded id again
    // instead of adding a second suffix. Each pass draws a new counter value, so "abc~...-7" would
    // be followed by "abc~...-8".
    const std::string recorded_id = entry->id;
    do {
        entry->id = recorded_id + "~" + new_history_group_id();
    } while (std::ranges::find(store.index.entries, entry->id, &HistoryEntry::id) !=
             store.index.entries.end());
    entry->made_from.assign(source_ids.begin(), source_ids.end());
    entry->file = make_track_file_name(store, *entry);
    std::error_code error;
    fs::create_directories(store.folder, error);
    // A folder that could not be made is turned into the same kind of error as a failed write, so
    // one check covers both. The index has not gained the entry yet, so returning here lists no
    // track without a file.
    auto written = error ? std::unexpected(make_file_error(error, store.folder.string()))
                         : write_track_file(store.folder / entry->file, text);
    if (!written) {
        return std::unexpected(fmt::format("{} could not be written in {}: {}", entry->file,
                                           store.folder.string(), written.error().code.message()));
    }
    store.file_bytes.insert_or_assign(entry->file, text.size());
    store.index.entries.push_back(*entry);
    // Sorting moves elements about, so the code below goes on with the local entry rather than a
    // reference into the list.
    sort_history_entries(store.index);
    if (store.index.groups) {
        for (auto& group : *store.index.groups) {
            // One source in the group is enough: a track joined from A and B enters both the group
            // holding A and the group holding B.
            const bool holds_a_source = std::ranges::any_of(source_ids, [&](const std::string& id) {
                return std::ranges::find(group.members, id) != group.members.end();
            });
            if (holds_a_source &&
                std::ranges::find(group.members, entry->id) == group.members.end()) {
                group.members.push_back(entry->id);
            }
        }
    }
    save_history(store);
    send_info_to_core_log_sink(fmt::format(
        "history: kept {} ({} points, {:.1f} km), made from {} track{}", entry->file, entry->points,
        entry->length_km, source_ids.size(), source_ids.size() == 1 ? "" : "s"));
    return std::move(*entry);
}

std::size_t remove_tracks_from_history(HistoryStore& store, const std::set<std::string>& ids,
                                       const RecycleBinOperation& recycle) {
    read_history_again_if_written_behind(store);
    // Copies, because the loop below erases from the entries while it still needs each chosen id
    // and file name.
    std::vector<HistoryEntry> chosen;
    for (const auto& entry : store.index.entries) {
        if (ids.contains(entry.id)) {
            chosen.push_back(entry);
        }
    }
    std::size_t removed = 0;
    for (const auto& entry : chosen) {
        // An entry that names no track file of the folder has no file to move.
        if (const auto path = history_track_path(store, entry)) {
            const auto there = path_exists(*path);
            // Starts out as success, so a file already gone counts as moved and its entry leaves
            // the index. If it cannot be told whether the file exists, the entry stays.
            std::expected<void, std::string> moved;
            if (!there) {
                moved = std::unexpected(there.error().code.message());
            } else if (*there) {
                moved = recycle(*path);
            }
            if (!moved) {
                send_to_core_log_sink(fmt::format(
                    "history: could not move {} to the bin: {}; it stays in the history",
                    entry.file, moved.error()));
                // One refusal does not stop the rest: with three tracks chosen and one refused,
                // two leave and the answer is 2.
                continue;
            }
        }
        std::erase_if(store.index.entries,
                      [&](const HistoryEntry& kept) { return kept.id == entry.id; });
        store.file_bytes.erase(entry.file);
        ++removed;
    }
    if (removed > 0) {
        // Members are checked against the entries left rather than the ids asked for, so a track
        // whose file could not be moved keeps its place in its groups.
        std::unordered_set<std::string_view> remaining;
        for (const auto& entry : store.index.entries) {
            remaining.insert(entry.id);
        }
        if (store.index.groups) {
            for (auto& group : *store.index.groups) {
                std::erase_if(group.members,
                              [&](const std::string& id) { return !remaining.contains(id); });
            }
        }
        save_history(store);
    }
    return removed;
}

}  // namespace tarnwick::core
