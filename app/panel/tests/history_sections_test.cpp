/*
 * Checks what the history tab's folds show. The section tests fill a model, read a row context
 * from it with a fixed clock, build the sections of one view and compare them as text: fold_keys
 * gives the order of the folds and which carry rows, compact_json the exact members. The bars are
 * tested alone first, then through the folds that hold them.
 */
#include "app/panel/history_sections.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "app/panel/tests/history_view_fixture.hpp"
#include "core/json.hpp"

namespace tarnwick::app {
namespace {

using testing::at;
using testing::compact_json;
using testing::history_entry;

// Slots count from 1, so slot 3 is the third bar. A slot without a value gives null; one with a
// value gives its share of the largest, as 3 / 12 = 0.25.
TEST(HistoryFoldBars, HeightsAgainstTheLargestWithinTheirBounds) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::map<std::uint32_t, double> values;
        std::uint32_t slots;
        std::set<std::uint32_t> on;
        const char* bars;
    };
    // The lower bounds at work: 0.05 / 40 is raised to 0.15, and a lone 0.06 is divided by 0.1,
    // giving 0.6 instead of a full bar. In the last case slots 0 and 5 lie outside 1 to 2; if 99
    // counted as the largest, slot 2 could not reach 1.0.
    const Case cases[] = {
        {"March and July of a year",
         {{3, 12}, {7, 3}},
         12,
         {},
         R"([null,null,{"h":1.0,"on":false},null,null,null,{"h":0.25,"on":false},null,null,null,null,null])"},
        {"a short day beside a long one is raised",
         {{1, 0.05}, {2, 40}},
         3,
         {2},
         R"([{"h":0.15,"on":false},{"h":1.0,"on":true},null])"},
        {"a tenth of a kilometre is the least largest",
         {{2, 0.06}},
         2,
         {},
         R"([null,{"h":0.6,"on":false}])"},
        {"NaN is passed over for the largest, slots outside are left out",
         {{0, 99}, {1, nan}, {2, 2}, {5, 50}},
         2,
         {1},
         R"([{"h":null,"on":true},{"h":1.0,"on":false}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::JsonValue bars = make_fold_bars(c.values, c.slots, c.on);
        // The state push writes a number that is not finite as null.
        for (core::JsonValue& bar : *bars.as_array()) {
            if (auto* object = bar.as_object()) {
                for (auto& [key, value] : *object) {
                    if (const double* h = std::get_if<double>(&value.data); h && std::isnan(*h))
                        value = core::JsonValue();
                }
            }
        }
        EXPECT_EQ(compact_json(bars), c.bars);
    }
}

// Newest first, 3, 2 and 1 km long: together 6 km, and within 2024 May has half of November's
// length.
AppModel three_in_two_years() {
    AppModel model;
    model.history.index.entries = {
        history_entry("c", "2025-03-05T10:00:00Z", "2025-03-05T11:00:00Z", 3),
        history_entry("b", "2024-11-20T10:00:00Z", "2024-11-20T11:00:00Z", 2),
        history_entry("a", "2024-05-02T10:00:00Z", "2024-05-02T11:00:00Z", 1),
    };
    return model;
}

const LocalClock utc_june_2025{at("2025-06-01T00:00:00Z"), core::TimeZone::fixed_offset(0)};

// Writes one word a section, each with a blank after it: the fold's key, or "empty" where there is
// no fold, and a star when the section has rows.
std::string fold_keys(const core::JsonValue::Array& sections) {
    std::string keys;
    for (const core::JsonValue& section : sections) {
        const core::JsonValue* fold = section.find("fold");
        keys += fold ? std::get<std::string>(fold->find("key")->data) : "empty";
        keys += section.find("rows")->as_array()->empty() ? " " : "* ";
    }
    return keys;
}

TEST(HistorySections, ByDateShowsMonthsOnlyInOpenYears) {
    AppModel model = three_in_two_years();
    // 2024's months are marked open but their year is not.
    model.settings.values.insert_or_assign(
        "historyOpen", core::JsonValue(core::JsonValue::Array{"2024-05", "2024-11", "2025"}));
    // Both date builds use this one context, so the second expectation needs it to see the setting
    // erased from the model afterwards.
    const auto context = read_history_row_context(model, utc_june_2025);
    EXPECT_EQ(fold_keys(build_history_sections(context, HistoryView::byDate)),
              "2025 2025-03 2024 ");

    // Absent, the newest year and its newest month are open.
    model.settings.values.erase("historyOpen");
    EXPECT_EQ(fold_keys(build_history_sections(context, HistoryView::byDate)),
              "2025 2025-03* 2024 ");
    EXPECT_TRUE(build_history_sections(context, HistoryView::table).empty());
}

TEST(HistorySections, GroupsWithoutAnyGroupOrWithEveryTrackGrouped) {
    AppModel model = three_in_two_years();
    model.settings.values.insert_or_assign("historyOpen",
                                           core::JsonValue(core::JsonValue::Array{"g:none"}));
    auto context = read_history_row_context(model, utc_june_2025);
    const core::JsonValue::Array sections = build_history_sections(context, HistoryView::groups);
    EXPECT_EQ(fold_keys(sections), "empty g:none* ");
    EXPECT_EQ(compact_json(sections[0]),
              R"({"empty":"No groups yet. Choose tracks in any view (click, Ctrl-click, )"
              R"(Shift-click, or a month's SHOW), then ADD TO GROUP… at the bottom.",)"
              R"("note":"","rows":[],"title":null})");
    EXPECT_EQ(compact_json(*sections[1].find("fold")->find("note")), R"("3 · 6.0 KM")");
    EXPECT_EQ(sections[1].find("rows")->as_array()->size(), 3u);

    // With all three tracks in a group, the g:none section goes. The new fold is closed because
    // historyOpen names only g:none.
    model.history.index.groups = std::vector<core::HistoryGroup>{{"x", "All", {"a", "b", "c"}}};
    context = read_history_row_context(model, utc_june_2025);
    EXPECT_EQ(fold_keys(build_history_sections(context, HistoryView::groups)), "g:x ");
}

TEST(HistorySections, ChosenTracksInAClosedMonthMarkTheBars) {
    AppModel model = three_in_two_years();
    model.settings.values.insert_or_assign("historyOpen",
                                           core::JsonValue(core::JsonValue::Array{"2024"}));
    model.selection = {ItemKey::of_text(ItemList::HistoryTracks, "b")};
    const auto context = read_history_row_context(model, utc_june_2025);
    const core::JsonValue::Array sections = build_history_sections(context, HistoryView::byDate);
    // The indexes below rest on this order: 1 is the year 2024, 2 its November.
    ASSERT_EQ(fold_keys(sections), "2025 2024 2024-11 2024-05 ");
    // November, index 10, holds the chosen 2 km track, the year's largest; May, index 4, has 1 / 2
    // = 0.5.
    const auto& year_bars = *sections[1].find("fold")->find("bars")->as_array();
    EXPECT_EQ(compact_json(year_bars[10]), R"({"h":1.0,"on":true})");
    EXPECT_EQ(compact_json(year_bars[4]), R"({"h":0.5,"on":false})");
    // One bar a day: November has 30, and the 20th is index 19.
    const auto& day_bars = *sections[2].find("fold")->find("bars")->as_array();
    EXPECT_EQ(day_bars.size(), 30u);
    EXPECT_EQ(compact_json(day_bars[19]), R"({"h":1.0,"on":true})");
}

}  // namespace
}  // namespace tarnwick::app
