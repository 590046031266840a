// Reading JSON text value by value, with messages that say where and why it failed.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/json_detail.hpp"
#include "core/text.hpp"
#include "core/text_utf8.hpp"

namespace tarnwick::core {

using namespace detail;

namespace {

// Bytes that stand for themselves inside a JSON string: printable ASCII but the quotation mark
// and the backslash. Everything else takes the slow path (escapes, UTF-8 checks, refusals).
constexpr std::array<bool, 256> plain_string_bytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c)
        table[c] = c != '"' && c != '\\';
    return table;
}();

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A quoted string for messages; long texts are cut (on a character boundary) so that one huge
// value cannot flood the log.
std::string quoted_for_message(std::string_view text) {
    constexpr std::size_t most_bytes = 200;
    std::string out;
    if (text.size() <= most_bytes) {
        append_json_string(out, text);
        return out;
    }
    std::size_t cut = most_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    append_json_string(out, text.substr(0, cut));
    out.insert(out.size() - 1, "...");
    return out;
}

// The magnitude of a number's text (as scan_number took it: a sign, digits, a fraction, an
// exponent) when its value is exactly a whole number below 2^64, worked out on the digits, never
// through a float: 1.5e1 is 15, 4.80e2 is 480, 0.0e9 and -0.0 are 0; none for 15.5, 1e20 or 1e-1.
std::optional<std::uint64_t> whole_number_magnitude(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    const std::size_t point = std::min(text.find_first_of(".eE"), text.size());
    const std::size_t power = std::min(text.find_first_of("eE"), text.size());
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point < power ? text.substr(point + 1, power - point - 1) : std::string_view();
    // The digits of the whole part and the fraction as one run, the value being that run times
    // ten to the exponent less the fraction's length.
    const auto digit = [&](std::size_t i) {
        return i < whole.size() ? whole[i] - '0' : fraction[i - whole.size()] - '0';
    };
    const std::size_t count = whole.size() + fraction.size();
    std::size_t first = 0;
    while (first < count && digit(first) == 0)
        ++first;
    if (first == count) return 0;
    std::size_t last = count;
    while (digit(last - 1) == 0)
        --last;
    // An exponent beyond any text's length is past every whole number below 2^64 either way.
    constexpr std::int64_t beyond = std::int64_t{1} << 50;
    std::int64_t exponent = 0;
    if (power < text.size()) {
        std::string_view written = text.substr(power + 1);
        const bool minus = written.starts_with('-');
        if (minus || written.starts_with('+')) written.remove_prefix(1);
        for (const char c : written) {
            if (exponent < beyond) exponent = exponent * 10 + (c - '0');
        }
        if (exponent >= beyond) return std::nullopt;
        if (minus) exponent = -exponent;
    }
    // Ten to `scale` times the digits from `first` to `last`, which ends in no zero.
    const std::int64_t scale = exponent - static_cast<std::int64_t>(fraction.size()) +
                               static_cast<std::int64_t>(count - last);
    if (scale < 0 || static_cast<std::int64_t>(last - first) + scale > 20) return std::nullopt;
    unsigned __int128 value = 0;
    for (std::size_t i = first; i < last; ++i)
        value = value * 10 + static_cast<unsigned>(digit(i));
    for (std::int64_t i = 0; i < scale; ++i)
        value *= 10;
    if (value > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

}  // namespace

JsonReader::JsonReader(std::string_view text, std::size_t depth_limit)
    : text_(text), item_end_(text.size()), depth_limit_(depth_limit) {}

JsonReader::JsonReader(std::string_view text, TextPlace start, std::size_t item_end,
                       std::size_t depth_limit)
    : text_(text),
      pos_(start.offset),
      base_(start),
      item_end_(item_end == next_item ? next_item : std::min(item_end, text.size())),
      depth_limit_(depth_limit) {}

void JsonReader::skip_blanks() {
    while (pos_ < text_.size() && is_json_space(text_[pos_]))
        ++pos_;
}

JsonKind JsonReader::peek() {
    skip_blanks();
    if (pos_ >= text_.size()) return JsonKind::End;
    switch (text_[pos_]) {
        case '{':
            return JsonKind::Object;
        case '[':
            return JsonKind::Array;
        case '"':
            return JsonKind::String;
        case 't':
            return JsonKind::True;
        case 'f':
            return JsonKind::False;
        case 'n':
            return JsonKind::Null;
        case '-':
            return JsonKind::Number;
        default:
            return is_ascii_digit(text_[pos_]) ? JsonKind::Number : JsonKind::Invalid;
    }
}

bool JsonReader::fail_at(std::size_t offset, std::string message) {
    if (failed_) return false;
    failed_ = true;
    offset = std::min(offset, text_.size());
    // Lines are counted from where the reader started, so that reading the items of a long text
    // one by one never counts its lines again for each error.
    const TextPlace from = offset >= base_.offset ? base_ : TextPlace{};
    const std::string_view before = text_.substr(from.offset, offset - from.offset);
    // Looked for from the end at once: a text of one line is passed over whole.
    const void* const last_break =
        before.empty() ? nullptr : ::memrchr(before.data(), '\n', before.size());
    const std::size_t line_start =
        last_break == nullptr
            ? from.line_start
            : static_cast<std::size_t>(static_cast<const char*>(last_break) - text_.data()) + 1;
    error_.message = std::move(message);
    // Counted in blocks a byte counts, in a loop the compiler runs many bytes at a time.
    std::size_t breaks = 0;
    for (std::size_t i = 0; i < before.size();) {
        const std::size_t block_end = std::min(before.size(), i + 255);
        unsigned char in_block = 0;
        for (; i < block_end; ++i)
            in_block = static_cast<unsigned char>(in_block + (before[i] == '\n' ? 1 : 0));
        breaks += in_block;
    }
    error_.line = from.line + breaks;
    error_.column = offset - line_start + 1;
    return false;
}

bool JsonReader::fail_at_end(std::string message) {
    if (failed_) return false;
    fail_at(text_.size(), std::move(message));
    // At the end there is no byte to point at: the column is that of the last byte.
    --error_.column;
    return false;
}

bool JsonReader::enter_container() {
    if (failed_) return false;
    if (depth_ >= depth_limit_) return fail_at(pos_, "recursion limit exceeded");
    ++depth_;
    ++pos_;
    return true;
}

bool JsonReader::begin_object() {
    return enter_container();
}

bool JsonReader::begin_array() {
    return enter_container();
}

// Most strings hold no escape and no byte past ASCII: those are handed out as a view of the text.
bool JsonReader::scan_string_view(std::string& scratch, std::string_view& out) {
    std::size_t end = pos_ + 1;
    while (end < text_.size() && plain_string_bytes[static_cast<unsigned char>(text_[end])])
        ++end;
    if (end < text_.size() && text_[end] == '"') {
        out = text_.substr(pos_ + 1, end - pos_ - 1);
        pos_ = end + 1;
        return true;
    }
    if (!scan_string(&scratch)) return false;
    out = scratch;
    return true;
}

bool JsonReader::read_string_view(std::string_view& out) {
    if (failed_) return false;
    if (peek() != JsonKind::String) return fail_invalid_type("a string");
    return scan_string_view(value_scratch_, out);
}

bool JsonReader::read_key(std::string_view& key) {
    if (pos_ >= text_.size()) return fail_at_end("EOF while parsing an object");
    if (text_[pos_] != '"') return fail_at(pos_, "key must be a string");
    key_offset_ = pos_;
    if (!scan_string_view(key_scratch_, key)) return false;
    skip_blanks();
    if (pos_ >= text_.size()) return fail_at_end("EOF while parsing an object");
    if (text_[pos_] != ':') return fail_at(pos_, "expected `:`");
    ++pos_;
    return true;
}

bool JsonReader::at_first_item(char close, std::string_view end_message) {
    if (failed_) return false;
    skip_blanks();
    if (pos_ >= text_.size()) return fail_at_end(std::string(end_message));
    if (text_[pos_] == close) {
        ++pos_;
        --depth_;
        return false;
    }
    return true;
}

bool JsonReader::at_next_item(char close, std::string_view end_message,
                              std::string_view separator_message) {
    if (failed_) return false;
    skip_blanks();
    if (pos_ >= text_.size()) return fail_at_end(std::string(end_message));
    const char c = text_[pos_];
    if (c == close) {
        ++pos_;
        --depth_;
        return false;
    }
    if (c != ',') return fail_at(pos_, std::string(separator_message));
    ++pos_;
    skip_blanks();
    if (pos_ < text_.size() && text_[pos_] == close) return fail_at(pos_, "trailing comma");
    return true;
}

bool JsonReader::first_member(std::string_view& key) {
    return at_first_item('}', "EOF while parsing an object") && read_key(key);
}

bool JsonReader::next_member(std::string_view& key) {
    return at_next_item('}', "EOF while parsing an object", "expected `,` or `}`") && read_key(key);
}

bool JsonReader::first_element() {
    return at_first_item(']', "EOF while parsing a list");
}

bool JsonReader::next_element() {
    return at_next_item(']', "EOF while parsing a list", "expected `,` or `]`");
}

bool JsonReader::scan_string(std::string* out) {
    if (out != nullptr) out->clear();
    ++pos_;
    std::size_t run = pos_;
    const auto flush = [&] {
        if (out != nullptr) out->append(text_, run, pos_ - run);
    };
    for (;;) {
        while (pos_ < text_.size() && plain_string_bytes[static_cast<unsigned char>(text_[pos_])])
            ++pos_;
        if (pos_ >= text_.size()) return fail_at_end("EOF while parsing a string");
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            flush();
            ++pos_;
            return true;
        }
        if (c < 0x20) {
            return fail_at(pos_,
                           "control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (c != '\\') {
            // Only bytes past ASCII get here: the plain ones were passed over above.
            const utf8::Step step = utf8::read(text_, pos_);
            if (!step.valid) return fail_at(pos_, "invalid unicode code point");
            pos_ += step.length;
            continue;
        }
        flush();
        ++pos_;
        if (pos_ >= text_.size()) return fail_at_end("EOF while parsing a string");
        const char escape = text_[pos_];
        char plain = 0;
        switch (escape) {
            case '"':
                plain = '"';
                break;
            case '\\':
                plain = '\\';
                break;
            case '/':
                plain = '/';
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u':
                break;
            default:
                return fail_at(pos_, "invalid escape");
        }
        if (escape != 'u') {
            if (out != nullptr) *out += plain;
            run = ++pos_;
            continue;
        }
        const auto hex4 = [&](std::size_t at, std::uint32_t& value) {
            if (at + 4 > text_.size()) return fail_at_end("EOF while parsing a string");
            value = 0;
            for (std::size_t i = 0; i < 4; ++i) {
                const int digit = hex_digit_value(text_[at + i]);
                if (digit < 0) return fail_at(at + i, "invalid escape");
                value = value * 16 + static_cast<std::uint32_t>(digit);
            }
            return true;
        };
        std::uint32_t code_point = 0;
        if (!hex4(pos_ + 1, code_point)) return false;
        pos_ += 5;
        if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
            return fail_at(pos_ - 1, "lone trailing surrogate in hex escape");
        }
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
            if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                return fail_at(pos_ - 1, "lone leading surrogate in hex escape");
            }
            std::uint32_t low = 0;
            if (!hex4(pos_ + 2, low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) {
                return fail_at(pos_ + 5, "lone leading surrogate in hex escape");
            }
            pos_ += 6;
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out != nullptr) utf8::append(*out, code_point);
        run = pos_;
    }
}

