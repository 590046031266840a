/*
 * Turns a trip's stops and stored legs into days with distances, clock times and a line to draw,
 * chooses where nights fall, routes missing legs on a map and shapes a day as a GPS track.
 * Planning, dropping, cutting and routing all rest on one lookup that decides whether a stored leg
 * still fits two neighbouring stops. Since legs are found by their ends and not by index, a moved
 * or reordered stop simply stops matching. Day plans are computed afresh from the trip at each
 * call, and a pair without a leg counts as a straight stretch until route_missing_legs has filled
 * it.
 */
#include "core/trip_plan.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/date_time.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/trip_store.hpp"

namespace tarnwick::core {

namespace {

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

// A sum can only overflow when both terms have the same sign, so the sign of b alone tells which
// limit was passed.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? int64_max : int64_min;
    }
    return sum;
}

// The size is tested before indexing because a trip file may hold any count of numbers here. The
// comparison is exact: make_trip_leg stores the stop's own unrounded coordinates, so any move of
// the stop, however small, makes its legs stale.
bool at_position(const std::vector<double>& at, const TripStop& stop) {
    return at.size() == 2 && at[0] == stop.lat && at[1] == stop.lon;
}

double straight_metres(const TripStop& a, const TripStop& b) {
    return haversine_km(a.lat, a.lon, b.lat, b.lon) * 1000.0;
}

// Keeps about a metre of precision in stored lines: 52.123456 becomes 52.12346.
double round_to_5_decimals(double value) {
    return std::round(value * 100000.0) / 100000.0;
}

// Appends a leg's line, leaving out its first point where the line already ends there.
void append_line(std::vector<Position>& line, std::span<const Position> part) {
    if (part.empty()) {
        return;
    }
    // Legs that meet at a stop usually share that point; adding it twice would leave a zero-length
    // step in the day's line. Only an exact match is merged, so ends that differ slightly both
    // stay.
    const bool joins = !line.empty() && line.back() == part.front();
    line.insert(line.end(), part.begin() + (joins ? 1 : 0), part.end());
}

}  // namespace

// ---- legs and stretches ----

const TripLeg* find_leg_between_stops(const Trip& trip, const TripStop& a, const TripStop& b) {
    for (const TripLeg& leg : trip.legs) {
        if (leg.from == a.id && leg.to == b.id && at_position(leg.from_at, a) &&
            at_position(leg.to_at, b) && (!leg.seconds || leg.route == trip.route)) {
            return &leg;
        }
    }
    return nullptr;
}

bool stop_pair_lacks_leg(const Trip& trip, const TripStop& a, const TripStop& b) {
    return find_leg_between_stops(trip, a, b) == nullptr;
}

std::vector<StopPair> stop_pairs_without_leg(const Trip& trip) {
    std::vector<StopPair> pairs;
    for (std::size_t i = 1; i < trip.stops.size(); ++i) {
        if (stop_pair_lacks_leg(trip, trip.stops[i - 1], trip.stops[i])) {
            pairs.emplace_back(trip.stops[i - 1], trip.stops[i]);
        }
    }
    return pairs;
}

// Rebuilds the list in stop order, so it also sorts legs that were appended at the end. Legs are
// copied, not moved, because a trip that goes A, B, A, B finds the same A to B leg twice and gets
// it twice. The legs waiting in trip.kept are not touched.
void drop_unused_trip_legs(Trip& trip) {
    std::vector<TripLeg> kept;
    for (std::size_t i = 1; i < trip.stops.size(); ++i) {
        if (const TripLeg* leg = find_leg_between_stops(trip, trip.stops[i - 1], trip.stops[i])) {
            kept.push_back(*leg);
        }
    }
    trip.legs = std::move(kept);
}

std::vector<Position> leg_line_points(const TripLeg& leg) {
    std::vector<Position> points;
    points.reserve(leg.line.size());
    for (const auto& point : leg.line) {
        // A stored point may have any count of numbers; those that are not a pair are passed over,
        // so the result can be shorter than the stored line.
        if (point.size() == 2) {
            points.push_back({point[0], point[1]});
        }
    }
    return points;
}

