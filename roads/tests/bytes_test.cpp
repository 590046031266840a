/*
 * Checks that little-endian reads succeed up to a subfile's last byte and otherwise return an
 * error, and that errors carry the expected text.
 */
#include "roads/bytes.hpp"

#include <cstdint>
#include <system_error>

#include <gtest/gtest.h>

namespace tarnwick::roads {
namespace {

TEST(SubfileBytes, ReadsStayInsideTheSubfile) {
    const SubfileBytes bytes("TILE.NOD", std::vector<std::uint8_t>{0x01, 0x02, 0xFF, 0xFF, 0x80});
    EXPECT_EQ(read_u16_at(bytes, 3).value(), 0x80FF);
    // Offset 4 is the last of five bytes, so a two-byte read fails here while the one-byte read
    // below succeeds.
    EXPECT_EQ(read_u16_at(bytes, 4).error().text(), "TILE.NOD: read past the end at 0x4");
    EXPECT_EQ(read_u32_at(bytes, 0).value(), 0xFFFF0201u);
    EXPECT_EQ(read_u8_at(bytes, 4).value(), 0x80);
    EXPECT_EQ(read_u24_at(bytes, 2).value(), 0x80FFFFu);
    // Bit 23 is set, so 2^24 is taken off: 8454143 - 16777216 = -8323073.
    EXPECT_EQ(sign_extend_24(read_u24_at(bytes, 2).value()), -8323073);
    // The end of this read would wrap past 64 bits, which has an error of its own.
    EXPECT_EQ(read_u8_at(bytes, UINT64_MAX).error().text(), "offset overflow");
}

TEST(SubfileBytes, EmptySubfileFailsEveryRead) {
    const SubfileBytes bytes("EMPTY.TRE", std::vector<std::uint8_t>{});
    EXPECT_EQ(read_u8_at(bytes, 0).error().text(), "EMPTY.TRE: read past the end at 0x0");
    EXPECT_FALSE(read_u32_at(bytes, 0).has_value());
}

TEST(MapError, FileErrorNamesThePath) {
    const std::error_code missing = std::make_error_code(std::errc::no_such_file_or_directory);
    EXPECT_EQ(MapError::file("/maps/x.img", missing).text(), "/maps/x.img: " + missing.message());
    EXPECT_EQ(MapError::message("not a map").text(), "not a map");
}

}  // namespace
}  // namespace tarnwick::roads
