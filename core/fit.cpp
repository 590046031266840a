#include "core/fit.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/huge_pages.hpp"
#include "core/text.hpp"
#include "core/text_utf8.hpp"
#include "core/xml.hpp"

namespace tarnwick::core {
namespace {

using namespace std::string_view_literals;

// Unix time of the FIT epoch, 1989-12-31T00:00:00Z.
constexpr std::int64_t fit_epoch_unix = 631065600;
constexpr std::uint32_t fit_time_last_valid = 4294967294;
constexpr double degrees_per_semicircle = 180.0 / 2147483648.0;

constexpr std::uint16_t global_file_id = 0;
constexpr std::uint16_t global_sport = 12;
constexpr std::uint16_t global_session = 18;
constexpr std::uint16_t global_lap = 19;
constexpr std::uint16_t global_record = 20;
constexpr std::uint16_t global_event = 21;
constexpr std::uint16_t global_course = 31;
constexpr std::uint8_t field_timestamp = 253;
constexpr std::int64_t file_type_activity = 4;
constexpr std::int64_t file_type_course = 6;

constexpr std::string_view gpx_namespace = "http://www.topografix.com/GPX/1/1";

// ---- CRC ----

constexpr std::array<std::uint16_t, 16> crc_nibble_table = {
    0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00, 0x2800, 0xE401,
    0xA001, 0x6C00, 0x7800, 0xB401, 0x5000, 0x9C01, 0x8801, 0x4400};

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
            const std::uint16_t previous = tables[k - 1][byte];
            tables[k][byte] = (previous >> 8) ^ tables[0][previous & 0xFF];
        }
    return tables;
}();

// ---- writing ----

void put_u8(std::vector<std::uint8_t>& out, std::uint8_t value) {
    out.push_back(value);
}

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_i32(std::vector<std::uint8_t>& out, std::int32_t value) {
    put_u32(out, static_cast<std::uint32_t>(value));
}

std::uint32_t fit_time_of(std::chrono::sys_seconds time) {
    const std::int64_t unix_seconds = time.time_since_epoch().count();
    if (unix_seconds <= fit_epoch_unix) return 0;
    return static_cast<std::uint32_t>(
        std::min<std::int64_t>(unix_seconds - fit_epoch_unix, fit_time_last_valid));
}

// Rounded half away from zero and clamped to [0, high]; not-a-number gives 0.
std::uint64_t round_clamped(double value, double high) {
    if (std::isnan(value)) return 0;
    return static_cast<std::uint64_t>(std::clamp(std::round(value), 0.0, high));
}

// 2147483647 is sint32's invalid value in FIT: a longitude of +180 written as such would vanish.
std::int32_t semicircles_of(double degrees) {
    if (std::isnan(degrees)) return 0;
    return static_cast<std::int32_t>(
        std::clamp(std::round(degrees / degrees_per_semicircle), -2147483647.0, 2147483646.0));
}

std::uint16_t fit_height_of(double metres) {
    return static_cast<std::uint16_t>(round_clamped((metres + 500.0) * 5.0, 65534.0));
}

std::uint32_t centimetres_of(double metres) {
    return static_cast<std::uint32_t>(round_clamped(metres * 100.0, 4294967295.0));
}

// The name's whole characters while they fit in 31 bytes of UTF-8.
std::string fit_course_name_bytes(std::string_view name) {
    std::string kept;
    std::string character;
    std::size_t position = 0;
    while (position < name.size()) {
        const utf8::Step step = utf8::read(name, position);
        character.clear();
        utf8::append(character, step.character);
        if (kept.size() + character.size() > 31) break;
        kept += character;
        position += step.length;
    }
    return kept;
}

// ---- reading ----

struct BaseType {
    std::uint8_t size;
    std::uint64_t invalid;
    bool is_signed;
    bool is_float;
};

constexpr std::uint8_t base_type_string = 7;
constexpr std::uint8_t base_type_last = 16;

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
    std::memcpy(&value, bytes, sizeof value);
    if (little_endian != (std::endian::native == std::endian::little)) value = std::byteswap(value);
    return value;
}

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

std::int64_t truncate_to_integer(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is the first double past the largest 64-bit integer.
    if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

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
    if (raw == base.invalid) return {};
    if (base.is_float) {
        const double real =
            base.size == 4
                ? static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(raw)))
                : std::bit_cast<double>(raw);
        return {true, true, 0, real};
    }
    if (base.is_signed) {
        const unsigned unused_bits = 64 - 8 * base.size;
        return {true, false, static_cast<std::int64_t>(raw << unused_bits) >> unused_bits, 0};
    }
    return {true, false, static_cast<std::int64_t>(raw), 0};
}

