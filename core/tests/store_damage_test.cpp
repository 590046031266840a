// A text that does not parse is read by its grammar: damage to an item costs that item only, in
// the layouts earlier versions and other writers give the stores (a member a line, on one line,
// with blanks after commas, CR line ends), and nothing inside an item is read as an item.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/cut_off_store.hpp"
#include "core/history.hpp"
#include "core/places_file.hpp"
#include "core/planning_maps.hpp"
#include "core/trip.hpp"

// A namespace of its own: the folder's tests are compiled as one file.
namespace tarnwick::core::store_damage {

using Json = nlohmann::json;

struct Saved {
    Json value;
    bool not_json = false;
    std::size_t unread = 0;
    // The text the store writes.
    std::string text{};
};

using Save = std::function<Saved(std::string_view)>;

Saved saved(const std::string& text, const KeptBytes& kept) {
    return {Json::parse(text), kept.not_json, kept.unread, text};
}

const Save save_places = [](std::string_view text) {
    const File file = places_file_leaving_out_from_json_text(text).value();
    return saved(places_file_to_json_text(file).value(), file.kept);
};
const Save save_maps = [](std::string_view text) {
    const PlanningMapsFile file = planning_maps_leaving_out_from_json_text(text).value();
    return saved(planning_maps_file_to_json_text(file), file.kept);
};
const Save save_cut_off = [](std::string_view text) {
    const CutOffReplacementsFile file = cut_off_replacements_from_json_text(text).value();
    return saved(cut_off_replacements_to_json_text(file.entries, file.left_out, file.kept),
                 file.kept);
};
const Save save_history = [](std::string_view text) {
    std::vector<std::string_view> texts;
    const Index index = history_index_and_entry_texts_from_json_text(text, texts).value();
    return saved(history_index_to_json_text(index).value(), index.left_out.kept);
};
const Save save_trip = [](std::string_view text) {
    const Trip trip = trip_leaving_out_from_json_text(text).value();
    return saved(trip_to_json_text(trip).value(), trip.kept.bytes);
};

Json place(int i) {
    return {{"id", fmt::format("P{}", i)},
            {"name", fmt::format("Place, \"{}\" [x]", i)},
            {"lat", 45.5 + i},
            {"lon", 6.25},
            {"symbol", "camp"},
            {"note", "{not: [an, item]}"},
            {"created", "2025-06-01T08:30:00Z"}};
}

Json map(int i) {
    return {{"bytes", 1000 + i},
            {"id", fmt::format("M{}", i)},
            {"inAppFolder", false},
            {"keepAnswered", true},
            {"name", fmt::format("Map {}", i)},
            {"path", fmt::format("/maps/{}.img", i)}};
}

Json cut_off(int i) {
    return {{"gps",
             {{"name", "Zumo"},
              {"storages", Json::array({{{"capacityBytes", 9}, {"id", "s"}, {"name", "S"}}})}}},
            {"newFiles", Json::array({fmt::format("R{}.gpx", i)})},
            {"oldFiles", Json::array({{{"id", fmt::format("{}", i)},
                                       {"name", fmt::format("R{} old.gpx", i)},
                                       {"size", 3},
                                       {"storage", "s"}}})},
            {"route", fmt::format("R{}", i)}};
}

Json entry(int i) {
    return {{"id", fmt::format("E{}", i)},
            {"file", fmt::format("{}.gpx", i)},
            {"name", fmt::format("Walk {}", i)},
            {"start", "2025-06-01T08:00:00Z"},
            {"end", "2025-06-01T09:00:00Z"},
            {"lengthKm", 1.5},
            {"points", 2},
            {"source", "GPS"},
            {"kept", "2025-06-01T10:00:00Z"},
            {"line", Json::array({Json::array({45.5, 6.5}), Json::array({45.6, 6.6})})}};
}

Json group(int i) {
    return {{"id", fmt::format("G{}", i)},
            {"name", fmt::format("Group {}", i)},
            {"members", Json::array({"E1", "E2"})}};
}

Json stop(int i) {
    return {{"id", fmt::format("S{}", i)},
            {"name", fmt::format("Stop {}", i)},
            {"lat", 45.0 + i},
            {"lon", 6.0},
            {"through", false},
            {"stayMinutes", 30},
            {"night", i == 2}};
}

Json list_of(Json (*item)(int), int count) {
    Json out = Json::array();
    for (int i = 1; i <= count; ++i)
        out.push_back(item(i));
    return out;
}

// The layouts: a member a line as earlier versions wrote places, maps.json, the cut-off list and
// settings (and as printers lay JSON out), on one line as they wrote trips and history.json, on
// one line with blanks after commas and colons, and a member a line with CR line ends.
enum class Layout { MemberALine, OneLine, Spaced, CarriageReturns };

std::string printed(const Json& value, Layout layout) {
    switch (layout) {
        case Layout::MemberALine:
            return value.dump(2);
        case Layout::OneLine:
            return value.dump();
        case Layout::Spaced: {
            // As Python's json.dumps writes it.
            std::string text = value.dump(0);
            std::string out;
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (text[i] != '\n') {
                    out += text[i];
                } else if (i > 0 && text[i - 1] == ',') {
                    out += ' ';
                }
            }
            return out;
        }
        case Layout::CarriageReturns: {
            std::string text = value.dump(2);
            std::ranges::replace(text, '\n', '\r');
            return text;
        }
    }
    return {};
}

