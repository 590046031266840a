/*
 * Checks the history table's headers and rows as the JSON text made for the page. The rows are
 * built from a model, a list of chosen ids and a clock: cells come from the cached figures of a
 * track or, without them, from its history entry, and the sums are gathered alongside. The ids
 * passed in decide the chosen sums, while the model's selection decides the selected mark and the
 * colours.
 */
#include "app/panel/history_table.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/history/tests/history_test_support.hpp"
#include "app/panel/state_push.hpp"

namespace tarnwick::app {
namespace {

using core::JsonValue;
using testing::at;
using testing::history_entry;

// Two hours ahead of UTC, in June 2025: dates of 2025 show no year.
const LocalClock table_clock{at("2025-06-01T00:00:00Z"), core::TimeZone::fixed_offset(120)};

std::string table_json(JsonValue value) {
    return state_json_text(std::move(value));
}

std::string cells_of(const JsonValue& row) {
    return table_json(*row.find("cells"));
}

TEST(HistoryTableColumns, TwelveHeadersMarkedWithTheSort) {
    AppModel model;
    model.table_sort = {TableColumn::length, false};
    // The raw strings need the delimiter j, because help texts such as "(h:mm)" put a bracket
    // right before a quote, which would end a plain raw string. Only the length header is marked
    // as sorted, yet each header carries the sort's direction.
    EXPECT_EQ(
        table_json(JsonValue(build_history_table_columns(model))),
        R"j([{"ascending":false,"help":"Sort by name","key":"name","numeric":false,"sorted":false,"title":"NAME"},)j"
        R"j({"ascending":false,"help":"Sort by points","key":"points","numeric":true,"sorted":false,"title":"POINTS"},)j"
        R"j({"ascending":false,"help":"Sort by start","key":"start","numeric":false,"sorted":false,"title":"START"},)j"
        R"j({"ascending":false,"help":"Sort by end","key":"end","numeric":false,"sorted":false,"title":"END"},)j"
        R"j({"ascending":false,"help":"Sort by time (h:mm)","key":"time","numeric":true,"sorted":false,"title":"TIME"},)j"
        R"j({"ascending":false,"help":"Sort by moving time (h:mm)","key":"moving","numeric":true,"sorted":false,"title":"MOVING"},)j"
        R"j({"ascending":false,"help":"Sort by length (km)","key":"length","numeric":true,"sorted":true,"title":"LENGTH"},)j"
        R"j({"ascending":false,"help":"Sort by ascent (m)","key":"ascent","numeric":true,"sorted":false,"title":"ASCENT"},)j"
        R"j({"ascending":false,"help":"Sort by descent (m)","key":"descent","numeric":true,"sorted":false,"title":"DESCENT"},)j"
        R"j({"ascending":false,"help":"Sort by speed (km/h)","key":"speed","numeric":true,"sorted":false,"title":"KM/H"},)j"
        R"j({"ascending":false,"help":"Sort by moving speed (km/h)","key":"movingSpeed","numeric":true,"sorted":false,"title":"MOVING KM/H"},)j"
        R"j({"ascending":false,"help":"Sort by area (sq km)","key":"area","numeric":true,"sorted":false,"title":"AREA"}])j");

    // With an ascending sort the direction turns true on each header, also on those not sorted by.
    model.table_sort = {TableColumn::name, true};
    const JsonValue::Array columns = build_history_table_columns(model);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(*columns[i].find("sorted"), JsonValue(i == 0)) << i;
        EXPECT_EQ(*columns[i].find("ascending"), JsonValue(true)) << i;
    }
}

// Three tracks, newest first. "full" has every figure cached; "bare" none yet, so it shows what
// the history keeps; "short" is cached with a duration of 45 minutes and no moving time.
AppModel table_model() {
    AppModel model;
    model.history.index.entries = {
        history_entry("full", "2025-05-03T09:32:00Z", "2025-05-03T11:47:00Z", 30, 12345),
        history_entry("bare", "2025-05-02T06:00:00Z", "2025-05-02T08:05:20Z", 25.04, 800),
        history_entry("short", "2024-12-31T23:10:00Z", "2024-12-31T23:55:00Z", 3.96, 40),
    };
    core::TrackStats full;
    full.point_count = 12345;
    full.length_km = 12.25;  // exactly a half in binary: ties to even give 12.2
    full.duration_seconds = 2 * 3600 + 15 * 60;
    full.moving_seconds = 1 * 3600 + 57 * 60 + 30;  // 117.5 minutes: halves away from zero
    full.ascent_m = 120.5;
    full.descent_m = 99.4;
    full.area_km2 = 0.75;
    full.start_time = at("2025-05-03T09:32:00Z");
    full.end_time = at("2025-05-03T11:47:00Z");
    model.table_figures.figures["full"] = full;
    // Its point count of 41 differs from the entry's 40, so a test can tell which of the two a
    // text was made from. The end time is left unset on purpose of the dash in the END cell.
    core::TrackStats brief;
    brief.point_count = 41;
    brief.length_km = 3.96;
    brief.duration_seconds = 45 * 60;
    brief.start_time = at("2024-12-31T23:10:00Z");
    model.table_figures.figures["short"] = brief;
    return model;
}

TEST(HistoryTableRows, CellsFromCachedFiguresOrFromTheEntry) {
    const AppModel model = table_model();
    const HistoryTableRows table = build_history_table_rows(model, {}, table_clock);
    // The rows are indexed below, so a wrong count must stop the test here.
    ASSERT_EQ(table.rows.size(), 3u);
    // Newest start first, the table's starting order.
    EXPECT_EQ(cells_of(table.rows[0]),
              R"(["Sat 3 May, 11:32","12345","03-05-2025, 11:32","13:47","2 h 15","1 h 58",)"
              R"("12.2 km","121 m","99 m","5.4","6.3","0.8 sq km"])");
    EXPECT_EQ(*table.rows[0].find("help"), JsonValue("12345 points · full.gpx"));
    // Nothing is cached, so time and speed come from the entry's start and end: 7520 s shows as 2
    // h 05, and 25.04 km over it gives 12.0. Moving time, climb and area cannot be had from the
    // entry and stay dashes.
    EXPECT_EQ(cells_of(table.rows[1]),
              R"(["Fri 2 May, 08:00","800","02-05-2025, 08:00","10:05","2 h 05","–","25.0 km",)"
              R"("–","–","12.0","–","–"])");
    // Local New Year's Day 2025; no end time cached.
    EXPECT_EQ(cells_of(table.rows[2]),
              R"(["Wed 1 Jan, 01:10","41","01-01-2025, 01:10","–","0 h 45","–","4.0 km","–",)"
              R"("–","5.3","–","–"])");
    // The help text takes the entry's 40 points, the cell the cached 41.
    EXPECT_EQ(table_json(table.rows[2]),
              R"({"cells":["Wed 1 Jan, 01:10","41","01-01-2025, 01:10","–","0 h 45","–",)"
              R"("4.0 km","–","–","5.3","–","–"],"color":null,"help":"40 points · short.gpx",)"
              R"("id":"short","selected":false})");
}

TEST(HistoryTableRows, SumsOverAllRowsAndTheChosenIds) {
    AppModel model = table_model();
    // Without a cached duration the track adds no seconds, even though its entry has a start and
    // an end. The total is then 8100 s of "full" and 7520 s of "bare", and the chosen time that of
    // "bare" alone.
    model.table_figures.figures["short"].duration_seconds.reset();
    // The sums follow the ids given, not the selection.
    model.selection = {ItemKey::of_text(ItemList::HistoryTracks, "full")};
    const HistoryTableRows table = build_history_table_rows(model, {"bare", "short"}, table_clock);
    EXPECT_DOUBLE_EQ(table.total_km, 12.25 + 25.04 + 3.96);
    EXPECT_DOUBLE_EQ(table.total_seconds, 8100 + 7520);
    EXPECT_EQ(table.chosen, 2u);
    EXPECT_DOUBLE_EQ(table.chosen_km, 25.04 + 3.96);
    EXPECT_DOUBLE_EQ(table.chosen_seconds, 7520);
    // 800 comes from the entry of "bare", 41 from the cached figures of "short".
    EXPECT_EQ(table.chosen_points, 800u + 41u);
    EXPECT_EQ(cells_of(table.rows[2]).find("0 h 45"), std::string::npos);
    EXPECT_EQ(*table.rows[0].find("selected"), JsonValue(true));
    EXPECT_EQ(*table.rows[1].find("selected"), JsonValue(false));

    // An id that no entry has counts as nothing chosen.
    const HistoryTableRows empty = build_history_table_rows(AppModel{}, {"full"}, table_clock);
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_EQ(empty.chosen, 0u);
    EXPECT_EQ(empty.total_km, 0);
}

std::string row_colours(const HistoryTableRows& table) {
    std::string text;
    for (const JsonValue& row : table.rows)
        text += fmt::format("{}={} ", table_json(*row.find("id")), table_json(*row.find("color")));
    return text;
}

TEST(HistoryTableRows, ChosenRowsTakeThePaletteInViewOrder) {
    AppModel model;
    // The entries go in oldest first and grow by 10 km a day, so sorting by length ascending gives
    // t1 to t7.
    for (int day = 1; day <= 7; ++day) {
        const std::string date = fmt::format("2025-05-{:02}", day);
        model.history.index.entries.push_back(
            history_entry(fmt::format("t{}", day), (date + "T09:00:00Z").c_str(),
                          (date + "T10:00:00Z").c_str(), 10.0 * day));
    }
    model.settings.values["historyView"] = JsonValue("table");
    // Shortest first: t1 t2 ... t7 in view order, whatever the history order.
    model.table_sort = {TableColumn::length, true};
    // Clears the selection first, so each call stands for a new choice and not an addition.
    const auto choose = [&](std::initializer_list<const char*> ids) {
        model.selection.clear();
        for (const char* id : ids)
            model.selection.insert(ItemKey::of_text(ItemList::HistoryTracks, id));
    };

    // The order of choosing does not matter: t2 stands first in the view and takes the first
    // colour, t4 the second, t7 the third.
    choose({"t7", "t2", "t4"});
    EXPECT_EQ(row_colours(build_history_table_rows(model, {}, table_clock)),
              R"("t1"=null "t2"="#e8501a" "t3"=null "t4"="#e6b021" "t5"=null "t6"=null )"
              R"("t7"="#2d9695" )");
    // The fourth slot and, past the five colours, the first again.
    choose({"t1", "t2", "t3", "t4", "t5", "t6"});
    EXPECT_EQ(row_colours(build_history_table_rows(model, {}, table_clock)),
              R"("t1"="#e8501a" "t2"="#e6b021" "t3"="#2d9695" "t4"="#b0393b" "t5"="#5c7dd3" )"
              R"("t6"="#e8501a" "t7"=null )");
    // A track chosen alone has no colour; with a second item of another list it has.
    choose({"t3"});
    EXPECT_EQ(*build_history_table_rows(model, {}, table_clock).rows[2].find("color"), JsonValue());
    // The route makes the selection two items, which turns colours on, but it uses up no colour
    // here: t3 still gets the first.
    model.selection.insert(ItemKey::outbox_route(1));
    EXPECT_EQ(*build_history_table_rows(model, {}, table_clock).rows[2].find("color"),
              JsonValue("#e8501a"));
}

}  // namespace
}  // namespace tarnwick::app
