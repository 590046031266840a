/*
 * Turns the history index into JSON and back. The strict path reads the text as one record and
 * gives either an index or an error, while the lenient path goes item by item and gathers what it
 * could not read in the index's left_out, which the writer later puts back after the items that
 * were read. The lenient path also hands out, per entry, a view of its text when that is exactly
 * what the writer would produce. Entries with unknown members are kept as text beside their record
 * and written back from it as long as the record is unchanged. Both directions depend on the same
 * key tables and on the field order of the entry writer.
 */
#include "core/history.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/record_json.hpp"

namespace tarnwick::core {

using namespace detail;

namespace {

// The position in this table is cast straight to HistoryEntryField, so the rows have to stand in
// the order of its enumerators. The flag is false for madeFrom alone, the one key the writer
// leaves out when it has nothing to put.
constexpr std::array<FieldSpec, 11> history_entry_fields{{{"id", true},
                                                          {"file", true},
                                                          {"name", true},
                                                          {"start", true},
                                                          {"end", true},
                                                          {"lengthKm", true},
                                                          {"points", true},
                                                          {"source", true},
                                                          {"kept", true},
                                                          {"line", true},
                                                          {"madeFrom", false}}};

// The switch in read_history_group uses these positions as bare numbers, so a row moved or
// inserted here needs the cases changed with it.
constexpr std::array<FieldSpec, 3> history_group_fields{
    {{"id", true}, {"name", true}, {"members", true}}};

// The positions are the case numbers in read_history_index, where the last one, groups, is the
// default case.
constexpr std::array<FieldSpec, 4> history_index_fields{
    {{"version", false}, {"entries", false}, {"seen", false}, {"groups", false}}};

// Where an entry's line stood in the text read, and whether its every number was as the writer
// puts it. A line is read into `points`, kept from entry to entry, and then copied at its size:
// read straight into the entry it would grow step by step through thousands of allocations.
struct LineText {
    // Both offsets count from the start of the text being read. The lenient reader then makes them
    // relative to the entry's own text before they are compared with anything.
    std::size_t start = 0;
    std::size_t end = 0;
    // Reading a line can clear this but does not set it again, so whoever reuses the struct for
    // another entry must set it to true first.
    bool numbers_as_written = true;
    std::vector<Position> points;
    // Used by the quick way of reading a line, as a flat run of latitude, longitude, latitude and
    // so on; `points` serves the slower way.
    std::vector<double> numbers;
};

bool read_position_pair(JsonReader& reader, Position& out, bool& as_written) {
    constexpr std::string_view expectation = "an array of length 2";
    if (reader.peek() != JsonKind::Array) return reader.fail_invalid_type(expectation);
    if (!reader.begin_array()) return false;
    // No further element can mean that the array ended or that the reader failed. An error already
    // there is kept, and just a proper early end is reported as a wrong length.
    const auto too_short = [&](std::size_t count) {
        if (reader.failed()) return false;
        return fail_invalid_length(reader, count, expectation);
    };
    bool lat_as_written = false;
    bool lon_as_written = false;
    if (!reader.first_element()) return too_short(0);
    if (!reader.read_f64(out.lat, lat_as_written)) return false;
    if (!reader.next_element()) return too_short(1);
    if (!reader.read_f64(out.lon, lon_as_written)) return false;
    // The flag gathers over the whole line: one number in another form clears it, and later pairs
    // cannot bring it back.
    as_written = as_written && lat_as_written && lon_as_written;
    // After two numbers the array has to end, so a missing third element is the good case unless
    // the reader failed while looking for it.
    if (!reader.next_element()) return !reader.failed();
    return fail_too_many_elements(reader, 2, expectation);
}

// The error names the first position that is off, but is placed at the offset of the line as a
// whole.
bool line_is_on_the_earth(JsonReader& reader, std::span<const Position> line, std::size_t offset) {
    const auto off = std::ranges::find_if_not(
        line, [](const Position& at) { return is_stored_position(at.lat, at.lon); });
    return off == line.end() || fail_position_off_the_earth(reader, offset, off->lat, off->lon);
}

bool read_texts(JsonReader& reader, std::vector<std::string>& texts) {
    return read_list(reader, texts, read_text);
}

bool read_history_entry(JsonReader& reader, HistoryEntry& entry, LineText& line) {
    const auto match = [](std::string_view key) {
        const auto field = match_history_entry_key(key);
        // A key that is not in the table gives the table's size, the same "no such field" value
        // that field_for_key gives.
        return field ? static_cast<std::size_t>(*field) : history_entry_fields.size();
    };
    return read_record(reader, "HistoryEntry", history_entry_fields, match, [&](std::size_t field) {
        switch (static_cast<HistoryEntryField>(field)) {
            case HistoryEntryField::Id:
                return reader.read_string(entry.id);
            case HistoryEntryField::File:
                return reader.read_string(entry.file);
            case HistoryEntryField::Name:
                return reader.read_string(entry.name);
            case HistoryEntryField::Start:
                return read_date_time(reader, entry.start);
            case HistoryEntryField::End:
                return read_date_time(reader, entry.end);
            case HistoryEntryField::LengthKm:
                return reader.read_f64(entry.length_km);
            case HistoryEntryField::Points:
                return reader.read_u64(entry.points);
            case HistoryEntryField::Source:
                return reader.read_string(entry.source);
            case HistoryEntryField::Kept:
                return read_date_time(reader, entry.kept);
            case HistoryEntryField::Line:
                // The peek is there for its effect on the offset, which must be that of the
                // opening bracket and not of a blank before it: the start is later compared with
                // the length of the text written before the line.
                reader.peek();
                line.start = reader.offset();
                // A false here is not yet a failure, since the general list reader then takes the
                // line and accepts or refuses it. On success two numbers make one position: 47.5,
                // 8.25, 47.6, 8.5 become two. This way leaves numbers_as_written as it was.
                if (reader.read_written_number_pairs(line.numbers)) {
                    entry.line.resize(line.numbers.size() / 2);
                    for (std::size_t i = 0; i < entry.line.size(); ++i)
                        entry.line[i] = {line.numbers[2 * i], line.numbers[2 * i + 1]};
                } else if (read_list_keeping_room(
                               reader, line.points, [&](JsonReader& in, Position& point) {
                                   return read_position_pair(in, point, line.numbers_as_written);
                               })) {
                    entry.line.assign(line.points.begin(), line.points.end());
                } else {
                    return false;
                }
                line.end = reader.offset();
                // Positions are checked after both ways of reading, so neither can let through a
                // line that is_stored_position refuses.
                return line_is_on_the_earth(reader, entry.line, line.start);
            case HistoryEntryField::MadeFrom:
                return read_texts(reader, entry.made_from);
        }
        return false;
    });
}

bool read_history_group(JsonReader& reader, HistoryGroup& group) {
    const auto match = [](std::string_view key) {
        return field_for_key(history_group_fields, key);
    };
    return read_record(reader, "HistoryGroup", history_group_fields, match, [&](std::size_t field) {
        switch (field) {
            case 0:
                return reader.read_string(group.id);
            case 1:
                return reader.read_string(group.name);
            default:
                return read_texts(reader, group.members);
        }
    });
}

bool read_history_groups(JsonReader& reader, std::vector<HistoryGroup>& groups) {
    return read_list(reader, groups, read_history_group);
}

// Declared ahead because the lenient reader needs it, while its body needs the entry writer
// defined further down.
bool is_written_entry_text(const HistoryEntry& entry, std::string_view text, const LineText& line,
                           std::string& scratch);

// An entry read when where its line stood does not matter.
bool read_history_entry_alone(JsonReader& reader, HistoryEntry& entry) {
    LineText line;
    return read_history_entry(reader, entry, line);
}

bool read_history_index(JsonReader& reader, Index& index) {
    const auto match = [](std::string_view key) {
        return field_for_key(history_index_fields, key);
    };
    return read_record(reader, "Index", history_index_fields, match, [&](std::size_t field) {
        switch (field) {
            case 0:
                return reader.read_u32(index.version);
            case 1:
                return read_list(reader, index.entries, read_history_entry_alone);
            case 2:
                return read_texts(reader, index.seen);
            default:
                return read_optional(reader, index.groups, read_history_groups);
        }
    });
}

constexpr std::array<std::string_view, 4> history_index_keys{"version", "entries", "seen",
                                                             "groups"};

// Member by member and item by item (core/store_json.hpp), noting the text of each entry when
// it is what the writer puts for the entry, else an empty view, in the order of the entries. A
// `version` missing, twice or odd costs nothing. False when the text's top is no object, or it
// holds no list and one is odd or it does not parse.
bool read_history_index_leaving_out(std::string_view text, Index& index,
                                    std::vector<std::string_view>& written_texts,
                                    const std::function<void(std::size_t)>& reached) {
    // These three live across the entries: the buffers keep their room from one entry to the next,
    // and the set holds the ids of the entries read so far.
    std::string scratch;
    LineText line;
    std::unordered_set<std::string> ids;
    const auto read_entry = [&](JsonReader& in, HistoryEntry& entry) {
        in.peek();
        const std::size_t start = in.offset();
        line.numbers_as_written = true;
        // The counter runs on across entries, so its value before and after tells whether this
        // entry had members that no field took.
        const std::size_t skipped = unknown_members_skipped;
        if (!read_history_entry(in, entry, line)) return false;
        const std::size_t end = in.offset();
        if (!in.ends_item()) return false;
        // An id is taken once its entry has been read in full, so a broken entry does not block a
        // good one with the same id after it. Of two good ones the first wins, and the second is
        // refused with an error placed at its start.
        if (!ids.insert(entry.id).second) {
            return in.fail_at(start, fmt::format("the id `{}` is an entry's before it", entry.id));
        }
        const std::string_view own = text.substr(start, end - start);
        // Only an entry that holds what its record does not costs memory beyond its record.
        if (unknown_members_skipped != skipped) {
            // The record alone would lose the unknown members, so the entry's text is kept in
            // compact form. The empty view still has to be added, because written_texts must have
            // one element for each entry accepted.
            index.entries_as_stood.push_back({entry.id, compact_json_text(own)});
            written_texts.emplace_back();
            return true;
        }
        // An entry starting at 1000 with its line at 1250 gets a line start of 250, which is how
        // is_written_entry_text counts.
        line.start -= start;
        line.end -= start;
        // The view points into the caller's text and copies nothing, so it is good for as long as
        // that text is.
        written_texts.push_back(
            is_written_entry_text(entry, own, line, scratch) ? own : std::string_view{});
        return true;
    };
    HistoryLeftOut& left_out = index.left_out;
    bool list_found = false;
    bool odd_list = false;
    // Gives the offset just after the member's value, or nothing together with an error when the
    // value could not be taken.
    const auto read_member = [&](std::string_view key, TextPlace value, std::size_t,
                                 JsonError& error) -> std::optional<std::size_t> {
        const bool list = holds_list_at(text, value.offset, left_out.kept);
        if (list && key == "entries") {
            list_found = true;
            return read_list_items(text, value, index.entries, left_out.entries, &left_out.kept,
                                   read_entry, reached)
                .end;
        }
        if (list && key == "seen") {
            list_found = true;
            return read_list_items(text, value, index.seen, left_out.seen, &left_out.kept,
                                   read_text)
                .end;
        }
        if (list && key == "groups") {
            list_found = true;
            // Made when a list is really there, so that an index without groups stays different
            // from one whose list is empty. Should the key come twice, the second list does not
            // replace the first.
            if (!index.groups) index.groups.emplace();
            return read_list_items<HistoryGroup>(text, value, *index.groups, left_out.groups,
                                                 &left_out.kept, read_history_group, {},
                                                 serialize_history_group)
                .end;
        }
        JsonReader in(text, value, JsonReader::next_item);
        bool read = true;
        const bool known_list = key == "entries" || key == "seen" || key == "groups";
        // Reached when the value is not a list. The three list keys then fail, except that a null
        // for groups is accepted and read as no groups.
        if (known_list && !(key == "groups" && in.peek() == JsonKind::Null)) {
            read = in.fail_invalid_type("a sequence");
        } else if (key == "version") {
            read = read_version_leniently(in, index.version);
        } else if (known_list) {
            read = in.read_null();
        } else {
            read = in.skip_value();
        }
        if (!read || !in.ends_item()) {
            // Noted for the final verdict: an odd value under one of the three list keys counts
            // against the text, one under another key does not.
            odd_list |= known_list;
            error = in.take_error();
            return std::nullopt;
        }
        return in.offset();
    };
    JsonShape shape;
    shape.member = [](std::string_view key) -> std::optional<JsonShape::Member> {
        if (key == "entries") return list_of_records(history_entry_fields);
        if (key == "groups") return list_of_records(history_group_fields);
        if (key == "seen") {
            JsonShape::Member seen{JsonValueKind::Array, true};
            seen.texts = true;
            return seen;
        }
        if (key == "version") return JsonShape::Member{JsonValueKind::Number};
        return std::nullopt;
    };
    if (!read_top_object(text, read_member, left_out.kept, shape, history_index_keys)) {
        return false;
    }
    // One list found is enough. `{"entries":5,"seen":[]}` is accepted with the odd entries value
    // left aside, `{"entries":5}` is refused, and an object with none of the three keys can pass
    // as an empty index.
    return list_found || (!odd_list && !left_out.kept.not_json);
}

void write_texts(JsonWriter& writer, const std::vector<std::string>& texts) {
    writer.begin_array();
    for (const std::string& text : texts)
        writer.string(text);
    writer.end_array();
}

// Enough room for the compact text of an index, so the text is not copied as it grows.
std::size_t estimated_index_bytes(const Index& index) {
    // The added constants stand for quotes, commas, keys and blanks. An estimate that is too low
    // costs a reallocation and nothing else.
    std::size_t bytes = 64;
    for (const HistoryEntry& entry : index.entries)
        bytes += estimated_history_entry_bytes(entry);
    for (const std::string& key : index.seen)
        bytes += key.size() + 8;
    for (const auto* left_out :
         {&index.left_out.entries, &index.left_out.seen, &index.left_out.groups}) {
        for (const LeftOutElement& element : *left_out)
            bytes += element.text.size() + 1;
    }
    for (const std::string& member : index.left_out.kept.repeated)
        bytes += member.size() + 1;
    if (index.groups) {
        for (const HistoryGroup& group : *index.groups) {
            bytes += 64 + group.id.size() + group.name.size();
            for (const std::string& member : group.members)
                bytes += member.size() + 8;
        }
    }
    return bytes;
}

}  // namespace

// Finds what it can in the text of an entry that could not be read. It reports no error: at the
// first failure it stops and returns the names found up to then, so either or both may be missing.
LeftOutEntryNames left_out_entry_names(std::string_view text) {
    LeftOutEntryNames names;
    JsonReader reader(text);
    std::string value;
    const auto take_text = [&](std::optional<std::string>& out) {
        // A value of another kind is passed over without ending the search, so
        // `{"id":7,"file":"x.gpx"}` still gives the file.
        if (reader.peek() != JsonKind::String) return reader.skip_value();
        if (!reader.read_string(value)) return false;
        // The first text under a key stays, and a repeated key does not replace it.
        if (!out) out = value;
        return true;
    };
    if (reader.peek() == JsonKind::Object && reader.begin_object()) {
        std::string_view key;
        for (bool more = reader.first_member(key); more; more = reader.next_member(key)) {
            const auto field = match_history_entry_key(key);
            const bool went_on = field == HistoryEntryField::Id     ? take_text(names.id)
                                 : field == HistoryEntryField::File ? take_text(names.file)
                                                                    : reader.skip_value();
            if (!went_on) break;
        }
    } else if (reader.peek() == JsonKind::Array && reader.begin_array()) {
        // An entry may also stand as an array, whose first two items are taken as id and file, in
        // the order of the field table: `["a1","x.gpx"]` gives both. A first item that is not a
        // text is skipped, and the second is still tried.
        if (reader.first_element() && take_text(names.id) && reader.next_element()) {
            take_text(names.file);
        }
    }
    return names;
}

std::optional<HistoryEntryField> match_history_entry_key(std::string_view key) {
    const std::size_t field = field_for_key(history_entry_fields, key);
    // field_for_key answers with the table's size for an unknown key, which must be caught before
    // the cast, as no enumerator stands for it.
    if (field == history_entry_fields.size()) return std::nullopt;
    return static_cast<HistoryEntryField>(field);
}

std::expected<HistoryEntry, JsonError> deserialize_history_entry(JsonReader& reader) {
    return read_one<HistoryEntry>(reader, read_history_entry_alone);
}

std::expected<HistoryGroup, JsonError> deserialize_history_group(JsonReader& reader) {
    return read_one<HistoryGroup>(reader, read_history_group);
}

std::expected<Index, JsonError> deserialize_history_index(JsonReader& reader) {
    return read_one<Index>(
        reader, [](JsonReader& in, Index& index) { return read_history_index(in, index); });
}

std::size_t estimated_history_entry_bytes(const HistoryEntry& entry) {
    // The 256 covers keys, dates and numbers, and 24 is meant for one position:
    // `[47.123456,8.123456]` with its comma takes 21 bytes.
    std::size_t bytes = 256 + entry.id.size() + entry.file.size() + entry.name.size() +
                        entry.source.size() + 24 * entry.line.size();
    for (const std::string& id : entry.made_from)
        bytes += id.size() + 8;
    return bytes;
}

namespace {

// Every field but the line's points, which `write_line` writes after the key.
template <typename WriteLine>
void write_history_entry_fields(JsonWriter& writer, const HistoryEntry& entry,
                                WriteLine write_line) {
    // The order of the keys counts beyond looks. is_written_entry_text compares stored text with
    // this output byte for byte, so after a change of order, entries stored before it no longer
    // match and are not offered for reuse.
    writer.begin_object();
    writer.key("id");
    writer.string(entry.id);
    writer.key("file");
    writer.string(entry.file);
    writer.key("name");
    writer.string(entry.name);
    writer.key("start");
    write_date_time(writer, entry.start);
    writer.key("end");
    write_date_time(writer, entry.end);
    writer.key("lengthKm");
    writer.real(entry.length_km);
    writer.key("points");
    writer.unsigned_integer(entry.points);
    writer.key("source");
    writer.string(entry.source);
    writer.key("kept");
    write_date_time(writer, entry.kept);
    writer.key("line");
    write_line();
    // Left out when empty, which the reader allows because the field table marks this key false.
    if (!entry.made_from.empty()) {
        writer.key("madeFrom");
        write_texts(writer, entry.made_from);
    }
    writer.end_object();
}

// The entry's text as read is what the writer puts when every field but the line is as the writer
// writes it afresh (a few hundred bytes), and the line, most of the text, stands right after them
// with no blank and every number as written: the reader took it as an array of number pairs.
bool is_written_entry_text(const HistoryEntry& entry, std::string_view text, const LineText& line,
                           std::string& scratch) {
    if (!line.numbers_as_written) return false;
    scratch.clear();
    JsonWriter writer(scratch, JsonLayout::Compact);
    std::size_t line_at = 0;
    write_history_entry_fields(writer, entry, [&] {
        // The length so far marks where the line belongs. An empty array is put there in place of
        // the points, and its two brackets are what the tail skips below.
        line_at = scratch.size();
        writer.begin_array();
        writer.end_array();
    });
    if (writer.failed()) return false;
    const std::string_view written = scratch;
    const std::string_view head = written.substr(0, line_at);
    const std::string_view tail = written.substr(line_at + 2);
    // The line must begin where the head ends, and what follows it must be as long as the tail, so
    // head, line and tail cover the text with no byte between them. The line's end is compared
    // with the text's size before the subtraction, which could otherwise wrap round.
    if (line.start != head.size() || line.end > text.size() ||
        text.size() - line.end != tail.size() || !text.starts_with(head) || !text.ends_with(tail)) {
        return false;
    }
    // No byte up to the blank: written this way it is one pass the compiler makes wide.
    unsigned char lowest = 0xff;
    // Without the cast, bytes above 0x7f could count as negative where char is signed, and so as
    // lower than a blank.
    for (const char c : text.substr(line.start, line.end - line.start))
        lowest = std::min(lowest, static_cast<unsigned char>(c));
    // `[[1,2],[3,4]]` passes, while `[[1,2], [3,4]]` has a blank as its lowest byte and fails. A
    // line break or a tab is lower still and fails as well.
    return lowest > ' ';
}

}  // namespace

// is_written_entry_text does not write the points again but goes by the reader's flag and the
// absence of blanks. If the form of the line changes here, that test has to change too, or text in
// the old form would still count as written.
void serialize_history_entry(JsonWriter& writer, const HistoryEntry& entry) {
    write_history_entry_fields(writer, entry, [&] {
        writer.begin_array();
        for (const Position& point : entry.line)
            writer.real_pair(point.lat, point.lon);
        writer.end_array();
    });
}

void serialize_history_group(JsonWriter& writer, const HistoryGroup& group) {
    writer.begin_object();
    writer.key("id");
    writer.string(group.id);
    writer.key("name");
    writer.string(group.name);
    writer.key("members");
    write_texts(writer, group.members);
    writer.end_object();
}

void serialize_history_index(JsonWriter& writer, const Index& index) {
    serialize_history_index(writer, index, serialize_history_entry);
}

namespace {

// The entries kept as they stood (Index::entries_as_stood), each taken once, by the entry of its
// id while that entry is the record its text reads as. Only those entries are looked at again:
// the others cost a save nothing more.
class EntriesAsStood {
  public:
    // The map's keys are views of the ids in `kept`, so the list must outlive this object and stay
    // unchanged meanwhile. If an id occurs twice, emplace keeps the first.
    explicit EntriesAsStood(std::span<const HistoryEntryAsStood> kept) : kept_(kept) {
        by_id_.reserve(kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i)
            by_id_.emplace(kept[i].id, i);
    }

