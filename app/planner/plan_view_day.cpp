// The selected day of the open trip told in words: where it goes, when it leaves, where it stops,
// when it arrives after how much driving, and on which map, or why there are no times.
#include <fmt/format.h>

#include "app/planner/plan_view.hpp"
#include "app/planner/planner.hpp"
#include "core/planning_maps_store.hpp"
#include "core/text.hpp"

namespace tarnwick::app {

namespace {

// Picks one of three endings for the route: the full timetable when there are times, a reason when
// the day is routed but has none, or a note that the roads are still being worked out. The day
// must have at least one stop, as its first and last are read without a check; the map may be
// null.
std::string day_text(const core::TripDay& day, const core::PlanningMap* map) {
    const core::DayStop& first = day.stops.front();
    const core::DayStop& last = day.stops.back();
    std::string text = fmt::format("{} → {}.", core::shown_name(first.stop.name),
                                   core::shown_name(last.stop.name));
    if (first.leave && last.arrive && day.timed) {
        text += fmt::format(" Leave {}", core::format_clock_minutes(*first.leave));
        // Starts at 1 and ends before the last stop, so a day of two stops adds nothing here and a
        // day of four looks at indexes 1 and 2.
        for (std::size_t k = 1; k + 1 < day.stops.size(); ++k) {
            const core::TripStop& stop = day.stops[k].stop;
            if (stop.through || stop.stay_minutes <= 0) continue;
            text += fmt::format(", {} in {}", core::format_minutes(stop.stay_minutes),
                                core::shown_name(stop.name));
        }
        text += fmt::format(", arrive {}: {} of driving", core::format_clock_minutes(*last.arrive),
                            core::format_driving_time(day.seconds.value_or(0)));
        if (map != nullptr) text += fmt::format(", worked out on {}", core::shown_name(map->name));
        text += ".";
    } else if (day.routed) {
        // The day is routed but has no full set of times, so the state of the map decides which
        // reason is given.
        if (map == nullptr) {
            text +=
                " Straight lines: there is no map to route on, so the distance is rough and "
                "there are no times. The GPS finds the roads.";
        } else if (core::planning_map_file_exists(*map)) {
            text +=
                " Part of it is a straight line: the map has no road there, so there are no "
                "times.";
        } else {
            text +=
                " Straight lines where the map's file has gone: the distance is rough and "
                "there are no times.";
        }
    } else {
        text += " Working out the roads…";
    }
    return text;
}

}  // namespace

std::optional<PlanDayCaption> describe_selected_plan_day(const AppModel& model) {
    const core::Trip* trip = find_open_trip(model);
    if (trip == nullptr || trip->stops.empty()) return std::nullopt;
    const std::vector<core::TripDay> days = core::plan_trip_days(*trip);
    // A trip can have stops and still make no day; the caption then has one mark and no line,
    // driving time or distance.
    if (days.empty()) {
        const core::TripStop& stop = trip->stops.front();
        PlanDayCaption caption;
        caption.title = trip->name;
        caption.marks.push_back({stop.name, stop.lat, stop.lon, false});
        caption.text = fmt::format("The trip starts at {}. Click the map where it goes next.",
                                   core::shown_name(stop.name));
        return caption;
    }
    // The optional is read unchecked because selected_plan_day is empty only without an open trip
    // or without days, and both have been ruled out above. Day numbers count from 1, so day 3 is
    // read at index 2.
    const core::TripDay& day = days[selected_plan_day(model)->number - 1];
    PlanDayCaption caption;
    caption.title = days.size() == 1 ? trip->name : fmt::format("Day {}", day.number);
    if (const auto date = core::trip_day_date(*trip, day.number)) {
        if (days.size() == 1) caption.title = core::shown_name(trip->name);
        caption.title += fmt::format(" · {}", core::format_weekday_day_month(*date));
    }
    caption.line = day.line;
    for (const core::DayStop& stop : day.stops) {
        caption.marks.push_back({stop.stop.name, stop.stop.lat, stop.stop.lon, stop.stop.through});
    }
    caption.text = day_text(day, find_plan_map(model));
    caption.other_lines = collect_other_day_lines(days, day.number);
    // The driving time stays empty for an untimed day, while the distance is given for straight
    // lines too.
    if (day.timed) caption.driving = short_driving_time(day.seconds.value_or(0));
    caption.km = day.metres / 1000;
    return caption;
}

}  // namespace tarnwick::app
