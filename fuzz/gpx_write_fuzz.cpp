// Takes the bytes as names from a FIT file or the user: the route-name rules must hold for them,
// and every GPX file written with them must parse and read back with the same routes. The first
// eight bytes are also taken as a coordinate, whose six-decimal text must read back within about
// half a millionth.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/gpx_read.hpp"
#include "core/gpx_write.hpp"
#include "core/route_builder.hpp"
#include "core/route_names.hpp"
#include "core/xml.hpp"
#include "fuzz/fuzz_checks.hpp"

using tarnwick::fuzz::require;

namespace {

using namespace tarnwick::core;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);

    const RouteNameVersion version = parse_route_name_version(name);
    require(version.version >= 1);
    require(version.version == 1 ? version.base == name : name.starts_with(version.base));
    if (const auto part = parse_route_part_name(name)) {
        require(part->part >= 1 && part->part <= part->parts);
        require(!part->base.empty());
    }
    const std::string cleaned = clean_gpx_name(name, "Route");
    require(!cleaned.empty());
    require(route_file_name(name).ends_with(".gpx"));

    if (size >= sizeof(double)) {
        double value;
        std::memcpy(&value, data, sizeof value);
        const std::string text = format_gpx_number(value);
        // Rounded from the shortest digits, not from the binary value: within half a millionth of
        // those digits, which lie within half a unit in the last place of the value.
        if (std::isfinite(value) && std::fabs(value) < 1e15) {
            const double unit = std::nextafter(std::fabs(value), INFINITY) - std::fabs(value);
            require(std::fabs(std::strtod(text.c_str(), nullptr) - value) <= 5e-7 + unit);
        }
    }

    const std::vector<GpxWaypoint> waypoints{
        {std::string(name), std::string(name), std::string(name), 45, 7}};
    GpxRoute route{std::string(name),
                   {{std::string(name), {}, 45, 7, RoutePointKind::Via},
                    {std::string(name), {}, 45.5, 7.5, RoutePointKind::Shaping}},
                   true};
    const std::vector<GpxRoute> routes{route};
    const std::vector<GpxTrack> tracks{{std::string(name), {{std::string(name), 45, 7, {}}}}};
    const std::string file = write_gps_gpx(routes, waypoints, tracks, UtcTime{});
    require(parse_xml_text(file).has_value());
    const auto document = read_gpx_document(file);
    require(document.has_value());
    require(document->waypoints.size() == 1 && document->routes.size() == 1 &&
            document->tracks.size() == 1);
    require(document->routes[0].points.size() == 2);
    require(document->routes[0].points[1].kind == RoutePointKind::Shaping);

    route.points.push_back({std::string(name), {}, 46, 8, RoutePointKind::Shaping});
    const std::vector<GpxRoute> parts = split_route_by_point_limit(route, 2);
    require(parts.size() == 2);
    for (std::uint64_t k = 1; k <= parts.size(); ++k) {
        require(parts[k - 1].points.size() == 2);
        if (!name.empty())
            require(parse_route_part_name(parts[k - 1].name) ==
                    RoutePartName{std::string(name), k, 2});
    }
    return 0;
}
