// Lower case, numbers, paths, grapheme clusters, blanks and file-name cleaning.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>

#include <fmt/format.h>
#include <unicode/ubrk.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>

#include "core/text.hpp"
#include "core/text_utf8.hpp"

namespace tarnwick::core {

// ---- Lower case ----

std::u32string lower_case_mapping(char32_t character) {
    // ASCII is answered here without calling ICU, and exactly one character comes back: 'K' gives
    // "k" and '7' stays "7".
    if (character < 0x80) {
        if (character >= 'A' && character <= 'Z') character += 'a' - 'A';
        return std::u32string(1, character);
    }
    // ICU works on UTF-16, so the character is first written as one or two units. A value past
    // U+10FFFF sets `error` and is handed back unchanged.
    UChar source[2];
    std::int32_t source_length = 0;
    UBool error = false;
    U16_APPEND(source, source_length, 2, static_cast<UChar32>(character), error);
    if (error) return std::u32string(1, character);
    // One character can lower to several, which is why the result is a string and the buffer has
    // spare room. The character is mapped without its neighbours, so rules that depend on the
    // surrounding word do not take effect.
    UChar lowered[8];
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length = u_strToLower(lowered, 8, source, source_length, "", &status);
    // A result of exactly 8 units passes: ICU then gives a warning about the missing terminator,
    // which is no failure, and the loop below reads by `length` instead of looking for a null.
    if (U_FAILURE(status) || length > 8) return std::u32string(1, character);
    std::u32string out;
    // The header has no step of its own because U16_NEXT moves `index`, by two units for a
    // surrogate pair.
    for (std::int32_t index = 0; index < length;) {
        UChar32 unit;
        U16_NEXT(lowered, index, length, unit);
        out.push_back(static_cast<char32_t>(unit));
    }
    return out;
}

// The result can differ from the input in byte length, since a lowered character may take more or
// fewer bytes. Offsets into `text` therefore do not carry over to the result.
std::string unicode_lower_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        const auto byte = static_cast<std::uint8_t>(text[position]);
        if (byte < 0x80) {
            out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + ('a' - 'A'))
                                                     : static_cast<char>(byte));
            ++position;
            continue;
        }
        // A bad sequence is read as U+FFFD and written out as that, so it does not survive as raw
        // bytes. The length read is at least one byte, which keeps the loop moving.
        const utf8::Step step = utf8::read(text, position);
        for (const char32_t lowered : lower_case_mapping(step.character))
            utf8::append(out, lowered);
        position += step.length;
    }
    return out;
}

// ---- Numbers ----

namespace {

// Whether a decimal number that the parser found out of range is too small rather than too large.
// Out-of-range values lie beyond 1e308 or below 1e-323, so the sign of the power of ten of the
// first significant digit tells them apart.
bool is_below_one(std::string_view number) {
    // The text must already have been matched in full by std::from_chars: the digits of the
    // exponent are not checked again here.
    const std::size_t exponent_at = number.find_first_of("eE");
    const std::string_view mantissa = number.substr(0, exponent_at);
    long long exponent = 0;
    if (exponent_at != std::string_view::npos) {
        std::string_view digits = number.substr(exponent_at + 1);
        const bool negative = digits.starts_with('-');
        if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
        for (const char digit : digits) {
            // The exponent stops growing once it reaches a thousand million, so a text with
            // hundreds of exponent digits cannot overflow it.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (digit - '0');
        }
        if (negative) exponent = -exponent;
    }
    // A number without a point is treated as if the point stood at its end: "5e-400" has its point
    // at 1 and its first digit at 0.
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    // A mantissa of zeros has no significant digit; its value is zero whatever the exponent says.
    if (first == std::string_view::npos) return true;
    // The value is 0.d... times ten to the power `order` plus the exponent.
    const long long order = first < point ? static_cast<long long>(point - first)
                                          : -static_cast<long long>(first - point - 1);
    // "0.004e-330" has order -2 and a sum of -332, so it is too small. "123e400" has order 3 and a
    // sum of 403, so it is too large.
    return order + exponent <= 0;
}

// Plain decimals such as GPX coordinates ("47.1234567"): digits, and at most one point with
// digits on both sides. When the digits make a whole number below 2^53 and at most 22 follow the
// point, both it and the power of ten are exact doubles, so one division rounds exactly as the full
// parser does, in a fraction of its time. None for every other text.
std::optional<double> plain_decimal(std::string_view text) {
    static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr std::uint64_t kExactLimit = std::uint64_t{1} << 53;
    const char* at = text.data();
    const char* const end = at + text.size();
    // Past 19 digits the sum may wrap; such a text is refused below by its length alone.
    std::uint64_t whole = 0;
    // Both calls share `at` and `whole`, so the digits after the point are appended to those
    // before it, and the return value tells how many each call took.
    const auto read_digits = [&] {
        const char* const first = at;
        // The subtraction is unsigned, so a character below '0' wraps to a huge value and the one
        // comparison refuses characters on either side of the digits.
        for (unsigned digit = 0; at < end && (digit = static_cast<unsigned char>(*at) - '0') <= 9;
             ++at)
            whole = whole * 10 + digit;
        return static_cast<std::size_t>(at - first);
    };
    const std::size_t before_point = read_digits();
    // Texts such as ".5" and "5." are not refused for good here; the caller passes them on to the
    // full parser.
    if (before_point == 0) return std::nullopt;
    std::size_t after_point = 0;
    if (at < end) {
        if (*at != '.') return std::nullopt;
        ++at;
        after_point = read_digits();
        if (after_point == 0 || at < end) return std::nullopt;
    }
    // Nineteen digits still fit in 64 bits. "47.1234567" arrives here with `whole` 471234567 and
    // `after_point` 7, and is divided by 1e7.
    if (before_point + after_point > 19 || whole > kExactLimit ||
        after_point >= std::size(kPowersOfTen))
        return std::nullopt;
    return static_cast<double>(whole) / kPowersOfTen[after_point];
}

}  // namespace

