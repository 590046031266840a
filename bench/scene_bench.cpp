// The map scene and its version as the page asks for them: 100 chosen history tracks of 600
// points each, their lines rounded to micro-degrees as the history store keeps them.
//
// Targets: `build_map_scene` with its text under 5 ms (the text's size is reported); the
// `scene_version` of an unchanged model, which every push works out, under 0.2 ms.
//
// And SELECT ALL on 20 000 recorded walks of 600 points: the scene with its text, the points it
// sends and the memory it takes beyond the model's (peak resident less resident before): under
// 1 s, so that SELECT ALL is drawn within 2 s, and under 200 MB.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/model/model.hpp"
#include "app/panel/map_scene.hpp"
#include "bench/bench_support.hpp"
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

// Walks as the benchmarks' history writes them: a point every 12 s, each a few tens of metres
// from the one before in a random direction; the tracks 0.0001° apart going north.
app::AppModel chosen_walks(int tracks) {
    app::AppModel model;
    model.tab = app::Tab::History;
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> step(-0.0004, 0.0004);
    auto& entries = model.history.index.entries;
    entries.reserve(tracks);
    for (int t = 0; t < tracks; ++t) {
        core::HistoryEntry entry;
        entry.id = fmt::format("walk-{:05}", t);
        entry.file = entry.id + ".gpx";
        entry.start = core::UtcTime(std::chrono::seconds(1'740'000'000 - 5820 * t));
        entry.end = entry.start + std::chrono::hours(2);
        entry.kept = entry.end;
        entry.length_km = 5;
        core::Position at{46.0 + t * 1e-4, 7.0};
        entry.line.reserve(600);
        for (int i = 0; i < 600; ++i) {
            at = {core::round_to_micro_degrees(at.lat + step(random)),
                  core::round_to_micro_degrees(at.lon + step(random))};
            entry.line.push_back(at);
        }
        entry.points = entry.line.size();
        model.selection.insert(app::ItemKey::of_text(app::ItemList::HistoryTracks, entry.id));
        entries.push_back(std::move(entry));
    }
    return model;
}

void scene_of_20000_walks(benchmark::State& state) {
    const app::AppModel model = chosen_walks(20000);
    std::size_t bytes = 0;
    std::size_t points = 0;
    std::size_t beyond = 0;
    for (auto _ : state) {
        const std::size_t before = tarnwick::bench::status_bytes("VmRSS:");
        tarnwick::bench::reset_peak();
        const core::JsonValue scene = app::build_map_scene(model);
        const auto text = core::print_json(scene, core::JsonLayout::Compact);
        beyond = std::max(beyond, tarnwick::bench::status_bytes("VmHWM:") - before);
        bytes = text->size();
        points = 0;
        for (const core::JsonValue& line : *scene.find("lines")->as_array())
            points += line.find("coords")->as_array()->size();
    }
    state.counters["scene_bytes"] = static_cast<double>(bytes);
    state.counters["points_sent"] = static_cast<double>(points);
    state.counters["memory_beyond_model"] = static_cast<double>(beyond);
}
BENCHMARK(scene_of_20000_walks)->Unit(benchmark::kMillisecond)->Iterations(3);

// What every push works out of them: the caption without the points, and the scene's version.
void caption_and_version_of_20000_chosen(benchmark::State& state) {
    const app::AppModel model = chosen_walks(20000);
    for (auto _ : state) {
        const auto caption =
            app::build_chosen_items_caption(model, {}, app::CaptionPoints::left_out);
        benchmark::DoNotOptimize(app::scene_version(model, caption));
    }
}
BENCHMARK(caption_and_version_of_20000_chosen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
