/*
 * Builds LBL subfiles in memory and checks how labels are read from them. LblBuilder collects
 * label data and header fields, its add() answers the offset a label will have, and labels() turns
 * the whole into bytes and parses them. The tests then ask label_at or point_label_at for an
 * offset and compare the decoded text, with nullopt where there is no label. They cover the three
 * codings, the clean-up of blanks and control codes, offset shifts, POI records and damaged
 * headers.
 */
#include "roads/lbl.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnwick::roads {
namespace {

constexpr std::uint8_t kSixBit = 6;
constexpr std::uint8_t kEightBit = 9;
constexpr std::uint8_t kUtf8 = 10;

// Low byte first. Bits above the lower 16 are dropped, which lets put_u32 pass its whole value for
// the first half.
void put_u16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    put_u16(bytes, at, value);
    put_u16(bytes, at + 2, value >> 16);
}

// An LBL subfile: a header of `header_length` bytes, then the label data.
struct LblBuilder {
    std::uint16_t header_length = 196;
    std::uint8_t coding = kEightBit;
    // Label offsets count units of 1 << shift bytes; add() answers bytes, so its result fits only
    // a shift of 0.
    std::uint8_t shift = 0;
    std::uint16_t code_page = 1252;
    std::vector<std::uint8_t> data = {0};  // offset 0 is never a label
    std::optional<std::vector<std::uint8_t>> poi;
    std::uint8_t poi_shift = 0;

    // Appends a label, answering its offset.
    std::uint32_t add(const std::vector<std::uint8_t>& label) {
        const auto offset = static_cast<std::uint32_t>(data.size());
        data.insert(data.end(), label.begin(), label.end());
        return offset;
    }
    std::uint32_t add(std::string_view text) {
        std::vector<std::uint8_t> label(text.begin(), text.end());
        label.push_back(0);
        return add(label);
    }

    // Lays out header, label data and, if given, the POI section. header_length must be at least
    // 31, as the coding goes to 0x1E whatever the length.
    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out(header_length, 0);
        put_u16(out, 0, header_length);
        std::copy_n("GARMIN LBL", 10, out.begin() + 2);
        put_u32(out, 0x15, header_length);
        put_u32(out, 0x19, static_cast<std::uint32_t>(data.size()));
        out[0x1D] = shift;
        out[0x1E] = coding;
        // The code page takes 0xAA and 0xAB, so a header under 172 bytes has no room for it.
        if (header_length >= 172) put_u16(out, 0xAA, code_page);
        out.insert(out.end(), data.begin(), data.end());
        if (poi && header_length >= 96) {
            // Read before the section is appended, so the size so far is where the section starts.
            put_u32(out, 0x57, static_cast<std::uint32_t>(out.size()));
            put_u32(out, 0x5B, static_cast<std::uint32_t>(poi->size()));
            out[0x5F] = poi_shift;
            out.insert(out.end(), poi->begin(), poi->end());
        }
        return out;
    }

    LblLabels labels() const {
        auto read = read_lbl_header(bytes());
        EXPECT_TRUE(read.has_value()) << read.error();
        return std::move(*read);
    }
};

// Packs six-bit codes four to three bytes, padding with 0x3F (the end of a label).
std::vector<std::uint8_t> six_bit(std::vector<std::uint8_t> codes) {
    // A list whose length is already a multiple of four gets no end code; its label runs to the
    // end of the data.
    while (codes.size() % 4 != 0)
        codes.push_back(0x3F);
    std::vector<std::uint8_t> out;
    // Codes must be below 0x40. The codes 01 02 are padded to 01 02 3F 3F, which is 0x042FFF,
    // stored as 04 2F FF.
    for (std::size_t i = 0; i < codes.size(); i += 4) {
        const std::uint32_t value =
            codes[i] << 18 | codes[i + 1] << 12 | codes[i + 2] << 6 | codes[i + 3];
        out.push_back(static_cast<std::uint8_t>(value >> 16));
        out.push_back(static_cast<std::uint8_t>(value >> 8));
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return out;
}

std::optional<std::string> six_bit_label(const std::vector<std::uint8_t>& codes) {
    LblBuilder builder;
    builder.coding = kSixBit;
    builder.data.clear();
    // The zeros put the label at offset 3, because offset 0 never names one.
    builder.data = {0, 0, 0};
    const std::uint32_t offset = builder.add(six_bit(codes));
    return label_at(builder.labels(), offset);
}

TEST(LblLabels, SixBitCodes) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> codes;
        std::optional<std::string> expected;
    };
    // 0x1C and 0x1B act on the next code only. After 0x1C, 0x3C is an underscore, while 0x30 or
    // the padding 0x3F on its own ends the label, so the symbol has to be tried first. In the last
    // row 0x1B is the fourth code of one group and turns 0x04 in the next into d.
    const std::vector<Case> cases = {
        {"letters, digits and a blank", {0x01, 0x02, 0x00, 0x21, 0x22}, "AB 12"},
        {"lower case lasts one letter", {0x1B, 0x01, 0x01}, "aA"},
        {"symbol shift then hyphen", {0x13, 0x1C, 0x0D, 0x0A}, "S-J"},
        {"apostrophe and full stop", {0x0C, 0x1C, 0x07, 0x01, 0x1C, 0x0E}, "L'A."},
        {"symbols from the upper table", {0x1C, 0x00, 0x1C, 0x1A, 0x1C, 0x3C}, "@:_"},
        {"a code that is no symbol is dropped", {0x1C, 0x10, 0x01}, "A"},
        {"0x1D cuts off a second name", {0x01, 0x1D, 0x02}, "A"},
        {"shield codes and blanks only", {0x2A, 0x00, 0x2F, 0x00}, std::nullopt},
        {"shield codes removed before a name", {0x2A, 0x21, 0x00, 0x01}, "1 A"},
        {"an end code stops the label", {0x01, 0x30, 0x02}, "A"},
        {"the switches carry over to the next group", {0x01, 0x02, 0x03, 0x1B, 0x04}, "ABCd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(six_bit_label(c.codes), c.expected);
    }
}

