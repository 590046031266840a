// An independent answer to "how long is the best way from here to there" for the test maps,
// worked out on the OpenStreetMap data a map was built from rather than on the map's own road
// network, so that routing on the map can be checked against it.
//
// The road network is the OSM road ways cut into segments between consecutive nodes. A segment's
// length is measured the way the maps code measures roads: both ends rounded to map units, then
// the equirectangular distance at the mean latitude of the two ends. The search is a Dijkstra
// over directed segments (not over nodes), so that a way may pass a node twice when a turn
// restriction asks for it. It honours:
// - one-way ways: oneway=yes/true/1 (drivable in node order) and oneway=-1/reverse (against it);
// - restriction relations with one from-way, one via-node and one to-way: no_* forbids the turn
//   from the from-way onto the to-way at the via node, only_* forbids every other way out of the
//   via node to traffic arriving on the from-way (the "restriction" key or
//   "restriction:motorcar"; via-way restrictions are ignored);
// - no turning back along the segment just driven, except at a node with fewer than two drivable
//   ways out (a dead end).
// Times use the speeds the map's routing gives to the road speed classes of test_style() below;
// for a map built with mkgmap's default style only the lengths are comparable.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "roads/tests/test_maps.hpp"

namespace tarnwick::roads::testing {

inline constexpr double kTruthMapUnit = 360.0 / 16777216.0;  // degrees
inline constexpr double kTruthMetresPerDegree = 111195.0;
// km/h of the road speed classes 0 to 7.
inline constexpr std::array<double, 8> kSpeedOfClass = {11, 32, 44, 64, 78, 91, 111, 128};

// Degrees to map units, halves away from zero, clamped to the signed 32-bit range, NaN to 0.
std::int32_t to_map_units(double degrees);

struct MapPoint {
    std::int32_t latitude = 0;
    std::int32_t longitude = 0;
    bool operator==(const MapPoint&) const = default;
};

// Metres between two positions in map units: equirectangular at the mean of the two latitudes
// (their sum halved by truncating integer division).
double truth_distance(MapPoint a, MapPoint b);

// One routable highway class of the test style.
struct StyleRoad {
    std::string_view highway;
    int garmin_type = 0;
    int road_class = 0;
    int road_speed = 0;  // the speed class, 0 to 7
    int resolution = 24;
};
// The highway classes the test style makes roads of, each with an explicit speed class.
const std::vector<StyleRoad>& test_style_roads();
// An mkgmap style whose lines are exactly test_style_roads() (other highways are left out), with
// mkgmap's default points and polygons. Pass it in MapBuildOptions::style.
MkgmapStyle test_style();
// The km/h of a way under the test style, or none when the style makes no road of it.
std::optional<double> test_style_speed(const OsmWay& way);
// The grid of routing_test_map(), made with test_style(), so that route times on the map can be
// compared with the truth's.
const std::expected<TestMap, std::string>& styled_routing_test_map();

// A position moved onto the nearest road segment.
struct TruthSnap {
    std::uint32_t segment = 0;  // internal index
    double fraction = 0;        // 0 at the segment's first node (in way order), 1 at its second
    std::int64_t way = 0;       // OSM id of the way the segment belongs to
    MapPoint point;             // the snapped position, rounded to map units
    double distance = 0;        // metres from the given position to `point`
};

struct TruthRoute {
    double length = 0;  // metres
    double time = 0;    // seconds at each road's speed
    // From the start to the end: the start position (a node's or a snap's), every OSM node
    // passed, the end position.
    std::vector<MapPoint> points;
    std::vector<std::int64_t> nodes;  // OSM nodes passed, in order (a node may come twice)
    std::vector<std::int64_t> ways;   // OSM ways driven, in order, each run of one way once
};

class RouteTruth {
  public:
    // speed: km/h of a way, none when the way is no road. Ways without a "highway" tag are never
    // roads.
    using Speed = std::function<std::optional<double>(const OsmWay&)>;
    explicit RouteTruth(const OsmData& osm, Speed speed = test_style_speed);

    // The best way between two OSM nodes of roads: by length when shortest, else by time. None
    // when a node is on no road or no way leads there.
    std::optional<TruthRoute> route(std::int64_t from_node, std::int64_t to_node,
                                    bool shortest) const;
    // The same between two snapped positions; the partial segments at both ends count.
    std::optional<TruthRoute> route(const TruthSnap& from, const TruthSnap& to,
                                    bool shortest) const;
    // Snaps both positions (degrees), then routes.
    std::optional<TruthRoute> route(double from_latitude, double from_longitude, double to_latitude,
                                    double to_longitude, bool shortest) const;

    // The nearest point of a segment of the largest connected road network, by the distance
    // in map units with longitudes scaled by the cosine of the given latitude (the first segment
    // found wins a tie). None when there are no roads.
    std::optional<TruthSnap> snap(double latitude, double longitude) const;

    std::size_t node_count() const { return positions_.size(); }
    std::size_t segment_count() const { return segments_.size(); }

  private:
    struct Segment {
        std::uint32_t from = 0;  // node indexes, in way order
        std::uint32_t to = 0;
        std::uint32_t way = 0;  // index into ways_
        double metres = 0;
        double seconds = 0;
        bool forward = false;   // drivable from `from` to `to`
        bool backward = false;  // drivable from `to` to `from`
    };
    struct Start {
        std::uint32_t edge;  // directed segment: segment * 2 + 1 forward, + 0 backward
        double fraction;     // of the segment driven
    };
    struct Finish {
        std::uint32_t edge;
        double fraction;
    };
    struct Restrictions {
        std::vector<std::uint32_t> no;    // ways
        std::vector<std::uint32_t> only;  // ways
    };

    std::optional<TruthRoute> search(const std::vector<Start>& starts,
                                     const std::vector<Finish>& finishes,
                                     std::optional<std::uint32_t> end_node,
                                     std::optional<std::pair<MapPoint, MapPoint>> ends,
                                     bool shortest) const;
    bool turn_allowed(std::uint32_t node, std::uint32_t in_edge, std::uint32_t out_edge) const;
    std::uint32_t head(std::uint32_t edge) const;
    std::uint32_t tail(std::uint32_t edge) const;

    std::vector<MapPoint> positions_;
    std::vector<std::int64_t> node_ids_;
    std::unordered_map<std::int64_t, std::uint32_t> node_index_;
    std::vector<std::int64_t> ways_;
    std::vector<Segment> segments_;
    std::vector<std::vector<std::uint32_t>> out_edges_;  // per node
    std::vector<bool> in_largest_network_;               // per segment
    // Keyed by via node * 2^32 + from way.
    std::unordered_map<std::uint64_t, Restrictions> restrictions_;
};

}  // namespace tarnwick::roads::testing