// The ends are stored exactly, as at_position compares them, and only the line is rounded. The
// route choice stays at Faster, so callers making a timed leg must set it themselves.
TripLeg make_trip_leg(const TripStop& a, const TripStop& b, double metres,
                      std::optional<double> seconds, std::span<const Position> line,
                      std::optional<std::string> map) {
    TripLeg leg;
    leg.from = a.id;
    leg.to = b.id;
    leg.from_at = {a.lat, a.lon};
    leg.to_at = {b.lat, b.lon};
    leg.metres = metres;
    leg.seconds = seconds;
    leg.line.reserve(line.size());
    for (const Position& point : line) {
        leg.line.push_back({round_to_5_decimals(point.lat), round_to_5_decimals(point.lon)});
    }
    leg.map = std::move(map);
    return leg;
}

// ---- days ----

std::vector<TripDay> plan_trip_days(const Trip& trip) {
    std::vector<TripDay> days;
    const std::size_t count = trip.stops.size();
    if (count < 2) {
        return days;
    }
    std::size_t start = 0;
    while (start + 1 < count) {
        std::size_t end = start + 1;
        while (end + 1 < count && !trip.stops[end].night) {
            ++end;
        }
        TripDay day;
        day.number = days.size() + 1;
        double seconds = 0;
        const TripStop& first = trip.stops[start];
        // A stop's own leave_at counts only where a day starts there; otherwise the trip's time is
        // used. Minutes run on past 1440 without wrapping, which format_clock_minutes shows as a
        // later day.
        std::int64_t clock = first.leave_at.value_or(trip.leave_at);
        bool running = true;
        day.stops.push_back({first, std::nullopt, clock});
        for (std::size_t i = start + 1; i <= end; ++i) {
            const TripStop& a = trip.stops[i - 1];
            const TripStop& b = trip.stops[i];
            std::optional<std::int64_t> arrival;
            if (const TripLeg* leg = find_leg_between_stops(trip, a, b)) {
                day.metres += leg->metres;
                append_line(day.line, leg_line_points(*leg));
                if (leg->seconds) {
                    seconds += *leg->seconds;
                    if (running) {
                        arrival = saturating_add(clock, round_to_whole(*leg->seconds / 60.0));
                    }
                } else {
                    // A stored straight line clears only the timed mark; a stretch with no leg at
                    // all, below, clears routed as well.
                    day.timed = false;
                }
            } else {
                day.metres += straight_metres(a, b);
                const Position from{a.lat, a.lon};
                if (day.line.empty() || day.line.back() != from) {
                    day.line.push_back(from);
                }
                day.line.push_back({b.lat, b.lon});
                day.timed = false;
                day.routed = false;
            }
            // Once one arrival is unknown, the later ones in this day are unknown too, even on
            // timed legs, because the clock no longer holds a real departure. The next day starts
            // again from its own departure time.
            if (!arrival) {
                running = false;
            }
            DayStop stop{b, std::nullopt, std::nullopt};
            if (arrival) {
                stop.arrive = arrival;
                // The day's last stop gets no departure here, as leaving it belongs to the next
                // day. A through stop is left on arrival whatever its stay says, and a negative
                // stay counts as zero.
                if (i != end) {
                    stop.leave =
                        b.through
                            ? *arrival
                            : saturating_add(*arrival, std::max<std::int64_t>(b.stay_minutes, 0));
                    clock = *stop.leave;
                }
            }
            day.stops.push_back(std::move(stop));
        }
        if (day.timed) {
            day.seconds = seconds;
        }
        days.push_back(std::move(day));
        start = end;
    }
    return days;
}

double trip_total_metres(const Trip& trip) {
    double total = 0;
    for (const TripDay& day : plan_trip_days(trip)) {
        total += day.metres;
    }
    return total;
}

// False means that some day has an untimed stretch; the number is then only the sum of the days
// before that one.
std::pair<bool, double> trip_total_driving_seconds(const Trip& trip) {
    double total = 0;
    for (const TripDay& day : plan_trip_days(trip)) {
        if (!day.timed) {
            return {false, total};
        }
        total += day.seconds.value_or(0);
    }
    return {true, total};
}

