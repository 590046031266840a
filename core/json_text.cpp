// The texts of numbers and strings as JSON holds them.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/json_detail.hpp"
#include "core/text.hpp"
#include "core/text_utf8.hpp"

namespace tarnwick::core {

using namespace detail;

namespace {

// Bytes that are not written as they stand: those that must be escaped, and those past ASCII,
// which are written only as parts of valid UTF-8.
constexpr std::array<bool, 256> written_with_care = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c)
        table[c] = true;
    table['"'] = true;
    table['\\'] = true;
    for (int c = 0x80; c < 0x100; ++c)
        table[c] = true;
    return table;
}();

// Most reals the program stores are coordinates and lengths with at most six decimals. When
// m / 10^6 gives the number back exactly, the decimal m × 10^-6 reads back to it, and with
// |x| below 10^9 no other decimal of six places does, so with its trailing zeros dropped it
// is the shortest form.
char* put_short_decimal(char* at, double number) {
    const double magnitude = std::fabs(number);
    if (!(magnitude >= 1e-5 && magnitude < 1e9)) return nullptr;
    const double scaled = std::round(magnitude * 1e6);
    if (scaled / 1e6 != magnitude) return nullptr;
    const auto micro = static_cast<std::uint64_t>(scaled);
    if (number < 0) *at++ = '-';
    at = std::to_chars(at, at + 12, micro / 1'000'000).ptr;
    *at++ = '.';
    std::uint64_t fraction = micro % 1'000'000;
    if (fraction == 0) {
        *at++ = '0';
        return at;
    }
    int places = 6;
    while (fraction % 10 == 0) {
        fraction /= 10;
        --places;
    }
    for (int i = places - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    return at + places;
}

// The shortest digits from to_chars, laid out as plain decimals while the point stands within 16
// digits of them (100000.0, not 1e+05), else as d.ddde±x.
char* put_shortest(char* at, double number) {
    std::array<char, 32> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number,
                                      std::chars_format::scientific);
    const char* from = buffer.data();
    if (*from == '-') {
        *at++ = '-';
        ++from;
    }
    std::array<char, 20> digits;
    int length = 0;
    for (; *from != 'e'; ++from) {
        if (*from != '.') digits[length++] = *from;
    }
    ++from;
    const bool negative_exponent = *from == '-';
    ++from;
    int exponent = 0;
    std::from_chars(from, result.ptr, exponent);
    if (negative_exponent) exponent = -exponent;
    // The value is 0.digits × 10^point.
    const int point = exponent + 1;
    const auto put = [&](int first, int count) {
        at = std::copy(digits.data() + first, digits.data() + first + count, at);
    };
    if (point >= length && point <= 16) {
        put(0, length);
        at = std::fill_n(at, point - length, '0');
        *at++ = '.';
        *at++ = '0';
    } else if (point > 0 && point <= 16) {
        put(0, point);
        *at++ = '.';
        put(point, length - point);
    } else if (point > -5 && point <= 0) {
        *at++ = '0';
        *at++ = '.';
        at = std::fill_n(at, -point, '0');
        put(0, length);
    } else {
        put(0, 1);
        if (length > 1) {
            *at++ = '.';
            put(1, length - 1);
        }
        *at++ = 'e';
        at = std::to_chars(at, at + 8, exponent).ptr;
    }
    return at;
}

}  // namespace

namespace detail {

char* put_json_real(char* at, double number) {
    if (char* end = put_short_decimal(at, number)) return end;
    return put_shortest(at, number);
}

}  // namespace detail

void append_json_real(std::string& out, double number) {
    std::array<char, 32> buffer;
    out.append(buffer.data(), put_json_real(buffer.data(), number));
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!written_with_care[c]) continue;
        if (c >= 0x80) {
            // Bytes that are not UTF-8 (a file name of another coding) would make the whole file
            // unreadable to every JSON reader, this program's own included.
            const utf8::Step step = utf8::read(text, i);
            if (!step.valid) {
                out.append(text, run, i - run);
                utf8::append(out, utf8::replacement_character);
                run = i + step.length;
            }
            i += step.length - 1;
            continue;
        }
        out.append(text, run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += fmt::format("\\u{:04x}", c);
                break;
        }
    }
    out.append(text, run, text.size() - run);
    out += '"';
}

}  // namespace tarnwick::core
