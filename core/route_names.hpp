// Names of the routes the program puts on the GPS: version suffixes ("Alps v3"), names that must
// differ from those already taken, names cleaned for use as route and file names, and the names
// of the parts of a route sent in several parts. Every function is pure and cannot fail.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tarnwick::core {

// A route name split into its base and its version. Only a suffix " v{}" of 2 or more counts as a
// version: "Alps v1" is an ordinary name of version 1.
struct RouteNameVersion {
    std::string base;
    std::int64_t version = 1;
    bool operator==(const RouteNameVersion&) const = default;
};

RouteNameVersion parse_route_name_version(std::string_view name);
std::string route_name_base(std::string_view name);
std::int64_t route_name_version(std::string_view name);

// True when both names have the same base, byte for byte, and name's version is the greater.
bool is_newer_route_version(std::string_view name, std::string_view other);

// The name itself when it is free, else the first free "{name} 2", "{name} 3", ...
std::string make_unique_name(std::string_view name,
                             const std::set<std::string, std::less<>>& taken);

// Unsafe characters become '_', the result is trimmed of white space and cut to 80 grapheme
// clusters; the default when nothing is left.
std::string clean_gpx_name(std::string_view name, std::string_view default_name);

// What a GPS's part file adds to the name of the file it becomes (".tarnwick-part").
inline constexpr std::size_t gps_part_file_extra_bytes = 14;

// "{}.gpx" with the cleaned name, "Route" when nothing is left of it; a name that would not fit in
// 255 bytes beside the GPS's part file is cut between grapheme clusters.
std::string route_file_name(std::string_view route_name);

// The name of a file a send writes for a route: "{cleaned name}{added} {stamp}.gpx", where the
// cleaned name with what is added (" track", " stops", a number) is at most 80 grapheme clusters
// and the whole leaves room for the GPS's part file. A name that must be cut loses its own end,
// never what is added.
std::string stamped_route_file_name(std::string_view name, std::string_view stamp,
                                    std::string_view added = {});

// "Alps (2/3)".
std::string route_part_name(std::string_view name, std::uint64_t part, std::uint64_t parts);

struct RoutePartName {
    std::string base;
    std::uint64_t part = 0;
    std::uint64_t parts = 0;
    bool operator==(const RoutePartName&) const = default;
};

// The base, part and part count of a name made by route_part_name; none for any other name.
std::optional<RoutePartName> parse_route_part_name(std::string_view name);

}  // namespace tarnwick::core
