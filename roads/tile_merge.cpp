#include "roads/tile_merge.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include <fmt/format.h>

#include "roads/flat_table.hpp"
#include "roads/log.hpp"

namespace tarnwick::roads {
namespace {

using detail::append_road_line;
using detail::ArcOnLine;
using detail::FlatTable;
using detail::LinePoints;
using detail::mix;
using detail::nearest_line_points;
using detail::pack;
using detail::position_key;
using detail::tile_line_key;

constexpr std::uint64_t most_arc_distance = 8;

std::uint64_t coordinate_distance(std::int32_t a, std::int32_t b) {
    const std::int64_t difference = std::int64_t{a} - std::int64_t{b};
    return static_cast<std::uint64_t>(difference < 0 ? -difference : difference);
}

std::uint64_t chebyshev(MapPoint a, MapPoint b) {
    return std::max(coordinate_distance(a.first, b.first), coordinate_distance(a.second, b.second));
}

std::uint32_t index_distance(std::uint32_t a, std::uint32_t b) {
    return a > b ? a - b : b - a;
}

}  // namespace

LinePoints detail::nearest_line_points(std::span<const MapPoint> line, MapPoint position) {
    LinePoints found;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == position) found.indices.push_back(static_cast<std::uint32_t>(i));
    }
    if (!found.indices.empty() || line.empty()) return found;
    std::size_t best = 0;
    std::uint64_t best_distance = chebyshev(line[0], position);
    for (std::size_t i = 1; i < line.size(); ++i) {
        const std::uint64_t distance = chebyshev(line[i], position);
        if (distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    found.indices.push_back(static_cast<std::uint32_t>(best));
    found.distance = best_distance;
    return found;
}

namespace {

// Every pair of candidates in order, the first index outer, keeping the first good pair with the
// smallest index difference, else the first pair with the smallest difference. Both candidate
// lists are ascending, so for each first index the best second one is found by a binary search
// instead of trying them all (a line may hold thousands of points at one position).
ArcOnLine match_candidates(const LinePoints& a_candidates, const LinePoints& b_candidates,
                           bool forward) {
    const auto& bs = b_candidates.indices;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> good;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> any;
    for (const std::uint32_t a : a_candidates.indices) {
        const auto above = std::upper_bound(bs.begin(), bs.end(), a);
        const auto at_or_above = std::lower_bound(bs.begin(), bs.end(), a);
        std::optional<std::uint32_t> good_b;
        if (forward && above != bs.end()) good_b = *above;
        if (!forward && at_or_above != bs.begin()) good_b = *(at_or_above - 1);
        if (good_b &&
            (!good || index_distance(a, *good_b) < index_distance(good->first, good->second))) {
            good = {{a, *good_b}};
        }
        // The nearest second index, the smaller one first on a tie.
        std::optional<std::uint32_t> near_b;
        if (at_or_above != bs.begin()) near_b = *(at_or_above - 1);
        if (at_or_above != bs.end() &&
            (!near_b || index_distance(a, *at_or_above) < index_distance(a, *near_b))) {
            near_b = *at_or_above;
        }
        if (!any || index_distance(a, *near_b) < index_distance(any->first, any->second)) {
            any = {{a, *near_b}};
        }
    }
    const auto [i, j] = good ? *good : *any;
    return ArcOnLine{i, j, std::max(a_candidates.distance, b_candidates.distance)};
}

}  // namespace

std::optional<ArcOnLine> detail::match_arc_to_line(std::span<const MapPoint> line, MapPoint from,
                                                   MapPoint to, bool forward) {
    if (line.empty()) return std::nullopt;
    return match_candidates(nearest_line_points(line, from), nearest_line_points(line, to),
                            forward);
}

std::optional<std::vector<MapPoint>> detail::assemble_road_line(const NetRoad& road,
                                                                const detail::TileLines& lines,
                                                                std::size_t most_points) {
    std::vector<MapPoint> points;
    const auto find_line = [&lines](std::uint32_t key) -> const RgnLine* {
        const auto found = lines.find(key);
        return found == lines.end() ? nullptr : found->second;
    };
    if (!append_road_line(road, find_line, points, most_points)) return std::nullopt;
    return points;
}

namespace {

struct PieceKey {
    std::uint32_t net_offset = 0;
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    bool operator==(const PieceKey&) const = default;
};

struct PieceKeyHash {
    std::size_t operator()(const PieceKey& key) const {
        return static_cast<std::size_t>(mix(pack(key.net_offset, key.low) ^ mix(key.high)));
    }
};

struct ArcKey {
    std::uint32_t from = 0;
    std::uint32_t road_and_direction = 0;
    std::uint32_t target = 0;
    bool operator==(const ArcKey&) const = default;
};

struct ArcKeyHash {
    std::size_t operator()(const ArcKey& key) const {
        return static_cast<std::size_t>(
            mix(pack(key.from, key.road_and_direction) ^ mix(key.target)));
    }
};

struct RoadClassChoice {
    bool one_way = false;
    std::uint8_t speed_class = 1;
    std::uint8_t flags = 0;
};

RoadClassChoice road_class_of(const RoutingTile& tile, std::uint32_t net_offset) {
    if (const auto found = tile.nod->road_classes.find(net_offset);
        found != tile.nod->road_classes.end()) {
        return {found->second.one_way != 0,
                static_cast<std::uint8_t>(found->second.speed_class & 7), found->second.access};
    }
    if (const auto found = tile.roads.find(net_offset); found != tile.roads.end()) {
        const NetRoad& road = found->second;
        const std::uint8_t speed_class =
            road.nod2_road_byte ? static_cast<std::uint8_t>((*road.nod2_road_byte >> 1) & 7) : 1;
        return {(road.flags & 0x02) != 0, speed_class, 0};
    }
    return {};
}

// A road line of the tile, assembled on first use; its points enter the graph when the first
// road is cut from it. Its points and what is known about them lie in the merger's pools, from
// `first` on.
struct CachedLine {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    // The line's stretch of the position table: a power of two of slots.
    std::uint32_t first_slot = 0;
    std::uint32_t slot_mask = 0;
    std::uint32_t stored_at = kNone;
    bool node_skips_made = false;
    std::optional<RoadClassChoice> road_class;
};

// Where an arc's line and its two nodes' points were found.
struct ArcSpot {
    std::uint32_t line = kNone;
    std::uint32_t from_at = kNone;  // the first point at the node, by index on the line
    std::uint32_t to_at = kNone;
};

class TileMerger {
  public:
    static constexpr std::size_t slots_ahead = 16;
    static constexpr std::size_t nodes_ahead = 8;

    TileMerger(RoadGraph& graph, const RoutingTile& tile)
        : graph_(graph),
          tile_(tile),
          network_(*tile.nod),
          first_road_(static_cast<std::uint32_t>(graph.roads().size())),
          lines_(tile.lines.size()),
          line_index_(tile.roads.size()) {}

    void merge() {
        index_lines();
        graph_node_.reserve(network_.nodes.size());
        const std::vector<NodNode>& nodes = network_.nodes;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            // Each lookup lands somewhere at random in the node index: the next ones are asked
            // for ahead.
            if (i + slots_ahead < nodes.size()) {
                detail::GraphAhead::node_slot(
                    graph_, {nodes[i + slots_ahead].latitude, nodes[i + slots_ahead].longitude});
            }
            if (i + nodes_ahead < nodes.size()) {
                detail::GraphAhead::slot_node(
                    graph_, {nodes[i + nodes_ahead].latitude, nodes[i + nodes_ahead].longitude});
            }
            const NodNode& node = nodes[i];
            const std::uint32_t id = graph_.node_id_at({node.latitude, node.longitude});
            graph_node_.push_back(id);
            if (node.boundary) graph_.mark_border_node(id);
        }
        // Every line's points at the nodes of its arcs are marked before any arc is placed, so
        // that a road cut from a line knows all the tile's junctions along it.
        spots_.resize(network_.arcs.size());
        last_marks_.resize(network_.nodes.size());
        // A node's arcs follow one another, mostly several on one road.
        std::uint32_t last_road = kNone;
        std::uint32_t last_line = kNone;
        for (std::size_t k = 0; k < network_.arcs.size(); ++k) {
            const NodArc& arc = network_.arcs[k];
            if (arc.from >= graph_node_.size() || arc.to >= graph_node_.size()) continue;
            ArcSpot& spot = spots_[k];
            if (arc.road != last_road) {
                last_road = arc.road;
                last_line = line_of(arc.road);
            }
            spot.line = last_line;
            if (spot.line == kNone) continue;
            spot.from_at = marked_point(spot.line, arc.from);
            spot.to_at = marked_point(spot.line, arc.to);
        }
        for (std::size_t k = 0; k < network_.arcs.size(); ++k)
            place_arc(network_.arcs[k], spots_[k]);
        for (const NodRestriction& restriction : network_.restrictions)
            place_restriction(restriction);
    }

  private:
    void index_lines() {
        std::uint64_t line_points = 0;
        for (std::uint32_t i = 0; i < tile_.lines.size(); ++i) {
            const RgnLine& line = tile_.lines[i];
            if (!line.net) continue;
            const std::uint32_t before =
                lines_.assign(tile_line_key(line.subdivision, line.index), i, kNone);
            if (before != kNone) line_points -= tile_.lines[before].points.size();
            line_points += line.points.size();
        }
        // In a sound tile every line belongs to one road, so the roads' lines together hold no
        // more points than the lines; damaged NET records naming the same lines over and over
        // could otherwise ask for far more.
        line_points_left_ = 2 * line_points + 16;
    }

    MapPoint position_of(std::uint32_t tile_node) const {
        const NodNode& node = network_.nodes[tile_node];
        return {node.latitude, node.longitude};
    }

    // The road's line into the points pool; false when it would pass `line_points_left_`.
    bool assemble_line(const NetRoad& road) {
        const auto find_line = [this](std::uint32_t key) -> const RgnLine* {
            const std::uint32_t* found = lines_.find(key);
            return found ? &tile_.lines[*found] : nullptr;
        };
        return append_road_line(road, find_line, line_points_, line_points_left_);
    }

    std::uint32_t line_of(std::uint32_t net_offset) {
        if (const std::uint32_t* known = line_index_.find(net_offset)) return *known;
        std::uint32_t index = kNone;
        const auto road = tile_.roads.find(net_offset);
        const std::size_t first = line_points_.size();
        if (road != tile_.roads.end() && assemble_line(road->second) &&
            line_points_.size() > first) {
            const auto count = static_cast<std::uint32_t>(line_points_.size() - first);
            line_points_left_ -= count;
            index = static_cast<std::uint32_t>(lines_cached_.size());
            CachedLine& line = lines_cached_.emplace_back();
            line.first = static_cast<std::uint32_t>(first);
            line.count = count;
            index_positions(line);
        }
        line_index_.insert(net_offset, index);
        return index;
    }

    static std::size_t slot_of(MapPoint position) {
        return static_cast<std::size_t>(mix(position_key(position)));
    }

    // Enters the line's points in its stretch of the position table, each position once with its
    // first point; the points after it at the same position are chained by `same_next_`.
    void index_positions(CachedLine& line) {
        std::size_t slots = 4;
        while (slots < 2 * std::size_t{line.count})
            slots *= 2;
        line.first_slot = static_cast<std::uint32_t>(position_slots_.size());
        line.slot_mask = static_cast<std::uint32_t>(slots - 1);
        position_slots_.resize(position_slots_.size() + slots, kNone);
        same_next_.resize(line_points_.size(), kNone);
        node_at_.resize(line_points_.size(), kNone);
        tile_node_at_.resize(line_points_.size(), kNone);
        const MapPoint* points = line_points_.data() + line.first;
        std::uint32_t* table = position_slots_.data() + line.first_slot;
        std::uint32_t* next = same_next_.data() + line.first;
        for (std::uint32_t i = line.count; i-- > 0;) {
            for (std::size_t at = slot_of(points[i]) & line.slot_mask;;
                 at = (at + 1) & line.slot_mask) {
                if (table[at] == kNone) {
                    table[at] = i;
                    break;
                }
                if (points[table[at]] == points[i]) {
                    next[i] = table[at];
                    table[at] = i;
                    break;
                }
            }
        }
    }

    // The first of the line's points at the position, or none.
    std::uint32_t first_point_at(const CachedLine& line, MapPoint position) const {
        const MapPoint* points = line_points_.data() + line.first;
        const std::uint32_t* table = position_slots_.data() + line.first_slot;
        for (std::size_t at = slot_of(position) & line.slot_mask;; at = (at + 1) & line.slot_mask) {
            const std::uint32_t i = table[at];
            if (i == kNone || points[i] == position) return i;
        }
    }

    // As mark_node, remembering the last two lines each node was marked on: most arcs of the
    // tile repeat a node and line that an earlier arc marked, and marking again changes nothing.
    std::uint32_t marked_point(std::uint32_t line, std::uint32_t tile_node) {
        LastMarks& marks = last_marks_[tile_node];
        if (marks.lines[0] == line) return marks.points[0];
        if (marks.lines[1] == line) return marks.points[1];
        const std::uint32_t point = mark_node(lines_cached_[line], tile_node);
        marks.lines = {line, marks.lines[0]};
        marks.points = {point, marks.points[0]};
        return point;
    }

    // Notes the node at the line's points at its position; answers the first of them.
    std::uint32_t mark_node(const CachedLine& line, std::uint32_t tile_node) {
        const std::uint32_t first = first_point_at(line, position_of(tile_node));
        if (first == kNone) return kNone;
        const std::uint32_t node = graph_node_[tile_node];
        std::uint32_t* node_at = node_at_.data() + line.first;
        if (node_at[first] == node) return first;
        std::uint32_t* tile_node_at = tile_node_at_.data() + line.first;
        for (std::uint32_t i = first; i != kNone; i = same_next_[line.first + i]) {
            node_at[i] = node;
            tile_node_at[i] = tile_node;
        }
        return first;
    }

    // As match_arc_to_line. Mostly each node lies exactly on one point of the line, and a
    // single candidate each way is itself the match, whichever way the arc runs.
    ArcOnLine match_on_line(const CachedLine& line, const ArcSpot& spot, MapPoint from, MapPoint to,
                            bool forward) const {
        if (spot.from_at != kNone && spot.to_at != kNone &&
            same_next_[line.first + spot.from_at] == kNone &&
            same_next_[line.first + spot.to_at] == kNone) {
            return {spot.from_at, spot.to_at, 0};
        }
        return match_candidates(points_at(line, spot.from_at, from),
                                points_at(line, spot.to_at, to), forward);
    }

    // As nearest_line_points, with the exact matches already known.
    LinePoints points_at(const CachedLine& line, std::uint32_t first, MapPoint position) const {
        if (first == kNone) return nearest_line_points(points_of(line), position);
        LinePoints found;
        for (std::uint32_t i = first; i != kNone; i = same_next_[line.first + i])
            found.indices.push_back(i);
        return found;
    }

    std::span<const MapPoint> points_of(const CachedLine& line) const {
        return {line_points_.data() + line.first, line.count};
    }

    std::optional<std::uint32_t> make_road(std::uint32_t net_offset, CachedLine& line,
                                           const NodArc& arc, std::uint32_t a, std::uint32_t b,
                                           const ArcOnLine& match) {
        if (line.stored_at == kNone) {
            const auto stored = graph_.add_points(points_of(line));
            if (!stored) return std::nullopt;
            line.stored_at = *stored;
            // Nothing else adds points while a tile merges, so its lines lie one after another.
            if (piece_by_point_.empty()) points_base_ = *stored;
            piece_by_point_.resize(*stored - points_base_ + line.count);
        }
        const std::uint32_t low = std::min(match.from_index, match.to_index);
        const std::uint32_t high = std::max(match.from_index, match.to_index);
        const bool forward = arc.direction != 0;
        const std::uint32_t first_index = forward ? match.from_index : match.to_index;
        if (!line.road_class) line.road_class = road_class_of(tile_, net_offset);
        const RoadClassChoice choice = *line.road_class;
        const auto id = graph_.add_road(RoadStretch{
            .first_point = line.stored_at + low,
            .point_count = high - low + 1,
            .reversed = match.from_index != match.to_index && first_index == high,
            .first_node = forward ? a : b,
            .last_node = forward ? b : a,
            .speed_class = choice.speed_class,
            .one_way = choice.one_way,
            .flags = choice.flags,
            .in_grid = true,
        });
        if (id) road_net_offsets_.push_back(net_offset);
        return id;
    }

    void place_arc(const NodArc& arc, const ArcSpot& spot) {
        if (arc.from >= graph_node_.size() || arc.to >= graph_node_.size()) return;
        const std::uint32_t a = graph_node_[arc.from];
        const std::uint32_t b = graph_node_[arc.to];
        if (spot.line == kNone) {
            ++graph_.arcs_without_line;
            return;
        }
        CachedLine& line = lines_cached_[spot.line];
        const ArcOnLine match = match_on_line(line, spot, position_of(arc.from),
                                              position_of(arc.to), arc.direction != 0);
        if (match.distance > most_arc_distance) {
            ++graph_.arcs_off_their_road;
            return;
        }
        const PieceKey key{arc.road, std::min(match.from_index, match.to_index),
                           std::max(match.from_index, match.to_index)};
        if (replaced_by_junction_arcs(line, key, match, arc, a, b)) {
            ++graph_.arcs_over_junctions;
            return;
        }
        if (key.high - key.low + 1 > RoadGraph::most_road_points) {
            ++graph_.arcs_on_overlong_roads;
            return;
        }
        std::uint32_t road_id = 0;
        bool new_road = false;
        if (const auto found = find_piece(line, key)) {
            road_id = *found;
        } else {
            const auto made = make_road(arc.road, line, arc, a, b, match);
            if (!made) {
                ++graph_.arcs_off_their_road;
                return;
            }
            road_id = *made;
            new_road = true;
            Piece& first = piece_by_point_[line.stored_at + key.low - points_base_];
            if (first.road == kNone) {
                first = {road_id, key.high - key.low + 1};
            } else {
                other_pieces_.insert(key, road_id);
            }
        }
        const Road& road = graph_.roads()[road_id];
        const bool forward =
            road.first_node == road.last_node ? arc.direction != 0 : road.first_node == a;
        if (road.one_way && !forward) return;
        // Roads cut from this tile are new, so only arcs placed here can repeat: either among
        // the node's arcs, or among those its node had no room for. A road cut just now has
        // no arcs yet.
        const RoadArc placed{b, road_id, forward};
        const ArcKey arc_key{a, road_id << 1 | (forward ? 1u : 0u), b};
        if ((!new_road && has_arc(a, placed)) ||
            (!unplaced_arcs_.empty() && unplaced_arcs_.contains(arc_key))) {
            return;
        }
        if (!graph_.add_arc(a, placed)) {
            unplaced_arcs_.insert(arc_key);
            ++graph_.arcs_beyond_node_room;
        }
    }

    bool has_arc(std::uint32_t node, const RoadArc& wanted) const {
        const RoadGraph::ArcRange arcs = graph_.arcs_of(node);
        for (auto arc = arcs.begin(); arc != arcs.end(); ++arc) {
            if (arc.road() == wanted.road && *arc == wanted) return true;
        }
        return false;
    }

    // The road already cut from that stretch of the line.
    std::optional<std::uint32_t> find_piece(const CachedLine& line, const PieceKey& key) const {
        if (line.stored_at == kNone) return std::nullopt;
        const Piece first = piece_by_point_[line.stored_at + key.low - points_base_];
        if (first.road == kNone) return std::nullopt;
        if (first.point_count == key.high - key.low + 1) return first.road;
        if (const std::uint32_t* other = other_pieces_.find(key)) return *other;
        return std::nullopt;
    }

    // NOD data joins a node not only to the next node along a road but also to nodes further
    // on, with the arcs between the nodes passed on the way there as well. Such a road over
    // several junctions would let a way through a junction escape its turn restrictions and
    // turn back where it may not, and a point snapped onto it could only leave at its far ends;
    // the arcs between neighbours hold everything it holds, but only where the tile has every
    // one of them: damaged or unusual data may leave the long arc the only way on.
    bool replaced_by_junction_arcs(CachedLine& line, const PieceKey& stretch,
                                   const ArcOnLine& match, const NodArc& arc, std::uint32_t a,
                                   std::uint32_t b) {
        if (!passes_other_nodes(line, stretch, a, b)) return false;
        const std::uint32_t* node_at = node_at_.data() + line.first;
        const std::uint32_t* tile_node_at = tile_node_at_.data() + line.first;
        const std::uint32_t* next_node = next_node_.data() + line.first;
        passed_nodes_.clear();
        for (std::uint32_t i = next_node[stretch.low + 1]; i < stretch.high; i = next_node[i + 1]) {
            const std::uint32_t node = node_at[i];
            if (node == a || node == b) continue;
            if (passed_nodes_.empty() || node_at_[line.first + passed_nodes_.back()] != node)
                passed_nodes_.push_back(i);
        }
        if (match.from_index > match.to_index)
            std::reverse(passed_nodes_.begin(), passed_nodes_.end());
        std::uint32_t from = arc.from;
        for (const std::uint32_t i : passed_nodes_) {
            if (!tile_has_arc(from, node_at[i], arc)) return false;
            from = tile_node_at[i];
        }
        return tile_has_arc(from, b, arc);
    }

    // Whether the tile node has an arc to the graph node on the road of `like` and in the same
    // direction along its line. The tile's arcs are grouped by the node they leave on first use.
    bool tile_has_arc(std::uint32_t from, std::uint32_t to, const NodArc& like) {
        if (arcs_by_node_start_.empty()) group_arcs_by_node();
        // Longer arcs from one node along a road ask for the same hops over and over: the last
        // hop found from each node is remembered.
        const std::uint32_t road_and_direction = like.road << 1 | (like.direction != 0 ? 1u : 0u);
        VerifiedHop& verified = verified_hops_[from];
        if (verified.to == to && verified.road_and_direction == road_and_direction) return true;
        for (std::uint32_t k = arcs_by_node_start_[from]; k < arcs_by_node_start_[from + 1]; ++k) {
            const NodArc& arc = network_.arcs[arcs_by_node_[k]];
            if (arc.road == like.road && (arc.direction != 0) == (like.direction != 0) &&
                graph_node_[arc.to] == to) {
                verified = {to, road_and_direction};
                return true;
            }
        }
        return false;
    }

    void group_arcs_by_node() {
        const std::vector<NodArc>& arcs = network_.arcs;
        arcs_by_node_start_.assign(graph_node_.size() + 1, 0);
        verified_hops_.assign(graph_node_.size(), VerifiedHop{});
        for (const NodArc& arc : arcs) {
            if (arc.from < graph_node_.size() && arc.to < graph_node_.size())
                ++arcs_by_node_start_[arc.from + 1];
        }
        for (std::size_t n = 1; n < arcs_by_node_start_.size(); ++n)
            arcs_by_node_start_[n] += arcs_by_node_start_[n - 1];
        arcs_by_node_.resize(arcs_by_node_start_.back());
        std::vector<std::uint32_t> next(arcs_by_node_start_.begin(), arcs_by_node_start_.end() - 1);
        for (std::uint32_t k = 0; k < arcs.size(); ++k) {
            const NodArc& arc = arcs[k];
            if (arc.from < graph_node_.size() && arc.to < graph_node_.size())
                arcs_by_node_[next[arc.from]++] = k;
        }
    }

    bool passes_other_nodes(CachedLine& line, const PieceKey& stretch, std::uint32_t a,
                            std::uint32_t b) {
        if (stretch.high - stretch.low < 2) return false;
        const std::uint32_t* node_at = node_at_.data() + line.first;
        if (!line.node_skips_made) {
            // By point: the first point from there on that lies at a node.
            next_node_.resize(node_at_.size());
            std::uint32_t* skips = next_node_.data() + line.first;
            std::uint32_t next = kNone;
            for (std::uint32_t i = line.count; i-- > 0;) {
                if (node_at[i] != kNone) next = i;
                skips[i] = next;
            }
            line.node_skips_made = true;
        }
        const std::uint32_t* next_node = next_node_.data() + line.first;
        for (std::uint32_t i = next_node[stretch.low + 1]; i < stretch.high; i = next_node[i + 1]) {
            if (node_at[i] != a && node_at[i] != b) return true;
        }
        return false;
    }

    // The road of this tile with that NET offset on which an arc leads from one node to another.
    std::optional<std::uint32_t> step_road(std::uint32_t from, std::uint32_t to,
                                           std::uint32_t net_offset) const {
        for (const RoadArc arc : graph_.arcs_of(from)) {
            if (arc.target != to || arc.road < first_road_ ||
                arc.road - first_road_ >= road_net_offsets_.size()) {
                continue;
            }
            if (road_net_offsets_[arc.road - first_road_] == net_offset) return arc.road;
        }
        return std::nullopt;
    }

    void place_restriction(const NodRestriction& restriction) {
        const std::size_t node_count = restriction.nodes.size();
        if (node_count < 3 || restriction.roads.size() + 1 != node_count) return;
        for (const std::uint32_t node : restriction.nodes) {
            if (node >= graph_node_.size()) return;
        }
        const std::size_t k = restriction.roads.size();
        std::vector<std::optional<std::uint32_t>> steps;
        for (std::size_t l = 0; l < k; ++l) {
            steps.push_back(step_road(graph_node_[restriction.nodes[l]],
                                      graph_node_[restriction.nodes[l + 1]], restriction.roads[l]));
        }
        if (!steps[k - 1]) {
            ++graph_.restrictions_not_placed;
            return;
        }
        for (const auto& step : steps) {
            if (!step) return;
        }
        const TurnKey key{graph_node_[restriction.nodes[k - 1]], *steps[k - 2], *steps[k - 1]};
        if (k == 2) {
            graph_.set_two_road_turn(key, restriction.exceptions);
            return;
        }
        LongerTurn turn{{}, restriction.exceptions};
        for (std::size_t l = k - 2; l-- > 0;)
            turn.earlier_roads.push_back(*steps[l]);
        graph_.add_longer_turn(key, std::move(turn));
    }

    RoadGraph& graph_;
    const RoutingTile& tile_;
    const NodNetwork& network_;
    // Roads cut from this tile have ids from here on, and these NET offsets in order.
    const std::uint32_t first_road_;
    std::vector<std::uint32_t> road_net_offsets_;
    // The tile's road lines by tile_line_key, as indices into its lines.
    FlatTable<std::uint32_t> lines_;
    std::uint64_t line_points_left_ = 0;
    std::vector<std::uint32_t> graph_node_;
    // The lines by NET offset: an index into the cached lines, or none when the road has none.
    FlatTable<std::uint32_t> line_index_;
    std::vector<CachedLine> lines_cached_;
    // By point of the cached lines: the point, the next point of its line at the same position,
    // the graph node there if an arc of the tile on the line ends there, and the next point
    // from there on that has such a node.
    std::vector<MapPoint> line_points_;
    std::vector<std::uint32_t> same_next_;
    std::vector<std::uint32_t> node_at_;
    std::vector<std::uint32_t> tile_node_at_;  // a tile node there, as node_at_
    std::vector<std::uint32_t> next_node_;
    // The lines' open-addressing tables from position to their first point there.
    std::vector<std::uint32_t> position_slots_;
    std::vector<ArcSpot> spots_;
    // By tile node: the lines it was last marked on, the latest first, and its point on each.
    struct LastMarks {
        std::array<std::uint32_t, 2> lines = {kNone, kNone};
        std::array<std::uint32_t, 2> points = {kNone, kNone};
    };
    std::vector<LastMarks> last_marks_;
    // The roads cut so far, by the graph point they start at: the first road from each point,
    // and the others that start at the same point but end elsewhere.
    struct Piece {
        std::uint32_t road = kNone;
        std::uint32_t point_count = 0;
    };
    std::vector<Piece> piece_by_point_;
    std::uint32_t points_base_ = 0;
    FlatTable<PieceKey, PieceKeyHash> other_pieces_;
    std::unordered_set<ArcKey, ArcKeyHash> unplaced_arcs_;
    // The tile's arcs grouped by the tile node they leave: node n's from arcs_by_node_start_[n]
    // to arcs_by_node_start_[n + 1]; made when first asked.
    std::vector<std::uint32_t> arcs_by_node_start_;
    std::vector<std::uint32_t> arcs_by_node_;
    struct VerifiedHop {
        std::uint32_t to = kNone;
        std::uint32_t road_and_direction = 0;
    };
    std::vector<VerifiedHop> verified_hops_;  // by tile node
    // By the line's index: the points where the stretch being checked passes another node.
    std::vector<std::uint32_t> passed_nodes_;
};

}  // namespace

