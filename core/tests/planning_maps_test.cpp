/*
 * Checks the JSON form of the list of planning maps from both sides: an array of maps is read into
 * records, and writing them gives one fixed text that reads back to an equal list. The second test
 * sends a table of texts, several of them cut from one good entry, through the reader and compares
 * each outcome with the word `read` or with the exact error text.
 */
#include "core/planning_maps.hpp"

#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/tests/record_test_support.hpp"

namespace tarnwick::core {
namespace {

using namespace record_testing;

constexpr std::string_view planning_map =
    R"({"id":"m1","name":"Alps","path":"C:\\Maps\\alps.img","bytes":1500000000,)"
    R"("inAppFolder":false,"keepAnswered":true})";

TEST(PlanningMapsFile, WritesAMapALineInByteOrderAndReadsBack) {
    // The entry goes in as an argument, so fmt does not take its braces for placeholders.
    const auto maps = planning_maps_from_json_text(fmt::format("[{}]", planning_map));
    ASSERT_TRUE(maps.has_value()) << maps.error().text();
    ASSERT_EQ(maps->size(), 1u);
    EXPECT_EQ((*maps)[0],
              (PlanningMap{"m1", "Alps", "C:\\Maps\\alps.img", 1500000000, false, true}));
    const std::string text = planning_maps_to_json_text(*maps);
    EXPECT_EQ(
        text,
        "[\n  {\"bytes\":1500000000,\"id\":\"m1\",\"inAppFolder\":false,\"keepAnswered\":true,"
        "\"name\":\"Alps\",\"path\":\"C:\\\\Maps\\\\alps.img\"}\n]");
    EXPECT_EQ(planning_maps_from_json_text(text), maps);
    EXPECT_EQ(planning_maps_to_json_text({}), "[]");
}

TEST(PlanningMapsFile, EveryFieldIsRequiredAndTheListMustBeAnArray) {
    const std::string entry(planning_map);
    struct Case {
        std::string text;
        std::string_view error;
    };
    // Columns count from 1, the opening bracket included. Without `keepAnswered` the entry's
    // closing brace stands at column 93, and the missing field is reported there. A value of the
    // wrong type is reported at its first character: 63 for the number, 88 for `null`. 1.5e9 is a
    // whole number and reads; 1.5e-9 is not.
    const Case cases[] = {
        {"[]", "read"},
        {" [\n]\n", "read"},
        {"[" + with(entry, R"(,"keepAnswered":true)", "") + "]",
         "missing field `keepAnswered` at line 1 column 93"},
        {entry, "invalid type: map, expected a sequence at line 1 column 1"},
        {"[" + with(entry, "}", R"(,"note":{"any":[1]}})") + "]", "read"},
        {"[" + with(entry, "1500000000", "1.5e9") + "]", "read"},
        {"[" + with(entry, "1500000000", "1.5e-9") + "]",
         "invalid type: floating point `1.5e-9`, expected i64 at line 1 column 63"},
        {"[" + with(entry, "false", "null") + "]",
         "invalid type: null, expected a boolean at line 1 column 88"},
        {R"([["m1","Alps","p",1,false]])",
         "invalid length 5, expected struct PlanningMap with 7 elements at line 1 column 26"},
        {R"([["m1","Alps","p",1,false,true]])", "read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_of(planning_maps_from_json_text(c.text)), c.error);
    }
}

}  // namespace
}  // namespace tarnwick::core
