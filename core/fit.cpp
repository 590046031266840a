/*
 * Turns the raw data messages of FIT files into typed values and computes the CRC that guards each
 * file. `read_fit_messages` checks that CRC through `fit_crc`, walks the records and hands each
 * message, still undecoded, to a callback. `for_each_fit_message` and `read_fit_file` pass
 * callbacks that decode every field into one reused `FitMessage`. `find_number_field` is the
 * shorter path, reading a single field straight from the bytes, and must give the number that full
 * decoding followed by `find_fit_field` and `fit_value_as_number` would give.
 */
#include "core/fit.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/fit_detail.hpp"
#include "core/text.hpp"
#include "core/text_utf8.hpp"
#include "core/xml.hpp"

namespace tarnwick::core {

using namespace detail;

namespace {

// ---- CRC ----

constexpr std::array<std::uint16_t, 16> crc_nibble_table = {
    0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00, 0x2800, 0xE401,
    0xA001, 0x6C00, 0x7800, 0xB401, 0x5000, 0x9C01, 0x8801, 0x4400};

// Feeds one byte to the CRC, low four bits first and then the high four. From 0, byte 0x01 gives
// 0xCC01 after the first half and 0x0CC0 ^ 0xCC01 = 0xC0C1 after the second.
constexpr std::uint16_t crc_nibble_step(std::uint16_t crc, std::uint8_t byte) {
    std::uint16_t tmp = crc_nibble_table[crc & 0xF];
    crc = (crc >> 4) & 0x0FFF;
    crc = crc ^ tmp ^ crc_nibble_table[byte & 0xF];
    tmp = crc_nibble_table[crc & 0xF];
    crc = (crc >> 4) & 0x0FFF;
    return crc ^ tmp ^ crc_nibble_table[(byte >> 4) & 0xF];
}

// The nibble steps folded into tables for eight bytes at a time: the CRC is reflected, so a byte's
// effect depends only on the low eight bits of the running value, and the effect of a byte k
// places further on is that of a byte followed by k zero bytes.
constexpr std::array<std::array<std::uint16_t, 256>, 8> crc_tables = [] {
    std::array<std::array<std::uint16_t, 256>, 8> tables{};
    for (unsigned byte = 0; byte < 256; ++byte)
        tables[0][byte] = crc_nibble_step(0, static_cast<std::uint8_t>(byte));
    for (std::size_t k = 1; k < 8; ++k)
        for (unsigned byte = 0; byte < 256; ++byte) {
            // Table k is table k - 1 pushed through one more zero byte, so the tables must be
            // filled in rising order of k. For byte 1, 0xC0C1 becomes 0x00C0 ^ tables[0][0xC1] =
            // 0x00C0 ^ 0x90C1 = 0x9001.
            const std::uint16_t previous = tables[k - 1][byte];
            tables[k][byte] = (previous >> 8) ^ tables[0][previous & 0xFF];
        }
    return tables;
}();

// ---- reading ----

struct BaseType {
    std::uint8_t size;
    // The bit pattern that stands for no value, zero-extended as `read_unsigned` returns it and
    // not sign-extended.
    std::uint64_t invalid;
    bool is_signed;
    bool is_float;
};

constexpr std::uint8_t base_type_string = 7;
constexpr std::uint8_t base_type_last = 16;

// Indexed by the low five bits of a field's base type byte, so the order of the rows matters. An
// index above `base_type_last` must be turned away before the lookup.
constexpr std::array<BaseType, base_type_last + 1> base_types = {{
    {1, 0xFF, false, false},                // enum
    {1, 0x7F, true, false},                 // sint8
    {1, 0xFF, false, false},                // uint8
    {2, 0x7FFF, true, false},               // sint16
    {2, 0xFFFF, false, false},              // uint16
    {4, 0x7FFFFFFF, true, false},           // sint32
    {4, 0xFFFFFFFF, false, false},          // uint32
    {1, 0, false, false},                   // string, read apart
    {4, 0xFFFFFFFF, false, true},           // float32
    {8, 0xFFFFFFFFFFFFFFFF, false, true},   // float64
    {1, 0, false, false},                   // uint8z
    {2, 0, false, false},                   // uint16z
    {4, 0, false, false},                   // uint32z
    {1, 0xFF, false, false},                // byte
    {8, 0x7FFFFFFFFFFFFFFF, true, false},   // sint64
    {8, 0xFFFFFFFFFFFFFFFF, false, false},  // uint64
    {8, 0, false, false},                   // uint64z
}};

template <typename T>
std::uint64_t read_ordered(const std::uint8_t* bytes, bool little_endian) {
    T value;
    // Fields are packed without padding, so the bytes may not be aligned for T; the copy avoids a
    // misaligned load. T is unsigned, which makes the widening to 64 bits fill with zeros.
    std::memcpy(&value, bytes, sizeof value);
    if (little_endian != (std::endian::native == std::endian::little)) value = std::byteswap(value);
    return value;
}

// The range is tested before the cast because converting a double that does not fit the integer
// type is undefined behaviour.
std::int64_t truncate_to_integer(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is the first double past the largest 64-bit integer.
    if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// When `valid` is set, `is_float` tells which of `integer` and `real` holds the value; the other
// stays 0.
struct Scalar {
    bool valid = false;
    bool is_float = false;
    std::int64_t integer = 0;
    double real = 0;
};

// One element of a numeric base type (not string); `type` is at most 16.
Scalar decode_fit_value(const std::uint8_t* bytes, std::uint8_t type, bool little_endian) {
    const BaseType& base = base_types[type];
    const std::uint64_t raw = read_unsigned(bytes, base.size, little_endian);
    // Compared before any sign extension or float conversion, since the table holds raw patterns.
    // A float with another not-a-number pattern still counts as valid here.
    if (raw == base.invalid) return {};
    if (base.is_float) {
        const double real =
            base.size == 4
                ? static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(raw)))
                : std::bit_cast<double>(raw);
        return {true, true, 0, real};
    }
    if (base.is_signed) {
        // The shift left brings the value's sign bit to bit 63, and the signed shift right copies
        // it back down. A sint8 of 0xFE is shifted by 56 both ways and comes out as -2.
        const unsigned unused_bits = 64 - 8 * base.size;
        return {true, false, static_cast<std::int64_t>(raw << unused_bits) >> unused_bits, 0};
    }
    return {true, false, static_cast<std::int64_t>(raw), 0};
}

std::optional<std::string> decode_fit_text(const std::uint8_t* bytes, std::size_t size) {
    // The text ends at its first zero byte, or at the field's size when there is none.
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(bytes, 0, size));
    const std::string_view raw(reinterpret_cast<const char*>(bytes),
                               end == nullptr ? size : static_cast<std::size_t>(end - bytes));
    const std::string text = utf8::lenient(raw);
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    // `trimmed` only points into the local `text`, so the result has to be a copy.
    return std::string(trimmed);
}

