/*
 * Checks how the app model is built from a settings store and a program folder, and how it words
 * what it tells the user. Most tests lay out files in a temporary folder, call build_app_model on
 * it and read the result from the model's fields and from the disk, because start-up both reads
 * and may write history.json. The notice tests drive set_notice and tell_store_left_out directly,
 * and the exact texts are pinned, so a change of wording has to be made here too.
 */
#include "app/model/model.hpp"

#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/shell/log.hpp"
#include "core/history_store.hpp"
#include "core/store_file.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using core::JsonValue;
using device::testing::TempFolder;

// A nullopt value leaves the store empty instead of storing a null under the key, so a case can
// ask for the default that a missing setting gives.
SettingsStore settings_with(std::string_view key, std::optional<JsonValue> value) {
    SettingsStore settings;
    if (value) settings.values.emplace(std::string(key), *value);
    return settings;
}

// Pins the defaults a first run shows. The temporary folder holds nothing, so each value comes
// from the code and not from a stored setting.
TEST(AppModel, StartsEmptyOnTheToSendTab) {
    TempFolder temp;
    AppModel model = build_app_model(SettingsStore{}, temp.path());
    EXPECT_EQ(model.tab, Tab::ToSend);
    EXPECT_EQ(model.link, GpsLink(link::Looking{}));
    EXPECT_FALSE(model.notice || model.busy || model.anchor);
    EXPECT_EQ(model.read_number, 0u);
    EXPECT_EQ(model.next_item_id, 1u);
    EXPECT_EQ(model.limits, (core::RouteBuildSettings{30, 50, false}));
    EXPECT_EQ(model.table_sort, (HistoryTableSort{TableColumn::start, false}));
    EXPECT_EQ(model.table_figures, TrackFiguresCache{});
    // The program's own history folder is made by the first save, so it counts as usable.
    EXPECT_EQ(model.history.folder, temp.path() / "Tracks");
    EXPECT_TRUE(model.history.forced);
    EXPECT_FALSE(model.history_folder_missing);
    // An ASSERT, because the next line goes through the pointer and a plain EXPECT would carry on
    // into a null one.
    ASSERT_TRUE(model.strays);
    // Storing a line is the way to see where the cache was rooted: the file has to turn up in
    // Lines under the folder given to build_app_model. It needs two points, since a line of one
    // point is not stored.
    model.strays->store_line("Ride", {"Ride", {{{}, 45, 6, {}}, {{}, 45.1, 6.1, {}}}});
    EXPECT_TRUE(fs::exists(temp.path() / "Lines/Ride.json"));
}

// One odd value in history.json costs its own track or group only, and the user is told.
TEST(AppModel, AHistoryItemThatDoesNotReadIsToldAndTheRestLoads) {
    TempFolder temp;
    const fs::path tracks = temp.path() / "Tracks";
    fs::create_directories(tracks);
    // The entry's track file has to exist. Without it the load would drop the entry for a missing
    // file, and the test would no longer show that the odd value is the cause.
    device::testing::write_file(tracks / "a.gpx", "<gpx/>");
    // Two values are odd here: 91 as a latitude in the line of track "x", and the number 5 as the
    // name of group "h". The rest is well formed, so the notice has to count exactly 1 track and 1
    // group.
    const std::string text =
        R"({"version":1,"entries":[{"id":"x","file":"a.gpx","name":"W",)"
        R"("start":"2024-05-01T10:00:00Z","end":"2024-05-01T11:00:00Z","lengthKm":1,"points":2,)"
        R"("source":"s","kept":"2024-05-01T11:00:00Z","line":[[91,1],[48,1]]}],"seen":["k|1"],)"
        R"("groups":[{"id":"g","name":"G","members":["x"]},{"id":"h","name":5,"members":[]}]})";
    device::testing::write_file(tracks / "history.json", text);
    const AppModel model = build_app_model(SettingsStore{}, temp.path());
    EXPECT_TRUE(model.history.index.entries.empty());
    EXPECT_EQ(model.history.index.seen, std::vector<std::string>{"k|1"});
    ASSERT_TRUE(model.history.index.groups);
    ASSERT_EQ(model.history.index.groups->size(), 1u);
    // Group "g" still lists "x" although that track was left out. Dropping the member at load
    // would lose it from the group for good at the next save.
    EXPECT_EQ(model.history.index.groups->front().members, std::vector<std::string>{"x"});
    const std::string path = (tracks / "history.json").string();
    ASSERT_TRUE(model.notice);
    EXPECT_TRUE(model.notice->is_error);
    EXPECT_EQ(model.notice->text,
              fmt::format("1 track and 1 group in {} could not be read and are left out of the "
                          "history; they are kept in the file as they are.",
                          path));
    EXPECT_EQ(model.notice->copy_path, path);
    // Leaving items out does not count as a change of the list, so start-up writes nothing back.
    // With the text still whole in its own file, no .unreadable copy is needed either.
    EXPECT_EQ(device::testing::read_file(tracks / "history.json"), text);
    EXPECT_FALSE(fs::exists(tracks / "history.json.unreadable"));
}

