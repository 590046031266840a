/*
 * Pins the JSON of the history tab: the page, with its totals, folded sections, group sheet and
 * table, and the footer with its tools and notes. Each test fills a model with a few tracks, picks
 * the view, order and open folds through entries in settings.values, chooses tracks through the
 * selection, then builds and compares. Tests that compare days or times of day first put a
 * ZoneRule in place, because june_2025() and the tracks' texts follow the local zone. Several
 * expected strings are compared whole, so a new field or a changed wording has to be entered in
 * each of them.
 */
#include "app/panel/history_page.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/panel/tests/history_view_fixture.hpp"
#include "core/json.hpp"

namespace tarnwick::app {
namespace {

using testing::at;
using testing::compact_json;
using testing::history_entry;
using testing::march_days;

// The name matters to the expected rows: "Track" is left out of a row's note, while a name such as
// "Along the coast" is added at its end, between direction-isolating marks.
core::HistoryEntry named_entry(std::string id, const char* start, const char* end, double km,
                               std::string name) {
    core::HistoryEntry entry = history_entry(std::move(id), start, end, km);
    entry.name = std::move(name);
    return entry;
}

// In Berlin on 1 June 2025: May 2025 (two tracks), April 2025 (one) and July 2024 (one); one
// group holding a May track and the 2024 one.
AppModel history_of_four() {
    AppModel model;
    model.history.folder = "/data/Tracks";
    // Entries are listed newest first, the order in which the BY DATE rows and the ids in the
    // footer's commands are expected.
    model.history.index.entries = {
        named_entry("m1", "2025-05-03T08:00:00Z", "2025-05-03T09:30:00Z", 6.0, "Track"),
        named_entry("m2", "2025-05-01T16:00:00Z", "2025-05-01T16:45:00Z", 12.0, "Along the coast"),
        named_entry("a1", "2025-04-12T06:00:00Z", "2025-04-12T07:00:00Z", 4.5, "Track"),
        named_entry("y1", "2024-07-14T10:00:00Z", "2024-07-14T12:00:00Z", 30.0, "Track"),
    };
    // Rides takes one track from each year, so the group's order and sums differ from those of the
    // months.
    model.history.index.groups = std::vector<core::HistoryGroup>{{"g1", "Rides", {"m2", "y1"}}};
    return model;
}

// A fixed now, midnight UTC on 1 June 2025. It makes 2025 the current year, which is why titles of
// 2025 tracks carry no year while the 2024 ones do, as in "Sun 14 Jul 2024, 12:00". The zone is
// the local one, so call it after the test's ZoneRule.
const LocalClock june_2025() {
    return LocalClock{at("2025-06-01T00:00:00Z"), core::TimeZone::local()};
}

TEST(HistoryPage, ByDateWithOpenAndClosedYearsAndMonths) {
    testing::ZoneRule zone("Europe/Berlin");
    AppModel model = history_of_four();
    // April is closed in the open year 2025: its chosen track marks the bars, shows no row.
    testing::choose_history(model, {"m2", "a1"});
    // Bars are scaled to the largest in their own fold. In 2025, April's 4.5 km against May's 18
    // gives 0.25; in May, 6 km on the 3rd against 12 on the 1st gives 0.5. A bar is on when a
    // chosen track falls in it. A year has 12 bars and a month one for each day, 31 for May and 30
    // for April. The sums are rounded after adding: 22.5 km shows as 23, and 1 h 30 plus 45 min as
    // 2 H 15. The hours of the whole history, 5.25, show as 5.
    EXPECT_EQ(
        compact_json(build_history_page(model, june_2025())),
        R"({"groupSheet":{"groups":[{"count":"2","full":false,"id":"g1","inIt":"· 1 of 2 in it","name":"Rides"}],)"
        R"("sub":"Thu 1 May, Sat 12 Apr · 17 km","title":"ADD 2 TRACKS TO A GROUP"},)"
        R"("sections":[)"
        R"({"fold":{"bars":[null,null,null,{"h":0.25,"on":true},{"h":1.0,"on":true},null,null,null,null,null,null,null],)"
        R"("key":"2025","kind":"year","note":"3 · 23 KM","open":true,)"
        R"("show":{"args":{"key":"2025"},"command":"history_show","title":"SHOW"},"title":"2025"},)"
        R"("note":"","rows":[],"title":null},)"
        R"({"fold":{"bars":[{"h":1.0,"on":true},null,{"h":0.5,"on":false},null,null,null,null,null,null,null,)"
        R"(null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null],)"
        R"("key":"2025-05","kind":"month","note":"2 · 18 KM · 2 H 15","open":true,)"
        R"("show":{"args":{"key":"2025-05"},"command":"history_show","title":"SHOW"},"title":"May"},)"
        R"("note":"","rows":[)"
        R"({"action":null,"canDelete":true,"canRename":false,"canSave":true,"color":null,"day":"3",)"
        R"("dimmed":false,"distance":"6.0","facts":null,"glyph":null,"id":"m1","kind":"history",)"
        R"("lockedHelp":null,"note":"10:00–11:30 · 1 h 30 min · 4.0 km/h","number":null,)"
        R"("selected":false,"standing":null,"tag":null,"tagSignal":false,"tickHelp":null,"ticked":null,)"
        R"("title":"Sat 3 May, 10:00","unit":"KM","weekday":"SAT"},)"
        R"({"action":null,"canDelete":true,"canRename":false,"canSave":true,"color":"#e8501a","day":"1",)"
        R"("dimmed":false,"distance":"12","facts":null,"glyph":null,"id":"m2","kind":"history",)"
        R"("lockedHelp":null,"note":"18:00–18:45 · 45 min · 16.0 km/h · ⁨Along the coast⁩","number":null,)"
        R"("selected":true,"standing":null,"tag":null,"tagSignal":false,"tickHelp":null,"ticked":null,)"
        R"("title":"Thu 1 May, 18:00","unit":"KM","weekday":"THU"}],"title":null},)"
        R"({"fold":{"bars":[null,null,null,null,null,null,null,null,null,null,null,{"h":1.0,"on":true},)"
        R"(null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null],)"
        R"("key":"2025-04","kind":"month","note":"1 · 4.5 KM","open":false,)"
        R"("show":{"args":{"key":"2025-04"},"command":"history_show","title":"SHOW"},"title":"April"},)"
        R"("note":"","rows":[],"title":null},)"
        R"({"fold":{"bars":[null,null,null,null,null,null,{"h":1.0,"on":false},null,null,null,null,null],)"
        R"("key":"2024","kind":"year","note":"1 · 30 KM","open":false,)"
        R"("show":{"args":{"key":"2024"},"command":"history_show","title":"SHOW"},"title":"2024"},)"
        R"("note":"","rows":[],"title":null}],)"
        R"("table":null,)"
        R"("totals":{"anyChosen":true,"deselectAll":{"args":{},"command":"history_deselect","title":"DESELECT ALL"},)"
        R"("figures":[{"label":"KM","value":"52.5"},{"label":"TRACKS","value":"4"},{"label":"HOURS","value":"5"}],)"
        R"("line":"SINCE JULY 2024 · KEPT ON THIS COMPUTER","order":null,)"
        R"("selectAll":{"args":{},"command":"history_select_all","title":"SELECT ALL"},)"
        R"("views":[{"active":true,"args":{"view":"byDate"},"command":"history_view","title":"BY DATE"},)"
        R"({"active":false,"args":{"view":"groups"},"command":"history_view","title":"GROUPS"},)"
        R"({"active":false,"args":{"view":"list"},"command":"history_view","title":"LIST"},)"
        R"({"active":false,"args":{"view":"table"},"command":"history_view","title":"TABLE"}]},)"
        R"("warning":null})");
}

TEST(HistoryPage, GroupsSections) {
    testing::ZoneRule zone("Europe/Berlin");
    AppModel model = history_of_four();
    // The groups are added as Rides, alps, Bikes but expected as alps, Bikes, Rides: sorted by
    // name without regard to case. A plain byte order would put the lower-case alps last. The
    // empty group also covers the fold that has no SHOW command.
    model.history.index.groups->push_back({"g2", "alps", {}});
    // Putting m1 in a group leaves a1 as the one track for NOT IN A GROUP, whose note is therefore
    // 1 · 4.5 KM.
    model.history.index.groups->push_back({"g3", "Bikes", {"m1"}});
    model.settings.values.insert_or_assign("historyView", core::JsonValue("groups"));
    // Open folds are kept by key, and a group's key is its id behind "g:". With g1 alone in the
    // list, the other groups and the ungrouped fold show a note but no rows.
    model.settings.values.insert_or_assign("historyOpen",
                                           core::JsonValue(core::JsonValue::Array{"g:g1"}));
    // In the groups order y1 (under Rides) comes before a1 (in no group), unlike history order.
    testing::choose_history(model, {"a1", "y1"});
    const core::JsonValue page = build_history_page(model, june_2025());
    // The confirmation text depends on the count: a group of one says "Its track stays in the
    // history.", while groups of 0 and 2 get the longer sentence in the plural. The isolating
    // marks around group names stand in ordinary literals between the raw ones, since a raw string
    // would keep an escape as typed. Rows inside a group show month and year in place of the
    // weekday and carry a TAKE OUT command with both the group's and the track's id. The first
    // palette colour goes to y1, the first chosen track in this view.
    EXPECT_EQ(
        compact_json(*page.find("sections")),
        R"([{"fold":{"delete":{"args":{"id":"g2"},"command":"history_delete_group",)"
        R"("confirm":{"ok":"Delete the group","text":"Its 0 tracks stay in the history, in any other groups they are in, and under BY DATE.",)"
        R"("title":"Delete the group )"
        "\u2068alps\u2069"
        R"(?"},"title":"DELETE"},)"
        R"("key":"g:g2","kind":"group","note":"0 · 0.0 KM","open":false,"rename":{"id":"g2","name":"alps"},)"
        R"("show":null,"title":"alps"},"note":"","rows":[],"title":null},)"
        R"({"fold":{"delete":{"args":{"id":"g3"},"command":"history_delete_group",)"
        R"("confirm":{"ok":"Delete the group","text":"Its track stays in the history.","title":"Delete the group )"
        "\u2068Bikes\u2069"
        R"(?"},)"
        R"("title":"DELETE"},"key":"g:g3","kind":"group","note":"1 · 6.0 KM","open":false,)"
        R"("rename":{"id":"g3","name":"Bikes"},)"
        R"("show":{"args":{"key":"g:g3"},"command":"history_show","title":"SHOW"},"title":"Bikes"},)"
        R"("note":"","rows":[],"title":null},)"
        R"({"fold":{"delete":{"args":{"id":"g1"},"command":"history_delete_group",)"
        R"("confirm":{"ok":"Delete the group","text":"Its 2 tracks stay in the history, in any other groups they are in, and under BY DATE.",)"
        R"("title":"Delete the group )"
        "\u2068Rides\u2069"
        R"(?"},"title":"DELETE"},)"
        R"("key":"g:g1","kind":"group","note":"2 · 42 KM","open":true,"rename":{"id":"g1","name":"Rides"},)"
        R"("show":{"args":{"key":"g:g1"},"command":"history_show","title":"SHOW"},"title":"Rides"},)"
        R"("note":"","rows":[)"
        R"({"action":null,"canDelete":true,"canRename":false,"canSave":true,"color":null,"day":"1",)"
        R"("dimmed":false,"distance":"12","facts":null,"glyph":null,"id":"m2","kind":"history",)"
        R"("lockedHelp":null,"note":"18:00–18:45 · 45 min · 16.0 km/h · ⁨Along the coast⁩","number":null,)"
        R"("selected":false,"standing":null,"tag":null,"tagSignal":false,)"
        R"("takeOut":{"args":{"group":"g1","id":"m2"},"command":"history_take_out","title":"TAKE OUT"},)"
        R"("tickHelp":null,"ticked":null,"title":"Thu 1 May, 18:00","unit":"KM","weekday":"MAY 2025"},)"
        R"({"action":null,"canDelete":true,"canRename":false,"canSave":true,"color":"#e8501a","day":"14",)"
        R"("dimmed":false,"distance":"30","facts":null,"glyph":null,"id":"y1","kind":"history",)"
        R"("lockedHelp":null,"note":"12:00–14:00 · 2 h 00 min · 15.0 km/h","number":null,)"
        R"("selected":true,"standing":null,"tag":null,"tagSignal":false,)"
        R"("takeOut":{"args":{"group":"g1","id":"y1"},"command":"history_take_out","title":"TAKE OUT"},)"
        R"("tickHelp":null,"ticked":null,"title":"Sun 14 Jul 2024, 12:00","unit":"KM","weekday":"JUL 2024"}],)"
        R"("title":null},)"
        R"({"fold":{"key":"g:none","kind":"ungrouped","note":"1 · 4.5 KM","open":false,)"
        R"("show":{"args":{"key":"g:none"},"command":"history_show","title":"SHOW"},"title":"NOT IN A GROUP"},)"
        R"("note":"","rows":[],"title":null}])");
    // GROUPS is the second of the four view buttons, and must be marked active to match the
    // setting.
    EXPECT_EQ(
        compact_json(page.find("totals")->find("views")->as_array()->at(1)),
        R"({"active":true,"args":{"view":"groups"},"command":"history_view","title":"GROUPS"})");
}

