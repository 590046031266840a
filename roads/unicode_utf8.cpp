// UTF-8 stepping, apart from the character classes: reading map files needs it, and the classes
// bring in ICU, which a program that only routes then need not load at every start.
#include <cstdint>

#include "roads/unicode.hpp"

namespace tarnwick::roads::detail {

// The position must be below text.size(), since the lead byte is read without a check. The length
// returned is at least 1, so a loop adding it always advances.
Utf8Step read_utf8(std::string_view text, std::size_t position) {
    const auto at = [&text](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = at(position);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    // These bounds apply to the second byte only. E0 and F0 raise the lower one to exclude
    // overlong forms, ED lowers the upper one to exclude surrogates, and F4 to stay within
    // U+10FFFF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    // Stray continuation bytes and the leads C0, C1 and F5 to FF match no branch above.
    if (length == 0) return {0xFFFD, 1};
    std::size_t taken = 1;
    while (taken < length && position + taken < text.size()) {
        const std::uint8_t next = at(position + taken);
        const bool fits =
            taken == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
        if (!fits) break;
        value = value << 6 | (next & 0x3Fu);
        ++taken;
    }
    // The byte that did not fit is left for the next read: E2 82 41 gives U+FFFD with length 2,
    // then 41.
    if (taken != length) return {0xFFFD, taken};
    return {value, length};
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC splits into 4, 6 and 6 bits, giving E2 82 AC.
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace tarnwick::roads::detail
