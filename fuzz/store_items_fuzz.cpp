// One odd item never hides another, whatever is odd in it: takes a good store of each kind (a
// trip's stops and legs, the Lines files among them), damages bytes inside one of its items (any
// bytes, a cut, deep nesting, a control character, a repeated key), and checks that every other
// item reads as it was, that a save writes them all back and reads again the same, and that the
// damaged item's bytes are kept (an odd stop of a trip in its place). In the Lines files, whose
// names point at their points by index, every other item also reads in its own place. A key of a
// store's top object given again is kept the same way. A damage that writes the store's own end
// into an item (closing brackets, then a line break) has its defined reading, as
// `holds_an_end_as_written` says.
//
// The first byte picks the store, the second the item, the third the damage, the next two where
// in the item it goes; the rest are the damage's own bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/shell/settings.hpp"
#include "core/cut_off_store.hpp"
#include "core/history.hpp"
#include "core/lines_store.hpp"
#include "core/places_file.hpp"
#include "core/planning_maps.hpp"
#include "core/store_json.hpp"
#include "core/stored_lines.hpp"
#include "core/trip.hpp"

namespace {

using namespace tarnwick;
using core::JsonLayout;
using core::JsonWriter;

// The damaged text being checked, printed on a failure when STORE_ITEMS_SHOW is set.
std::string shown_text;

[[noreturn]] void fail_store_items(const std::string& what) {
    std::fprintf(stderr, "store_items: %s\n", what.c_str());
    if (std::getenv("STORE_ITEMS_SHOW")) {
        std::fwrite(shown_text.data(), 1, shown_text.size(), stderr);
        std::fputc('\n', stderr);
    }
    std::abort();
}

// What a store's reader made of a text: each item that read, as one text that tells it from
// every other, what it kept of the rest, and the text a save writes.
struct Reading {
    std::vector<std::string> items;
    std::string kept;
    std::string saved;
    std::string top = {};  // the values of the top object that are no items
    // Where items keep their places: each list as its items' texts, an odd one as its bytes.
    std::vector<std::vector<std::string>> places{};
};

using Read = std::function<std::optional<Reading>(std::string_view text)>;

std::string kept_text(const std::vector<core::LeftOutElement>& left_out,
                      const core::KeptBytes& kept) {
    std::string all;
    for (const auto& element : left_out)
        all += element.text + "\x1f";
    return all + "\x1e" + kept.after_close;
}

template <typename Write>
std::string compact(Write write) {
    std::string text;
    JsonWriter writer(text, JsonLayout::Compact);
    write(writer);
    return text;
}

std::optional<Reading> read_places(std::string_view text) {
    auto file = core::places_file_leaving_out_from_json_text(text);
    if (!file) return std::nullopt;
    Reading reading;
    for (const auto& place : file->places)
        reading.items.push_back(compact([&](JsonWriter& w) { core::serialize_place(w, place); }));
    reading.kept = kept_text(file->left_out, file->kept);
    reading.saved = core::places_file_to_json_text(*file).value_or("");
    reading.top = fmt::format("{}", file->version);
    return reading;
}

std::optional<Reading> read_history(std::string_view text) {
    std::vector<std::string_view> texts;
    auto index = core::history_index_and_entry_texts_from_json_text(text, texts);
    if (!index) return std::nullopt;
    Reading reading;
    for (const auto& entry : index->entries) {
        reading.items.push_back(
            compact([&](JsonWriter& w) { core::serialize_history_entry(w, entry); }));
    }
    for (const auto& key : index->seen)
        reading.items.push_back("seen " + key);
    for (const auto& group : index->groups.value_or(std::vector<core::HistoryGroup>{})) {
        reading.items.push_back(
            compact([&](JsonWriter& w) { core::serialize_history_group(w, group); }));
    }
    const auto& left_out = index->left_out;
    std::vector<core::LeftOutElement> all = left_out.entries;
    all.insert(all.end(), left_out.seen.begin(), left_out.seen.end());
    all.insert(all.end(), left_out.groups.begin(), left_out.groups.end());
    reading.kept = kept_text(all, left_out.kept);
    reading.saved = core::history_index_to_json_text(*index).value_or("");
    reading.top = fmt::format("{}", index->version);
    return reading;
}

std::optional<Reading> read_maps(std::string_view text) {
    auto file = core::planning_maps_leaving_out_from_json_text(text);
    if (!file) return std::nullopt;
    Reading reading;
    for (const auto& map : file->maps) {
        reading.items.push_back(
            core::print_json(core::serialize_planning_map(map), JsonLayout::Compact).value());
    }
    reading.kept = kept_text(file->left_out, file->kept);
    reading.saved = core::planning_maps_file_to_json_text(*file);
    return reading;
}

std::optional<Reading> read_cut_off(std::string_view text) {
    auto file = core::cut_off_replacements_from_json_text(text);
    if (!file) return std::nullopt;
    Reading reading;
    for (const auto& entry : file->entries)
        reading.items.push_back(core::cut_off_replacements_to_json_text({&entry, 1}, {}, {}));
    reading.kept = kept_text(file->left_out, file->kept);
    reading.saved =
        core::cut_off_replacements_to_json_text(file->entries, file->left_out, file->kept);
    return reading;
}

// A setting's value with each number as the 64-bit float the settings file holds it as: a whole
// number read (a cut can leave one, `404.0` as `40`) is the same setting written back as `40.0`.
core::JsonValue as_floats(core::JsonValue value) {
    return std::visit(
        [](auto data) -> core::JsonValue {
            using Data = decltype(data);
            if constexpr (std::is_same_v<Data, std::int64_t> ||
                          std::is_same_v<Data, std::uint64_t>) {
                return core::JsonValue(static_cast<double>(data));
            } else if constexpr (std::is_same_v<Data, core::JsonValue::Array>) {
                for (auto& element : data)
                    element = as_floats(std::move(element));
            } else if constexpr (std::is_same_v<Data, core::JsonValue::Object>) {
                for (auto& member : data)
                    member.second = as_floats(std::move(member.second));
            }
            return core::JsonValue(std::move(data));
        },
        std::move(value.data));
}

std::optional<Reading> read_settings(std::string_view text) {
    auto store = app::settings_from_json_text(text);
    if (!store) return std::nullopt;
    Reading reading;
    for (const auto& [key, value] : store->values) {
        reading.items.push_back(
            key + " " + core::print_json(as_floats(value), JsonLayout::Compact).value_or("?"));
    }
    reading.kept = kept_text({}, store->kept);
    reading.saved = app::settings_file_text(*store).value_or("");
    return reading;
}

std::optional<Reading> read_fix_counts(std::string_view text) {
    core::KeptBytes kept;
    auto counts = core::fix_counts_leaving_out_from_json_text(text, kept);
    if (!counts) return std::nullopt;
    Reading reading;
    for (const auto& [name, count] : *counts)
        reading.items.push_back(fmt::format("{} {}", name, count));
    reading.kept = kept_text({}, kept);
    reading.saved = core::fix_counts_to_json_text(*counts, kept);
    return reading;
}

std::string compact_value(const std::expected<core::JsonValue, core::JsonError>& value) {
    return core::print_json(core::order_json_keys(value.value()), JsonLayout::Compact).value();
}

// Each odd stop of a trip is written back in its place: after the nearest stop before it that
// the trip holds, before the stop that follows that one.
void check_kept_stops_in_place(const core::Trip& trip, std::string_view saved) {
    const auto text_of = [&](std::size_t index) {
        return compact_value(core::serialize_trip_stop(trip.stops[index]));
    };
    const std::size_t list = saved.find(R"("stops":[)");
    for (const auto& kept : trip.kept.stops) {
        std::size_t next = 0;
        for (const std::string& id : kept.earlier) {
            const auto found = std::ranges::find(trip.stops, id, &core::TripStop::id);
            if (found != trip.stops.end()) {
                next = static_cast<std::size_t>(found - trip.stops.begin()) + 1;
                break;
            }
        }
        const std::string after = next == 0 ? std::string(R"("stops":[)") : text_of(next - 1);
        const std::size_t from = saved.find(after, next == 0 ? list : 0);
        if (from == std::string_view::npos) continue;
        const std::size_t to = next < trip.stops.size()
                                   ? saved.find(text_of(next), from + after.size())
                                   : saved.size();
        if (to == std::string_view::npos ||
            saved.substr(from + after.size(), to - from - after.size()).find(kept.item.text) ==
                std::string_view::npos) {
            fail_store_items("an odd stop is not written back in its place");
        }
    }
}

template <typename T, typename Text>
void read_in_place(Reading& reading, std::string_view list,
                   const std::vector<core::InPlace<T>>& items, Text text) {
    std::vector<std::string>& places = reading.places.emplace_back();
    for (const core::InPlace<T>& item : items) {
        if (const T* value = std::get_if<T>(&item)) {
            places.push_back(fmt::format("{} {}", list, text(*value)));
            reading.items.push_back(places.back());
        } else {
            places.push_back("odd " + std::get<core::LeftOutElement>(item).text);
            reading.kept += places.back() + "\x1f";
        }
    }
}

std::optional<Reading> read_trip(std::string_view text) {
    auto trip = core::trip_leaving_out_from_json_text(text);
    if (!trip) return std::nullopt;
    Reading reading;
    for (const auto& stop : trip->stops)
        reading.items.push_back("stop " + compact_value(core::serialize_trip_stop(stop)));
    for (const auto* legs : {&trip->legs, &trip->kept.waiting_legs}) {
        for (const auto& leg : *legs)
            reading.items.push_back("leg " + compact_value(core::serialize_trip_leg(leg)));
    }
    std::vector<core::LeftOutElement> left_out = trip->kept.legs;
    for (const auto& stop : trip->kept.stops) {
        left_out.push_back(stop.item);
        left_out.push_back({fmt::format("{}", fmt::join(stop.earlier, "|")), {}});
    }
    reading.kept = kept_text(left_out, trip->kept.bytes);
    reading.saved = core::trip_to_json_text(*trip).value_or("");
    check_kept_stops_in_place(*trip, reading.saved);
    core::Trip top = *trip;
    top.stops.clear();
    top.legs.clear();
    reading.top = compact_value(core::serialize_trip(top));
    return reading;
}

// How a point starts in the file: its latitude as the writer puts it.
std::string point_start(double lat) {
    std::string start = "[";
    core::append_json_real(start, lat);
    return start + ",";
}

std::string point_text(const core::Position& at) {
    return fmt::format("{} {}", at.lat, at.lon);
}

std::optional<Reading> read_stored_line(std::string_view text) {
    auto line = core::parse_stored_line(text);
    if (!line) return std::nullopt;
    Reading reading;
    read_in_place(reading, "point", line->points, point_text);
    read_in_place(
        reading, "named", line->names.value_or(std::vector<core::InPlace<core::Named>>{}),
        [](const core::Named& named) { return fmt::format("{} {}", named.index, named.name); });
    reading.kept += "\x1e" + line->kept.after_close;
    reading.saved = core::stored_line_text(*line).value_or("");
    return reading;
}

std::optional<Reading> read_stored_strays(std::string_view text) {
    auto strays = core::parse_stored_strays(text);
    if (!strays) return std::nullopt;
    Reading reading;
    read_in_place(reading, "stray", strays->points, point_text);
    read_in_place(reading, "banned", strays->banned, point_text);
    reading.kept += "\x1e" + strays->kept.after_close;
    reading.saved = core::stored_strays_text(*strays).value_or("");
    return reading;
}

core::UtcTime at_hour(int hour) {
    return core::parse_rfc3339_date_time(fmt::format("2024-05-01T{:02}:30:00Z", hour)).value();
}

// A good store of each kind, and for each item the text that starts it; for a store whose top
// is an object, one of its members and the same key given again.
struct GoodStore {
    std::string text;
    std::vector<std::string> item_starts;
    Read read;
    std::string top_member = {};
    std::string top_repeat = {};
    // For a store whose items keep their places: each item's list and its index there.
    std::vector<std::pair<std::size_t, std::size_t>> places{};
};

GoodStore good_places() {
    core::File file;
    file.version = 1;
    GoodStore store;
    for (int i = 0; i < 4; ++i) {
        file.places.push_back({fmt::format("P{}", i), fmt::format("Camp {}", i), 48.1 + i, 11.5 - i,
                               "camp", i == 2 ? "a note, with [brackets]" : "", at_hour(i)});
        store.item_starts.push_back(fmt::format("{{\n      \"id\": \"P{}\"", i));
    }
    store.text = core::places_file_to_json_text(file).value();
    store.read = read_places;
    store.top_member = R"("version": 1)";
    store.top_repeat = R"("version": 7531)";
    return store;
}

GoodStore good_history() {
    core::Index index;
    index.version = 1;
    GoodStore store;
    for (int i = 0; i < 3; ++i) {
        core::HistoryEntry entry;
        entry.id = fmt::format("E{}", i);
        entry.file = fmt::format("{}.gpx", i);
        entry.name = fmt::format("Walk \"{}\"", i);
        entry.start = at_hour(10 - i);
        entry.end = at_hour(11 - i);
        entry.kept = entry.end;
        entry.length_km = 1.5 + i;
        entry.points = 3;
        entry.source = "GPS";
        entry.line = {{45.1, 7.1}, {45.2, 7.2 + i}, {45.3, 7.3}};
        if (i == 1) entry.made_from = {"E0"};
        index.entries.push_back(std::move(entry));
        store.item_starts.push_back(fmt::format("{{\"id\":\"E{}\"", i));
    }
    for (int i = 0; i < 3; ++i) {
        index.seen.push_back(fmt::format("K{}|1{}", i, i));
        store.item_starts.push_back(fmt::format("\"K{}|", i));
    }
    index.groups.emplace();
    for (int i = 0; i < 2; ++i) {
        index.groups->push_back({fmt::format("G{}", i), fmt::format("Group {}", i), {"E0", "E2"}});
        store.item_starts.push_back(fmt::format("{{\"id\":\"G{}\"", i));
    }
    store.text = core::history_index_to_json_text(index).value();
    store.read = read_history;
    store.top_member = R"("version":1)";
    store.top_repeat = R"("version":7531)";
    return store;
}

GoodStore good_maps() {
    std::vector<core::PlanningMap> maps;
    GoodStore store;
    for (int i = 0; i < 3; ++i) {
        maps.push_back({fmt::format("M{}", i), fmt::format("Map {}", i),
                        fmt::format("/maps/{}.img", i), 1000 + i, i == 1, false});
        store.item_starts.push_back(fmt::format("{{\n    \"bytes\": {}", 1000 + i));
    }
    store.text = core::planning_maps_to_json_text(maps);
    store.read = read_maps;
    return store;
}

GoodStore good_cut_off() {
    GoodStore store;
    std::string text = "[";
    for (int i = 0; i < 3; ++i) {
        text += fmt::format(
            R"({}{{"gps": {{"name": "GPS {}", "storages": [{{"id": "s", "name": "Internal", )"
            R"("capacityBytes": 100}}]}}, "route": "R{}", "newFiles": ["R{} new.gpx"], )"
            R"("oldFiles": [{{"id": "o{}", "storage": "s", "name": "R{} old.gpx", "size": 5}}]}})",
            i == 0 ? "\n  " : ",\n  ", i, i, i, i, i);
        store.item_starts.push_back(fmt::format("{{\"gps\": {{\"name\": \"GPS {}\"", i));
    }
    store.text = text + "\n]";
    store.read = read_cut_off;
    return store;
}

GoodStore good_settings() {
    GoodStore store;
    store.text =
        "{\n  \"historyOpen\": [\n    \"2024\",\n    \"2024-05\"\n  ],\n  \"panelWidth\": 404.0,\n"
        "  \"planMap\": null,\n  \"storagesByGPS\": {\n    \"1\": {\n      \"Card\": 1.0\n    }\n"
        "  }\n}";
    store.item_starts = {"\"historyOpen\"", "\"panelWidth\"", "\"planMap\"", "\"storagesByGPS\""};
    store.read = read_settings;
    store.top_member = R"("panelWidth": 404.0)";
    store.top_repeat = R"("panelWidth": 300.0)";
    return store;
}

GoodStore good_fix_counts() {
    GoodStore store;
    store.text = R"({"Route 0":1,"Route, 1":2,"Route 2":3})";
    // In the order the counts read: by name, byte for byte.
    store.item_starts = {"\"Route 0\"", "\"Route 2\"", "\"Route, 1\""};
    store.read = read_fix_counts;
    store.top_member = R"("Route 0":1)";
    store.top_repeat = R"("Route 0":5)";
    return store;
}

GoodStore good_trip() {
    core::Trip trip;
    trip.id = "T1";
    trip.name = "Alps";
    trip.first_day = "2024-05-01";
    trip.leave_at = 450;
    trip.changed = at_hour(7);
    GoodStore store;
    for (int i = 0; i < 4; ++i) {
        core::TripStop stop;
        stop.id = fmt::format("S{}", i);
        stop.name = i == 2 ? "Col \"de\" [la], {Croix}" : fmt::format("Stop {}", i);
        stop.lat = 45 + i * 0.5;
        stop.lon = 5 + i * 0.25;
        stop.night = i == 1;
        stop.through = i == 2;
        stop.stay_minutes = 10 * i;
        if (i == 1) stop.leave_at = 480;
        trip.stops.push_back(std::move(stop));
        store.item_starts.push_back(fmt::format(R"({{"id":"S{}")", i));
    }
    for (int i = 0; i < 3; ++i) {
        const core::TripStop& a = trip.stops[i];
        const core::TripStop& b = trip.stops[i + 1];
        core::TripLeg leg;
        leg.from = a.id;
        leg.to = b.id;
        leg.from_at = {a.lat, a.lon};
        leg.to_at = {b.lat, b.lon};
        leg.metres = 1000.0 + i;
        leg.line = {{a.lat, a.lon}, {a.lat + 0.1, b.lon}, {b.lat, b.lon}};
        if (i != 1) {
            leg.seconds = 60.0 * (i + 1);
            leg.map = "Alps, \"west\"";
        }
        trip.legs.push_back(std::move(leg));
        store.item_starts.push_back(fmt::format(R"({{"from":"S{}")", i));
    }
    store.text = core::trip_to_json_text(trip).value();
    store.read = read_trip;
    store.top_member = R"("name":"Alps")";
    store.top_repeat = R"("name":"Alpine pass")";
    return store;
}

GoodStore good_stored_line() {
    core::StoredLine line{"Ride, \"North\"", {}, std::vector<core::InPlace<core::Named>>{}, {}};
    GoodStore store;
    for (int i = 0; i < 4; ++i) {
        line.points.emplace_back(core::Position{45.0 + i * 0.125, 6.0 - i * 0.25});
        store.item_starts.push_back(point_start(45.0 + i * 0.125));
        store.places.push_back({0, static_cast<std::size_t>(i)});
    }
    for (const int i : {0, 2, 3}) {
        line.names->emplace_back(
            core::Named{static_cast<std::uint64_t>(i), fmt::format("Pin [{}], \"{}\"", i, i)});
        store.item_starts.push_back(fmt::format("{{\"index\":{}", i));
        store.places.push_back({1, line.names->size() - 1});
    }
    store.text = core::stored_line_text(line).value();
    store.read = read_stored_line;
    return store;
}

GoodStore good_stored_strays() {
    core::StoredStrays strays{"Ride", {}, {}, {}};
    GoodStore store;
    for (int i = 0; i < 4; ++i) {
        strays.points.emplace_back(core::Position{45.0 + i * 0.125, 6.0 - i * 0.25});
        store.item_starts.push_back(point_start(45.0 + i * 0.125));
        store.places.push_back({0, static_cast<std::size_t>(i)});
    }
    for (int i = 0; i < 2; ++i) {
        strays.banned.emplace_back(core::Position{-46.5 - i, -7.5 - i});
        store.item_starts.push_back(point_start(-46.5 - i));
        store.places.push_back({1, static_cast<std::size_t>(i)});
    }
    store.text = core::stored_strays_text(strays).value();
    store.read = read_stored_strays;
    return store;
}

std::string damaged(std::string_view item, std::uint8_t kind, std::size_t at,
                    std::string_view bytes) {
    std::string out(item);
    at %= item.size();
    switch (kind % 6) {
        case 0:  // any bytes over what stood there
            out.replace(at, std::min(bytes.size(), out.size() - at), bytes);
            break;
        case 1:  // any bytes put in
            out.insert(at, bytes);
            break;
        case 2:  // cut: a string or a value cut off, the item's end gone
            out.resize(std::max<std::size_t>(at, 1));
            out += bytes.substr(0, 1);
            break;
        case 3: {  // nested deeper than the reader goes
            const std::size_t depth = 129 + (bytes.empty() ? 0 : std::uint8_t(bytes[0]));
            const bool closed = bytes.size() < 2 || (bytes[1] & 1);
            const std::size_t colon = out.find(':', at);
            const std::size_t where = colon == std::string::npos ? at : colon + 1;
            out.insert(where, std::string(depth, '[') + "1" +
                                  (closed ? std::string(depth, ']') : std::string()) +
                                  (colon == std::string::npos ? "" : ","));
            break;
        }
        case 4:  // a control character
            out.insert(at, 1, static_cast<char>(bytes.empty() ? 9 : bytes[0] & 0x1f));
            break;
        default: {  // a key given twice
            const std::size_t comma = out.find(',');
            if (out.front() == '{' && out.back() == '}' && comma != std::string::npos) {
                out.insert(out.size() - 1, "," + out.substr(1, comma - 1));
            } else {
                out += ", " + std::string(item);
            }
            break;
        }
    }
    return out;
}

// The runs of the damaged item's bytes between blanks and commas, each of which the saved text
// must hold: the writer puts its own blanks and commas between what it keeps.
bool keeps_runs_of(std::string_view saved, std::string_view item) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= item.size(); ++i) {
        const bool cut = i == item.size() || item[i] == ' ' || item[i] == '\t' || item[i] == '\n' ||
                         item[i] == '\r' || item[i] == ',';
        if (!cut) continue;
        if (i > start && saved.find(item.substr(start, i - start)) == std::string_view::npos) {
            return false;
        }
        start = i + 1;
    }
    return true;
}

