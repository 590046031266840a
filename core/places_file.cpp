/*
 * Reads and writes the JSON text of the places file. Two ways of reading share read_place: the
 * strict one fails as a whole on a place it cannot read, while the lenient one works member by
 * member and sets such places aside in the File. The lenient one also fills `kept`, which
 * serialize_places_file uses together with the places set aside when the file is written again.
 */
#include "core/places_file.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "core/record_json.hpp"

namespace tarnwick::core {

using namespace detail;

namespace {

// A field's position here is its number: match_place_key casts it to PlaceField and read_place
// switches on it, so the table, the enum and the switch must keep one order.
constexpr std::array<FieldSpec, 7> place_fields{{{"id", true},
                                                 {"name", true},
                                                 {"lat", true},
                                                 {"lon", true},
                                                 {"symbol", true},
                                                 {"note", false},
                                                 {"created", true}}};

constexpr std::array<FieldSpec, 2> places_file_fields{{{"version", true}, {"places", true}}};

bool read_place(JsonReader& reader, Place& place) {
    const auto match = [](std::string_view key) {
        const auto field = match_place_key(key);
        return field ? static_cast<std::size_t>(*field) : place_fields.size();
    };
    return read_record(reader, "Place", place_fields, match, [&](std::size_t field) {
        switch (field) {
            case 0:
                return reader.read_string(place.id);
            case 1:
                return reader.read_string(place.name);
            case 2:
                return read_latitude(reader, place.lat);
            case 3:
                return read_longitude(reader, place.lon);
            case 4:
                return reader.read_string(place.symbol);
            case 5:
                return reader.read_string(place.note);
            // Meant for field 6 alone: a field added to the table needs a case of its own, or it
            // would be read as a date-time.
            default:
                return read_date_time(reader, place.created);
        }
    });
}

bool read_places_file_record(JsonReader& reader, File& file) {
    const auto match = [](std::string_view key) { return field_for_key(places_file_fields, key); };
    return read_record(reader, "File", places_file_fields, match, [&](std::size_t field) {
        if (field == 0) return reader.read_u32(file.version);
        return read_list(reader, file.places, read_place);
    });
}

constexpr std::array<std::string_view, 2> places_file_keys{"version", "places"};

// Member by member: a `version` missing, given twice or odd costs nothing, as nothing checks it.
// False when the text holds no list of places.
bool read_places_file_leaving_out(std::string_view text, File& file) {
    bool list_found = false;
    std::unordered_set<std::string> ids;
    // The id is noted only after the place has been read to its end, so a broken place does not
    // block a later good one with the same id. Of good places with ids a, b, a, the third fails;
    // the error is set at its start, which is saved beforehand because the reader has moved on by
    // then.
    const auto read_place_once = [&](JsonReader& in, Place& place) {
        in.peek();
        const std::size_t start = in.offset();
        if (!read_place(in, place) || !in.ends_item()) return false;
        if (ids.insert(place.id).second) return true;
        return in.fail_at(start, fmt::format("the id `{}` is a place's before it", place.id));
    };
    const auto read_member = [&](std::string_view key, TextPlace value, std::size_t,
                                 JsonError& error) -> std::optional<std::size_t> {
        // A `places` that holds no list falls through to the code below, is skipped like an
        // unknown key and leaves list_found as it was.
        if (key == "places" && holds_list_at(text, value.offset, file.kept)) {
            list_found = true;
            return read_list_items<Place>(text, value, file.places, file.left_out, &file.kept,
                                          read_place_once, {}, serialize_place)
                .end;
        }
        JsonReader in(text, value, JsonReader::next_item);
        const bool read =
            key == "version" ? read_version_leniently(in, file.version) : in.skip_value();
        if (!read || !in.ends_item()) {
            error = in.take_error();
            return std::nullopt;
        }
        return in.offset();
    };
    JsonShape shape;
    shape.member = [](std::string_view key) -> std::optional<JsonShape::Member> {
        if (key == "places") return list_of_records(place_fields);
        if (key == "version") return JsonShape::Member{JsonValueKind::Number};
        return std::nullopt;
    };
    // read_top_object has to stay on the left: list_found is set by read_member while it runs.
    return read_top_object(text, read_member, file.kept, shape, places_file_keys) && list_found;
}

}  // namespace

std::optional<PlaceField> match_place_key(std::string_view key) {
    const std::size_t field = field_for_key(place_fields, key);
    if (field == place_fields.size()) return std::nullopt;
    return static_cast<PlaceField>(field);
}

std::expected<Place, JsonError> deserialize_place(JsonReader& reader) {
    return read_one<Place>(reader, read_place);
}

std::expected<File, JsonError> deserialize_places_file(JsonReader& reader) {
    return read_one<File>(reader, read_places_file_record);
}

// The names must stay those of place_fields, or read_place would not find its fields again.
void serialize_place(JsonWriter& writer, const Place& place) {
    writer.begin_object();
    writer.key("id");
    writer.string(place.id);
    writer.key("name");
    writer.string(place.name);
    writer.key("lat");
    writer.real(place.lat);
    writer.key("lon");
    writer.real(place.lon);
    writer.key("symbol");
    writer.string(place.symbol);
    writer.key("note");
    writer.string(place.note);
    writer.key("created");
    write_date_time(writer, place.created);
    writer.end_object();
}

void serialize_places_file(JsonWriter& writer, const File& file) {
    writer.begin_object();
    writer.key("version");
    writer.unsigned_integer(file.version);
    writer.key("places");
    writer.begin_array();
    ItemsAsStood as_stood(file.kept);
    for (std::size_t i = 0; i < file.places.size(); ++i)
        as_stood.write(writer, i, [&](JsonWriter& out) { serialize_place(out, file.places[i]); });
    // Comes before the array ends, so that places set aside by the lenient reading go back into
    // the list, behind the ones that were read.
    write_left_out_items(writer, file.left_out);
    writer.end_array();
    write_repeated_members(writer, file.kept);
    writer.end_object();
}

// Unlike the lenient reading, read_place on its own compares no ids, so a repeated id is no error
// here.
std::expected<File, JsonError> places_file_from_json_text(std::string_view text) {
    return read_whole_text<File>(text, read_places_file_record);
}

std::expected<File, JsonError> places_file_leaving_out_from_json_text(std::string_view text) {
    File file;
    const auto kept = [](File& read) -> KeptBytes& { return read.kept; };
    if (read_parsing_once(file, kept,
                          [&](File& into) { return read_places_file_leaving_out(text, into); })) {
        return file;
    }
    // What the whole file's reader says of it tells the user why it holds no list.
    auto whole = places_file_from_json_text(text);
    if (!whole) return std::unexpected(whole.error());
    // Reached when the strict reader accepts the text after all: its result is not returned, only
    // this fixed error.
    return std::unexpected(JsonError{"no list of places could be read"});
}

std::expected<std::string, JsonError> places_file_to_json_text(const File& file) {
    std::string text;
    JsonWriter writer(text, JsonLayout::ItemLines);
    serialize_places_file(writer, file);
    // Checked once at the end, as the writer holds on to its error; the text written so far is
    // then dropped.
    if (writer.failed()) return std::unexpected(writer.error());
    return text;
}

}  // namespace tarnwick::core
