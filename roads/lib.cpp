#include "roads/lib.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "roads/flat_table.hpp"
#include "roads/log.hpp"
#include "roads/map.hpp"
#include "roads/tile_merge.hpp"

namespace tarnwick::roads {
namespace {

namespace fs = std::filesystem;

constexpr std::int32_t border_reach = 3;
constexpr std::uint8_t connector_speed_class = 7;  // 128 km/h

MapResult<std::vector<RoutingTileSource>> container_tiles(const fs::path& path) {
    if (!is_img_container_file(path)) {
        return map_failure(fmt::format("{}: not a Garmin map (neither a map folder nor an .img)",
                                       path_text(path)));
    }
    ROADS_TRY(opened, open_img_container(path));
    const auto container = std::make_shared<const ImgContainer>(std::move(opened));
    std::vector<RoutingTileSource> tiles;
    for (const auto& [key, subfile] : container->directory) {
        if (!key.ends_with(".TRE")) continue;
        std::string name = key.substr(0, key.size() - 4);
        if (img_tile_has_routing_subfiles(*container, name)) {
            tiles.push_back(ContainerRoutingTile{container, std::move(name)});
        }
    }
    return tiles;
}

MapResult<std::vector<RoutingTileSource>> folder_tiles(const fs::path& path) {
    const auto map_folder = find_map_folder(path);
    if (!map_folder) {
        return map_failure(
            fmt::format("{}: not a Garmin map folder (no Info.xml in it)", path_text(path)));
    }
    std::vector<RoutingTileSource> tiles;
    for (auto& folder : list_tile_folders(*map_folder))
        tiles.push_back(FolderRoutingTile{std::move(folder)});
    return tiles;
}

bool outside(const MapBounds& tile, const MapBounds& box) {
    return tile.north < box.south || tile.east < box.west || tile.south > box.north ||
           tile.west > box.east;
}

LatLon to_degrees(MapPoint point) {
    return {map_units_to_degrees(point.first), map_units_to_degrees(point.second)};
}

// What a search on part of an area's tiles looked at, to tell whether the rest could change it.
struct SearchChecks {
    MapBounds start_cells;
    MapBounds end_cells;
    SearchedArea searched;
    // Each end snapped where it would with no network passed over for its size.
    bool snapped_as_unfiltered = false;
};

std::expected<RouteResult, RouteFailure> search(RoutingMap& map, MapPoint start, MapPoint end,
                                                bool shortest, SearchChecks* checks = nullptr) {
    if (!map.component_sizes) {
        map.component_sizes = component_sizes_by_node(map.graph);
        map.smallest_snapped_network = smallest_snapped_network(*map.component_sizes);
    }
    const std::vector<std::uint32_t>& sizes = *map.component_sizes;
    const std::uint32_t smallest_network = map.smallest_snapped_network;
    const auto start_snap = snap_to_road(map.graph, start.first, start.second, sizes,
                                         smallest_network, checks ? &checks->start_cells : nullptr);
    if (!start_snap) return std::unexpected(RouteFailure::NoRoadNearStart);
    const auto end_snap = snap_to_road(map.graph, end.first, end.second, sizes, smallest_network,
                                       checks ? &checks->end_cells : nullptr);
    if (!end_snap) return std::unexpected(RouteFailure::NoRoadNearEnd);
    if (checks) {
        // More tiles can only join networks into larger ones: a road passed over here for its
        // network might not be passed over with them.
        checks->snapped_as_unfiltered =
            smallest_network == kLargestIgnoredNetwork + 1 &&
            snap_to_road(map.graph, start.first, start.second, sizes, 0) == start_snap &&
            snap_to_road(map.graph, end.first, end.second, sizes, 0) == end_snap;
    }
    SearchedArea* const searched = checks ? &checks->searched : nullptr;
    const auto path = shortest ? find_shortest_way(map.graph, *start_snap, *end_snap, searched)
                               : find_fastest_way(map.graph, *start_snap, *end_snap, searched);
    if (!path) return std::unexpected(RouteFailure::NoWay);
    RouteResult result;
    result.points.reserve(path->points.size());
    for (const MapPoint& point : path->points)
        result.points.push_back(to_degrees(point));
    result.length = path->length;
    result.time = path->time;
    result.start = to_degrees(start_snap->point);
    result.start_distance = start_snap->distance;
    result.end = to_degrees(end_snap->point);
    result.end_distance = end_snap->distance;
    return result;
}

// Whether a tile reaching into `box` that has not been tried yet reaches into `region` too.
bool unloaded_tile_meets(const RoutingMap& map, const MapBounds& box, const MapBounds& region) {
    return std::ranges::any_of(map.tiles, [&](const ListedTile& tile) {
        return !tile.loaded && !outside(tile.bounds, box) && !outside(tile.bounds, region);
    });
}

MapBounds widened(const MapBounds& box, std::int32_t by) {
    const auto add = [](std::int32_t value, std::int32_t step) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(
            std::int64_t{value} + step, std::numeric_limits<std::int32_t>::min(),
            std::numeric_limits<std::int32_t>::max()));
    };
    return {add(box.north, by), add(box.east, by), add(box.south, -by), add(box.west, -by)};
}

