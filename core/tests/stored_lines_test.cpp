#include "core/stored_lines.hpp"

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/tests/record_test_support.hpp"

namespace tarnwick::core {
namespace {

using Points = std::vector<InPlace<Position>>;
using Names = std::vector<InPlace<Named>>;

// A record as its list items and kept bytes, for the failure messages.
template <typename T>
void print_items(const std::vector<InPlace<T>>& items, std::ostream* out) {
    for (const InPlace<T>& item : items) {
        if (const auto* left_out = std::get_if<LeftOutElement>(&item)) {
            *out << " odd`" << left_out->text << "`";
        } else {
            *out << " read";
        }
    }
}

LeftOutElement odd(std::string text) {
    return {std::move(text), {}};
}

}  // namespace

void PrintTo(const StoredLine& line, std::ostream* out) {
    *out << line.name << " points";
    print_items(line.points, out);
    if (line.names) {
        *out << " names";
        print_items(*line.names, out);
    }
    *out << " unread " << line.kept.unread;
}

void PrintTo(const StoredStrays& strays, std::ostream* out) {
    *out << strays.name << " points";
    print_items(strays.points, out);
    *out << " banned";
    print_items(strays.banned, out);
    *out << " unread " << strays.kept.unread;
}

namespace {

TEST(StoredLines, ReadObjectAndArrayForms) {
    const auto empty = parse_stored_line(R"({"name":"A","points":[]})");
    ASSERT_TRUE(empty.has_value()) << empty.error().text();
    EXPECT_EQ(*empty, (StoredLine{"A", {}, std::nullopt, {}}));

    // Keys in any order, an unknown key holding nested values kept, whole numbers as floats.
    const auto line = parse_stored_line(
        R"({"names":[{"name":"Fuel","index":0},{"index":18446744073709551615,"name":"x"}],
            "extra":{"a":[1,{"b":null}]},"points":[[45,-1.5e1],[7,8]],"name":"B"} )"
        "\n\t");
    ASSERT_TRUE(line.has_value()) << line.error().text();
    EXPECT_EQ(*line, (StoredLine{"B",
                                 {Position{45, -15}, Position{7, 8}},
                                 Names{Named{0, "Fuel"}, Named{UINT64_MAX, "x"}},
                                 {{R"("extra":{"a":[1,{"b":null}]})"}}}));

    const auto array = parse_stored_line(R"(["C",[[1,2]]])");
    ASSERT_TRUE(array.has_value()) << array.error().text();
    EXPECT_EQ(*array, (StoredLine{"C", {Position{1, 2}}, std::nullopt, {}, ArrayFormRest{}}));

    const auto strays = parse_stored_strays(R"(["D",[[1,2]],[[3,4]]])");
    ASSERT_TRUE(strays.has_value()) << strays.error().text();
    EXPECT_EQ(*strays,
              (StoredStrays{"D", {Position{1, 2}}, {Position{3, 4}}, {}, ArrayFormRest{}}));

    // A stored line without `names` is of an older form, which an empty list is not.
    for (const char* text : {R"({"name":"A","points":[],"names":null})", R"(["A",[],null])"}) {
        SCOPED_TRACE(text);
        const auto read = parse_stored_line(text);
        ASSERT_TRUE(read.has_value()) << read.error().text();
        EXPECT_FALSE(read->names.has_value());
    }
    EXPECT_EQ(parse_stored_line(R"({"name":"A","points":[],"names":[]})")->names, Names{});
    EXPECT_EQ(parse_stored_strays(R"({"name":"A","points":[],"banned":null})")->banned, Points{});
}

