/*
 * Turns what the model knows about a connected GPS into rows for the panel's lists. The public
 * builders reserve space, loop over a span and leave the model unchanged; an empty span gives no
 * rows. For a route, one classification decides the sentence, the tag, the signal and the glyph,
 * so they agree with each other. For a file, the item's state and the device class together choose
 * the words, and separate flags then say what may be done with it. Buttons do nothing themselves:
 * they carry a command name and its JSON arguments.
 */
#include "app/panel/gps_rows.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "app/outbox/outbox.hpp"
#include "app/panel/figure_texts.hpp"
#include "core/text.hpp"

namespace tarnwick::app {

namespace {

using core::JsonValue;

enum class LineClass { OnYourLine, Close, OffYourLine };

// A route that core already counts as on its line wins at once. Otherwise Close needs both tests
// to pass: the larger deviation is at most 5 km, and the routed length differs from the planned
// one by no more than 2 % of the plan, or 3 km if that is more. A 100 km plan therefore allows 3
// km and a 400 km plan 8 km. A 400 km plan routed as 407 km with deviations of 1 and 4 km is
// Close; with a deviation of 6 km it is not.
LineClass classify_route_check(const core::RouteCheck& check) {
    if (core::is_route_on_its_line(check)) return LineClass::OnYourLine;
    const double deviation = std::max(check.route_off_km, check.line_off_km);
    const double allowed = std::max(check.planned_km * 0.02, 3.0);
    if (deviation <= 5 && std::abs(check.routed_km - check.planned_km) <= allowed)
        return LineClass::Close;
    return LineClass::OffYourLine;
}

// OffYourLine leaves the switch to reach the last return, so there is no default label and a
// compiler can still warn about an enumerator without a case. The views returned point at literals
// and stay valid.
std::string_view line_class_tag(LineClass line) {
    switch (line) {
        case LineClass::OnYourLine:
            return "ON YOUR LINE";
        case LineClass::Close:
            return "CLOSE";
        case LineClass::OffYourLine:
            break;
    }
    return "OFF YOUR LINE";
}

// An empty list would give an empty string, so route_check_suffix tests for missing maps before it
// builds a sentence around this text.
std::string map_names_text(std::span<const std::string> names) {
    std::vector<std::string> shown;
    shown.reserve(names.size());
    for (const std::string& name : names)
        shown.push_back(core::shown_name(strip_img_extension(name)));
    return fmt::format("{}", fmt::join(shown, ", "));
}

// Each piece brings its own leading separator, so the caller can append the result straight to a
// sentence. A route with no missing maps and no map sources gives an empty string. With
// times_corrected at 2 the second piece says "corrected twice", at 3 "corrected 3 times".
std::string route_check_suffix(const RoutePlannerRoute& route) {
    std::string suffix;
    if (!route.missing_maps.empty())
        suffix += fmt::format(" · calculated without {}", map_names_text(route.missing_maps));
    if (!route.map_sources.empty()) {
        suffix += fmt::format(" · corrected {} · no specialised map on the GPS",
                              route.times_corrected == 2
                                  ? std::string("twice")
                                  : fmt::format("{} times", route.times_corrected));
    }
    return suffix;
}

// " · on the {}" on a GPS of several storages, when the item's storage has a name to show.
std::string storage_piece(const AppModel& model, std::string_view storage_id) {
    if (model.storages.size() < 2) return {};
    const auto storage = std::ranges::find(model.storages, storage_id, &StorageSummary::id);
    // An id that matches no storage is treated like a storage without a name. The test against
    // end() has to come first, because the iterator is dereferenced right after it.
    if (storage == model.storages.end() || storage->name.empty()) return {};
    return fmt::format(" · on the {}", core::shown_name(storage->name));
}

// The tag and glyph are views, so they must be set from literals or other text that outlives the
// row being built. The note is put together for the item and owns its text.
struct FileItemLook {
    std::string_view tag;
    std::string_view glyph;
    std::string note;
};

// Picks tag, glyph and note together, so the three cannot drift apart. On a watch the OnGps and
// Track states go through on_watch; the other states read the same there as on other devices.
FileItemLook look_of_file_item(const GpsFileItem& item, const AppModel& model) {
    const bool watch = model.device_class == DeviceClass::Watch;
    // On a watch, a file id found in gps_names turns a course into a waiting file. On other
    // devices the item's own state decides.
    const bool waiting = watch && model.gps_names.contains(item.file.id);
    const bool lists_files = model.device_class == DeviceClass::ListsFiles;
    const std::string file = core::shown_name(item.file.name);
    // The lambda holds references to waiting and file, so it must not outlive this call. When the
    // file is waiting, the tag and glyph passed in are ignored.
    const auto on_watch = [&](std::string_view tag, std::string_view glyph) -> FileItemLook {
        if (waiting) {
            return {"WAITING", "hourglass",
                    fmt::format("waiting in NewFiles: the watch takes it in when unplugged · {}",
                                file)};
        }
        return {tag, glyph, fmt::format("a course on the watch (Navigation → Courses) · {}", file)};
    };
    switch (item.state) {
        case GpsItemState::OnGps:
            if (watch) return on_watch("COURSE", "checkmark");
            // With 12 points, 2 parts and a companion this reads "12 pins in 2 routes and the
            // track to follow · on the GPS · " and then the file name. With one part and no
            // companion both middle pieces are empty.
            return {"ON THE GPS", "checkmark",
                    fmt::format("{} pins{}{} · on the GPS · {}", item.points.size(),
                                item.parts >= 2 ? fmt::format(" in {} routes", item.parts) : "",
                                item.companions.empty() ? "" : " and the track to follow", file)};
        case GpsItemState::Waiting:
            return {"WAITING", "hourglass",
                    fmt::format("{} pins · unplug the GPS to import", item.points.size())};
        case GpsItemState::Skipped:
            // The trip to replace is tested first, so an item that also has extra pins gets the
            // advice to delete that trip. The fresh name is advised when neither applies.
            if (item.replaces) {
                return {"SKIPPED", "warning",
                        fmt::format("the GPS skipped it: delete the trip {} on the GPS screen, "
                                    "then re-send",
                                    core::shown_name(*item.replaces))};
            }
            if (item.extra_pins.empty())
                return {"SKIPPED", "warning", "the GPS skipped it · re-send under a fresh name"};
            return {
                "SKIPPED", "warning",
                fmt::format("the GPS rejected it · re-send drops its {}",
                            core::format_count(item.extra_pins.size(), "extra pin", "extra pins"))};
        case GpsItemState::Leftover:
            return {
                "LEFTOVER", "checkmark",
                item.trip_deleted
                    ? "imported, then its trip was deleted on the GPS · leftover, safe to delete"
                    : "already imported · safe to delete"};
        case GpsItemState::Track:
            if (watch) return on_watch("COURSE", "track");
            return {"TRACK", "track",
                    (lists_files ? "track · " : "the GPS ignores tracks · ") + file};
        case GpsItemState::Planner:
            return {"BASECAMP", "doc",
                    fmt::format("{} pins · BaseCamp's file · safe to delete", item.points.size())};
        // Waypoints are handled below the switch, where a device that lists files gets the file's
        // name and other devices get the advice to unplug.
        case GpsItemState::Waypoints:
            break;
    }
    if (lists_files) return {"WAYPOINTS", "pin", fmt::format("waypoints · {}", file)};
    return {"WAITING", "pin", "saved places · unplug the GPS to import"};
}

// The look supplies the words; the flags set here decide what the user may do. They depend mostly
// on whether this is the GPS's own current file and whether its key is ticked.
RowView make_file_item_row(const GpsFileItem& item, const AppModel& model) {
    const bool current = device::is_current_gpx_entry(item.file);
    const bool ticked = model.ticked_files.contains(item.key);
    FileItemLook look = look_of_file_item(item, model);
    RowView row =
        start_row(item.key, "item", item.name, look.note + storage_piece(model, item.file.storage));
    row.tag = std::string(look.tag);
    row.tag_signal = item.state == GpsItemState::Skipped;
    // Saved places form no line, so their distance stays as start_row left it.
    if (item.kind != GpsItemKind::Waypoints) row.distance = km_text(item.length_km);
    row.selected = model.selection.contains(ItemKey::of_text(ItemList::GpsFiles, item.key));
    // Tracks are dimmed on the device class that follows imports. Ticking one lifts the dimming,
    // so a chosen row stands out.
    row.dimmed = item.state == GpsItemState::Track && !ticked &&
                 model.device_class == DeviceClass::FollowsImports;
    row.ticked = ticked;
    row.tick_help = current ? "Tick to save it as GPX. The GPS's own file is never deleted."
                            : "Tick to save or delete several at once";
    row.glyph = std::string(look.glyph);
    if (current) row.locked_help = "The GPS's own file. This app leaves it alone.";
    // Leftover, Planner and Waypoints items cannot be renamed. A fitting state is not enough
    // either: a watch or the GPS's own current file rules renaming out.
    const bool renamable_state =
        item.state == GpsItemState::OnGps || item.state == GpsItemState::Waiting ||
        item.state == GpsItemState::Skipped || item.state == GpsItemState::Track;
    row.can_rename = model.device_class != DeviceClass::Watch && !current && renamable_state;
    // This must stay in step with the help texts above, which promise that the GPS's own file is
    // left alone. That file can still be ticked, to save it.
    row.can_delete = !current;
    return row;
}

}  // namespace

// The first match wins: already replaced, replacement in the outbox, replacement on the GPS as a
// file, not checked, and last the comparison with the line. A replaced route therefore keeps that
// text even if it has a check. The fix state is passed in, so the row builder judges it once and
// uses the same answer for the text, the standing and the button.
std::string describe_route_check(const RoutePlannerRoute& route, const AppModel&,
                                 const RouteFixState& fix) {
    if (route.replaced_by)
        return fmt::format("replaced by {} · delete this trip on the GPS screen",
                           core::shown_name(*route.replaced_by));
    if (fix.kind == RouteFixKind::InOutbox) {
        return fmt::format(
            "{} is ready · this trip has to go first, and only the GPS screen can delete it",
            core::shown_name(fix.name));
    }
    if (fix.kind == RouteFixKind::InFileOnGps) {
        return fmt::format(
            "{} is on the GPS as a file · delete this trip on the GPS screen, then re-send",
            core::shown_name(fix.name));
    }
    if (!route.check)
        return fmt::format("{} pins · calculated by the GPS", route.route.points.size());
    // The return just above for a route without a check is what makes this dereference valid.
    const core::RouteCheck& check = *route.check;
    const std::string suffix = route_check_suffix(route);
    const std::string planned = km_text(check.planned_km);
    switch (classify_route_check(check)) {
        case LineClass::OnYourLine:
            return fmt::format("matches your line, {} km{}", planned, suffix);
        case LineClass::Close:
            // The larger deviation is quoted, the same figure that the classification held against
            // 5 km. With 1 and 4 km the text speaks of 4 km.
            return fmt::format("within {} km of your line · planned {} km{}",
                               km_text(std::max(check.route_off_km, check.line_off_km)), planned,
                               suffix);
        case LineClass::OffYourLine:
            break;
    }
    const std::string worst =
        check.worst_stretch ? fmt::format(" · worst at pin {}", check.worst_stretch->point) : "";
    // A missing road is named as the cause when the other explanations are ruled out: the
    // calculation lacked no map and the route has no stray points, yet some of the line was left.
    const bool no_road =
        route.missing_maps.empty() && !check.off_line.empty() && route.stray_points.empty();
    return fmt::format("planned {} km{}{}{}", planned, worst,
                       no_road ? " · no road on the GPS" : "", suffix);
}

std::vector<RowView> build_route_planner_rows(std::span<const RoutePlannerRoute> routes,
                                              const AppModel& model) {
    std::vector<RowView> rows;
    rows.reserve(routes.size());
    for (const RoutePlannerRoute& route : routes) {
        const RouteFixState fix = judge_route_fix(model, route);
        const bool old = route.replaced_by.has_value();
        // A route not checked yet has no tag and shows as on its line.
        const LineClass line =
            route.check ? classify_route_check(*route.check) : LineClass::OnYourLine;
        RowView row = start_row(route.key, "planner", route.route.name,
                                describe_route_check(route, model, fix));
        if (old) {
            // OLD goes before the result of the check, and the signal below is switched off as
            // well, because a replaced route needs deleting and not correcting.
            row.tag = "OLD";
        } else if (route.check) {
            row.tag = std::string(line_class_tag(line));
        }
        row.tag_signal = !old && line == LineClass::OffYourLine;
        row.distance = km_text(route.length_km);
        row.selected =
            model.selection.contains(ItemKey::of_text(ItemList::RoutePlannerRoutes, route.key));
        row.dimmed = old;
        // Old is tested first here too, so a replaced route that strays from its line gets the
        // clock and not the warning.
        row.glyph = old ? "clock" : line == LineClass::OffYourLine ? "warning" : "checkmark";
        row.locked_help =
            "The GPS keeps this route in its own memory. Delete or rename it on the GPS, in Apps "
            "→ Route Planner.";
        // The kind holds a single value, so at most one of these three tests succeeds. With
        // another kind the row gets no standing and no button.
        if (fix.kind == RouteFixKind::InOutbox) row.standing = "DELETE ON THE GPS SCREEN";
        if (fix.kind == RouteFixKind::InFileOnGps) row.standing = "SENT · DELETE ON THE GPS SCREEN";
        if (fix.kind == RouteFixKind::Fixable) {
            JsonValue args = JsonValue::object();
            args.set("id", route.key);
            row.action = make_button("FIX", "stage_fix", std::move(args));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<RowView> build_gps_file_rows(std::span<const GpsFileItem> items,
                                         const AppModel& model) {
    std::vector<RowView> rows;
    rows.reserve(items.size());
    for (const GpsFileItem& item : items)
        rows.push_back(make_file_item_row(item, model));
    return rows;
}

std::vector<RowView> build_gps_map_rows(std::span<const GpsMapItem> maps, const AppModel& model) {
    std::vector<RowView> rows;
    rows.reserve(maps.size());
    for (const GpsMapItem& map : maps) {
        // One flag ties the protection together: the GPS's own map is dimmed, explained by a
        // locked help text and closed to deletion, while saving a copy stays possible.
        const bool own = device::is_gps_own_map_entry(map);
        const std::string size = decimal_size_text(map.size);
        std::string note = own ? fmt::format("{} · Garmin's own map", size)
                               : fmt::format("{} · {}", size,
                                             model.device_class == DeviceClass::ListsFiles
                                                 ? "turn it on in the GPS's map settings"
                                                 : "tick it in myMaps on the GPS");
        // The note is moved from here, so it must not be read afterwards.
        RowView row = start_row(map.id, "map", strip_img_extension(map.name),
                                std::move(note) + storage_piece(model, map.storage));
        // The distance column carries a file size in these rows, so the unit has to be set along
        // with it.
        row.distance = format_size_megabytes(map.size);
        row.unit = "MB";
        row.dimmed = own;
        row.glyph = "map";
        if (own) row.locked_help = "Garmin's own map. This app leaves it alone.";
        row.can_delete = !own;
        row.can_save = true;
        rows.push_back(std::move(row));
    }
    return rows;
}

// The title and the note are both written in the clock's zone, so one clock for the list keeps
// their times consistent. The model serves just to look up the selection.
std::vector<RowView> build_trip_log_rows(std::span<const TripLogItem> logs, const AppModel& model,
                                         const LocalClock& clock) {
    std::vector<RowView> rows;
    rows.reserve(logs.size());
    for (const TripLogItem& log : logs) {
        // Logs are keyed like the selection and the save command key them: names repeat.
        RowView row = start_row(log.key, "log", format_short_date_time(log, clock.now, clock.zone),
                                format_log_time_note(log, clock.zone));
        row.distance = km_text(log.length_km);
        row.selected = model.selection.contains(ItemKey::of_text(ItemList::TripLogs, log.key));
        row.glyph = "log";
        row.can_save = true;
        rows.push_back(std::move(row));
    }
    return rows;
}

// A deleted trip is known by its name alone: it is the row's key, its title, the lookup for its
// stored line and the argument of SEND AGAIN.
std::vector<RowView> build_deleted_trip_rows(std::span<const std::string> names,
                                             const AppModel& model) {
    std::vector<RowView> rows;
    rows.reserve(names.size());
    for (const std::string& name : names) {
        RowView row = start_row(name, "deletedTrip", name,
                                "no longer in Route Planner · send it again, or remove it from "
                                "this list");
        // Either the strays or a stored line for this name may be absent. The row is made all the
        // same, with the distance as start_row left it.
        if (model.strays) {
            if (const auto line = model.strays->stored_line_positions(name))
                row.distance = km_text(core::line_length_km(*line));
        }
        row.dimmed = true;
        row.glyph = "undo";
        JsonValue args = JsonValue::object();
        args.set("base", name);
        row.action = make_button("SEND AGAIN", "send_again", std::move(args));
        // Deleting here takes the name off this list, as the note says; the trip itself has
        // already left Route Planner.
        row.can_delete = true;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace tarnwick::app
