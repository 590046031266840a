/*
 * Checks the place search at three levels: folding, categories and priorities of single texts and
 * types, searches over small hand-made indexes, and indexes filled tile by tile from built maps.
 * IndexBuilder puts its names on one meridian, so a distance is just a shift north. The rules for
 * rank, order, repeats and near towns are pinned by small examples first, then written out again
 * in plain_search and compared with search_place_index on random indexes. The map tests call
 * build_map_place_index before they expect hits, since a search sees only the tiles read so far.
 */
#include "roads/places.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "roads/log.hpp"
#include "roads/map.hpp"
#include "roads/tests/log_capture.hpp"
#include "roads/tests/named_maps.hpp"
#include "roads/tests/test_maps.hpp"

namespace tarnwick::roads {
namespace {

constexpr std::uint32_t kTown = 0x0800;
constexpr std::uint32_t kFuel = 0x2F01;
constexpr std::uint32_t kShop = 0x2E02;
constexpr std::uint32_t kInn = 0x2B01;

// Kilometres north of (50, 8) in degrees of latitude.
double north_km(double km) {
    // An arc of km on a sphere of diameter 12742 km spans km / 6371 radians, so 100 km gives about
    // 50.899 degrees. The tests rely on place_distance_km using the same sphere.
    return 50.0 + km / (12742.0 / 2) * 180.0 / std::numbers::pi;
}

struct IndexBuilder {
    PlaceIndexFill fill;
    IndexBuilder& add(std::string name, std::uint32_t type, double km_north = 0) {
        // Longitude is fixed at 8.0, so two entries differ in place only by km_north. Entries keep
        // the order of the add calls, which decides between places that tie on rank, distance and
        // name.
        add_places_to_index(fill, {{std::move(name), north_km(km_north), type, 8.0}});
        return *this;
    }
    std::vector<std::string> names(std::string_view query,
                                   std::optional<PlacePosition> centre = std::nullopt,
                                   std::size_t count = 50) const {
        std::vector<std::string> out;
        // The range binds to a member of the temporary result, which keeps the whole result alive
        // until the loop ends.
        for (const auto& hit : search_place_index(fill, query, centre, count).hits)
            out.push_back(hit.name);
        return out;
    }
};

using Names = std::vector<std::string>;

TEST(PlaceText, Folding) {
    EXPECT_EQ(fold_place_text("Köln"), "koln");
    EXPECT_EQ(fold_place_text("KÖLN"), "koln");
    EXPECT_EQ(fold_place_text("Straße"), "strasse");
    EXPECT_EQ(fold_place_text("ŁÓDŹ Žižkov Çà"), "lodz zizkov ca");
    EXPECT_EQ(fold_place_text("Москва"), "москва") << "only Latin letters lose their marks";
    // The accent is a separate code point after a plain e here, unlike the precomposed letters
    // above, so folding leaves both as they are.
    EXPECT_EQ(fold_place_text("e\u0301"), "e\u0301") << "combining marks are kept";
    EXPECT_EQ(fold_place_text("\u0130"), "i\u0307") << "lower case may give two characters";
}

TEST(PlaceText, Categories) {
    // The cases sit on the edges of the ranges and on exceptions within one leading byte: 0x2F01
    // and 0x2F0B give 2 but 0x2F04 gives 4, and 0x2906 gives 4 while its neighbour 0x2907 gives 8.
    const std::vector<std::pair<std::uint32_t, std::uint8_t>> cases = {
        {0x0100, 0}, {0x11FF, 0}, {0x2B03, 1}, {0x5800, 1}, {0x2F01, 2}, {0x2F0B, 2},
        {0x4400, 2}, {0x2F04, 4}, {0x3F00, 3}, {0x5700, 3}, {0x2906, 4}, {0x2907, 8},
        {0x3000, 4}, {0x2C02, 5}, {0x4A00, 5}, {0x2A00, 6}, {0x2E05, 6}, {0x5200, 7},
        {0x6616, 7}, {0x1E00, 8}, {0x28FF, 8}, {0x1200, 9}, {0x6700, 9}, {0, 9}};
    for (const auto& [type, category] : cases) {
        SCOPED_TRACE(fmt::format("{:#x}", type));
        EXPECT_EQ(place_category(type), category);
    }
    EXPECT_EQ(place_priority(0x0400), 4);
    EXPECT_EQ(place_priority(0x2F01), 32);
    // Priority does not simply rise with category: 0x2907 of category 8 gets 72, but 0x6700 of
    // category 9 gets 64.
    EXPECT_EQ(place_priority(0x2907), 72);
    EXPECT_EQ(place_priority(0x6700), 64);
}

TEST(PlaceSearch, RanksStartsWordsThenAnywhere) {
    IndexBuilder index;
    index.add("Ajean", kShop).add("Saint-Jean", kShop).add("Jean-Luc Café", kShop);
    index.add("Saint-Jean-Luc", kShop).add("Nothing", kShop);
    // Jean-Luc Café starts with the query, the two Saint names have a word that starts with it,
    // and Ajean only contains it. The two Saint names tie on rank and there is no centre, so the
    // name decides, a prefix coming before the longer name.
    EXPECT_EQ(index.names("jean"),
              (Names{"Jean-Luc Café", "Saint-Jean", "Saint-Jean-Luc", "Ajean"}));
    // Blanks round the query are cut off and its case is folded, so both calls must give the same
    // list.
    EXPECT_EQ(index.names("  JEAN \t"), index.names("jean"));
    EXPECT_EQ(index.names("jean-l"), (Names{"Jean-Luc Café", "Saint-Jean-Luc"}))
        << "a word cannot hold the hyphen, so Saint-Jean-Luc is only rank 2";
    // Folding keeps the hyphen, so a query that leaves it out does not match across it.
    EXPECT_EQ(index.names("jeanl"), Names{});
}

TEST(PlaceSearch, FoldedQueriesAndNameOrderWithoutCentre) {
    IndexBuilder index;
    index.add("KÖLN", kShop, 30).add("Köln", kShop, 10).add("koln", kShop, 20).add("Straße", kShop);
    const auto result = search_place_index(index.fill, "Koln", std::nullopt, 50);
    Names names;
    for (const auto& hit : result.hits) {
        names.push_back(hit.name);
        EXPECT_FALSE(hit.distance.has_value());
    }
    // The second letter is C3 96 in KÖLN and C3 B6 in Köln, so the capital sorts first, and K (4B)
    // comes before k (6B). The names fold alike but are not merged, as their spellings differ and
    // they lie 10 km apart.
    EXPECT_EQ(names, (Names{"KÖLN", "Köln", "koln"})) << "byte order of the names";
    EXPECT_EQ(index.names("strasse"), Names{"Straße"});
    // With a centre the nearest come first.
    EXPECT_EQ(index.names("koln", PlacePosition{50.0, 8.0}), (Names{"Köln", "koln", "KÖLN"}));
}

TEST(PlaceSearch, DistancesInKilometres) {
    IndexBuilder index;
    index.add("Far", kShop, 100.0);
    // The at(0) call throws when nothing is found, so an empty result fails the test instead of
    // reading past the end.
    const auto hit = search_place_index(index.fill, "far", PlacePosition{50.0, 8.0}, 5).hits.at(0);
    ASSERT_TRUE(hit.distance);
    EXPECT_NEAR(*hit.distance, 100.0, 1e-9);
    // One degree along the equator is 12742 * pi / 360, about 111.19 km. The arguments are
    // latitude and longitude of the first point, then of the second.
    EXPECT_NEAR(place_distance_km(0, 0, 0, 1), 12742.0 * std::numbers::pi / 360, 1e-9);
}

TEST(PlaceSearch, NearbyRepeatsAreOneHit) {
    struct Case {
        const char* what;
        std::uint32_t first_type;
        std::uint32_t second_type;
        double km_apart;
        std::size_t hits;
    };
    // Two towns of one name merge below 1 km, other places of one name and type below 0.1 km, so
    // each limit is tried from both sides. In the last case the town was added first and is
    // accepted first; the shop after it differs in type and stays a hit of its own.
    const std::vector<Case> cases = {
        {"towns 0.8 km apart", kTown, kTown, 0.8, 1},
        {"towns 1.2 km apart", kTown, kTown, 1.2, 2},
        {"fuel stations 0.05 km apart", kFuel, kFuel, 0.05, 1},
        {"fuel stations 0.2 km apart", kFuel, kFuel, 0.2, 2},
        {"different kinds 0.05 km apart", kFuel, kShop, 0.05, 2},
        {"a shop near a town of its name", kTown, kShop, 0.05, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IndexBuilder index;
        index.add("Same", c.first_type).add("Same", c.second_type, c.km_apart);
        EXPECT_EQ(index.names("same").size(), c.hits);
    }
}

TEST(PlaceSearch, NearestTownWithinFiftyKilometres) {
    IndexBuilder index;
    index.add("Bakery", kShop)
        .add("Bakery", kTown, 5)  // a town of the shop's own name is never its near town
        .add("Farton", kTown, 40)
        .add("Nearby", kTown, -20)
        .add("Lonely Inn", kInn, 200)
        .add("Outskirts", kTown, 251);
    const auto result = search_place_index(index.fill, "bakery", std::nullopt, 50);
    ASSERT_EQ(result.hits.size(), 2u);
    // Both bakeries have the same rank and name and there is no centre, so the one added first,
    // the shop, comes first.
    EXPECT_EQ(result.hits[0].type, kShop);
    // The town Bakery is only 5 km away but shares the shop's name, so it is passed over. Nearby
    // at 20 km then beats Farton at 40 km.
    EXPECT_EQ(result.hits[0].near, "Nearby");
    EXPECT_EQ(result.hits[1].near, std::nullopt) << "towns have no near town";
    const auto lonely = search_place_index(index.fill, "lonely", std::nullopt, 50);
    EXPECT_EQ(lonely.hits.at(0).near, std::nullopt) << "the only town is 51 km away";

    // Due east, on the hit's own latitude, just inside and just outside 50 km.
    for (const auto& [km, near] :
         {std::pair<double, std::optional<std::string>>{49.9, "East"}, {50.1, std::nullopt}}) {
        SCOPED_TRACE(km);
        const double latitude = 60.0;
        // Solves the haversine formula for two points on one latitude: sin(km / 12742) =
        // cos(latitude) * sin(half the longitude step). At 60 degrees the cosine is 0.5, so 49.9
        // km needs a step of about 0.898 degrees, twice what it would be on the equator.
        const double east =
            8.0 +
            2 * std::asin(std::sin(km / 12742.0) / std::cos(latitude * std::numbers::pi / 180)) *
                180 / std::numbers::pi;
        PlaceIndexFill fill;
        add_places_to_index(fill,
                            {{"Mill", latitude, kShop, 8.0}, {"East", latitude, kTown, east}});
        // Confirms the derived longitude first, so that a wrong near town below cannot come from a
        // misplaced town.
        EXPECT_NEAR(place_distance_km(latitude, 8.0, latitude, east), km, 1e-9);
        EXPECT_EQ(search_place_index(fill, "mill", std::nullopt, 5).hits.at(0).near, near);
    }
}

TEST(PlaceSearch, CountCapsAcceptedHits) {
    IndexBuilder index;
    for (int i = 0; i < 60; ++i)
        index.add(fmt::format("Shop {:02}", i), kShop, i);
    // Lies 10 m from the first Shop 00 and so is the second nearest candidate. If it used up one
    // of the 50 places, the last hit would be Shop 48 instead of Shop 49.
    index.add("Shop 00", kShop, 0.01);  // a repeat, which does not count
    index.fill.total = 7;
    // Tiles read are the total less those still waiting, here 7 - 2 = 5. Only the number of
    // waiting tiles counts for this; their indexes lead to no map here.
    index.fill.waiting_tiles = {3, 4};
    const auto result = search_place_index(index.fill, "shop", PlacePosition{50.0, 8.0}, 50);
    ASSERT_EQ(result.hits.size(), 50u);
    EXPECT_EQ(result.hits[49].name, "Shop 49");
    EXPECT_EQ(result.tiles_read, 5u);
    EXPECT_EQ(result.tiles_in_all, 7u);
    // A no-break space counts as blank too. A blank query finds nothing rather than everything,
    // but still reports how far the index is filled.
    const auto blank = search_place_index(index.fill, " \u00A0", std::nullopt, 50);
    EXPECT_TRUE(blank.hits.empty());
    EXPECT_EQ(blank.tiles_read, 5u);
    EXPECT_EQ(blank.tiles_in_all, 7u);
    EXPECT_TRUE(search_place_index(index.fill, "shop", std::nullopt, 0).hits.empty());
}

TEST(PlaceSearch, EntriesAcrossBlocksKeepTheirTexts) {
    PlaceEntries entries;
    // A text of 3 MiB, far longer than its neighbours, put in the middle to show that the entries
    // after it are still stored and read back rightly.
    const std::string long_name(3 << 20, 'x');
    // The entry is taken while it is the only one and kept through tens of thousands of additions,
    // so texts already stored must not move or be freed when the container grows.
    const PlaceIndexEntry first_view = [&] {
        entries.push_back("First", "first", 1.5, 2.5, 7);
        return entries[0];
    }();
    for (int i = 1; i < 40000; ++i) {
        const std::string name = fmt::format("Place {}", i);
        if (i == 20000) {
            entries.push_back(long_name, long_name, 0, 0, 1);
        } else {
            entries.push_back(name, fold_place_text(name), i, -i, kShop);
        }
    }
    ASSERT_EQ(entries.size(), 40000u);
    EXPECT_EQ(first_view.name, "First") << "views outlive later additions";
    EXPECT_EQ(first_view.folded_name, "first");
    EXPECT_EQ(entries[16384].name, "Place 16384");
    EXPECT_EQ(entries[16384].folded_name, "place 16384");
    // Latitude and longitude are set to i and -i, so an entry read from a wrong index would show
    // here.
    EXPECT_EQ(entries[16384].latitude, 16384);
    EXPECT_EQ(entries[16384].longitude, -16384);
    EXPECT_EQ(entries[20000].name.size(), long_name.size());
    EXPECT_EQ(entries[39999].name, "Place 39999");
    EXPECT_EQ(entries[39999].type, kShop);
    std::size_t walked = 0;
    for (const PlaceIndexEntry entry : entries)
        walked += entry.type == kShop;
    // Of the 40000 entries, the first has type 7 and the long one type 1, which leaves 39998 of
    // type kShop.
    EXPECT_EQ(walked, 39998u);

    // Lengths at the edge of what an entry's record holds itself.
    for (const std::size_t length : {std::size_t{65534}, std::size_t{65535}}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'N');
        // The long text is the name here and the folded name of the next entry, so both fields are
        // tried at each length. Reading the entry after it shows that its own texts are still
        // found behind a long one.
        entries.push_back(name, "n", 1, 2, 3);
        entries.push_back("after", std::string(length, 'f'), 4, 5, 6);
        EXPECT_EQ(entries[entries.size() - 2].name, name);
        EXPECT_EQ(entries[entries.size() - 2].folded_name, "n");
        EXPECT_EQ(entries[entries.size() - 1].name, "after");
        EXPECT_EQ(entries[entries.size() - 1].folded_name.size(), length);
        EXPECT_EQ(entries[entries.size() - 1].type, 6u);
    }
}

// The search written plainly: every candidate ranked and stably sorted, every town measured.
std::vector<PlaceHit> plain_search(const PlaceIndexFill& fill, std::string_view query,
                                   std::optional<PlacePosition> centre, std::size_t count) {
    // The query is folded but not trimmed, so callers must pass it without blanks round it. An
    // empty query would match every name here, unlike in search_place_index.
    const std::string q = fold_place_text(query);
    struct Candidate {
        int rank;
        double distance;
        PlaceIndexEntry entry;
    };
    std::vector<Candidate> candidates;
    for (const PlaceIndexEntry entry : fill.places) {
        const std::string_view f = entry.folded_name;
        // A lower rank is better: 0 for a name that starts with the query, 1 for a word that does,
        // 2 for a match elsewhere and 3 for no match, which is dropped.
        int rank = 3;
        if (f.starts_with(q)) {
            rank = 0;
        } else if (f.find(q) != std::string_view::npos) {
            // A match is at least rank 2; the loop over the words can only improve it to 1. With
            // "san", "ta-san" has the words "ta" and "san" and gets 1, while "masan" stays at 2.
            rank = 2;
            // Words here are runs of ASCII letters and digits, which is all these names hold.
            for (std::size_t at = 0; at < f.size();) {
                while (at < f.size() && !std::isalnum(static_cast<unsigned char>(f[at])))
                    ++at;
                std::size_t end = at;
                while (end < f.size() && std::isalnum(static_cast<unsigned char>(f[end])))
                    ++end;
                // The length test keeps a query from running past the end of a word. For "a-" in
                // "sa-a-" the text at the last word does match, but that word is one letter long,
                // so the rank stays 2.
                if (end - at >= q.size() && f.substr(at, q.size()) == q) rank = 1;
                at = end;
            }
        }
        if (rank == 3) continue;
        // Without a centre each distance is 0, so the sort goes from rank straight to the name.
        candidates.push_back({rank,
                              centre ? place_distance_km(centre->first, centre->second,
                                                         entry.latitude, entry.longitude)
                                     : 0.0,
                              entry});
    }
    // Places equal in rank, distance and name keep the order in which they were added. Which of
    // two repeats becomes the hit depends on this, so the sort must be stable.
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.distance != b.distance) return a.distance < b.distance;
        return a.entry.name < b.entry.name;
    });
    std::vector<PlaceHit> hits;
    for (const auto& c : candidates) {
        // The limit is tested against accepted hits, so repeats that were skipped do not use it
        // up.
        if (hits.size() >= count) break;
        const std::uint8_t k = place_category(c.entry.type);
        bool repeated = false;
        // Compares with accepted hits only, not with skipped ones. For three fuel stations of one
        // name at 0, 0.08 and 0.16 km, the second repeats the first, but the third is 0.16 km from
        // the only hit and is accepted.
        for (const auto& hit : hits) {
            // The wide limit needs towns on both sides. A town also repeats an earlier hit of its
            // name with another type, but only below 0.1 km; a place that is not a town repeats
            // only hits of its own type.
            const double limit = k == 0 && hit.category == 0 ? 1.0 : 0.1;
            if (hit.name == c.entry.name && (k == 0 || hit.type == c.entry.type) &&
                place_distance_km(hit.latitude, hit.longitude, c.entry.latitude,
                                  c.entry.longitude) < limit)
                repeated = true;
        }
        if (repeated) continue;
        PlaceHit hit{centre ? std::optional(c.distance) : std::nullopt,
                     std::string(c.entry.name),
                     std::nullopt,
                     c.entry.latitude,
                     c.entry.longitude,
                     c.entry.type,
                     k};
        if (k != 0) {
            std::optional<double> best;
            for (const PlaceIndexEntry town : fill.places) {
                // Names are compared as written, not folded, so a town spelled in another case
                // than the hit can still be its near town.
                if (town.type < 0x0100 || town.type > 0x11FF || town.name == hit.name) continue;
                const double d =
                    place_distance_km(hit.latitude, hit.longitude, town.latitude, town.longitude);
                // Exactly 50 km still counts. At equal distances the strict comparison keeps the
                // town that was added first.
                if (d <= 50.0 && (!best || d < *best)) {
                    best = d;
                    hit.near = std::string(town.name);
                }
            }
        }
        hits.push_back(std::move(hit));
    }
    return hits;
}

