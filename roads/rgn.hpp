// RGN subfiles: the points, indexed points, polylines and polygons of a subdivision, each
// coordinate a delta from the subdivision's centre at the precision of its level.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "roads/bytes.hpp"
#include "roads/tre.hpp"

namespace tarnwick::roads {

// Positions [start, end) in the bytes the parts were split from.
struct RgnRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;

    bool operator==(const RgnRange&) const = default;
};

struct SubdivisionParts {
    std::optional<RgnRange> points;          // kind 0x10
    std::optional<RgnRange> indexed_points;  // kind 0x20
    std::optional<RgnRange> polylines;       // kind 0x40
    std::optional<RgnRange> polygons;        // kind 0x80
};

struct RgnPoint {
    std::uint32_t type_code = 0;  // type << 8 | subtype
    std::uint32_t label = 0;
    std::int32_t latitude = 0;
    std::int32_t longitude = 0;
    bool is_poi = false;

    bool operator==(const RgnPoint&) const = default;
};

struct RgnLine {
    std::vector<std::pair<std::int32_t, std::int32_t>> points;  // latitude, longitude
    std::vector<std::uint8_t> extra_bits;                       // 0 or 1 a point
    std::uint32_t label = 0;                                    // a NET offset when `net` is set
    std::uint16_t subdivision = 0;
    bool direction = false;
    bool net = false;
    std::uint8_t index = 0;  // from 1 within its range, wrapping after 255
    std::uint8_t type = 0;

    bool operator==(const RgnLine&) const = default;
};

struct RgnPoints {
    std::vector<RgnPoint> points;
    std::uint64_t stopped_at = 0;
};

struct RgnLines {
    std::vector<RgnLine> lines;
    std::uint64_t stopped_at = 0;
};

// Bits taken from each byte starting at its least significant bit, bytes in order.
class RgnBitStream {
  public:
    explicit RgnBitStream(std::span<const std::uint8_t> bytes, std::uint64_t position = 0)
        : bytes_(bytes), position_(position) {}
    std::uint64_t position() const { return position_; }
    std::uint64_t remaining() const {
        const std::uint64_t total = bytes_.size() * 8;
        return position_ >= total ? 0 : total - position_;
    }
    // Reads `width` bits (at most 32) as an unsigned value; the caller checks remaining().
    std::uint32_t read(int width);

  private:
    std::span<const std::uint8_t> bytes_;
    std::uint64_t position_;
};

// Sign modes of read_rgn_delta.
inline constexpr int kDeltaNonNegative = 0;
inline constexpr int kDeltaNegative = 1;
inline constexpr int kDeltaSigned = 2;

MapResult<SubdivisionParts> split_subdivision_parts(const SubfileBytes& rgn, std::uint64_t start,
                                                    std::uint64_t end, std::uint8_t kinds);
MapResult<RgnPoints> read_rgn_points(const SubfileBytes& rgn, std::uint64_t start,
                                     std::uint64_t end, const Subdivision& subdivision, int shift);
MapResult<RgnLines> read_rgn_lines(const SubfileBytes& rgn, std::uint64_t start, std::uint64_t end,
                                   const Subdivision& subdivision, int shift, bool polygons);

// A line holds one read for each coordinate of each point: inlined into the line reader.
[[gnu::always_inline]] inline std::uint32_t RgnBitStream::read(int width) {
    if (width <= 0) return 0;
    const std::uint64_t first = position_ / 8;
    if (width <= 32 && first < bytes_.size()) {
        // One load covers the at most 32 + 7 bits a read can span; bytes past the end read as
        // zero, and the caller never asks for bits there.
        std::uint64_t word = 0;
        const std::size_t available = std::min<std::uint64_t>(8, bytes_.size() - first);
        if (available == 8) {
            std::memcpy(&word, bytes_.data() + first, sizeof word);
            if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
        } else {
            for (std::size_t i = 0; i < available; ++i)
                word |= std::uint64_t{bytes_[first + i]} << (8 * i);
        }
        const std::uint64_t bits = word >> (position_ % 8);
        position_ += static_cast<std::uint64_t>(width);
        return static_cast<std::uint32_t>(bits & ((std::uint64_t{1} << width) - 1));
    }
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
        const std::uint8_t byte = bytes_[position_ / 8];
        value |= static_cast<std::uint32_t>((byte >> (position_ % 8)) & 1) << i;
        ++position_;
    }
    return value;
}

[[gnu::always_inline]] inline std::optional<std::int32_t> read_rgn_delta(RgnBitStream& stream,
                                                                         int width, int sign_mode) {
    if (width <= 0 || width > 32 || stream.remaining() < static_cast<std::uint64_t>(width)) {
        return std::nullopt;
    }
    if (sign_mode != kDeltaSigned) {
        const std::uint32_t value = stream.read(width);
        return static_cast<std::int32_t>(sign_mode == kDeltaNegative ? 0u - value : value);
    }
    const std::uint32_t top = std::uint32_t{1} << (width - 1);
    std::uint32_t sum = 0;
    std::uint32_t value = stream.read(width);
    while (value == top) {
        sum += top - 1;
        if (stream.remaining() < static_cast<std::uint64_t>(width)) return std::nullopt;
        value = stream.read(width);
    }
    std::int64_t signed_value = value;
    if (value & top) signed_value -= std::int64_t{1} << width;
    const auto as_32 = static_cast<std::uint32_t>(signed_value);
    return static_cast<std::int32_t>(signed_value >= 0 ? as_32 + sum : as_32 - sum);
}

}  // namespace tarnwick::roads