MapBounds joined(const MapBounds& a, const MapBounds& b) {
    return {std::max(a.north, b.north), std::max(a.east, b.east), std::min(a.south, b.south),
            std::min(a.west, b.west)};
}

// Where tiles of the area not loaded yet could have changed a search made without them: the grid
// cells either snap looked at, and, a border join away, the nodes the search went on from.
MapBounds checked_region(const SearchChecks& checks) {
    MapBounds region = joined(checks.start_cells, checks.end_cells);
    if (checks.searched) region = joined(region, widened(*checks.searched, border_reach + 1));
    return region;
}

// Loads the listed tiles that reach into both `box` and `region` and have not been tried, joins
// their border nodes and answers how many were added. With `more_to_come`, the border nodes are
// kept to be joined again with the tiles loaded next.
std::size_t load_tiles_within(RoutingMap& map, const MapBounds& box, const MapBounds& region,
                              bool more_to_come) {
    std::vector<std::size_t> wanted;
    std::vector<const RoutingTileSource*> sources;
    for (std::size_t i = 0; i < map.tiles.size(); ++i) {
        ListedTile& tile = map.tiles[i];
        if (tile.loaded || outside(tile.bounds, box) || outside(tile.bounds, region)) continue;
        tile.loaded = true;
        wanted.push_back(i);
        sources.push_back(&tile.source);
    }
    std::size_t added = 0;
    std::vector<std::pair<std::size_t, MapError>> failed;
    load_routing_tiles(sources, [&](std::size_t k, MapResult<RoutingTile> loaded) {
        if (!loaded) {
            failed.emplace_back(wanted[k], std::move(loaded.error()));
            return;
        }
        add_tile_to_graph(map.graph, *loaded);
        ++added;
    });
    for (const auto& [i, error] : failed)
        note_unreadable_tile(map.tiles[i].source, error);
    if (added == 0) return 0;
    std::vector<std::uint32_t> border = map.graph.take_border_nodes();
    border.insert(border.begin(), map.border_nodes_to_join_again.begin(),
                  map.border_nodes_to_join_again.end());
    for (const std::uint32_t node : border)
        map.graph.mark_border_node(node);
    map.border_nodes_to_join_again.clear();
    if (more_to_come) map.border_nodes_to_join_again = std::move(border);
    join_border_nodes(map.graph, border_reach);
    map.graph.lay_out_arcs();
    map.component_sizes.reset();
    return added;
}

}  // namespace

std::string_view display_route_failure(RouteFailure failure) {
    switch (failure) {
        case RouteFailure::NoRoadNearStart:
            return "the map has no road near the start";
        case RouteFailure::NoRoadNearEnd:
            return "the map has no road near the end";
        case RouteFailure::NoWay:
            break;
    }
    return "the map has no way between the two points";
}

