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

using GoesOn = std::function<bool(std::size_t after, bool again)>;

bool is_closing_bracket(char c) {
    return c == ']' || c == '}';
}

// Whether the closing bracket at `close`, right after an item that read, is a stray byte of that
// item rather than the end of its list, which it does not end as the file goes on: the list goes
// on after it, with an item that reads or with a closing bracket further on that ends it.
template <typename ReadsAt>
bool list_goes_on_past(std::string_view text, std::size_t close, const GoesOn& goes_on,
                       ReadsAt reads_at) {
    if (goes_on(close + 1, false)) return false;
    for (std::size_t at = close; at < text.size() && is_closing_bracket(text[at]);
         at = skip_json_blanks(text, at + 1)) {
        if (at != close && goes_on(at + 1, true)) return true;
        const std::size_t next = skip_json_blanks(text, at + 1);
        if (next < text.size() && text[next] == ',' && reads_at(skip_json_blanks(text, next + 1))) {
            return true;
        }
    }
    return false;
}

// How the file goes on after a list: after its closing bracket (see ContainerItems::goes_on), and,
// where one is given, whether an item that read is followed by what follows the list's end: the
// item then took the list's closing bracket as its own.
struct AfterList {
    GoesOn after_bracket;
    std::function<bool(std::size_t after)> after_item = {};
};

// The list whose opening bracket is at `open`, each item in its place (see the header); gives
// where reading goes on.
template <typename T, typename ReadItem>
std::size_t read_in_place(std::string_view text, std::size_t open, std::vector<InPlace<T>>& out,
                          KeptBytes& kept, ReadItem read_item, const AfterList& after_list) {
    const GoesOn& goes_on = after_list.after_bracket;
    // The reader hands over an odd item once the item after it has read: each is put in its
    // place by where it starts.
    std::vector<std::pair<std::size_t, InPlace<T>>> found;
    const auto reads_at = [&](std::size_t at) {
        JsonReader in(text, TextPlace{at, 1, 0}, JsonReader::next_item);
        T item{};
        return at < text.size() && read_item(in, item) && in.ends_item();
    };
    // The list ends at a closing bracket that the file goes on after as it should, or after an
    // item that took that bracket: an item beyond (one of the next list, say, where a fault cut
    // this one wrongly) is no item of this list, however well it reads, and the list does not end
    // at a bracket beyond. The bracket is looked for once over the bytes since the last item read.
    std::size_t last_read = open + 1;
    std::size_t looked_to = open + 1;
    std::optional<std::size_t> bracket;
    std::optional<std::size_t> ended_by_item;
    const auto beyond_the_end = [&](std::size_t at) {
        if (ended_by_item) return at >= *ended_by_item;
        if (bracket && *bracket < last_read) bracket.reset();
        for (looked_to = std::max(looked_to, last_read); !bracket && looked_to < at; ++looked_to) {
            if (text[looked_to] == ']' && goes_on(looked_to + 1, true)) bracket = looked_to;
        }
        return bracket && at > *bracket;
    };
    ContainerItems items;
    items.read = [&](TextPlace at, JsonError& error) -> std::optional<std::size_t> {
        JsonReader in(text, at, JsonReader::next_item);
        T item{};
        if (beyond_the_end(at.offset)) {
            in.fail_at(at.offset, "an item after the end of its list");
        } else if (read_item(in, item) && in.ends_item()) {
            // An item that is itself a list may be followed by a stray closing bracket of its own.
            const std::size_t after = skip_json_blanks(text, in.offset());
            if (after < text.size() && is_closing_bracket(text[after]) &&
                list_goes_on_past(text, after, items.goes_on, reads_at)) {
                in.fail_at(after, "a closing bracket within the list");
            }
        }
        if (in.failed()) {
            error = in.take_error();
            return std::nullopt;
        }
        found.emplace_back(at.offset, std::move(item));
        last_read = in.offset();
        if (after_list.after_item && after_list.after_item(last_read)) ended_by_item = last_read;
        return in.offset();
    };
    items.goes_on = [&](std::size_t after, bool again) {
        return !beyond_the_end(after - 1) && goes_on(after, again);
    };
    // The lists of a strays file hold items of one kind: an item of the next list, cut wrongly by
    // a fault of its own, would read as one of this list's.
    items.items_show_a_wrong_close = false;
    items.odd = [&](std::size_t begin, std::size_t end, JsonError error) {
        if (ended_by_item && begin >= *ended_by_item) return;
        const std::string_view bytes = text.substr(begin, end - begin);
        if (end == text.size() && !delimits_itself(bytes)) {
            kept.add(bytes);
        } else {
            found.emplace_back(begin, LeftOutElement{std::string(bytes), std::move(error)});
        }
    };
    std::vector<LeftOutElement> unused;
    const ContainerRead read = read_container(text, open, items, unused, &kept);
    std::ranges::stable_sort(found, std::less{}, [](const auto& item) { return item.first; });
    out.clear();
    out.reserve(found.size());
    for (auto& item : found)
        out.push_back(std::move(item.second));
    return ended_by_item.value_or(read.end);
}

