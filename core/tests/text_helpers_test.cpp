/*
 * Pins down the text helpers by tables of inputs and exact results: UTF-8 repair, number parsing
 * and formatting, path names, cutting between grapheme clusters, file name cleaning and fitting,
 * and natural ordering. The usual test walks its table, names the row with SCOPED_TRACE and
 * compares with EXPECT_EQ, so one failing row does not hide the next. Helpers that return views
 * are also checked by address through expect_view_into, and the file name tests rebuild their
 * expected text with repeated. The tests share no state and can run in any order.
 */
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "core/xml.hpp"

namespace tarnwick::core {
namespace {

// A result that is a view must point into the argument, not into a copy.
void expect_view_into(std::string_view result, std::string_view argument) {
    // Both ends are checked, so an empty result passes too as long as it points within the
    // argument or just past its end. The argument's buffer must outlive the result.
    EXPECT_GE(result.data(), argument.data());
    EXPECT_LE(result.data() + result.size(), argument.data() + argument.size());
}

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
    // Some literals are split after a hex escape because the escape takes in every hex digit that
    // follows: \xff directly before b would be read as one longer escape.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9", "caf\u00e9"},
        {"a\xff"
         "b",
         "a\uFFFD"
         "b"},
        // A truncated three-byte sequence is one replacement; the next byte starts afresh.
        {"\xe2\x82"
         "A",
         "\uFFFD"
         "A"},
        // Overlong and surrogate forms are refused byte by byte after the lead.
        {"\xc0\xaf", "\uFFFD\uFFFD"},
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xf0\x9f\x98\x80", "\U0001F600"},
        {"\xf0\x9f\x98", "\uFFFD"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(utf8_lossy(in), out);
    }
    // Lowering can lengthen a text: U+0130 is two bytes, while the i and combining dot it becomes
    // take three.
    EXPECT_EQ(unicode_lower_case("GARMIN \u00c9T\u00c9 \u0130"), "garmin \u00e9t\u00e9 i\u0307");
    // Trimming covers Unicode spaces as well as ASCII ones, here a no-break space in front and an
    // ideographic space behind.
    EXPECT_EQ(trim_white_space("\u00a0 \t 3ABC \u3000\n"), "3ABC");
    EXPECT_EQ(trim_white_space(" \n "), "");
}

// The limit bounds the magnitude and is itself allowed: 180 passes at 180 and -90 at 90, but
// 90.0000001 does not pass at 90. Nothing is trimmed, so a blank on either side refuses the text.
// An infinite limit still refuses the words for infinity, and a NaN limit refuses even 1.
TEST(ParseBoundedNumber, AcceptsPlainDecimalsWithinTheLimit) {
    const struct {
        const char* text;
        double limit;
        std::optional<double> value;
    } cases[] = {
        {"12.5", 90, 12.5},
        {"+12", 90, 12},
        {"-12", 90, -12},
        {"5.", 90, 5},
        {".5", 90, 0.5},
        {"-.5e1", 90, -5},
        {"007", 90, 7},
        {"1e2", 180, 100},
        {"1E+2", 180, 100},
        {"180", 180, 180},
        {"-90", 90, -90},
        {"90.0000001", 90, std::nullopt},
        {"1e-400", 1, 0.0},  // rounds to zero like any other decimal
        {"0.1", 0.1, 0.1},
        {" 12", 90, std::nullopt},
        {"12 ", 90, std::nullopt},
        {"\xC2\xA0"
         "12",
         90, std::nullopt},
        {"12\xE3\x80\x80", 90, std::nullopt},
        {"1 2", 90, std::nullopt},
        {"", 90, std::nullopt},
        {"+", 90, std::nullopt},
        {"-", 90, std::nullopt},
        {"--1", 90, std::nullopt},
        {"+-1", 90, std::nullopt},
        {"-+1", 90, std::nullopt},
        {".", 90, std::nullopt},
        {"e5", 90, std::nullopt},
        {"1e", 90, std::nullopt},
        {"1e+", 90, std::nullopt},
        {"1.2.3", 90, std::nullopt},
        {"0x10", 90, std::nullopt},
        {"1x", 90, std::nullopt},
        {"X", 90, std::nullopt},
        {"1,5", 90, std::nullopt},
        {"1_000", 9999, std::nullopt},
        {"1e400", 1e308, std::nullopt},
        {"-1e400", 1e308, std::nullopt},
        {"nan", 90, std::nullopt},
        {"NaN", 90, std::nullopt},
        {"inf", std::numeric_limits<double>::infinity(), std::nullopt},
        {"-Infinity", std::numeric_limits<double>::infinity(), std::nullopt},
        {"1", std::nan(""), std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        // Both sides are optionals, so a refused text matches an expected nullopt, and values are
        // compared exactly, without a tolerance.
        EXPECT_EQ(parse_bounded_number(test.text, test.limit), test.value);
    }
}

TEST(ParseBoundedNumber, KeepsTheSignOfZeroAndRoundsToNearest) {
    const auto zero = parse_bounded_number("-0", 1);
    ASSERT_TRUE(zero.has_value());
    // The sign needs its own check because -0.0 and 0.0 compare equal.
    EXPECT_TRUE(std::signbit(*zero));
    const auto tiny = parse_bounded_number("-1e-400", 1);
    ASSERT_TRUE(tiny.has_value());
    EXPECT_TRUE(std::signbit(*tiny));
    // The smallest positive double must survive, although a slightly smaller decimal such as
    // 1e-400 becomes zero.
    EXPECT_EQ(parse_bounded_number("4.9e-324", 1), std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(parse_bounded_number("0.1000000000000000055511151231257827", 1), 0.1);
    // The largest finite double is accepted when it is also the limit, which shows that the bound
    // is inclusive even at the edge of the range.
    EXPECT_EQ(parse_bounded_number("1.7976931348623157e308", std::numeric_limits<double>::max()),
              std::numeric_limits<double>::max());
}

// Short decimals take a quicker road than the full parser; it must give the very same doubles,
// at the edges of that road (2^53, 22 digits after the point) as well as across GPX coordinates.
TEST(ParseBoundedNumber, PlainDecimalsRoundAsTheFullParserDoes) {
    // Integers up to 2^53 and powers of ten up to 10^22 are exact doubles, so dividing one by the
    // other rounds just once. Past those bounds a second rounding can creep in: 9007199254740993
    // has no double of its own and must come out as the even neighbour 9007199254740992.
    std::vector<std::string> texts = {"9007199254740992",
                                      "9007199254740993",
                                      "900719925474099.3",
                                      "9007199254740991.5",
                                      "0.0000000000000000000001",
                                      "1.0000000000000000000001",
                                      "0.1",
                                      "0.30000000000000004",
                                      "179.99999999999999",
                                      "000000000000000000001.5",
                                      "1234567890123456789",
                                      "12345678901234567890",
                                      "0.0",
                                      "7"};
    // The seed is fixed and the standard defines this generator's output, so every run tests the
    // same texts and a failure can be repeated.
    std::mt19937_64 random(27);
    for (int i = 0; i < 20'000; ++i) {
        // The remainder gives whole degrees from 0 to 180, the range of a coordinate's magnitude.
        std::string text = std::to_string(random() % 181);
        // Every tenth text stays whole. The others get up to 1 + i % 13 digits after the point: i
        // = 15 allows 3 and i = 25 allows 13. The random number is not padded, so a small one
        // gives fewer digits, which substr accepts.
        if (i % 10 != 0)
            text += "." + std::to_string(random() % 10'000'000'000'000).substr(0, 1 + i % 13);
        texts.push_back(std::move(text));
    }
    for (const std::string& text : texts) {
        double expected = 0;
        // std::from_chars serves as the reference; it rounds to the nearest double and does not
        // depend on the locale.
        std::from_chars(text.data(), text.data() + text.size(), expected);
        const auto read = parse_bounded_number(text, std::numeric_limits<double>::infinity());
        ASSERT_TRUE(read.has_value()) << text;
        // Comparing the bits demands the very same double and also tells -0.0 from 0.0, which
        // matters below when "0.0" gets a minus sign.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*read), std::bit_cast<std::uint64_t>(expected))
            << text;
        // Rounding to nearest is symmetric about zero, so a minus sign in front of the text may
        // change nothing but the sign bit.
        const auto negative =
            parse_bounded_number("-" + text, std::numeric_limits<double>::infinity());
        ASSERT_TRUE(negative.has_value()) << text;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*negative), std::bit_cast<std::uint64_t>(-expected))
            << text;
    }
}

// The sign does not count towards a group, so -999 has four characters and no space. The smallest
// 64-bit value is included because its magnitude, 9223372036854775808, does not fit the signed
// type: code that simply negated the number would overflow.
TEST(FormatGroupedInteger, GroupsInThreesWithAPlainSpace) {
    const struct {
        std::int64_t number;
        const char* text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1 000"},
        {-999, "-999"},
        {-1234, "-1 234"},
        {100000, "100 000"},
        {1234567, "1 234 567"},
        {std::numeric_limits<std::int64_t>::max(), "9 223 372 036 854 775 807"},
        {std::numeric_limits<std::int64_t>::min(), "-9 223 372 036 854 775 808"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(format_grouped_integer(test.number), test.text);
    }
}

// Each byte keeps its leading zero, so 0x0A gives "0a" and five bytes give ten digits.
TEST(Hex, TwoDigitsAByte) {
    const std::vector<std::uint8_t> bytes = {0x00, 0x0A, 0xBC, 0xFF, 0x10};
    EXPECT_EQ(hex_lower(bytes), "000abcff10");
    EXPECT_EQ(hex_upper(bytes), "000ABCFF10");
    EXPECT_EQ(hex_lower({}), "");
}

// Trailing separators and "." components are passed over, so C:\a\b\. still gives "b". Where no
// file name is left, as after "..", or with a bare drive, share or device, the path comes back
// whole instead of empty.
TEST(FileNameOfPath, WindowsRules) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {R"(C:\Trips\Alps.gpx)", "Alps.gpx"},
        {R"(C:\Trips\)", "Trips"},
        {R"(C:\Trips\\\)", "Trips"},
        {R"(C:/Trips//Alps.gpx)", "Alps.gpx"},
        {R"(C:\a\.\b)", "b"},
        {R"(C:\a\b\.)", "b"},
        {R"(C:\)", R"(C:\)"},
        {R"(C:)", R"(C:)"},
        {R"(C:x.gpx)", "x.gpx"},
        {R"(C:\a\..)", R"(C:\a\..)"},
        {R"(..)", R"(..)"},
        {R"(.)", R"(.)"},
        {R"(.\)", R"(.\)"},
        {"", ""},
        {R"(\)", R"(\)"},
        {R"(\\server\share)", R"(\\server\share)"},
        {R"(\\server\share\)", R"(\\server\share\)"},
        {R"(\\server\share\x.gpx)", "x.gpx"},
        {R"(\\?\C:\dir\a.gpx)", "a.gpx"},
        {R"(\\?\UNC\server\share)", R"(\\?\UNC\server\share)"},
        {R"(\\.\COM1)", R"(\\.\COM1)"},
        {"a\\b\xFF", "b\uFFFD"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.path);
        EXPECT_EQ(file_name_of_path_text(test.path, PathStyle::windows), test.name);
    }
}