bool JsonReader::scan_number(NumberText& number) {
    const std::size_t start = pos_;
    const char* const first = text_.data();
    const char* const last = first + text_.size();
    const char* at = first + pos_;
    const auto bad_number = [&] {
        pos_ = static_cast<std::size_t>(at - first);
        if (at == last) return fail_at_end("EOF while parsing a value");
        return fail_at(pos_, "invalid number");
    };
    std::uint64_t mantissa = 0;
    int digits = 0;
    const auto take_digits = [&] {
        for (; at != last && is_ascii_digit(*at); ++at) {
            // Past 19 digits the mantissa could overflow; such numbers take the slow path.
            if (digits < 19) mantissa = mantissa * 10 + static_cast<unsigned>(*at - '0');
            ++digits;
        }
    };
    number.negative = *at == '-';
    if (number.negative) ++at;
    if (at == last || !is_ascii_digit(*at)) return bad_number();
    if (*at == '0') {
        ++at;
        if (at != last && is_ascii_digit(*at)) return bad_number();
    } else {
        take_digits();
    }
    int exponent = 0;
    number.integral = true;
    if (at != last && *at == '.') {
        ++at;
        if (at == last || !is_ascii_digit(*at)) return bad_number();
        const int before = digits;
        take_digits();
        exponent -= digits - before;
        number.integral = false;
    }
    bool exponent_fits = true;
    if (at != last && (*at == 'e' || *at == 'E')) {
        ++at;
        bool minus = false;
        if (at != last && (*at == '+' || *at == '-')) minus = *at++ == '-';
        if (at == last || !is_ascii_digit(*at)) return bad_number();
        int written = 0;
        for (; at != last && is_ascii_digit(*at); ++at) {
            if (written < 100000) written = written * 10 + (*at - '0');
        }
        if (written >= 100000) exponent_fits = false;
        exponent += minus ? -written : written;
        number.integral = false;
        number.scientific = true;
    }
    pos_ = static_cast<std::size_t>(at - first);
    number.text = text_.substr(start, pos_ - start);
    // Clinger's fast path: a mantissa below 2^53 scaled by at most 10^22 converts exactly with
    // one correctly rounded multiplication or division.
    number.exact = exponent_fits && digits <= 19 && mantissa <= (std::uint64_t{1} << 53) &&
                   exponent >= -22 && exponent <= 22;
    number.mantissa = mantissa;
    number.exponent = exponent;
    return true;
}

