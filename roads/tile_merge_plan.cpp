// Planning a tile's merge from the tile alone, on a loader thread, before the merging thread
// applies the plan.
#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>

#include "roads/flat_table.hpp"
#include "roads/tile_merge.hpp"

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

// A road line of the tile, assembled on first use. Its points and what is known about them lie
// in the planner's pools, from `first` on.
struct CachedLine {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    // The line's stretch of the position table: a power of two of slots.
    std::uint32_t first_slot = 0;
    std::uint32_t slot_mask = 0;
    // Its index among the plan's lines once a road is cut from it.
    std::uint32_t planned_as = kNone;
    bool node_skips_made = false;
    std::optional<RoadClassChoice> road_class;
};

// Where an arc's line and its two nodes' points were found.
struct ArcSpot {
    std::uint32_t line = kNone;
    std::uint32_t from_at = kNone;  // the first point at the node, by index on the line
    std::uint32_t to_at = kNone;
};

// The planner's working lists, kept by each thread for the next tile it plans. On a fresh
// process a page of new memory costs about as much to fault in as the decoding that fills it, and
// a thread that plans tile after tile would otherwise take fresh pages for every one of them.
struct PlannerScratch {
    // By tile node: the lines it was last marked on, the latest first, and its point on each.
    struct LastMarks {
        std::array<std::uint32_t, 2> lines = {kNone, kNone};
        std::array<std::uint32_t, 2> points = {kNone, kNone};
    };
    // The roads cut so far from a point of a line: the first one and its point count.
    struct Piece {
        std::uint32_t piece = kNone;
        std::uint32_t point_count = 0;
    };
    struct VerifiedHop {
        std::uint32_t to = kNone;
        std::uint32_t road_and_direction = 0;
    };
    std::vector<std::uint32_t> node_name;
    std::vector<CachedLine> lines_cached;
    std::vector<std::uint32_t> same_next;
    std::vector<std::uint32_t> node_at;
    std::vector<std::uint32_t> tile_node_at;
    std::vector<std::uint32_t> next_node;
    std::vector<std::uint32_t> position_slots;
    std::vector<ArcSpot> spots;
    std::vector<LastMarks> last_marks;
    std::vector<Piece> piece_by_point;
    std::vector<std::uint32_t> last_step_from;
    std::vector<std::uint32_t> step_before;
    std::vector<std::uint32_t> arcs_by_node_start;
    std::vector<std::uint32_t> arcs_by_node;
    std::vector<VerifiedHop> verified_hops;
    std::vector<std::uint32_t> passed_nodes;

    // Empties every list, keeping its memory, or giving it back once the lists of an unusually
    // large tile hold more than is worth keeping for the next one.
    void clear() {
        constexpr std::size_t most_kept_bytes = std::size_t{16} << 20;
        std::size_t bytes = 0;
        for_each_list([&bytes](auto& list) { bytes += list.capacity() * sizeof(list[0]); });
        if (bytes > most_kept_bytes) {
            for_each_list([](auto& list) { std::decay_t<decltype(list)>().swap(list); });
        } else {
            for_each_list([](auto& list) { list.clear(); });
        }
    }

  private:
    template <typename Visit>
    void for_each_list(Visit&& visit) {
        visit(node_name);
        visit(lines_cached);
        visit(same_next);
        visit(node_at);
        visit(tile_node_at);
        visit(next_node);
        visit(position_slots);
        visit(spots);
        visit(last_marks);
        visit(piece_by_point);
        visit(last_step_from);
        visit(step_before);
        visit(arcs_by_node_start);
        visit(arcs_by_node);
        visit(verified_hops);
        visit(passed_nodes);
    }
};

PlannerScratch& thread_scratch() {
    thread_local PlannerScratch scratch;
    return scratch;
}

