// The small keep, drop, collect and order rules the model applies to its lists. "remove" works in
// place and keeps the order of what stays; "collect" makes a new list in input order. Texts are
// compared byte for byte unless said otherwise. Nothing here locks: callers hold the model lock
// when the list lives in the model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/gps_items.hpp"
#include "app/model/outbox_records.hpp"
#include "core/distances.hpp"
#include "core/history.hpp"
#include "core/history_store.hpp"
#include "core/json.hpp"
#include "core/map_sources.hpp"
#include "core/planning_maps.hpp"
#include "core/track_stats.hpp"
#include "core/trip.hpp"
#include "core/trip_plan.hpp"

namespace tarnwick::app {

// ---- the GPS sync and the TO SEND list ----

void remove_name_from_names(std::vector<std::string>& names, std::string_view name);
void remove_outbox_items_in_set(std::vector<OutboxRoute>& routes,
                                std::span<const std::uint64_t> ids);
void remove_stop_sets_in_set(std::vector<OutboxStopSet>& sets, std::span<const std::uint64_t> ids);
// By origin: the routes of an earlier opening of a file of that stem.
void remove_named_outbox_items(std::vector<OutboxRoute>& routes, std::string_view origin);
void remove_named_stop_sets(std::vector<OutboxStopSet>& sets, std::string_view name);
std::vector<OutboxRoute> collect_outbox_items(std::span<const OutboxRoute> routes);
std::vector<OutboxStopSet> collect_ticked_stop_sets(std::span<const OutboxStopSet> sets);

// The keys a tick mark takes in: "leftovers" the leftover items, "tracks" the tracks, any other
// mark every item; never an item of Current.gpx, whatever the case of its name.
std::vector<std::string> collect_names_for_filter(std::span<const GpsFileItem> items,
                                                  std::string_view mark);

// Whether a stored line of that route name exists.
using HasStoredLine = std::function<bool(std::string_view route_name)>;
// The names in neither other set that have a stored line; `names` is taken over.
std::vector<std::string> collect_names_in_neither_set(std::set<std::string> names,
                                                      const std::set<std::string>& first,
                                                      const std::set<std::string>& second,
                                                      const HasStoredLine& has_stored_line);
// Adds the base names of the routes still on the GPS as files (shown on the GPS, waiting or
// skipped) and of every TO SEND route.
void collect_taken_base_names(std::span<const GpsFileItem> items,
                              std::span<const OutboxRoute> routes, std::set<std::string>& names);
// Earliest first by the first point's time; logs without one come first; stable.
void order_trip_logs_by_time(std::vector<TripLogItem>& logs);
// At most four routable entries as "{name} ({paid|free}, {format}, {site})".
std::vector<std::string> describe_maps_for_route_note(
    std::span<const core::MapSource* const> sources);
// Positions in [first, last) of the listing whose entry equals the name, rising.
std::vector<std::size_t> collect_indices_of_named_entries(std::span<const std::string> listing,
                                                          std::size_t first, std::size_t last,
                                                          std::string_view name);

template <typename T>
std::vector<T> copy_entries_at_positions(std::span<const std::size_t> positions,
                                         std::span<const T> list) {
    std::vector<T> copies;
    copies.reserve(positions.size());
    for (const std::size_t position : positions)
        copies.push_back(list[position]);
    return copies;
}

// ---- the planner ----

// Leaves at 07:30, the faster way, no stops yet.
core::Trip make_new_trip(std::string name);
void remove_trips_with_id(std::vector<core::Trip>& trips, std::string_view id);
void remove_stops_with_id(std::vector<core::TripStop>& stops, std::string_view id);
// The routes of that origin whose base name is the name's base: an earlier copy of a planned day.
void remove_equal_outbox_items(std::vector<OutboxRoute>& routes, std::string_view origin,
                               std::string_view name);

struct DayLine {
    std::string name;
    std::vector<core::Position> points;
    double km = 0;
    bool operator==(const DayLine&) const = default;
};

// Every day but the selected one as "DAY {number}" with its line.
std::vector<DayLine> collect_other_day_lines(std::span<const core::TripDay> days,
                                             std::size_t selected_day);
// A line of the map caption: a chosen item, a part of a split, another day of the trip.
using CaptionLine = DayLine;

// The non-negative whole numbers among the values, capped at 255; everything else skipped.
std::vector<std::uint8_t> read_category_codes(std::span<const core::JsonValue> values);

// What the planner concluded about a map file it has looked into.
enum class PlanningMapVerdict { Ordinary, Locked, NtFormat };
using PlanningMapVerdictOf =
    std::function<std::optional<PlanningMapVerdict>(const core::PlanningMap& map)>;
using PlanningMapFileExists = std::function<bool(const core::PlanningMap& map)>;

// The map menu: every map but the one the plan is on, as {"args": {"id"}, "command",
// "enabled", "title"}; a missing file or a locked or NT map is shown disabled with its reason.
core::JsonValue planner_map_menu_items(std::span<const core::PlanningMap> maps,
                                       const std::optional<std::string>& plan_map_id,
                                       const PlanningMapVerdictOf& verdict_of,
                                       const PlanningMapFileExists& file_exists);

// ---- the history and places ----

std::vector<core::HistoryEntry> collect_history_entries_in_set(
    std::span<const core::HistoryEntry> entries, const std::set<std::string, std::less<>>& ids);
std::vector<core::HistoryEntry> collect_history_entries_not_in_set(
    std::span<const core::HistoryEntry> entries, const std::set<std::string, std::less<>>& ids);
// By the start's year in local time.
std::vector<core::HistoryEntry> collect_history_entries_of_year(
    std::span<const core::HistoryEntry> entries, int year);
// A chosen file read whole for adding to the history, with the name its tracks give as their
// source: the file name, invalid UTF-8 replaced. None, logged, when it cannot be read.
std::optional<core::GpxFileFromSource> read_history_candidate(const std::filesystem::path& path);
std::vector<core::GpxFileFromSource> read_history_candidates(
    std::span<const std::filesystem::path> paths);

// The figures of the history table worked out so far, by track id.
using TrackFigures = std::map<std::string, core::TrackStats, std::less<>>;

// A track whose figures are still to be read: the file's track with that many points.
struct TrackToFigure {
    std::string id;
    std::filesystem::path path;
    std::uint64_t points = 0;
    bool operator==(const TrackToFigure&) const = default;
};

// In history order. An entry whose file is no track file of the folder has nothing to read.
std::vector<TrackToFigure> collect_tracks_missing_figures(
    std::span<const core::HistoryEntry> entries, const TrackFigures& figures,
    const core::HistoryStore& store);

// Paths whose file name begins with a dot; a path without a file name stays.
void remove_hidden_files(std::vector<std::filesystem::path>& paths);
void remove_my_places_stop_set(std::vector<OutboxStopSet>& sets);
// Whether any piece holds a character outside 0 to 9.
bool contains_non_digit(std::span<const std::string_view> pieces);

// The history store of a folder; an index that reading changed is written back at once when the
// folder exists (a failure is logged and the index kept as read). `own_folder`: the program's own
// folder, which saving makes when it is missing.
core::HistoryStore load_history_and_write_back(std::filesystem::path folder, bool own_folder);
core::HistoryStore load_history_and_write_back_at(const std::filesystem::path& folder,
                                                  bool own_folder);

// ---- opened paths ----

// Map bundles and files whose extension is img in any case: what the other tabs leave to the
// map jobs.
void remove_map_paths(std::vector<std::filesystem::path>& paths);

// ---- the views and the shell ----

// A change of the EDIT POINTS sheet, (label, detail), as {"detail", "text"}.
core::JsonValue write_change_entry_json(const std::pair<std::string, std::string>& change);

// The notes of one released version, newest section first in the document.
struct WhatsNewSection {
    std::string version;
    std::vector<std::string> items;
    bool operator==(const WhatsNewSection&) const = default;
};

// The sections newer than the version last run and not newer than the running one, in order.
std::vector<WhatsNewSection> whats_new_since_last_run(std::span<const WhatsNewSection> sections,
                                                      std::string_view running_version,
                                                      std::string_view last_run_version);

}  // namespace tarnwick::app
