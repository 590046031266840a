/*
 * Turns the bytes of a subdivision into points and lines with absolute coordinates.
 * split_subdivision_parts finds the byte range of each kind present; read_rgn_points and
 * read_rgn_lines then walk one such range record by record, scaling the stored deltas by the
 * level's shift and adding them to the subdivision's centre. A walk ends where the rest of the
 * range is too short for another record, and that offset is returned in stopped_at.
 */
#include "roads/rgn.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace tarnwick::roads {

namespace {

// Coordinates wrap in 32 bits as the format's own arithmetic does.
std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Shifts as unsigned so that bits pushed out of a negative delta are simply dropped: -3 shifted by
// 4 gives -48. The mask keeps the count under 32, since a larger one would be undefined.
std::int32_t shifted(std::int32_t delta, int shift) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(delta) << (shift & 31));
}

// Whether a record of `size` bytes starting at p begins before `end` would let it fit there.
bool fits_before(std::uint64_t p, std::uint64_t size, std::uint64_t end) {
    // Subtracting from `end` avoids an overflow in p + size, and the first test keeps that
    // subtraction from wrapping. With size 8 and end 20, p may be at most 12.
    return end >= size && p <= end - size;
}

// Maps a four-bit code to a bit count: 0 gives 2, 9 gives 11, 10 gives 13 and 15 gives 23. Even
// with a sign bit added, the result stays within the 32 bits that read_rgn_delta accepts.
int base_width(int n) {
    return n < 10 ? n + 2 : 2 * n - 7;
}

}  // namespace

// The data of n kinds is preceded by n - 1 two-byte pointers, relative to `start`, for every part
// but the first. With kinds 0x50, start 100 and a pointer of 30, the points are [102, 130) and the
// polylines [130, end).
MapResult<SubdivisionParts> split_subdivision_parts(const SubfileBytes& rgn, std::uint64_t start,
                                                    std::uint64_t end, std::uint8_t kinds) {
    // Parts lie in this order, and `slots` must list its members in the same order.
    static constexpr std::array<std::uint8_t, 4> kKinds = {0x10, 0x20, 0x40, 0x80};
    SubdivisionParts parts;
    std::array<std::optional<RgnRange>*, 4> slots = {&parts.points, &parts.indexed_points,
                                                     &parts.polylines, &parts.polygons};
    std::array<std::size_t, 4> present{};
    std::size_t n = 0;
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
        if (kinds & kKinds[k]) present[n++] = k;
    }
    // Past this return n is at least 1, which n - 1 below relies on.
    if (n == 0) return parts;
    std::array<std::uint64_t, 4> starts{};
    if (start > UINT64_MAX - 2 * (n - 1)) return std::unexpected(offset_overflow());
    starts[0] = start + 2 * (n - 1);
    for (std::size_t i = 1; i < n; ++i) {
        ROADS_TRY(pointer, read_u16_at(rgn, start + 2 * (i - 1)));
        starts[i] = start + pointer;
    }
    for (std::size_t k = 0; k < n; ++k) {
        std::uint64_t e = k + 1 < n ? starts[k + 1] : end;
        // A part whose successor starts before it becomes an empty range, so start never exceeds
        // end.
        if (e < starts[k]) e = starts[k];
        *slots[present[k]] = RgnRange{starts[k], e};
    }
    return parts;
}

MapResult<RgnPoints> read_rgn_points(const SubfileBytes& rgn, std::uint64_t start,
                                     std::uint64_t end, const Subdivision& subdivision, int shift) {
    RgnPoints result;
    std::uint64_t p = start;
    while (fits_before(p, 8, end)) {
        ROADS_TRY(type, read_u8_at(rgn, p));
        ROADS_TRY(label, read_u24_at(rgn, p + 1));
        ROADS_TRY(longitude, read_u16_at(rgn, p + 4));
        ROADS_TRY(latitude, read_u16_at(rgn, p + 6));
        std::uint8_t subtype = 0;
        // The label's top bit announces a ninth byte, the subtype. Bit 22 is the is_poi flag,
        // which leaves 22 bits for the label itself.
        const bool has_subtype = (label & 0x800000) != 0;
        if (has_subtype) {
            ROADS_TRY(read, read_u8_at(rgn, p + 8));
            subtype = read;
        }
        // The int16_t casts sign-extend the deltas: 0xFFFE at shift 4 moves the point 32 units
        // below the centre.
        result.points.push_back({
            .type_code = static_cast<std::uint32_t>(type) << 8 | subtype,
            .label = label & 0x3FFFFF,
            .latitude = wrapping_add(subdivision.latitude_centre,
                                     shifted(static_cast<std::int16_t>(latitude), shift)),
            .longitude = wrapping_add(subdivision.longitude_centre,
                                      shifted(static_cast<std::int16_t>(longitude), shift)),
            .is_poi = (label & 0x400000) != 0,
        });
        p += has_subtype ? 9 : 8;
    }
    result.stopped_at = p;
    return result;
}

