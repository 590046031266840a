// The history's track changes on a 100 000-point track, through the model as the page's commands
// reach them: a trim opened and saved as a new history track (under 300 ms), and one point moved
// in EDIT POINTS (under 5 ms).
#include <chrono>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "app/changes/change_session.hpp"
#include "app/changes/point_edit_session.hpp"
#include "bench/bench_support.hpp"
#include "bench/smoke.hpp"
#include "core/history_store.hpp"

namespace {

using namespace tarnwick;

// A model whose history holds the one long track, chosen.
struct LongTrackModel {
    bench::ScratchFolder folder{"changes-bench"};
    app::AppModel model;
    std::string id;

    LongTrackModel() {
        model.history = core::HistoryStore{folder.path() / "Tracks", {}, true};
        const core::GpxFileFromSource files[] = {
            {bench::make_gpx(bench::full_or_smoke(100'000, 5'000)), "bench.gpx"}};
        id = core::add_gpx_texts_to_history(model.history, files, std::chrono::system_clock::now())
                 .added.at(0)
                 .id;
        model.selection = {app::ItemKey::of_text(app::ItemList::HistoryTracks, id)};
    }

    // Everything but the long track leaves the history again.
    void drop_made_tracks() {
        std::erase_if(model.history.index.entries, [&](const core::HistoryEntry& entry) {
            if (entry.id == id) return false;
            std::filesystem::remove(model.history.folder / entry.file);
            return true;
        });
        model.selection = {app::ItemKey::of_text(app::ItemList::HistoryTracks, id)};
    }
};

void trim_and_save_100k_points(benchmark::State& state) {
    LongTrackModel track;
    const app::ChangeClock clock;
    double open_ms = 0;
    for (auto _ : state) {
        const auto before = std::chrono::steady_clock::now();
        app::start_track_change(track.model, app::ChangeKind::trim, clock);
        open_ms +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
                .count();
        app::step_change_handle(track.model, "start", 1000);
        app::step_change_handle(track.model, "end", -1000);
        app::save_track_change(track.model, clock);
        if (track.model.change || track.model.history.index.entries.size() != 2)
            state.SkipWithError("the trim was not saved");
        state.PauseTiming();
        track.drop_made_tracks();
        state.ResumeTiming();
    }
    // Of the time above, what opening the session took; the rest is the save.
    state.counters["open_ms"] = open_ms / static_cast<double>(state.iterations());
}
BENCHMARK(trim_and_save_100k_points)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench::min_seconds(2.0));

void move_one_point_of_100k(benchmark::State& state) {
    LongTrackModel track;
    app::start_point_edit(track.model);
    if (!track.model.point_edit) state.SkipWithError("no point edit opened");
    std::size_t moves = 0;
    for (auto _ : state) {
        const std::size_t at = moves * 7919 % 99'000;
        const double shift = moves % 2 == 0 ? 1e-4 : -1e-4;
        app::move_edit_point(track.model, at, 47.0 + at * 1e-6 + shift, 8.0 + at * 1e-6);
        ++moves;
    }
    if (track.model.point_edit->editor.undo_steps.size() != moves)
        state.SkipWithError("a move was refused");
}
BENCHMARK(move_one_point_of_100k)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(bench::iterations(2000));

}  // namespace

BENCHMARK_MAIN();
