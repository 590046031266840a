/*
 * Checks how the figures missing from the history table are read out of the GPX files, how often
 * the window is told about it meanwhile, and when such a reading may start. FiguresFixture sets up
 * an App over a temporary folder; a test adds files and entries, missing() collects the tracks
 * without cached figures, and run_table_figures_thread is called directly, so the cache, the log
 * and the push count can be checked as soon as it returns. The test of start_reading_table_figures
 * has to wait for the App's threads first. Time comes from SteppingClock, so the results don't
 * depend on the machine's speed.
 */
#include "app/history/table_figures.hpp"

#include <atomic>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/history/tests/history_test_support.hpp"
#include "app/history/views.hpp"
#include "app/model/history_types.hpp"
#include "app/test_support/log_capture.hpp"
#include "app/test_support/settled_model.hpp"
#include "core/gpx_read.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;

// Each call to now moves the clock on by the step, so a test decides how far apart batches are.
class SteppingClock final : public Clock {
  public:
    explicit SteppingClock(std::chrono::milliseconds step) : step_(step) {}
    TimePoint now() const override {
        // Each look changes time_ and may come from the reading thread as well as the test's own,
        // so the step is added and the result read under one lock.
        std::lock_guard lock(mutex_);
        return time_ += step_;
    }
    void sleep_for(std::chrono::milliseconds duration) override { time_ += duration; }

  private:
    std::chrono::milliseconds step_;
    mutable std::mutex mutex_;
    mutable TimePoint time_{};
};

// Points one second apart from 10:00:00, each 0.001 degrees north of the last. The height jumps
// about between 400 and 449 m (400, 437, 424, 411), so there are climbs and falls to sum up. The
// times would repeat after 3600 points.
std::string figures_track_gpx(std::string_view name, int points, double lat0) {
    std::string text = R"(<?xml version="1.0"?><gpx version="1.1" creator="t"><trk><name>)";
    text += name;
    text += "</name><trkseg>";
    for (int i = 0; i < points; ++i) {
        text += fmt::format(
            R"(<trkpt lat="{:.6f}" lon="{:.6f}"><ele>{}</ele><time>2025-05-03T10:{:02}:{:02}Z</time></trkpt>)",
            lat0 + i * 0.001, 6.0 + (i % 7) * 0.0005, 400 + (i * 37) % 50, i / 60 % 60, i % 60);
    }
    return text + "</trkseg></trk></gpx>";
}

struct FiguresFixture {
    device::testing::TempFolder temp;
    std::shared_ptr<App> app = std::make_shared<App>();
    // Atomic because push_state can be called from the reading thread.
    std::atomic<int> pushes = 0;

    explicit FiguresFixture(std::chrono::milliseconds step) {
        app->clock = std::make_shared<SteppingClock>(step);
        app->window.push_state = [this] { ++pushes; };
        app->model.history.folder = temp.path();
        app->model.tab = Tab::History;
        set_history_view(app->model, "table");
    }
    void add_track(std::string id, const std::string& gpx, std::uint64_t points) {
        // The name must be the id with ".gpx", as history_entry gives the entry that same file
        // name.
        device::testing::write_file(temp.path() / (id + ".gpx"), gpx);
        add_entry(std::move(id), points);
    }
    // Called on its own, it leaves an entry whose file doesn't exist. The point count matters: it
    // picks the track when a file holds several.
    void add_entry(std::string id, std::uint64_t points) {
        auto entry =
            testing::history_entry(id, "2025-05-03T10:00:00Z", "2025-05-03T11:00:00Z", 1, points);
        testing::settled_model(*app).history.index.entries.push_back(std::move(entry));
    }
    std::vector<TrackToFigure> missing() {
        return collect_tracks_missing_figures(testing::settled_model(*app).history.index.entries,
                                              testing::settled_model(*app).table_figures.figures,
                                              testing::settled_model(*app).history);
    }
};

