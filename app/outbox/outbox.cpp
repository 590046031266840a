/*
 * Turns tracks, ready-made routes and maps into entries of the TO SEND list, and keeps their
 * names, parts and files in step as the list changes. A route comes from its input through
 * make_route_parts and keeps that input, so a rename, a new version or another pin spacing can
 * build the GPS parts again from the source. Names are compared by base and version against the
 * Route Planner, the GPS files and the rest of the list. Item ids come from one counter in the
 * model, and lookups go by id because list positions shift. Maps may own a scratch folder, whose
 * removal waits while a send holds the map.
 */
#include "app/outbox/outbox.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "app/model/model.hpp"
#include "app/model/selection.hpp"
#include "app/shell/log.hpp"
#include "core/route_check.hpp"
#include "core/route_names.hpp"
#include "core/text.hpp"
#include "core/xml.hpp"

namespace tarnwick::app {

namespace {

// Strays farther than this from the line are not the GPS leaving it on this route.
constexpr double stray_pin_km = 0.3;
// Floor used for a GPS that lists files. It exceeds the largest spacing set_pin_spacing stores, so
// for such a GPS a spacing of 10 to 100 km comes out as 250.
constexpr double class_one_spacing_km = 250.0;
constexpr double least_spacing_km = 10;
constexpr double most_spacing_km = 100;

// The pointer points into the vector, so it must not be kept across an append to or an erase from
// outbox_routes. An unknown id gives null, which callers have to test.
OutboxRoute* find_outbox_route(AppModel& model, std::uint64_t id) {
    const auto found = std::ranges::find(model.outbox_routes, id, &OutboxRoute::id);
    return found == model.outbox_routes.end() ? nullptr : &*found;
}

// Rebuilds in place; on failure the route keeps its old parts.
void rebuild_route_parts(AppModel& model, OutboxRoute& route) {
    // The input kept in made_from is built again under the route's present name and the model's
    // present limits. The line and length_km stay untouched, since they depend on the input alone,
    // which a rebuild does not change.
    std::optional<RouteParts> parts =
        make_route_parts(model, route.made_from, route.name, route.stops);
    if (!parts) return;
    route.gps_route = std::move(parts->gps_route);
    route.extra_pins = parts->extra_pins;
}

// The error_code overload keeps a failed delete from throwing, so the caller can still finish
// taking the map off the list. A folder that is already gone counts as removed.
void remove_scratch_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        log_error(fmt::format(
            "maps: could not remove the scratch folder {}: {}; it stays on this computer",
            folder.string(), error.message()));
    }
}

// Two file names count as the same map when they differ merely in letter case or in a backup
// stamp: "20250601-101500 Alps.img" and "alps.img" share one key.
std::string map_display_key(std::string_view file_name) {
    return core::unicode_lower_case(strip_backup_stamp(file_name));
}

// Empty text gives false, although all_ascii_digits would otherwise hold for it by default;
// strip_backup_stamp relies on this when nothing stands before the blank.
bool all_ascii_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, core::is_ascii_digit);
}

}  // namespace

std::uint64_t take_next_item_id(AppModel& model) {
    ++model.next_item_id;
    return model.next_item_id;
}

// The true in the last place asks for the zero-padded point numbers. Other GPS classes get the
// model's limits unchanged.
core::RouteBuildSettings gps_route_settings(const AppModel& model) {
    if (model.device_class != DeviceClass::ListsFiles) return model.limits;
    return {std::max(model.limits.spacing_km, class_one_spacing_km), model.limits.max_points, true};
}

