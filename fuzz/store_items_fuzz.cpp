// The stores' reading rule (core/store_json.hpp), for a store of each kind made from the bytes:
//
// 1. A valid store of each kind (places, history, maps.json, fix counts, settings.json with the
//    settings this version writes, a GPS's, earlier versions' and later ones', its object settings
//    holding GPS names alike to setting keys; a stored line, a trip, the cut-off list), its items
//    (of the stores whose items are records) holding members no reader knows or not, its names
//    holding quotes, backslashes, brackets, commas, escaped line breaks and many scripts, its lists
//    empty or long, printed in a layout of the bytes' choosing (on one line, compact or with blanks
//    after commas and colons as other writers put them, or a member a line indented by 0, 1, 2 or
//    4 blanks or a tab, as earlier versions and printers lay stores out; line ends LF, CRLF or CR;
//    a byte-order mark; keys in any order), reads as nlohmann::json reads it: the store's save
//    holds the same value, and reads back to itself.
// 2. The same text, or the store's save of it (the program's own layout, keys in its writer's
//    order), with one or two damages: an item's bytes taken away, added or changed, the comma
//    after it taken away, or the text cut inside it; or a bracket lost, doubled or turned (`{` and
//    `[`, `}` and `]`, open and close) inside an item (its inner lists and objects, its own
//    brackets), at a list's own close or the top value's, or one added before or after any value
//    or key (between the top object's members too). The save is JSON, a text that does not parse
//    is told so (the store then keeps it whole in a copy), and the save reads back to itself.
//    Where the text does not parse, every item the damage does not stand in reads and is in the
//    save (of a cut text, every item before the cut), and so does every other member of the top
//    object; every item of the save the text did not hold is what the damaged items' bytes read
//    as, or a null that keeps a damaged item's place. Of settings.json, a setting the text did not
//    hold so is one whose own bytes were damaged, of a key the store knows (a member the store
//    does not know that the damage made is not written back, but for a key whose own bytes were
//    changed in place, which no reader can tell from a later version's), and a value taken is of
//    its setting's kind. What the bytes cannot tell, as the reader's header states it: an item
//    after one whose closing quote the damage took (or where a quote added opened a string) may be
//    lost, and so may a setting after a close lost in an object setting, where it may be a member
//    of that object. A damaged text that still parses reads as JSON reads it.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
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

// What each setting holds, as the code that uses it reads it.
enum class SettingKind {
    Text,
    TextOrNull,
    Number,
    Flag,
    Texts,
    TextsByGps,
    StoragesByGps,
    Other,
    Numbers
};
using KeyKind = std::pair<std::string_view, SettingKind>;

// The settings this version writes, each with what it holds.
const KeyKind written_settings[] = {
    {"panelWidth", SettingKind::Number},
    {"spacingKm", SettingKind::Number},
    {"historyOpen", SettingKind::Texts},
    {"historyView", SettingKind::Text},
    {"historyFolder", SettingKind::TextOrNull},
    {"historyNewestFirst", SettingKind::Flag},
    {"mapsNeededByGPS", SettingKind::TextsByGps},
    {"mapsMissingAtImportByGPS", SettingKind::TextsByGps},
    {"currentStamp", SettingKind::Text},
    {"waitingFiles", SettingKind::Texts},
    {"skippedFiles", SettingKind::Texts},
    {"importedFiles", SettingKind::Texts},
    {"storagesByGPS", SettingKind::StoragesByGps},
    {"plannerBasesSeen", SettingKind::Texts},
    {"planMap", SettingKind::TextOrNull},
    {"planEnlarged", SettingKind::Flag},
    {"hiddenPlaceCategories", SettingKind::Numbers},
    {"lastVersionRun", SettingKind::Text},
    {"mapUrl", SettingKind::Text},
};
// Read only to be taken over into the settings that replaced them.
const KeyKind taken_over_settings[] = {{"mapsMissingAtImport", SettingKind::TextsByGps},
                                       {"mapsNeededByRoute", SettingKind::TextsByGps}};

std::vector<std::string_view> keys_of(std::span<const KeyKind> settings) {
    std::vector<std::string_view> keys;
    for (const auto& [key, kind] : settings)
        keys.push_back(key);
    return keys;
}

// The keys the settings reader knows as this version's: the one line to change to the table of
// keys in app/shell/settings.cpp once that is public.
const std::vector<std::string_view> setting_keys = keys_of(written_settings);

