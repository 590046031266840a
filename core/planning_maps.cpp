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

constexpr std::array<FieldSpec, 7> planning_map_fields{{{"id", true},
                                                        {"name", true},
                                                        {"path", true},
                                                        {"bytes", true},
                                                        {"inAppFolder", true},
                                                        {"keepAnswered", true},
                                                        {"pathBytes", false}}};

// The path's bytes as text: each byte of a sequence that is not UTF-8, and each "%", as "%XX".
std::string escape_path_bytes(std::string_view path) {
    std::string escaped;
    for (std::size_t i = 0; i < path.size();) {
        const utf8::Step step = utf8::read(path, i);
        if (step.valid && path[i] != '%') {
            escaped.append(path, i, step.length);
        } else {
            for (std::size_t k = 0; k < step.length; ++k) {
                escaped += fmt::format("%{:02X}", static_cast<unsigned char>(path[i + k]));
            }
        }
        i += step.length;
    }
    return escaped;
}

std::optional<std::string> unescape_path_bytes(std::string_view escaped) {
    std::string path;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '%') {
            path += escaped[i];
            continue;
        }
        if (i + 2 >= escaped.size()) return std::nullopt;
        const int high = hex_digit_value(escaped[i + 1]);
        const int low = hex_digit_value(escaped[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        path += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return path;
}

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
        if (auto bytes = unescape_path_bytes(path_bytes); bytes && utf8_lossy(*bytes) == map.path) {
            map.path = std::move(*bytes);
        }
    }
    return read;
}

bool read_planning_maps(JsonReader& reader, std::vector<PlanningMap>& maps) {
    return read_list(reader, maps, read_planning_map);
}

}  // namespace

std::expected<PlanningMap, JsonError> deserialize_planning_map(JsonReader& reader) {
    return read_one<PlanningMap>(reader, read_planning_map);
}

std::expected<std::vector<PlanningMap>, JsonError> deserialize_planning_maps(JsonReader& reader) {
    return read_one<std::vector<PlanningMap>>(reader, read_planning_maps);
}

JsonValue serialize_planning_map(const PlanningMap& map) {
    JsonValue value = JsonValue::object();
    value.set("id", map.id);
    value.set("name", map.name);
    value.set("path", utf8_lossy(map.path));
    if (utf8::find_fault(map.path)) {
        value.set("pathBytes", escape_path_bytes(map.path));
    }
    value.set("bytes", map.bytes);
    value.set("inAppFolder", map.in_app_folder);
    value.set("keepAnswered", map.keep_answered);
    return value;
}

std::expected<std::vector<PlanningMap>, JsonError> planning_maps_from_json_text(
    std::string_view text) {
    return read_whole_text<std::vector<PlanningMap>>(text, read_planning_maps);
}

std::string planning_maps_to_json_text(std::span<const PlanningMap> maps) {
    JsonValue::Array elements;
    elements.reserve(maps.size());
    for (const PlanningMap& map : maps)
        elements.push_back(serialize_planning_map(map));
    // An entry holds no real number, so printing cannot fail.
    auto text = print_json(order_json_keys(JsonValue(std::move(elements))), JsonLayout::Indented);
    assert(text.has_value());
    return std::move(*text);
}

}  // namespace tarnwick::core