std::string detail::skipped_arcs_message(std::string_view tile_name,
                                         const SkippedArcCounts& counts) {
    if (counts.beyond_node_room > 0 || counts.on_overlong_roads > 0) {
        return fmt::format(
            "roads: tile {}: {} arcs name a road the tile has no line for, {} lie "
            "off their road, {} are beyond the {} arcs a node may hold and {} lie "
            "on roads of more than {} points; they are left out of routing",
            tile_name, counts.without_line, counts.off_their_road, counts.beyond_node_room,
            RoadGraph::most_arcs_a_node, counts.on_overlong_roads, RoadGraph::most_road_points);
    }
    if (counts.without_line > 0 || counts.off_their_road > 0) {
        return fmt::format(
            "roads: tile {}: {} arcs name a road the tile has no line for and {} "
            "lie off their road; they are left out of routing",
            tile_name, counts.without_line, counts.off_their_road);
    }
    return {};
}

void add_tile_to_graph(RoadGraph& graph, const RoutingTile& tile) {
    if (!tile.nod) return;
    const auto counts_now = [&graph] {
        return detail::SkippedArcCounts{graph.arcs_without_line, graph.arcs_off_their_road,
                                        graph.arcs_beyond_node_room, graph.arcs_on_overlong_roads};
    };
    const detail::SkippedArcCounts before = counts_now();
    TileMerger(graph, tile).merge();
    ++graph.tiles_added;
    const detail::SkippedArcCounts after = counts_now();
    const std::string message = detail::skipped_arcs_message(
        tile.name,
        {after.without_line - before.without_line, after.off_their_road - before.off_their_road,
         after.beyond_node_room - before.beyond_node_room,
         after.on_overlong_roads - before.on_overlong_roads});
    if (!message.empty()) log_map_problem("tile arcs skipped", message);
}

}  // namespace tarnwick::roads
