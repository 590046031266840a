// Text files in their own encodings: decoding with the encoding remembered, encoding back, and the
// Windows-1252 code page in both directions.
#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/text_utf8.hpp"

namespace tarnwick::core {

// ---- UTF-8 ----

namespace utf8 {

namespace {

bool is_continuation(std::uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

// Decodes the one character at `position`, which must be inside the text, since the first byte is
// read without a check. Each result has a length of at least 1, valid or not, so a loop that adds
// the length moves forward and ends.
Step read(std::string_view text, std::size_t position) {
    const auto at = [&](std::size_t offset) {
        return static_cast<std::uint8_t>(text[position + offset]);
    };
    const std::size_t left = text.size() - position;
    const std::uint8_t first = at(0);
    if (first < 0x80) return {first, 1, true, false};

    const auto bad = [](std::size_t length) { return Step{replacement_character, length, false}; };
    // The text stopped inside a sequence that was good so far. The length is all that is left, so
    // the next step would start at the end of the text.
    const auto early = [&] { return Step{replacement_character, left, false, true}; };

    std::size_t width = 0;
    char32_t character = 0;
    // The second byte's range depends on the first, so that overlong forms, surrogates and code
    // points past U+10FFFF are refused after one byte.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of characters below
    // 0x80.
    if (first >= 0xC2 && first <= 0xDF) {
        width = 2;
        character = first & 0x1F;
    } else if (first >= 0xE0 && first <= 0xEF) {
        width = 3;
        character = first & 0x0F;
        // After 0xE0 a second byte under 0xA0 would spell a character below U+0800, which fits in
        // two bytes. After 0xED one above 0x9F would spell a surrogate, U+D800 to U+DFFF.
        if (first == 0xE0) low = 0xA0;
        if (first == 0xED) high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        width = 4;
        character = first & 0x07;
        // The same limits for four bytes: F0 80 to F0 8F would stay below U+10000, and F4 90 would
        // already be U+110000.
        if (first == 0xF0) low = 0x90;
        if (first == 0xF4) high = 0x8F;
    } else {
        return bad(1);
    }

    if (left < 2) return early();
    const std::uint8_t second = at(1);
    // Only the first byte is given up, because the second may start a character of its own. ED A0
    // 80 therefore reads as three bad steps of one byte each.
    if (second < low || second > high) return bad(1);
    character = (character << 6) | (second & 0x3F);
    for (std::size_t index = 2; index < width; ++index) {
        if (left <= index) return early();
        const std::uint8_t next = at(index);
        // The length covers the bytes accepted so far and not the one that broke the sequence,
        // which is read again as a possible start. E2 82 41 gives a bad step of 2, and then "A"
        // survives.
        if (!is_continuation(next)) return bad(index);
        // Each continuation byte adds six bits. For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
        character = (character << 6) | (next & 0x3F);
    }
    return {character, width, true, false};
}

// Writes the shortest form for the character's range. Surrogates and values past U+10FFFF are
// swapped for the replacement character first, so what is appended is well-formed UTF-8 whatever
// the argument.
void append(std::string& out, char32_t character) {
    if (character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF))
        character = replacement_character;
    if (character < 0x80) {
        out.push_back(static_cast<char>(character));
    } else if (character < 0x800) {
        // The lead byte carries the top bits and the next one the low six: U+00E9 gives 0xC0 | 3 =
        // C3 and 0x80 | 0x29 = A9.
        const char bytes[] = {static_cast<char>(0xC0 | (character >> 6)),
                              static_cast<char>(0x80 | (character & 0x3F))};
        out.append(bytes, 2);
    } else if (character < 0x10000) {
        const char bytes[] = {static_cast<char>(0xE0 | (character >> 12)),
                              static_cast<char>(0x80 | ((character >> 6) & 0x3F)),
                              static_cast<char>(0x80 | (character & 0x3F))};
        out.append(bytes, 3);
    } else {
        const char bytes[] = {static_cast<char>(0xF0 | (character >> 18)),
                              static_cast<char>(0x80 | ((character >> 12) & 0x3F)),
                              static_cast<char>(0x80 | ((character >> 6) & 0x3F)),
                              static_cast<char>(0x80 | (character & 0x3F))};
        out.append(bytes, 4);
    }
}

// Gives the index of the first byte of 0x80 or more at or after `position`, or the text's size
// when there is none. Callers rely on this: a result below the size points at a byte that is not
// ASCII.
std::size_t skip_ascii(std::string_view text, std::size_t position) {
    const char* data = text.data();
    const std::size_t size = text.size();
    while (position + 16 <= size) {
        std::uint64_t a;
        std::uint64_t b;
        // The copy avoids an unaligned read through a cast pointer. The byte order of the machine
        // does not matter, as the mask tests the top bit of each byte alike.
        std::memcpy(&a, data + position, 8);
        std::memcpy(&b, data + position + 8, 8);
        if (((a | b) & 0x8080808080808080ull) != 0) break;
        position += 16;
    }
    // Finds the exact byte inside a block the loop above stopped at, and also handles the last
    // bytes when fewer than 16 remain.
    while (position < size && static_cast<std::uint8_t>(data[position]) < 0x80)
        ++position;
    return position;
}

// Looks for the first sequence that is not UTF-8; none means the whole text is valid, the empty
// text included. The position in the result is also the number of valid bytes before the fault.
std::optional<Fault> find_fault(std::string_view text) {
    std::size_t position = 0;
    while (true) {
        position = skip_ascii(text, position);
        if (position >= text.size()) return std::nullopt;
        const Step step = read(text, position);
        if (!step.valid) {
            // A sequence cut off by the end of the text has no bad length. That absence is what
            // lets describe_utf8_fault tell "incomplete" from "invalid".
            if (step.ends_early) return Fault{position, std::nullopt};
            return Fault{position, step.length};
        }
        position += step.length;
    }
}

std::string lenient(std::string_view text) {
    std::string out;
    // A first guess, not a bound: one bad byte turns into the three bytes of U+FFFD, so the result
    // can be longer than the input.
    out.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t ascii_end = skip_ascii(text, position);
        out.append(text.substr(position, ascii_end - position));
        position = ascii_end;
        if (position >= text.size()) break;
        // skip_ascii stopped before the end, so this reads a byte of 0x80 or more. "a", E2 82, "z"
        // comes out as "a", one U+FFFD, "z", because the cut sequence is a single step of 2.
        const Step step = read(text, position);
        if (step.valid)
            out.append(text.substr(position, step.length));
        else
            append(out, replacement_character);
        position += step.length;
    }
    return out;
}

}  // namespace utf8

std::string utf8_lossy(std::string_view bytes) {
    return utf8::lenient(bytes);
}

char32_t next_code_point(std::string_view text, std::size_t& position) {
    const utf8::Step step = utf8::read(text, position);
    position += step.length;
    return step.character;
}

// ---- Windows-1252 ----

namespace {

// The code page's characters for 0x80 to 0x9F; zero where it has none.
constexpr std::array<char16_t, 32> windows_1252_high = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88-8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98-9F
};

// UTF-8 of each byte from 0x80 up, so that the decoder appends without branching on the value.
struct HighByteUtf8 {
    // Three bytes are enough for characters below U+10000, and both tables stay far below that.
    // make_high_byte_table copies without a bounds check, so a new code page must keep to this
    // limit too.
    std::array<char, 3> bytes{};
    std::uint8_t length = 0;  // 0 for an undefined byte
};

using HighByteTable = std::array<HighByteUtf8, 128>;

// Builds the table by asking `character_of` for each byte from 0x80 to 0xFF. An answer of 0 means
// that the code page has no character there; the entry then keeps length 0, which
// decode_single_byte treats as an error.
template <typename CharacterOf>
HighByteTable make_high_byte_table(CharacterOf character_of) {
    HighByteTable table{};
    for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
        const char32_t character = character_of(byte);
        if (character == 0) continue;
        std::string encoded;
        utf8::append(encoded, character);
        HighByteUtf8& entry = table[byte - 0x80];
        std::copy(encoded.begin(), encoded.end(), entry.bytes.begin());
        entry.length = static_cast<std::uint8_t>(encoded.size());
    }
    return table;
}