SettingKind setting_kind(std::string_view key) {
    if (key.starts_with("sendTo:")) return SettingKind::Text;
    for (const std::span<const KeyKind> settings :
         {std::span<const KeyKind>(written_settings),
          std::span<const KeyKind>(taken_over_settings)}) {
        const auto found = std::ranges::find(settings, key, &KeyKind::first);
        if (found != settings.end()) return found->second;
    }
    return SettingKind::Other;
}

// A key the settings reader knows: one it reads, or reads to take over.
bool known_setting(std::string_view key) {
    return key.starts_with("sendTo:") ||
           std::ranges::find(setting_keys, key) != setting_keys.end() ||
           setting_kind(key) != SettingKind::Other;
}

bool of_kind(SettingKind kind, const Json& value) {
    const auto texts = [](const Json& list) {
        return list.is_array() && std::ranges::all_of(list, &Json::is_string);
    };
    const auto by_gps = [](const Json& object, const auto& member_of_kind) {
        return object.is_object() && std::ranges::all_of(object, [&](const Json& member) {
                   return member_of_kind(member);
               });
    };
    switch (kind) {
        case SettingKind::Text:
            return value.is_string();
        case SettingKind::TextOrNull:
            return value.is_string() || value.is_null();
        case SettingKind::Number:
            return value.is_number() || value.is_null();
        case SettingKind::Flag:
            return value.is_boolean();
        case SettingKind::Texts:
            return texts(value);
        case SettingKind::Numbers:
            return value.is_array() && std::ranges::all_of(value, &Json::is_number);
        case SettingKind::TextsByGps:
            return by_gps(value, texts);
        case SettingKind::StoragesByGps:
            return by_gps(value, [&](const Json& storages) {
                return by_gps(storages, [](const Json& count) { return count.is_number(); });
            });
        case SettingKind::Other:
            break;
    }
    return true;
}

// The name of a GPS, as the object settings hold them: some alike to the keys of settings.
std::string gps_name(Bytes& bytes) {
    static const char* const names[] = {"Garmin A", "Zumo XT",   "historyFolder",
                                        "planMap",  "spacingKm", "sendTo:Zumo"};
    const std::size_t pick = bytes.below(std::size(names) + 1);
    return pick < std::size(names) ? names[pick] : name(bytes);
}

Ordered by_gps(Bytes& bytes, const std::function<Ordered()>& value) {
    std::vector<std::pair<std::string, Ordered>> members;
    for (std::size_t n = bytes.below(4); n > 0; --n)
        members.emplace_back(gps_name(bytes), value());
    return object(bytes, std::move(members));
}

Ordered setting_value(Bytes& bytes, SettingKind kind) {
    const auto texts = [&] {
        Ordered out = Ordered::array();
        for (std::size_t n = bytes.below(4); n > 0; --n)
            out.push_back(name(bytes));
        return out;
    };
    switch (kind) {
        case SettingKind::Text:
            return name(bytes);
        case SettingKind::TextOrNull:
            return bytes.flag() ? Ordered() : Ordered("/home/u/" + name(bytes));
        case SettingKind::Number:
            return real(bytes, 1000);
        case SettingKind::Flag:
            return bytes.flag();
        case SettingKind::Texts:
            return texts();
        case SettingKind::Numbers: {
            Ordered out = Ordered::array();
            for (std::size_t n = bytes.below(4); n > 0; --n)
                out.push_back(bytes.below(300));
            return out;
        }
        case SettingKind::TextsByGps:
            return by_gps(bytes, texts);
        case SettingKind::StoragesByGps:
            return by_gps(bytes,
                          [&] { return by_gps(bytes, [&] { return Ordered(bytes.below(5)); }); });
        case SettingKind::Other:
            break;
    }
    return Ordered::array({name(bytes), Ordered::object({{"a", bytes.below(9)}})});
}

