/*
 * Checks the conversions between a file's bytes and UTF-8 text, and the Windows-1252 mapping by
 * itself. One shared table of files drives two tests: the first decodes each row and compares text
 * and encoding, the second encodes the result back and expects the original bytes, so a new row is
 * held to both. Separate tables cover input that must be refused, with its exact message, and
 * names with combining marks. The Windows-1252 tests compare single bytes with iconv and count the
 * encodable characters over the whole Unicode range.
 */
#include "core/text.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <iconv.h>

#include "core/tests/test_values.hpp"

namespace tarnwick::core {
namespace {

using namespace std::string_literals;

using testing::bytes_of;

// The braces pick the iterator-range constructor, so zero bytes inside the data are kept and
// UTF-16 output can be compared whole.
std::string string_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// For Utf8 the flag says whether a byte order mark stands at the front; for Utf16, which has a
// mark in both forms here, it says big-endian.
const TextEncoding utf8_plain = TextEncoding::Utf8{false};
const TextEncoding utf8_bom = TextEncoding::Utf8{true};
const TextEncoding utf16_le = TextEncoding::Utf16{false};
const TextEncoding utf16_be = TextEncoding::Utf16{true};
const TextEncoding latin1 = TextEncoding::Latin1{};
const TextEncoding windows_1252 = TextEncoding::Windows1252{};

// One row: the raw bytes in file, and in text the UTF-8 expected from them, without the mark.
// Since the encoding is compared too, two rows with equal text can still differ.
struct DecodeCase {
    const char* what;
    std::string file;
    std::string text;
    TextEncoding encoding;
};

const std::vector<DecodeCase>& decode_cases() {
    // Literals with zero bytes need the s suffix, or the string would end at the first zero. Some
    // are split because a hex escape swallows following hex digits, such as the a after \xFE. The
    // surrogate pair D83D DE00 works out as 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600. In the last
    // row 23 characters and 240 blanks put the end of the declaration at index 263, so its latin1
    // is not taken up.
    static const std::vector<DecodeCase> cases = {
        {"empty file", "", "", utf8_plain},
        {"plain UTF-8", "<gpx>Zürich</gpx>", "<gpx>Zürich</gpx>", utf8_plain},
        {"UTF-8 mark", "\xEF\xBB\xBFok", "ok", utf8_bom},
        {"UTF-8 mark twice keeps the second", "\xEF\xBB\xBF\xEF\xBB\xBF", "\uFEFF", utf8_bom},
        {"mark wins over a declaration",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1252\"?>\xC3\xA9",
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?>é", utf8_bom},
        {"little-endian mark alone", "\xFF\xFE", "", utf16_le},
        {"big-endian mark alone", "\xFE\xFF", "", utf16_be},
        {"little-endian with a pair",
         "\xFF\xFE"
         "a\0\x3D\xD8\x00\xDE"s,
         "a😀", utf16_le},
        {"big-endian with a pair",
         "\xFE\xFF"
         "\0a\xD8\x3D\xDE\x00"s,
         "a😀", utf16_be},
        {"UTF-16 mark wins over a declaration",
         "\xFF\xFE<\0?\0x\0m\0l\0 \0e\0n\0c\0o\0d\0i\0n\0g\0=\0'\0l\0a\0t\0i\0n\0001\0'\0?\0>\0"s,
         "<?xml encoding='latin1'?>", utf16_le},
        {"odd byte after UTF-16 is dropped", "\xFE\xFF\0a\x42"s, "a", utf16_be},
        {"UTF-16 without a mark reads as UTF-8", "a\0b\0"s, "a\0b\0"s, utf8_plain},
        {"ISO-8859-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>é</a>", latin1},
        {"latin1 name in mixed case", "<?xml encoding=\"LaTiN1\"?>\x80\xFF",
         "<?xml encoding=\"LaTiN1\"?>\xC2\x80ÿ", latin1},
        {"blanks around the equals sign, apostrophes", "<?xml encoding \t= 'iso-ir-100' ?>\xE9",
         "<?xml encoding \t= 'iso-ir-100' ?>é", latin1},
        {"Unicode white space around the equals sign",
         "<?xml encoding\xE3\x80\x80=\xC2\xA0'l1'?>\xE9",
         "<?xml encoding\u00E3\xC2\x80\xC2\x80=\u00C2\u00A0'l1'?>é", latin1},
        {"windows-1252 declared", "<?xml encoding=\"windows-1252\"?>\x80\x9F\xE9",
         "<?xml encoding=\"windows-1252\"?>€Ÿé", windows_1252},
        {"cp1252 declared", "<?xml encoding='X-CP1252'?>\x8C", "<?xml encoding='X-CP1252'?>Œ",
         windows_1252},
        {"unknown name reads as UTF-8", "<?xml encoding=\"ISO-8859-15\"?>é",
         "<?xml encoding=\"ISO-8859-15\"?>é", utf8_plain},
        {"blank inside the quotes is not trimmed", "<?xml encoding=\"latin1 \"?>é",
         "<?xml encoding=\"latin1 \"?>é", utf8_plain},
        {"quotes that do not match", "<?xml encoding=\"latin1'?>é", "<?xml encoding=\"latin1'?>é",
         utf8_plain},
        {"line break before the declaration", "\n<?xml encoding=\"latin1\"?>é",
         "\n<?xml encoding=\"latin1\"?>é", utf8_plain},
        {"blank before the declaration", " <?xml encoding=\"latin1\"?>é",
         " <?xml encoding=\"latin1\"?>é", utf8_plain},
        {"encoding only after the declaration", "<?xml version=\"1.0\"?><a encoding=\"latin1\"/>é",
         "<?xml version=\"1.0\"?><a encoding=\"latin1\"/>é", utf8_plain},
        {"declaration end past byte 256",
         "<?xml encoding=\"latin1\"" + std::string(240, ' ') + "?>é",
         "<?xml encoding=\"latin1\"" + std::string(240, ' ') + "?>é", utf8_plain},
    };
    return cases;
}

TEST(DecodeFileText, ChoosesTheEncodingAndDecodes) {
    for (const DecodeCase& test : decode_cases()) {
        SCOPED_TRACE(test.what);
        // The file goes in as bytes here and as a string in the next test, so both kinds of
        // argument are exercised.
        const auto decoded = decode_file_text(bytes_of(test.file));
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(decoded->text, test.text);
        EXPECT_EQ(decoded->encoding, test.encoding);
    }
}

TEST(DecodeFileText, EncodingBackGivesTheSameBytes) {
    for (const DecodeCase& test : decode_cases()) {
        SCOPED_TRACE(test.what);
        const auto decoded = decode_file_text(test.file);
        ASSERT_TRUE(decoded.has_value());
        std::string expected = test.file;
        // A lone last byte is no UTF-16 unit and is lost in decoding, so it cannot come back: the
        // five bytes FE FF 00 61 42 return as four.
        if (decoded->encoding.is<TextEncoding::Utf16>() && expected.size() % 2 == 1)
            expected.pop_back();
        EXPECT_EQ(string_of(encode_file_text(decoded->text, decoded->encoding)), expected);
    }
}

// The index counts from after a byte order mark: EF BB BF, ab, FF reports 2, not 5. The byte count
// is the length of the good beginning of the broken sequence, at least 1. A sequence cut off by
// the end of the input is called incomplete instead, so E2 82 at the end and E2 82 before an x
// give different messages.
TEST(DecodeFileText, RefusesBadBytesWithTheMessage) {
    const std::string not_utf8 = "The file is not valid UTF-8: ";
    const struct {
        std::string file;
        std::string message;
    } cases[] = {
        {"\xFF", not_utf8 + "invalid utf-8 sequence of 1 bytes from index 0"},
        {"ab\x80", not_utf8 + "invalid utf-8 sequence of 1 bytes from index 2"},
        {"ab\xE2\x82", not_utf8 + "incomplete utf-8 byte sequence from index 2"},
        {"\xF0\x90\x80", not_utf8 + "incomplete utf-8 byte sequence from index 0"},
        {"x\xE2\x82x", not_utf8 + "invalid utf-8 sequence of 2 bytes from index 1"},
        {"\xF0\x90\x80x", not_utf8 + "invalid utf-8 sequence of 3 bytes from index 0"},
        {"\xE0\x80\x80", not_utf8 + "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong
        {"\xED\xA0\x80", not_utf8 + "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
        {"\xF4\x90\x80\x80", not_utf8 + "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xC0\xAF", not_utf8 + "invalid utf-8 sequence of 1 bytes from index 0"},
        {"0123456789abcdefé\xF5", not_utf8 + "invalid utf-8 sequence of 1 bytes from index 18"},
        {"\xEF\xBB\xBF"
         "ab\xFF",
         not_utf8 + "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\xEF\xBB\xBF<?xml encoding='latin1'?>\xE9.",
         not_utf8 + "invalid utf-8 sequence of 1 bytes from index 25"},
        {"<?xml encoding='iso-8859-15'?>\xE9",
         not_utf8 + "incomplete utf-8 byte sequence from index 30"},
        {"<?xml encoding='windows-1252'?>\x81", "The file has bytes Windows-1252 does not define."},
        {"\xFF\xFE"
         "a\0\x00\xD8"s,
         "The file is not valid UTF-16: invalid utf-16: lone surrogate found"},
        {"\xFF\xFE\x00\xDC"
         "a\0"s,
         "The file is not valid UTF-16: invalid utf-16: lone surrogate found"},
        {"\xFE\xFF\xD8\x00\x00"
         "a"s,
         "The file is not valid UTF-16: invalid utf-16: lone surrogate found"},
        {"\xFE\xFF\xD8\x00\xD8\x00\xDC\x00"s,
         "The file is not valid UTF-16: invalid utf-16: lone surrogate found"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(::testing::PrintToString(test.file));
        const auto decoded = decode_file_text(test.file);
        // The text is streamed only when the assertion fails, which is when there is a value to
        // read.
        ASSERT_FALSE(decoded.has_value()) << decoded->text;
        EXPECT_EQ(decoded.error(), test.message);
    }
}

// A character the target lacks becomes a decimal XML reference: Œ is U+0152, hence 338. In
// Windows-1252 the same character has the byte 8C and is written directly.
TEST(EncodeFileText, WritesMissingCharactersAsReferences) {
    const std::string text = "é Œ € 😀";
    EXPECT_EQ(string_of(encode_file_text(text, latin1)), "\xE9 &#338; &#8364; &#128512;");
    EXPECT_EQ(string_of(encode_file_text(text, windows_1252)), "\xE9 \x8C \x80 &#128512;");
    // U+0081 needs a reference too, because Windows-1252 leaves byte 81 undefined; it must not
    // slip through as that byte.
    EXPECT_EQ(string_of(encode_file_text("\xC2\x81\u0100", windows_1252)), "&#129;&#256;");
    EXPECT_EQ(string_of(encode_file_text(text, utf8_bom)), "\xEF\xBB\xBF" + text);
    // The mark is written even for empty text, so the file decodes as UTF-16 again.
    EXPECT_EQ(string_of(encode_file_text("", utf16_le)), "\xFF\xFE");
    EXPECT_EQ(string_of(encode_file_text("é😀", utf16_be)), "\xFE\xFF\x00\xE9\xD8\x3D\xDE\x00"s);
    EXPECT_EQ(string_of(encode_file_text("é😀", utf16_le)), "\xFF\xFE\xE9\x00\x3D\xD8\x00\xDE"s);
}

TEST(DecodeFileText, LatinOneEditKeepsUntouchedBytes) {
    const auto decoded = decode_file_text("<?xml version='1.0' encoding='iso-8859-1'?><n>\xE9</n>");
    ASSERT_TRUE(decoded.has_value());
    std::string edited = decoded->text;
    // The inserted character has no Latin-1 byte and turns into a reference, while the é already
    // there must return as its single byte E9.
    edited.insert(edited.find("</n>"), "Œ");
    EXPECT_EQ(string_of(encode_file_text(edited, decoded->encoding)),
              "<?xml version='1.0' encoding='iso-8859-1'?><n>\xE9&#338;</n>");
}

// The code page as glibc's converter has it: every byte decoded alike, the same five refused.
TEST(Windows1252, MatchesTheSystemConverter) {
    const iconv_t converter = iconv_open("UTF-8", "CP1252");
    if (converter == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP1252 in iconv";
    int defined = 0;
    // The counter is wider than a byte; a std::uint8_t would wrap after 0xFF and the loop would
    // never end.
    for (unsigned value = 0; value <= 0xFF; ++value) {
        SCOPED_TRACE(value);
        char input[1] = {static_cast<char>(value)};
        char output[8] = {};
        char* in = input;
        char* out = output;
        std::size_t in_left = 1;
        std::size_t out_left = sizeof output;
        // A call without input resets the converter, so a refused byte leaves no state behind for
        // the next one.
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        // On success iconv moves out past what it wrote, which is how the comparison below knows
        // the length of the output.
        const bool converted = iconv(converter, &in, &in_left, &out, &out_left) != std::size_t(-1);

        const std::uint8_t byte = static_cast<std::uint8_t>(value);
        const auto ours = decode_windows_1252_bytes(std::span(&byte, 1));
        ASSERT_EQ(ours.has_value(), converted);
        if (!converted) {
            EXPECT_EQ(ours.error().byte, byte);
            continue;
        }
        ++defined;
        EXPECT_EQ(*ours, std::string(output, out));
        // And back: the character's byte is the one it came from.
        const auto encoded = encode_windows_1252_composed(*ours);
        EXPECT_EQ(encoded, std::vector<std::uint8_t>{byte});
    }
    iconv_close(converter);
    // 256 bytes less the five refused ones.
    EXPECT_EQ(defined, 251);
}

// Together with the round trip above, a count of 251 shows that no second character shares a byte,
// so nothing is silently replaced by a lookalike.
TEST(Windows1252, OnlyTheCodePagesCharactersHaveBytes) {
    int with_byte = 0;
    for (char32_t character = 0; character <= 0x10FFFF; ++character) {
        if (encode_windows_1252_char(character)) ++with_byte;
    }
    EXPECT_EQ(with_byte, 251);
    // U+0080 and U+009F are control characters; the bytes 80 and 9F belong to € and Ÿ, so these
    // two code points must have none.
    EXPECT_FALSE(encode_windows_1252_char(0x80));
    EXPECT_FALSE(encode_windows_1252_char(0x9F));
    EXPECT_EQ(encode_windows_1252_char(0x20AC), 0x80);
    EXPECT_EQ(encode_windows_1252_char(0x0178), 0x9F);
}

TEST(Windows1252, DecodingStopsAtTheFirstUndefinedByte) {
    const auto decoded = decode_windows_1252_bytes(bytes_of("ab\x80\x9D\x81"));
    ASSERT_FALSE(decoded.has_value());
    // Byte 80 is defined and passes; 9D is reported although 81 is undefined as well, since it
    // comes first.
    EXPECT_EQ(decoded.error().byte, 0x9D);
}

// An empty result means the text cannot be written, and is also the right answer for empty text,
// so a caller has to tell the two apart. A letter and its mark are joined before the lookup: e and
// U+0301 become E9. A second mark stays over after joining and fails the whole text.
TEST(Windows1252, ComposedNames) {
    const struct {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"abc", "abc"},
        {"", ""},
        {"A\u030A", "\xC5"},
        {"e\u0301te\u0301", "\xE9t\xE9"},
        {"\u030A", ""},         // a mark with nothing before it
        {"\u212B", ""},         // alone it is not normalised to U+00C5
        {"x\u0301", ""},        // no composed form
        {"e\u0301\u0301", ""},  // composes to two characters
        {"Stra\u00DFe \u20AC",
         "Stra\xDF"
         "e \x80"},
        {"Athens \u0391", ""},  // one character outside the code page empties it all
        {"\xC2\x80", ""},
        {"ok\xFF", ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(string_of(encode_windows_1252_composed(test.text)), test.bytes);
    }
}

}  // namespace
}  // namespace tarnwick::core
