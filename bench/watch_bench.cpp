// One pass of the loop that watches for the GPS when none is plugged in: the folder GPS's
// presence check, the USB listing stand-in and the model lock's decision. The target is 2 ms a
// pass; the loop runs every 1.5 seconds for as long as the program does.
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include "app/sync/gps_sync.hpp"
#include "device/folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick::app;

void watch_pass_without_gps(benchmark::State& state) {
    const fs::path folder =
        fs::temp_directory_path() / fmt::format("tarnwick-watch-bench-{}", ::getpid());
    auto app = std::make_shared<App>();
    app->connector = std::make_unique<tarnwick::device::FolderConnector>(
        std::vector<tarnwick::device::StorageFolder>{{"Internal Storage", folder / "GPS"}}, false);
    app->find_garmin_usb_device_id = [] { return std::optional<std::string>(); };
    {
        ModelLock lock(app->model_lock);
        app->model = build_app_model(SettingsStore{}, folder / "Roaming");
    }
    WatchState watch;
    for (auto _ : state) {
        watch_for_gps_once(app, watch);
        ModelLock lock(app->model_lock);
        benchmark::DoNotOptimize(app->model.link);
    }
    fs::remove_all(folder);
}
BENCHMARK(watch_pass_without_gps)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
