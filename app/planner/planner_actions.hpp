// What the page's planner commands do to a trip and its stops: leaving times, stays, nights and
// pass-through points, splitting into days by hours of driving, adding, naming, moving and
// removing stops, the stop editor, new trips, a trip's settings and deleting a trip. Every call
// runs under the model lock; the caller re-arms the notice timer, pushes the state and, after the
// changes that leave stretches without legs, starts a routing job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/model/model.hpp"

namespace tarnwick::app {

inline constexpr std::int64_t latest_leave_minutes = 1425;  // 23:45
inline constexpr std::int64_t longest_stay_minutes = 720;
inline constexpr std::size_t longest_place_name = 80;

void set_stop_leave_time(AppModel& model, std::string_view id, std::int64_t minutes);
void set_stop_stay_minutes(AppModel& model, std::string_view id, std::int64_t minutes);
// Never on the first or last stop; turning one on turns the other off.
void toggle_stop_night(AppModel& model, std::string_view id);
void toggle_stop_through(AppModel& model, std::string_view id);
void split_trip_into_days(AppModel& model, double hours);
// Only on the PLAN tab with a trip open: before the night that ends the chosen day, or at the end.
void add_stop_to_trip(AppModel& model, double lat, double lon);
// A click on the map or a search hit: the place's name, when it has one, names the new stop.
void add_named_place_to_trip(AppModel& model, double lat, double lon,
                             const std::optional<std::string>& name);
// A blank name changes nothing.
void rename_trip_stop(AppModel& model, std::string_view id, std::string_view name);
void remove_stop_from_trip(AppModel& model, std::string_view id);
void move_stop_in_trip(AppModel& model, std::string_view id, std::int64_t by);
void toggle_stop_editor(AppModel& model, std::string_view id);
// Made, saved, put first and opened.
void create_trip(AppModel& model, std::string_view name,
                 const std::optional<std::string>& first_day, std::int64_t leave_at);

// Each member set is a change; `first_day` set to none clears the first day.
struct TripSettingsChange {
    std::optional<std::string> name;
    std::optional<std::optional<std::string>> first_day;
    std::optional<std::int64_t> leave_at;
    std::optional<bool> shorter;
};
void change_trip_settings(AppModel& model, const TripSettingsChange& change);
void delete_trip_file(AppModel& model, std::string_view id);

// The day of the open trip that ends at or passes the stop; the first stop belongs to none.
std::optional<std::size_t> day_of_stop(const AppModel& model, std::string_view id);
// Logs why a text is no date.
bool check_first_day(std::string_view text);

// The first `count` characters (code points).
std::string_view keep_first_characters(std::string_view text, std::size_t count);

}  // namespace tarnwick::app
