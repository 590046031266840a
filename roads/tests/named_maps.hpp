// Test maps of named places, a river, a road, a lake and a hill of contour lines, built by mkgmap
// with each of its label codings, for the tests of labels, drawing and the place search.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "roads/tests/test_maps.hpp"

namespace tarnwick::roads::testing {

struct NamedPoint {
    std::string name;
    std::string key;    // the OSM tag that gives its kind, e.g. "place"
    std::string value;  // e.g. "town"
    double latitude = 0;
    double longitude = 0;
};

// The hill: square contour rings round its top, 100 m apart, the highest 400 m.
inline constexpr double kHillLatitude = 46.06;
inline constexpr double kHillLongitude = 7.06;
// Half the side of the ring of height 100 × (k + 1), in degrees, for k = 0 to 3.
inline constexpr double kHillRingHalfSides[] = {0.02, 0.015, 0.01, 0.005};

inline constexpr std::string_view kLakeName = "Lake Tarn";
inline constexpr std::string_view kRiverName = "Long River";

// The points given, a river and a road across the area, a lake, and the hill.
OsmData make_named_osm(const std::vector<NamedPoint>& points);

// The column and row of the web-map tile that holds a position at zoom z.
std::pair<std::uint32_t, std::uint32_t> web_tile_at(double latitude, double longitude, int z);

enum class MapCoding { SixBit, Latin1, CodePage1250, CodePage1251, Unicode };

struct NamedMap {
    TestMap map;
    // The point names as mkgmap stores them in this coding (six-bit: upper case, without accents).
    std::vector<std::string> stored_names;
};

// The points of every coding's map lie in a row; one in five is a town.
const std::expected<NamedMap, std::string>& named_test_map(MapCoding coding);

// Contour rings side by side along latitude 46.5 from longitude 8.0, 0.01 degrees apart, whose
// labels are the texts given as they are (no conversion to feet), in a map of Latin-1 labels.
std::expected<TestMap, std::string> contour_label_test_map(const std::vector<std::string>& labels);

}  // namespace tarnwick::roads::testing