// Works out from the tile alone what merging it does to a graph: which lines enter the graph's
// points, which roads are cut from them, which arcs join the nodes along them, and which arcs are
// left out and why. Nodes are told apart by position, as the graph tells them apart: each tile
// node stands for the first tile node at its position.
class TilePlanner {
  public:
    TilePlanner(const RoutingTile& tile, PlannerScratch& scratch)
        : tile_(tile),
          network_(*tile.nod),
          lines_(tile.lines.size()),
          node_name_(scratch.node_name),
          line_index_(tile.roads.size()),
          lines_cached_(scratch.lines_cached),
          same_next_(scratch.same_next),
          node_at_(scratch.node_at),
          tile_node_at_(scratch.tile_node_at),
          next_node_(scratch.next_node),
          position_slots_(scratch.position_slots),
          spots_(scratch.spots),
          last_marks_(scratch.last_marks),
          piece_by_point_(scratch.piece_by_point),
          last_step_from_(scratch.last_step_from),
          step_before_(scratch.step_before),
          arcs_by_node_start_(scratch.arcs_by_node_start),
          arcs_by_node_(scratch.arcs_by_node),
          verified_hops_(scratch.verified_hops),
          passed_nodes_(scratch.passed_nodes) {
        // Each arc adds at most one piece and one step: room for all of them now spares the
        // lists growing into fresh memory again and again.
        plan_.pieces.reserve(network_.arcs.size());
        plan_.arcs.reserve(network_.arcs.size());
        step_before_.reserve(network_.arcs.size());
    }

