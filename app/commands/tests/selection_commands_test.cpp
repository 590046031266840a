/*
 * Runs the click, toggle_tick, select_all and mark commands by name with JSON arguments and checks
 * what they leave in the model. The fixture fills a model with history entries, GPS files and
 * outbox routes; a test sends commands through the CommandApp and then reads the selection, the
 * anchor, the ticks, the captured log and the push and re-arm counters. State and counters carry
 * over from one command to the next within a test, so the order of the calls decides the expected
 * values.
 */
#include "app/commands/selection_commands.hpp"

#include <chrono>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/tests/command_fixture.hpp"
#include "app/test_support/log_capture.hpp"
#include "platform/fake_window.hpp"

namespace tarnwick::app {
namespace {

using testing::CommandApp;
using namespace std::chrono_literals;

// The placeholders for kind and id have no quotes of their own because json_quoted supplies them,
// which lets a test pass control characters or slashes as an id. Doubled braces print as single
// ones, and fmt writes the bools as the JSON words true and false.
std::string click_args(std::string_view kind, std::string_view id, bool extend, bool range) {
    return fmt::format(R"({{"kind":{},"id":{},"extend":{},"range":{}}})",
                       platform::detail::json_quoted(kind), platform::detail::json_quoted(id),
                       extend, range);
}

std::string kind_and_id(std::string_view kind, std::string_view id) {
    return fmt::format(R"({{"kind":{},"id":{}}})", platform::detail::json_quoted(kind),
                       platform::detail::json_quoted(id));
}

// The model every selection test starts from: history h1 to h4, files f1 to f5 and outbox routes 3
// and 7. Nothing is chosen yet, so the first command of a test sets the first anchor.
class Selection : public ::testing::Test {
  protected:
    Selection() {
        AppModel& model = app.model();
        // Newest first, as the BY DATE view shows them: h1 at the top.
        for (int i = 1; i <= 4; ++i) {
            core::HistoryEntry entry;
            entry.id = fmt::format("h{}", i);
            entry.file = entry.id + ".gpx";
            // Going back i days from 10 June puts h1 on 9 June and h4 on 6 June, so a higher
            // number is an older entry.
            entry.start = core::UtcTime(std::chrono::sys_days{std::chrono::June / 10 / 2025} -
                                        std::chrono::days(i));
            entry.end = entry.start + 1h;
            model.history.index.entries.push_back(entry);
        }
        // f3 has the same state as f1 and f2 and differs in its file name, Current.gpx, which is
        // what the mark test turns on. f4 and f5 give one row each of two further states.
        for (const auto& [key, file, state] :
             {std::tuple{"f1", "Track 1.gpx", GpsItemState::Track},
              std::tuple{"f2", "Track 2.gpx", GpsItemState::Track},
              std::tuple{"f3", "Current.gpx", GpsItemState::Track},
              std::tuple{"f4", "Old.gpx", GpsItemState::Leftover},
              std::tuple{"f5", "Route.gpx", GpsItemState::OnGps}}) {
            GpsFileItem item;
            item.key = key;
            item.file.name = file;
            item.state = state;
            model.gps_files.push_back(item);
        }
        // Both routes start ticked, so a first toggle must untick. Route 7 sits at index 1, where
        // the tick test looks for it.
        for (const std::uint64_t id : {std::uint64_t{3}, std::uint64_t{7}}) {
            OutboxRoute route;
            route.id = id;
            route.ticked = true;
            model.outbox_routes.push_back(route);
        }
    }

    // Outbox routes are keyed by number and the other lists by text, so a route is written with a
    // hash, as in "#7", to keep it apart from a text key. A set leaves the order of the selection
    // out of the comparison.
    std::set<std::string> chosen() {
        std::set<std::string> texts;
        for (const ItemKey& key : app.model().selection)
            texts.insert(key.list == ItemList::OutboxRoutes ? fmt::format("#{}", key.number)
                                                            : key.text);
        return texts;
    }
    // "none" means no anchor at all. An anchor on an outbox route has a number and an empty text,
    // so it comes back as "".
    std::string anchor() {
        const auto& anchor = app.model().anchor;
        return anchor ? anchor->text : "none";
    }