// Gives a value whose magnitude is at most `limit`, the limit itself included, and nothing for an
// empty text, for text that is not wholly a number, or for a larger value.
std::optional<double> parse_bounded_number(std::string_view text, double limit) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    // std::from_chars takes a minus but no plus, so either sign is removed here and a minus is put
    // back on the value at the end.
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // A second sign is refused here; blanks at either end and every other character outside a
    // plain decimal number are refused by the strict syntax of the parser.
    if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;

    if (const std::optional<double> plain = plain_decimal(text)) {
        const double value = negative ? -*plain : *plain;
        // Written as a negated comparison so that a limit that is not a number refuses the value
        // instead of letting it through.
        if (!(std::fabs(value) <= limit)) return std::nullopt;
        return value;
    }
    if (std::ranges::any_of(text, [](char c) { return c == 'x' || c == 'X'; })) return std::nullopt;
    double value = 0;
    // Exponents, ".5" and numbers with too many digits for the short way end up here.
    // std::from_chars ignores the locale, so the decimal separator is a point on every system.
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // This must come before the range check: an out-of-range number still reports where its
    // pattern ended, so trailing text is refused before is_below_one reads the characters as
    // digits.
    if (end != text.data() + text.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        // Too small to tell from zero rounds to zero; too large has no finite value.
        if (!is_below_one(text)) return std::nullopt;
        value = 0;
    } else if (error != std::errc{}) {
        return std::nullopt;
    }
    if (negative) value = -value;
    // std::from_chars also accepts "inf" and "nan" without an error. They are refused here, even
    // if the limit is infinite.
    if (!std::isfinite(value) || !(std::fabs(value) <= limit)) return std::nullopt;
    return value;
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. Not-a-number gives 0 and values out of
// range stop at the nearest end, because casting them to an integer would be undefined.
std::int64_t round_to_whole(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    // 2^63 is the first double past the range.
    if (rounded >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    // The test is strict because -2^63 is itself a valid result, unlike 2^63 above.
    if (rounded < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

std::string format_grouped_integer(std::int64_t number) {
    // The negation is done unsigned because the smallest 64-bit integer has no positive
    // counterpart in the signed type.
    const std::uint64_t magnitude = number < 0
                                        ? std::uint64_t{0} - static_cast<std::uint64_t>(number)
                                        : static_cast<std::uint64_t>(number);
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    const auto count = static_cast<std::size_t>(end - digits);
    std::string grouped;
    grouped.reserve(count + count / 3);
    for (std::size_t index = 0; index < count; ++index) {
        // A space goes in wherever the digits still to come are a multiple of three. For 1234567
        // that is before index 1 and index 4, giving "1 234 567".
        if (index > 0 && (count - index) % 3 == 0) grouped.push_back(' ');
        grouped.push_back(digits[index]);
    }
    if (number < 0) return fmt::format("-{}", grouped);
    return grouped;
}

// Only a count of exactly 1 takes `one`; 0 takes `more`. Counts past the signed range are shown as
// its largest value, since the grouping works on signed numbers.
std::string format_count(std::uint64_t count, std::string_view one, std::string_view more) {
    const auto shown = static_cast<std::int64_t>(
        std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max()));
    return fmt::format("{} {}", format_grouped_integer(shown), count == 1 ? one : more);
}

namespace {

// `alphabet` must hold sixteen characters. The high half of each byte comes first, so 0x2F gives
// "2f" or "2F".
std::string hex_of(std::span<const std::uint8_t> bytes, const char* alphabet) {
    std::string text(2 * bytes.size(), '0');
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        text[2 * index] = alphabet[bytes[index] >> 4];
        text[2 * index + 1] = alphabet[bytes[index] & 0x0F];
    }
    return text;
}

}  // namespace

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    return hex_of(bytes, "0123456789abcdef");
}

