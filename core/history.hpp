// The history index of recorded tracks as history.json holds it: entries, files already read from
// the GPS and groups.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_time.hpp"
#include "core/distances.hpp"
#include "core/json.hpp"
#include "core/store_file.hpp"
#include "core/store_json.hpp"

namespace tarnwick::core {

struct HistoryEntry {
    std::string id;
    std::string file;
    std::string name;
    UtcTime start{};
    UtcTime end{};
    double length_km = 0;
    std::uint64_t points = 0;
    std::string source;
    UtcTime kept{};
    std::vector<Position> line;
    std::vector<std::string> made_from;
    bool operator==(const HistoryEntry&) const = default;
};

struct HistoryGroup {
    std::string id;
    std::string name;
    std::vector<std::string> members;
    bool operator==(const HistoryGroup&) const = default;
};

// What the store's reader left out of history.json's lists, each element as it stood: written
// back after the others, so that one odd value never takes the rest of its list off the disk.
struct HistoryLeftOut {
    std::vector<LeftOutElement> entries;
    std::vector<LeftOutElement> seen;
    std::vector<LeftOutElement> groups;
    // What was odd beside the lists, and odd items that do not stand alone (a cut file's last).
    KeptBytes kept{};
    // history.json held no list at the read: where it was copied before being written over.
    std::optional<SetAside> set_aside{};
    // history.json could not be read at all: why, for the user.
    std::optional<std::string> unreadable{};
    bool empty() const { return entries.empty() && seen.empty() && groups.empty() && kept.empty(); }
    bool operator==(const HistoryLeftOut&) const = default;
};

// An entry that held members this version does not know (at any depth), by its id with its text
// as it stood, made compact: it is written so in its place while the record that text reads as is
// the entry in the list, so that a save loses nothing it held; once changed, from its record.
// Entries that hold no such member keep nothing here.
struct HistoryEntryAsStood {
    std::string id;
    std::string text;
    bool operator==(const HistoryEntryAsStood&) const = default;
};

// history.json's whole content. Groups that held members this version does not know are kept as
// they stood in `left_out.kept` (KeptBytes::as_stood), as the other stores keep their items.
struct Index {
    std::uint32_t version = 0;
    std::vector<HistoryEntry> entries;
    std::vector<std::string> seen;
    std::optional<std::vector<HistoryGroup>> groups;
    HistoryLeftOut left_out{};
    std::vector<HistoryEntryAsStood> entries_as_stood{};
    bool operator==(const Index&) const = default;
};

// The id and the file an entry left out still names, where each is a text.
struct LeftOutEntryNames {
    std::optional<std::string> id;
    std::optional<std::string> file;
};
LeftOutEntryNames left_out_entry_names(std::string_view text);

enum class HistoryEntryField {
    Id,
    File,
    Name,
    Start,
    End,
    LengthKm,
    Points,
    Source,
    Kept,
    Line,
    MadeFrom
};

// The field a member key names, byte for byte; none for an extra key.
std::optional<HistoryEntryField> match_history_entry_key(std::string_view key);

std::expected<HistoryEntry, JsonError> deserialize_history_entry(JsonReader& reader);
std::expected<HistoryGroup, JsonError> deserialize_history_group(JsonReader& reader);
std::expected<Index, JsonError> deserialize_history_index(JsonReader& reader);
// Room enough for the compact text of the entry, so that the text is not copied as it grows.
std::size_t estimated_history_entry_bytes(const HistoryEntry& entry);
// Direct writing, keys in field order; an error stays in the writer.
void serialize_history_entry(JsonWriter& writer, const HistoryEntry& entry);
void serialize_history_group(JsonWriter& writer, const HistoryGroup& group);
void serialize_history_index(JsonWriter& writer, const Index& index);
// The same, each entry written by `write_entry`, which must write what serialize_history_entry
// would.
using HistoryEntryWriter = std::function<void(JsonWriter& writer, const HistoryEntry& entry)>;
void serialize_history_index(JsonWriter& writer, const Index& index,
                             const HistoryEntryWriter& write_entry);

std::expected<Index, JsonError> history_index_from_json_text(std::string_view text);
// As the store reads it, with the text of each entry (a view into `text`) when it is byte for byte
// what serialize_history_entry writes compactly for the entry read, else an empty view, in the
// order of the entries. Read item by item (core/store_json.hpp): an entry, seen key or group that
// does not read (a value of the wrong kind or out of range, a required key missing, a key given
// twice, the id of an entry before it, any fault in its text) is left out into `left_out` as its
// bytes stood, not the whole index, and so is anything odd beside the lists (a `version` missing,
// twice or no u32, as nothing checks it). Only a text whose top is no object, or that holds no
// list and something odd, is refused. `reached`, when given, is told where each entry that reads
// begins: the text before it is not looked at again. Entries and groups that hold members the
// reader does not know are kept as they stood (Index::entries_as_stood, KeptBytes::as_stood).
// `mode` says how the text is read: as JSON, parsed once where it parses (read_parsing_once), or,
// where `reached` is given (the text before it may be let go), checked first; read as it comes
// (window by window), not checked, its read stopping at the first byte that does not parse
// (StopAtDamage); or, known not to parse (a read as it came met damage), repaired at once
// (Recover).
std::expected<Index, JsonError> history_index_and_entry_texts_from_json_text(
    std::string_view text, std::vector<std::string_view>& written_entry_texts,
    const std::function<void(std::size_t)>& reached = {},
    KeptBytes::Mode mode = KeptBytes::Mode::AsJson);
// Compact.
std::expected<std::string, JsonError> history_index_to_json_text(const Index& index);
// The same text handed to the sink in pieces: the index can be large. On an error the pieces
// already handed over are no valid file.
std::expected<void, JsonError> write_history_index_json(const Index& index, const JsonSink& sink);
std::expected<void, JsonError> write_history_index_json(const Index& index, const JsonSink& sink,
                                                        const HistoryEntryWriter& write_entry);

}  // namespace tarnwick::core
