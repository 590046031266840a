// The side files of the Lines folder as they might be found after a crash or an edit by hand:
// both readers get every input, and a record that reads is written again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/stored_lines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // NaN and the infinities never come out of JSON numbers: what reads can always be written.
    if (const auto line = tarnwick::core::parse_stored_line(text)) {
        if (!tarnwick::core::stored_line_text(*line)) __builtin_trap();
    }
    if (const auto strays = tarnwick::core::parse_stored_strays(text)) {
        if (!tarnwick::core::stored_strays_text(*strays)) __builtin_trap();
    }
    return 0;
}
