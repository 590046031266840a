/*
 * Builds the title, text, lines and pins shown for whatever is chosen: an open change comes first,
 * then a point edit, the planned day, and last the selected rows. A single row gets a detailed
 * text from the function for its list; several rows become one line each under a common title.
 * CaptionPoints decides whether those lines carry positions. build_state_caption wraps this
 * without them and remembers a result in the model's panel_memo, which also serves the thinned map
 * lines. The functions at the end grade how far a route strays from its plan and word the advice.
 */
#include "app/panel/caption.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/changes/change_session.hpp"
#include "app/gps_jobs/fix_route.hpp"
#include "app/history/date_texts.hpp"
#include "app/history/views.hpp"
#include "app/model/selection.hpp"
#include "app/outbox/outbox.hpp"
#include "app/outbox/outbox_warnings.hpp"
#include "app/panel/caption_legend.hpp"
#include "app/panel/figure_texts.hpp"
#include "app/panel/line_thinning.hpp"
#include "app/planner/plan_view.hpp"
#include "app/views/view_lists.hpp"
#include "core/history_store.hpp"
#include "core/route_check.hpp"
#include "core/text.hpp"
#include "core/track_texts.hpp"

namespace tarnwick::app {

namespace {

LocalClock local_clock(const ChangeClock& clock) {
    return LocalClock{clock.now(), clock.zone};
}

std::vector<core::Position> positions_of(std::span<const core::ChangePoint> points) {
    std::vector<core::Position> line;
    line.reserve(points.size());
    for (const core::ChangePoint& point : points)
        line.push_back({point.lat_deg, point.lon_deg});
    return line;
}

std::vector<core::Position> positions_of(std::span<const core::GpxTrackPoint> points) {
    std::vector<core::Position> line;
    line.reserve(points.size());
    for (const core::GpxTrackPoint& point : points)
        line.push_back({point.lat, point.lon});
    return line;
}

// Gives an empty string for no names and "A, B" for two. The separator depends on what has been
// joined so far, not on an index.
std::string join_names(std::span<const std::string> texts) {
    std::string joined;
    for (const std::string& text : texts) {
        if (!joined.empty()) joined += ", ";
        joined += core::shown_name(text);
    }
    return joined;
}

// ---- A: a trim, split or join ----

std::optional<ChosenCaption> change_caption(const ChangeSession& session,
                                            const ChangeClock& clock) {
    // The code below takes the first track, so a session without tracks has to leave here with no
    // caption.
    if (session.tracks.empty()) return std::nullopt;
    const core::ChangeWords words = preview_track_change(session, clock);
    ChosenCaption caption;
    caption.title = words.cardTitle;
    caption.text = words.cardText;
    const core::ChangeTrack& track = session.tracks.front();
    const std::span<const core::ChangePoint> points = track.points;
    switch (session.kind) {
        case ChangeKind::trim: {
            // Both ends are held to the track, the end first and then the start to it. With 10
            // points, start 2 and end 50, the end becomes 9; as it is kept itself, the span has 9
            // − 2 + 1 = 8 points.
            const std::size_t end = std::min(session.end, points.size() - 1);
            const std::size_t start = std::min(session.start, end);
            caption.line = positions_of(points.subspan(start, end - start + 1));
            // The whole track goes along as the reference, so that what the trim takes away can be
            // compared with what stays.
            caption.reference = positions_of(points);
            break;
        }
        case ChangeKind::split: {
            // The point at the cut belongs to both parts, so that the two lines meet: with 10
            // points and cut 4, the first part gets points 0 to 4 and the second 4 to 9. The
            // second length is the remainder, so the two add up to the whole.
            const std::size_t cut = std::min(session.cut, points.size() - 1);
            const double at_cut = points[cut].distance_km;
            caption.lines.push_back(
                {session.part_names[0], positions_of(points.first(cut + 1)), at_cut});
            caption.lines.push_back({session.part_names[1], positions_of(points.subspan(cut)),
                                     track.length_km - at_cut});
            break;
        }
        case ChangeKind::join: {
            // Originals give the dates and tracks the positions, paired by index; the shorter list
            // sets the count, so that neither is read past its end.
            const std::size_t count = std::min(session.originals.size(), session.tracks.size());
            for (std::size_t i = 0; i < count; ++i) {
                const core::ChangeTrack& joined = session.tracks[i];
                caption.lines.push_back({format_weekday_date(session.originals[i], clock.zone),
                                         positions_of(joined.points), joined.length_km});
            }
            break;
        }
    }
    return caption;
}

// ---- B: EDIT POINTS ----

ChosenCaption point_edit_caption(const PointEditSession& session, const ChangeClock& clock) {
    // The view is worked out anew from the editor, so line, length and note belong to the same
    // state of the edit. The title alone comes from the original track.
    const core::PointEditorView view = core::describe_point_editor(session.editor);
    ChosenCaption caption;
    caption.title = history_track_title(session.original, clock);
    caption.line.reserve(view.points.size());
    for (const core::PointEditorRow& row : view.points)
        caption.line.push_back({row.lat, row.lon});
    caption.text = view.note;
    caption.km = view.length_km;
    return caption;
}

// ---- the planned day ----

std::optional<ChosenCaption> plan_day_caption(const AppModel& model) {
    std::optional<PlanDayCaption> planned = describe_selected_plan_day(model);
    if (!planned) return std::nullopt;
    ChosenCaption caption;
    caption.title = std::move(planned->title);
    caption.line = std::move(planned->line);
    // A mark with through set becomes a shaping point and any other a via point. The marks are
    // copied, while the text, lines and driving are moved out of the plan, each once.
    for (const CaptionMark& mark : planned->marks) {
        caption.pins.push_back(
            {mark.name,
             {},
             mark.lat,
             mark.lon,
             mark.through ? core::RoutePointKind::Shaping : core::RoutePointKind::Via});
    }
    caption.text = std::move(planned->text);
    caption.lines = std::move(planned->other_lines);
    caption.driving = std::move(planned->driving);
    // Only a described day has a length; a trip of one stop has none.
    caption.day = planned->km.has_value();
    // A missing length becomes 0 here; the day flag tells that 0 apart from a real one.
    caption.km = planned->km.value_or(0);
    return caption;
}

// ---- the items of the lists ----

const OutboxRoute* find_outbox_route(const AppModel& model, const ItemKey& key) {
    // Routes to send are found by number, the items of the other lists by the text of the key. The
    // pointer leads into the model's vector, so it must not be kept across a change to that list.
    const auto found = std::ranges::find(model.outbox_routes, key.number, &OutboxRoute::id);
    return found == model.outbox_routes.end() ? nullptr : &*found;
}

template <typename Item>
const Item* find_keyed(const std::vector<Item>& items, const ItemKey& key) {
    // Serves the lists whose items have a text key. Null means that no item has this key, which
    // the callers turn into no caption.
    const auto found = std::ranges::find(items, key.text, &Item::key);
    return found == items.end() ? nullptr : &*found;
}

const core::HistoryEntry* find_history_entry(const AppModel& model, std::string_view id) {
    const auto& entries = model.history.index.entries;
    const auto found = std::ranges::find(entries, id, &core::HistoryEntry::id);
    return found == entries.end() ? nullptr : &*found;
}

bool has_track_to_follow(const OutboxRoute& route) {
    // Only a route made from a line counts as having a track to send with it; one made from a GPX
    // route goes as pins alone.
    return std::holds_alternative<FromLine>(route.made_from);
}

// D0: a route on the TO SEND list.
ChosenCaption outbox_route_caption(const AppModel& model, const OutboxRoute& route) {
    ChosenCaption caption;
    caption.title = route.name;
    caption.line = route.line;
    caption.pins = route.gps_route.points;
    caption.km = route.length_km;
    // The route is cut here only to count the parts, so that the text agrees with the split
    // itself; the caption keeps the uncut pins.
    const std::size_t parts = split_route_for_gps(model, route.gps_route).size();
    const bool lists_files = model.device_class == DeviceClass::ListsFiles;
    const bool with_track = has_track_to_follow(route);
    // The order of the branches matters. The next one is reached only with fewer than two parts,
    // since this one takes the rest of its cases. The last gets two or more parts where there is
    // no track to follow or the device does not list files.
    if (with_track && parts >= 2 && lists_files) {
        caption.text = fmt::format("The line is the one you planned. The GPS is given {}.",
                                   describe_route_delivery(model, route.gps_route, true));
    } else if (with_track && lists_files) {
        caption.text = fmt::format(
            "The line is the one you planned. The GPS is given {}: an older handheld keeps each "
            "pin as a saved place, so there are few.",
            describe_route_delivery(model, route.gps_route, true));
    } else if (with_track && parts < 2) {
        caption.text =
            "The line is the one you planned. The pins are what the GPS is given; it works out "
            "the roads between them itself.";
    } else if (!with_track && parts < 2) {
        caption.text =
            "The pins are what the GPS is given. It works out the roads between them itself.";
    } else {
        caption.text = fmt::format(
            "The pins are what the GPS is given: {}, each starting where the one before ends. It "
            "works out the roads between them itself.",
            describe_route_delivery(model, route.gps_route, false));
    }
    // This addition and the one on the replaced trip are independent of each other and of the
    // branch taken above, so each opens with a space and is appended.
    if (route.extra_pins == 1) {
        caption.text +=
            " One pin sits where the GPS strayed from this line last time, to hold it to the road "
            "you planned.";
    } else if (route.extra_pins > 1) {
        caption.text += fmt::format(
            " {} pins sit where the GPS strayed from this line last time, to hold it to the roads "
            "you planned.",
            route.extra_pins);
    }
    if (route.replaces) {
        caption.text += fmt::format(
            " It goes up as {} because the GPS will not import a second {}, and that trip has to "
            "be deleted on the GPS's own screen (Apps → Route Planner) before this one is sent.",
            core::shown_name(route.name), core::shown_name(*route.replaces));
    }
    return caption;
}

// The larger of the two deviations, the second when the first is not a number.
double route_deviation_km(const core::RouteCheck& check) {
    // std::max gives its first argument when a comparison with NaN fails, so NaN is sorted out
    // beforehand. 0.4 and 0.2 give 0.4, NaN and 0.2 give 0.2, and only two NaN give NaN, which
    // route_deviation_class grades as 2.
    if (std::isnan(check.route_off_km)) return check.line_off_km;
    return std::isnan(check.line_off_km) ? check.route_off_km
                                         : std::max(check.route_off_km, check.line_off_km);
}

// D1: a route in the GPS's Route Planner.
ChosenCaption route_planner_caption(const AppModel& model, const RoutePlannerRoute& route) {
    ChosenCaption caption;
    caption.title = route.route.name;
    caption.line = core::expand_route_line(route.route);
    caption.pins = route.route.points;
    caption.km = route.length_km;
    const std::optional<int> deviation = route_deviation_class(route);
    // The planned line is added only where the GPS departs from it, at grade 1 or 2. The texts for
    // those grades speak of a dashed line, so they rely on it.
    if (deviation && *deviation >= 1) caption.reference = route.stored_line;
    // Comes before the check is looked at: once a newer version replaces the trip, its figures are
    // not shown, whatever its grade.
    if (route.replaced_by) {
        caption.text = fmt::format(
            "An older version. {} replaces it; delete this one on the GPS's own screen (Apps → "
            "Route Planner) when you like.",
            core::shown_name(*route.replaced_by));
    } else if (!route.check) {
        caption.text = core::route_has_routed_line(route.route)
                           ? "Roads as the GPS calculated them. Open the GPX file you planned "
                             "this trip in and the app will compare the two."
                           : "The GPS has not calculated this route yet.";
    } else {
        const core::RouteCheck& check = *route.check;
        const std::string on_gps = format_km_figure(check.routed_km);
        const std::string planned = format_km_figure(check.planned_km);
        // The grade has a value here: route_deviation_class leaves it empty only without a check,
        // and that case went to the branch above.
        if (*deviation == 0) {
            caption.text =
                fmt::format("The GPS drives your planned line: {} km on the GPS, {} km planned.",
                            on_gps, planned);
        } else if (*deviation == 1) {
            caption.text = fmt::format(
                "The GPS takes a slightly different road in places, never more than {} km from "
                "your planned line (dashed). {} km on the GPS, {} km planned.{}",
                format_km_figure(route_deviation_km(check)), on_gps, planned,
                describe_route_fix(model, route));
        } else {
            // Grade 2 gives the two lengths first and then adds what is known: the worst stretch
            // if the check has one, and the hint about avoidances only from two detours on.
            caption.text = fmt::format(
                "The GPS drives {} km where your planned line (dashed) is {} km.", on_gps, planned);
            if (check.worst_stretch) {
                caption.text += fmt::format(
                    " The worst stretch starts at pin {}: {} km for a planned {} km.",
                    check.worst_stretch->point, format_km_figure(check.worst_stretch->routed_km),
                    format_km_figure(check.worst_stretch->planned_km));
            }
            if (check.detours > 1) {
                caption.text += fmt::format(
                    " {} stretches go wrong: one refusal repeats at the pins after it. That "
                    "usually means the GPS is set to avoid something your line uses: on the GPS, "
                    "open Settings → Navigation → Avoidances and untick Unpaved Roads and "
                    "U-Turns.",
                    check.detours);
            }
            caption.text += describe_route_fix(model, route);
        }
    }
    // With a map missing, describe_route_fix returns nothing, so this text takes the place of its
    // advice. Without a check there are no figures to put in doubt, and it is left out.
    if (!route.missing_maps.empty() && route.check) {
        caption.text += fmt::format(
            " {} was not on the GPS when it imported this route, so it was worked out on other "
            "roads and says nothing about the pins. Send the map, then delete this trip on the "
            "GPS's screen and send the route again for a real check.",
            join_names(route.missing_maps));
    }
    caption.text += describe_route_corrections(route);
    return caption;
}

// D2: a trip log in the GPS's Current.gpx.
ChosenCaption trip_log_caption(const TripLogItem& log, const ChangeClock& clock) {
    ChosenCaption caption;
    caption.title = format_short_date_time(log, clock.now(), clock.zone);
    caption.line = positions_of(log.points);
    caption.km = log.length_km;
    // Start and end need two points: a log of one would get both pins on the same spot, and an
    // empty one has no front to read.
    if (log.points.size() >= 2) {
        const core::GpxTrackPoint& first = log.points.front();
        const core::GpxTrackPoint& last = log.points.back();
        caption.pins.push_back({"Start", {}, first.lat, first.lon, core::RoutePointKind::Via});
        caption.pins.push_back({"End", {}, last.lat, last.lon, core::RoutePointKind::Via});
    }
    caption.text = fmt::format(
        "Recorded by the GPS while it was on ({}). The arrow on its row saves it as a GPX file "
        "with every point's time, height and speed; Save all keeps every log.",
        format_log_time_note(log, clock.zone));
    return caption;
}

// This text and the next are each used for two item states, OnGps and Track, since a course on a
// watch is handled under either.
constexpr std::string_view course_waiting_text =
    "A course waiting in the watch's NewFiles folder. Unplug the watch and it takes it in: then "
    "it is under Navigation → Courses.";
constexpr std::string_view course_text =
    "A course on the watch, under Navigation → Courses (on some watches, start an activity "
    "first, then Navigation). The watch follows the line.";

std::string gps_file_state_text(const AppModel& model, const GpsFileItem& item) {
    // On a watch, a file id found in gps_names picks the waiting text over the ordinary one. On
    // other devices this is false, whatever the names hold.
    const bool watch = model.device_class == DeviceClass::Watch;
    const bool waiting = watch && model.gps_names.contains(item.file.id);
    switch (item.state) {
        case GpsItemState::OnGps: {
            // Companions are tried before the device class, so a route with its track next to it
            // gets this text whatever the device is.
            if (!item.companions.empty()) {
                std::vector<std::string> names;
                for (const device::GpsFileEntry& companion : item.companions)
                    names.push_back(companion.name);
                return fmt::format(
                    "On the GPS, in its GPX folder, with the track to follow next to it ({}). A "
                    "handheld Garmin uses the routes and tracks in that folder as they are; "
                    "deleting or renaming this route does the same to its track.",
                    join_names(names));
            }
            if (watch) return std::string(waiting ? course_waiting_text : course_text);
            return "On the GPS, in its GPX folder. A handheld Garmin uses the routes in that "
                   "folder as they are; it does not import them, so this file is the route.";
        }
        case GpsItemState::Waiting:
            return "Waiting on the GPS. Unplug it and it imports this route into Route Planner.";
        case GpsItemState::Skipped:
            // Three reasons are tried in turn: the planner holds the trip this one replaces, the
            // file needs a fresh name, or an extra pin was rejected. A route that has extra pins
            // and also replaces a trip gets the first text alone.
            if (item.replaces) {
                return fmt::format(
                    "The GPS restarted with this file and skipped it: {0} is in Route Planner, and "
                    "the GPS will not import a second route with the same start and end. Delete "
                    "{0} on the GPS (Apps → Route Planner), plug in again and click Re-send "
                    "skipped, then unplug.",
                    core::shown_name(*item.replaces));
            }
            if (item.extra_pins.empty()) {
                return "The GPS restarted with this file and did not import it. It never looks at "
                       "a file name twice, so it needs a fresh name: click Re-send skipped, then "
                       "unplug.";
            }
            // The inserted piece carries count and verb together: one pin gives "its extra pin
            // sits", three give "one of its 3 extra pins sits".
            return fmt::format(
                "The GPS restarted with this file and rejected it: {} on a road the GPS does not "
                "have. Re-send skipped sends it again without those pins; the GPS will detour on "
                "that stretch.",
                item.extra_pins.size() == 1
                    ? std::string("its extra pin sits")
                    : fmt::format("one of its {} extra pins sits", item.extra_pins.size()));
        case GpsItemState::Leftover:
            return "The GPS has already imported this route. This file is a leftover and can be "
                   "deleted.";
        case GpsItemState::Track:
            if (watch) return std::string(waiting ? course_waiting_text : course_text);
            if (model.device_class == DeviceClass::ListsFiles) {
                return "A track, in a file on the GPS. It can show it on its map; to navigate it, "
                       "send the original file as a route.";
            }
            return "A track. The DriveSmart does not show tracks; convert the original file to a "
                   "route instead.";
        case GpsItemState::Planner:
            return "BaseCamp's file. The GPS has read it; a route of it that is not in Route "
                   "Planner was deleted there or skipped. Safe to delete.";
        case GpsItemState::Waypoints:
            return model.device_class == DeviceClass::ListsFiles
                       ? "Waypoints, in a file on the GPS."
                       : "Stops waiting to become saved places on the GPS.";
    }
    // Each case above returns, so only a value outside the listed states gets here, with an empty
    // text.
    return {};
}

// D3: an item in a file on the GPS.
ChosenCaption gps_file_caption(const AppModel& model, const GpsFileItem& item) {
    ChosenCaption caption;
    caption.title = item.name;
    caption.line = item.line;
    caption.pins = item.points;
    caption.km = item.length_km;
    caption.text = gps_file_state_text(model, item);
    // The parts of a cut route share one row, which this explains after the state text. The number
    // quoted is the model's present limit, not one kept with the item.
    if (item.parts > 1) {
        caption.text = fmt::format(
            "{} It went as {} routes (the most points this GPS takes in one is {}), each starting "
            "where the one before ends; they are one row here.",
            caption.text, item.parts, model.limits.max_points);
    }
    return caption;
}

// D4: a kept history track.
ChosenCaption history_caption(const AppModel& model, const core::HistoryEntry& entry,
                              const ChangeClock& clock) {
    ChosenCaption caption;
    caption.title = history_track_title(entry, clock);
    caption.line = core::copy_history_entry_line(entry);
    caption.km = entry.length_km;
    caption.text = describe_history_track_origin(entry, clock.zone);
    // Stays empty for a track that was not made from others; otherwise it follows the origin as a
    // second sentence.
    if (const auto made_from = describe_made_from(model, entry.made_from, clock))
        caption.text = fmt::format("{} {}", caption.text, *made_from);
    return caption;
}

// A key whose item is not found leaves its case by break and ends as no caption. CaptionPoints has
// no say here: the caption of a single item carries its line in full.
std::optional<ChosenCaption> one_item_caption(const AppModel& model, const ItemKey& key,
                                              const ChangeClock& clock) {
    switch (key.list) {
        case ItemList::OutboxRoutes:
            if (const OutboxRoute* route = find_outbox_route(model, key))
                return outbox_route_caption(model, *route);
            break;
        case ItemList::RoutePlannerRoutes:
            if (const auto* route = find_keyed(model.route_planner_routes, key))
                return route_planner_caption(model, *route);
            break;
        case ItemList::TripLogs:
            if (const auto* log = find_keyed(model.trip_logs, key))
                return trip_log_caption(*log, clock);
            break;
        case ItemList::GpsFiles:
            if (const auto* item = find_keyed(model.gps_files, key))
                return gps_file_caption(model, *item);
            break;
        case ItemList::HistoryTracks:
            if (const core::HistoryEntry* entry = find_history_entry(model, key.text))
                return history_caption(model, *entry, clock);
            break;
    }
    return std::nullopt;
}

// Title and length are the same whether or not positions are wanted. Nothing is thinned here:
// thinned_for_map gets the whole line, and the thinning is left to chosen_items_caption.
CaptionLine history_caption_line(const core::HistoryEntry& entry, const ChangeClock& clock,
                                 CaptionPoints points) {
    return CaptionLine{format_weekday_date(entry, clock.zone),
                       points != CaptionPoints::left_out ? core::copy_history_entry_line(entry)
                                                         : std::vector<core::Position>{},
                       entry.length_km};
}

// Indexed by the numeric value of ItemList, so the order must follow that enum, and a new list
// needs its title here.
constexpr std::array<std::string_view, 5> whole_list_titles = {
    "Everything to send", "All of Route Planner", "Every trip log", "Every file",
    "The whole history"};

// C: the chosen items of one list.
std::optional<ChosenCaption> chosen_items_caption(const AppModel& model, const ChangeClock& clock,
                                                  CaptionPoints points) {
    // The first key speaks for the whole selection: it must not be empty, which the caller has
    // checked, and it is taken to hold keys of one list.
    const ItemList list = model.selection.begin()->list;
    const bool history = list == ItemList::HistoryTracks;
    // The chosen keys in the order the list shows them; for the history also their entries,
    // found in the one walk of its view order rather than by a search for each key.
    std::size_t shown = 0;
    std::vector<ItemKey> kept;
    std::vector<const core::HistoryEntry*> chosen_entries;
    if (history) {
        const auto entries = list_history_in_view_order(model, local_clock(clock));
        shown = entries.size();
        for (const core::HistoryEntry* entry : entries) {
            ItemKey key = ItemKey::of_text(list, entry->id);
            if (!model.selection.contains(key)) continue;
            kept.push_back(std::move(key));
            chosen_entries.push_back(entry);
        }
    } else {
        const std::vector<ItemKey> keys = list_item_keys(model, list);
        shown = keys.size();
        kept = keep_selected_keys(model, keys);
    }
    // Chosen keys that the list does not show have been dropped by now. With 3 chosen and 1 of
    // them shown, the caption is that of a single item; with none shown there is no caption.
    if (kept.empty()) return std::nullopt;
    if (kept.size() == 1) return one_item_caption(model, kept.front(), clock);
    ChosenCaption caption;
    if (history) {
        // Stays empty unless thinning was asked for and map_thinning_tolerance gives a value.
        // Empty means that the lines pass on as history_caption_line makes them.
        std::optional<double> tolerance;
        std::vector<std::span<const core::Position>> whole_lines;
        if (points == CaptionPoints::thinned_for_map) {
            whole_lines.reserve(chosen_entries.size());
            std::size_t drawn = 0;
            for (const core::HistoryEntry* entry : chosen_entries) {
                // These are views of the history's own lines, not copies, so the entries must stay
                // put until the last use below. Their points are added up because the tolerance
                // depends on how much is to be drawn.
                whole_lines.emplace_back(entry->line);
                drawn += entry->line.size();
            }
            tolerance = map_thinning_tolerance(drawn, whole_lines);
        }
        caption.lines.reserve(chosen_entries.size());
        // The memo is made at first need. It can be assigned through a const model because it is
        // mutable there, so building a caption may change this cache.
        if (tolerance && !model.panel_memo) model.panel_memo = std::make_shared<PanelMemo>();
        for (const core::HistoryEntry* entry : chosen_entries) {
            if (!tolerance) {
                caption.lines.push_back(history_caption_line(*entry, clock, points));
                continue;
            }
            // Asked for without points, so that the full line is not copied only to be replaced by
            // the thinned one.
            CaptionLine line = history_caption_line(*entry, clock, CaptionPoints::left_out);
            const std::span<const core::Position> thinned =
                model.panel_memo->map_lines.thinned(entry->id, entry->line, *tolerance);
            // The span owns nothing, so the caption takes its own copy before the memo is changed
            // again.
            line.points.assign(thinned.begin(), thinned.end());
            caption.lines.push_back(std::move(line));
        }
        if (tolerance) {
            // Comes after the loop, when each chosen track has been asked for; placed earlier, it
            // would meet tracks still to come as unasked.
            model.panel_memo->map_lines.forget_unasked();
            std::vector<std::span<const core::Position>> sent;
            sent.reserve(caption.lines.size());
            for (const CaptionLine& line : caption.lines)
                sent.emplace_back(line.points);
            // A second pass over all lines together, measured against the whole ones. The result
            // keeps the order of sent, so index i fits caption line i. The replacement ends the
            // views held in sent, and they are not used after it.
            if (auto budgeted = thin_to_point_budget(sent, whole_lines)) {
                for (std::size_t i = 0; i < caption.lines.size(); ++i)
                    caption.lines[i].points = std::move((*budgeted)[i]);
            }
        }
    } else {
        caption.lines = collect_caption_lines(model, kept, clock, points);
    }
    // The length comes with each item and not from the positions, so the sum is the same when
    // points are thinned or left out.
    for (const CaptionLine& line : caption.lines)
        caption.km += line.km;
    const std::size_t n = caption.lines.size();
    // The comparison is with what the list shows: 4 of 4 tracks give "The whole history", 3 of 4
    // give "3 tracks together".
    if (kept.size() == shown) {
        caption.title = whole_list_titles[static_cast<std::size_t>(list)];
    } else {
        caption.title =
            history ? fmt::format("{} tracks together", n) : fmt::format("{} routes together", n);
    }
    // The sum of durations below needs chosen_entries, which only the history branch fills, so the
    // other lists return here.
    if (!history) {
        caption.text =
            "Shown together, in list order. Ctrl-click a row to add it or take it away, "
            "Shift-click for a run of rows, a plain click for one route on its own.";
        // A false alarm of g++ 12 at -O3: a string's move copies its inline buffer only when the
        // string is short, and g++ follows that branch with the length of the long text just
        // above, which is on the heap, so it warns of reading and writing past the caption.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
        return caption;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    }
    double seconds = 0;
    for (const core::HistoryEntry* entry : chosen_entries)
        seconds += core::history_entry_duration_seconds(*entry);
    caption.text = fmt::format(
        "{} tracks, {} on the move. Each has its own colour, as on its row. Ctrl-click a row to "
        "add it or take it away, Shift-click for a run of rows.",
        n, format_duration_minutes(seconds));
    return caption;
}

}  // namespace

std::string format_km_figure(double km) {
    // A deviation that could not be measured is NaN; in a sentence it reads as 0 and is not passed
    // on to be formatted.
    if (std::isnan(km)) return "0";
    return km_text(km);
}

std::optional<ChosenCaption> build_chosen_items_caption(const AppModel& model,
                                                        const ChangeClock& clock,
                                                        CaptionPoints points) {
    // The order of these lines is the rule of precedence. An open change hides all the rest, then
    // a point edit does. On the plan tab the selection is not consulted, even when no day is
    // described. The points argument matters only in the last branch, and there only for several
    // rows.
    if (model.change) return change_caption(*model.change, clock);
    if (model.point_edit) return point_edit_caption(*model.point_edit, clock);
    if (model.tab == Tab::Plan) return plan_day_caption(model);
    if (!model.selection.empty()) return chosen_items_caption(model, clock, points);
    return std::nullopt;
}

namespace {

// The former digest enters again through its shifts, so the same values in another order give
// another result. Unsigned arithmetic wraps, so overflow is no concern.
void mix(std::uint64_t& digest, std::uint64_t value) {
    digest ^= value + 0x9e3779b97f4a7c15ULL + (digest << 6) + (digest >> 2);
}

// What a caption of several chosen history tracks is made of: the tracks in view order with
// their dates and lengths, how many the view shows, and the zone's dates of the first and last;
// none for any other caption.
std::optional<std::uint64_t> chosen_tracks_digest(const AppModel& model,
                                                  const HistoryRowContext& history,
                                                  const ChangeClock& clock) {
    // Repeats the precedence of build_chosen_items_caption, so that a digest exists only where
    // that function would describe several history tracks. A change to the order there has to be
    // made here too, or a remembered caption could appear for something else. A single track is
    // left out because its caption is built by another path from more than these values.
    if (model.change || model.point_edit || model.tab == Tab::Plan || model.selection.empty() ||
        model.selection.begin()->list != ItemList::HistoryTracks || history.chosen.size() < 2) {
        return std::nullopt;
    }
    // The title depends on whether the whole list is chosen, so the number shown belongs in the
    // digest even when the chosen tracks stay alike.
    std::uint64_t digest = history.view_order.size();
    for (const core::HistoryEntry* entry : history.chosen) {
        mix(digest, std::hash<std::string_view>{}(entry->id));
        // Times and length are mixed in so that a change under the same id is noticed. The
        // positions are not, since the remembered caption is built without them.
        mix(digest, static_cast<std::uint64_t>(entry->start.time_since_epoch().count()));
        mix(digest, static_cast<std::uint64_t>(entry->end.time_since_epoch().count()));
        // The bits of the double are taken as they are, without rounding, so even a tiny change of
        // length enters the digest.
        mix(digest, std::bit_cast<std::uint64_t>(entry->length_km));
    }
    // Another time zone leaves the times alike but can move the dates shown, so formatted dates go
    // in as well. The two ends of the list stand for the tracks between them.
    for (const core::HistoryEntry* entry : {history.chosen.front(), history.chosen.back()})
        mix(digest, std::hash<std::string>{}(format_weekday_date(*entry, clock.zone)));
    return digest;
}

}  // namespace

std::shared_ptr<const StateCaption> build_state_caption(const AppModel& model,
                                                        const HistoryRowContext& history) {
    const ChangeClock clock;
    const std::optional<std::uint64_t> chosen = chosen_tracks_digest(model, history, clock);
    // The test of chosen itself is needed: the memo's digest can be empty too, and two empty
    // optionals are equal, which would hand out the remembered caption for some other choice.
    if (chosen && model.panel_memo && model.panel_memo->chosen_tracks == chosen)
        return model.panel_memo->caption;
    // Shared, so that the memo and the caller hold the same result without a copy. It is handed
    // out as const because a later call may return it again.
    auto made = std::make_shared<StateCaption>();
    made->caption = build_chosen_items_caption(model, clock, CaptionPoints::left_out);
    if (made->caption) made->preview = build_caption_preview(model, *made->caption, clock);
    if (chosen) {
        // Only the latest result is remembered. Digest and caption are set together, as the test
        // above takes a match of the one as proof of the other.
        if (!model.panel_memo) model.panel_memo = std::make_shared<PanelMemo>();
        model.panel_memo->chosen_tracks = chosen;
        model.panel_memo->caption = made;
    }
    return made;
}

std::optional<CaptionLine> describe_item_for_caption(const AppModel& model, const ItemKey& key,
                                                     const ChangeClock& clock,
                                                     CaptionPoints points) {
    // thinned_for_map counts as kept, so the lists handled here give whole lines. Leaving the
    // points out also saves expanding the line of a planner route.
    const bool kept = points != CaptionPoints::left_out;
    switch (key.list) {
        case ItemList::OutboxRoutes:
            if (const OutboxRoute* route = find_outbox_route(model, key))
                return CaptionLine{route->name, kept ? route->line : std::vector<core::Position>{},
                                   route->length_km};
            break;
        case ItemList::RoutePlannerRoutes:
            if (const auto* route = find_keyed(model.route_planner_routes, key)) {
                return CaptionLine{
                    route->route.name,
                    kept ? core::expand_route_line(route->route) : std::vector<core::Position>{},
                    route->length_km};
            }
            break;
        case ItemList::TripLogs:
            if (const auto* log = find_keyed(model.trip_logs, key)) {
                return CaptionLine{format_short_date_time(*log, clock.now(), clock.zone),
                                   kept ? positions_of(log->points) : std::vector<core::Position>{},
                                   log->length_km};
            }
            break;
        case ItemList::GpsFiles:
            if (const auto* item = find_keyed(model.gps_files, key))
                return CaptionLine{item->name, kept ? item->line : std::vector<core::Position>{},
                                   item->length_km};
            break;
        case ItemList::HistoryTracks:
            if (const core::HistoryEntry* entry = find_history_entry(model, key.text))
                return history_caption_line(*entry, clock, points);
            break;
    }
    // Reached when the key names an item that is not in its list.
    return std::nullopt;
}

std::vector<CaptionLine> collect_caption_lines(const AppModel& model, std::span<const ItemKey> keys,
                                               const ChangeClock& clock, CaptionPoints points) {
    return collect_caption_item_lines(keys, [&](const ItemKey& key) {
        return describe_item_for_caption(model, key, clock, points);
    });
}

std::optional<std::string> describe_made_from(const AppModel& model,
                                              std::span<const std::string> ids,
                                              const ChangeClock& clock) {
    // No ids mean that the track was not made from others. Two or more give only their number, and
    // a single one gives its title if the history still has it.
    if (ids.empty()) return std::nullopt;
    if (ids.size() > 1) return fmt::format("Joined from {} tracks.", ids.size());
    if (const core::HistoryEntry* entry = find_history_entry(model, ids.front()))
        return fmt::format("Made from {}.", core::shown_name(history_track_title(*entry, clock)));
    return "Made from a track no longer in the history.";
}

std::optional<int> route_deviation_class(const RoutePlannerRoute& route) {
    if (!route.check) return std::nullopt;
    const double d = route_deviation_km(*route.check);
    const double planned = route.check->planned_km;
    const double apart = std::abs(route.check->routed_km - planned);
    if (d <= 0.3 && apart <= std::max(0.02 * planned, 1.0)) return 0;
    // NaN fails both comparisons with d, so it is asked for by name; without that, a deviation
    // that was not measured could pass as grade 1.
    if (d > 5 || std::isnan(d)) return 2;
    // The 2 % share takes over from the fixed 3 km above 150 km planned, as 0.02 × 150 = 3.
    if (apart <= std::max(0.02 * planned, 3.0)) return 1;
    return 2;
}

std::string describe_route_fix(const AppModel& model, const RoutePlannerRoute& route) {
    // There is no advice without a check, without a stretch off the line, or while a map is
    // missing, since the comparison then says nothing about the pins. Each text below opens with a
    // space because the caller appends it.
    if (!route.check || route.check->off_line.empty() || !route.missing_maps.empty()) return {};
    const std::size_t stray_pins = route.stray_points.size();
    // Something is off the line but there is no stray point to pin, so no corrected route is
    // offered and the driver is told to follow the line. The place is named only if the check has
    // a worst stretch.
    if (stray_pins == 0) {
        return fmt::format(
            " The GPS rejected a route pinned to the stretch it skips{}, so its map has no road "
            "there. It will detour; follow your planned line yourself on that stretch.",
            route.check->worst_stretch
                ? fmt::format(" after pin {}", route.check->worst_stretch->point)
                : std::string());
    }
    const std::string pins =
        stray_pins == 1 ? std::string("a pin") : fmt::format("{} pins", stray_pins);
    const std::string name = core::shown_name(route.route.name);
    // Where the corrected route stands decides the next step described: still to be prepared, on
    // the to-send list, or already in a file on the GPS.
    const RouteFixState fix = judge_route_fix(model, route);
    switch (fix.kind) {
        case RouteFixKind::Fixable:
            // The name is worked out from the names already taken, for example Ride v2 if only
            // Ride is, so the text can tell it before that route exists.
            return fmt::format(
                " Click Fix: the app prepares {} with {} where the GPS strayed, to hold it to "
                "your line. The GPS will not take it until {} is deleted on the GPS's own screen "
                "(Apps → Route Planner); nothing on this computer can do that.",
                core::shown_name(make_versioned_route_name(
                    route.route.name, collect_taken_route_names(model, false, 0))),
                pins, name);
        case RouteFixKind::InOutbox:
            return fmt::format(" {}, with {} where the GPS strayed, is on the to-send list.",
                               core::shown_name(fix.name), pins);
        case RouteFixKind::InFileOnGps:
            return fmt::format(
                " {0}, with {1} where the GPS strayed, is on the GPS, but the GPS will not import "
                "it while this {2} is in Route Planner. Unplug the GPS, delete {2} there (Apps → "
                "Route "
                "Planner), plug it in again and click Re-send skipped on the Files list, then "
                "unplug.",
                core::shown_name(fix.name), pins, name);
        // Goes on to the text after the switch, which works out the new name as the Fixable case
        // does, from the same taken names, so both announce the same version.
        case RouteFixKind::Nothing:
            break;
    }
    return fmt::format(
        " Drop the GPX file you planned it in on the app and send this trip again: it goes up as "
        "{} with {} where the GPS strayed, once {} has been deleted on the GPS's own screen (Apps "
        "→ Route Planner).",
        core::shown_name(make_versioned_route_name(route.route.name,
                                                   collect_taken_route_names(model, false, 0))),
        pins, name);
}

}  // namespace tarnwick::app