// A ready route is prepared as it stands: the stops are not used and no pins are added. A track is
// turned into a new route, with pins at its strays and stops. Settings are read from the model at
// each call, so the same input can give other parts after the limits or the device class change.
std::optional<RouteParts> make_route_parts(AppModel& model, const RouteInput& input,
                                           const std::string& name,
                                           const std::vector<core::Position>& stops) {
    const core::RouteBuildSettings settings = gps_route_settings(model);
    if (const auto* from_route = std::get_if<FromRoute>(&input)) {
        const std::size_t points = from_route->route.points.size();
        if (points < 2) {
            log_error(fmt::format(
                "routes: the route {} has {} points, too few to send; no route is made of it", name,
                points));
            return std::nullopt;
        }
        return RouteParts{core::prepare_gpx_route_for_gps(from_route->route, name, settings),
                          core::expand_route_line(from_route->route), 0};
    }
    const auto& from_line = std::get<FromLine>(input);
    RouteParts parts;
    parts.line = core::track_positions(from_line.track);
    std::vector<core::Position> pins;
    // Strays are stored under the base name, so every version of a route finds the same ones. They
    // are left out for a GPS that lists files, and a stray becomes a pin only within 0.3 km of
    // this line: one 0.2 km away is kept, one 0.5 km away is dropped.
    if (model.device_class != DeviceClass::ListsFiles && model.strays) {
        for (const core::Position& stray :
             model.strays->stray_points(core::route_name_base(name))) {
            if (core::nearest_line_point_within(stray.lat, stray.lon, parts.line, stray_pin_km)) {
                pins.push_back(stray);
            }
        }
    }
    // Counted before the stops join the list, so extra_pins covers the strays alone. With 2 strays
    // and 3 stops the builder gets 5 pins and extra_pins is 2.
    parts.extra_pins = pins.size();
    pins.insert(pins.end(), stops.begin(), stops.end());
    std::optional<core::GpxRoute> built =
        core::build_route_from_line(from_line.track, name, from_line.waypoints, settings, pins);
    if (!built) {
        log_error(
            fmt::format("routes: no route could be made of the track {} ({} points): too few "
                        "usable points, or no length; no route is made of it",
                        name, from_line.track.points.size()));
        return std::nullopt;
    }
    parts.gps_route = std::move(*built);
    return parts;
}

std::optional<OutboxRoute> make_outbox_route_from_track(AppModel& model, std::string origin,
                                                        RouteInput input, std::string name,
                                                        bool ticked,
                                                        std::vector<core::Position> stops) {
    // Built first, while input, name and stops are still whole; they are moved into the route
    // further down.
    std::optional<RouteParts> parts = make_route_parts(model, input, name, stops);
    if (!parts) return std::nullopt;
    OutboxRoute route;
    route.origin = std::move(origin);
    route.name = std::move(name);
    route.gps_route = std::move(parts->gps_route);
    // The length has to be measured before the next statement moves the line away.
    route.length_km = core::line_length_km(parts->line);
    route.line = std::move(parts->line);
    route.stops = std::move(stops);
    route.made_from = std::move(input);
    route.id = take_next_item_id(model);
    route.extra_pins = parts->extra_pins;
    route.ticked = ticked;
    return route;
}

std::vector<core::GpxRoute> split_route_for_gps(const AppModel& model,
                                                const core::GpxRoute& route) {
    // Other classes get the route whole, as a list of one, so callers can treat both cases alike.
    if (model.device_class != DeviceClass::ListsFiles) return {route};
    return core::split_route_by_point_limit(route, model.limits.max_points);
}

// With skip_one set, the outbox route numbered id is left out, so that a route being renamed does
// not clash with its own present name. Without it, id is ignored.
std::set<std::string> collect_taken_route_names(const AppModel& model, bool skip_one,
                                                std::uint64_t id) {
    std::set<std::string> taken;
    for (const RoutePlannerRoute& planned : model.route_planner_routes) {
        taken.insert(planned.route.name);
    }
    for (const GpsFileItem& item : model.gps_files) {
        if (item.kind == GpsItemKind::Route) taken.insert(item.name);
    }
    for (const OutboxRoute& route : model.outbox_routes) {
        if (!(skip_one && route.id == id)) taken.insert(route.name);
    }
    return taken;
}

std::string make_versioned_route_name(std::string_view name, const std::set<std::string>& taken) {
    core::RouteNameVersion parsed = core::parse_route_name_version(name);
    // Left empty until a name with the same base turns up, which tells "nothing taken" apart from
    // any version number. The first match seeds the maximum with its own version.
    std::optional<std::int64_t> highest;
    for (const std::string& other : taken) {
        const core::RouteNameVersion version = core::parse_route_name_version(other);
        if (version.base != parsed.base) continue;
        highest = std::max(highest.value_or(version.version), version.version);
    }
    // The base is a member of a local, which a return would copy without the explicit move.
    if (!highest) return std::move(parsed.base);
    // If the highest version taken under this base is 3, the result ends in "v4", whatever version
    // the given name carried.
    return fmt::format("{} v{}", parsed.base, *highest + 1);
}

