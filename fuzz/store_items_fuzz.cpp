// The stores' reading rule (core/store_json.hpp), for a store of each kind made from the bytes:
//
// 1. A valid store of each kind (places, history, maps.json, fix counts, settings, a stored line, a
//    trip, the cut-off list), its items (of the stores whose items are records) holding members no
//    reader knows or not, its names holding quotes, backslashes, brackets, commas, escaped line
//    breaks and many scripts, its lists empty or long, printed in a layout of the bytes' choosing
//    (on one line, compact or with blanks after commas and colons as other writers put them, or a
//    member a line indented by 0, 1, 2 or 4 blanks or a tab, as earlier versions and printers lay
//    stores out; line ends LF, CRLF or CR; a byte-order mark; keys in any order), reads as
//    nlohmann::json reads it: the store's save holds the same value, and reads back to itself.
// 2. The same text, in the same layout, with one or two of its items damaged (bytes of the item
//    taken away, added or changed; the comma after it taken away; or the text cut inside it): the
//    save is JSON, a text that does not parse is told so (the store then keeps it whole in a
//    copy), and the save reads back to itself. Where the text does not parse, every item the
//    damage did not touch reads and is in the save (of a cut text, every item before the cut),
//    and every item of the save the text did not hold is what the damaged items' bytes read as, or
//    a null that keeps a damaged item's place. What the bytes cannot tell, as the reader's header
//    states it: an item after one whose closing quote the damage took may be lost. A damaged text
//    that still parses reads as JSON reads it.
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
#include "core/store_json.hpp"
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

// A layout of the bytes' choosing, as writers lay JSON out.
struct Layout {
    int indent = -1;  // -1: on one line
    char indent_char = ' ';
    bool spaced = false;  // on one line: a blank after each comma and colon
    std::string line_end = "\n";
};

Layout layout(Bytes& bytes) {
    static const int indents[] = {-1, -1, 0, 1, 2, 4};
    static const char* const line_ends[] = {"\n", "\r\n", "\r"};
    Layout out;
    out.indent = indents[bytes.below(std::size(indents))];
    out.indent_char = bytes.flag() ? '\t' : ' ';
    out.spaced = bytes.flag();
    out.line_end = line_ends[bytes.below(std::size(line_ends))];
    return out;
}

// An item of a store as printed: where its bytes stand, and its value (a member of an object of
// members: an object of that one member).
struct Item {
    std::size_t begin = 0;
    std::size_t end = 0;
    Json value;
    bool quote_lost = false;  // damaged: a quote of it taken away or changed
};

class Printer {
  public:
    Printer(const Layout& layout, bool members) : layout_(layout), members_(members) {}

    // The top value, noting its items: the members of a store whose items are members, the
    // elements of a top list, or the elements of the lists in a top object.
    std::string print(const Ordered& top) {
        value(top, 0, members_ ? Level::MembersAreItems : Level::Top);
        return std::move(out_);
    }
    std::vector<Item> items{};

  private:
    enum class Level { Top, MembersAreItems, ElementsAreItems, Inner };

    void line(int depth) {
        if (layout_.indent < 0) return;
        out_ += layout_.line_end;
        out_.append(static_cast<std::size_t>(depth * layout_.indent), layout_.indent_char);
    }

    void value(const Ordered& value, int depth, Level level) {
        if (value.is_object() && !value.empty()) {
            out_ += '{';
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) out_ += layout_.spaced && layout_.indent < 0 ? ", " : ",";
                first = false;
                line(depth + 1);
                const std::size_t begin = out_.size();
                out_ += Ordered(key).dump();
                out_ += layout_.spaced || layout_.indent >= 0 ? ": " : ":";
                const Level inner = level == Level::Top && member.is_array()
                                        ? Level::ElementsAreItems
                                        : Level::Inner;
                this->value(member, depth + 1, inner);
                if (level == Level::MembersAreItems) {
                    items.push_back({begin, out_.size(), Json::object({{key, Json(member)}})});
                }
            }
            line(depth);
            out_ += '}';
        } else if (value.is_array() && !value.empty()) {
            out_ += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out_ += layout_.spaced && layout_.indent < 0 ? ", " : ",";
                first = false;
                line(depth + 1);
                const std::size_t begin = out_.size();
                this->value(element, depth + 1, Level::Inner);
                if (level == Level::ElementsAreItems || level == Level::Top) {
                    items.push_back({begin, out_.size(), Json(element)});
                }
            }
            line(depth);
            out_ += ']';
        } else {
            out_ += value.dump();
        }
    }

    Layout layout_;
    bool members_;
    std::string out_;
};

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