// history.json is written back at the start when its load changed the list; while its text, which
// did not parse, cannot be kept in a copy (a full disk), it is left as it is and the user is told
// so. The next save makes the copy first.
TEST(AppModel, HistoryIsNotWrittenBackOverBeforeItsTextIsKeptInACopy) {
    // Two things come together: the load changes the list, which calls for a write, and the text
    // does not parse because of the x after "k|2", which calls for a copy first. The forced write
    // failure then stops the copy, so the write has to be held back as well.
    TempFolder temp;
    const fs::path tracks = temp.path() / "Tracks";
    fs::create_directories(tracks);
    // The entry's file is gone, so the load drops it and writes the list back.
    const std::string text =
        "{\"version\":1,\"entries\":[\n{\"id\":\"x\",\"file\":\"gone.gpx\"}\n],\"seen\":[\n"
        "\"k|1\",\n\"k|2\" x\n]}";
    const fs::path index = tracks / "history.json";
    device::testing::write_file(index, text);
    // The failure is switched on outside the model and stays on until it is reset. It has to cover
    // the whole of build_app_model and be cleared before save_history below, which would otherwise
    // fail too.
    core::detail::fail_atomic_writes_at(core::detail::AtomicWriteStep::Write);
    AppModel model = build_app_model(SettingsStore{}, temp.path());
    core::detail::fail_atomic_writes_at(std::nullopt);
    EXPECT_EQ(device::testing::read_file(index), text);
    // The bytes after "k|2" are damaged, not the key.
    EXPECT_EQ(model.history.index.seen, (std::vector<std::string>{"k|1", "k|2"}));
    ASSERT_TRUE(model.notice);
    // The reason for the failure stands between the brackets and is not pinned, so the text is
    // checked from both ends instead of as a whole.
    EXPECT_TRUE(model.notice->text.starts_with(
        fmt::format("Some other items in {} could not be read and are left out of the history; no "
                    "copy of the file could be kept (",
                    index.string())))
        << model.notice->text;
    EXPECT_TRUE(model.notice->text.ends_with("), so it is not written over until one can be."));

    // With writes working again, one save has to do both steps in order: keep the old text byte
    // for byte in the .unreadable copy, then replace history.json with the list that holds "k|3".
    model.history.index.seen.push_back("k|3");
    core::save_history(model.history);
    EXPECT_FALSE(model.history.saving.failing) << model.history.saving.reason;
    EXPECT_EQ(device::testing::read_file(tracks / "history.json.unreadable"), text);
    EXPECT_NE(device::testing::read_file(index).find("k|3"), std::string::npos);
}

