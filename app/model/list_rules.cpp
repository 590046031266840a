/*
 * Holds the small rules by which the program's lists are filtered, collected and ordered: the TO
 * SEND list, the GPS's items, trips, history tracks, opened paths and the news shown after an
 * update. Most are one condition handed to one of two helpers, one erasing in place and the other
 * copying what matches. They keep no state between calls; lists, id sets and callbacks come in as
 * arguments. A few reach further: reading candidate files, making a trip from a random id and the
 * clock, and loading the history, which may write its index back.
 */
#include "app/model/list_rules.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "app/shell/log.hpp"
#include "app/shell/update.hpp"
#include "core/log.hpp"
#include "core/map_bundle.hpp"
#include "core/route_names.hpp"
#include "core/store_file.hpp"
#include "core/text.hpp"
#include "core/track_texts.hpp"
#include "core/trip_store.hpp"

namespace tarnwick::app {

namespace {

// Erases every match, duplicates included, and keeps the order of the rest. Erasing moves later
// elements forward, so a condition must not hold a view or reference into the list itself.
template <typename T, typename Drop>
void remove_where(std::vector<T>& list, Drop drop) {
    std::erase_if(list, drop);
}

// Copies the matches in their order and leaves the source untouched, so the result stays valid
// when the source list changes later.
template <typename T, typename Keep>
std::vector<T> collect_where(std::span<const T> list, Keep keep) {
    std::vector<T> kept;
    for (const T& element : list) {
        if (keep(element)) kept.push_back(element);
    }
    return kept;
}

bool holds(std::span<const std::uint64_t> ids, std::uint64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Only the first point counts: a log whose later points alone have a time is not dated by them.
std::optional<core::UtcTime> first_point_time(const TripLogItem& log) {
    if (log.points.empty()) return std::nullopt;
    return log.points.front().time;
}

std::optional<int> local_year(core::UtcTime time) {
    // Floor rather than a plain cast, which rounds toward zero: half a second before 1970 has to
    // become second -1, not 0, or it would fall in the wrong year.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
    const auto local = core::TimeZone::local().local_fields(seconds);
    if (!local) return std::nullopt;
    // The tm_year field counts from 1900, so 124 stands for 2024.
    return local->tm_year + 1900;
}

}  // namespace

// ---- the GPS sync and the TO SEND list ----

void remove_name_from_names(std::vector<std::string>& names, std::string_view name) {
    // The name must not be a view of a string in this same list, since erasing overwrites entries
    // while the comparison is still in use.
    remove_where(names, [&](const std::string& entry) { return entry == name; });
}

void remove_outbox_items_in_set(std::vector<OutboxRoute>& routes,
                                std::span<const std::uint64_t> ids) {
    remove_where(routes, [&](const OutboxRoute& route) { return holds(ids, route.id); });
}

void remove_stop_sets_in_set(std::vector<OutboxStopSet>& sets, std::span<const std::uint64_t> ids) {
    remove_where(sets, [&](const OutboxStopSet& set) { return holds(ids, set.id); });
}

// Matches the origin exactly, with no regard to the route's own name, so several routes of one
// origin all go.
void remove_named_outbox_items(std::vector<OutboxRoute>& routes, std::string_view origin) {
    remove_where(routes, [&](const OutboxRoute& route) { return route.origin == origin; });
}

void remove_named_stop_sets(std::vector<OutboxStopSet>& sets, std::string_view name) {
    remove_where(sets, [&](const OutboxStopSet& set) { return set.name == name; });
}

std::vector<OutboxRoute> collect_outbox_items(std::span<const OutboxRoute> routes) {
    return collect_where(routes, [](const OutboxRoute& route) { return route.ticked; });
}

std::vector<OutboxStopSet> collect_ticked_stop_sets(std::span<const OutboxStopSet> sets) {
    return collect_where(sets, [](const OutboxStopSet& set) { return set.ticked; });
}

// Returns the items' keys, not their names. A mark other than "leftovers" or "tracks" takes every
// item that gets past the Current.gpx test.
std::vector<std::string> collect_names_for_filter(std::span<const GpsFileItem> items,
                                                  std::string_view mark) {
    std::vector<std::string> keys;
    for (const GpsFileItem& item : items) {
        // Skipped whatever the mark and however its letters are cased, so the GPS's own recording
        // never gets into such a selection.
        if (device::equal_ignoring_ascii_case(item.file.name, "Current.gpx")) continue;
        const bool taken = mark == "leftovers" ? item.state == GpsItemState::Leftover
                           : mark == "tracks"  ? item.state == GpsItemState::Track
                                               : true;
        if (taken) keys.push_back(item.key);
    }
    return keys;
}

std::vector<std::string> collect_names_in_neither_set(std::set<std::string> names,
                                                      const std::set<std::string>& first,
                                                      const std::set<std::string>& second,
                                                      const HasStoredLine& has_stored_line) {
    std::vector<std::string> kept;
    while (!names.empty()) {
        // The elements of a set are const, so the node is taken out to let its string be moved
        // instead of copied. Taking the first each time gives the result in sorted order.
        auto node = names.extract(names.begin());
        std::string& name = node.value();
        // The callback comes last, so it is asked only about names that are in neither set.
        if (!first.contains(name) && !second.contains(name) && has_stored_line(name)) {
            kept.push_back(std::move(name));
        }
    }
    return kept;
}

// Adds to the names already in the set. Leftovers, tracks and waypoints do not take a name, while
// every route in the TO SEND list does, ticked or not.
void collect_taken_base_names(std::span<const GpsFileItem> items,
                              std::span<const OutboxRoute> routes, std::set<std::string>& names) {
    for (const GpsFileItem& item : items) {
        if (is_still_on_gps(item.state)) {
            names.insert(core::route_name_base(item.name));
        }
    }
    for (const OutboxRoute& route : routes)
        names.insert(core::route_name_base(route.name));
}

void order_trip_logs_by_time(std::vector<TripLogItem>& logs) {
    // A missing time orders before every time, as an empty optional does.
    std::stable_sort(logs.begin(), logs.end(), [](const TripLogItem& a, const TripLogItem& b) {
        // The sort is stable, so logs with equal times, or with none, keep the order they came in.
        return first_point_time(a) < first_point_time(b);
    });
}

std::vector<std::string> describe_maps_for_route_note(
    std::span<const core::MapSource* const> sources) {
    constexpr std::size_t most = 4;
    std::vector<std::string> texts;
    for (const core::MapSource* source : sources) {
        assert(source != nullptr);
        // Skipped before the count is checked, so a map that cannot route does not use up one of
        // the four places. Of six maps with the second not routable, the first, third, fourth and
        // fifth are described.
        if (!source->routable) continue;
        if (texts.size() == most) break;
        texts.push_back(fmt::format("{} ({}, {}, {})", source->name, source->free ? "free" : "paid",
                                    source->format, source->site));
    }
    return texts;
}

// Looks from first up to but not including last, and returns positions in the whole listing: with
// first at 2, a match at index 3 is returned as 3, not 1. Equal bounds give an empty result.
std::vector<std::size_t> collect_indices_of_named_entries(std::span<const std::string> listing,
                                                          std::size_t first, std::size_t last,
                                                          std::string_view name) {
    assert(first <= last && last <= listing.size());
    std::vector<std::size_t> positions;
    for (std::size_t i = first; i < last; ++i) {
        if (listing[i] == name) positions.push_back(i);
    }
    return positions;
}

// ---- the planner ----

core::Trip make_new_trip(std::string name) {
    // Minutes after midnight: 7 * 60 + 30 = 450.
    constexpr std::int64_t half_past_seven = 7 * 60 + 30;
    core::Trip trip;
    trip.id = core::new_random_id();
    trip.name = std::move(name);
    trip.leave_at = half_past_seven;
    trip.route = core::RouteChoice::Faster;
    trip.changed = core::now_to_the_second();
    return trip;
}

void remove_trips_with_id(std::vector<core::Trip>& trips, std::string_view id) {
    remove_where(trips, [&](const core::Trip& trip) { return trip.id == id; });
}

void remove_stops_with_id(std::vector<core::TripStop>& stops, std::string_view id) {
    remove_where(stops, [&](const core::TripStop& stop) { return stop.id == id; });
}

void remove_equal_outbox_items(std::vector<OutboxRoute>& routes, std::string_view origin,
                               std::string_view name) {
    // Both names are reduced to their base before comparing, so variants of one route go together.
    // The origin must match too, so a route of the same name from elsewhere stays.
    const std::string base = core::route_name_base(name);
    remove_where(routes, [&](const OutboxRoute& route) {
        return route.origin == origin && core::route_name_base(route.name) == base;
    });
}

// The selected day is matched by its number, not by its place in the list. A number that no day
// has gives the lines of all days.
std::vector<DayLine> collect_other_day_lines(std::span<const core::TripDay> days,
                                             std::size_t selected_day) {
    std::vector<DayLine> lines;
    for (const core::TripDay& day : days) {
        if (day.number == selected_day) continue;
        // The lines carry kilometres: 12500 metres become 12.5.
        lines.push_back({fmt::format("DAY {}", day.number), day.line, day.metres / 1000.0});
    }
    return lines;
}

// Negative, fractional and non-numeric values are dropped, so the result can be shorter than the
// input and its positions need not match. Larger numbers become 255: the values 3.0, -1, 2.5 and
// 300 give 3 and 255.
std::vector<std::uint8_t> read_category_codes(std::span<const core::JsonValue> values) {
    constexpr std::uint64_t cap = 255;
    std::vector<std::uint8_t> codes;
    for (const core::JsonValue& value : values) {
        std::optional<std::uint64_t> code;
        if (const auto* whole = std::get_if<std::uint64_t>(&value.data)) {
            code = *whole;
        } else if (const auto* whole_signed = std::get_if<std::int64_t>(&value.data)) {
            if (*whole_signed >= 0) code = static_cast<std::uint64_t>(*whole_signed);
        } else if (const auto* real = std::get_if<double>(&value.data)) {
            // settings.json keeps every number as a float: a kind stored as 3 reads back as 3.0.
            if (std::isfinite(*real) && *real >= 0 && std::trunc(*real) == *real) {
                // Compared with the cap before the cast, because converting a double too large for
                // the integer type is undefined behaviour.
                code = *real >= static_cast<double>(cap) ? cap : static_cast<std::uint64_t>(*real);
            }
        }
        if (code) codes.push_back(static_cast<std::uint8_t>(std::min(*code, cap)));
    }
    return codes;
}

// Builds one menu item for each map other than the one already in use. A map that cannot be chosen
// is still listed, disabled, with the reason after its name where there is one to give.
core::JsonValue planner_map_menu_items(std::span<const core::PlanningMap> maps,
                                       const std::optional<std::string>& plan_map_id,
                                       const PlanningMapVerdictOf& verdict_of,
                                       const PlanningMapFileExists& file_exists) {
    core::JsonValue::Array items;
    for (const core::PlanningMap& map : maps) {
        if (plan_map_id && map.id == *plan_map_id) continue;
        const bool there = file_exists(map);
        const std::optional<PlanningMapVerdict> verdict = verdict_of(map);
        std::string_view suffix;
        // A missing file is named ahead of the map's format, so only one reason is shown.
        if (!there) {
            suffix = " (its file is missing)";
        } else if (verdict == PlanningMapVerdict::NtFormat) {
            suffix = " (Garmin's NT format)";
        } else if (verdict == PlanningMapVerdict::Locked) {
            suffix = " (a locked Garmin map)";
        }
        // A map with no verdict stays enabled as long as its file is there; only a verdict other
        // than Ordinary disables it.
        const bool enabled = there && (!verdict || verdict == PlanningMapVerdict::Ordinary);
        core::JsonValue args = core::JsonValue::object();
        args.set("id", map.id);
        core::JsonValue item = core::JsonValue::object();
        item.set("title", map.name + std::string(suffix));
        item.set("enabled", enabled);
        item.set("command", "plan_use_map");
        item.set("args", std::move(args));
        items.push_back(std::move(item));
    }
    return core::JsonValue(std::move(items));
}

// ---- the history and places ----

std::vector<core::HistoryEntry> collect_history_entries_in_set(
    std::span<const core::HistoryEntry> entries, const std::set<std::string, std::less<>>& ids) {
    // For the same ids, this and collect_history_entries_not_in_set split the entries between
    // them: each entry lands in exactly one result.
    return collect_where(entries,
                         [&](const core::HistoryEntry& entry) { return ids.contains(entry.id); });
}

std::vector<core::HistoryEntry> collect_history_entries_not_in_set(
    std::span<const core::HistoryEntry> entries, const std::set<std::string, std::less<>>& ids) {
    return collect_where(entries,
                         [&](const core::HistoryEntry& entry) { return !ids.contains(entry.id); });
}

// The year is that of the local time zone: a track started at 23:30 UTC on 31 December belongs to
// the next year where clocks are an hour ahead. An entry whose local time cannot be worked out
// matches no year.
std::vector<core::HistoryEntry> collect_history_entries_of_year(
    std::span<const core::HistoryEntry> entries, int year) {
    return collect_where(
        entries, [&](const core::HistoryEntry& entry) { return local_year(entry.start) == year; });
}

std::optional<core::GpxFileFromSource> read_history_candidate(const std::filesystem::path& path) {
    auto bytes = core::read_file_bytes(path);
    if (!bytes) {
        log_error(fmt::format("history: could not read {}: {}; it is not added", path.string(),
                              bytes.error().text));
        return std::nullopt;
    }
    // Only the last part of the path goes along as the name, with bytes that are not valid UTF-8
    // replaced.
    return core::GpxFileFromSource{std::move(*bytes), core::utf8_lossy(path.filename().string())};
}

// Unreadable files are logged and skipped, so the result may be shorter than the paths and must
// not be matched to them by index.
std::vector<core::GpxFileFromSource> read_history_candidates(
    std::span<const std::filesystem::path> paths) {
    std::vector<core::GpxFileFromSource> files;
    for (const std::filesystem::path& path : paths) {
        if (auto file = read_history_candidate(path)) files.push_back(std::move(*file));
    }
    return files;
}

std::vector<TrackToFigure> collect_tracks_missing_figures(
    std::span<const core::HistoryEntry> entries, const TrackFigures& figures,
    const core::HistoryStore& store) {
    std::vector<TrackToFigure> missing;
    for (const core::HistoryEntry& entry : entries) {
        if (figures.contains(entry.id)) continue;
        auto path = core::history_track_path(store, entry);
        // An entry for which the store gives no path is passed over silently and will turn up
        // again at the next call.
        if (!path) continue;
        missing.push_back({entry.id, std::move(*path), entry.points});
    }
    return missing;
}

void remove_hidden_files(std::vector<std::filesystem::path>& paths) {
    remove_where(paths, [](const std::filesystem::path& path) {
        const std::string name = path.filename().string();
        // The test for an empty name comes first because front() on an empty string is undefined;
        // a path ending in a slash has such a name.
        return !name.empty() && name.front() == '.';
    });
}

void remove_my_places_stop_set(std::vector<OutboxStopSet>& sets) {
    remove_named_stop_sets(sets, "My places");
}

// True at the first character that is not an ASCII digit. Empty pieces, or no pieces at all, give
// false, so a caller that needs a number must check for emptiness itself.
bool contains_non_digit(std::span<const std::string_view> pieces) {
    for (const std::string_view piece : pieces) {
        for (const char c : piece) {
            if (!core::is_ascii_digit(c)) return true;
        }
    }
    return false;
}

// Loads the index and writes it back only if loading changed it. A failed write is logged and the
// loaded history is returned all the same.
core::HistoryStore load_history_and_write_back(std::filesystem::path folder, bool own_folder) {
    core::LoadedHistory loaded = core::load_history_index_and_file_sizes(folder);
    std::error_code error;
    // The overload with an error code does not throw. If the folder is absent, nothing is written.
    if (loaded.changed && std::filesystem::is_directory(folder, error)) {
        // The earlier text is kept first, and the index is written only if that worked, so the old
        // contents are not replaced without a copy.
        auto written = core::keep_history_text_before_writing(loaded.index);
        if (written) written = core::write_history_index(loaded.index, folder, &loaded.seen);
        if (!written) {
            core::send_to_core_log_sink(
                fmt::format("history: could not write history.json in {}: {}", folder.string(),
                            written.error().text));
        }
    }
    // The folder is moved only here, since the write and its error message above still need it.
    core::HistoryStore store{std::move(folder), std::move(loaded.index), own_folder,
                             std::move(loaded.file_bytes)};
    // Moved after the write, which was given the address of this record.
    store.seen = std::move(loaded.seen);
    return store;
}

core::HistoryStore load_history_and_write_back_at(const std::filesystem::path& folder,
                                                  bool own_folder) {
    // Passes a copy of the path, because the other function takes its folder by value and moves
    // from it.
    return load_history_and_write_back(std::filesystem::path(folder), own_folder);
}

// ---- opened paths ----

void remove_map_paths(std::vector<std::filesystem::path>& paths) {
    remove_where(paths, [](const std::filesystem::path& path) {
        const std::string name = path.filename().string();
        const std::size_t dot = name.rfind('.');
        // The check for a dot is needed: npos + 1 wraps round to 0, so a file named just "img"
        // would otherwise count as a map. Only the last extension matters, in any letter case, so
        // "alps.v2.IMG" is removed.
        return (dot != std::string::npos &&
                device::equal_ignoring_ascii_case(std::string_view(name).substr(dot + 1), "img")) ||
               core::is_garmin_map_bundle(path);
    });
}

// ---- the views and the shell ----

core::JsonValue write_change_entry_json(const std::pair<std::string, std::string>& change) {
    core::JsonValue entry = core::JsonValue::object();
    entry.set("text", change.first);
    entry.set("detail", change.second);
    return entry;
}

// Keeps the sections newer than the last run's version, up to and including the running one. From
// 1.2 to 1.4 that means 1.3 and 1.4, but not 1.2 or 1.5. With both versions equal, nothing is
// shown.
std::vector<WhatsNewSection> whats_new_since_last_run(std::span<const WhatsNewSection> sections,
                                                      std::string_view running_version,
                                                      std::string_view last_run_version) {
    return collect_where(sections, [&](const WhatsNewSection& section) {
        return !is_version_newer(section.version, running_version) &&
               is_version_newer(section.version, last_run_version);
    });
}

}  // namespace tarnwick::app
