// The FIT record reader that reading FIT files and turning them into GPX share; not part of core's
// interface.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/fit.hpp"

namespace tarnwick::core::detail {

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

std::uint64_t read_unsigned(const std::uint8_t* bytes, std::size_t size, bool little_endian);

FitError ends_early();
FitError used_before_defined(unsigned local_type);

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

// The message's first field with that number read as a number, as it reads once the message is
// decoded: false when there is no such field or the first is a text.
bool find_number_field(const RawFitMessage& message, std::uint8_t number, std::int64_t& value);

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
void decode_fit_message(const RawFitMessage& raw, FitMessage& message);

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

inline bool has_fit_signature(std::span<const std::uint8_t> bytes, std::size_t start) {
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

}  // namespace tarnwick::core::detail
