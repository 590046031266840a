// The stores' reading rule (core/store_json.hpp), for a store of each kind made from the bytes:
//
// 1. A valid store of each kind (places, history, maps.json, fix counts, settings, a stored line, a
//    trip, the cut-off list), its items (of the stores whose items are records) holding members no
//    reader knows or not, its names holding quotes, backslashes, brackets, commas, escaped line
//    breaks and many scripts, its lists empty or long, printed in a layout of the bytes' choosing
//    (indent 0, 1, 2 or 4 blanks or a tab, or none; CRLF; a byte-order mark; keys in any order),
//    reads as nlohmann::json reads it: the store's save holds the same value, and reads back to
//    itself.
// 2. The store as its writer lays it out, one or two items damaged: every item the damage did not
//    touch reads (it is in the save), the save is JSON, a text that does not parse is told so (the
//    store then keeps it whole in a copy), and the save reads back to itself, as JSON.
//
// The reading stated for what the bytes cannot tell: a damaged item's line that holds nothing but
// closing brackets, commas and blanks ends its list as the writer ends one, and the items after it
// in that list are not read (their bytes are in the copy). A damaged text that still parses reads
// as JSON reads it, whatever that takes of the items after the damage.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/shell/settings.hpp"
#include "core/cut_off_store.hpp"
#include "core/history.hpp"
#include "core/lines_store.hpp"
#include "core/places_file.hpp"
#include "core/planning_maps.hpp"
#include "core/stored_lines.hpp"
#include "core/trip.hpp"

