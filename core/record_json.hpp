// How the stored records are read from JSON and written to it: one record in object form or
// array form, lists, optional values and date-times, with the error texts every store shares.
// Used by the record modules of this folder and the readers of the Lines folder's side files.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/date_time.hpp"
#include "core/json.hpp"
#include "core/store_json.hpp"

namespace tarnwick::core::detail {

struct FieldSpec {
    std::string_view key;
    bool required;
};

// Fails where the reader stands: an array of `count` elements where `expectation` was wanted.
bool fail_invalid_length(JsonReader& reader, std::size_t count, std::string_view expectation);

// Reads the rest of an array that holds more elements than expected, to name their count.
bool fail_too_many_elements(JsonReader& reader, std::size_t count, std::string_view expectation);

// How many members naming no field the record readers of this thread have skipped: a list's
// reader tells by it that an item held what its record does not.
inline thread_local std::size_t unknown_members_skipped = 0;

// One record in object form (members matched by key) or array form (elements in field order).
// The record is default-made before, so fields left out keep their defaults; `read_field(i)` reads
// field i where the reader stands. `match_key` gives N for a key that names no field.
template <std::size_t N, typename MatchKey, typename ReadField>
bool read_record(JsonReader& reader, std::string_view name, const std::array<FieldSpec, N>& fields,
                 MatchKey match_key, ReadField read_field) {
    static_assert(N <= 32);
    switch (reader.peek()) {
        case JsonKind::Object: {
            if (!reader.begin_object()) return false;
            std::uint32_t seen = 0;
            std::string_view key;
            for (bool more = reader.first_member(key); more; more = reader.next_member(key)) {
                const std::size_t field = match_key(key);
                assert(field <= N);
                if (field >= N) {
                    ++unknown_members_skipped;
                    if (!reader.skip_value()) return false;
                    continue;
                }
                if (seen & (1u << field)) {
                    return reader.fail_at(reader.key_offset(),
                                          fmt::format("duplicate field `{}`", fields[field].key));
                }
                seen |= 1u << field;
                if (!read_field(field)) return false;
            }
            if (reader.failed()) return false;
            for (std::size_t field = 0; field < N; ++field) {
                if (fields[field].required && !(seen & (1u << field))) {
                    return reader.fail_at(reader.last_offset(),
                                          fmt::format("missing field `{}`", fields[field].key));
                }
            }
            return true;
        }
        case JsonKind::Array: {
            if (!reader.begin_array()) return false;
            const std::string expectation = fmt::format("struct {} with {} elements", name, N);
            std::size_t count = 0;
            for (bool more = reader.first_element(); more; more = reader.next_element()) {
                if (count == N) return fail_too_many_elements(reader, count, expectation);
                if (!read_field(count)) return false;
                ++count;
            }
            if (reader.failed()) return false;
            for (std::size_t field = count; field < N; ++field) {
                if (fields[field].required) return fail_invalid_length(reader, field, expectation);
            }
            return true;
        }
        default:
            return reader.fail_invalid_type(fmt::format("struct {}", name));
    }
}

// The number of the field the key names, byte for byte, or N.
template <std::size_t N>
std::size_t field_for_key(const std::array<FieldSpec, N>& fields, std::string_view key) {
    for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].key.size() == key.size() && fields[i].key == key) return i;
    }
    return N;
}

// A list into a vector that keeps its room, for a scratch list reused from record to record.
template <typename T, typename ReadElement>
bool read_list_keeping_room(JsonReader& reader, std::vector<T>& out, ReadElement read_element) {
    if (reader.peek() != JsonKind::Array) return reader.fail_invalid_type("a sequence");
    if (!reader.begin_array()) return false;
    out.clear();
    for (bool more = reader.first_element(); more; more = reader.next_element()) {
        if (!read_element(reader, out.emplace_back())) return false;
    }
    return !reader.failed();
}

template <typename T, typename ReadElement>
bool read_list(JsonReader& reader, std::vector<T>& out, ReadElement read_element) {
    if (!read_list_keeping_room(reader, out, read_element)) return false;
    // Long lists are the track lines; growth by doubling would leave them up to half empty.
    if (out.size() >= 64 && out.capacity() - out.size() > out.size() / 8) out.shrink_to_fit();
    return true;
}

template <typename T, typename ReadInner>
bool read_optional(JsonReader& reader, std::optional<T>& out, ReadInner read_inner) {
    if (reader.peek() == JsonKind::Null) {
        out.reset();
        return reader.read_null();
    }
    return read_inner(reader, out.emplace());
}

