// The side files of the Lines folder as they might be found after a crash or an edit by hand:
// both readers get every input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/model/stored_lines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto line = tarnwick::app::parse_stored_line(text);
    const auto strays = tarnwick::app::parse_stored_strays(text);
    // The two records differ only in their optional last field's contents.
    if (line && strays && (line->name != strays->name || line->points != strays->points)) {
        // NaN never comes out of JSON numbers, so equal texts give equal points.
        __builtin_trap();
    }
    return 0;
}
