/*
 * Builds the ON THE GPS page and its footer from what the model holds of the last read. A visitor
 * over the link state gives a quiet line or an invitation; for a connected GPS it gives an empty
 * page, which build_on_gps_page then fills with sections. Each section fills a SectionView and
 * hands it to make_section. The footer is built separately and does not need a connection: it
 * counts the ticked files, and from those counts come its buttons, notes and delete bar.
 */
#include "app/panel/gps_page.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/gps_jobs/send_resend.hpp"
#include "app/history/gpx_save.hpp"
#include "app/outbox/outbox.hpp"
#include "app/outbox/outbox_warnings.hpp"
#include "app/panel/figure_texts.hpp"
#include "app/panel/gps_rows.hpp"
#include "app/panel/to_send_page.hpp"
#include "app/panel/view_records.hpp"
#include "app/sync/gps_sync.hpp"
#include "core/text.hpp"
#include "core/track_texts.hpp"

namespace tarnwick::app {

namespace {

using core::JsonValue;

// Takes the list by value because each row is moved from; the order of the rows is kept.
JsonValue::Array rows_to_json(std::vector<RowView> rows) {
    JsonValue::Array array;
    array.reserve(rows.size());
    for (RowView& row : rows)
        array.push_back(make_row(std::move(row)));
    return array;
}

// The hint appears from two rows on, as one row leaves nothing to combine.
std::string_view several_note(std::size_t count) {
    return count >= 2 ? "Ctrl-click to see several" : "";
}

// The section is shown even without routes, with a text in place of the rows. The warning is
// independent of the rows: it depends on the list of missing maps alone.
JsonValue route_planner_section(const AppModel& model) {
    const std::vector<RoutePlannerRoute>& routes = model.route_planner_routes;
    SectionView section;
    section.title = "IN ROUTE PLANNER";
    section.note = several_note(routes.size());
    section.rows = rows_to_json(build_route_planner_rows(routes, model));
    if (routes.size() >= 2) {
        JsonValue args = JsonValue::object();
        args.set("list", "planner");
        section.action = make_button("SHOW ALL", "select_all", std::move(args));
    }
    if (routes.empty()) section.empty = "The GPS has not imported any routes yet.";
    const std::vector<std::string> missing = list_missing_route_planner_maps(model);
    if (!missing.empty()) {
        // Names are shown without their .img extension and joined into one sentence, so several
        // missing maps still give a single warning.
        std::vector<std::string> names;
        for (const std::string& name : missing)
            names.push_back(core::shown_name(strip_img_extension(name)));
        section.warning = make_warning(
            missing.size() == 1 ? "A MAP YOUR ROUTES NEED IS NOT ON THE GPS"
                                : "MAPS YOUR ROUTES NEED ARE NOT ON THE GPS",
            fmt::format("{} was on the GPS when you sent these routes. Any route it imports "
                        "without it is calculated on other roads; those rows say so, their check "
                        "means nothing and Fix is off for them. Drop the map's .gmapi or .img on "
                        "the app and send it first.",
                        fmt::join(names, ", ")));
    }
    return make_section(std::move(section));
}

// The count and the distance in the note cover all the trip logs, whatever is selected. Only the
// button's title follows the selection.
JsonValue trip_log_section(const AppModel& model, const LocalClock& clock) {
    double km = 0;
    std::size_t selected = 0;
    for (const TripLogItem& log : model.trip_logs) {
        km += log.length_km;
        // The selection is shared between lists, so the key has to name the trip log list as well
        // as the log.
        if (model.selection.contains(ItemKey::of_text(ItemList::TripLogs, log.key))) ++selected;
    }
    SectionView section;
    section.title = "TRIP LOGS";
    section.note = fmt::format("{} recorded · {} km", model.trip_logs.size(), km_text(km));
    section.rows = rows_to_json(build_trip_log_rows(model.trip_logs, model, clock));
    JsonValue args = JsonValue::object();
    // The id list is sent empty whether the title says SAVE ALL or gives a number.
    args.set("ids", JsonValue::Array{});
    section.action = make_button(
        selected < 2 ? std::string("SAVE ALL") : fmt::format("SAVE {} SELECTED", selected),
        "save_logs", std::move(args));
    return make_section(std::move(section));
}

// The same file list serves both kinds of device; title, note and empty text change for a watch.
// The note counts saved places on other devices, not the files below it.
JsonValue file_section(const AppModel& model) {
    const bool watch = model.device_class == DeviceClass::Watch;
    const std::vector<GpsFileItem>& items = model.gps_files;
    SectionView section;
    if (watch) {
        section.title = "COURSES ON THE WATCH";
        section.note = several_note(items.size());
    } else {
        section.title = "FILES ON THE GPS";
        section.note = core::format_count(model.gps_places.size(), "saved place", "saved places");
    }
    section.rows = rows_to_json(build_gps_file_rows(items, model));
    if (items.empty()) {
        section.empty = watch ? "No courses on the watch yet. Drop a GPX file on TO SEND, or plan "
                                "a trip, and send it: it goes as a course."
                              : "No route or track files in the GPX folder.";
    }
    return make_section(std::move(section));
}

JsonValue map_section(const AppModel& model) {
    // This looks at the main storage, while the empty text names the folder of the chosen
    // destination, so the two can name different folders.
    const bool garmin = has_garmin_map_folder(model);
    SectionView section;
    section.title = "MAPS ON THE GPS";
    if (model.gps_maps.empty()) {
        section.note = garmin ? "Garmin folder" : "Map folder";
        section.empty =
            fmt::format("No map files in {}. Drop a Garmin map (.img) on the app to send one.",
                        describe_gps_map_folder(model));
    } else {
        section.note = garmin ? "in the Garmin folder"
                              : "in the Map folder · Garmin's own maps are not listed";
    }
    section.rows = rows_to_json(build_gps_map_rows(model.gps_maps, model));
    return make_section(std::move(section));
}

// The order of the pushes is the order on the page. A watch gets neither the route planner nor the
// map section. Deleted trips and trip logs appear only when there are some, while the file section
// is there in every case and explains itself when empty.
JsonValue::Array connected_sections(const AppModel& model, const LocalClock& clock) {
    const bool watch = model.device_class == DeviceClass::Watch;
    JsonValue::Array sections;
    if (!watch) sections.push_back(route_planner_section(model));
    if (!model.deleted_trips.empty()) {
        sections.push_back(
            make_section("DELETED ON THE GPS", "the app still has these tracks",
                         rows_to_json(build_deleted_trip_rows(model.deleted_trips, model))));
    }
    if (!model.trip_logs.empty()) sections.push_back(trip_log_section(model, clock));
    sections.push_back(file_section(model));
    if (!watch) sections.push_back(map_section(model));
    return sections;
}

// One overload for each link state, as std::visit requires. Names that come from outside go
// through shown_name before they enter a sentence.
struct GpsPageOf {
    PageView operator()(const link::Looking&) const { return quiet("Looking for the GPS…"); }
    PageView operator()(const link::NotConnected&) const {
        return quiet("Plug the GPS into this computer with its USB cable to see what is on it.");
    }
    PageView operator()(const link::InUse& in_use) const {
        return quiet(fmt::format("{} has locked the GPS. Quit it and the list appears here.",
                                 core::shown_name(in_use.program)));
    }
    PageView operator()(const link::Reading&) const { return quiet("Reading the GPS…"); }
    // Left empty on purpose: the visitor has neither the model nor the clock that the sections
    // need.
    PageView operator()(const link::Connected&) const { return {}; }
    PageView operator()(const link::NotResponding& trouble) const {
        JsonValue show_log = JsonValue::object();
        show_log.set("title", "SHOW THE LOG");
        show_log.set("command", "open_log");
        PageView page;
        page.invitation =
            make_invitation("SOMETHING WENT WRONG", trouble.error, std::move(show_log));
        return page;
    }
    PageView operator()(const link::Ejected& ejected) const {
        return quiet(
            fmt::format("The {} is ejected and safe to unplug. When it starts, it loads "
                        "the routes in its GPX folder. Plug it in again to see what is "
                        "on it.",
                        core::shown_name(ejected.name)));
    }
    PageView operator()(const link::NotIdentified& unknown) const {
        return quiet(
            fmt::format("A Garmin is plugged in ({}), but Windows is not reporting what "
                        "it is, so Tarnwick cannot open it. Unplug it, wake it so its "
                        "screen is on, and plug it in again.",
                        describe_usb_id(unknown.instance_id)));
    }