std::optional<std::string> decode_fit_text(const std::uint8_t* bytes, std::size_t size) {
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(bytes, 0, size));
    const std::string_view raw(reinterpret_cast<const char*>(bytes),
                               end == nullptr ? size : static_cast<std::size_t>(end - bytes));
    const std::string text = utf8::lenient(raw);
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Decodes one field into `out`, which keeps its storage when it already holds the same kind;
// false when the field is left out.
bool decode_fit_field(const std::uint8_t* bytes, std::size_t size, std::uint8_t base_type,
                      bool little_endian, FitValue& out) {
    const std::uint8_t type = base_type & 0x1F;
    if (type == base_type_string) {
        auto text = decode_fit_text(bytes, size);
        if (!text) return false;
        out = std::move(*text);
        return true;
    }
    if (type > base_type_last) return false;
    const std::size_t element = base_types[type].size;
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
    for (std::size_t offset = 0; offset + element <= size; offset += element) {
        const Scalar scalar = decode_fit_value(bytes + offset, type, little_endian);
        if (!scalar.valid) continue;
        list.push_back(scalar.is_float ? truncate_to_integer(scalar.real) : scalar.integer);
    }
    if (list.empty()) return false;
    out = std::move(list);
    return true;
}

FitError ends_early() {
    return {FitError::Kind::ends_early, {}};
}

FitError used_before_defined(unsigned local_type) {
    return {FitError::Kind::other,
            fmt::format("message type {} used before it is defined", local_type)};
}

// What a definition leaves in a local message slot, with where each field starts in a data
// message, so that one field can be read without decoding the others.
struct FitSlot {
    static constexpr std::uint8_t no_field = 255;  // a definition holds at most 255 fields

    FitLocalDefinition definition;
    std::vector<std::size_t> offsets;
    std::size_t message_size = 0;  // the fields and the developer data
    // The index of the first field of each number, and of the next field of the same number.
    std::array<std::uint8_t, 256> first_of_number{};
    std::vector<std::uint8_t> next_of_number;
};

// A data message before its fields are decoded: `bytes` follow its record header.
struct RawFitMessage {
    const FitSlot& slot;
    const std::uint8_t* bytes;
    std::optional<std::uint32_t> compressed_time_stamp;

    std::uint16_t global_message() const { return slot.definition.global_message; }
};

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
    for (std::size_t offset = 0; offset + element <= size; offset += element) {
        const Scalar scalar = decode_fit_value(bytes + offset, type, little_endian);
        if (!scalar.valid) continue;
        number = scalar.is_float ? truncate_to_integer(scalar.real) : scalar.integer;
        return FieldRead::number;
    }
    return FieldRead::left_out;
}

// The message's first field with that number read as a number, as it reads once the message is
// decoded: false when there is no such field or the first is a text.
bool find_number_field(const RawFitMessage& message, std::uint8_t number, std::int64_t& value) {
    const FitSlot& slot = message.slot;
    const FitLocalDefinition& definition = slot.definition;
    for (std::uint8_t i = slot.first_of_number[number]; i != FitSlot::no_field;
         i = slot.next_of_number[i]) {
        const FitFieldDefinition& field = definition.fields[i];
        switch (read_field_as_number(message.bytes + slot.offsets[i], field.size, field.base_type,
                                     definition.little_endian, value)) {
            case FieldRead::left_out:
                continue;
            case FieldRead::text:
                return false;
            case FieldRead::number:
                return true;
        }
    }
    if (number == field_timestamp && message.compressed_time_stamp) {
        value = *message.compressed_time_stamp;
        return true;
    }
    return false;
}

// Inlined so that the optional lives in registers: one returned from a call is put together in
// memory in pieces the processor cannot forward to the load that reads it back, a stall that cost
// more than the search on every record.
[[gnu::always_inline]] inline std::optional<std::int64_t> number_field(const RawFitMessage& message,
                                                                       std::uint8_t number) {
    std::int64_t value = 0;
    if (find_number_field(message, number, value)) return value;
    return std::nullopt;
}

// Decodes into `message`, whose fields are overwritten in place: a message of the same kind as
// the one before, the usual case, then costs no allocation.
void decode_fit_message(const RawFitMessage& raw, FitMessage& message) {
    const FitLocalDefinition& definition = raw.slot.definition;
    message.global_message = definition.global_message;
    std::vector<FitField>& fields = message.fields;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < definition.fields.size(); ++i) {
        const FitFieldDefinition& field = definition.fields[i];
        if (kept == fields.size()) fields.emplace_back();
        if (decode_fit_field(raw.bytes + raw.slot.offsets[i], field.size, field.base_type,
                             definition.little_endian, fields[kept].value))
            fields[kept++].number = field.number;
    }
    fields.resize(kept);
    if (raw.compressed_time_stamp) {
        FitField& field = fields.emplace_back();
        field.number = field_timestamp;
        field.value = std::int64_t{*raw.compressed_time_stamp};
    }
}

