/*
 * Checks how a list of places is read from JSON text and written back. Most cases start from one
 * valid place, change a single piece of its text and compare the exact error message, position
 * included. The rest pin down the written layout, exact key matching and the refusal of numbers
 * JSON cannot hold.
 */
#include "core/places_file.hpp"

#include <cmath>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/tests/record_test_support.hpp"

namespace tarnwick::core {
namespace {

using namespace record_testing;

// Leaves out `note`, gives `lat` as an integer and uses a time offset, so that plain reading
// already exercises the defaults and conversions.
constexpr std::string_view place_json =
    R"({"id":"p1","name":"Café","lat":48,"lon":11.5,"symbol":"food","created":"2025-06-01T10:30:00+02:00"})";

std::string places_file(std::string_view place_text) {
    return fmt::format(R"({{"version":1,"places":[{}]}})", place_text);
}

TEST(PlaceRecords, WritesEveryKeyInFieldOrderAPlaceALine) {
    const auto file = places_file_from_json_text(places_file(place_json));
    ASSERT_TRUE(file.has_value()) << file.error().text();
    ASSERT_EQ(file->places.size(), 1u);
    // 10:30 at +02:00 is stored as 08:30 UTC, and the absent note becomes an empty text. The
    // writer then spells out both, with 48 as 48.0.
    EXPECT_EQ(file->places[0],
              (Place{"p1", "Café", 48.0, 11.5, "food", "", utc(2025, 6, 1, 8, 30, 0)}));
    const auto text = places_file_to_json_text(*file);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(
        *text,
        "{\n  \"version\": 1,\n  \"places\": [\n    {\"id\":\"p1\",\"name\":\"Café\",\"lat\":48.0,"
        "\"lon\":11.5,\"symbol\":\"food\",\"note\":\"\",\"created\":\"2025-06-01T08:30:00Z\"}\n"
        "  ]\n}");
    EXPECT_EQ(places_file_from_json_text(*text), file);
    EXPECT_EQ(*places_file_to_json_text(File{1, {}}), "{\n  \"version\": 1,\n  \"places\": []\n}");
}

TEST(PlaceRecords, ReadingRules) {
    const std::string one(place_json);
    struct Case {
        std::string text;
        std::string_view error;
    };
    // Columns count bytes from 1, so "é" takes two. They point at the start of the offending value
    // or repeated key, or at the closing bracket when something is missing: `null` starts at byte
    // 73 of the place, after 23 bytes of wrapper, giving 96. The version may be any whole number
    // that fits 32 bits, even written 1.0; 4294967296 is the first too large. Records may also be
    // arrays in field order, but then the note cannot be left out.
    const Case cases[] = {
        {places_file(with(one, R"(,"created":"2025-06-01T10:30:00+02:00")", "")),
         "missing field `created` at line 1 column 85"},
        {places_file(with(one, "\"2025-06-01T10:30:00+02:00\"", "null")),
         "invalid type: null, expected an RFC 3339 date-time at line 1 column 96"},
        {places_file(with(one, "11.5", "\"11.5\"")),
         "invalid type: string \"11.5\", expected f64 at line 1 column 65"},
        {places_file(with(one, "48", "-90.01")),
         "invalid value: floating point `-90.01`, expected a latitude from -90 to 90 at line 1 "
         "column 56"},
        {places_file(with(one, "11.5", "1e308")),
         "invalid value: floating point `1e+308`, expected a longitude from -180 to 180 at line 1 "
         "column 65"},
        {with(places_file(one), "1", "2"), "read"},
        {with(places_file(one), "1", "1.0"), "read"},
        {with(places_file(one), "1", "1.5"),
         "invalid type: floating point `1.5`, expected u32 at line 1 column 12"},
        {with(places_file(one), "1", "-1"),
         "invalid value: integer `-1`, expected u32 at line 1 column 12"},
        {with(places_file(one), "1", "4294967296"),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 12"},
        {R"({"version":1})", "missing field `places` at line 1 column 13"},
        {R"({"version":1,"places":[]})", "read"},
        {places_file(with(one, "}", R"(,"note":"a","note":"a"})")),
         "duplicate field `note` at line 1 column 135"},
        {places_file(R"(["p1","Café",48,11.5,"food","","2025-06-01T08:30:00Z"])"), "read"},
        {places_file(R"(["p1","Café",48,11.5,"food",""])"),
         "invalid length 6, expected struct Place with 7 elements at line 1 column 55"},
        {R"([1,[]])", "read"},
        {R"([1])", "invalid length 1, expected struct File with 2 elements at line 1 column 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_of(places_file_from_json_text(c.text)), c.error);
    }

    // A key in the wrong case counts as unknown and is skipped without an error, so its value is
    // lost and `note` keeps its default.
    const auto capital_note =
        places_file_from_json_text(places_file(with(one, "}", R"(,"Note":"kept"})")));
    ASSERT_TRUE(capital_note.has_value());
    EXPECT_EQ(capital_note->places[0].note, "");
}

TEST(PlaceRecords, KeysMatchExactly) {
    EXPECT_EQ(match_place_key("created"), PlaceField::Created);
    EXPECT_EQ(match_place_key("symbol"), PlaceField::Symbol);
    EXPECT_EQ(match_place_key("Id"), std::nullopt);
    EXPECT_EQ(match_place_key("note "), std::nullopt);
}

TEST(PlaceRecords, ANumberThatIsNotFiniteRefusesTheWrite) {
    // JSON has no way to write NaN, so the whole write fails instead of putting out a substitute.
    File places{1, {Place{"p", "n", std::nan(""), 0, "s", "", {}}}};
    EXPECT_FALSE(places_file_to_json_text(places).has_value());
}

}  // namespace
}  // namespace tarnwick::core