TEST(TableFigures, FiguresAreTheTrackStatsOfTheFile) {
    testing::LogSinceMark log;
    FiguresFixture fixture(std::chrono::milliseconds(0));
    const std::string one = figures_track_gpx("Ride", 40, 45.0);
    fixture.add_track("one", one, 40);
    // Two tracks: the one with the entry's point count is taken, else the first.
    std::string two = figures_track_gpx("first", 30, 46.0);
    const std::string second = figures_track_gpx("second", 50, 47.0);
    // Only the second text's <trk> element goes in, before the closing tag, so the file stays one
    // GPX document with a track of 30 points and one of 50.
    two.insert(two.find("</gpx>"),
               second.substr(second.find("<trk>"), second.find("</gpx>") - second.find("<trk>")));
    fixture.add_track("two", two, 50);
    // Neither track has 12 points, so the first one is expected, while the entry with 50 gets the
    // second.
    fixture.add_track("other", two, 12);
    fixture.add_track("notgpx", "<kml/>", 5);
    fixture.add_track("notrack", R"(<gpx version="1.1"></gpx>)", 5);
    fixture.add_entry("gone", 5);

    run_table_figures_thread(*fixture.app, fixture.missing());

    const auto expected = [](const std::string& gpx, std::size_t which) {
        auto tracks = *core::read_gpx_tracks(gpx);
        return core::compute_track_stats(tracks[which].name, tracks[which].points);
    };
    const auto& cache = fixture.app->model.table_figures.figures;
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.at("one"), expected(one, 0));
    // Two results that both lack these figures would compare equal too, so this makes sure they
    // were really computed.
    EXPECT_TRUE(cache.at("one").ascent_m && cache.at("one").moving_seconds);
    EXPECT_EQ(cache.at("two"), expected(two, 1));
    EXPECT_EQ(cache.at("other"), expected(two, 0));
    EXPECT_FALSE(testing::settled_model(*fixture.app).table_figures.reading);
    const std::string text = log.text();
    EXPECT_NE(text.find("ERROR history: could not read the figures of a track (notgpx.gpx): This "
                        "file is not a GPX file.; the table shows what the history keeps"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("ERROR history: could not read the figures of a track (gone.gpx): "),
              std::string::npos);
    // A GPX file without any track gets no error line of its own, yet it counts as one of the
    // three that could not be read, beside notgpx and gone.
    EXPECT_EQ(text.find("notrack.gpx"), std::string::npos);
    EXPECT_NE(text.find("history: the figures of 3 tracks read for the table in 0.0 s; 3 could "
                        "not be read and show what the history keeps"),
              std::string::npos)
        << text;
}

// 95 tracks are five batches: four pushes could follow them, and the finish always pushes. The
// clock moves on by the step at each look, once a batch: a batch within 0.3 s of the last push is
// left to the next, so that a long reading pushes a few times a second.
TEST(TableFigures, PushesAreMergedToAFewASecond) {
    // With a step of 100 ms the first look pushes, the next two come 100 and 200 ms after it and
    // are held back, the fourth comes at 300 ms and pushes; with the finish that makes 3. At 299
    // ms the third look is 598 ms after the first, so it is again 3. From 300 ms on, all four
    // looks push.
    const struct {
        int step_ms;
        int pushes;
    } cases[] = {{0, 2}, {100, 3}, {150, 3}, {299, 3}, {300, 5}, {1000, 5}};
    for (const auto& c : cases) {
        FiguresFixture fixture(std::chrono::milliseconds(c.step_ms));
        const std::string gpx = figures_track_gpx("t", 3, 45);
        for (int i = 0; i < 95; ++i)
            fixture.add_track(fmt::format("t{:03}", i), gpx, 3);
        run_table_figures_thread(*fixture.app, fixture.missing());
        EXPECT_EQ(testing::settled_model(*fixture.app).table_figures.figures.size(), 95u);
        EXPECT_EQ(fixture.pushes, c.pushes) << c.step_ms;
    }
}

TEST(TableFigures, ReadingStartsOnlyOnTheTableAndOnceAtATime) {
    FiguresFixture fixture(std::chrono::milliseconds(0));
    fixture.add_track("a", figures_track_gpx("a", 5, 45), 5);
    // The fixture starts on the history's table, so each refusal below has a single cause; the
    // state is put back before the next one is tried.
    testing::settled_model(*fixture.app).tab = Tab::ToSend;
    EXPECT_FALSE(start_reading_table_figures(fixture.app));
    testing::settled_model(*fixture.app).tab = Tab::History;
    set_history_view(testing::settled_model(*fixture.app), "list");
    EXPECT_FALSE(start_reading_table_figures(fixture.app));
    set_history_view(testing::settled_model(*fixture.app), "table");
    testing::settled_model(*fixture.app).table_figures.reading = true;
    EXPECT_FALSE(start_reading_table_figures(fixture.app));
    testing::settled_model(*fixture.app).table_figures.reading = false;

    EXPECT_TRUE(start_reading_table_figures(fixture.app));
    ASSERT_TRUE(fixture.app->threads.wait_until_settled(std::chrono::seconds(30)));
    ModelLock lock(fixture.app->model_lock);
    EXPECT_EQ(fixture.app->model.table_figures.figures.size(), 1u);
    EXPECT_FALSE(fixture.app->model.table_figures.reading);
    EXPECT_TRUE(fixture.missing().empty());
}

TEST(TableFigures, PacerLetsTheLastPushThroughAlways) {
    PushPacer pacer;
    const Clock::TimePoint t0{};
    EXPECT_TRUE(pacer.may_push(t0, false));
    // A refused push must not count as the last one: if it did, the next look, 1 ms later, would
    // be refused as well. The gap of 300 ms itself is enough.
    EXPECT_FALSE(pacer.may_push(t0 + std::chrono::milliseconds(299), false));
    EXPECT_TRUE(pacer.may_push(t0 + std::chrono::milliseconds(300), false));
    EXPECT_TRUE(pacer.may_push(t0 + std::chrono::milliseconds(301), true));
}

}  // namespace
}  // namespace tarnwick::app