void note_unreadable_tile(const RoutingTileSource& tile, const MapError& error) {
    log_map_problem("tile unreadable",
                    fmt::format("roads: could not read the tile {}: {}; routes there go without it",
                                describe_tile(tile), error.text()));
}

MapResult<RoutingMap> open_map_for_routing(const fs::path& path) {
    switch (classify_garmin_map(path)) {
        case MapKind::NtFormat:
            return map_failure(fmt::format(
                "{} is in Garmin's newer NT format, which the planner cannot read. Plan on a map "
                "in "
                "the older format, such as Tracks4Africa or an OpenStreetMap map made with mkgmap.",
                last_component_text(path)));
        case MapKind::Locked:
            return map_failure(fmt::format(
                "{} is a locked Garmin map. Garmin encrypts its own maps (City Navigator, "
                "TopoActive, TOPO) for one GPS, so they cannot be planned on. Plan on an unlocked "
                "map, such as Tracks4Africa or an OpenStreetMap map.",
                last_component_text(path)));
        case MapKind::Ordinary:
            break;
    }
    std::error_code error;
    ROADS_TRY(sources,
              fs::is_regular_file(path, error) ? container_tiles(path) : folder_tiles(path));

    RoutingMap map;
    for (auto& source : sources) {
        const auto tre = read_tile_tre(source);
        if (!tre) {
            note_unreadable_tile(source, tre.error());
            continue;
        }
        map.tiles.push_back({std::move(source), tre->bounds, false});
    }
    if (map.tiles.empty()) {
        return map_failure(
            fmt::format("{}: no map tiles with routing data in it", path_text(path)));
    }
    return map;
}

std::expected<RouteResult, RouteFailure> route_on_map(RoutingMap& map, double start_latitude,
                                                      double start_longitude, double end_latitude,
                                                      double end_longitude, bool shortest) {
    const MapPoint start{degrees_to_map_units(start_latitude),
                         degrees_to_map_units(start_longitude)};
    const MapPoint end{degrees_to_map_units(end_latitude), degrees_to_map_units(end_longitude)};
    const double lowest_latitude = std::min(start_latitude, end_latitude);
    const double highest_latitude = std::max(start_latitude, end_latitude);
    const double lowest_longitude = std::min(start_longitude, end_longitude);
    const double highest_longitude = std::max(start_longitude, end_longitude);
    const auto box_around = [&](double widening) {
        return MapBounds{
            .north = degrees_to_map_units(highest_latitude + widening),
            .east = degrees_to_map_units(highest_longitude + widening),
            .south = degrees_to_map_units(lowest_latitude - widening),
            .west = degrees_to_map_units(lowest_longitude - widening),
        };
    };

    RouteFailure failure = RouteFailure::NoRoadNearStart;
    for (std::size_t step = 0; step < std::size(kWideningSteps); ++step) {
        const MapBounds box = box_around(kWideningSteps[step]);
        std::size_t added = 0;
        if (step == 0) {
            // Most of a short route's first area is tiles its search never reaches. It is searched
            // on the tiles near its points first; while tiles the search may have needed are
            // missing, those are loaded and it is searched again; it is the answer once the rest
            // could not change it.
            const double apart =
                std::max(highest_latitude - lowest_latitude, highest_longitude - lowest_longitude);
            MapBounds region =
                box_around(std::min(kWideningSteps[0], kNearWidening + kNearWideningShare * apart));
            for (int round = 0;; ++round) {
                const bool more_to_come =
                    round < kNearSearches &&
                    std::ranges::any_of(map.tiles, [&](const ListedTile& tile) {
                        return !tile.loaded && !outside(tile.bounds, box) &&
                               outside(tile.bounds, region);
                    });
                if (!more_to_come) region = box;
                added += load_tiles_within(map, box, region, more_to_come);
                if (!more_to_come) break;
                SearchChecks checks;
                auto result = search(map, start, end, shortest, &checks);
                if (!result || !checks.snapped_as_unfiltered) {
                    region = box;
                    continue;
                }
                region = checked_region(checks);
                if (!unloaded_tile_meets(map, box, region)) return result;
            }
        } else {
            added = load_tiles_within(map, box, box, false);
            // Nothing new: the search would find what the last one found.
            if (added == 0) continue;
        }
        auto result = search(map, start, end, shortest);
        if (result) return result;
        failure = result.error();
    }
    return std::unexpected(failure);
}

