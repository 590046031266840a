/*
 * Tests the JSON reader and writer, separately and against each other. The reader is driven either
 * as a whole, with read_value and finish, or step by step through objects, arrays and typed
 * numbers; a failure stays in the reader and is asked for afterwards. The writer tests compare
 * exact text and then often read it back, since a printed real must give the same double again.
 * Tables of cases cover the limits, and pseudo-random loops with constant seeds cover the space
 * between them, with std::from_chars and std::to_chars as the reference. Two shortcuts, for number
 * pairs being read and being written, are held to the results of the general way.
 */
#include "core/json.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tarnwick::core {
namespace {

// Reads one whole JSON text into a tree; the error's full text on failure.
std::string read_error(std::string_view text) {
    JsonReader reader(text);
    JsonValue value;
    // finish runs only after a value was read and refuses anything but white space behind it, so
    // "{}x" fails here although "{}" is a complete value.
    if (reader.read_value(value) && reader.finish()) return "read";
    return reader.error().text();
}

// Columns count bytes from 1. Most errors point at the byte that could not be accepted: in "[1,]"
// that is the bracket in column 4. At the end of the text they point at the last byte read, hence
// column 0 for an empty text. An out-of-range number and an invalid UTF-8 sequence are reported at
// column 2, where they begin. A leading byte order mark is not skipped.
TEST(JsonReader, RefusesMalformedTextWithWhereItStopped) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{}x", "trailing characters at line 1 column 3"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"[1]\n\t\r ", "read"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"[\n  1,\n  tru]", "expected ident at line 3 column 6"},
        {"[\n  1,\n  tru", "EOF while parsing a value at line 3 column 5"},
        {"[01]", "invalid number at line 1 column 3"},
        {"[1.]", "invalid number at line 1 column 4"},
        {"[-]", "invalid number at line 1 column 3"},
        {"[1e400]", "number out of range at line 1 column 2"},
        {"[+1]", "expected value at line 1 column 2"},
        {"\"a\\x\"", "invalid escape at line 1 column 4"},
        {"\"a\tb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
         "column 3"},
        {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
        {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_error(c.text), c.error);
    }
}

TEST(JsonReader, RefusesNestingPastTheDepthLimit) {
    // 128 open brackets are allowed, so the 129th is refused, in column 129. skip_value has to
    // keep the same limit although it builds no tree.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    EXPECT_EQ(read_error(deep), "recursion limit exceeded at line 1 column 129");
    JsonReader reader(deep);
    EXPECT_FALSE(reader.skip_value());
    EXPECT_EQ(reader.error().message, "recursion limit exceeded");
}

TEST(JsonReader, DecodesEscapesAndKeepsUtf8) {
    JsonReader reader(R"(["a\"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00\u0000", "é😀"])");
    JsonValue value;
    ASSERT_TRUE(reader.read_value(value));
    const JsonValue::Array& texts = *value.as_array();
    EXPECT_EQ(std::get<std::string>(texts[0].data), "a\"\\/\b\f\n\r\t");
    // "é" takes two bytes, the emoji four and the NUL one, which makes 7. The length must be
    // given, or the string would end before the NUL. The surrogate pair has to come out as one
    // four-byte character.
    EXPECT_EQ(std::get<std::string>(texts[1].data), std::string("é😀\0", 7));
    EXPECT_EQ(std::get<std::string>(texts[2].data), "é😀");
}

// read_map differs from read_value in that it refuses anything but an object, and it reports the
// refusal at the value's first byte.
TEST(JsonReader, AMapOfFreeKeysMustBeAnObject) {
    JsonReader object(R"({"b": [1, 2.5, -3], "a": {"x": null}, "b": true})");
    JsonValue value;
    ASSERT_TRUE(object.read_map(value));
    // Members stay as they came, repeats included, until the keys are ordered.
    EXPECT_EQ(*print_json(value, JsonLayout::Compact),
              R"({"b":[1,2.5,-3],"a":{"x":null},"b":true})");
    // With "b" present twice, find returns the first one, the list and not true. Comparing data
    // also checks the number types: 1 and -3 must be integers and 2.5 a double.
    EXPECT_EQ(value.find("b")->data,
              (JsonValue(JsonValue::Array{JsonValue(std::int64_t{1}), JsonValue(2.5),
                                          JsonValue(std::int64_t{-3})}))
                  .data);

    JsonReader list("[1]");
    EXPECT_FALSE(list.read_map(value));
    EXPECT_EQ(list.error().text(), "invalid type: sequence, expected a map at line 1 column 1");
}