    TileMergePlan plan() {
        index_lines();
        name_nodes();
        // Every line's points at the nodes of its arcs are marked before any arc is placed, so
        // that a road cut from a line knows all the tile's junctions along it.
        const std::size_t node_count = network_.nodes.size();
        spots_.resize(network_.arcs.size());
        last_marks_.resize(node_count);
        // A node's arcs follow one another, mostly several on one road.
        std::uint32_t last_road = kNone;
        std::uint32_t last_line = kNone;
        for (std::size_t k = 0; k < network_.arcs.size(); ++k) {
            const NodArc& arc = network_.arcs[k];
            if (arc.from >= node_count || arc.to >= node_count) continue;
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
        piece_by_point_.resize(line_points_.size());
        last_step_from_.assign(node_count, kNone);
        for (std::size_t k = 0; k < network_.arcs.size(); ++k)
            plan_arc(network_.arcs[k], spots_[k]);
        plan_grid();
        plan_.points = std::move(line_points_);
        return std::move(plan_);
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

    void name_nodes() {
        const std::vector<NodNode>& nodes = network_.nodes;
        node_name_.resize(nodes.size());
        FlatTable<std::uint64_t> first_at(nodes.size());
        for (std::uint32_t i = 0; i < nodes.size(); ++i)
            node_name_[i] = *first_at.try_emplace(position_key(position_of(i)), i).first;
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
        const std::uint32_t node = node_name_[tile_node];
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

    std::uint32_t plan_piece(std::uint32_t net_offset, CachedLine& line, const NodArc& arc,
                             const ArcOnLine& match) {
        if (line.planned_as == kNone) {
            line.planned_as = static_cast<std::uint32_t>(plan_.lines.size());
            plan_.lines.push_back({line.first, line.count});
        }
        const std::uint32_t low = std::min(match.from_index, match.to_index);
        const std::uint32_t high = std::max(match.from_index, match.to_index);
        const bool forward = arc.direction != 0;
        const std::uint32_t first_index = forward ? match.from_index : match.to_index;
        if (!line.road_class) line.road_class = road_class_of(tile_, net_offset);
        const RoadClassChoice choice = *line.road_class;
        TileMergePlan::Piece piece{
            .line = line.planned_as,
            .low = low,
            .point_count = high - low + 1,
            .first_node = forward ? arc.from : arc.to,
            .last_node = forward ? arc.to : arc.from,
            .net_offset = net_offset,
            .length = 0,
            .speed_class = choice.speed_class,
            .flags = choice.flags,
            .one_way = choice.one_way,
            .reversed = match.from_index != match.to_index && first_index == high,
        };
        piece.length = stretch_length(line_points_.data() + line.first + low, piece.point_count,
                                      piece.reversed);
        const auto id = static_cast<std::uint32_t>(plan_.pieces.size());
        plan_.pieces.push_back(piece);
        return id;
    }

    void plan_arc(const NodArc& arc, const ArcSpot& spot) {
        if (arc.from >= node_name_.size() || arc.to >= node_name_.size()) return;
        const std::uint32_t a = node_name_[arc.from];
        const std::uint32_t b = node_name_[arc.to];
        if (spot.line == kNone) {
            ++plan_.arcs_without_line;
            return;
        }
        CachedLine& line = lines_cached_[spot.line];
        const ArcOnLine match = match_on_line(line, spot, position_of(arc.from),
                                              position_of(arc.to), arc.direction != 0);
        if (match.distance > most_arc_distance) {
            ++plan_.arcs_off_their_road;
            return;
        }
        const PieceKey key{arc.road, std::min(match.from_index, match.to_index),
                           std::max(match.from_index, match.to_index)};
        if (replaced_by_junction_arcs(line, key, match, arc, a, b)) {
            ++plan_.arcs_over_junctions;
            return;
        }
        if (key.high - key.low + 1 > RoadGraph::most_road_points) {
            ++plan_.arcs_on_overlong_roads;
            return;
        }
        std::uint32_t piece_id = 0;
        bool new_piece = false;
        if (const auto found = find_piece(line, key)) {
            piece_id = *found;
        } else {
            piece_id = plan_piece(arc.road, line, arc, match);
            new_piece = true;
            Piece& first = piece_by_point_[line.first + key.low];
            if (first.piece == kNone) {
                first = {piece_id, key.high - key.low + 1};
            } else {
                other_pieces_.insert(key, piece_id);
            }
        }
        const TileMergePlan::Piece& piece = plan_.pieces[piece_id];
        const std::uint32_t piece_first = node_name_[piece.first_node];
        const bool forward =
            piece_first == node_name_[piece.last_node] ? arc.direction != 0 : piece_first == a;
        TileMergePlan::ArcStep step{arc.from, arc.to, piece_id, forward,
                                    TileMergePlan::ArcUse::add};
        // Roads cut from this tile are new, so only arcs planned here can repeat, and only on a
        // road cut before.
        std::uint32_t before = kNone;
        if (piece.one_way && !forward) {
            step.use = TileMergePlan::ArcUse::against_one_way;
        } else if (!new_piece && planned_before(a, step)) {
            step.use = TileMergePlan::ArcUse::repeated;
        } else {
            before =
                std::exchange(last_step_from_[a], static_cast<std::uint32_t>(plan_.arcs.size()));
        }
        step_before_.push_back(before);
        plan_.arcs.push_back(step);
    }

    // Whether an arc from the node along the same road, the same way, to the same node was
    // planned to be added already.
    bool planned_before(std::uint32_t node, const TileMergePlan::ArcStep& step) const {
        for (std::uint32_t k = last_step_from_[node]; k != kNone; k = step_before_[k]) {
            const TileMergePlan::ArcStep& earlier = plan_.arcs[k];
            if (earlier.piece == step.piece && earlier.forward == step.forward &&
                node_name_[earlier.to] == node_name_[step.to]) {
                return true;
            }
        }
        return false;
    }

    // The roads' grid cells, by cell and then road.
    // The roads' grid cells, by cell and then road. A tile spans few cells: the entries are
    // counted by cell, then laid out, each cell's roads in the order they were cut.
    void plan_grid() {
        struct Cell {
            std::uint64_t key = 0;
            std::uint32_t count = 0;
            std::uint32_t last_piece = kNone;
        };
        std::vector<Cell> cells;
        FlatTable<std::uint64_t> cell_index(16);
        std::vector<std::uint32_t> piece_cells;  // by piece and cell passed: the cell's index
        std::vector<std::uint32_t> cells_start(plan_.pieces.size() + 1, 0);
        for (std::uint32_t p = 0; p < plan_.pieces.size(); ++p) {
            const TileMergePlan::Piece& piece = plan_.pieces[p];
            const MapPoint* points =
                line_points_.data() + plan_.lines[piece.line].first + piece.low;
            std::uint64_t last_key = 0;
            std::uint32_t cell = kNone;
            for (std::uint32_t k = 0; k < piece.point_count; ++k) {
                const std::uint64_t key = grid_cell_key(points[k]);
                if (cell != kNone && key == last_key) continue;
                last_key = key;
                cell = *cell_index.try_emplace(key, static_cast<std::uint32_t>(cells.size())).first;
                if (cell == cells.size()) cells.push_back({key});
                if (cells[cell].last_piece == p) continue;
                cells[cell].last_piece = p;
                ++cells[cell].count;
                piece_cells.push_back(cell);
            }
            cells_start[p + 1] = static_cast<std::uint32_t>(piece_cells.size());
        }
        std::vector<std::uint32_t> next(cells.size());
        std::uint32_t at = 0;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            next[c] = at;
            at += cells[c].count;
        }
        plan_.grid.resize(at);
        for (std::uint32_t p = 0; p < plan_.pieces.size(); ++p) {
            for (std::uint32_t k = cells_start[p]; k < cells_start[p + 1]; ++k) {
                const std::uint32_t cell = piece_cells[k];
                plan_.grid[next[cell]++] = {cells[cell].key, p};
            }
        }
    }

    // The road already cut from that stretch of the line.
    std::optional<std::uint32_t> find_piece(const CachedLine& line, const PieceKey& key) const {
        const Piece first = piece_by_point_[line.first + key.low];
        if (first.piece == kNone) return std::nullopt;
        if (first.point_count == key.high - key.low + 1) return first.piece;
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

    // Whether the tile node has an arc to the node on the road of `like` and in the same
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
                node_name_[arc.to] == to) {
                verified = {to, road_and_direction};
                return true;
            }
        }
        return false;
    }

