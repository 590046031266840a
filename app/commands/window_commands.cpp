/*
 * Carries out the window's commands by handing change_model a short function that edits the model.
 * Most of the rules, such as the limits of the pin spacing, sit in the helpers called from there;
 * the tab and the panel width are decided here. Quitting goes straight to the window handle and
 * leaves the model alone.
 */
#include "app/commands/window_commands.hpp"

#include <algorithm>

#include "app/gps_jobs/delete_items.hpp"
#include "app/history/table_figures.hpp"
#include "app/model/change_model.hpp"
#include "app/outbox/outbox.hpp"
#include "app/outbox/outbox_warnings.hpp"
#include "app/planner/place_search.hpp"
#include "app/views/graph_band.hpp"

namespace tarnwick::app {

namespace {

std::optional<Tab> tab_from_word(std::string_view word) {
    if (word == "toSend") return Tab::ToSend;
    if (word == "plan") return Tab::Plan;
    if (word == "onGPS") return Tab::OnTheGps;
    if (word == "history") return Tab::History;
    return std::nullopt;
}

}  // namespace

void set_tab(const std::shared_ptr<App>& app, std::string_view word) {
    change_model(*app, [&](AppModel& model) {
        // These come before the checks below, so a click on a tab closes the save sheet and the
        // done card even when the tab is kept or the word is unknown.
        model.gpx_save.sheet = GpxSaveSheet::closed;
        model.gpx_save.outcome.reset();
        model.change_done.reset();
        // A change or a point edit under way keeps its tab.
        if (model.change || model.point_edit) return;
        const std::optional<Tab> tab = tab_from_word(word);
        if (!tab) return log_unknown_kind("tab", word);
        model.tab = *tab;
        // Counted up even when Plan is already the tab, so choosing it again frames the plan
        // again.
        if (*tab == Tab::Plan) ++model.planner.fit_number;
    });
    // Runs after the model change has returned, whichever way the function above ended.
    start_reading_table_figures(app);
}

void set_panel_width(App& app, double width) {
    change_model(app, [&](AppModel& model) {
        model.panel_width = std::clamp(width, narrowest_panel, widest_panel);
        // Stores the clamped width, so a request for 100 is saved as 404.
        store_setting_number_and_save(model.settings, setting::panel_width, model.panel_width);
    });
}

void dismiss_notice(App& app) {
    change_model(app, [](AppModel& model) { clear_notice(model); });
}

void quit_program(platform::AppHandle& window) {
    window.quit(0);
}

void set_spacing(App& app, double km) {
    change_model(app, [&](AppModel& model) { set_pin_spacing(model, km); });
}

void graph_toggle(App& app) {
    change_model(app, toggle_graph_panel);
}

void graph_speed(App& app, bool speed) {
    change_model(app, [&](AppModel& model) { model.graph_speed = speed; });
}

void set_place_category(App& app, std::optional<std::uint8_t> id, bool shown) {
    change_model(app, [&](AppModel& model) {
        if (id) {
            show_place_kind(model, *id, shown);
        } else {
            show_all_place_kinds(model, shown);
        }
    });
}

void set_destination(App& app, std::string_view id) {
    change_model(app, [&](AppModel& model) { set_send_destination(model, id); });
}

}  // namespace tarnwick::app
