/*
 * Checks how the history is ordered, grouped, folded, chosen and coloured, and how the settings
 * behind that are read and written. Nearly all tests start from berlin_history, whose starts sit
 * close to year, month and clock-change borders, so that a wrong zone moves a track into another
 * group. Tracks have one-letter ids, which lets a whole order be compared as one short text such
 * as "abcdegfh". Tests that depend on Berlin dates set the zone rule first and then read the local
 * zone.
 */
#include "app/history/views.hpp"

#include <gtest/gtest.h>

#include "app/history/tests/history_test_support.hpp"
#include "app/shell/settings.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app {
namespace {

using testing::at;
using testing::history_entry;

using testing::ids;

ItemKey track_key(std::string id) {
    return ItemKey::of_text(ItemList::HistoryTracks, std::move(id));
}

// Gives the chosen track ids, a slash and the anchor's text, or "-" without an anchor. The ids
// come in index order whatever the view is, so the effect of the view's order shows only in the
// anchor: "cde/c" against "cde/e".
std::string chosen(const AppModel& model) {
    std::string text;
    for (const core::HistoryEntry& entry : model.history.index.entries) {
        if (model.selection.contains(track_key(entry.id))) text += entry.id;
    }
    return text + "/" + (model.anchor ? model.anchor->text : "-");
}

// Berlin: a new year in UTC's last hour, the autumn and spring clock changes, a leap February.
AppModel berlin_history() {
    AppModel model;
    // Entries stand newest start first, as the default folds expect. The ids follow the alphabet
    // except that g comes before f, and e ends ten minutes before it starts.
    model.history.index.entries = {
        history_entry("a", "2024-12-31T23:30:00Z", "2025-01-01T00:30:00Z", 10),  // 1 Jan 2025
        history_entry("b", "2024-12-31T22:00:00Z", "2024-12-31T22:30:00Z", 5),   // 31 Dec 23:00
        history_entry("c", "2024-10-27T00:30:00Z", "2024-10-27T00:40:00Z", 3),   // 27 Oct 02:30
        history_entry("d", "2024-10-26T22:30:00Z", "2024-10-26T22:40:00Z", 4),   // 27 Oct 00:30
        history_entry("e", "2024-10-26T21:30:00Z", "2024-10-26T21:20:00Z", 2),   // 26 Oct 23:30
        history_entry("g", "2024-04-30T22:30:00Z", "2024-04-30T22:31:00Z", 6),   // 1 May 00:30
        history_entry("f", "2024-03-31T00:30:00Z", "2024-03-31T00:31:00Z", 7),   // 31 Mar 01:30
        history_entry("h", "2024-02-10T12:00:00Z", "2024-02-10T12:00:00.5Z", 1),
    };
    // Track a is in both groups, and zz names no entry. The name alps comes before Bikes only when
    // case is ignored, since capitals sort first in plain byte order.
    model.history.index.groups = std::vector<core::HistoryGroup>{
        {"g1", "Bikes", {"c", "a", "zz"}},
        {"g2", "alps", {"a", "f"}},
    };
    return model;
}

TEST(HistoryViews, ByDateYearsAndMonthsAcrossClockChangesAndTheNewYear) {
    testing::ZoneRule rule("Europe/Berlin");
    const AppModel model = berlin_history();
    const auto years = group_history_months_by_year(model, core::TimeZone::local());
    ASSERT_EQ(years.size(), 2u);
    EXPECT_EQ(years[0].key, "2025");
    EXPECT_EQ(years[0].tracks, 1u);
    EXPECT_EQ(years[0].seconds, 3600);
    EXPECT_EQ(years[0].month_km, (std::map<std::uint32_t, double>{{1, 10}}));
    ASSERT_EQ(years[0].months.size(), 1u);
    EXPECT_EQ(years[0].months[0].key, "2025-01");
    EXPECT_EQ(years[0].months[0].title, "January");
    EXPECT_EQ(years[0].months[0].day_km, (std::map<std::uint32_t, double>{{1, 10}}));

    const HistoryYear& y2024 = years[1];
    EXPECT_EQ(y2024.key, "2024");
    // 5 + 3 + 4 + 2 + 6 + 7 + 1, every track except a.
    EXPECT_EQ(y2024.km, 28);
    EXPECT_EQ(y2024.tracks, 7u);
    // 1800 is b, 1200 is c and d together, 60 each are g and f, and 0.5 is h. Track e adds
    // nothing, because its end lies before its start.
    EXPECT_DOUBLE_EQ(y2024.seconds, 1800 + 1200 + 60 + 60 + 0.5);
    EXPECT_EQ(y2024.month_km,
              (std::map<std::uint32_t, double>{{12, 5}, {10, 9}, {5, 6}, {3, 7}, {2, 1}}));
    struct MonthCase {
        std::string key, title, tracks;
        std::uint32_t days;
        std::map<std::uint32_t, double> day_km;
    };
    // On 27 October c and d add up to 3 + 4 = 7 km, though d started on the 26th in UTC. February
    // has 29 days, as 2024 is a leap year.
    const std::vector<MonthCase> months{
        {"2024-12", "December", "b", 31, {{31, 5}}},
        {"2024-10", "October", "cde", 31, {{26, 2}, {27, 7}}},
        {"2024-05", "May", "g", 31, {{1, 6}}},
        {"2024-03", "March", "f", 31, {{31, 7}}},
        {"2024-02", "February", "h", 29, {{10, 1}}},
    };
    ASSERT_EQ(y2024.months.size(), months.size());
    for (std::size_t i = 0; i < months.size(); ++i) {
        const HistoryMonth& month = y2024.months[i];
        EXPECT_EQ(month.key, months[i].key);
        EXPECT_EQ(month.title, months[i].title);
        EXPECT_EQ(ids(month.tracks), months[i].tracks);
        EXPECT_EQ(month.days, months[i].days);
        EXPECT_EQ(month.day_km, months[i].day_km) << month.key;
    }
    // Entries of one month apart from each other make two months.
    const HistoryEntryRefs split{&model.history.index.entries[2], &model.history.index.entries[5],
                                 &model.history.index.entries[3]};
    const auto apart = group_history_by_month(split, core::TimeZone::local());
    ASSERT_EQ(apart.size(), 3u);
    EXPECT_EQ(apart[0].key, apart[2].key);
}

TEST(HistoryViews, ViewOrdersAndTheSettingsBehindThem) {
    AppModel model = berlin_history();
    EXPECT_EQ(read_history_view_setting(model), HistoryView::byDate);
    EXPECT_EQ(ids(list_history_in_view_order(model)), "abcdegfh");
    set_history_view(model, "list");
    EXPECT_EQ(ids(list_history_in_view_order(model)), "abcdegfh");
    // Only JSON false puts the oldest first: the first flip does that from any other value.
    model.settings.values.insert_or_assign("historyNewestFirst", core::JsonValue("false"));
    // The text "false" is not the boolean false, so the newest track still comes first.
    EXPECT_EQ(ids(list_history_in_view_order(model)), "abcdegfh");
    flip_history_order(model);
    EXPECT_EQ(ids(list_history_in_view_order(model)), "hfgedcba");
    flip_history_order(model);
    EXPECT_EQ(ids(list_history_in_view_order(model)), "abcdegfh");
    // A track in two groups comes under the first group by name in lower case, once.
    set_history_view(model, "groups");
    EXPECT_EQ(read_history_view_setting(model), HistoryView::groups);
    // The group alps gives a and f, then Bikes gives only c because a is already listed, and the
    // ungrouped tracks follow.
    EXPECT_EQ(ids(list_history_in_view_order(model)), "afcbdegh");
    EXPECT_EQ(ids(list_ungrouped_history_tracks(model)), "bdegh");
    // The group lists c, a, zz, but the result follows the index order and drops the id without an
    // entry.
    EXPECT_EQ(ids(list_group_member_tracks(model, (*model.history.index.groups)[0])), "ac");
    // Words are matched exactly, so even "Table" with a capital is stored as byDate.
    for (const char* word : {"byDate", "Table", "nonsense", ""}) {
        set_history_view(model, word);
        EXPECT_EQ(read_setting_text(model.settings, setting::history_view.name), "byDate");
    }
    set_history_view(model, "table");
    EXPECT_EQ(read_history_view_setting(model), HistoryView::table);
    // A number is not text, so the reader falls back to the default view.
    model.settings.values.insert_or_assign("historyView", core::JsonValue(std::int64_t{3}));
    EXPECT_EQ(read_history_view_setting(model), HistoryView::byDate);
}

TEST(HistoryViews, ListYearMarksCutTheListByLocalYear) {
    testing::ZoneRule rule("Europe/Berlin");
    const LocalClock clock{at("2025-06-01T00:00:00Z"), core::TimeZone::local()};
    AppModel model = berlin_history();
    set_history_view(model, "list");
    // 23:30 UTC on New Year's Eve is already 2025 in Berlin.
    auto runs = list_history_year_runs(model, clock);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].year, 2025);
    EXPECT_EQ(ids(runs[0].tracks), "a");
    EXPECT_EQ(runs[0].year_tracks, 1u);
    EXPECT_EQ(runs[1].year, 2024);
    EXPECT_EQ(ids(runs[1].tracks), "bcdegfh");
    EXPECT_EQ(runs[1].year_tracks, 7u);
    EXPECT_EQ(runs[1].year_km, 28);
    // No order was stored yet, so this flip stores false and the oldest track leads.
    flip_history_order(model);
    runs = list_history_year_runs(model, clock);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].year, 2024);
    EXPECT_EQ(ids(runs[0].tracks), "hfgedcb");
    EXPECT_EQ(ids(runs[1].tracks), "a");
}