TEST(LblLabels, LastGroupOfFewerBytesCountsMissingBytesAsZero) {
    LblBuilder builder;
    builder.coding = kSixBit;
    // 0x04 0x10: codes 0x01 0x01 then zero bits, which are blanks and cleaned away.
    const std::uint32_t offset = builder.add(std::vector<std::uint8_t>{0x04, 0x10});
    EXPECT_EQ(label_at(builder.labels(), offset), "AA");
}

TEST(LblLabels, EightBitCodePages) {
    struct Case {
        std::uint16_t code_page;
        std::vector<std::uint8_t> bytes;
        std::string expected;
    };
    // Code page 0 is read like 1252. So is 1257: its 0xC0 gives U+00C0. Bytes with no character in
    // their page, such as 0x81 in 1252 and 0x98 in 1251, become U+FFFD.
    const std::vector<Case> cases = {
        {1252, {'C', 'a', 'f', 0xE9, 0x80}, "Caf\u00E9\u20AC"},
        {0, {'S', 't', 'r', 'a', 0xDF, 'e'}, "Stra\u00DFe"},
        {1250, {0xA3, 0xF3, 'd', 0x9F}, "\u0141\u00F3d\u017A"},
        {1251, {0xCC, 0xEE, 0xF1, 0xEA, 0xE2, 0xE0}, "\u041C\u043E\u0441\u043A\u0432\u0430"},
        {1257, {0xC0}, "\u00C0"},
        {1252, {'A', 0x81, 'B'}, "A\uFFFDB"},
        {1251, {0x98}, "\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code_page);
        LblBuilder builder;
        builder.code_page = c.code_page;
        auto label = c.bytes;
        label.push_back(0);
        const std::uint32_t offset = builder.add(label);
        EXPECT_EQ(label_at(builder.labels(), offset), c.expected);
    }
}

TEST(LblLabels, CleaningJoinsWordsWithOneBlank) {
    LblBuilder builder;
    const std::uint32_t spaced = builder.add("  two \t  words  ");
    const std::uint32_t blank = builder.add(" \x01 \x1E");
    const std::uint32_t cut = builder.add("Main\x1Dsecond");
    const std::uint32_t last = builder.add(std::vector<std::uint8_t>{'E', 'n', 'd'});  // no zero
    const LblLabels labels = builder.labels();
    EXPECT_EQ(label_at(labels, spaced), "two words");
    EXPECT_EQ(label_at(labels, blank), std::nullopt);
    EXPECT_EQ(label_at(labels, cut), "Main");
    EXPECT_EQ(label_at(labels, last), "End");
}

TEST(LblLabels, Utf8WithAnInvalidByte) {
    LblBuilder builder;
    builder.coding = kUtf8;
    const std::uint32_t offset = builder.add("Z\xC3\xBCrich \xFF ok");
    EXPECT_EQ(label_at(builder.labels(), offset), "Z\u00FCrich \uFFFD ok");
}

TEST(LblLabels, OffsetsAreScaledByTheShiftAndBounded) {
    LblBuilder builder;
    builder.shift = 1;
    // The A is at byte 8, reached as 4 << 1. Offset 5 gives byte 10, just past the data.
    builder.data = {0, 0, 0, 0, 0, 0, 0, 0, 'A', 0};  // label data of 10 bytes
    const LblLabels labels = builder.labels();
    EXPECT_EQ(label_at(labels, 0), std::nullopt);
    EXPECT_EQ(label_at(labels, 4), "A");
    EXPECT_EQ(label_at(labels, 5), std::nullopt);
    EXPECT_EQ(label_at(labels, 0xFFFFFFFF), std::nullopt);

    LblBuilder wide = builder;
    // (1 << 30) << 40 needs 71 bits, and a shift by 64 is undefined in C++ for a 64-bit value, so
    // large shifts must be caught before they are done.
    wide.shift = 40;
    EXPECT_EQ(label_at(wide.labels(), 1u << 30), std::nullopt);
    wide.shift = 64;
    EXPECT_EQ(label_at(wide.labels(), 4), std::nullopt);
}

TEST(LblLabels, PointLabelsThroughPoiRecords) {
    LblBuilder builder;
    const std::uint32_t name = builder.add("Inn");
    // The record at 3 is 01 00 C0, read low byte first as 0xC00001; without the top two bits it
    // names offset 1, where Inn begins. The section has 7 bytes, so a three-byte record at 5 would
    // need byte 7.
    builder.poi =
        std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, static_cast<std::uint8_t>(name), 0, 0xC0, 0xFF};
    builder.poi_shift = 0;
    const LblLabels labels = builder.labels();
    EXPECT_EQ(point_label_at(labels, 3, true), "Inn") << "the top two bits are not the offset";
    EXPECT_EQ(point_label_at(labels, name, false), "Inn");
    EXPECT_EQ(point_label_at(labels, 5, true), std::nullopt) << "record runs past the section";
    EXPECT_EQ(point_label_at(labels, 0, true), std::nullopt) << "record at 0 names offset 0xFFFFFF";

    LblBuilder without = builder;
    without.poi.reset();
    EXPECT_EQ(point_label_at(without.labels(), 3, true), std::nullopt);
    LblBuilder far = builder;
    far.poi_shift = 64;
    EXPECT_EQ(point_label_at(far.labels(), 3, true), std::nullopt);

    // A section that claims more bytes than the subfile holds.
    auto bytes = builder.bytes();
    // Dropping two bytes leaves 5 of the section's 7, and the record at 3 needs bytes 3 to 5. The
    // header itself is still accepted.
    put_u32(bytes, 0x5B, 0xFFFFFFF0);
    bytes.resize(bytes.size() - 2);
    const auto cut = read_lbl_header(bytes);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(point_label_at(*cut, 3, true), std::nullopt);
}

