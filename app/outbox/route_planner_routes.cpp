/*
 * Turns the routes read from a Route Planner into checked records and keeps a table of the maps
 * that were missing when each route was first seen. The table is read from the settings for one
 * unit, may take over entries of an older key, gains entries in build_route_planner_routes and
 * goes back through write_maps_missing_of_gps; reading must therefore come before building, and
 * writing after it. Each record passes through check_route_planner_route, which takes stored lines
 * and correction counts from model.strays and also adds stray points to it. Ordering the records
 * and marking replaced ones are separate steps on the finished list.
 */
#include "app/outbox/route_planner_routes.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/shell/log.hpp"
#include "core/map_sources.hpp"
#include "core/route_check.hpp"
#include "core/route_names.hpp"
#include "core/text.hpp"
#include "device/gps_layout.hpp"

namespace tarnwick::app {

namespace {

constexpr const SettingKey& by_gps_key = setting::maps_missing_at_import_by_gps;

// The closing bar keeps units apart: "12|" is no prefix of "123|Alps", while a bare "12" would be.
std::string unit_prefix(std::string_view unit_id) {
    return fmt::format("{}|", unit_id);
}

// The key must be present, since erasing the end iterator is undefined; both callers check that
// first.
void remove_setting_and_save(SettingsStore& settings, std::string_view key) {
    settings.values.erase(settings.values.find(key));
    save_settings_file(settings);
}

// An off-line point this close to a banned point is left out of the record's stray points.
constexpr double near_banned_km = 0.5;

core::JsonValue string_array(std::span<const std::string> texts) {
    core::JsonValue::Array elements;
    for (const std::string& text : texts)
        elements.emplace_back(text);
    return core::JsonValue(std::move(elements));
}

}  // namespace

MapsOnGps read_maps_on_gps(std::span<const device::GpsFileEntry> map_files) {
    MapsOnGps maps;
    for (const device::GpsFileEntry& file : map_files) {
        maps.names.insert(core::unicode_lower_case(file.name));
        // The GPS's own maps are in the names as well, so they count as present; they are just not
        // counted among the others.
        if (!device::is_gps_own_map_entry(file)) ++maps.others;
    }
    return maps;
}

void drop_maps_needed_by_route(SettingsStore& settings) {
    const auto found = settings.values.find(setting::maps_needed_by_route.name);
    if (found == settings.values.end()) return;
    const auto* members = found->second.as_object();
    // Counted before the removal, because members points into the value that is about to be
    // erased. An empty or non-object value counts as 0 and goes without a log line.
    const std::size_t routes = members ? members->size() : 0;
    remove_setting_and_save(settings, setting::maps_needed_by_route.name);
    if (routes > 0) {
        write_log_line(fmt::format(
            "maps the routes need: dropped the maps {} route{} went with, kept before 0.2.19 for "
            "any GPS; from now on they are kept per GPS",
            routes, routes == 1 ? "" : "s"));
    }
}

std::optional<std::pair<std::string, std::vector<std::string>>> strip_unit_prefix(
    std::string_view prefix, std::string_view key, const std::vector<std::string>& value) {
    if (!key.starts_with(prefix)) return std::nullopt;
    // With the prefix "12|", the key "12|Alps" gives "Alps". Only the leading prefix is cut, so a
    // bar inside the route name survives.
    return std::pair{std::string(key.substr(prefix.size())), value};
}

MapsMissingTable read_maps_missing_of_gps(const SettingsStore& settings,
                                          const std::optional<std::string>& unit_id) {
    MapsMissingTable table;
    if (!unit_id) return table;
    const std::string prefix = unit_prefix(*unit_id);
    for (const auto& [key, maps] : read_setting_object(settings, by_gps_key.name)) {
        if (auto entry = strip_unit_prefix(prefix, key, maps)) table.insert(std::move(*entry));
    }
    return table;
}

void take_over_maps_missing_at_import(SettingsStore& settings, MapsMissingTable& table,
                                      const std::optional<std::string>& unit_id,
                                      std::span<const std::string> planner_names) {
    if (!settings.values.contains(setting::maps_missing_at_import.name)) return;
    const MapsMissingTable old =
        read_setting_object(settings, setting::maps_missing_at_import.name);
    // The entries were copied out above, so the key can go before any decision is made; whichever
    // way the function returns below, it does not run again on the same entries.
    remove_setting_and_save(settings, setting::maps_missing_at_import.name);
    if (old.empty()) return;
    const std::string_view ending = old.size() == 1 ? "y" : "ies";
    const auto dropped = [&](std::string_view why) {
        write_log_line(
            fmt::format("maps missing at import: dropped {} entr{} kept before 0.2.19, {}",
                        old.size(), ending, why));
    };
    if (!unit_id) return dropped("as this GPS has no unit ID");
    const std::set<std::string> names(planner_names.begin(), planner_names.end());
    // One route name that the Route Planner lacks is enough to drop all the entries.
    const bool all_held = std::all_of(
        old.begin(), old.end(), [&](const auto& entry) { return names.contains(entry.first); });
    if (!all_held) {
        return dropped(
            "as this GPS's Route Planner does not hold all those routes, so they were about "
            "another GPS");
    }
    std::size_t without_a_map = 0;
    for (const auto& [route, maps] : old) {
        // An entry the table already has for the route is overwritten. The old key is gone by now,
        // so these entries reach the settings again only when the table is written.
        table[route] = maps;
        // An empty list means no map was missing: the entry is taken over but not counted in the
        // log line.
        if (!maps.empty()) ++without_a_map;
    }
    write_log_line(fmt::format(
        "maps missing at import: took over {} entr{} kept before 0.2.19 for this GPS (its Route "
        "Planner holds those routes); {} calculated without a map they were sent with",
        old.size(), ending, without_a_map));
}

std::vector<std::string> keep_maps_not_on_gps(std::span<const std::string> maps,
                                              const std::set<std::string>& on_gps) {
    std::vector<std::string> kept;
    for (const std::string& map : maps) {
        if (!on_gps.contains(core::unicode_lower_case(map))) kept.push_back(map);
    }
    return kept;
}

void note_maps_missing_at_import(MapsMissingTable& table, const SettingsStore& settings,
                                 const std::optional<std::string>& unit_id,
                                 std::span<const std::string> planner_names,
                                 const std::set<std::string>& maps_on_gps) {
    if (!unit_id) return;
    const auto sent_with = read_setting_object(settings, setting::maps_needed_by_gps.name);
    for (const std::string& name : planner_names) {
        // An existing entry is final, even an empty one, so copying a map over later does not
        // alter what was missing at import.
        if (table.contains(name)) continue;
        const auto found =
            sent_with.find(fmt::format("{}|{}", *unit_id, core::route_name_base(name)));
        // A route with no record of its maps gets an empty entry, which settles it too: maps noted
        // for it later are not looked at while the entry stands.
        table[name] = found == sent_with.end() ? std::vector<std::string>()
                                               : keep_maps_not_on_gps(found->second, maps_on_gps);
    }
}

core::JsonValue maps_missing_to_json(const MapsMissingTable& table) {
    core::JsonValue::Object members;
    for (const auto& [route, maps] : table)
        members.emplace_back(route, string_array(maps));
    return core::JsonValue(std::move(members));
}

void write_maps_missing_of_gps(SettingsStore& settings, const MapsMissingTable& table,
                               const std::string& unit_id,
                               std::span<const std::string> planner_names) {
    const std::string prefix = unit_prefix(unit_id);
    // The whole setting is rebuilt, starting from an empty object; an old value that is not an
    // object is simply replaced.
    core::JsonValue all = core::JsonValue::object();
    const auto found = settings.values.find(by_gps_key.name);
    if (const auto* old = found == settings.values.end() ? nullptr : found->second.as_object()) {
        for (const auto& [key, value] : *old) {
            if (!key.starts_with(prefix)) all.set(key, value);
        }
    }
    const std::set<std::string> names(planner_names.begin(), planner_names.end());
    for (const auto& [route, maps] : table) {
        // Entries of routes that have left the Route Planner end here, so a route that comes back
        // is judged afresh. With no planner names, all of this unit's entries go.
        if (names.contains(route)) all.set(prefix + route, string_array(maps));
    }
    store_setting_value_and_save(settings, by_gps_key, std::move(all));
}

RoutePlannerRoute check_route_planner_route(RoutePlannerRoute record, AppModel& model,
                                            std::vector<std::string> missing_maps,
                                            std::size_t other_maps) {
    record.missing_maps = std::move(missing_maps);
    const std::string base = core::route_name_base(record.route.name);
    StraysCache* strays = model.strays.get();
    // Takes the larger of two counts: a route at version 3 with 1 fix on record gives max(1, 3 -
    // 1) = 2. Without a strays cache the version alone decides.
    record.times_corrected = std::max(strays ? strays->route_fix_count(base) : 0,
                                      core::route_name_version(record.route.name) - 1);
    if (!strays) return record;
    std::optional<std::vector<core::Position>> line = strays->stored_line_positions(base);
    if (!line) return record;
    record.check = core::compare_route_with_planned_line(record.route, *line);
    // Moved only after the comparison, which still needs the line.
    record.stored_line = std::move(*line);
    // With a map missing, the check itself stays in the record, but its off-line points are not
    // stored as strays and no map sources are looked up.
    if (!record.missing_maps.empty() || !record.check) return record;

    // The sources are worked out from the stored line, so this has to follow the move above.
    if (other_maps == 0 && record.times_corrected >= 2 &&
        !core::is_route_on_its_line(*record.check)) {
        record.map_sources = core::map_sources_along_line(record.stored_line);
    }
    const std::vector<core::Position>& off_line = record.check->off_line;
    if (!off_line.empty()) {
        // The points are added before the banned ones are asked for, so the answer can take this
        // read into account. This changes the cache shared through the model, not just the record.
        strays->add_stray_points(base, off_line);
        const std::vector<core::Position> banned = strays->banned_points(base);
        for (const core::Position& at : off_line) {
            if (!core::is_near_any(at, banned, near_banned_km)) record.stray_points.push_back(at);
        }
    }
    return record;
}

std::vector<RoutePlannerRoute> build_route_planner_routes(std::span<const core::GpxRoute> routes,
                                                          MapsMissingTable& table, AppModel& model,
                                                          const MapsOnGps& maps) {
    std::vector<std::string> names;
    for (const core::GpxRoute& route : routes)
        names.push_back(route.name);
    // Runs before the loop so that each route has its table entry by then. Without a unit ID it
    // adds nothing, which is why the lookup below falls back to an empty list.
    note_maps_missing_at_import(table, model.settings, model.unit_id, names, maps.names);
    std::vector<RoutePlannerRoute> records;
    records.reserve(routes.size());
    for (std::size_t i = 0; i < routes.size(); ++i) {
        RoutePlannerRoute record;
        // The index keeps keys apart when two routes share a name: "planner-0-Alps" and
        // "planner-1-Alps". It also means a key changes when the route's place in the document
        // does.
        record.key = fmt::format("planner-{}-{}", i, routes[i].name);
        record.route = routes[i];
        record.length_km = core::line_length_km(core::expand_route_line(routes[i]));
        const auto missing = table.find(routes[i].name);
        records.push_back(check_route_planner_route(
            std::move(record), model,
            missing == table.end() ? std::vector<std::string>() : missing->second, maps.others));
    }
    return records;
}

void order_route_planner_routes(std::vector<RoutePlannerRoute>& routes) {
    std::stable_sort(routes.begin(), routes.end(),
                     [](const RoutePlannerRoute& a, const RoutePlannerRoute& b) {
                         return core::compare_names_naturally(a.route.name, b.route.name) < 0;
                     });
}

void mark_replaced_routes(std::vector<RoutePlannerRoute>& routes) {
    for (RoutePlannerRoute& route : routes) {
        // Cleared first, so a mark from an earlier pass does not outlive the newer route it named.
        route.replaced_by.reset();
        std::int64_t newest = 0;
        for (const RoutePlannerRoute& other : routes) {
            if (!core::is_newer_route_version(other.route.name, route.route.name)) continue;
            const std::int64_t version = core::route_name_version(other.route.name);
            // With versions 2 and 3 both newer than this route, 3 wins in either order, as 2 fails
            // against a newest of 3. Among equal versions the later one in the list wins.
            if (version >= newest) {
                newest = version;
                route.replaced_by = other.route.name;
            }
        }
    }
}

}  // namespace tarnwick::app
