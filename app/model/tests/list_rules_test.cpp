/*
 * Exercises the rules that pick, remove, order and describe rows of the model's lists: the outbox,
 * the GPS's files, trip logs, maps, trips, history and release notes. Small builders fill rows
 * with only the fields a rule looks at, and the results are compared as whole lists, so a row out
 * of order fails as surely as a missing one. Tests about files work in a temporary folder. Within
 * a test the steps often build on each other, since the removal rules change the list they are
 * given. The time zone set by one test is the only process-wide state changed, and it is put back
 * there.
 */
#include "app/model/list_rules.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/test_support/log_capture.hpp"
#include "core/date_time.hpp"
#include "core/tests/store_test_support.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using core::JsonValue;

// The id is given by hand so that a test can tell rows apart even where their names are versions
// of one another.
OutboxRoute route(std::string origin, std::string name, std::uint64_t id, bool ticked = false) {
    OutboxRoute r;
    r.origin = std::move(origin);
    r.name = std::move(name);
    r.id = id;
    r.ticked = ticked;
    return r;
}

// Takes two names: file_name is the file's own, used by the tick marks, and name is the route's,
// used when taken names are gathered.
GpsFileItem file_item(std::string key, std::string file_name, GpsItemState state,
                      std::string name = "") {
    GpsFileItem item;
    item.key = std::move(key);
    item.file.name = std::move(file_name);
    item.state = state;
    item.name = std::move(name);
    return item;
}

// Keeps the order of the rows, so comparing the ids checks both which rows are left and how they
// stand.
std::vector<std::uint64_t> ids_of(const std::vector<OutboxRoute>& routes) {
    std::vector<std::uint64_t> ids;
    for (const auto& r : routes)
        ids.push_back(r.id);
    return ids;
}

// The text must be a valid RFC 3339 time, as the parsed result is used without a check.
core::UtcTime at(const char* text) {
    return *core::parse_rfc3339_date_time(text);
}

// One list is cut down step by step, so each expected result starts from what the removal before
// it left.
TEST(ListRules, OutboxRemovalsKeepTheOrderOfWhatStays) {
    std::vector<OutboxRoute> routes{route("alps", "A", 2, true),        route("trip", "Day 1", 3),
                                    route("alps", "B", 4, true),        route("Alps", "C", 5),
                                    route("trip", "Day 1 v2", 6, true), route("trip", "Day 2", 7)};
    EXPECT_EQ(ids_of(collect_outbox_items(routes)), (std::vector<std::uint64_t>{2, 4, 6}));

    // A planned day put on the list again replaces every version of its earlier copy.
    remove_equal_outbox_items(routes, "trip", "Day 1 v3");
    // The name put on again, "Day 1 v3", is not in the list itself. Its base "Day 1" matches ids 3
    // and 6, ticked or not, while "Day 2" from the same origin stays.
    EXPECT_EQ(ids_of(routes), (std::vector<std::uint64_t>{2, 4, 5, 7}));
    remove_named_outbox_items(routes, "alps");  // the origin matches by case
    EXPECT_EQ(ids_of(routes), (std::vector<std::uint64_t>{5, 7}));
    // 99 belongs to no row; an id without a match is passed over and only 7 goes.
    const std::uint64_t sent[] = {7, 99};
    remove_outbox_items_in_set(routes, sent);
    EXPECT_EQ(ids_of(routes), (std::vector<std::uint64_t>{5}));

    // The numbers are ids and the last field is the tick. Ids 2 and 5 are ticked.
    std::vector<OutboxStopSet> sets{{"My places", {}, 2, true},
                                    {"camps", {}, 3, false},
                                    {"My places", {}, 4, false},
                                    {"my places", {}, 5, true}};
    EXPECT_EQ(collect_ticked_stop_sets(sets).size(), 2u);
    // Drops ids 2 and 4, so the tick plays no part, but keeps 5, whose name differs in case.
    remove_my_places_stop_set(sets);
    // ASSERT ends the test on a wrong size, so the indexing below cannot run past the end.
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].id, 3u);
    EXPECT_EQ(sets[1].id, 5u);
    const std::uint64_t sent_sets[] = {5};
    remove_stop_sets_in_set(sets, sent_sets);
    // A name that no set has must leave the list as it was.
    remove_named_stop_sets(sets, "nothing");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].id, 3u);

    // Every equal copy goes, not just the first, and "alps" stays because case counts.
    std::vector<std::string> names{"Alps", "alps", "Alps", "Lakes", "Alps"};
    remove_name_from_names(names, "Alps");
    EXPECT_EQ(names, (std::vector<std::string>{"alps", "Lakes"}));
}