// A key given twice reads as its last member, and the text is kept in a copy: nothing of an
// earlier member stays, though a read as the text comes takes it before it meets the key again.
TEST(StoredLines, AKeyGivenTwiceReadsItsLastMemberOnly) {
    const auto line =
        parse_stored_line(R"({"name":"A","points":[[1,2],[3,4]],"names":[{"index":0,"name":"S"}],)"
                          R"("points":[[5,6]],"names":null})");
    ASSERT_TRUE(line.has_value()) << line.error().text();
    EXPECT_EQ(line->points, (Points{Position{5, 6}}));
    EXPECT_FALSE(line->names.has_value());
    EXPECT_TRUE(line->kept.not_json);
    EXPECT_EQ(line->kept.unread, 2u);

    const auto strays =
        parse_stored_strays(R"({"name":"A","points":[],"banned":[[3,4]],"banned":null})");
    ASSERT_TRUE(strays.has_value()) << strays.error().text();
    EXPECT_EQ(strays->banned, Points{});
    EXPECT_TRUE(strays->kept.not_json);
    EXPECT_EQ(strays->kept.unread, 1u);
}

// Only a text that holds no record, or none that says whose line it is, is refused.
TEST(StoredLines, ATextWithNoNameOrNoListOfPointsIsRefused) {
    const struct {
        const char* text;
        const char* error;  // part of the reader's message
    } cases[] = {
        {"", "EOF"},
        {"  \n", "EOF"},
        {R"({"name":"A"})", "missing field `points`"},
        {R"({"name":"A","points":5})", "invalid type"},
        {R"({"points":[]})", "missing field `name`"},
        {R"({"name":"A\ud83d","points":[]})", "missing field `name`"},  // damaged: left out
        {R"({})", "missing field `name`"},
        {R"(["A"])", "invalid length 1"},
        {R"([5,[]])", "invalid type"},
        {R"(["A",5])", "invalid type"},
        {R"("A")", "invalid type"},
        {R"(null)", "invalid type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto line = parse_stored_line(c.text);
        ASSERT_FALSE(line.has_value());
        EXPECT_NE(line.error().message.find(c.error), std::string::npos) << line.error().message;
        EXPECT_FALSE(parse_stored_strays(c.text).has_value());
    }
}

// In the array form too, only `name` and the list of `points` must read; what follows them is
// read where it is the list of names (or null) and the text parses, and a save writes the array
// form back, every value it held after the points in its place, or, where it did not parse, JSON.
TEST(StoredLines, WhatFollowsThePointsOfTheArrayFormCostsNoPoint) {
    const std::string points = R"(["Ride",[[45.0,6.0],[45.2,6.2]])";
    const struct {
        std::string rest;  // after the points list
        bool names = false;
    } cases[] = {
        {R"(,5])"},
        {R"(,"names"])"},
        {R"(,{"index":0}])"},
        {R"(,null,4])"},
        {R"(,null,[1,{"a":[]}],"x"])"},
        {R"(,[],4])", true},
        {R"(,[{"index":0,"name":"A"}],null,[[1,2]]])", true},
        {R"(,[{"index":0,"name":"A"}]]])", true},
        {R"(,[{"index":0,"name":"A"}]] x)", true},
        {R"(,nul])"},
        {R"(]])"},
        {"]\x01"},
        {R"(,)"},
        {R"(,[{"index":0,"name":"A"},{"ind)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rest);
        const std::string text = points + c.rest;
        const auto line = parse_stored_line(text);
        ASSERT_TRUE(line.has_value()) << line.error().text();
        EXPECT_EQ(line->name, "Ride");
        EXPECT_EQ(read_items(line->points), (std::vector<Position>{{45.0, 6.0}, {45.2, 6.2}}));
        // A text that does not parse costs only its damaged bytes: a list of names read before
        // them, or as far as it goes, is read.
        const bool parses = nlohmann::json::accept(text);
        EXPECT_EQ(line->names.has_value(), c.names);
        EXPECT_EQ(line->kept.not_json, !parses);
        const std::string saved = stored_line_text(*line).value();
        EXPECT_TRUE(nlohmann::json::accept(saved)) << saved;
        if (parses) {
            EXPECT_EQ(nlohmann::json::parse(saved), nlohmann::json::parse(text)) << saved;
        }
        const auto again = parse_stored_line(saved);
        ASSERT_TRUE(again.has_value()) << saved;
        EXPECT_EQ(again->points, line->points) << saved;
        EXPECT_EQ(again->names, line->names) << saved;
        EXPECT_EQ(stored_line_text(*again).value(), saved);
        const auto strays = parse_stored_strays(text);
        ASSERT_TRUE(strays.has_value());
        const std::string strays_saved = stored_strays_text(*strays).value();
        if (parses) {
            EXPECT_EQ(nlohmann::json::parse(strays_saved), nlohmann::json::parse(text))
                << strays_saved;
        }
    }
}