void version_clashing_outbox_route(AppModel& model, std::uint64_t id) {
    OutboxRoute* route = find_outbox_route(model, id);
    if (!route) return;
    const std::string base = core::route_name_base(route->name);
    const RoutePlannerRoute* newest = nullptr;
    std::int64_t newest_version = 0;
    for (const RoutePlannerRoute& planned : model.route_planner_routes) {
        const core::RouteNameVersion version = core::parse_route_name_version(planned.route.name);
        if (version.base != base) continue;
        // On equal versions the later entry in the Route Planner list wins.
        if (!newest || version.version >= newest_version) {
            newest = &planned;
            newest_version = version.version;
        }
    }
    // Clears what an earlier name may have set, since nothing in the Route Planner shares the base
    // now.
    if (!newest) {
        route->replaces.reset();
        return;
    }
    route->replaces = newest->route.name;
    // A route already newer than the Route Planner's keeps its name, but still records what it
    // replaces.
    if (core::route_name_version(route->name) > newest_version) return;
    // The new version tops the GPS files and the other outbox routes too. If the Route Planner
    // holds version 2 and another outbox route version 3, this one becomes version 4. The parts
    // are then rebuilt because the name goes into them.
    route->name =
        make_versioned_route_name(route->name, collect_taken_route_names(model, true, id));
    rebuild_route_parts(model, *route);
}

// Routes that came ready-made have no track to store and are passed over. The key is the base
// name, so a later change of version still finds the line.
void store_outbox_route_line(AppModel& model, const OutboxRoute& route) {
    const auto* from_line = std::get_if<FromLine>(&route.made_from);
    if (!from_line || !model.strays) return;
    model.strays->store_line(
        core::route_name_base(route.name),
        core::name_line_ends_from_waypoints(from_line->track, from_line->waypoints));
}

// A blank name or an unknown id leaves the route as it was. The parts are rebuilt under the new
// name, which also decides whose strays are looked up, and the line is stored under the new base.
// Settling versions comes last, as it may change the name once more and rebuild again.
void rename_outbox_route(AppModel& model, std::uint64_t id, std::string_view new_name) {
    const std::string_view trimmed = core::trim_white_space(new_name);
    OutboxRoute* route = find_outbox_route(model, id);
    if (!route || trimmed.empty()) return;
    route->name = std::string(trimmed);
    rebuild_route_parts(model, *route);
    store_outbox_route_line(model, *route);
    route->replaces.reset();
    version_clashing_outbox_route(model, id);
}

void rebuild_outbox_routes(AppModel& model) {
    for (OutboxRoute& route : model.outbox_routes) {
        rebuild_route_parts(model, route);
    }
}

void set_pin_spacing(AppModel& model, double spacing_km) {
    // NaN would pass through the clamp and differ from any stored spacing, so it has to be turned
    // away here. Infinities are refused too and not clamped.
    if (!std::isfinite(spacing_km)) return;
    const double clamped = std::clamp(spacing_km, least_spacing_km, most_spacing_km);
    if (clamped == model.limits.spacing_km) return;
    model.limits.spacing_km = clamped;
    store_setting_number_and_save(model.settings, setting::spacing_km, clamped);
    // Has to follow the change to limits, which the rebuild reads.
    rebuild_outbox_routes(model);
}

std::string strip_backup_stamp(std::string_view file_name) {
    // "20250601-101500 " as a backup copy's name begins.
    constexpr std::size_t stamp_size = 16;
    const auto digits = [&](std::size_t from, std::size_t count) {
        return all_ascii_digits(file_name.substr(from, count));
    };
    // The length is tested first, so the fixed positions after it exist. The layout is eight
    // digits, a dash, six digits and a blank.
    if (file_name.size() < stamp_size || !digits(0, 8) || file_name[8] != '-' || !digits(9, 6) ||
        file_name[15] != ' ') {
        return std::string(file_name);
    }
    std::string_view rest = file_name.substr(stamp_size);
    const std::size_t blank = rest.find(' ');
    // "20250601-101500 3 Alps.img" leaves "3 Alps.img" after the stamp and "Alps.img" after the
    // number. When the first word is not all digits, the rest is returned whole.
    if (blank != std::string_view::npos && all_ascii_digits(rest.substr(0, blank))) {
        rest.remove_prefix(blank + 1);
    }
    return std::string(rest);
}

std::string strip_img_extension(std::string_view file_name) {
    constexpr std::string_view extension = ".img";
    // The size test keeps the subtraction from wrapping below zero on names shorter than the
    // extension. Letter case does not matter: "Alps.IMG" gives "Alps".
    if (file_name.size() >= extension.size() &&
        core::unicode_lower_case(file_name.substr(file_name.size() - extension.size())) ==
            extension) {
        return std::string(file_name.substr(0, file_name.size() - extension.size()));
    }
    return std::string(file_name);
}