    // Declared before app, so the log capture is built first and destroyed last and covers the
    // app's whole life.
    testing::LogSinceMark log;
    CommandApp app;
};

TEST_F(Selection, PlainCtrlAndShiftClicksOnHistoryAndGpsRows) {
    // One click and the state expected after it. The steps share one model, so a row of the table
    // makes sense only after the rows above it; moving one changes what the later ones start from.
    struct Step {
        const char* kind;
        const char* id;
        bool extend;
        bool range;
        std::set<std::string> chosen;
        const char* anchor;
    };
    const Step steps[] = {
        {"history", "h2", false, false, {"h2"}, "h2"},
        {"history", "h2", false, false, {"h2"}, "h2"},
        // Shift from the anchor down, then up: the anchor stays.
        {"history", "h4", false, true, {"h2", "h3", "h4"}, "h2"},
        {"history", "h1", false, true, {"h1", "h2"}, "h2"},
        // Ctrl takes a chosen row out and becomes the anchor.
        {"history", "h1", true, false, {"h2"}, "h1"},
        {"history", "h2", true, false, {}, "h2"},
        {"history", "h3", true, false, {"h3"}, "h3"},
        // Ctrl on a list with nothing chosen: that row alone; the history is no longer chosen.
        {"item", "f2", true, false, {"f2"}, "f2"},
        // Shift with the anchor in another list: the row alone.
        {"history", "h4", false, true, {"h4"}, "h4"},
        {"item", "f4", false, true, {"f4"}, "f4"},
        {"item", "f1", false, true, {"f1", "f2", "f3", "f4"}, "f4"},
        // A row that has just gone is still chosen.
        {"item", "gone", false, false, {"gone"}, "gone"},
        {"stage", "+007", false, false, {"#7"}, ""},
    };
    int pushes = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(
            fmt::format("{} {} extend {} range {}", step.kind, step.id, step.extend, step.range));
        app.answer("click", click_args(step.kind, step.id, step.extend, step.range));
        EXPECT_EQ(chosen(), step.chosen);
        EXPECT_EQ(anchor(), step.anchor);
        // One push and one re-arm per click, also for the second click on h2, which leaves the
        // selection as it was.
        EXPECT_EQ(app.pushes(), ++pushes);
        EXPECT_EQ(app.rearms(), pushes);
    }
}

TEST_F(Selection, ClickWithAWordItDoesNotKnowIsLoggedAndPushesNothing) {
    // A good click first, so that there is a selection and a push count for the bad clicks to
    // leave alone.
    app.answer("click", click_args("history", "h1", false, false));
    log.mark();
    // The stage ids fail in three ways: a letter after digits, a minus sign, and twenty nines,
    // which is more than 64 bits hold. The kinds are matched exactly, so "Stage" is unknown, and
    // "stopSet" is unknown to click although toggle_tick takes it.
    for (const auto& [kind, id, line] :
         {std::tuple{"stage", "12a",
                     R"(ERROR click: the window sent stage "12a", which is not a row number; )"
                     "nothing done"},
          std::tuple{"stage", "-7",
                     R"(ERROR click: the window sent stage "-7", which is not a row number; )"
                     "nothing done"},
          std::tuple{"stage", "99999999999999999999",
                     R"(ERROR click: the window sent stage "99999999999999999999", which is not )"
                     "a row number; nothing done"},
          std::tuple{"Stage", "1",
                     R"(ERROR click: the window sent an unknown kind "Stage"; nothing done)"},
          std::tuple{"stopSet", "1",
                     R"(ERROR click: the window sent an unknown kind "stopSet"; nothing done)"},
          std::tuple{
              "deletedTrip", "x",
              R"(ERROR click: the window sent an unknown kind "deletedTrip"; nothing done)"}}) {
        SCOPED_TRACE(fmt::format("{} {}", kind, id));
        app.answer("click", click_args(kind, id, false, false));
        EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
    }
    EXPECT_EQ(chosen(), std::set<std::string>{"h1"});
    // The one push is that of the good click. A refused click does not push, unlike a refused
    // toggle_tick or select_all.
    EXPECT_EQ(app.pushes(), 1);
    EXPECT_EQ(app.rearms(), 1);
}

TEST_F(Selection, HostileIdsAreKeysLikeAnyOtherAndReachNoFile) {
    const std::string long_id(10'000, 'x');
    // Paths, control characters and an id of 10,000 characters must come through the JSON
    // unchanged, since the chosen key is compared with the id that was sent.
    for (const std::string& id : {std::string("../../etc/passwd"), std::string("a/b"),
                                  std::string("\x01\x1f\n"), long_id}) {
        app.answer("click", click_args("history", id, false, false));
        EXPECT_EQ(chosen(), std::set<std::string>{id});
        // Choosing takes an id that no row has, but ticking needs a GPS file with that key, so the
        // ticks stay empty.
        app.answer("toggle_tick", kind_and_id("item", id));
        EXPECT_TRUE(app.model().ticked_files.empty());
    }
}

TEST_F(Selection, ToggleTickFlipsTheRowOfItsKindAndPushesEvenWhenItLogs) {
    AppModel& model = app.model();
    // The map's tick is not set here; the check after the toggle for number 7 expects it to be on,
    // so a new map starts ticked.
    OutboxMap map;
    map.id = 5;
    model.outbox_maps.push_back(map);

    app.answer("toggle_tick", kind_and_id("stage", "7"));
    EXPECT_FALSE(app.model().outbox_routes[1].ticked);
    app.answer("toggle_tick", kind_and_id("stage", "7"));
    EXPECT_TRUE(app.model().outbox_routes[1].ticked);
    // A route's number names no map.
    app.answer("toggle_tick", kind_and_id("mapStage", "7"));
    EXPECT_TRUE(app.model().outbox_maps[0].ticked);
    app.answer("toggle_tick", kind_and_id("mapStage", "5"));
    EXPECT_FALSE(app.model().outbox_maps[0].ticked);

    log.mark();
    app.answer("toggle_tick", kind_and_id("item", "f1"));
    // A key that no file has is passed over without a log line, while an unreadable number or an
    // unknown kind is logged.
    app.answer("toggle_tick", kind_and_id("item", "nothing"));
    EXPECT_EQ(app.model().ticked_files, std::set<std::string>{"f1"});
    EXPECT_EQ(log.text(), "");
    app.answer("toggle_tick", kind_and_id("item", "f1"));
    EXPECT_TRUE(app.model().ticked_files.empty());

    // "stopSet" is a known kind here, so the trailing space is what makes the id fail, and the
    // line complains of the row number and not of the kind.
    app.answer("toggle_tick", kind_and_id("stopSet", "7 "));
    app.answer("toggle_tick", kind_and_id("file", "f1"));
    EXPECT_NE(log.text().find(R"(ERROR tick: the window sent stopSet "7 ", which is not a row )"
                              "number; nothing done"),
              std::string::npos)
        << log.text();
    EXPECT_NE(
        log.text().find(R"(ERROR tick: the window sent an unknown kind "file"; nothing done)"),
        std::string::npos)
        << log.text();
    // Four toggles of stages and maps, three of items and the two that were logged: 4 + 3 + 2 = 9.
    EXPECT_EQ(app.pushes(), 9);
}

TEST_F(Selection, SelectAllChoosesAWholeListAndAnUnknownListIsLoggedButPushed) {
    app.answer("select_all", R"({"list":"history"})");
    EXPECT_EQ(chosen(), (std::set<std::string>{"h1", "h2", "h3", "h4"}));
    // The first row of the list becomes the anchor, so a later Shift click would reach from h1.
    EXPECT_EQ(anchor(), "h1");

    log.mark();
    app.answer("select_all", R"({"list":"routes"})");
    EXPECT_EQ(chosen(), (std::set<std::string>{"h1", "h2", "h3", "h4"}));
    EXPECT_NE(log.text().find(
                  R"(ERROR select all: the window sent an unknown kind "routes"; nothing done)"),
              std::string::npos)
        << log.text();

    // No GPS read: the Route Planner's list is empty.
    app.answer("select_all", R"({"list":"planner"})");
    // A known but empty list still replaces the selection and drops the anchor, where an unknown
    // list left both the chosen rows and their number alone.
    EXPECT_TRUE(chosen().empty());
    EXPECT_FALSE(app.model().anchor);

    app.answer("select_all", R"({"list":"stages"})");
    EXPECT_EQ(chosen(), (std::set<std::string>{"#3", "#7"}));
    EXPECT_EQ(app.pushes(), 4);
}

TEST_F(Selection, MarkTicksFilesByStateButNeverTheGpsOwnCurrentFile) {
    // Returns a copy read afresh on each call, so a check sees the ticks as the last command left
    // them.
    const auto ticked = [&] { return app.model().ticked_files; };
    app.answer("mark", R"({"which":"tracks"})");
    EXPECT_EQ(ticked(), (std::set<std::string>{"f1", "f2"}));
    app.answer("mark", R"({"which":"none"})");
    // The ticks were cleared just before, so f4 alone shows that this word adds the leftover and
    // no track.
    app.answer("mark", R"({"which":"leftovers"})");
    EXPECT_EQ(ticked(), std::set<std::string>{"f4"});
    log.mark();
    // A word that is neither a state nor "none" ticks the files of every state without a log line;
    // f3 stays out even here.
    app.answer("mark", R"({"which":"anything"})");
    EXPECT_EQ(ticked(), (std::set<std::string>{"f1", "f2", "f4", "f5"}));
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(app.pushes(), 4);
}

}  // namespace
}  // namespace tarnwick::app
