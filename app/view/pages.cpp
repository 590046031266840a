/*
 * Turns the state of the model into the JSON of the three list pages and of the footer, without
 * changing the model. Each page builder fills a PageView with a quiet line, an invitation, a
 * warning or list buttons, and make_page turns that into the object the page draws. For the GPS
 * page the state of the link picks the text; the other two go by whether their lists are empty.
 * Buttons carry a command name, which has to match the one the command's handler goes by.
 */
#include "app/view/pages.hpp"

#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/planner/plan_view.hpp"
#include "app/sync/gps_sync.hpp"
#include "app/view/view_records.hpp"

namespace tarnwick::app {

namespace {

using core::JsonValue;

// Visitor with an overload for each state of the link. There is no catch-all, so a state added to
// the variant needs its own text here before std::visit compiles.
struct GpsPageOf {
    PageView operator()(const link::Looking&) const { return quiet("Looking for the GPS…"); }
    PageView operator()(const link::NotConnected&) const {
        return quiet("Plug the GPS into this computer with its USB cable to see what is on it.");
    }
    PageView operator()(const link::InUse& in_use) const {
        return quiet(fmt::format("{} has locked the GPS. Quit it and the list appears here.",
                                 in_use.program));
    }
    PageView operator()(const link::Reading&) const { return quiet("Reading the GPS…"); }
    // An empty view: with the GPS connected, this page has no message of its own to put over the
    // rows.
    PageView operator()(const link::Connected&) const { return {}; }
    // Uses an invitation instead of a quiet line because it needs a title and a button. The error
    // text is shown as it stands, so whoever sets it must word it for the user.
    PageView operator()(const link::NotResponding& trouble) const {
        JsonValue show_log = JsonValue::object();
        show_log.set("title", "SHOW THE LOG");
        show_log.set("command", "open_log");
        PageView page;
        page.invitation =
            make_invitation("SOMETHING WENT WRONG", trouble.error, std::move(show_log));
        return page;
    }
    // The name follows "The", so it has to read well there, as in "The DriveSmart 66 is ejected".
    PageView operator()(const link::Ejected& ejected) const {
        return quiet(
            fmt::format("The {} is ejected and safe to unplug. When it starts, it loads "
                        "the routes in its GPX folder. Plug it in again to see what is "
                        "on it.",
                        ejected.name));
    }
    // No name is known in this state, so the USB id is what tells the user which device is meant.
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

// The invitation needs all three lists empty. One map with no routes already gives the list
// buttons instead, so CLEAR LIST is not offered when there is nothing to clear.
JsonValue build_to_send_page(const AppModel& model) {
    PageView page;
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
    page.list_actions = JsonValue::Array{make_button("ADD ANOTHER FILE", "choose_files"),
                                         make_button("CLEAR LIST", "clear_outbox")};
    return make_page(std::move(page));
}

JsonValue build_gps_page(const AppModel& model) {
    return make_page(std::visit(GpsPageOf{}, model.link));
}

// The two checks are independent: a missing folder with an empty index gives both warning and
// invitation, a missing folder with entries in the index gives the warning alone.
JsonValue build_history_page(const AppModel& model) {
    PageView page;
    if (model.history_folder_missing) {
        page.warning = make_warning(
            "THE HISTORY FOLDER IS NOT THERE",
            fmt::format("{} cannot be found: plug in its disk, or choose another folder in "
                        "Settings. Until then nothing is kept; the tracks stay on the GPS.",
                        model.history.folder.string()));
    }
    if (model.history.index.entries.empty()) {
        page.invitation = make_invitation(
            "YOUR TRACKS, KEPT",
            "Every time the GPS is read, the tracks it recorded are kept here on this computer: "
            "walks, rides and drives, by month, with their distance and time. The GPS writes "
            "over its old tracks in time; these stay. Older tracks, from BaseCamp or another app: "
            "export them as GPX and add them, or drop the files here while this tab is open.",
            make_button("ADD GPX FILES…", "history_add"));
    }
    JsonValue object = make_page(std::move(page));
    // Sets the key to null when the page has no warning, so that the reader of this page finds it
    // in either case. The check before it keeps a warning already there.
    if (!object.find("warning")) object.set("warning", JsonValue());
    return object;
}

// Other tabs get an empty object, not null, so the footer can be read the same way on each tab.
JsonValue build_footer(const AppModel& model) {
    if (model.tab == Tab::Plan) return build_plan_send_bar(model);
    return JsonValue::object();
}

}  // namespace tarnwick::app