// One item's text (from `begin` to `end`) damaged as a hand edit or a write would.
struct Damage {
    const char* what;
    std::function<void(std::string& text, std::size_t begin, std::size_t end)> apply;
};

const std::vector<Damage> damages = {
    {"a stray comma", [](std::string& text, std::size_t begin,
                         std::size_t) { text.insert(text.find(':', begin) + 1, ","); }},
    {"a missing comma",
     [](std::string& text, std::size_t, std::size_t end) {
         const std::size_t comma = text.find_first_not_of(" \t\r\n", end);
         if (comma < text.size() && text[comma] == ',') text.erase(comma, 1);
     }},
    {"a typed quote in a name",
     [](std::string& text, std::size_t begin, std::size_t) {
         const std::size_t key = text.find("\"name\"", begin);
         text.insert(text.find('"', key + 6) + 3, "\"");
     }},
    {"its closing bracket lost",
     [](std::string& text, std::size_t, std::size_t end) { text.erase(end - 1, 1); }},
    {"a bracket too many",
     [](std::string& text, std::size_t begin, std::size_t) { text.insert(begin, "["); }},
};

// Where each item of the list whose opening bracket is at `open` stands, in a text that parses.
std::vector<std::pair<std::size_t, std::size_t>> item_places(const std::string& text,
                                                             std::size_t open) {
    std::vector<std::pair<std::size_t, std::size_t>> places;
    std::size_t at = open + 1;
    for (;;) {
        at = text.find_first_not_of(" \t\r\n", at);
        if (text[at] == ']') return places;
        const std::size_t begin = at;
        int depth = 0;
        bool in_string = false;
        for (;; ++at) {
            const char c = text[at];
            if (in_string) {
                if (c == '\\') {
                    ++at;
                } else if (c == '"') {
                    in_string = false;
                }
            } else if (c == '"') {
                in_string = true;
            } else if (c == '[' || c == '{') {
                ++depth;
            } else if ((c == ']' || c == '}') && depth > 0) {
                --depth;
            } else if (depth == 0 && (c == ',' || c == ']')) {
                break;
            }
        }
        std::size_t end = at;
        while (text[end - 1] == ' ' || text[end - 1] == '\n' || text[end - 1] == '\r')
            --end;
        places.emplace_back(begin, end);
        if (text[at] == ',') ++at;
    }
}

bool holds(const Json& value, const Json& item) {
    if (value.is_array()) {
        if (std::ranges::find(value, item) != value.end()) return true;
        return std::ranges::any_of(value, [&](const Json& inner) { return holds(inner, item); });
    }
    if (value.is_object()) {
        return std::ranges::any_of(value.items(),
                                   [&](const auto& member) { return holds(member.value(), item); });
    }
    return false;
}

struct StoreCase {
    const char* store;
    Json value;
    const char* list;  // the member holding the items, or none: the value is the list
    Save save;
};