std::expected<RouteResult, RouteFailure> route_between(RoutingMap& map, double start_latitude,
                                                       double start_longitude, double end_latitude,
                                                       double end_longitude) {
    return route_on_map(map, start_latitude, start_longitude, end_latitude, end_longitude, false);
}

std::size_t join_border_nodes(RoadGraph& graph, std::int32_t reach) {
    const std::vector<std::uint32_t> border = graph.take_border_nodes();
    if (border.empty()) return 0;
    // Nearly every position around a border node holds no node, and a lookup in the graph that
    // finds none still reads a node or two far apart in memory. A bit for each node's position,
    // hashed into a table small enough to stay in the cache, answers most of them first; the
    // graph answers the rest, so what is joined does not change. Adding connectors adds no node.
    const std::size_t node_count = graph.node_count();
    const std::size_t bits = std::bit_ceil(std::max<std::size_t>(64, node_count * 16));
    std::vector<std::uint64_t> occupied(bits / 64);
    const auto bit_of = [mask = bits - 1](MapPoint position) {
        return static_cast<std::size_t>(detail::mix(detail::position_key(position))) & mask;
    };
    for (std::uint32_t node = 0; node < node_count; ++node) {
        const std::size_t bit = bit_of(graph.node_position(node));
        occupied[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
    const auto may_hold_node = [&](MapPoint position) {
        const std::size_t bit = bit_of(position);
        return (occupied[bit / 64] >> (bit % 64) & 1) != 0;
    };

    std::size_t added = 0;
    // A node listed again finds every neighbour already reached by its first visit.
    std::vector<bool> visited(node_count);
    std::vector<std::uint32_t> reached;
    for (const std::uint32_t node : border) {
        if (visited[node]) continue;
        visited[node] = true;
        // Read only once a node is found near it: few border nodes have one.
        bool reached_read = false;
        const MapPoint here = graph.node_position(node);
        for (std::int32_t d = -reach; d <= reach; ++d) {
            for (std::int32_t e = -reach; e <= reach; ++e) {
                if (d == 0 && e == 0) continue;
                const std::int64_t latitude = std::int64_t{here.first} + d;
                const std::int64_t longitude = std::int64_t{here.second} + e;
                if (latitude != static_cast<std::int32_t>(latitude) ||
                    longitude != static_cast<std::int32_t>(longitude)) {
                    continue;
                }
                const MapPoint there{static_cast<std::int32_t>(latitude),
                                     static_cast<std::int32_t>(longitude)};
                if (!may_hold_node(there)) continue;
                const auto other = graph.find_node(there);
                if (!other) continue;
                if (!reached_read) {
                    reached.clear();
                    for (const RoadArc arc : graph.arcs_of(node))
                        reached.push_back(arc.target);
                    std::sort(reached.begin(), reached.end());
                    reached_read = true;
                }
                const auto at = std::lower_bound(reached.begin(), reached.end(), *other);
                if (at != reached.end() && *at == *other) continue;
                if (graph.arc_count(node) >= RoadGraph::most_arcs_a_node ||
                    graph.arc_count(*other) >= RoadGraph::most_arcs_a_node) {
                    continue;
                }
                const auto road = graph.add_road({
                    .points = {here, there},
                    .first_node = node,
                    .last_node = *other,
                    .speed_class = connector_speed_class,
                    .one_way = false,
                    .flags = 0,
                    .in_grid = false,
                });
                if (!road) continue;
                graph.add_arc(node, {*other, *road, true});
                graph.add_arc(*other, {node, *road, false});
                reached.insert(at, *other);
                ++added;
            }
        }
    }
    return added;
}

}  // namespace tarnwick::roads
