#include "roads/unicode.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace tarnwick::roads::detail {

Utf8Step read_utf8(std::string_view text, std::size_t position) {
    const auto at = [&text](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = at(position);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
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

bool is_white_space(char32_t character) {
    return u_hasBinaryProperty(static_cast<UChar32>(character), UCHAR_WHITE_SPACE);
}

bool is_alphanumeric(char32_t character) {
    const auto c = static_cast<UChar32>(character);
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

void append_lower_case(std::string& out, char32_t character) {
    if (character < 0x80) {
        out += static_cast<char>(character >= 'A' && character <= 'Z' ? character + ('a' - 'A')
                                                                      : character);
        return;
    }
    UChar source[2];
    std::int32_t source_length = 0;
    UBool error = false;
    U16_APPEND(source, source_length, 2, static_cast<UChar32>(character), error);
    UChar lowered[8];
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length =
        error ? -1 : u_strToLower(lowered, 8, source, source_length, "", &status);
    if (length < 0 || U_FAILURE(status) || length > 8) {
        append_utf8(out, character);
        return;
    }
    for (std::int32_t index = 0; index < length;) {
        UChar32 unit;
        U16_NEXT(lowered, index, length, unit);
        append_utf8(out, static_cast<char32_t>(unit));
    }
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const Utf8Step step = read_utf8(text, start);
        if (!is_white_space(step.character)) break;
        start += step.length;
    }
    std::size_t end = start;
    for (std::size_t position = start; position < text.size();) {
        const Utf8Step step = read_utf8(text, position);
        position += step.length;
        if (!is_white_space(step.character)) end = position;
    }
    return text.substr(start, end - start);
}

}  // namespace tarnwick::roads::detail
