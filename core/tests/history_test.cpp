#include "core/history.hpp"

#include <algorithm>
#include <cmath>
#include <expected>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/store_json.hpp"
#include "core/tests/record_test_support.hpp"

namespace tarnwick::core {
namespace {

using namespace record_testing;

constexpr std::string_view entry =
    R"({"id":"e1","file":"e1.gpx","name":"Walk","start":"2025-06-01T10:30:00.750+02:00",)"
    R"("end":"2025-06-01T09:00:00Z","lengthKm":12,"points":3,"source":"eTrex 32x",)"
    R"("kept":"2025-06-02T10:00:00Z","line":[[48.1,11.5],[48.2,11.6]]})";

std::string index_of(std::string_view entry_text) {
    return fmt::format(R"({{"entries":[{}]}})", entry_text);
}

TEST(HistoryRecords, EmptyIndexAndGroupsPresentOrNot) {
    auto index = history_index_from_json_text(" {} ");
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(*index, Index{});
    index->version = 1;
    EXPECT_EQ(*history_index_to_json_text(*index),
              "{\n  \"version\": 1,\n  \"entries\": [],\n  \"seen\": []\n}");

    EXPECT_EQ(history_index_from_json_text(R"({"groups":null})"), Index{});
    EXPECT_EQ(history_index_from_json_text("[]"), Index{});
    const auto empty_groups = history_index_from_json_text(R"({"groups":[]})");
    ASSERT_TRUE(empty_groups.has_value());
    EXPECT_EQ(compact_json_text(*history_index_to_json_text(*empty_groups)),
              R"({"version":0,"entries":[],"seen":[],"groups":[]})");
}

TEST(HistoryRecords, WritesInFieldOrderAndReadsBack) {
    const auto index = history_index_from_json_text(
        R"({"entries":[)" + std::string(entry) +
        R"(],"seen":["k1"],"groups":[{"id":"g","name":"Alps","members":["e1"]}]})");
    ASSERT_TRUE(index.has_value()) << index.error().text();
    const HistoryEntry& read = index->entries.at(0);
    EXPECT_EQ(read.start, utc(2025, 6, 1, 8, 30, 0, 750'000'000));
    EXPECT_EQ(read.length_km, 12.0);
    EXPECT_TRUE(read.made_from.empty());
    EXPECT_EQ(read.line, (std::vector<Position>{{48.1, 11.5}, {48.2, 11.6}}));

    Index changed = *index;
    changed.entries.push_back(read);
    changed.entries[1].id = "e2";
    changed.entries[1].made_from = {"e1"};
    changed.entries[1].line.clear();
    const auto text = history_index_to_json_text(changed);
    ASSERT_TRUE(text.has_value());
    const std::string first =
        R"({"id":"e1","file":"e1.gpx","name":"Walk","start":"2025-06-01T08:30:00Z",)"
        R"("end":"2025-06-01T09:00:00Z","lengthKm":12.0,"points":3,"source":"eTrex 32x",)"
        R"("kept":"2025-06-02T10:00:00Z","line":[[48.1,11.5],[48.2,11.6]]})";
    const std::string second =
        with(with(first, "e1", "e2"), "[[48.1,11.5],[48.2,11.6]]}", R"([],"madeFrom":["e1"]})");
    // Each item of the lists on a line of its own, compact within.
    EXPECT_EQ(*text, "{\n  \"version\": 0,\n  \"entries\": [\n    " + first + ",\n    " + second +
                         "\n  ],\n  \"seen\": [\n    \"k1\"\n  ],\n  \"groups\": [\n    "
                         R"({"id":"g","name":"Alps","members":["e1"]})"
                         "\n  ]\n}");

    auto back = history_index_from_json_text(*text);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    changed.entries[0].start = utc(2025, 6, 1, 8, 30, 0);
    changed.entries[1].start = utc(2025, 6, 1, 8, 30, 0);
    EXPECT_EQ(*back, changed);
}

// history.json as the program writes it, laid out again by any JSON printer (indent 1, 2, 4 or a
// tab; CRLF; a byte-order mark first), reads as it was written: both groups with both members,
// the keys read, nothing odd, and no copy; a save of it reads back the same.
TEST(HistoryRecords, AnyLayoutOfAValidIndexReadsAsWritten) {
    const std::string second_entry = with(with(std::string(entry), "e1", "e2"), "Walk", "Ride");
    const std::string written =
        R"({"version":1,"entries":[)" + std::string(entry) + "," + second_entry +
        R"(],"seen":["k|1","k|2"],"groups":[{"id":"g1","name":"Alps","members":["e1","e2"]},)"
        R"({"id":"g2","name":"Jura","members":["e2","e1"]}]})";
    std::vector<std::string_view> texts;
    const Index index = history_index_and_entry_texts_from_json_text(written, texts).value();
    ASSERT_EQ(index.entries.size(), 2u);
    ASSERT_TRUE(index.groups);
    ASSERT_EQ(index.groups->size(), 2u);
    const nlohmann::json value = nlohmann::json::parse(written);
    for (const int indent : {-1, 0, 1, 2, 4}) {
        for (const char blank : {' ', '\t'}) {
            for (const bool crlf : {false, true}) {
                for (const bool mark : {false, true}) {
                    std::string text = value.dump(indent, blank);
                    if (crlf) {
                        for (std::size_t at = text.find('\n'); at != std::string::npos;
                             at = text.find('\n', at + 2)) {
                            text.insert(at, 1, '\r');
                        }
                    }
                    if (mark) text = "\xEF\xBB\xBF" + text;
                    SCOPED_TRACE(text);
                    const auto read = history_index_and_entry_texts_from_json_text(text, texts);
                    ASSERT_TRUE(read.has_value()) << read.error().text();
                    EXPECT_EQ(read->entries, index.entries);
                    EXPECT_EQ(read->seen, index.seen);
                    EXPECT_EQ(read->groups, index.groups);
                    EXPECT_TRUE(read->left_out.empty());
                    EXPECT_FALSE(read->left_out.kept.not_json);
                    const std::string saved = history_index_to_json_text(*read).value();
                    EXPECT_EQ(saved, history_index_to_json_text(index).value());
                    EXPECT_EQ(history_index_and_entry_texts_from_json_text(saved, texts)->groups,
                              index.groups);
                }
            }
        }
    }
}

// The text as a file read window by window shows it to the reader: what lies more than `ahead`
// past the last place passed is not read yet and what lies before it is let go (both read as
// zero).
std::expected<Index, JsonError> read_through_a_window(const std::string& text, std::size_t ahead) {
    std::string shown(text.size(), '\0');
    std::size_t passed = 0;
    std::size_t read_to = 0;
    const auto read_up_to = [&](std::size_t end) {
        end = std::min(end, text.size());
        if (end <= read_to) return;
        std::copy(text.begin() + static_cast<std::ptrdiff_t>(read_to),
                  text.begin() + static_cast<std::ptrdiff_t>(end),
                  shown.begin() + static_cast<std::ptrdiff_t>(read_to));
        read_to = end;
    };
    read_up_to(ahead);
    std::vector<std::string_view> texts;
    return history_index_and_entry_texts_from_json_text(
        shown, texts,
        [&](std::size_t offset) {
            if (offset <= passed) return;
            std::fill(shown.begin() + static_cast<std::ptrdiff_t>(passed),
                      shown.begin() + static_cast<std::ptrdiff_t>(offset), '\0');
            passed = offset;
            read_up_to(passed + ahead);
        },
        KeptBytes::Mode::StopAtDamage);
}

// An index of 40 entries, two seen files and two groups.
Index index_of_forty_entries() {
    Index index;
    index.version = 1;
    const Index one = history_index_from_json_text(index_of(entry)).value();
    for (int i = 0; i < 40; ++i) {
        HistoryEntry added = one.entries.front();
        added.id = fmt::format("e{}", i);
        added.file = fmt::format("{} Walk.gpx", i);
        index.entries.push_back(std::move(added));
    }
    index.seen = {"k|1", "k|2"};
    index.groups = std::vector<HistoryGroup>{{"g1", "Alps", {"e1", "e2"}}, {"g2", "Jura", {}}};
    return index;
}

// At start-up history.json is read through a window a few megabytes wide: a valid index in any
// layout (the writer's, on one line as earlier versions wrote it, laid out again) reads through
// it as it reads whole, never looking back at text the window has let go; and reads so too where
// it is taken for damaged.
TEST(HistoryRecords, AValidIndexReadsThroughAWindowAsItReadsWhole) {
    const std::string written = history_index_to_json_text(index_of_forty_entries()).value();
    const nlohmann::json value = nlohmann::json::parse(written);
    for (const std::string& text :
         {written, value.dump(), value.dump(2), value.dump(1, '\t'), value.dump(4) + "\n"}) {
        SCOPED_TRACE(text.substr(0, 120));
        std::vector<std::string_view> texts;
        const auto whole = history_index_and_entry_texts_from_json_text(text, texts);
        ASSERT_TRUE(whole.has_value()) << whole.error().text();
        ASSERT_EQ(whole->entries.size(), 40u);
        // Wide enough for the members after the entries, as the program's window is.
        const auto windowed = read_through_a_window(text, 4096);
        ASSERT_TRUE(windowed.has_value()) << windowed.error().text();
        EXPECT_EQ(*windowed, *whole);
        EXPECT_FALSE(windowed->left_out.kept.not_json);
        // Told that it does not parse, as start-up is where its window met damage the file does
        // not hold, a valid text still reads as JSON.
        std::vector<std::string_view> told;
        const auto repaired =
            history_index_and_entry_texts_from_json_text(text, told, {}, KeptBytes::Mode::Recover);
        ASSERT_TRUE(repaired.has_value()) << repaired.error().text();
        EXPECT_EQ(*repaired, *whole);
        EXPECT_EQ(told, texts);
        EXPECT_FALSE(repaired->left_out.kept.not_json);
    }
}

// A damaged index read as it comes goes on in its repaired tree where it meets the damage (in an
// entry, in the list of seen files, between the top object's members, at a cut), or reads the
// text again where what it read before the damage is read otherwise from the tree (an odd entry,
// a key given again): either way it reads as the text known to be damaged reads, in any layout.
TEST(HistoryRecords, ADamagedIndexReadAsItComesReadsAsOneKnownToBeDamaged) {
    const nlohmann::json value =
        nlohmann::json::parse(history_index_to_json_text(index_of_forty_entries()).value());
    nlohmann::json odd = value;
    odd["entries"][5]["line"][0] = {48.1, 11.5, 500};
    // `piece` put in at the comma after the first `at`, or at the last comma before it.
    const auto put = [](std::string text, std::string_view at, std::string_view piece, bool after) {
        const std::size_t found = text.find(at);
        return text.insert(after ? text.find(',', found) : text.rfind(',', found), piece);
    };
    std::vector<std::string> texts;
    for (const nlohmann::json& made : {value, odd}) {
        for (const std::string& text : {made.dump(), made.dump(2)}) {
            texts.push_back(put(text, R"("e20")", ",", true));
            texts.push_back(text.substr(0, text.size() * 2 / 3));
            texts.push_back(put(text, R"("k|1")", ",", true));
            texts.push_back(put(text, R"("seen")", "]", false));
            texts.push_back(R"({"version":1,)" + put(text, R"("e20")", ",", true).substr(1));
        }
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 200));
        std::vector<std::string_view> read_texts;
        const auto read = history_index_and_entry_texts_from_json_text(text, read_texts);
        std::vector<std::string_view> repaired_texts;
        const auto repaired = history_index_and_entry_texts_from_json_text(
            text, repaired_texts, {}, KeptBytes::Mode::Recover);
        ASSERT_TRUE(read.has_value() && repaired.has_value());
        EXPECT_EQ(*read, *repaired);
        EXPECT_EQ(read_texts, repaired_texts);
        EXPECT_TRUE(read->left_out.kept.not_json);
        EXPECT_GT(read->entries.size(), 20u);
    }
}

