/*
 * Builds the graph of height or speed under the map for the selected rows, or for the chosen day
 * of an open trip. list_graph_subjects turns these into subjects with a key, a title and a colour;
 * refresh_graph_series works out the missing profiles and stores them in the model under those
 * keys; build_graph_view turns the stored ones into JSON. The view reads no file and fills nothing
 * in, so a refresh has to come first or a new subject is left out. The start of a key tells where
 * its data comes from, and so how it is refreshed and when it is dropped.
 */
#include "app/views/graph_band.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "app/model/selection.hpp"
#include "app/planner/plan_view.hpp"
#include "app/shell/log.hpp"
#include "app/views/json_lists.hpp"
#include "app/views/view_lists.hpp"
#include "core/date_time.hpp"
#include "core/history_store.hpp"
#include "core/route_check.hpp"
#include "core/store_file.hpp"
#include "core/track_texts.hpp"

namespace tarnwick::app {

using core::JsonValue;

namespace {

// Given out in this order; a sixth subject starts again at the first colour.
constexpr std::array<std::string_view, 5> palette = {"#e8501a", "#e6b021", "#2d9695", "#b0393b",
                                                     "#5c7dd3"};
// The format strings in subject_of spell these prefixes out again, so both places must change
// together.
constexpr std::string_view history_prefix = "history:";
constexpr std::string_view route_prefix = "route:";

// A text shorter than the prefix is safe to pass: substr stops at its end and the comparison
// fails.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Just the first point is asked for its time; if it has none, the log's own name is the title even
// when later points are timed.
std::string trip_log_title(const TripLogItem& log) {
    if (log.points.empty() || !log.points.front().time) return log.name;
    const core::UtcTime time = *log.points.front().time;
    // A zone that cannot place the time still leaves the subject a title, as a kept track has.
    return core::format_short_local_date_time(
               std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count(),
               std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now())
                   .time_since_epoch()
                   .count(),
               core::TimeZone::local())
        .value_or(core::format_date_time_utc(time));
}

std::string history_title(const core::HistoryEntry& entry) {
    return format_weekday_date_time(entry, std::chrono::system_clock::now(),
                                    core::TimeZone::local());
}

// Points into the model's list, so the result must not be kept past a change to that list. Null
// when no row has the key.
const GpsFileItem* find_file_item(const AppModel& model, std::string_view key) {
    const auto found = std::ranges::find(model.gps_files, key, &GpsFileItem::key);
    return found == model.gps_files.end() ? nullptr : &*found;
}

// Goes by key, not by name, so two routes of the same name stay apart.
const RoutePlannerRoute* find_planner_route(const AppModel& model, std::string_view key) {
    const auto found = std::ranges::find(model.route_planner_routes, key, &RoutePlannerRoute::key);
    return found == model.route_planner_routes.end() ? nullptr : &*found;
}

// Gives the subject for one selected row, or none when the row is gone or has nothing to draw. The
// colour stays empty here because it depends on how many rows before this one had a subject.
std::optional<GraphSubject> subject_of(const AppModel& model, const ItemKey& key) {
    switch (key.list) {
        case ItemList::RoutePlannerRoutes: {
            const RoutePlannerRoute* route = find_planner_route(model, key.text);
            // Counts the points of the expanded line, the same line refresh_route_subject draws,
            // not the points the route lists.
            if (route == nullptr || core::expand_route_line(route->route).size() < 2) {
                return std::nullopt;
            }
            // A route with the key "planner-0-Alps" becomes "route:planner:planner-0-Alps".
            return GraphSubject{fmt::format("route:planner:{}", route->key), route->route.name, {}};
        }
        case ItemList::GpsFiles: {
            const GpsFileItem* item = find_file_item(model, key.text);
            if (item == nullptr) return std::nullopt;
            // A route of one point falls through to the end of this case and gets no subject, as
            // one point makes no graph.
            if (item->kind == GpsItemKind::Route && item->line.size() > 1) {
                return GraphSubject{fmt::format("route:item:{}", item->key), item->name, {}};
            }
            // The length is not checked here: a track's points are read from its file at the
            // refresh, which also notes a failure.
            if (item->kind == GpsItemKind::Track) {
                return GraphSubject{fmt::format("item:{}", item->key), item->name, {}};
            }
            return std::nullopt;
        }
        case ItemList::TripLogs: {
            const auto log = std::ranges::find(model.trip_logs, key.text, &TripLogItem::key);
            if (log == model.trip_logs.end()) return std::nullopt;
            return GraphSubject{fmt::format("log:{}", log->key), trip_log_title(*log), {}};
        }
        case ItemList::HistoryTracks: {
            const auto& entries = model.history.index.entries;
            const auto entry = std::ranges::find(entries, key.text, &core::HistoryEntry::id);
            if (entry == entries.end()) return std::nullopt;
            return GraphSubject{fmt::format("history:{}", entry->id), history_title(*entry), {}};
        }
        // Rows of the other lists can be selected too, but have no graph.
        default:
            return std::nullopt;
    }
}

bool plan_trip_is_open(const AppModel& model) {
    return find_open_trip(model) != nullptr;
}

// Without a map the line still gets a profile, so that it has a length and a place in the band.
// keeps_line_profile lets a profile marked as made without a map be worked out again once one is
// open.
core::TrackProfile profile_of_line(const roads::DrawingMap* drawing_map, const std::string& title,
                                   std::span<const core::Position> points) {
    if (drawing_map != nullptr) {
        return core::profile_planned_line_from_contours(*drawing_map, title, points);
    }
    write_log_line("graph: no Garmin map open, so a planned line's heights cannot be read");
    return core::profile_planned_line_without_heights(title, points);
}

// A line's profile is kept unless it was made without a map and one is open now.
bool keeps_line_profile(const AppModel& model, const std::string& key,
                        const roads::DrawingMap* drawing_map) {
    const auto found = model.graph_profiles.find(key);
    if (found == model.graph_profiles.end()) return false;
    // With no map open, whatever is stored stays: making it again would bring no heights and would
    // repeat the log line at each refresh.
    return drawing_map == nullptr || !found->second.no_height_map;
}

// A GPX text can hold several tracks; index says which one is meant, counted from 0.
struct TrackText {
    std::string text;
    std::size_t index = 0;
};

// The GPX text behind a subject key and the position of its track; none when the item is gone.
std::optional<TrackText> track_text_of(const AppModel& model, const std::string& key) {
    // The 5 cut off below is the length of "item:", and the 4 further down that of "log:"; a
    // changed prefix needs its number changed too.
    if (starts_with(key, "item:")) {
        const GpsFileItem* item = find_file_item(model, std::string_view(key).substr(5));
        if (item == nullptr) return std::nullopt;
        // An item knows its file by id, and several items can share one file. The bytes come from
        // what the last read kept in the model, so the GPS is not asked again.
        const auto read = std::ranges::find_if(model.gps_files_read, [&](const GpsFileRead& file) {
            return file.entry.id == item->file.id;
        });
        if (read == model.gps_files_read.end()) return std::nullopt;
        // Position 2 stands for the third track in the file.
        return TrackText{std::string(read->bytes.begin(), read->bytes.end()),
                         static_cast<std::size_t>(item->position)};
    }
    if (starts_with(key, "log:")) {
        const auto log =
            std::ranges::find(model.trip_logs, std::string_view(key).substr(4), &TripLogItem::key);
        if (log == model.trip_logs.end()) return std::nullopt;
        return TrackText{log->gpx, 0};
    }
    if (starts_with(key, history_prefix)) {
        const auto& entries = model.history.index.entries;
        const auto entry = std::ranges::find(
            entries, std::string_view(key).substr(history_prefix.size()), &core::HistoryEntry::id);
        if (entry == entries.end()) return std::nullopt;
        const auto path = core::history_track_path(model.history, *entry);
        // A missing path is turned into a file error, so that the branch below logs and handles
        // both failures alike.
        auto text = path ? core::read_file_bytes(*path)
                         : std::expected<std::string, core::FileError>(std::unexpected(
                               core::FileError{{}, "the file name is not a track's"}));
        if (!text) {
            log_error(fmt::format(
                "graph: {} could not be read from the history: {}; left out of the graph",
                entry->file, text.error().text));
            return std::nullopt;
        }
        return TrackText{std::move(*text), 0};
    }
    // Keys of routes and planned days end here: they have a line in the model but no recorded GPX.
    return std::nullopt;
}

// Each key is read once: a stored profile or a noted failure ends the call at once. Without the
// failure set, an unreadable track would be read and logged again at each refresh.
void refresh_track_subject(AppModel& model, const std::string& key) {
    if (model.graph_profiles.contains(key) || model.graph_failures.contains(key)) return;
    const std::optional<TrackText> source = track_text_of(model, key);
    if (!source) {
        model.graph_failures.insert(key);
        return;
    }
    // A view into source->text, not a copy, so source has to live until the tracks are read.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(source->text.data());
    auto profiles = core::read_tracks_for_profile({bytes, source->text.size()});
    if (!profiles) {
        log_error(fmt::format("graph: {} could not be read: {}; left out of the graph", key,
                              core::display_gpx_error(profiles.error())));
        model.graph_failures.insert(key);
        return;
    }
    // Guards the indexing below; a file without tracks ends here as well, as 0 >= 0.
    if (source->index >= profiles->size()) {
        write_log_line(fmt::format("graph: {} has no track in its file; left out", key));
        model.graph_failures.insert(key);
        return;
    }
    // Just the subject's own track is kept. Another track of the same file has its own key and
    // reads the text again.
    model.graph_profiles.insert_or_assign(key, std::move((*profiles)[source->index]));
}

// The line is copied from the model at the time of the refresh. If its row has gone in the
// meantime, nothing is stored and no failure noted, so a later refresh may try again.
void refresh_route_subject(AppModel& model, const GraphSubject& subject,
                           const roads::DrawingMap* drawing_map) {
    if (keeps_line_profile(model, subject.key, drawing_map)) return;
    // Both lie under the shared "route:" prefix; the longer form tells which list to search.
    constexpr std::string_view item_prefix = "route:item:";
    constexpr std::string_view planner_prefix = "route:planner:";
    std::vector<core::Position> line;
    if (starts_with(subject.key, item_prefix)) {
        const GpsFileItem* item =
            find_file_item(model, std::string_view(subject.key).substr(item_prefix.size()));
        if (item == nullptr) return;
        line = item->line;
    } else if (starts_with(subject.key, planner_prefix)) {
        const RoutePlannerRoute* route =
            find_planner_route(model, std::string_view(subject.key).substr(planner_prefix.size()));
        if (route == nullptr) return;
        line = core::expand_route_line(route->route);
    } else {
        return;
    }
    // Replaces as well as inserts, because a profile made without a map may already be stored
    // under this key.
    model.graph_profiles.insert_or_assign(subject.key,
                                          profile_of_line(drawing_map, subject.title, line));
}

// The three arrays run in parallel: entry i of kmTexts and texts belongs to sample i. A sample is
// distance, value, longitude, latitude, so 300 m at 2 km on 45°N 6°E gives [2, 300, 6, 45]; a
// sample without a height or speed has null as its value and keeps its place.
JsonValue series_json(const GraphSubject& subject, const core::TrackProfile& profile, bool speed) {
    JsonValue::Array samples;
    JsonValue::Array km_texts;
    JsonValue::Array texts;
    samples.reserve(profile.profile_samples.size());
    for (const core::ProfileSample& sample : profile.profile_samples) {
        const std::optional<double> value = speed ? sample.speed_kmh : sample.height_m;
        // JSON cannot write NaN or infinity, hence the check on each number.
        samples.emplace_back(JsonValue::Array{
            finite_or_null(sample.distance_km), value ? finite_or_null(*value) : JsonValue(),
            finite_or_null(sample.lon_deg), finite_or_null(sample.lat_deg)});
        km_texts.emplace_back(sample.km_text);
        texts.emplace_back(speed ? sample.speed_text : sample.height_text);
    }
    JsonValue series = JsonValue::object();
    series.set("name", JsonValue(subject.title));
    series.set("color", JsonValue(subject.color));
    series.set("km", finite_or_null(profile.length_km));
    // Tells whether the track has anything to show in the chosen mode: speed needs times, height
    // needs heights.
    series.set("draws", JsonValue(speed ? profile.has_times : profile.has_heights));
    series.set("samples", JsonValue(std::move(samples)));
    series.set("kmTexts", JsonValue(std::move(km_texts)));
    series.set("texts", JsonValue(std::move(texts)));
    return series;
}

// With a graph to offer, the button is there and "open" is false; otherwise the button is false
// and "open" is left out altogether.
JsonValue closed_band(bool applies) {
    JsonValue graph = JsonValue::object();
    graph.set("button", JsonValue(applies));
    if (applies) graph.set("open", JsonValue(false));
    graph.set("show", JsonValue(false));
    return graph;
}

}  // namespace