// The two rows for the current file are spelled differently, so the name has to be matched without
// regard to case. Both have states that the marks would otherwise pick.
TEST(ListRules, TickMarksNeverTakeCurrentGpx) {
    const std::vector<GpsFileItem> items{
        file_item("c-rte-0", "CURRENT.GPX", GpsItemState::Leftover),
        file_item("c-trk-0", "Current.gpx", GpsItemState::Track),
        file_item("a-rte-0", "a.gpx", GpsItemState::Leftover),
        file_item("a-trk-0", "a.gpx", GpsItemState::Track),
        file_item("b-rte-0", "b.gpx", GpsItemState::Waiting)};
    struct Case {
        const char* mark;
        std::vector<std::string> keys;
    };
    // "Tracks" with a capital is not the mark "tracks"; it gives the same keys as "all". The keys
    // come in the order of the items.
    const Case cases[] = {{"leftovers", {"a-rte-0"}},
                          {"tracks", {"a-trk-0"}},
                          {"all", {"a-rte-0", "a-trk-0", "b-rte-0"}},
                          {"Tracks", {"a-rte-0", "a-trk-0", "b-rte-0"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mark);
        EXPECT_EQ(collect_names_for_filter(items, c.mark), c.keys);
    }
}

TEST(ListRules, RouteNamesTakenAndNewWithStoredLines) {
    // One item for each state that matters here: the names of the files on the GPS, waiting or
    // skipped are taken, while a leftover and a track leave theirs free.
    const std::vector<GpsFileItem> items{file_item("1", "a.gpx", GpsItemState::OnGps, "Alps v2"),
                                         file_item("2", "b.gpx", GpsItemState::Waiting, "Lakes"),
                                         file_item("3", "c.gpx", GpsItemState::Skipped, "Coast v3"),
                                         file_item("4", "d.gpx", GpsItemState::Leftover, "Old"),
                                         file_item("5", "e.gpx", GpsItemState::Track, "Walk")};
    const std::vector<OutboxRoute> routes{route("f", "Hills v4", 2)};
    // The set already holds a name, which has to survive: the rule adds to the set and does not
    // start it afresh.
    std::set<std::string> taken{"Kept"};
    collect_taken_base_names(items, routes, taken);
    // Versions are cut off before a name is added, so "Alps v2" gives "Alps" and the outbox's
    // "Hills v4" gives "Hills".
    EXPECT_EQ(taken, (std::set<std::string>{"Alps", "Coast", "Hills", "Kept", "Lakes"}));

    const auto has_line = [](std::string_view name) { return name != "No line"; };
    // Each name but A fails for a reason of its own: B is in the first set, C in the second, and
    // "No line" is refused by the predicate.
    EXPECT_EQ(collect_names_in_neither_set({"A", "B", "C", "No line"}, {"B"}, {"C"}, has_line),
              (std::vector<std::string>{"A"}));
}

TEST(ListRules, TripLogsOrderByFirstTimeWithUntimedFirst) {
    // Makes two kinds of log without a time: one whose only point is untimed, and one with no
    // points at all.
    const auto log = [](std::string key, std::optional<core::UtcTime> time, bool has_point = true) {
        TripLogItem item;
        item.key = std::move(key);
        if (has_point) item.points.push_back({std::nullopt, 1, 2, time});
        return item;
    };
    std::vector<TripLogItem> logs{log("late", at("2025-06-02T10:00:00Z")),
                                  log("untimed", std::nullopt),
                                  log("early", at("2025-06-01T10:00:00.500Z")),
                                  log("empty", std::nullopt, false),
                                  log("early too", at("2025-06-01T10:00:00.500Z")),
                                  log("earlier", at("2025-06-01T10:00:00.250Z"))};
    order_trip_logs_by_time(logs);
    std::vector<std::string> keys;
    for (const auto& l : logs)
        keys.push_back(l.key);
    // Logs without a time come first and ties keep their old order: "untimed" before "empty",
    // "early" before "early too". Parts of a second count, as .250 sorts before .500.
    EXPECT_EQ(keys, (std::vector<std::string>{"untimed", "empty", "earlier", "early", "early too",
                                              "late"}));
}

TEST(ListRules, RouteNoteNamesAtMostFourRoutableMaps) {
    std::vector<core::MapSource> sources;
    // Entry 0 gets no text because its last field is false. Entries 1 to 6 could all be named,
    // which is two more than the limit. Odd entries come out as paid and even ones as free, so the
    // first two texts are those of entries 1 and 2.
    for (int i = 0; i < 7; ++i) {
        // The second entry is a picture map.
        sources.push_back(
            {i == 0 ? "Picture" : "Map", {}, "IMG", "maps.example", "", i % 2 == 0, i != 0});
    }
    // The pointers lead into sources, so they are taken only once it is full; a later push_back
    // could move the entries and leave them dangling.
    std::vector<const core::MapSource*> pointers;
    for (const auto& s : sources)
        pointers.push_back(&s);
    const auto texts = describe_maps_for_route_note(pointers);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], "Map (paid, IMG, maps.example)");
    EXPECT_EQ(texts[1], "Map (free, IMG, maps.example)");
}