// Reads the records of one file; `data` runs from the file's first byte to its data end. Each
// data message is handed to `visit` undecoded, once its bytes are known to lie within the data.
template <typename Visit>
class FitRecordReader {
  public:
    FitRecordReader(std::span<const std::uint8_t> data, Visit& visit)
        : data_(data), visit_(visit) {}

    std::expected<void, FitError> read_records(std::size_t position) {
        while (position < data_.size()) {
            const std::uint8_t header = data_[position];
            std::expected<std::size_t, FitError> next;
            if (header & 0x80)
                next = read_compressed_time_stamp_message(position, header);
            else if (header & 0x40)
                next = read_definition(position, header);
            else
                next = read_data_message(position, header);
            if (!next) return std::unexpected(std::move(next.error()));
            position = *next;
        }
        return {};
    }

  private:
    std::size_t remaining(std::size_t position) const { return data_.size() - position; }

    std::expected<std::size_t, FitError> read_definition(std::size_t position,
                                                         std::uint8_t header) {
        if (remaining(position) < 6) return std::unexpected(ends_early());
        const bool little_endian = data_[position + 2] == 0;
        const auto global_message =
            static_cast<std::uint16_t>(read_unsigned(&data_[position + 3], 2, little_endian));
        const std::size_t count = data_[position + 5];
        position += 6;
        // The slot's vectors are refilled in place; a failed read ends the file anyway.
        FitSlot& slot =
            slots_[header & 0x0F] ? *slots_[header & 0x0F] : slots_[header & 0x0F].emplace();
        if (auto read = read_fit_field_definitions(position, count, slot.definition.fields); !read)
            return std::unexpected(std::move(read.error()));
        position += 3 * count;
        std::size_t developer_data_size = 0;
        if (header & 0x20) {
            if (remaining(position) < 1) return std::unexpected(ends_early());
            const std::size_t developer_count = data_[position];
            ++position;
            if (remaining(position) < 3 * developer_count) return std::unexpected(ends_early());
            for (std::size_t i = 0; i < developer_count; ++i)
                developer_data_size += data_[position + 3 * i + 1];
            position += 3 * developer_count;
        }
        slot.definition.developer_data_size = developer_data_size;
        slot.definition.global_message = global_message;
        slot.definition.little_endian = little_endian;
        const std::vector<FitFieldDefinition>& fields = slot.definition.fields;
        slot.offsets.resize(count);
        std::size_t offset = 0;
        for (std::size_t i = 0; i < count; ++i) {
            slot.offsets[i] = offset;
            offset += fields[i].size;
        }
        slot.message_size = offset + developer_data_size;
        slot.first_of_number.fill(FitSlot::no_field);
        slot.next_of_number.resize(count);
        for (std::size_t i = count; i-- > 0;) {
            slot.next_of_number[i] = slot.first_of_number[fields[i].number];
            slot.first_of_number[fields[i].number] = static_cast<std::uint8_t>(i);
        }
        return position;
    }

    std::expected<void, FitError> read_fit_field_definitions(
        std::size_t position, std::size_t count, std::vector<FitFieldDefinition>& fields) const {
        if (remaining(position) < 3 * count) return std::unexpected(ends_early());
        fields.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* bytes = &data_[position + 3 * i];
            fields[i] = {bytes[0], bytes[1], bytes[2]};
        }
        return {};
    }

    // The message's bytes after the header at `position`, when they lie within the data.
    std::expected<const std::uint8_t*, FitError> message_bytes(std::size_t position,
                                                               const FitSlot& slot) const {
        // Each field and the developer data must end at or before the data end; their sum
        // ending there is the same test.
        if (remaining(position + 1) < slot.message_size) return std::unexpected(ends_early());
        return &data_[position + 1];
    }

    std::expected<std::size_t, FitError> read_data_message(std::size_t position,
                                                           std::uint8_t header) {
        const unsigned local_type = header & 0x0F;
        if (!slots_[local_type]) return std::unexpected(used_before_defined(local_type));
        const FitSlot& slot = *slots_[local_type];
        const auto bytes = message_bytes(position, slot);
        if (!bytes) return std::unexpected(bytes.error());
        const RawFitMessage message{slot, *bytes, std::nullopt};
        if (const auto stamp = number_field(message, field_timestamp))
            last_time_stamp_ = static_cast<std::uint32_t>(*stamp);
        visit_(message);
        return position + 1 + slot.message_size;
    }

    std::expected<std::size_t, FitError> read_compressed_time_stamp_message(std::size_t position,
                                                                            std::uint8_t header) {
        const unsigned local_type = (header >> 5) & 3;
        if (!slots_[local_type]) return std::unexpected(used_before_defined(local_type));
        const FitSlot& slot = *slots_[local_type];
        const auto bytes = message_bytes(position, slot);
        if (!bytes) return std::unexpected(bytes.error());
        if (last_time_stamp_) {
            const std::uint32_t offset = header & 0x1F;
            const std::uint32_t last = *last_time_stamp_;
            std::uint32_t stamp = (last & ~std::uint32_t{0x1F}) + offset;
            if (offset < (last & 0x1F)) stamp += 32;
            last_time_stamp_ = stamp;
        }
        visit_(RawFitMessage{slot, *bytes, last_time_stamp_});
        return position + 1 + slot.message_size;
    }

    std::span<const std::uint8_t> data_;
    Visit& visit_;
    std::array<std::optional<FitSlot>, 16> slots_;
    std::optional<std::uint32_t> last_time_stamp_;
};

