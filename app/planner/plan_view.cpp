/*
 * Turns the planner's part of the model into the JSON the page draws: the panel, the open trip
 * with its days and stops, the list of trips and the send bar. The model is only read:
 * plan_trip_days cuts a trip into days, and those are passed down to the figures, rows and
 * editors. A button travels as a title, a command and its arguments, so a view changes nothing
 * itself. A null member stands for a part that is not there. No function here takes a lock; the
 * caller must keep the model still while a view is built.
 */
#include "app/planner/plan_view.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "app/planner/place_search.hpp"
#include "app/planner/planner.hpp"
#include "app/planner/planner_map_actions.hpp"
#include "app/sync/gps_sync.hpp"
#include "core/planning_maps_store.hpp"
#include "core/text.hpp"
#include "core/track_texts.hpp"

namespace tarnwick::app {

using core::JsonValue;

namespace {

// The elements of an initializer list are const, so each value is copied into the object; moving a
// value into the list at a call saves one copy, not both.
JsonValue object_of(std::initializer_list<std::pair<std::string_view, JsonValue>> members) {
    JsonValue object = JsonValue::object();
    for (const auto& [key, value] : members)
        object.set(key, value);
    return object;
}

JsonValue id_args(std::string_view id) {
    return object_of({{"id", JsonValue(id)}});
}

// from must not be empty: an empty one is found at the same place each time, at never moves on and
// the loop never ends. Text already put in is not searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string replaced;
    std::size_t at = 0;
    for (std::size_t found = text.find(from); found != std::string_view::npos;
         found = text.find(from, at)) {
        replaced.append(text.substr(at, found - at)).append(to);
        at = found + from.size();
    }
    return replaced.append(text.substr(at));
}

// The separator is added when some text is already there, not by counting parts, so an empty part
// further on would leave two separators in a row. Callers here leave empty parts out, as with a
// day without a date.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

std::optional<roads::MapKind> map_status_of(const PlannerState& planner, const std::string& path) {
    const auto found = planner.map_status.find(path);
    if (found == planner.map_status.end()) return std::nullopt;
    return found->second;
}

// The parent of the map's path, as the user knows the folder.
std::string map_folder_text(const core::PlanningMap& map) {
    const std::filesystem::path parent = std::filesystem::path(map.path).parent_path();
    return core::strip_verbatim_prefix(parent.string());
}

struct DayTotals {
    double metres = 0;
    double seconds = 0;
    // Every day has its driving time; also without days.
    bool timed = true;
};

// The trip's figures from days already worked out, so that a view works them out once.
DayTotals sum_days(std::span<const core::TripDay> days) {
    // A day without driving time adds 0 seconds but clears timed for good, so seconds then covers
    // only part of the trip and callers show no time. Two timed days of 3600 s and one with no
    // time give 7200 s with timed false.
    DayTotals totals;
    for (const core::TripDay& day : days) {
        totals.metres += day.metres;
        totals.seconds += day.seconds.value_or(0);
        totals.timed = totals.timed && day.timed;
    }
    return totals;
}

std::string day_date_text(const core::Trip& trip, std::size_t number) {
    const auto date = core::trip_day_date(trip, number);
    return date ? core::format_weekday_day_month(*date) : std::string();
}

// ---- the map to plan on ----

constexpr std::string_view no_map_text =
    "To plan along the roads the app reads a Garmin map with routing from this computer, the way "
    "BaseCamp does. Drop the map you downloaded here: the .gmapi or .gmap folder (Tracks4Africa's "
    "download, Freizeitkarte, OpenMTBMap), the folder its installer filled, or its .img; the same "
    "one you drop to send the map to the GPS. Without one the line is straight between your "
    "places, and the GPS finds the roads.";
constexpr std::string_view no_map_fine =
    "In CHOOSE A MAP…, pick the map's .img, or the Info.xml in its folder. Maps it can read: "
    "unlocked Garmin maps in the older format (Tracks4Africa, OpenStreetMap maps made with "
    "mkgmap). Garmin's own City Navigator cannot be read.";
constexpr std::string_view nt_format_text =
    "In Garmin's newer NT format, which the planner cannot read: it cannot work out roads on it, "
    "draw it or search it. Choose another under ANOTHER MAP….";
constexpr std::string_view locked_text =
    "A locked Garmin map: Garmin encrypts its own maps for one GPS, so the planner cannot work out "
    "roads on it, draw it or search it. Choose another under ANOTHER MAP…, such as Tracks4Africa "
    "or an OpenStreetMap map.";

// Called only when the map's file is there. The map may still be unusable: the NT and locked kinds
// get a text saying why, while other kinds and a map without a recorded status leave the member
// null.
JsonValue map_object(const AppModel& model, const core::PlanningMap& map) {
    JsonValue unusable;
    if (const auto status = map_status_of(model.planner, map.path)) {
        if (*status == roads::MapKind::NtFormat) unusable = JsonValue(nt_format_text);
        if (*status == roads::MapKind::Locked) unusable = JsonValue(locked_text);
    }
    const std::string confirm_text =
        map.in_app_folder
            ? std::string(
                  "Its file is in the app's Maps folder; it goes to the Recycle Bin, from "
                  "where it can be put back. Trips keep the roads already worked out.")
            : fmt::format("Its file stays in {}. Trips keep the roads already worked out.",
                          map_folder_text(map));
    JsonValue remove = make_plan_action("REMOVE", "plan_remove_map", JsonValue::object());
    remove.set("confirm", object_of({{"title", JsonValue(fmt::format("Stop planning on {}?",
                                                                     core::shown_name(map.name)))},
                                     {"text", JsonValue(confirm_text)},
                                     {"ok", JsonValue("Remove")},
                                     {"command", JsonValue("plan_remove_map")},
                                     {"args", JsonValue::object()}}));
    return object_of(
        {{"title", JsonValue("THE MAP TO PLAN ON")},
         {"name", JsonValue(map.name)},
         {"path", JsonValue(map.path)},
         {"unusable", unusable},
         {"keep", map.keep_answered
                      ? JsonValue()
                      : make_plan_action("KEEP IT…", "plan_keep_ask", JsonValue::object())},
         {"another", make_plan_action("ANOTHER MAP…", "plan_choose_map", JsonValue::object())},
         {"menu", build_planner_map_menu(model, "ANOTHER MAP…")},
         {"remove", remove}});
}

// The order of the tests matters: first no map, then a map whose file has gone, then the open keep
// question. A missing file is reported whether or not a trip is open, since new days then fall
// back to straight lines; the keep notice waits for an open trip. Null means there is nothing to
// say.
JsonValue map_notice(const AppModel& model, bool trip_open) {
    const core::PlanningMap* map = find_plan_map(model);
    if (map == nullptr) {
        return object_of(
            {{"kind", JsonValue("none")},
             {"title", JsonValue("NO MAP TO ROUTE ON")},
             {"text", JsonValue(no_map_text)},
             {"choose", make_plan_action("CHOOSE A MAP…", "plan_choose_map", JsonValue::object())},
             {"menu", build_planner_map_menu(model, "CHOOSE A MAP…")},
             {"fine", JsonValue(no_map_fine)}});
    }
    if (!core::planning_map_file_exists(*map)) {
        // The text begins with a space because it continues the sentence that the file name
        // starts.
        return object_of(
            {{"kind", JsonValue("gone")},
             {"title", JsonValue("THE MAP FILE HAS GONE")},
             {"file", JsonValue(core::planning_map_file_name(*map))},
             {"text", JsonValue(fmt::format(" is no longer in {}. Days already worked out keep "
                                            "their roads; a new or changed day is a straight line "
                                            "until it is back.",
                                            map_folder_text(*map)))},
             {"find", make_plan_action("FIND THE FILE…", "plan_choose_map", JsonValue::object())},
             {"again",
              make_plan_action("ADD THE MAP AGAIN", "plan_choose_map", JsonValue::object())}});
    }
    if (map->keep_answered || !trip_open) return JsonValue();
    return object_of(
        {{"kind", JsonValue("keep")},
         {"text",
          JsonValue(fmt::format("Planning reads {} from {}. Keep it there, or let the app "
                                "keep it.",
                                core::planning_map_file_name(*map), map_folder_text(*map)))},
         {"keep", make_plan_action("KEEP IT…", "plan_keep_ask", JsonValue::object())}});
}

JsonValue keep_question(const PlannerState& planner) {
    // Works on the map kept with the question, not on the result of find_plan_map, so the texts
    // speak of the map that was asked about.
    if (!planner.keep_question) return JsonValue();
    const core::PlanningMap& map = planner.keep_question->map;
    const std::string folder = map_folder_text(map);
    // A size below 1 becomes 0 before the cast; a negative one would otherwise wrap, -1 turning
    // into 18446744073709551615 bytes.
    const std::uint64_t bytes = map.bytes < 1 ? 0 : static_cast<std::uint64_t>(map.bytes);
    // Looks for the word anywhere in the folder's path and in any case, so a subfolder of
    // Downloads gets the extra sentence too.
    const bool downloads = core::unicode_lower_case(folder).find("downloads") != std::string::npos;
    return object_of(
        {{"name", JsonValue(map.name)},
         {"intro", JsonValue(fmt::format("{} is ready to plan on. The planner reads the roads from "
                                         "this file every time you plan:",
                                         core::shown_name(map.name)))},
         {"size", JsonValue(fmt::format("THE MAP FILE · {}", format_file_size(bytes)))},
         {"path", JsonValue(map.path)},
         {"warn", JsonValue("If this file is deleted, renamed or moved, planning along the roads "
                            "stops working")},
         {"warnRest",
          JsonValue(fmt::format(" until you add the map again.{}",
                                downloads ? " Downloads is a folder that gets tidied." : ""))},
         {"moveTitle", JsonValue("Move it to the app's Maps folder")},
         {"moveNote", JsonValue(fmt::format("It leaves {} and is kept in the app's own Maps "
                                            "folder. Nothing is stored twice.",
                                            folder))},
         {"leaveTitle", JsonValue("Leave it where it is")},
         {"leaveNote", JsonValue("I will keep the file there myself.")},
         {"fine", JsonValue("Sending the map to the GPS does not need the file afterwards; "
                            "planning does.")}});
}

// Needs the drawn map but not a map to plan on; without the latter the search label says THE MAP.
// The categories carry each kind's default, while hidden is the list in force, so hidden is the
// one that tells what is switched off now.
JsonValue garmin_object(const AppModel& model) {
    const PlannerState& planner = model.planner;
    if (!planner.drawn_map) return JsonValue();
    JsonValue::Array hidden;
    for (const std::uint8_t code : read_hidden_place_kinds(model)) {
        hidden.emplace_back(std::uint64_t{code});
    }
    const core::PlanningMap* map = find_plan_map(model);
    return object_of({{"name", JsonValue(planner.drawn_map->name)},
                      {"key", JsonValue(planner.drawn_map->key)},
                      {"categories", list_place_kinds_shown(planner.drawn_map->place_kinds)},
                      {"hidden", JsonValue(std::move(hidden))},
                      {"search", JsonValue(fmt::format(
                                     "FIND A PLACE ON {}",
                                     map ? core::shown_name(core::unicode_upper_case(map->name))
                                         : "THE MAP"))}});
}

JsonValue trip_settings(const core::Trip& trip) {
    return object_of({{"name", JsonValue(trip.name)},
                      {"firstDay", trip.first_day ? JsonValue(*trip.first_day) : JsonValue()},
                      {"leaveAt", JsonValue(trip.leave_at)},
                      {"leaveText", JsonValue(core::format_clock_minutes(trip.leave_at))},
                      {"shorter", JsonValue(trip.route == core::RouteChoice::Shorter)}});
}

}  // namespace

