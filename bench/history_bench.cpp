// The HISTORY tab at the sizes users reach: the BY DATE years and months of 5 000 tracks, built
// under the model lock on every state push, and the TABLE's figures of 5 000 tracks of 600 points
// read from their files by the figures thread, with the state pushes that thread makes.
#include <atomic>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/history/table_figures.hpp"
#include "app/history/views.hpp"
#include "app/model/app.hpp"
#include "bench/bench_support.hpp"
#include "bench/smoke.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;

// A smoke run takes 50 tracks. The index, the files on disk and the check that ends
// BM_TableFigures all count from this value, so they stay in step.
const int track_count = tarnwick::bench::full_or_smoke(5000, 50);
constexpr int track_points = 600;

// Newest first, one track every 97 minutes back from June 2026, each with a 600-point line.
core::Index history_index() {
    core::Index index;
    const core::UtcTime newest = std::chrono::sys_days(std::chrono::year(2026) / 6 / 1);
    for (int i = 0; i < track_count; ++i) {
        core::HistoryEntry entry;
        entry.id = fmt::format("track-{:05}", i);
        // The name must match the one track_folder writes for the same i, since the figures are
        // read from those files.
        entry.file = entry.id + ".gpx";
        entry.start = newest - std::chrono::minutes(97 * i);
        // Starts are 97 minutes apart and each track lasts 120, so neighbours overlap by 23
        // minutes.
        entry.end = entry.start + std::chrono::hours(2);
        entry.length_km = 12.5 + i % 40;
        entry.points = track_points;
        entry.line.assign(track_points, core::Position{46.0, 7.0});
        index.entries.push_back(std::move(entry));
    }
    return index;
}

// The model and the time zone are made before the loop, so only the grouping is timed. Nothing
// else uses this model, so no lock is taken.
void BM_ByDateStructure(benchmark::State& state) {
    app::AppModel model;
    model.history.index = history_index();
    const core::TimeZone zone = core::TimeZone::local();
    for (auto _ : state) {
        auto years = app::group_history_months_by_year(model, zone);
        benchmark::DoNotOptimize(years);
    }
    state.counters["tracks"] = track_count;
}
BENCHMARK(BM_ByDateStructure)->Unit(benchmark::kMillisecond);

const fs::path& track_folder() {
    // The files are written on the first call and the path is kept for later ones. The folder is
    // emptied first so that files of an earlier, larger run do not stay behind.
    static const fs::path folder = [] {
        const fs::path made = fs::path(TARNWICK_BINARY_DIR) / "bench-history";
        fs::remove_all(made);
        fs::create_directories(made);
        const std::string gpx = bench::make_gpx(track_points);
        for (int i = 0; i < track_count; ++i)
            std::ofstream(made / fmt::format("track-{:05}.gpx", i), std::ios::binary) << gpx;
        return made;
    }();
    return folder;
}

void BM_TableFigures(benchmark::State& state) {
    const fs::path& folder = track_folder();
    std::int64_t pushes = 0;
    double seconds = 0;
    for (auto _ : state) {
        // A new App for each iteration starts without cached figures; a reused one would leave
        // nothing to collect the second time.
        auto shared = std::make_shared<app::App>();
        std::atomic<std::int64_t> pushed = 0;
        shared->window.push_state = [&pushed] { ++pushed; };
        std::vector<app::TrackToFigure> tracks;
        {
            app::ModelLock lock(shared->model_lock);
            shared->model.history.folder = folder;
            shared->model.history.index = history_index();
            // The list is gathered while the lock is held, after the folder and the index are set.
            // The lock ends with this block, before the figures are read.
            tracks = app::collect_tracks_missing_figures(shared->model.history.index.entries,
                                                         shared->model.table_figures.figures,
                                                         shared->model.history);
        }
        // This clock leaves out the building of the index, which the benchmark's own time
        // includes.
        const auto began = std::chrono::steady_clock::now();
        app::run_table_figures_thread(*shared, tracks);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        pushes += pushed;
        // Declared after shared, the lock is released before the App that holds its mutex can be
        // destroyed.
        app::ModelLock lock(shared->model_lock);
        if (shared->model.table_figures.figures.size() != static_cast<std::size_t>(track_count))
            state.SkipWithError("some figures were not read");
    }
    // Pushes are averaged per iteration here, while the rate below divides their total by the
    // seconds spent reading figures.
    state.counters["pushes"] =
        benchmark::Counter(static_cast<double>(pushes), benchmark::Counter::kAvgIterations);
    state.counters["pushes_per_s"] = static_cast<double>(pushes) / seconds;
}
BENCHMARK(BM_TableFigures)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
