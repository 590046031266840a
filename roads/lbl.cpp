/*
 * Turns a tile's label subfile into clean UTF-8 names. load_tile_labels fetches the bytes through
 * the tile source and hands them to read_lbl_header, which checks them and moves them into an
 * LblLabels with the positions it read. Lookups then decode on demand from those bytes:
 * point_label_at goes through a POI record where needed and ends in label_at, which picks the
 * decoder for the coding. Whatever the coding, the text passes through clean_label last, so the
 * decoders may leave marker characters and stray blanks in it.
 */
#include "roads/lbl.hpp"

#include <array>
#include <cassert>
#include <cstring>

#include <fmt/format.h>

#include "roads/log.hpp"
#include "roads/unicode.hpp"

namespace tarnwick::roads {

namespace {

#include "roads/code_page_tables.inc"

// Values of the header's coding byte at 0x1E; read_lbl_header refuses any other.
constexpr std::uint8_t kCodingSixBit = 6;
constexpr std::uint8_t kCodingEightBit = 9;
constexpr std::uint8_t kCodingUtf8 = 10;

// Six-bit codes: mkgmap writes 0x1C before a symbol and 0x1B before a lower-case letter.
constexpr std::uint8_t kSymbolShift = 0x1C;
constexpr std::uint8_t kLowerCaseSwitch = 0x1B;

// Maps the code after a symbol shift to ASCII: 0x01 gives '!', 0x1A gives ':' and 0x38 gives '['.
// Codes in the gaps between the ranges have no symbol.
std::optional<char> six_bit_symbol(std::uint8_t code) {
    if (code == 0x00) return '@';
    if (code >= 0x01 && code <= 0x0F) return static_cast<char>(code + 0x20);
    if (code >= 0x1A && code <= 0x1E) return static_cast<char>(code + 0x20);
    if (code >= 0x38 && code <= 0x3C) return static_cast<char>(code + 0x23);
    return std::nullopt;
}

// Unpacks each three bytes into four codes, high bits first: 04 20 FF holds 1, 2, 3 and 0x3F,
// which reads as "ABC" and the end of the label.
std::string decode_six_bit(std::span<const std::uint8_t> bytes) {
    std::string out;
    bool symbol = false;
    bool lower = false;
    for (std::size_t group = 0; group < bytes.size(); group += 3) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            // Bytes past the end count as zero, so a cut-off last group still yields four codes.
            value = value << 8 | (group + i < bytes.size() ? bytes[group + i] : 0u);
        }
        for (int index = 0; index < 4; ++index) {
            const auto code = static_cast<std::uint8_t>(value >> (18 - 6 * index) & 0x3F);
            // Tested before the plain codes, because after a shift a code such as 0x38 is a symbol
            // and must not end the label.
            if (symbol) {
                // A code that is no symbol is dropped; the next one is read as a plain code.
                symbol = false;
                if (const auto character = six_bit_symbol(code)) out += *character;
                continue;
            }
            if (code == 0x00) {
                out += ' ';
            } else if (code <= 0x1A) {
                // The switch to lower case holds for one letter; it stays pending across blanks
                // and digits until a letter uses it up.
                out += static_cast<char>((lower ? 'a' : 'A') + code - 1);
                lower = false;
            } else if (code == kSymbolShift) {
                symbol = true;
            } else if (code == kLowerCaseSwitch) {
                lower = true;
            } else if (code <= 0x1F) {
                // 0x1D to 0x1F pass through as control characters: clean_label cuts the text at
                // the first and drops the other two.
                out += static_cast<char>(code);
            } else if (code <= 0x29) {
                out += static_cast<char>('0' + code - 0x20);
            } else if (code <= 0x2F) {
                // Gives the control characters 1 to 6, which clean_label drops.
                out += static_cast<char>(code - 0x2A + 1);
            } else {
                // Any code from 0x30 up ends the label, even in the middle of a group.
                return out;
            }
        }
    }
    return out;
}

// Without a zero byte the label runs to the end of the data.
std::span<const std::uint8_t> up_to_zero(std::span<const std::uint8_t> bytes) {
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(bytes.data(), 0, bytes.size()));
    return zero ? bytes.first(static_cast<std::size_t>(zero - bytes.data())) : bytes;
}