TEST(JsonReader, KeysWithEscapesAreDecodedBeforeUse) {
    JsonReader reader(R"({"\u0069d": 1, "plain": 2})");
    std::string_view key;
    ASSERT_EQ(reader.peek(), JsonKind::Object);
    ASSERT_TRUE(reader.begin_object());
    ASSERT_TRUE(reader.first_member(key));
    EXPECT_EQ(key, "id");
    ASSERT_TRUE(reader.skip_value());
    ASSERT_TRUE(reader.next_member(key));
    EXPECT_EQ(key, "plain");
}

// The same text is read as three integer types. Plain digits that miss the type's range are
// refused as an integer, as 4294967296 (2^32) is for u32. Digits too large for u64 as well, and
// text with a point or an exponent, are refused as a floating point number.
TEST(JsonReader, WholeNumbersInAnyFormKeepTheirRangeAndRefuseFractions) {
    struct Case {
        std::string_view text;
        std::string_view as_i64;
        std::string_view as_u64;
        std::string_view as_u32;
    };
    // Takes the reading as a function so that one helper serves three integer types. The message
    // is compared without its position, and success is judged by failed() rather than by the
    // number, which may be 0 either way.
    const auto read_as = [](std::string_view text, auto reading) {
        JsonReader reader(text);
        auto number = reading(reader);
        if (reader.failed()) return reader.error().message;
        return std::to_string(number);
    };
    // Whether a number is whole is decided on its digits: 48000e-2 is 480 because the exponent
    // removes just zeros, while 4.0000000000000000000001e0 is refused although the nearest double
    // is 4.0. A zero takes an exponent of any size; a 1 with the same huge exponent is out of
    // range.
    const Case cases[] = {
        {"0", "0", "0", "0"},
        {"-0", "0", "0", "0"},
        {"-1", "-1", "invalid value: integer `-1`, expected u64",
         "invalid value: integer `-1`, expected u32"},
        {"4294967296", "4294967296", "4294967296",
         "invalid value: integer `4294967296`, expected u32"},
        {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64",
         "9223372036854775808", "invalid value: integer `9223372036854775808`, expected u32"},
        {"-9223372036854775808", "-9223372036854775808",
         "invalid value: integer `-9223372036854775808`, expected u64",
         "invalid value: integer `-9223372036854775808`, expected u32"},
        {"18446744073709551616",
         "invalid type: floating point `1.8446744073709552e19`, expected i64",
         "invalid type: floating point `1.8446744073709552e19`, expected u64",
         "invalid type: floating point `1.8446744073709552e19`, expected u32"},
        // A whole number as other writers write it reads as that number, worked out exactly.
        {"12.0", "12", "12", "12"},
        {"1.5e1", "15", "15", "15"},
        {"4.8e2", "480", "480", "480"},
        {"4.80E+2", "480", "480", "480"},
        {"48000e-2", "480", "480", "480"},
        {"100.000e-2", "1", "1", "1"},
        {"-0.0", "0", "0", "0"},
        {"-0e-7", "0", "0", "0"},
        {"0.000e999999999999999999", "0", "0", "0"},
        {"-2.5e1", "-25", "invalid type: floating point `-25.0`, expected u64",
         "invalid type: floating point `-25.0`, expected u32"},
        {"4.294967295e9", "4294967295", "4294967295", "4294967295"},
        {"4.294967296e9", "4294967296", "4294967296",
         "invalid type: floating point `4294967296.0`, expected u32"},
        {"9.223372036854775807e18", "9223372036854775807", "9223372036854775807",
         "invalid type: floating point `9.223372036854776e18`, expected u32"},
        {"-9.223372036854775808e18", "-9223372036854775808",
         "invalid type: floating point `-9.223372036854776e18`, expected u64",
         "invalid type: floating point `-9.223372036854776e18`, expected u32"},
        {"9.223372036854775808e18",
         "invalid type: floating point `9.223372036854776e18`, expected i64", "9223372036854775808",
         "invalid type: floating point `9.223372036854776e18`, expected u32"},
        {"1.8446744073709551615e19",
         "invalid type: floating point `1.8446744073709552e19`, expected i64",
         "18446744073709551615",
         "invalid type: floating point `1.8446744073709552e19`, expected u32"},
        {"1.8446744073709551616e19",
         "invalid type: floating point `1.8446744073709552e19`, expected i64",
         "invalid type: floating point `1.8446744073709552e19`, expected u64",
         "invalid type: floating point `1.8446744073709552e19`, expected u32"},
        // What is not whole stays refused, however near it lies: no float decides.
        {"15.5", "invalid type: floating point `15.5`, expected i64",
         "invalid type: floating point `15.5`, expected u64",
         "invalid type: floating point `15.5`, expected u32"},
        {"1e-1", "invalid type: floating point `0.1`, expected i64",
         "invalid type: floating point `0.1`, expected u64",
         "invalid type: floating point `0.1`, expected u32"},
        {"4.0000000000000000000001e0", "invalid type: floating point `4.0`, expected i64",
         "invalid type: floating point `4.0`, expected u64",
         "invalid type: floating point `4.0`, expected u32"},
        {"1e999999999999999999", "number out of range", "number out of range",
         "number out of range"},
        {"\"7\"", "invalid type: string \"7\", expected i64",
         "invalid type: string \"7\", expected u64", "invalid type: string \"7\", expected u32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_as(c.text,
                          [](JsonReader& r) {
                              std::int64_t n = 0;
                              r.read_i64(n);
                              return n;
                          }),
                  c.as_i64)
            << c.text;
        EXPECT_EQ(read_as(c.text,
                          [](JsonReader& r) {
                              std::uint64_t n = 0;
                              r.read_u64(n);
                              return n;
                          }),
                  c.as_u64)
            << c.text;
        EXPECT_EQ(read_as(c.text,
                          [](JsonReader& r) {
                              std::uint32_t n = 0;
                              r.read_u32(n);
                              return n;
                          }),
                  c.as_u32)
            << c.text;
    }
}