bool has_fit_signature(std::span<const std::uint8_t> bytes, std::size_t start) {
    return bytes.size() - start >= 12 && std::memcmp(&bytes[start + 8], ".FIT", 4) == 0;
}

enum class CrcCheck { check, skip };

// Every FIT file back to back in the bytes, each data message handed undecoded to `visit`. A
// second read of bytes already read whole may skip the CRC.
template <typename Visit>
std::expected<void, FitError> read_fit_messages(std::span<const std::uint8_t> bytes, Visit&& visit,
                                                CrcCheck crc = CrcCheck::check) {
    std::size_t start = 0;
    for (bool first = true;; first = false) {
        const bool signed_as_fit = has_fit_signature(bytes, start);
        if (!first && !signed_as_fit) break;
        if (!signed_as_fit || bytes[start] < 12)
            return std::unexpected(FitError{FitError::Kind::not_fit, {}});
        const std::size_t header_size = bytes[start];
        const auto data_size =
            static_cast<std::uint32_t>(read_unsigned(&bytes[start + 4], 4, true));
        const std::uint64_t data_end = std::uint64_t{header_size} + data_size;
        if (bytes.size() - start < data_end + 2) return std::unexpected(ends_early());
        const std::span<const std::uint8_t> file = bytes.subspan(start, data_end);
        const auto stored_crc =
            static_cast<std::uint16_t>(read_unsigned(&bytes[start + data_end], 2, true));
        if (crc == CrcCheck::check && fit_crc(file) != stored_crc)
            return std::unexpected(FitError{FitError::Kind::bad_checksum, {}});
        FitRecordReader reader(file, visit);
        if (auto read = reader.read_records(header_size); !read)
            return std::unexpected(std::move(read.error()));
        start += data_end + 2;
    }
    return {};
}

// ---- FIT to GPX ----

std::optional<std::int64_t> number_field(const FitMessage& message, std::uint8_t number) {
    const FitValue* value = find_fit_field(message, number);
    if (value == nullptr) return std::nullopt;
    return fit_value_as_number(*value);
}

const std::string* text_field(const FitMessage& message, std::uint8_t number) {
    const FitValue* value = find_fit_field(message, number);
    if (value == nullptr) return nullptr;
    return std::get_if<std::string>(value);
}

// The first message of each kind the conversions look at, decoded as the read passes them.
struct FirstMessages {
    std::optional<FitMessage> file_id;
    std::optional<FitMessage> course;
    std::optional<FitMessage> session;
    std::optional<FitMessage> sport;

    void offer(const RawFitMessage& message) {
        std::optional<FitMessage>* slot = nullptr;
        switch (message.global_message()) {
            case global_file_id:
                slot = &file_id;
                break;
            case global_course:
                slot = &course;
                break;
            case global_session:
                slot = &session;
                break;
            case global_sport:
                slot = &sport;
                break;
            default:
                return;
        }
        if (!*slot) decode_fit_message(message, slot->emplace());
    }

    bool file_type_is(std::int64_t type) const {
        if (!file_id) return false;
        const auto found = number_field(*file_id, 0);
        return found && *found == type;
    }
};

std::optional<Position> record_position(const RawFitMessage& record) {
    const auto lat = number_field(record, 0);
    if (!lat) return std::nullopt;
    const auto lon = number_field(record, 1);
    if (!lon) return std::nullopt;
    const Position position{static_cast<double>(*lat) * degrees_per_semicircle,
                            static_cast<double>(*lon) * degrees_per_semicircle};
    if (std::abs(position.lat) > 90 || std::abs(position.lon) > 180) return std::nullopt;
    return position;
}

std::optional<Position> activity_position(const RawFitMessage& record) {
    auto position = record_position(record);
    if (position && position->lat == 0 && position->lon == 0) return std::nullopt;
    return position;
}

// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
constexpr std::int64_t earliest_unix_time = -62135596800;
constexpr std::int64_t latest_unix_time = 253402300799;

std::optional<std::chrono::sys_seconds> time_of_fit_time(std::int64_t fit_time) {
    if (fit_time > latest_unix_time - fit_epoch_unix ||
        fit_time < earliest_unix_time - fit_epoch_unix)
        return std::nullopt;
    return std::chrono::sys_seconds(std::chrono::seconds(fit_time + fit_epoch_unix));
}