std::string hex_upper(std::span<const std::uint8_t> bytes) {
    return hex_of(bytes, "0123456789ABCDEF");
}

// Returns -1 for anything but a hexadecimal digit, which unescape_path_bytes uses to refuse a
// broken escape.
int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ---- Paths and names ----

namespace {

struct PathParts {
    std::size_t components_from = 0;  // where the components begin, after prefix and root
    bool verbatim = false;            // "\\?\" paths: only '\' separates, "." is a name
};

bool is_windows_separator(char letter) {
    return letter == '\\' || letter == '/';
}

bool is_ascii_letter(char letter) {
    return (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
}

// The end of the component that begins at `position`.
std::size_t component_end(std::string_view path, std::size_t position, bool verbatim) {
    // The result is the index of the separator itself, or the size of the path if none follows. In
    // a verbatim path a '/' is part of the name and does not end it.
    while (position < path.size() &&
           !(verbatim ? path[position] == '\\' : is_windows_separator(path[position])))
        ++position;
    return position;
}

// Measures the part of a Windows path that must not be mistaken for a name: a drive, a server with
// its share, or a device. The position may rest on the separator that follows, because
// last_ordinary_name skips the empty component this makes.
PathParts windows_prefix(std::string_view path) {
    PathParts parts;
    std::size_t position = 0;
    if (path.starts_with("\\\\?\\")) {
        parts.verbatim = true;
        position = 4;
        // In "\\?\UNC\server\share\a.gpx" both the server and the share are prefix, so the
        // components begin just before "\a.gpx". This form must be tried before the drive and the
        // plain one.
        if (path.substr(position).starts_with("UNC\\")) {
            position = component_end(path, position + 4, true);
            if (position < path.size()) position = component_end(path, position + 1, true);
        } else if (path.size() >= position + 2 && is_ascii_letter(path[position]) &&
                   path[position + 1] == ':') {
            position += 2;
        } else {
            position = component_end(path, position, true);
        }
    } else if (path.starts_with("\\\\.\\")) {
        // The tests for "\\?\" and "\\.\" come before the one for two leading separators, which
        // would match them too and read '?' or '.' as a server.
        position = component_end(path, 4, false);
    } else if (path.size() >= 2 && is_windows_separator(path[0]) && is_windows_separator(path[1])) {
        position = component_end(path, 2, false);
        if (position < path.size()) position = component_end(path, position + 1, false);
    } else if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
        // A drive needs no separator after it: "C:a.gpx" continues at index 2 and yields "a.gpx".
        position = 2;
    }
    parts.components_from = position;
    return parts;
}

// The last ordinary name among the components from `from` on, or none.
std::optional<std::string_view> last_ordinary_name(std::string_view path, std::size_t from,
                                                   bool windows, bool verbatim) {
    std::optional<std::string_view> last;
    std::size_t position = from;
    while (position < path.size()) {
        const std::size_t end = windows ? component_end(path, position, verbatim)
                                        : std::min(path.find('/', position), path.size());
        const std::string_view component = path.substr(position, end - position);
        // Empty and "." components are ignored, so a trailing separator or "." changes nothing.
        if (!component.empty() && (component != "." || verbatim)) last = component;
        position = end + 1;
    }
    // A final ".." gives no name. Unlike "." it is not skipped, since "a/b/.." does not end at b;
    // "a/b/." does, and gives "b".
    if (!last || *last == "." || *last == "..") return std::nullopt;
    return last;
}

#ifdef _WIN32
std::string utf8_of_wide(std::wstring_view wide) {
    std::string text;
    text.reserve(wide.size());
    for (std::size_t index = 0; index < wide.size(); ++index) {
        const char32_t unit = wide[index];
        if (unit >= 0xD800 && unit <= 0xDBFF && index + 1 < wide.size() &&
            wide[index + 1] >= 0xDC00 && wide[index + 1] <= 0xDFFF) {
            // Joins a surrogate pair: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200, which is
            // U+1F600. The second unit is then skipped.
            utf8::append(text, 0x10000 + ((unit - 0xD800) << 10) + (wide[index + 1] - 0xDC00));
            ++index;
        } else {
            utf8::append(text, unit);  // a lone surrogate becomes U+FFFD
        }
    }
    return text;
}
#endif

}  // namespace