TEST(ListRules, NamedEntriesWithinARangeAndCopiesByPosition) {
    const std::vector<std::string> listing{"a", "b", "a", "a", "c", "a"};
    // "a" stands at 0, 2, 3 and 5. The range starts at 1 and stops before 5, which leaves 2 and 3;
    // the positions count from the start of the listing, not of the range.
    const auto positions = collect_indices_of_named_entries(listing, 1, 5, "a");
    EXPECT_EQ(positions, (std::vector<std::size_t>{2, 3}));
    // The copies follow this order, not the listing's, and a position given twice is copied twice.
    const std::vector<std::size_t> order{4, 0, 4};
    EXPECT_EQ(copy_entries_at_positions<std::string>(order, listing),
              (std::vector<std::string>{"c", "a", "c"}));
}

TEST(ListRules, PlannerLists) {
    const core::Trip trip = make_new_trip("Summer");
    EXPECT_EQ(trip.name, "Summer");
    EXPECT_EQ(trip.leave_at, 450);
    EXPECT_EQ(trip.id.size(), 36u);
    EXPECT_TRUE(trip.stops.empty() && trip.legs.empty() && !trip.first_day);
    EXPECT_EQ(trip.route, core::RouteChoice::Faster);
    // Flooring leaves the time unchanged only if it is already in whole seconds.
    EXPECT_EQ(trip.changed, std::chrono::floor<std::chrono::seconds>(trip.changed));

    // The first and last trips are copies with one id, and both must go. "Other" stays only if
    // each new trip gets an id of its own.
    std::vector<core::Trip> trips{trip, make_new_trip("Other"), trip};
    remove_trips_with_id(trips, trip.id);
    ASSERT_EQ(trips.size(), 1u);
    EXPECT_EQ(trips[0].name, "Other");

    std::vector<core::TripStop> stops(3);
    stops[0].id = "x";
    stops[1].id = "y";
    stops[2].id = "x";
    remove_stops_with_id(stops, "x");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].id, "y");

    std::vector<core::TripDay> days(3);
    for (std::size_t i = 0; i < days.size(); ++i) {
        days[i].number = i + 1;
        // Gives 1500, 3000 and 4500 metres, which the day lines show as kilometres: 1.5 for day 1
        // and 4.5 for day 3.
        days[i].metres = 1500.0 * static_cast<double>(i + 1);
        days[i].line = {{1.0 * static_cast<double>(i), 2.0}};
    }
    // The 2 is a day's number, not its index: the day at index 1 is left out.
    const auto lines = collect_other_day_lines(days, 2);
    EXPECT_EQ(lines,
              (std::vector<DayLine>{{"DAY 1", {{0.0, 2.0}}, 1.5}, {"DAY 3", {{2.0, 2.0}}, 4.5}}));

    const std::vector<JsonValue> values{
        JsonValue(std::uint64_t{3}), JsonValue(std::uint64_t{300}), JsonValue(std::int64_t{-1}),
        JsonValue(2.5), JsonValue("4"), JsonValue(std::int64_t{0}), JsonValue(true),
        // as settings.json gives numbers back
        JsonValue(7.0), JsonValue(300.0), JsonValue(-1.0), JsonValue(-0.0), JsonValue(1e300)};
    // Whole numbers above 255 become 255, so 300 and 1e300 both do, and -0.0 counts as 0. Negative
    // numbers, fractions, texts and booleans are dropped without leaving a gap, so twelve values
    // give seven codes.
    EXPECT_EQ(read_category_codes(values), (std::vector<std::uint8_t>{3, 255, 0, 7, 255, 0, 255}));
}

