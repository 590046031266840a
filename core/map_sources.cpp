/*
 * Answers which map publishers cover a position or a line, from a table built at compile time. A
 * position is tested against the latitude and longitude boxes of each entry, and the hits are
 * sorted; a line is answered by asking for three of its positions and merging the lists. The
 * pointers handed out lead into the table, so they stay valid for the whole run and must not be
 * freed.
 */
#include "core/map_sources.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>

namespace tarnwick::core {

namespace {

// The numbers are south, north, west, east in degrees, in the member order of MapRegion. Swapping
// two of them still compiles, but can leave a box that holds nothing.
constexpr std::array<MapRegion, 1> africa{{{"Africa", -35.5, 37.6, -18.5, 52.0}}};
constexpr std::array<MapRegion, 1> southern_cone{
    {{"Argentina, Chile, Uruguay, Paraguay", -56.0, -19.2, -76.0, -53.0}}};
constexpr std::array<MapRegion, 1> bolivia{{{"Bolivia", -22.95, -9.6, -69.7, -57.4}}};
constexpr std::array<MapRegion, 1> brazil{{{"Brazil", -33.8, 5.3, -74.0, -34.7}}};
constexpr std::array<MapRegion, 1> central_america{{{"Central America", 7.0, 18.6, -92.5, -77.0}}};
// A position in Europe lies in both boxes and is ranked by the smaller: 37.5 by 70 degrees is
// 2625, against 64800 for the world.
constexpr std::array<MapRegion, 2> europe_and_world{
    {{"Europe", 34.0, 71.5, -25.0, 45.0}, {"the world", -90.0, 90.0, -180.0, 180.0}}};
constexpr std::array<MapRegion, 1> world{{{"the world", -90.0, 90.0, -180.0, 180.0}}};
constexpr std::array<MapRegion, 1> australia{
    {{"Australia and New Zealand", -47.5, -9.0, 112.0, 179.0}}};

// The entries hold spans over the arrays above, which therefore need static storage. The two flags
// at the end are free, then routable. The order of the entries breaks ties in the sorting.
constexpr std::array<MapSource, 10> catalogue{{
    {"Tracks4Africa", africa, ".gmapi (Mac) or .img", "https://tracks4africa.co.za",
     "the overlander's map of Africa: gravel, 4x4 tracks, camps and border posts", false, true},
    {"Proyecto Mapear", southern_cone, "Windows installer", "https://www.proyectomapear.com.ar",
     "routable, street level in towns; only a Windows installer, run it on a PC and drop the .img "
     "it writes",
     true, true},
    {"RutaBo", bolivia, ".img", "https://www.rutabo.com",
     "paid, rated the most detailed for Bolivia (format not checked)", false, true},
    {"Tracksource", brazil, ".img", "https://tracksource.org.br", "routable map of Brazil", true,
     true},
    {"CenRut", central_america, ".img (for a donation)", "https://www.cenrut.org",
     "routable map of Central America, downloads after a donation", false, true},
    {"Freizeitkarte", europe_and_world, ".img or Mac .gmap", "https://www.freizeitkarte-osm.de",
     "OpenStreetMap, routable, small tracks included", true, true},
    {"OpenTopoMap", world, ".img or Mac .gmap", "https://garmin.opentopomap.org",
     "OpenStreetMap with contours, routable", true, true},
    {"OpenMTBMap", world, "Mac .gmap or .img (members)", "https://openmtbmap.org",
     "OpenStreetMap tuned for tracks and trails, routable", true, true},
    {"Velomap", europe_and_world, ".img or Mac .gmap", "https://www.velomap.org",
     "OpenStreetMap, routable", true, true},
    {"Hema", australia, "Garmin microSD card (picture map)", "https://www.hemamaps.com",
     "the Australian 4WD map, but a picture map: a DriveSmart cannot route on it. Use an "
     "OpenStreetMap map there",
     false, false},
}};

}  // namespace

std::span<const MapSource> map_source_catalogue() {
    return catalogue;
}

// For latitude -16.5, longitude -68.15 the answer starts with RutaBo (13.35 by 12.3 degrees, about
// 164), then Tracksource (about 1537), then the four entries that cover the world.
std::vector<const MapSource*> map_sources_near(double lat, double lon) {
    struct Hit {
        const MapSource* source;
        double size;
        std::size_t order;
    };
    std::vector<Hit> hits;
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        std::optional<double> smallest;
        for (const MapRegion& region : catalogue[i].regions) {
            // Edges count as inside. A position that is not a number fails the comparisons and so
            // matches nothing.
            const bool holds = region.south <= lat && lat <= region.north && region.west <= lon &&
                               lon <= region.east;
            if (!holds) continue;
            const double area = (region.north - region.south) * (region.east - region.west);
            if (!smallest || area < *smallest) smallest = area;
        }
        if (smallest) hits.push_back({&catalogue[i], *smallest, i});
    }
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        // Routable is negated because false sorts before true. The position in the table differs
        // for each hit, so no two are equal and the unstable sort still gives one fixed order.
        return std::tuple(!a.source->routable, a.size, a.order) <
               std::tuple(!b.source->routable, b.size, b.order);
    });
    std::vector<const MapSource*> sources;
    sources.reserve(hits.size());
    for (const Hit& hit : hits)
        sources.push_back(hit.source);
    return sources;
}

std::vector<const MapSource*> map_sources_along_line(std::span<const Position> line) {
    std::vector<const MapSource*> sources;
    if (line.empty()) return sources;
    // With two positions the middle is index 1, the last one again; with one, the same place is
    // asked three times. The name check below drops the repeats.
    const std::array<Position, 3> looked_at{line[line.size() / 2], line.front(), line.back()};
    for (const Position& at : looked_at) {
        for (const MapSource* source : map_sources_near(at.lat, at.lon)) {
            const bool named = std::any_of(sources.begin(), sources.end(), [&](const MapSource* s) {
                return s->name == source->name;
            });
            if (!named) sources.push_back(source);
        }
    }
    return sources;
}

}  // namespace tarnwick::core
