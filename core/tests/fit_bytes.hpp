// Hand-made FIT files for the tests: records appended byte by byte, then wrapped in a header and
// the file CRC.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "core/fit.hpp"

namespace tarnwick::core::testing {

// Collects the record part of a file; file() adds the header and CRCs to a copy, so it can be
// called at any point without changing what is collected. The appending methods return the object
// for chaining and check nothing: data bytes must match the size and order of the fields in the
// definition they belong to.
struct FitBytes {
    std::vector<std::uint8_t> records;

    // A definition message; `architecture` 0 is little-endian, anything else big-endian.
    FitBytes& definition(std::uint8_t local_type, std::uint16_t global_message,
                         std::initializer_list<FitFieldDefinition> fields,
                         std::uint8_t architecture = 0,
                         std::initializer_list<FitFieldDefinition> developer_fields = {}) {
        const bool developer = developer_fields.size() > 0;
        // 0x40 marks a definition and 0x20 says developer fields follow: local type 1 gives 0x41,
        // or 0x61 with them. The type is not masked, so it must stay within 0 to 15.
        records.push_back(static_cast<std::uint8_t>(0x40 | (developer ? 0x20 : 0) | local_type));
        records.push_back(0);
        records.push_back(architecture);
        // The choice covers just the message number; u16 and u32 write the low byte first whatever
        // it is, so big-endian values go in through bytes().
        if (architecture == 0) {
            records.push_back(static_cast<std::uint8_t>(global_message));
            records.push_back(static_cast<std::uint8_t>(global_message >> 8));
        } else {
            records.push_back(static_cast<std::uint8_t>(global_message >> 8));
            records.push_back(static_cast<std::uint8_t>(global_message));
        }
        records.push_back(static_cast<std::uint8_t>(fields.size()));
        for (const FitFieldDefinition& field : fields)
            records.insert(records.end(), {field.number, field.size, field.base_type});
        if (developer) {
            records.push_back(static_cast<std::uint8_t>(developer_fields.size()));
            for (const FitFieldDefinition& field : developer_fields)
                records.insert(records.end(), {field.number, field.size, field.base_type});
        }
        return *this;
    }

    FitBytes& bytes(std::initializer_list<std::uint8_t> values) {
        records.insert(records.end(), values);
        return *this;
    }

    FitBytes& u16(std::uint16_t value) {
        return bytes({std::uint8_t(value), std::uint8_t(value >> 8)});
    }

    FitBytes& u32(std::uint32_t value) {
        return bytes({std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                      std::uint8_t(value >> 24)});
    }

    // Adds no closing zero and no padding, so the field's size must equal the text's length in
    // bytes.
    FitBytes& text(std::string_view value) {
        records.insert(records.end(), value.begin(), value.end());
        return *this;
    }

    // The whole file with a 14-byte header (or 12 bytes: no header CRC).
    std::vector<std::uint8_t> file(std::uint8_t header_size = 14) const {
        // The size in the header counts the records alone, without the header or the closing CRC.
        const auto size = static_cast<std::uint32_t>(records.size());
        std::vector<std::uint8_t> out = {header_size,
                                         0x20,
                                         0x5C,
                                         0x08,
                                         std::uint8_t(size),
                                         std::uint8_t(size >> 8),
                                         std::uint8_t(size >> 16),
                                         std::uint8_t(size >> 24),
                                         '.',
                                         'F',
                                         'I',
                                         'T'};
        if (header_size >= 14) {
            // Covers the 12 bytes written so far, so it must be taken before its own two are
            // added.
            const std::uint16_t crc = fit_crc(out);
            out.push_back(std::uint8_t(crc));
            out.push_back(std::uint8_t(crc >> 8));
            out.resize(header_size, 0);
        }
        out.insert(out.end(), records.begin(), records.end());
        // Runs over header and records together, so it has to come last.
        const std::uint16_t crc = fit_crc(out);
        out.push_back(std::uint8_t(crc));
        out.push_back(std::uint8_t(crc >> 8));
        return out;
    }
};

// Degrees as FIT semicircles.
inline std::uint32_t semicircles(double degrees) {
    // 2^31 semicircles make 180 degrees: 90 becomes 1073741824, and -90 becomes -1073741824, kept
    // as 0xC0000000 in the unsigned result.
    return static_cast<std::uint32_t>(
        static_cast<std::int32_t>(std::llround(degrees / (180.0 / 2147483648.0))));
}

}  // namespace tarnwick::core::testing