// settings.json: some of the settings this version writes, some a GPS's, some that only an
// earlier version wrote, and some that only a later one knows.
Ordered settings(Bytes& bytes) {
    std::vector<std::pair<std::string, Ordered>> members;
    for (const std::string_view key : setting_keys) {
        if (bytes.below(3) != 0) members.emplace_back(key, setting_value(bytes, setting_kind(key)));
    }
    for (std::size_t n = bytes.below(3); n > 0; --n)
        members.emplace_back("sendTo:" + gps_name(bytes), name(bytes));
    for (const auto& [old, kind] : taken_over_settings) {
        if (bytes.below(4) == 0) members.emplace_back(old, setting_value(bytes, kind));
    }
    for (std::size_t n = bytes.below(3); n > 0; --n) {
        members.emplace_back(fmt::format("later{}{}", name(bytes), n),
                             setting_value(bytes, static_cast<SettingKind>(bytes.below(8))));
    }
    return object(bytes, std::move(members));
}

struct Kind {
    const char* what;
    bool members;  // its items are the members of its top object
    Ordered (*make)(Bytes&);
    // The text read and saved: the save, and whether the read found that the text does not parse.
    std::optional<std::pair<std::string, bool>> (*save)(std::string_view text);
};

const Kind kinds[] = {
    {"places", false,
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
    {"history", false,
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
                                          {"members", list(bytes, [&](std::size_t j) {
                                               return Ordered(fmt::format("E{}", j));
                                           })}};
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
    {"maps", false,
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
    {"fix counts", true,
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
    {"settings", true, settings,
     [](std::string_view text) -> std::optional<std::pair<std::string, bool>> {
         auto store = app::settings_from_json_text(text);
         if (!store) return std::nullopt;
         return std::pair{app::settings_file_text(*store).value_or(""), store->kept.not_json};
     }},
    {"stored line", false,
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
    {"trip", false, [](Bytes& bytes) { return trip(bytes); },
     [](std::string_view text) -> std::optional<std::pair<std::string, bool>> {
         auto read = core::trip_leaving_out_from_json_text(text);
         if (!read) return std::nullopt;
         return std::pair{core::trip_to_json_text(*read).value_or(""), read->kept.bytes.not_json};
     }},
    {"cut-off list", false,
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

// The top value printed in a layout.
class Printer {
  public:
    explicit Printer(const Layout& layout) : layout_(layout) {}

    std::string print(const Ordered& top) {
        value(top, 0);
        return std::move(out_);
    }

  private:
    void line(int depth) {
        if (layout_.indent < 0) return;
        out_ += layout_.line_end;
        out_.append(static_cast<std::size_t>(depth * layout_.indent), layout_.indent_char);
    }

    void value(const Ordered& value, int depth) {
        const bool object = value.is_object();
        if ((!object && !value.is_array()) || value.empty()) {
            out_ += value.dump();
            return;
        }
        out_ += object ? '{' : '[';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out_ += layout_.spaced && layout_.indent < 0 ? ", " : ",";
            first = false;
            line(depth + 1);
            if (object) {
                out_ += Ordered(key).dump();
                out_ += layout_.spaced || layout_.indent >= 0 ? ": " : ":";
            }
            this->value(member, depth + 1);
        }
        line(depth);
        out_ += object ? '}' : ']';
    }

    Layout layout_;
    std::string out_;
};

// A value of a valid text: where its bytes stand, where its key stands (a member's), and the
// values it holds.
struct Node {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t key = std::string_view::npos;
    char open = 0;  // '{' or '[', or none for a string, number, true, false or null
    std::vector<Node> inner{};
};

std::size_t string_end(std::string_view text, std::size_t at) {
    for (++at; text[at] != '"'; ++at)
        at += text[at] == '\\';
    return at + 1;
}

Node scan(std::string_view text, std::size_t& at) {
    at = core::skip_json_blanks(text, at);
    Node node{.begin = at};
    const char c = text[at];
    if (c == '{' || c == '[') {
        node.open = c;
        at = core::skip_json_blanks(text, at + 1);
        while (text[at] != (c == '{' ? '}' : ']')) {
            std::size_t key = std::string_view::npos;
            if (c == '{') {
                key = at;
                at = core::skip_json_blanks(text, string_end(text, at)) + 1;  // past the colon
            }
            Node& inner = node.inner.emplace_back(scan(text, at));
            inner.key = key;
            at = core::skip_json_blanks(text, at);
            if (text[at] == ',') at = core::skip_json_blanks(text, at + 1);
        }
        ++at;
    } else if (c == '"') {
        at = string_end(text, at);
    } else {
        while (at < text.size() &&
               std::string_view(",]} \t\r\n").find(text[at]) == std::string_view::npos)
            ++at;
    }
    node.end = at;
    return node;
}

// An item of a store: where its bytes stand, and its value (a member of an object of members: an
// object of that one member).
struct Item {
    std::size_t begin = 0;
    std::size_t end = 0;
    Json value;
};

// A member of a store's top object that is no list of its items (a version, a trip's name).
struct TopMember {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string key;
    Json value;
};

// Where a bracket may be damaged: a bracket's place, or a place between tokens one may be added
// at; the item it stands in, or the member of the top object, where it stands in either.
struct Site {
    std::size_t at = 0;
    std::optional<std::size_t> item{};
    std::optional<std::size_t> top_member{};
};

// A store's valid text as its reader takes it: its items (the members of a store whose items are
// members, the elements of a top list, or the elements of the lists in a top object), the other
// members of its top object, and the places a bracket may be damaged at: every bracket inside an
// item, each list's own closing bracket and the top value's; a bracket may be added before or
// after any value or key. (Where a list's own opening bracket, or the top value's, is lost, its
// items are no list's.)
class Shape {
  public:
    std::vector<Item> items;
    std::vector<TopMember> top;
    std::vector<Site> brackets;
    std::vector<Site> gaps;

    Shape(std::string_view text, bool members) : text_(text) {
        std::size_t at = core::json_text_start(text);
        const Node top_value = scan(text, at);
        if (top_value.open == '[') {
            list(top_value);
            return;
        }
        if (top_value.open != '{') return;
        brackets.push_back({top_value.end - 1});
        gaps.push_back({top_value.end - 1});
        for (const Node& member : top_value.inner) {
            const std::string_view bytes = text.substr(member.key, member.end - member.key);
            const Json as_object = Json::parse(fmt::format("{{{}}}", bytes));
            if (members) {
                item(member, member.key, as_object);
            } else if (member.open == '[') {
                list(member);
            } else {
                inner(member, {0, std::nullopt, top.size()});
                top.push_back(
                    {member.key, member.end, as_object.begin().key(), *as_object.begin()});
            }
        }
    }

  private:
    void inner(const Node& node, const Site& site) {
        if (node.open) {
            brackets.push_back({node.begin, site.item, site.top_member});
            brackets.push_back({node.end - 1, site.item, site.top_member});
        }
        for (const std::size_t gap : {node.begin, node.end, node.key}) {
            if (gap != std::string_view::npos) gaps.push_back({gap, site.item, site.top_member});
        }
        for (const Node& in : node.inner)
            inner(in, site);
    }

    void item(const Node& node, std::size_t begin, Json value) {
        inner(node, {0, items.size(), std::nullopt});
        items.push_back({begin, node.end, std::move(value)});
    }

    // A list whose elements are items: its close, and the places about it, stand in none.
    void list(const Node& node) {
        brackets.push_back({node.end - 1});
        // Not before the top value's opening bracket: nor is that one lost.
        const std::size_t begin = node.key == std::string_view::npos ? node.key : node.begin;
        for (const std::size_t gap : {begin, node.end, node.end - 1, node.key}) {
            if (gap != std::string_view::npos) gaps.push_back({gap});
        }
        for (const Node& element : node.inner) {
            item(element, element.begin,
                 Json::parse(text_.substr(element.begin, element.end - element.begin)));
        }
    }

    std::string_view text_;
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

// One damage of a text: where its bytes stand in the damaged text (an item's, or, for a bracket
// that stands in no item, the bracket's place), the item or the member of the top object it
// stands in, where it stood in the valid text.
struct Damage {
    Item item;
    std::optional<std::size_t> index{};
    std::optional<std::size_t> top_member{};
    std::size_t at = 0;
    // A quote of it taken away, added or changed, or a backslash (which hides a quote or sets one
    // free).
    bool quote_changed = false;
    bool bracket = false;
    bool added = false;  // a bracket added between tokens
    std::string what{};  // as the check tells it
};

// One item damaged in place: bytes of it taken away, added or changed; the comma after it taken
// away; or the text cut inside it. Gives whether the text was cut; `damage.item` is left where the
// damaged item's bytes stand.
bool damage_item(Bytes& bytes, std::string& text, Damage& damage) {
    static const char inserted[] = "\"\\[]{},:\n\r x0-e.";
    Item& item = damage.item;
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
                damage.quote_changed |= text[where] == '"' || text[where] == '\\';
                text.erase(where, 1);
                --item.end;
                break;
            case 1: {
                const char byte = inserted[bytes.below(sizeof inserted - 1)];
                damage.quote_changed |= byte == '"' || byte == '\\';
                text.insert(where, 1, byte);
                ++item.end;
                break;
            }
            default:
                damage.quote_changed |= text[where] == '"' || text[where] == '\\';
                text[where] = static_cast<char>(bytes.byte());
                break;
        }
    }
    return false;
}

// One bracket lost, added or turned (`{` and `[`, `}` and `]`, or open and close) at its place,
// or one added between tokens.
void damage_bracket(Bytes& bytes, std::string& text, Damage& damage) {
    static const std::string_view brackets = "{[}]";
    const std::size_t at = damage.at;
    const auto grow = [&](int by) {
        if (!damage.index) damage.item.begin = at;
        damage.item.end = damage.index ? damage.item.end + by : at + (by > 0);
    };
    if (damage.added) {
        const char added = brackets[bytes.below(4)];
        damage.what = fmt::format("`{}` added", added);
        text.insert(at, 1, added);
        return grow(1);
    }
    const char was = text[at];
    const std::size_t which = brackets.find(was);
    switch (bytes.below(4)) {
        case 0:
            damage.what = fmt::format("`{}` lost", was);
            text.erase(at, 1);
            return grow(-1);
        case 1:
            text[at] = brackets[which ^ 1];  // the other kind
            break;
        case 2:
            text[at] = brackets[which ^ 2];  // open for close, close for open
            break;
        default:
            damage.what = fmt::format("`{}` doubled", was);
            text.insert(at, 1, was);
            return grow(1);
    }
    damage.what = fmt::format("`{}` turned `{}`", was, text[at]);
    grow(0);
}

// Whether a member of the settings is one the store may hold after damage: one the text held, or
// one of its settings whose own bytes were damaged, read from them.
void check_settings(std::string_view damaged_text, const Json& saved,
                    const std::vector<Json>& originals,
                    const std::vector<std::string>& damaged_keys,
                    const std::vector<std::string_view>& damaged_bytes) {
    // A key whose own bytes the damage changed in place reads as what they hold: no reader can
    // tell it from a key of a later version.
    const auto changed_in_place = [&](const std::string& key) {
        const std::string written = Json(key).dump();
        return std::ranges::any_of(damaged_bytes, [&](std::string_view bytes) {
            return bytes.find(written) != std::string_view::npos;
        });
    };
    const auto original = [&](const std::string& key, const Json& value) {
        return std::ranges::find(originals, Json::object({{key, value}})) != originals.end();
    };
    for (const auto& [key, value] : saved.items()) {
        if (original(key, value)) continue;
        shown += "\n-- a setting the save holds: " + key;
        require(known_setting(key) || changed_in_place(key),
                "a member the store does not know, found after damage, is not written back");
        require(std::ranges::find(damaged_keys, key) != damaged_keys.end() || changed_in_place(key),
                "a setting is a member of the top object, never one inside another setting");
    }
    const auto store = app::settings_from_json_text(damaged_text);
    for (const auto& [key, value] : store->values) {
        const Json taken = Json::parse(core::print_json(value, core::JsonLayout::Compact).value());
        if (original(key, taken)) continue;
        shown += "\n-- a setting read: " + key + " " + taken.dump();
        require(of_kind(setting_kind(key), taken),
                "a value is taken only when it is of its setting's kind");
    }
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
    std::string text = Printer(layout(bytes)).print(made);
    if (bytes.flag()) text = "\xEF\xBB\xBF" + text;
    shown = std::string(kind.what) + "\n" + text;
    require(Json::accept(text), "the made text parses");
    const auto read = kind.save(text);
    require(read.has_value() && !read->second, "a valid store reads as JSON");
    const Json saved = Json::parse(read->first, nullptr, false);
    require(!saved.is_discarded() && saved == value, "the save holds the same value");
    const auto again = kind.save(read->first);
    require(again.has_value() && again->first == read->first, "the save reads back to itself");
    // The program's own layout: what its writer wrote, keys in its order.
    if (bytes.below(3) == 0) text = read->first;
    const Shape shape(text, members);
    const std::vector<Item>& items = shape.items;

    // 2. One or two items of the same text damaged, or brackets: inside an item, at a list's own
    // close or the top value's, or added between the top object's members.
    std::vector<Damage> plan;
    for (std::size_t n = 1 + bytes.flag(); n > 0; --n) {
        Damage damage;
        const std::size_t how = bytes.below(4);
        if (how >= 2 && !items.empty()) {
            damage.index = bytes.below(items.size());
            damage.at = items[*damage.index].begin;
        } else if (const auto& sites = how == 1 ? shape.gaps : shape.brackets; !sites.empty()) {
            const Site& site = sites[bytes.below(sites.size())];
            damage.bracket = true;
            damage.added = how == 1;
            damage.at = site.at;
            damage.index = site.item;
            damage.top_member = site.top_member;
        } else {
            continue;
        }
        if (damage.index) damage.item = items[*damage.index];
        const bool again = std::ranges::any_of(plan, [&](const Damage& other) {
            return damage.index ? other.index == damage.index
                                : !other.index && other.at == damage.at;
        });
        if (!again) plan.push_back(std::move(damage));
    }
    if (plan.empty()) return 0;
    // The later damage first, so that the earlier one's bytes stay where they were printed.
    std::ranges::sort(plan, std::ranges::greater{}, &Damage::at);
    std::string damaged_text = text;
    std::optional<std::size_t> cut;
    for (std::size_t done = 0; done < plan.size(); ++done) {
        const std::size_t size_before = damaged_text.size();
        Damage& damage = plan[done];
        if (!damage.bracket && damage_item(bytes, damaged_text, damage)) {
            cut = damage.item.end;
            plan = {damage};
            break;
        }
        if (damage.bracket) damage_bracket(bytes, damaged_text, damage);
        // The later damages moved with its bytes.
        for (std::size_t later = 0; later < done; ++later) {
            plan[later].item.begin += damaged_text.size() - size_before;
            plan[later].item.end += damaged_text.size() - size_before;
        }
    }
    shown = std::string(kind.what) + "\n" + damaged_text + "\n-- damaged from:\n" + text;
    const auto damaged_read = kind.save(damaged_text);
    if (!damaged_read) return 0;  // the damage took the store's top (a list's key, say)
    // nlohmann::json takes a NUL byte for the end of the text; the standard, and the stores, take
    // it for a byte that does not parse.
    const bool parses = damaged_text.find('\0') == std::string::npos && Json::accept(damaged_text);
    for (const Damage& damage : plan) {
        const std::string where =
            damage.index        ? fmt::format("in item {}", *damage.index)
            : damage.top_member ? fmt::format("in member `{}`", shape.top[*damage.top_member].key)
                                : std::string("in no item");
        shown += fmt::format("\n-- damage: {} at byte {}, {}",
                             damage.bracket ? damage.what : "bytes", damage.at, where);
    }
    shown += fmt::format("\n-- {} bytes, {}; saved as:\n", damaged_text.size(),
                         parses ? "parses" : "does not parse") +
             damaged_read->first;
    // A text that parses is told only where it gives a key twice, which the store keeps in a copy.
    require(damaged_read->second || parses, "a text that does not parse is told");
    const Json damaged_saved = Json::parse(damaged_read->first, nullptr, false);
    require(!damaged_saved.is_discarded(), "the save of a damaged store is JSON");
    const auto damaged_again = kind.save(damaged_read->first);
    require(damaged_again.has_value() && !damaged_again->second &&
                damaged_again->first == damaged_read->first,
            "the save of a damaged store reads back to itself");
    if (parses) return 0;
    const auto stands_in = [&](std::size_t i) {
        return std::ranges::any_of(plan, [&](const Damage& damage) { return damage.index == i; });
    };
    // A string whose closing quote the damage took (or one a quote added opened) may end at the
    // opening quote of the item after it (or, after a list's last item, of the member of the top
    // object after it), which then reads as no item: what the bytes cannot tell.
    const auto after_lost_quote = [&](std::size_t begin) {
        return std::ranges::any_of(plan, [&](const Damage& damage) {
            if (!damage.quote_changed || !damage.index || items[*damage.index].end > begin) {
                return false;
            }
            const auto between = [&](const auto& other) {
                return other.begin > items[*damage.index].end && other.begin < begin;
            };
            return std::ranges::none_of(items, between) && std::ranges::none_of(shape.top, between);
        });
    };
    // A close lost (or turned) in the object of a setting: the settings after it that may be that
    // object's members (a list or object as its named values are; in the object of a setting the
    // store does not know, any but a setting of its own kind) may be read as its members: what
    // the bytes cannot tell.
    const auto after_lost_object_close = [&](std::size_t i) {
        if (std::string_view(kind.what) != "settings") return false;
        return std::ranges::any_of(plan, [&](const Damage& damage) {
            if (!damage.bracket || !damage.index || *damage.index >= i ||
                !damage.what.starts_with("`}`") ||
                damage.what.find("doubled") != std::string::npos) {
                return false;
            }
            const auto setting = items[*damage.index].value.begin();
            if (!setting->is_object()) return false;
            const SettingKind named = setting_kind(setting.key());
            for (std::size_t k = *damage.index + 1; k <= i; ++k) {
                const auto other = items[k].value.begin();
                const std::string& member = other.key();
                const Json& value = *other;
                const bool may_be_its =
                    named == SettingKind::TextsByGps      ? value.is_array()
                    : named == SettingKind::StoragesByGps ? value.is_object()
                    : named == SettingKind::Other
                        ? !known_setting(member) || !of_kind(setting_kind(member), value)
                        : false;
                if (!may_be_its) return false;
            }
            return true;
        });
    };
    std::vector<Json> originals;
    for (std::size_t i = 0; i < items.size(); ++i) {
        originals.push_back(items[i].value);
        if (stands_in(i) || (cut && items[i].end > *cut) || after_lost_quote(items[i].begin) ||
            after_lost_object_close(i)) {
            continue;
        }
        if (holds(damaged_saved, items[i].value, members)) continue;
        shown += "\n-- not read: " + items[i].value.dump();
        require(false, "an item the damage did not touch reads");
    }
    for (std::size_t t = 0; t < shape.top.size(); ++t) {
        const TopMember& member = shape.top[t];
        const bool touched =
            std::ranges::any_of(plan, [&](const Damage& damage) { return damage.top_member == t; });
        if (touched || (cut && member.end > *cut) || after_lost_quote(member.begin)) continue;
        if (damaged_saved.is_object() && damaged_saved.contains(member.key) &&
            damaged_saved[member.key] == member.value) {
            continue;
        }
        shown += "\n-- not read: " + member.key;
        require(false, "a member of the top object the damage did not touch reads");
    }
    // Every item of the save the text did not hold is one the damaged items' bytes read as (a
    // string whose quote the damage lost may run on past them), or a null that keeps a damaged
    // item's place: nothing inside an untouched item is read as one. Blanks are left out of the
    // comparison, as the damage may have turned strings inside out.
    // A character escaped (`\u0041`, which a backslash lost can make of a name's text) is
    // compared as the save prints it.
    const auto blank_free = [](std::string_view text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            unsigned code = 0;
            if (c == '\\' && i + 5 < text.size() && text[i + 1] == 'u' &&
                std::from_chars(&text[i + 2], &text[i + 6], code, 16).ptr == &text[i + 6]) {
                if (code >= 0x20 && code < 0x7f && code != '"' && code != '\\') {
                    out += static_cast<char>(code);
                    i += 5;
                    continue;
                }
                // As the save prints it: the character's UTF-8 bytes.
                if (code >= 0x80 && (code < 0xD800 || code > 0xDFFF)) {
                    if (code < 0x800) {
                        out += static_cast<char>(0xC0 | (code >> 6));
                    } else {
                        out += static_cast<char>(0xE0 | (code >> 12));
                        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                    }
                    out += static_cast<char>(0x80 | (code & 0x3F));
                    i += 5;
                    continue;
                }
            }
            if (c == '\\' && i + 1 < text.size()) {
                out += text.substr(i, 2);
                ++i;
            } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                out += c;
            }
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
        require(std::ranges::any_of(plan,
                                    [&](const Damage& damage) {
                                        return found_in(damage.item, pieces) ||
                                               found_in(damage.item, leaves);
                                    }),
                "the save holds no item but what the text held");
    }
    if (std::string_view(kind.what) == "settings") {
        std::vector<std::string> damaged_keys;
        std::vector<std::string_view> damaged_bytes;
        for (const Damage& damage : plan) {
            if (!damage.index) continue;
            damaged_keys.push_back(items[*damage.index].value.begin().key());
            damaged_bytes.push_back(
                std::string_view(damaged_text)
                    .substr(damage.item.begin, damage.item.end - damage.item.begin));
        }
        check_settings(damaged_text, damaged_saved, originals, damaged_keys, damaged_bytes);
    }
    return 0;
}
