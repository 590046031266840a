// Text files in their own encodings, and the small text, number, path and file-name functions the
// rest of the program shares. Every function is pure: no state, no logging, no failure beyond the
// results it names. Text is UTF-8 throughout; a text argument that is not valid UTF-8 is read with
// each bad sequence taken as U+FFFD.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace tarnwick::core {

// ---- Text files in their own encodings ----

// How a file was encoded, kept beside its text so that the file is written back the same way.
struct TextEncoding {
    struct Utf8 {
        bool bom = false;  // the file began with EF BB BF
        bool operator==(const Utf8&) const = default;
    };
    struct Utf16 {
        bool big_endian = false;  // FE FF rather than FF FE
        bool operator==(const Utf16&) const = default;
    };
    struct Latin1 {
        bool operator==(const Latin1&) const = default;
    };
    struct Windows1252 {
        bool operator==(const Windows1252&) const = default;
    };
    using Variant = std::variant<Utf8, Utf16, Latin1, Windows1252>;

    TextEncoding() : value(Utf8{}) {}
    template <typename Kind>
    requires std::is_constructible_v<Variant, Kind> TextEncoding(Kind kind) : value(kind) {}

    template <typename Kind>
    bool is() const {
        return std::holds_alternative<Kind>(value);
    }

    Variant value;
    bool operator==(const TextEncoding&) const = default;
};

// A file's text and how it was encoded.
struct DecodedText {
    std::string text;
    TextEncoding encoding;
    bool operator==(const DecodedText&) const = default;
};

// The text of a file, or a finished sentence for the user saying why it cannot be read. Any bytes
// give one or the other.
std::expected<DecodedText, std::string> decode_file_text(std::span<const std::uint8_t> bytes);
std::expected<DecodedText, std::string> decode_file_text(std::string_view bytes);

// True when decode_file_text would give the bytes themselves as the text (valid UTF-8, no
// byte-order mark, no single-byte encoding declared), so that a reader may use them in place.
bool is_file_text_as_is(std::span<const std::uint8_t> bytes);
bool is_file_text_as_is(std::string_view bytes);

// The bytes of a file holding `text` in `encoding`. A character the encoding lacks is written as
// the character reference "&#{};" with its code point in decimal.
std::vector<std::uint8_t> encode_file_text(std::string_view text, const TextEncoding& encoding);

// The first byte that Windows-1252 leaves without a character: 0x81, 0x8D, 0x8F, 0x90 or 0x9D.
struct Windows1252UndefinedByte {
    std::uint8_t byte = 0;
    bool operator==(const Windows1252UndefinedByte&) const = default;
};

std::expected<std::string, Windows1252UndefinedByte> decode_windows_1252_bytes(
    std::span<const std::uint8_t> bytes);

// The code page's byte for a character; none for U+0080 to U+009F and everything it lacks.
std::optional<std::uint8_t> encode_windows_1252_char(char32_t character);

// A name in Windows-1252 with each letter and its combining marks composed into one character
// first ("e" + U+0301 gives 0xE9). Empty when the text is empty or anything cannot be written.
std::vector<std::uint8_t> encode_windows_1252_composed(std::string_view text);

// ---- UTF-8 read leniently, and lower case ----

// The bytes as UTF-8, each invalid sequence (its maximal valid prefix) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The character starting at `position`, which moves past it; an invalid sequence reads as U+FFFD.
// The caller checks `position < text.size()` first.
char32_t next_code_point(std::string_view text, std::size_t& position);

// The full Unicode lower-case mapping of one character (one to three characters).
std::u32string lower_case_mapping(char32_t character);

// The text in Unicode lower case, character by character, without a locale.
std::string unicode_lower_case(std::string_view text);

// ---- Numbers ----

constexpr bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// A plain decimal number whose magnitude is at most `limit`: no blanks, no hexadecimal, no
// separators, one optional sign, finite. None for anything else.
std::optional<double> parse_bounded_number(std::string_view text, double limit);

// Half away from zero; NaN gives 0 and values past the 64-bit range stop at its ends.
std::int64_t round_to_whole(double value);

// "1 234 567": the digits in groups of three, separated by a plain space.
std::string format_grouped_integer(std::int64_t number);