TEST(JsonReader, RealsTakeAnyNumberAndNothingElse) {
    const auto read = [](std::string_view text, double& out) {
        JsonReader reader(text);
        reader.read_f64(out);
        return reader.failed() ? reader.error().message : std::string("read");
    };
    // One variable serves all the reads, so it holds 1 before the first and 7 before "1e-400". The
    // later zero must therefore have been stored by the reader and is not a leftover.
    double number = 1;
    EXPECT_EQ(read("7", number), "read");
    EXPECT_EQ(number, 7.0);
    // Too small becomes zero and is no error, and the sign survives, as the next case shows. Too
    // large, as in -2e308, is an error and does not become infinity.
    EXPECT_EQ(read("1e-400", number), "read");
    EXPECT_EQ(number, 0.0);
    EXPECT_EQ(read("-0.0000e-400", number), "read");
    EXPECT_TRUE(std::signbit(number));
    EXPECT_EQ(read("4.9e-324", number), "read");
    EXPECT_EQ(number, std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(read("-1.7976931348623157e308", number), "read");
    EXPECT_EQ(number, std::numeric_limits<double>::lowest());
    EXPECT_EQ(read("-2e308", number), "number out of range");
    EXPECT_EQ(read("\"52\"", number), "invalid type: string \"52\", expected f64");
    EXPECT_EQ(read("null", number), "invalid type: null, expected f64");
    EXPECT_EQ(read("true", number), "invalid type: boolean `true`, expected f64");
    EXPECT_EQ(read("[1]", number), "invalid type: sequence, expected f64");
    EXPECT_EQ(read("{}", number), "invalid type: map, expected f64");
}

TEST(JsonReader, RealsConvertLikeTheLibrary) {
    // Short decimals take an exact shortcut; it must give the correctly rounded value.
    std::uint64_t seed = 7;
    const auto next = [&] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        // The shift keeps the upper 31 bits. The low bits of such a generator repeat after very
        // few steps, the lowest one simply alternating, which would spoil the choices made with %
        // 2 below.
        return seed >> 33;
    };
    for (int i = 0; i < 20000; ++i) {
        // Up to 8 whole digits and up to 17 decimals give at most 25 digits, more than a 64-bit
        // integer can hold. The texts therefore fall on both sides of what an exact shortcut can
        // take.
        std::string text = (next() % 2 ? "-" : "") + std::to_string(next() % 100000000);
        const int fraction_digits = static_cast<int>(next() % 18);
        if (fraction_digits > 0) {
            text += '.';
            for (int d = 0; d < fraction_digits; ++d)
                text += static_cast<char>('0' + next() % 10);
        }
        // Exponents run from -30 to 29. The cast must come before the subtraction, because next()
        // is unsigned and 0 - 30 would wrap round to a huge number.
        if (next() % 3 == 0) text += fmt::format("e{}", static_cast<int>(next() % 60) - 30);
        double expected = 0;
        std::from_chars(text.data(), text.data() + text.size(), expected);
        JsonReader reader(text);
        double read = 1;
        ASSERT_TRUE(reader.read_f64(read)) << text;
        ASSERT_EQ(read, expected) << text;
        // -0.0 and 0.0 compare equal, so the sign needs a check of its own for texts such as "-0".
        ASSERT_EQ(std::signbit(read), std::signbit(expected)) << text;
    }
}