// With this style a backslash is an ordinary character, so a\b is one name, while the Windows
// rules would split it.
TEST(FileNameOfPath, PosixRules) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/home/u/Alps.gpx", "Alps.gpx"},
        {"/home/u//", "u"},
        {"a/./", "a"},
        {"./a", "a"},
        {"/", "/"},
        {"//", "//"},
        {"a/b/..", "a/b/.."},
        {"a\\b", "a\\b"},
        {"", ""},
        {"/x/\xFF.gpx", "\uFFFD.gpx"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.path);
        EXPECT_EQ(file_name_of_path_text(test.path, PathStyle::posix), test.name);
    }
#ifndef _WIN32
    EXPECT_EQ(file_name_of_path(std::filesystem::path("/tmp/trips/Alps.gpx")), "Alps.gpx");
#endif
}

// Trailing slashes are ignored and only the last dot counts: a.b.c has extension "c" and stem
// "a.b". A leading dot, as in .hidden, or a dot at the very end starts no extension, and the stem
// is then the whole name. A backslash does not separate components here.
TEST(PathText, LastComponentExtensionAndStem) {
    const struct {
        const char* path;
        const char* last;
        const char* extension;
        const char* stem;
    } cases[] = {
        {"Garmin/GPX/Current.gpx", "Current.gpx", "gpx", "Current"},
        {"Garmin/GPX/", "GPX", "", "GPX"},
        {"a/b//", "b", "", "b"},
        {"", "", "", ""},
        {"///", "/", "", "/"},
        {"a\\b.img", "a\\b.img", "img", "a\\b"},
        {"map.IMG", "map.IMG", "IMG", "map"},
        {"x/y.gpx/", "y.gpx", "gpx", "y"},
        {"dir.d/file", "file", "", "file"},
        {".hidden", ".hidden", "", ".hidden"},
        {"name.", "name.", "", "name."},
        {"dir/a.b.c", "a.b.c", "c", "a.b"},
        {"..", "..", "", ".."},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.path);
        // One view is made per row so that the calls and the address checks refer to the same
        // buffer.
        const std::string_view path = test.path;
        EXPECT_EQ(last_path_component(path), test.last);
        EXPECT_EQ(file_extension_of(path), test.extension);
        EXPECT_EQ(file_stem_of(path), test.stem);
        expect_view_into(last_path_component(path), path);
        expect_view_into(file_stem_of(path), path);
    }
}