// The same, save the closing brackets that stand as the writer puts the end of the store's top
// value, a line break after them (the bytes kept after that end stand on lines of their own): in
// the bytes alone nothing tells them from that end, which the reading may take them for.
bool keeps_runs_but_an_end_of(std::string_view saved, std::string_view item) {
    if (keeps_runs_of(saved, item)) return true;
    for (std::size_t at = item.find('\n'); at != std::string_view::npos;
         at = item.find('\n', at + 1)) {
        std::string without(item);
        for (std::size_t i = at; i > 0 && std::strchr("]} \t\r", without[i - 1]); --i)
            without[i - 1] = ' ';
        if (without != item && keeps_runs_of(saved, without)) return true;
    }
    return false;
}

// Whether damaged bytes hold the end of a store's top value as its writer puts it: closing
// brackets with a line break after them. A save writes what it keeps after that end on lines of
// its own, and those bytes may hold odd items of other lists, so a reading may take the damage
// for that end and what follows for bytes kept after it: the items after the damaged one are then
// not read, but every byte of them is kept and written back (a trip, left without its stops, is
// set aside and its file left as it is) until the file is mended.
bool holds_an_end_as_written(std::string_view odd) {
    for (std::size_t at = odd.find('\n'); at != std::string_view::npos;
         at = odd.find('\n', at + 1)) {
        std::size_t i = at;
        while (i > 0 && std::strchr(" \t\r", odd[i - 1]))
            --i;
        if (i > 0 && (odd[i - 1] == ']' || odd[i - 1] == '}')) return true;
    }
    return false;
}

