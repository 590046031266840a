// The state a push builds under the model lock, on one large model: a history of 5 000 tracks of
// 600 points in 40 groups, 2 000 files on a connected GPS, a 40-stop trip open on PLAN and 50
// routes to send. Also the notice timer armed by a burst of commands.
//
// Targets: `build_state` under 5 ms with HISTORY in BY DATE (the newest year and month open, as
// a first start shows them), under 25 ms in LIST with every row, also with all 5 000 tracks
// chosen; the notice timer keeps at most one thread waiting however many commands arm it.
//
// With 20 000 tracks, all chosen (SELECT ALL): the push in BY DATE and in LIST, each built and
// written as the window gets it when the page already holds the rows (the text's size is
// reported), under 100 ms so that a click after it is answered in time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/model/app.hpp"
#include "app/model/model.hpp"
#include "app/panel/notice_timer.hpp"
#include "app/panel/state_push.hpp"
#include "bench/large_model.hpp"
#include "bench/smoke.hpp"

namespace {

using namespace tarnwick;
using bench::big_app;
using bench::large_app;

[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "state_bench: %s\n", why.c_str());
    std::exit(1);
}

void set_view(app::App& app, const char* view, bool all_chosen) {
    app::ModelLock lock(app.model_lock);
    app::AppModel& model = app.model;
    model.settings.values["historyView"] = core::JsonValue(view);
    model.selection.clear();
    if (all_chosen) {
        for (const core::HistoryEntry& entry : model.history.index.entries)
            model.selection.insert(app::ItemKey::of_text(app::ItemList::HistoryTracks, entry.id));
    }
}

void measure_build_state(benchmark::State& state, const char* view, bool all_chosen) {
    app::App& app = *large_app();
    set_view(app, view, all_chosen);
    std::size_t bytes = 0;
    for (auto _ : state) {
        core::JsonValue built = app::build_numbered_state(app).state;
        benchmark::DoNotOptimize(built);
        state.PauseTiming();
        if (bytes == 0) bytes = app::state_json_text(built).size();
        state.ResumeTiming();
    }
    state.counters["state_bytes"] = static_cast<double>(bytes);
}

void build_state_by_date(benchmark::State& state) {
    measure_build_state(state, "byDate", false);
}
BENCHMARK(build_state_by_date)->Unit(benchmark::kMillisecond);

void build_state_list(benchmark::State& state) {
    measure_build_state(state, "list", false);
}
BENCHMARK(build_state_list)->Unit(benchmark::kMillisecond);

void build_state_list_all_chosen(benchmark::State& state) {
    measure_build_state(state, "list", true);
}
BENCHMARK(build_state_list_all_chosen)->Unit(benchmark::kMillisecond);

// Writing the largest of them as the text the window gets.
void state_text_list_all_chosen(benchmark::State& state) {
    app::App& app = *large_app();
    set_view(app, "list", true);
    const core::JsonValue built = app::build_numbered_state(app).state;
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = app::state_json_text(built);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["state_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(state_text_list_all_chosen)->Unit(benchmark::kMillisecond);

// A push on 20 000 chosen tracks: built, and written as the page gets it once it holds the rows
// (the pusher's state before had the same rows).
void push_on_20000_all_chosen(benchmark::State& state, const char* view) {
    app::App& app = *big_app();
    set_view(app, view, true);
    app::RowsSent rows;
    const std::size_t whole =
        app::state_json_text(app::build_numbered_state(app).state, &rows).size();
    std::size_t bytes = 0;
    for (auto _ : state) {
        core::JsonValue built = app::build_numbered_state(app).state;
        app::RowsSent again{{rows.sent}, {}};
        std::string text = app::state_json_text(built, &again);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["state_bytes"] = static_cast<double>(bytes);
    state.counters["state_bytes_first"] = static_cast<double>(whole);
}

void push_20000_all_chosen_by_date(benchmark::State& state) {
    push_on_20000_all_chosen(state, "byDate");
}
BENCHMARK(push_20000_all_chosen_by_date)->Unit(benchmark::kMillisecond);

void push_20000_all_chosen_list(benchmark::State& state) {
    push_on_20000_all_chosen(state, "list");
}
BENCHMARK(push_20000_all_chosen_list)->Unit(benchmark::kMillisecond);

// A clock that stands still while the burst runs and counts the threads sleeping on it.
class CountingClock final : public app::Clock {
  public:
    TimePoint now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void sleep_for(std::chrono::milliseconds duration) override {
        sleep_until(now() + duration, {});
    }
    void sleep_until(TimePoint deadline, std::stop_token wake) override {
        std::unique_lock lock(mutex_);
        ++sleeping_;
        most_sleeping_ = std::max(most_sleeping_, sleeping_);
        changed_.wait(lock, wake, [&] { return now_ >= deadline; });
        --sleeping_;
    }
    void advance(std::chrono::seconds by) {
        std::lock_guard lock(mutex_);
        now_ += by;
        changed_.notify_all();
    }
    int sleeping() const {
        std::lock_guard lock(mutex_);
        return sleeping_;
    }
    int most_sleeping() const {
        std::lock_guard lock(mutex_);
        return most_sleeping_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    TimePoint now_{};
    int sleeping_ = 0;
    int most_sleeping_ = 0;
};

// Every command re-arms the timer; one in a hundred also shows a new notice, as a burst of
// dragging and typing does.
void notice_timer_burst(benchmark::State& state) {
    auto clock = std::make_shared<CountingClock>();
    auto app = std::make_shared<app::App>();
    app->clock = clock;
    std::atomic<int> threads_started = 0;
    app->start_detached = [&threads_started](std::function<void()> body) {
        ++threads_started;
        std::thread(std::move(body)).detach();
    };
    auto timer = std::make_shared<app::NoticeTimer>();
    std::int64_t commands = 0;
    for (auto _ : state) {
        if (commands % 100 == 0) {
            app::ModelLock lock(app->model_lock);
            app::set_notice(app->model, fmt::format("Sent {}", commands), false);
        }
        app::schedule_notice_dismissal(app, timer);
        ++commands;
    }
    // The timer's thread may not have reached its sleep yet.
    for (int tries = 0; clock->sleeping() == 0 && tries < 5000; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.counters["commands"] = static_cast<double>(commands);
    state.counters["threads_started"] = threads_started.load();
    state.counters["most_waiting"] = clock->most_sleeping();
    // Let the one timer run out and end before the app goes.
    for (int tries = 0; timer->waiting() && tries < 1000; ++tries) {
        clock->advance(app::notice_time_with_path);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (timer->waiting()) give_up("the notice timer did not end");
    if (!app->threads.wait_until_settled(std::chrono::seconds(5)))
        give_up("the notice timer's thread did not end");
}
BENCHMARK(notice_timer_burst)->Iterations(bench::iterations(10'000))->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
