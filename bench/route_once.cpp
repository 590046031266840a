// One route as a fresh process meets it: open the map, route one pair of points, print the
// result, exit. routing_bench runs it beside Routino's router, each a whole process.
//
//   route_once MAP START_LAT START_LON END_LAT END_LON [shortest]
//
// Prints "LENGTH_M TIME_S POINTS" on one line; the exit status is 1 when no route was found and
// 2 when the map or the arguments were wrong.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "roads/lib.hpp"

namespace {

namespace roads = tarnwick::roads;

bool read_degrees(std::string_view text, double& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
    double coordinates[4] = {};
    const bool shortest = argc == 7 && std::string_view(argv[6]) == "shortest";
    bool sound = argc == 6 || shortest;
    for (int i = 0; sound && i < 4; ++i)
        sound = read_degrees(argv[2 + i], coordinates[i]);
    if (!sound) {
        std::fputs("usage: route_once MAP START_LAT START_LON END_LAT END_LON [shortest]\n",
                   stderr);
        return 2;
    }
    auto map = roads::open_map_for_routing(argv[1]);
    if (!map) {
        std::fputs(fmt::format("route_once: {}\n", map.error().text()).c_str(), stderr);
        return 2;
    }
    const auto route = roads::route_on_map(*map, coordinates[0], coordinates[1], coordinates[2],
                                           coordinates[3], shortest);
    if (!route) {
        std::fputs(
            fmt::format("route_once: {}\n", roads::display_route_failure(route.error())).c_str(),
            stderr);
        return 1;
    }
    std::fputs(
        fmt::format("{:.1f} {:.1f} {}\n", route->length, route->time, route->points.size()).c_str(),
        stdout);
    // The program keeps a map it routed on open for its next route and never frees it after one:
    // neither does this, the system takes the memory back at once.
    std::fflush(stdout);
    std::_Exit(0);
}