TEST(HistoryViews, OpenFoldsDefaultToTheNewestYearAndMonth) {
    const core::TimeZone zone = core::TimeZone::fixed_offset(60);
    AppModel model = berlin_history();
    // With an offset of 60, the start of a at 23:30 UTC becomes 00:30 on 1 January, which makes
    // 2025 the newest year.
    EXPECT_EQ(read_history_open_folds(model, zone), (std::set<HistoryFoldKey>{"2025", "2025-01"}));
    // Nothing is stored before this. The toggle starts from the default folds, takes 2025 out and
    // stores the remaining 2025-01.
    toggle_history_fold(model, "2025", zone);
    EXPECT_FALSE(is_history_fold_open(model, "2025", zone));
    EXPECT_TRUE(is_history_fold_open(model, "2025-01", zone));
    toggle_history_fold(model, "g:none", zone);
    EXPECT_EQ(model.settings.values.at("historyOpen"),
              core::JsonValue(core::JsonValue::Array{"2025-01", "g:none"}));

    core::JsonValue::Array mixed{"2024", std::int64_t{7}, "g:none"};
    model.settings.values.insert_or_assign("historyOpen", core::JsonValue(mixed));
    // The number 7 in the array is skipped and the texts around it still count.
    EXPECT_EQ(read_history_open_folds(model, zone), (std::set<HistoryFoldKey>{"2024", "g:none"}));
    model.settings.values.insert_or_assign("historyOpen", core::JsonValue("2024"));
    // A stored value that is not an array opens nothing; the defaults apply only when the setting
    // is absent.
    EXPECT_TRUE(read_history_open_folds(model, zone).empty());

    AppModel empty;
    EXPECT_TRUE(read_history_open_folds(empty, zone).empty());
    EXPECT_TRUE(group_history_months_by_year(empty, zone).empty());
    // With no tracks there is nothing to choose, and an empty choice leaves the selection as it
    // was.
    choose_all_history_tracks(empty);
    show_history_fold_on_map(empty, "g:none");
    EXPECT_TRUE(empty.selection.empty());
}

