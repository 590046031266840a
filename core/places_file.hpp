// The saved places as places.json holds them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.hpp"
#include "core/json.hpp"
#include "core/store_json.hpp"

namespace tarnwick::core {

struct Place {
    std::string id;
    std::string name;
    double lat = 0;
    double lon = 0;
    std::string symbol;
    std::string note;
    UtcTime created{};
    bool operator==(const Place&) const = default;
};

// The places file's whole content.
struct File {
    std::uint32_t version = 0;
    std::vector<Place> places;
    // The places the store's reader left out, written back after the others as they stood, and
    // what it kept beside the list or found that did not parse.
    std::vector<LeftOutElement> left_out{};
    KeptBytes kept{};
    bool operator==(const File&) const = default;
};

enum class PlaceField { Id, Name, Lat, Lon, Symbol, Note, Created };

// The field a member key names, byte for byte; none for an extra key.
std::optional<PlaceField> match_place_key(std::string_view key);

std::expected<Place, JsonError> deserialize_place(JsonReader& reader);
std::expected<File, JsonError> deserialize_places_file(JsonReader& reader);
// Direct writing, keys in field order; an error stays in the writer.
void serialize_place(JsonWriter& writer, const Place& place);
void serialize_places_file(JsonWriter& writer, const File& file);

std::expected<File, JsonError> places_file_from_json_text(std::string_view text);
// As the store reads it, item by item (core/store_json.hpp): a place that does not read (a value
// of the wrong kind or out of range, a required key missing, a key given twice, the id of a place
// before it) is left out and kept as it stood, not the whole file, and so is anything odd beside
// the list (`version` missing, given twice or no u32, as nothing checks it); a damaged place of a
// text that does not parse is not read. Only a text whose top is no object, or that holds no list
// of places, is refused.
std::expected<File, JsonError> places_file_leaving_out_from_json_text(std::string_view text);
// Each place on a line of its own.
std::expected<std::string, JsonError> places_file_to_json_text(const File& file);

}  // namespace tarnwick::core