// Berlin: the last half hour of 2024 in UTC is already 2025.
AppModel history_across_new_year() {
    AppModel model;
    // In Berlin, one hour ahead of UTC in winter, n2 starts at 00:30 on 1 January 2025. Grouping
    // by the UTC date would put it beside d1 in 2024.
    model.history.index.entries = {
        named_entry("n1", "2025-01-02T09:00:00Z", "2025-01-02T10:00:00Z", 8.0, "Track"),
        named_entry("n2", "2024-12-31T23:30:00Z", "2025-01-01T00:30:00Z", 5.0, "New year walk"),
        named_entry("d1", "2024-12-31T10:00:00Z", "2024-12-31T11:00:00Z", 3.0, "Track"),
    };
    model.settings.values.insert_or_assign("historyView", core::JsonValue("list"));
    return model;
}

TEST(HistoryPage, ListAcrossAYearBoundary) {
    testing::ZoneRule zone("Europe/Berlin");
    AppModel model = history_across_new_year();
    testing::choose_history(model, {"n2"});
    const core::JsonValue page = build_history_page(model, june_2025());
    // The list has no folds: each year is a section with a yearmark that sums it. 2025 holds n1
    // and n2, 8 + 5 = 13 km, and 2024 only d1 with 3 km. Where BY DATE shows the weekday, these
    // rows show the month.
    EXPECT_EQ(
        compact_json(*page.find("sections")),
        R"([{"note":"","rows":[)"
        R"({"action":null,"canDelete":true,"canRename":false,"canSave":true,"color":null,"day":"2",)"
        R"("dimmed":false,"distance":"8.0","facts":null,"glyph":null,"id":"n1","kind":"history",)"
        R"("lockedHelp":null,"note":"10:00–11:00 · 1 h 00 min · 8.0 km/h","number":null,)"
        R"("selected":false,"standing":null,"tag":null,"tagSignal":false,"tickHelp":null,"ticked":null,)"
        R"("title":"Thu 2 Jan, 10:00","unit":"KM","weekday":"JAN"},)"
        R"({"action":null,"canDelete":true,"canRename":false,"canSave":true,"color":"#e8501a","day":"1",)"
        R"("dimmed":false,"distance":"5.0","facts":null,"glyph":null,"id":"n2","kind":"history",)"
        R"("lockedHelp":null,"note":"00:30–01:30 · 1 h 00 min · 5.0 km/h · ⁨New year walk⁩","number":null,)"
        R"("selected":true,"standing":null,"tag":null,"tagSignal":false,"tickHelp":null,"ticked":null,)"
        R"("title":"Wed 1 Jan, 00:30","unit":"KM","weekday":"JAN"}],)"
        R"("title":null,"yearmark":{"note":"2 · 13 KM","title":"2025"}},)"
        R"({"note":"","rows":[)"
        R"({"action":null,"canDelete":true,"canRename":false,"canSave":true,"color":null,"day":"31",)"
        R"("dimmed":false,"distance":"3.0","facts":null,"glyph":null,"id":"d1","kind":"history",)"
        R"("lockedHelp":null,"note":"11:00–12:00 · 1 h 00 min · 3.0 km/h","number":null,)"
        R"("selected":false,"standing":null,"tag":null,"tagSignal":false,"tickHelp":null,"ticked":null,)"
        R"("title":"Tue 31 Dec 2024, 11:00","unit":"KM","weekday":"DEC"}],)"
        R"("title":null,"yearmark":{"note":"1 · 3.0 KM","title":"2024"}}])");
    EXPECT_EQ(compact_json(*page.find("totals")->find("order")),
              R"({"args":{},"command":"history_order","title":"NEWEST FIRST ↓"})");

    // Turning the order round must reverse the sections as well as the button's label, so 2024 now
    // comes first.
    model.settings.values.insert_or_assign("historyNewestFirst", core::JsonValue(false));
    // The page is kept in a named value because sections below is a reference into it; built as a
    // temporary, it would be gone by the next line.
    const core::JsonValue oldest_first = build_history_page(model, june_2025());
    const auto& sections = *oldest_first.find("sections")->as_array();
    // This has to stop the test on a mismatch, since indexing sections[0] in an empty array would
    // be undefined.
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(compact_json(*sections[0].find("yearmark")),
              R"({"note":"1 · 3.0 KM","title":"2024"})");
    EXPECT_EQ(compact_json(*oldest_first.find("totals")->find("order")),
              R"({"args":{},"command":"history_order","title":"OLDEST FIRST ↑"})");
}

