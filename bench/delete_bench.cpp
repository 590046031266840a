// Deleting 500 file items from a folder GPS with a backup of each file first: 500 files of one
// route each deleted whole, and 500 routes cut out of 10 files of 100 routes each (half of every
// file goes). The plan is made under the model lock, the job runs without it; the plan alone is
// timed as well.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include "app/gps_jobs/delete_items.hpp"
#include "app/model/app.hpp"
#include "bench/shown_gps.hpp"
#include "bench/smoke.hpp"
#include "device/folder.hpp"

namespace {
namespace fs = std::filesystem;
using namespace tarnwick;

// The second benchmark takes a tenth of this from each of its ten files, so keep it a multiple of
// 10 and at most 1000: 500 gives 50 routes a file, the smoke run's 20 gives 2.
const int items_deleted = bench::full_or_smoke(500, 20);

// Routes carry their running number in the name and the longitude, so no two files of a run share
// a route: route 205 lies at 7.205 east, its 50 points going north from 45.000 to 45.049.
std::string gpx_of_routes(int first, int count) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<gpx version=\"1.1\" creator=\"bench\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n";
    for (int n = first; n < first + count; ++n) {
        text += fmt::format(" <rte><name>Route {}</name>", n);
        for (int p = 0; p < 50; ++p) {
            text +=
                fmt::format("<rtept lat=\"{:.6f}\" lon=\"{:.6f}\"/>", 45 + p * 1e-3, 7 + n * 1e-3);
        }
        text += "</rte>\n";
    }
    return text + "</gpx>\n";
}

// Holds the folder on disk and the app whose model describes it; the two must agree. `make` has to
// come before `plan` or `run`, and again before each further `run`, since a run deletes what
// `make` laid out.
class DeleteBench {
  public:
    // The connector is given a folder that exists only once `make` has run. The roaming folder
    // lies under the same top folder, so one removal clears what was written to either.
    DeleteBench() {
        top_ = fs::temp_directory_path() / fmt::format("tarnwick-delete-bench-{}", ::getpid());
        app_->roaming_folder = top_ / "Roaming";
        app_->connector = std::make_unique<device::FolderConnector>(
            std::vector<device::StorageFolder>{{"Internal Storage", top_ / "GPS"}}, true);
    }
    ~DeleteBench() { fs::remove_all(top_); }

    // `files` files of `routes_per_file` routes; of each file the first `chosen` routes go.
    void make(int files, int routes_per_file, int chosen) {
        // Starts from nothing, so that neither the remains of the last run nor files written
        // beside them carry over.
        fs::remove_all(top_);
        fs::create_directories(top_ / "GPS" / "GPX");
        fill_model(files, routes_per_file, chosen);
        // Has to follow `fill_model`, which replaces the whole model. A text that is not empty is
        // the reason `run` gives for skipping.
        not_shown_ = bench::show_the_connected_gps(*app_);
    }

    void fill_model(int files, int routes_per_file, int chosen) {
        app::ModelLock lock(app_->model_lock);
        app::AppModel& model = app_->model;
        model = app::AppModel{};
        model.link = app::link::Connected{"Folder GPS", 0};
        keys_.clear();
        for (int f = 0; f < files; ++f) {
            const std::string name = fmt::format("File {}.gpx", f);
            // The first number continues over the files, so the names in the text match the items
            // made below: file 2 of 100 routes each starts at Route 200.
            const std::string text = gpx_of_routes(f * routes_per_file, routes_per_file);
            std::ofstream(top_ / "GPS" / "GPX" / name, std::ios::binary) << text;
            const device::GpsFileEntry entry{"Internal Storage:GPX\\" + name, "Internal Storage",
                                             name, text.size(), false};
            // The model keeps the same bytes as were just written to disk, as if the file had been
            // read from the GPS; the plan cuts its routes out of these.
            model.gps_files_read.push_back(
                {entry, device::FileBytes(text.begin(), text.end()), "bench"});
            for (int r = 0; r < routes_per_file; ++r) {
                app::GpsFileItem item;
                // The key joins the file's id and the route's place in that file, counted from 0,
                // while the name uses the running number. With 100 routes a file, place 5 of file
                // 2 has a key ending in "-rte-5" and the name Route 205.
                item.key = fmt::format("{}-rte-{}", entry.id, r);
                item.file = entry;
                item.name = fmt::format("Route {}", f * routes_per_file + r);
                item.position = static_cast<std::uint64_t>(r);
                item.items_in_file = static_cast<std::uint64_t>(routes_per_file);
                model.gps_files.push_back(item);
                if (r < chosen) keys_.push_back(item.key);
            }
        }
    }

    // Under the model lock, as the command makes it.
    std::shared_ptr<const app::DeletePlan> plan() {
        app::ModelLock lock(app_->model_lock);
        // Clears any busy mark, so that plans made one after another on the same model all start
        // alike.
        app_->model.busy.reset();
        return app::plan_delete_items(app_->model, keys_);
    }

    void run(benchmark::State& state) {
        if (!not_shown_.empty()) {
            state.SkipWithError(not_shown_.c_str());
            return;
        }
        // The local name hides the method, hence `this->`. The method lets go of the model lock on
        // return, so the deletion below runs without it.
        const std::shared_ptr<const app::DeletePlan> plan = this->plan();
        if (!plan) {
            state.SkipWithError("no plan");
            return;
        }
        const app::DeleteOutcome outcome = app::delete_files_on_gps(*app_, *plan);
        if (std::holds_alternative<app::GpsJobFailed>(outcome)) {
            state.SkipWithError(std::get<app::GpsJobFailed>(outcome).text.c_str());
        }
    }

  private:
    fs::path top_;
    std::shared_ptr<app::App> app_ = std::make_shared<app::App>();
    std::vector<std::string> keys_;
    std::string not_shown_;
};

void BM_DeleteWholeFiles(benchmark::State& state) {
    DeleteBench bench;
    for (auto _ : state) {
        state.PauseTiming();
        // One route a file, and that one chosen, leaves nothing to keep, so the whole file goes.
        // Generating the files is kept out of the timing.
        bench.make(items_deleted, 1, 1);
        state.ResumeTiming();
        bench.run(state);
    }
    state.counters["items"] = items_deleted;
}
BENCHMARK(BM_DeleteWholeFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeleteRoutesInsideFiles(benchmark::State& state) {
    DeleteBench bench;
    for (auto _ : state) {
        state.PauseTiming();
        bench.make(10, 100, items_deleted / 10);
        state.ResumeTiming();
        bench.run(state);
    }
    state.counters["items"] = items_deleted;
}
BENCHMARK(BM_DeleteRoutesInsideFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The part of it that holds the model lock: cutting 500 routes out of the files as last read.
void BM_PlanDeletingRoutesInsideFiles(benchmark::State& state) {
    DeleteBench bench;
    // Laid out once, because the loop only plans and deletes nothing from the folder.
    bench.make(10, 100, items_deleted / 10);
    for (auto _ : state) {
        if (!bench.plan()) state.SkipWithError("no plan");
    }
    state.counters["items"] = items_deleted;
}
BENCHMARK(BM_PlanDeletingRoutesInsideFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