// Changes the flag alone. The profiles are worked out by the next refresh, which does nothing
// while the panel is closed.
void toggle_graph_panel(AppModel& model) {
    model.graph_open = !model.graph_open;
    write_log_line(model.graph_open ? "graph: opened" : "graph: hidden");
}

bool graph_band_applies(const AppModel& model) {
    // The map belongs to the editor while a track is trimmed, split, joined or edited point by
    // point.
    if (model.change || model.point_edit) return false;
    // These two tabs offer the graph even with nothing selected; the band then has no tracks. The
    // planner needs an open trip, and the remaining tabs have no graph.
    if (model.tab == Tab::OnTheGps || model.tab == Tab::History) return true;
    return model.tab == Tab::Plan && plan_trip_is_open(model);
}

// None without an open trip, without a selected day, or when the day's line has fewer than two
// points.
std::optional<PlannedLine> planned_line_for_graph(const AppModel& model) {
    const core::Trip* trip = find_open_trip(model);
    if (trip == nullptr) return std::nullopt;
    std::optional<PlanDayCaption> day = describe_selected_plan_day(model);
    if (!day || day->line.size() < 2) return std::nullopt;
    const core::Position& first = day->line.front();
    const core::Position& last = day->line.back();
    // The key carries the trip, the point count and both ends, so a two-point line from Lyon to
    // Vienne would give "plan:trip-alps:2:45.76,4.84:45.52,4.87". first and last refer into
    // day->line; the braces evaluate from left to right, so the key is finished before the line is
    // moved away.
    return PlannedLine{fmt::format("plan:{}:{}:{},{}:{},{}", trip->id, day->line.size(), first.lat,
                                   first.lon, last.lat, last.lon),
                       std::move(day->title), std::move(day->line)};
}