// ---- shared pieces ----

JsonValue make_plan_action(std::string_view title, std::string_view command, JsonValue args) {
    return object_of(
        {{"title", JsonValue(title)}, {"command", JsonValue(command)}, {"args", std::move(args)}});
}

std::string plan_distance_text(double km) {
    // The limit is tested on the exact value before rounding: 9.96 still takes the one-decimal
    // branch, while 12.6 is rounded to a whole number.
    if (km < 10) return core::one_decimal(km);
    return fmt::format("{}", core::round_to_whole(km));
}

std::string short_driving_time(double seconds) {
    // Swaps the hour mark for a colon to fit a short figure: a text "7 h 05" becomes "7:05". A
    // text without " h " passes unchanged.
    return replace_all(core::format_driving_time(seconds), " h ", ":");
}

JsonValue finite_or_null(double number) {
    // JSON has no way to write NaN or infinity, so such a number goes out as null.
    return std::isfinite(number) ? JsonValue(number) : JsonValue();
}

// ---- the panel ----

JsonValue build_planner_panel_view(const AppModel& model) {
    const PlannerState& planner = model.planner;
    const core::Trip* trip = find_open_trip(model);
    JsonValue plan = JsonValue::object();
    // The enlarged flag can be set while no trip is open, so it counts only together with an open
    // trip.
    plan.set("enlarged", JsonValue(planner.enlarged && trip != nullptr));
    plan.set("trip", trip ? build_trip_view(model, *trip) : JsonValue());
    // Exactly one of trip and trips is filled and the other is null, which tells the two states of
    // the panel apart.
    if (trip != nullptr) {
        plan.set("trips", JsonValue());
    } else {
        JsonValue invitation;
        if (planner.trips.empty()) {
            invitation = object_of(
                {{"title", JsonValue("PLAN A TRIP")},
                 {"body", JsonValue("Click places on the map and the app works out the roads "
                                    "between them, on the same Garmin map your GPS uses: how far, "
                                    "how long, when you arrive. Split it into days, then send each "
                                    "day to the GPS as a route.")}});
        }
        const core::PlanningMap* map = find_plan_map(model);
        // A map whose file is gone is left out here, since map_notice reports it below.
        const bool map_there = map != nullptr && core::planning_map_file_exists(*map);
        plan.set("trips", object_of({{"list", build_trip_list_rows(planner.trips)},
                                     {"invitation", invitation},
                                     {"map", map_there ? map_object(model, *map) : JsonValue()}}));
    }
    plan.set("mapNotice", map_notice(model, trip != nullptr));
    plan.set("keep", keep_question(model.planner));
    plan.set("garmin", garmin_object(model));
    plan.set("settings", trip ? trip_settings(*trip) : JsonValue());
    return plan;
}