    void group_arcs_by_node() {
        const std::vector<NodArc>& arcs = network_.arcs;
        const std::size_t node_count = node_name_.size();
        arcs_by_node_start_.assign(node_count + 1, 0);
        verified_hops_.assign(node_count, VerifiedHop{});
        for (const NodArc& arc : arcs) {
            if (arc.from < node_count && arc.to < node_count) ++arcs_by_node_start_[arc.from + 1];
        }
        for (std::size_t n = 1; n < arcs_by_node_start_.size(); ++n)
            arcs_by_node_start_[n] += arcs_by_node_start_[n - 1];
        arcs_by_node_.resize(arcs_by_node_start_.back());
        std::vector<std::uint32_t> next(arcs_by_node_start_.begin(), arcs_by_node_start_.end() - 1);
        for (std::uint32_t k = 0; k < arcs.size(); ++k) {
            const NodArc& arc = arcs[k];
            if (arc.from < node_count && arc.to < node_count) arcs_by_node_[next[arc.from]++] = k;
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

    const RoutingTile& tile_;
    const NodNetwork& network_;
    TileMergePlan plan_;
    // The tile's road lines by tile_line_key, as indices into its lines.
    FlatTable<std::uint32_t> lines_;
    std::uint64_t line_points_left_ = 0;
    // By tile node: the first tile node at its position.
    std::vector<std::uint32_t>& node_name_;
    // The lines by NET offset: an index into the cached lines, or none when the road has none.
    FlatTable<std::uint32_t> line_index_;
    std::vector<CachedLine>& lines_cached_;
    // By point of the cached lines: the point, the next point of its line at the same position,
    // the node there (by node_name_) if an arc of the tile on the line ends there, and the next
    // point from there on that has such a node.
    std::vector<MapPoint> line_points_;
    std::vector<std::uint32_t>& same_next_;
    std::vector<std::uint32_t>& node_at_;
    std::vector<std::uint32_t>& tile_node_at_;  // a tile node there, as node_at_
    std::vector<std::uint32_t>& next_node_;
    // The lines' open-addressing tables from position to their first point there.
    std::vector<std::uint32_t>& position_slots_;
    std::vector<ArcSpot>& spots_;
    using LastMarks = PlannerScratch::LastMarks;
    std::vector<LastMarks>& last_marks_;
    // The roads cut so far, by the point of their line they start at: the first road from each
    // point, and the others that start at the same point but end elsewhere.
    using Piece = PlannerScratch::Piece;
    std::vector<Piece>& piece_by_point_;
    FlatTable<PieceKey, PieceKeyHash> other_pieces_;
    // The arcs planned to be added, chained by the node they leave (by node_name_): the last one
    // from each node, and by planned arc the one added from its node before it.
    std::vector<std::uint32_t>& last_step_from_;
    std::vector<std::uint32_t>& step_before_;
    // The tile's arcs grouped by the tile node they leave: node n's from arcs_by_node_start_[n]
    // to arcs_by_node_start_[n + 1]; made when first asked.
    std::vector<std::uint32_t>& arcs_by_node_start_;
    std::vector<std::uint32_t>& arcs_by_node_;
    using VerifiedHop = PlannerScratch::VerifiedHop;
    std::vector<VerifiedHop>& verified_hops_;  // by tile node
    // By the line's index: the points where the stretch being checked passes another node.
    std::vector<std::uint32_t>& passed_nodes_;
};

}  // namespace

TileMergePlan plan_tile_merge(const RoutingTile& tile) {
    if (!tile.nod) return {};
    PlannerScratch& scratch = thread_scratch();
    scratch.clear();
    TileMergePlan plan = TilePlanner(tile, scratch).plan();
    scratch.clear();
    return plan;
}

}  // namespace tarnwick::roads
