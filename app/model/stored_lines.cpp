#include "app/model/stored_lines.hpp"

#include <array>

#include "core/record_json.hpp"

namespace tarnwick::app {

using core::JsonReader;
using core::detail::field_for_key;
using core::detail::FieldSpec;
using core::detail::read_list;
using core::detail::read_number_list;
using core::detail::read_optional;
using core::detail::read_record;
using core::detail::read_whole_text;

namespace {

constexpr std::array<FieldSpec, 2> named_fields{{{"index", true}, {"name", true}}};
constexpr std::array<FieldSpec, 3> line_fields{
    {{"name", true}, {"points", true}, {"names", false}}};
constexpr std::array<FieldSpec, 3> strays_fields{
    {{"name", true}, {"points", true}, {"banned", false}}};

bool read_points(JsonReader& reader, std::vector<LinePoint>& out) {
    return read_list(reader, out, read_number_list);
}

bool read_named(JsonReader& reader, Named& named) {
    const auto match = [](std::string_view key) { return field_for_key(named_fields, key); };
    return read_record(reader, "Named", named_fields, match, [&](std::size_t field) {
        if (field == 0) return reader.read_u64(named.index);
        return reader.read_string(named.name);
    });
}

bool read_names(JsonReader& reader, std::vector<Named>& out) {
    return read_list(reader, out, read_named);
}

bool read_stored_line(JsonReader& reader, StoredLine& line) {
    const auto match = [](std::string_view key) { return field_for_key(line_fields, key); };
    return read_record(reader, "StoredLine", line_fields, match, [&](std::size_t field) {
        switch (field) {
            case 0:
                return reader.read_string(line.name);
            case 1:
                return read_points(reader, line.points);
            default:
                return read_optional(reader, line.names, read_names);
        }
    });
}

bool read_stored_strays(JsonReader& reader, StoredStrays& strays) {
    const auto match = [](std::string_view key) { return field_for_key(strays_fields, key); };
    return read_record(reader, "StoredStrays", strays_fields, match, [&](std::size_t field) {
        switch (field) {
            case 0:
                return reader.read_string(strays.name);
            case 1:
                return read_points(reader, strays.points);
            default:
                return read_optional(reader, strays.banned, read_points);
        }
    });
}

}  // namespace

std::expected<StoredLine, core::JsonError> parse_stored_line(std::string_view text) {
    return read_whole_text<StoredLine>(text, read_stored_line);
}

std::expected<StoredStrays, core::JsonError> parse_stored_strays(std::string_view text) {
    return read_whole_text<StoredStrays>(text, read_stored_strays);
}

}  // namespace tarnwick::app
