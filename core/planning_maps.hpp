// The maps to plan on as maps.json holds them.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/store_json.hpp"

namespace tarnwick::core {

struct PlanningMap {
    std::string id;
    std::string name;
    // The path's own bytes, which need not be UTF-8. maps.json shows it as text with each sequence
    // that is not UTF-8 replaced, and then keeps the bytes beside it as `pathBytes`, every such
    // byte and every "%" written "%XX", so that the map still opens.
    std::string path;
    std::int64_t bytes = 0;
    bool in_app_folder = false;
    bool keep_answered = false;
    bool operator==(const PlanningMap&) const = default;
};

std::expected<PlanningMap, JsonError> deserialize_planning_map(JsonReader& reader);
std::expected<std::vector<PlanningMap>, JsonError> deserialize_planning_maps(JsonReader& reader);
JsonValue serialize_planning_map(const PlanningMap& map);

// maps.json's whole text, and the list printed one entry a line with every object's keys in byte
// order.
std::expected<std::vector<PlanningMap>, JsonError> planning_maps_from_json_text(
    std::string_view text);
std::string planning_maps_to_json_text(std::span<const PlanningMap> maps);

// maps.json as the store reads it, item by item (core/store_json.hpp): an entry that does not
// read is kept as it stood; a damaged entry of a text that does not parse is not read. Only a text
// whose top is no list is refused.
struct PlanningMapsFile {
    std::vector<PlanningMap> maps;
    std::vector<LeftOutElement> left_out{};
    KeptBytes kept{};
    bool operator==(const PlanningMapsFile&) const = default;
};
std::expected<PlanningMapsFile, JsonError> planning_maps_leaving_out_from_json_text(
    std::string_view text);
// The maps, then the odd entries kept.
std::string planning_maps_file_to_json_text(const PlanningMapsFile& file);

}  // namespace tarnwick::core
