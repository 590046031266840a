/*
 * Turns the contents of one GPS read into the model's new state: planner routes, places, trip
 * logs, files, maps, storages and the link shown. The merge first works on local values, reading
 * the settings and the model's previous state, then moves the results into the model, and finally
 * runs the steps that need the new lists, such as pruning, deleted trips, history and notices.
 * Conclusions about imports are drawn only for a car GPS that is not a USB drive and whose
 * Current.gpx was read. Many steps depend on this order, because they compare the new read with
 * what the model or settings still hold.
 */
#include "app/sync/merge.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/model/list_rules.hpp"
#include "app/model/own_sends.hpp"
#include "app/model/selection.hpp"
#include "app/outbox/outbox.hpp"
#include "app/outbox/outbox_warnings.hpp"
#include "app/outbox/route_planner_routes.hpp"
#include "app/shell/log.hpp"
#include "app/sync/gps_files.hpp"
#include "app/sync/watch_files.hpp"
#include "core/route_names.hpp"
#include "core/text.hpp"
#include "core/trip_store.hpp"

namespace tarnwick::app {

namespace {

// `stamp` can be set while `read` is false, when no Current.gpx parsed. `read` also tells a parsed
// file without routes from no parsed file at all.
struct CurrentGpx {
    std::optional<std::string> stamp;
    std::vector<core::GpxRoute> routes;
    std::vector<core::GpxWaypoint> places;
    std::vector<TripLogItem> trip_logs;
    // The first Current.gpx read as GPX.
    bool read = false;
};

// The first Current.gpx that reads as GPX gives the Route Planner's routes, the saved places and
// the trip logs; the stamp is that of the last one looked at.
CurrentGpx read_current_gpx(std::span<const GpsFileParsed> files) {
    CurrentGpx current;
    for (const GpsFileParsed& file : files) {
        if (!device::is_current_gpx_entry(file.entry)) continue;
        current.stamp = current_gpx_stamp(file.bytes);
        if (!file.document) continue;
        current.read = true;
        current.routes = file.document->routes;
        current.places = file.document->waypoints;
        current.trip_logs = read_trip_logs(*file.document, file.bytes);
        break;
    }
    return current;
}

std::vector<std::string> route_names(std::span<const core::GpxRoute> routes) {
    std::vector<std::string> names;
    names.reserve(routes.size());
    for (const core::GpxRoute& route : routes)
        names.push_back(route.name);
    return names;
}

std::vector<std::string> planner_names(std::span<const RoutePlannerRoute> routes) {
    std::vector<std::string> names;
    names.reserve(routes.size());
    for (const RoutePlannerRoute& route : routes)
        names.push_back(route.route.name);
    return names;
}

// The trips to delete on the GPS's screen before their corrected versions can go.
std::string restart_notice(std::span<const std::string> trips) {
    // The caller passes at least one trip, since an empty list would take the plural wording with
    // no names in it. One trip gives "the trip X is", "version" and "it"; two give "the trips X, Y
    // are", "versions" and "them".
    const bool one = trips.size() == 1;
    const std::string named =
        one ? fmt::format("the trip {} is", trips[0])
            : fmt::format("the trips {} are", fmt::join(trips.begin(), trips.end(), ", "));
    return fmt::format(
        "The GPS restarted, but {} still in its Route Planner, so the corrected version{} cannot "
        "go yet. Restarting is not enough: unplug the GPS and delete {} on its screen, Apps → "
        "Route Planner. Deleting a file in this app does not remove a trip.",
        named, one ? "" : "s", one ? "it" : "them");
}

// Every base name the Route Planner ever held; the trips among them that are gone from it and
// from the GPS's files and the TO SEND list but still have a stored line can be sent again.
void keep_planner_bases(AppModel& model, std::span<const std::string> planner_names) {
    // The stored set only grows. With A and B seen before and B and C in the planner now, A, B and
    // C are stored, and only A can become a deleted trip, provided it is not in `taken` and the
    // cache has a line for it.
    std::set<std::string> seen =
        read_setting_name_set(model.settings, setting::planner_bases_seen.name);
    std::set<std::string> now;
    for (const std::string& name : planner_names)
        now.insert(core::route_name_base(name));
    seen.insert(now.begin(), now.end());
    store_setting_sorted_list_and_save(model.settings, setting::planner_bases_seen,
                                       std::vector<std::string>(seen.begin(), seen.end()));
    std::set<std::string> taken;
    collect_taken_base_names(model.gps_files, model.outbox_routes, taken);
    const std::shared_ptr<StraysCache> cache = model.strays;
    // `seen` is moved away here, so it has to be stored before this. Without a strays cache the
    // test refuses every name.
    model.deleted_trips = collect_names_in_neither_set(
        std::move(seen), now, taken,
        [&](std::string_view name) { return cache && cache->stored_line(name).has_value(); });
    std::stable_sort(model.deleted_trips.begin(), model.deleted_trips.end(),
                     [](const std::string& a, const std::string& b) {
                         return core::compare_names_naturally(a, b) < 0;
                     });
}

}  // namespace

// Removes every occurrence of the maker's name with its trailing space. The search resumes at the
// place of the erasure, so "Garmin Garmin X" becomes "X".
std::string shown_gps_name(std::string_view name) {
    std::string shown(name);
    constexpr std::string_view maker = "Garmin ";
    for (std::size_t at = shown.find(maker); at != std::string::npos; at = shown.find(maker, at)) {
        shown.erase(at, maker.size());
    }
    return shown;
}

void merge_gps_read(AppModel& model, device::GpsContents contents) {
    drop_maps_needed_by_route(model.settings);
    // A whole file a write cut off left on the GPS stays there: the user is told, once.
    for (const std::string& left : contents.whole_part_files_left)
        tell_in_turn(model, left, true);
    const bool watch = contents.layout == device::GpsLayout::Watch;
    // True for a watch, for any other layout that is not a car GPS, and for a car GPS that shows
    // up as a USB drive. For these the files are listed and nothing is concluded about imports.
    const bool listing_only = contents.layout != device::GpsLayout::CarGps || contents.is_usb_drive;
    bool import_conclusions = !listing_only;

    // Compares with the previous merge, so it must run before model.unit_id is overwritten. The
    // first read without an ID is logged; the next one without an ID stays silent, until a read
    // with an ID comes in between.
    if (!contents.unit_id && !(model.gps_merged && !model.unit_id)) {
        log_error(
            "GPS: no unit ID from its GarminDevice.xml (the GPS model line says why), so the maps "
            "its routes were sent with are not remembered and no map is said to be missing");
    }
    model.unit_id = contents.unit_id;
    // Taken before the flag is set, because the storages are remembered further down only on the
    // first merge.
    const bool merged_before = model.gps_merged;
    model.gps_merged = true;
    model.gps_names = std::set<std::string>(contents.waiting_course_ids.begin(),
                                            contents.waiting_course_ids.end());

    const bool current_unread = std::any_of(
        contents.unread_route_files.begin(), contents.unread_route_files.end(),
        [](const device::GpsFileEntry& entry) { return device::is_current_gpx_entry(entry); });
    if (current_unread) {
        log_error(
            "Current.gpx could not be read: Route Planner is not shown, and nothing is concluded "
            "about imports");
        import_conclusions = false;
    }

    const std::string source = shown_gps_name(contents.gps_name);
    if (watch) contents.route_files = read_watch_courses(std::move(contents.route_files));
    const std::vector<GpsFileParsed> files = read_gps_files_as_gpx(std::move(contents.route_files));
    if (watch) {
        contents.archive_tracks = read_watch_activities(std::move(contents.archive_tracks), source);
    }
    // Needs contents.map_files, which is moved into the model further down.
    const MapsOnGps maps_on_gps = read_maps_on_gps(contents.map_files);
    // One table passes through the next steps: loaded for this unit, added to from the imported
    // route names, used to build the planner routes, and then written back.
    MapsMissingTable maps_missing = read_maps_missing_of_gps(model.settings, model.unit_id);
    CurrentGpx current = read_current_gpx(files);
    if (current.read) {
        take_over_maps_missing_at_import(model.settings, maps_missing, model.unit_id,
                                         route_names(current.routes));
    }
    std::vector<RoutePlannerRoute> planner =
        build_route_planner_routes(current.routes, maps_missing, model, maps_on_gps);
    order_route_planner_routes(planner);
    // A copy of the names, since `planner` is moved into the model before their last use.
    const std::vector<std::string> names_in_planner = planner_names(planner);
    // With Current.gpx unread the names may not show what the planner really holds, so the stored
    // table is left as it is. Without a unit ID there is nothing to file it under.
    if (model.unit_id && !current_unread) {
        write_maps_missing_of_gps(model.settings, maps_missing, *model.unit_id, names_in_planner);
    }
    mark_replaced_routes(planner);
    if (!current.stamp && import_conclusions) {
        write_log_line(
            "GPS read: Current.gpx has no time stamp, so whether the GPS restarted since the last "
            "read cannot be told");
    }
    // Has to be asked before write_file_name_settings below hands this read's stamp to the same
    // settings.
    const bool restarted = is_restarted(import_conclusions, current.stamp, model.settings);
    FileNameSets sets = read_file_name_sets(model.settings);
    // Stays an empty function when there is no cache. Otherwise it holds its own share of the
    // cache and answers the stray points of a base name followed by the banned ones.
    StrayPointsOf strays;
    if (model.strays) {
        strays = [cache = model.strays](std::string_view base) {
            std::vector<core::Position> points = cache->stray_points(base);
            const std::vector<core::Position> banned = cache->banned_points(base);
            points.insert(points.end(), banned.begin(), banned.end());
            return points;
        };
    }
    FileItems items = build_gps_file_items(
        files, {names_in_planner, listing_only, import_conclusions, restarted, strays}, sets);
    if (listing_only) items.items = show_own_sends_whole(std::move(items.items), items.files_read);
    if (import_conclusions) {
        write_file_name_settings(model.settings, current.stamp, items.items, sets);
    }

    model.route_planner_routes = std::move(planner);
    model.gps_places = std::move(current.places);
    model.trip_logs = std::move(current.trip_logs);
    model.gps_maps = std::move(contents.map_files);
    model.storages = std::move(contents.storages);
    // The watch test comes first because a watch is also `listing_only`; the other order would
    // class it as ListsFiles.
    const DeviceClass device_class = watch          ? DeviceClass::Watch
                                     : listing_only ? DeviceClass::ListsFiles
                                                    : DeviceClass::FollowsImports;
    const bool other_class = device_class != model.device_class;
    model.device_class = device_class;
    // Runs after the new class is in the model, and only when the class differs from the one
    // before.
    if (other_class) rebuild_outbox_routes(model);
    model.is_drive = contents.is_usb_drive;
    restore_send_destination(model, source);
    // Ticks are kept by key, so those whose file is not in this read are dropped; the keys are
    // gathered before the items move into the model.
    std::set<std::string> keys;
    for (const GpsFileItem& item : items.items)
        keys.insert(item.key);
    std::erase_if(model.ticked_files, [&](const std::string& key) { return !keys.contains(key); });
    model.gps_files = std::move(items.items);
    model.gps_files_read = std::move(items.files_read);
    if (model.merge_seams.drop_gps_graph_entries) model.merge_seams.drop_gps_graph_entries(model);
    // The IDs are copied first because the call below may change the model, and with it the list
    // being walked.
    std::vector<std::uint64_t> ids;
    for (const OutboxRoute& route : model.outbox_routes)
        ids.push_back(route.id);
    for (const std::uint64_t id : ids)
        version_clashing_outbox_route(model, id);
    prune_selection(model);
    // Needs the new gps_files in the model. When nothing can be concluded, an empty planner would
    // make trips seen earlier look deleted, so the list is cleared instead.
    if (import_conclusions) {
        keep_planner_bases(model, names_in_planner);
    } else {
        model.deleted_trips.clear();
    }

    // Looked up after the storages and the destination are set. With no destination storage found,
    // the free space reported for the GPS as a whole is shown.
    const StorageSummary* shown = find_destination_storage(model);
    model.link = link::Connected{source, shown ? shown->free_bytes : contents.free_bytes};
    write_log_line(fmt::format(
        "GPS read: {} routes in Route Planner, {} items in files, {} trip logs, {} saved places",
        model.route_planner_routes.size(), model.gps_files.size(), model.trip_logs.size(),
        model.gps_places.size()));
    if (!merged_before && model.unit_id) {
        std::vector<std::string> shown;
        for (const device::GpsStorageSummary& storage : model.storages)
            shown.push_back(storage.name);
        if (auto text = remember_gps_storages(model.settings, *model.unit_id, shown)) {
            set_notice(model, *text, false);
        }
    }
    // Checked before and again after the saving: the old notice is withdrawn only if the folder
    // was usable both times, so a folder that vanished in between does not count as success.
    const bool history_usable = core::history_folder_is_usable(model.history);
    const auto not_kept = keep_recorded_tracks(model.history, files, contents.archive_tracks,
                                               source, core::now_to_the_second());
    tell_history_saving(model);
    if (not_kept) {
        set_notice(model, *not_kept, true);
        // Remembers which notice this was. A later read clears it only while that same number is
        // still showing, so another notice is left alone.
        model.recordings_not_kept_notice = model.notice_counter;
    } else if (history_usable && core::history_folder_is_usable(model.history)) {
        // Every recording this read offered is kept, those a read before could not keep too.
        if (model.notice && model.notice->number == model.recordings_not_kept_notice) {
            clear_notice(model);
        }
        model.recordings_not_kept_notice.reset();
    }

    if (restarted) {
        // Asked only now, when the planner routes, files and outbox in the model are those of this
        // read.
        const std::vector<std::string> trips = list_trips_to_delete_first(model);
        if (!trips.empty()) set_notice(model, restart_notice(trips), true);
    }
    if (current_unread) {
        set_notice(model,
                   "The GPS's own Current.gpx could not be read this time, so what it has imported "
                   "is not shown. Unplug the GPS, plug it in again and wait for it to finish "
                   "starting.",
                   true);
    }
}

}  // namespace tarnwick::app