    static PageView quiet(std::string text) {
        PageView page;
        page.quiet = std::move(text);
        return page;
    }
};

}  // namespace

JsonValue build_on_gps_page(const AppModel& model, const LocalClock& clock) {
    PageView page = std::visit(GpsPageOf{}, model.link);
    if (std::holds_alternative<link::Connected>(model.link))
        page.sections = connected_sections(model, clock);
    return make_page(std::move(page));
}

// Sorts the files in one pass, then builds the tick row, the optional re-send part, the notes and
// the delete bar from the counts. The GPS's own current GPX entry is kept out of the delete count
// but can still be ticked for saving. With five ticked files of which one is such an entry, the
// bar offers to delete 4 and a note explains the fifth.
JsonValue build_gps_footer(const AppModel& model) {
    std::size_t entries = 0;
    std::size_t ticked = 0;
    bool tracks = false;
    bool leftovers = false;
    // Points into model.gps_files, so the model must not change during this call; the caller's
    // lock has to cover all of it.
    std::vector<const GpsFileItem*> own_ticked;
    std::size_t to_resend = 0;
    for (const GpsFileItem& item : model.gps_files) {
        const bool is_ticked = model.ticked_files.contains(item.key);
        if (device::is_current_gpx_entry(item.file)) {
            if (is_ticked) own_ticked.push_back(&item);
            // Skips the counts below, so an own file alone neither enables the tick buttons nor
            // counts towards a deletion or a re-send.
            continue;
        }
        ++entries;
        if (is_ticked) ++ticked;
        tracks = tracks || item.state == GpsItemState::Track;
        leftovers = leftovers || item.state == GpsItemState::Leftover;
        if (is_skipped_route_to_resend(item, model)) ++to_resend;
    }
    // The tick buttons share one command and differ only in "which", including "none" for
    // unticking.
    const auto mark = [](std::string_view title, std::string_view which) {
        JsonValue args = JsonValue::object();
        args.set("which", which);
        return make_button(title, "mark", std::move(args));
    };

    JsonValue tick = JsonValue::object();
    JsonValue::Array buttons;
    if (tracks) buttons.push_back(mark("ALL TRACKS", "tracks"));
    if (leftovers) buttons.push_back(mark("LEFTOVERS", "leftovers"));
    buttons.push_back(mark("EVERYTHING", "everything"));
    tick.set("buttons", std::move(buttons));
    tick.set("enabled", entries > 0);
    // The number comes from the save code's own count and not from ticked, which leaves out the
    // GPS's own files.
    const std::size_t to_save = count_items_to_save_as_gpx(model, GpxSavePlace::onGPS);
    JsonValue save = JsonValue::object();
    JsonValue save_args = JsonValue::object();
    save_args.set("place", "onGPS");
    save.set("args", std::move(save_args));
    save.set("command", "gpx_save_ask");
    save.set("enabled", to_save > 0);
    save.set("help", to_save > 0 ? "Copies the ticked files to a place you choose. They stay on "
                                   "the GPS."
                                 : "Tick files to save them as GPX");
    save.set("title",
             to_save > 0 ? fmt::format("SAVE {} AS GPX…", to_save) : std::string("SAVE AS GPX…"));
    tick.set("save", std::move(save));
    tick.set("title", "TICK");
    // Tests the whole set of ticks, so UNTICK ALL is also there when only an own file is ticked.
    tick.set("untick", model.ticked_files.empty() ? JsonValue() : mark("UNTICK ALL", "none"));

    JsonValue footer = JsonValue::object();
    footer.set("tick", std::move(tick));
    // Without a skipped route the footer has no "resend" key at all.
    if (to_resend > 0) {
        JsonValue resend = JsonValue::object();
        resend.set("action",
                   make_button(to_resend == 1 ? std::string("RE-SEND SKIPPED ROUTE")
                                              : fmt::format("RE-SEND {} SKIPPED ROUTES", to_resend),
                               "resend_skipped"));
        resend.set("note", "under fresh file names, then unplug the GPS");
        footer.set("resend", std::move(resend));
    }

    JsonValue::Array notes;
    const auto note = [&](std::string text) {
        JsonValue object = JsonValue::object();
        object.set("signal", false);
        object.set("text", std::move(text));
        notes.push_back(std::move(object));
    };
    // One own file is named, several are only counted. This note comes before the one on what
    // deleting does.
    if (own_ticked.size() == 1) {
        note(fmt::format("{} is the GPS's own file: saved as GPX, never deleted.",
                         core::shown_name(own_ticked.front()->name)));
    } else if (own_ticked.size() > 1) {
        note(fmt::format("{} ticked are the GPS's own files: saved as GPX, never deleted.",
                         own_ticked.size()));
    }
    // Exactly one of these notes is added for the device class, ticked files or not. There is no
    // default case, so a compiler can warn when a new class is left out.
    switch (model.device_class) {
        case DeviceClass::ListsFiles:
            note("Ticked files are copied to this computer, then removed from the GPS.");
            break;
        case DeviceClass::Watch:
            note("Ticked courses are copied to this computer, then removed from the watch.");
            break;
        case DeviceClass::FollowsImports:
            note(
                "Ticked files are copied to this computer, then removed from the GPS. Routes "
                "already in Route Planner stay on the GPS.");
            break;
    }
    footer.set("notes", std::move(notes));

    const bool connected = std::holds_alternative<link::Connected>(model.link);
    JsonValue bar = JsonValue::object();
    JsonValue action = JsonValue::object();
    action.set("args", JsonValue::object());
    action.set("command", "request_delete_marked");
    bar.set("action", std::move(action));
    // Deleting needs a connected GPS, no running job and at least one ticked file that is not the
    // GPS's own.
    bar.set("enabled", connected && !model.busy && ticked > 0);
    bar.set("kind", "delete");
    std::string title;
    // The first reason that applies gives the title: a running job, then a missing connection,
    // then the count. With only an own file ticked, ticked is 0 and the bar still asks for files
    // to be ticked.
    if (model.busy) {
        title = fmt::format("{}…", core::unicode_upper_case(*model.busy));
    } else if (!connected) {
        title = "PLUG IN THE GPS TO DELETE";
    } else if (ticked > 0) {
        title = fmt::format("DELETE {} FROM THE GPS", ticked);
    } else {
        title = "TICK FILES TO DELETE THEM";
    }
    bar.set("title", std::move(title));
    footer.set("bar", std::move(bar));
    return footer;
}

}  // namespace tarnwick::app