// "1 point", "0 points", "1 234 points": the count grouped, with the word for one or for more.
std::string format_count(std::uint64_t count, std::string_view one, std::string_view more);

// Two digits a byte, run together: "0a1b" or "0A1B".
std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string hex_upper(std::span<const std::uint8_t> bytes);
// The value of one hexadecimal digit of either case; -1 for any other character.
int hex_digit_value(char c);

// ---- Paths and names ----

// The path's last component when it is an ordinary name, else the whole path's text. Paths are
// taken apart by the rules of the platform the program runs on.
std::string file_name_of_path(const std::filesystem::path& path);

// The path rules `file_name_of_path` follows: on Windows a drive or UNC prefix and both slashes as
// separators, elsewhere '/' alone.
enum class PathStyle { windows, posix };
std::string file_name_of_path_text(std::string_view path, PathStyle style);

// What follows the last '/' once trailing slashes are ignored; "/" for a text of slashes only.
// A backslash is an ordinary character here.
std::string_view last_path_component(std::string_view path);

// The text after the last dot of the last component; empty when there is none, or when that dot
// is the name's first or last character.
std::string_view file_extension_of(std::string_view path);

// The last component without its extension and the dot before it.
std::string_view file_stem_of(std::string_view path);

// A path's own bytes, which need not be UTF-8, as text that JSON and the page carry unchanged:
// each byte of a sequence that is not UTF-8, and each "%", written "%XX".
std::string escape_path_bytes(std::string_view path);
// The bytes back; none for a "%" not followed by two hexadecimal digits.
std::optional<std::string> unescape_path_bytes(std::string_view escaped);

// ---- Natural order and sizes ----

// Case-blind, digit runs by value, a prefix first.
std::strong_ordering compare_names_naturally(std::string_view a, std::string_view b);

// "1023 bytes", "1.5 KB", … "2048.0 TB".
std::string format_byte_size(std::uint64_t bytes);

// ---- Grapheme clusters and blanks ----

// The text cut after its n-th extended grapheme cluster.
std::string_view keep_first_graphemes(std::string_view text, std::size_t count);

// The text without its last n extended grapheme clusters.
std::string_view drop_last_graphemes(std::string_view text, std::size_t count);

// The longest start of the text that ends between two grapheme clusters and holds at most
// `bytes` bytes.
std::string_view keep_first_graphemes_within_bytes(std::string_view text, std::size_t bytes);

// Without tabs and space separators at both ends; line breaks stay.
std::string_view trim_blank_characters(std::string_view text);

// ---- Names in sentences ----

// A name from outside (a file, a GPS, another program, the user) as it stands in a sentence the
// user reads: cut to a length a line can hold, with an ellipsis, and set between U+2068 FIRST
// STRONG ISOLATE and U+2069 POP DIRECTIONAL ISOLATE, so that a right-to-left name or a direction
// mark inside it cannot turn the sentence around it. Only for texts shown; never for what is
// written to a file or the GPS.
inline constexpr std::size_t most_shown_name_graphemes = 60;
std::string shown_name(std::string_view name);

// ---- File names that fit ----

// The most bytes of one name in a folder (Linux, and the UTF-16 limit of FAT and NTFS is never
// stricter).
inline constexpr std::size_t most_file_name_bytes = 255;

// "{before}{user}{after}" with the user's part cut between grapheme clusters as far as needed for
// the name and `sibling_bytes` more to fit in most_file_name_bytes: the writer's longest sibling
// (".{pid}.tmp", ".{name}.saving", …) must fit beside it. What the program adds around the user's
// part is kept whole.
std::string fit_file_name(std::string_view before, std::string_view user, std::string_view after,
                          std::size_t sibling_bytes);

// ---- File-name cleaning: each character mapped on its own, the length in characters kept ----

// Slash, backslash, colon, asterisk, question mark, double quotation mark, less-than,
// greater-than and vertical bar.
bool is_forbidden_file_name_character(char32_t character);

// The forbidden characters and the control characters become '-'.
std::string replace_file_name_characters_with_dash(std::string_view text);

// The forbidden characters alone become '-'.
std::string replace_forbidden_characters_with_dash(std::string_view text);

// The forbidden characters, the control characters and the invisible format characters become
// '_'.
std::string replace_unsafe_name_characters_with_underscore(std::string_view text);

}  // namespace tarnwick::core