// Days count from 1, so a first day of 2024-02-28 gives 2024-03-01 for number 3. None is returned
// when the stored text is no real date, since the file reader does not check it.
std::optional<std::chrono::year_month_day> trip_day_date(const Trip& trip, std::size_t number) {
    using namespace std::chrono;
    if (!trip.first_day || number == 0) {
        return std::nullopt;
    }
    const std::string_view text = *trip.first_day;
    const auto digits = [&](std::size_t from, std::size_t length) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = from; i < from + length; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                return std::nullopt;
            }
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    // This length test must come before digits is called, because the lambda indexes the text
    // without a check of its own.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    const auto y = digits(0, 4);
    const auto m = digits(5, 2);
    const auto d = digits(8, 2);
    if (!y || !m || !d) {
        return std::nullopt;
    }
    const year_month_day first{year(*y), month(static_cast<unsigned>(*m)),
                               day(static_cast<unsigned>(*d))};
    // Digits alone do not make a date: 2023-02-29 is turned away here.
    if (!first.ok()) {
        return std::nullopt;
    }
    // Beyond this many days the year leaves what the calendar types hold.
    constexpr std::size_t farthest = 10'000'000;
    if (number - 1 > farthest) {
        return std::nullopt;
    }
    const year_month_day date{sys_days(first) + days(static_cast<long>(number - 1))};
    if (!date.ok()) {
        return std::nullopt;
    }
    return date;
}

std::string day_from_to_label(const TripDay& day) {
    assert(day.stops.size() >= 2);
    return fmt::format("{} \u2192 {}", shown_name(day.stops.front().stop.name),
                       shown_name(day.stops.back().stop.name));
}

// 45 gives "45 min", 120 gives "2 h" and 125 gives "2 h 5", with the odd minutes not padded.
std::string format_minutes(std::int64_t minutes) {
    if (minutes < 60) {
        return fmt::format("{} min", minutes);
    }
    if (minutes % 60 == 0) {
        return fmt::format("{} h", minutes / 60);
    }
    return fmt::format("{} h {}", minutes / 60, minutes % 60);
}

// 1505 minutes give "01:05 +1": one whole day is taken off the hours and shown after the clock.
std::string format_clock_minutes(std::int64_t minutes) {
    const std::int64_t days = minutes / 1440;
    const std::string clock = fmt::format("{:02}:{:02}", minutes / 60 - days * 24, minutes % 60);
    if (minutes >= 1440) {
        return fmt::format("{} +{}", clock, days);
    }
    return clock;
}

std::string format_driving_time(double seconds) {
    const std::int64_t minutes = round_to_whole(seconds / 60.0);
    return fmt::format("{} h {:02}", minutes / 60, minutes % 60);
}

// The date must be valid, as its month less one is an index. The weekday index counts from Sunday
// as 0.
std::string format_weekday_day_month(std::chrono::year_month_day date) {
    assert(date.ok());
    const std::chrono::weekday weekday{std::chrono::sys_days(date)};
    return fmt::format("{} {} {}", day_abbreviations[weekday.c_encoding()],
                       static_cast<unsigned>(date.day()),
                       month_abbreviations[static_cast<unsigned>(date.month()) - 1]);
}

// ---- night stops ----

namespace {

// A hand-edited file can hold any driving time: one that is not a finite count of seconds adds
// nothing, so that cutting legs always ends.
std::optional<double> usable_seconds(const TripLeg* leg) {
    if (leg == nullptr || !leg->seconds || !std::isfinite(*leg->seconds) || *leg->seconds < 0) {
        return std::nullopt;
    }
    return *leg->seconds;
}

// Far more nights than any drive needs; a leg of absurd length stops being cut here.
constexpr int most_inserted_nights = 1000;

struct CutLine {
    Position at;
    std::vector<Position> first;
    std::vector<Position> second;
};

// Splits the line at a share of its length, and both halves hold the cut point. With distances 0,
// 4 and 10 km and a fraction of 0.5, the target is 5 km, j is 2 and t is 1/6, so the cut lies a
// sixth of the way from the second point to the third.
CutLine cut_line(const std::vector<Position>& points, double fraction, const TripStop& end) {
    const Position end_position{end.lat, end.lon};
    if (points.size() >= 2) {
        const auto cumulative = cumulative_distances_km(points);
        const double length = cumulative.back();
        if (length > 0) {
            const double target = length * fraction;
            const auto found =
                std::ranges::find_if(cumulative, [&](double d) { return d >= target; });
            const auto j = static_cast<std::size_t>(found - cumulative.begin());
            if (found != cumulative.end() && j > 0) {
                const double span = cumulative[j] - cumulative[j - 1];
                const double t = span == 0 ? 0 : (target - cumulative[j - 1]) / span;
                const Position at{points[j - 1].lat + (points[j].lat - points[j - 1].lat) * t,
                                  points[j - 1].lon + (points[j].lon - points[j - 1].lon) * t};
                CutLine cut{at, {points.begin(), points.begin() + static_cast<long>(j)}, {at}};
                cut.first.push_back(at);
                cut.second.insert(cut.second.end(), points.begin() + static_cast<long>(j),
                                  points.end());
                return cut;
            }
        }
    }
    // Without a line of any length, the cut falls on the end stop: the first half keeps all the
    // points and the second only that stop.
    return {end_position, points, {end_position}};
}

}  // namespace