TEST(JsonReader, ANumberIsMarkedAsWrittenOnlyWhenTheWriterPutsThatText) {
    struct Case {
        std::string_view text;
        bool as_written;
    };
    // The mark may be missing where the writer would put the same text, but must not be set where
    // it would not. "-0.0" is written just so and still is not marked; "0.000001" must not be,
    // because the writer puts 1e-6.
    const Case cases[] = {
        {"46.498356", true}, {"-6.99841", true},    {"0.00001", true},     {"5.0", true},
        {"-0.5", true},      {"999999999.5", true}, {"46.50", false},      {"4.65e1", false},
        {"5", false},        {"5.00", false},       {"0.0", false},        {"-0.0", false},
        {"0.000001", false}, {"0.000009", false},   {"46.1234567", false}, {"1000000000.5", false},
        {"1e-6", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        JsonReader reader(c.text);
        double number = 0;
        // Starts as the opposite of the expected answer, so the reader has to set it in both
        // cases.
        bool as_written = !c.as_written;
        ASSERT_TRUE(reader.read_f64(number, as_written));
        EXPECT_EQ(as_written, c.as_written);
    }
    // Any number marked so must be written back as the very text read: whole parts below 10^9
    // with one to eight decimals, zeros among them.
    std::uint64_t seed = 11;
    const auto next = [&] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return seed >> 33;
    };
    int marked = 0;
    for (int i = 0; i < 50000; ++i) {
        // One to three digits, with up to six more appended as text on the next line, stay at nine
        // digits or fewer and so below 10^9.
        std::string text = (next() % 2 ? "-" : "") + std::to_string(1 + next() % 999);
        if (next() % 2) text += std::to_string(next() % 1000000);
        // One text in four gets the whole part 0 and keeps its sign, which brings in values near
        // zero and a few that are zero itself.
        if (next() % 4 == 0) text = text.front() == '-' ? "-0" : "0";
        text += '.';
        // One to eight decimals go past the six that can be marked, so the loop also meets texts
        // that have to stay unmarked.
        const int fraction_digits = 1 + static_cast<int>(next() % 8);
        for (int d = 0; d < fraction_digits; ++d)
            text += static_cast<char>('0' + (d == 0 && next() % 2 ? 0 : next() % 10));
        JsonReader reader(text);
        double number = 0;
        bool as_written = false;
        ASSERT_TRUE(reader.read_f64(number, as_written)) << text;
        std::string written;
        append_json_real(written, number);
        // Up to six decimals the check must see every text the writer puts, or saves slow down.
        if (as_written) {
            // A marked number may be saved by copying its text, so any difference here would
            // change a stored file.
            ASSERT_EQ(written, text);
        } else if (fraction_digits <= 6 && number != 0) {
            // Zeros are left out because they are not marked even when the writer would put the
            // same text. More than six decimals are left out for the same reason.
            ASSERT_NE(written, text);
        }
        marked += as_written;
    }
    // Guards the loop itself: if the reader marked nothing, the comparison with the written text
    // would never run and the test would pass without having checked it.
    EXPECT_GT(marked, 10000);
}

