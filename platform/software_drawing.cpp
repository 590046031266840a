/*
 * Searches the renderer text for known names, ignoring case.
 */
#include "platform/software_drawing.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace tarnwick::platform {

bool is_software_renderer(std::string_view renderer) {
    std::string lower(renderer);
    // The lambda takes unsigned char because std::tolower is undefined for negative char values.
    std::ranges::transform(lower, lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Keep these in lower case: they are compared with the lowered text.
    static constexpr std::array<std::string_view, 5> software{
        "llvmpipe", "softpipe", "software rasterizer", "swiftshader", "basic render driver"};
    return std::ranges::any_of(
        software, [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

}  // namespace tarnwick::platform