namespace {

constexpr std::array<double, 23> double_powers_of_ten{
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// One number as the writer puts a short decimal (put_short_decimal): -?(0|[1-9]d{0,8}).d{1,6}
// with no trailing zero but a lone one, from 10^-5 to below 10^9. Its digits make a whole number
// below 10^15, so one division gives the same double as number_as_f64. The end of the number, or
// null for any other text.
const char* take_written_decimal(const char* at, const char* last, double& out) {
    const bool negative = at != last && *at == '-';
    if (negative) ++at;
    const char* const whole = at;
    std::uint64_t mantissa = 0;
    for (; at != last && is_ascii_digit(*at) && at - whole < 10; ++at)
        mantissa = mantissa * 10 + static_cast<unsigned>(*at - '0');
    const std::ptrdiff_t whole_digits = at - whole;
    if (whole_digits == 0 || whole_digits > 9 || (whole_digits > 1 && *whole == '0'))
        return nullptr;
    if (at == last || *at != '.') return nullptr;
    const char* const fraction = ++at;
    for (; at != last && is_ascii_digit(*at) && at - fraction < 7; ++at)
        mantissa = mantissa * 10 + static_cast<unsigned>(*at - '0');
    const std::ptrdiff_t places = at - fraction;
    if (places == 0 || places > 6 || (places > 1 && at[-1] == '0')) return nullptr;
    const double magnitude = static_cast<double>(mantissa) / double_powers_of_ten[places];
    if (!(magnitude >= 1e-5 && magnitude < 1e9)) return nullptr;
    out = negative ? -magnitude : magnitude;
    return at;
}

}  // namespace

bool JsonReader::read_written_number_pairs(std::vector<double>& numbers) {
    // The general reading enters two arrays deep: near the limit it is left to say so.
    if (failed_ || depth_ + 2 > depth_limit_) return false;
    const char* const first = text_.data();
    const char* const last = first + text_.size();
    const char* at = first + pos_;
    numbers.clear();
    if (at == last || *at != '[') return false;
    ++at;
    if (at != last && *at == ']') {
        pos_ = static_cast<std::size_t>(at + 1 - first);
        return true;
    }
    for (;;) {
        double a = 0;
        double b = 0;
        if (at == last || *at != '[') return false;
        at = take_written_decimal(at + 1, last, a);
        if (at == nullptr || at == last || *at != ',') return false;
        at = take_written_decimal(at + 1, last, b);
        if (at == nullptr || at == last || *at != ']') return false;
        numbers.push_back(a);
        numbers.push_back(b);
        if (++at == last) return false;
        if (*at == ']') break;
        if (*at != ',') return false;
        ++at;
    }
    pos_ = static_cast<std::size_t>(at + 1 - first);
    return true;
}

bool JsonReader::number_as_f64(const NumberText& number, std::size_t start, double& out) {
    if (number.exact) {
        const auto mantissa = static_cast<double>(number.mantissa);
        out = number.exponent >= 0 ? mantissa * double_powers_of_ten[number.exponent]
                                   : mantissa / double_powers_of_ten[-number.exponent];
        if (number.negative) out = -out;
        return true;
    }
    const char* first = number.text.data();
    const char* last = first + number.text.size();
    const auto result = std::from_chars(first, last, out);
    if (result.ec == std::errc() && result.ptr == last) return true;
    if (result.ec != std::errc::result_out_of_range) return fail_at(start, "invalid number");
    // Too large or too small for a 64-bit float: work out the decimal magnitude of the first
    // significant digit to tell which.
    std::string_view digits = number.text;
    if (number.negative) digits.remove_prefix(1);
    const std::size_t exponent_at = digits.find_first_of("eE");
    long long exponent = 0;
    if (exponent_at != std::string_view::npos) {
        std::string_view e = digits.substr(exponent_at + 1);
        const bool minus = !e.empty() && e.front() == '-';
        if (!e.empty() && (e.front() == '-' || e.front() == '+')) e.remove_prefix(1);
        for (const char c : e) {
            exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
        }
        if (minus) exponent = -exponent;
        digits = digits.substr(0, exponent_at);
    }
    const std::size_t dot = digits.find('.');
    const std::string_view whole = digits.substr(0, dot);
    long long magnitude = 0;
    if (whole != "0") {
        magnitude = static_cast<long long>(whole.size());
    } else if (dot != std::string_view::npos) {
        const std::string_view fraction = digits.substr(dot + 1);
        magnitude = -static_cast<long long>(fraction.find_first_not_of('0'));
    }
    if (magnitude + exponent > 0) return fail_at(start, "number out of range");
    out = number.negative ? -0.0 : 0.0;
    return true;
}

bool JsonReader::scan_literal(std::string_view word) {
    const std::string_view ahead = text_.substr(pos_, word.size());
    if (ahead == word) {
        pos_ += word.size();
        return true;
    }
    for (std::size_t i = 0; i < ahead.size(); ++i) {
        if (ahead[i] != word[i]) return fail_at(pos_ + i, "expected ident");
    }
    return fail_at_end("EOF while parsing a value");
}

bool JsonReader::describe_value(std::string& what) {
    switch (peek()) {
        case JsonKind::Object:
            what = "map";
            return true;
        case JsonKind::Array:
            what = "sequence";
            return true;
        case JsonKind::Null:
            what = "null";
            return scan_literal("null");
        case JsonKind::True:
            what = "boolean `true`";
            return scan_literal("true");
        case JsonKind::False:
            what = "boolean `false`";
            return scan_literal("false");
        case JsonKind::String: {
            std::string text;
            if (!scan_string(&text)) return false;
            what = "string " + quoted_for_message(text);
            return true;
        }
        case JsonKind::Number: {
            const std::size_t start = pos_;
            NumberText number;
            if (!scan_number(number)) return false;
            if (number.integral) {
                std::string_view digits = number.text.substr(number.negative ? 1 : 0);
                std::uint64_t magnitude = 0;
                const auto result =
                    std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
                const bool fits = result.ec == std::errc() &&
                                  (!number.negative || magnitude <= (std::uint64_t{1} << 63));
                if (fits) {
                    what = fmt::format("integer `{}`", number.text);
                    return true;
                }
            }
            double real = 0;
            if (!number_as_f64(number, start, real)) return false;
            what = fmt::format("floating point `{}`", real_for_message(real));
            return true;
        }
        case JsonKind::End:
            return fail_at_end("EOF while parsing a value");
        case JsonKind::Invalid:
            return fail_at(pos_, "expected value");
    }
    return false;
}

bool JsonReader::fail_invalid_type(std::string_view expectation) {
    if (failed_) return false;
    skip_blanks();
    const std::size_t start = pos_;
    std::string what;
    if (!describe_value(what)) return false;
    return fail_at(start, fmt::format("invalid type: {}, expected {}", what, expectation));
}

bool JsonReader::read_string(std::string& out) {
    if (failed_) return false;
    if (peek() != JsonKind::String) return fail_invalid_type("a string");
    return scan_string(&out);
}

bool JsonReader::read_bool(bool& out) {
    if (failed_) return false;
    switch (peek()) {
        case JsonKind::True:
            out = true;
            return scan_literal("true");
        case JsonKind::False:
            out = false;
            return scan_literal("false");
        default:
            return fail_invalid_type("a boolean");
    }
}

bool JsonReader::read_null() {
    if (failed_) return false;
    if (peek() != JsonKind::Null) return fail_invalid_type("null");
    return scan_literal("null");
}

bool JsonReader::read_f64(double& out) {
    if (failed_) return false;
    if (peek() != JsonKind::Number) return fail_invalid_type("f64");
    const std::size_t start = pos_;
    NumberText number;
    return scan_number(number) && number_as_f64(number, start, out);
}

bool JsonReader::read_f64(double& out, bool& as_written) {
    as_written = false;
    if (failed_) return false;
    if (peek() != JsonKind::Number) return fail_invalid_type("f64");
    const std::size_t start = pos_;
    NumberText number;
    if (!scan_number(number) || !number_as_f64(number, start, out)) return false;
    // The writer puts a number from 10^-5 to 10^9 that has at most six decimals as those decimals
    // (put_short_decimal). A text of that form read back is exactly that: its digits are the
    // micro-units m with m / 10^6 correctly rounded to the number read, m below 10^15, so the
    // writer's rounding of the number times 10^6 gives m again.
    const double magnitude = std::fabs(out);
    as_written = !number.integral && !number.scientific && number.exponent >= -6 &&
                 (number.exponent == -1 || number.text.back() != '0') && magnitude >= 1e-5 &&
                 magnitude < 1e9;
    return true;
}

// Reads a whole number as a sign and a magnitude. Other JSON writers write whole numbers as
// `15.0`, `1.5e1` or `4.8e2`: unless only digits are taken, a number with a fraction or an
// exponent whose value is exactly a whole number in the field's range reads as that number. Any
// other such number, and digits beyond the 64-bit ranges, make the number a floating point one,
// which a whole-number field refuses.
bool JsonReader::read_integer(std::string_view expectation, bool is_signed, std::uint64_t max,
                              std::uint64_t& magnitude, bool& negative) {
    if (failed_) return false;
    if (peek() != JsonKind::Number) return fail_invalid_type(expectation);
    const std::size_t start = pos_;
    NumberText number;
    if (!scan_number(number)) return false;
    negative = number.negative;
    bool fits = false;
    if (number.integral) {
        const std::string_view digits = number.text.substr(negative ? 1 : 0);
        const auto result =
            std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        fits = result.ec == std::errc() && (!negative || magnitude <= (std::uint64_t{1} << 63));
    } else if (whole_numbers_ == WholeNumbers::AnyForm) {
        if (const auto whole = whole_number_magnitude(number.text)) {
            magnitude = *whole;
            fits = true;
        }
    }
    const bool too_low = negative && magnitude != 0 && !is_signed;
    const bool too_high = negative ? is_signed && magnitude > max + 1 : magnitude > max;
    // A whole number written with a fraction or an exponent is refused as before when it does not
    // fit: as the floating point number it was written as.
    if (!fits || (!number.integral && (too_low || too_high))) {
        double real = 0;
        if (!number_as_f64(number, start, real)) return false;
        return fail_at(start, fmt::format("invalid type: floating point `{}`, expected {}",
                                          real_for_message(real), expectation));
    }
    if (too_low || too_high) {
        return fail_at(start, fmt::format("invalid value: integer `{}`, expected {}", number.text,
                                          expectation));
    }
    return true;
}

bool JsonReader::read_i64(std::int64_t& out) {
    std::uint64_t magnitude = 0;
    bool negative = false;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!read_integer("i64", true, max, magnitude, negative)) return false;
    // Two's complement negation of the magnitude also gives the lowest value, -2^63.
    out =
        negative ? static_cast<std::int64_t>(~magnitude + 1) : static_cast<std::int64_t>(magnitude);
    return true;
}