// The tight reading of a line must give what the general reading gives, or decline and leave the
// reader as it stood: a list it takes is one whose every number the general reading calls written.
TEST(JsonReader, NumberPairsInTheWritersFormAgreeWithTheGeneralReading) {
    struct Case {
        std::string_view text;
        bool taken;
    };
    // A taken list may have more text behind it, such as "]" or " ,", which belongs to whatever
    // surrounds it. White space inside the list, a zero, an exponent or a pair of the wrong length
    // makes the reading decline.
    const Case cases[] = {
        {"[]", true},
        {"[[46.498356,6.99841]]", true},
        {"[[46.498356,6.99841],[-0.5,-179.999999],[0.00001,999999999.5]]]", true},
        {"[[5.0,7.25]] ,", true},
        {"[ ]", false},
        {"[[46.5, 7.25]]", false},
        {"[\n[46.5,7.25]]", false},
        {"[[46.5,7.25] ]", false},
        {"[[4.65e1,7.25]]", false},
        {"[[46.5,7.25E0]]", false},
        {"[[-0.0,7.25]]", false},
        {"[[0.0,7.25]]", false},
        {"[[46.1234567,7.25]]", false},
        {"[[46.50,7.25]]", false},
        {"[[46,7.25]]", false},
        {"[[46.5,-7]]", false},
        {"[[0.000001,7.25]]", false},
        {"[[1000000000.5,7.25]]", false},
        {"[[046.5,7.25]]", false},
        {"[[+46.5,7.25]]", false},
        {"[[46.,7.25]]", false},
        {"[[.5,7.25]]", false},
        {"[[46.5,7.25,1.5]]", false},
        {"[[46.5]]", false},
        {"[[46.5,[7.25]]]", false},
        {"[[46.5,7.25],]", false},
        {"[[46.5,7.25]", false},
        {"[[46.5,7.2", false},
        {"[[46.5,", false},
        {"[", false},
        {"[[46.5,7.25]}", false},
        {"[{\"a\":1}]", false},
        {"[[46.5,\"7.25\"]]", false},
        {"[[null,7.25]]", false},
        {"{}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        JsonReader tight(c.text);
        // The 1.0 put in beforehand must be gone after a list is taken, as the size comparison
        // below shows: the reading replaces what the vector held and does not append.
        std::vector<double> numbers{1.0};
        const bool taken = tight.read_written_number_pairs(numbers);
        EXPECT_EQ(taken, c.taken);
        // Declining is not failing. Even malformed text such as "[[46.5,7.25]}" leaves the reader
        // at offset 0 without an error, so that the general reading can start over and report the
        // exact place.
        EXPECT_FALSE(tight.failed());
        if (!taken) {
            EXPECT_EQ(tight.offset(), 0u);
            continue;
        }
        // Reads the same text the long way, element by element, to get the reference for the
        // values, the marks and the place where reading stops.
        JsonReader general(c.text);
        std::vector<double> read;
        bool all_written = true;
        ASSERT_TRUE(general.begin_array());
        for (bool more = general.first_element(); more; more = general.next_element()) {
            ASSERT_TRUE(general.begin_array());
            for (bool inner = general.first_element(); inner; inner = general.next_element()) {
                bool as_written = false;
                // emplace_back returns the new element, so the number is read straight into the
                // vector.
                ASSERT_TRUE(general.read_f64(read.emplace_back(), as_written));
                all_written = all_written && as_written;
            }
        }
        // The loops end when there is no further element; failed() then tells a finished list from
        // one that broke off.
        ASSERT_FALSE(general.failed());
        EXPECT_TRUE(all_written);
        // Both readings must stop right behind the closing bracket, or the caller would go on at
        // the wrong byte after the shortcut.
        EXPECT_EQ(tight.offset(), general.offset());
        ASSERT_EQ(numbers.size(), read.size());
        // Compares bits and not values, so even a difference that == does not see, such as the
        // sign of a zero, would show.
        for (std::size_t i = 0; i < read.size(); ++i)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(numbers[i]),
                      std::bit_cast<std::uint64_t>(read[i]));
    }
    // Deeper than the limit allows, the general reading is left to refuse it.
    JsonReader shallow("[[46.5,7.25]]", 1);
    std::vector<double> numbers;
    EXPECT_FALSE(shallow.read_written_number_pairs(numbers));
    EXPECT_FALSE(shallow.failed());
}

