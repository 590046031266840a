/*
 * Turns OSM nodes, ways and restriction relations into a graph of directed road segments and
 * answers best-route and nearest-road queries on it. The constructor does all the building, and
 * the const queries afterwards only read its tables. A directed segment is a single number, twice
 * the segment's index plus one when driven in node order, which head and tail decode. Each route
 * overload comes down to edges to start on plus a goal node or edges to finish on; search runs
 * over these and asks turn_allowed at the nodes it passes. The test style supplies the speeds that
 * turn lengths into times.
 */
#include "roads/tests/route_truth.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <queue>

#include <fmt/format.h>

namespace tarnwick::roads::testing {

namespace {

// Stands for "no edge": the predecessor of an edge the route starts on, and the result of a search
// that has not reached its goal.
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

enum class Direction { both, forward, backward };

// Values are compared exactly; any other, such as "no", leaves the way open both ways.
Direction direction_of(const OsmWay& way) {
    const std::string oneway = way.tag("oneway");
    if (oneway == "yes" || oneway == "true" || oneway == "1") return Direction::forward;
    if (oneway == "-1" || oneway == "reverse") return Direction::backward;
    return Direction::both;
}

// The general key wins when a relation carries both. With neither, the result is empty and matches
// no prefix the constructor looks for.
std::string restriction_of(const OsmRelation& relation) {
    for (const char* key : {"restriction", "restriction:motorcar"}) {
        const auto found = relation.tags.find(key);
        if (found != relation.tags.end()) return found->second;
    }
    return {};
}

// Node in the high half, way in the low half: node 2 and way 3 give 2 * 4294967296 + 3 =
// 8589934595. The cast must come before the shift, since shifting a 32-bit value by 32 is
// undefined.
std::uint64_t restriction_key(std::uint32_t node, std::uint32_t way) {
    return (static_cast<std::uint64_t>(node) << 32) | way;
}

std::int32_t round_to_int32(double value) {
    const double rounded = std::round(value);
    // Has to come before the clamp, which does not replace a NaN, and converting a NaN to an
    // integer is undefined. Infinities need no such case, as the clamp brings them into range.
    if (std::isnan(rounded)) return 0;
    return static_cast<std::int32_t>(std::clamp(rounded, -2147483648.0, 2147483647.0));
}

}  // namespace

std::int32_t to_map_units(double degrees) {
    return round_to_int32(degrees / kTruthMapUnit);
}

double truth_distance(MapPoint a, MapPoint b) {
    // Summed in 64 bits because two 32-bit latitudes can overflow 32. The halving is an integer
    // one: 5 and 8 give 6, not 6.5.
    const double mean = static_cast<double>(
        (static_cast<std::int64_t>(a.latitude) + static_cast<std::int64_t>(b.latitude)) / 2);
    const double phi = mean * kTruthMapUnit * std::numbers::pi / 180.0;
    const double dlat = static_cast<double>(b.latitude) - a.latitude;
    const double dlon = (static_cast<double>(b.longitude) - a.longitude) * std::cos(phi);
    // The root is still in map units; one unit of latitude is about 2.386 m, so 466 units come to
    // about 1112 m.
    return std::sqrt(dlat * dlat + dlon * dlon) * kTruthMapUnit * kTruthMetresPerDegree;
}

// Both the style text and the speed lookup read this one table, so a changed speed class reaches
// the map and the expected times together.
const std::vector<StyleRoad>& test_style_roads() {
    static const std::vector<StyleRoad> roads = {
        {"motorway", 0x01, 4, 7, 18},    {"trunk", 0x02, 4, 6, 18},
        {"primary", 0x03, 3, 5, 20},     {"secondary", 0x04, 2, 4, 20},
        {"tertiary", 0x05, 1, 3, 22},    {"unclassified", 0x06, 0, 2, 22},
        {"residential", 0x06, 0, 2, 22}, {"living_street", 0x06, 0, 1, 22},
        {"service", 0x07, 0, 1, 24},     {"track", 0x0a, 0, 0, 24},
    };
    return roads;
}

MkgmapStyle test_style() {
    std::string lines = "# Every road with an explicit speed class, nothing derived from tags.\n";
    for (const auto& road : test_style_roads()) {
        // The width of four includes the 0x, so type 3 is written as 0x03. A test searches the
        // built map's style for exactly this form.
        lines += fmt::format("highway={} [{:#04x} road_class={} road_speed={} resolution {}]\n",
                             road.highway, road.garmin_type, road.road_class, road.road_speed,
                             road.resolution);
    }
    MkgmapStyle style;
    style.files["version"] = "1\n\n";
    style.files["options"] = "levels = 0:24, 1:22, 2:20\n";
    style.files["lines"] = std::move(lines);
    style.files["points"] = "include \"points\" from default;\n";
    style.files["polygons"] = "include \"polygons\" from default;\n";
    return style;
}

// For example, residential has speed class 2 and so gives 44 km/h. A table row with a class
// outside 0 to 7 would make the lookup throw.
std::optional<double> test_style_speed(const OsmWay& way) {
    const std::string highway = way.tag("highway");
    for (const auto& road : test_style_roads()) {
        if (road.highway == highway)
            return kSpeedOfClass.at(static_cast<std::size_t>(road.road_speed));
    }
    return std::nullopt;
}

const std::expected<TestMap, std::string>& styled_routing_test_map() {
    // Built on the first call and kept for the rest of the process; an error is kept too, so later
    // callers get the same error rather than a new attempt.
    static const auto map = [] {
        MapBuildOptions options;
        options.style = test_style();
        return build_test_map("routing-styled", make_grid({.rows = 42, .columns = 42}), options);
    }();
    return map;
}

// The order of the steps matters: segments give nodes and ways their indexes, and the outgoing
// edges, the restrictions and the network sizes are then worked out from those.
RouteTruth::RouteTruth(const OsmData& osm, Speed speed) {
    std::unordered_map<std::int64_t, std::size_t> node_at;
    for (std::size_t i = 0; i < osm.nodes.size(); ++i)
        node_at[osm.nodes[i].id] = i;
    // Gives a node its index the first time a road way names it, so nodes on no road have none and
    // routes from them fail. The position, id and index tables must grow together here. An id
    // absent from the data gives none.
    const auto node_of = [&](std::int64_t id) -> std::optional<std::uint32_t> {
        if (const auto known = node_index_.find(id); known != node_index_.end())
            return known->second;
        const auto found = node_at.find(id);
        if (found == node_at.end()) return std::nullopt;
        const OsmNode& node = osm.nodes[found->second];
        const auto index = static_cast<std::uint32_t>(positions_.size());
        positions_.push_back({to_map_units(node.latitude), to_map_units(node.longitude)});
        node_ids_.push_back(id);
        node_index_.emplace(id, index);
        return index;
    };

    std::unordered_map<std::int64_t, std::uint32_t> way_index;
    for (const auto& way : osm.ways) {
        if (!way.is_road()) continue;
        const std::optional<double> kmh = speed(way);
        // Zero would make the time infinite and a negative speed would make it negative, while the
        // search relies on costs that never go down along a route.
        if (!kmh || *kmh <= 0) continue;
        const auto index = static_cast<std::uint32_t>(ways_.size());
        ways_.push_back(way.id);
        way_index.emplace(way.id, index);
        const Direction direction = direction_of(way);
        for (std::size_t i = 0; i + 1 < way.nodes.size(); ++i) {
            const auto a = node_of(way.nodes[i]);
            const auto b = node_of(way.nodes[i + 1]);
            // A node absent from the data drops the pieces on both sides of it instead of bridging
            // the gap. A node repeated in a row would give a piece from a node to itself.
            if (!a || !b || *a == *b) continue;
            Segment segment;
            segment.from = *a;
            segment.to = *b;
            segment.way = index;
            segment.metres = truth_distance(positions_[*a], positions_[*b]);
            // Dividing by 3.6 turns km/h into m/s: at 44 km/h, 100 m take about 8.2 s.
            segment.seconds = segment.metres / (*kmh / 3.6);
            segment.forward = direction != Direction::backward;
            segment.backward = direction != Direction::forward;
            segments_.push_back(segment);
        }
    }

    // Sized only now, when no more nodes can be added.
    out_edges_.assign(positions_.size(), {});
    for (std::uint32_t s = 0; s < segments_.size(); ++s) {
        const Segment& segment = segments_[s];
        // Each edge is listed at the node it leaves: segment 5 open both ways puts edge 11 at its
        // first node and edge 10 at its second.
        if (segment.forward) out_edges_[segment.from].push_back(s * 2 + 1);
        if (segment.backward) out_edges_[segment.to].push_back(s * 2);
    }

    for (const auto& relation : osm.relations) {
        const std::string kind = restriction_of(relation);
        const bool only = kind.starts_with("only_");
        if (!only && !kind.starts_with("no_")) continue;
        std::vector<std::int64_t> from, via, to;
        bool via_way = false;
        for (const auto& member : relation.members) {
            if (member.role == "from" && member.type == "way") from.push_back(member.ref);
            if (member.role == "via" && member.type == "node") via.push_back(member.ref);
            if (member.role == "via" && member.type != "node") via_way = true;
            if (member.role == "to" && member.type == "way") to.push_back(member.ref);
        }
        // A relation with several ways in one role is skipped whole, not split into pairs.
        if (via_way || from.size() != 1 || via.size() != 1 || to.size() != 1) continue;
        const auto via_node = node_index_.find(via[0]);
        const auto from_way = way_index.find(from[0]);
        const auto to_way = way_index.find(to[0]);
        if (via_node == node_index_.end() || from_way == way_index.end() ||
            to_way == way_index.end()) {
            continue;
        }
        // Relations sharing a via node and from-way add to one entry, so their lists are applied
        // together.
        Restrictions& entry = restrictions_[restriction_key(via_node->second, from_way->second)];
        (only ? entry.only : entry.no).push_back(to_way->second);
    }

    // The largest network, by nodes, over segments taken both ways.
    std::vector<std::uint32_t> parent(positions_.size());
    // Union-find: every node starts as its own root, and each segment then joins the networks of
    // its two ends.
    std::iota(parent.begin(), parent.end(), 0u);
    const auto find = [&parent](std::uint32_t x) {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    };
    for (const auto& segment : segments_)
        parent[find(segment.from)] = find(segment.to);
    std::vector<std::uint32_t> size(positions_.size(), 0);
    for (std::uint32_t n = 0; n < positions_.size(); ++n)
        ++size[find(n)];
    // Only roots have a count above zero, so the maximum falls on a root. Of equally large
    // networks the one whose root has the lowest index wins.
    const auto largest =
        static_cast<std::uint32_t>(std::max_element(size.begin(), size.end()) - size.begin());
    in_largest_network_.resize(segments_.size());
    // Both ends of a segment share a root, so checking one is enough. Only snap reads this flag;
    // routing between nodes works in the smaller networks too.
    for (std::size_t s = 0; s < segments_.size(); ++s)
        in_largest_network_[s] = !size.empty() && find(segments_[s].from) == find(largest);
}

// An odd edge runs in node order: edge 11 is segment 5 driven towards its second node, edge 10 the
// same segment towards its first.
std::uint32_t RouteTruth::head(std::uint32_t edge) const {
    const Segment& segment = segments_[edge / 2];
    return edge % 2 ? segment.to : segment.from;
}

std::uint32_t RouteTruth::tail(std::uint32_t edge) const {
    const Segment& segment = segments_[edge / 2];
    return edge % 2 ? segment.from : segment.to;
}

// Expects in_edge to end at the node and out_edge to leave it; neither is checked.
bool RouteTruth::turn_allowed(std::uint32_t node, std::uint32_t in_edge,
                              std::uint32_t out_edge) const {
    // Same segment, other direction: a turn back. It is decided here by the number of ways out
    // alone, before any restriction is looked up.
    if (in_edge / 2 == out_edge / 2 && in_edge != out_edge) return out_edges_[node].size() < 2;
    const auto found = restrictions_.find(restriction_key(node, segments_[in_edge / 2].way));
    if (found == restrictions_.end()) return true;
    const std::uint32_t out_way = segments_[out_edge / 2].way;
    const auto& [no, only] = found->second;
    // With several mandatory ways, any one of them will do, but a way listed as forbidden is still
    // refused below.
    if (!only.empty() && std::find(only.begin(), only.end(), out_way) == only.end()) return false;
    return std::find(no.begin(), no.end(), out_way) == no.end();
}

std::optional<TruthRoute> RouteTruth::route(std::int64_t from_node, std::int64_t to_node,
                                            bool shortest) const {
    const auto from = node_index_.find(from_node);
    const auto to = node_index_.find(to_node);
    if (from == node_index_.end() || to == node_index_.end()) return std::nullopt;
    // Without this case the search would have to leave the node and come back to it.
    if (from->second == to->second) {
        TruthRoute route;
        route.points = {positions_[from->second]};
        route.nodes = {from_node};
        return route;
    }
    std::vector<Start> starts;
    // No turn check applies to these edges, since nothing was driven before them.
    for (const std::uint32_t edge : out_edges_[from->second])
        starts.push_back({edge, 1.0});
    return search(starts, {}, to->second, std::nullopt, shortest);
}

std::optional<TruthRoute> RouteTruth::route(const TruthSnap& from, const TruthSnap& to,
                                            bool shortest) const {
    // A snap's segment index has meaning only in the truth that made it.
    if (from.segment >= segments_.size() || to.segment >= segments_.size()) return std::nullopt;
    const Segment& start = segments_[from.segment];
    const Segment& end = segments_[to.segment];
    std::vector<Start> starts;
    // At fraction 0.25, driving forward leaves 0.75 of the segment to cover and driving backward
    // 0.25. The finishes below are the mirror image, counting the part from the entered end to the
    // snap.
    if (start.forward) starts.push_back({from.segment * 2 + 1, 1.0 - from.fraction});
    if (start.backward) starts.push_back({from.segment * 2, from.fraction});
    std::vector<Finish> finishes;
    if (end.forward) finishes.push_back({to.segment * 2 + 1, to.fraction});
    if (end.backward) finishes.push_back({to.segment * 2, 1.0 - to.fraction});

    // The search drives each start edge to its end before anything else, so it cannot find the
    // piece between two snaps on one segment. That piece is worked out here, if the segment is
    // open in the needed direction.
    std::optional<TruthRoute> direct;
    if (from.segment == to.segment && ((to.fraction >= from.fraction && start.forward) ||
                                       (to.fraction <= from.fraction && start.backward))) {
        const double part = std::abs(to.fraction - from.fraction);
        direct.emplace();
        direct->length = part * start.metres;
        direct->time = part * start.seconds;
        direct->points = {from.point};
        if (!(to.point == from.point)) direct->points.push_back(to.point);
        direct->ways = {from.way};
    }
    // Run even when a direct piece exists, because a way round over faster roads can take less
    // time. Ties go to the direct piece.
    auto found = search(starts, finishes, std::nullopt, std::pair{from.point, to.point}, shortest);
    if (!direct) return found;
    if (!found) return direct;
    const bool direct_better =
        shortest ? direct->length <= found->length : direct->time <= found->time;
    return direct_better ? direct : found;
}

std::optional<TruthRoute> RouteTruth::route(double from_latitude, double from_longitude,
                                            double to_latitude, double to_longitude,
                                            bool shortest) const {
    const auto from = snap(from_latitude, from_longitude);
    const auto to = snap(to_latitude, to_longitude);
    if (!from || !to) return std::nullopt;
    return route(*from, *to, shortest);
}

std::optional<TruthSnap> RouteTruth::snap(double latitude, double longitude) const {
    const MapPoint point{to_map_units(latitude), to_map_units(longitude)};
    // Shrinks east-west differences to the scale of north-south ones, so that the nearest point is
    // sought in a locally true plane with the given position as origin.
    const double scale = std::cos(point.latitude * kTruthMapUnit * std::numbers::pi / 180.0);
    std::optional<TruthSnap> best;
    double best_distance = 0;
    for (std::uint32_t s = 0; s < segments_.size(); ++s) {
        if (!in_largest_network_[s]) continue;
        const MapPoint p0 = positions_[segments_[s].from];
        const MapPoint p1 = positions_[segments_[s].to];
        const double ay = static_cast<double>(p0.latitude) - point.latitude;
        const double ax = (static_cast<double>(p0.longitude) - point.longitude) * scale;
        const double dy = static_cast<double>(p1.latitude) - p0.latitude;
        const double dx = (static_cast<double>(p1.longitude) - p0.longitude) * scale;
        const double dd = dx * dx + dy * dy;
        // Where the perpendicular from the position meets the segment, held between its ends. With
        // ax = -30, ay = 10, dx = 40 and dy = 0, t is 1200 / 1600 = 0.75 and the distance 10. Two
        // nodes rounded to the same position give dd = 0 and t = 0.
        const double t = dd > 0 ? std::clamp(-(ax * dx + ay * dy) / dd, 0.0, 1.0) : 0.0;
        const double distance = std::hypot(ay + t * dy, ax + t * dx);
        if (best && distance >= best_distance) continue;
        best_distance = distance;
        TruthSnap snap;
        snap.segment = s;
        snap.fraction = t;
        snap.way = ways_[segments_[s].way];
        snap.point = {
            round_to_int32(p0.latitude + (static_cast<double>(p1.latitude) - p0.latitude) * t),
            round_to_int32(p0.longitude + (static_cast<double>(p1.longitude) - p0.longitude) * t)};
        snap.distance = distance * kTruthMapUnit * kTruthMetresPerDegree;
        best = snap;
    }
    return best;
}

// Callers pass either an end node or finishes with the two end positions. Costs are metres or
// seconds, but both sums are carried along so the route can report each.
std::optional<TruthRoute> RouteTruth::search(const std::vector<Start>& starts,
                                             const std::vector<Finish>& finishes,
                                             std::optional<std::uint32_t> end_node,
                                             std::optional<std::pair<MapPoint, MapPoint>> ends,
                                             bool shortest) const {
    // One per directed edge, holding the best known way to the end of that edge, the edge
    // included.
    struct Record {
        double cost = std::numeric_limits<double>::infinity();
        double metres = 0;
        double seconds = 0;
        std::uint32_t previous = kNone;
        bool done = false;
    };
    std::vector<Record> records(segments_.size() * 2);
    using Entry = std::pair<double, std::uint32_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    const auto cost_of = [shortest](const Segment& segment, double fraction) {
        return (shortest ? segment.metres : segment.seconds) * fraction;
    };

    for (const Start& start : starts) {
        const Segment& segment = segments_[start.edge / 2];
        Record& record = records[start.edge];
        const double cost = cost_of(segment, start.fraction);
        if (cost >= record.cost) continue;
        record = {cost, segment.metres * start.fraction, segment.seconds * start.fraction, kNone};
        queue.push({cost, start.edge});
    }

    std::uint32_t last = kNone;
    std::optional<Finish> best_finish;
    double best_cost = std::numeric_limits<double>::infinity();
    while (!queue.empty()) {
        const auto [cost, edge] = queue.top();
        queue.pop();
        // Entries come out cheapest first and costs only grow, so nothing left can beat the finish
        // already found.
        if (cost >= best_cost) break;
        Record& record = records[edge];
        // An edge that gets cheaper is queued again instead of being moved, so its older, dearer
        // entries turn up here and are dropped.
        if (record.done || cost > record.cost) continue;
        record.done = true;
        const std::uint32_t node = head(edge);
        // The first edge taken out that ends at the goal is the cheapest one to do so.
        if (end_node && node == *end_node) {
            last = edge;
            best_cost = cost;
            break;
        }
        for (const Finish& finish : finishes) {
            if (tail(finish.edge) != node || !turn_allowed(node, edge, finish.edge)) continue;
            // A finish does not end the search at once: with one found at 50 + 30 = 80, an edge
            // taken out later at 60 can still finish at 60 + 10 = 70.
            const double total = cost + cost_of(segments_[finish.edge / 2], finish.fraction);
            if (total < best_cost) {
                best_cost = total;
                best_finish = finish;
                last = edge;
            }
        }
        for (const std::uint32_t next : out_edges_[node]) {
            if (!turn_allowed(node, edge, next)) continue;
            const Segment& segment = segments_[next / 2];
            const double next_cost = cost + cost_of(segment, 1.0);
            Record& next_record = records[next];
            // Compared per edge and not per node, so a node can be passed again over another edge
            // when a restriction forces a detour.
            if (next_cost >= next_record.cost) continue;
            const Record& here = records[edge];
            next_record.cost = next_cost;
            next_record.metres = here.metres + segment.metres;
            next_record.seconds = here.seconds + segment.seconds;
            next_record.previous = edge;
            queue.push({next_cost, next});
        }
    }
    if (last == kNone) return std::nullopt;

    std::vector<std::uint32_t> edges;
    // Walks back from the last edge to a start edge, whose predecessor is kNone; the reversal then
    // gives driving order.
    for (std::uint32_t at = last; at != kNone; at = records[at].previous)
        edges.push_back(at);
    std::reverse(edges.begin(), edges.end());

    TruthRoute route;
    route.length = records[last].metres;
    route.time = records[last].seconds;
    // Skips a point equal to the one before, so a snap lying exactly on a node is not listed
    // twice.
    const auto add_point = [&route](MapPoint point) {
        if (route.points.empty() || !(route.points.back() == point)) route.points.push_back(point);
    };
    const auto add_way = [&route, this](std::uint32_t edge) {
        const std::int64_t way = ways_[segments_[edge / 2].way];
        if (route.ways.empty() || route.ways.back() != way) route.ways.push_back(way);
    };
    if (ends) {
        // A snapped start is a position and not a node, so the node list then begins with the end
        // of the first edge.
        add_point(ends->first);
    } else {
        add_point(positions_[tail(edges.front())]);
        route.nodes.push_back(node_ids_[tail(edges.front())]);
    }
    for (const std::uint32_t edge : edges) {
        add_way(edge);
        add_point(positions_[head(edge)]);
        route.nodes.push_back(node_ids_[head(edge)]);
    }
    // The sums so far stop at the end of the last full edge; the part of the finishing segment up
    // to the snap is added here. It ends between nodes, so no node is added.
    if (best_finish) {
        const Segment& segment = segments_[best_finish->edge / 2];
        route.length += segment.metres * best_finish->fraction;
        route.time += segment.seconds * best_finish->fraction;
        add_way(best_finish->edge);
    }
    if (ends) add_point(ends->second);
    return route;
}

}  // namespace tarnwick::roads::testing