const HighByteTable& windows_1252_utf8() {
    // Built on the first call and shared afterwards; the language makes the initialization of a
    // local static happen once even when threads race for it.
    static const HighByteTable table = make_high_byte_table([](unsigned byte) -> char32_t {
        // From 0xA0 up the code page agrees with Unicode, so the byte is the code point. Only the
        // 32 bytes below that need the lookup.
        return byte < 0xA0 ? windows_1252_high[byte - 0x80] : byte;
    });
    return table;
}

// Each byte is its own code point here, with 0x80 to 0x9F becoming the control characters U+0080
// to U+009F. No entry has length 0, so decoding with this table has no failing byte.
const HighByteTable& latin1_utf8() {
    static const HighByteTable table =
        make_high_byte_table([](unsigned byte) -> char32_t { return byte; });
    return table;
}

// A single-byte code page to UTF-8. The output's size is counted first, so the text is written
// into one buffer of its final size; the count also finds an undefined byte before any writing.
std::expected<std::string, Windows1252UndefinedByte> decode_single_byte(
    std::string_view bytes, const HighByteTable& table) {
    // Starts at one output byte for each input byte; a high byte then adds what it needs beyond
    // that. "caf" and 0xE9 count 4 + 1 = 5, and 0x80 in Windows-1252 adds 2 for the three bytes of
    // U+20AC.
    std::size_t size = bytes.size();
    for (std::size_t position = utf8::skip_ascii(bytes, 0); position < bytes.size();
         position = utf8::skip_ascii(bytes, position + 1)) {
        // skip_ascii stops only at bytes of 0x80 or more, so the index below stays within 0 to
        // 127.
        const auto byte = static_cast<std::uint8_t>(bytes[position]);
        const std::uint8_t length = table[byte - 0x80].length;
        if (length == 0) return std::unexpected(Windows1252UndefinedByte{byte});
        size += length - 1;
    }

    std::string text;
    // The buffer's contents are not initialized for us, so the callback must write exactly `size`
    // bytes. It does because it walks the input with the same skips and the same table as the
    // count above; a change to one loop must be made in the other.
    text.resize_and_overwrite(size, [&](char* out, std::size_t) {
        std::size_t position = 0;
        while (position < bytes.size()) {
            const std::size_t ascii_end = utf8::skip_ascii(bytes, position);
            std::memcpy(out, bytes.data() + position, ascii_end - position);
            out += ascii_end - position;
            position = ascii_end;
            if (position >= bytes.size()) break;
            const HighByteUtf8& entry = table[static_cast<std::uint8_t>(bytes[position]) - 0x80];
            std::memcpy(out, entry.bytes.data(), entry.length);
            out += entry.length;
            ++position;
        }
        return size;
    });
    return text;
}

