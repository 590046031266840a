// Road graphs drawn as text for tests of the search and of snapping.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "roads/road_graph.hpp"
#include "roads/snapping.hpp"

namespace tarnwick::roads::testing {

// Every capital letter of the picture is a node; a character is 100 map units of longitude east
// of the one before, a line 200 map units of latitude south of the one above, the first line at
// latitude 0. Other characters only guide the eye.
struct PictureRoad {
    std::string nodes;  // its first and last letters are its end nodes, any between are bends
    bool one_way = false;
    std::uint8_t speed_class = 1;
    std::uint8_t flags = 0;
};

class DrawnGraph {
  public:
    DrawnGraph(const std::vector<std::string>& picture, const std::vector<PictureRoad>& roads);

    RoadGraph graph;
    std::uint32_t node(char letter) const { return nodes_.at(letter); }
    roads::MapPoint at(char letter) const { return positions_.at(letter); }
    // The id of the road drawn as `nodes`.
    std::uint32_t road(const std::string& nodes) const { return roads_.at(nodes); }
    // A spot `metres` along a road from its first node.
    RoadSnap on(const std::string& road_nodes, float metres) const;
    // A turn restriction of two roads at their shared node.
    void forbid(const std::string& from, const std::string& to, std::uint8_t vehicles = 0);

  private:
    std::map<char, std::uint32_t> nodes_;
    std::map<char, roads::MapPoint> positions_;
    std::map<std::string, std::uint32_t> roads_;
};

// A node's arcs as a list, to compare.
std::vector<RoadArc> arcs_of(const RoadGraph& graph, std::uint32_t node);

}  // namespace tarnwick::roads::testing