// Decodes one field into `out`, which keeps its storage when it already holds the same kind;
// false when the field is left out.
bool decode_fit_field(const std::uint8_t* bytes, std::size_t size, std::uint8_t base_type,
                      bool little_endian, FitValue& out) {
    // The low five bits are the index into `base_types`: 0x84 gives 4, a uint16.
    const std::uint8_t type = base_type & 0x1F;
    if (type == base_type_string) {
        auto text = decode_fit_text(bytes, size);
        if (!text) return false;
        out = std::move(*text);
        return true;
    }
    if (type > base_type_last) return false;
    const std::size_t element = base_types[type].size;
    // Also leaves out a field of size 0, as no element is smaller than one byte.
    if (size < element) return false;
    if (size == element) {
        const Scalar scalar = decode_fit_value(bytes, type, little_endian);
        if (!scalar.valid) return false;
        if (scalar.is_float)
            out = scalar.real;
        else
            out = scalar.integer;
        return true;
    }
    // A last element cut short by the field's size is not read.
    std::vector<std::int64_t> list;
    list.reserve(size / element);
    // A uint16 field of 7 bytes is read at offsets 0, 2 and 4, and its last byte is ignored.
    // Invalid elements are skipped without a gap, so an index in the list need not be the
    // element's index in the field.
    for (std::size_t offset = 0; offset + element <= size; offset += element) {
        const Scalar scalar = decode_fit_value(bytes + offset, type, little_endian);
        if (!scalar.valid) continue;
        list.push_back(scalar.is_float ? truncate_to_integer(scalar.real) : scalar.integer);
    }
    if (list.empty()) return false;
    out = std::move(list);
    return true;
}
// Text is kept apart from `left_out` because the two steer `find_number_field` differently: a kept
// text ends the search, a left-out field lets it go on.
enum class FieldRead { left_out, text, number };

