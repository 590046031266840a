#include "app/panel/to_send_page.hpp"

#include <utility>

#include "app/panel/view_records.hpp"

namespace tarnwick::app {

using core::JsonValue;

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

JsonValue build_to_send_footer(const AppModel&) {
    return JsonValue::object();
}

}  // namespace tarnwick::app
