// Small trips with hand-worked days for the planner's views, and JSON written by hand to compare
// their objects with.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/model/model.hpp"
#include "core/json.hpp"
#include "core/trip.hpp"
#include "core/trip_plan.hpp"

namespace tarnwick::app::testing {

// Keys put in byte order, as the views write them, so that the text can list them as it likes.
inline core::JsonValue parse_json(std::string_view text) {
    core::JsonReader reader(text);
    core::JsonValue value;
    EXPECT_TRUE(reader.read_value(value)) << reader.error().text();
    return core::order_json_keys(std::move(value));
}

inline std::string pretty(const core::JsonValue& value) {
    auto text = core::print_json(value, core::JsonLayout::Indented);
    return text ? *text : "not printable: " + text.error().text();
}

#define EXPECT_JSON_EQ(actual, text)                    \
    EXPECT_EQ(::tarnwick::app::testing::pretty(actual), \
              ::tarnwick::app::testing::pretty(::tarnwick::app::testing::parse_json(text)))

inline core::TripStop stop(std::string id, std::string name, double lat, double lon) {
    core::TripStop s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.lat = lat;
    s.lon = lon;
    return s;
}

// A leg along the straight line, with a driving time unless it is none.
inline core::TripLeg leg(const core::TripStop& a, const core::TripStop& b, double metres,
                         std::optional<double> seconds) {
    const std::vector<core::Position> line = {{a.lat, a.lon}, {b.lat, b.lon}};
    return core::make_trip_leg(a, b, metres, seconds, line, std::nullopt);
}

// Two days from Mon 3 Jun 2024, leaving at 07:30: Lyon, Vienne (a 30-minute stay), Grenoble (the
// night), Fréjus (passed through), Turin. Day 1: 07:30–10:00, 125 km, 2 h 00; day 2:
// 07:30–09:20, 152.4 km, 1 h 50.
inline core::Trip alps_trip() {
    core::Trip trip;
    trip.id = "trip-alps";
    trip.name = "Alps run";
    trip.first_day = "2024-06-03";
    trip.leave_at = 450;
    trip.stops = {stop("a", "Lyon", 45.76, 4.84), stop("b", "Vienne", 45.52, 4.87),
                  stop("c", "Grenoble", 45.19, 5.72), stop("d", "Fréjus", 45.1, 6.7),
                  stop("e", "Turin", 45.07, 7.69)};
    trip.stops[1].stay_minutes = 30;
    trip.stops[2].night = true;
    trip.stops[3].through = true;
    const auto& s = trip.stops;
    trip.legs = {leg(s[0], s[1], 30000, 1800), leg(s[1], s[2], 95000, 5400),
                 leg(s[2], s[3], 80000, 3600), leg(s[3], s[4], 72400, 3000)};
    return trip;
}

}  // namespace tarnwick::app::testing
