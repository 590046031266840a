/*
 * Turns the TRE bytes of a routing tile into a TreIndex holding bounds, map levels and
 * subdivisions. The bytes are fetched, their header is checked, and then the bounds and level
 * table are read. The subdivision walk comes last because the counts in the level table decide how
 * many records it reads. The first failed step returns its error and the partly filled index is
 * dropped.
 */
#include "roads/tre.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace tarnwick::roads {

namespace {

MapError read_past_the_end(std::string_view name, std::uint64_t offset) {
    return MapError::message(fmt::format("{}: read past the end at {:#x}", name, offset));
}

}  // namespace

// NaN is tested first because it fails both range comparisons and would reach the cast, which is
// undefined for NaN and out-of-range values. In-range values lose their fraction toward zero.
std::int32_t saturate_to_int32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// Rounding comes before the truncating conversion, so 2.7 units becomes 3 rather than 2; halves go
// away from zero.
std::int32_t degrees_to_map_units(double degrees) {
    return saturate_to_int32(std::round(degrees / kMapUnitDegrees));
}

MapResult<void> check_subfile_header(std::span<const std::uint8_t> bytes, std::string_view name,
                                     std::string_view type) {
    if (bytes.size() <= 11) return std::unexpected(read_past_the_end(name, 0x2));
    const std::string signature = fmt::format("GARMIN {}", type);
    // The prefix has seven characters, so only a three-character type passes. The length test also
    // keeps the comparison within bytes 2 to 11, which the size check above has shown to exist.
    if (signature.size() != 10 ||
        !std::equal(signature.begin(), signature.end(), bytes.begin() + 2,
                    [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; })) {
        return std::unexpected(
            MapError::message(fmt::format("{}: not a GARMIN {} file", name, type)));
    }
    // Inputs of 12 or 13 bytes can match the signature yet have no byte 13 to test.
    if (bytes.size() <= 13) return std::unexpected(read_past_the_end(name, 0xd));
    if (bytes[13] != 0) {
        return std::unexpected(MapError::message(fmt::format("{}: the map is locked", name)));
    }
    return {};
}

MapResult<TreIndex> read_tre_index(std::span<const std::uint8_t> span) {
    if (auto header = check_subfile_header(span, "TRE", "TRE"); !header) {
        return std::unexpected(header.error());
    }
    const SubfileBytes bytes("TRE", span);
    TreIndex index;
    // The pointers follow the stored order: three-byte values at 0x15, 0x18, 0x1b and 0x1e, ending
    // where the level table offset starts at 0x21.
    std::int32_t* bounds[] = {&index.bounds.north, &index.bounds.east, &index.bounds.south,
                              &index.bounds.west};
    for (std::uint64_t i = 0; i < 4; ++i) {
        auto value = read_u24_at(bytes, 0x15 + 3 * i);
        if (!value) return std::unexpected(value.error());
        *bounds[i] = sign_extend_24(*value);
    }
    auto levels_offset = read_u32_at(bytes, 0x21);
    if (!levels_offset) return std::unexpected(levels_offset.error());
    auto levels_length = read_u32_at(bytes, 0x25);
    if (!levels_length) return std::unexpected(levels_length.error());
    auto subdivisions_offset = read_u32_at(bytes, 0x29);
    if (!subdivisions_offset) return std::unexpected(subdivisions_offset.error());

    // Level records take four bytes; a partial one at the end is ignored, so a length of 10 gives
    // 2 levels.
    const std::uint64_t level_count = *levels_length / 4;
    for (std::uint64_t j = 0; j < level_count; ++j) {
        const std::uint64_t p = *levels_offset + 4 * j;
        auto zoom = read_u8_at(bytes, p);
        if (!zoom) return std::unexpected(zoom.error());
        auto bits = read_u8_at(bytes, p + 1);
        if (!bits) return std::unexpected(bits.error());
        auto count = read_u16_at(bytes, p + 2);
        if (!count) return std::unexpected(count.error());
        index.levels.push_back({*count, static_cast<std::uint8_t>(*zoom & 0x0F), *bits});
    }

    std::uint64_t q = *subdivisions_offset;
    // Numbering starts at 1 and carries on across levels instead of restarting.
    std::uint16_t number = 1;
    for (std::size_t k = 0; k < index.levels.size(); ++k) {
        // Records in the last level are two bytes shorter. With counts 1 and 2 and a start of 100,
        // records are read at 100, 116 and 130.
        const std::uint64_t record_size = k + 1 == index.levels.size() ? 14 : 16;
        for (std::uint32_t i = 0; i < index.levels[k].subdivision_count; ++i) {
            auto first = read_u32_at(bytes, q);
            if (!first) return std::unexpected(first.error());
            auto longitude = read_u24_at(bytes, q + 4);
            if (!longitude) return std::unexpected(longitude.error());
            auto latitude = read_u24_at(bytes, q + 7);
            if (!latitude) return std::unexpected(latitude.error());
            auto width = read_u16_at(bytes, q + 10);
            if (!width) return std::unexpected(width.error());
            auto height = read_u16_at(bytes, q + 12);
            if (!height) return std::unexpected(height.error());
            // The first word packs two fields: 0x30001234 gives rgn_offset 0x1234 and kinds 0x30,
            // its top four bits left in the high half of the byte. The top bit of the width is
            // masked off, while the height is kept whole.
            index.subdivisions.push_back({
                .level = k,
                .rgn_offset = *first & 0x0FFFFFFF,
                .longitude_centre = sign_extend_24(*longitude),
                .latitude_centre = sign_extend_24(*latitude),
                .number = number,
                .half_width = static_cast<std::uint16_t>(*width & 0x7FFF),
                .half_height = *height,
                .kinds = static_cast<std::uint8_t>((*first >> 24) & 0xF0),
            });
            ++number;
            q += record_size;
        }
    }
    return index;
}

// A failed fetch is passed on unchanged; header checks are left to read_tre_index.
MapResult<TreIndex> read_tile_tre(const RoutingTileSource& tile) {
    auto bytes = read_tile_subfile(tile, "TRE");
    if (!bytes) return std::unexpected(bytes.error());
    return read_tre_index(*bytes);
}

}  // namespace tarnwick::roads