TEST(Graphemes, CutsBetweenClustersOnly) {
    const std::string accented = "e\u0301";                                   // e + combining acute
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one ZWJ sequence
    const std::string flags = "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7";     // two flags
    // The text holds six clusters: the accented e, x, the family, two flags and the line end.
    // Keeping 4 therefore cuts between the flags, and dropping 5 leaves the accented e.
    const std::string text = accented + "x" + family + flags + "\r\n";

    EXPECT_EQ(keep_first_graphemes(accented, 1), accented);
    EXPECT_EQ(keep_first_graphemes(text, 0), "");
    EXPECT_EQ(keep_first_graphemes(text, 2), accented + "x");
    EXPECT_EQ(keep_first_graphemes(text, 3), accented + "x" + family);
    EXPECT_EQ(keep_first_graphemes(text, 4), accented + "x" + family + "\U0001F1E9\U0001F1EA");
    EXPECT_EQ(keep_first_graphemes(text, 6), text);
    // A count beyond the number of clusters is no error: keeping then returns the whole text and
    // dropping, below, returns an empty one.
    EXPECT_EQ(keep_first_graphemes(text, 100), text);
    EXPECT_EQ(keep_first_graphemes("", 3), "");

    EXPECT_EQ(drop_last_graphemes(text, 0), text);
    EXPECT_EQ(drop_last_graphemes(text, 1), accented + "x" + family + flags);  // CR LF is one
    EXPECT_EQ(drop_last_graphemes(text, 3), accented + "x" + family);
    EXPECT_EQ(drop_last_graphemes(text, 5), accented);
    EXPECT_EQ(drop_last_graphemes(text, 6), "");
    EXPECT_EQ(drop_last_graphemes(text, 100), "");

    expect_view_into(keep_first_graphemes(text, 2), text);
    expect_view_into(drop_last_graphemes(text, 2), text);
}

