#include "app/panel/gps_page.hpp"

#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/panel/view_records.hpp"
#include "app/sync/gps_sync.hpp"

namespace tarnwick::app {

namespace {

using core::JsonValue;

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
                        ejected.name));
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

JsonValue build_on_gps_page(const AppModel& model) {
    return make_page(std::visit(GpsPageOf{}, model.link));
}

JsonValue build_gps_footer(const AppModel&) {
    return JsonValue::object();
}

}  // namespace tarnwick::app