// Notes in `kept` an item that read but held members its record does not know (see
// KeptBytes::as_stood), `skipped` being unknown_members_skipped before it was read, with its text
// as it stood and its `place` among the items of its list that read; `write` writes an item as the
// store does. Whether it was noted.
template <typename T, typename Write>
bool note_item_as_stood(KeptBytes& kept, std::size_t skipped, std::string_view item_text,
                        const T& item, std::size_t place, const Write& write) {
    if (unknown_members_skipped == skipped) return false;
    std::string written;
    JsonWriter writer(written, JsonLayout::Compact);
    write(writer, item);
    kept.as_stood.push_back({std::move(written), compact_json_text(item_text), place});
    return true;
}

// A list of a store read item by item (see core/store_json.hpp): an item that does not read as
// its record (a value of the wrong kind or out of range, a key missing or given twice, nesting
// past the reader's limit, or refused by `read_element`) but parses is kept as it stood, so that
// one odd item costs itself only. `passed` hears where each item read starts. Where `write` is
// given (how the store writes an item), an item that read but held members its record does not
// know is noted in `kept` with its text as it stood (KeptBytes::as_stood).
template <typename T, typename ReadElement>
ContainerRead read_list_items(std::string_view text, TextPlace open, std::vector<T>& out,
                              std::vector<LeftOutElement>& left_out, KeptBytes* kept,
                              ReadElement read_element,
                              std::function<void(std::size_t)> passed = {},
                              std::function<void(JsonWriter&, const T&)> write = {}) {
    ContainerItems items;
    items.read = [&](TextPlace at, JsonError& error) -> std::optional<std::size_t> {
        JsonReader in(text, at, JsonReader::next_item);
        T element{};
        const std::size_t skipped = unknown_members_skipped;
        if (!read_element(in, element) || !in.ends_item()) {
            error = in.take_error();
            return std::nullopt;
        }
        if (write && kept) {
            note_item_as_stood(*kept, skipped, text.substr(at.offset, in.offset() - at.offset),
                               element, out.size(), write);
        }
        out.push_back(std::move(element));
        return in.offset();
    };
    items.passed = std::move(passed);
    items.refused_leaves_nothing = true;
    const ContainerRead read = read_container(text, open, items, left_out, kept);
    if (out.size() >= 64 && out.capacity() - out.size() > out.size() / 8) out.shrink_to_fit();
    return read;
}

// The keys of a record's fields, for the repair of a text that does not parse (JsonShape).
template <std::size_t N>
std::function<bool(std::string_view)> record_keys(const std::array<FieldSpec, N>& fields) {
    return [&fields](std::string_view key) { return field_for_key(fields, key) < N; };
}

// A member of a store's top object that holds a list of items, records of `fields` (JsonShape).
template <std::size_t N>
JsonShape::Member list_of_records(const std::array<FieldSpec, N>& fields) {
    return JsonShape::Member{JsonValueKind::Array, true, record_keys(fields)};
}

// A store's `version`, which nothing checks: one that is no u32 reads as 0 and is skipped, so
// that it never costs the store its other contents.
bool read_version_leniently(JsonReader& reader, std::uint32_t& out);
bool read_text(JsonReader& reader, std::string& out);
bool read_real(JsonReader& reader, double& out);
bool read_whole(JsonReader& reader, std::int64_t& out);
bool read_date_time(JsonReader& reader, UtcTime& out);
bool read_number_list(JsonReader& reader, std::vector<double>& out);
// A latitude or longitude past a pole or the date line (a hand edit, another program) is refused
// where it stands: no distance, map or later save of the record could use it.
bool read_latitude(JsonReader& reader, double& out);
bool read_longitude(JsonReader& reader, double& out);
// A list of numbers that is a position, latitude first, when it holds two; checked as above then.
bool read_position_numbers(JsonReader& reader, std::vector<double>& out);
bool fail_position_off_the_earth(JsonReader& reader, std::size_t offset, double lat, double lon);

void write_date_time(JsonWriter& writer, UtcTime time);

template <typename T, typename ReadRecord>
std::expected<T, JsonError> read_one(JsonReader& reader, ReadRecord read_record_into) {
    T value{};
    if (!read_record_into(reader, value)) return std::unexpected(reader.take_error());
    return value;
}

// A whole file's text: one top value and nothing after it but blanks.
template <typename T, typename ReadRecord>
std::expected<T, JsonError> read_whole_text(std::string_view text, ReadRecord read_record_into) {
    JsonReader reader(text);
    T value{};
    if (!read_record_into(reader, value) || !reader.finish()) {
        return std::unexpected(reader.take_error());
    }
    return value;
}

}  // namespace tarnwick::core::detail