// A view of the same memory, not a copy, so the bytes must outlive it.
std::string_view as_chars(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void append_character_reference(std::vector<std::uint8_t>& out, char32_t character) {
    // Large enough for any 32-bit value: "&#", at most ten digits and ";" make 13 characters.
    // U+20AC is written as "&#8364;".
    char buffer[16];
    const auto end = fmt::format_to(buffer, "&#{};", static_cast<std::uint32_t>(character));
    out.insert(out.end(), buffer, end);
}

}  // namespace

std::expected<std::string, Windows1252UndefinedByte> decode_windows_1252_bytes(
    std::span<const std::uint8_t> bytes) {
    return decode_single_byte(as_chars(bytes), windows_1252_utf8());
}

std::optional<std::uint8_t> encode_windows_1252_char(char32_t character) {
    // ASCII and U+00A0 to U+00FF have the same number in the code page as in Unicode.
    if (character < 0x80 || (character >= 0xA0 && character <= 0xFF))
        return static_cast<std::uint8_t>(character);
    // What is left below 0x100 is U+0080 to U+009F, which the code page does not hold.
    if (character < 0x100) return std::nullopt;
    // The zeros that mark undefined bytes cannot match, since the character is at least 0x100 by
    // now. U+20AC is found at index 0 and gives 0x80; U+0178 at index 31 gives 0x9F.
    for (std::size_t index = 0; index < windows_1252_high.size(); ++index) {
        if (windows_1252_high[index] == character) return static_cast<std::uint8_t>(0x80 + index);
    }
    return std::nullopt;
}