// What a read left out is told once for the same bytes; other bytes, or the same after a read
// that left nothing out, are told again. A copy kept of the text is named in place of the file.
TEST(AppModel, WhatAStoreLeftOutIsToldOnceForTheSameBytes) {
    AppModel model;
    // Returns the text and copy path of the notice that this one call raised, or nullopt when it
    // stayed silent. The model is shared by the calls on purpose, since what was told before has
    // to be remembered between them.
    const auto told = [&](std::vector<LeftOutCount> counts, std::size_t bytes,
                          std::optional<std::string> copy = std::nullopt) {
        // Both the shown notice and the waiting ones are cleared, so nothing from an earlier call
        // can pass for this one's answer. The memory of what was told is not touched by this.
        model.notice.reset();
        model.notices_waiting.clear();
        StoreLeftOut left_out{"/data/places.json", std::move(counts), " and is left out of PLACES",
                              " and are left out of PLACES", std::move(copy)};
        left_out.bytes = bytes;
        tell_store_left_out(model, left_out);
        return model.notice ? std::optional(std::pair(model.notice->text, model.notice->copy_path))
                            : std::nullopt;
    };
    // The counts stay the same from call to call, so the number passed as bytes alone decides
    // whether the fault is new: 7 is told, 7 again is silent, 8 is told.
    const std::vector<LeftOutCount> one_place{{1, "place", "places"}};
    const auto first = told(one_place, 7);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first,
              "1 place in /data/places.json could not be read and is left out of PLACES; it is "
              "kept in the file as it is.");
    EXPECT_EQ(first->second, "/data/places.json");
    EXPECT_FALSE(told(one_place, 7)) << "the same bytes read again";
    EXPECT_TRUE(told(one_place, 8)) << "another place that did not read";
    // An empty list of counts raises no notice, but it does clear the memory. That is why 8, told
    // just before, is told once more on the next line.
    EXPECT_FALSE(told({}, 0)) << "a read that left nothing out";
    EXPECT_TRUE(told(one_place, 8)) << "the same fault come back";

    // A count of 0 stands for an unknown number and is worded "some other items". Together with 2
    // places it takes the plural ending, and the copy's name replaces the original both in the
    // closing words and in copy_path.
    const auto several = told({{2, "place", "places"}, {0, "other item", "other items"}}, 9,
                              "/data/places.json.unreadable.2");
    ASSERT_TRUE(several);
    EXPECT_EQ(several->first,
              "2 places and some other items in /data/places.json could not be read and are left "
              "out of PLACES; the text as it was read is kept whole as "
              "/data/places.json.unreadable.2.");
    EXPECT_EQ(several->second, "/data/places.json.unreadable.2");
}

// The two settings treat a number out of range differently. Panel width moves to the nearest
// bound, so 300 becomes 404 and 1000 becomes 820. Spacing falls back to its default, so 5 and 150
// both become 30, while the bounds 10 and 100 themselves are accepted.
TEST(AppModel, PanelWidthIsClampedButSpacingOutOfRangeIsReplaced) {
    struct Case {
        const char* key;
        std::optional<JsonValue> value;
        double expected;
    };
    // The values come as double, signed and unsigned on purpose: a JSON number may be held in any
    // of these forms, and each has to be read. A number written as a string is not converted and
    // gives the default.
    const Case cases[] = {
        {"panelWidth", std::nullopt, 404},
        {"panelWidth", JsonValue(0.0), 404},
        {"panelWidth", JsonValue(std::int64_t{300}), 404},
        {"panelWidth", JsonValue(std::uint64_t{1000}), 820},
        {"panelWidth", JsonValue(500.5), 500.5},
        {"panelWidth", JsonValue("500"), 404},
        {"spacingKm", std::nullopt, 30},
        {"spacingKm", JsonValue(5.0), 30},
        {"spacingKm", JsonValue(150.0), 30},
        {"spacingKm", JsonValue(10.0), 10},
        {"spacingKm", JsonValue(std::uint64_t{100}), 100},
        {"spacingKm", JsonValue(42.5), 42.5},
        {"spacingKm", JsonValue("42"), 30},
    };
    TempFolder temp;
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.key, c.expected));
        const AppModel model = build_app_model(settings_with(c.key, c.value), temp.path());
        const bool width = std::string_view(c.key) == "panelWidth";
        EXPECT_EQ(width ? model.panel_width : model.limits.spacing_km, c.expected);
        // Holds for every case, so an odd value in one setting must not disturb the point limit
        // beside it.
        EXPECT_EQ(model.limits.max_points, 50u);
    }
}