// ---- the open trip ----

namespace {

JsonValue trip_figures(std::span<const core::TripDay> days) {
    // sum_days leaves timed true for a trip without days, so the hours then show the text for 0
    // seconds while the distance shows a dash. One day lacking its driving time turns the hours
    // into a dash.
    const auto [metres, seconds, timed] = sum_days(days);
    const auto figure = [](std::string value, std::string_view label) {
        return object_of({{"value", JsonValue(std::move(value))}, {"label", JsonValue(label)}});
    };
    return JsonValue(
        JsonValue::Array{figure(days.empty() ? "–" : plan_distance_text(metres / 1000), "KM"),
                         figure(fmt::format("{}", days.size()), days.size() == 1 ? "DAY" : "DAYS"),
                         figure(timed ? short_driving_time(seconds) : "–", "HOURS DRIVING")});
}

// (the subline, whether its map part warns)
std::pair<std::string, bool> trip_subline(const AppModel& model, const core::Trip& trip,
                                          std::size_t day_count) {
    std::vector<std::string> parts;
    // Without a first date the dates are simply absent. A day count of 3 asks for the dates of
    // days 1 and 3; a count of 0 or 1 gives the first date alone.
    if (const auto first = core::trip_day_date(trip, 1)) {
        std::string dates = core::format_weekday_day_month(*first);
        if (day_count >= 2) {
            const auto last = core::trip_day_date(trip, day_count);
            dates =
                fmt::format("{} – {}", dates, last ? core::format_weekday_day_month(*last) : dates);
        }
        parts.push_back(std::move(dates));
    }
    bool warn = false;
    // One of three map texts is added in every case, so the subline is never empty. Only a missing
    // file sets warn; planning without a map does not.
    if (const core::PlanningMap* map = find_plan_map(model)) {
        if (core::planning_map_file_exists(*map)) {
            parts.push_back(fmt::format("ROUTED ON {}", core::shown_name(map->name)));
        } else {
            parts.push_back(fmt::format("{} · MAP FILE NOT FOUND", core::shown_name(map->name)));
            warn = true;
        }
    } else {
        parts.push_back("NO MAP: STRAIGHT LINES");
    }
    return {core::unicode_upper_case(join(parts, " · ")), warn};
}

JsonValue first_hint(const core::Trip& trip) {
    // Used only while the trip has no days: either no place yet, or a start that still needs
    // somewhere to go. The return here also guards the call of front below, which must not be made
    // on an empty list.
    if (trip.stops.empty()) {
        return object_of({{"title", JsonValue("CLICK THE MAP WHERE THE TRIP STARTS")},
                          {"text", JsonValue("Each click on the map adds a place, in the order you "
                                             "click. Name them, say how long you stay, and end a "
                                             "day at any of them.")},
                          {"only", JsonValue()}});
    }
    const core::TripStop& stop = trip.stops.front();
    return object_of(
        {{"title", JsonValue("NOW CLICK WHERE IT GOES")},
         {"text", JsonValue(fmt::format("{} is the start. The next click is where the trip goes; "
                                        "keep clicking to add places on the way.",
                                        core::shown_name(stop.name)))},
         {"only", object_of({{"name", JsonValue(stop.name)},
                             {"remove", make_plan_action("REMOVE", "plan_remove_stop",
                                                         id_args(stop.id))}})}});
}

}  // namespace