TEST(HistoryRecords, ReadingRules) {
    const std::string one(entry);
    struct Case {
        std::string text;
        std::string_view error;
    };
    const Case cases[] = {
        {index_of(with(one, R"("kept":"2025-06-02T10:00:00Z",)", "")),
         "missing field `kept` at line 1 column 201"},
        {index_of(with(with(one, R"("id":"e1",)", ""), R"("kept":"2025-06-02T10:00:00Z",)", "")),
         "missing field `id` at line 1 column 191"},
        {index_of(with(one, "[48.2,11.6]", "[48.2,11.6,500]")),
         "invalid length 3, expected an array of length 2 at line 1 column 233"},
        {index_of(with(one, "[48.2,11.6]", "[48.2]")),
         "invalid length 1, expected an array of length 2 at line 1 column 224"},
        {index_of(with(one, "[48.2,11.6]", "[]")),
         "invalid length 0, expected an array of length 2 at line 1 column 220"},
        {index_of(with(one, "[48.2,11.6]", "{}")),
         "invalid type: map, expected an array of length 2 at line 1 column 219"},
        {index_of(with(one, "[48.2,11.6]", "[48.2,1e308]")),
         "invalid value: the position `[48.2, 1e+308]`, expected a latitude from -90 to 90 and a "
         "longitude from -180 to 180 at line 1 column 206"},
        {index_of(with(one, "[48.2,11.6]", "[-90.5,11.6]")),
         "invalid value: the position `[-90.5, 11.6]`, expected a latitude from -90 to 90 and a "
         "longitude from -180 to 180 at line 1 column 206"},
        {index_of(with(one, "[48.2,11.6]", "[-90,180]")), "read"},
        {index_of(with(one, "\"points\":3", "\"points\":-1")),
         "invalid value: integer `-1`, expected u64 at line 1 column 146"},
        {index_of(with(one, "\"points\":3", "\"points\":12.5")),
         "invalid type: floating point `12.5`, expected u64 at line 1 column 146"},
        {index_of(with(one, "\"points\":3", "\"points\":1.2e1")), "read"},
        {index_of(with(one, "}", R"(,"madeFrom":null})")),
         "invalid type: null, expected a sequence at line 1 column 243"},
        {R"({"groups":[{"id":"g","name":"Alps"}]})", "missing field `members` at line 1 column 35"},
        {R"([0,[],[],null,1])",
         "invalid length 5, expected struct Index with 4 elements at line 1 column 16"},
        {R"({"seen":[1]})", "invalid type: integer `1`, expected a string at line 1 column 10"},
        {index_of(R"(["e1","e1.gpx","Walk","2025-06-01T08:30:00Z","2025-06-01T09:00:00Z",12,3,)"
                  R"("eTrex","2025-06-02T10:00:00Z",[[48.1,11.5]]])"),
         "read"},
        {index_of(R"(["e1","e1.gpx","Walk","2025-06-01T08:30:00Z","2025-06-01T09:00:00Z",12,3,)"
                  R"("eTrex","2025-06-02T10:00:00Z"])"),
         "invalid length 9, expected struct HistoryEntry with 11 elements at line 1 column 116"},
        {index_of(with(one, "}", R"(,"ID":"x","id ":1})")), "read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_of(history_index_from_json_text(c.text)), c.error);
    }
}

TEST(HistoryRecords, StreamsTheSameTextInPieces) {
    Index index;
    index.version = 1;
    for (int i = 0; i < 40; ++i) {
        HistoryEntry entry;
        entry.id = fmt::format("e{}", i);
        entry.line.assign(300, Position{48.123456 + i, -11.5});
        entry.made_from = {"x"};
        index.entries.push_back(entry);
    }
    std::string streamed;
    int pieces = 0;
    ASSERT_TRUE(write_history_index_json(index, [&](std::string_view piece) {
                    streamed += piece;
                    ++pieces;
                    return true;
                }).has_value());
    EXPECT_GT(pieces, 2);
    EXPECT_EQ(streamed, *history_index_to_json_text(index));
}

TEST(HistoryRecords, KeysMatchExactly) {
    EXPECT_EQ(match_history_entry_key("lengthKm"), HistoryEntryField::LengthKm);
    EXPECT_EQ(match_history_entry_key("madeFrom"), HistoryEntryField::MadeFrom);
    EXPECT_EQ(match_history_entry_key("id"), HistoryEntryField::Id);
    EXPECT_EQ(match_history_entry_key("lengthkm"), std::nullopt);
    EXPECT_EQ(match_history_entry_key("members"), std::nullopt);
}

TEST(HistoryRecords, ANumberThatIsNotFiniteRefusesTheWrite) {
    auto index = history_index_from_json_text(index_of(entry));
    ASSERT_TRUE(index.has_value());
    Index bad = *index;
    bad.entries[0].length_km = std::nan("");
    ASSERT_FALSE(history_index_to_json_text(bad).has_value());
    EXPECT_EQ(history_index_to_json_text(bad).error().message,
              "`lengthKm` holds a number that is not finite (NaN), which cannot be written as "
              "JSON");
    bad = *index;
    bad.entries[0].line[1].lon = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(history_index_to_json_text(bad).has_value());

    int pieces = 0;
    EXPECT_FALSE(write_history_index_json(bad, [&](std::string_view) {
                     ++pieces;
                     return true;
                 }).has_value());
}

}  // namespace
}  // namespace tarnwick::core
