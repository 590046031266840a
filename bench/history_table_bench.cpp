// The HISTORY tab's TABLE as a state push builds it under the model lock: the rows of 5 000 tracks
// whose figures are all cached, in table order, with nothing chosen and with every track chosen
// (each row's colour slot then comes from the view order); and the settings sheet's folder line
// over the same history, which adds up the sizes kept with it.
#include <set>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/panel/history_table.hpp"
#include "app/panel/panel_state.hpp"

namespace {

using namespace tarnwick;

constexpr int track_count = 5000;

// Newest first, one track every 97 minutes back from June 2026, every figure cached.
app::AppModel table_model() {
    app::AppModel model;
    const core::UtcTime newest = std::chrono::sys_days(std::chrono::year(2026) / 6 / 1);
    for (int i = 0; i < track_count; ++i) {
        core::HistoryEntry entry;
        entry.id = fmt::format("{}@47.{:03},8.000", i, i % 1000);
        entry.file = fmt::format("2026-05-01 {:04} Morning ride.gpx", i);
        entry.start = newest - std::chrono::minutes(97 * i);
        entry.end = entry.start + std::chrono::hours(2);
        entry.length_km = 12.5 + i % 40;
        entry.points = 600;
        core::TrackStats figures;
        figures.point_count = 600;
        figures.length_km = entry.length_km;
        figures.duration_seconds = 7200;
        figures.moving_seconds = 6100 + i % 500;
        figures.ascent_m = 300.5 + i % 70;
        figures.descent_m = 280.25 + i % 90;
        if (i % 3 == 0) figures.area_km2 = 1.25 + i % 7;
        figures.start_time = entry.start;
        figures.end_time = entry.end;
        model.table_figures.figures.emplace(entry.id, figures);
        model.history.file_bytes.emplace(entry.file, 48'000 + i);
        model.history.index.entries.push_back(std::move(entry));
    }
    model.settings.values["historyView"] = core::JsonValue("table");
    return model;
}

void BM_TableRows(benchmark::State& state) {
    app::AppModel model = table_model();
    std::set<std::string> chosen;
    if (state.range(0) != 0) {
        for (const core::HistoryEntry& entry : model.history.index.entries) {
            chosen.insert(entry.id);
            model.selection.insert(app::ItemKey::of_text(app::ItemList::HistoryTracks, entry.id));
        }
    }
    for (auto _ : state) {
        auto table = app::build_history_table_rows(model, chosen);
        benchmark::DoNotOptimize(table);
    }
    state.counters["tracks"] = track_count;
    state.counters["chosen"] = static_cast<double>(chosen.size());
}
BENCHMARK(BM_TableRows)->ArgName("all_chosen")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FolderContents(benchmark::State& state) {
    const app::AppModel model = table_model();
    for (auto _ : state) {
        auto text = app::history_folder_contents(model);
        benchmark::DoNotOptimize(text);
    }
    state.counters["tracks"] = track_count;
}
BENCHMARK(BM_FolderContents)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