// Used by both the refresh and the view, so that the two agree on keys. The planner gives at most
// one subject, the other two tabs one for each selected row that can be drawn.
std::vector<GraphSubject> list_graph_subjects(const AppModel& model) {
    std::vector<GraphSubject> subjects;
    if (model.tab == Tab::Plan) {
        if (!plan_trip_is_open(model)) return subjects;
        if (auto line = planned_line_for_graph(model)) {
            subjects.push_back(
                {std::move(line->key), std::move(line->title), std::string(palette.front())});
        }
        return subjects;
    }
    if ((model.tab != Tab::OnTheGps && model.tab != Tab::History) || model.selection.empty()) {
        return subjects;
    }
    // The list of the first selected key decides which rows are looked at; the check for an empty
    // selection above makes begin() valid.
    const ItemList list = model.selection.begin()->list;
    for (const ItemKey& key : keep_selected_keys(model, list_item_keys(model, list))) {
        if (auto subject = subject_of(model, key)) {
            // Counts the subjects so far, not the rows: if the second of three rows has nothing to
            // draw, the third gets the second colour.
            subject->color = std::string(palette[subjects.size() % palette.size()]);
            subjects.push_back(std::move(*subject));
        }
    }
    return subjects;
}

// Reading tracks and map contours is work worth avoiding, so nothing happens while the panel is
// closed or does not apply. Pass null when no map is open.
void refresh_graph_series(AppModel& model, const roads::DrawingMap* drawing_map) {
    if (!model.graph_open || !graph_band_applies(model)) return;
    if (model.tab == Tab::Plan) {
        std::optional<PlannedLine> line = planned_line_for_graph(model);
        if (!line || keeps_line_profile(model, line->key, drawing_map)) return;
        model.graph_profiles.insert_or_assign(
            line->key, profile_of_line(drawing_map, line->title, line->points));
        return;
    }
    for (const GraphSubject& subject : list_graph_subjects(model)) {
        // Routes carry a bare line whose heights come from the map; the other subjects here are
        // recorded tracks with a GPX text to read.
        if (starts_with(subject.key, route_prefix)) {
            refresh_route_subject(model, subject, drawing_map);
        } else {
            refresh_track_subject(model, subject.key);
        }
    }
}

