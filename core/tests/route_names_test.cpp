/*
 * Fixes the rules for reading, building and cleaning route names. A name may end in a version such
 * as " v3" or a part such as " (2/3)", and the parsers must split off only the exact form. Other
 * tests cover numbering a name that is taken and turning free text into a GPX name or file name.
 * The tests share no state, and non-ASCII text is mostly written as UTF-8 bytes because lengths in
 * bytes and in visible characters differ.
 */
#include "core/route_names.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tarnwick::core {
namespace {

// A name without a valid suffix is its own base at version 1. Only the last suffix is split off,
// with exactly one space, so "Alps  v3" keeps a blank in its base. Leading zeros are read as a
// number, while a number too large for 64 bits leaves the name whole.
TEST(RouteNameVersion, SplitsOnlyASpaceLowerVAndAVersionOfTwoOrMore) {
    const struct {
        std::string name;
        std::string base;
        std::int64_t version;
    } cases[] = {
        {"Alps v3", "Alps", 3},
        {"a v2", "a", 2},
        {"Alps v02", "Alps", 2},
        {"Alps  v3", "Alps ", 3},
        {"Alps v2 v3", "Alps v2", 3},
        {"Col de l\xE2\x80\x99Iseran v4", "Col de l\xE2\x80\x99Iseran", 4},
        {"Alps v1", "Alps v1", 1},
        {"Alps v0", "Alps v0", 1},
        {"Alps v", "Alps v", 1},
        {"Alps V3", "Alps V3", 1},
        {"Alps_v3", "Alps_v3", 1},
        {"Alps\tv3", "Alps\tv3", 1},
        {"v3", "v3", 1},
        {" v3", " v3", 1},
        {"x v99999999999999999999", "x v99999999999999999999", 1},
        {"Tour 2024", "Tour 2024", 1},
        {"2024", "2024", 1},
        {"", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_route_name_version(c.name), (RouteNameVersion{c.base, c.version}));
        EXPECT_EQ(route_name_base(c.name), c.base);
        EXPECT_EQ(route_name_version(c.name), c.version);
    }
}

TEST(RouteNameVersion, NewerOnlyWithTheSameBaseAndAGreaterVersion) {
    EXPECT_TRUE(is_newer_route_version("Alps v3", "Alps"));
    EXPECT_TRUE(is_newer_route_version("Alps v3", "Alps v2"));
    EXPECT_FALSE(is_newer_route_version("Alps v2", "Alps v2"));
    EXPECT_FALSE(is_newer_route_version("Alps v2", "Alps v3"));
    EXPECT_FALSE(is_newer_route_version("alps v3", "Alps v2"));
    // "Alps v1" is not split, so it is a base of its own and differs from "Alps".
    EXPECT_FALSE(is_newer_route_version("Alps", "Alps v1"));
    EXPECT_FALSE(is_newer_route_version("Alps v1 v2", "Alps"));
}

TEST(MakeUniqueName, AddsTheFirstFreeNumberFromTwo) {
    EXPECT_EQ(make_unique_name("Day", {}), "Day");
    EXPECT_EQ(make_unique_name("Day", {"Day", "Day 2"}), "Day 3");
    // The number is added to the whole name, not counted up from the 1 in it, and the gap at 2 is
    // used although 3 is taken.
    EXPECT_EQ(make_unique_name("Day 1", {"Day 1", "Day 1 3"}), "Day 1 2");
    EXPECT_EQ(make_unique_name("Day", {"day"}), "Day");
}

TEST(CleanGpxName, ReplacesThenTrimsThenCuts) {
    // The zero-width space becomes an underscore before the trim, so something is left and the
    // default is not used.
    EXPECT_EQ(clean_gpx_name("  \xE2\x80\x8B ", "Route"), "_");
    EXPECT_EQ(clean_gpx_name("   ", "Route"), "Route");
    EXPECT_EQ(clean_gpx_name(" \xC2\xA0\xE3\x80\x80", "Route"), "Route");
    // Control characters are replaced before the trim, line breaks and tabs among them.
    EXPECT_EQ(clean_gpx_name("\tAlps\n", "Route"), "_Alps_");
    // The default is returned as it stands, without cleaning or trimming.
    EXPECT_EQ(clean_gpx_name("", "  default "), "  default ");
    EXPECT_EQ(clean_gpx_name(" Alps/Dolomites: \"best\"?\x01 ", "Route"),
              "Alps_Dolomites_ _best___");

    std::string emoji;
    for (int i = 0; i < 100; ++i)
        emoji += "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // thumbs up with a skin tone: one cluster
    const std::string cut = clean_gpx_name(emoji, "Route");
    // The limit of 80 counts clusters, not bytes or code points, so a thumb is never parted from
    // its skin tone: 80 × 8 = 640 bytes remain.
    EXPECT_EQ(cut, emoji.substr(0, 80 * 8));

    // The cut follows the trim, so a blank inside may end the result.
    const std::string long_name = std::string(79, 'a') + " b";
    // 79 letters, a blank and "b" make 81 characters; the cut at 80 drops only the "b".
    EXPECT_EQ(clean_gpx_name(long_name, "Route"), std::string(79, 'a') + " ");
}

TEST(RouteFileName, CleansTheNameAndAddsGpx) {
    EXPECT_EQ(route_file_name("Alps/Dolomites"), "Alps_Dolomites.gpx");
    EXPECT_EQ(route_file_name(""), "Route.gpx");
    EXPECT_EQ(route_file_name(" \xE3\x80\x80 "), "Route.gpx");
    // 80 clusters of 8 bytes: 29 of them leave room for ".gpx" and the GPS's part file.
    std::string toned;
    for (int i = 0; i < 80; ++i)
        toned += "\U0001F44D\U0001F3FD";
    // Here the limit in bytes is tighter than the 80 clusters: 29 × 8 + 4 = 236 bytes, cut between
    // whole clusters.
    EXPECT_EQ(route_file_name(toned), toned.substr(0, 29 * 8) + ".gpx");
}

TEST(RoutePartName, RoundTripsAndRefusesAnythingElse) {
    EXPECT_EQ(route_part_name("Alps", 2, 3), "Alps (2/3)");
    EXPECT_EQ(parse_route_part_name("Alps (2/3)"), (RoutePartName{"Alps", 2, 3}));
    // Only the last suffix is read; an earlier one stays in the name.
    EXPECT_EQ(parse_route_part_name("Alps (1/2) (1/3)"), (RoutePartName{"Alps (1/2)", 1, 3}));
    EXPECT_EQ(parse_route_part_name("Alps (01/003)"), (RoutePartName{"Alps", 1, 3}));
    // The largest unsigned 64-bit number is still accepted; one more is refused in the list below.
    EXPECT_EQ(parse_route_part_name("Alps (18446744073709551615/18446744073709551615)"),
              (RoutePartName{"Alps", 18446744073709551615u, 18446744073709551615u}));
    // The part must run from 1 to the count, both must be digits only, and the suffix needs a name
    // and one space before it and nothing after it.
    for (const char* name : {"Alps (0/3)", "Alps (4/3)", "Alps (1/)", "Alps (/2)", "Alps ( 1/2)",
                             "Alps (+1/2)", " (1/2)", "(1/2)", "Alps (1/2) ", "Alps (1/2/3)",
                             "Alps (1-2)", "Alps(1/2)", "Alps (1/18446744073709551616)", ""})
        EXPECT_EQ(parse_route_part_name(name), std::nullopt) << name;
}

}  // namespace
}  // namespace tarnwick::core