std::vector<StoreCase> stores() {
    return {
        {"places", Json{{"version", 1}, {"places", list_of(place, 6)}}, "places", save_places},
        {"maps.json", list_of(map, 3), nullptr, save_maps},
        {"the cut-off list", list_of(cut_off, 3), nullptr, save_cut_off},
        {"history entries",
         Json{{"version", 1},
              {"entries", list_of(entry, 5)},
              {"seen", Json::array({"k|1", "k|2"})},
              {"groups", list_of(group, 3)}},
         "entries", save_history},
        {"history groups",
         Json{{"version", 1},
              {"entries", list_of(entry, 2)},
              {"seen", Json::array({"k|1"})},
              {"groups", list_of(group, 3)}},
         "groups", save_history},
        {"trip stops",
         Json{{"id", "T1"},
              {"name", "Alps"},
              {"leaveAt", 480},
              {"stops", list_of(stop, 4)},
              {"legs", Json::array()},
              {"changed", "2025-06-01T08:30:00Z"}},
         "stops", save_trip},
    };
}

// The opening bracket of the list of items: the top value, or the member `key`'s value.
std::size_t list_start(const std::string& text, const char* key) {
    if (key == nullptr) return text.find('[');
    return text.find('[', text.find(fmt::format("\"{}\"", key)));
}

TEST(StoreDamage, ADamagedItemCostsItselfOnlyInEveryLayout) {
    for (const StoreCase& store : stores()) {
        const Json& list = store.list ? store.value[store.list] : store.value;
        for (const Layout layout :
             {Layout::MemberALine, Layout::OneLine, Layout::Spaced, Layout::CarriageReturns}) {
            const std::string text = printed(store.value, layout);
            const auto places = item_places(text, list_start(text, store.list));
            ASSERT_EQ(places.size(), list.size());
            for (const Damage& damage : damages) {
                for (std::size_t hit = 0; hit < list.size(); ++hit) {
                    SCOPED_TRACE(fmt::format("{}, layout {}, {} in item {}", store.store,
                                             static_cast<int>(layout), damage.what, hit));
                    std::string damaged = text;
                    damage.apply(damaged, places[hit].first, places[hit].second);
                    if (nlohmann::json::accept(damaged)) continue;
                    const Saved read = store.save(damaged);
                    EXPECT_TRUE(read.not_json);
                    for (std::size_t i = 0; i < list.size(); ++i) {
                        if (i != hit) {
                            EXPECT_TRUE(holds(read.value, list[i])) << i << "\n"
                                                                    << damaged << "\nread as:\n"
                                                                    << read.value.dump(1);
                        }
                    }
                    // Nothing inside an item is read as an item of the store.
                    if (store.list) {
                        for (const auto& [key, member] : read.value.items()) {
                            if (!store.value.contains(key)) {
                                ADD_FAILURE() << "a member read from inside an item: " << key;
                            }
                        }
                    }
                    const Json& read_list = store.list ? read.value[store.list] : read.value;
                    EXPECT_LE(read_list.size(), list.size()) << damaged;
                    // What read is JSON that reads back the same.
                    EXPECT_EQ(store.save(read.value.dump()).value, read.value);
                }
            }
        }
    }
}

