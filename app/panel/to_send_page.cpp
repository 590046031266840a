/*
 * Turns the outbox in the model into the TO SEND page: an invitation to drop files when it is
 * empty, otherwise sections for maps, routes and stop sets, in that order. Each section gets its
 * rows from a builder that reads the model and fills RowView records, which are then moved into
 * JSON. The builders change nothing in the model, so the page can be rebuilt from it after a
 * change. What a row says depends on the kind of device, on what the GPS already holds and on the
 * trips that must be deleted before a route can go.
 */
#include "app/panel/to_send_page.hpp"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/history/date_texts.hpp"
#include "app/outbox/outbox.hpp"
#include "app/outbox/outbox_warnings.hpp"
#include "app/panel/figure_texts.hpp"
#include "core/img_check.hpp"
#include "core/text.hpp"

namespace tarnwick::app {

namespace {

using core::JsonValue;

// Says in what form a route will reach the GPS. A watch gets a course, so that case returns before
// the pins are split and counted.
std::string route_delivery_line(const AppModel& model, const OutboxRoute& route) {
    if (model.device_class == DeviceClass::Watch)
        return fmt::format("goes as a course: the line itself, to follow · {}",
                           core::shown_name(route.origin));
    const std::vector<core::GpxRoutePoint>& points = route.gps_route.points;
    // The pin count is that of the whole route, before the split, while parts is how many routes
    // it becomes, as in "120 pins in 3 routes".
    const std::size_t parts = split_route_for_gps(model, route.gps_route).size();
    std::string line = parts > 1 ? fmt::format("{} pins in {} routes", points.size(), parts)
                                 : fmt::format("{} pins", points.size());
    if (model.device_class == DeviceClass::ListsFiles &&
        std::holds_alternative<FromLine>(route.made_from)) {
        line += " and the track to follow";
    }
    // Stops are the via points between the first and last pin; start and finish are not counted,
    // even when they are vias themselves. Via, Via, other, Via gives 1 stop. Below two points
    // there is nothing between, and the iterators would not form a valid range.
    const auto vias = points.size() < 2 ? 0
                                        : std::ranges::count(points.begin() + 1, points.end() - 1,
                                                             core::RoutePointKind::Via,
                                                             &core::GpxRoutePoint::kind);
    if (vias == 1) line += " · 1 stop";
    if (vias > 1) line += fmt::format(" · {} stops", vias);
    if (route.extra_pins > 0) line += fmt::format(" · {} hold the line", route.extra_pins);
    return fmt::format("{} · {}", line, core::shown_name(route.origin));
}

// "1,234": the figures line groups its point count with commas, unlike the rest of the panel.
std::string comma_grouped_count(std::uint64_t number) {
    const std::string digits = fmt::format("{}", number);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left, itself included, are a multiple of
        // three: in 1234 that is at i = 1, with 3 left. The i > 0 test keeps 123 from becoming
        // ",123".
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

// Gives start, end and duration in one piece. The end carries its date only when it falls on
// another local day than the start, and 125 minutes read as "2 h 05".
std::string figures_time_piece(core::UtcTime start, core::UtcTime end, double duration_seconds,
                               const core::TimeZone& zone) {
    // The day is taken in the given zone, not in UTC: 21:30 and 22:30 UTC share a UTC day, but two
    // hours ahead they are 23:30 and 00:30 on different days. The result is empty if the zone
    // gives no fields.
    const auto local_day = [&](core::UtcTime time) {
        const auto seconds =
            std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
        const std::optional<std::tm> fields = zone.local_fields(seconds);
        return fields ? std::optional(std::tuple(fields->tm_year, fields->tm_mon, fields->tm_mday))
                      : std::nullopt;
    };
    const auto start_day = local_day(start);
    // Two empty days would compare equal, so the start day must be known before the end's date may
    // be dropped.
    const bool same_day = start_day && start_day == local_day(end);
    // A track whose end lies before its start would give negative minutes; it is shown as 0 h 00
    // instead.
    const std::int64_t minutes = std::max<std::int64_t>(0, whole_minutes(duration_seconds));
    return fmt::format("{}–{}, {} h {:02}", format_local_time(start, "%H:%M", zone),
                       format_local_time(end, same_day ? "%H:%M" : "%-d %b %H:%M", zone),
                       minutes / 60, minutes % 60);
}

std::uint64_t count_new_stops_in_set(const AppModel& model, const OutboxStopSet& set) {
    return std::ranges::count_if(
        set.stops, [&](const core::GpxWaypoint& stop) { return !gps_holds_stop(model, stop); });
}

// Speaks of what the GPS already holds only while one is connected. The earlier returns leave the
// last line for a true mix: 5 stops with 2 fresh read "2 new, the rest already on the GPS".
std::string stop_set_note(const AppModel& model, const OutboxStopSet& set, std::uint64_t fresh) {
    const bool connected = std::holds_alternative<link::Connected>(model.link);
    if (connected && fresh == 0)
        return fmt::format("all already saved on the GPS · {}", core::shown_name(set.name));
    if (!connected || fresh == set.stops.size())
        return fmt::format("become saved places · {}", core::shown_name(set.name));
    return fmt::format("{} new, the rest already on the GPS · {}", fresh,
                       core::shown_name(set.name));
}

std::string outbox_map_display_name(const OutboxMap& map) {
    return core::map_display_name({.name = map.file_name, .description = map.description});
}

// Takes the rows by value because each is moved into its JSON object, which leaves the vector's
// rows spent.
JsonValue::Array outbox_row_objects(std::vector<RowView> rows) {
    JsonValue::Array objects;
    objects.reserve(rows.size());
    for (RowView& row : rows)
        objects.push_back(make_row(std::move(row)));
    return objects;
}

// The title counts ticked routes against all of them, but the kilometres add up only the ticked
// ones. The trips to delete first are fetched here once and handed to the row builder, which marks
// the routes waiting for them.
JsonValue routes_section(const AppModel& model, const core::TimeZone& zone) {
    const std::vector<OutboxRoute>& routes = model.outbox_routes;
    std::size_t ticked = 0;
    double ticked_km = 0;
    for (const OutboxRoute& route : routes) {
        if (!route.ticked) continue;
        ++ticked;
        ticked_km += route.length_km;
    }
    const std::vector<std::string> trips = list_trips_to_delete_first(model);
    SectionView section;
    section.title = fmt::format("{} OF {} TICKED", ticked, routes.size());
    section.note = fmt::format("{} km to send", km_text(ticked_km));
    section.rows = outbox_row_objects(build_outbox_route_rows(routes, model, trips, zone));
    // A button to select all the routes would add nothing for a single one, so it needs at least
    // two.
    if (routes.size() >= 2) {
        JsonValue args = JsonValue::object();
        args.set("list", "stages");
        section.action = make_button("SHOW ALL", "select_all", std::move(args));
    }
    return make_section(std::move(section));
}

}  // namespace

JsonValue build_to_send_page(const AppModel& model, const core::TimeZone& zone) {
    PageView page;
    // All three lists must be empty for the invitation. This early return also leaves out the list
    // actions, as there is no list yet to add to or clear.
    if (model.outbox_routes.empty() && model.outbox_stop_sets.empty() &&
        model.outbox_maps.empty()) {
        page.invitation = make_invitation(
            "DROP A GPX FILE HERE",
            "Any GPX with tracks or routes, from Tracks4Africa, Gaia, Komoot, Calimoto or any "
            "other planner: each track becomes a route the GPS can navigate. Or a map: drop the "
            ".gmapi or .gmap you downloaded (Tracks4Africa, OpenMTBMap, Freizeitkarte…), or the "
            "folder its installer filled, and the app packs it into the one file the GPS reads; "
            "in CHOOSE A FILE, pick the Info.xml in that folder. A ready-made .img or the zip "
            "around one works too.",
            make_button("CHOOSE A FILE", "choose_files"));
        return make_page(std::move(page));
    }
    if (!model.outbox_maps.empty()) {
        page.sections.push_back(
            make_section(model.outbox_maps.size() == 1 ? "MAP TO SEND" : "MAPS TO SEND",
                         model.device_class == DeviceClass::ListsFiles
                             ? "unplug the GPS afterwards and turn one on in its map settings"
                             : "unplug the GPS afterwards and tick one in myMaps",
                         outbox_row_objects(build_outbox_map_rows(model.outbox_maps, model))));
    }
    if (!model.outbox_routes.empty()) page.sections.push_back(routes_section(model, zone));
    if (!model.outbox_stop_sets.empty()) {
        page.sections.push_back(
            make_section(std::nullopt, "",
                         outbox_row_objects(build_stop_set_rows(model.outbox_stop_sets, model))));
    }
    page.list_actions = JsonValue::Array{make_button("ADD ANOTHER FILE", "choose_files"),
                                         make_button("CLEAR LIST", "clear_outbox")};
    return make_page(std::move(page));
}

// Builds one row for each route, in the order given, ticked or not. The trips must come from the
// same model, or the waiting marks will not match the footer's.
std::vector<RowView> build_outbox_route_rows(std::span<const OutboxRoute> routes,
                                             const AppModel& model,
                                             std::span<const std::string> trips_to_delete_first,
                                             const core::TimeZone& zone) {
    std::vector<RowView> rows;
    rows.reserve(routes.size());
    for (const OutboxRoute& route : routes) {
        std::string note = route_delivery_line(model, route);
        // A route waits only if it replaces a trip and that very name is still among those to
        // delete; the names are compared exactly as stored, before being made fit to show.
        const bool waits =
            route.replaces && std::ranges::find(trips_to_delete_first, *route.replaces) !=
                                  trips_to_delete_first.end();
        if (waits) {
            note = fmt::format("waits for the trip {} to be deleted on the GPS screen · {}",
                               core::shown_name(*route.replaces), note);
        }
        RowView row = start_row(fmt::format("{}", route.id), "stage", route.name, std::move(note));
        // A route without recorded source figures keeps its facts unset, which the row writes as
        // null.
        if (const auto figures = model.outbox_route_sources.find(route.id);
            figures != model.outbox_route_sources.end()) {
            row.facts = describe_track_figures_line(figures->second, zone);
        }
        if (route.replaces)
            row.tag = fmt::format("REPLACES {}",
                                  core::shown_name(core::unicode_upper_case(*route.replaces)));
        // The REPLACES tag stays on a route that replaces something, but it signals only while the
        // old trip is still in the way.
        row.tag_signal = waits;
        row.distance = km_text(route.length_km);
        // Selected and ticked are separate: the first follows the panel's selection, the second
        // says whether the route will be sent, and dimmed is the reverse of ticked.
        row.selected = model.selection.contains(ItemKey::outbox_route(route.id));
        row.dimmed = !route.ticked;
        row.ticked = route.ticked;
        // Taken before the row is added, so the first route is 01. The number is padded to two
        // digits and grows beyond them: the hundredth is 100.
        row.number = fmt::format("{:02}", rows.size() + 1);
        row.can_rename = true;
        row.can_delete = true;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Begins with the point count and adds time, climb and area only when the track has them; time
// needs both ends, and climb needs both ascent and descent.
std::string describe_track_figures_line(const core::TrackStats& stats, const core::TimeZone& zone) {
    std::string line = fmt::format("{} points", comma_grouped_count(stats.point_count));
    if (stats.start_time && stats.end_time) {
        // The track's own duration is preferred; without one, the time between start and end is
        // used, in seconds.
        const double seconds = stats.duration_seconds.value_or(
            std::chrono::duration<double>(*stats.end_time - *stats.start_time).count());
        line += part_joiner;
        line += figures_time_piece(*stats.start_time, *stats.end_time, seconds, zone);
    }
    if (stats.ascent_m && stats.descent_m) {
        line +=
            fmt::format("{}up {} m, down {} m", part_joiner, core::round_to_whole(*stats.ascent_m),
                        core::round_to_whole(*stats.descent_m));
    }
    if (stats.area_km2)
        line += fmt::format("{}{} sq km", part_joiner, core::one_decimal(*stats.area_km2));
    return line;
}

std::vector<RowView> build_stop_set_rows(std::span<const OutboxStopSet> stop_sets,
                                         const AppModel& model) {
    std::vector<RowView> rows;
    rows.reserve(stop_sets.size());
    for (const OutboxStopSet& set : stop_sets) {
        const std::uint64_t fresh = count_new_stops_in_set(model, set);
        RowView row =
            start_row(fmt::format("{}", set.id), "stopSet",
                      fmt::format("{} stops", set.stops.size()), stop_set_note(model, set, fresh));
        // A set with no new stops is dimmed even when ticked, since sending it would add nothing,
        // but its tick still shows what the user chose.
        row.dimmed = fresh == 0 || !set.ticked;
        row.ticked = set.ticked;
        row.glyph = "pin";
        row.can_delete = true;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<RowView> build_outbox_map_rows(std::span<const OutboxMap> maps, const AppModel& model) {
    std::vector<RowView> rows;
    rows.reserve(maps.size());
    // Does not depend on the map, so it is worked out once for all the rows.
    const std::string folder = describe_gps_map_folder(model);
    for (const OutboxMap& map : maps) {
        const std::string file_name = strip_backup_stamp(map.file_name);
        // A map packed from tiles names its source and tile count; one that came as a ready file
        // names the folder it goes into instead.
        std::string note =
            map.tiles_packed > 0
                ? fmt::format("{} tiles packed from {} · {}", map.tiles_packed,
                              core::shown_name(map.source), core::shown_name(file_name))
                : fmt::format("{} · goes into {} · takes a few minutes",
                              core::shown_name(file_name), folder);
        // Found for unticked maps too, so a row shows what it would replace before the user
        // decides. The same result sets both the note and the tag.
        const std::optional<GpsMapItem> replaced = find_gps_map_replaced(model, map);
        if (replaced) {
            note +=
                fmt::format(" · replaces the {} on the GPS ({}), backed up first",
                            core::shown_name(replaced->name), decimal_size_text(replaced->size));
        }
        RowView row = start_row(fmt::format("{}", map.id), "mapStage", outbox_map_display_name(map),
                                std::move(note));
        if (replaced) row.tag = "REPLACES";
        // The size goes in the field that holds kilometres for a route, so the unit must be
        // changed from its default of KM to MB.
        row.distance = format_size_megabytes(map.bytes);
        row.unit = "MB";
        row.dimmed = !map.ticked;
        row.ticked = map.ticked;
        row.glyph = "map";
        row.can_delete = true;
        rows.push_back(std::move(row));
    }
    return rows;
}

// True if a default storage keeps its maps in a folder called garmin, in any mix of ASCII case.
// The check that maps_in is set comes first, as it is dereferenced right after.
bool has_garmin_map_folder(const AppModel& model) {
    return std::ranges::any_of(model.storages, [](const StorageSummary& storage) {
        return storage.is_default && storage.maps_in &&
               device::equal_ignoring_ascii_case(*storage.maps_in, "garmin");
    });
}

// Names the folder a map will go into, for the row's note. The storage is added only when there
// are several, as in "the Garmin folder on the SD Card"; with no destination the wording stays
// general.
std::string describe_gps_map_folder(const AppModel& model) {
    const StorageSummary* storage = find_destination_storage(model);
    if (!storage) return "the Map folder";
    std::string folder;
    if (storage->maps_in) {
        folder = *storage->maps_in;
    } else {
        // A destination without a map folder of its own takes its name from the default storage:
        // Garmin if that one uses it, otherwise Map.
        folder = has_garmin_map_folder(model) ? "Garmin" : "Map";
    }
    if (model.storages.size() < 2) return fmt::format("the {} folder", folder);
    return fmt::format("the {} folder on the {}", folder, core::shown_name(storage->name));
}

}  // namespace tarnwick::app
