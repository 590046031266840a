/*
 * Builds a road graph from a text picture and a list of roads, so that tests can name nodes and
 * roads by letters. The constructor places the letters, then makes nodes for the road ends, then
 * adds the roads with their arcs. Afterwards on and forbid look roads up by the same strings they
 * were drawn with.
 */
#include "roads/tests/drawn_graph.hpp"

#include "roads/road_search.hpp"

namespace tarnwick::roads::testing {

std::vector<RoadArc> arcs_of(const RoadGraph& graph, std::uint32_t node) {
    std::vector<RoadArc> arcs;
    for (const RoadArc arc : graph.arcs_of(node))
        arcs.push_back(arc);
    return arcs;
}

DrawnGraph::DrawnGraph(const std::vector<std::string>& picture,
                       const std::vector<PictureRoad>& roads) {
    for (std::size_t row = 0; row < picture.size(); ++row) {
        for (std::size_t column = 0; column < picture[row].size(); ++column) {
            const char c = picture[row][column];
            if (c < 'A' || c > 'Z') continue;
            // Row 2, column 3 gives (-400, 300). A letter drawn twice keeps its last place.
            positions_[c] = {-200 * static_cast<std::int32_t>(row),
                             100 * static_cast<std::int32_t>(column)};
        }
    }
    for (const PictureRoad& drawn : roads) {
        // Only end letters become nodes, looked up once each, so roads with the same end letter
        // connect; a bend adds just a point.
        for (const char end : {drawn.nodes.front(), drawn.nodes.back()}) {
            if (!nodes_.contains(end)) nodes_[end] = graph.node_id_at(positions_.at(end));
        }
    }
    for (const PictureRoad& drawn : roads) {
        RoadDraft draft;
        for (const char c : drawn.nodes)
            draft.points.push_back(positions_.at(c));
        draft.first_node = nodes_.at(drawn.nodes.front());
        draft.last_node = nodes_.at(drawn.nodes.back());
        draft.speed_class = drawn.speed_class;
        draft.one_way = drawn.one_way;
        draft.flags = drawn.flags;
        const std::uint32_t id = *graph.add_road(draft);
        roads_[drawn.nodes] = id;
        graph.add_arc(draft.first_node, {draft.last_node, id, true});
        // A one-way road can be left only from its first node, so it gets no arc back.
        if (!drawn.one_way) graph.add_arc(draft.last_node, {draft.first_node, id, false});
    }
}

RoadSnap DrawnGraph::on(const std::string& road_nodes, float metres) const {
    const std::uint32_t id = roads_.at(road_nodes);
    return {point_at_position(graph, id, metres), id, metres, 0};
}

void DrawnGraph::forbid(const std::string& from, const std::string& to, std::uint8_t vehicles) {
    const Road& into = graph.roads()[road(from)];
    const Road& out = graph.roads()[road(to)];
    // The roads must share a node: into's last node if out touches it, otherwise into's first.
    const std::uint32_t via = into.last_node == out.first_node || into.last_node == out.last_node
                                  ? into.last_node
                                  : into.first_node;
    graph.set_two_road_turn({via, road(from), road(to)}, {0, vehicles});
}

}  // namespace tarnwick::roads::testing