// Every bracket of a store's text lost, typed again, turned to the other kind or to the other
// side, in the store's own layout and in others: the damage costs the item it stands in at
// most, every other item reads, and where it stands in the list of items or between its items
// every other member of the top object reads as it was.
TEST(StoreDamage, ABracketLostAddedOrTurnedCostsOnlyTheItemItStandsIn) {
    const std::vector<std::pair<const char*, std::function<void(std::string&, std::size_t)>>>
        edits = {
            {"lost", [](std::string& text, std::size_t at) { text.erase(at, 1); }},
            {"typed again",
             [](std::string& text, std::size_t at) { text.insert(at, 1, text[at]); }},
            {"turned",
             [](std::string& text, std::size_t at) {
                 static constexpr std::string_view from = "[]{}", to = "{}[]";
                 text[at] = to[from.find(text[at])];
             }},
            {"to the other side",
             [](std::string& text, std::size_t at) {
                 static constexpr std::string_view from = "[]{}", to = "][}{";
                 text[at] = to[from.find(text[at])];
             }},
        };
    for (const StoreCase& store : stores()) {
        const Json& list = store.list ? store.value[store.list] : store.value;
        const std::string own = store.save(store.value.dump()).text;
        for (const std::string& text : {own, printed(store.value, Layout::MemberALine),
                                        printed(store.value, Layout::OneLine)}) {
            const std::size_t open = list_start(text, store.list);
            const auto places = item_places(text, open);
            ASSERT_EQ(places.size(), list.size());
            const std::size_t close = text.find_first_not_of(" \t\r\n", places.back().second);
            bool in_string = false;
            for (std::size_t at = 0; at < text.size(); ++at) {
                const char c = text[at];
                if (in_string) {
                    if (c == '\\') ++at;
                    in_string = c != '"';
                    continue;
                }
                in_string = c == '"';
                if (c != '[' && c != ']' && c != '{' && c != '}') continue;
                std::size_t hit = list.size();
                for (std::size_t i = 0; i < places.size(); ++i) {
                    if (at >= places[i].first && at < places[i].second) hit = i;
                }
                for (const auto& [what, edit] : edits) {
                    std::string damaged = text;
                    edit(damaged, at);
                    if (nlohmann::json::accept(damaged)) continue;
                    SCOPED_TRACE(fmt::format("{}: the bracket at {} {}\n{}", store.store, at, what,
                                             damaged));
                    std::optional<Saved> read_or_not;
                    try {
                        read_or_not = store.save(damaged);
                    } catch (const std::exception&) {
                        // Only the top value's own brackets make a text no store of its kind.
                        EXPECT_TRUE(at == open || at >= text.find_last_not_of(" \t\r\n"));
                        continue;
                    }
                    const Saved& read = *read_or_not;
                    for (std::size_t i = 0; i < list.size(); ++i) {
                        EXPECT_TRUE(i == hit || holds(read.value, list[i])) << i;
                    }
                    if (!store.list || !read.value.is_object()) continue;
                    for (const auto& [key, member] : read.value.items()) {
                        if (!store.value.contains(key)) ADD_FAILURE() << "a member made: " << key;
                    }
                    if (at < open || at > close) continue;
                    for (const auto& [key, member] : store.value.items()) {
                        EXPECT_TRUE(key == store.list ||
                                    (read.value.contains(key) && read.value[key] == member))
                            << key;
                    }
                }
            }
        }
    }
}

