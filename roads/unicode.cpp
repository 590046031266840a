/*
 * Classifies single code points with ICU and builds lower-casing and trimming on top of UTF-8
 * stepping. Strings are walked with read_utf8 and written with append_utf8. No state is kept
 * between calls: results are returned, or appended to the caller's string.
 */
#include "roads/unicode.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace tarnwick::roads::detail {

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
    // A value above 0x10FFFF sets the error flag, which becomes length -1 below, so the character
    // is appended unmapped.
    U16_APPEND(source, source_length, 2, static_cast<UChar32>(character), error);
    UChar lowered[8];
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length =
        error ? -1 : u_strToLower(lowered, 8, source, source_length, "", &status);
    if (length < 0 || U_FAILURE(status) || length > 8) {
        append_utf8(out, character);
        return;
    }
    // One character can lower to several, so the whole result is walked, joining surrogate pairs.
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
    // The end moves only past characters that are not white space, so inner spaces stay: " a b "
    // gives start 1, end 4. The view shares the caller's storage.
    std::size_t end = start;
    for (std::size_t position = start; position < text.size();) {
        const Utf8Step step = read_utf8(text, position);
        position += step.length;
        if (!is_white_space(step.character)) end = position;
    }
    return text.substr(start, end - start);
}

}  // namespace tarnwick::roads::detail