TEST(ListRules, PlannerMapMenuShowsWhyAMapCannotBeUsed) {
    const std::vector<core::PlanningMap> maps{
        {"on", "Current", "/m/on.img"},    {"ok", "Ordinary", "/m/ok.img"},
        {"new", "Unjudged", "/m/new.img"}, {"nt", "Nt", "/m/nt.img"},
        {"lock", "Locked", "/m/lock.img"}, {"gone", "Gone", "/m/gone.img"}};
    // "gone" is judged locked as well, to show that a missing file is the reason given first.
    // "new" has no verdict yet and stays enabled.
    const auto verdict_of = [](const core::PlanningMap& map) -> std::optional<PlanningMapVerdict> {
        if (map.id == "ok") return PlanningMapVerdict::Ordinary;
        if (map.id == "nt") return PlanningMapVerdict::NtFormat;
        if (map.id == "lock" || map.id == "gone") return PlanningMapVerdict::Locked;
        return std::nullopt;
    };
    const auto exists = [](const core::PlanningMap& map) { return map.id != "gone"; };
    // "on" is the map in use, so it gets no item; with no map in use, as in the last check, all
    // six are listed.
    const JsonValue menu = planner_map_menu_items(maps, std::string("on"), verdict_of, exists);
    const auto text = core::print_json(menu, core::JsonLayout::Compact);
    ASSERT_TRUE(text.has_value());
    // Doubled braces print as single ones. The keys have to stand in the order in which the JSON
    // is printed, since the whole text is compared.
    const auto item = [](const char* id, const char* title, bool enabled) {
        return fmt::format(
            R"({{"args":{{"id":"{}"}},"command":"plan_use_map","enabled":{},"title":"{}"}})", id,
            enabled, title);
    };
    EXPECT_EQ(*text, fmt::format("[{},{},{},{},{}]", item("ok", "Ordinary", true),
                                 item("new", "Unjudged", true),
                                 item("nt", "Nt (Garmin's NT format)", false),
                                 item("lock", "Locked (a locked Garmin map)", false),
                                 item("gone", "Gone (its file is missing)", false)));
    EXPECT_EQ(planner_map_menu_items(maps, std::nullopt, verdict_of, exists).as_array()->size(),
              6u);
}

// The zone belongs to the whole process and is unset in the last lines. Only EXPECT is used here
// because it carries on after a failure; an ASSERT would return early and leave the zone set for
// later tests.
TEST(ListRules, HistoryEntriesBySetAndLocalYear) {
    ::setenv("TZ", "Pacific/Auckland", 1);  // UTC+13 on New Year's Eve
    ::tzset();
    std::vector<core::HistoryEntry> entries(3);
    entries[0].id = "a";
    entries[0].start = at("2024-12-31T12:00:00Z");  // 2025 in Auckland
    entries[1].id = "b";
    // 23:00 on 31 December in Auckland, so still 2024, though only two hours before the entry
    // above.
    entries[1].start = at("2024-12-31T10:00:00Z");
    entries[2].id = "c";
    entries[2].start = at("2025-06-01T00:00:00Z");
    const auto ids = [](const std::vector<core::HistoryEntry>& list) {
        std::string text;
        for (const auto& e : list)
            text += e.id;
        return text;
    };
    EXPECT_EQ(ids(collect_history_entries_of_year(entries, 2025)), "ac");
    EXPECT_EQ(ids(collect_history_entries_of_year(entries, 2024)), "b");
    // "z" matches no entry and adds nothing. The two set rules split the list between them: "ac"
    // in the set and "b" outside it.
    const std::set<std::string, std::less<>> set{"c", "a", "z"};
    EXPECT_EQ(ids(collect_history_entries_in_set(entries, set)), "ac");
    EXPECT_EQ(ids(collect_history_entries_not_in_set(entries, set)), "b");
    ::unsetenv("TZ");
    ::tzset();
}