TEST(HistoryPage, EmptyHistoryInvitesWithOrWithoutTheFolderWarning) {
    AppModel model;
    model.history.folder = "/media/disk/Tracks";
    // The tail shared by both expected strings: the invitation and an empty list of sections. As
    // the whole page is compared, an empty history must also come without totals, table or group
    // sheet.
    const std::string invitation =
        R"("invitation":{"action":{"args":{},"command":"history_add","title":"ADD GPX FILES…"},)"
        R"("body":"Every time the GPS is read, the tracks it recorded are kept here on this computer: )"
        R"(walks, rides and drives, by month, with their distance and time. The GPS writes over its )"
        R"(old tracks in time; these stay. Older tracks, from BaseCamp or another app: export them as )"
        R"(GPX and add them, or drop the files here while this tab is open.","title":"YOUR TRACKS, KEPT"},)"
        R"("sections":[],)";
    EXPECT_EQ(compact_json(build_history_page(model)), "{" + invitation + R"("warning":null})");
    // A missing folder adds its warning, with the folder's path in the text, and leaves the
    // invitation as it was.
    model.history_folder_missing = true;
    EXPECT_EQ(compact_json(build_history_page(model)),
              "{" + invitation +
                  R"("warning":{"text":"/media/disk/Tracks cannot be found: plug in its disk, or )"
                  R"(choose another folder in Settings. Until then nothing is kept; the tracks )"
                  R"(stay on the GPS.","title":"THE HISTORY FOLDER IS NOT THERE"}})");
}

