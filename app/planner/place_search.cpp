/*
 * Keeps the saved list of place kinds hidden on the map and answers searches for places by name.
 * Each change saves a complete list, and from then on that list replaces the map's defaults. A
 * search copies what it needs from the model under its lock, lets go, and then runs on a shared
 * pointer that keeps the map alive. The functions that are handed an AppModel take no lock, so
 * their caller must hold it.
 */
#include "app/planner/place_search.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "app/model/app.hpp"
#include "app/model/list_rules.hpp"
#include "app/planner/plan_view.hpp"
#include "app/planner/planner.hpp"
#include "app/shell/log.hpp"
#include "core/planning_maps_store.hpp"

namespace tarnwick::app {

using core::JsonValue;

namespace {

constexpr const SettingKey& hidden_key = setting::hidden_place_categories;

// An empty list is saved too: it means that nothing is hidden, which differs from a missing
// setting, where the map's defaults count.
void store_hidden(AppModel& model, const std::vector<std::uint8_t>& codes) {
    JsonValue::Array values;
    for (const std::uint8_t code : codes)
        values.emplace_back(std::uint64_t{code});
    store_setting_value_and_save(model.settings, hidden_key, JsonValue(std::move(values)));
}

// The span looks into the drawn map held by the model, so it must not be kept once that map can
// change; run_place_search copies the kinds for this reason.
std::span<const PlaceKind> drawn_kinds(const AppModel& model) {
    if (!model.planner.drawn_map) return {};
    return model.planner.drawn_map->place_kinds;
}

}  // namespace

std::vector<std::uint8_t> read_hidden_place_kinds(const AppModel& model) {
    const auto setting = model.settings.values.find(hidden_key.name);
    if (setting != model.settings.values.end()) {
        if (const JsonValue::Array* values = setting->second.as_array()) {
            return read_category_codes(*values);
        }
    }
    std::vector<std::uint8_t> hidden;
    for (const PlaceKind& kind : drawn_kinds(model)) {
        if (!kind.shown_by_default) hidden.push_back(kind.code);
    }
    return hidden;
}

void show_place_kind(AppModel& model, std::uint8_t code, bool shown) {
    // Starts from the list in force, defaults included, so the first change does not lose them.
    // With 3 and 7 hidden by default, hiding 5 saves 3, 5, 7; hiding 7 again saves 3, 7, as the
    // code is erased before it is added.
    std::vector<std::uint8_t> hidden = read_hidden_place_kinds(model);
    std::erase(hidden, code);
    if (!shown) hidden.push_back(code);
    std::ranges::sort(hidden);
    store_hidden(model, hidden);
    const auto kinds = drawn_kinds(model);
    // A code the drawn map does not know is logged as its number.
    const auto kind = std::ranges::find(kinds, code, &PlaceKind::code);
    write_log_line(fmt::format("map: {} {}", shown ? "shows" : "hides",
                               kind == kinds.end() ? fmt::format("{}", code) : kind->name));
}

void show_all_place_kinds(AppModel& model, bool shown) {
    // Replaces the list outright, so codes saved for kinds this map lacks are dropped.
    std::vector<std::uint8_t> hidden;
    if (!shown) {
        for (const PlaceKind& kind : drawn_kinds(model))
            hidden.push_back(kind.code);
    }
    store_hidden(model, hidden);
    write_log_line(shown ? "map: shows every kind of place" : "map: hides every kind of place");
}

JsonValue list_place_kinds_shown(std::span<const PlaceKind> kinds) {
    JsonValue::Array list;
    for (const PlaceKind& kind : kinds) {
        JsonValue entry = JsonValue::object();
        entry.set("id", JsonValue(std::uint64_t{kind.code}));
        entry.set("name", JsonValue(kind.name));
        entry.set("shown", JsonValue(kind.shown_by_default));
        list.push_back(std::move(entry));
    }
    return JsonValue(std::move(list));
}

JsonValue build_place_search_results(std::span<const roads::PlaceHit> hits,
                                     std::span<const PlaceKind> kinds) {
    JsonValue::Array places;
    for (const roads::PlaceHit& hit : hits) {
        const auto kind = std::ranges::find(kinds, hit.category, &PlaceKind::code);
        std::string detail = kind == kinds.end() ? std::string() : kind->name;
        // Puts the separator only between parts, so a hit lacking its kind, its near place or its
        // distance leaves no stray dot. With all three: "Fuel · near Maun · 12 km".
        const auto add = [&detail](const std::string& part) {
            if (!detail.empty()) detail += " · ";
            detail += part;
        };
        if (hit.near) add(fmt::format("near {}", *hit.near));
        if (hit.distance) add(fmt::format("{} km", plan_distance_text(*hit.distance)));
        JsonValue place = JsonValue::object();
        place.set("name", JsonValue(hit.name));
        place.set("category", JsonValue(std::uint64_t{hit.category}));
        place.set("lat", finite_or_null(hit.latitude));
        place.set("lon", finite_or_null(hit.longitude));
        place.set("detail", JsonValue(std::move(detail)));
        places.push_back(std::move(place));
    }
    return JsonValue(std::move(places));
}

std::shared_ptr<const roads::DrawingMap> get_drawing_map_of_plan(App& app) {
    std::string path;
    {
        ModelLock lock(app.model_lock);
        const core::PlanningMap* map = find_plan_map(app.model);
        if (map == nullptr || !planning_map_is_usable(app.model, *map)) return nullptr;
        path = map->path;
    }
    // The map open for drawing may be another than the plan's, so it counts only when the paths
    // are equal.
    std::lock_guard lock(app.drawing_map_lock);
    if (!app.drawing_map || app.drawing_map->path != path) return nullptr;
    return app.drawing_map->map;
}

std::optional<JsonValue> run_place_search(std::string_view query, App& app) {
    const std::shared_ptr<const roads::DrawingMap> map = get_drawing_map_of_plan(app);
    if (!map) return std::nullopt;
    std::optional<roads::PlacePosition> centre;
    std::vector<PlaceKind> kinds;
    {
        ModelLock lock(app.model_lock);
        const PlannerState& planner = app.model.planner;
        // The centre is the last stop of the selected day, else the trip's last stop; without
        // either the search gets no centre.
        if (const auto day = selected_plan_day(app.model)) {
            const core::TripStop& last = day->stops.back().stop;
            centre = roads::PlacePosition{last.lat, last.lon};
        } else if (const core::Trip* trip = find_open_trip(app.model);
                   trip && !trip->stops.empty()) {
            centre = roads::PlacePosition{trip->stops.back().lat, trip->stops.back().lon};
        }
        if (planner.drawn_map) kinds = planner.drawn_map->place_kinds;
    }
    const roads::PlaceSearchResult result =
        roads::search_map_places(*map, query, centre, most_place_hits);
    JsonValue answer = JsonValue::object();
    answer.set("places", build_place_search_results(result.hits, kinds));
    answer.set("tilesRead", JsonValue(std::uint64_t{result.tiles_read}));
    answer.set("tilesTotal", JsonValue(std::uint64_t{result.tiles_in_all}));
    return answer;
}

}  // namespace tarnwick::app
