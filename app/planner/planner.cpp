/*
 * Keeps the planner's state in step with its files: trips, places, maps to plan on and the
 * settings that choose among them. At start, restore_planner_state fills the state, adds installed
 * maps, classifies each map and settles which one to plan on. Later edits of a trip go through
 * apply_trip_change, which reads the file again if it was written elsewhere, changes a copy, saves
 * it and puts it first in the list. Lookups hand out pointers into the model's vectors, so these
 * hold only until a list is replaced or reordered. Whatever could not be read or saved is told to
 * the user as a notice.
 */
#include "app/planner/planner.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/shell/log.hpp"
#include "core/places_store.hpp"
#include "core/planning_maps_store.hpp"
#include "core/text.hpp"
#include "core/trip_store.hpp"

namespace tarnwick::app {

namespace fs = std::filesystem;

namespace {

// Anything but the NT format is worded as locked, so an ordinary map must be ruled out by the
// caller first.
std::string_view map_kind_words(roads::MapKind kind) {
    return kind == roads::MapKind::NtFormat ? "in Garmin's newer NT format" : "a locked Garmin map";
}

// A map with no recorded kind passes as ordinary, so maps have to be classified before the answer
// can exclude one.
bool is_ordinary_or_unknown(const AppModel& model, const core::PlanningMap& map) {
    const auto found = model.planner.map_status.find(map.path);
    return found == model.planner.map_status.end() || found->second == roads::MapKind::Ordinary;
}

// The installed maps that maps.json does not know yet are added and noted as staying where they
// are: Garmin's programs look after them, so the user is never asked to move one.
void add_installed_maps(AppModel& model, std::span<const fs::path> known_paths) {
    const core::PlanningMapsStore store = planning_maps_store(model);
    for (const fs::path& installed : core::list_installed_maps(model.planner.garmin_map_folders)) {
        const fs::path canonical = canonical_or_as_given(installed);
        // Both sides of the comparison must be canonical, or a map reached through a symbolic link
        // would look new and be added again. The caller gets the known paths from
        // list_planning_map_paths, which resolves them in the same way.
        if (std::ranges::find(known_paths, canonical) != known_paths.end()) continue;
        auto added = core::add_planning_map_from_path(store, installed);
        if (!added) {
            write_log_line(fmt::format("planning: the installed map at {} cannot be planned on: {}",
                                       installed.string(), added.error()));
            continue;
        }
        // A failure here does not undo the adding: the map stays in the list, and the loss is just
        // that the app may ask about moving it.
        if (auto noted = core::note_planning_map_stays(store, *added); !noted) {
            log_error(
                fmt::format("planning: could not note that {} stays where it is installed: "
                            "{}; the app may offer to keep it",
                            added->name, noted.error()));
        }
        write_log_line(
            fmt::format("planning: found the map {} at {}", added->name, installed.string()));
    }
}

// The places that did not read stay in places.json, but the user sees fewer than they saved.
void tell_places_left_out(AppModel& model) {
    const core::PlacesStore& store = model.places.store;
    const std::string path = store.path.string();
    // A file set aside has been told of as a whole, so its pieces are not counted in a second
    // notice.
    if (tell_store_set_aside(model, path, store.set_aside, "list of places",
                             "PLACES starts empty")) {
        return;
    }
    StoreLeftOut told{path, {}, " and is left out of PLACES", " and are left out of PLACES"};
    // The damaged pieces of a text that did not parse are most likely places.
    count_left_out_items(told, store.left_out.size(), store.kept, "place", "places");
    told.bytes = left_out_bytes(store.left_out, store.kept);
    tell_store_left_out(model, told);
}

// A trip that did not read, or the parts of one that did not, stay in their files as they are,
// but the user sees less than they planned: told in one notice for all of them, which names the
// first few.
void tell_trips_left_out(AppModel& model, std::span<const core::TripLeftOut> files,
                         std::span<const core::Trip> trips) {
    struct Damaged {
        std::string label;  // in the notice that names several
        std::string text;   // the notice when it is the only one
        std::string path;
    };
    std::vector<Damaged> damaged;
    // The files in the order of their names, as the folder lists them in no order of its own.
    std::vector<const core::TripLeftOut*> by_name;
    for (const core::TripLeftOut& file : files)
        by_name.push_back(&file);
    // Pointers are sorted because the files themselves are const and stay in the caller's order;
    // the labels named in the notice then come out the same on each run.
    std::ranges::sort(by_name, {}, [](const core::TripLeftOut* file) { return file->path; });
    for (const core::TripLeftOut* left_out : by_name) {
        const core::TripLeftOut& file = *left_out;
        const std::string path = file.path.string();
        damaged.push_back(
            {fmt::format("{} (no trip)", core::shown_name(file.path.filename().string())),
             fmt::format("{} held no trip that could be read ({}), so it is left "
                         "out of the trips; the file is left as it is.",
                         path, file.why),
             path});
    }
    bool with_copies = false;
    for (const core::Trip& trip : trips) {
        const core::TripKept& kept = trip.kept;
        std::vector<std::string> parts;
        const auto count = [&](std::size_t n, std::string_view one, std::string_view many) {
            if (n > 0)
                parts.push_back(n == 1 ? fmt::format("1 {}", one) : fmt::format("{} {}", n, many));
        };
        // Damaged parts of a text that did not parse are kept in its copy; the earlier members
        // of a key given again are no loss.
        const bool given_again = core::gave_a_key_again(kept.bytes);
        // Stops and legs are still counted when a key was given again; just the unread remainder
        // is dropped from the count.
        const std::size_t others = given_again ? 0 : kept.bytes.unread;
        count(kept.stops.size(), "stop", "stops");
        count(kept.legs.size(), "leg", "legs");
        count(others, "other item", "other items");
        const auto path = core::trip_file_path(model.planner.trip_store.folder, trip.id);
        // Falls back to the folder when the trip's id gives no file path, so that the notice still
        // points somewhere.
        const std::string shown = path ? path->string() : model.planner.trip_store.folder.string();
        // Nothing of this trip was lost, so it does not enter the list of damaged ones and cannot
        // turn a single notice into the one for several.
        if (parts.empty()) {
            // Read whole: said as every store says it, on its own.
            if (kept.bytes.not_json && kept.bytes.copy && kept.bytes.copy->kept()) {
                const std::string copy = kept.bytes.copy->copy.string();
                tell_in_turn(model,
                             not_json_but_whole_text(given_again ? NotJsonButWhole::key_given_again
                                                                 : NotJsonButWhole::read_whole,
                                                     shown,
                                                     fmt::format("the text as it was read is "
                                                                 "kept whole as {}",
                                                                 copy)),
                             false, copy);
            }
            continue;
        }
        // Counts items, not kinds: one stop gives "is", while one stop and one leg give "1 stop
        // and 1 leg" with "are".
        const bool one = kept.stops.size() + kept.legs.size() + others == 1;
        const std::string what = fmt::format("{}", fmt::join(parts, " and "));
        // A text that did not parse is written over by the trip's next save: what of it was not
        // read lives in its copy, which only a trip whose copy was made is read with.
        const bool copied = kept.bytes.copy && !kept.bytes.copy->copy.empty();
        if (copied) with_copies = true;
        const std::string where =
            copied ? fmt::format("the text as it was read is kept whole as {}",
                                 kept.bytes.copy->copy.string())
                   : fmt::format("{} kept in the file as {}", one ? "it is" : "they are",
                                 one ? "it is" : "they are");
        damaged.push_back(
            {fmt::format("{} ({})", core::shown_name(trip.name), what),
             fmt::format("{} of the trip {} in {} could not be read and {} left out "
                         "of it; {}.",
                         what, core::shown_name(trip.name), shown, one ? "is" : "are", where),
             copied ? kept.bytes.copy->copy.string() : shown});
    }
    // The full text is used for a single damaged trip; with several, just the short labels go into
    // a shared notice.
    if (damaged.size() == 1) {
        tell_in_turn(model, damaged[0].text, true, damaged[0].path);
        return;
    }
    if (damaged.empty()) return;
    constexpr std::size_t named = 3;
    std::vector<std::string> labels;
    // With five damaged trips, three are named and " and 2 more" follows; with exactly three, all
    // are named and nothing follows.
    for (std::size_t i = 0; i < std::min(named, damaged.size()); ++i)
        labels.push_back(damaged[i].label);
    const std::string folder = model.planner.trip_store.folder.string();
    tell_in_turn(
        model,
        fmt::format("{} trips in {} could not be read whole: {}{}; what could not be "
                    "read is left out of the trips and kept in the files as it is{}.",
                    damaged.size(), folder, fmt::join(labels, ", "),
                    damaged.size() > named ? fmt::format(" and {} more", damaged.size() - named)
                                           : std::string(),
                    with_copies ? ", or, where a file is not JSON as it stands, in a copy of it "
                                  "beside it"
                                : ""),
        true, folder);
}

}  // namespace

void tell_places_read(AppModel& model) {
    const core::PlacesStore& store = model.places.store;
    if (store.unreadable) {
        tell_store_unreadable(model, store.path.string(), *store.unreadable, "PLACES starts empty");
    }
    tell_places_left_out(model);
}

// Replaces the held trip in place, so a pointer to the trip stays good, but pointers to its stops
// or legs do not survive the call. An unknown id does nothing.
void read_trip_again_if_written_behind(AppModel& model, std::string_view id) {
    core::Trip* held = find_trip(model, id);
    if (!held) return;
    if (auto again =
            core::read_trip_file_again_if_written_behind(model.planner.trip_store, *held)) {
        *held = std::move(*again);
        const auto& editing = model.planner.editing_stop;
        // The stop open in the editor may be absent from the trip just read; its id would then
        // point to nothing, so the editor is closed.
        if (editing &&
            std::ranges::find(held->stops, *editing, &core::TripStop::id) == held->stops.end()) {
            model.planner.editing_stop.reset();
        }
        tell_stores_written_behind(model);
        // Just this one trip is passed, with no files, so damage in other trips is not told again.
        tell_trips_left_out(model, {}, std::span(held, 1));
        return;
    }
    tell_stores_written_behind(model);
}

void read_open_trip_again_if_written_behind(AppModel& model) {
    if (model.planner.open_trip) read_trip_again_if_written_behind(model, *model.planner.open_trip);
}

void read_places_again_if_written_behind(AppModel& model) {
    auto again = core::read_places_file_again_if_written_behind(model.places.store);
    // An empty result leaves the places in memory as they are and tells nothing.
    if (!again) return;
    model.places.places = std::move(*again);
    tell_stores_written_behind(model);
    tell_places_read(model);
}

void tell_planning_maps_set_aside(AppModel& model) {
    const core::PlanningMapsStore store = planning_maps_store(model);
    const std::optional<core::SetAside> aside = core::take_planning_maps_set_aside(store);
    // A list is written over it only once it is kept in a copy.
    tell_store_set_aside(model, core::planning_maps_file(store).string(), aside, "list of maps",
                         aside && aside->kept()
                             ? "the maps to plan on start again from those installed on this "
                               "computer, with a new list written over it as maps are added"
                             : "the maps to plan on start again from those installed on this "
                               "computer");
}

// Replaces the whole list in the model with what the file gives, even when that is nothing.
// Pointers from find_planning_map or find_plan_map must not be kept across this call.
void reread_planning_maps(AppModel& model) {
    const core::PlanningMapsStore store = planning_maps_store(model);
    core::PlanningMapsRead read = core::read_planning_maps_file(store);
    model.planner.planning_maps = std::move(read.maps);
    tell_planning_maps_set_aside(model);
    if (read.unreadable) {
        tell_store_unreadable(model, core::planning_maps_file(store).string(), *read.unreadable,
                              "there are no maps to plan on");
    }
    StoreLeftOut told{core::planning_maps_file(store).string(),
                      {},
                      " and is left out of the maps to plan on",
                      " and are left out of the maps to plan on"};
    count_left_out_items(told, read.left_out.size(), read.kept, "map", "maps");
    told.bytes = left_out_bytes(read.left_out, read.kept);
    tell_store_left_out(model, told);
}

// The order matters in several places: the folders are set before maps are looked for, the
// settings must already be loaded, and the maps are classified before one is chosen.
void restore_planner_state(AppModel& model, const fs::path& maps_folder,
                           std::span<const fs::path> garmin_map_folders) {
    PlannerState& planner = model.planner;
    planner.maps_folder = maps_folder;
    planner.garmin_map_folders.assign(garmin_map_folders.begin(), garmin_map_folders.end());
    std::vector<core::TripLeftOut> trips_left_out;
    planner.trips = core::list_trip_files(planner.trip_store, &trips_left_out);
    tell_trips_left_out(model, trips_left_out, planner.trips);
    model.places.places = core::read_places_file(model.places.store);
    write_log_line(fmt::format("places: {} read", model.places.places.size()));
    tell_places_read(model);

    // A missing setting or one that is not a boolean counts as not enlarged, as std::get on
    // another type would throw.
    const auto enlarged = model.settings.values.find(setting::plan_enlarged.name);
    planner.enlarged = enlarged != model.settings.values.end() &&
                       std::holds_alternative<bool>(enlarged->second.data) &&
                       std::get<bool>(enlarged->second.data);

    // The first reading supplies the known paths that keep installed maps from being added twice.
    // Adding goes through the store and leaves the model's list alone, so the second reading is
    // needed to bring the new maps in.
    reread_planning_maps(model);
    add_installed_maps(model, list_planning_map_paths(model));
    reread_planning_maps(model);
    for (const core::PlanningMap& map : std::vector(planner.planning_maps)) {
        classify_planning_map(model, map);
    }

    planner.plan_map = read_setting_text(model.settings, setting::plan_map.name);
    const core::PlanningMap* chosen = find_plan_map(model);
    // The saved choice is kept as long as its file exists, even if the map's kind cannot be
    // planned on; that case is just logged further down.
    if (!chosen || !core::planning_map_file_exists(*chosen)) {
        std::optional<core::PlanningMap> first = first_usable_planning_map(model);
        // With no usable map, the first in the list is taken anyway; with an empty list, the
        // setting is cleared.
        if (!first && !planner.planning_maps.empty()) first = planner.planning_maps.front();
        write_plan_map_setting(model, first ? std::optional(first->id) : std::nullopt);
    }
    // Looked up again because the choice may have just been replaced, which makes the earlier
    // pointer out of date.
    if (const core::PlanningMap* map = find_plan_map(model)) {
        const auto kind = planner.map_status.find(map->path);
        if (kind != planner.map_status.end() && kind->second != roads::MapKind::Ordinary) {
            write_log_line(
                fmt::format("planning: the map to plan on, {}, is {}: it cannot be "
                            "planned on, drawn or searched",
                            map->name, map_kind_words(kind->second)));
        }
    }
}

// The id is stored without checking that such a trip exists; find_open_trip then gives null for an
// unknown one. The day goes back to 1 and the stop editor closes, as both belonged to the trip
// open before.
void open_trip(AppModel& model, std::string_view id) {
    model.planner.open_trip = std::string(id);
    model.planner.selected_day = 1;
    model.planner.editing_stop.reset();
    ++model.planner.fit_number;
    model.tab = Tab::Plan;
}

// The selected day is left as it was, since open_trip sets it afresh.
void close_trip(AppModel& model) {
    model.planner.open_trip.reset();
    model.planner.editing_stop.reset();
    model.planner.routing = false;
}

// Only the lower bound is applied here, turning 0 into 1. A number past the last day is stored as
// it is and limited by selected_plan_day when it is read.
void select_plan_day(AppModel& model, std::uint64_t number) {
    model.planner.selected_day = std::max<std::uint64_t>(number, 1);
    model.planner.editing_stop.reset();
    ++model.planner.fit_number;
}

void toggle_plan_enlarged(AppModel& model) {
    model.planner.enlarged = !model.planner.enlarged;
    store_setting_flag_and_save(model.settings, setting::plan_enlarged, model.planner.enlarged);
}

core::Trip clone_trip(const core::Trip& trip) {
    return trip;
}

// Returns nothing on failure: the user gets a notice and the log a line, while the caller carries
// on with the trip in memory, which then differs from the file.
void save_trip(AppModel& model, const core::Trip& trip) {
    if (auto written = core::write_trip_file(model.planner.trip_store, trip); !written) {
        log_error(fmt::format("planning: could not save the trip {}: {}", trip.name,
                              written.error().text));
        set_notice(model, fmt::format("The trip could not be saved: {}", written.error().text),
                   true);
    }
}

// The pointer refers to a place in the trips vector. After apply_trip_change has moved the edited
// trip to the front, the same pointer may show a different trip, so look it up again.
core::Trip* find_trip(AppModel& model, std::string_view id) {
    const auto found = std::ranges::find(model.planner.trips, id, &core::Trip::id);
    return found == model.planner.trips.end() ? nullptr : &*found;
}

const core::Trip* find_trip(const AppModel& model, std::string_view id) {
    const auto found = std::ranges::find(model.planner.trips, id, &core::Trip::id);
    return found == model.planner.trips.end() ? nullptr : &*found;
}

core::Trip* find_open_trip(AppModel& model) {
    return model.planner.open_trip ? find_trip(model, *model.planner.open_trip) : nullptr;
}

const core::Trip* find_open_trip(const AppModel& model) {
    return model.planner.open_trip ? find_trip(model, *model.planner.open_trip) : nullptr;
}

// Limits the stored number to the days that exist without changing the model: with three days, 7
// gives day 3 and 0 gives day 1. The days are planned afresh on each call, so the result is a
// value of its own and no view into the trip.
std::optional<core::TripDay> selected_plan_day(const AppModel& model) {
    const core::Trip* trip = find_open_trip(model);
    if (!trip) return std::nullopt;
    std::vector<core::TripDay> days = core::plan_trip_days(*trip);
    if (days.empty()) return std::nullopt;
    const std::uint64_t chosen = std::min<std::uint64_t>(
        std::max<std::uint64_t>(model.planner.selected_day, 1), days.size());
    return std::move(days[chosen - 1]);
}

core::PlanningMapsStore planning_maps_store(const AppModel& model) {
    return core::PlanningMapsStore{model.planner.maps_folder};
}

// Each path is examined once, and later calls return at the first line. A missing file is recorded
// as ordinary, so the kind alone does not show that a map can be used; planning_map_is_usable
// checks the file as well.
void classify_planning_map(AppModel& model, const core::PlanningMap& map) {
    if (model.planner.map_status.contains(map.path)) return;
    const roads::MapKind kind = core::planning_map_file_exists(map)
                                    ? roads::classify_garmin_map(core::planning_map_path(map))
                                    : roads::MapKind::Ordinary;
    model.planner.map_status.emplace(map.path, kind);
}

bool planning_map_is_usable(const AppModel& model, const core::PlanningMap& map) {
    return core::planning_map_file_exists(map) && is_ordinary_or_unknown(model, map);
}

// Follows the order of the list and returns a copy, which stays valid when the list is read again.
std::optional<core::PlanningMap> first_usable_planning_map(const AppModel& model) {
    for (const core::PlanningMap& map : model.planner.planning_maps) {
        if (planning_map_is_usable(model, map)) return map;
    }
    return std::nullopt;
}

const core::PlanningMap* find_planning_map(const AppModel& model, std::string_view id) {
    const auto& maps = model.planner.planning_maps;
    const auto found = std::ranges::find(maps, id, &core::PlanningMap::id);
    return found == maps.end() ? nullptr : &*found;
}

// Null means either that no map is chosen or that the chosen id is no longer in the list; callers
// treat both as having no map.
const core::PlanningMap* find_plan_map(const AppModel& model) {
    return model.planner.plan_map ? find_planning_map(model, *model.planner.plan_map) : nullptr;
}

// The overload with an error code does not throw; a path that cannot be resolved, such as one
// whose file is gone, comes back unchanged.
fs::path canonical_or_as_given(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    return error ? path : canonical;
}

std::vector<fs::path> list_planning_map_paths(const AppModel& model) {
    std::vector<fs::path> paths;
    paths.reserve(model.planner.planning_maps.size());
    for (const core::PlanningMap& map : model.planner.planning_maps) {
        paths.push_back(canonical_or_as_given(core::planning_map_path(map)));
    }
    return paths;
}

void write_plan_map_setting(AppModel& model, std::optional<std::string> id) {
    // The JSON value is made before the id is moved into the model on the next line, as the id is
    // empty of meaning afterwards. No choice is stored as null.
    core::JsonValue value = id ? core::JsonValue(*id) : core::JsonValue(nullptr);
    model.planner.plan_map = std::move(id);
    store_setting_value_and_save(model.settings, setting::plan_map, std::move(value));
}

// The one path by which a change reaches the open trip: the callback edits a copy, and the steps
// after it tidy the legs, stamp the time, limit the selected day, save and reorder. The callback
// should work on the trip it is given, since the one in the model is overwritten afterwards.
// Without an open trip, or when its id is not found, the callback is not run.
void apply_trip_change(AppModel& model, const std::function<void(core::Trip&)>& change) {
    PlannerState& planner = model.planner;
    if (!planner.open_trip) return;
    // Must come before the copy is taken, so that the change is made to what the file now holds
    // and the save does not write over it with older contents.
    read_open_trip_again_if_written_behind(model);
    const auto place = std::ranges::find(planner.trips, *planner.open_trip, &core::Trip::id);
    if (place == planner.trips.end()) return;
    core::Trip copy = clone_trip(*place);
    change(copy);
    // Runs after the change, as removing or moving stops can leave legs that nothing uses.
    core::drop_unused_trip_legs(copy);
    copy.changed = core::now_to_the_second();
    const std::size_t days = core::plan_trip_days(copy).size();
    // Days are counted on the changed copy. If day 4 was selected and two days remain, day 2
    // becomes selected; a trip with no days gives 1, because the number must not fall to 0.
    planner.selected_day =
        planner.selected_day == 0
            ? 1
            : std::min<std::uint64_t>(planner.selected_day, std::max<std::size_t>(days, 1));
    // Saved before the move below, which empties the copy. The model takes the change even if the
    // save fails.
    save_trip(model, copy);
    *place = std::move(copy);
    // Brings the changed trip to the front and keeps the order of the rest: changing C in A, B, C
    // gives C, A, B.
    std::rotate(planner.trips.begin(), place, place + 1);
}

}  // namespace tarnwick::app