JsonValue build_trip_view(const AppModel& model, const core::Trip& trip) {
    const PlannerState& planner = model.planner;
    const std::vector<core::TripDay> days = core::plan_trip_days(trip);
    const auto [subline, warn] = trip_subline(model, trip, days.size());
    // 0 means no selected day; day numbers start at 1, so no row matches it.
    std::size_t selected = 0;
    if (const auto day = selected_plan_day(model)) selected = day->number;
    JsonValue view = JsonValue::object();
    view.set("name", JsonValue(core::unicode_upper_case(trip.name)));
    view.set("rawName", JsonValue(trip.name));
    view.set("figures", trip_figures(days));
    view.set("subline", JsonValue(subline));
    view.set("warnSubline", JsonValue(warn));
    view.set("enlarge", make_plan_action(planner.enlarged ? "SMALLER" : "ENLARGE", "plan_enlarge",
                                         JsonValue::object()));
    view.set("enlarged", JsonValue(planner.enlarged));
    view.set("back", make_plan_action("‹ ALL TRIPS", "plan_close", JsonValue::object()));
    view.set("saveGPX", days.empty() ? JsonValue()
                                     : make_plan_action("SAVE AS GPX…", "gpx_save_ask",
                                                        object_of({{"place", JsonValue("trip")}})));
    view.set("days", build_day_rows(days, selected, trip, model));
    view.set("first", days.empty() ? first_hint(trip) : JsonValue());
    return view;
}

