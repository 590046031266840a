// Reading a 50 MB GPX of 500 000 track points into a GpxDocument: the time, and the most memory
// taken while reading as a multiple of the file's size. Then, each as a whole process on the same
// file, gpx_read_once beside `xmllint --stream --noout` (time and peak memory), and gpsbabel
// timed once, when they are installed.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/bench_support.hpp"
#include "bench/smoke.hpp"
#include "core/gpx_read.hpp"

namespace {

using tarnwick::bench::make_gpx;
using tarnwick::bench::reset_peak;
using tarnwick::bench::status_bytes;

const std::string& bench_file() {
    static const std::string text = make_gpx(tarnwick::bench::full_or_smoke(500'000, 10'000));
    return text;
}

void read_gpx_document_50mb(benchmark::State& state) {
    const std::string& text = bench_file();
    double peak_share = 0;
    std::size_t points = 0;
    for (auto _ : state) {
        const std::size_t before = status_bytes("VmRSS:");
        reset_peak();
        auto document = tarnwick::core::read_gpx_document(text);
        if (!document) {
            state.SkipWithError("the file was not read");
            return;
        }
        points = document->tracks.at(0).points.size();
        peak_share = std::max(peak_share, static_cast<double>(status_bytes("VmHWM:") - before) /
                                              static_cast<double>(text.size()));
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["file_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["points"] = static_cast<double>(points);
    // The most memory taken while reading, beside the file itself, per byte of the file.
    state.counters["peak_per_file_byte"] = peak_share;
}

BENCHMARK(read_gpx_document_50mb)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(tarnwick::bench::min_seconds(3.0));

// The bench file written to the temporary folder, removed again at the end.
class BenchFileOnDisk {
  public:
    BenchFileOnDisk()
        : path_(std::filesystem::temp_directory_path() /
                fmt::format("gpx_bench_{}.gpx", getpid())) {
        std::ofstream out(path_, std::ios::binary);
        out << bench_file();
    }
    ~BenchFileOnDisk() { std::filesystem::remove(path_); }
    BenchFileOnDisk(const BenchFileOnDisk&) = delete;
    BenchFileOnDisk& operator=(const BenchFileOnDisk&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

struct ProcessRun {
    double seconds = 0;
    double peak_bytes = 0;
    int status = -1;
};

// The program run with its output thrown away: its wall time and its peak resident memory. GNU
// time measures the memory: a child of this process would inherit its large high-water mark.
ProcessRun run_process(const std::vector<std::string>& command) {
    const std::filesystem::path measured =
        std::filesystem::temp_directory_path() / fmt::format("gpx_bench_{}.peak", getpid());
    std::vector<std::string> arguments{"/usr/bin/time", "-f", "%M", "-o", measured.string()};
    arguments.insert(arguments.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ProcessRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        if (waitpid(child, &status, 0) == child)
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    double kilobytes = 0;
    std::ifstream(measured) >> kilobytes;
    run.peak_bytes = kilobytes * 1024;
    std::filesystem::remove(measured);
    return run;
}

// The best of five runs of each, taken in turns so that a change in the machine's load between
// them weighs on both alike: the least time, and the peak memory of that run.
std::pair<ProcessRun, ProcessRun> best_runs_in_turn(const std::vector<std::string>& first,
                                                    const std::vector<std::string>& second) {
    ProcessRun best_first;
    ProcessRun best_second;
    for (int i = 0; i < tarnwick::bench::full_or_smoke(5, 1); ++i) {
        const ProcessRun run_first = run_process(first);
        if (i == 0 || run_first.seconds < best_first.seconds) best_first = run_first;
        const ProcessRun run_second = run_process(second);
        if (i == 0 || run_second.seconds < best_second.seconds) best_second = run_second;
    }
    return {best_first, best_second};
}

void compare_with_xmllint(const BenchFileOnDisk& file) {
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0 ||
        !std::filesystem::exists("/usr/bin/time")) {
        std::printf("xmllint or GNU time is not installed: no comparison\n");
        return;
    }
    const double size = static_cast<double>(bench_file().size());
    const auto [ours, xmllint] =
        best_runs_in_turn({TARNWICK_BINARY_DIR "/bench/gpx_read_once", file.path().string()},
                          {"xmllint", "--stream", "--noout", file.path().string()});
    std::printf("gpx_read_once <%.1f MB>: %.3f s, peak %.2f x the file (exit %d)\n", size / 1e6,
                ours.seconds, ours.peak_bytes / size, ours.status);
    std::printf("xmllint --stream --noout <%.1f MB>: %.3f s, peak %.2f x the file (exit %d)\n",
                size / 1e6, xmllint.seconds, xmllint.peak_bytes / size, xmllint.status);
    std::printf("gpx_read_once / xmllint: %.2f x the time\n", ours.seconds / xmllint.seconds);
}

void time_gpsbabel(const BenchFileOnDisk& file) {
    if (std::system("command -v gpsbabel >/dev/null 2>&1") != 0) {
        std::printf("gpsbabel is not installed: no comparison\n");
        return;
    }
    const std::filesystem::path& path = file.path();
    const std::string command =
        fmt::format("gpsbabel -i gpx -f '{}' -o unicsv -F /dev/null", path.string());
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("gpsbabel -i gpx -f <%.1f MB> -o unicsv -F /dev/null: %.3f s (exit %d)\n",
                static_cast<double>(bench_file().size()) / 1e6, seconds, status);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const BenchFileOnDisk file;
    compare_with_xmllint(file);
    time_gpsbabel(file);
    return 0;
}
