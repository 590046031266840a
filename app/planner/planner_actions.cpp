/*
 * Turns the page's commands into changes of the planner's state. An edit to the open trip is a
 * lambda handed to apply_trip_change, which runs it on a copy, so stops are looked up by id inside
 * the lambda and no pointer into the trip is carried across the call. The chosen day, the stop
 * being edited and fit_number lie outside the trip and are set after the change, because days are
 * worked out from the changed stops. Creating and deleting a trip bypass that path and work on the
 * store and the trip list directly.
 */
#include "app/planner/planner_actions.hpp"

#include <algorithm>
#include <ranges>
#include <utility>

#include <fmt/format.h>

#include "app/model/list_rules.hpp"
#include "app/planner/planner.hpp"
#include "app/shell/log.hpp"
#include "core/text.hpp"
#include "core/trip_plan.hpp"
#include "core/xml.hpp"

namespace tarnwick::app {

namespace {

// The pointer leads into `trip.stops`, so it holds only until stops are inserted or removed. An
// unknown id gives null, which callers must test.
core::TripStop* find_stop(core::Trip& trip, std::string_view id) {
    const auto found = std::ranges::find(trip.stops, id, &core::TripStop::id);
    return found == trip.stops.end() ? nullptr : &*found;
}

// Only a stop between the first and the last may end a day or be passed through.
core::TripStop* find_inner_stop(core::Trip& trip, std::string_view id) {
    core::TripStop* stop = find_stop(trip, id);
    // The ends are told by address. A found stop proves the list is not empty, so front() and
    // back() are valid; a trip of one or two stops has no inner stop.
    if (!stop || stop == &trip.stops.front() || stop == &trip.stops.back()) return nullptr;
    return stop;
}

// Restores the rule on end stops after a removal or a swap: in A, B (a night), C, removing A makes
// B the first stop, so its night must go. With a single stop both pointers are the same, which
// does no harm.
void clear_end_flags(core::Trip& trip) {
    if (trip.stops.empty()) return;
    for (core::TripStop* end : {&trip.stops.front(), &trip.stops.back()}) {
        end->through = false;
        end->night = false;
    }
}

void select_day_of_stop(AppModel& model, std::string_view id) {
    // Days are worked out from the open trip as it is now, so this must follow the change. The
    // first stop or an unknown id leaves the chosen day alone.
    if (const auto day = day_of_stop(model, id)) model.planner.selected_day = *day;
}

// Counting starts at the number of stops there are, so the second stop is "Place 1". Removals can
// leave that name taken: with Start and Place 2 left, the count is 2, "Place 2" is in use, and the
// new stop becomes "Place 3".
std::string new_stop_name(const core::Trip& trip) {
    if (trip.stops.empty()) return "Start";
    std::size_t number = trip.stops.size();
    while (std::ranges::any_of(trip.stops, [&](const core::TripStop& stop) {
        return stop.name == fmt::format("Place {}", number);
    })) {
        ++number;
    }
    return fmt::format("Place {}", number);
}

// The top is 23:45, not the end of the day: 1439 becomes 1425, and -5 becomes 0.
std::int64_t clamp_leave(std::int64_t minutes) {
    return std::clamp<std::int64_t>(minutes, 0, latest_leave_minutes);
}

// A text that is no date gives none, so passing one clears an earlier first day instead of keeping
// it.
std::optional<std::string> checked_first_day(const std::optional<std::string>& text) {
    if (text && check_first_day(*text)) return text;
    return std::nullopt;
}

}  // namespace

std::string_view keep_first_characters(std::string_view text, std::size_t count) {
    std::size_t position = 0;
    for (std::size_t kept = 0; kept < count && position < text.size(); ++kept) {
        // Moves `position` on by a whole character, so the cut never splits one of several bytes:
        // two characters of "Zürich" in UTF-8 are three bytes. The result is a view of `text` and
        // must not outlive it.
        core::next_code_point(text, position);
    }
    return text.substr(0, position);
}

void set_stop_leave_time(AppModel& model, std::string_view id, std::int64_t minutes) {
    apply_trip_change(model, [&](core::Trip& trip) {
        if (core::TripStop* stop = find_stop(trip, id)) stop->leave_at = clamp_leave(minutes);
    });
}

void set_stop_stay_minutes(AppModel& model, std::string_view id, std::int64_t minutes) {
    apply_trip_change(model, [&](core::Trip& trip) {
        if (core::TripStop* stop = find_stop(trip, id)) {
            stop->stay_minutes = std::clamp<std::int64_t>(minutes, 0, longest_stay_minutes);
        }
    });
}

void toggle_stop_night(AppModel& model, std::string_view id) {
    apply_trip_change(model, [&](core::Trip& trip) {
        if (core::TripStop* stop = find_inner_stop(trip, id)) {
            stop->night = !stop->night;
            // Turning the night off again does not bring back a pass-through cleared here.
            if (stop->night) stop->through = false;
        }
    });
    // A night changes where days end, so the chosen day is set to the one this stop now falls in.
    select_day_of_stop(model, id);
    ++model.planner.fit_number;
}

void toggle_stop_through(AppModel& model, std::string_view id) {
    apply_trip_change(model, [&](core::Trip& trip) {
        if (core::TripStop* stop = find_inner_stop(trip, id)) {
            stop->through = !stop->through;
            // Clearing a night joins two days; the chosen day is then only clamped by
            // apply_trip_change, not moved to this stop.
            if (stop->through) stop->night = false;
        }
    });
}

void split_trip_into_days(AppModel& model, double hours) {
    apply_trip_change(model, [&](core::Trip& trip) {
        // The driving time is passed in seconds: 8.5 hours are 30600.
        core::place_night_stops_by_driving_time(trip, hours * 3600.0);
    });
}

void add_stop_to_trip(AppModel& model, double lat, double lon) {
    if (model.tab != Tab::Plan) return;
    // The place of the stop is found in the trip as its file holds it now.
    read_open_trip_again_if_written_behind(model);
    // Taken only after the read above, which may replace the trip the pointer leads to.
    const core::Trip* open = find_open_trip(model);
    if (!open) return;
    core::TripStop stop;
    stop.id = core::new_random_id();
    stop.name = new_stop_name(*open);
    stop.lat = lat;
    stop.lon = lon;
    std::size_t place = open->stops.size();
    const std::size_t day_count = core::plan_trip_days(*open).size();
    // On any day but the last, the new stop goes before the night, so that it falls in the chosen
    // day: with S, A (a night), B and day 1 chosen, the place is 1, giving S, new, A, B. On the
    // last day it is appended.
    if (const auto day = selected_plan_day(model); day && day->number < day_count) {
        const std::string& night = day->stops.back().stop.id;
        const auto found = std::ranges::find(open->stops, night, &core::TripStop::id);
        place = static_cast<std::size_t>(found - open->stops.begin());
    }
    // Copied because the lambda below moves the stop away; for the same reason that lambda can run
    // only once.
    const std::string id = stop.id;
    apply_trip_change(model, [&](core::Trip& trip) {
        trip.stops.insert(trip.stops.begin() + static_cast<std::ptrdiff_t>(place), std::move(stop));
    });
    model.planner.editing_stop = id;
    select_day_of_stop(model, id);
}

void add_named_place_to_trip(AppModel& model, double lat, double lon,
                             const std::optional<std::string>& name) {
    // Read before counting, so that stops another program added are not mistaken for the one added
    // here.
    read_open_trip_again_if_written_behind(model);
    const core::Trip* open = find_open_trip(model);
    const std::size_t stops_after = open ? open->stops.size() + 1 : 1;
    add_stop_to_trip(model, lat, lon);
    if (!name) return;
    const std::string_view trimmed = core::trim_white_space(*name);
    open = find_open_trip(model);
    // add_stop_to_trip does not report whether it added anything, so the count tells: 3 stops must
    // have become 4. Without this test, a call off the PLAN tab would rename whichever stop the
    // editor still had open.
    if (trimmed.empty() || !model.planner.editing_stop || !open ||
        open->stops.size() != stops_after) {
        return;
    }
    const std::string editing = *model.planner.editing_stop;
    // Trimmed before the cut, so leading blanks use up none of the 80 characters.
    rename_trip_stop(model, editing, keep_first_characters(trimmed, longest_place_name));
}

void rename_trip_stop(AppModel& model, std::string_view id, std::string_view name) {
    const std::string trimmed(core::trim_white_space(name));
    if (trimmed.empty()) return;
    apply_trip_change(model, [&](core::Trip& trip) {
        if (core::TripStop* stop = find_stop(trip, id)) stop->name = trimmed;
    });
}

void remove_stop_from_trip(AppModel& model, std::string_view id) {
    apply_trip_change(model, [&](core::Trip& trip) {
        remove_stops_with_id(trip.stops, id);
        clear_end_flags(trip);
    });
    // An editor left open would name a stop the trip no longer has.
    if (model.planner.editing_stop == id) model.planner.editing_stop.reset();
    ++model.planner.fit_number;
}

void move_stop_in_trip(AppModel& model, std::string_view id, std::int64_t by) {
    apply_trip_change(model, [&](core::Trip& trip) {
        const auto found = std::ranges::find(trip.stops, id, &core::TripStop::id);
        if (found == trip.stops.end()) return;
        const auto from = static_cast<std::int64_t>(found - trip.stops.begin());
        // Checked against the count before adding, so that no sum can overflow.
        const auto count = static_cast<std::int64_t>(trip.stops.size());
        // Stop 1 of 4 may move by -1 to 2; anything else leaves the order alone. The return leaves
        // only the lambda, so fit_number still goes up.
        if (by < -from || by >= count - from) return;
        // Swaps the two stops and leaves those between in place: in A, B, C, D, moving A by 2
        // gives C, B, A, D.
        std::swap(trip.stops[static_cast<std::size_t>(from)],
                  trip.stops[static_cast<std::size_t>(from + by)]);
        clear_end_flags(trip);
    });
    select_day_of_stop(model, id);
    ++model.planner.fit_number;
}

void toggle_stop_editor(AppModel& model, std::string_view id) {
    auto& editing = model.planner.editing_stop;
    if (editing == id) {
        editing.reset();
    } else {
        // Another stop's id takes the editor over without closing it first.
        editing = std::string(id);
    }
}

void create_trip(AppModel& model, std::string_view name,
                 const std::optional<std::string>& first_day, std::int64_t leave_at) {
    const std::string_view trimmed = core::trim_white_space(name);
    core::Trip trip =
        make_new_trip(std::string(trimmed.empty() ? core::unnamed_trip_name : trimmed));
    trip.first_day = checked_first_day(first_day);
    trip.leave_at = clamp_leave(leave_at);
    save_trip(model, trip);
    // Copied before the trip is moved into the list. A failed save does not stop the trip from
    // being listed and opened.
    const std::string id = trip.id;
    model.planner.trips.insert(model.planner.trips.begin(), std::move(trip));
    open_trip(model, id);
}

void change_trip_settings(AppModel& model, const TripSettingsChange& change) {
    apply_trip_change(model, [&](core::Trip& trip) {
        if (change.shorter) {
            const core::RouteChoice wanted =
                *change.shorter ? core::RouteChoice::Shorter : core::RouteChoice::Faster;
            // Only a real switch is logged, under the name the trip has before any renaming
            // further down.
            if (wanted != trip.route) {
                write_log_line(
                    fmt::format("planning: {}: {}", trip.name,
                                *change.shorter ? "the shortest way" : "the fastest way"));
                trip.route = wanted;
            }
        }
        // The outer optional says whether to change the day, the inner one what to; a text that is
        // no date clears it too.
        if (change.first_day) trip.first_day = checked_first_day(*change.first_day);
        if (change.leave_at) trip.leave_at = clamp_leave(*change.leave_at);
        if (change.name) {
            const std::string_view trimmed = core::trim_white_space(*change.name);
            if (!trimmed.empty()) trip.name = std::string(trimmed);
        }
    });
}

void delete_trip_file(AppModel& model, std::string_view id) {
    // The file goes first: a trip that left the list while its file stayed would come back at
    // the next start, after the user believed it deleted.
    if (auto removed = core::remove_trip_file(model.planner.trip_store, id); !removed) {
        log_error(fmt::format("planning: could not delete a trip: {}", removed.error().text));
        const auto& trips = model.planner.trips;
        const auto listed = std::ranges::find(trips, id, &core::Trip::id);
        // On failure the list and the open trip stay as they were. A trip that is not listed has
        // no name to show, so the failure is only logged.
        if (listed != trips.end()) {
            set_notice(model,
                       fmt::format("The trip {} could not be deleted: {}",
                                   core::shown_name(listed->name), removed.error().text),
                       true);
        }
        return;
    }
    if (model.planner.open_trip == id) close_trip(model);
    remove_trips_with_id(model.planner.trips, id);
    // What another program wrote in its file since was kept in a copy first.
    tell_stores_written_behind(model);
}

std::optional<std::size_t> day_of_stop(const AppModel& model, std::string_view id) {
    const core::Trip* trip = find_open_trip(model);
    if (!trip) return std::nullopt;
    for (const core::TripDay& day : core::plan_trip_days(*trip)) {
        // Skipping each day's first stop makes a night shared by two days count for the day it
        // ends: with S to A and then A to B, A gives 1, B gives 2 and S none.
        const auto later = day.stops | std::views::drop(1);
        if (std::ranges::any_of(later, [&](const core::DayStop& s) { return s.stop.id == id; })) {
            return day.number;
        }
    }
    return std::nullopt;
}

bool check_first_day(std::string_view text) {
    // A throwaway trip lets trip_day_date judge the text: it is valid when day 1 gets a date from
    // it.
    core::Trip probe;
    probe.first_day = std::string(text);
    if (core::trip_day_date(probe, 1)) return true;
    log_error(fmt::format("planning: the first day {} is not a date: {}; the trip has no dates",
                          text, "it is no day of the calendar written as year-month-day"));
    return false;
}

}  // namespace tarnwick::app