// What the stores were found to lose to one bracket, or to a byte around a string, in the order
// their own writer gives the keys.
TEST(StoreDamage, TheDamagesFoundCostNoOtherItem) {
    Json leg = {{"from", "S1"},
                {"to", "S2"},
                {"fromAt", Json::array({45.1, 6.0})},
                {"toAt", Json::array({45.2, 6.0})},
                {"line", Json::array({Json::array({45.1, 6.0}), Json::array({45.2, 6.0})})},
                {"metres", 12500.0}};
    Json trip = {{"id", "T1"},
                 {"name", "Alps"},
                 {"leaveAt", 480},
                 {"stops", list_of(stop, 4)},
                 {"legs", Json::array({leg, leg, leg})},
                 {"changed", "2025-06-01T08:30:00Z"}};
    for (int i = 0; i < 3; ++i) {
        trip["legs"][i]["from"] = fmt::format("S{}", i + 1);
        trip["legs"][i]["to"] = fmt::format("S{}", i + 2);
    }
    const std::string trip_text = compact_json_text(save_trip(trip.dump()).text);
    // Another writer's order: a key of the legs' records right after their list.
    nlohmann::ordered_json routed;
    for (const char* key : {"id", "name", "leaveAt", "stops", "changed", "legs"})
        routed[key] = trip[key];
    routed["route"] = "shorter";
    const Json history = {{"version", 1},
                          {"entries", list_of(entry, 3)},
                          {"seen", Json::array({"k|1", "k|2", "k|3", "k|4"})},
                          {"groups", list_of(group, 3)}};
    const std::string history_lines = save_history(history.dump()).text;
    const std::string history_text = compact_json_text(history_lines);
    // A member of a later version, after the damage.
    Json later = history;
    later["later"] = Json::array({1, 2});
    const std::string later_text = compact_json_text(save_history(later.dump()).text);
    // Seen keys empty and one that starts with a brace, and a group holding a member of a later
    // version.
    Json braced = history;
    braced["seen"] = Json::array({"", "", "{k|3", "k|4"});
    const std::string braced_text = compact_json_text(save_history(braced.dump()).text);
    Json nested = history;
    nested["groups"][0]["later"] = Json::array({Json{{"a", nullptr}}});
    const std::string nested_text = compact_json_text(save_history(nested.dump()).text);
    const auto with = [](std::string text, std::string_view from, std::string_view to) {
        const std::size_t at = text.find(from);
        if (at == std::string::npos) {
            ADD_FAILURE() << from << " is not in " << text;
            return text;
        }
        return text.replace(at, from.size(), to);
    };
    const struct {
        const char* what;
        std::string text;
        Save save;
        Json expected;  // every member but the one the damage stands in
        const char* member;
        std::size_t lost;  // items of that member the damage may cost
    } cases[] = {
        {"the legs' close lost", with(trip_text, "}],\"name\"", "},\"name\""), save_trip, trip,
         "legs", 0},
        {"a stop's opening turned", with(trip_text, "{\"id\":\"S2\"", "]\"id\":\"S2\""), save_trip,
         trip, "stops", 1},
        {"a close lost in the first leg's line", with(trip_text, "]],", "],"), save_trip, trip,
         "legs", 1},
        {"the entries' close lost", with(history_text, "],\"seen\"", ",\"seen\""), save_history,
         history, "entries", 0},
        {"the seen keys' close lost", with(history_text, "],\"groups\"", ",\"groups\""),
         save_history, history, "seen", 0},
        {"a group's opening turned", with(history_text, "{\"id\":\"G2\"", "]\"id\":\"G2\""),
         save_history, history, "groups", 1},
        {"a list opened in a group's members",
         with(history_text, "\"members\":[", "\"members\":[["), save_history, history, "groups", 1},
        {"a close lost in an entry's line", with(history_text, "]]}", "]}"), save_history, history,
         "entries", 1},
        {"a byte of a seen key no UTF-8",
         with(history_text, "\"k|2\"",
              "\"k\xff"
              "2\""),
         save_history, history, "seen", 1},
        {"a byte added after a seen key", with(history_text, "\"k|2\",", "\"k|2\"x,"), save_history,
         history, "seen", 1},
        {"a seen key's opening quote lost", with(history_text, "\"k|2\"", "k|2\""), save_history,
         history, "seen", 1},
        {"a brace typed before a seen key", with(history_text, ",\"k|3\"", ",{\"k|3\""),
         save_history, history, "seen", 1},
        {"a close typed after a seen key and a bracket after a later one",
         with(with(history_text, "\"k|1\",", "\"k|1\"],"), "\"k|3\",", "\"k|3\"[,"), save_history,
         history, "seen", 0},
        {"a quote of an empty seen key lost, a brace after the next",
         with(braced_text, "[\"\",\"\",", "[\",\"\","), save_history, braced, "seen", 2},
        {"a group's last member's closing quote lost",
         with(history_text, "\"E2\"]},{\"id\":\"G2\"", "\"E2]},{\"id\":\"G2\""), save_history,
         history, "groups", 1},
        {"a group's last member's closing quote lost, a group a line",
         with(history_lines, "\"E2\"]},\n", "\"E2]},\n"), save_history, history, "groups", 1},
        {"a closing quote lost in a key inside a group",
         with(nested_text, "{\"a\":null}]", "{\"a:null}]"), save_history, nested, "groups", 1},
        {"a bracket typed between entries", with(history_text, "},{", "}[,{"), save_history,
         history, "entries", 0},
        {"a brace typed before the version", with(history_text, "\"version\":1", "\"version\":{1"),
         save_history, history, "version", 1},
        {"the top object's close doubled after a leg's key", routed.dump() + "}", save_trip,
         Json(routed), "", 0},
        {"a close typed before an entry's count",
         with(history_text, "\"points\":2", "\"points\":]2"), save_history, history, "entries", 1},
        {"a list of a later version after the entries' close lost",
         with(later_text, "],\"seen\"", ",\"seen\""), save_history, later, "entries", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}:\n{}", c.what, c.text));
        ASSERT_FALSE(nlohmann::json::accept(c.text));
        const Saved read = c.save(c.text);
        EXPECT_TRUE(read.not_json);
        for (const auto& [key, member] : c.expected.items()) {
            if (key != c.member && !member.is_array()) {
                EXPECT_EQ(read.value[key], member) << key;
                continue;
            }
            std::size_t held = 0;
            for (const Json& item : member)
                held += holds(read.value[key], item) ? 1 : 0;
            // A leg whose stop is left out waits after the others.
            EXPECT_GE(held + (key == c.member ? c.lost : 0), member.size())
                << key << ": " << read.value[key].dump();
        }
        for (const auto& [key, member] : read.value.items())
            EXPECT_TRUE(c.expected.contains(key)) << "a member made: " << key;
    }
}