bool JsonReader::read_u64(std::uint64_t& out) {
    bool negative = false;
    return read_integer("u64", false, std::numeric_limits<std::uint64_t>::max(), out, negative);
}

bool JsonReader::read_unsigned(std::uint64_t& out, std::uint64_t max,
                               std::string_view expectation) {
    bool negative = false;
    return read_integer(expectation, false, max, out, negative);
}

bool JsonReader::read_u32(std::uint32_t& out) {
    std::uint64_t magnitude = 0;
    bool negative = false;
    if (!read_integer("u32", false, std::numeric_limits<std::uint32_t>::max(), magnitude,
                      negative)) {
        return false;
    }
    out = static_cast<std::uint32_t>(magnitude);
    return true;
}

namespace {

// Past a number at `at` of at most 15 digits, a fraction or none, and no exponent, that no digit,
// point or exponent follows: one that scan_number takes, and converts exactly. Null for any
// other text.
const char* past_plain_number(const char* at, const char* last) {
    if (at != last && *at == '-') ++at;
    const char* const whole = at;
    while (at != last && is_ascii_digit(*at))
        ++at;
    if (at == whole || (*whole == '0' && at != whole + 1)) return nullptr;
    std::ptrdiff_t digits = at - whole;
    if (at != last && *at == '.') {
        const char* const fraction = ++at;
        while (at != last && is_ascii_digit(*at))
            ++at;
        if (at == fraction) return nullptr;
        digits += at - fraction;
    }
    if (digits > 15 || (at != last && (*at == '.' || *at == 'e' || *at == 'E'))) return nullptr;
    return at;
}

}  // namespace