JsonValue build_graph_view(const AppModel& model) {
    const bool applies = graph_band_applies(model);
    if (!applies || !model.graph_open) return closed_band(applies);
    std::vector<core::TrackProfile> profiles;
    std::vector<std::string> titles;
    JsonValue::Array tracks;
    for (const GraphSubject& subject : list_graph_subjects(model)) {
        const auto found = model.graph_profiles.find(subject.key);
        // A track that failed or has not been refreshed yet is passed over, and its title with it,
        // so that profiles and titles keep matching by index.
        if (found == model.graph_profiles.end()) continue;
        profiles.push_back(found->second);
        titles.push_back(subject.title);
        tracks.push_back(series_json(subject, found->second, model.graph_speed));
    }
    JsonValue graph = JsonValue::object();
    // Built from all the profiles together, while "tracks" holds each one's own samples. With no
    // profile at all the band is still sent, and can carry its note for an empty panel.
    graph.set("band",
              serialize_graph_band(core::build_profile_panel(profiles, titles, model.graph_speed)));
    graph.set("button", JsonValue(true));
    graph.set("open", JsonValue(true));
    graph.set("show", JsonValue(true));
    graph.set("speed", JsonValue(model.graph_speed));
    graph.set("tracks", JsonValue(std::move(tracks)));
    return graph;
}