TEST(HistoryPage, TotalsFigures) {
    struct Case {
        const char* name;
        std::vector<core::HistoryEntry> entries;
        const char* figures;
    };
    // Kilometres and hours are summed first and rounded once. Two half hours show 1, where
    // rounding each would give 2, and two tracks of ten minutes show 0. The limit of 100 km is
    // tested on the unrounded sum: 49.96 + 50 = 99.96 is below it and is written with a decimal as
    // 100.0, while 60 + 40 reaches it and becomes 100. The track that ends two hours before it
    // starts counts as 0 hours, not as -2, and its distance still counts. The label is TRACK for
    // one and TRACKS for more.
    const Case cases[] = {
        {"one track of 45 minutes rounds to an hour",
         {history_entry("a", "2025-03-01T10:00:00Z", "2025-03-01T10:45:00Z", 8.24)},
         R"([{"label":"KM","value":"8.2"},{"label":"TRACK","value":"1"},{"label":"HOURS","value":"1"}])"},
        {"99.96 km keeps its decimal below 100; two half hours make one",
         {history_entry("b", "2025-03-02T10:00:00Z", "2025-03-02T10:30:00Z", 50),
          history_entry("a", "2025-03-01T10:00:00Z", "2025-03-01T10:30:00Z", 49.96)},
         R"([{"label":"KM","value":"100.0"},{"label":"TRACKS","value":"2"},{"label":"HOURS","value":"1"}])"},
        {"exactly 100 km is rounded; two ten-minute tracks make no hour",
         {history_entry("b", "2025-03-02T10:00:00Z", "2025-03-02T10:10:00Z", 60),
          history_entry("a", "2025-03-01T10:00:00Z", "2025-03-01T10:10:00Z", 40)},
         R"([{"label":"KM","value":"100"},{"label":"TRACKS","value":"2"},{"label":"HOURS","value":"0"}])"},
        {"an end before the start adds no time",
         {history_entry("a", "2025-03-01T10:00:00Z", "2025-03-01T08:00:00Z", 1234.6)},
         R"([{"label":"KM","value":"1235"},{"label":"TRACK","value":"1"},{"label":"HOURS","value":"0"}])"},
    };
    for (const Case& c : cases) {
        // Names the case in any failure below, as the four share one expectation.
        SCOPED_TRACE(c.name);
        AppModel model;
        model.history.index.entries = c.entries;
        EXPECT_EQ(compact_json(*build_history_page(model).find("totals")->find("figures")),
                  c.figures);
    }
}