// Walks the text one base character with its marks at a time and writes one byte for each such
// group. It is all or nothing: the first group that cannot be written discards the bytes gathered
// so far. Invalid UTF-8 ends the same way, because it reads as U+FFFD, which the code page lacks.
std::vector<std::uint8_t> encode_windows_1252_composed(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size());
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return {};

    const auto is_mark = [](char32_t character) {
        // The mask covers the three general categories of marks: nonspacing, spacing and
        // enclosing.
        return (U_GET_GC_MASK(static_cast<UChar32>(character)) & U_GC_M_MASK) != 0;
    };

    std::size_t position = 0;
    while (position < text.size()) {
        const utf8::Step first = utf8::read(text, position);
        std::size_t end = position + first.length;
        // Extends the group over each mark that follows, so `end` is the start of the next base
        // character or the end of the text.
        while (end < text.size()) {
            const utf8::Step next = utf8::read(text, end);
            if (!is_mark(next.character)) break;
            end += next.length;
        }

        char32_t character = first.character;
        // Only a group with at least one mark is normalized; a character on its own is looked up
        // as it stands.
        if (end != position + first.length) {
            const std::string cluster = utf8::lenient(text.substr(position, end - position));
            status = U_ZERO_ERROR;
            const icu::UnicodeString composed =
                nfc->normalize(icu::UnicodeString::fromUTF8(cluster), status);
            // The group must have melted into a single code point. "e" + U+0301 becomes U+00E9 and
            // passes, while "x" + U+0301 has no composed form, stays at two and fails the whole
            // name.
            if (U_FAILURE(status) || composed.countChar32() != 1) return {};
            character = static_cast<char32_t>(composed.char32At(0));
        }

        const std::optional<std::uint8_t> byte = encode_windows_1252_char(character);
        if (!byte) return {};
        out.push_back(*byte);
        position = end;
    }
    return out;
}

// ---- Files ----

namespace {

constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";

// For "a" and 0xFF this says "invalid utf-8 sequence of 1 bytes from index 1"; for "a" and a final
// E2 82 it says "incomplete utf-8 byte sequence from index 1".
std::string describe_utf8_fault(const utf8::Fault& fault) {
    if (fault.bad_length)
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *fault.bad_length,
                           fault.valid_up_to);
    return fmt::format("incomplete utf-8 byte sequence from index {}", fault.valid_up_to);
}

// `bytes` comes without the byte-order mark, and `bom` only records that there was one. The index
// in an error message therefore counts from the byte after the mark.
std::expected<DecodedText, std::string> decode_utf8(std::string_view bytes, bool bom) {
    if (const auto fault = utf8::find_fault(bytes))
        return std::unexpected(
            fmt::format("The file is not valid UTF-8: {}", describe_utf8_fault(*fault)));
    return DecodedText{std::string(bytes), TextEncoding::Utf8{bom}};
}

// Expects the bytes after the byte-order mark. Surrogate pairs are joined into one character, and
// a surrogate without its partner refuses the whole file rather than being replaced.
std::expected<DecodedText, std::string> decode_utf16(std::string_view bytes, bool big_endian) {
    // An odd byte at the end is dropped: it cannot be half of anything.
    const std::size_t units = bytes.size() / 2;
    const auto unit_at = [&](std::size_t index) -> char32_t {
        const auto first = static_cast<std::uint8_t>(bytes[2 * index]);
        const auto second = static_cast<std::uint8_t>(bytes[2 * index + 1]);
        return big_endian ? (first << 8) | second : (second << 8) | first;
    };
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t index = 0; index < units; ++index) {
        const char32_t unit = unit_at(index);
        if (unit < 0xD800 || unit > 0xDFFF) {
            utf8::append(text, unit);
            continue;
        }
        // Zero stands for "no partner": the unit is itself a low surrogate, or nothing follows it.
        // Zero fails the range test below, so that one test also covers a high surrogate followed
        // by something else.
        const char32_t low = unit < 0xDC00 && index + 1 < units ? unit_at(index + 1) : 0;
        if (low < 0xDC00 || low > 0xDFFF)
            return std::unexpected(
                std::string("The file is not valid UTF-16: invalid utf-16: lone surrogate found"));
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        utf8::append(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        // The pair used two units; the loop's own step accounts for only one of them.
        ++index;
    }
    return DecodedText{std::move(text), TextEncoding::Utf16{big_endian}};
}

