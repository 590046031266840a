// Decoding any bytes gives text or a message; text encoded back in the encoding found gives the
// same bytes, but for the odd last byte of UTF-16, which is dropped.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "core/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::core;
    const std::span<const std::uint8_t> bytes(data, size);
    const auto decoded = decode_file_text(bytes);
    if (!decoded) {
        if (decoded.error().empty()) std::abort();
        return 0;
    }
    std::size_t expected = size;
    if (decoded->encoding.is<TextEncoding::Utf16>() && size % 2 == 1) --expected;
    const std::vector<std::uint8_t> encoded = encode_file_text(decoded->text, decoded->encoding);
    if (encoded.size() != expected ||
        (expected > 0 && std::memcmp(encoded.data(), data, expected) != 0))
        std::abort();

    // The same bytes taken as a text must not upset the text helpers either.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)encode_windows_1252_composed(text);
    (void)keep_first_graphemes(text, size % 7);
    (void)drop_last_graphemes(text, size % 5);
    (void)trim_blank_characters(text);
    (void)parse_bounded_number(text, 1e300);
    (void)file_name_of_path_text(text, PathStyle::windows);
    (void)replace_unsafe_name_characters_with_underscore(text);
    return 0;
}