TEST(ListRules, SmallPathAndNameRules) {
    // Only the last part of a path decides: "/a/." goes, while "/a/.x/c.gpx" stays despite its
    // hidden folder. "/" has no last part and stays too.
    std::vector<fs::path> paths{"/a/.hidden.gpx", "/a/b.gpx", "/", "/a/.x/c.gpx", "/a/.", "d"};
    remove_hidden_files(paths);
    EXPECT_EQ(paths, (std::vector<fs::path>{"/a/b.gpx", "/", "/a/.x/c.gpx", "d"}));

    struct Case {
        std::vector<std::string_view> pieces;
        bool non_digit;
    };
    // No pieces, or an empty one, hold nothing that is not a digit. One bad character in any piece
    // is enough, and a space is one.
    const Case cases[] = {{{}, false},
                          {{"", "012", "9"}, false},
                          {{"12", "3a"}, true},
                          {{"1 2"}, true},
                          {{"\xd9\xa3"}, true}};  // an Arabic-Indic digit is not 0 to 9
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.pieces, "|")));
        EXPECT_EQ(contains_non_digit(c.pieces), c.non_digit);
    }
}

TEST(ListRules, MapPathsLeaveTheOpenedFiles) {
    device::testing::TempFolder temp;
    const fs::path bundle = temp.path() / "Alps.gmapi";
    fs::create_directories(bundle);
    // Only the bundle exists on disk, so the .img paths are known by name, in any case. The last
    // extension decides: "c.gpx.Img" goes and "b.img.gpx" stays, as does "img", which has no
    // extension.
    std::vector<fs::path> paths{temp.path() / "a.IMG",     bundle,
                                temp.path() / "a.gpx",     temp.path() / "img",
                                temp.path() / "b.img.gpx", temp.path() / "c.gpx.Img"};
    remove_map_paths(paths);
    EXPECT_EQ(paths, (std::vector<fs::path>{temp.path() / "a.gpx", temp.path() / "img",
                                            temp.path() / "b.img.gpx"}));
}

TEST(ListRules, HistoryIndexChangedByReadingIsWrittenBack) {
    device::testing::TempFolder temp;
    // An index naming a track file that is not there: reading drops the entry.
    const fs::path folder = temp.path() / "Tracks";
    fs::create_directories(folder);
    device::testing::write_file(
        folder / "history.json",
        R"({"version":1,"entries":[{"id":"x","file":"gone.gpx","name":"Gone",)"
        R"("start":"2025-06-01T10:00:00Z","end":"2025-06-01T11:00:00Z","lengthKm":1,"points":2,)"
        R"("source":"GPS","kept":"2025-06-01T12:00:00Z","line":[]}],"seen":[]})");
    // Read before the load, which may write the file, so that the two texts can be compared.
    const auto before = device::testing::read_file(folder / "history.json");
    const core::HistoryStore store = load_history_and_write_back(folder, false);
    EXPECT_EQ(store.folder, folder);
    EXPECT_FALSE(store.forced);
    EXPECT_TRUE(store.index.entries.empty());
    EXPECT_NE(device::testing::read_file(folder / "history.json"), before);

    // An index that cannot be read is not written over at start-up, though the tracks are listed:
    // its groups and seen keys are not in the track files.
    const fs::path unreadable = temp.path() / "Unreadable";
    device::testing::write_file(unreadable / "Walk.gpx", core::store_testing::recorded_gpx({}));
    core::store_testing::make_unreadable(unreadable / "history.json");
    const core::HistoryStore kept = load_history_and_write_back(unreadable, false);
    // The entry comes from Walk.gpx itself, as the index could not be read.
    EXPECT_EQ(kept.index.entries.size(), 1u);
    // The link still being there shows that no new index was put in its place.
    EXPECT_TRUE(fs::is_symlink(unreadable / "history.json"));

    // A missing folder is not made by reading.
    const core::HistoryStore own = load_history_and_write_back_at(temp.path() / "Missing", true);
    EXPECT_TRUE(own.forced);
    EXPECT_FALSE(fs::exists(temp.path() / "Missing"));
}

