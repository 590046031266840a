// The history folder: one GPX file a recorded track beside history.json, the index of the tracks,
// the GPS archive files already read and the user's groups. The index is reconciled with the
// files in the folder when it loads, and saved whole after every change.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/gpx_read.hpp"
#include "core/history.hpp"
#include "core/store_file.hpp"

namespace tarnwick::core {

// How the saves of history.json go in this run: the user is told when they begin to fail and when
// they work again, not at every change.
struct HistorySaving {
    enum class News { None, Failing, WorksAgain };
    bool failing = false;
    std::string reason;      // the system's text for the last failure
    News news = News::None;  // not yet told
};

struct HistoryStore {
    std::filesystem::path folder;
    Index index;
    // The default folder: a save makes it when it is missing. A folder the user chose that is
    // missing is never made; changes then stay in memory.
    bool forced = false;
    // The size of each track file by its name, as written or last looked at, so that showing
    // the folder's size asks the disk nothing. A file that could not be looked at has none.
    std::unordered_map<std::string, std::uint64_t> file_bytes{};
    HistorySaving saving{};
    // history.json as last loaded or written: what another program writes there meanwhile is read
    // again before a change is made (read_history_again_if_written_behind), or, written between
    // that and the save, kept in a copy before the save writes over it; the user is told.
    StoreFileSeen seen{};
};

// ---- the index ----

// (the index, whether it differs from what history.json held); never fails, every problem logged.
std::pair<Index, bool> load_history_index(const std::filesystem::path& folder);
// A history folder as start-up opens it.
struct LoadedHistory {
    Index index;
    bool changed = false;  // the index differs from what history.json held
    // The sizes of the entries' files, as look_at_track_file_sizes gives them.
    std::unordered_map<std::string, std::uint64_t> file_bytes{};
    // history.json as loaded.
    StoreFileSeen seen{};
};
// load_history_index, and the sizes of the entries' files.
LoadedHistory load_history_index_and_file_sizes(const std::filesystem::path& folder);
// Starts loading the folder's history on a thread of its own, the files' sizes too; the next load
// of that folder takes the result when history.json is still the file read and the folder still
// holds the files listed, and loads afresh otherwise. At start-up, so that the window starts while
// the largest file of the data is read.
void read_history_index_ahead(const std::filesystem::path& folder);
// Whether no read ahead is under way: a load then waits for none.
bool history_read_ahead_done();
// Streams the compact text to "history.json.{pid}.tmp" and renames it over history.json. An entry
// unchanged since the last write is written from the text it was written as then.
// With `seen`: what another program wrote there since is kept in a copy first
// (keep_what_another_program_wrote), and `seen` then knows the file as written.
std::expected<void, FileError> write_history_index(const Index& index,
                                                   const std::filesystem::path& folder,
                                                   StoreFileSeen* seen = nullptr);
// What the load of history.json could not take is kept in a copy before the file is written over
// (keep_before_writing): the copy the load could not make is tried again. write_history_index
// refuses while it is not made.
std::expected<void, FileError> keep_history_text_before_writing(Index& index);
// Failures are logged, not passed on; the store's `saving` notes when they begin and end.
void save_history(HistoryStore& store);
// Where another program wrote history.json since it was last loaded or written: the store's index
// (and the sizes of its files) as the start-up load gives it now, for a change to be made to, and
// the user told (in `seen.news`); true then. Every change of the history's own operations begins
// so. A file that cannot be read at all leaves the index as it was (its save then refuses).
bool read_history_again_if_written_behind(HistoryStore& store);
// What the user has yet to be told about saving, which is then counted as told.
HistorySaving::News take_history_saving_news(HistoryStore& store);
bool history_folder_is_usable(const HistoryStore& store);
// None for an entry whose `file` is no plain ".gpx" name of the folder.
std::optional<std::filesystem::path> history_track_path(const HistoryStore& store,
                                                        const HistoryEntry& entry);
// The folder's history.json.
std::filesystem::path history_index_path(const std::filesystem::path& folder);
// At start-up: the temporary files of the folder's tracks and lists are settled by the one rule
// of core/leftover_gate.hpp: a track written whole takes its name, so that the load lists it, or
// goes to the Recycle Bin when that name holds another file; a whole history.json written after
// the one there takes its place.
PartFilesCleared clear_leftover_history_part_files(const std::filesystem::path& folder,
                                                   const SendToRecycleBin& recycle);
// The sizes of those track files of the folder that can be looked at; each that cannot is
// logged, with damping, and left out.
std::unordered_map<std::string, std::uint64_t> look_at_track_file_sizes(
    const std::filesystem::path& folder, std::span<const std::string> files);
// A plain file name ending ".gpx" (in any case) that does not begin with a dot.
bool is_history_track_file_name(std::string_view name);

// ---- the keep rule ----

// The first track of the text as an entry with an empty `file`; none when it is no recorded
// track of a minute and 50 m with times.
std::optional<HistoryEntry> history_entry_from_gpx(std::string_view text, std::string_view source,
                                                   UtcTime kept);
// The same of a text's first track as read_gpx_document reads it.
std::optional<HistoryEntry> history_entry_from_track(const GpxTrack& track, std::string_view source,
                                                     UtcTime kept);
std::vector<HistoryEntry> read_history_folder_tracks(std::span<const std::string> texts);
// "{start}@{lat:.3},{lon:.3}"
std::string make_recorded_track_id(UtcTime start, double lat, double lon);
double history_entry_duration_seconds(const HistoryEntry& entry);
// (the duration is at least a minute, km/h)
std::pair<bool, double> history_entry_average_speed(const HistoryEntry& entry);
std::vector<Position> copy_history_entry_line(const HistoryEntry& entry);

// ---- adding recorded tracks ----

struct AddTracksOutcome {
    std::vector<HistoryEntry> added;
    std::size_t grown = 0;
    std::size_t already_kept = 0;
    std::size_t no_track_files = 0;
    std::size_t unreadable_files = 0;
    std::size_t folder_missing_files = 0;
    // Tracks whose file could not be written (a grown one whose longer copy could not be written
    // too), with the system's text for the first failure.
    std::size_t not_written = 0;
    std::string not_written_reason;
    // The positions in the list given of the files not wholly kept: one of their tracks could not
    // be written, or the history folder was missing. Ascending, each once.
    std::vector<std::size_t> files_not_kept;
};

struct GpxFileFromSource {
    std::string bytes;
    std::string source;
};

AddTracksOutcome add_gpx_texts_to_history(HistoryStore& store,
                                          std::span<const GpxFileFromSource> files, UtcTime kept);
// "{local start as %Y-%m-%d %H%M} {name}.gpx", numbered from 2 while the name is taken, compared
// ignoring case against the index and the folder.
std::string make_track_file_name(const HistoryStore& store, const HistoryEntry& entry);
// Through "{name}.gpx.{pid}.tmp".
std::expected<void, FileError> write_track_file(const std::filesystem::path& path,
                                                std::string_view bytes);
std::string make_seen_track_key(std::string_view file_name, std::uint64_t size);
std::set<std::string> seen_track_keys(const HistoryStore& store);
void mark_track_keys_seen(HistoryStore& store, std::span<const std::string> keys);

// Newest first; ties keep their order.
void sort_history_entries(Index& index);

// ---- inside the stores ----

namespace detail {

// The lower-cased names of a folder's entries; names that are not valid UTF-8 are left out.
// A folder that cannot be listed gives its error.
std::expected<std::set<std::string>, FileError> lowercase_names_in_folder(
    const std::filesystem::path& folder);
bool is_folder(const std::filesystem::path& path);
// The texts of the entries last written, kept so that an unchanged entry is not written out again
// number by number, are dropped: the next write makes every one afresh.
void forget_written_history_texts();
// How many of those texts lie in the loaded history.json, still as loaded, rather than in memory.
std::size_t written_history_texts_lying_in_loaded_file();
// Waits until a read ahead begun has done its work, leaving it to be taken.
void wait_for_history_read_ahead();
// The first `count` Unicode scalar values.
std::string_view keep_first_characters(std::string_view text, std::size_t count);

}  // namespace detail

}  // namespace tarnwick::core