void place_night_stops_by_driving_time(Trip& trip, double limit) {
    // Written as a negated comparison so that a NaN limit is refused too. The trip then keeps the
    // nights it had.
    if (!(limit >= 600) || trip.stops.size() < 2) {
        return;
    }
    // Earlier night marks go, but stops that a former run inserted stay in the trip as ordinary
    // stops.
    for (TripStop& stop : trip.stops) {
        stop.night = false;
    }
    double driven = 0;
    // The latest stop of this day that is not a through stop, with the seconds driven on reaching
    // it.
    std::optional<std::pair<std::string, double>> candidate;
    int inserted = 0;
    for (std::size_t i = 1; i < trip.stops.size();) {
        // Copies, because the insertion below moves the elements of trip.stops while a and b are
        // still needed.
        const TripStop a = trip.stops[i - 1];
        const TripStop b = trip.stops[i];
        const TripLeg* leg = find_leg_between_stops(trip, a, b);
        const auto seconds = usable_seconds(leg);
        if (!seconds) {
            ++i;
            continue;
        }
        if (driven + *seconds <= limit + 1) {
            driven += *seconds;
            if (!b.through) {
                candidate = {b.id, driven};
            }
            ++i;
            continue;
        }
        // The night goes to the candidate and the same leg is tried again, so i stays. With a 4 h
        // limit and legs of 2, 1 and 2 h, the second stop being a through stop, the third leg
        // would reach 18000 s. The first stop becomes the night, driven falls from 10800 to 3600,
        // and the leg now fits at 10800.
        if (candidate) {
            const auto night = std::ranges::find(trip.stops, candidate->first, &TripStop::id);
            assert(night != trip.stops.end());
            night->night = true;
            driven -= candidate->second;
            candidate.reset();
            continue;
        }
        if (inserted == most_inserted_nights) {
            ++i;
            continue;
        }
        ++inserted;
        // Seconds are above zero here, since driven never passes limit + 1. With a limit of 14400,
        // 3600 driven and a leg of 36000, the cut is at 0.3. The clamp keeps both parts from
        // vanishing, so the first may run a little past the limit when the day is nearly full.
        const double fraction = std::clamp((limit - driven) / *seconds, 0.05, 0.95);
        const CutLine cut = cut_line(leg_line_points(*leg), fraction, b);
        TripStop night;
        night.id = new_random_id();
        night.name = fmt::format("Night {}, before {}", inserted, b.name);
        night.lat = cut.at.lat;
        night.lon = cut.at.lon;
        night.night = true;
        TripLeg first = make_trip_leg(a, night, fraction * leg->metres, fraction * *seconds,
                                      cut.first, leg->map);
        TripLeg second = make_trip_leg(night, b, (1 - fraction) * leg->metres,
                                       (1 - fraction) * *seconds, cut.second, leg->map);
        first.route = leg->route;
        second.route = leg->route;
        // The leg pointer is invalid from here on, so both halves and their route choice had to be
        // made first.
        std::erase_if(trip.legs, [&](const TripLeg& old) {
            return old.from == a.id && old.to == b.id && at_position(old.from_at, a) &&
                   at_position(old.to_at, b);
        });
        trip.stops.insert(trip.stops.begin() + static_cast<long>(i), night);
        trip.legs.push_back(std::move(first));
        trip.legs.push_back(std::move(second));
        // The new day starts at the new stop, with the stretch from it to B.
        ++i;
        driven = 0;
        candidate.reset();
    }
    drop_unused_trip_legs(trip);
}