// A file that parses is written back with every value it held: a point of more numbers than two
// as it stood, members the reader does not know, and the array form's values after the points.
TEST(StoredLines, ASaveOfAFileThatParsesHoldsEveryValueItHeld) {
    const struct {
        std::string text;
        std::size_t points_read;  // a point of more numbers than two is odd
    } cases[] = {
        {R"({"name":"A","points":[[45,6,1200.5,"x"],[45.5,6.5]],"names":[],"v":[1,2,3]})", 1},
        {R"(["A",[[45,6,1200.5],[45.5,6.5,null],[1,2]],[],{"v":1},[2]])", 1},
        {R"(["A",[[45,6,1200.5]],"names",7])", 0},
    };
    for (const auto& [text, points_read] : cases) {
        SCOPED_TRACE(text);
        const auto line = parse_stored_line(text);
        ASSERT_TRUE(line.has_value()) << line.error().text();
        EXPECT_EQ(read_items(line->points).size(), points_read);
        const std::string saved = stored_line_text(*line).value();
        EXPECT_EQ(nlohmann::json::parse(saved), nlohmann::json::parse(text)) << saved;
        EXPECT_EQ(stored_line_text(parse_stored_line(saved).value()).value(), saved);
        const auto strays = parse_stored_strays(text);
        ASSERT_TRUE(strays.has_value()) << strays.error().text();
        // A strays file's object always holds `banned`.
        const auto held = nlohmann::json::parse(text);
        const auto strays_saved = nlohmann::json::parse(stored_strays_text(*strays).value());
        if (held.is_object()) {
            for (const auto& [key, value] : held.items())
                EXPECT_EQ(strays_saved[key], value) << key;
        } else {
            EXPECT_EQ(strays_saved, held);
        }
    }
}