// Builds a row for each day, but only the selected one gets its stops and the hint about where a
// click adds a place; the others send null for both. Each day must have at least one stop, as
// front and back are read without a test.
JsonValue build_day_rows(std::span<const core::TripDay> days, std::size_t selected_day,
                         const core::Trip& trip, const AppModel& model) {
    JsonValue::Array rows;
    for (const core::TripDay& day : days) {
        std::vector<std::string> note;
        if (std::string date = day_date_text(trip, day.number); !date.empty()) {
            note.push_back(std::move(date));
        }
        const core::DayStop& first = day.stops.front();
        const core::DayStop& last = day.stops.back();
        if (first.leave && last.arrive) {
            note.push_back(fmt::format("{}–{}", core::format_clock_minutes(*first.leave),
                                       core::format_clock_minutes(*last.arrive)));
        }
        // The order matters: a day with a driving time is told first, then one already worked out
        // but not along roads; what remains is still waiting for its roads.
        if (day.timed) {
            note.push_back(
                fmt::format("{} driving", core::format_driving_time(day.seconds.value_or(0))));
        } else if (day.routed) {
            note.push_back("no driving time: not along roads");
        } else {
            note.push_back("working out the roads…");
        }
        const bool selected = day.number == selected_day;
        JsonValue visits;
        if (selected) {
            JsonValue::Array stops;
            // p is the place in this day, not in the trip; build_stop_rows takes it with the day's
            // stop count to tell the first and last stop.
            for (std::size_t p = 0; p < day.stops.size(); ++p) {
                stops.push_back(build_stop_rows(p, day.stops[p], day.stops.size(), model, trip));
            }
            visits = JsonValue(std::move(stops));
        }
        JsonValue add_hint;
        // A new place goes inside the selected day unless that day is the last. Of 3 days,
        // selecting day 2 gives the hint about the night and selecting day 3 the one about the end
        // of the trip.
        if (selected) {
            add_hint = JsonValue(day.number < days.size()
                                     ? "click the map: it goes before this day's night"
                                     : "click the map: it goes at the end of the trip");
        }
        // The unit goes by timed, so a day still waiting for its roads is marked as straight too.
        // The number is padded to two digits: 3 reads "03".
        rows.push_back(object_of(
            {{"number", JsonValue(fmt::format("{:02}", day.number))},
             {"title", JsonValue(core::day_from_to_label(day))},
             {"note", JsonValue(join(note, " · "))},
             {"km", JsonValue(plan_distance_text(day.metres / 1000))},
             {"unit", JsonValue(day.timed ? "KM" : "KM, STRAIGHT")},
             {"selected", JsonValue(selected)},
             {"select",
              make_plan_action("", "plan_select_day",
                               object_of({{"number", JsonValue(std::uint64_t{day.number})}}))},
             {"visits", std::move(visits)},
             {"addHint", std::move(add_hint)}}));
    }
    return JsonValue(std::move(rows));
}