JsonValue serialize_figure_cell(const core::FigureCell& cell) {
    JsonValue object = JsonValue::object();
    object.set("label", cell.label);
    object.set("value", cell.value);
    object.set("unit", cell.unit);
    return object;
}

JsonValue serialize_key_entry(const core::PanelKeyEntry& entry) {
    JsonValue object = JsonValue::object();
    object.set("name", entry.name);
    object.set("text", entry.text);
    return object;
}

JsonValue serialize_axis_tick(const core::AxisTick& tick) {
    JsonValue object = JsonValue::object();
    object.set("value", finite_or_null(tick.value));
    object.set("label", tick.label);
    return object;
}

JsonValue serialize_empty_note(const core::PanelEmpty& empty) {
    JsonValue object = JsonValue::object();
    object.set("title", empty.title);
    object.set("text", empty.text);
    // Null when the note offers nothing to press, so the key is there in both cases.
    object.set("action", empty.action ? JsonValue(*empty.action) : JsonValue());
    return object;
}

// "empty" and "note" are written as null when the panel has none; a reader can count on each key
// being there.
JsonValue serialize_graph_band(const core::ProfilePanel& panel) {
    JsonValue band = JsonValue::object();
    band.set("title", panel.title);
    band.set("figures", json_array_of(panel.figures, serialize_figure_cell));
    band.set("key", json_array_of(panel.key, serialize_key_entry));
    band.set("empty", panel.empty ? serialize_empty_note(*panel.empty) : JsonValue());
    band.set("xMax", finite_or_null(panel.xMax));
    band.set("yMin", finite_or_null(panel.yMin));
    band.set("yMax", finite_or_null(panel.yMax));
    band.set("xTicks", json_array_of(panel.xTicks, serialize_axis_tick));
    band.set("yTicks", json_array_of(panel.yTicks, serialize_axis_tick));
    band.set("note", panel.note ? JsonValue(*panel.note) : JsonValue());
    return band;
}

// What came from the GPS can differ after a new read while its key stays the same, so an old
// profile would be shown for new data. This drops the files, logs, routes and planned days, to be
// worked out again when next drawn. History tracks stay, as their files are kept on the computer.
void drop_gps_graph_profiles(AppModel& model) {
    std::erase_if(model.graph_profiles,
                  [](const auto& entry) { return !starts_with(entry.first, history_prefix); });
    // Failures go by the same rule, so a GPS file that could not be read gets another try.
    std::erase_if(model.graph_failures,
                  [](const std::string& key) { return !starts_with(key, history_prefix); });
}

// Hands the function over through the model, so the merging code can drop these profiles without
// including this header. It has to be connected before the first merge that should clear them.
void connect_graph_band_to_merge(AppModel& model) {
    model.merge_seams.drop_gps_graph_entries = drop_gps_graph_profiles;
}

}  // namespace tarnwick::app