// The encoding an XML declaration at the very start of the file names, when it is one read here
// as a single-byte code page. Only the first 256 bytes are looked at.
std::optional<TextEncoding> declared_single_byte_encoding(std::string_view bytes) {
    // The cut at 256 bytes may split a character, and a single-byte file may hold bytes that are
    // not UTF-8. Reading leniently keeps the text searchable in both cases. A declaration whose
    // "?>" lies beyond the cut counts as none.
    const std::string prefix = utf8::lenient(bytes.substr(0, 256));
    const std::string_view view = prefix;
    if (!view.starts_with("<?xml")) return std::nullopt;
    const std::size_t close = view.find("?>");
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view declaration = view.substr(0, close);
    const std::size_t keyword = declaration.find("encoding");
    if (keyword == std::string_view::npos) return std::nullopt;

    std::size_t position = keyword + std::string_view("encoding").size();
    const auto skip_white_space = [&] {
        while (position < declaration.size()) {
            const utf8::Step step = utf8::read(declaration, position);
            if (!u_isUWhiteSpace(static_cast<UChar32>(step.character))) break;
            position += step.length;
        }
    };
    skip_white_space();
    if (position >= declaration.size() || declaration[position] != '=') return std::nullopt;
    ++position;
    skip_white_space();
    if (position >= declaration.size()) return std::nullopt;
    const char quote = declaration[position];
    if (quote != '\'' && quote != '"') return std::nullopt;
    // The name must close with the same kind of quotation mark that opened it.
    const std::size_t name_end = declaration.find(quote, position + 1);
    if (name_end == std::string_view::npos) return std::nullopt;

    std::string name(declaration.substr(position + 1, name_end - position - 1));
    // Lowers ASCII letters only, enough for the names below: "ISO-8859-1" matches "iso-8859-1".
    // Another name, such as "utf-8", gives none, and the caller goes on to read the file as UTF-8.
    for (char& letter : name) {
        if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
    }
    static constexpr std::string_view latin1_names[] = {
        "l1", "latin1", "latin-1", "iso8859-1", "iso-8859-1", "iso_8859-1", "iso-ir-100"};
    static constexpr std::string_view windows_1252_names[] = {"cp1252", "x-cp1252", "windows-1252"};
    if (std::ranges::find(latin1_names, name) != std::end(latin1_names))
        return TextEncoding::Latin1{};
    if (std::ranges::find(windows_1252_names, name) != std::end(windows_1252_names))
        return TextEncoding::Windows1252{};
    return std::nullopt;
}

std::string decode_latin1(std::string_view bytes) {
    // Every byte has a character, so this cannot fail.
    auto text = decode_single_byte(bytes, latin1_utf8());
    assert(text.has_value());
    // In a build without assertions the check above is gone; value_or still gives a defined result
    // there.
    return std::move(text).value_or(std::string());
}

// Takes a unit below 0x10000; higher bits would be lost, so callers split larger characters into
// surrogates first.
void append_utf16_unit(std::vector<std::uint8_t>& out, char32_t unit, bool big_endian) {
    const auto high = static_cast<std::uint8_t>(unit >> 8);
    const auto low = static_cast<std::uint8_t>(unit & 0xFF);
    if (big_endian) {
        out.push_back(high);
        out.push_back(low);
    } else {
        out.push_back(low);
        out.push_back(high);
    }
}

std::vector<std::uint8_t> encode_utf16(std::string_view text, bool big_endian) {
    std::vector<std::uint8_t> out;
    // Each byte of UTF-8 needs at most two bytes of UTF-16.
    out.reserve(2 + 2 * text.size());
    // Written even for an empty text. decode_file_text recognizes UTF-16 by this mark alone, and
    // its byte order tells which way round the units are: FE FF or FF FE.
    append_utf16_unit(out, 0xFEFF, big_endian);
    utf8::for_each_character(text, [&](char32_t character, std::size_t, std::size_t) {
        if (character < 0x10000) {
            append_utf16_unit(out, character, big_endian);
        } else {
            // The reverse of the joining in decode_utf16: U+1F600 has offset 0xF600, whose upper
            // bits 0x3D give D83D and whose low ten bits 0x200 give DE00.
            const char32_t offset = character - 0x10000;
            append_utf16_unit(out, 0xD800 + (offset >> 10), big_endian);
            append_utf16_unit(out, 0xDC00 + (offset & 0x3FF), big_endian);
        }
    });
    return out;
}