// A side file: `name`, `points`, and a second list under `second_key` that may be null or missing.
template <typename T>
struct SideFile {
    std::string& name;
    std::vector<InPlace<Position>>& points;
    std::optional<std::vector<InPlace<T>>>& second;
    KeptBytes& kept;
};

// Whether the object's members from `pos` (a comma before each, then the closing brace) give
// none of `keys` again: none that `seen` holds (bits by index in `keys`) and none twice. The writer
// gives each key once, so a key given again after a list's closing bracket shows that bracket to
// be a copy of the file's own structure within an item. Members that cannot be walked (a fault
// further on) hold nothing against it.
bool gives_no_key_again(std::string_view text, std::size_t pos,
                        std::span<const std::string_view> keys, std::uint32_t seen) {
    for (pos = skip_json_blanks(text, pos); pos < text.size() && text[pos] == ',';) {
        JsonReader key_reader(text, TextPlace{skip_json_blanks(text, pos + 1), 1, 0},
                              JsonReader::next_item);
        std::string key;
        if (!key_reader.read_string(key)) return true;
        const std::size_t colon = skip_json_blanks(text, key_reader.offset());
        if (colon == text.size() || text[colon] != ':') return true;
        JsonReader value(text, TextPlace{skip_json_blanks(text, colon + 1), 1, 0},
                         JsonReader::next_item);
        if (!value.skip_value()) return true;
        if (const auto found = std::ranges::find(keys, key); found != keys.end()) {
            const std::uint32_t bit = 1u << (found - keys.begin());
            if (seen & bit) return false;
            seen |= bit;
        }
        pos = skip_json_blanks(text, value.offset());
    }
    return true;
}

// After a list of a side file: the object's next member or its end (goes_on_in_top_object), with
// no key given again (`seen`: the keys read so far, this list's among them).
bool goes_on_in_side_file(std::string_view text, std::size_t after, bool again,
                          std::span<const std::string_view> keys, std::uint32_t seen) {
    return goes_on_in_top_object(text, after, again, keys) &&
           gives_no_key_again(text, after, keys, seen);
}