// A key of the top object given again hides nothing and is kept: every item and the first value
// read as they were, and a save writes the repeat back and reads again the same.
void check_top_repeat(const GoodStore& store, const Reading& good) {
    const std::size_t at = store.text.find(store.top_member);
    if (at == std::string::npos) fail_store_items("the top member is not found");
    std::string text = store.text;
    text.insert(at + store.top_member.size(), ", " + store.top_repeat);
    const auto read = store.read(text);
    if (!read || read->items != good.items || read->top != good.top) {
        fail_store_items("a key given again hides an item or the first value");
    }
    const auto again = store.read(read->saved);
    if (!again || again->items != read->items || again->kept != read->kept ||
        again->saved != read->saved) {
        fail_store_items("a save of a key given again does not read back the same");
    }
    if (!keeps_runs_of(read->saved, store.top_repeat)) {
        fail_store_items("a key given again is not kept");
    }
}

// The items before the damaged one stand at their own indexes, and so do those after it counted
// from the list's end (the damaged bytes may have become more items, or fewer); other lists are
// as they were. Where the damage was taken for the top value's end (`takes_an_end`), only those
// before it.
void check_places(const Reading& good, const Reading& read,
                  std::pair<std::size_t, std::size_t> damaged_place, bool takes_an_end) {
    const auto [damaged_list, index] = damaged_place;
    if (read.places.size() != good.places.size()) fail_store_items("a list is not read");
    for (std::size_t list = 0; list < good.places.size(); ++list) {
        const std::vector<std::string>& was = good.places[list];
        const std::vector<std::string>& is = read.places[list];
        if (takes_an_end && list >= damaged_list) {
            if (list == damaged_list &&
                (is.size() < index || !std::equal(was.begin(), was.begin() + index, is.begin()))) {
                fail_store_items("an item before the damaged one is not in its place");
            }
            continue;
        }
        if (list != damaged_list) {
            if (is != was) fail_store_items("a list without the damaged item is read otherwise");
            continue;
        }
        const std::size_t after = was.size() - index - 1;
        if (is.size() < index + after) fail_store_items("items are missing from the damaged list");
        if (!std::equal(was.begin(), was.begin() + index, is.begin())) {
            fail_store_items("an item before the damaged one is not in its place");
        }
        if (!std::equal(was.end() - after, was.end(), is.end() - after)) {
            fail_store_items("an item after the damaged one is not in its place");
        }
    }
}