// The items of a saved store, as Printer notes them.
template <typename Value>
std::vector<Value> items_of(const Value& saved, bool members) {
    std::vector<Value> out;
    if (members && saved.is_object()) {
        for (const auto& [key, value] : saved.items())
            out.push_back(Value::object({{key, value}}));
    } else if (saved.is_array()) {
        out.assign(saved.begin(), saved.end());
    } else if (saved.is_object()) {
        for (const auto& [key, value] : saved.items()) {
            if (value.is_array()) out.insert(out.end(), value.begin(), value.end());
        }
    }
    return out;
}

// A text with each run of number bytes holding a digit as one mark, in strings and out: where a
// damaged digit or a writer that writes whole numbers as reals prints a value otherwise, and
// where the damage turned strings inside out, a value is still found in the bytes it was read
// from.
std::string with_numbers_marked(std::string_view text) {
    static constexpr std::string_view number_bytes = "0123456789.eE+-";
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t end = i;
        bool digit = false;
        while (end < text.size() && number_bytes.find(text[end]) != std::string_view::npos) {
            digit |= text[end] >= '0' && text[end] <= '9';
            ++end;
        }
        if (digit) {
            out += '#';
            i = end;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// One item damaged in place: bytes of it taken away, added or changed; the comma after it taken
// away; or the text cut inside it. Gives whether the text was cut; `item` is left where the
// damaged item's bytes stand.
bool damage(Bytes& bytes, std::string& text, Item& item) {
    static const char inserted[] = "\"\\[]{},:\n\r x0-e.";
    const std::size_t size = item.end - item.begin;
    switch (bytes.below(8)) {
        case 0:
            item.end = item.begin + bytes.below(size);
            text.resize(item.end);
            return true;
        case 1: {
            std::size_t at = item.end;
            while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
                ++at;
            if (at < text.size() && text[at] == ',') {
                text.erase(at, 1);
                return false;
            }
            break;
        }
        default:
            break;
    }
    for (std::size_t edits = 1 + bytes.below(3); edits > 0 && item.end > item.begin; --edits) {
        const std::size_t where = item.begin + bytes.below(item.end - item.begin);
        switch (bytes.below(3)) {
            case 0:
                item.quote_lost |= text[where] == '"';
                text.erase(where, 1);
                --item.end;
                break;
            case 1:
                text.insert(where, 1, inserted[bytes.below(sizeof inserted - 1)]);
                ++item.end;
                break;
            default:
                item.quote_lost |= text[where] == '"';
                text[where] = static_cast<char>(bytes.byte());
                break;
        }
    }
    return false;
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
    Printer printer(layout(bytes), members);
    std::string text = printer.print(made);
    std::vector<Item> items = std::move(printer.items);
    if (bytes.flag()) {
        text = "\xEF\xBB\xBF" + text;
        for (Item& item : items) {
            item.begin += 3;
            item.end += 3;
        }
    }
    shown = std::string(kind.what) + "\n" + text;
    require(Json::accept(text), "the made text parses");
    const auto read = kind.save(text);
    require(read.has_value() && !read->second, "a valid store reads as JSON");
    const Json saved = Json::parse(read->first, nullptr, false);
    require(!saved.is_discarded() && saved == value, "the save holds the same value");
    const auto again = kind.save(read->first);
    require(again.has_value() && again->first == read->first, "the save reads back to itself");

    // 2. One or two items of the same text damaged.
    if (items.empty()) return 0;
    std::vector<std::size_t> damaged{bytes.below(items.size())};
    if (bytes.flag()) damaged.push_back(bytes.below(items.size()));
    std::ranges::sort(damaged);
    damaged.erase(std::unique(damaged.begin(), damaged.end()), damaged.end());
    std::string damaged_text = text;
    std::optional<std::size_t> cut;
    std::vector<Item> damaged_items;
    // The later item first, so that the earlier one's bytes stay where they were printed.
    for (auto at = damaged.rbegin(); at != damaged.rend(); ++at) {
        const std::size_t size_before = damaged_text.size();
        Item& item = damaged_items.emplace_back(items[*at]);
        const bool was_cut = damage(bytes, damaged_text, item);
        // The later items damaged before it moved with its bytes.
        for (std::size_t i = 0; i + 1 < damaged_items.size() && !was_cut; ++i) {
            damaged_items[i].begin += damaged_text.size() - size_before;
            damaged_items[i].end += damaged_text.size() - size_before;
        }
        if (was_cut) {
            cut = item.end;
            damaged = {*at};
            damaged_items = {item};
            break;
        }
    }
    shown = std::string(kind.what) + "\n" + damaged_text + "\n-- damaged from:\n" + text;
    const auto damaged_read = kind.save(damaged_text);
    if (!damaged_read) return 0;  // the damage took the store's top (a list's key, say)
    // nlohmann::json takes a NUL byte for the end of the text; the standard, and the stores, take
    // it for a byte that does not parse.
    const bool parses = damaged_text.find('\0') == std::string::npos && Json::accept(damaged_text);
    shown += fmt::format("\n-- {} bytes, {}; saved as:\n", damaged_text.size(),
                         parses ? "parses" : "does not parse") +
             damaged_read->first;
    require(damaged_read->second == !parses, "a text that does not parse is told");
    const Json damaged_saved = Json::parse(damaged_read->first, nullptr, false);
    require(!damaged_saved.is_discarded(), "the save of a damaged store is JSON");
    const auto damaged_again = kind.save(damaged_read->first);
    require(damaged_again.has_value() && !damaged_again->second &&
                damaged_again->first == damaged_read->first,
            "the save of a damaged store reads back to itself");
    if (parses) return 0;
    std::vector<Json> originals;
    for (std::size_t i = 0; i < items.size(); ++i) {
        originals.push_back(items[i].value);
        if (std::ranges::find(damaged, i) != damaged.end()) continue;
        if (cut && items[i].end > *cut) continue;
        // A string whose closing quote the damage took may end at the opening quote of the item
        // after it, which then reads as no item: what the bytes cannot tell.
        const bool after_lost_quote =
            i > 0 && std::ranges::any_of(damaged_items, [&](const Item& item) {
                return item.quote_lost && item.value == items[i - 1].value &&
                       std::ranges::find(damaged, i - 1) != damaged.end();
            });
        if (after_lost_quote) continue;
        if (holds(damaged_saved, items[i].value, members)) continue;
        shown += "\n-- not read: " + items[i].value.dump();
        require(false, "an item the damage did not touch reads");
    }
    // Every item of the save the text did not hold is one the damaged items' bytes read as (a
    // string whose quote the damage lost may run on past them), or a null that keeps a damaged
    // item's place: nothing inside an untouched item is read as one. Blanks are left out of the
    // comparison, as the damage may have turned strings inside out.
    const auto blank_free = [](std::string_view text) {
        std::string out;
        for (const char c : text) {
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
        }
        return with_numbers_marked(out);
    };
    // In the order the save wrote its members, as the damaged bytes stood.
    for (const Ordered& item : items_of(Ordered::parse(damaged_read->first), members)) {
        if (item.is_null() ||
            std::ranges::find(originals, Json::parse(item.dump())) != originals.end()) {
            continue;
        }
        std::string printed_item = item.dump();
        if (members) printed_item = printed_item.substr(1, printed_item.size() - 2);
        shown += "\n-- an item it holds: " + printed_item;
        // Whole as it stood (an odd item is written so), or, written again from its record in the
        // writer's order, every key and value of it found in those bytes.
        std::vector<std::string> pieces{blank_free(printed_item)};
        std::vector<std::string> leaves;
        const std::function<void(const Ordered&)> leaves_of = [&](const Ordered& value) {
            if (value.is_object()) {
                for (const auto& [key, member] : value.items()) {
                    leaves.push_back(blank_free(Ordered(key).dump()));
                    leaves_of(member);
                }
            } else if (value.is_array()) {
                for (const Ordered& element : value)
                    leaves_of(element);
            } else {
                leaves.push_back(blank_free(value.dump()));
            }
        };
        leaves_of(item);
        const auto found_in = [&](const Item& damaged_item, const std::vector<std::string>& all) {
            const std::string bytes =
                blank_free(std::string_view(damaged_text)
                               .substr(damaged_item.begin, damaged_item.end - damaged_item.begin +
                                                               printed_item.size()));
            return std::ranges::all_of(all, [&](const std::string& piece) {
                return bytes.find(piece) != std::string::npos;
            });
        };
        require(std::ranges::any_of(damaged_items,
                                    [&](const Item& damaged_item) {
                                        return found_in(damaged_item, pieces) ||
                                               found_in(damaged_item, leaves);
                                    }),
                "the save holds no item but what the text held");
    }
    return 0;
}
