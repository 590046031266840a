// Sending 100 routes made from lines of 2 000 points to a GPS that limits the points of a route:
// the planning under the model lock (target: under 100 ms), and the job writing the planned files
// to the folder GPS, timed per file.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include "app/gps_jobs/send_job.hpp"
#include "app/gps_jobs/send_plan.hpp"
#include "app/outbox/outbox.hpp"
#include "app/sync/gps_sync.hpp"
#include "bench/shown_gps.hpp"
#include "bench/smoke.hpp"
#include "core/route_builder.hpp"
#include "device/folder.hpp"

namespace {
namespace fs = std::filesystem;
using namespace tarnwick;

// A smoke run cuts only the number of routes, to 5; each line keeps its 2 000 points, so the work
// per route stays the same.
const int route_count = tarnwick::bench::full_or_smoke(100, 5);
constexpr int line_points = 2000;

// The link and device class go in first, because `gps_route_settings` is handed this half-built
// model for each route below.
app::AppModel make_model() {
    app::AppModel model;
    model.link = app::link::Connected{"Bench GPS", std::nullopt};
    model.device_class = app::DeviceClass::ListsFiles;
    for (int r = 0; r < route_count; ++r) {
        // Each route lies 0.01 degrees north of the one before. The longitude also steps sideways
        // every 40 points and falls back after seven steps: at point 80 the step adds 0.004
        // degrees, at point 280 nothing.
        core::GpxTrack track{fmt::format("Day {}", r + 1), {}};
        for (int i = 0; i < line_points; ++i) {
            // A wavy line of about 200 km.
            track.points.push_back({std::nullopt, 45.0 + 0.0009 * i + 0.01 * r,
                                    7.0 + 0.0004 * i + 0.002 * ((i / 40) % 7), std::nullopt});
        }
        app::OutboxRoute route;
        route.origin = track.name;
        route.name = track.name;
        route.gps_route =
            *core::build_route_from_line(track, track.name, {}, app::gps_route_settings(model), {});
        // The points are copied out here because the track itself is moved into `made_from` next
        // and is not to be read after that.
        for (const core::GpxTrackPoint& point : track.points)
            route.line.push_back({point.lat, point.lon});
        route.made_from = app::FromLine{std::move(track), {}};
        // Incrementing first leaves `next_item_id` at the last id given, so no two routes share
        // one.
        route.id = ++model.next_item_id;
        route.ticked = true;
        model.outbox_routes.push_back(std::move(route));
    }
    return model;
}

// The mutex is local and never contended, so the time is that of the planning itself. All
// iterations plan the same model.
void BM_PlanSendUnderTheLock(benchmark::State& state) {
    app::AppModel model = make_model();
    std::mutex model_lock;
    std::size_t files = 0;
    for (auto _ : state) {
        std::lock_guard lock(model_lock);
        auto plan = app::plan_send(model);
        // A failed plan shows as 0 in the `files` counter instead of stopping the benchmark.
        files = plan ? plan->files.size() : 0;
        benchmark::DoNotOptimize(plan);
        // Clears the busy mark, so that each iteration starts from a model with no job under way.
        model.busy.reset();
    }
    state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_PlanSendUnderTheLock)->Unit(benchmark::kMillisecond);

void BM_SendJobToTheFolderGps(benchmark::State& state) {
    const fs::path top =
        fs::temp_directory_path() / fmt::format("tarnwick-send-bench-{}", ::getpid());
    fs::create_directories(top / "GPS" / "GPX");
    auto app = std::make_shared<app::App>();
    app->roaming_folder = top / "Roaming";
    app->connector = std::make_unique<device::FolderConnector>(
        std::vector<device::StorageFolder>{{"Internal Storage", top / "GPS"}}, true);
    // The lambda's end releases the model lock, which `show_the_connected_gps` below takes again.
    auto plan = [&] {
        app::ModelLock lock(app->model_lock);
        app->model = make_model();
        return app::plan_send(app->model);
    }();
    if (!plan) {
        state.SkipWithError("nothing was planned");
        return;
    }
    // Has to follow the planning: assigning `make_model()` replaces the whole model and would wipe
    // the shown GPS recorded here.
    if (const std::string not_shown = bench::show_the_connected_gps(*app); !not_shown.empty()) {
        state.SkipWithError(not_shown.c_str());
        return;
    }
    for (auto _ : state) {
        // Emptying the folder is kept out of the timing, and every iteration writes the same plan
        // to an empty GPX folder.
        state.PauseTiming();
        fs::remove_all(top / "GPS" / "GPX");
        fs::create_directories(top / "GPS" / "GPX");
        state.ResumeTiming();
        auto outcome = app::write_outbox_to_gps("Sending", *plan, *app);
        if (std::holds_alternative<app::GpsJobFailed>(outcome)) {
            state.SkipWithError(std::get<app::GpsJobFailed>(outcome).text.c_str());
            break;
        }
    }
    // The inverted rate gives seconds per file: 100 files in each of 10 iterations over 2 s are
    // 500 a second, shown as 2 ms.
    state.counters["per file"] = benchmark::Counter(
        static_cast<double>(plan->files.size()) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // With an error code, a failed removal does not throw.
    std::error_code ignored;
    fs::remove_all(top, ignored);
}
BENCHMARK(BM_SendJobToTheFolderGps)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