// The shown name stands between a first strong isolate and its closing mark, so its direction
// cannot affect the text around it. Isolate marks within the name are taken out, as U+2069 would
// close the wrapper early; overrides such as U+202E stay, since the wrapper contains them.
TEST(ShownName, IsolatedAndCutBetweenClusters) {
    const std::string fsi = "\u2068";
    const std::string pdi = "\u2069";
    const std::string emoji = "\U0001F3D5";  // four bytes
    // Of these 65536 letters 60 are shown, followed by an ellipsis that stands inside the closing
    // mark.
    const std::string long_latin(64 * 1024, 'x');
    std::string long_emoji;
    for (int i = 0; i < 100; ++i)
        long_emoji += emoji;
    // One cluster of a letter and 20 000 combining marks.
    std::string heavy = "e";
    // Each mark takes two bytes, so this single cluster is 40001 bytes long. Counting clusters
    // alone would let it through; the expected result is a bare ellipsis, so size is limited as
    // well.
    for (int i = 0; i < 20000; ++i)
        heavy += "\u0301";
    struct Case {
        std::string label;
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"plain", "Camp", fsi + "Camp" + pdi},
        {"right-to-left override", "Camp\u202Eabc", fsi + "Camp\u202Eabc" + pdi},
        {"right-to-left mark", "\u200FCamp", fsi + "\u200FCamp" + pdi},
        {"Arabic", "\u0645\u062E\u064A\u0645", fsi + "\u0645\u062E\u064A\u0645" + pdi},
        {"Hebrew", "\u05DE\u05D7\u05E0\u05D4", fsi + "\u05DE\u05D7\u05E0\u05D4" + pdi},
        {"the name's own isolate marks", "a\u2069\u202Eb\u2066c", fsi + "a\u202Ebc" + pdi},
        {"64 KiB", long_latin, fsi + std::string(60, 'x') + "\u2026" + pdi},
        {"emoji", long_emoji, fsi + long_emoji.substr(0, 60 * 4) + "\u2026" + pdi},
        {"one heavy cluster", heavy, fsi + "\u2026" + pdi},
        {"empty", "", fsi + pdi},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(shown_name(row.name), row.shown);
    }
}

