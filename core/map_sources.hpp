// The fixed catalogue of outside publishers of Garmin maps, and which of them cover a place.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/distances.hpp"

namespace tarnwick::core {

struct MapRegion {
    std::string_view label;
    double south;
    double north;
    double west;
    double east;
};

struct MapSource {
    std::string_view name;
    std::span<const MapRegion> regions;
    std::string_view format;
    std::string_view site;
    std::string_view description;
    bool free;
    bool routable;
};

// The fixed catalogue, in its order.
std::span<const MapSource> map_source_catalogue();

// The entries with a region holding the position: routable first, then the smallest such region,
// then catalogue order.
std::vector<const MapSource*> map_sources_near(double lat, double lon);

// The entries near the line's middle, first and last positions, in that order, each name once.
std::vector<const MapSource*> map_sources_along_line(std::span<const Position> line);

}  // namespace tarnwick::core