TEST(JsonReader, SkipsAnyWellFormedValueAndRefusesAMalformedOne) {
    // The skip must end behind the matching outer bracket, past the nested lists and objects, so
    // that the next value seen is the 4.
    JsonReader reader(R"([{"a": [1, {"b": null}, "x\n"], "c": {}}, [], 3] 4)");
    EXPECT_TRUE(reader.skip_value());
    EXPECT_EQ(reader.peek(), JsonKind::Number);

    // Skipped text is still checked: "nul" is refused at the brace in column 20, two levels down,
    // although its value would have been thrown away.
    JsonReader broken(R"({"a": [1, {"b": nul}]})");
    EXPECT_FALSE(broken.skip_value());
    EXPECT_EQ(broken.error().text(), "expected ident at line 1 column 20");
}

TEST(JsonWriter, EscapesOnlyWhatJsonNeeds) {
    std::string out;
    // The 16 counts bytes, two of them for "é". Quote, backslash and the characters below 0x20 are
    // escaped, with the short form where JSON has one; 0x7F, "é" and the slash go out unchanged.
    append_json_string(out, std::string("q\"b\\\b\f\n\r\t\x01\x1f\x7f é/", 16));
    EXPECT_EQ(out, R"("q\"b\\\b\f\n\r\t\u0001\u001f)"
                   "\x7f é/\"");
}

// A path of another coding (Latin-1 "München") must not make a store unreadable.
TEST(JsonWriter, BytesThatAreNotUtf8AreWrittenAsReplacementCharacters) {
    // The written column is JSON text, so its last quote in the third case is escaped. An
    // incomplete start of a character gives one replacement, while bytes that cannot begin or
    // continue one give a replacement each: the two bytes E2 82 become one, the three bytes ED A0
    // 80 become three.
    const struct {
        std::string text;
        std::string written;
    } cases[] = {
        {"/Karten-M\xfcnchen/Alps.img", "/Karten-M\uFFFDnchen/Alps.img"},
        {"\xe2\x82", "\uFFFD"},  // cut short: one replacement for the start that could be one
        {"a\xc3\xa9\xff\xfe\"", "a\u00e9\uFFFD\uFFFD\\\""},
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate is no character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        JsonValue value = JsonValue::object();
        value.set("path", JsonValue(c.text));
        const auto text = print_json(value, JsonLayout::Compact);
        ASSERT_TRUE(text.has_value());
        JsonReader reader(*text);
        JsonValue back;
        ASSERT_TRUE(reader.read_value(back) && reader.finish()) << reader.error().text();
        // The expectation is put in quotes and sent through read_string, so both sides are
        // compared decoded and it does not matter which escapes the writer chose.
        const std::string quoted = "\"" + c.written + "\"";
        JsonReader expectation(quoted);
        std::string expected;
        ASSERT_TRUE(expectation.read_string(expected));
        EXPECT_EQ(*back.find("path"), JsonValue(expected));
    }
}

