#include "core/leftover_gate.hpp"

#include <cstdint>

#include "core/gpx_read.hpp"
#include "core/store_file.hpp"
#include "core/store_json.hpp"
#include "core/text.hpp"
#include "core/xml.hpp"

namespace tarnwick::core {

LeftoverAction judge_leftover(const LeftoverFacts& facts) {
    if (!facts.our_shape || !facts.plain_file || !facts.this_users || facts.in_use)
        return LeftoverAction::Keep;
    switch (facts.kind == LeftoverKind::Aside ? LeftoverContent::Whole : facts.content) {
        case LeftoverContent::Empty:
        case LeftoverContent::Cut:
            return LeftoverAction::Remove;
        case LeftoverContent::Other:
            return facts.kind == LeftoverKind::Copy ? LeftoverAction::Remove : LeftoverAction::Keep;
        case LeftoverContent::Whole:
            break;
    }
    if (facts.kind == LeftoverKind::Copy) return LeftoverAction::Remove;
    if (!facts.name_taken) return LeftoverAction::TakeItsName;
    if (facts.kind == LeftoverKind::Store && facts.newer_than_taken)
        return LeftoverAction::TakeItsName;
    return LeftoverAction::Bin;
}

namespace {

constexpr std::string_view blanks = " \t\r\n";

std::string_view without_byte_order_mark(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return bytes;
}

// What a JSON text holds outside its strings: brackets, separators, blanks, numbers, and the
// letters of true, false and null.
constexpr std::string_view json_token_bytes = "{}[]:, \t\r\n0123456789+-.eEtrufalsn";

// How a store's text stands, byte by byte: no JSON, its top value cut, closed with nothing after
// it, or closed with bytes after it.
enum class JsonExtent { Empty, NotJson, Cut, Closed, ClosedWithMore };

// The store writer writes one object or array. Its extent is found byte by byte, strings
// skipped whatever they hold, so that an item the store's reader leaves out still counts as
// written whole.
JsonExtent json_extent(std::string_view bytes) {
    const std::string_view text = without_byte_order_mark(bytes);
    std::size_t at = text.find_first_not_of(blanks);
    if (at == std::string_view::npos) return JsonExtent::Empty;
    if (text[at] != '{' && text[at] != '[') return JsonExtent::NotJson;
    std::size_t depth = 0;
    bool in_string = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (in_string) {
            if (c == '\\') {
                ++at;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (json_token_bytes.find(c) == std::string_view::npos) {
            return JsonExtent::NotJson;  // an INI file's "[General]", say
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            const bool nothing_after =
                text.find_first_not_of(blanks, at + 1) == std::string_view::npos;
            return nothing_after ? JsonExtent::Closed : JsonExtent::ClosedWithMore;
        }
    }
    return JsonExtent::Cut;
}

// A closed text is whole when it parses as JSON and the store's reader (where one is given) reads
// it with nothing left out. One that closes and does not parse (bytes after its close, a damaged
// item) is no store the writer wrote whole, whatever the reader recovers of it.
LeftoverContent json_store_content(std::string_view target_name, std::string_view bytes,
                                   const StoreTextReader& read_store) {
    switch (json_extent(bytes)) {
        case JsonExtent::Empty:
            return LeftoverContent::Empty;
        case JsonExtent::Cut:
            return LeftoverContent::Cut;
        case JsonExtent::NotJson:
        case JsonExtent::ClosedWithMore:
            return LeftoverContent::Other;
        case JsonExtent::Closed:
            break;
    }
    if (!parses_as_json(bytes)) return LeftoverContent::Other;
    const std::optional<bool> reads =
        read_store ? read_store(target_name, bytes) : std::optional<bool>();
    return reads.value_or(true) ? LeftoverContent::Whole : LeftoverContent::Other;
}

bool is_name_character(char c) {
    return blanks.find(c) == std::string_view::npos && c != '>' && c != '/';
}

// A GPX text that stops early: its prolog, or its root start tag named gpx (any prefix), and no
// closing tag of the root at its end. A text that closes, or whose root is another (a KML, a
// TCX), was not cut from a GPX file.
bool is_cut_gpx(std::string_view text) {
    std::size_t at = 0;
    for (;;) {
        at = text.find_first_not_of(blanks, at);
        if (at == std::string_view::npos) return true;
        if (text[at] != '<') return false;
        const std::string_view rest = text.substr(at);
        std::string_view end;
        if (rest.starts_with("<?")) {
            end = "?>";
        } else if (rest.starts_with("<!--")) {
            end = "-->";
        } else if (rest.starts_with("<!")) {
            end = ">";
        } else {
            break;
        }
        const std::size_t close = text.find(end, at + 2);
        if (close == std::string_view::npos) return true;
        at = close + end.size();
    }
    std::size_t name_end = at + 1;
    while (name_end < text.size() && is_name_character(text[name_end]))
        ++name_end;
    std::string_view name = text.substr(at + 1, name_end - at - 1);
    if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos)
        name.remove_prefix(colon + 1);
    if (name_end == text.size()) return std::string_view("gpx").starts_with(name);
    if (name != "gpx") return false;
    std::string_view tail = text.substr(0, text.find_last_not_of(blanks) + 1);
    if (!tail.ends_with("gpx>")) return true;
    tail.remove_suffix(4);
    while (!tail.empty() && is_name_character(tail.back()) && tail.back() != '<')
        tail.remove_suffix(1);
    return !tail.ends_with("</");
}

LeftoverContent gpx_content(std::string_view bytes) {
    const std::string_view text = without_byte_order_mark(bytes);
    if (text.find_first_not_of(blanks) == std::string_view::npos) return LeftoverContent::Empty;
    if (read_gpx_document(bytes)) return LeftoverContent::Whole;
    if (parse_xml_text(text)) return LeftoverContent::Other;
    return is_cut_gpx(text) ? LeftoverContent::Cut : LeftoverContent::Other;
}

// A FIT file: a header of 12 or 14 bytes whose bytes 8 to 11 read ".FIT" and whose bytes 4 to 7
// give the length of the records, then the records and a check of two bytes.
LeftoverContent fit_content(std::string_view bytes) {
    if (bytes.empty()) return LeftoverContent::Empty;
    const auto size = static_cast<unsigned char>(bytes[0]);
    if (size != 12 && size != 14) return LeftoverContent::Other;
    constexpr std::string_view mark = ".FIT";
    if (bytes.size() <= 8) return LeftoverContent::Cut;
    if (bytes.size() < 12) {
        return mark.starts_with(bytes.substr(8)) ? LeftoverContent::Cut : LeftoverContent::Other;
    }
    if (bytes.substr(8, 4) != mark) return LeftoverContent::Other;
    std::uint64_t records = 0;
    for (int i = 3; i >= 0; --i)
        records =
            (records << 8) | static_cast<unsigned char>(bytes[4 + static_cast<std::size_t>(i)]);
    const std::uint64_t whole = size + records + 2;
    if (bytes.size() < whole) return LeftoverContent::Cut;
    return bytes.size() == whole ? LeftoverContent::Whole : LeftoverContent::Other;
}

}  // namespace

LeftoverKind leftover_kind_of(std::string_view target_name) {
    const std::string extension = ascii_lower(file_extension_of(target_name));
    if (extension == "json") return LeftoverKind::Store;
    if (extension == "img") return LeftoverKind::Copy;
    return LeftoverKind::Data;
}

LeftoverContent leftover_content_of(std::string_view target_name, std::string_view bytes,
                                    const StoreTextReader& read_store) {
    const std::string extension = ascii_lower(file_extension_of(target_name));
    if (extension == "json") return json_store_content(target_name, bytes, read_store);
    if (extension == "gpx") return gpx_content(bytes);
    if (extension == "fit") return fit_content(bytes);
    return bytes.empty() ? LeftoverContent::Empty : LeftoverContent::Other;
}

}  // namespace tarnwick::core
