// The shell's file paths under load: range requests of the tiles scheme against plain pread of
// the same ranges on a 1 GB archive (the scheme should stay within 1.3 times) and against the
// open, size, read and close that each request needs at the least, a settings change written
// atomically and the text it writes alone, and 100 000 log lines from 8 threads.
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/shell/log.hpp"
#include "app/shell/settings.hpp"
#include "app/shell/tiles.hpp"
#include "bench/smoke.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick::app;

const std::uint64_t archive_bytes =
    tarnwick::bench::full_or_smoke<std::uint64_t>(1ull << 30, 4ull << 20);
const int ranges_a_round = tarnwick::bench::full_or_smoke(10'000, 100);

const fs::path& bench_folder() {
    static const fs::path folder = [] {
        const fs::path path =
            fs::temp_directory_path() / fmt::format("tarnwick-shell-bench-{}", ::getpid());
        fs::create_directories(path / "Maps");
        return path;
    }();
    return folder;
}

// Written with real bytes (not a sparse file), so that both readers copy from the page cache.
const fs::path& archive() {
    static const fs::path path = [] {
        const fs::path file = bench_folder() / "Maps/world.pmtiles";
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string block(1 << 20, '\0');
        std::mt19937_64 random(1);
        for (auto& c : block)
            c = static_cast<char>(random());
        for (std::uint64_t written = 0; written < archive_bytes; written += block.size()) {
            block[0] = static_cast<char>(written >> 20);
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                break;
        }
        ::close(fd);
        return file;
    }();
    return path;
}

// Small ranges as a PMTiles reader asks them: a directory or a tile, 100 bytes to 64 KiB.
const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges() {
    static const auto list = [] {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> made;
        std::mt19937_64 random(7);
        for (int i = 0; i < ranges_a_round; ++i) {
            const std::uint64_t length = 100 + random() % (64 * 1024);
            const std::uint64_t first = random() % (archive_bytes - length);
            made.emplace_back(first, first + length - 1);
        }
        return made;
    }();
    return list;
}

void BM_TilesSchemeRanges(benchmark::State& state) {
    archive();
    std::vector<std::string> headers;
    for (const auto& [first, last] : ranges())
        headers.push_back(fmt::format("bytes={}-{}", first, last));
    const fs::path maps = bench_folder() / "Maps";
    for (auto _ : state) {
        for (const auto& header : headers) {
            TilesResponse response = serve_maps_folder_file(maps, {"/world.pmtiles", header});
            benchmark::DoNotOptimize(response.body.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * ranges_a_round);
}

void BM_PlainPreadRanges(benchmark::State& state) {
    const int fd = ::open(archive().c_str(), O_RDONLY);
    for (auto _ : state) {
        for (const auto& [first, last] : ranges()) {
            std::string body(last - first + 1, '\0');
            benchmark::DoNotOptimize(
                ::pread(fd, body.data(), body.size(), static_cast<off_t>(first)));
            benchmark::DoNotOptimize(body.data());
        }
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations() * ranges_a_round);
}

// The floor the scheme cannot go below: it opens, sizes and closes the file for every request.
void BM_PlainOpenPreadCloseRanges(benchmark::State& state) {
    const fs::path& path = archive();
    for (auto _ : state) {
        for (const auto& [first, last] : ranges()) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat status {};
            ::fstat(fd, &status);
            std::string body(last - first + 1, '\0');
            benchmark::DoNotOptimize(
                ::pread(fd, body.data(), body.size(), static_cast<off_t>(first)));
            benchmark::DoNotOptimize(body.data());
            ::close(fd);
        }
    }
    state.SetItemsProcessed(state.iterations() * ranges_a_round);
}

SettingsStore bench_settings() {
    SettingsStore store{bench_folder() / "roaming/settings.json", {}, false};
    for (int i = 0; i < 40; ++i)
        store.values.emplace(fmt::format("key{}", i),
                             tarnwick::core::JsonValue(fmt::format("value {}", i)));
    return store;
}

void BM_SettingsChangeWithFlush(benchmark::State& state) {
    SettingsStore store = bench_settings();
    double width = 404;
    for (auto _ : state)
        store_setting_number_and_save(store, setting::panel_width, ++width);
}

// What a change costs before the disk: the file's text.
void BM_SettingsTextAlone(benchmark::State& state) {
    const SettingsStore store = bench_settings();
    for (auto _ : state)
        benchmark::DoNotOptimize(settings_file_text(store));
}

void BM_LogLinesFromEightThreads(benchmark::State& state) {
    set_log_path(bench_folder() / "local/Tarnwick.log");
    constexpr int threads = 8;
    constexpr int lines = 100'000;
    for (auto _ : state) {
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([t] {
                for (int i = 0; i < lines / threads; ++i)
                    write_log_line(fmt::format("reading the GPS (read {}) on writer {}", i, t));
            });
        }
        for (auto& writer : writers)
            writer.join();
    }
    state.SetItemsProcessed(state.iterations() * lines);
}

BENCHMARK(BM_TilesSchemeRanges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPreadRanges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainOpenPreadCloseRanges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsChangeWithFlush)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingsTextAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogLinesFromEightThreads)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(bench_folder(), ignored);
    return 0;
}
