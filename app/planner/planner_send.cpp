/*
 * Turns the days of the open trip into routes on the list to send, working on the model alone. The
 * trip is planned into days, and a day whose line gives enough points becomes an outbox route
 * under a free name, is stored and joins the list. A day that gives no route is skipped and the
 * others still go on. At the end the list's tab opens with the first new route selected, or an
 * error notice says that no day could be used.
 */
#include "app/planner/planner_send.hpp"

#include <optional>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/model/selection.hpp"
#include "app/outbox/outbox.hpp"
#include "app/planner/planner.hpp"
#include "app/shell/log.hpp"
#include "core/route_names.hpp"
#include "core/trip_plan.hpp"

namespace tarnwick::app {

void put_trip_days_on_send_list(AppModel& model) {
    const core::Trip* open = find_open_trip(model);
    if (!open) return;
    const core::Trip trip = clone_trip(*open);
    std::uint64_t made = 0;
    std::optional<std::uint64_t> first;
    for (const core::TripDay& day : core::plan_trip_days(trip)) {
        const std::string name = core::day_route_name(day, trip);
        auto points = core::day_route_points(day, name);
        if (!points) {
            log_error(
                fmt::format("planning: day {} of {} has a line of {} points, too few for a "
                            "route; it is not put on the list to send",
                            day.number, trip.name, day.line.size()));
            continue;
        }
        // Built afresh for each day, so the routes added in earlier rounds count too: two days of
        // the same name end up as two different names.
        std::set<std::string, std::less<>> taken;
        for (const OutboxRoute& route : model.outbox_routes)
            taken.insert(route.name);
        auto route = make_outbox_route_from_track(
            model, trip.name, FromLine{std::move(points->first), {}},
            core::make_unique_name(name, taken), true, std::move(points->second));
        if (!route) continue;
        // Taken now, because the route is moved into the list below and must not be read after
        // that.
        const std::uint64_t id = route->id;
        store_outbox_route_line(model, *route);
        model.outbox_routes.push_back(std::move(*route));
        version_clashing_outbox_route(model, id);
        ++made;
        if (!first) first = id;
    }
    if (made == 0) {
        set_notice(model,
                   "There is nothing to send yet: a day needs a place to start and a place to end.",
                   true);
        return;
    }
    model.tab = Tab::ToSend;
    // `first` is set together with the first count in `made`, so past the check for zero it holds
    // an id.
    select_only_item(model, ItemKey::outbox_route(*first));
    write_log_line(fmt::format("planning: {} days of {} put on the list to send", made, trip.name));
    set_notice(model,
               made == 1 ? std::string("The day is on the list to send, as a route.")
                         : fmt::format("{} days are on the list to send, each as a route of its "
                                       "own.",
                                       made),
               false);
}

}  // namespace tarnwick::app
