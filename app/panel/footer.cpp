/*
 * Hands the model, or for HISTORY just the page's context, to the footer builder of the open tab.
 */
#include "app/panel/footer.hpp"

#include "app/panel/gps_page.hpp"
#include "app/panel/history_page.hpp"
#include "app/panel/to_send_page.hpp"
#include "app/planner/plan_view.hpp"

namespace tarnwick::app {

core::JsonValue build_footer(const AppModel& model, const HistoryRowContext& history) {
    switch (model.tab) {
        case Tab::Plan:
            return build_plan_send_bar(model);
        case Tab::OnTheGps:
            return build_gps_footer(model);
        case Tab::History:
            return build_history_footer(history);
        case Tab::ToSend:
            // Leaves the switch for the shared return below, so the function also returns a value
            // after the switch.
            break;
    }
    return build_to_send_footer(model);
}

}  // namespace tarnwick::app