namespace {

// Builds the controls of the stop being edited. Two positions are in play: position is the place
// in the day and decides the stepper, while i is the place in the whole trip and decides the
// toggles and moves. A night stop shows the difference: it can be last in its day yet in the
// middle of the trip.
JsonValue stop_editor(std::size_t position, const core::DayStop& day_stop, std::size_t last,
                      const core::Trip& trip) {
    const core::TripStop& stop = day_stop.stop;
    // The stop is found by its id. If the trip lacks it, i falls back to 0, which withholds
    // EARLIER and the toggles.
    const auto found = std::ranges::find(trip.stops, stop.id, &core::TripStop::id);
    const std::size_t i =
        found == trip.stops.end() ? 0 : static_cast<std::size_t>(found - trip.stops.begin());
    const std::size_t n = trip.stops.size();
    const auto minutes_args = [&](std::int64_t minutes) {
        return object_of({{"id", JsonValue(stop.id)}, {"minutes", JsonValue(minutes)}});
    };
    JsonValue stepper;
    // The first stop of a day sets the departure, a stop in between sets its stay, and the last
    // stop or one passed through has no stepper. The buttons carry the new value rather than the
    // step: leaving at 480 minutes, they send 465 and 495. A day without its own departure time
    // starts from the trip's leave_at.
    if (position == 0) {
        const std::int64_t t = day_stop.leave.value_or(trip.leave_at);
        stepper = object_of({{"label", JsonValue("LEAVES AT")},
                             {"value", JsonValue(core::format_clock_minutes(t))},
                             {"down", make_plan_action("−", "plan_leave", minutes_args(t - 15))},
                             {"up", make_plan_action("+", "plan_leave", minutes_args(t + 15))}});
    } else if (position != last && !stop.through) {
        const std::int64_t stay = stop.stay_minutes;
        stepper =
            object_of({{"label", JsonValue("STAYS")},
                       {"value", JsonValue(stay == 0 ? "no stay" : core::format_minutes(stay))},
                       {"down", make_plan_action("−", "plan_stay", minutes_args(stay - 15))},
                       {"up", make_plan_action("+", "plan_stay", minutes_args(stay + 15))}});
    }
    JsonValue::Array toggles;
    // Only a stop inside the trip can be a night or be passed through: of 4 stops, those with i 1
    // and 2. i + 1 < n is used rather than i < n - 1, which would wrap for an empty trip as the
    // sizes are unsigned.
    if (i > 0 && i + 1 < n) {
        toggles.push_back(make_plan_action(stop.night ? "NOT A NIGHT" : "END THE DAY HERE",
                                           "plan_night", id_args(stop.id)));
        // A night stop is not offered ONLY PASS THROUGH; the night has to be taken off first.
        if (!stop.night) {
            toggles.push_back(make_plan_action(stop.through ? "STOP HERE" : "ONLY PASS THROUGH",
                                               "plan_through", id_args(stop.id)));
        }
    }
    const auto move_args = [&](std::int64_t by) {
        return object_of({{"id", JsonValue(stop.id)}, {"by", JsonValue(by)}});
    };
    return object_of(
        {{"name", JsonValue(stop.name)},
         {"id", JsonValue(stop.id)},
         {"stepper", std::move(stepper)},
         {"toggles", JsonValue(std::move(toggles))},
         {"earlier",
          i > 0 ? make_plan_action("▲ EARLIER", "plan_move_stop", move_args(-1)) : JsonValue()},
         {"later",
          i + 1 != n ? make_plan_action("▼ LATER", "plan_move_stop", move_args(1)) : JsonValue()},
         {"remove", make_plan_action("REMOVE", "plan_remove_stop", id_args(stop.id))}});
}

}  // namespace