    // Gives the kept text for an entry, or null when the entry has to be written from its fields.
    // The pointer leads into the list given to the constructor, not into the map.
    const std::string* take(const HistoryEntry& entry) {
        if (by_id_.empty()) return nullptr;
        const auto found = by_id_.find(entry.id);
        if (found == by_id_.end()) return nullptr;
        const std::string& text = kept_[found->second].text;
        JsonReader reader(text);
        HistoryEntry stood;
        // The text is read again and compared with the entry as it now is. If a field has changed
        // since, say the name, the text is out of date and is not used, and the entry is written
        // without its unknown members.
        if (!read_history_entry_alone(reader, stood) || !reader.finish() || !(stood == entry)) {
            return nullptr;
        }
        // Taken out so that a second entry with the same id is written from its own fields. The
        // text belongs to the list and outlives this erase.
        by_id_.erase(found);
        return &text;
    }

  private:
    std::span<const HistoryEntryAsStood> kept_;
    std::unordered_map<std::string_view, std::size_t> by_id_;
};

}  // namespace

void serialize_history_index(JsonWriter& writer, const Index& index,
                             const HistoryEntryWriter& write_entry) {
    writer.begin_object();
    writer.key("version");
    writer.unsigned_integer(index.version);
    writer.key("entries");
    writer.begin_array();
    // Made anew for each call, so the same index can be written several times with the same result
    // even though texts are used up.
    EntriesAsStood entries_as_stood(index.entries_as_stood);
    for (const HistoryEntry& entry : index.entries) {
        if (const std::string* text = entries_as_stood.take(entry)) {
            writer.compact_text(*text);
        } else {
            write_entry(writer, entry);
        }
    }
    // Elements that could not be read follow the good ones, so they survive a save but move to the
    // end of their list. The same holds for seen and groups.
    write_left_out_items(writer, index.left_out.entries);
    writer.end_array();
    writer.key("seen");
    writer.begin_array();
    for (const std::string& key : index.seen)
        writer.string(key);
    write_left_out_items(writer, index.left_out.seen);
    writer.end_array();
    // The key is written when there is a list, even an empty one, or when there are left-out
    // groups to put back. With neither, it stays absent.
    if (index.groups || !index.left_out.groups.empty()) {
        writer.key("groups");
        writer.begin_array();
        if (index.groups) {
            ItemsAsStood groups_as_stood(index.left_out.kept);
            for (std::size_t i = 0; i < index.groups->size(); ++i) {
                // Groups are matched by their position in the list, unlike entries, which are
                // found by id.
                groups_as_stood.write(writer, i, [&](JsonWriter& out) {
                    serialize_history_group(out, (*index.groups)[i]);
                });
            }
        }
        write_left_out_items(writer, index.left_out.groups);
        writer.end_array();
    }
    // Must come before the object is closed, since these are whole members that belong to the top
    // object.
    write_repeated_members(writer, index.left_out.kept);
    writer.end_object();
}

std::expected<Index, JsonError> history_index_from_json_text(std::string_view text) {
    return read_whole_text<Index>(
        text, [&](JsonReader& reader, Index& index) { return read_history_index(reader, index); });
}

// The views in `written_entry_texts` point into `text`, which the caller must keep for as long as
// they are used. On success they stand in the order of the index's entries, with an empty one
// where the stored text cannot be reused.
std::expected<Index, JsonError> history_index_and_entry_texts_from_json_text(
    std::string_view text, std::vector<std::string_view>& written_entry_texts,
    const std::function<void(std::size_t)>& reached, KeptBytes::Mode mode) {
    Index index;
    index.left_out.kept.mode = mode;
    const auto read = [&](Index& into) {
        // Cleared at the start of every run, so that views from an earlier one cannot shift the
        // match between texts and entries.
        written_entry_texts.clear();
        return read_history_index_leaving_out(text, into, written_entry_texts, reached);
    };
    const auto kept = [](Index& read) -> KeptBytes& { return read.left_out.kept; };
    // The condition joins both tests: the text is read directly when there is a progress callback
    // and the mode is AsJson, and goes through read_parsing_once in every other case.
    if (reached && mode == KeptBytes::Mode::AsJson ? read(index)
                                                   : read_parsing_once(index, kept, read)) {
        return index;
    }
    // What the whole file's reader says of it tells the user why it holds no list.
    auto whole = history_index_from_json_text(text);
    // The strict reader's error is passed on if it has one. If it accepts the text there is no
    // message to take over, and the fixed one below is used.
    if (!whole) return std::unexpected(whole.error());
    return std::unexpected(JsonError{"no list of the history could be read"});
}

std::expected<void, JsonError> write_history_index_json(const Index& index, const JsonSink& sink) {
    return write_history_index_json(index, sink, serialize_history_entry);
}

std::expected<void, JsonError> write_history_index_json(const Index& index, const JsonSink& sink,
                                                        const HistoryEntryWriter& write_entry) {
    std::string piece;
    // The writer works on `piece` and hands the text to the sink, so `piece` is declared first and
    // outlives it.
    JsonWriter writer(piece, JsonLayout::ItemLines, sink);
    serialize_history_index(writer, index, write_entry);
    // Serializing returns nothing, so a failure along the way shows up here. The flush also sends
    // what is still waiting in the buffer, without which the end of the text could be lost.
    if (!writer.flush()) return std::unexpected(writer.error());
    return {};
}

std::expected<std::string, JsonError> history_index_to_json_text(const Index& index) {
    std::string text;
    text.reserve(estimated_index_bytes(index));
    JsonWriter writer(text, JsonLayout::ItemLines);
    serialize_history_index(writer, index);
    // The writer holds an error until it is asked, so this must come before the text is returned,
    // as the text may be incomplete after a failure.
    if (writer.failed()) return std::unexpected(writer.error());
    return text;
}

}  // namespace tarnwick::core