// Member by member: a member that does not read, or comes again, is kept as its bytes stood.
template <typename T, typename ReadItem>
std::expected<void, JsonError> read_object_form(std::string_view text, std::string_view second_key,
                                                SideFile<T> file, ReadItem read_item) {
    const std::array<std::string_view, 3> keys{"name", "points", second_key};
    bool name_read = false;
    bool points_read = false;
    bool second_read = false;
    JsonError name_error{"missing field `name`"};
    JsonError points_error{"missing field `points`"};
    std::uint32_t seen = 0;
    const AfterList after_list{
        [&](std::size_t after, bool again) {
            return goes_on_in_side_file(text, after, again, keys, seen);
        },
        [&](std::size_t after) { return goes_on_in_side_file(text, after, true, keys, seen); }};
    const auto read_member = [&](std::string_view key, TextPlace value, std::size_t member,
                                 JsonError& error) -> std::optional<std::size_t> {
        if (const auto found = std::ranges::find(keys, key); found != keys.end())
            seen |= 1u << (found - keys.begin());
        const bool list = value.offset < text.size() && text[value.offset] == '[';
        if (key == "points" && !points_read && list) {
            points_read = true;
            return read_in_place(text, value.offset, file.points, file.kept, read_point,
                                 after_list);
        }
        if (key == second_key && !second_read && list) {
            second_read = true;
            return read_in_place(text, value.offset, file.second.emplace(), file.kept, read_item,
                                 after_list);
        }
        const std::size_t end = item_end_by_bytes(text, member);
        JsonReader in(text, value, end);
        const auto field = std::ranges::find(keys, key);
        if (field == keys.end()) {
            in.skip_value();
        } else if ((key == "name" && name_read) || (key == "points" && points_read) ||
                   (key == second_key && second_read)) {
            in.fail_at(value.offset, fmt::format("duplicate field `{}`", key));
        } else if (key == "name") {
            name_read = in.read_string(file.name);
        } else if (key == "points") {
            in.fail_invalid_type("a sequence");
        } else {
            second_read = in.read_null();
        }
        if (!in.failed()) in.ends_item();
        if (in.failed()) {
            if (key == "name" && !name_read) name_error = in.error();
            if (key == "points" && !points_read) points_error = in.error();
            error = in.take_error();
            return std::nullopt;
        }
        return end;
    };
    if (!read_top_object(text, read_member, file.kept)) return std::unexpected(JsonError{});
    if (!name_read) return std::unexpected(name_error);
    if (!points_read) return std::unexpected(points_error);
    return {};
}

// Field by field, each list item by item. Only `name` and the list of `points` must read, as in
// the object form: what follows them that does not read as the record's last value and its end (a
// value of the wrong kind, values past the last field, bytes after the closing bracket) is kept
// as its bytes stood.
template <typename T, typename ReadItem>
std::expected<void, JsonError> read_array_form(std::string_view text, std::string_view record,
                                               SideFile<T> file, ReadItem read_item) {
    JsonReader reader(text);
    const AfterList after_list{[text](std::size_t after, bool again) {
        const std::size_t pos = skip_json_blanks(text, after);
        return !again || pos == text.size() || text[pos] == ',' || text[pos] == ']';
    }};
    // After the points: the record's end (and the text's), or the second list (whose items are
    // objects or lists) or null; a comma and a point go on in the points.
    const AfterList after_points{[text](std::size_t after, bool again) {
        std::size_t pos = skip_json_blanks(text, after);
        if (!again || pos == text.size()) return true;
        if (text[pos] == ']') return ends_the_text(text, pos + 1, again);
        if (text[pos] != ',') return false;
        pos = skip_json_blanks(text, pos + 1);
        if (text.substr(pos, 4) == "null") return true;
        if (pos == text.size() || text[pos] != '[') return false;
        pos = skip_json_blanks(text, pos + 1);
        return pos == text.size() || text[pos] == '{' || text[pos] == '[' || text[pos] == ']';
    }};
    const auto read_list = [&](auto& out, auto read, const AfterList& after) {
        if (reader.peek() != JsonKind::Array) return reader.fail_invalid_type("a sequence");
        reader.resume_at(read_in_place(text, reader.offset(), out, file.kept, read, after));
        return true;
    };
    constexpr std::array<FieldSpec, 3> fields{{{"name", true}, {"points", true}, {"", false}}};
    const auto no_key = [](std::string_view) { return std::size_t{3}; };
    const bool read =
        read_record(reader, record, fields, no_key,
                    [&](std::size_t field) {
                        if (field == 0) return reader.read_string(file.name);
                        if (field == 1) {
                            return read_list(file.points, read_point, after_points);
                        }
                        if (reader.peek() == JsonKind::Null) return reader.read_null();
                        return read_list(file.second.emplace(), read_item, after_list);
                    }) &&
        reader.finish();
    if (read) return {};
    JsonError refused = reader.take_error();

    // Again, taking the name and the points only, then what of the rest reads.
    file.points.clear();
    file.second.reset();
    file.kept = {};
    JsonReader again(text);
    if (!again.begin_array() || !again.first_element() || !again.read_string(file.name) ||
        !again.next_element() || again.peek() != JsonKind::Array) {
        return std::unexpected(std::move(refused));
    }
    std::size_t pos = skip_json_blanks(text, read_in_place(text, again.offset(), file.points,
                                                           file.kept, read_point, after_points));
    if (pos < text.size() && text[pos] == ',') {
        const std::size_t value = skip_json_blanks(text, pos + 1);
        if (value < text.size() && text[value] == '[') {
            std::optional<std::vector<InPlace<T>>> second{std::in_place};
            KeptBytes kept = file.kept;
            std::size_t end = read_in_place(text, value, *second, kept, read_item, after_list);
            end = skip_json_blanks(text, end);
            // Taken only where it is the last value (or the file is cut in it): else the kept
            // bytes hold it whole.
            if (end == text.size() || text[end] == ']') {
                file.second = std::move(second);
                file.kept = std::move(kept);
                pos = end;
            }
        } else {
            JsonReader null(text, TextPlace{value, 1, 0}, JsonReader::next_item);
            if (null.read_null()) {
                const std::size_t end = skip_json_blanks(text, null.offset());
                if (end < text.size() && text[end] == ']') pos = end;
            }
        }
    }
    if (pos < text.size() && text[pos] == ']') pos = skip_json_blanks(text, pos + 1);
    file.kept.add(text.substr(pos));
    return {};
}