TEST(PlaceSearch, SameHitsAsThePlainSearchOnRandomIndexes) {
    std::uint64_t state = 3;
    const auto next = [&state](std::uint64_t below) {
        // A linear congruential generator that wraps at 64 bits, with a fixed start so that each
        // run builds the same indexes. Its low bits repeat after short periods, so the lowest 33
        // are shifted away.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % below;
    };
    // So few short parts make the same names come up often, which gives repeats, and words split
    // by blanks and hyphens, which gives the different ranks.
    static const char* const kParts[] = {"sa", "ma", "san", "ta", " ", "-", "as"};
    // The first three types are towns and the last three are not. Every third round draws from the
    // last three nine times in ten, which leaves about one town in twenty places.
    static const std::uint32_t kTypes[] = {kTown, kTown, 0x0300, kFuel, kShop, kInn};
    // Around the date line, near the pole, and on latitudes a damaged map may hold.
    static const PlacePosition kCentres[] = {{50.0, 179.9}, {89.5, 10.0}, {0.0, 0.0}};
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const PlacePosition centre = kCentres[round % std::size(kCentres)];
        PlaceIndexFill fill;
        for (int i = 0; i < 400; ++i) {
            std::string name;
            for (std::uint64_t p = 0, n = 1 + next(3); p < n; ++p)
                name += kParts[next(std::size(kParts))];
            // A spread of 0.6 degrees is about 67 km each way, so the 50 km limit falls inside the
            // area. A spread of 200 takes latitudes far past the poles.
            const double spread = round % 5 == 4 ? 200.0 : 0.6;
            const double latitude =
                centre.first + spread * (static_cast<double>(next(2001)) / 1000 - 1);
            const double longitude = centre.second + static_cast<double>(next(2001)) / 1000 - 1;
            // Every third round has few towns, so that near towns lie round 50 km away.
            const std::uint32_t type = round % 3 == 1 && next(10) != 0
                                           ? kTypes[3 + next(3)]
                                           : kTypes[next(std::size(kTypes))];
            add_places_to_index(fill, {{name, latitude, type, longitude}});
        }
        // In these parts "an" and "a-" always follow another letter, so they give rank 2 alone,
        // while "sa" and "san" can give each of the ranks.
        for (const auto* query : {"sa", "an", "a-", "san"}) {
            SCOPED_TRACE(query);
            // The counts make the search stop early, stop at a usual size, or not stop at all, as
            // 500 is more than the 400 places.
            for (const std::size_t count : {std::size_t{3}, std::size_t{50}, std::size_t{500}}) {
                const auto ours = search_place_index(fill, query, centre, count).hits;
                const auto plain = plain_search(fill, query, centre, count);
                ASSERT_EQ(ours.size(), plain.size());
                for (std::size_t i = 0; i < ours.size(); ++i) {
                    EXPECT_EQ(ours[i].name, plain[i].name);
                    // Many places share a name, so the latitude shows that the same one of them
                    // was chosen. The values are copied, not computed anew, so they must be
                    // exactly equal.
                    EXPECT_EQ(ours[i].latitude, plain[i].latitude);
                    EXPECT_EQ(ours[i].near, plain[i].near);
                }
            }
        }
    }
}

