/*
 * Builds small maps from made-up OSM data, so tests can compare the names read from a map with the
 * names known to have gone in. An OsmWriter collects nodes and ways, the data is indexed once
 * complete, and build_test_map() turns it into a map with label options for the wanted coding.
 * named_test_map() keeps one result per coding for the life of the program, together with the
 * names expected back. Contour maps with free label texts and the web tile of a position are
 * provided separately.
 */
#include "roads/tests/named_maps.hpp"

#include <cmath>
#include <map>
#include <numbers>
#include <utility>

namespace tarnwick::roads::testing {

namespace {

// Nodes and ways are numbered separately, each from 1, so ids are unique only within one writer.
// Data from two writers cannot be merged without renumbering.
struct OsmWriter {
    OsmData data;
    std::int64_t next_node = 1;
    std::int64_t next_way = 1;

    // Returns the id just stored: the first call stores and returns 1 and leaves 2 for the next.
    // The ways below rely on this to refer to their nodes.
    std::int64_t node(double latitude, double longitude,
                      std::map<std::string, std::string> tags = {}) {
        data.nodes.push_back({next_node, latitude, longitude, std::move(tags)});
        return next_node++;
    }
    // Makes a new untagged node for each point, so two ways drawn through the same position share
    // no node and are not connected there.
    void way(const std::vector<std::pair<double, double>>& points,
             std::map<std::string, std::string> tags) {
        std::vector<std::int64_t> nodes;
        for (const auto& [latitude, longitude] : points)
            nodes.push_back(node(latitude, longitude));
        data.ways.push_back({next_way++, std::move(nodes), std::move(tags)});
    }
    // Draws a square around the centre, with half_side in degrees. The braced list is evaluated
    // left to right, so the corners get ascending ids.
    void ring(double latitude, double longitude, double half_side,
              std::map<std::string, std::string> tags) {
        std::vector<std::int64_t> nodes = {node(latitude - half_side, longitude - half_side),
                                           node(latitude - half_side, longitude + half_side),
                                           node(latitude + half_side, longitude + half_side),
                                           node(latitude + half_side, longitude - half_side)};
        // Repeating the first id closes the way: corners 5, 6, 7, 8 become 5, 6, 7, 8, 5. A fifth
        // node at the same position would leave it open.
        nodes.push_back(nodes.front());
        data.ways.push_back({next_way++, std::move(nodes), std::move(tags)});
    }
};

// osm and stored pair up by index: stored[i] is how osm[i] is expected to read back from the map.
// A name added to one list needs its partner at the same place in the other.
struct CodingNames {
    std::vector<std::string> osm;
    std::vector<std::string> stored;
    std::vector<std::string> mkgmap_options;
};

CodingNames names_of(MapCoding coding) {
    switch (coding) {
        // The only coding here whose names change: letters become capitals and accents are
        // dropped, so "Café Crème" is expected back as "CAFE CREME". It passes no label options to
        // mkgmap.
        case MapCoding::SixBit:
            return {{"Saint-Jean", "L'Abbaye", "St. Peter", "Main Road 12", "Café Crème"},
                    {"SAINT-JEAN", "L'ABBAYE", "ST. PETER", "MAIN ROAD 12", "CAFE CREME"},
                    {}};
        case MapCoding::Latin1:
            return {{"Café Crème", "Straße am Ölberg", "Ærøskøbing", "Saint-Jean", "Señor Niño"},
                    {"Café Crème", "Straße am Ölberg", "Ærøskøbing", "Saint-Jean", "Señor Niño"},
                    {"--latin1", "--lower-case"}};
        case MapCoding::CodePage1250:
            return {{"Łódź", "Kraków", "Žižkov", "Zażółć Gęślą", "Saint-Jean"},
                    {"Łódź", "Kraków", "Žižkov", "Zażółć Gęślą", "Saint-Jean"},
                    {"--code-page=1250", "--lower-case"}};
        case MapCoding::CodePage1251:
            return {{"Москва", "Київ", "Ёлкино", "Санкт-Петербург", "Saint-Jean"},
                    {"Москва", "Київ", "Ёлкино", "Санкт-Петербург", "Saint-Jean"},
                    {"--code-page=1251", "--lower-case"}};
        // The names mix Cyrillic, Polish, French and Greek letters, which neither code page above
        // could hold together.
        case MapCoding::Unicode:
            return {{"Москва", "Łódź", "Café Crème", "Ἀθῆναι", "Saint-Jean"},
                    {"Москва", "Łódź", "Café Crème", "Ἀθῆναι", "Saint-Jean"},
                    {"--unicode", "--lower-case"}};
    }
    // A value that matches no case ends here with empty lists, which would give a map without
    // named points.
    return {};
}

std::string_view coding_name(MapCoding coding) {
    switch (coding) {
        case MapCoding::SixBit:
            return "six-bit";
        case MapCoding::Latin1:
            return "latin1";
        case MapCoding::CodePage1250:
            return "cp1250";
        case MapCoding::CodePage1251:
            return "cp1251";
        case MapCoding::Unicode:
            return "unicode";
    }
    return "";
}

std::expected<NamedMap, std::string> build_named_map(MapCoding coding) {
    CodingNames names = names_of(coding);
    static const std::pair<const char*, const char*> kKinds[] = {{"place", "town"},
                                                                 {"amenity", "fuel"},
                                                                 {"tourism", "hotel"},
                                                                 {"shop", "supermarket"},
                                                                 {"amenity", "restaurant"}};
    std::vector<NamedPoint> points;
    for (std::size_t i = 0; i < names.osm.size(); ++i) {
        // Each name gets its own kind of point: the first is a town, the second a fuel station.
        // With five names and five kinds the remainder changes nothing yet; a sixth name would be
        // a town again.
        const auto& [key, value] = kKinds[i % std::size(kKinds)];
        // The points lie on one line of latitude, 0.012 degrees apart: 7.01, 7.022, 7.034, 7.046
        // and 7.058.
        points.push_back({names.osm[i], key, value, 46.02, 7.01 + 0.012 * static_cast<double>(i)});
    }
    MapBuildOptions options;
    options.label_options = names.mkgmap_options;
    auto built = build_test_map(std::string("named-") + std::string(coding_name(coding)),
                                make_named_osm(points), options);
    // A failed build is passed on as its error text, so a NamedMap exists only with a built map in
    // it.
    if (!built) return std::unexpected(built.error());
    return NamedMap{std::move(*built), std::move(names.stored)};
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> web_tile_at(double latitude, double longitude, int z) {
    const double n = std::ldexp(1.0, z);
    const double phi = latitude * std::numbers::pi / 180.0;
    return {
        static_cast<std::uint32_t>((longitude + 180.0) / 360.0 * n),
        static_cast<std::uint32_t>((1.0 - std::asinh(std::tan(phi)) / std::numbers::pi) / 2 * n)};
}

// Adds the same river, road, lake and hill to whatever points are given, so even an empty list
// yields a map with named features.
OsmData make_named_osm(const std::vector<NamedPoint>& points) {
    OsmWriter osm;
    for (const NamedPoint& point : points)
        osm.node(point.latitude, point.longitude, {{point.key, point.value}, {"name", point.name}});
    osm.way({{46.09, 7.0}, {46.092, 7.05}, {46.088, 7.1}, {46.09, 7.15}},
            {{"waterway", "river"}, {"name", std::string(kRiverName)}});
    osm.way({{46.0, 7.0}, {46.03, 7.04}, {46.08, 7.13}},
            {{"highway", "primary"}, {"name", "Hill Road"}});
    // The lake spans 7.099 to 7.111 in longitude, well east of the points that build_named_map()
    // places.
    osm.ring(46.012, 7.105, 0.006, {{"natural", "water"}, {"name", std::string(kLakeName)}});
    for (std::size_t k = 0; k < std::size(kHillRingHalfSides); ++k) {
        // The rings share one centre, and the height follows the index: the first is 100, the
        // second 200, and so on.
        osm.ring(kHillLatitude, kHillLongitude, kHillRingHalfSides[k],
                 {{"contour", "elevation"}, {"ele", std::to_string(100 * (k + 1))}});
    }
    osm.data.index();
    // osm.data is a member of a local, not a local itself, so without std::move the return would
    // copy all nodes and ways.
    return std::move(osm.data);
}

// Puts each label on its own square contour, 0.006 degrees wide with centres 0.01 apart, so
// neighbours keep a gap of 0.004. Labels are plain text and need not be numbers.
std::expected<TestMap, std::string> contour_label_test_map(const std::vector<std::string>& labels) {
    OsmWriter osm;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        osm.ring(46.5, 8.0 + 0.01 * static_cast<double>(i), 0.003,
                 {{"contour", "elevation"}, {"ele", labels[i]}});
    }
    osm.data.index();
    MapBuildOptions options;
    options.label_options = std::vector<std::string>{"--latin1", "--lower-case"};
    // The style's only line rule uses the ele text as the name of the contour, which is how the
    // given label reaches the map.
    options.style =
        MkgmapStyle{{{"version", "0\n"},
                     {"lines", "contour=elevation { name '${ele}' } [0x20 resolution 20]\n"}}};
    return build_test_map("contour-labels", std::move(osm.data), options);
}

const std::expected<NamedMap, std::string>& named_test_map(MapCoding coding) {
    // The first call builds all five maps, whichever coding is asked for, and later calls return
    // the stored results. A failed build stays in its slot as an error and is not retried. The
    // entries must follow the numeric order of MapCoding from 0, because the coding is used
    // directly as the index, without a bounds check.
    static const std::expected<NamedMap, std::string> maps[] = {
        build_named_map(MapCoding::SixBit), build_named_map(MapCoding::Latin1),
        build_named_map(MapCoding::CodePage1250), build_named_map(MapCoding::CodePage1251),
        build_named_map(MapCoding::Unicode)};
    return maps[static_cast<int>(coding)];
}

}  // namespace tarnwick::roads::testing