std::string file_name_of_path_text(std::string_view path, PathStyle style) {
    // The name found is a view into `text`, so it is copied into the result before `text` is
    // destroyed.
    const std::string text = utf8::lenient(path);
    const std::string_view view = text;
    std::optional<std::string_view> name;
    if (style == PathStyle::windows) {
        const PathParts parts = windows_prefix(view);
        name = last_ordinary_name(view, parts.components_from, true, parts.verbatim);
    } else {
        name = last_ordinary_name(view, 0, false, false);
    }
    // A path without an ordinary name, such as "/" or "C:\", comes back whole, so the result is
    // empty only when the text is.
    return name ? std::string(*name) : text;
}

std::string file_name_of_path(const std::filesystem::path& path) {
#ifdef _WIN32
    return file_name_of_path_text(utf8_of_wide(path.native()), PathStyle::windows);
#else
    return file_name_of_path_text(path.native(), PathStyle::posix);
#endif
}

// Trailing slashes are ignored: "a/b//" gives "b", "///" gives "/" and an empty path gives an
// empty view. Only '/' separates here, and the result points into `path`, which must outlive it.
std::string_view last_path_component(std::string_view path) {
    const std::size_t last_kept = path.find_last_not_of('/');
    if (last_kept == std::string_view::npos) return path.substr(0, path.empty() ? 0 : 1);
    const std::string_view kept = path.substr(0, last_kept + 1);
    const std::size_t slash = kept.rfind('/');
    return slash == std::string_view::npos ? kept : kept.substr(slash + 1);
}

std::string escape_path_bytes(std::string_view path) {
    std::string escaped;
    for (std::size_t i = 0; i < path.size();) {
        const utf8::Step step = utf8::read(path, i);
        // The percent sign is escaped although it is valid text; otherwise unescape_path_bytes
        // could not tell it from the start of an escape.
        if (step.valid && path[i] != '%') {
            escaped.append(path, i, step.length);
        } else {
            for (std::size_t k = 0; k < step.length; ++k) {
                // One escape is written per byte: a lone 0xFF becomes "%FF" and '%' becomes "%25".
                // The result is valid UTF-8 and turns back into the same bytes.
                escaped += fmt::format("%{:02X}", static_cast<unsigned char>(path[i + k]));
            }
        }
        i += step.length;
    }
    return escaped;
}