// Whether decoding would keep a field, and the number a kept field reads as.
FieldRead read_field_as_number(const std::uint8_t* bytes, std::size_t size, std::uint8_t base_type,
                               bool little_endian, std::int64_t& number) {
    const std::uint8_t type = base_type & 0x1F;
    if (type == base_type_string)
        return decode_fit_text(bytes, size) ? FieldRead::text : FieldRead::left_out;
    if (type > base_type_last) return FieldRead::left_out;
    // One element or a list: the first valid element decides either way.
    const std::size_t element = base_types[type].size;
    // Stopping at the first valid element matches decoding, where invalid ones never enter the
    // list and `fit_value_as_number` takes its front. A field smaller than one element never
    // enters the loop and is left out, as in `decode_fit_field`.
    for (std::size_t offset = 0; offset + element <= size; offset += element) {
        const Scalar scalar = decode_fit_value(bytes + offset, type, little_endian);
        if (!scalar.valid) continue;
        number = scalar.is_float ? truncate_to_integer(scalar.real) : scalar.integer;
        return FieldRead::number;
    }
    return FieldRead::left_out;
}

}  // namespace

namespace detail {

std::uint64_t read_unsigned(const std::uint8_t* bytes, std::size_t size, bool little_endian) {
    switch (size) {
        case 1:
            return bytes[0];
        case 2:
            return read_ordered<std::uint16_t>(bytes, little_endian);
        case 4:
            return read_ordered<std::uint32_t>(bytes, little_endian);
        case 8:
            return read_ordered<std::uint64_t>(bytes, little_endian);
        default:
            break;
    }
    // Other sizes are built byte by byte, most significant first, which is why little-endian input
    // is walked from its end. The bytes 01 02 03 give 0x030201 little-endian and 0x010203
    // big-endian; size 0 gives 0.
    std::uint64_t value = 0;
    if (little_endian) {
        for (std::size_t i = size; i-- > 0;)
            value = (value << 8) | bytes[i];
    } else {
        for (std::size_t i = 0; i < size; ++i)
            value = (value << 8) | bytes[i];
    }
    return value;
}

FitError ends_early() {
    return {FitError::Kind::ends_early, {}};
}

FitError used_before_defined(unsigned local_type) {
    return {FitError::Kind::other,
            fmt::format("message type {} used before it is defined", local_type)};
}

// Relies on the record reader having checked that the whole message lies within the data, as no
// bounds are tested here. `value` is written only when the result is true.
bool find_number_field(const RawFitMessage& message, std::uint8_t number, std::int64_t& value) {
    const FitSlot& slot = message.slot;
    const FitLocalDefinition& definition = slot.definition;
    // Follows the chain of fields that share the number, in definition order, until the `no_field`
    // mark.
    for (std::uint8_t i = slot.first_of_number[number]; i != FitSlot::no_field;
         i = slot.next_of_number[i]) {
        const FitFieldDefinition& field = definition.fields[i];
        switch (read_field_as_number(message.bytes + slot.offsets[i], field.size, field.base_type,
                                     definition.little_endian, value)) {
            case FieldRead::left_out:
                // Goes on with the next field in the chain, not just the next case: decoding drops
                // such a field, so a later one with the same number becomes the first.
                continue;
            case FieldRead::text:
                return false;
            case FieldRead::number:
                return true;
        }
    }
    // Comes after the search because `decode_fit_message` adds the compressed time stamp last, so
    // a kept field 253 in the message itself wins.
    if (number == field_timestamp && message.compressed_time_stamp) {
        value = *message.compressed_time_stamp;
        return true;
    }
    return false;
}

void decode_fit_message(const RawFitMessage& raw, FitMessage& message) {
    const FitLocalDefinition& definition = raw.slot.definition;
    message.global_message = definition.global_message;
    std::vector<FitField>& fields = message.fields;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < definition.fields.size(); ++i) {
        const FitFieldDefinition& field = definition.fields[i];
        // `fields[kept]` is the entry being filled. A field that is left out does not advance
        // `kept`, so the next one decodes into the same entry, and the vector grows only when the
        // earlier messages' entries run out.
        if (kept == fields.size()) fields.emplace_back();
        if (decode_fit_field(raw.bytes + raw.slot.offsets[i], field.size, field.base_type,
                             definition.little_endian, fields[kept].value))
            fields[kept++].number = field.number;
    }
    // Drops entries left from a longer earlier message. This must precede the time stamp, which is
    // appended at the end.
    fields.resize(kept);
    if (raw.compressed_time_stamp) {
        FitField& field = fields.emplace_back();
        field.number = field_timestamp;
        field.value = std::int64_t{*raw.compressed_time_stamp};
    }
}

}  // namespace detail