// A whole number keeps ".0" or an exponent, so that it reads back as a real and not as an integer.
// Small numbers change form between 1e-5, written 0.00001, and 1e-6; large ones are in exponent
// form by 1e16.
TEST(JsonWriter, RealsReadBackExactlyAndKeepAPoint) {
    struct Case {
        double number;
        std::string_view text;
    };
    const Case cases[] = {
        {7.0, "7.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {52.52, "52.52"},
        {100000.0, "100000.0"},
        {1234.5, "1234.5"},
        {0.0001, "0.0001"},
        {1e-5, "0.00001"},
        {1e-6, "1e-6"},
        {1e16, "1e16"},
        {1e20, "1e20"},
        {-1.5e-7, "-1.5e-7"},
        {123456789012345680000.0, "1.2345678901234568e20"},
        {5e-324, "5e-324"},
        {1.0 / 3, "0.3333333333333333"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out;
        append_json_real(out, c.number);
        EXPECT_EQ(out, c.text);
        JsonReader reader(out);
        double back = 0;
        ASSERT_TRUE(reader.read_f64(back)) << out;
        EXPECT_EQ(std::signbit(back), std::signbit(c.number));
        EXPECT_EQ(back, c.number);
    }
}

// The significant digits of a printed real, without sign, point, exponent and leading zeros.
std::string significant_digits(std::string_view text) {
    std::string digits;
    // Without an exponent find_first_of gives npos, and substr then takes the whole text.
    for (const char c : text.substr(0, text.find_first_of("eE"))) {
        // Zeros are skipped as long as no other digit was seen, so "0.00120" yields "12" once the
        // trailing zero is dropped too.
        if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits += c;
    }
    // Trailing zeros say nothing about the precision: "100000.0" and "1e+05" must both come down
    // to "1".
    while (!digits.empty() && digits.back() == '0')
        digits.pop_back();
    return digits;
}

TEST(JsonWriter, RealsAreTheShortestFormOfEveryKind) {
    std::uint64_t seed = 99;
    const auto next = [&] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return seed;
    };
    for (int i = 0; i < 30000; ++i) {
        double number = 0;
        switch (i % 3) {
            case 0:  // a coordinate rounded to micro-degrees
                // The shift leaves 53 random bits, and dividing by 2^53 gives a fraction from 0 to
                // just below 1 without rounding. That is spread over -180 to 180 and rounded to
                // six decimals.
                number = std::round(
                             (static_cast<double>(next() >> 11) / 9007199254740992.0 * 360 - 180) *
                             1e6) /
                         1e6;
                break;
            case 1:  // any bits
                // Takes the generator's state as the bits of a double, which also yields very
                // small, very large and non-finite values.
                std::memcpy(&number, &seed, sizeof number);
                next();
                // Infinities and NaN cannot be written, so they are passed over; continue goes on
                // with the for loop, not with the switch.
                if (!std::isfinite(number)) continue;
                break;
            default:  // a few decimals at any scale
                // Up to five digits times a power of ten from 10^-20 to 10^19. This includes 0,
                // for which both digit strings are empty.
                number = static_cast<double>(next() % 100000) *
                         std::pow(10.0, static_cast<int>(next() % 40) - 20);
        }
        std::string out;
        append_json_real(out, number);
        JsonReader reader(out);
        double back = 0;
        ASSERT_TRUE(reader.read_f64(back) && reader.finish()) << out;
        ASSERT_EQ(back, number) << out;
        // A point or an exponent has to be there, or the text would read back as an integer.
        ASSERT_NE(out.find_first_of(".e"), std::string::npos) << out;
        std::array<char, 40> shortest;
        // Without a precision to_chars gives the fewest digits that still read back exactly. At
        // most 24 characters are needed, so 40 are enough. The layout differs from the writer's,
        // hence the comparison by digits, and the result has no closing NUL, hence the length
        // taken from end.ptr.
        const auto end = std::to_chars(shortest.data(), shortest.data() + shortest.size(), number,
                                       std::chars_format::scientific);
        ASSERT_EQ(significant_digits(out),
                  significant_digits(std::string_view(shortest.data(), end.ptr - shortest.data())))
            << out;
    }
}

TEST(JsonWriter, NumbersThatAreNotFiniteFailTheWholeText) {
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        JsonValue value = JsonValue::object();
        // JSON has no form for these numbers. The printing returns an error that names the member,
        // so whoever saves the data learns which field is at fault instead of getting a partial
        // text.
        value.set("lengthKm", bad);
        const auto printed = print_json(value, JsonLayout::Compact);
        ASSERT_FALSE(printed.has_value());
        EXPECT_NE(printed.error().message.find("`lengthKm` holds a number that is not finite"),
                  std::string::npos);
        EXPECT_EQ(printed.error().line, 0u);
    }
}

TEST(JsonWriter, StreamsInPiecesAndStopsWhenTheSinkFails) {
    JsonValue value = JsonValue::object();
    JsonValue::Array pairs;
    // Fifty pairs make at least 500 characters, large against the 64 given to the writer, so the
    // text has to leave in many pieces. The second numbers bring exponents into the stream.
    for (int i = 0; i < 50; ++i)
        pairs.push_back(JsonValue(JsonValue::Array{JsonValue(i + 0.5), JsonValue(-i * 1e-7)}));
    value.set("line", JsonValue(pairs));

    std::string whole;
    int pieces = 0;
    std::string buffer;
    JsonWriter streaming(
        buffer, JsonLayout::Compact,
        [&](std::string_view piece) {
            whole += piece;
            ++pieces;
            return true;
        },
        64);
    streaming.value(value);
    // The last piece may still be in the buffer when value returns; without the flush the end of
    // the text would be missing from whole.
    ASSERT_TRUE(streaming.flush());
    EXPECT_GT(pieces, 5);
    EXPECT_EQ(whole, *print_json(value, JsonLayout::Compact));

    JsonWriter refused(
        buffer, JsonLayout::Compact, [](std::string_view) { return false; }, 64);
    // value itself reports nothing here. A sink that returned false shows up at flush, so a caller
    // has to check that result before relying on the output.
    refused.value(value);
    EXPECT_FALSE(refused.flush());
    EXPECT_EQ(refused.error().message, "the JSON text could not be written out");
}

