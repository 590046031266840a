#include "core/history.hpp"

#include <array>

#include <fmt/format.h>

#include "core/record_json.hpp"

namespace tarnwick::core {

using namespace detail;

namespace {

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

constexpr std::array<FieldSpec, 3> history_group_fields{
    {{"id", true}, {"name", true}, {"members", true}}};

constexpr std::array<FieldSpec, 4> history_index_fields{
    {{"version", false}, {"entries", false}, {"seen", false}, {"groups", false}}};

bool read_position_pair(JsonReader& reader, Position& out) {
    constexpr std::string_view expectation = "an array of length 2";
    if (reader.peek() != JsonKind::Array) return reader.fail_invalid_type(expectation);
    if (!reader.begin_array()) return false;
    const auto too_short = [&](std::size_t count) {
        if (reader.failed()) return false;
        return fail_invalid_length(reader, count, expectation);
    };
    if (!reader.first_element()) return too_short(0);
    if (!reader.read_f64(out.lat)) return false;
    if (!reader.next_element()) return too_short(1);
    if (!reader.read_f64(out.lon)) return false;
    if (!reader.next_element()) return !reader.failed();
    return fail_too_many_elements(reader, 2, expectation);
}

bool read_texts(JsonReader& reader, std::vector<std::string>& texts) {
    return read_list(reader, texts, read_text);
}

bool read_history_entry(JsonReader& reader, HistoryEntry& entry) {
    const auto match = [](std::string_view key) {
        const auto field = match_history_entry_key(key);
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
                return read_list(reader, entry.line, read_position_pair);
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

bool read_history_index(JsonReader& reader, Index& index) {
    const auto match = [](std::string_view key) {
        return field_for_key(history_index_fields, key);
    };
    return read_record(reader, "Index", history_index_fields, match, [&](std::size_t field) {
        switch (field) {
            case 0:
                return reader.read_u32(index.version);
            case 1:
                return read_list(reader, index.entries, read_history_entry);
            case 2:
                return read_texts(reader, index.seen);
            default:
                return read_optional(reader, index.groups, read_history_groups);
        }
    });
}

void write_texts(JsonWriter& writer, const std::vector<std::string>& texts) {
    writer.begin_array();
    for (const std::string& text : texts)
        writer.string(text);
    writer.end_array();
}

// Enough room for the compact text of an index, so the text is not copied as it grows.
std::size_t estimated_index_bytes(const Index& index) {
    std::size_t bytes = 64;
    for (const HistoryEntry& entry : index.entries)
        bytes += estimated_history_entry_bytes(entry);
    for (const std::string& key : index.seen)
        bytes += key.size() + 8;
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

std::optional<HistoryEntryField> match_history_entry_key(std::string_view key) {
    const std::size_t field = field_for_key(history_entry_fields, key);
    if (field == history_entry_fields.size()) return std::nullopt;
    return static_cast<HistoryEntryField>(field);
}

std::expected<HistoryEntry, JsonError> deserialize_history_entry(JsonReader& reader) {
    return read_one<HistoryEntry>(reader, read_history_entry);
}

std::expected<HistoryGroup, JsonError> deserialize_history_group(JsonReader& reader) {
    return read_one<HistoryGroup>(reader, read_history_group);
}

std::expected<Index, JsonError> deserialize_history_index(JsonReader& reader) {
    return read_one<Index>(reader, read_history_index);
}

std::size_t estimated_history_entry_bytes(const HistoryEntry& entry) {
    std::size_t bytes = 256 + entry.id.size() + entry.file.size() + entry.name.size() +
                        entry.source.size() + 24 * entry.line.size();
    for (const std::string& id : entry.made_from)
        bytes += id.size() + 8;
    return bytes;
}

void serialize_history_entry(JsonWriter& writer, const HistoryEntry& entry) {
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
    writer.begin_array();
    for (const Position& point : entry.line)
        writer.real_pair(point.lat, point.lon);
    writer.end_array();
    if (!entry.made_from.empty()) {
        writer.key("madeFrom");
        write_texts(writer, entry.made_from);
    }
    writer.end_object();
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

void serialize_history_index(JsonWriter& writer, const Index& index,
                             const HistoryEntryWriter& write_entry) {
    writer.begin_object();
    writer.key("version");
    writer.unsigned_integer(index.version);
    writer.key("entries");
    writer.begin_array();
    for (const HistoryEntry& entry : index.entries)
        write_entry(writer, entry);
    writer.end_array();
    writer.key("seen");
    write_texts(writer, index.seen);
    if (index.groups) {
        writer.key("groups");
        writer.begin_array();
        for (const HistoryGroup& group : *index.groups)
            serialize_history_group(writer, group);
        writer.end_array();
    }
    writer.end_object();
}

std::expected<Index, JsonError> history_index_from_json_text(std::string_view text) {
    return read_whole_text<Index>(text, read_history_index);
}

std::expected<void, JsonError> write_history_index_json(const Index& index, const JsonSink& sink) {
    return write_history_index_json(index, sink, serialize_history_entry);
}

std::expected<void, JsonError> write_history_index_json(const Index& index, const JsonSink& sink,
                                                        const HistoryEntryWriter& write_entry) {
    std::string piece;
    JsonWriter writer(piece, JsonLayout::Compact, sink);
    serialize_history_index(writer, index, write_entry);
    if (!writer.flush()) return std::unexpected(writer.error());
    return {};
}

std::expected<std::string, JsonError> history_index_to_json_text(const Index& index) {
    std::string text;
    text.reserve(estimated_index_bytes(index));
    JsonWriter writer(text, JsonLayout::Compact);
    serialize_history_index(writer, index);
    if (writer.failed()) return std::unexpected(writer.error());
    return text;
}

}  // namespace tarnwick::core