// Passing the result for one stretch as `crc` for the next gives the CRC of both joined together.
std::uint16_t fit_crc(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
    const auto& t = crc_tables;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        const std::uint8_t* b = &bytes[i];
        // The running CRC is 16 bits wide, so it mixes only with the first two bytes. The first
        // byte has seven more after it and uses table 7; the last has none and uses table 0.
        crc = t[7][(crc ^ b[0]) & 0xFF] ^ t[6][((crc >> 8) ^ b[1]) & 0xFF] ^ t[5][b[2]] ^
              t[4][b[3]] ^ t[3][b[4]] ^ t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]];
    }
    // The last bytes, at most seven, go through one at a time.
    for (; i < bytes.size(); ++i)
        crc = (crc >> 8) ^ t[0][(crc ^ bytes[i]) & 0xFF];
    return crc;
}

std::string display_fit_error(const FitError& error) {
    switch (error.kind) {
        case FitError::Kind::not_fit:
            return "not a FIT file";
        case FitError::Kind::ends_early:
            return "the FIT file ends early (part copied?)";
        case FitError::Kind::bad_checksum:
            return "the FIT file's check sum is wrong (damaged or part copied)";
        case FitError::Kind::other:
            return fmt::format("the FIT file is damaged: {}", error.text);
    }
    return "the FIT file is damaged";
}

std::expected<void, FitError> for_each_fit_message(std::span<const std::uint8_t> bytes,
                                                   const FitMessageVisitor& visit) {
    FitMessage scratch;
    // Each file's CRC is checked before its records are read, so a wrong check sum means `visit`
    // saw nothing of that file, though it may have seen messages of the files before it.
    return read_fit_messages(bytes, [&](const RawFitMessage& message) {
        decode_fit_message(message, scratch);
        visit(scratch);
    });
}

std::expected<std::vector<FitMessage>, FitError> read_fit_file(
    std::span<const std::uint8_t> bytes) {
    std::vector<FitMessage> messages;
    FitMessage scratch;
    // Copied from the reused message, each list of fields is allocated once at its size.
    auto read = read_fit_messages(bytes, [&](const RawFitMessage& message) {
        decode_fit_message(message, scratch);
        messages.push_back(scratch);
    });
    // On a fault the messages gathered so far are discarded, unlike in `for_each_fit_message`,
    // whose visitor has already received them.
    if (!read) return std::unexpected(std::move(read.error()));
    return messages;
}

// The pointer leads into `message` and lasts only while its fields are unchanged; for a message
// given to a visitor, that is until the next one is decoded.
const FitValue* find_fit_field(const FitMessage& message, std::uint8_t number) {
    for (const FitField& field : message.fields)
        if (field.number == number) return &field.value;
    return nullptr;
}

std::optional<std::int64_t> fit_value_as_number(const FitValue& value) {
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
    if (const auto* real = std::get_if<double>(&value)) return truncate_to_integer(*real);
    if (const auto* list = std::get_if<std::vector<std::int64_t>>(&value)) {
        // Decoding never yields an empty list, but a value built elsewhere may hold one, and
        // `front()` on it would be undefined.
        if (list->empty()) return std::nullopt;
        return list->front();
    }
    return std::nullopt;
}

}  // namespace tarnwick::core