std::string_view sport_name(std::optional<std::int64_t> sport) {
    if (!sport) return "Activity";
    switch (*sport) {
        case 1:
            return "Running";
        case 2:
            return "Cycling";
        case 3:
            return "Transition";
        case 4:
            return "Fitness equipment";
        case 5:
            return "Swimming";
        case 10:
            return "Training";
        case 11:
            return "Walking";
        case 13:
            return "Skiing";
        case 15:
            return "Rowing";
        case 16:
            return "Mountaineering";
        case 17:
            return "Hiking";
        case 19:
            return "Paddling";
        case 30:
            return "Inline skating";
        case 37:
            return "Stand up paddle";
        case 38:
            return "Surfing";
        case 41:
            return "Kayaking";
        default:
            return "Activity";
    }
}

constexpr std::array<char, 200> two_digits = [] {
    std::array<char, 200> digits{};
    for (int i = 0; i < 100; ++i) {
        digits[2 * i] = static_cast<char>('0' + i / 10);
        digits[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return digits;
}();

// The last `width` digits of the value, with leading zeros.
char* write_zero_padded(char* out, std::uint64_t value, int width) {
    int i = width;
    for (; i >= 2; i -= 2) {
        std::memcpy(out + i - 2, &two_digits[2 * (value % 100)], 2);
        value /= 100;
    }
    if (i == 1) out[0] = static_cast<char>('0' + value % 10);
    return out + width;
}

// "%Y-%m-%dT%H:%M:%SZ" for the years 0 to 9999, which take four digits.
constexpr std::size_t fit_time_size = 20;

void append_fit_time(std::string& out, std::chrono::sys_seconds time) {
    const auto day = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss clock(time - day);
    const int year = static_cast<int>(date.year());
    if (year < 0 || year > 9999) {
        fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year,
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       clock.hours().count(), clock.minutes().count(), clock.seconds().count());
        return;
    }
    char text[fit_time_size];
    char* end = write_zero_padded(text, static_cast<std::uint64_t>(year), 4);
    *end++ = '-';
    end = write_zero_padded(end, static_cast<unsigned>(date.month()), 2);
    *end++ = '-';
    end = write_zero_padded(end, static_cast<unsigned>(date.day()), 2);
    *end++ = 'T';
    end = write_zero_padded(end, static_cast<std::uint64_t>(clock.hours().count()), 2);
    *end++ = ':';
    end = write_zero_padded(end, static_cast<std::uint64_t>(clock.minutes().count()), 2);
    *end++ = ':';
    end = write_zero_padded(end, static_cast<std::uint64_t>(clock.seconds().count()), 2);
    *end++ = 'Z';
    out.append(text, end);
}

constexpr std::uint64_t powers_of_ten[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// The value to `decimals` places (at most 7), halves away from zero, worked out exactly from the
// double's binary value: the decimal formatter would take ties to even.
void append_fixed(std::string& out, double value, int decimals) {
    const double magnitude = std::abs(value);
    if (!std::isfinite(value) || magnitude >= 9007199254740992.0) {
        // Infinite, or a whole number: nothing to round.
        fmt::format_to(std::back_inserter(out), "{:.{}f}", value, decimals);
        return;
    }
    // magnitude = mantissa × 2^-shift, mantissa < 2^53, shift ≥ 0 since magnitude < 2^53.
    const auto bits = std::bit_cast<std::uint64_t>(magnitude);
    const auto biased_exponent = static_cast<int>(bits >> 52);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    int shift = 1074;  // subnormal
    if (biased_exponent != 0) {
        mantissa |= std::uint64_t{1} << 52;
        shift = 1075 - biased_exponent;
    }
    const unsigned __int128 scaled =
        static_cast<unsigned __int128>(mantissa) * powers_of_ten[decimals];
    unsigned __int128 units = 0;
    if (shift == 0) {
        units = scaled;
    } else if (shift < 127) {
        const unsigned __int128 one = 1;
        units = scaled >> shift;
        const unsigned __int128 rest = scaled & ((one << shift) - 1);
        if (rest >= (one << (shift - 1))) ++units;
    }
    // else scaled < 2^77 is far below half a unit.
    std::uint64_t whole = 0;
    std::uint64_t part = 0;
    if (units >> 64 == 0) {
        // Positions and heights: the 64-bit division is many times faster.
        whole = static_cast<std::uint64_t>(units) / powers_of_ten[decimals];
        part = static_cast<std::uint64_t>(units) % powers_of_ten[decimals];
    } else {
        whole = static_cast<std::uint64_t>(units / powers_of_ten[decimals]);
        part = static_cast<std::uint64_t>(units % powers_of_ten[decimals]);
    }
    // A sign, at most 16 digits (whole < 2^53 + 1), a point and at most 7 decimals.
    char text[32];
    char* end = text;
    if (value < 0 && units != 0) *end++ = '-';
    end = std::to_chars(end, std::end(text), whole).ptr;
    if (decimals > 0) {
        *end++ = '.';
        end = write_zero_padded(end, part, decimals);
    }
    out.append(text, end);
}

void append_gpx_head(std::string& out, std::string_view creator) {
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx xmlns=\"";
    out += gpx_namespace;
    out += "\" creator=\"";
    out += escape_fit_gpx_text(creator);
    out += "\" version=\"1.1\">\n";
}

void append_trkpt_start(std::string& out, double lat, double lon) {
    out += "<trkpt lat=\""sv;
    append_fixed(out, lat, 7);
    out += "\" lon=\""sv;
    append_fixed(out, lon, 7);
    out += '"';
}

constexpr std::string_view gpx_tail = "</trkseg>\n</trk>\n</gpx>\n";

}  // namespace

std::uint16_t fit_crc(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
    const auto& t = crc_tables;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        const std::uint8_t* b = &bytes[i];
        crc = t[7][(crc ^ b[0]) & 0xFF] ^ t[6][((crc >> 8) ^ b[1]) & 0xFF] ^ t[5][b[2]] ^
              t[4][b[3]] ^ t[3][b[4]] ^ t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]];
    }
    for (; i < bytes.size(); ++i)
        crc = (crc >> 8) ^ t[0][(crc ^ bytes[i]) & 0xFF];
    return crc;
}