// Copies ASCII runs unchanged and asks `byte_of` for every other character; no answer means the
// code page lacks it, and a character reference takes its place. The decoders here do not turn
// references back, so such a character returns as the text "&#8364;".
template <typename ByteOf>
std::vector<std::uint8_t> encode_single_byte(std::string_view text, ByteOf byte_of) {
    std::vector<std::uint8_t> out;
    // Enough unless references are written: those can be longer than the character's UTF-8, as
    // with the seven bytes for U+20AC instead of three.
    out.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t ascii_end = utf8::skip_ascii(text, position);
        out.insert(out.end(), text.begin() + position, text.begin() + ascii_end);
        position = ascii_end;
        if (position >= text.size()) break;
        const utf8::Step step = utf8::read(text, position);
        if (const std::optional<std::uint8_t> byte = byte_of(step.character))
            out.push_back(*byte);
        else
            append_character_reference(out, step.character);
        position += step.length;
    }
    return out;
}

}  // namespace

std::expected<DecodedText, std::string> decode_file_text(std::string_view bytes) {
    // Byte-order marks are tested first, so a mark wins over whatever an XML declaration says.
    // Without a mark or a declared single-byte encoding the file must be UTF-8.
    if (bytes.starts_with(utf8_mark)) return decode_utf8(bytes.substr(utf8_mark.size()), true);
    if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
    if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);

    if (const std::optional<TextEncoding> declared = declared_single_byte_encoding(bytes)) {
        if (declared->is<TextEncoding::Latin1>())
            return DecodedText{decode_latin1(bytes), *declared};
        // The declaration reader returns only Latin-1 or Windows-1252, so this is the second. A
        // single undefined byte refuses the whole file.
        auto text = decode_windows_1252_bytes(
            {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        if (!text)
            return std::unexpected(std::string("The file has bytes Windows-1252 does not define."));
        return DecodedText{std::move(*text), *declared};
    }
    return decode_utf8(bytes, false);
}

// Repeats the tests of decode_file_text, and the two must change together. False does not mean
// unreadable, only that the file has to go through decoding; a declared single-byte encoding gives
// false even when all the bytes are ASCII.
bool is_file_text_as_is(std::string_view bytes) {
    if (bytes.starts_with(utf8_mark) || bytes.starts_with("\xFE\xFF") ||
        bytes.starts_with("\xFF\xFE")) {
        return false;
    }
    return !declared_single_byte_encoding(bytes) && !utf8::find_fault(bytes);
}

bool is_file_text_as_is(std::span<const std::uint8_t> bytes) {
    return is_file_text_as_is(as_chars(bytes));
}

std::expected<DecodedText, std::string> decode_file_text(std::span<const std::uint8_t> bytes) {
    return decode_file_text(as_chars(bytes));
}

std::vector<std::uint8_t> encode_file_text(std::string_view text, const TextEncoding& encoding) {
    return std::visit(
        [&](const auto& kind) -> std::vector<std::uint8_t> {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, TextEncoding::Utf8>) {
                std::vector<std::uint8_t> out;
                out.reserve(text.size() + 3);
                // The mark is kept out of the text when decoding, so it returns only through this
                // flag.
                if (kind.bom) out.insert(out.end(), utf8_mark.begin(), utf8_mark.end());
                out.insert(out.end(), text.begin(), text.end());
                return out;
            } else if constexpr (std::is_same_v<Kind, TextEncoding::Utf16>) {
                return encode_utf16(text, kind.big_endian);
            } else if constexpr (std::is_same_v<Kind, TextEncoding::Latin1>) {
                // Unlike Windows-1252, this accepts U+0080 to U+009F as bytes, matching
                // latin1_utf8 so that such a file survives reading and writing.
                return encode_single_byte(text, [](char32_t character) {
                    return character <= 0xFF ? std::optional(static_cast<std::uint8_t>(character))
                                             : std::nullopt;
                });
            } else {
                // Windows-1252 is the one alternative left. A new kind added to the variant needs
                // its own branch above, or it would be written as this code page.
                return encode_single_byte(text, encode_windows_1252_char);
            }
        },
        encoding.value);
}

}  // namespace tarnwick::core
