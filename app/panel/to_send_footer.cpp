// The footer under TO SEND, declared with the page in to_send_page.hpp.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/outbox/outbox_warnings.hpp"
#include "app/panel/figure_texts.hpp"
#include "app/panel/to_send_page.hpp"
#include "core/text.hpp"
#include "core/track_texts.hpp"

namespace tarnwick::app {

namespace {

using core::JsonValue;

// This and the next constant only fill in sentences shown to the user; nothing in this file holds
// a route or a spacing to them.
constexpr int limited_gps_spacing_km = 250;
constexpr int watch_course_points = 3000;

JsonValue spacing_part(const AppModel& model) {
    JsonValue spacing = JsonValue::object();
    spacing.set("title", "PIN EVERY");
    const double km = model.limits.spacing_km;
    // Casting an infinite or NaN double to an integer is undefined, so such a spacing is sent as
    // 0. A finite one loses its fraction: 12.9 goes out as 12.
    spacing.set("km", std::isfinite(km) ? static_cast<std::int64_t>(km) : std::int64_t{0});
    spacing.set("help", model.device_class == DeviceClass::ListsFiles
                            ? fmt::format("How far apart the pins sit along a track. On this GPS "
                                          "they sit at least {} km apart, and the track to follow "
                                          "goes with each route.",
                                          limited_gps_spacing_km)
                            : std::string("How far apart the pins sit along a track. Closer pins "
                                          "hold the GPS more tightly to your planned line."));
    return spacing;
}

// Needs at least one name, since the first step reads trips.front(); the footer calls it only when
// the list is not empty. The first trip is spelled out in the step and the others follow in the
// tail. One trip leaves the tail empty, and two, A and B, give "Then the same for B."
JsonValue before_part(const std::vector<std::string>& names) {
    std::vector<std::string> trips;
    for (const std::string& name : names)
        trips.push_back(core::shown_name(name));
    std::string tail;
    if (trips.size() == 2) {
        tail = fmt::format(" Then the same for {}.", trips[1]);
    } else if (trips.size() > 2) {
        // Leaves out the first trip, already named in the step, and the last, which comes after
        // "and": A, B, C, D end as "Then the same for B, C and D."
        const std::vector<std::string> middle(trips.begin() + 1, trips.end() - 1);
        tail = fmt::format(" Then the same for {} and {}.", fmt::join(middle, ", "), trips.back());
    }
    // Picks singular or plural for both the title and the second step, so the two agree.
    const bool one = trips.size() == 1;
    JsonValue before = JsonValue::object();
    before.set("title", one ? "BEFORE THIS FIX CAN GO" : "BEFORE THESE FIXES CAN GO");
    before.set("fine",
               "Deleting a file in this app does not remove a trip; the GPS keeps trips in "
               "its own memory.");
    before.set(
        "steps",
        JsonValue::Array{fmt::format("Unplug the GPS. On its screen: Apps → Route Planner → {} → "
                                     "Delete.{}",
                                     trips.front(), tail),
                         fmt::format("Plug it in again. The button below wakes up once {} gone.",
                                     one ? "that trip is" : "those trips are"),
                         "Send, then unplug once more so the GPS imports."});
    return before;
}

// The signal flag is true for the notes that warn about the coming send and false for the one that
// only explains what a watch receives.
JsonValue footer_note(bool signal, std::string text) {
    JsonValue object = JsonValue::object();
    object.set("signal", signal);
    object.set("text", std::move(text));
    return object;
}

// Notes come in a fixed order: routes the GPS would hold twice, maps that will be replaced, maps
// missing for the ticked routes, then the watch explanation. An empty array means there is nothing
// to say; the caller still sets it.
JsonValue::Array footer_notes(const AppModel& model, bool connected, std::size_t ticked_routes) {
    JsonValue::Array notes;
    for (const auto& [route, storage] : find_outbox_routes_also_in_gps_files(model)) {
        notes.push_back(
            footer_note(true, fmt::format("{} is also in a file on the {}. The GPS imports "
                                          "both, so it would have two routes of that name; "
                                          "delete the other one on the GPS tab first.",
                                          core::shown_name(route), core::shown_name(storage))));
    }
    for (const OutboxMap& map : model.outbox_maps) {
        if (!map.ticked) continue;
        const std::optional<GpsMapItem> replaced = find_gps_map_replaced(model, map);
        if (!replaced) continue;
        std::string where;
        // The storage is named only when there are several to tell apart. If the replaced map's
        // storage is not in the list, the text stays empty and the sentence reads on without it.
        if (model.storages.size() > 1) {
            const auto storage =
                std::ranges::find(model.storages, replaced->storage, &StorageSummary::id);
            if (storage != model.storages.end())
                where = fmt::format(" ({})", core::shown_name(storage->name));
        }
        notes.push_back(footer_note(
            true, fmt::format("{} is already on the GPS{}. Sending replaces it: the old one ({}) "
                              "is copied to this computer first, which takes a few minutes more, "
                              "and put back if the new one cannot be sent.",
                              core::shown_name(replaced->name), where,
                              decimal_size_text(replaced->size))));
    }
    // The warning says a map is not on the GPS now, which can only be told while one is connected,
    // and it concerns routes about to go, so it needs at least one ticked.
    if (connected && ticked_routes > 0) {
        const std::vector<std::string> missing = list_missing_outbox_maps(model);
        if (!missing.empty()) {
            notes.push_back(footer_note(
                true, fmt::format("These routes were sent before with {}, which is not on the GPS "
                                  "now; it would calculate them on other roads. Drop the map's "
                                  ".gmapi or .img on the app and send it first.",
                                  fmt::join(missing, ", "))));
        }
    }
    if (model.device_class == DeviceClass::Watch) {
        notes.push_back(
            footer_note(false, fmt::format("This watch gets each route as a course: the line "
                                           "itself, to follow (up to {} points). Maps and "
                                           "stops are not sent to a watch.",
                                           watch_course_points)));
    }
    return notes;
}

// Only a count of exactly 1 takes the singular. Zero would read as a plural, but the callers add a
// part only when its count is above zero.
std::string counted_send_part(std::uint64_t count, std::string_view one, std::string_view several) {
    return count == 1 ? fmt::format("1 {}", one) : fmt::format("{} {}", count, several);
}

// Words the send bar from the state of the link, once it is known that something would be sent. It
// keeps a reference to the joined parts, so that string must outlive the visit; the caller holds
// it in a local.
struct LinkSendTitle {
    bool watch;
    const std::string& parts;
    std::string operator()(const link::Connected&) const {
        return fmt::format("SEND {} TO THE {}", parts, watch ? "WATCH" : "GPS");
    }
    std::string operator()(const link::InUse&) const { return "GPS IS LOCKED: CANNOT SEND"; }
    std::string operator()(const link::Reading&) const { return "READING THE GPS…"; }
    std::string operator()(const link::NotResponding&) const { return "GPS NOT RESPONDING"; }
    std::string operator()(const link::NotIdentified&) const {
        return "UNPLUG THE GPS AND PLUG IT IN AGAIN";
    }
    // Catches the link states without an overload of their own, since a non-template exact match
    // is preferred. A state added to the variant therefore compiles without a change here and asks
    // the user to plug in the GPS.
    std::string operator()(const auto&) const { return "PLUG IN THE GPS TO SEND"; }
};

// The first reason that applies wins: running work, then trips to delete on a connected GPS, then
// an empty or unticked list, and only then the link. So with nothing ticked and no GPS the bar
// speaks of the list, not of the cable.
std::string send_bar_title(const AppModel& model, bool connected, std::size_t ticked_routes,
                           const std::vector<std::string>& trips) {
    if (model.busy) return core::unicode_upper_case(*model.busy) + "…";
    if (connected && trips.size() == 1)
        return fmt::format("FIRST DELETE {} ON THE GPS SCREEN",
                           core::shown_name(core::unicode_upper_case(trips[0])));
    if (connected && trips.size() > 1)
        return fmt::format("FIRST DELETE {} TRIPS ON THE GPS SCREEN", trips.size());
    const bool watch = model.device_class == DeviceClass::Watch;
    std::vector<std::string> parts;
    if (ticked_routes > 0) {
        parts.push_back(watch ? counted_send_part(ticked_routes, "COURSE", "COURSES")
                              : counted_send_part(ticked_routes, "ROUTE", "ROUTES"));
    }
    // Stops have no tick count here: only the new ones that the model reports are named, and a
    // count of zero adds no part.
    if (const std::uint64_t stops = count_new_stops_to_send(model); stops > 0)
        parts.push_back(counted_send_part(stops, "STOP", "STOPS"));
    std::size_t maps = 0;
    std::uint64_t map_bytes = 0;
    for (const OutboxMap& map : model.outbox_maps) {
        if (!map.ticked) continue;
        ++maps;
        constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
        // Adds up to the largest value and stays there instead of wrapping to a small size. The
        // test subtracts, so it cannot itself overflow: at most - 5 with 10 more to add, most - 10
        // is the smaller, and the sum becomes most.
        map_bytes = map_bytes > most - map.bytes ? most : map_bytes + map.bytes;
    }
    if (maps == 1)
        parts.push_back(fmt::format("THE MAP ({} MB)", format_size_megabytes(map_bytes)));
    if (maps > 1)
        parts.push_back(fmt::format("{} MAPS ({} MB)", maps, format_size_megabytes(map_bytes)));
    if (parts.empty()) {
        // Without routes and maps in the list it says there is nothing yet; with some there, but
        // none ticked and no new stops, it says nothing is ticked.
        return model.outbox_routes.empty() && model.outbox_maps.empty() ? "NOTHING TO SEND YET"
                                                                        : "NOTHING TICKED";
    }
    const std::string joined = fmt::format("{}", fmt::join(parts, " + "));
    // Two ticked routes and one new stop join to "2 ROUTES + 1 STOP", which a connected GPS turns
    // into "SEND 2 ROUTES + 1 STOP TO THE GPS". The other link states leave the parts out.
    return std::visit(LinkSendTitle{watch, joined}, model.link);
}

}  // namespace

JsonValue::Array build_destination_options(std::span<const StorageSummary> storages,
                                           std::optional<std::string_view> chosen_id) {
    JsonValue::Array options;
    options.reserve(storages.size());
    for (const StorageSummary& storage : storages) {
        JsonValue args = JsonValue::object();
        args.set("id", storage.id);
        JsonValue option = JsonValue::object();
        // An empty chosen_id equals no id, so without a choice none of the options is active.
        option.set("active", chosen_id == storage.id);
        option.set("args", std::move(args));
        option.set("command", "set_destination");
        // A storage that has no folder for routes or maps is described with the new folder instead
        // of an existing name.
        option.set("help", fmt::format("{} free · routes in {}, maps in {}",
                                       decimal_size_text(storage.free_bytes),
                                       storage.routes_in.value_or("a new GPX folder"),
                                       storage.maps_in.value_or("a new Map folder")));
        option.set("title", core::unicode_upper_case(storage.name));
        options.push_back(std::move(option));
    }
    return options;
}

// The spacing, before and destination keys are left out when they do not apply, while notes and
// bar are always set, so a reader of this object must allow for the first three being absent.
JsonValue build_to_send_footer(const AppModel& model) {
    const bool connected = std::holds_alternative<link::Connected>(model.link);
    const std::size_t ticked_routes = std::ranges::count_if(
        model.outbox_routes, [](const OutboxRoute& route) { return route.ticked; });
    // Fetched once and used for the steps, the enabled flag and the bar title, so the three speak
    // of the same trips.
    const std::vector<std::string> trips = list_trips_to_delete_first(model);

    JsonValue footer = JsonValue::object();
    // A watch gets the line itself rather than pins, so it has no spacing to choose.
    if (model.device_class != DeviceClass::Watch) footer.set("spacing", spacing_part(model));
    if (!trips.empty()) footer.set("before", before_part(trips));
    // With a single storage there is nothing to choose, and without a connection the choice is not
    // offered.
    if (connected && model.storages.size() > 1) {
        const StorageSummary* chosen = find_destination_storage(model);
        JsonValue destination = JsonValue::object();
        destination.set("title", "SEND TO");
        destination.set("options",
                        build_destination_options(
                            model.storages,
                            chosen ? std::optional<std::string_view>(chosen->id) : std::nullopt));
        footer.set("destination", std::move(destination));
    }
    footer.set("notes", footer_notes(model, connected, ticked_routes));

    JsonValue action = JsonValue::object();
    action.set("args", JsonValue::object());
    action.set("command", "send");
    const bool any_ticked_map = std::ranges::any_of(model.outbox_maps, &OutboxMap::ticked);
    JsonValue bar = JsonValue::object();
    bar.set("action", std::move(action));
    // The bar works only when connected, idle and with no trip left to delete, which is the moment
    // the steps above call waking up. One kind of content is enough: no ticked routes and 3 new
    // stops give 3 > 0, and a ticked map alone also does.
    bar.set("enabled", connected && !model.busy && trips.empty() &&
                           (ticked_routes + count_new_stops_to_send(model) > 0 || any_ticked_map));
    bar.set("kind", "send");
    bar.set("title", send_bar_title(model, connected, ticked_routes, trips));
    footer.set("bar", std::move(bar));
    return footer;
}

}  // namespace tarnwick::app