// ---- Filling the index of a real map ----

struct Town {
    const char* name;
    double latitude;
    double longitude;
};

// Towns far apart in four corners (so that the map splits into several tiles), with accents,
// case, several towns of one name and a name that is the prefix of another; and bakeries.
const std::vector<Town> kTowns = {{"Saint-Jean", 45.02, 6.02}, {"Saint-Jean", 45.02, 6.38},
                                  {"Saint-Jean", 45.38, 6.38}, {"Saint-Jean-de-Luz", 45.38, 6.02},
                                  {"Köln", 45.2, 6.2},         {"Kölnberg", 45.21, 6.21},
                                  {"ÉPERNAY", 45.05, 6.3}};

const std::expected<testing::TestMap, std::string>& search_test_map() {
    // Built on the first call only; later calls get the same map or the same error.
    static const auto map = [] {
        std::vector<testing::NamedPoint> points;
        for (const Town& town : kTowns)
            points.push_back({town.name, "place", "town", town.latitude, town.longitude});
        for (int i = 0; i < 60; ++i) {
            // Two blocks of 30 bakeries, three columns of ten each, the second block shifted by
            // 0.1 degrees both ways. Bakery 45 is at 45.0 + 0.03 + 0.1 = 45.13 and 6.0 + 0.024 +
            // 0.1 = 6.124.
            points.push_back({fmt::format("Bakery {:02}", i), "shop", "bakery",
                              45.0 + 0.006 * (i % 10) + 0.1 * (i / 30),
                              6.0 + 0.006 * (i / 10) + 0.1 * (i / 30)});
        }
        // Filler for the splitter to cut into tiles.
        for (int i = 0; i < 400; ++i) {
            points.push_back({fmt::format("Bench {}", i), "amenity", "bench",
                              45.0 + 0.4 * (i % 20) / 20, 6.0 + 0.4 * (i / 20) / 20});
        }
        testing::MapBuildOptions options;
        options.tiles = 4;
        // The tests compare hits with names such as Köln and ÉPERNAY, so the labels must keep
        // their accents and their case.
        options.label_options = std::vector<std::string>{"--unicode", "--lower-case"};
        return testing::build_test_map("place-search", testing::make_named_osm(points), options);
    }();
    return map;
}

