// The routing truth itself, on small road networks drawn here: one-way detours, forbidden and
// mandatory turns, turning back only at dead ends, fastest against shortest, snapped positions.
#include "roads/tests/route_truth.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

#include <gtest/gtest.h>

namespace tarnwick::roads::testing {
namespace {

constexpr double kUnitMetres = kTruthMapUnit * kTruthMetresPerDegree;

// A road network drawn as text: every capital letter is a node (id 1 for A, 2 for B, ...); a
// character is 0.00025 degree of longitude east of the one before, a line 0.0005 degree of
// latitude south of the one above. Other characters only guide the eye. Ways are strings of
// node letters.
struct Drawn {
    struct Way {
        std::string nodes;
        std::map<std::string, std::string> tags = {{"highway", "residential"}};
    };
    struct Turn {
        std::string kind;  // "no_left_turn", "only_straight_on", ...
        int from_way;      // indexes into the ways, from 0
        char via;
        int to_way;
    };

    static OsmData draw(const std::vector<std::string>& picture, const std::vector<Way>& ways,
                        const std::vector<Turn>& turns = {}) {
        OsmData osm;
        for (std::size_t row = 0; row < picture.size(); ++row) {
            for (std::size_t column = 0; column < picture[row].size(); ++column) {
                const char c = picture[row][column];
                if (c < 'A' || c > 'Z') continue;
                osm.nodes.push_back({c - 'A' + 1,
                                     51.0 - 0.0005 * static_cast<double>(row),
                                     7.0 + 0.00025 * static_cast<double>(column),
                                     {}});
            }
        }
        for (std::size_t i = 0; i < ways.size(); ++i) {
            OsmWay way{static_cast<std::int64_t>(i + 1), {}, ways[i].tags};
            for (const char c : ways[i].nodes)
                way.nodes.push_back(c - 'A' + 1);
            osm.ways.push_back(std::move(way));
        }
        for (std::size_t i = 0; i < turns.size(); ++i) {
            osm.relations.push_back({static_cast<std::int64_t>(i + 1),
                                     {{"way", turns[i].from_way + 1, "from"},
                                      {"node", turns[i].via - 'A' + 1, "via"},
                                      {"way", turns[i].to_way + 1, "to"}},
                                     {{"type", "restriction"}, {"restriction", turns[i].kind}}});
        }
        osm.index();
        return osm;
    }
};

std::int64_t id(char letter) {
    return letter - 'A' + 1;
}

std::string letters(const std::vector<std::int64_t>& nodes) {
    std::string text;
    for (const auto node : nodes)
        text += static_cast<char>('A' + node - 1);
    return text;
}

// The length of a walk through the drawn nodes, segment by segment.
double walk_length(const OsmData& osm, std::string_view walk) {
    double metres = 0;
    for (std::size_t i = 0; i + 1 < walk.size(); ++i) {
        const OsmNode& a = osm.node(id(walk[i]));
        const OsmNode& b = osm.node(id(walk[i + 1]));
        metres += truth_distance({to_map_units(a.latitude), to_map_units(a.longitude)},
                                 {to_map_units(b.latitude), to_map_units(b.longitude)});
    }
    return metres;
}

TEST(RouteTruth, MapUnitsRoundHalvesAwayFromZero) {
    const struct {
        double degrees;
        std::int32_t units;
    } cases[] = {
        {0.5 * kTruthMapUnit, 1},   {-0.5 * kTruthMapUnit, -1}, {1.49 * kTruthMapUnit, 1},
        {-2.5 * kTruthMapUnit, -3}, {180.0, 8388608},           {1e9, 2147483647},
        {-1e9, -2147483647 - 1},    {std::nan(""), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << &c - &cases[0]);
        EXPECT_EQ(to_map_units(c.degrees), c.units) << c.degrees;
    }
}

TEST(RouteTruth, DistanceIsEquirectangularAtTheTruncatedMeanLatitude) {
    // Pure latitude: no cosine. Pure longitude at 60 degrees: about half a unit per unit.
    EXPECT_DOUBLE_EQ(truth_distance({0, 0}, {466, 0}), 466 * kUnitMetres);
    const std::int32_t sixty = to_map_units(60.0);
    const double cos_sixty = std::cos(sixty * kTruthMapUnit * std::numbers::pi / 180.0);
    EXPECT_NEAR(truth_distance({sixty, 0}, {sixty, 932}), 932 * cos_sixty * kUnitMetres, 1e-9);
    // The mean of -3 and 0 is -1 (truncated), not -1.5 or -2.
    const double phi = -1 * kTruthMapUnit * std::numbers::pi / 180.0;
    EXPECT_DOUBLE_EQ(truth_distance({-3, 0}, {0, 1000}),
                     std::hypot(3.0, 1000 * std::cos(phi)) * kUnitMetres);
}

TEST(RouteTruth, OneWayWaysAreDrivenOnlyTheirWay) {
    const std::vector<std::string> picture = {
        "A-------B",
        "|       |",
        "C---D---E",
    };
    const struct {
        const char* top;
        const char* oneway;
        const char* a_to_b;
        const char* b_to_a;
    } cases[] = {
        {"AB", "", "AB", "BA"},       {"AB", "no", "AB", "BA"},    {"AB", "yes", "AB", "BEDCA"},
        {"BA", "yes", "ACDEB", "BA"}, {"AB", "-1", "ACDEB", "BA"}, {"AB", "true", "AB", "BEDCA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << &c - &cases[0]);
        Drawn::Way top{c.top};
        if (*c.oneway) top.tags["oneway"] = c.oneway;
        const OsmData osm = Drawn::draw(picture, {top, {"AC"}, {"CDE"}, {"EB"}});
        const RouteTruth truth(osm);
        for (const auto& [from, to, expected] :
             {std::tuple{'A', 'B', c.a_to_b}, std::tuple{'B', 'A', c.b_to_a}}) {
            const auto route = truth.route(id(from), id(to), true);
            ASSERT_TRUE(route) << c.top << " oneway=" << c.oneway;
            EXPECT_EQ(letters(route->nodes), expected) << c.top << " oneway=" << c.oneway;
            EXPECT_NEAR(route->length, walk_length(osm, expected), 1e-6);
            EXPECT_EQ(route->points.size(), route->nodes.size());
        }
    }
}

// F is south of D; heading north from F, C lies to the left.
// clang-format off
const std::vector<std::string> kBlock = {
    "        B-------A",
    "        |       |",
    "C-------D-------E",
    "        |",
    "        F",
};
// clang-format on

TEST(RouteTruth, ForbiddenTurnIsMadeByGoingRoundTheBlockThroughTheViaAgain) {
    // Ways: 0 CD, 1 DE, 2 DB, 3 BA, 4 AE, 5 DF.
    const std::vector<Drawn::Way> ways = {{"CD"}, {"DE"}, {"DB"}, {"BA"}, {"AE"}, {"DF"}};
    {
        const OsmData osm = Drawn::draw(kBlock, ways);
        const auto route = RouteTruth(osm).route(id('F'), id('C'), true);
        ASSERT_TRUE(route);
        EXPECT_EQ(letters(route->nodes), "FDC");
    }
    // From F only the right turn is left; turning back at E (no dead end) would be shorter than
    // the block, and is not taken.
    const OsmData osm =
        Drawn::draw(kBlock, ways, {{"no_left_turn", 5, 'D', 0}, {"no_straight_on", 5, 'D', 2}});
    const auto route = RouteTruth(osm).route(id('F'), id('C'), true);
    ASSERT_TRUE(route);
    EXPECT_EQ(letters(route->nodes), "FDEABDC");
    EXPECT_NEAR(route->length, walk_length(osm, "FDEABDC"), 1e-6);
    EXPECT_EQ(route->ways, (std::vector<std::int64_t>{6, 2, 5, 4, 3, 1}));
    // The restriction binds only traffic from its from-way.
    EXPECT_EQ(letters(RouteTruth(osm).route(id('E'), id('C'), true)->nodes), "EDC");
}

TEST(RouteTruth, TurningBackIsAllowedOnlyAtADeadEnd) {
    // Without A-E and B-A, E is a dead end, where turning back is the only way on.
    const OsmData osm = Drawn::draw(kBlock, {{"CD"}, {"DE"}, {"DB"}, {"DF"}},
                                    {{"no_left_turn", 3, 'D', 0}, {"no_straight_on", 3, 'D', 2}});
    const auto route = RouteTruth(osm).route(id('F'), id('C'), true);
    ASSERT_TRUE(route);
    EXPECT_EQ(letters(route->nodes), "FDEDC");
}

TEST(RouteTruth, OnlyTurnForbidsEveryOtherWayOut) {
    // clang-format off
    const std::vector<std::string> picture = {
        "A---B-------C",
        "    |",
        "    D",
        "    |",
        "    E---F",
    };
    // clang-format on
    // Heading north from D, only the right turn onto B-C is allowed at B.
    const OsmData osm =
        Drawn::draw(picture, {{"AB"}, {"BC"}, {"BDE"}, {"EF"}}, {{"only_right_turn", 2, 'B', 1}});
    const RouteTruth truth(osm);
    EXPECT_EQ(letters(truth.route(id('D'), id('C'), true)->nodes), "DBC");
    // To A: on to the dead end C and back.
    const auto route = truth.route(id('D'), id('A'), true);
    ASSERT_TRUE(route);
    EXPECT_EQ(letters(route->nodes), "DBCBA");
    EXPECT_NEAR(route->length, walk_length(osm, "DBCBA"), 1e-6);
    EXPECT_EQ(letters(truth.route(id('C'), id('A'), true)->nodes), "CBA");

    // With F-E one-way towards F, nothing leads from F back.
    const OsmData cut = Drawn::draw(
        picture,
        {{"AB"}, {"BC"}, {"BDE"}, {"EF", {{"highway", "residential"}, {"oneway", "yes"}}}});
    EXPECT_FALSE(RouteTruth(cut).route(id('F'), id('A'), true));
    EXPECT_TRUE(RouteTruth(cut).route(id('A'), id('F'), true));
}

TEST(RouteTruth, FastestPrefersFastRoadsAndCountsTimeAtTheStyleSpeeds) {
    const std::vector<std::string> picture = {
        "A-----------B",
        "|           |",
        "|           |",
        "C-------D---E",
    };
    const std::map<std::string, std::string> primary = {{"highway", "primary"}};
    const OsmData osm =
        Drawn::draw(picture, {{"AC"}, {"CD"}, {"AB", primary}, {"BE", primary}, {"ED", primary}});
    const RouteTruth truth(osm);
    const double residential_speed = kSpeedOfClass[2] / 3.6;
    const double primary_speed = kSpeedOfClass[5] / 3.6;

    const auto shortest = truth.route(id('A'), id('D'), true);
    ASSERT_TRUE(shortest);
    EXPECT_EQ(letters(shortest->nodes), "ACD");
    EXPECT_NEAR(shortest->time, walk_length(osm, "ACD") / residential_speed, 1e-6);

    const auto fastest = truth.route(id('A'), id('D'), false);
    ASSERT_TRUE(fastest);
    EXPECT_EQ(letters(fastest->nodes), "ABED");
    EXPECT_NEAR(fastest->length, walk_length(osm, "ABED"), 1e-6);
    EXPECT_NEAR(fastest->time, walk_length(osm, "ABED") / primary_speed, 1e-6);
    EXPECT_LT(fastest->time, shortest->time);
}

TEST(RouteTruth, WaysTheStyleMakesNoRoadOfAreLeftOut) {
    const std::vector<std::string> picture = {"A---B---C"};
    const OsmData osm = Drawn::draw(picture, {{"AB", {{"highway", "footway"}}}, {"BC"}});
    EXPECT_FALSE(RouteTruth(osm).route(id('A'), id('C'), true));
    const RouteTruth any_highway(osm, [](const OsmWay&) { return 50.0; });
    EXPECT_TRUE(any_highway.route(id('A'), id('C'), true));
}

TEST(RouteTruth, SnappedPositionsCountThePartsOfTheirSegments) {
    // clang-format off
    const std::vector<std::string> picture = {
        "A-------B",
        "|       |",
        "C-------D",
        "",
        "",
        "            E---F",
    };
    // clang-format on
    const OsmData osm = Drawn::draw(
        picture,
        {{"AB", {{"highway", "residential"}, {"oneway", "yes"}}}, {"BD"}, {"DC"}, {"CA"}, {"EF"}});
    const RouteTruth truth(osm);
    const OsmNode& a = osm.node(id('A'));
    const OsmNode& b = osm.node(id('B'));
    const auto along_ab = [&](double t) {
        return std::pair{a.latitude + 0.0001, a.longitude + t * (b.longitude - a.longitude)};
    };

    const auto start = truth.snap(along_ab(0.75).first, along_ab(0.75).second);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->way, 1);
    EXPECT_NEAR(start->fraction, 0.75, 1e-2);
    EXPECT_NEAR(start->distance, 0.0001 * 111195, 2 * kUnitMetres);
    const auto end = truth.snap(along_ab(0.25).first, along_ab(0.25).second);
    ASSERT_TRUE(end);

    const double ab = walk_length(osm, "AB");
    // Ahead on the one-way: the piece between the two.
    const auto ahead = truth.route(*end, *start, true);
    ASSERT_TRUE(ahead);
    EXPECT_NEAR(ahead->length, (start->fraction - end->fraction) * ab, 1e-6);
    EXPECT_EQ(ahead->points, (std::vector<MapPoint>{end->point, start->point}));
    // Behind: on to B, round the block, and along A-B again.
    const auto behind = truth.route(*start, *end, true);
    ASSERT_TRUE(behind);
    EXPECT_EQ(letters(behind->nodes), "BDCA");
    EXPECT_NEAR(behind->length,
                (1 - start->fraction) * ab + walk_length(osm, "BDCA") + end->fraction * ab, 1e-6);
    EXPECT_EQ(behind->points.front(), start->point);
    EXPECT_EQ(behind->points.back(), end->point);
    EXPECT_EQ(behind->ways, (std::vector<std::int64_t>{1, 2, 3, 4, 1}));

    // E-F is nearer to this point but is no part of the largest network.
    const OsmNode& e = osm.node(id('E'));
    const auto snapped = truth.snap(e.latitude, e.longitude - 0.0001);
    ASSERT_TRUE(snapped);
    EXPECT_EQ(snapped->way, 2);
    EXPECT_EQ(snapped->point, (MapPoint{to_map_units(osm.node(id('D')).latitude),
                                        to_map_units(osm.node(id('D')).longitude)}));
    EXPECT_FALSE(RouteTruth(OsmData{}).snap(51, 7));
}

TEST(RouteTruth, GridRestrictionIsHonoured) {
    OsmData osm = make_grid({});
    const OsmRelation relation = osm.relations.at(0);
    const OsmWay& from = osm.way(relation.members[0].ref);
    const OsmWay& to = osm.way(relation.members[2].ref);
    const auto turns_there = [&](const OsmData& data) {
        // The nodes next to the via: any other way goes round a block.
        const auto route =
            RouteTruth(data).route(from.nodes[from.nodes.size() - 2], to.nodes[1], true);
        EXPECT_TRUE(route);
        for (std::size_t i = 0; route && i + 1 < route->ways.size(); ++i) {
            if (route->ways[i] == from.id && route->ways[i + 1] == to.id) return true;
        }
        return false;
    };
    EXPECT_FALSE(turns_there(osm));
    osm.relations.clear();
    EXPECT_TRUE(turns_there(osm));
}

TEST(RouteTruth, StyledMapBuildsWithItsOwnCacheEntry) {
    const auto& plain = routing_test_map();
    ASSERT_TRUE(plain) << plain.error();
    const auto& styled = styled_routing_test_map();
    ASSERT_TRUE(styled) << styled.error();
    EXPECT_NE(styled->folder, plain->folder);
    EXPECT_EQ(styled->osm.to_xml(), plain->osm.to_xml());
    EXPECT_TRUE(std::filesystem::is_regular_file(styled->gmapsupp));
    std::ifstream lines(styled->folder / "style" / "lines");
    std::stringstream text;
    text << lines.rdbuf();
    EXPECT_NE(text.str().find("highway=primary [0x03 road_class=3 road_speed=5 resolution 20]"),
              std::string::npos);
}

}  // namespace
}  // namespace tarnwick::roads::testing
