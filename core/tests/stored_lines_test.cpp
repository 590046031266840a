#include "core/stored_lines.hpp"

#include <ostream>

#include <fmt/format.h>
#include <gtest/gtest.h>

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
    *out << " kept`" << line.kept.after_close << "`";
}

void PrintTo(const StoredStrays& strays, std::ostream* out) {
    *out << strays.name << " points";
    print_items(strays.points, out);
    *out << " banned";
    print_items(strays.banned, out);
    *out << " kept`" << strays.kept.after_close << "`";
}

namespace {

TEST(StoredLines, ReadObjectAndArrayForms) {
    const auto empty = parse_stored_line(R"({"name":"A","points":[]})");
    ASSERT_TRUE(empty.has_value()) << empty.error().text();
    EXPECT_EQ(*empty, (StoredLine{"A", {}, std::nullopt, {}}));

    // Keys in any order, an unknown key holding nested values dropped, whole numbers as floats.
    const auto line = parse_stored_line(
        R"({"names":[{"name":"Fuel","index":0},{"index":18446744073709551615,"name":"x"}],
            "extra":{"a":[1,{"b":null}]},"points":[[45,-1.5e1],[7,8]],"name":"B"} )"
        "\n\t");
    ASSERT_TRUE(line.has_value()) << line.error().text();
    EXPECT_EQ(*line, (StoredLine{"B",
                                 {Position{45, -15}, Position{7, 8}},
                                 Names{Named{0, "Fuel"}, Named{UINT64_MAX, "x"}},
                                 {}}));

    const auto array = parse_stored_line(R"(["C",[[1,2]]])");
    ASSERT_TRUE(array.has_value()) << array.error().text();
    EXPECT_EQ(*array, (StoredLine{"C", {Position{1, 2}}, std::nullopt, {}}));

    const auto strays = parse_stored_strays(R"(["D",[[1,2]],[[3,4]]])");
    ASSERT_TRUE(strays.has_value()) << strays.error().text();
    EXPECT_EQ(*strays, (StoredStrays{"D", {Position{1, 2}}, {Position{3, 4}}, {}}));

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
        {R"({"name":"A\ud83d","points":[]})", "surrogate"},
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