TEST(PlaceIndexFilling, NearestTilesFirstAndSearchWhileFilling) {
    testing::capture_roads_log();
    const auto& built = search_test_map();
    ASSERT_TRUE(built) << built.error();
    auto opened = open_map_for_drawing(built->gmapsupp);
    ASSERT_TRUE(opened) << opened.error().text();
    // The map is held as const, yet build_map_place_index adds to its index through this
    // reference, so the order of the calls below matters.
    const DrawingMap& map = **opened;
    const std::size_t total = map.place_index.total;
    ASSERT_GE(total, 2u) << "the splitter should have made several tiles";

    const auto empty = search_map_places(map, "saint", std::nullopt, 50);
    EXPECT_TRUE(empty.hits.empty());
    EXPECT_EQ(empty.tiles_read, 0u);
    EXPECT_EQ(empty.tiles_in_all, total);

    // The first tile indexed is the one round the hint.
    const PlacePosition hint{45.38, 6.02};
    // Each call reads one waiting tile and returns how many have been read and how many there are.
    EXPECT_EQ(build_map_place_index(map, hint), std::make_pair(std::size_t{1}, total));
    const auto first = search_map_places(map, "saint-jean-de", hint, 50);
    ASSERT_EQ(first.hits.size(), 1u);
    EXPECT_EQ(first.tiles_read, 1u);
    EXPECT_LT(*first.hits[0].distance, 0.01);

    // Ends only because each call reads one more tile. A further call on a full index changes
    // nothing and gives the same counts.
    while (build_map_place_index(map, hint).first < total) {
    }
    EXPECT_EQ(build_map_place_index(map, hint), std::make_pair(total, total));

    // Every Saint-Jean, the ones starting with the query first, nearest first.
    const PlacePosition centre{45.0, 6.0};
    const auto saints = search_map_places(map, "SAINT", centre, 50);
    ASSERT_EQ(saints.hits.size(), 4u);
    std::vector<std::pair<std::string, double>> expected;
    for (const Town& town : kTowns) {
        if (std::string_view(town.name).starts_with("Saint"))
            expected.emplace_back(town.name,
                                  place_distance_km(45.0, 6.0, town.latitude, town.longitude));
    }
    // All four names start with the query and share rank 0, so distance alone orders them.
    // Saint-Jean-de-Luz, about 42 km away, comes third, between two towns called Saint-Jean at
    // about 30 and 52 km.
    std::sort(expected.begin(), expected.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(saints.hits[i].name, expected[i].first);
        EXPECT_NEAR(*saints.hits[i].distance, expected[i].second, 0.005);
        EXPECT_EQ(saints.hits[i].category, 0);
        EXPECT_FALSE(saints.hits[i].near);
    }

    // Köln before Kölnberg for the folded query; épernay found in lower case.
    const auto koln = search_map_places(map, "koln", std::nullopt, 50);
    ASSERT_EQ(koln.hits.size(), 2u);
    EXPECT_EQ(koln.hits[0].name, "Köln");
    EXPECT_EQ(koln.hits[1].name, "Kölnberg");
    EXPECT_EQ(search_map_places(map, "epernay", std::nullopt, 50).hits.at(0).name, "ÉPERNAY");

    // Sixty bakeries, fifty hits; each bakery's near town is the nearest town to it.
    const auto bakeries = search_map_places(map, "bakery", centre, 50);
    ASSERT_EQ(bakeries.hits.size(), 50u);
    EXPECT_EQ(bakeries.tiles_read, total);
    for (const PlaceHit& hit : bakeries.hits) {
        SCOPED_TRACE(hit.name);
        EXPECT_EQ(hit.category, 6);
        // The plain nearest town is enough here: each bakery has a town well within 50 km and no
        // town is called Bakery, so neither exception for near towns applies.
        const auto nearest =
            std::min_element(kTowns.begin(), kTowns.end(), [&](const Town& a, const Town& b) {
                return place_distance_km(hit.latitude, hit.longitude, a.latitude, a.longitude) <
                       place_distance_km(hit.latitude, hit.longitude, b.latitude, b.longitude);
            });
        EXPECT_EQ(hit.near, nearest->name);
    }
}

