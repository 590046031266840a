/*
 * Offers a corrected version of a route that the GPS calculated away from the user's line, and
 * puts that version in the outbox. judge_route_fix only reads the model and gives a verdict,
 * together with the name of a newer version if one exists. fix_route acts on it: it shows the
 * newer version in the outbox, explains what to do about one already on the GPS, or builds a new
 * one from the stored line. Nothing is sent from here, and the user learns the result from the
 * selected row and the notice.
 */
#include "app/gps_jobs/fix_route.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/model/app.hpp"
#include "app/model/change_model.hpp"
#include "app/model/model.hpp"
#include "app/model/selection.hpp"
#include "app/outbox/outbox.hpp"
#include "app/sync/gps_sync.hpp"
#include "core/map_sources.hpp"
#include "core/route_names.hpp"
#include "core/text.hpp"

namespace tarnwick::app {

namespace {

constexpr std::size_t most_sources_named = 4;

// The kind is tested too, so a track or a stop file with a newer name does not count as a version
// already sent.
bool is_route_on_gps(const GpsFileItem& item) {
    return item.kind == GpsItemKind::Route && is_still_on_gps(item.state);
}

std::string pins_text(std::uint64_t pins) {
    return pins == 1 ? std::string("one extra pin") : fmt::format("{} extra pins", pins);
}

}  // namespace

// Each early return with an empty verdict means there is nothing to offer. The test for a missing
// check must come before the check is read, and the search for newer versions comes last, so it
// runs just for routes that could be fixed.
RouteFixState judge_route_fix(const AppModel& model, const RoutePlannerRoute& route) {
    if (route.replaced_by || !route.missing_maps.empty() || route.stray_points.empty() ||
        !route.check) {
        return {};
    }
    if (core::is_route_on_its_line(*route.check)) return {};
    const std::string& name = route.route.name;
    // The line is stored under the base name, which the versions of a route share.
    if (!model.strays->stored_line_has_names(core::route_name_base(name))) return {};
    // Without this search a second click would stage yet another version. The outbox is looked at
    // before the files, so a newer version found in both places leads to the outbox row.
    for (const OutboxRoute& outbox : model.outbox_routes) {
        if (core::is_newer_route_version(outbox.name, name)) {
            return {RouteFixKind::InOutbox, outbox.name};
        }
    }
    for (const GpsFileItem& item : model.gps_files) {
        if (is_route_on_gps(item) && core::is_newer_route_version(item.name, name)) {
            return {RouteFixKind::InFileOnGps, item.name};
        }
    }
    return {RouteFixKind::Fixable, {}};
}

namespace {

void stage_fixed_route(AppModel& model, const RoutePlannerRoute& route) {
    const std::string base = core::route_name_base(route.route.name);
    // The verdict asked whether the stored line has names; the line itself is fetched here and can
    // still be absent, in which case the user is asked for the GPX file again.
    auto line = model.strays->stored_line(base);
    if (!line) {
        set_notice(model,
                   fmt::format("Drop the GPX file with {} on the app and send it again; the pins "
                               "are added then.",
                               base),
                   true);
        return;
    }
    // The new name is made from the base and not from the strayed version's name, with the names
    // already taken passed along.
    const std::string name =
        make_versioned_route_name(base, collect_taken_route_names(model, false, 0));
    auto made = make_outbox_route_from_track(model, fmt::format("corrected {}", route.route.name),
                                             FromLine{std::move(*line), {}}, name, true, {});
    // Leaving here keeps the outbox, the tab and the count of corrections as they were, so a
    // failed attempt is not counted.
    if (!made) return;
    made->replaces = route.route.name;
    // The id and the pins are read before the route is moved into the outbox, as the moved-from
    // route must not be relied on afterwards.
    const std::uint64_t id = made->id;
    const std::uint64_t pins = made->extra_pins;
    model.outbox_routes.push_back(std::move(*made));
    model.tab = Tab::ToSend;
    select_only_item(model, ItemKey::outbox_route(id));
    // The count is kept by base name, so it carries over to the next version. The notice below
    // still uses the route's old count: at 2 it says "twice" while 3 is stored.
    model.strays->count_route_fix(base, route.times_corrected + 1);

    if (!route.map_sources.empty()) {
        set_notice(
            model,
            fmt::format("{} is ready, with {} where the GPS strayed.{}", core::shown_name(name),
                        pins_text(pins), describe_route_corrections(route)),
            false);
        return;
    }
    set_notice(
        model,
        fmt::format("{0} is ready, with {1} where the GPS strayed. The GPS will not take it while "
                    "the trip {2} is in its Route Planner, and only the GPS can delete a trip: "
                    "unplug it, on its screen Apps → Route Planner → {2} → Delete, plug it in "
                    "again. The Send button then wakes up.",
                    core::shown_name(name), pins_text(pins), core::shown_name(route.route.name)),
        false);
}

}  // namespace

void fix_route(AppModel& model, std::string_view id) {
    const auto found = std::ranges::find(model.route_planner_routes, id, &RoutePlannerRoute::key);
    if (found == model.route_planner_routes.end()) return;
    // The model's lists change below; the route is read from a copy.
    const RoutePlannerRoute route = *found;
    // The verdict is worked out again at the click, so a row drawn earlier cannot stage a version
    // that has since been made.
    const RouteFixState verdict = judge_route_fix(model, route);
    switch (verdict.kind) {
        case RouteFixKind::Nothing:
            return;
        case RouteFixKind::InOutbox: {
            model.tab = Tab::ToSend;
            const auto outbox =
                std::ranges::find(model.outbox_routes, verdict.name, &OutboxRoute::name);
            if (outbox != model.outbox_routes.end()) {
                select_only_item(model, ItemKey::outbox_route(outbox->id));
            }
            return;
        }
        case RouteFixKind::InFileOnGps:
            set_notice(
                model,
                fmt::format("{} is already on the GPS as a file. Unplug the GPS and delete "
                            "the trip {} on its screen (Apps → Route Planner), plug it in "
                            "again and click Re-send skipped on the Files list, then "
                            "unplug.",
                            core::shown_name(verdict.name), core::shown_name(route.route.name)),
                false);
            return;
        case RouteFixKind::Fixable:
            stage_fixed_route(model, route);
            return;
    }
}

void stage_route_fix(const std::shared_ptr<App>& app, std::string_view id) {
    change_model(*app, [&](AppModel& model) { fix_route(model, id); });
}

// The text begins with a space because it is appended directly to the "is ready" sentence, and it
// is empty when the route has no map sources. A count of 2 reads "twice", a count of 3 "3 times".
std::string describe_route_corrections(const RoutePlannerRoute& route) {
    if (route.map_sources.empty()) return {};
    const std::string count = route.times_corrected == 2
                                  ? std::string("twice")
                                  : fmt::format("{} times", route.times_corrected);
    std::string text = fmt::format(
        " Corrected {} and still not on your line, and no specialised map is on the GPS: it is "
        "calculating on Garmin's own roads, which may not have the ones you planned, so it may "
        "never match exactly.",
        count);
    std::vector<std::string> routable;
    const core::MapSource* not_routable = nullptr;
    for (const core::MapSource* source : route.map_sources) {
        // Entries may be null and are passed over. Of five routable sources the first four are
        // named and the fifth is left out; of those that cannot route, the first one alone gets a
        // sentence, at the end.
        if (!source) continue;
        if (source->routable) {
            if (routable.size() < most_sources_named) {
                routable.push_back(fmt::format("{} ({}, {}, {})", source->name,
                                               source->free ? "free" : "paid", source->format,
                                               source->site));
            }
        } else if (!not_routable) {
            not_routable = source;
        }
    }
    if (!routable.empty()) {
        text += fmt::format(" Maps for this area: {}. Drop the map file on the app to send it.",
                            fmt::join(routable, "; "));
    }
    if (not_routable) {
        text += fmt::format(" {}: {}.", not_routable->name, not_routable->description);
    }
    return text;
}

}  // namespace tarnwick::app