// Describes a stop by its role in the day. With 4 stops, position 0 gets ■ and "leave", a through
// stop at 1 gets ○ and "passes through", one at 2 with a stay of 30 minutes gets ● and "stay" with
// the time, and position 3 gets ■ and "night" or "arrive".
JsonValue build_stop_rows(std::size_t position, const core::DayStop& day_stop,
                          std::size_t stop_count, const AppModel& model, const core::Trip& trip) {
    // stop_count must be at least 1: from 0 the unsigned subtraction would wrap to a huge last,
    // and no stop would count as the last. A build with NDEBUG drops the assert, so callers must
    // keep to this themselves.
    assert(stop_count > 0);
    const core::TripStop& stop = day_stop.stop;
    const std::size_t last = stop_count - 1;
    const std::optional<std::int64_t> time = position == 0 ? day_stop.leave : day_stop.arrive;
    std::string mark = "■";
    // through is tested before the position, so a stop at either end of the day marked as through
    // gets the open circle too.
    if (stop.through) {
        mark = "○";
    } else if (position > 0 && position < last) {
        mark = "●";
    }
    std::string what;
    // Here position comes first, unlike for the mark: the first stop reads "leave" even when it is
    // a night or marked as through.
    if (position == 0) {
        what = "leave";
    } else if (position == last) {
        what = stop.night ? "night" : "arrive";
    } else if (stop.through) {
        what = "passes through";
    } else if (stop.stay_minutes < 1) {
        what = "stop";
    } else {
        what = fmt::format("stay {}", core::format_minutes(stop.stay_minutes));
    }
    const bool editing = model.planner.editing_stop == stop.id;
    return object_of(
        {{"id", JsonValue(stop.id)},
         {"time", JsonValue(time ? core::format_clock_minutes(*time) : "–")},
         {"mark", JsonValue(mark)},
         {"name", JsonValue(stop.name)},
         {"what", JsonValue(what)},
         {"editing", JsonValue(editing)},
         {"edit", make_plan_action("", "plan_edit_stop", id_args(stop.id))},
         {"editor", editing ? stop_editor(position, day_stop, last, trip) : JsonValue()}});
}

