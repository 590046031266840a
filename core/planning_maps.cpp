/*
 * Turns the maps to plan on into JSON and back. One reader of a single entry, read_planning_map,
 * serves both ways in: the strict one, where one bad entry fails the whole text, and the one for
 * the store, which goes item by item and keeps beside the list what did not read. Writing likewise
 * goes through serialize_planning_map, and the store's form adds the kept entries back after the
 * maps.
 */
#include "core/planning_maps.hpp"

#include <array>
#include <cassert>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/record_json.hpp"
#include "core/text.hpp"
#include "core/text_utf8.hpp"

namespace tarnwick::core {

using namespace detail;

namespace {

// The position of a field here is the case number in read_planning_map's switch, so the two change
// together. pathBytes alone is marked false, as it is written only for a path that is not UTF-8.
constexpr std::array<FieldSpec, 7> planning_map_fields{{{"id", true},
                                                        {"name", true},
                                                        {"path", true},
                                                        {"bytes", true},
                                                        {"inAppFolder", true},
                                                        {"keepAnswered", true},
                                                        {"pathBytes", false}}};

// On failure the result is false and the error stays in the reader for the caller to take. The map
// may then be half filled, so callers drop it.
bool read_planning_map(JsonReader& reader, PlanningMap& map) {
    const auto match = [](std::string_view key) { return field_for_key(planning_map_fields, key); };
    std::string path_bytes;
    const bool read =
        read_record(reader, "PlanningMap", planning_map_fields, match, [&](std::size_t field) {
            switch (field) {
                case 0:
                    return reader.read_string(map.id);
                case 1:
                    return reader.read_string(map.name);
                case 2:
                    return reader.read_string(map.path);
                case 3:
                    return reader.read_i64(map.bytes);
                case 4:
                    return reader.read_bool(map.in_app_folder);
                case 5:
                    return reader.read_bool(map.keep_answered);
                default:
                    return reader.read_string(path_bytes);
            }
        });
    // The bytes count only while they still give the path shown: a path edited by hand wins.
    if (read && !path_bytes.empty()) {
        // A path ending in the lone byte E9 is stored with that byte replaced in path, and as
        // "%E9" in pathBytes. Unescaping gives the byte back, its lossy text equals path, and the
        // real bytes are used. If path was changed to another name the two differ and the text
        // stands, as it does when the escapes cannot be undone.
        if (auto bytes = unescape_path_bytes(path_bytes); bytes && utf8_lossy(*bytes) == map.path) {
            map.path = std::move(*bytes);
        }
    }
    return read;
}

bool read_planning_map_list(JsonReader& reader, std::vector<PlanningMap>& maps) {
    return read_list(reader, maps, read_planning_map);
}

}  // namespace

std::expected<PlanningMap, JsonError> deserialize_planning_map(JsonReader& reader) {
    return read_one<PlanningMap>(reader, read_planning_map);
}

std::expected<std::vector<PlanningMap>, JsonError> deserialize_planning_maps(JsonReader& reader) {
    return read_one<std::vector<PlanningMap>>(reader, read_planning_map_list);
}

JsonValue serialize_planning_map(const PlanningMap& map) {
    JsonValue value = JsonValue::object();
    value.set("id", map.id);
    value.set("name", map.name);
    value.set("path", utf8_lossy(map.path));
    // Only a path with a UTF-8 fault needs the second member; for a valid one, even with a "%" in
    // it, the text is already exact.
    if (utf8::find_fault(map.path)) {
        value.set("pathBytes", escape_path_bytes(map.path));
    }
    value.set("bytes", map.bytes);
    value.set("inAppFolder", map.in_app_folder);
    value.set("keepAnswered", map.keep_answered);
    return value;
}

namespace {

// A map as maps.json holds it: keys in byte order.
void write_map(JsonWriter& writer, const PlanningMap& map) {
    // The same key order as planning_maps_to_json_text gives, so an entry has one form whichever
    // way the file is written.
    writer.value(order_json_keys(serialize_planning_map(map)));
}

}  // namespace

std::expected<std::vector<PlanningMap>, JsonError> planning_maps_from_json_text(
    std::string_view text) {
    return read_whole_text<std::vector<PlanningMap>>(text, read_planning_map_list);
}

std::string planning_maps_to_json_text(std::span<const PlanningMap> maps) {
    JsonValue::Array elements;
    elements.reserve(maps.size());
    for (const PlanningMap& map : maps)
        elements.push_back(serialize_planning_map(map));
    // An entry holds no real number, so printing cannot fail.
    auto text = print_json(order_json_keys(JsonValue(std::move(elements))), JsonLayout::ItemLines);
    assert(text.has_value());
    return std::move(*text);
}

}  // namespace tarnwick::core

namespace tarnwick::core {

std::expected<PlanningMapsFile, JsonError> planning_maps_leaving_out_from_json_text(
    std::string_view text) {
    PlanningMapsFile file;
    ContainerItems items;
    // Reads the one entry that starts at the given place and returns the offset just past it, or
    // none with the error filled in.
    items.read = [&](TextPlace at, JsonError& error) -> std::optional<std::size_t> {
        JsonReader in(text, at, JsonReader::next_item);
        PlanningMap map;
        // Taken before the entry is read, because note_item_as_stood wants the count as it was
        // then.
        const std::size_t skipped = unknown_members_skipped;
        // Reading the object is not enough: the item must also end there, or the entry counts as
        // unread.
        if (!read_planning_map(in, map) || !in.ends_item()) {
            error = in.take_error();
            return std::nullopt;
        }
        const std::size_t end = in.offset();
        // The size of the list is the index this map is about to get, so the note has to come
        // before the push_back, and before the move empties the map it looks at.
        note_item_as_stood(file.kept, skipped, text.substr(at.offset, end - at.offset), map,
                           file.maps.size(), write_map);
        file.maps.push_back(std::move(map));
        return end;
    };
    JsonShape shape;
    shape.top_record_key = record_keys(planning_map_fields);
    const auto kept = [](PlanningMapsFile& read) -> KeptBytes& { return read.kept; };
    if (read_parsing_once(file, kept, [&](PlanningMapsFile&) {
            return read_top_list(text, items, file.left_out, file.kept, shape);
        })) {
        return file;
    }
    // The item reader only says that it found no list. The strict reader runs over the same text
    // to get an error that tells what is wrong, and the general sentence is for the case where it
    // finds nothing to object to.
    auto whole = planning_maps_from_json_text(text);
    if (!whole) return std::unexpected(whole.error());
    return std::unexpected(JsonError{"no list of maps could be read"});
}

std::string planning_maps_file_to_json_text(const PlanningMapsFile& file) {
    // With no entry noted as it stood, the plain list is printed and the kept items are added to
    // that text. Otherwise the entries are written one by one, each under its index in the list,
    // so that ItemsAsStood can choose between the old text and write_map.
    if (file.kept.as_stood.empty()) {
        return with_kept_items(planning_maps_to_json_text(file.maps), file.left_out, file.kept,
                               true);
    }
    std::string text;
    JsonWriter writer(text, JsonLayout::ItemLines);
    writer.begin_array();
    ItemsAsStood as_stood(file.kept);
    for (std::size_t i = 0; i < file.maps.size(); ++i)
        as_stood.write(writer, i, [&](JsonWriter& out) { write_map(out, file.maps[i]); });
    // The odd entries follow the maps and must go in before the array is closed.
    write_left_out_items(writer, file.left_out);
    writer.end_array();
    return text;
}

}  // namespace tarnwick::core