std::optional<std::string> unescape_path_bytes(std::string_view escaped) {
    std::string path;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '%') {
            path += escaped[i];
            continue;
        }
        // An escape needs two characters after the sign, so "%4" at the end of the text refuses
        // the whole text.
        if (i + 2 >= escaped.size()) return std::nullopt;
        const int high = hex_digit_value(escaped[i + 1]);
        const int low = hex_digit_value(escaped[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // The bytes are restored as they were, so the path may again be invalid UTF-8.
        path += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return path;
}

std::string_view file_extension_of(std::string_view path) {
    const std::string_view name = last_path_component(path);
    const std::size_t dot = name.rfind('.');
    // A leading dot does not start an extension and a final dot has nothing after it: ".profile"
    // and "name." have none, while "a.tar.gz" has "gz".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return name.substr(name.size());
    return name.substr(dot + 1);
}

std::string_view file_stem_of(std::string_view path) {
    const std::string_view name = last_path_component(path);
    const std::string_view extension = file_extension_of(name);
    if (extension.empty()) return name;
    // The extra 1 is the dot. A name without an extension was returned whole above, so the
    // subtraction cannot go below zero.
    return name.substr(0, name.size() - extension.size() - 1);
}

// ---- Grapheme clusters ----

namespace {

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

// One character iterator a thread, opened at its first use: opening one costs far more than
// walking a name.
UBreakIterator* grapheme_iterator(std::string_view text, UText* utext) {
    // Two walks on the same thread would share this iterator, and the second would take it away
    // from the first. Finish one walk before starting the next.
    thread_local std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator;
    UErrorCode status = U_ZERO_ERROR;
    if (!iterator) {
        iterator.reset(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
        if (U_FAILURE(status)) {
            // Left empty after a failure, so the next call tries to open it again.
            iterator.reset();
            return nullptr;
        }
    }
    // The text is opened as UTF-8, so the iterator's boundaries are byte offsets that can go
    // straight to substr.
    utext_openUTF8(utext, text.data(), static_cast<std::int64_t>(text.size()), &status);
    if (U_FAILURE(status)) return nullptr;
    ubrk_setUText(iterator.get(), utext, &status);
    if (U_FAILURE(status)) return nullptr;
    return iterator.get();
}

// Keeps the text until the iterator's UText is closed.
struct GraphemeWalk {
    explicit GraphemeWalk(std::string_view text) : iterator(grapheme_iterator(text, &utext)) {}
    ~GraphemeWalk() { utext_close(&utext); }
    // A copy would close the same UText a second time.
    GraphemeWalk(const GraphemeWalk&) = delete;
    GraphemeWalk& operator=(const GraphemeWalk&) = delete;

    // Must stay declared before `iterator`: members are initialised in this order, and the call
    // that sets `iterator` opens this UText.
    UText utext = UTEXT_INITIALIZER;
    UBreakIterator* iterator;
};

}  // namespace

std::string_view keep_first_graphemes(std::string_view text, std::size_t count) {
    if (count == 0 || text.empty()) return text.substr(0, 0);
    GraphemeWalk walk(text);
    // Without an iterator the text is kept whole, while drop_last_graphemes then gives an empty
    // view.
    if (!walk.iterator) return text;
    ubrk_first(walk.iterator);
    std::int32_t boundary = 0;
    for (std::size_t index = 0; index < count; ++index) {
        boundary = ubrk_next(walk.iterator);
        // The text has no more clusters than asked for, so all of it is kept.
        if (boundary == UBRK_DONE) return text;
    }
    return text.substr(0, static_cast<std::size_t>(boundary));
}

std::string_view drop_last_graphemes(std::string_view text, std::size_t count) {
    if (count == 0 || text.empty()) return text;
    GraphemeWalk walk(text);
    if (!walk.iterator) return text.substr(0, 0);
    ubrk_last(walk.iterator);
    std::int32_t boundary = 0;
    for (std::size_t index = 0; index < count; ++index) {
        boundary = ubrk_previous(walk.iterator);
        // Reaching the start means that the clusters to drop use up the whole text.
        if (boundary == UBRK_DONE || boundary <= 0) return text.substr(0, 0);
    }
    return text.substr(0, static_cast<std::size_t>(boundary));
}

std::string_view keep_first_graphemes_within_bytes(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    GraphemeWalk walk(text);
    if (walk.iterator) {
        // An offset inside a UTF-8 sequence is moved back to its start, so the boundary found
        // may lie one cluster short of the room: step forward while the next still fits.
        const auto limit = static_cast<std::int32_t>(bytes);
        // ubrk_preceding looks strictly before its offset, so limit + 1 lets a boundary exactly at
        // the limit count. The offset stays within the text, which is longer than `bytes` here.
        std::int32_t boundary = ubrk_preceding(walk.iterator, limit + 1);
        if (boundary == UBRK_DONE) boundary = 0;
        for (;;) {
            const std::int32_t next = ubrk_following(walk.iterator, boundary);
            if (next == UBRK_DONE || next > limit) break;
            boundary = next;
        }
        return text.substr(0, static_cast<std::size_t>(boundary));
    }
    // Without a break iterator, at least never inside a UTF-8 sequence.
    std::size_t end = bytes;
    // Moves back while the first byte left out is a continuation byte. With "é" and room for one
    // byte, the end goes from 1 to 0.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::string fit_file_name(std::string_view before, std::string_view user, std::string_view after,
                          std::size_t sibling_bytes) {
    // Only `user` is shortened. `sibling_bytes` is room held back, not text that is written. If
    // the fixed parts already fill the limit, `user` vanishes but `before` and `after` stay whole.
    const std::size_t fixed = before.size() + after.size() + sibling_bytes;
    const std::size_t room = fixed < most_file_name_bytes ? most_file_name_bytes - fixed : 0;
    return fmt::format("{}{}{}", before, keep_first_graphemes_within_bytes(user, room), after);
}

// ---- Names in sentences ----

std::string shown_name(std::string_view name) {
    // One cluster may be any length (a letter with thousands of combining marks): bytes bound it.
    constexpr std::size_t most_bytes = most_shown_name_graphemes * 8;
    // The inner call finishes its walk before the outer one begins, as the shared iterator
    // requires.
    const std::string_view kept = keep_first_graphemes_within_bytes(
        keep_first_graphemes(name, most_shown_name_graphemes), most_bytes);
    std::string shown = "\u2068";
    shown.reserve(kept.size() + 9);
    // The name's own isolate marks go: its U+2069 would end ours early and free what follows.
    for (std::size_t index = 0; index < kept.size(); ++index) {
        if (kept.compare(index, 2, "\xE2\x81") == 0 && index + 2 < kept.size()) {
            const auto third = static_cast<unsigned char>(kept[index + 2]);
            // The bytes E2 81 A6 to E2 81 A9 are U+2066 to U+2069. Skipping two here and one in
            // the loop header removes all three.
            if (third >= 0xA6 && third <= 0xA9) {
                index += 2;
                continue;
            }
        }
        shown.push_back(kept[index]);
    }
    // Compares with `kept`, not `shown`, so removing isolate marks alone adds no ellipsis.
    if (kept.size() < name.size()) shown += "\u2026";
    shown += "\u2069";
    return shown;
}

// ---- Blanks ----

namespace {

// Line breaks are not blanks here, so trimming stops at them.
bool is_blank(char32_t character) {
    return character == 0x09 || character == 0x20 || character == 0xA0 || character == 0x1680 ||
           (character >= 0x2000 && character <= 0x200A) || character == 0x202F ||
           character == 0x205F || character == 0x3000;
}

}  // namespace

std::string_view trim_blank_characters(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const utf8::Step step = utf8::read(text, begin);
        if (!step.valid || !is_blank(step.character)) break;
        begin += step.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        // Steps back over at most three continuation bytes, the most a UTF-8 character has, to
        // find where the last character starts.
        while (start > begin && end - start < 4 &&
               (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80)
            --start;
        // The text is cut at `end` so that the read cannot take in bytes already trimmed. A
        // character that does not end exactly there stops the trimming.
        const utf8::Step step = utf8::read(text.substr(0, end), start);
        if (!step.valid || start + step.length != end || !is_blank(step.character)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// ---- File-name cleaning ----

namespace {

bool is_control(char32_t character) {
    return character <= 0x1F || (character >= 0x7F && character <= 0x9F);
}

// The characters of general category Cf as the program knows them; fixed, so that names cleaned
// once stay the same under later Unicode versions.
constexpr std::pair<char32_t, char32_t> format_characters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool is_format_character(char32_t character) {
    return std::ranges::any_of(format_characters, [&](const auto& range) {
        return character >= range.first && character <= range.second;
    });
}

template <typename Replace>
std::string replace_characters(std::string_view text, char replacement, Replace replace) {
    std::string out;
    out.reserve(text.size());
    // One replacement is written per character, however many bytes it had. Bad sequences arrive as
    // U+FFFD and are written as such, so the result is valid UTF-8; other characters are copied
    // from the source.
    utf8::for_each_character(text, [&](char32_t character, std::size_t offset, std::size_t length) {
        if (replace(character))
            out.push_back(replacement);
        else if (character == utf8::replacement_character)
            utf8::append(out, character);
        else
            out.append(text.substr(offset, length));
    });
    return out;
}

}  // namespace

bool is_forbidden_file_name_character(char32_t character) {
    switch (character) {
        case U'/':
        case U'\\':
        case U':':
        case U'*':
        case U'?':
        case U'"':
        case U'<':
        case U'>':
        case U'|':
            return true;
        default:
            return false;
    }
}

std::string replace_file_name_characters_with_dash(std::string_view text) {
    return replace_characters(text, '-', [](char32_t character) {
        return is_forbidden_file_name_character(character) || is_control(character);
    });
}

// Control characters are left in place here, unlike in the function above.
std::string replace_forbidden_characters_with_dash(std::string_view text) {
    return replace_characters(text, '-', is_forbidden_file_name_character);
}

std::string replace_unsafe_name_characters_with_underscore(std::string_view text) {
    return replace_characters(text, '_', [](char32_t character) {
        return is_forbidden_file_name_character(character) || is_control(character) ||
               is_format_character(character);
    });
}

// ---- Natural order and sizes ----

std::string format_byte_size(std::uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} bytes", bytes);
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB"};
    double x = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // Stops at the last unit, so very large sizes show as a large number of TB. 1536 bytes leave
    // the loop as 1.5 with unit 0, "1.5 KB".
    while (x >= 1024.0 && unit + 1 < std::size(units)) {
        x /= 1024.0;
        ++unit;
    }
    // One decimal, half away from zero; x is never negative.
    const long long tenths = std::llround(x * 10.0);
    return fmt::format("{}.{} {}", tenths / 10, tenths % 10, units[unit]);
}

namespace {

bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}

// One character of look-ahead over a text's scalar values.
class CodePoints {
  public:
    // The first character is loaded at once, so done() can be asked before any advance().
    // current() may only be called while done() is false.
    explicit CodePoints(std::string_view text) : text_(text) { advance(); }
    bool done() const { return !current_; }
    char32_t current() const { return *current_; }
    void advance() {
        if (position_ < text_.size()) {
            current_ = next_code_point(text_, position_);
        } else {
            current_.reset();
        }
    }

  private:
    std::string_view text_;
    std::size_t position_ = 0;
    std::optional<char32_t> current_;
};

// The digits stay text, so runs of any length can be compared without overflowing a number.
std::string take_digit_run(CodePoints& points) {
    std::string run;
    while (!points.done() && is_ascii_digit(points.current())) {
        run.push_back(static_cast<char>(points.current()));
        points.advance();
    }
    return run;
}

std::string_view without_leading_zeros(std::string_view run) {
    const std::size_t first = run.find_first_not_of('0');
    // A run of zeros becomes empty, so "0" and "000" count as the same number.
    return first == std::string_view::npos ? std::string_view() : run.substr(first);
}

}  // namespace

// Digit runs compare by value and other characters by their lower case. "A1" and "a01" therefore
// come out equal, so equal does not mean identical.
std::strong_ordering compare_names_naturally(std::string_view a, std::string_view b) {
    CodePoints left(a);
    CodePoints right(b);
    for (;;) {
        if (right.done()) {
            return left.done() ? std::strong_ordering::equal : std::strong_ordering::greater;
        }
        if (left.done()) return std::strong_ordering::less;
        if (is_ascii_digit(left.current()) && is_ascii_digit(right.current())) {
            const std::string left_run = take_digit_run(left);
            const std::string right_run = take_digit_run(right);
            const std::string_view x = without_leading_zeros(left_run);
            const std::string_view y = without_leading_zeros(right_run);
            // Without leading zeros the longer run is the larger number: "track 9" comes before
            // "track 10". Runs of the same length compare digit by digit.
            if (x.size() != y.size()) return x.size() <=> y.size();
            if (const auto order = x.compare(y); order != 0) return order <=> 0;
            // Both runs have already been consumed, so the advances at the end of the loop must be
            // skipped.
            continue;
        }
        const char32_t x = left.current();
        const char32_t y = right.current();
        if (x != y) {
            const std::u32string x_lower = lower_case_mapping(x);
            const std::u32string y_lower = lower_case_mapping(y);
            if (const auto order = x_lower.compare(y_lower); order != 0) return order <=> 0;
        }
        left.advance();
        right.advance();
    }
}

}  // namespace tarnwick::core