// ---- the pieces of the day's line ----

std::vector<DayLinePiece> collect_selected_day_line_pieces(const AppModel& model) {
    const core::Trip* trip = find_open_trip(model);
    if (trip == nullptr) return {};
    const std::vector<core::TripDay> days = core::plan_trip_days(*trip);
    if (days.empty()) return {};
    // A selected number that fits no day falls back to the first day, so a trip with days still
    // has a line. The empty case must be handled above, since front needs at least one day.
    const auto day = std::ranges::find(days, model.planner.selected_day, &core::TripDay::number);
    return collect_line_pieces_of_day(*trip, day == days.end() ? days.front().stops : day->stops);
}

// ---- the trip list and the send bar ----

JsonValue build_trip_list_rows(std::span<const core::Trip> trips) {
    JsonValue::Array rows;
    for (const core::Trip& trip : trips) {
        const std::vector<core::TripDay> days = core::plan_trip_days(trip);
        std::vector<std::string> note;
        if (days.size() == 1) {
            note.push_back("1 day");
        } else if (!days.empty()) {
            note.push_back(fmt::format("{} days", days.size()));
        } else {
            note.push_back(trip.stops.empty() ? "no places yet" : "1 place");
        }
        const auto [metres, seconds, timed] = sum_days(days);
        // The test for days is needed because sum_days gives timed as true for none; without it an
        // empty trip would claim a driving time of 0.
        if (!days.empty() && timed) {
            note.push_back(fmt::format("{} driving", core::format_driving_time(seconds)));
        }
        if (std::string date = day_date_text(trip, 1); !date.empty()) {
            note.push_back(fmt::format("from {}", date));
        }
        JsonValue remove = make_plan_action("DELETE", "plan_delete_trip", id_args(trip.id));
        remove.set("confirm",
                   object_of({{"title", JsonValue(fmt::format("Delete the trip {}?",
                                                              core::shown_name(trip.name)))},
                              {"text", JsonValue("Its places and days go. Routes already on the "
                                                 "list to send or on the GPS stay.")},
                              {"ok", JsonValue("Delete the Trip")},
                              {"command", JsonValue("plan_delete_trip")},
                              {"args", id_args(trip.id)}}));
        rows.push_back(
            object_of({{"id", JsonValue(trip.id)},
                       {"name", JsonValue(trip.name)},
                       {"note", JsonValue(join(note, " · "))},
                       {"km", JsonValue(days.empty() ? "–" : plan_distance_text(metres / 1000))},
                       {"open", make_plan_action("", "plan_open", id_args(trip.id))},
                       {"delete", std::move(remove)}}));
    }
    return JsonValue(std::move(rows));
}

JsonValue build_plan_send_bar(const AppModel& model) {
    const core::Trip* trip = find_open_trip(model);
    const std::size_t count = trip ? core::plan_trip_days(*trip).size() : 0;
    std::string title;
    // Routing comes first and changes only the title: whether the bar is enabled and what the note
    // says go by the count of days alone.
    if (model.planner.routing) {
        title = "WORKING OUT THE ROADS…";
    } else if (count == 0) {
        title = "NOTHING PLANNED YET";
    } else if (count == 1) {
        title = "PUT THE DAY IN TO SEND";
    } else {
        title = fmt::format("PUT {} DAYS IN TO SEND", count);
    }
    JsonValue::Array notes;
    if (count > 0) {
        notes.push_back(object_of(
            {{"signal", JsonValue(false)},
             {"text", JsonValue(count == 1 ? "it becomes a route, with its stops"
                                           : "each day becomes a route, with its stops")}}));
    }
    return object_of(
        {{"bar", object_of({{"kind", JsonValue("send")},
                            {"title", JsonValue(title)},
                            {"enabled", JsonValue(count > 0)},
                            {"action", object_of({{"command", JsonValue("plan_to_send")},
                                                  {"args", JsonValue::object()}})}})},
         {"notes", JsonValue(std::move(notes))}});
}

}  // namespace tarnwick::app
