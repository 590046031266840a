// GPX texts the GPS's files are made of in the sync tests.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tarnwick::app::testing {

inline std::string gpx(std::string_view body, std::string_view creator = "Tarnwick") {
    return fmt::format(R"(<?xml version="1.0"?><gpx version="1.1" creator="{}" )"
                       R"(xmlns="http://www.topografix.com/GPX/1/1">{}</gpx>)",
                       creator, body);
}

// A route of two points, as a <rte> element.
inline std::string route(std::string_view name) {
    return fmt::format(R"(<rte><name>{}</name><rtept lat="45.0" lon="6.0"/>)"
                       R"(<rtept lat="45.1" lon="6.1"/></rte>)",
                       name);
}

}  // namespace tarnwick::app::testing
