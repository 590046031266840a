/*
 * Compares the ticked outbox entries with what the model holds about the GPS: its places, files,
 * maps, Route Planner routes and storages. Checks that depend on where a send goes first ask
 * find_destination_storage, which turns model.destination, or its absence, into a storage. The two
 * lists of missing maps collect lower-cased names that count as present, then hold the maps of
 * each route, looked up by unit ID and route base name, against them. set_send_destination saves a
 * storage's name under the GPS's name and restore_send_destination looks that name up again, so
 * model.storages must be filled before a restore.
 */
#include "app/outbox/outbox_warnings.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "app/model/own_sends.hpp"
#include "app/outbox/outbox.hpp"
#include "app/shell/log.hpp"
#include "core/distances.hpp"
#include "core/gpx_write.hpp"
#include "core/route_names.hpp"
#include "core/text.hpp"

namespace tarnwick::app {

namespace {

constexpr double same_stop_km = 0.2;
constexpr int class_one_spacing_shown_km = 250;

SettingName send_to_key(std::string_view gps_name) {
    return SettingName::of_gps(setting::send_to, gps_name);
}

// A file with two or more items fails this test even when is_own_gps_file accepts its id, so its
// routes can still be reported as a double import.
bool is_own_file_of_one_item(const AppModel& model, const GpsFileItem& item) {
    return is_still_on_gps(item.state) && item.items_in_file == 1 &&
           is_own_gps_file(model.gps_files_read, item.file.id);
}

bool waits_to_be_imported(GpsItemState state) {
    return state == GpsItemState::Waiting || state == GpsItemState::Skipped ||
           state == GpsItemState::Planner;
}

// std::ranges::unique drops equal neighbours alone, so the sort has to come first: b, a, b becomes
// a, b, b and then a, b.
std::vector<std::string> sorted_without_repeats(std::vector<std::string> names) {
    std::ranges::sort(names);
    const auto repeats = std::ranges::unique(names);
    names.erase(repeats.begin(), repeats.end());
    return names;
}

// Maps of every storage go in, not just those of the destination: a map counts as present wherever
// it lies.
std::set<std::string> lower_case_gps_map_names(const AppModel& model) {
    std::set<std::string> names;
    for (const GpsMapItem& map : model.gps_maps) {
        names.insert(core::unicode_lower_case(map.name));
    }
    return names;
}

void add_missing_maps(const AppModel& model, std::string_view route_name,
                      const std::set<std::string>& known, std::vector<std::string>& missing) {
    // maps_needed_by_route returns its own vector, so moving names out of it leaves the settings
    // untouched.
    for (std::string& map : maps_needed_by_route(model, route_name)) {
        if (!known.contains(core::unicode_lower_case(map))) missing.push_back(std::move(map));
    }
}

}  // namespace

const StorageSummary* find_destination_storage(const AppModel& model) {
    const auto found = std::ranges::find_if(model.storages, [&](const StorageSummary& storage) {
        // A chosen id that is no longer among the storages gives null, not the primary storage.
        // The pointer returned leads into model.storages and lasts only until that vector changes.
        return model.destination ? storage.id == *model.destination : storage.is_default;
    });
    return found == model.storages.end() ? nullptr : &*found;
}

std::string describe_route_delivery(const AppModel& model, const core::GpxRoute& route,
                                    bool with_track) {
    // The split is made just to be counted, so the caption agrees with what split_route_for_gps
    // yields.
    const std::size_t parts = split_route_for_gps(model, route).size();
    const std::size_t points = route.points.size();
    const std::string_view suffix = with_track ? ", and the track to follow" : "";
    if (parts <= 1) {
        return fmt::format("a route with {} points, one at least every {} km on this GPS{}", points,
                           class_one_spacing_shown_km, suffix);
    }
    return fmt::format("{} pins, sent as {} routes of up to {} points (the most this GPS takes){}",
                       points, parts, model.limits.max_points, suffix);
}

bool gps_holds_stop(const AppModel& model, const core::GpxWaypoint& stop) {
    // Name and distance must both match: a place of the same name 5 km away leaves the stop new.
    return std::ranges::any_of(model.gps_places, [&](const core::GpxWaypoint& place) {
        return place.name == stop.name &&
               core::haversine_km(place.lat, place.lon, stop.lat, stop.lon) < same_stop_km;
    });
}

std::uint64_t count_new_stops_to_send(const AppModel& model) {
    std::uint64_t count = 0;
    for (const OutboxStopSet& set : model.outbox_stop_sets) {
        if (!set.ticked) continue;
        // Sets are counted one by one, so a new stop that is in two ticked sets counts twice.
        count += std::ranges::count_if(
            set.stops, [&](const core::GpxWaypoint& stop) { return !gps_holds_stop(model, stop); });
    }
    return count;
}

std::vector<std::pair<std::string, std::string>> find_outbox_routes_also_in_gps_files(
    const AppModel& model) {
    std::vector<std::pair<std::string, std::string>> pairs;
    const StorageSummary* destination = find_destination_storage(model);
    // Files on the destination itself are passed over below, so with fewer than two storages there
    // is nothing to find.
    if (!destination || model.storages.size() < 2) return pairs;
    for (const OutboxRoute& route : model.outbox_routes) {
        if (!route.ticked) continue;
        if (std::ranges::any_of(pairs,
                                [&](const auto& pair) { return pair.first == route.name; })) {
            continue;
        }
        for (const GpsFileItem& item : model.gps_files) {
            if (item.kind != GpsItemKind::Route || item.name != route.name) continue;
            if (item.file.storage == destination->id || !waits_to_be_imported(item.state)) continue;
            if (is_own_file_of_one_item(model, item)) continue;
            const auto storage =
                std::ranges::find(model.storages, item.file.storage, &StorageSummary::id);
            // Without a listed storage there is no name to show, so the search goes on to the next
            // file.
            if (storage == model.storages.end()) continue;
            pairs.emplace_back(route.name, storage->name);
            // One file is enough for the warning: a route waiting on two other storages is paired
            // with the one that comes first in gps_files.
            break;
        }
    }
    return pairs;
}

std::vector<std::string> list_trips_to_delete_first(const AppModel& model) {
    std::vector<std::string> trips;
    for (const OutboxRoute& route : model.outbox_routes) {
        if (!route.ticked || !route.replaces) continue;
        const bool held = std::ranges::any_of(model.route_planner_routes, [&](const auto& planned) {
            return planned.route.name == *route.replaces;
        });
        // The linear search drops repeats while keeping the outbox order, which a set would lose.
        if (held && std::ranges::find(trips, *route.replaces) == trips.end()) {
            trips.push_back(*route.replaces);
        }
    }
    return trips;
}

std::vector<std::string> maps_needed_by_route(const AppModel& model, std::string_view route_name) {
    if (!model.unit_id) return {};
    const auto needed = read_setting_object(model.settings, setting::maps_needed_by_gps.name);
    // Keys have the form "unit|base name", so route names that share a base share one entry.
    const auto found =
        needed.find(fmt::format("{}|{}", *model.unit_id, core::route_name_base(route_name)));
    return found == needed.end() ? std::vector<std::string>{} : found->second;
}

std::vector<std::string> list_missing_outbox_maps(const AppModel& model) {
    std::set<std::string> known = lower_case_gps_map_names(model);
    for (const OutboxMap& map : model.outbox_maps) {
        // A ticked map arrives with the same send, so it counts as present; an unticked one does
        // not.
        if (map.ticked) known.insert(core::unicode_lower_case(strip_backup_stamp(map.file_name)));
    }
    std::vector<std::string> missing;
    for (const OutboxRoute& route : model.outbox_routes) {
        if (route.ticked) add_missing_maps(model, route.name, known, missing);
    }
    return sorted_without_repeats(std::move(missing));
}

std::vector<std::string> list_missing_route_planner_maps(const AppModel& model) {
    // Outbox maps are left out here: these routes are judged by the maps already on the GPS.
    const std::set<std::string> known = lower_case_gps_map_names(model);
    std::vector<std::string> missing;
    for (const RoutePlannerRoute& planned : model.route_planner_routes) {
        add_missing_maps(model, planned.route.name, known, missing);
    }
    return sorted_without_repeats(std::move(missing));
}

std::optional<GpsMapItem> find_gps_map_replaced(const AppModel& model, const OutboxMap& map) {
    const StorageSummary* destination = find_destination_storage(model);
    if (!destination) return std::nullopt;
    const std::string shown = strip_backup_stamp(map.file_name);
    for (const GpsMapItem& on_gps : model.gps_maps) {
        // A map of the same name on another storage is not replaced, and the GPS's own map entries
        // are never offered as replaced.
        if (on_gps.storage == destination->id &&
            device::equal_ignoring_ascii_case(on_gps.name, shown) &&
            !device::is_gps_own_map_entry(on_gps)) {
            return on_gps;
        }
    }
    return std::nullopt;
}

void set_send_destination(AppModel& model, std::string_view storage_id) {
    const auto storage = std::ranges::find(model.storages, storage_id, &StorageSummary::id);
    // An unknown id changes nothing: destination, free space and setting all stay as they were.
    if (storage == model.storages.end()) return;
    if (storage->is_default) {
        // The primary storage is kept as no destination at all, so find_destination_storage picks
        // it by is_default.
        model.destination.reset();
    } else {
        model.destination = storage->id;
    }
    if (auto* connected = std::get_if<link::Connected>(&model.link)) {
        connected->free_bytes = storage->free_bytes;
        // The primary storage's name is saved too, overwriting an earlier choice; on restore it
        // matches no storage that is not the default, which leaves the destination empty.
        store_setting_string_and_save(model.settings, send_to_key(connected->name), storage->name);
    }
    write_log_line(fmt::format("sending to: {}", storage->name));
}

void restore_send_destination(AppModel& model, std::string_view gps_name) {
    // Cleared before anything can return, so the choice made for a previously connected GPS does
    // not carry over.
    model.destination.reset();
    const std::optional<std::string> chosen =
        read_setting_text(model.settings, send_to_key(gps_name).text());
    if (!chosen) return;
    const auto storage = std::ranges::find_if(model.storages, [&](const StorageSummary& storage) {
        return !storage.is_default && storage.name == *chosen;
    });
    if (storage != model.storages.end()) model.destination = storage->id;
}

}  // namespace tarnwick::app