TEST(HistoryViews, ChoosingFoldsMonthsAndAllTracks) {
    testing::ZoneRule rule("Europe/Berlin");
    const LocalClock clock{at("2025-06-01T00:00:00Z"), core::TimeZone::local()};
    AppModel model = berlin_history();
    show_history_fold_on_map(model, "2024", clock);
    // The anchor is the first chosen track in view order, here b.
    EXPECT_EQ(chosen(model), "bcdegfh/b");
    show_history_fold_on_map(model, "2024-5", clock);  // no such month: nothing changes
    EXPECT_EQ(chosen(model), "bcdegfh/b");
    show_history_fold_on_map(model, "2024-05", clock);  // 30 April in UTC, 1 May in Berlin
    EXPECT_EQ(chosen(model), "g/g");
    show_history_fold_on_map(model, "g:g1", clock);
    EXPECT_EQ(chosen(model), "ac/a");
    show_history_fold_on_map(model, "g:none", clock);
    EXPECT_EQ(chosen(model), "bdegh/b");
    show_history_fold_on_map(model, "g:unknown", clock);
    // An unknown group gives no ids, so the previous choice stays.
    EXPECT_EQ(chosen(model), "bdegh/b");
    choose_history_month(model, "2024-10", clock.zone);
    EXPECT_EQ(chosen(model), "cde/c");

    // Other lists' keys leave with a new choice; deselecting keeps them and the anchor.
    model.selection.insert(ItemKey::outbox_route(4));
    choose_all_history_tracks(model, clock);
    EXPECT_EQ(chosen(model), "abcdegfh/a");
    EXPECT_FALSE(model.selection.contains(ItemKey::outbox_route(4)));
    set_history_view(model, "groups");
    choose_all_history_tracks(model, clock);
    // In the groups view, choosing all takes only tracks that belong to a group. The anchor is a,
    // the first member under alps.
    EXPECT_EQ(chosen(model), "acf/a");
    model.selection.insert(ItemKey::outbox_route(4));
    deselect_history_tracks(model);
    EXPECT_EQ(model.selection, (std::set<ItemKey>{ItemKey::outbox_route(4)}));
    EXPECT_EQ(model.anchor, track_key("a"));

    // In the list, oldest first, a fold's oldest track is the anchor.
    set_history_view(model, "list");
    flip_history_order(model);
    show_history_fold_on_map(model, "2024-10", clock);
    // The view order is now hfgedcba, so e comes first among the October tracks.
    EXPECT_EQ(chosen(model), "cde/e");
}

