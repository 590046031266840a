// A model over a data folder of its own, with lines and routes to put on the TO SEND list.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/model/model.hpp"
#include "app/outbox/outbox.hpp"
#include "app/test_support/log_capture.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app::testing {

// Points going north from 45°N 6°E, `step_km` apart (about).
inline core::GpxTrack line_track(std::string name, std::size_t points, double step_km = 1.0) {
    core::GpxTrack track{std::move(name), {}};
    for (std::size_t i = 0; i < points; ++i) {
        track.points.push_back(
            {std::nullopt, 45.0 + static_cast<double>(i) * step_km / 111.2, 6.0, std::nullopt});
    }
    return track;
}

inline core::GpxRoute gpx_route(std::string name, std::size_t points) {
    core::GpxRoute route{std::move(name), {}, false};
    for (std::size_t i = 0; i < points; ++i) {
        route.points.push_back(
            {"", {}, 45.0 + static_cast<double>(i) * 0.01, 6.0, core::RoutePointKind::Via});
    }
    return route;
}

inline RoutePlannerRoute planner_route(std::string name) {
    RoutePlannerRoute planned;
    planned.key = "planner-0-" + name;
    planned.route = gpx_route(std::move(name), 2);
    return planned;
}

class OutboxModel {
  public:
    OutboxModel()
        : model(build_app_model(read_settings_file(temp / "settings.json"), temp / "Roaming")) {}

    // Made from a line and appended, as opening a file does.
    OutboxRoute& add_line_route(std::string name, std::size_t points = 20) {
        auto route = make_outbox_route_from_track(
            model, "trip", FromLine{line_track(name, points), {}}, name, true, {});
        model.outbox_routes.push_back(std::move(route.value()));
        return model.outbox_routes.back();
    }

    device::testing::TempFolder temp;
    LogSinceMark log;
    AppModel model;
};

}  // namespace tarnwick::app::testing