void add_map_to_outbox(AppModel& model, OutboxMap map) {
    map.id = take_next_item_id(model);
    map.ticked = true;
    const std::string key = map_display_key(map.file_name);
    // Ids are gathered first because remove_outbox_map erases from the vector being walked. The
    // new map is appended after that, so it cannot match itself.
    std::vector<std::uint64_t> same;
    for (const OutboxMap& other : model.outbox_maps) {
        if (map_display_key(other.file_name) == key) same.push_back(other.id);
    }
    for (const std::uint64_t other : same) {
        remove_outbox_map(model, other);
    }
    model.outbox_maps.push_back(std::move(map));
    model.tab = Tab::ToSend;
}

void remove_outbox_map(AppModel& model, std::uint64_t id) {
    const auto found = std::ranges::find(model.outbox_maps, id, &OutboxMap::id);
    if (found == model.outbox_maps.end()) return;
    // The folder is dealt with before the erase, which would destroy the path that found refers
    // to.
    if (found->scratch_folder) {
        // The running send may not have copied the map yet.
        if (model.items_held_by_send.contains(id)) {
            model.scratch_folders_after_send.push_back(*found->scratch_folder);
        } else {
            remove_scratch_folder(*found->scratch_folder);
        }
    }
    model.outbox_maps.erase(found);
}

void empty_outbox(AppModel& model) {
    model.outbox_routes.clear();
    model.outbox_stop_sets.clear();
    // Maps go one by one through remove_outbox_map, unlike the routes and stop sets, because they
    // may own scratch folders; a plain clear would leave those on the disk.
    std::vector<std::uint64_t> ids;
    for (const OutboxMap& map : model.outbox_maps) {
        ids.push_back(map.id);
    }
    for (const std::uint64_t id : ids) {
        remove_outbox_map(model, id);
    }
    prune_selection(model);
}

void release_items_held_by_send(AppModel& model) {
    // Removing a map after this deletes its scratch folder at once, so call this when the send has
    // finished copying.
    model.items_held_by_send.clear();
    for (const std::filesystem::path& folder : model.scratch_folders_after_send) {
        remove_scratch_folder(folder);
    }
    model.scratch_folders_after_send.clear();
}

void send_deleted_trip_again(AppModel& model, std::string_view name) {
    std::optional<core::GpxTrack> line;
    // Without a strays store, line stays empty and the user gets the same notice as for a trip
    // with no stored line.
    if (model.strays) line = model.strays->stored_line(name);
    if (!line) {
        set_notice(model,
                   fmt::format("The app no longer has the track for {}. Drop the GPX file you "
                               "planned it in on the app.",
                               core::shown_name(name)),
                   true);
        return;
    }
    // No outbox route is skipped here, because the trip is not on the list yet and must differ
    // from all the routes there.
    std::string new_name =
        make_versioned_route_name(name, collect_taken_route_names(model, false, 0));
    std::optional<OutboxRoute> route = make_outbox_route_from_track(
        model, "sent again", FromLine{std::move(*line), {}}, new_name, true, {});
    // The reason has been logged by then, and the trip stays among the deleted ones, so it can be
    // tried again.
    if (!route) return;
    // Read before the route is moved into the list, as the selection needs it afterwards.
    const std::uint64_t id = route->id;
    model.outbox_routes.push_back(std::move(*route));
    std::erase(model.deleted_trips, std::string(name));
    model.tab = Tab::ToSend;
    select_only_item(model, ItemKey::outbox_route(id));
    set_notice(model,
               fmt::format("{} is on the list to send again. Send it, then unplug the GPS so it "
                           "imports.",
                           core::shown_name(new_name)),
               false);
}

void toggle_outbox_tick(AppModel& model, std::string_view kind, std::uint64_t id) {
    // Generic, so that one body serves three vectors of different item types, each with an id and
    // a ticked field.
    const auto flip = [id](auto& items) {
        for (auto& item : items) {
            if (item.id == id) item.ticked = !item.ticked;
        }
    };
    if (kind == "stage") flip(model.outbox_routes);
    if (kind == "stopSet") flip(model.outbox_stop_sets);
    if (kind == "mapStage") flip(model.outbox_maps);
}

}  // namespace tarnwick::app