void write_fit_definition(std::vector<std::uint8_t>& out, std::uint8_t local_type,
                          std::uint16_t global_message,
                          std::span<const FitFieldDefinition> fields) {
    put_u8(out, static_cast<std::uint8_t>(0x40 | (local_type & 0x0F)));
    put_u8(out, 0);
    put_u8(out, 0);
    put_u16(out, global_message);
    put_u8(out, static_cast<std::uint8_t>(fields.size()));
    for (const FitFieldDefinition& field : fields) {
        put_u8(out, field.number);
        put_u8(out, field.size);
        put_u8(out, field.base_type);
    }
}

std::optional<std::vector<std::uint8_t>> write_fit_course(
    std::string_view name, std::span<const Position> points,
    std::optional<std::span<const double>> heights, std::uint8_t sport,
    std::chrono::sys_seconds start, double speed_kmh) {
    if (points.size() < 2) return std::nullopt;
    const bool with_heights = heights && heights->size() == points.size();

    std::vector<double> metres(points.size(), 0.0);
    for (std::size_t i = 1; i < points.size(); ++i)
        metres[i] = metres[i - 1] + haversine_km(points[i - 1].lat, points[i - 1].lon,
                                                 points[i].lat, points[i].lon) *
                                        1000.0;
    const double total = metres.back();
    const double metres_per_second = (speed_kmh >= 1.0 ? speed_kmh : 1.0) / 3.6;
    const std::uint32_t start_time = fit_time_of(start);
    const auto seconds_to = [&](double distance) {
        return static_cast<std::uint32_t>(
            round_clamped(distance / metres_per_second, 4294967295.0));
    };
    const std::uint32_t duration = seconds_to(total);
    const std::uint32_t end_time = start_time + duration;  // kept to 32 bits
    // A course longer than about 50 days does not fit the lap's milliseconds; it stays at the
    // largest valid value.
    const auto elapsed_ms = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{duration} * 1000, 4294967294));
    const std::string kept_name = fit_course_name_bytes(name);

    std::vector<std::uint8_t> data;
    data.reserve(168 + kept_name.size() + 19 * points.size());

    const FitFieldDefinition file_id_fields[] = {
        {0, 1, 0x00}, {1, 2, 0x84}, {2, 2, 0x84}, {4, 4, 0x86}};
    write_fit_definition(data, 0, global_file_id, file_id_fields);
    put_u8(data, 0);
    put_u8(data, static_cast<std::uint8_t>(file_type_course));
    put_u16(data, 255);  // development
    put_u16(data, 0);
    put_u32(data, start_time);

    const FitFieldDefinition course_fields[] = {
        {5, static_cast<std::uint8_t>(kept_name.size() + 1), 0x07}, {4, 1, 0x00}};
    write_fit_definition(data, 1, global_course, course_fields);
    put_u8(data, 1);
    data.insert(data.end(), kept_name.begin(), kept_name.end());
    put_u8(data, 0);
    put_u8(data, sport);

    const FitFieldDefinition lap_fields[] = {{253, 4, 0x86}, {2, 4, 0x86}, {3, 4, 0x85},
                                             {4, 4, 0x85},   {5, 4, 0x85}, {6, 4, 0x85},
                                             {7, 4, 0x86},   {8, 4, 0x86}, {9, 4, 0x86}};
    write_fit_definition(data, 2, global_lap, lap_fields);
    put_u8(data, 2);
    put_u32(data, end_time);
    put_u32(data, start_time);
    put_i32(data, semicircles_of(points.front().lat));
    put_i32(data, semicircles_of(points.front().lon));
    put_i32(data, semicircles_of(points.back().lat));
    put_i32(data, semicircles_of(points.back().lon));
    put_u32(data, elapsed_ms);
    put_u32(data, elapsed_ms);
    put_u32(data, centimetres_of(total));

    const FitFieldDefinition event_fields[] = {
        {253, 4, 0x86}, {0, 1, 0x00}, {1, 1, 0x00}, {4, 1, 0x02}};
    write_fit_definition(data, 3, global_event, event_fields);
    const auto put_timer_event = [&](std::uint32_t time, std::uint8_t event_type) {
        put_u8(data, 3);
        put_u32(data, time);
        put_u8(data, 0);  // timer
        put_u8(data, event_type);
        put_u8(data, 0);
    };
    put_timer_event(start_time, 0);  // start

    std::vector<FitFieldDefinition> record_fields = {
        {253, 4, 0x86}, {0, 4, 0x85}, {1, 4, 0x85}, {5, 4, 0x86}};
    if (with_heights) record_fields.push_back({2, 2, 0x84});
    write_fit_definition(data, 4, global_record, record_fields);
    for (std::size_t i = 0; i < points.size(); ++i) {
        put_u8(data, 4);
        put_u32(data, start_time + seconds_to(metres[i]));
        put_i32(data, semicircles_of(points[i].lat));
        put_i32(data, semicircles_of(points[i].lon));
        put_u32(data, centimetres_of(metres[i]));
        if (with_heights) put_u16(data, fit_height_of((*heights)[i]));
    }
    put_timer_event(end_time, 9);  // stop_disable_all

    std::vector<std::uint8_t> file;
    file.reserve(14 + data.size() + 2);
    put_u8(file, 14);
    put_u8(file, 0x20);
    put_u16(file, 2140);
    put_u32(file, static_cast<std::uint32_t>(data.size()));
    for (const char c : std::string_view(".FIT"))
        put_u8(file, static_cast<std::uint8_t>(c));
    put_u16(file, fit_crc(file));
    file.insert(file.end(), data.begin(), data.end());
    put_u16(file, fit_crc(file));
    return file;
}