// Zero takes the plural, and the number is grouped as in format_grouped_integer, so 12345 reads
// "12 345".
TEST(FormatCount, OneTakesTheSingular) {
    EXPECT_EQ(format_count(0, "saved place", "saved places"), "0 saved places");
    EXPECT_EQ(format_count(1, "saved place", "saved places"), "1 saved place");
    EXPECT_EQ(format_count(2, "point", "points"), "2 points");
    EXPECT_EQ(format_count(12345, "point", "points"), "12 345 points");
}

// Each invalid byte is a cluster of its own, which makes four here. The bytes stay as they were
// and are not turned into U+FFFD as utf8_lossy does.
TEST(Graphemes, BadBytesCountAsCharacters) {
    const std::string text =
        "a\xFF\xFE"
        "b";
    EXPECT_EQ(keep_first_graphemes(text, 2), "a\xFF");
    EXPECT_EQ(drop_last_graphemes(text, 1), "a\xFF\xFE");
}

// Zero times gives an empty text, which the row with no room for the user's part relies on.
std::string repeated(std::string_view unit, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += unit;
    return text;
}

// The room for the user's part is the byte limit less the text before, the text after and the
// sibling's extra bytes. The "exactly full" row shows the sum: 246 + 4 + 5 = 255. For the emoji
// track file, 255 - 16 - 4 - 5 leaves 230 bytes, which hold 57 emoji of four bytes; the two bytes
// left over stay unused, as half an emoji is no use.
TEST(FitFileName, CutsTheUsersPartBetweenClustersSoTheLongestSiblingFits) {
    struct Case {
        std::string label;
        std::string before;
        std::string unit;  // the user's part is this many times over
        std::size_t times;
        std::string after;
        // Bytes by which the longest sibling's name exceeds this one, kept free although they do
        // not appear in the result.
        std::size_t sibling;
        std::size_t kept;  // units kept whole
    };
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // 18 bytes
    const std::vector<Case> cases = {
        {"short name unchanged", "", "Alps", 1, ".gpx", 5, 1},
        {"emoji track file", "2024-05-01 1030 ", "\U0001F600", 60, ".gpx", 5, 57},
        {"CJK beside .{name}.saving", "", "\u5C71", 100, ".gpx", 8, 81},
        {"combining marks", "", "e\u0301", 100, ".gpx", 5, 82},
        {"flags", "", "\U0001F1E8\U0001F1ED", 80, " 1216-101500.gpx", 14, 28},
        {"families", "", family, 80, ".gpx", 14, 13},
        {"300-character route keeps its track part", "", "x", 300, " track 1216-101500.gpx", 14,
         219},
        {"exactly full", "", "a", 246, ".gpx", 5, 246},
        {"one byte over", "", "a", 247, ".gpx", 5, 246},
        {"no room left for the user", std::string(250, 'd'), "x", 3, ".gpx", 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string user = repeated(c.unit, c.times);
        const std::string name = fit_file_name(c.before, user, c.after, c.sibling);
        EXPECT_EQ(name, c.before + repeated(c.unit, c.kept) + c.after);
        // The bound can only be met when the fixed parts fit by themselves. In the last row they
        // take 250 + 4 + 5 = 259 bytes; the user's part is then dropped, but the text before and
        // after stays whole.
        if (c.before.size() + c.after.size() + c.sibling <= most_file_name_bytes) {
            EXPECT_LE(name.size() + c.sibling, most_file_name_bytes);
        }
    }
}

// A flag is two characters of four bytes each. With "ab" it needs 10 bytes, so a limit of 9 drops
// the whole flag and not just its second half.
TEST(FitFileName, BytesAreCountedWithoutSplittingASequence) {
    const std::string flag = "\U0001F1E8\U0001F1ED";
    EXPECT_EQ(keep_first_graphemes_within_bytes("ab" + flag, 9), "ab");
    EXPECT_EQ(keep_first_graphemes_within_bytes("ab" + flag, 10), "ab" + flag);
    EXPECT_EQ(keep_first_graphemes_within_bytes("a\u00E9", 2), "a");
    EXPECT_EQ(keep_first_graphemes_within_bytes("a\u00E9", 0), "");
    EXPECT_EQ(keep_first_graphemes_within_bytes("", 5), "");
}

// Unlike trim_white_space, this leaves line ends and other control characters alone, and they stop
// the trimming: in the first row the newline protects the space behind it, while the space and tab
// at the end go.
TEST(TrimBlankCharacters, RemovesTabsAndSpaceSeparatorsOnly) {
    const struct {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"\n x \t", "\n x"},
        {" \t\u00A0\u3000name\u2000\u200A\u202F\u205F\u1680", "name"},
        {"a b", "a b"},
        {" \t \u00A0", ""},
        {"", ""},
        {"\r\v\f\u0085\u2028\u2029", "\r\v\f\u0085\u2028\u2029"},
        {"\u200B x \u200B", "\u200B x \u200B"},  // a zero-width space is no blank
        {" x\xA0", "x\xA0"},                     // a stray byte is not a no-break space
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(trim_blank_characters(test.text), test.trimmed);
        // This holds for a text of blanks too: its empty result must still point into the text.
        expect_view_into(trim_blank_characters(test.text), test.text);
    }
}