bool JsonReader::skip_value() {
    if (failed_) return false;
    // One byte an open container: 'o' for an object, 'a' for an array.
    std::string open;
    std::string_view key;
    // The bytes are looked at here as peek, begin_object, first_member, next_member and their
    // kin look at them, with the same errors, without a call for each; `at` is the reader's place
    // between the calls that read a key, a string, a number or a literal.
    const char* const data = text_.data();
    const std::size_t size = text_.size();
    std::size_t at = pos_;
    const auto past_blanks = [&] {
        while (at < size && is_json_space(data[at]))
            ++at;
    };
    // A call that reads on from the reader's place.
    const auto call = [&](const auto& read) {
        pos_ = at;
        const bool read_ok = read();
        at = pos_;
        return read_ok;
    };
    for (;;) {
        past_blanks();
        if (at >= size) {
            pos_ = at;
            return fail_at_end("EOF while parsing a value");
        }
        const char c = data[at];
        if (c == '{' || c == '[') {
            const bool object = c == '{';
            if (depth_ >= depth_limit_) {
                pos_ = at;
                return fail_at(at, "recursion limit exceeded");
            }
            ++depth_;
            ++at;
            past_blanks();
            if (at >= size) {
                pos_ = at;
                return fail_at_end(object ? "EOF while parsing an object"
                                          : "EOF while parsing a list");
            }
            if (data[at] != (object ? '}' : ']')) {
                if (object && !call([&] { return read_key(key); })) return false;
                open += object ? 'o' : 'a';
                continue;
            }
            ++at;
            --depth_;
        } else if (c == '"') {
            if (!call([&] { return scan_string(nullptr); })) return false;
        } else if (c == '-' || is_ascii_digit(c)) {
            if (const char* end = past_plain_number(data + at, data + size)) {
                at = static_cast<std::size_t>(end - data);
            } else if (!call([&] {
                           // A number too large for a 64-bit float is refused, as JSON readers
                           // refuse it.
                           const std::size_t start = pos_;
                           NumberText number;
                           double value = 0;
                           if (scan_number(number) && !number.exact) {
                               number_as_f64(number, start, value);
                           }
                           return !failed_;
                       })) {
                return false;
            }
        } else if (c == 't' || c == 'f' || c == 'n') {
            const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
            if (!call([&] { return scan_literal(word); })) return false;
        } else {
            pos_ = at;
            return fail_at(at, "expected value");
        }
        for (;;) {
            if (open.empty()) {
                pos_ = at;
                return true;
            }
            const bool object = open.back() == 'o';
            const char close = object ? '}' : ']';
            past_blanks();
            pos_ = at;
            if (at >= size) {
                return fail_at_end(object ? "EOF while parsing an object"
                                          : "EOF while parsing a list");
            }
            const char after = data[at];
            if (after == close) {
                ++at;
                --depth_;
                open.pop_back();
                continue;
            }
            if (after != ',') {
                return fail_at(at, object ? "expected `,` or `}`" : "expected `,` or `]`");
            }
            ++at;
            past_blanks();
            if (at < size && data[at] == close) {
                pos_ = at;
                return fail_at(at, "trailing comma");
            }
            if (object && !call([&] { return read_key(key); })) return false;
            break;
        }
    }
}