TEST(PlaceIndexFilling, SixBitNamesWithSymbolsAreFound) {
    testing::capture_roads_log();
    const auto& named = testing::named_test_map(testing::MapCoding::SixBit);
    ASSERT_TRUE(named) << named.error();
    auto opened = open_map_for_drawing(named->map.gmapsupp);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(build_map_place_index(**opened, std::nullopt),
              std::make_pair(std::size_t{1}, std::size_t{1}));
    for (const char* query : {"saint-jean", "l'abbaye", "st. peter"}) {
        SCOPED_TRACE(query);
        const auto result = search_map_places(**opened, query, std::nullopt, 50);
        ASSERT_EQ(result.hits.size(), 1u);
        // Both sides are compared in folded form, so the case in which the map stores the name
        // does not matter.
        EXPECT_EQ(fold_place_text(result.hits[0].name), query);
    }
}

TEST(PlaceIndexFilling, TileOrderByHintAndInvertedBounds) {
    DrawingMap map;
    const auto tile = [](std::int32_t south, std::int32_t west, std::int32_t north,
                         std::int32_t east) {
        DrawingTile made;
        // The bounds are stored as north, east, south, west, while the helper takes south and west
        // first.
        made.tre.bounds = {north, east, south, west};
        return made;
    };
    const std::int32_t degree = degrees_to_map_units(1.0);
    map.tiles.push_back(tile(0, 0, degree, degree));               // A
    map.tiles.push_back(tile(2 * degree, 0, 3 * degree, degree));  // B
    // South is 5 degrees and north 4, so a test for south <= latitude <= north would never hold.
    // The hint at 4.5 must still pick this tile.
    map.tiles.push_back(tile(5 * degree, 0, 4 * degree, degree));  // C, upside down
    PlaceIndexFill fill{{0, 1, 2}, {}, 3};
    EXPECT_EQ(take_next_index_tile(fill, PlacePosition{2.5, 0.5}, map), 1u);
    EXPECT_EQ(take_next_index_tile(fill, PlacePosition{4.5, 0.5}, map), 2u);
    EXPECT_EQ(fill.waiting_tiles, std::vector<std::size_t>{0});
    // The hint is far from tile A, but A is the last one waiting; a hint changes the order and
    // leaves no tile out.
    EXPECT_EQ(take_next_index_tile(fill, PlacePosition{4.5, 0.5}, map), 0u);
    EXPECT_EQ(take_next_index_tile(fill, std::nullopt, map), std::nullopt);

    PlaceIndexFill in_order{{0, 1, 2}, {}, 3};
    EXPECT_EQ(take_next_index_tile(in_order, std::nullopt, map), 0u);
    EXPECT_EQ(take_next_index_tile(in_order, std::nullopt, map), 1u);
    // The key is the distance from the point to the middle of the tile, not to its nearest edge.
    EXPECT_DOUBLE_EQ(tile_distance_key(map.tiles[0], 0.5, 0.5),
                     place_distance_km(0.5, 0.5, map_units_to_degrees(degree / 2),
                                       map_units_to_degrees(degree / 2)));
}

}  // namespace
}  // namespace tarnwick::roads
