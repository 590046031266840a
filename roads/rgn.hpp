// RGN subfiles: the points, indexed points, polylines and polygons of a subdivision, each
// coordinate a delta from the subdivision's centre at the precision of its level.
#pragma once

#include <cstdint>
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
std::optional<std::int32_t> read_rgn_delta(RgnBitStream& stream, int width, int sign_mode);

}  // namespace tarnwick::roads