TEST(HistoryPage, GroupSheetNamesTheChosenAndHowMuchOfThemEachGroupHolds) {
    testing::ZoneRule zone("UTC");
    // Nine tracks, t1 to t9, one on each day of March from the 1st, with 1.5 km each, so a sum
    // tells how many were counted.
    AppModel model = march_days(9, 1.5);
    // t2 stands twice in g1 on purpose. The group's own count takes the ids as listed and gives 4,
    // while the part that compares with the choice counts tracks and gives "2 of 3 in it" for t1
    // and t2.
    model.history.index.groups = std::vector<core::HistoryGroup>{
        {"g1", "two of three", {"t1", "t2", "t2", "t9"}},
        {"g2", "all three", {"t1", "t2", "t3"}},
        {"g3", "none", {"t9"}},
    };
    // Builds the page afresh at each call, so a change to the selection shows at once. It returns
    // a copy of the sheet, because the page it comes from is a temporary.
    const auto sheet = [&] { return *build_history_page(model, june_2025()).find("groupSheet"); };
    // With nothing chosen no group may count as full, though each trivially holds all of nothing;
    // inIt stays empty too.
    EXPECT_EQ(compact_json(sheet()),
              R"({"groups":[{"count":"3","full":false,"id":"g2","inIt":"","name":"all three"},)"
              R"({"count":"1","full":false,"id":"g3","inIt":"","name":"none"},)"
              R"({"count":"4","full":false,"id":"g1","inIt":"","name":"two of three"}],)"
              R"("sub":" · 0.0 km","title":"ADD 0 TRACKS TO A GROUP"})");

    testing::choose_history(model, {"t1", "t2", "t3"});
    EXPECT_EQ(
        compact_json(*sheet().find("groups")),
        R"([{"count":"3","full":true,"id":"g2","inIt":"· in it","name":"all three"},)"
        R"({"count":"1","full":false,"id":"g3","inIt":"","name":"none"},)"
        R"({"count":"4","full":false,"id":"g1","inIt":"· 2 of 3 in it","name":"two of three"}])");
    EXPECT_EQ(compact_json(*sheet().find("sub")), R"("Mon 3 Mar, Sun 2 Mar, Sat 1 Mar · 4.5 km")");

    // choose_history adds to the selection, so six tracks are chosen now: 6 × 1.5 = 9.0 km. The
    // line names the newest four and sums up the other two as "and 2 more"; with three chosen, all
    // were named.
    testing::choose_history(model, {"t4", "t5", "t6"});
    EXPECT_EQ(compact_json(*sheet().find("sub")),
              R"("Thu 6 Mar, Wed 5 Mar, Tue 4 Mar, Mon 3 Mar and 2 more · 9.0 km")");
    EXPECT_EQ(compact_json(*sheet().find("title")), R"("ADD 6 TRACKS TO A GROUP")");

    // Assigning the selection, unlike choosing, drops the six and leaves t9 alone, which brings
    // out the singular TRACK.
    model.selection = {ItemKey::of_text(ItemList::HistoryTracks, "t9")};
    EXPECT_EQ(compact_json(*sheet().find("title")), R"("ADD 1 TRACK TO A GROUP")");
    EXPECT_EQ(compact_json(*sheet().find("sub")), R"("Sun 9 Mar · 1.5 km")");
}