namespace store_items {

using namespace tarnwick;
using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// What the check is looking at, printed when a rule is broken.
std::string shown;

void require(bool condition, const char* rule) {
    if (condition) return;
    std::fprintf(stderr, "store_items: %s\n", rule);
    for (const char c : shown) {
        if (c == '\n' || (c >= ' ' && c < 0x7f)) {
            std::fputc(c, stderr);
        } else {
            std::fprintf(stderr, "\\x%02x", static_cast<unsigned char>(c));
        }
    }
    std::fputc('\n', stderr);
    __builtin_trap();
}

// The bytes, taken from the front; zero once they run out.
class Bytes {
  public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::size_t below(std::size_t n) { return n == 0 ? 0 : (byte() | byte() << 8) % n; }
    bool flag() { return byte() & 1; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

std::string name(Bytes& bytes) {
    static const char* const pieces[] = {
        "Alps",    "\"",   "\\",   "[",       "]",     "{",     "}",      ",",
        ":",       "\n",   "\r\n", "\t",      " ",     "Café",  "Zürich", "Αθήνα",
        "Москва",  "東京", "서울", "القاهرة", "עברית", "हिन्दी", "🏔",   "],\"x\":[",
        "\\u0041", "null", "1.5",  "\u00a0",  "/",     "'",
    };
    std::string text;
    for (std::size_t n = bytes.below(5); n > 0; --n)
        text += pieces[bytes.below(std::size(pieces))];
    return text;
}

double real(Bytes& bytes, double span) {
    const double unit = static_cast<double>(bytes.below(20001)) / 10000.0 - 1.0;  // -1 … 1
    return unit * span;
}

std::string date(Bytes& bytes) {
    return fmt::format("20{:02}-0{}-1{}T0{}:{}5:0{}Z", 10 + bytes.below(20), 1 + bytes.below(9),
                       bytes.below(10), bytes.below(10), bytes.below(6), bytes.below(10));
}

// Keys in an order of the bytes' choosing.
Ordered object(Bytes& bytes, std::vector<std::pair<std::string, Ordered>> members) {
    for (std::size_t i = members.size(); i > 1; --i)
        std::swap(members[i - 1], members[bytes.below(i)]);
    Ordered out = Ordered::object();
    for (auto& [key, value] : members)
        out[key] = std::move(value);
    return out;
}

Ordered list(Bytes& bytes, const std::function<Ordered(std::size_t)>& item) {
    Ordered out = Ordered::array();
    const std::size_t count = bytes.flag() ? bytes.below(4) : bytes.below(40);
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(item(i));
    return out;
}

// A member no reader knows, which a valid item keeps in a save.
void maybe_unknown(Bytes& bytes, std::vector<std::pair<std::string, Ordered>>& members) {
    if (bytes.flag()) {
        members.emplace_back("future" + name(bytes),
                             Ordered::array({name(bytes), Ordered::object({{"a", nullptr}})}));
    }
}

Ordered place(Bytes& bytes, std::size_t i) {
    std::vector<std::pair<std::string, Ordered>> members{
        {"id", fmt::format("P{}", i)},
        {"name", name(bytes)},
        {"lat", real(bytes, 90)},
        {"lon", real(bytes, 180)},
        {"symbol", bytes.flag() ? std::string("camp") : name(bytes)},
        {"note", name(bytes)},
        {"created", date(bytes)}};
    maybe_unknown(bytes, members);
    return object(bytes, std::move(members));
}

Ordered entry(Bytes& bytes, std::size_t i) {
    std::vector<std::pair<std::string, Ordered>> members{
        {"id", fmt::format("E{}", i)},
        {"file", fmt::format("{}.gpx", i)},
        {"name", name(bytes)},
        {"start", date(bytes)},
        {"end", date(bytes)},
        {"lengthKm", real(bytes, 500)},
        {"points", bytes.below(100000)},
        {"source", name(bytes)},
        {"kept", date(bytes)},
        {"line", list(bytes, [&](std::size_t) {
             return Ordered::array({real(bytes, 90), real(bytes, 180)});
         })}};
    if (bytes.flag()) members.emplace_back("madeFrom", Ordered::array({"E0", name(bytes)}));
    maybe_unknown(bytes, members);
    return object(bytes, std::move(members));
}

// A name the cut-off list joins to a folder of the GPS: one plain component.
std::string file_name(Bytes& bytes) {
    std::string text = "F" + name(bytes);
    for (char& c : text) {
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32) c = '_';
    }
    return text + ".gpx";
}

Ordered pair(Bytes& bytes) {
    return Ordered::array({real(bytes, 90), real(bytes, 180)});
}

// The optional members as the writer writes them: left out when absent, a route only "shorter".
void maybe(Bytes& bytes, std::vector<std::pair<std::string, Ordered>>& members, std::string key,
           Ordered value) {
    if (bytes.flag()) members.emplace_back(std::move(key), std::move(value));
}

Ordered stop(Bytes& bytes, std::size_t i) {
    std::vector<std::pair<std::string, Ordered>> members{
        {"id", fmt::format("S{}", i)}, {"name", name(bytes)},
        {"lat", real(bytes, 90)},      {"lon", real(bytes, 180)},
        {"through", bytes.flag()},     {"stayMinutes", bytes.below(3000)},
        {"night", bytes.flag()}};
    maybe(bytes, members, "leaveAt", bytes.below(1440));
    maybe_unknown(bytes, members);
    return object(bytes, std::move(members));
}

Ordered leg(Bytes& bytes, std::size_t i) {
    std::vector<std::pair<std::string, Ordered>> members{
        {"from", fmt::format("S{}", i)},
        {"to", fmt::format("S{}", i + 1)},
        {"fromAt", pair(bytes)},
        {"toAt", pair(bytes)},
        {"metres", real(bytes, 100000)},
        {"line", list(bytes, [&](std::size_t) { return pair(bytes); })}};
    maybe(bytes, members, "seconds", real(bytes, 10000));
    maybe(bytes, members, "map", name(bytes));
    maybe(bytes, members, "route", "shorter");
    maybe_unknown(bytes, members);
    return object(bytes, std::move(members));
}

Ordered trip(Bytes& bytes) {
    std::vector<std::pair<std::string, Ordered>> members{
        {"id", name(bytes)},
        {"name", name(bytes)},
        {"leaveAt", bytes.below(1440)},
        {"stops", list(bytes, [&](std::size_t i) { return stop(bytes, i); })},
        {"legs", list(bytes, [&](std::size_t i) { return leg(bytes, i); })},
        {"changed", date(bytes)}};
    maybe(bytes, members, "firstDay", name(bytes));
    maybe(bytes, members, "route", "shorter");
    return object(bytes, std::move(members));
}

Ordered cut_off_entry(Bytes& bytes, std::size_t i) {
    std::vector<std::pair<std::string, Ordered>> gps{
        {"name", name(bytes)}, {"storages", list(bytes, [&](std::size_t) {
                                    return object(bytes, {{"capacityBytes", bytes.below(1 << 30)},
                                                          {"id", name(bytes)},
                                                          {"name", name(bytes)}});
                                })}};
    maybe(bytes, gps, "unitId", name(bytes));
    const auto old_file = [&](std::size_t) {
        return object(bytes, {{"id", name(bytes)},
                              {"name", file_name(bytes)},
                              {"size", bytes.below(1 << 30)},
                              {"storage", name(bytes)}});
    };
    Ordered old_files = list(bytes, old_file);
    if (old_files.empty()) old_files.push_back(old_file(0));  // an entry takes one off at least
    std::vector<std::pair<std::string, Ordered>> members{
        {"gps", object(bytes, std::move(gps))},
        {"newFiles", list(bytes, [&](std::size_t) { return Ordered(file_name(bytes)); })},
        {"oldFiles", std::move(old_files)},
        {"route", fmt::format("R{}{}", i, name(bytes))}};
    maybe_unknown(bytes, members);
    // Written only when it holds a file.
    Ordered written = list(bytes, [&](std::size_t) {
        return object(bytes, {{"digest", fmt::format("{:016x}", bytes.below(1 << 16))},
                              {"name", file_name(bytes)},
                              {"size", bytes.below(1 << 30)}});
    });
    if (!written.empty()) members.emplace_back("newWritten", std::move(written));
    return object(bytes, std::move(members));
}

struct Kind {
    const char* what;
    std::size_t item_indent;  // where the writer puts the items
    bool members;             // its items are the members of its top object
    Ordered (*make)(Bytes&);
    // The text read and saved: the save, and whether the read found that the text does not parse.
    std::optional<std::pair<std::string, bool>> (*save)(std::string_view text);
};

const Kind kinds[] = {
    {"places", 4, false,
     [](Bytes& bytes) {
         return object(bytes,
                       {{"version", 1},
                        {"places", list(bytes, [&](std::size_t i) { return place(bytes, i); })}});
     },
     [](std::string_view text) -> std::optional<std::pair<std::string, bool>> {
         auto file = core::places_file_leaving_out_from_json_text(text);
         if (!file) return std::nullopt;
         return std::pair{core::places_file_to_json_text(*file).value_or(""), file->kept.not_json};
     }},
    {"history", 4, false,
     [](Bytes& bytes) {
         std::vector<std::pair<std::string, Ordered>> members{
             {"version", 1},
             {"entries", list(bytes, [&](std::size_t i) { return entry(bytes, i); })},
             {"seen", list(bytes, [&](std::size_t) { return Ordered(name(bytes)); })}};
         if (bytes.flag()) {
             members.emplace_back("groups", list(bytes, [&](std::size_t i) {
                                      std::vector<std::pair<std::string, Ordered>> group{
                                          {"id", fmt::format("G{}", i)},
                                          {"name", name(bytes)},
                                          {"members", Ordered::array({"E1"})}};
                                      maybe_unknown(bytes, group);
                                      return object(bytes, std::move(group));
                                  }));
         }
         return object(bytes, std::move(members));
     },
     [](std::string_view text) -> std::optional<std::pair<std::string, bool>> {
         std::vector<std::string_view> texts;
         auto index = core::history_index_and_entry_texts_from_json_text(text, texts);
         if (!index) return std::nullopt;
         return std::pair{core::history_index_to_json_text(*index).value_or(""),
                          index->left_out.kept.not_json};
     }},
    {"maps", 2, false,
     [](Bytes& bytes) {
         return list(bytes, [&](std::size_t i) {
             std::vector<std::pair<std::string, Ordered>> members{
                 {"bytes", bytes.below(1 << 30)}, {"id", fmt::format("M{}", i)},
                 {"inAppFolder", bytes.flag()},   {"keepAnswered", bytes.flag()},
                 {"name", name(bytes)},           {"path", "/maps/" + name(bytes)}};
             maybe_unknown(bytes, members);
             return object(bytes, std::move(members));
         });
     },
     [](std::string_view text) -> std::optional<std::pair<std::string, bool>> {
         auto file = core::planning_maps_leaving_out_from_json_text(text);
         if (!file) return std::nullopt;
         return std::pair{core::planning_maps_file_to_json_text(*file), file->kept.not_json};
     }},
    {"fix counts", 2, true,
     [](Bytes& bytes) {
         std::vector<std::pair<std::string, Ordered>> members;
         for (std::size_t i = bytes.below(30); i > 0; --i)
             members.emplace_back(fmt::format("{}{}", name(bytes), i), bytes.below(1000));
         return object(bytes, std::move(members));
     },
     [](std::string_view text) -> std::optional<std::pair<std::string, bool>> {
         core::KeptBytes kept;
         auto counts = core::fix_counts_leaving_out_from_json_text(text, kept);
         if (!counts) return std::nullopt;
         return std::pair{core::fix_counts_to_json_text(*counts, kept), kept.not_json};
     }},
    {"settings", 2, true,
     [](Bytes& bytes) {
         std::vector<std::pair<std::string, Ordered>> members;
         for (std::size_t i = bytes.below(30); i > 0; --i) {
             const std::string key = fmt::format("{}{}", name(bytes), i);
             switch (bytes.below(4)) {
                 case 0:
                     members.emplace_back(key, name(bytes));
                     break;
                 case 1:
                     members.emplace_back(key, real(bytes, 1000));
                     break;
                 case 2:
                     members.emplace_back(key, bytes.flag());
                     break;
                 default:
                     members.emplace_back(key, Ordered::array({name(bytes), name(bytes)}));
                     break;
             }
         }
         return object(bytes, std::move(members));
     },
     [](std::string_view text) -> std::optional<std::pair<std::string, bool>> {
         auto store = app::settings_from_json_text(text);
         if (!store) return std::nullopt;
         return std::pair{app::settings_file_text(*store).value_or(""), store->kept.not_json};
     }},
    {"stored line", 4, false,
     [](Bytes& bytes) {
         Ordered points = list(bytes, [&](std::size_t) {
             return Ordered::array({real(bytes, 90), real(bytes, 180)});
         });
         const std::size_t count = points.size();
         return object(
             bytes,
             {{"name", name(bytes)},
              {"points", std::move(points)},
              {"names", list(bytes, [&](std::size_t) {
                   return object(bytes, {{"index", bytes.below(count + 1)}, {"name", name(bytes)}});
               })}});
     },
     [](std::string_view text) -> std::optional<std::pair<std::string, bool>> {
         auto line = core::parse_stored_line(text);
         if (!line) return std::nullopt;
         return std::pair{core::stored_line_text(*line).value_or(""), line->kept.not_json};
     }},
    {"trip", 4, false, [](Bytes& bytes) { return trip(bytes); },
     [](std::string_view text) -> std::optional<std::pair<std::string, bool>> {
         auto read = core::trip_leaving_out_from_json_text(text);
         if (!read) return std::nullopt;
         return std::pair{core::trip_to_json_text(*read).value_or(""), read->kept.bytes.not_json};
     }},
    {"cut-off list", 2, false,
     [](Bytes& bytes) {
         return list(bytes, [&](std::size_t i) { return cut_off_entry(bytes, i); });
     },
     [](std::string_view text) -> std::optional<std::pair<std::string, bool>> {
         auto file = core::cut_off_replacements_from_json_text(text);
         if (!file) return std::nullopt;
         return std::pair{
             core::cut_off_replacements_to_json_text(file->entries, file->left_out, file->kept),
             file->kept.not_json};
     }},
};

// The value printed in a layout of the bytes' choosing.
std::string printed(Bytes& bytes, const Ordered& value) {
    static const int indents[] = {-1, 0, 1, 2, 4};
    const int indent = indents[bytes.below(std::size(indents))];
    std::string text = value.dump(indent, bytes.flag() ? '\t' : ' ');
    if (bytes.flag()) {
        // A raw line break stands only between tokens: strings hold theirs escaped.
        std::string crlf;
        for (const char c : text)
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        text = std::move(crlf);
    }
    if (bytes.flag()) text = "\xEF\xBB\xBF" + text;
    return text;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The items the writer laid out at the kind's indent, with the line each stands on.
struct Item {
    std::size_t line;
    Json value;  // a member of an object of members: an object of that one member
};

std::vector<Item> items_of(const std::vector<std::string_view>& lines, std::size_t indent,
                           bool members) {
    std::vector<Item> items;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.size() <= indent || line.substr(0, indent) != std::string(indent, ' ') ||
            line[indent] == ' ' || line[indent] == ']' || line[indent] == '}') {
            continue;
        }
        line.remove_prefix(indent);
        if (line.ends_with(',')) line.remove_suffix(1);
        // A member of the top object that holds a list is no item.
        if (line.ends_with('[')) continue;
        Json value = Json::parse(members ? "{" + std::string(line) + "}" : std::string(line),
                                 nullptr, false);
        if (!value.is_discarded()) items.push_back({i, std::move(value)});
    }
    return items;
}

// Whether `value` is an item (or a member) anywhere in the lists of `saved`.
bool holds(const Json& saved, const Json& value, bool members) {
    if (members) {
        const auto first = value.begin();
        return saved.is_object() && saved.contains(first.key()) && saved[first.key()] == *first;
    }
    const auto in = [&](const Json& list) {
        return list.is_array() && std::ranges::find(list, value) != list.end();
    };
    if (in(saved)) return true;
    if (!saved.is_object()) return false;
    return std::ranges::any_of(saved.items(),
                               [&](const auto& member) { return in(member.value()); });
}

bool ends_a_list_as_written(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || (line[first] != ']' && line[first] != '}')) return false;
    return line.find_first_not_of(" \t\r],}", first) == std::string_view::npos;
}

}  // namespace store_items

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace store_items;
    store_items::Bytes bytes(data, size);
    const Kind& kind = kinds[bytes.below(std::size(kinds))];
    const bool members = kind.members;

    // 1. A valid store in any layout reads as JSON reads it.
    const Ordered made = kind.make(bytes);
    const Json value = Json::parse(made.dump());
    const std::string text = printed(bytes, made);
    shown = std::string(kind.what) + "\n" + text;
    require(Json::accept(text), "the made text parses");
    const auto read = kind.save(text);
    require(read.has_value() && !read->second, "a valid store reads as JSON");
    const Json saved = Json::parse(read->first, nullptr, false);
    require(!saved.is_discarded() && saved == value, "the save holds the same value");
    const auto again = kind.save(read->first);
    require(again.has_value() && again->first == read->first, "the save reads back to itself");

    // 2. One or two items of the store as its writer lays it out, damaged.
    const std::string base = read->first;
    const std::vector<std::string_view> base_lines = lines_of(base);
    const std::vector<Item> items = items_of(base_lines, kind.item_indent, members);
    if (items.empty()) return 0;
    std::vector<std::size_t> damaged{items[bytes.below(items.size())].line};
    if (bytes.flag()) damaged.push_back(items[bytes.below(items.size())].line);
    std::vector<std::string> lines(base_lines.begin(), base_lines.end());
    static const char inserted[] = "\"\\[]{},:\n x0-e.";
    for (const std::size_t at : damaged) {
        std::string& line = lines[at];
        for (std::size_t edits = 1 + bytes.below(3); edits > 0; --edits) {
            const std::size_t where =
                kind.item_indent + bytes.below(line.size() - kind.item_indent);
            switch (bytes.below(3)) {
                case 0:
                    if (where < line.size()) line.erase(where, 1);
                    break;
                case 1:
                    line.insert(where, 1, inserted[bytes.below(sizeof inserted - 1)]);
                    break;
                default:
                    if (where < line.size()) line[where] = static_cast<char>(bytes.byte());
                    break;
            }
        }
    }
    std::string damaged_text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        damaged_text += lines[i] + (i + 1 < lines.size() ? "\n" : "");
    shown = std::string(kind.what) + "\n" + damaged_text;
    const auto damaged_read = kind.save(damaged_text);
    if (!damaged_read) return 0;  // the damage took the store's top (a list's key, say)
    // nlohmann::json takes a NUL byte for the end of the text; the standard, and the stores, take
    // it for a byte that does not parse.
    const bool parses = damaged_text.find('\0') == std::string::npos && Json::accept(damaged_text);
    require(damaged_read->second == !parses, "a text that does not parse is told");
    const Json damaged_saved = Json::parse(damaged_read->first, nullptr, false);
    require(!damaged_saved.is_discarded(), "the save of a damaged store is JSON");
    const auto damaged_again = kind.save(damaged_read->first);
    require(damaged_again.has_value() && !damaged_again->second &&
                damaged_again->first == damaged_read->first,
            "the save of a damaged store reads back to itself");
    if (parses) return 0;
    // Every item the damage did not touch reads, but those after a damaged line that ends its
    // list as the writer ends one.
    std::size_t ended_at = lines.size();
    for (const std::size_t at : damaged) {
        for (const std::string_view line : lines_of(lines[at])) {
            if (ends_a_list_as_written(line)) ended_at = std::min(ended_at, at);
        }
    }
    for (const Item& item : items) {
        if (std::ranges::find(damaged, item.line) != damaged.end()) continue;
        if (item.line > ended_at) continue;
        require(holds(damaged_saved, item.value, members),
                "an item the damage did not touch reads");
    }
    return 0;
}