// A file cut at 80 % of its bytes keeps every item before the cut, in every layout.
TEST(StoreDamage, AFileCutReadsEveryItemBeforeTheCut) {
    for (const StoreCase& store : stores()) {
        const Json& list = store.list ? store.value[store.list] : store.value;
        for (const Layout layout :
             {Layout::MemberALine, Layout::OneLine, Layout::CarriageReturns}) {
            SCOPED_TRACE(fmt::format("{}, layout {}", store.store, static_cast<int>(layout)));
            const std::string text = printed(store.value, layout);
            const auto places = item_places(text, list_start(text, store.list));
            const std::size_t cut = text.size() * 8 / 10;
            const Saved read = store.save(text.substr(0, cut));
            EXPECT_TRUE(read.not_json);
            for (std::size_t i = 0; i < places.size(); ++i) {
                if (places[i].second <= cut) {
                    EXPECT_TRUE(holds(read.value, list[i])) << i;
                }
            }
        }
    }
}

// history.json laid out at indent 2, its groups before its entries, cut in its last entry: the
// groups stand as they were (their members are no groups), and the entries before the cut read.
TEST(StoreDamage, AHistoryCutInItsLastEntryKeepsItsGroups) {
    nlohmann::ordered_json value = {{"version", 1},
                                    {"groups", list_of(group, 2)},
                                    {"seen", Json::array({"k|1"})},
                                    {"entries", list_of(entry, 3)}};
    const std::string text = value.dump(2);
    const std::string cut = text.substr(0, text.rfind("\"Walk 3\""));
    const Saved read = save_history(cut);
    EXPECT_TRUE(read.not_json);
    EXPECT_EQ(read.value["groups"], list_of(group, 2));
    EXPECT_EQ(read.value["seen"], Json::array({"k|1"}));
    EXPECT_EQ(read.value["entries"], Json::array({entry(1), entry(2)}));
}

// Two damaged places side by side on one line cost themselves: the place after them reads.
TEST(StoreDamage, TwoDamagedItemsSideBySideCostThemselvesOnly) {
    const std::string text = R"({"version":1,"places":[)" + place(1).dump() +
                             R"(,{"id":"P2","name":"a" b"},)" + R"({"id":"P3","lat":[}],)" +
                             place(4).dump() + "]}";
    const Saved read = save_places(text);
    EXPECT_TRUE(read.not_json);
    EXPECT_GE(read.unread, 2u);
    ASSERT_EQ(read.value["places"].size(), 2u) << read.value.dump();
    EXPECT_EQ(read.value["places"][0], place(1));
    EXPECT_EQ(read.value["places"][1], place(4));
}

// A key of the top object given twice (two files merged by hand) reads as JSON readers read it,
// the last, and the text is kept in a copy and told as damage is.
TEST(StoreDamage, AKeyGivenTwiceReadsTheLastAndKeepsTheText) {
    const std::string text =
        R"({"version":1,"places":[)" + place(1).dump() + R"(],"places":[)" + place(2).dump() + "]}";
    const Saved read = save_places(text);
    EXPECT_TRUE(read.not_json);
    EXPECT_EQ(read.unread, 1u);
    EXPECT_EQ(read.value["places"], Json::array({place(2)}));
    EXPECT_EQ(read.value.dump().find("P1"), std::string::npos);
}

// Reading a text that does not parse takes time in proportion to its size, whatever its shape:
// lines that each open a list, or an object, are no item that reads, and no later item is read
// again from each of them.
TEST(StoreDamage, ACraftedTextIsReadInOnePass) {
    for (const std::string& line :
         {std::string("[0,\n"), std::string("{\"x\":[\n"), std::string("\"a\":\"b\",\n")}) {
        std::string text = R"({"version":1,"places":[)";
        while (text.size() < (std::size_t{1} << 18))
            text += line;
        const Saved read = save_places(text);
        EXPECT_TRUE(read.not_json);
        EXPECT_TRUE(read.value["places"].empty());
    }
}

}  // namespace tarnwick::core::store_damage