TEST(LblLabels, HeaderFieldsDependOnTheHeaderLength) {
    LblBuilder builder;
    builder.poi = std::vector<std::uint8_t>{0, 0, 0};
    // One byte short of the 172 the code page needs, but well past the 96 that the POI fields
    // need.
    builder.header_length = 171;
    const LblLabels short_code_page = builder.labels();
    EXPECT_EQ(short_code_page.code_page, 0);
    EXPECT_TRUE(short_code_page.poi.has_value());
    builder.header_length = 95;
    EXPECT_FALSE(builder.labels().poi.has_value());
    builder.header_length = 196;
    const LblLabels full = builder.labels();
    EXPECT_EQ(full.code_page, 1252);
    EXPECT_EQ(full.coding, LabelCoding::EightBit);
}

TEST(LblLabels, HeaderErrors) {
    LblBuilder builder;
    EXPECT_EQ(read_lbl_header(std::vector<std::uint8_t>(30, 0)).error(), "not a GARMIN LBL file");
    auto renamed = builder.bytes();
    renamed[11] = 'X';
    EXPECT_EQ(read_lbl_header(renamed).error(), "not a GARMIN LBL file");

    builder.coding = 7;
    EXPECT_EQ(read_lbl_header(builder.bytes()).error(), "labels in an encoding not known (7)");

    builder.coding = kEightBit;
    auto long_data = builder.bytes();
    // 196 + 32 = 228 is more than the 197 bytes of header and single data byte.
    put_u32(long_data, 0x19, 0x20);
    EXPECT_EQ(read_lbl_header(long_data).error(),
              "its label data (32 bytes at 0xc4) runs past the end of the file (197 bytes)");
    // In 32 bits 0xFFFFFFFF + 0x20 wraps to 0x1F, which would look as if it fitted.
    put_u32(long_data, 0x15, 0xFFFFFFFF);
    EXPECT_FALSE(read_lbl_header(long_data).has_value()) << "offset + length must not wrap";
}

}  // namespace
}  // namespace tarnwick::roads
