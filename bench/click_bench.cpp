// A click on a history row through the command table as the page invokes it, on the large model of
// the views' benchmarks: decoding, the model lock, the choice changed, the lock let go, and the
// state built and written as the text the window gets.
//
// Target: `click` under 10 ms end to end, with HISTORY in BY DATE as a first start shows it.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/commands/command_table.hpp"
#include "app/model/app.hpp"
#include "app/panel/state_push.hpp"
#include "bench/large_model.hpp"
#include "bench/smoke.hpp"
#include "platform/fake_window.hpp"

namespace {

using namespace tarnwick;

constexpr double target_ms = 10;

// The page's end of the state: every state is built and written as text, then dropped.
class StateTextSink final : public app::StateWindow {
  public:
    std::expected<void, std::string> emit(std::string_view, std::string_view json) override {
        benchmark::DoNotOptimize(json.data());
        ++states;
        return {};
    }
    std::size_t states = 0;
};

void click_history_row(benchmark::State& state) {
    const std::shared_ptr<app::App>& shared = bench::large_app();
    {
        app::ModelLock lock(shared->model_lock);
        shared->model.settings.values["historyView"] = core::JsonValue("byDate");
        shared->model.selection.clear();
    }
    auto sink = std::make_shared<StateTextSink>();
    app::connect_views_to_window(shared, sink);
    const app::CommandTable table = app::make_command_table();
    platform::WindowConfig config;
    config.invoke = [&](const std::shared_ptr<platform::AppHandle>& handle,
                        platform::Invocation invocation) {
        return app::invoke_command(table, shared, handle, std::move(invocation));
    };
    const auto window = platform::FakeWindow::make(std::move(config));
    window->start();

    // Rows of the newest month, which BY DATE shows open; each click chooses another one.
    std::size_t clicks = 0;
    for (auto _ : state) {
        const std::string args = fmt::format(
            R"({{"kind":"history","id":"track-{:05}","extend":false,"range":false}})", clicks % 7);
        const auto outcome = window->invoke("click", args)->outcome();
        if (!outcome || !outcome->answered) state.SkipWithError("click was refused");
        ++clicks;
    }
    if (sink->states != clicks) state.SkipWithError("a click pushed no state");
    state.counters["target_ms"] = target_ms;
}
BENCHMARK(click_history_row)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::iterations(300))
    ->Repetitions(bench::full_or_smoke(5, 1));

}  // namespace

BENCHMARK_MAIN();