// ---- routing the missing legs ----

std::vector<StopPair> route_missing_legs(Trip& trip, roads::RoutingMap* map,
                                         std::string_view map_name) {
    drop_unused_trip_legs(trip);
    const std::vector<StopPair> pairs = stop_pairs_without_leg(trip);
    std::vector<StopPair> failed;
    std::vector<std::string_view> reasons;
    for (const auto& [a, b] : pairs) {
        if (map != nullptr) {
            auto route = roads::route_on_map(*map, a.lat, a.lon, b.lat, b.lon,
                                             trip.route == RouteChoice::Shorter);
            if (route) {
                std::vector<Position> line;
                line.reserve(route->points.size());
                for (const auto& [lat, lon] : route->points) {
                    line.push_back({lat, lon});
                }
                TripLeg leg =
                    make_trip_leg(a, b, route->length, route->time, line, std::string(map_name));
                // Without this a timed leg on a Shorter trip would not match its own stops, and
                // the drop at the end would throw it away.
                leg.route = trip.route;
                trip.legs.push_back(std::move(leg));
                continue;
            }
            reasons.push_back(roads::display_route_failure(route.error()));
            failed.emplace_back(a, b);
        }
        const std::array<Position, 2> straight = {Position{a.lat, a.lon}, Position{b.lat, b.lon}};
        trip.legs.push_back(
            make_trip_leg(a, b, straight_metres(a, b), std::nullopt, straight, std::nullopt));
    }
    drop_unused_trip_legs(trip);
    if (!reasons.empty()) {
        std::vector<std::string_view> distinct;
        for (const auto reason : reasons) {
            if (std::ranges::find(distinct, reason) == distinct.end()) {
                distinct.push_back(reason);
            }
        }
        send_info_to_core_log_sink(
            fmt::format("planning: {} legs on {} found no road: {}; they are straight lines",
                        reasons.size(), map_name, fmt::join(distinct, ", ")));
    }
    return failed;
}

// ---- a day for the GPS ----

std::string day_route_name(const TripDay& day, const Trip& trip) {
    assert(day.stops.size() >= 2);
    const std::string& from = day.stops.front().stop.name;
    const std::string& to = day.stops.back().stop.name;
    if (plan_trip_days(trip).size() == 1) {
        return fmt::format("{} - {}", from, to);
    }
    return fmt::format("Day {} {} - {}", day.number, from, to);
}

std::optional<std::pair<GpxTrack, std::vector<Position>>> day_route_points(const TripDay& day,
                                                                           std::string_view name) {
    const std::size_t n = day.line.size();
    if (n < 2 || day.stops.size() < 2) {
        return std::nullopt;
    }
    GpxTrack track;
    track.name = std::string(name);
    track.points.reserve(n);
    for (const Position& point : day.line) {
        GpxTrackPoint track_point;
        track_point.lat = point.lat;
        track_point.lon = point.lon;
        track.points.push_back(std::move(track_point));
    }
    track.points.front().name = day.stops.front().stop.name;
    track.points.back().name = day.stops.back().stop.name;
    std::vector<Position> through;
    // Middle stops are kept off the first and last points, which carry the day's end names: with
    // 10 points they may use 1 to 8. Two points have no inner one, and 1 keeps the clamp's bounds
    // in order.
    const std::size_t highest = n == 2 ? 1 : n - 2;
    std::size_t search = 0;
    for (std::size_t s = 1; s + 1 < day.stops.size(); ++s) {
        const TripStop& stop = day.stops[s].stop;
        std::size_t best = search;
        double best_km = std::numeric_limits<double>::infinity();
        // The search starts at the point found for the previous stop, so stops keep their order
        // along a line that passes the same place twice. Two stops may share a point, and the
        // later name then stands.
        for (std::size_t i = search; i < n; ++i) {
            const double km = haversine_km(stop.lat, stop.lon, day.line[i].lat, day.line[i].lon);
            if (km < best_km) {
                best_km = km;
                best = i;
            }
        }
        search = std::clamp<std::size_t>(best, 1, highest);
        if (stop.through) {
            through.push_back(day.line[search]);
        } else {
            track.points[search].name = stop.name;
        }
    }
    return std::pair{std::move(track), std::move(through)};
}

}  // namespace tarnwick::core
