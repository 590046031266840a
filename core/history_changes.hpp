// Changes the user makes to the history: groups of tracks, tracks made from other tracks, and
// tracks removed to the Recycle Bin. Each change is saved at once.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/history_store.hpp"

namespace tarnwick::core {

// Moves one file or folder to the Recycle Bin; the error text can be logged. The caller hands in
// the platform's operation, tests a fake.
using RecycleBinOperation =
    std::function<std::expected<void, std::string>(const std::filesystem::path& path)>;

// ---- groups ----

// None for a blank name; the group already named so (ignoring case) when there is one.
std::optional<HistoryGroup> create_history_group(HistoryStore& store, std::string_view name);
void add_tracks_to_history_group(HistoryStore& store, std::span<const std::string> ids,
                                 std::string_view group_id);
void remove_track_from_history_group(HistoryStore& store, const std::set<std::string>& ids,
                                     std::string_view group_id);
bool rename_history_group(HistoryStore& store, std::string_view group_id, std::string_view name);
void remove_history_group(HistoryStore& store, std::string_view group_id);
std::vector<HistoryGroup> sorted_history_groups(const Index& index);
bool names_equal_ignoring_case(std::string_view a, std::string_view b);
// "{nanoseconds since 1970}-{process id}-{counter}"; the counter is shared with derived track ids.
std::string new_history_group_id();

// ---- tracks made from other tracks ----

// Keeps a trimmed, split, joined or edited track as a new track beside its sources; the error is
// the sentence for the user.
std::expected<HistoryEntry, std::string> keep_derived_track(HistoryStore& store,
                                                            std::string_view text,
                                                            std::span<const std::string> source_ids,
                                                            UtcTime kept);
// The same, with the first track of the text already known as read_gpx_document reads it (none:
// the text is read).
std::expected<HistoryEntry, std::string> keep_derived_track(
    HistoryStore& store, std::string_view text, std::span<const std::string> source_ids,
    UtcTime kept, const std::optional<GpxTrack>& text_track);

// ---- removing tracks ----

// Answers how many tracks left the index.
std::size_t remove_tracks_from_history(HistoryStore& store, const std::set<std::string>& ids,
                                       const RecycleBinOperation& recycle);

}  // namespace tarnwick::core