MapResult<RgnLines> read_rgn_lines(const SubfileBytes& rgn, std::uint64_t start, std::uint64_t end,
                                   const Subdivision& subdivision, int shift, bool polygons) {
    RgnLines result;
    std::uint64_t p = start;
    std::uint8_t counter = 0;
    // Ten bytes is the shortest record: type, three of label, four of deltas, one of length and
    // one of widths.
    while (fits_before(p, 10, end)) {
        ROADS_TRY(type, read_u8_at(rgn, p));
        ROADS_TRY(label, read_u24_at(rgn, p + 1));
        ROADS_TRY(longitude_delta, read_u16_at(rgn, p + 4));
        ROADS_TRY(latitude_delta, read_u16_at(rgn, p + 6));
        std::uint64_t length = 0;
        std::uint64_t header = 9;
        // The type's top bit widens the length to two bytes and so moves the widths byte along by
        // one.
        if (type & 0x80) {
            ROADS_TRY(read, read_u16_at(rgn, p + 8));
            length = read;
            header = 10;
        } else {
            ROADS_TRY(read, read_u8_at(rgn, p + 8));
            length = read;
        }
        ROADS_TRY(widths, read_u8_at(rgn, p + header));
        const std::uint64_t s = p + header + 1;
        // Has to come before subspan, which is undefined for a range outside the bytes.
        ROADS_CHECK(check_range(rgn, s, length));
        RgnBitStream stream(rgn.bytes().subspan(s, length));

        // A stream of no bytes has no sign header: the line is its first point alone.
        int longitude_mode = kDeltaSigned;
        int latitude_mode = kDeltaSigned;
        // The stream opens with two to four sign bits, longitude first. A set bit means that all
        // steps share one sign, given by the next bit; a clear bit means that each step carries
        // its own. A first byte of 0x03 gives negative longitudes, signed latitudes and deltas
        // from bit 3.
        if (length > 0) {
            const std::uint8_t first = rgn.bytes()[s];
            int position = 0;
            if (first & 1) {
                longitude_mode = (first >> 1) & 1 ? kDeltaNegative : kDeltaNonNegative;
                position = 2;
            } else {
                position = 1;
            }
            if ((first >> position) & 1) {
                latitude_mode = (first >> (position + 1)) & 1 ? kDeltaNegative : kDeltaNonNegative;
                position += 2;
            } else {
                position += 1;
            }
            stream =
                RgnBitStream(rgn.bytes().subspan(s, length), static_cast<std::uint64_t>(position));
        }
        // Signed steps need one more bit: widths 0x32 with both signed gives 5 bits of longitude
        // and 6 of latitude.
        const int longitude_width =
            base_width(widths & 0x0F) + (longitude_mode == kDeltaSigned ? 1 : 0);
        const int latitude_width =
            base_width(widths >> 4) + (latitude_mode == kDeltaSigned ? 1 : 0);

        RgnLine line;
        std::int32_t latitude = wrapping_add(
            subdivision.latitude_centre, shifted(static_cast<std::int16_t>(latitude_delta), shift));
        std::int32_t longitude =
            wrapping_add(subdivision.longitude_centre,
                         shifted(static_cast<std::int16_t>(longitude_delta), shift));
        const bool extra_bits = !polygons && (label & 0x400000) != 0;
        const std::uint64_t point_bits = static_cast<std::uint64_t>(longitude_width) +
                                         static_cast<std::uint64_t>(latitude_width) +
                                         (extra_bits ? 1 : 0);
        // The stream holds at most this many points: `length` is inside the subfile.
        const std::uint64_t most_points = 1 + stream.remaining() / point_bits;
        line.points.reserve(most_points);
        if (extra_bits) line.extra_bits.reserve(most_points);
        line.points.emplace_back(latitude, longitude);
        const auto take_bit = [&stream] { return static_cast<std::uint8_t>(stream.read(1)); };
        bool more = length > 0;
        // The first point's extra bit comes before any delta; later ones follow their own point's
        // deltas.
        if (extra_bits) {
            if (stream.remaining() == 0) {
                more = false;
            } else {
                line.extra_bits.push_back(take_bit());
            }
        }
        // Leftover bits too few for a whole point are padding and are ignored.
        while (more && stream.remaining() >= point_bits) {
            const auto longitude_step = read_rgn_delta(stream, longitude_width, longitude_mode);
            // Both steps are read before either coordinate moves, so a cut-off pair adds no point
            // and the line keeps those it has.
            if (!longitude_step) break;
            const auto latitude_step = read_rgn_delta(stream, latitude_width, latitude_mode);
            if (!latitude_step) break;
            latitude = wrapping_add(latitude, shifted(*latitude_step, shift));
            longitude = wrapping_add(longitude, shifted(*longitude_step, shift));
            line.points.emplace_back(latitude, longitude);
            if (extra_bits) {
                // A signed step may take several reads and use up the bit counted in point_bits; a
                // 0 then keeps extra_bits level with points.
                if (stream.remaining() == 0) {
                    line.extra_bits.push_back(0);
                    break;
                }
                line.extra_bits.push_back(take_bit());
            }
        }

        ++counter;
        line.label = label & 0x3FFFFF;
        line.subdivision = subdivision.number;
        line.index = counter;
        if (polygons) {
            line.type = type & 0x7F;
        } else {
            line.type = type & 0x3F;
            line.direction = (type & 0x40) != 0;
            line.net = (label & 0x800000) != 0;
        }
        result.lines.push_back(std::move(line));
        // Follows the stated length, not the bits consumed, so a line that ended early does not
        // shift the next record.
        p = s + length;
    }
    result.stopped_at = p;
    return result;
}

}  // namespace tarnwick::roads