std::string fit_course_file_name(std::string_view course_name) {
    const std::string cleaned = utf8::lenient(replace_file_name_characters_with_dash(course_name));
    const std::string_view trimmed = trim_white_space(cleaned);
    std::size_t end = 0;
    for (int kept = 0; kept < 60 && end < trimmed.size(); ++kept)
        end += utf8::read(trimmed, end).length;
    const std::string_view name = trimmed.substr(0, end);
    return fmt::format("{}.fit", name.empty() ? std::string_view("Course") : name);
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
    if (!read) return std::unexpected(std::move(read.error()));
    return messages;
}

const FitValue* find_fit_field(const FitMessage& message, std::uint8_t number) {
    for (const FitField& field : message.fields)
        if (field.number == number) return &field.value;
    return nullptr;
}

std::optional<std::int64_t> fit_value_as_number(const FitValue& value) {
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
    if (const auto* real = std::get_if<double>(&value)) return truncate_to_integer(*real);
    if (const auto* list = std::get_if<std::vector<std::int64_t>>(&value)) {
        if (list->empty()) return std::nullopt;
        return list->front();
    }
    return std::nullopt;
}

std::expected<std::optional<FitActivity>, FitError> read_fit_activity(
    std::span<const std::uint8_t> bytes) {
    // A first pass checks the file and counts the points, so that a long activity's points are
    // written once into room made for them, never copied as the list grows.
    FirstMessages first;
    std::size_t point_count = 0;
    auto read = read_fit_messages(bytes, [&](const RawFitMessage& message) {
        first.offer(message);
        if (message.global_message() == global_record && activity_position(message)) ++point_count;
    });
    if (!read) return std::unexpected(std::move(read.error()));
    if (!first.file_type_is(file_type_activity) || point_count < 2) return std::nullopt;

    FitActivity activity;
    activity.points.reserve(point_count);
    detail::advise_huge_pages(activity.points);
    read = read_fit_messages(
        bytes,
        [&](const RawFitMessage& message) {
            if (message.global_message() != global_record) return;
            const auto position = activity_position(message);
            if (!position) return;
            FitActivityPoint& point = activity.points.emplace_back();
            point.lat = position->lat;
            point.lon = position->lon;
            auto height = number_field(message, 78);  // enhanced_altitude
            if (!height) height = number_field(message, 2);
            if (height) point.height = static_cast<double>(*height) / 5.0 - 500.0;
            if (const auto stamp = number_field(message, field_timestamp))
                point.time = time_of_fit_time(*stamp);
        },
        CrcCheck::skip);
    if (!read) return std::unexpected(std::move(read.error()));

    if (first.session) activity.sport = number_field(*first.session, 5);
    if (!activity.sport && first.sport) activity.sport = number_field(*first.sport, 0);

    const std::string* name = first.sport ? text_field(*first.sport, 3) : nullptr;
    activity.name = name != nullptr ? *name : std::string(sport_name(activity.sport));

    if (first.session) {
        if (const auto start = number_field(*first.session, 2))
            activity.start = time_of_fit_time(*start);
    }
    if (!activity.start) {
        for (const FitActivityPoint& point : activity.points) {
            if (point.time) {
                activity.start = point.time;
                break;
            }
        }
    }
    return activity;
}