TEST(HistoryPage, TableViewHasNoSectionsAndItsButtonsCountTheChosen) {
    AppModel model = history_of_four();
    model.settings.values.insert_or_assign("historyView", core::JsonValue("table"));
    // Rebuilt at each call, like the group sheet above, so each expectation sees the selection as
    // it stands then.
    const auto table = [&] { return *build_history_page(model).find("table"); };
    EXPECT_EQ(compact_json(*build_history_page(model).find("sections")), "[]");
    // With nothing chosen ticked is null and the copy button speaks of the whole table; after that
    // it counts the chosen rows.
    EXPECT_EQ(compact_json(*table().find("ticked")), "null");
    EXPECT_EQ(compact_json(*table().find("copy")),
              R"({"args":{},"command":"history_copy_table","title":"COPY TABLE"})");
    EXPECT_EQ(compact_json(*table().find("csv")),
              R"({"args":{},"command":"history_save_csv","title":"SAVE AS CSV…"})");
    EXPECT_EQ(compact_json(*table().find("gpx")),
              R"({"args":{"place":"table"},"command":"gpx_save_ask","title":"SAVE AS GPX…"})");
    testing::choose_history(model, {"m1"});
    EXPECT_EQ(compact_json(*table().find("copy")->find("title")), R"("COPY 1 ROW")");
    // These two join m1, which is still chosen, hence 3 rows and not 2.
    testing::choose_history(model, {"m2", "y1"});
    EXPECT_EQ(compact_json(*table().find("copy")->find("title")), R"("COPY 3 ROWS")");
    // Keys of other lists are not rows of the table.
    model.selection.insert(ItemKey::outbox_route(1));
    EXPECT_EQ(compact_json(*table().find("copy")->find("title")), R"("COPY 3 ROWS")");
}