TEST(AppModel, ChosenHistoryFolderThatIsMissingIsReported) {
    TempFolder temp;
    const AppModel missing = build_app_model(
        settings_with("historyFolder", JsonValue((temp.path() / "gone").string())), temp.path());
    // The missing folder stays the chosen one. Falling back to Tracks would show the user another
    // history without a word, so the flag is raised instead.
    EXPECT_EQ(missing.history.folder, temp.path() / "gone");
    EXPECT_TRUE(missing.history_folder_missing);

    // A setting of spaces alone counts as no choice, so the default folder is used.
    const AppModel blank =
        build_app_model(settings_with("historyFolder", JsonValue("  ")), temp.path());
    EXPECT_EQ(blank.history.folder, temp.path() / "Tracks");

    // The folder start-up reads ahead is the one the model then loads.
    for (const AppModel* model : {&missing, &blank}) {
        // The settings are built again to match the model at hand, told apart by its address. If
        // the two ways of choosing a folder drifted apart, the read-ahead would fetch one folder
        // and the model would load another.
        const SettingsStore settings = settings_with(
            "historyFolder", JsonValue(model == &blank ? "  " : (temp.path() / "gone").string()));
        EXPECT_EQ(chosen_history_folder(settings, temp.path() / "Tracks"), model->history.folder);
    }
}

TEST(AppModel, NoticesAreNumberedAndLogged) {
    TempFolder temp;
    // The log path is held outside the model, so one left by an earlier test is dropped before
    // this test sets its own. The other way round would lose the new path.
    detail::forget_log_path();
    set_log_path(temp.path() / "Tarnwick.log");
    AppModel model = build_app_model(SettingsStore{}, temp.path());
    set_notice(model, "Sent 2 routes.", false, "/tmp/x.gpx");
    // The third value is the notice's number. It is 1 here, which also shows that building the
    // model on an empty folder raised no notice of its own.
    EXPECT_EQ(model.notice, (Notice{"Sent 2 routes.", "/tmp/x.gpx", 1, false}));
    set_notice(model, "The GPS is full.", true);
    EXPECT_EQ(model.notice, (Notice{"The GPS is full.", std::nullopt, 2, true}));
    const std::string log = device::testing::read_file(temp.path() / "Tarnwick.log");
    // The two spaces before the text are part of the check: a plain notice has to follow them
    // directly, while an error has the word ERROR in between.
    EXPECT_NE(log.find("  Sent 2 routes.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  ERROR The GPS is full.\n"), std::string::npos) << log;
}

// Cutting rather than rounding keeps 0.999 at 99%, so 100% appears only when the work is done, and
// takes -0.019 to -1 and not -2. NaN gives 0, and 1e300 stops at the largest signed 64-bit number,
// because converting such a double directly would be undefined.
TEST(AppModel, BusyProgressShowsWholePercentCutTowardZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<double, const char*> cases[] = {{0.4567, "45"}, {0.999, "99"},
                                                    {1.0, "100"},   {0.0, "0"},
                                                    {nan, "0"},     {1e300, "9223372036854775807"},
                                                    {-0.019, "-1"}};
    for (const auto& [fraction, percent] : cases) {
        SCOPED_TRACE(fraction);
        EXPECT_EQ(busy_progress_text("Packing the map", fraction),
                  fmt::format("Packing the map \u00b7 {}%", percent));
    }
    AppModel model;
    set_busy_progress(model, "Backing up the map", 0.5);
    EXPECT_EQ(model.busy, "Backing up the map \u00b7 50%");
}

}  // namespace
}  // namespace tarnwick::app