// Every fault of an item, put in place of each item of each list of both files as the program
// lays them out, costs that item only: every other item reads at its own index, and the odd one
// keeps its place (as it stood where it parses, as null where it does not, the text then kept in
// a copy by the store); a save writes JSON that reads back the same.
TEST(StoredLines, AnyFaultInAnItemCostsThatItemOnlyAndItKeepsItsPlace) {
    const std::string nested = std::string(200, '[') + std::string(200, ']');
    const std::vector<std::string> odd_points = {
        R"([45.5,"6.5"])",
        "[45.5]",
        "[45.5,6.5,7.0]",
        "[91.0,6.5]",
        "[45.5,1e999]",
        R"(["\ud83d",6.5])",
        "[\"\xe9\",6.5]",
        "[\"a\tb\",6.5]",
        "[45.5,\x01 6.5]",
        "[45.5," + nested + "]",
        R"([45.5,"6.5])",
        "[45.5,6.5]]",
        "[[45.5,6.5]",
        "{\"lat\":45.5}",
        "null",
    };
    const std::vector<std::string> odd_names = {
        R"({"index":-1,"name":"x"})",     R"({"index":1,"name":"x","index":2})",
        R"({"index":1,"name":"\ud83d"})", R"({"index":1})",
        R"({"index":1,"name":"x"}})",     R"({"index":1,"name":"x)",
    };
    const Points points{Position{45.0, 6.0}, Position{45.1, 6.1}, Position{45.2, 6.2},
                        Position{45.3, 6.3}};
    const StoredLine line{"Ride", points, Names{Named{0, "Start"}, Named{3, "End"}}, {}};
    const StoredStrays strays{"Ride", points, {Position{46.0, 7.0}, Position{46.1, 7.1}}, {}};

    struct List {
        const char* what;
        bool of_line;
        const std::vector<std::string>* faults;
        std::size_t items;
    };
    const List lists[] = {{"line points", true, &odd_points, 4},
                          {"names", true, &odd_names, 2},
                          {"strays points", false, &odd_points, 4},
                          {"banned", false, &odd_points, 2}};
    for (const List& list : lists) {
        for (std::size_t at = 0; at < list.items; ++at) {
            for (const std::string& fault : *list.faults) {
                SCOPED_TRACE(fmt::format("{} [{}] = {}", list.what, at, fault));
                StoredLine odd_line = line;
                StoredStrays odd_strays = strays;
                if (list.of_line && list.faults == &odd_points) odd_line.points[at] = odd(fault);
                if (list.of_line && list.faults == &odd_names) (*odd_line.names)[at] = odd(fault);
                if (!list.of_line && list.items == 4) odd_strays.points[at] = odd(fault);
                if (!list.of_line && list.items == 2) odd_strays.banned[at] = odd(fault);
                // The text as the program writes it, with the one fault where the item stood.
                const auto check = [&](const auto& odd_file, const auto& parse, const auto& print) {
                    const std::string text = print(odd_file).value();
                    const auto read = parse(text);
                    ASSERT_TRUE(read.has_value()) << read.error().text();
                    const bool parses = nlohmann::json::accept(text);
                    EXPECT_EQ(read->kept.not_json, !parses) << text;
                    auto expected = odd_file;
                    // The damaged item keeps its place: as null, or as what it read as where its
                    // damage followed a whole item.
                    const auto as_read = [&](auto& items, const auto& read_items) {
                        for (std::size_t i = 0; i < items.size(); ++i) {
                            auto* odd_item = std::get_if<LeftOutElement>(&items[i]);
                            if (!odd_item) continue;
                            odd_item->text = parses ? compact_json_text(odd_item->text) : "null";
                            if (!parses && i < read_items.size() &&
                                !std::holds_alternative<LeftOutElement>(read_items[i])) {
                                items[i] = read_items[i];
                            }
                        }
                    };
                    as_read(expected.points, read->points);
                    if constexpr (requires { expected.names; }) {
                        if (expected.names && read->names) as_read(*expected.names, *read->names);
                    } else {
                        as_read(expected.banned, read->banned);
                    }
                    expected.kept = read->kept;
                    EXPECT_EQ(*read, expected) << text;
                    const std::string saved = print(*read).value();
                    EXPECT_TRUE(nlohmann::json::accept(saved)) << saved;
                    if (parses) {
                        EXPECT_EQ(saved, text);
                    }
                    const auto again = parse(saved);
                    ASSERT_TRUE(again.has_value());
                    EXPECT_EQ(again->points, read->points);
                    EXPECT_EQ(print(*again).value(), saved);
                };
                if (list.of_line) {
                    check(odd_line, parse_stored_line,
                          [](const StoredLine& file) { return stored_line_text(file); });
                } else {
                    check(odd_strays, parse_stored_strays,
                          [](const StoredStrays& file) { return stored_strays_text(file); });
                }
            }
        }
    }
}

// A file cut within its last point keeps that point's place as null, so that names still point at
// their points; the text as read is the store's to copy, and a save writes JSON.
TEST(StoredLines, AFileCutInAPointKeepsItsPlace) {
    const std::string text = R"({"name":"Ride","points":[[45.0,6.0],[45.1,6.1],[45.2,6.)";
    const auto read = parse_stored_line(text);
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(read->points, (Points{Position{45.0, 6.0}, Position{45.1, 6.1}, odd("null")}));
    EXPECT_TRUE(read->kept.not_json);
    EXPECT_EQ(read->kept.unread, 1u);
    const std::string saved = stored_line_text(*read).value();
    EXPECT_EQ(saved,
              "{\n  \"name\": \"Ride\",\n  \"points\": [\n    [45.0,6.0],\n    [45.1,6.1],\n"
              "    null\n  ]\n}");
    const auto again = parse_stored_line(saved);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->points, read->points);
    EXPECT_FALSE(again->kept.not_json);
}