// The three functions differ in reach. The forbidden variant replaces the nine characters a file
// name may not hold, the file name variant adds control characters, and the underscore variant
// adds invisible format characters such as U+200B and the soft hyphen. Replacement goes by
// character, not by byte: U+009F is two bytes but gives one dash. The no-break space is kept by
// each of them.
TEST(FileNameCleaning, ReplacesEachCharacterOnItsOwn) {
    const std::string text = "a/b\\c:d*e?f\"g<h>i|j\tk\x7F\xC2\x9F\u00A0l\u200Bm\U000E0041n\u00ADo";
    EXPECT_EQ(replace_file_name_characters_with_dash(text),
              "a-b-c-d-e-f-g-h-i-j-k--\u00A0l\u200Bm\U000E0041n\u00ADo");
    EXPECT_EQ(replace_forbidden_characters_with_dash(text),
              "a-b-c-d-e-f-g-h-i-j\tk\x7F\xC2\x9F\u00A0l\u200Bm\U000E0041n\u00ADo");
    EXPECT_EQ(replace_unsafe_name_characters_with_underscore(text),
              "a_b_c_d_e_f_g_h_i_j_k__\u00A0l_m_n_o");

    EXPECT_EQ(replace_unsafe_name_characters_with_underscore("a\u200Bb/c"), "a_b_c");
    EXPECT_EQ(replace_forbidden_characters_with_dash("a\tb"), "a\tb");
    // The length is given because a plain literal would end at the zero byte and leave just "a".
    EXPECT_EQ(replace_file_name_characters_with_dash(std::string("a\0b", 3)), "a-b");
    EXPECT_EQ(replace_file_name_characters_with_dash("Å😀"), "Å😀");
    EXPECT_EQ(replace_file_name_characters_with_dash("a\xFF"), "a\uFFFD");
}