TEST(ListRules, HistoryCandidatesAreReadInOrderAndUnreadableOnesLeftOut) {
    device::testing::TempFolder temp;
    device::testing::write_file(temp / "b.gpx", "<gpx b/>");
    // A byte of 0xff never occurs in UTF-8, so this file can be opened by its path but its name
    // cannot be shown as it is.
    device::testing::write_file(temp / "a\xff.gpx", "<gpx a/>");
    testing::LogSinceMark log;
    // b stands before a, so the expected order is that of the paths given, not an alphabetical
    // one. The missing file between them must not stop the read.
    const std::vector<fs::path> paths{temp / "b.gpx", temp / "gone.gpx", temp / "a\xff.gpx"};
    const auto files = read_history_candidates(paths);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].bytes, "<gpx b/>");
    EXPECT_EQ(files[0].source, "b.gpx");
    EXPECT_EQ(files[1].bytes, "<gpx a/>");
    EXPECT_EQ(files[1].source, "a\xef\xbf\xbd.gpx");  // the byte that is not UTF-8 replaced
    EXPECT_NE(
        log.text().find(fmt::format("history: could not read {}: ", (temp / "gone.gpx").string())),
        std::string::npos);
    // The message is checked in two pieces, which leaves out the reason between them.
    EXPECT_NE(log.text().find("; it is not added"), std::string::npos);
}

TEST(ListRules, TracksMissingFiguresNameOnlyFilesOfTheHistoryFolder) {
    core::HistoryStore store;
    store.folder = "/data/Tracks";
    std::vector<core::HistoryEntry> entries(5);
    const char* files[] = {"a.gpx", "b.gpx", "../c.gpx", "d.GPX", "sub/e.gpx"};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].id = std::string(1, static_cast<char>('a' + i));
        entries[i].file = files[i];
        entries[i].points = 10 * (i + 1);
    }
    // Only "a" has figures already. Of the rest, "../c.gpx" and "sub/e.gpx" lie outside the folder
    // itself and are left out, while "d.GPX" counts in spite of its capitals. With 10 points per
    // place, b has 20 and d has 40.
    const TrackFigures figures{{"a", core::TrackStats{}}};
    EXPECT_EQ(collect_tracks_missing_figures(entries, figures, store),
              (std::vector<TrackToFigure>{{"b", "/data/Tracks/b.gpx", 20},
                                          {"d", "/data/Tracks/d.GPX", 40}}));
}

TEST(ListRules, ChangeEntriesAndWhatsNewSinceTheLastRun) {
    const auto change = core::print_json(write_change_entry_json({"Moved", "point 3, 12 m"}),
                                         core::JsonLayout::Compact);
    // The optional is compared directly: if printing had failed, it would not equal the text.
    EXPECT_EQ(change, R"({"detail":"point 3, 12 m","text":"Moved"})");

    const std::vector<WhatsNewSection> sections{
        {"0.3.0", {"next"}}, {"0.2.10", {"ten"}}, {"0.2.9", {"nine"}}, {"0.2.1", {"one"}}};
    struct Case {
        const char* running;
        const char* last_run;
        const char* versions;
    };
    // A section is shown if it is newer than the last run and not newer than the running version,
    // so 0.2.10 never shows 0.3.0. An empty last run sets no lower bound, and "0.3" is taken as
    // 0.3.0.
    const Case cases[] = {
        {"0.2.10", "0.2.1", "0.2.10 0.2.9"},  // numbers, not texts: 10 is after 9
        {"0.2.10", "0.2.10", ""},
        {"0.2.9", "", "0.2.9 0.2.1"},
        {"0.3", "0.2.9", "0.3.0 0.2.10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} since {}", c.running, c.last_run));
        std::vector<std::string> versions;
        for (const auto& section : whats_new_since_last_run(sections, c.running, c.last_run))
            versions.push_back(section.version);
        // Joining the versions checks their order too: they stay as the sections stand, newest
        // first.
        EXPECT_EQ(fmt::format("{}", fmt::join(versions, " ")), c.versions);
    }
}

}  // namespace
}  // namespace tarnwick::app