// Any page but 1250 and 1251, including 0 for none given, is read as 1252. The tables cover the
// upper half only, so byte 0xE9 takes entry 0x69.
std::string decode_eight_bit(std::span<const std::uint8_t> bytes, std::uint16_t code_page) {
    const auto& table = code_page == 1250   ? kCodePage1250
                        : code_page == 1251 ? kCodePage1251
                                            : kCodePage1252;
    std::string out;
    for (const std::uint8_t byte : up_to_zero(bytes)) {
        if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else {
            detail::append_utf8(out, table[byte - 0x80u]);
        }
    }
    return out;
}

// Drops everything from the first U+001D, the control characters codings use as markers, and
// runs of white space; none when nothing is left.
std::optional<std::string> clean_label(std::string_view raw) {
    std::string out;
    bool blank_pending = false;
    for (std::size_t position = 0; position < raw.size();) {
        const detail::Utf8Step step = detail::read_utf8(raw, position);
        const char32_t c = step.character;
        position += step.length;
        if (c == 0x1D) break;
        if ((c >= 0x01 && c <= 0x06) || c == 0x1E || c == 0x1F) continue;
        if (detail::is_white_space(c)) {
            // Blanks are only noted here and written before the next kept character, so leading
            // and trailing ones vanish: "  A   B " becomes "A B".
            blank_pending = !out.empty();
            continue;
        }
        if (blank_pending) out += ' ';
        blank_pending = false;
        detail::append_utf8(out, c);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace

std::expected<LblLabels, std::string> read_lbl_header(std::vector<std::uint8_t> bytes) {
    constexpr std::string_view kSignature = "GARMIN LBL";
    // 31 bytes reach just past the coding byte at 0x1E, the last field read without a further size
    // test.
    if (bytes.size() < 31 ||
        std::memcmp(bytes.data() + 2, kSignature.data(), kSignature.size()) != 0) {
        return std::unexpected("not a GARMIN LBL file");
    }
    const std::uint8_t* at = bytes.data();
    const std::uint16_t header_length = u16_unchecked(at);
    LblLabels labels;
    labels.data_offset = u32_unchecked(at + 0x15);
    labels.data_length = u32_unchecked(at + 0x19);
    labels.shift = u8_unchecked(at + 0x1D);
    const std::uint8_t coding = u8_unchecked(at + 0x1E);
    // The page ends at byte 172, so both the stated header length and the real size must reach
    // that far; otherwise it stays 0.
    if (header_length >= 172 && bytes.size() >= 172) labels.code_page = u16_unchecked(at + 0xAA);
    switch (coding) {
        case kCodingSixBit:
            labels.coding = LabelCoding::SixBit;
            break;
        case kCodingEightBit:
            labels.coding = LabelCoding::EightBit;
            break;
        case kCodingUtf8:
            labels.coding = LabelCoding::Utf8;
            break;
        default:
            return std::unexpected(fmt::format("labels in an encoding not known ({})", coding));
    }
    // A section of length zero is left unset. Its place in the file is not checked here but for
    // each record in point_label_at.
    if (header_length >= 96 && bytes.size() >= 96 && u32_unchecked(at + 0x5B) != 0) {
        labels.poi =
            PoiSection{u32_unchecked(at + 0x57), u32_unchecked(at + 0x5B), u8_unchecked(at + 0x5F)};
    }
    // Added in 64 bits so that the sum cannot wrap. label_at builds its span on the strength of
    // this test.
    if (std::uint64_t{labels.data_offset} + labels.data_length > bytes.size()) {
        return std::unexpected(fmt::format(
            "its label data ({} bytes at {:#x}) runs past the end of the file ({} bytes)",
            labels.data_length, labels.data_offset, bytes.size()));
    }
    // Moved last, since the checks and messages above still use the buffer and its size.
    labels.bytes = std::move(bytes);
    return labels;
}

std::optional<std::string> label_at(const LblLabels& labels, std::uint32_t offset) {
    // Shifting a 64-bit value by 64 or more is undefined, so such a shift finds no label.
    if (offset == 0 || labels.shift >= 64) return std::nullopt;
    // An offset whose shifted value does not fit in 64 bits lies past any label data.
    if (labels.shift > 32 && (std::uint64_t{offset} >> (64 - labels.shift)) != 0)
        return std::nullopt;
    // With a shift of 1, offset 0x10 means byte 0x20 of the label data.
    const std::uint64_t shifted = std::uint64_t{offset} << labels.shift;
    if (shifted >= labels.data_length) return std::nullopt;
    assert(std::uint64_t{labels.data_offset} + labels.data_length <= labels.bytes.size());
    const std::span<const std::uint8_t> data(labels.bytes.data() + labels.data_offset,
                                             labels.data_length);
    // Runs to the end of all label data, not of this label; the decoders find where the label
    // stops.
    const auto bytes = data.subspan(static_cast<std::size_t>(shifted));
    switch (labels.coding) {
        case LabelCoding::SixBit:
            return clean_label(decode_six_bit(bytes));
        case LabelCoding::EightBit:
            return clean_label(decode_eight_bit(bytes, labels.code_page));
        case LabelCoding::Utf8: {
            const auto text = up_to_zero(bytes);
            return clean_label(
                lossy_utf8({reinterpret_cast<const char*>(text.data()), text.size()}));
        }
    }
    return std::nullopt;
}

std::optional<std::string> point_label_at(const LblLabels& labels, std::uint32_t offset,
                                          bool is_poi) {
    if (!is_poi) return label_at(labels, offset);
    if (!labels.poi || labels.poi->shift >= 64) return std::nullopt;
    const PoiSection& poi = *labels.poi;
    if (poi.shift > 32 && (std::uint64_t{offset} >> (64 - poi.shift)) != 0) return std::nullopt;
    const std::uint64_t record = std::uint64_t{offset} << poi.shift;
    // The first test keeps the subtraction from wrapping. In a section of 10 bytes a record at 7
    // fits and one at 8 does not.
    if (record > poi.length || poi.length - record < 3) return std::nullopt;
    const std::uint64_t at = std::uint64_t{poi.offset} + record;
    if (at + 3 > labels.bytes.size()) return std::nullopt;
    // The mask drops the top two bits, so 0x800005 becomes label offset 5. A record holding offset
    // 0 gives no label.
    return label_at(labels, u24_unchecked(labels.bytes.data() + at) & 0x3FFFFFu);
}

// Each failure is logged and answered with a null pointer, which callers must expect; the tile is
// then drawn without names.
std::shared_ptr<const LblLabels> load_tile_labels(const TileSource& source,
                                                  std::string_view tile_name) {
    const std::string display = describe_tile_source(source, tile_name);
    auto bytes = read_tile_source_subfile(source, "LBL");
    if (!bytes) {
        log_map_problem("map labels unreadable",
                        fmt::format("map: could not read the names of the tile {}: {}; it is "
                                    "drawn without names",
                                    display, bytes.error().text()));
        return nullptr;
    }
    // The outer result tells of a failed read; the inner optional is empty when the tile simply
    // has no such subfile.
    if (!*bytes) {
        log_map_problem(
            "map labels missing",
            fmt::format("map: the tile {} has no names (no LBL); it is drawn without them",
                        display));
        return nullptr;
    }
    auto labels = read_lbl_header(std::move(**bytes));
    if (!labels) {
        log_map_problem("map labels unreadable",
                        fmt::format("map: the names of the tile {} cannot be read: {}; it is "
                                    "drawn without names",
                                    display, labels.error()));
        return nullptr;
    }
    const std::uint16_t page = labels->code_page;
    // The page matters for eight-bit labels alone. Page 0 is read as 1252 without a warning.
    if (labels->coding == LabelCoding::EightBit && page != 0 && page != 1250 && page != 1251 &&
        page != 1252) {
        log_map_problem("map codepage",
                        fmt::format("map: the names of the tile {} are in codepage {}, which is "
                                    "read as 1252: some letters may be wrong",
                                    display, page));
    }
    return std::make_shared<const LblLabels>(std::move(*labels));
}

}  // namespace tarnwick::roads
