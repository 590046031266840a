// Reading a 50 MB GPX of 500 000 track points into a GpxDocument: the time, and the most memory
// taken while reading as a multiple of the file's size. gpsbabel reading the same file is timed
// once beside it when it is installed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include "bench/bench_support.hpp"
#include "core/gpx_read.hpp"

namespace {

using tarnwick::bench::make_gpx;
using tarnwick::bench::reset_peak;
using tarnwick::bench::status_bytes;

const std::string& bench_file() {
    static const std::string text = make_gpx(500'000);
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

BENCHMARK(read_gpx_document_50mb)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void time_gpsbabel() {
    if (std::system("command -v gpsbabel >/dev/null 2>&1") != 0) {
        std::printf("gpsbabel is not installed: no comparison\n");
        return;
    }
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / fmt::format("gpx_bench_{}.gpx", getpid());
    {
        std::ofstream out(path, std::ios::binary);
        out << bench_file();
    }
    const std::string command =
        fmt::format("gpsbabel -i gpx -f '{}' -o unicsv -F /dev/null", path.string());
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::remove(path);
    std::printf("gpsbabel -i gpx -f <%.1f MB> -o unicsv -F /dev/null: %.3f s (exit %d)\n",
                static_cast<double>(bench_file().size()) / 1e6, seconds, status);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    time_gpsbabel();
    return 0;
}
