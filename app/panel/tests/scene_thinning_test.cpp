// What the map is sent of long lines: past a budget of points, each line thinned to what the map
// framed to them can show, while the model keeps every point for editing and figures.
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/panel/line_thinning.hpp"
#include "app/panel/map_scene.hpp"
#include "app/panel/tests/scene_fixture.hpp"

namespace tarnwick::app {
namespace {

using testing::choose_track;
using testing::scene_track;

TEST(SceneThinning, DropsOnlyPointsWithinTheToleranceOfTheLineKept) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::string name;
        std::vector<core::Position> line;
        std::vector<core::Position> thinned;
    };
    // A tolerance of 1e-6 world units is about 0.00036° of longitude.
    const std::vector<Case> cases = {
        {"a straight run keeps its ends",
         {{46, 7}, {46.001, 7}, {46.002, 7.00001}, {46.003, 7}},
         {{46, 7}, {46.003, 7}}},
        {"a corner past the tolerance stays",
         {{46, 7}, {46.001, 7}, {46.002, 7}, {46.002, 7.001}, {46.002, 7.002}},
         {{46, 7}, {46.002, 7}, {46.002, 7.002}}},
        {"a loop back to its start keeps its far point",
         {{46, 7}, {46.001, 7.00001}, {46.002, 7}, {46.001, 6.99999}, {46, 7}},
         {{46, 7}, {46.002, 7}, {46, 7}}},
        {"two points stay", {{46, 7}, {46, 7}}, {{46, 7}, {46, 7}}},
        {"a point that is not a number leaves the line whole",
         {{46, 7}, {46.001, 7}, {nan, 7}, {46.003, 7}},
         {{46, 7}, {46.001, 7}, {nan, 7}, {46.003, 7}}},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.name);
        const std::vector<core::Position> thinned = thin_line(one.line, 1e-6);
        ASSERT_EQ(thinned.size(), one.thinned.size());
        for (std::size_t i = 0; i < thinned.size(); ++i) {
            EXPECT_TRUE(std::isnan(one.thinned[i].lat) ? std::isnan(thinned[i].lat)
                                                       : thinned[i].lat == one.thinned[i].lat);
            EXPECT_EQ(thinned[i].lon, one.thinned[i].lon);
        }
    }
}

TEST(SceneThinning, APointGoesWithinAThousandthOfTheFrameOffTheLineKept) {
    // A line 1.024° of longitude across at 46°N: a 1 024th of the frame is 0.001° of longitude,
    // which is 0.001 * cos(46°) of latitude at its middle.
    const double frame_share = 0.001 * std::cos(46 * 3.14159265358979323846 / 180);
    for (const auto& [share, kept] : {std::pair{0.7, false}, std::pair{1.3, true}}) {
        SCOPED_TRACE(share);
        const std::vector<core::Position> line = {
            {46, 7}, {46 + share * frame_share, 7.512}, {46, 8.024}};
        const std::vector<std::span<const core::Position>> framed = {line};
        const std::optional<double> tolerance =
            map_thinning_tolerance(map_points_drawn_whole + 1, framed);
        ASSERT_TRUE(tolerance);
        EXPECT_EQ(thin_line(line, *tolerance).size(), kept ? 3u : 2u);
    }
}

// North, then east, each point a centimetre off the way, as a recorded track wavers.
std::vector<core::Position> long_walk(int points, double east) {
    std::vector<core::Position> line;
    line.reserve(points);
    const int turn = points / 2;
    for (int i = 0; i < points; ++i) {
        const double wiggle = i % 2 == 0 ? 0 : 1e-7;
        if (i <= turn)
            line.push_back({46 + i * 1e-6, east + wiggle});
        else
            line.push_back({46 + turn * 1e-6 + wiggle, east + (i - turn) * 1e-6});
    }
    return line;
}

std::vector<std::size_t> drawn_points(const core::JsonValue& scene) {
    std::vector<std::size_t> counts;
    for (const core::JsonValue& line : *scene.find("lines")->as_array())
        counts.push_back(line.find("coords")->as_array()->size());
    return counts;
}

double number(const core::JsonValue& array, std::size_t at) {
    return std::get<double>((*array.as_array())[at].data);
}