// Where the good store's item `index` stands in its text.
std::pair<std::size_t, std::size_t> item_bytes(const GoodStore& store, std::size_t index) {
    const std::size_t begin = store.text.find(store.item_starts[index]);
    if (begin == std::string::npos) fail_store_items("an item's start is not found");
    std::size_t end = core::item_end_by_bytes(store.text, begin);
    while (end > begin && (store.text[end - 1] == ' ' || store.text[end - 1] == '\n'))
        --end;
    return {begin, end};
}

void check(const GoodStore& store, std::uint8_t which, std::uint8_t kind, std::size_t at,
           std::string_view bytes) {
    const auto good = store.read(store.text);
    if (!good || good->items.size() != store.item_starts.size() || good->kept != "\x1e") {
        fail_store_items("the good store does not read whole");
    }
    if (kind % 7 == 6 && !store.top_member.empty()) {
        check_top_repeat(store, *good);
        return;
    }
    const std::size_t index = which % store.item_starts.size();
    const auto [begin, end] = item_bytes(store, index);
    const std::string_view item = std::string_view(store.text).substr(begin, end - begin);
    // The item as the reading names it: the items of the good store in the same order.
    const std::string& own = good->items[index];
    const std::string odd = damaged(item, kind, at, bytes);
    const std::string text = store.text.substr(0, begin) + odd + store.text.substr(end);

    shown_text = "item: " + std::string(item) + "\nodd:  " + odd + "\ntext: " + text;
    const bool takes_an_end = holds_an_end_as_written(odd);
    const auto read = store.read(text);
    if (!read && takes_an_end) return;
    if (!read) fail_store_items("the store is set aside for one odd item");
    shown_text += "\nsaved: " + read->saved + "\nitems: " + fmt::format("{}", read->items) +
                  "\nkept: " + read->kept;
    const std::set<std::string> got(read->items.begin(), read->items.end());
    std::size_t missing = 0;
    for (std::size_t i = 0; i < good->items.size(); ++i) {
        if (i == index || got.contains(good->items[i])) continue;
        if (const auto [from, to] = item_bytes(store, i); takes_an_end && from > begin) {
            // Taken for bytes kept after the top value's end: kept, and so written back.
            if (keeps_runs_of(read->saved, std::string_view(store.text).substr(from, to - from)))
                continue;
        }
        ++missing;
    }
    std::size_t new_items = 0;
    for (const std::string& each : read->items) {
        if (std::ranges::find(good->items, each) == good->items.end()) ++new_items;
    }
    // The damaged item may read as another that takes an item's id or key before it.
    if (missing > new_items) fail_store_items("an item that reads is hidden by the odd one");

    const auto again = store.read(read->saved);
    if (again) {
        shown_text +=
            "\nagain items: " + fmt::format("{}", again->items) + "\nagain kept: " + again->kept;
    }
    if (again && takes_an_end && again->items != read->items) {
        // A save writes the bytes kept after the end it took on lines of their own, where the
        // next read may tell them from that end: it finds more items, never fewer, and a save of
        // that reading comes to rest.
        const std::set<std::string> found(again->items.begin(), again->items.end());
        if (std::ranges::any_of(read->items,
                                [&](const auto& each) { return !found.contains(each); }))
            fail_store_items("a save of a damaged end reads back with fewer items");
        const auto rest = store.read(again->saved);
        if (!rest || rest->items != again->items || rest->kept != again->kept ||
            rest->saved != again->saved) {
            fail_store_items("a save of a damaged end does not come to rest");
        }
        return;
    }
    if (!again || again->items != read->items || again->kept != read->kept) {
        fail_store_items("a save does not read back to the same items and kept bytes");
    }
    if (again->saved != read->saved) fail_store_items("a second save writes other bytes");
    if (!got.contains(own) && new_items == 0 && !keeps_runs_but_an_end_of(read->saved, odd)) {
        fail_store_items("the damaged item's bytes are not kept");
    }
    if (!store.places.empty()) check_places(*good, *read, store.places[index], takes_an_end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    static const std::vector<GoodStore> stores = {
        good_places(),     good_history(), good_maps(),        good_cut_off(),      good_settings(),
        good_fix_counts(), good_trip(),    good_stored_line(), good_stored_strays()};
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 5, size - 5);
    check(stores[data[0] % stores.size()], data[1], data[2],
          static_cast<std::size_t>(data[3]) << 8 | data[4], bytes.substr(0, 4096));
    return 0;
}
