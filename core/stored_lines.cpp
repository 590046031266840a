#include "core/stored_lines.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "core/record_json.hpp"

namespace tarnwick::core {

using namespace detail;

namespace {

constexpr std::array<FieldSpec, 2> named_fields{{{"index", true}, {"name", true}}};

bool read_point(JsonReader& reader, Position& out) {
    std::vector<double> numbers;
    if (!read_position_numbers(reader, numbers)) return false;
    if (numbers.size() != 2) {
        return fail_invalid_length(reader, numbers.size(), "a latitude and a longitude");
    }
    out = {numbers[0], numbers[1]};
    return true;
}

bool read_named(JsonReader& reader, Named& named) {
    const auto match = [](std::string_view key) { return field_for_key(named_fields, key); };
    return read_record(reader, "Named", named_fields, match, [&](std::size_t field) {
        if (field == 0) return reader.read_u64(named.index);
        return reader.read_string(named.name);
    });
}

// The list whose opening bracket is at `open`, each item in its place (see the header); gives
// where reading goes on. A damaged item of a text that does not parse keeps its place as null,
// which reads as an odd item again: the names after it still point at their points.
template <typename T, typename ReadItem>
std::size_t read_in_place(std::string_view text, TextPlace open, std::vector<InPlace<T>>& out,
                          KeptBytes& kept, ReadItem read_item) {
    out.clear();
    ContainerItems items;
    items.read = [&](TextPlace at, JsonError& error) -> std::optional<std::size_t> {
        JsonReader in(text, at, JsonReader::next_item);
        T item{};
        if (!read_item(in, item) || !in.ends_item()) {
            error = in.take_error();
            return std::nullopt;
        }
        out.emplace_back(std::move(item));
        return in.offset();
    };
    items.odd = [&](LeftOutElement odd) { out.emplace_back(std::move(odd)); };
    items.unread = [&] {
        out.emplace_back(
            LeftOutElement{"null", JsonError{"damaged; kept in the copy of the file"}});
    };
    std::vector<LeftOutElement> unused;
    return read_container(text, open, items, unused, &kept).end;
}

// The list of a side file's points, for the repair of a text that does not parse: each point is
// two numbers.
JsonShape::Member points_list() {
    JsonShape::Member points{JsonValueKind::Array, true};
    points.flat = true;
    return points;
}

// The second list of a side file: the names of a line are records; other lists hold points.
JsonShape::Member second_list(std::string_view key) {
    if (key == "names") return list_of_records(named_fields);
    return points_list();
}

// A side file: `name`, `points`, and a second list under `second_key` that may be null or missing.
template <typename T>
struct SideFile {
    std::string& name;
    std::vector<InPlace<Position>>& points;
    std::optional<std::vector<InPlace<T>>>& second;
    KeptBytes& kept;
    std::optional<ArrayFormRest>& array_form;
};

// Member by member: a member that does not read, or comes again, is kept as it stood.
template <typename T, typename ReadItem>
std::expected<void, JsonError> read_object_form(std::string_view text, std::string_view second_key,
                                                SideFile<T> file, ReadItem read_item) {
    const std::array<std::string_view, 3> keys{"name", "points", second_key};
    bool name_read = false;
    bool points_read = false;
    JsonError name_error{"missing field `name`"};
    JsonError points_error{"missing field `points`"};
    const auto read_member = [&](std::string_view key, TextPlace value, std::size_t,
                                 JsonError& error) -> std::optional<std::size_t> {
        const bool list = holds_list_at(text, value.offset, file.kept);
        if (key == "points" && list) {
            points_read = true;
            return read_in_place(text, value, file.points, file.kept, read_point);
        }
        if (key == second_key && list) {
            return read_in_place(text, value, file.second.emplace(), file.kept, read_item);
        }
        JsonReader in(text, value, JsonReader::next_item);
        if (key == "name") {
            name_read = in.read_string(file.name);
        } else if (key == "points") {
            in.fail_invalid_type("a sequence");
        } else {
            in.read_null();
        }
        if (!in.failed()) in.ends_item();
        if (in.failed()) {
            if (key == "name") name_error = in.error();
            if (key == "points") points_error = in.error();
            error = in.take_error();
            return std::nullopt;
        }
        return in.offset();
    };
    JsonShape shape;
    shape.member = [second_key](std::string_view key) -> std::optional<JsonShape::Member> {
        if (key == "points") return points_list();
        if (key == second_key) return second_list(second_key);
        if (key == "name") return JsonShape::Member{JsonValueKind::String};
        return std::nullopt;
    };
    if (!read_top_object(text, read_member, file.kept, shape, keys)) {
        return std::unexpected(JsonError{});
    }
    if (!name_read) return std::unexpected(name_error);
    if (!points_read) return std::unexpected(points_error);
    return {};
}

// The older form, an array of the values in field order: the name, the points, then the second
// list or null. A third value that is no list, and the values after it, are kept as they stood.
template <typename T, typename ReadItem>
std::expected<void, JsonError> read_array_form(std::string_view text, std::string_view record,
                                               std::string_view second_key, SideFile<T> file,
                                               ReadItem read_item) {
    std::size_t field = 0;
    bool name_read = false;
    bool points_read = false;
    std::optional<JsonError> refused;
    ArrayFormRest& rest = file.array_form.emplace();
    ContainerItems items;
    items.read = [&](TextPlace at, JsonError& error) -> std::optional<std::size_t> {
        const std::size_t index = field++;
        const bool list = holds_list_at(text, at.offset, file.kept);
        if (index == 1 && list) {
            points_read = true;
            return read_in_place(text, at, file.points, file.kept, read_point);
        }
        if (index == 2 && list) {
            return read_in_place(text, at, file.second.emplace(), file.kept, read_item);
        }
        JsonReader in(text, at, JsonReader::next_item);
        if (index == 0) {
            name_read = in.read_string(file.name);
        } else if (index == 1) {
            in.fail_invalid_type("a sequence");
        } else if (in.skip_value() && in.ends_item()) {
            std::string value = compact_json_text(text.substr(at.offset, in.offset() - at.offset));
            if (index == 2) {
                rest.third = std::move(value);
            } else {
                rest.after.push_back(std::move(value));
            }
        }
        if (!in.failed()) in.ends_item();
        if (in.failed()) {
            if (index < 2 && !refused) refused = in.error();
            error = in.take_error();
            return std::nullopt;
        }
        return in.offset();
    };
    items.odd = [&](LeftOutElement) {};
    items.unread = [&] { ++field; };
    // The first item is the name, the second the points, the third the second list.
    JsonShape shape;
    shape.element = [second_key](std::size_t index) -> std::optional<JsonShape::Member> {
        if (index == 1) return points_list();
        if (index == 2) return second_list(second_key);
        return std::nullopt;
    };
    std::vector<LeftOutElement> unused;
    if (!read_top_list(text, items, unused, file.kept, shape)) {
        JsonReader reader(text);
        reader.fail_invalid_type(fmt::format("struct {}", record));
        return std::unexpected(reader.take_error());
    }
    if (name_read && points_read) return {};
    if (refused) return std::unexpected(std::move(*refused));
    return std::unexpected(
        JsonError{fmt::format("invalid length {}, expected struct {} with 3 elements",
                              std::min<std::size_t>(field, 2), record)});
}

template <typename T, typename ReadItem>
std::expected<void, JsonError> read_side_file(std::string_view text, std::string_view record,
                                              std::string_view second_key, SideFile<T> file,
                                              ReadItem read_item) {
    const std::size_t top = skip_json_blanks(text, json_text_start(text));
    if (top < text.size() && text[top] == '{') {
        return read_object_form(text, second_key, file, read_item);
    }
    return read_array_form(text, record, second_key, file, read_item);
}

void write_point(JsonWriter& writer, const Position& at) {
    writer.real_pair(at.lat, at.lon);
}

void write_named(JsonWriter& writer, const Named& named) {
    writer.begin_object();
    writer.key("index");
    writer.unsigned_integer(named.index);
    writer.key("name");
    writer.string(named.name);
    writer.end_object();
}

template <typename T, typename WriteItem>
void write_in_place(JsonWriter& writer, std::string_view key, const std::vector<InPlace<T>>& items,
                    WriteItem write_item) {
    if (!key.empty()) writer.key(key);
    writer.begin_array();
    for (const InPlace<T>& item : items) {
        if (const T* value = std::get_if<T>(&item)) {
            write_item(writer, *value);
        } else {
            writer.compact_text(std::get<LeftOutElement>(item).text);
        }
    }
    writer.end_array();
}

// `write_second` writes the second list under its key (none: as an array's value) and answers
// whether it wrote one.
template <typename Write>
std::expected<std::string, JsonError> side_file_text(std::string_view name,
                                                     const std::vector<InPlace<Position>>& points,
                                                     const KeptBytes& kept,
                                                     const std::optional<ArrayFormRest>& array_form,
                                                     std::string_view second_key,
                                                     Write write_second) {
    std::string text;
    JsonWriter writer(text, JsonLayout::ItemLines);
    if (array_form) {
        // In the form it was read: the name, the points, the second list or the third value as it
        // stood, and the values after it.
        writer.begin_array();
        writer.string(name);
        write_in_place(writer, "", points, write_point);
        const bool wrote = write_second(writer, "");
        if (array_form->third && (!wrote || *array_form->third != "null")) {
            writer.compact_text(*array_form->third);
        }
        for (const std::string& value : array_form->after)
            writer.compact_text(value);
        writer.end_array();
    } else {
        writer.begin_object();
        writer.key("name");
        writer.string(name);
        write_in_place(writer, "points", points, write_point);
        write_second(writer, second_key);
        write_repeated_members(writer, kept);
        writer.end_object();
    }
    if (writer.failed()) return std::unexpected(writer.error());
    return text;
}

// A side file's record read from its whole text by `read`, a text that parses parsed once
// (read_parsing_once).
template <typename Record, typename Read>
std::expected<Record, JsonError> read_record_once(const Read& read) {
    Record record;
    const auto kept = [](Record& of) -> KeptBytes& { return of.kept; };
    auto read_whole = read_parsing_once(record, kept, read);
    if (!read_whole) return std::unexpected(std::move(read_whole.error()));
    return record;
}

}  // namespace

std::expected<StoredLine, JsonError> parse_stored_line(std::string_view text) {
    return read_record_once<StoredLine>([&](StoredLine& line) {
        return read_side_file(
            text, "StoredLine", "names",
            SideFile<Named>{line.name, line.points, line.names, line.kept, line.array_form},
            read_named);
    });
}

std::expected<StoredStrays, JsonError> parse_stored_strays(std::string_view text) {
    return read_record_once<StoredStrays>([&](StoredStrays& strays) {
        std::optional<std::vector<InPlace<Position>>> banned;
        auto read = read_side_file(
            text, "StoredStrays", "banned",
            SideFile<Position>{strays.name, strays.points, banned, strays.kept, strays.array_form},
            read_point);
        if (banned) strays.banned = std::move(*banned);
        return read;
    });
}

template <typename T>
bool holds_unread_items(const std::vector<InPlace<T>>& items) {
    return std::ranges::any_of(
        items, [](const InPlace<T>& item) { return std::holds_alternative<LeftOutElement>(item); });
}

bool holds_unread(const StoredLine& line) {
    return !line.kept.empty() || line.kept.not_json || holds_unread_items(line.points) ||
           (line.names && holds_unread_items(*line.names));
}

bool holds_unread(const StoredStrays& strays) {
    return !strays.kept.empty() || strays.kept.not_json || holds_unread_items(strays.points) ||
           holds_unread_items(strays.banned);
}

std::expected<std::string, JsonError> stored_line_text(const StoredLine& line) {
    return side_file_text(line.name, line.points, line.kept, line.array_form, "names",
                          [&](JsonWriter& writer, std::string_view key) {
                              if (!line.names) return false;
                              write_in_place(writer, key, *line.names, write_named);
                              return true;
                          });
}

std::expected<std::string, JsonError> stored_strays_text(const StoredStrays& strays) {
    return side_file_text(
        strays.name, strays.points, strays.kept, strays.array_form, "banned",
        [&](JsonWriter& writer, std::string_view key) {
            // An array that held nothing after the points is written back so while none is banned.
            const bool none_after =
                strays.array_form && !strays.array_form->third && strays.array_form->after.empty();
            if (key.empty() && strays.banned.empty() && (strays.array_form->third || none_after)) {
                return false;
            }
            write_in_place(writer, key, strays.banned, write_point);
            return true;
        });
}

}  // namespace tarnwick::core