// Brackets added or doubled about the items cost those items at most: every other point reads at
// its own place, so that the names still point at their points, and every other name reads.
TEST(StoredLines, BracketsAddedAboutItemsCostThoseItemsOnly) {
    const std::string text =
        R"({"name":"Ride","points":[[45.0,6.0],[45.1,6.1],[45.2,6.2],[45.3,6.3]],)"
        R"("names":[{"name":"Start","index":0},{"name":"Mid","index":1},{"name":"End","index":3}]})";
    const Points points{Position{45.0, 6.0}, Position{45.1, 6.1}, Position{45.2, 6.2},
                        Position{45.3, 6.3}};
    const Names names{Named{0, "Start"}, Named{1, "Mid"}, Named{3, "End"}};
    const auto with = [&](std::vector<std::pair<std::string_view, std::string_view>> damages) {
        std::string damaged = text;
        for (const auto& [from, to] : damages) {
            const std::size_t at = damaged.find(from);
            if (at == std::string::npos) {
                ADD_FAILURE() << from << " is not in " << damaged;
                continue;
            }
            damaged.replace(at, from.size(), to);
        }
        return damaged;
    };
    const struct {
        const char* what;
        std::string text;
        // The items the damages stand in.
        std::vector<std::size_t> points;
        std::vector<std::size_t> names;
    } cases[] = {
        {"a point's close doubled, a brace typed before a later point",
         with({{"6.1]", "6.1]]"}, {"[45.3", "}[45.3"}}),
         {1, 3},
         {}},
        {"a point's close doubled, a brace typed before the list's close",
         with({{"6.1]", "6.1]]"}, {"6.3]]", "6.3]{]"}}),
         {1, 3},
         {}},
        {"a brace typed before the names", with({{",\"names\"", ",{\"names\""}}), {}, {}},
        {"two names' closes doubled", with({{"0}", "0}}"}, {"1}", "1}}"}}), {}, {0, 1}},
        {"a bracket added after a name, a name's close lost after it",
         with({{"0}", "0}]"}, {"1}", "1"}}),
         {},
         {0, 1}},
        {"a brace typed after a point's opening bracket", with({{"[45.1", "[{45.1"}}), {1}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}:\n{}", c.what, c.text));
        ASSERT_FALSE(nlohmann::json::accept(c.text));
        const auto read = parse_stored_line(c.text);
        ASSERT_TRUE(read.has_value()) << read.error().text();
        EXPECT_TRUE(read->kept.not_json);
        EXPECT_EQ(read->name, "Ride");
        const auto untouched = [](const auto& items, const auto& expected,
                                  const std::vector<std::size_t>& damaged) {
            for (std::size_t i = 0; i < expected.size(); ++i) {
                if (std::ranges::find(damaged, i) != damaged.end()) continue;
                ASSERT_LT(i, items.size());
                EXPECT_EQ(items[i], expected[i]) << i;
            }
        };
        untouched(read->points, points, c.points);
        if (read->names) {
            untouched(*read->names, names, c.names);
        } else {
            ADD_FAILURE() << "no names";
        }
    }
}

TEST(StoredLines, TheItemsThatReadAreReplacedAroundThoseThatDidNot) {
    Points items{Position{1, 1}, odd("[x]"), Position{2, 2}, odd("[y]")};
    const std::vector<Position> three{{3, 3}, {4, 4}, {5, 5}};
    replace_read_items<Position>(items, three);
    EXPECT_EQ(items,
              (Points{Position{3, 3}, odd("[x]"), Position{4, 4}, odd("[y]"), Position{5, 5}}));
    replace_read_items<Position>(items, std::vector<Position>{{6, 6}});
    EXPECT_EQ(items, (Points{Position{6, 6}, odd("[x]"), odd("[y]")}));
    EXPECT_EQ(read_items(items), (std::vector<Position>{{6, 6}}));
}

}  // namespace
}  // namespace tarnwick::core
