// The commands the page sends on every pointer move while a track is changed, through the command
// table as the page invokes them (decoding, the model lock, the change, the state built and sent):
// `change_move` with a trim handle dragged, and `points_move` on a 100 000-point track, each under
// 5 ms.
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/commands/command_table.hpp"
#include "app/model/app.hpp"
#include "app/panel/state_push.hpp"
#include "bench/bench_support.hpp"
#include "bench/smoke.hpp"
#include "core/history_store.hpp"
#include "platform/fake_window.hpp"

namespace {

using namespace tarnwick;

// The page's end of the state: every state is built and written as text, then dropped.
class DroppingWindow final : public app::StateWindow {
  public:
    std::expected<void, std::string> emit(std::string_view, std::string_view json) override {
        benchmark::DoNotOptimize(json.data());
        return {};
    }
};

// A live App whose history holds one track of 100 000 points, chosen, with the commands reached
// through the fake window.
struct LongTrackApp {
    bench::ScratchFolder folder{"change-commands-bench"};
    std::shared_ptr<app::App> shared = std::make_shared<app::App>();
    app::CommandTable table = app::make_command_table();
    std::shared_ptr<platform::FakeWindow> window;

    LongTrackApp() {
        shared->model = app::build_app_model(app::SettingsStore{}, folder.path());
        shared->model.history = core::HistoryStore{folder.path() / "Tracks", {}, true};
        const core::GpxFileFromSource files[] = {
            {bench::make_gpx(bench::full_or_smoke(100'000, 5'000)), "bench.gpx"}};
        const std::string id = core::add_gpx_texts_to_history(shared->model.history, files,
                                                              std::chrono::system_clock::now())
                                   .added.at(0)
                                   .id;
        shared->model.selection = {app::ItemKey::of_text(app::ItemList::HistoryTracks, id)};
        app::connect_views_to_window(shared, std::make_shared<DroppingWindow>());
        platform::WindowConfig config;
        config.invoke = [this](const std::shared_ptr<platform::AppHandle>& handle,
                               platform::Invocation invocation) {
            return app::invoke_command(table, shared, handle, std::move(invocation));
        };
        window = platform::FakeWindow::make(std::move(config));
        window->start();
    }

    bool invoke(std::string command, std::string args = "{}") {
        const auto outcome = window->invoke(std::move(command), std::move(args))->wait();
        return outcome && outcome->answered;
    }
};

void change_move(benchmark::State& state) {
    LongTrackApp track;
    if (!track.invoke("change_start", R"({"kind":"trim"})"))
        state.SkipWithError("no change opened");
    std::size_t moves = 0;
    for (auto _ : state) {
        const std::size_t at = moves * 7919 % 99'000;
        if (!track.invoke("change_move", fmt::format(R"({{"which":"end","lat":{},"lon":{}}})",
                                                     47.0 + at * 1e-6, 8.0 + at * 1e-6)))
            state.SkipWithError("change_move was refused");
        ++moves;
    }
}
BENCHMARK(change_move)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(500));

void points_move(benchmark::State& state) {
    LongTrackApp track;
    if (!track.invoke("points_start")) state.SkipWithError("no point edit opened");
    std::size_t moves = 0;
    for (auto _ : state) {
        const std::size_t at = moves * 7919 % 99'000;
        const double shift = moves % 2 == 0 ? 1e-4 : -1e-4;
        if (!track.invoke("points_move", fmt::format(R"({{"index":{},"lat":{},"lon":{}}})", at,
                                                     47.0 + at * 1e-6 + shift, 8.0 + at * 1e-6)))
            state.SkipWithError("points_move was refused");
        ++moves;
    }
}
BENCHMARK(points_move)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(500));

}  // namespace

BENCHMARK_MAIN();
