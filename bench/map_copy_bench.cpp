// Sending a 2 GB map to a folder GPS through the whole send path (old map backed up and deleted
// first is not part of it: the GPS holds no map of that name), against `cp` of the same file on
// the same disk, alone and followed by `sync` of the copy, since the send path leaves the map on
// the disk, not in its cache. Each iteration runs the three copies in turn so that they see the
// same disk; the best time of each is compared.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/smoke.hpp"
#include "device/folder.hpp"
#include "device/gps_layout.hpp"
#include "device/gps_send.hpp"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using namespace tarnwick::device;
using Clock = std::chrono::steady_clock;

const std::uint64_t map_bytes =
    tarnwick::bench::full_or_smoke<std::uint64_t>(2ull << 30, 8ull << 20);

// A folder in the build tree with the map and a car GPS; removed with everything in it.
class Workspace {
  public:
    Workspace() {
        top_ = fs::path(TARNWICK_BINARY_DIR) / fmt::format("map-copy-bench-{}", ::getpid());
        fs::create_directories(gps() / "GPX");
        fs::create_directories(gps() / "Map");
        fs::create_directories(top_ / "cp");
        std::ofstream(gps() / "GPX/Route.gpx") << "<gpx/>";
        // Random bytes, so no file system can store or copy the map as holes.
        std::mt19937_64 random(2024);
        std::vector<std::uint64_t> block((8u << 20) / sizeof(std::uint64_t));
        for (auto& word : block)
            word = random();
        std::ofstream out(map(), std::ios::binary);
        for (std::uint64_t written = 0; written < map_bytes; written += block.size() * 8) {
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(block.size() * 8));
        }
    }
    ~Workspace() {
        std::error_code ignored;
        fs::remove_all(top_, ignored);
    }
    fs::path map() const { return top_ / "gmapsupp.img"; }
    fs::path gps() const { return top_ / "gps"; }
    fs::path copy() const { return top_ / "cp" / "gmapsupp.img"; }
    fs::path backups() const { return top_ / "Backups"; }

  private:
    fs::path top_;
};

bool run(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best time of each copy: the machine is shared, and the best run is the one least held up.
struct Best {
    double send = 1e300;
    double cp = 1e300;
    double cp_and_sync = 1e300;
    std::size_t most_progress_calls = 0;
};

void map_copy(benchmark::State& state) {
    const Workspace workspace;
    const FolderConnector connector({{"Internal Storage", workspace.gps()}}, true);
    Best best;
    int turn = 0;
    for (auto _ : state) {
        double send = 0;
        // Each copy goes first in turn, so none always finds the disk busiest.
        for (int step = 0; step < 3; ++step) {
            switch ((turn + step) % 3) {
                case 0: {
                    fs::remove(workspace.gps() / "Map/gmapsupp.img");
                    auto device = connector.open_gps();
                    auto gps = analyse_gps_storages(std::move(*device), workspace.backups());
                    if (!gps) {
                        state.SkipWithError(display_gps_error(gps.error()).c_str());
                        return;
                    }
                    std::size_t progress_calls = 0;
                    const auto start = Clock::now();
                    auto sent =
                        send_map_to_gps(*gps, workspace.map(), "gmapsupp.img", std::nullopt,
                                        [&](std::string_view, double) { ++progress_calls; });
                    send = seconds_since(start);
                    if (!sent || fs::file_size(workspace.gps() / "Map/gmapsupp.img") != map_bytes) {
                        state.SkipWithError("the map was not sent");
                        return;
                    }
                    best.send = std::min(best.send, send);
                    best.most_progress_calls = std::max(best.most_progress_calls, progress_calls);
                    break;
                }
                case 1: {
                    fs::remove(workspace.copy());
                    const auto start = Clock::now();
                    if (!run({"cp", workspace.map().string(), workspace.copy().string()})) {
                        state.SkipWithError("cp failed");
                        return;
                    }
                    best.cp = std::min(best.cp, seconds_since(start));
                    break;
                }
                case 2: {
                    fs::remove(workspace.copy());
                    const auto start = Clock::now();
                    if (!run({"cp", workspace.map().string(), workspace.copy().string()}) ||
                        !run({"sync", workspace.copy().string()})) {
                        state.SkipWithError("cp and sync failed");
                        return;
                    }
                    best.cp_and_sync = std::min(best.cp_and_sync, seconds_since(start));
                    break;
                }
            }
        }
        ++turn;
        state.SetIterationTime(send);
    }
    const auto megabytes_per_second = [](double seconds) {
        return static_cast<double>(map_bytes) / seconds / 1e6;
    };
    state.SetBytesProcessed(static_cast<std::int64_t>(map_bytes) * state.iterations());
    state.counters["send_MB/s"] = megabytes_per_second(best.send);
    state.counters["cp_MB/s"] = megabytes_per_second(best.cp);
    state.counters["cp+sync_MB/s"] = megabytes_per_second(best.cp_and_sync);
    state.counters["send/cp"] = best.cp / best.send;
    state.counters["send/cp+sync"] = best.cp_and_sync / best.send;
    state.counters["progress_calls"] = static_cast<double>(best.most_progress_calls);
    std::printf(
        "map copy, best of %lld: send path %.0f MB/s; cp %.0f MB/s (send/cp %.2f); cp + sync %.0f "
        "MB/s (send/(cp + sync) %.2f); at most %zu progress calls a send\n",
        static_cast<long long>(state.iterations()), megabytes_per_second(best.send),
        megabytes_per_second(best.cp), best.cp / best.send, megabytes_per_second(best.cp_and_sync),
        best.cp_and_sync / best.send, best.most_progress_calls);
}
BENCHMARK(map_copy)
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(tarnwick::bench::iterations(5));

}  // namespace

BENCHMARK_MAIN();