TEST(FileNameCleaning, ForbiddenCharactersAreExactlyNine) {
    int forbidden = 0;
    // The count over this range and the nine characters named below work together: if there are
    // nine and each of these is one, no other character below U+3000 is forbidden.
    for (char32_t character = 0; character < 0x3000; ++character) {
        if (is_forbidden_file_name_character(character)) ++forbidden;
    }
    EXPECT_EQ(forbidden, 9);
    for (const char32_t character : std::u32string_view(U"/\\:*?\"<>|"))
        EXPECT_TRUE(is_forbidden_file_name_character(character));
}

TEST(NaturalOrder, SortsNamesAsPeopleReadThem) {
    // The order needs both rules at once: case is ignored, and digits compare by value. So 9 comes
    // before 10, and "09b" equals 9 up to its b, which puts it just after "track 9".
    std::vector<std::string> names{"Track 10", "track 9", "Track 09b", "Track"};
    // The names are sorted stably, so those that compare equal would keep the order they came in.
    std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
        return compare_names_naturally(a, b) < 0;
    });
    EXPECT_EQ(names, (std::vector<std::string>{"Track", "track 9", "Track 09b", "Track 10"}));
}

TEST(NaturalOrder, Comparisons) {
    struct Case {
        const char* a;
        const char* b;
        std::strong_ordering order;
    };
    const Case cases[] = {
        {"a1", "a01", std::strong_ordering::equal},
        {"007", "7", std::strong_ordering::equal},
        {"a", "a0", std::strong_ordering::less},
        {"B", "b", std::strong_ordering::equal},
        {"e", "\u00e9", std::strong_ordering::less},
        {"z", "\u00e9", std::strong_ordering::less},
        {"\u00c9", "\u00e9", std::strong_ordering::equal},
        {"x9", "x10", std::strong_ordering::less},
        {"x99999999999999999999999", "x100000000000000000000000", std::strong_ordering::less},
        {"", "", std::strong_ordering::equal},
        {"a", "", std::strong_ordering::greater},
        {"1a", "1", std::strong_ordering::greater},
        // U+0130 lowers to i and a combining dot: longer than i, so after it.
        {"\u0130", "i", std::strong_ordering::greater},
        // Invalid bytes read as U+FFFD and never crash.
        {"\xff", "\xef\xbf\xbd", std::strong_ordering::equal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} vs {}", c.a, c.b));
        EXPECT_EQ(compare_names_naturally(c.a, c.b), c.order);
        // Swapping the arguments must swap less and greater and leave equal as it is; a sort
        // depends on that symmetry.
        const auto reversed = c.order == std::strong_ordering::less ? std::strong_ordering::greater
                              : c.order == std::strong_ordering::greater
                                  ? std::strong_ordering::less
                                  : c.order;
        EXPECT_EQ(compare_names_naturally(c.b, c.a), reversed);
    }
}

TEST(ByteSize, Texts) {
    // The unit is chosen before rounding, so 1048575 bytes, one short of a megabyte, read "1024.0
    // KB". Terabytes are the largest unit in the table: 2^51 bytes stay "2048.0 TB". Below 1024
    // the count is exact, and 1 takes the plural too.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 bytes"},
        {1, "1 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1073741824, "1.0 GB"},
        {2740000000, "2.6 GB"},
        // 1.25 KB rounds half away from zero.
        {1280, "1.3 KB"},
        {2251799813685248, "2048.0 TB"},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(format_byte_size(bytes), text);
    }
}

}  // namespace
}  // namespace tarnwick::core