TEST(JsonWriter, IndentsTwoSpacesALevelAndLeavesEmptyContainersClosed) {
    JsonValue value = JsonValue::object();
    // The keys are set in the order b, a, c and printed as a, b, c, whereas an object that was
    // read keeps its members as they came until order_json_keys is called.
    value.set("b", JsonValue(JsonValue::Array{JsonValue(std::int64_t{1}), JsonValue::object()}));
    value.set("a", JsonValue::array());
    value.set("c", "x");
    EXPECT_EQ(*print_json(value, JsonLayout::Indented),
              "{\n  \"a\": [],\n  \"b\": [\n    1,\n    {}\n  ],\n  \"c\": \"x\"\n}");
    EXPECT_EQ(*print_json(value, JsonLayout::Compact), R"({"a":[],"b":[1,{}],"c":"x"})");
}

// Pairs of numbers take a shorter road through the writer; they must come out as any other array.
TEST(JsonWriter, PairsOfNumbersAreWrittenAsEveryArray) {
    const auto pair = [](JsonValue a, JsonValue b) {
        return JsonValue(JsonValue::Array{std::move(a), std::move(b)});
    };
    JsonValue value = JsonValue::object();
    // The pairs mix kinds on purpose: two reals, an integer with a real, and a real with a string.
    // A shortcut that took each pair for two reals would print 3 as 3.0 or fail on "x".
    value.set("coords", JsonValue(JsonValue::Array{pair(JsonValue(8.25), JsonValue(-46.123456)),
                                                   pair(JsonValue(1e300), JsonValue(0.5)),
                                                   pair(JsonValue(std::int64_t{3}), JsonValue(4.0)),
                                                   pair(JsonValue(2.0), JsonValue("x"))}));
    EXPECT_EQ(*print_json(value, JsonLayout::Compact),
              R"({"coords":[[8.25,-46.123456],[1e300,0.5],[3,4.0],[2.0,"x"]]})");
    EXPECT_EQ(
        *print_json(value, JsonLayout::Indented),
        "{\n  \"coords\": [\n    [\n      8.25,\n      -46.123456\n    ],\n    [\n      "
        "1e300,\n      0.5\n    ],\n    [\n      3,\n      4.0\n    ],\n    [\n      2.0,\n      "
        "\"x\"\n    ]\n  ]\n}");
    // A number that is not finite must be caught inside a pair too, and the message names the
    // member that holds the list.
    value.set("coords", JsonValue(JsonValue::Array{pair(JsonValue(1.0), JsonValue(std::nan("")))}));
    const auto printed = print_json(value, JsonLayout::Compact);
    ASSERT_FALSE(printed.has_value());
    EXPECT_NE(printed.error().message.find("`coords` holds a number that is not finite"),
              std::string::npos);
}

TEST(JsonValue, OrderingKeysSortsEveryObjectByItsBytes) {
    JsonReader reader(
        R"({"toAt": 1, "to": 2, "b": [{"z": 1, "Z": 2, "é": 3, "a": 4}], "B": {"y": 1, "x": 2}})");
    JsonValue value;
    ASSERT_TRUE(reader.read_value(value));
    // Order goes by bytes: capitals before small letters, "é" after "z" because its first byte is
    // 0xC3, and "to" before the longer "toAt". Objects inside a list are ordered as well.
    EXPECT_EQ(*print_json(order_json_keys(value), JsonLayout::Compact),
              R"({"B":{"x":2,"y":1},"b":[{"Z":2,"a":4,"z":1,"é":3}],"to":2,"toAt":1})");
}

}  // namespace
}  // namespace tarnwick::core