std::expected<std::optional<std::string>, FitError> fit_course_to_gpx(
    std::span<const std::uint8_t> bytes) {
    FirstMessages first;
    std::vector<Position> positions;
    auto read = read_fit_messages(bytes, [&](const RawFitMessage& message) {
        first.offer(message);
        if (message.global_message() != global_record) return;
        if (const auto position = record_position(message)) positions.push_back(*position);
    });
    if (!read) return std::unexpected(std::move(read.error()));
    if (!first.file_type_is(file_type_course) || positions.size() < 2) return std::nullopt;

    const std::string* name = first.course ? text_field(*first.course, 5) : nullptr;

    std::string gpx;
    append_gpx_head(gpx, "Garmin watch course");
    gpx += "<trk><name>";
    gpx += escape_fit_gpx_text(name != nullptr ? std::string_view(*name) : "Course");
    gpx += "</name>\n<trkseg>\n";
    // A position's line is at most 46 bytes: <trkpt lat="-90.0000000" lon="-180.0000000"/>
    gpx.reserve(gpx.size() + positions.size() * 46 + gpx_tail.size());
    detail::advise_huge_pages(gpx);
    for (const Position& position : positions) {
        append_trkpt_start(gpx, position.lat, position.lon);
        gpx += "/>\n"sv;
    }
    gpx += gpx_tail;
    return gpx;
}

std::expected<std::optional<std::string>, FitError> fit_activity_to_gpx(
    std::span<const std::uint8_t> bytes, std::string_view creator) {
    auto read = read_fit_activity(bytes);
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read) return std::nullopt;
    const FitActivity& activity = **read;

    std::string gpx;
    append_gpx_head(gpx, creator);
    if (activity.start) {
        gpx += "<metadata><time>";
        append_fit_time(gpx, *activity.start);
        gpx += "</time></metadata>\n";
    }
    const std::string name = escape_fit_gpx_text(activity.name);
    gpx += "<trk><name>";
    gpx += name;
    gpx += "</name><type>";
    gpx += name;
    gpx += "</type>\n<trkseg>\n";
    // A point's line is at most 119 bytes: latitude and longitude take at most 11 and 12, a
    // height 22 (|height| < 2^61), a time 20 (the years 1 to 9999), and the markup 54.
    constexpr std::size_t longest_point_line = 119;
    gpx.reserve(gpx.size() + activity.points.size() * longest_point_line + gpx_tail.size());
    detail::advise_huge_pages(gpx);
    for (const FitActivityPoint& point : activity.points) {
        append_trkpt_start(gpx, point.lat, point.lon);
        gpx += '>';
        if (point.height) {
            gpx += "<ele>"sv;
            append_fixed(gpx, *point.height, 1);
            gpx += "</ele>"sv;
        }
        if (point.time) {
            gpx += "<time>"sv;
            append_fit_time(gpx, *point.time);
            gpx += "</time>"sv;
        }
        gpx += "</trkpt>\n"sv;
    }
    gpx += gpx_tail;
    return gpx;
}

std::string format_fit_time(std::chrono::sys_seconds time) {
    std::string text;
    text.reserve(fit_time_size);
    append_fit_time(text, time);
    return text;
}

std::string escape_fit_gpx_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        const utf8::Step step = utf8::read(text, position);
        position += step.length;
        const char32_t character = step.character;
        switch (character) {
            case '&':
                out += "&amp;";
                continue;
            case '<':
                out += "&lt;";
                continue;
            case '>':
                out += "&gt;";
                continue;
            case '"':
                out += "&quot;";
                continue;
            case '\t':
            case '\n':
            case '\r':
                out += static_cast<char>(character);
                continue;
            default:
                break;
        }
        // Names come from outside files; a character XML cannot hold would leave a GPX file that
        // no reader takes.
        if (character < 0x20 || character == 0xFFFE || character == 0xFFFF) continue;
        utf8::append(out, character);
    }
    return out;
}

}  // namespace tarnwick::core