template <typename T, typename ReadItem>
std::expected<void, JsonError> read_side_file(std::string_view text, std::string_view record,
                                              std::string_view second_key, SideFile<T> file,
                                              ReadItem read_item) {
    if (text.size() > skip_json_blanks(text, 0) && text[skip_json_blanks(text, 0)] == '{') {
        return read_object_form(text, second_key, file, read_item);
    }
    return read_array_form(text, record, file, read_item);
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
    writer.key(key);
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

template <typename Write>
std::expected<std::string, JsonError> side_file_text(std::string_view name,
                                                     const std::vector<InPlace<Position>>& points,
                                                     const KeptBytes& kept, Write write_second) {
    std::string text;
    JsonWriter writer(text, JsonLayout::Compact);
    writer.begin_object();
    writer.key("name");
    writer.string(name);
    write_in_place(writer, "points", points, write_point);
    write_second(writer);
    writer.end_object();
    write_kept_bytes(writer, kept);
    if (writer.failed()) return std::unexpected(writer.error());
    return text;
}

}  // namespace

std::expected<StoredLine, JsonError> parse_stored_line(std::string_view text) {
    StoredLine line;
    auto read =
        read_side_file(text, "StoredLine", "names",
                       SideFile<Named>{line.name, line.points, line.names, line.kept}, read_named);
    if (!read) return std::unexpected(std::move(read.error()));
    return line;
}

std::expected<StoredStrays, JsonError> parse_stored_strays(std::string_view text) {
    StoredStrays strays;
    std::optional<std::vector<InPlace<Position>>> banned;
    auto read = read_side_file(text, "StoredStrays", "banned",
                               SideFile<Position>{strays.name, strays.points, banned, strays.kept},
                               read_point);
    if (!read) return std::unexpected(std::move(read.error()));
    if (banned) strays.banned = std::move(*banned);
    return strays;
}

template <typename T>
bool holds_unread_items(const std::vector<InPlace<T>>& items) {
    return std::ranges::any_of(
        items, [](const InPlace<T>& item) { return std::holds_alternative<LeftOutElement>(item); });
}

bool holds_unread(const StoredLine& line) {
    return !line.kept.empty() || holds_unread_items(line.points) ||
           (line.names && holds_unread_items(*line.names));
}

bool holds_unread(const StoredStrays& strays) {
    return !strays.kept.empty() || holds_unread_items(strays.points) ||
           holds_unread_items(strays.banned);
}

std::expected<std::string, JsonError> stored_line_text(const StoredLine& line) {
    return side_file_text(line.name, line.points, line.kept, [&](JsonWriter& writer) {
        if (line.names) write_in_place(writer, "names", *line.names, write_named);
    });
}

std::expected<std::string, JsonError> stored_strays_text(const StoredStrays& strays) {
    return side_file_text(strays.name, strays.points, strays.kept, [&](JsonWriter& writer) {
        write_in_place(writer, "banned", strays.banned, write_point);
    });
}

}  // namespace tarnwick::core