TEST(HistoryFooter, ChosenTracksAndTheirTools) {
    testing::ZoneRule zone("Europe/Berlin");
    AppModel model = history_of_four();
    // Chosen oldest first on purpose: the ids handed to the TRASH command are expected in history
    // order, m2 before a1.
    testing::choose_history(model, {"a1", "m2"});
    // Two chosen tracks enable JOIN and disable the tools that work on a single track. Their 12 +
    // 4.5 = 16.5 km are shown as 17 KM.
    EXPECT_EQ(
        compact_json(build_history_footer(model, june_2025())),
        R"({"change":{"buttons":[{"args":{},"command":"points_start","enabled":false,"title":"EDIT POINTS"},)"
        R"({"args":{"kind":"trim"},"command":"change_start","enabled":false,"title":"TRIM"},)"
        R"({"args":{"kind":"split"},"command":"change_start","enabled":false,"title":"SPLIT"},)"
        R"({"args":{"kind":"join"},"command":"change_start","enabled":true,"title":"JOIN"}],"title":"CHANGE"},)"
        R"("history":{"add":{"args":{},"command":"history_add","title":"ADD GPX FILES…"},)"
        R"("buttons":[{"args":{},"command":"open_settings","title":"FOLDER…"},)"
        R"({"args":{"place":"history"},"command":"gpx_save_ask","title":"SAVE 2"},)"
        R"({"args":{"ids":["m2","a1"]},"command":"history_remove","title":"TRASH 2"}],)"
        R"("chosen":{"deselect":{"args":{},"command":"history_deselect","title":"DESELECT ALL"},)"
        R"("group":{"args":{},"command":"open_group_sheet","title":"ADD 2 TO GROUP…"},)"
        R"("text":"2 CHOSEN · 17 KM"},)"
        R"("note":"JOIN puts chosen tracks end to end, in time order, as one new track. Chosen )"
        R"(tracks are the ones on the map. They can go into groups of your own; a track can be in )"
        R"(several, and taking it out of one leaves it in the history."}})");
}

