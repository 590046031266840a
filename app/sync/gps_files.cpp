/*
 * Turns the files read from a GPS into items with a state, and carries file names over in the
 * settings from one read to the next. The bytes are parsed as GPX first; build_gps_file_items then
 * gives each route a state from the planner's names and the name sets, changing those sets as it
 * goes. write_file_name_settings stores the same sets, so it has to run after the items are built,
 * and is_restarted has to be asked before it replaces the kept stamp. Trip logs take their own
 * path: Current.gpx is split into texts, which are paired with its tracks and then sorted.
 */
#include "app/sync/gps_files.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/shell/log.hpp"
#include "core/distances.hpp"
#include "core/gpx_editor.hpp"
#include "core/route_check.hpp"
#include "core/route_names.hpp"
#include "core/text.hpp"

namespace tarnwick::app {

namespace {

constexpr std::size_t stamp_window = 4096;
// In kilometres, so 50 metres.
constexpr double pin_match_km = 0.05;

bool contains(const std::optional<std::string>& text, std::string_view needle) {
    return text && text->find(needle) != std::string::npos;
}

// The file must have a document, as it is dereferenced without a check; build_gps_file_items skips
// files without one before it gets here. The file name is compared without regard to ASCII case,
// the creator texts with it.
GpsItemState base_state(const GpsFileParsed& file) {
    const std::optional<std::string>& creator = file.document->creator;
    if (device::equal_ignoring_ascii_case(file.entry.name, "temp.gpx") ||
        contains(creator, "Garmin Desktop App") || contains(creator, "BaseCamp")) {
        return GpsItemState::Planner;
    }
    return GpsItemState::Waiting;
}

// The first rule that fits decides: a route already in the planner, then a file known as imported,
// then the file's own origin. The sets hold file names, not route names, so what is concluded for
// one route is seen by the later routes of the same file.
void conclude_route_state(GpsFileItem& item, const GpsFileParsed& file, const FileItemsInput& input,
                          const std::set<std::string>& planner_set, FileNameSets& sets) {
    const std::string& file_name = file.entry.name;
    // A plain listing draws no conclusions and leaves the sets untouched.
    if (input.listing_only) {
        item.state = GpsItemState::OnGps;
        return;
    }
    if (planner_set.contains(item.name)) {
        sets.imported.insert(file_name);
        item.state = GpsItemState::Leftover;
    } else if (sets.imported.contains(file_name)) {
        // A file counts as imported or skipped, not both, so the older mark goes. With the file in
        // both sets and its route no longer in the planner, the item ends as Leftover and the name
        // stays in the imported set alone.
        sets.skipped.erase(file_name);
        item.state = GpsItemState::Leftover;
        item.trip_deleted = input.import_conclusions;
    } else {
        item.state = base_state(file);
    }
    // The first planner name, in the planner's order, that this route is a newer version of.
    const auto older = std::find_if(
        input.planner_names.begin(), input.planner_names.end(),
        [&](const std::string& name) { return core::is_newer_route_version(item.name, name); });
    // Planner and Leftover are final; the skip rules below are for routes still waiting.
    if (item.state != GpsItemState::Waiting) return;
    if (older != input.planner_names.end()) {
        sets.skipped.insert(file_name);
        item.state = GpsItemState::Skipped;
        item.replaces = *older;
    } else if (sets.skipped.contains(file_name)) {
        // Skipped at an earlier read and still not in the planner, so it stays skipped.
        item.state = GpsItemState::Skipped;
    } else if (input.restarted && sets.waiting.contains(file_name)) {
        // The file was already waiting at the last read and the GPS has restarted since, yet the
        // planner still lacks the route. It is taken as skipped, and the name is kept so that
        // later reads agree without another restart.
        sets.skipped.insert(file_name);
        item.state = GpsItemState::Skipped;
    }
}

}  // namespace

std::optional<std::string> current_gpx_stamp(std::span<const std::uint8_t> bytes) {
    const std::size_t length = std::min(bytes.size(), stamp_window);
    // The cut at 4096 bytes can fall inside a multi-byte character, so the text is converted
    // leniently instead of being refused.
    const std::string head =
        core::utf8_lossy({reinterpret_cast<const char*>(bytes.data()), length});
    const std::size_t open = head.find("<time>");
    if (open == std::string::npos) return std::nullopt;
    // 6 is the length of "<time>", so start is the first character of the stamp itself.
    const std::size_t start = open + 6;
    const std::size_t close = head.find("</time>", start);
    if (close == std::string::npos || close == start) return std::nullopt;
    return head.substr(start, close - start);
}

bool is_restarted(bool import_conclusions, const std::optional<std::string>& stamp,
                  const SettingsStore& settings) {
    // Without a stamp in this read there is nothing to compare, so no restart is concluded.
    if (!import_conclusions || !stamp || stamp->empty()) return false;
    const std::optional<std::string> kept =
        read_setting_text(settings, setting::current_stamp.name);
    // With no stamp kept yet the answer is false, so a first read does not count as a restart. The
    // texts are compared as they stand, not as times: any difference counts.
    return kept && *kept != *stamp;
}

std::set<std::string> read_setting_name_set(const SettingsStore& settings, std::string_view key) {
    std::set<std::string> names;
    const auto found = settings.values.find(key);
    if (found == settings.values.end()) return names;
    // A value that is not an array gives an empty set, and elements that are not strings are
    // passed over.
    if (const auto* elements = found->second.as_array()) {
        for (const core::JsonValue& element : *elements) {
            if (const auto* text = std::get_if<std::string>(&element.data)) names.insert(*text);
        }
    }
    return names;
}

FileNameSets read_file_name_sets(const SettingsStore& settings) {
    // The order must match the fields of FileNameSets: waiting, skipped, imported. All three have
    // the same type, so a swap would still compile.
    return {read_setting_name_set(settings, setting::waiting_files.name),
            read_setting_name_set(settings, setting::skipped_files.name),
            read_setting_name_set(settings, setting::imported_files.name)};
}

std::vector<GpsFileParsed> read_gps_files_as_gpx(std::vector<device::GpsFileWithBytes> files) {
    std::vector<GpsFileParsed> parsed;
    parsed.reserve(files.size());
    for (device::GpsFileWithBytes& file : files) {
        // The bytes are moved into the entry before parsing, so the parser has to read
        // entry.bytes; file.bytes has been moved from by then.
        GpsFileParsed entry{std::move(file.entry), std::move(file.bytes), std::nullopt};
        auto document = core::read_gpx_document(std::span(entry.bytes));
        if (document) {
            entry.document = std::move(*document);
        } else {
            log_error(fmt::format("GPS read: could not read {} ({} bytes) as GPX: {}; {}",
                                  entry.entry.name, entry.bytes.size(),
                                  core::display_gpx_error(document.error()),
                                  device::is_current_gpx_entry(entry.entry)
                                      ? "Route Planner, saved places and trip logs are not shown"
                                      : "nothing in it is listed"));
        }
        // Added whether or not it parsed, so the result has the length and order of the input.
        parsed.push_back(std::move(entry));
    }
    return parsed;
}

FileItems build_gps_file_items(std::span<const GpsFileParsed> files, const FileItemsInput& input,
                               FileNameSets& sets) {
    const std::set<std::string> planner_set(input.planner_names.begin(), input.planner_names.end());
    FileItems out;
    for (const GpsFileParsed& file : files) {
        if (device::is_current_gpx_entry(file.entry)) continue;
        // Listed before the document check, so that a file that is not readable as GPX still
        // appears among the files read, without a creator.
        out.files_read.push_back(
            {file.entry, file.bytes, file.document ? file.document->creator : std::nullopt});
        if (!file.document) continue;
        const core::GpxDocument& document = *file.document;
        // All waypoints together count as one: 2 routes, 1 track and 5 waypoints give 4.
        const std::uint64_t items_in_file =
            document.routes.size() + document.tracks.size() + (document.waypoints.empty() ? 0 : 1);
        // The page sends keys back as JSON text, which holds no bytes that are not UTF-8.
        const std::string id = core::escape_path_bytes(file.entry.id);
        for (std::size_t n = 0; n < document.routes.size(); ++n) {
            const core::GpxRoute& route = document.routes[n];
            GpsFileItem item;
            // The file's id, the kind and the index within that kind keep keys apart: route 0 and
            // track 0 of one file end in "-rte-0" and "-trk-0".
            item.key = fmt::format("{}-rte-{}", id, n);
            item.file = file.entry;
            item.name = route.name;
            item.line = core::expand_route_line(route);
            item.points = route.points;
            item.length_km = core::line_length_km(item.line);
            item.position = n;
            item.items_in_file = items_in_file;
            item.kind = GpsItemKind::Route;
            // Needs item.name to be set, since the planner's names are matched against it. The
            // pins below in turn depend on the state concluded here.
            conclude_route_state(item, file, input, planner_set, sets);
            if (item.state == GpsItemState::Skipped && input.stray_points) {
                const std::vector<core::Position> strays =
                    input.stray_points(core::route_name_base(item.name));
                for (const core::GpxRoutePoint& point : route.points) {
                    const core::Position at{point.lat, point.lon};
                    // Route points within 50 metres of a kept stray point are noted on the item;
                    // the route's own points stay unchanged.
                    if (core::is_near_any(at, strays, pin_match_km)) item.extra_pins.push_back(at);
                }
            }
            out.items.push_back(std::move(item));
        }
        for (std::size_t n = 0; n < document.tracks.size(); ++n) {
            GpsFileItem item;
            item.key = fmt::format("{}-trk-{}", id, n);
            item.file = file.entry;
            item.name = document.tracks[n].name;
            item.line = core::track_positions(document.tracks[n]);
            item.length_km = core::line_length_km(item.line);
            item.position = n;
            item.items_in_file = items_in_file;
            item.kind = GpsItemKind::Track;
            item.state = GpsItemState::Track;
            out.items.push_back(std::move(item));
        }
        // Waypoints become an item of their own only when the file has no route and no track. One
        // item then holds the lot, so 5 waypoints are named "5 stops".
        if (document.routes.empty() && document.tracks.empty() && !document.waypoints.empty()) {
            GpsFileItem item;
            item.key = fmt::format("{}-wpt", id);
            item.file = file.entry;
            item.name = fmt::format("{} stops", document.waypoints.size());
            for (const core::GpxWaypoint& waypoint : document.waypoints) {
                core::GpxRoutePoint point;
                point.name = waypoint.name;
                point.lat = waypoint.lat;
                point.lon = waypoint.lon;
                item.points.push_back(std::move(point));
            }
            item.items_in_file = 1;
            item.kind = GpsItemKind::Waypoints;
            item.state = GpsItemState::Waypoints;
            out.items.push_back(std::move(item));
        }
    }
    return out;
}

std::vector<TripLogItem> build_trip_log_items(std::span<const core::GpxTrack> tracks,
                                              std::vector<std::string> texts) {
    std::vector<TripLogItem> logs;
    logs.reserve(tracks.size());
    for (std::size_t n = 0; n < tracks.size(); ++n) {
        const core::GpxTrack& track = tracks[n];
        TripLogItem log;
        // The index is part of the key, so two tracks with the same name still get different keys.
        // It is the position in the file, before any sorting.
        log.key = fmt::format("log-{}-{}", n, track.name);
        log.name = track.name;
        log.name_on_gps = track.name;
        log.points = track.points;
        if (n < texts.size()) log.gpx = std::move(texts[n]);
        log.length_km = core::line_length_km(core::track_positions(track));
        logs.push_back(std::move(log));
    }
    return logs;
}

void order_trip_logs(std::vector<TripLogItem>& logs) {
    const auto first_time = [](const TripLogItem& log) -> std::optional<core::UtcTime> {
        if (log.points.empty()) return std::nullopt;
        return log.points.front().time;
    };
    std::stable_sort(logs.begin(), logs.end(), [&](const TripLogItem& a, const TripLogItem& b) {
        const auto a_time = first_time(a);
        const auto b_time = first_time(b);
        // A timed log goes before an untimed one. Two untimed logs give false both ways, so they
        // count as equal and the stable sort keeps their order.
        if (!a_time || !b_time) return a_time.has_value() && !b_time.has_value();
        return *a_time > *b_time;
    });
}

std::vector<TripLogItem> read_trip_logs(const core::GpxDocument& current,
                                        std::span<const std::uint8_t> current_bytes) {
    std::vector<std::string> texts;
    // A failed split costs the texts, not the logs: texts stays empty and the logs are listed with
    // an empty gpx.
    if (auto split = core::split_gpx_into_track_texts(current_bytes); !split) {
        log_error(fmt::format(
            "GPS read: could not take the {} trip logs out of Current.gpx: {}; saving them "
            "gives empty files",
            current.tracks.size(), core::display_gpx_error(split.error())));
    } else {
        if (!split->empty() && split->size() != current.tracks.size()) {
            log_error(
                fmt::format("GPS read: Current.gpx has {} trip logs but {} came out as "
                            "files; those without one save as empty files",
                            current.tracks.size(), split->size()));
        }
        for (core::GpxTrackText& text : *split)
            texts.push_back(std::move(text.text));
    }
    // Pairing goes by position in the file, so it has to come before the sort; the other way
    // round, logs would get each other's texts.
    std::vector<TripLogItem> logs = build_trip_log_items(current.tracks, std::move(texts));
    order_trip_logs(logs);
    return logs;
}

void write_file_name_settings(SettingsStore& settings, const std::optional<std::string>& stamp,
                              std::span<const GpsFileItem> items, const FileNameSets& sets) {
    if (stamp) store_setting_string_and_save(settings, setting::current_stamp, *stamp);
    std::set<std::string> on_gps;
    std::set<std::string> waiting;
    for (const GpsFileItem& item : items) {
        // Names come from this read's items, so a name stays in the lists only if its file gave at
        // least one item.
        on_gps.insert(item.file.name);
        if (is_still_on_gps(item.state)) {
            waiting.insert(item.file.name);
        }
    }
    const auto still_there = [&](const std::set<std::string>& names) {
        std::vector<std::string> kept;
        for (const std::string& name : names) {
            if (on_gps.contains(name)) kept.push_back(name);
        }
        return kept;
    };
    // Made afresh from the item states; sets.waiting is not used here. The next read looks in this
    // list for files that were waiting before a restart.
    store_setting_sorted_list_and_save(settings, setting::waiting_files,
                                       std::vector<std::string>(waiting.begin(), waiting.end()));
    store_setting_sorted_list_and_save(settings, setting::skipped_files, still_there(sets.skipped));
    store_setting_sorted_list_and_save(settings, setting::imported_files,
                                       still_there(sets.imported));
}

}  // namespace tarnwick::app
