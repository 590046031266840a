// The day plan of a trip, worked out from its stops and legs each time it is needed: the days and
// their times, night stops placed by hours of driving, the missing legs routed on a map, and each
// day as a line for the GPS.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/distances.hpp"
#include "core/gpx_read.hpp"
#include "core/trip.hpp"
#include "roads/lib.hpp"

namespace tarnwick::core {

struct DayStop {
    TripStop stop;
    std::optional<std::int64_t> arrive;  // minutes after midnight of the day
    std::optional<std::int64_t> leave;
    bool operator==(const DayStop&) const = default;
};

struct TripDay {
    std::optional<double> seconds;  // only when the day is timed
    std::vector<DayStop> stops;     // at least two
    std::vector<Position> line;
    std::size_t number = 1;
    double metres = 0;
    bool timed = true;   // every stretch has a leg with a driving time
    bool routed = true;  // every stretch has a leg at all
    bool operator==(const TripDay&) const = default;
};

using StopPair = std::pair<TripStop, TripStop>;

// ---- legs and stretches ----

// The first leg of the trip that joins A to B: same ids, both positions exactly as when the leg
// was made, and for a timed leg the trip's route choice.
const TripLeg* find_leg_between_stops(const Trip& trip, const TripStop& a, const TripStop& b);
bool stop_pair_lacks_leg(const Trip& trip, const TripStop& a, const TripStop& b);
std::vector<StopPair> stop_pairs_without_leg(const Trip& trip);
// At most one leg a stretch, in stop order; the rest go.
void drop_unused_trip_legs(Trip& trip);
// The leg's line, skipping inner lists that are not exactly two numbers.
std::vector<Position> leg_line_points(const TripLeg& leg);
// A leg from A to B whose line is rounded to 5 decimals; its route choice is faster.
TripLeg make_trip_leg(const TripStop& a, const TripStop& b, double metres,
                      std::optional<double> seconds, std::span<const Position> line,
                      std::optional<std::string> map);

// ---- days ----

std::vector<TripDay> plan_trip_days(const Trip& trip);
double trip_total_metres(const Trip& trip);
// (every day timed, the sum of the days' driving seconds)
std::pair<bool, double> trip_total_driving_seconds(const Trip& trip);
std::optional<std::chrono::year_month_day> trip_day_date(const Trip& trip, std::size_t number);

// "Lyon → Turin", for the day's row; each name as it stands in a sentence (shown_name).
std::string day_from_to_label(const TripDay& day);
std::string format_minutes(std::int64_t minutes);
std::string format_clock_minutes(std::int64_t minutes);
std::string format_driving_time(double seconds);
std::string format_weekday_day_month(std::chrono::year_month_day date);

// ---- night stops ----

// Ends each day at the last stop reached within `limit` seconds of driving, cutting a leg that is
// longer than what is left of a day by a new night stop. A limit below 600 s changes nothing.
void place_night_stops_by_driving_time(Trip& trip, double limit);

// ---- routing the missing legs ----

// Gives every stretch without a leg one: routed on the map when there is one and it has a road,
// else a straight line. Answers the stretches the map found no road for.
std::vector<StopPair> route_missing_legs(Trip& trip, roads::RoutingMap* map,
                                         std::string_view map_name);

// ---- a day for the GPS ----

std::string day_route_name(const TripDay& day, const Trip& trip);
// The day's line as a named track with the stops' names on their points, and the positions where
// the pass-through stops lie on it; none for a line of fewer than two points.
std::optional<std::pair<GpxTrack, std::vector<Position>>> day_route_points(const TripDay& day,
                                                                           std::string_view name);

}  // namespace tarnwick::core