// In the array form too, only `name` and the list of `points` must read: what follows them that
// does not read is kept as its bytes and written back after the record, whatever it is.
TEST(StoredLines, AFaultOutsideTheListsOfTheArrayFormCostsOnlyItsBytes) {
    const std::string points = R"(["Ride",[[45.0,6.0],[45.2,6.2]])";
    const struct {
        std::string rest;  // after the points list
        std::string kept;  // as kept after the record
        bool names = false;
    } cases[] = {
        {R"(,5])", R"(,5])"},
        {R"(,"names"])", R"(,"names"])"},
        {R"(,{"index":0}])", R"(,{"index":0}])"},
        {R"(,null,4])", R"(,null,4])"},
        {R"(,[],4])", R"(,[],4])"},
        {R"(,[{"index":0,"name":"A"}]]])", R"(])", true},
        {R"(,[{"index":0,"name":"A"}]] x)", "x", true},
        {R"(,nul])", R"(,nul])"},
        {R"(]])", R"(])"},
        {"]\x01", "\x01"},
        {R"(,)", R"(,)"},
        {R"(,[{"index":0,"name":"A"},{"ind)", R"({"ind)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rest);
        const auto line = parse_stored_line(points + c.rest);
        ASSERT_TRUE(line.has_value()) << line.error().text();
        EXPECT_EQ(line->name, "Ride");
        EXPECT_EQ(read_items(line->points), (std::vector<Position>{{45.0, 6.0}, {45.2, 6.2}}));
        EXPECT_EQ(line->names.has_value(), c.names);
        EXPECT_EQ(line->kept.after_close, c.kept);
        const std::string saved = stored_line_text(*line).value();
        const auto again = parse_stored_line(saved);
        ASSERT_TRUE(again.has_value()) << saved;
        EXPECT_EQ(*again, *line) << saved;
        EXPECT_EQ(stored_line_text(*again).value(), saved);
        EXPECT_TRUE(parse_stored_strays(points + c.rest).has_value());
    }
}

// In the array form too, an odd point is one item: the points go on after it, in their places.
TEST(StoredLines, AnOddPointOfTheArrayFormHidesNoLaterPoint) {
    for (const std::string odd : {"[46.0,7.0,x]", "[46.0]", R"(["46",7.0])", "[46.0,[7.0]]"}) {
        for (const std::string rest : {"]", R"(,[{"index":2,"name":"A"}]])", ",null]"}) {
            SCOPED_TRACE(odd + rest);
            const std::string text = R"(["Ride",[[45.0,6.0],)" + odd + ",[45.2,6.2]]" + rest;
            const auto line = parse_stored_line(text);
            ASSERT_TRUE(line.has_value()) << line.error().text();
            ASSERT_EQ(line->points.size(), 3u);
            EXPECT_EQ(std::get<Position>(line->points[0]), (Position{45.0, 6.0}));
            EXPECT_EQ(std::get<LeftOutElement>(line->points[1]).text, odd);
            EXPECT_EQ(std::get<Position>(line->points[2]), (Position{45.2, 6.2}));
            EXPECT_EQ(line->names.has_value(), rest.size() > 8);
            const std::string saved = stored_line_text(*line).value();
            const auto again = parse_stored_line(saved);
            ASSERT_TRUE(again.has_value()) << saved;
            EXPECT_EQ(*again, *line) << saved;
        }
    }
}

// Damage that copies the file's own structure into a point is told from the structure itself: a
// key the writer gives once never stands twice, so the list does not end where a key would come
// again, and every point after the damaged one keeps its place from the list's end.
TEST(StoredLines, DamageThatCopiesTheFilesStructureHidesNoLaterItem) {
    const std::string good =
        R"({"name":"Ride","points":[[45.0,6.0],[45.1,6.1],[45.2,6.2],[45.3,6.3]],)"
        R"("names":[{"index":0,"name":"Start"},{"index":3,"name":"End"}]})";
    const std::vector<Position> after{{45.2, 6.2}, {45.3, 6.3}};
    for (const std::string copied :
         {R"(],"names":[)", R"(]],"names":[[)", R"(],"names":[{"index":1,"name":"x"}],"names":[)",
          R"(],"points":[)", R"(],"name":"Ride","points":[)", R"(]],"name":"Ride","points":[[)",
          // a bracket where a point should start, a key the file does not know after it
          R"(,6.1],],"fromAt":[45.1)", R"(,6.1],],"fromAt":[45.1,)"}) {
        SCOPED_TRACE(copied);
        const std::string text =
            record_testing::with(good, "[45.1,6.1]", "[45.1" + copied + "6.1]");
        const auto line = parse_stored_line(text);
        ASSERT_TRUE(line.has_value()) << line.error().text();
        const std::vector<Position> read = read_items(line->points);
        EXPECT_GE(read.size(), 3u) << stored_line_text(*line).value();
        if (read.size() < 3) continue;
        EXPECT_EQ(read.front(), (Position{45.0, 6.0}));
        EXPECT_EQ(std::vector<Position>(read.end() - 2, read.end()), after)
            << stored_line_text(*line).value();
        EXPECT_EQ(line->names ? read_items(*line->names).size() : 0, 2u)
            << stored_line_text(*line).value();
    }
}

// Every fault of an item, put in place of each item of each list of both files, costs that item
// only: every other item reads at its own index, the odd one keeps its place as its bytes, and a
// save writes the file back byte for byte as it stood.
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
                if (list.of_line) {
                    const std::string text = stored_line_text(odd_line).value();
                    const auto read = parse_stored_line(text);
                    ASSERT_TRUE(read.has_value()) << read.error().text();
                    EXPECT_EQ(*read, odd_line);
                    EXPECT_EQ(stored_line_text(*read).value_or(""), text);
                } else {
                    const std::string text = stored_strays_text(odd_strays).value();
                    const auto read = parse_stored_strays(text);
                    ASSERT_TRUE(read.has_value()) << read.error().text();
                    EXPECT_EQ(*read, odd_strays);
                    EXPECT_EQ(stored_strays_text(*read).value_or(""), text);
                }
            }
        }
    }
}

// A file cut within its last item keeps that item after the closing brace, where the brackets
// written at the next save do not close it into an item that reads.
TEST(StoredLines, AFileCutInAnItemKeepsItsBytesAfterTheRecord) {
    const std::string text = R"({"name":"Ride","points":[[45.0,6.0],[45.1,6.1],[45.2,6.)";
    const auto read = parse_stored_line(text);
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(read->points, (Points{Position{45.0, 6.0}, Position{45.1, 6.1}}));
    EXPECT_EQ(read->kept.after_close, "[45.2,6.");
    const std::string saved = stored_line_text(*read).value();
    EXPECT_EQ(saved, "{\"name\":\"Ride\",\"points\":[[45.0,6.0],[45.1,6.1]]}\n[45.2,6.");
    EXPECT_EQ(parse_stored_line(saved), read);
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
