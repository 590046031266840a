/*
 * Carries out the page's requests on the list of saved places. A request comes in through
 * places_do, which takes the model lock, and apply_places_request first reads places.json again if
 * it was written behind the model, then picks the operation by its word. Operations that change a
 * place edit the list in memory and then write the whole list through save_places, while ticks,
 * the open place and the panel's flags stay in memory. Places are known by id, and an id that is
 * not in the list changes no place. Two operations reach beyond the panel: ticked places become a
 * stop set on TO SEND, and one place can become a stop of a trip.
 */
#include "app/places/places.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "app/outbox/outbox.hpp"
#include "app/planner/planner.hpp"
#include "app/planner/planner_actions.hpp"
#include "app/planner/routing_jobs.hpp"
#include "app/shell/log.hpp"
#include "app/sync/gps_sync.hpp"
#include "core/distances.hpp"
#include "core/places_store.hpp"
#include "core/trip_store.hpp"
#include "core/xml.hpp"

namespace tarnwick::app {

namespace {

// The name given to the stop set made from the ticked places.
constexpr std::string_view my_places = "My places";
// A place found on the map counts as kept already when one of its name lies closer than this.
constexpr double same_found_place_km = 0.05;

// A position that has been through checked_position, the one function here that fills it from raw
// figures.
struct MapPosition {
    double lat = 0;
    double lon = 0;
};

// Callers must go on with the returned position, not with their own arguments, because the
// longitude may have been wrapped: 190 comes back as -170. None means the position was refused and
// logged, and the caller must stop before it changes anything.
std::optional<MapPosition> checked_position(double lat, double lon) {
    const std::optional<core::Position> at = core::position_on_earth(lat, lon);
    if (!at) {
        log_error(fmt::format(
            "places: the window gave the position {}, {}, which is not on the earth; nothing "
            "changed",
            lat, lon));
        return std::nullopt;
    }
    return MapPosition{at->lat, at->lon};
}

// Looks through the list from the front; null for an unknown id. The pointer goes into the vector,
// so it must not be used after a place is added or removed.
core::Place* find_place(AppModel& model, std::string_view id) {
    auto& places = model.places.places;
    const auto found = std::ranges::find(places, id, &core::Place::id);
    return found == places.end() ? nullptr : &*found;
}

// Rounds down, so 10:20:30.75 becomes 10:20:30. The file's times are in whole seconds, and a place
// in memory must equal the same place read back.
core::UtcTime whole_seconds(core::UtcTime time) {
    return std::chrono::floor<std::chrono::seconds>(time);
}

// Takes a checked position. The note stays empty, and the caller adds the place to the list and
// saves it.
core::Place new_place(std::string name, MapPosition at, std::string_view kind, core::UtcTime now) {
    core::Place place;
    place.id = core::new_random_id();
    place.name = std::move(name);
    place.lat = at.lat;
    place.lon = at.lon;
    place.symbol = std::string(kind);
    place.created = whole_seconds(now);
    return place;
}

// Also reached by a known word, such as "make", whose latitude or longitude did not come along.
void log_unknown_request(std::string_view what) {
    log_error(
        fmt::format("places: the window asked for {}, which the app does not know, or "
                    "without a place on the map",
                    what));
}

}  // namespace

// No category counts as 0, which has no case of its own and so ends at the default like any
// unknown number.
std::string_view place_kind_for_category(std::optional<std::int64_t> category) {
    switch (category.value_or(0)) {
        case 1:
            return "camp";
        case 2:
            return "fuel";
        case 3:
            return "danger";
        case 4:
            return "firstaid";
        case 5:
            return "viewpoint";
        case 6:
            return "food";
        case 7:
            return "summit";
        default:
            return "flag";
    }
}

// The write may itself set a copy of the old file aside, so both records are copied before it and
// compared with the store after it to tell the user of a new copy. They have to be copies: `store`
// is a reference and changes under the write.
void save_places(AppModel& model) {
    core::PlacesStore& store = model.places.store;
    const std::optional<core::SetAside> set_aside = store.set_aside;
    const std::optional<core::SetAside> copy = store.kept.copy;
    // On failure the list is not rolled back; the next save writes the whole list and so takes
    // this change along.
    if (auto written = core::write_places_file(store, model.places.places); !written) {
        set_notice(model, fmt::format("Your places could not be kept: {}", written.error()), true);
        return;
    }
    tell_store_copy_made(model, set_aside, store.set_aside);
    tell_store_copy_made(model, copy, store.kept.copy);
}

// The position is checked before anything else, so a refused one leaves the waiting flag, the open
// place and the last deleted place as they were.
void make_place_at(AppModel& model, double lat, double lon, core::UtcTime now) {
    const std::optional<MapPosition> at = checked_position(lat, lon);
    if (!at) return;
    PlacesPanel& panel = model.places;
    panel.waiting = false;
    core::Place place =
        new_place(core::unique_place_name(panel.places, "New place"), *at, "flag", now);
    // The id is taken here because the place is moved into the list two lines down.
    panel.open_place = place.id;
    // A new place ends the chance to put the deleted one back.
    panel.last_deleted.reset();
    panel.places.push_back(std::move(place));
    save_places(model);
    write_log_line("places: a new place made on the map");
}

// Asking for the open place again closes it. The id is not looked up in the list, and picking ends
// and the fit number rises in either case, on closing as on opening.
void open_place(AppModel& model, std::optional<std::string_view> id) {
    PlacesPanel& panel = model.places;
    if (panel.open_place && id && *panel.open_place == *id) {
        panel.open_place.reset();
    } else {
        panel.open_place = id ? std::optional<std::string>(*id) : std::nullopt;
    }
    panel.picking = false;
    ++model.planner.fit_number;
}

// The text is kept as given, untrimmed, and an empty one clears the note. An unknown id returns
// before the save, so the file is not touched.
void set_place_note(AppModel& model, std::string_view id, std::string_view text) {
    core::Place* place = find_place(model, id);
    if (place == nullptr) return;
    place->note = std::string(text);
    save_places(model);
}

// The position is checked before the place is looked for, and the wrapped figures are the ones
// stored.
void move_place(AppModel& model, std::string_view id, double lat, double lon) {
    const std::optional<MapPosition> at = checked_position(lat, lon);
    if (!at) return;
    const MapPosition to = *at;
    if (core::Place* place = find_place(model, id)) {
        place->lat = to.lat;
        place->lon = to.lon;
        save_places(model);
    }
    write_log_line("places: a place moved");
}

// Turns the tick of one id on or off. The id is not checked against the list and nothing is saved;
// a tick for an unknown id has no effect on what goes to TO SEND, since that walks the places.
void tick_place(AppModel& model, std::string_view id) {
    auto& ticked = model.places.ticked;
    if (const auto found = ticked.find(id); found != ticked.end()) {
        ticked.erase(found);
    } else {
        ticked.emplace(id);
    }
}

// Trims before the test, so a name of white space alone counts as empty. Names are not made unique
// here: two places may end up with the same one.
void rename_place(AppModel& model, std::string_view id, std::string_view text) {
    const std::string_view name = core::trim_white_space(text);
    if (name.empty()) return;
    core::Place* place = find_place(model, id);
    if (place == nullptr) return;
    place->name = std::string(name);
    save_places(model);
}

// Stores whatever symbol text the page sends, without checking it against the known kinds.
void set_place_symbol(AppModel& model, std::string_view id, std::string_view symbol) {
    core::Place* place = find_place(model, id);
    if (place == nullptr) return;
    place->symbol = std::string(symbol);
    save_places(model);
}

void delete_place(AppModel& model, std::string_view id) {
    PlacesPanel& panel = model.places;
    const auto found = std::ranges::find(panel.places, id, &core::Place::id);
    if (found == panel.places.end()) return;
    // Moved out before the erase, which ends the life of the element; the lines below need its id.
    core::Place place = std::move(*found);
    panel.places.erase(found);
    panel.ticked.erase(place.id);
    if (panel.open_place == place.id) panel.open_place.reset();
    // Replaces an earlier deleted place, so only the latest can be put back.
    panel.last_deleted = std::move(place);
    save_places(model);
    write_log_line("places: a place deleted");
}

// The place returns unticked and closed, even if it was ticked or open when it was deleted.
void put_place_back(AppModel& model) {
    PlacesPanel& panel = model.places;
    if (!panel.last_deleted) return;
    panel.places.push_back(std::move(*panel.last_deleted));
    // A moved-from optional still holds a value, so without this reset a second request would add
    // an emptied place.
    panel.last_deleted.reset();
    save_places(model);
}

void tick_all_places(AppModel& model) {
    // Clearing first also drops ticks whose ids are no longer in the list.
    PlacesPanel& panel = model.places;
    panel.ticked.clear();
    for (const core::Place& place : panel.places)
        panel.ticked.insert(place.id);
}

void put_places_on_send_list(AppModel& model) {
    OutboxStopSet set;
    // Walks the places and not the ticks, so the stops follow the order of the list and ticks
    // without a place are passed over.
    for (const core::Place& place : model.places.places) {
        if (model.places.ticked.contains(place.id)) {
            set.stops.push_back(core::place_to_gpx_waypoint(place));
        }
    }
    // Comes before the removal below, so a request with nothing ticked leaves an earlier set in
    // place.
    if (set.stops.empty()) return;
    // The earlier set goes before the new one is added; otherwise each request would leave one
    // more set of the same name.
    remove_my_places_stop_set(model.outbox_stop_sets);
    set.id = take_next_item_id(model);
    set.name = std::string(my_places);
    set.ticked = true;
    // Counted before the set is moved away, for the log line and the notice.
    const std::size_t count = set.stops.size();
    model.outbox_stop_sets.push_back(std::move(set));
    model.tab = Tab::ToSend;
    write_log_line(fmt::format("places: {} put in TO SEND", count));
    set_notice(model,
               count == 1
                   ? std::string("The place is on the list to send, as a saved place.")
                   : fmt::format("{} places are on the list to send, as saved places.", count),
               false);
}

// Unlike a place made by hand, a found one is not opened and does not drop the last deleted place.
// The name is compared and stored exactly as given, spaces included.
void save_found_map_place(AppModel& model, std::string_view name, double lat, double lon,
                          std::optional<std::int64_t> category, core::UtcTime now) {
    const std::optional<MapPosition> at = checked_position(lat, lon);
    if (!at) return;
    read_places_again_if_written_behind(model);
    // Both must match: the same name farther off, or another name at the same spot, is a new
    // place. The distance must be below 0.05 km, so exactly 50 m counts as new.
    const bool kept_already = std::ranges::any_of(model.places.places, [&](const core::Place& p) {
        return p.name == name &&
               core::haversine_km(p.lat, p.lon, at->lat, at->lon) < same_found_place_km;
    });
    if (kept_already) return;
    model.places.places.push_back(
        new_place(std::string(name), *at, place_kind_for_category(category), now));
    save_places(model);
    write_log_line("places: a place of the map saved");
}

void add_place_to_trip(AppModel& model, std::string_view id) {
    const core::Place* place = find_place(model, id);
    if (place == nullptr || model.planner.trips.empty()) return;
    // A copy, because the pointer leads into the model that the next calls change.
    const core::Place chosen = *place;
    model.places.shown = false;
    // The front of the list is the latest changed trip. It must be open before the stop is added.
    open_trip(model, model.planner.trips.front().id);
    add_named_place_to_trip(model, chosen.lat, chosen.lon, chosen.name);
}

void apply_places_request(AppModel& model, const PlacesRequest& request, core::UtcTime now) {
    // A change is made to what places.json holds now.
    read_places_again_if_written_behind(model);
    PlacesPanel& panel = model.places;
    const std::string_view what = request.what;
    // Both figures are needed. Without them "make", "move" and "saveFound" match no branch and end
    // in the log as unknown.
    const bool positioned = request.lat && request.lon;
    if (what == "show") {
        panel.shown = true;
        panel.waiting = false;
        ++model.planner.fit_number;
    } else if (what == "trips") {
        panel.shown = false;
        panel.waiting = false;
        panel.open_place.reset();
        panel.picking = false;
        ++model.planner.fit_number;
    } else if (what == "wait") {
        // Switches waiting on or off and ends picking. "pick" below leaves waiting alone, so both
        // can be on if "pick" comes second.
        panel.waiting = !panel.waiting;
        panel.picking = false;
    } else if (what == "pick") {
        panel.picking = !panel.picking;
    } else if (what == "make" && positioned) {
        make_place_at(model, *request.lat, *request.lon, now);
    } else if (what == "open") {
        // The page's null id arrives as an empty text and is turned back into none here, which
        // closes whatever is open.
        open_place(model,
                   request.id.empty() ? std::nullopt : std::optional<std::string_view>(request.id));
    } else if (what == "note") {
        set_place_note(model, request.id, request.text);
    } else if (what == "move" && positioned) {
        move_place(model, request.id, *request.lat, *request.lon);
    } else if (what == "tick") {
        tick_place(model, request.id);
    } else if (what == "rename") {
        rename_place(model, request.id, request.text);
    } else if (what == "symbol") {
        set_place_symbol(model, request.id, request.text);
    } else if (what == "delete") {
        delete_place(model, request.id);
    } else if (what == "toSend") {
        put_places_on_send_list(model);
    } else if (what == "putBack") {
        put_place_back(model);
    } else if (what == "tickAll") {
        tick_all_places(model);
    } else if (what == "saveFound" && positioned) {
        // The name of a found place travels in `text`, as it has no id yet.
        save_found_map_place(model, request.text, *request.lat, *request.lon, request.category,
                             now);
    } else if (what == "addToTrip") {
        add_place_to_trip(model, request.id);
    } else {
        log_unknown_request(what);
    }
}

void places_do(const std::shared_ptr<App>& app, const PlacesRequest& request) {
    {
        // The inner braces release the lock before start_routing_thread is called.
        ModelLock lock(app->model_lock);
        // The tick of system_clock differs between platforms, so the time is cast to nanoseconds
        // explicitly.
        apply_places_request(app->model, request,
                             std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now()));
    }
    // Re-arms the notice timer and pushes the state itself, and starts a job only when the open
    // trip has stretches without roads.
    start_routing_thread(app);
}

}  // namespace tarnwick::app
