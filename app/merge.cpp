/*
 * Merges the contents of one GPS read into the model: file items, places, trip logs, device class,
 * link state and recorded tracks. Two flags steer it: a device that is only listed has its files
 * shown, while for a car GPS that is not a drive it also concludes what was imported, unless
 * Current.gpx could not be read. The settings carry facts from read to read, such as the file
 * stamp and the names seen, so they are consulted before this read's values are written over them.
 * The model's file list must be replaced before the ticks, the selection and the deleted trips can
 * be settled against it.
 */
#include "app/merge.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/gps_files.hpp"
#include "app/list_rules.hpp"
#include "app/log.hpp"
#include "app/own_sends.hpp"
#include "app/planner_maps.hpp"
#include "app/selection.hpp"
#include "app/watch_files.hpp"
#include "core/route_names.hpp"
#include "core/trip_store.hpp"

namespace tarnwick::app {

namespace {

struct CurrentGpx {
    // Can be set while `read` is false, because the stamp comes from the raw bytes and not from
    // the parsed document.
    std::optional<std::string> stamp;
    std::vector<std::string> planner_names;
    std::vector<core::GpxWaypoint> places;
    std::vector<TripLogItem> trip_logs;
    // The first Current.gpx read as GPX.
    bool read = false;
};

// The first Current.gpx that reads as GPX gives the Route Planner's names, the saved places and
// the trip logs; the stamp is that of the last one looked at.
CurrentGpx read_current_gpx(std::span<const GpsFileParsed> files) {
    CurrentGpx current;
    for (const GpsFileParsed& file : files) {
        if (!device::is_current_gpx_entry(file.entry)) continue;
        // Taken before the parse check and overwritten at each Current.gpx, so a broken copy
        // followed by a good one leaves the good one's stamp.
        current.stamp = current_gpx_stamp(file.bytes);
        if (!file.document) continue;
        current.read = true;
        for (const core::GpxRoute& route : file.document->routes) {
            current.planner_names.push_back(route.name);
        }
        std::stable_sort(current.planner_names.begin(), current.planner_names.end(),
                         [](const std::string& a, const std::string& b) {
                             return device::compare_names_naturally(a, b) < 0;
                         });
        current.places = file.document->waypoints;
        current.trip_logs = read_trip_logs(*file.document, file.bytes);
        // Stops so that names, places and trip logs come from one file and are never mixed from
        // two copies.
        break;
    }
    return current;
}

// Uses the chosen destination's storage, or the default one when none is chosen. If no storage
// matches, for instance because the chosen one is no longer listed, the figure of the contents
// themselves is the fallback.
std::uint64_t free_bytes_shown(const device::GpsContents& contents,
                               const std::optional<std::string>& destination) {
    for (const device::GpsStorageSummary& storage : contents.storages) {
        if (destination ? storage.id == *destination : storage.isDefault) return storage.freeBytes;
    }
    return contents.freeBytes;
}

// Every base name the Route Planner ever held; the trips among them that are gone from it and
// from the GPS's files and the TO SEND list but still have a stored line can be sent again.
void keep_planner_bases(AppModel& model, std::span<const std::string> planner_names) {
    std::set<std::string> seen = read_setting_name_set(model.settings, "plannerBasesSeen");
    std::set<std::string> now;
    for (const std::string& name : planner_names)
        now.insert(core::route_name_base(name));
    // The stored set only grows here: with A and B seen before and B and C in the planner now, A,
    // B and C are stored, and A alone can be a deleted trip.
    seen.insert(now.begin(), now.end());
    store_setting_sorted_list_and_save(model.settings, "plannerBasesSeen",
                                       std::vector<std::string>(seen.begin(), seen.end()));
    std::set<std::string> taken;
    // Reads the model's file list, so the caller must have put this read's items there first.
    collect_taken_base_names(model.gps_files, model.outbox_routes, taken);
    const std::shared_ptr<StraysCache> cache = model.strays;
    // `seen` is moved away here, after it has been stored. Without a strays cache no name has a
    // stored line, and the list comes out empty.
    model.deleted_trips = collect_names_in_neither_set(
        std::move(seen), now, taken,
        [&](std::string_view name) { return cache && cache->stored_line(name).has_value(); });
    std::stable_sort(model.deleted_trips.begin(), model.deleted_trips.end(),
                     [](const std::string& a, const std::string& b) {
                         return device::compare_names_naturally(a, b) < 0;
                     });
}

}  // namespace

std::string shown_gps_name(std::string_view name) {
    std::string shown(name);
    constexpr std::string_view maker = "Garmin ";
    // The search goes on from the cut, where the rest of the text has moved up, so "Garmin Garmin
    // X" becomes "X". The word without a space after it stays.
    for (std::size_t at = shown.find(maker); at != std::string::npos; at = shown.find(maker, at)) {
        shown.erase(at, maker.size());
    }
    return shown;
}

void merge_gps_read(AppModel& model, device::GpsContents contents) {
    drop_maps_needed_by_route(model.settings);
    const bool watch = contents.layout == device::GpsLayout::Watch;
    // True for a watch and also for a car GPS connected as a USB drive; neither lets the merge
    // conclude anything about imports.
    const bool listing_only = contents.layout != device::GpsLayout::CarGps || contents.isUsbDrive;
    bool import_conclusions = !listing_only;

    // Compares with the previous read, so it must run before the two assignments below. A GPS that
    // again gives no unit ID is logged once, not at each read; losing an ID that was known logs it
    // again.
    if (!contents.unitId && !(model.gps_merged && !model.unit_id)) {
        log_error(
            "GPS: no unit ID from its GarminDevice.xml (the GPS model line says why), so the maps "
            "its routes were sent with are not remembered and no map is said to be missing");
    }
    model.unit_id = contents.unitId;
    model.gps_merged = true;
    model.gps_names =
        std::set<std::string>(contents.waitingCourseIds.begin(), contents.waitingCourseIds.end());

    const bool current_unread = std::any_of(
        contents.unreadRouteFiles.begin(), contents.unreadRouteFiles.end(),
        [](const device::GpsFileEntry& entry) { return device::is_current_gpx_entry(entry); });
    if (current_unread) {
        log_error(
            "Current.gpx could not be read: Route Planner is not shown, and nothing is concluded "
            "about imports");
        // Otherwise the empty name list would pass for an empty Route Planner, and trips seen
        // earlier could be listed as deleted.
        import_conclusions = false;
    }

    const std::string source = shown_gps_name(contents.gpsName);
    if (watch) contents.routeFiles = read_watch_courses(std::move(contents.routeFiles));
    const std::vector<GpsFileParsed> files = read_gps_files_as_gpx(std::move(contents.routeFiles));
    if (watch) {
        contents.archiveTracks = read_watch_activities(std::move(contents.archiveTracks), source);
    }
    const MapsOnGps maps_on_gps = read_maps_on_gps(contents.mapFiles);
    MapsMissingTable maps_missing = read_maps_missing_of_gps(model.settings, model.unit_id);
    CurrentGpx current = read_current_gpx(files);
    if (current.read) {
        take_over_maps_missing_at_import(model.settings, maps_missing, model.unit_id,
                                         current.planner_names);
    }
    note_maps_missing_at_import(maps_missing, model.settings, model.unit_id, current.planner_names,
                                maps_on_gps.names);
    // Needs a unit ID to file the table under. After an unread Current.gpx the stored table is
    // left alone, as the planner names passed with it would be missing.
    if (model.unit_id && !current_unread) {
        write_maps_missing_of_gps(model.settings, maps_missing, *model.unit_id,
                                  current.planner_names);
    }
    if (!current.stamp && import_conclusions) {
        write_log_line(
            "GPS read: Current.gpx has no time stamp, so whether the GPS restarted since the last "
            "read cannot be told");
    }
    // Asked while the settings still hold what an earlier read stored; write_file_name_settings
    // further down is handed the new stamp.
    const bool restarted = is_restarted(import_conclusions, current.stamp, model.settings);
    FileNameSets sets = read_file_name_sets(model.settings);
    StrayPointsOf strays;
    if (model.strays) {
        // The closure owns a share of the cache, so the cache outlives the call. Stray and banned
        // points are handed over as one list; without a cache the function stays empty.
        strays = [cache = model.strays](std::string_view base) {
            std::vector<core::Position> points = cache->stray_points(base);
            const std::vector<core::Position> banned = cache->banned_points(base);
            points.insert(points.end(), banned.begin(), banned.end());
            return points;
        };
    }
    FileItems items = build_gps_file_items(
        files, {current.planner_names, listing_only, import_conclusions, restarted, strays}, sets);
    if (listing_only) items.items = show_own_sends_whole(std::move(items.items), items.files_read);
    // Without conclusions the stamp and names of an earlier read stay in the settings, ready for
    // the next read that can be compared.
    if (import_conclusions) {
        write_file_name_settings(model.settings, current.stamp, items.items, sets);
    }

    model.gps_places = std::move(current.places);
    model.trip_logs = std::move(current.trip_logs);
    // Watch is tested first because a watch also counts as listing only and would otherwise get
    // the wrong class.
    model.device_class = watch          ? DeviceClass::Watch
                         : listing_only ? DeviceClass::ListsFiles
                                        : DeviceClass::FollowsImports;
    model.is_drive = contents.isUsbDrive;
    // Collected before the items are moved into the model. Ticks whose file is no longer among the
    // items are then dropped.
    std::set<std::string> keys;
    for (const GpsFileItem& item : items.items)
        keys.insert(item.key);
    std::erase_if(model.ticked_files, [&](const std::string& key) { return !keys.contains(key); });
    model.gps_files = std::move(items.items);
    model.gps_files_read = std::move(items.files_read);
    prune_selection(model);
    if (import_conclusions) {
        keep_planner_bases(model, current.planner_names);
    } else {
        // Clears what an earlier read concluded, so that its deleted trips do not linger beside a
        // device that allows no conclusions.
        model.deleted_trips.clear();
    }

    model.link = link::Connected{source, free_bytes_shown(contents, model.destination)};
    write_log_line(fmt::format(
        "GPS read: {} routes in Route Planner, {} items in files, {} trip logs, {} saved places",
        current.planner_names.size(), model.gps_files.size(), model.trip_logs.size(),
        model.gps_places.size()));
    // Runs for every kind of device, whether or not conclusions were drawn.
    keep_recorded_tracks(model.history, files, contents.archiveTracks, source,
                         core::now_to_the_second());

    // An unread Current.gpx does not stop the merge: the other files and the link are already in
    // the model, and the notice explains what is left out.
    if (current_unread) {
        set_notice(model,
                   "The GPS's own Current.gpx could not be read this time, so what it has imported "
                   "is not shown. Unplug the GPS, plug it in again and wait for it to finish "
                   "starting.",
                   true);
    }
}

}  // namespace tarnwick::app