TEST(SceneThinning, LinesPastTheBudgetAreThinnedToTheFramedMapAndFramedAsBefore) {
    const int points = 70'000;
    AppModel model;
    model.tab = Tab::History;
    for (int t = 0; t < 3; ++t) {
        model.history.index.entries.push_back(
            scene_track(fmt::format("t{}", t), 3 - t, 10, long_walk(points, 7 + 0.01 * t)));
    }
    const auto clock = testing::scene_clock();

    // One of them alone is within the budget: every point goes.
    choose_track(model, "t0");
    EXPECT_EQ(drawn_points(build_map_scene(model, clock)),
              std::vector<std::size_t>{static_cast<std::size_t>(points)});

    choose_track(model, "t1");
    choose_track(model, "t2");
    const core::JsonValue scene = build_map_scene(model, clock);
    // The start, the turn and the end of each; the centimetres off the way are far below a pixel.
    EXPECT_EQ(drawn_points(scene), (std::vector<std::size_t>{3, 3, 3}));
    const core::JsonValue& first = (*scene.find("lines")->as_array())[0];
    const core::JsonValue& turn = (*first.find("coords")->as_array())[1];
    EXPECT_NEAR(number(turn, 0), 7, 1e-9);
    EXPECT_NEAR(number(turn, 1), 46.035, 1e-9);
    // The frame is that of every point, and the model keeps them all.
    const std::vector<double> bounds = {7, 46, 7.055, 46.035};
    for (std::size_t i = 0; i < bounds.size(); ++i)
        EXPECT_NEAR(number(*scene.find("bounds"), i), bounds[i], 1e-5);
    for (const core::HistoryEntry& entry : model.history.index.entries)
        EXPECT_EQ(entry.line.size(), static_cast<std::size_t>(points));
}

// A walk of 100 points wavering about 40 metres a step, as the benchmark's recorded walks do.
std::vector<core::Position> wavering_walk(std::mt19937_64& random, double lat) {
    std::uniform_real_distribution<double> step(-0.0004, 0.0004);
    std::vector<core::Position> line;
    core::Position at{lat, 7};
    for (int i = 0; i < 100; ++i) {
        at = {at.lat + step(random), at.lon + step(random)};
        line.push_back(at);
    }
    return line;
}

TEST(SceneThinning, ThousandsOfLinesGoWithinThePointBudgetEachWithItsEnds) {
    AppModel model;
    model.tab = Tab::History;
    std::mt19937_64 random(7);
    const int tracks = 3'000;
    for (int t = 0; t < tracks; ++t) {
        model.history.index.entries.push_back(scene_track(fmt::format("t{}", t), 1 + t % 28, 1,
                                                          wavering_walk(random, 46 + t * 1e-4)));
        choose_track(model, model.history.index.entries.back().id);
    }
    const core::JsonValue scene = build_map_scene(model, testing::scene_clock());
    const std::vector<std::size_t> counts = drawn_points(scene);
    ASSERT_EQ(counts.size(), static_cast<std::size_t>(tracks));
    std::size_t points = 0;
    for (const std::size_t count : counts)
        points += count;
    EXPECT_LE(points, map_points_budget);
    // Thinned no further than it takes: each line keeps more than its ends on the whole.
    EXPECT_GT(points, map_points_budget / 2);
    // Every line keeps its ends.
    std::set<std::pair<double, double>> ends;
    for (const core::HistoryEntry& entry : model.history.index.entries) {
        ends.emplace(entry.line.front().lon, entry.line.front().lat);
        ends.emplace(entry.line.back().lon, entry.line.back().lat);
    }
    for (const core::JsonValue& line : *scene.find("lines")->as_array()) {
        const auto& coords = *line.find("coords")->as_array();
        ASSERT_GE(coords.size(), 2u);
        for (const core::JsonValue* end : {&coords.front(), &coords.back()})
            EXPECT_TRUE(ends.contains({number(*end, 0), number(*end, 1)}));
    }
}

TEST(SceneThinning, AChosenTrackIsThinnedOnceWhileItsPointsAndTheFrameStay) {
    AppModel model;
    model.tab = Tab::History;
    for (int t = 0; t < 3; ++t) {
        model.history.index.entries.push_back(
            scene_track(fmt::format("t{}", t), 3 - t, 10, long_walk(70'000, 7 + 0.01 * t)));
    }
    const auto clock = testing::scene_clock();
    const auto thinned = [&] { return model.panel_memo->map_lines.lines_thinned(); };
    for (const char* id : {"t0", "t1", "t2"})
        choose_track(model, id);
    const std::string first = testing::scene_text(build_map_scene(model, clock));
    EXPECT_EQ(thinned(), 3u);

    // The same scene again, and again after a scene without them (DESELECT ALL, SELECT ALL).
    EXPECT_EQ(testing::scene_text(build_map_scene(model, clock)), first);
    const auto chosen = model.selection;
    model.selection.clear();
    build_map_scene(model, clock);
    model.selection = chosen;
    EXPECT_EQ(testing::scene_text(build_map_scene(model, clock)), first);
    EXPECT_EQ(thinned(), 3u);

    // A track whose points changed is thinned again, the others are not.
    model.history.index.entries[1].line[35'000].lon += 0.001;
    const std::vector<std::size_t> counts = drawn_points(build_map_scene(model, clock));
    EXPECT_EQ(thinned(), 4u);
    EXPECT_EQ(counts, (std::vector<std::size_t>{3, 5, 3}));

    // Another frame is another tolerance: every line is thinned anew.
    model.history.index.entries.push_back(scene_track("far", 9, 10, long_walk(70'000, 9)));
    choose_track(model, "far");
    build_map_scene(model, clock);
    EXPECT_EQ(thinned(), 8u);
}

}  // namespace
}  // namespace tarnwick::app