bool JsonReader::read_value(JsonValue& out) {
    if (failed_) return false;
    switch (peek()) {
        case JsonKind::Object: {
            if (!begin_object()) return false;
            JsonValue::Object members;
            std::string_view key;
            for (bool more = first_member(key); more; more = next_member(key)) {
                members.emplace_back(std::string(key), JsonValue());
                if (!read_value(members.back().second)) return false;
            }
            if (failed_) return false;
            out = JsonValue(std::move(members));
            return true;
        }
        case JsonKind::Array: {
            if (!begin_array()) return false;
            JsonValue::Array elements;
            for (bool more = first_element(); more; more = next_element()) {
                if (!read_value(elements.emplace_back())) return false;
            }
            if (failed_) return false;
            out = JsonValue(std::move(elements));
            return true;
        }
        case JsonKind::String: {
            std::string text;
            if (!scan_string(&text)) return false;
            out = JsonValue(std::move(text));
            return true;
        }
        case JsonKind::Number: {
            const std::size_t start = pos_;
            NumberText number;
            if (!scan_number(number)) return false;
            if (number.integral) {
                const char* last = number.text.data() + number.text.size();
                std::int64_t signed_value = 0;
                if (std::from_chars(number.text.data(), last, signed_value).ec == std::errc()) {
                    out = JsonValue(signed_value);
                    return true;
                }
                std::uint64_t unsigned_value = 0;
                if (!number.negative &&
                    std::from_chars(number.text.data(), last, unsigned_value).ec == std::errc()) {
                    out = JsonValue(unsigned_value);
                    return true;
                }
            }
            double real = 0;
            if (!number_as_f64(number, start, real)) return false;
            out = JsonValue(real);
            return true;
        }
        case JsonKind::True:
            out = JsonValue(true);
            return scan_literal("true");
        case JsonKind::False:
            out = JsonValue(false);
            return scan_literal("false");
        case JsonKind::Null:
            out = JsonValue();
            return scan_literal("null");
        case JsonKind::End:
            return fail_at_end("EOF while parsing a value");
        case JsonKind::Invalid:
            return fail_at(pos_, "expected value");
    }
    return false;
}

bool JsonReader::read_map(JsonValue& out) {
    if (failed_) return false;
    if (peek() != JsonKind::Object) return fail_invalid_type("a map");
    return read_value(out);
}

bool JsonReader::ends_item() {
    if (failed_) return false;
    skip_blanks();
    // An item of a larger text ends with its value: what follows it (a comma, a closing bracket,
    // or in a damaged text anything) is its list's to read.
    if (item_end_ == next_item || pos_ == item_end_) {
        return true;
    }
    return fail_at(pos_, "trailing characters");
}

bool JsonReader::finish() {
    if (failed_) return false;
    skip_blanks();
    if (pos_ < text_.size()) return fail_at(pos_, "trailing characters");
    return true;
}

}  // namespace tarnwick::core