TEST(HistoryViews, ColourSlotsCountChosenTracksInViewOrder) {
    AppModel model = berlin_history();
    model.selection = {track_key("d")};
    // A single selected item gets no colour.
    EXPECT_EQ(color_of_chosen_history_track(model, track_key("d")), std::nullopt);
    // A key of another list helps to reach the two items that colours need, but it takes no slot,
    // so d still has slot 0.
    model.selection.insert(ItemKey::of_text(ItemList::GpsFiles, "file"));
    EXPECT_EQ(color_of_chosen_history_track(model, track_key("d")), 0u);
    model.selection.insert(track_key("a"));
    model.selection.insert(track_key("h"));
    EXPECT_EQ(color_of_chosen_history_track(model, track_key("a")), 0u);
    // In view order the chosen tracks are a, d, h, which get 0, 1, 2. Turning the order round
    // below swaps the slots of a and h.
    EXPECT_EQ(color_of_chosen_history_track(model, track_key("d")), 1u);
    EXPECT_EQ(color_of_chosen_history_track(model, track_key("h")), 2u);
    EXPECT_EQ(color_of_chosen_history_track(model, track_key("b")), std::nullopt);
    set_history_view(model, "list");
    flip_history_order(model);
    EXPECT_EQ(color_of_chosen_history_track(model, track_key("h")), 0u);
    EXPECT_EQ(color_of_chosen_history_track(model, track_key("a")), 2u);
}

// The second model reads the same file without a separate save step, so each setter has to write
// its change by itself.
TEST(HistoryViews, SettingsOutliveARestart) {
    device::testing::TempFolder temp;
    const auto path = temp.path() / "settings.json";
    device::testing::write_file(path, R"({"panelWidth": 500, "historyView": "list"})");
    AppModel model = berlin_history();
    model.settings = read_settings_file(path);
    EXPECT_EQ(read_history_view_setting(model), HistoryView::list);
    set_history_view(model, "groups");
    flip_history_order(model);
    toggle_history_fold(model, "g:g1", core::TimeZone::fixed_offset(0));

    AppModel restarted = berlin_history();
    restarted.settings = read_settings_file(path);
    EXPECT_EQ(read_history_view_setting(restarted), HistoryView::groups);
    EXPECT_FALSE(history_newest_first(restarted));
    // At offset 0 track a still starts in December 2024, so the default folds were 2024 and
    // 2024-12. The toggle stored them together with g:g1.
    EXPECT_EQ(read_history_open_folds(restarted, core::TimeZone::fixed_offset(0)),
              (std::set<HistoryFoldKey>{"2024", "2024-12", "g:g1"}));
    // A setting that these views do not touch survives the rewrite; its 500 is held as a floating
    // number and written as 500.0.
    EXPECT_EQ(restarted.settings.values.at("panelWidth"), core::JsonValue(500.0));
    const std::string text = device::testing::read_file(path);
    EXPECT_NE(text.find("\"panelWidth\": 500.0"), std::string::npos) << text;
}

}  // namespace
}  // namespace tarnwick::app
