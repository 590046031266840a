/*
 * Checks the reader of stored route lines and of stored strays, both of which come as a JSON
 * object or as an array with the fields in a fixed order. A record is either read whole or refused
 * whole with a message that names the cause. The tests cover the accepted forms, the difference
 * between an absent and an empty optional list, and the malformed texts.
 */
#include "app/model/stored_lines.hpp"

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

TEST(StoredLines, ReadsObjectAndArrayForms) {
    const auto empty = parse_stored_line(R"({"name":"A","points":[]})");
    // An ASSERT with the reader's message, because reading the value of a result that holds an
    // error is undefined.
    ASSERT_TRUE(empty.has_value()) << empty.error().text();
    EXPECT_EQ(*empty, (StoredLine{"A", {}, std::nullopt}));

    // Keys in any order, an unknown key holding nested values dropped, points of any length kept
    // number by number, whole numbers as floats.
    const auto line = parse_stored_line(
        R"({"names":[{"name":"Fuel","index":0},{"index":18446744073709551615,"name":"x"}],
            "extra":{"a":[1,{"b":null}]},"points":[[45,-1.5e1],[],[7]],"name":"B"} )"
        "\n\t");
    ASSERT_TRUE(line.has_value()) << line.error().text();
    // Both lists keep the order of the file. -1.5e1 is read as -15.0, the index takes the full
    // unsigned 64-bit range, and points with no number or just one pass through, so the reader
    // leaves it to its callers to check that a point is a pair.
    EXPECT_EQ(*line, (StoredLine{"B",
                                 {{45.0, -15.0}, {}, {7.0}},
                                 std::vector<Named>{{0, "Fuel"}, {UINT64_MAX, "x"}}}));

    const auto array = parse_stored_line(R"(["C",[[1,2]]])");
    ASSERT_TRUE(array.has_value()) << array.error().text();
    EXPECT_EQ(*array, (StoredLine{"C", {{1.0, 2.0}}, std::nullopt}));

    // The third place of the array depends on the record: names for a line, banned points for
    // strays.
    const auto strays = parse_stored_strays(R"(["D",[[1,2]],[[3,4]]])");
    ASSERT_TRUE(strays.has_value()) << strays.error().text();
    EXPECT_EQ(*strays, (StoredStrays{"D", {{1.0, 2.0}}, std::vector<LinePoint>{{3.0, 4.0}}}));
}

TEST(StoredLines, NullMissingAndEmptyOptionalListsDiffer) {
    // A missing key, a null and a null in the array's third place all give no list at all.
    for (const char* text : {R"({"name":"A","points":[]})",
                             R"({"name":"A","points":[],"names":null})", R"(["A",[],null])"}) {
        SCOPED_TRACE(text);
        const auto line = parse_stored_line(text);
        ASSERT_TRUE(line.has_value()) << line.error().text();
        EXPECT_FALSE(line->names.has_value());
    }
    const auto empty_names = parse_stored_line(R"({"name":"A","points":[],"names":[]})");
    ASSERT_TRUE(empty_names.has_value());
    // An empty list in the text has to stay a list. Turning it into nullopt would make it look as
    // if the key had never been written.
    ASSERT_TRUE(empty_names->names.has_value());
    EXPECT_TRUE(empty_names->names->empty());

    const auto no_banned = parse_stored_strays(R"({"name":"A","points":[],"banned":null})");
    ASSERT_TRUE(no_banned.has_value());
    EXPECT_FALSE(no_banned->banned.has_value());
    const auto empty_banned = parse_stored_strays(R"({"name":"A","points":[],"banned":[]})");
    ASSERT_TRUE(empty_banned.has_value());
    // An optional without a value is unequal to any vector, so this one check covers both that the
    // list is there and that it is empty.
    EXPECT_EQ(empty_banned->banned, std::vector<LinePoint>{});
}

TEST(StoredLines, RefusesMalformedRecordsWhole) {
    struct Case {
        const char* text;
        // An empty string is found in every message, so the cases that use it ask only that the
        // text is refused.
        const char* error;  // part of the reader's message
    };
    // Some pairs lie close together. An index of 1.0 or 1e2 is whole in value but written as a
    // float, so its type is wrong, while -1 is an integer out of range and so an invalid value.
    // With both required fields missing, name is the one reported. The last text breaks off in the
    // middle, and the line read up to there must not be returned.
    const Case cases[] = {
        {"", "EOF"},
        {"  \n", "EOF"},
        {R"({"name":"A","name":"B","points":[]})", "duplicate field `name`"},
        {R"({"name":"A"})", "missing field `points`"},
        {R"({})", "missing field `name`"},
        {R"(["A"])", "invalid length 1"},
        {R"(["A",[],null,4])", "invalid length"},
        {R"("A")", "invalid type"},
        {R"(null)", "invalid type"},
        {R"({"name":"A","points":[1,2]})", "invalid type"},
        {R"({"name":"A","points":[["1"]]})", "invalid type"},
        {R"({"name":"A","points":[[null]]})", "invalid type"},
        {R"({"name":"A","points":[[true]]})", "invalid type"},
        {R"({"name":"A","points":[],"names":[{"index":1.0,"name":"x"}]})", "invalid type"},
        {R"({"name":"A","points":[],"names":[{"index":1e2,"name":"x"}]})", "invalid type"},
        {R"({"name":"A","points":[],"names":[{"index":-1,"name":"x"}]})", "invalid value"},
        {R"({"name":"A","points":[],"names":[{"name":"x"}]})", "missing field `index`"},
        {R"({"name":"A","points":[],"names":[{}]})", "missing field `index`"},
        {R"({"name":"A","points":[]} {"name":"B","points":[]})", "trailing characters"},
        {R"({"name":"A","points":[],"x":[}})", ""},
        {R"({"name":"A","points":[[1,2]],"names":[{"index":0,"name":"x"},)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto line = parse_stored_line(c.text);
        // An ASSERT, since error() may be read only when there is no value.
        ASSERT_FALSE(line.has_value());
        EXPECT_NE(line.error().message.find(c.error), std::string::npos) << line.error().message;
    }
    // The banned list is checked as strictly as the points, so one string in place of a number
    // refuses the whole record.
    const auto strays = parse_stored_strays(R"({"name":"A","points":[],"banned":[[1,"2"]]})");
    ASSERT_FALSE(strays.has_value());
    EXPECT_NE(strays.error().message.find("invalid type"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::app
