#include "core/map_sources.hpp"

#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tarnwick::core {
namespace {

std::vector<std::string_view> source_names(const std::vector<const MapSource*>& sources) {
    std::vector<std::string_view> names;
    for (const MapSource* source : sources)
        names.push_back(source->name);
    return names;
}

TEST(MapSources, NearAPositionRoutableThenSmallestThenCatalogueOrder) {
    using Names = std::vector<std::string_view>;
    const Names world{"Freizeitkarte", "OpenTopoMap", "OpenMTBMap", "Velomap"};
    const auto then_world = [&](Names first) {
        first.insert(first.end(), world.begin(), world.end());
        return first;
    };
    struct Case {
        double lat;
        double lon;
        Names names;
    };
    const Case cases[] = {
        {51, 10, {"Freizeitkarte", "Velomap", "OpenTopoMap", "OpenMTBMap"}},
        {-25, 135, {"Freizeitkarte", "OpenTopoMap", "OpenMTBMap", "Velomap", "Hema"}},
        {0, -150, world},
        {-17, -65, then_world({"RutaBo", "Tracksource"})},
        {-20, -65, then_world({"RutaBo", "Proyecto Mapear", "Tracksource"})},
        // Borders are inside: Africa's north edge and west edge.
        {37.6, 50, then_world({"Tracks4Africa"})},
        {0, -18.5, then_world({"Tracks4Africa"})},
        {90, 180, world},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}, {}", c.lat, c.lon));
        EXPECT_EQ(source_names(map_sources_near(c.lat, c.lon)), c.names);
    }
}

TEST(MapSources, AlongALineMiddleFirstEachNameOnce) {
    EXPECT_TRUE(map_sources_along_line({}).empty());
    const std::vector<Position> spain_to_morocco{{40, -4}, {36, -5}, {32, -6}};
    EXPECT_EQ(source_names(map_sources_along_line(spain_to_morocco)),
              (std::vector<std::string_view>{"Freizeitkarte", "Velomap", "Tracks4Africa",
                                             "OpenTopoMap", "OpenMTBMap"}));
    // Two positions: the middle is the last one, so Brazil comes before Africa.
    const std::vector<Position> two{{0, 20}, {-10, -50}};
    EXPECT_EQ(source_names(map_sources_along_line(two)),
              (std::vector<std::string_view>{"Tracksource", "Freizeitkarte", "OpenTopoMap",
                                             "OpenMTBMap", "Velomap", "Tracks4Africa"}));
    const auto catalogue = map_source_catalogue();
    ASSERT_EQ(catalogue.size(), 10u);
    EXPECT_FALSE(catalogue[9].routable);
    for (const MapSource& source : catalogue)
        EXPECT_TRUE(source.site.starts_with("https://")) << source.name;
}

}  // namespace
}  // namespace tarnwick::core
