/*
 * Decodes raw bytes as UTF-8 one scalar value at a time and builds on that a lossy copy, a
 * lower-case form and a white-space trim. next_code_point is the one decoder: the loops over raw
 * text call it with a running position, which it moves on by at least one byte, so they end on any
 * input. Bad bytes come out as U+FFFD, not as an error. Lower case goes through ICU by way of
 * UTF-16 and back through append_utf8, while ASCII takes a shorter path.
 */
#include "device/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace tarnwick::device {
namespace {

constexpr char32_t replacement = 0xFFFD;

bool is_continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return byte >= low && byte <= high;
}

}  // namespace

char32_t next_code_point(std::string_view text, std::size_t& position) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(position);
    if (lead < 0x80) {
        ++position;
        return lead;
    }
    std::size_t length = 0;
    char32_t value = 0;
    // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        // E0 80 AF shows the effect: 80 is below A0, so E0 alone reads as U+FFFD, and the next two
        // calls give one more for 80 and one for AF.
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;
    } else {
        // A stray continuation byte, C0, C1 or F5 and above cannot start a sequence; stepping over
        // just this byte keeps the callers' loops moving.
        ++position;
        return replacement;
    }
    std::size_t i = position + 1;
    for (std::size_t k = 1; k < length; ++k, ++i) {
        const bool fits =
            i < text.size() &&
            (k == 1 ? is_continuation(byte(i), second_low, second_high) : is_continuation(byte(i)));
        if (!fits) {
            // The byte that did not fit is left for the next call, as it may start a character: E2
            // 82 28 reads as U+FFFD, then as an opening parenthesis.
            position = i;
            return replacement;
        }
        // E2 82 AC builds up as 0x2, then 0x82, then 0x20AC.
        value = (value << 6) | (byte(i) & 0x3F);
    }
    position = i;
    return value;
}

void append_utf8(std::u32string_view code_points, std::string& out) {
    for (char32_t c : code_points) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t position = 0;
    while (position < bytes.size()) {
        const std::size_t start = position;
        const char32_t c = next_code_point(bytes, position);
        if (c == replacement) {
            out.append("\uFFFD");
        } else {
            out.append(bytes.substr(start, position - start));
        }
    }
    return out;
}

std::u32string lower_case_mapping(char32_t code_point) {
    if (code_point < 0x80) {
        if (code_point >= 'A' && code_point <= 'Z') code_point += 'a' - 'A';
        return std::u32string(1, code_point);
    }
    UChar source[2];
    int32_t source_length = 0;
    UBool error = false;
    U16_APPEND(source, source_length, 2, static_cast<UChar32>(code_point), error);
    // A value above U+10FFFF has no UTF-16 form and is handed back unchanged.
    if (error) return std::u32string(1, code_point);
    UChar lowered[8];
    UErrorCode status = U_ZERO_ERROR;
    // The character is mapped without its neighbours, so a capital sigma at the end of a word
    // becomes the ordinary small sigma, not the final form.
    const int32_t length = u_strToLower(lowered, 8, source, source_length, "", &status);
    if (U_FAILURE(status) || length > 8) return std::u32string(1, code_point);
    std::u32string out;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(lowered, i, length, c);
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

std::string unicode_lower_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        const auto byte = static_cast<unsigned char>(text[position]);
        if (byte < 0x80) {
            out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + ('a' - 'A'))
                                                     : static_cast<char>(byte));
            ++position;
            continue;
        }
        append_utf8(lower_case_mapping(next_code_point(text, position)), out);
    }
    return out;
}

std::string_view trim_unicode_white_space(std::string_view text) {
    const auto is_space = [](char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); };
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_space(next_code_point(text, next))) break;
        begin = next;
    }
    // This pass goes forward too, and the end moves only past a character that is not white space.
    // For " a b " begin is 1 and end goes to 2, then 4, which leaves "a b"; for white space alone
    // both stay at the text's end and the result is empty.
    std::size_t end = begin;
    std::size_t position = begin;
    while (position < text.size()) {
        const char32_t c = next_code_point(text, position);
        if (!is_space(c)) end = position;
    }
    return text.substr(begin, end - begin);
}

}  // namespace tarnwick::device
