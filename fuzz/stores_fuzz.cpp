// Feeds the bytes to the readers of every store file and runs what each store does with what it
// read: a trip's day plan, night stops and lines for the GPS; the history's groups and removals;
// the places' texts and waypoints; the maps' paths; the fix counts and the storages of each GPS.
// The first byte picks the format; nothing here may crash, hang or grow without bound.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/gps_storages.hpp"
#include "core/history.hpp"
#include "core/history_changes.hpp"
#include "core/lines_store.hpp"
#include "core/places_store.hpp"
#include "core/planning_maps_store.hpp"
#include "core/trip_plan.hpp"

namespace {

using namespace tarnwick::core;

[[noreturn]] void fail_stores(const char* what) {
    std::fprintf(stderr, "stores: %s\n", what);
    std::abort();
}

void trip(std::string_view text, double limit) {
    auto read = trip_leaving_out_from_json_text(text);
    if (!read) return;
    Trip trip = std::move(*read);
    for (const auto& day : plan_trip_days(trip)) {
        day_from_to_label(day);
        if (auto route = day_route_points(day, day_route_name(day, trip))) {
            if (route->first.points.size() != day.line.size()) fail_stores("route points");
        }
    }
    trip_total_driving_seconds(trip);
    trip_day_date(trip, 2);
    Trip split = trip;
    place_night_stops_by_driving_time(split, limit);
    if (split.stops.size() > trip.stops.size() + 1000) fail_stores("too many nights");
    route_missing_legs(split, nullptr, "");
    if (!stop_pairs_without_leg(split).empty()) fail_stores("a stretch without a leg");
    // What the trip keeps unread goes through the plan untouched and is written back.
    if (split.kept != trip.kept) fail_stores("a trip's kept items changed by the plan");
    if (const auto written = trip_to_json_text(split)) {
        const auto again = trip_leaving_out_from_json_text(*written);
        if (!again || again->kept.stops.size() != split.kept.stops.size() ||
            again->kept.legs != split.kept.legs) {
            fail_stores("a trip's kept items do not read back");
        }
    }
}

void history(std::string_view text) {
    std::vector<std::string_view> written_texts;
    auto read = history_index_and_entry_texts_from_json_text(text, written_texts);
    if (!read) return;
    // What a save writes back reads as leaving out the same items: none is lost or let in.
    if (const auto written = history_index_to_json_text(*read)) {
        std::vector<std::string_view> texts_again;
        const auto again = history_index_and_entry_texts_from_json_text(*written, texts_again);
        if (!again || again->left_out != read->left_out) fail_stores("history left out");
    }
    // A text taken as the writer's own is written back for its entry unchanged: it must be
    // exactly what writing the entry afresh gives.
    for (std::size_t i = 0; i < written_texts.size(); ++i) {
        if (written_texts[i].empty()) continue;
        std::string again;
        JsonWriter writer(again, JsonLayout::Compact);
        serialize_history_entry(writer, read->entries[i]);
        if (writer.failed() || again != written_texts[i])
            fail_stores("an entry's text is not as written");
    }
    // A store whose chosen folder is missing: every change stays in memory.
    HistoryStore store{"/nonexistent/tarnwick-fuzz", std::move(*read), false};
    sorted_history_groups(store.index);
    for (const auto& entry : store.index.entries) {
        if (auto path = history_track_path(store, entry)) {
            if (path->parent_path() != store.folder) fail_stores("a track outside the folder");
        }
        history_entry_average_speed(entry);
    }
    if (auto group = create_history_group(store, "Fuzz")) {
        std::vector<std::string> ids;
        for (const auto& entry : store.index.entries)
            ids.push_back(entry.id);
        add_tracks_to_history_group(store, ids, group->id);
        rename_history_group(store, group->id, "FUZZ");
    }
    std::set<std::string> all;
    for (const auto& entry : store.index.entries)
        all.insert(entry.id);
    remove_tracks_from_history(store, all, [](const std::filesystem::path&) {
        return std::expected<void, std::string>{};
    });
}

void places(std::string_view text) {
    auto read = places_file_leaving_out_from_json_text(text);
    if (!read) return;
    if (const auto written = places_file_to_json_text(*read)) {
        const auto again = places_file_leaving_out_from_json_text(*written);
        if (!again || again->left_out != read->left_out) fail_stores("places left out");
    }
    for (const auto& place : read->places) {
        format_place_position(place);
        place_to_gpx_waypoint(place);
        saved_place_kind_label(place.symbol);
    }
    if (read->places.size() < 50) unique_place_name(read->places, "New place");
}

void maps(std::string_view text) {
    auto read = planning_maps_from_json_text(text);
    if (!read) return;
    for (const auto& map : *read) {
        strip_verbatim_prefix(map.path);
        planning_map_file_name(map);
    }
    (void)planning_maps_to_json_text(*read);
}

void fix_counts(std::string_view text) {
    auto read = fix_counts_from_json_text(text);
    if (!read) return;
    if (fix_counts_from_json_text(fix_counts_to_json_text(*read)) != read)
        fail_stores("fix counts");
}

void storages(std::string_view text) {
    auto read = storage_memory_from_json_text(text);
    if (!read) return;
    if (storage_memory_from_json_text(storage_memory_to_json_text(*read)) != read) {
        fail_stores("storages");
    }
    for (const auto& [unit, known] : *read) {
        note_missing_gps_storages(*read, unit, std::vector<std::string>{"Internal Storage"});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 6) {
        case 0: {
            // A limit from the trailing bytes, so that odd limits are tried too.
            double limit = 8 * 3600;
            if (size >= 9) std::memcpy(&limit, data + size - 8, sizeof limit);
            trip(text, data[0] >= 128 ? limit : 8 * 3600);
            break;
        }
        case 1:
            history(text);
            break;
        case 2:
            places(text);
            break;
        case 3:
            maps(text);
            break;
        case 4:
            fix_counts(text);
            break;
        case 5:
            storages(text);
            break;
    }
    return 0;
}
