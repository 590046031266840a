// The side files of the Lines folder as they might be found after a crash or an edit by hand:
// both readers get every input, and a record that reads is written again, as JSON that reads
// back to the same save.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/store_json.hpp"
#include "core/stored_lines.hpp"

namespace {

template <typename Parse, typename Write>
void check_save(std::string_view text, Parse parse, Write write) {
    const auto read = parse(text);
    if (!read) return;
    // NaN and the infinities never come out of JSON numbers: what reads can always be written.
    const auto saved = write(*read);
    if (!saved || !tarnwick::core::parses_as_json(*saved)) __builtin_trap();
    const auto again = parse(*saved);
    if (!again) __builtin_trap();
    const auto saved_again = write(*again);
    if (!saved_again || *saved_again != *saved) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_save(text, tarnwick::core::parse_stored_line, tarnwick::core::stored_line_text);
    check_save(text, tarnwick::core::parse_stored_strays, tarnwick::core::stored_strays_text);
    return 0;
}