TEST(HistoryFooter, NotesAndButtonsByHowManyAreChosen) {
    // With nothing chosen this text follows the hint to choose a track; with an empty history, at
    // the end of the test, it stands alone.
    const std::string folder_note =
        "Each track is its GPX file, as the GPS wrote it, in /data/Tracks (change it in "
        "Settings). Trashed ones can be put back from the Recycle Bin.";
    const std::string chosen_note =
        "Chosen tracks are the ones on the map. They can go into groups of your own; a track can "
        "be in several, and taking it out of one leaves it in the history.";
    struct Case {
        const char* name;
        std::vector<const char*> chosen;
        std::string note;
        std::string enabled;  // EDIT POINTS, TRIM, SPLIT, JOIN
        std::string chosen_text;
    };
    const Case cases[] = {
        {"none", {}, "Choose a track to change it. " + folder_note, "----", "null"},
        {"one",
         {"m1"},
         "A change is saved as a new track. The original stays in the history. " + chosen_note,
         "ETS-",
         R"("1 CHOSEN · 6.0 KM")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppModel model = history_of_four();
        model.selection.clear();
        for (const char* id : c.chosen)
            model.selection.insert(ItemKey::of_text(ItemList::HistoryTracks, id));
        const core::JsonValue footer = build_history_footer(model);
        const core::JsonValue& history = *footer.find("history");
        EXPECT_EQ(std::get<std::string>(history.find("note")->data), c.note);
        std::string enabled;
        // Packs the four buttons into one string, in their order: the first letter of the title
        // when enabled, a dash when not. One chosen track gives "ETS-", everything but JOIN.
        for (const core::JsonValue& button : *footer.find("change")->find("buttons")->as_array()) {
            const bool on = std::get<bool>(button.find("enabled")->data);
            enabled += on ? std::get<std::string>(button.find("title")->data).front() : '-';
        }
        EXPECT_EQ(enabled, c.enabled);
        // The chosen entry must be there even when nothing is chosen, or this would follow a null
        // pointer; what is missing then is its text.
        const core::JsonValue* text = history.find("chosen")->find("text");
        EXPECT_EQ(text ? compact_json(*text) : "null", c.chosen_text);
        // With nothing chosen one button is left; saving and trashing come with a choice.
        EXPECT_EQ(history.find("buttons")->as_array()->size(), c.chosen.empty() ? 1u : 3u);
    }

    // Without tracks there is nothing to change, so the change part is left out altogether instead
    // of being shown with disabled buttons.
    AppModel empty;
    empty.history.folder = "/data/Tracks";
    const core::JsonValue footer = build_history_footer(empty);
    EXPECT_EQ(footer.find("change"), nullptr);
    EXPECT_EQ(std::get<std::string>(footer.find("history")->find("note")->data), folder_note);
}

}  // namespace
}  // namespace tarnwick::app
