// The map scene and its version as the page asks for them: 100 chosen history tracks of 600
// points each, their lines rounded to micro-degrees as the history store keeps them.
//
// Targets: `build_map_scene` with its text under 5 ms (the text's size is reported); the
// `scene_version` of an unchanged model, which every push works out, under 0.2 ms.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/model/model.hpp"
#include "app/panel/map_scene.hpp"
#include "core/distances.hpp"
#include "core/json.hpp"

namespace {

namespace app = tarnwick::app;
namespace core = tarnwick::core;

app::AppModel hundred_chosen_tracks() {
    app::AppModel model;
    model.tab = app::Tab::History;
    for (int t = 0; t < 100; ++t) {
        core::HistoryEntry entry;
        entry.id = fmt::format("track-{:03}", t);
        entry.file = entry.id + ".gpx";
        entry.source = "walk.gpx";
        entry.start = core::UtcTime(std::chrono::seconds(1'740'000'000 + 86'400 * t));
        entry.end = entry.start + std::chrono::hours(2);
        entry.kept = entry.end;
        entry.length_km = 20;
        for (int i = 0; i < 600; ++i) {
            entry.line.push_back({46.1234567 + 0.0003 * i + 0.01 * t,
                                  7.7654321 + 0.0002 * i + 0.001 * std::sin(i * 0.1)});
        }
        entry.line = core::round_positions_to_micro_degrees(entry.line);
        entry.points = entry.line.size();
        model.history.index.entries.push_back(std::move(entry));
        model.selection.insert(app::ItemKey::of_text(app::ItemList::HistoryTracks,
                                                     model.history.index.entries.back().id));
    }
    std::ranges::reverse(model.history.index.entries);
    return model;
}

void scene_of_100_tracks(benchmark::State& state) {
    const app::AppModel model = hundred_chosen_tracks();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto text = core::print_json(app::build_map_scene(model), core::JsonLayout::Compact);
        bytes = text->size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["scene_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(scene_of_100_tracks)->Unit(benchmark::kMillisecond);

void version_of_an_unchanged_model(benchmark::State& state) {
    const app::AppModel model = hundred_chosen_tracks();
    for (auto _ : state)
        benchmark::DoNotOptimize(app::scene_version(model));
}
BENCHMARK(version_of_an_unchanged_model)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
