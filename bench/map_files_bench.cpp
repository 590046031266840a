// Packing a map bundle of 200 tiles and about 1 GB into one IMG container, against `cat` of the
// same files into one followed by `sync` of it (the packer flushes its file to the disk too); and
// unpacking a 1 GB deflated map from a zip, against `unzip -p` into a file on the same disk, with
// the memory the unpacking takes. Each iteration runs both ways in turn; the best and the median
// times compare.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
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

#include "bench/bench_support.hpp"
#include "bench/smoke.hpp"
#include "core/img_build.hpp"
#include "core/map_zip.hpp"

// POSIX leaves it to the program to declare this variable; run_shell hands it to the child so that
// the shell finds its tools through the same PATH.
extern char** environ;

namespace {
namespace fs = std::filesystem;
using namespace tarnwick::core;
using Clock = std::chrono::steady_clock;

const int tiles = tarnwick::bench::full_or_smoke(200, 2);
// Per tile: about 5 MB in five subfiles.
constexpr std::array<std::pair<std::string_view, std::size_t>, 5> tile_files = {
    {{"TRE", 200'000}, {"RGN", 3'000'000}, {"LBL", 800'000}, {"NET", 500'000}, {"NOD", 700'000}}};
// A lower bound for the size of the image: unpack_zip writes whole rounds of noise and zeros until
// it is reached.
const std::uint64_t unpacked_bytes =
    tarnwick::bench::full_or_smoke<std::uint64_t>(1ull << 30, 8ull << 20);

// Runs the command through sh and waits for it to end. The result is true only for a normal exit
// with status 0, so a failed spawn, a failed wait, a signal and a non-zero status all come back as
// false.
bool run_shell(const std::string& command) {
    // The argument list of posix_spawnp takes pointers to non-const char, so the command and the
    // two short words are held in writable arrays. They must outlive the call.
    std::string copy = command;
    char shell[] = "sh";
    char flag[] = "-c";
    char* argv[] = {shell, flag, copy.data(), nullptr};
    pid_t child = 0;
    if (::posix_spawnp(&child, "sh", nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Random bytes, so that nothing stores or copies them as holes.
std::vector<char> random_bytes(std::size_t size, std::uint64_t seed) {
    // A fixed seed gives the same bytes in every run, which keeps the timings comparable.
    std::mt19937_64 random(seed);
    std::vector<char> bytes(size);
    // Fills whole 8-byte words only, so up to 7 bytes at the end would stay zero. The sizes asked
    // for here are multiples of 8, such as 200,000 = 25,000 words.
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t word = random();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    return bytes;
}

// Takes its own copy, since it sorts. It needs at least one time; with an even count it averages
// the middle two, so 1, 2, 4, 9 gives 3.
double median(std::vector<double> times) {
    std::ranges::sort(times);
    const std::size_t middle = times.size() / 2;
    return times.size() % 2 != 0 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
}

// Owns one folder under the build folder for the length of a benchmark and deletes it at the end,
// also on the early returns after an error. The process id in its name keeps two runs at the same
// time apart.
class Workspace {
  public:
    Workspace() {
        top_ = fs::path(TARNWICK_BINARY_DIR) / fmt::format("map-files-bench-{}", ::getpid());
        fs::create_directories(top_ / "temp");
    }
    ~Workspace() {
        // The error code overload is used because a destructor must not let an exception out; a
        // folder that can't be removed is left behind.
        std::error_code ignored;
        fs::remove_all(top_, ignored);
    }
    const fs::path& top() const { return top_; }
    // Keeps the system's settings except for the temporary folder, which is moved into the
    // workspace so that the scratch files lie beside the files that cat and unzip write.
    MapScratchPlace place() const {
        auto place = system_map_scratch_place();
        place.temp_folder = top_ / "temp";
        return place;
    }

  private:
    fs::path top_;
};

// Ignores what is reported and only counts, so that listening adds next to nothing to the measured
// time.
struct RecordedProgress final : ProgressReporter {
    std::size_t calls = 0;
    void report(std::string_view, double) override { ++calls; }
};

// Writes the bundle once before the loop, outside the measured time, then times the packer and the
// shell command in each iteration. Any failure ends the benchmark with an error, so the ratios are
// worked out only from complete pairs.
void pack_bundle(benchmark::State& state) {
    const Workspace workspace;
    const fs::path bundle = workspace.top() / "Bench.gmap";
    fs::create_directories(bundle / "Product1");
    std::ofstream(bundle / "Info.xml")
        << "<MapProduct><ID>77</ID><SubProduct><Name>Bench</Name><ID>1</ID>"
           "<Directory>Product1</Directory></SubProduct></MapProduct>";
    std::vector<std::string> files;
    for (int tile = 0; tile < tiles; ++tile) {
        const std::string number = fmt::format("{:08}", 10000000 + tile);
        fs::create_directories(bundle / "Product1" / number);
        for (const auto& [type, size] : tile_files) {
            const fs::path path = bundle / "Product1" / number / fmt::format("{}.{}", number, type);
            // The seed differs for every file: tile 3 gives 200,021 for its TRE and 3,000,021 for
            // its RGN. The tile part stays below 1,400 while the sizes lie at least 100,000 apart,
            // so no two files have the same content.
            const auto bytes = random_bytes(size, static_cast<std::uint64_t>(tile) * 7 + size);
            std::ofstream(path, std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(size));
            files.push_back(path.string());
        }
    }
    const fs::path copy = workspace.top() / "cat.img";
    std::string cat = "cat";
    for (const auto& file : files)
        cat += " '" + file + "'";
    cat += " > '" + copy.string() + "' && sync '" + copy.string() + "'";

    std::vector<double> pack_times;
    std::vector<double> cat_times;
    std::size_t most_calls = 0;
    std::uint64_t packed_bytes = 0;
    int turn = 0;
    for (auto _ : state) {
        double pack_seconds = 0;
        for (int step = 0; step < 2; ++step) {
            // The order swaps with each turn: turn 0 packs first and turn 1 runs cat first.
            // Neither way always gains or loses from what the other left in the caches or still
            // had to write.
            if ((turn + step) % 2 == 0) {
                RecordedProgress progress;
                const auto start = Clock::now();
                const auto staged =
                    pack_map_bundle(bundle, "Bench.gmap", progress, workspace.place());
                // The clock is read before the result is checked and the scratch folder deleted,
                // so neither counts as packing. The deletion also keeps a gigabyte per iteration
                // from piling up.
                pack_seconds = seconds_since(start);
                if (!staged) {
                    state.SkipWithError(staged.error().c_str());
                    return;
                }
                packed_bytes = staged->checked.bytes;
                remove_map_scratch_folder(*staged->scratch_folder);
                pack_times.push_back(pack_seconds);
                most_calls = std::max(most_calls, progress.calls);
            } else {
                // Removed before the clock starts, so that cat writes a new file and the time to
                // truncate the old one is not charged to it.
                fs::remove(copy);
                const auto start = Clock::now();
                if (!run_shell(cat)) {
                    state.SkipWithError("cat failed");
                    return;
                }
                cat_times.push_back(seconds_since(start));
            }
        }
        ++turn;
        // Only the packer's time goes to the library as the iteration's time; cat shows up in the
        // counters and the printed line.
        state.SetIterationTime(pack_seconds);
    }
    const double best_pack = std::ranges::min(pack_times);
    const double best_cat = std::ranges::min(cat_times);
    const double median_pack = median(pack_times);
    const double median_cat = median(cat_times);
    // Below 1 the packer is the faster. The best times are the least disturbed by other work, and
    // the median shows whether they are typical.
    state.counters["pack/(cat+sync)"] = best_pack / best_cat;
    state.counters["median_pack/(cat+sync)"] = median_pack / median_cat;
    state.counters["progress_calls"] = static_cast<double>(most_calls);
    std::printf(
        "pack %d tiles, %.0f MB: best %.2f s, median %.2f s; cat + sync best %.2f s, median %.2f "
        "s; pack/(cat + sync) best %.2f, median %.2f; at most %zu progress calls\n",
        tiles, static_cast<double>(packed_bytes) / 1e6, best_pack, median_pack, best_cat,
        median_cat, best_pack / best_cat, median_pack / median_cat, most_calls);
}
// With a fixed count the library does not call the function again with growing counts to find one,
// which would write the whole bundle anew each time.
BENCHMARK(pack_bundle)
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(tarnwick::bench::iterations(7));

void unpack_zip(benchmark::State& state) {
    const Workspace workspace;
    // A Garmin header, then data that deflates to about a third: random runs and zeros.
    const fs::path source = workspace.top() / "Big.img";
    {
        MapBundleInfo bundle;
        bundle.name = "Bench";
        const auto header = write_img_header(bundle, 13, 1, {2026, 1, 1, 0, 0, 0});
        // The stream closes at the end of this block, so its buffer is flushed before zip reads
        // the file.
        std::ofstream out(source, std::ios::binary);
        out.write(reinterpret_cast<const char*>(header.data()), header.size());
        const auto noise = random_bytes(1 << 20, 5);
        const std::vector<char> zeros(2 << 20, 0);
        // Each round adds 1 MiB of noise and 2 MiB of zeros. The same noise comes back after 3
        // MiB, far beyond deflate's window of 32 KiB, so its repeats don't shrink and only the
        // zeros do.
        for (std::uint64_t written = header.size(); written < unpacked_bytes;) {
            out.write(noise.data(), static_cast<std::streamsize>(noise.size()));
            out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
            written += noise.size() + zeros.size();
        }
    }
    const fs::path zip = workspace.top() / "Big.zip";
    // Changing into the folder first stores the entry as plain Big.img, the name that unzip asks
    // for below. Level 1 keeps the preparation short.
    if (!run_shell(fmt::format("cd '{}' && zip -q -1 '{}' Big.img", workspace.top().string(),
                               zip.string()))) {
        state.SkipWithError("zip failed");
        return;
    }
    fs::remove(source);
    const fs::path copy = workspace.top() / "unzip.img";
    const std::string unzip =
        fmt::format("unzip -p '{}' Big.img > '{}'", zip.string(), copy.string());

    double best_unpack = 1e300;
    double best_unzip = 1e300;
    std::size_t most_memory = 0;
    int turn = 0;
    for (auto _ : state) {
        double unpack_seconds = 0;
        for (int step = 0; step < 2; ++step) {
            if ((turn + step) % 2 == 0) {
                // VmHWM is the highest resident size the process has reached, so without a reset
                // it could still show the buffers of the preparation or an earlier turn.
                tarnwick::bench::reset_peak();
                const std::size_t before = tarnwick::bench::status_bytes("VmRSS:");
                const auto start = Clock::now();
                const auto staged = unpack_map_zip("Unpacking the map", zip, workspace.place());
                unpack_seconds = seconds_since(start);
                const std::size_t peak = tarnwick::bench::status_bytes("VmHWM:");
                if (!staged) {
                    state.SkipWithError(staged.error().c_str());
                    return;
                }
                remove_map_scratch_folder(*staged->scratch_folder);
                best_unpack = std::min(best_unpack, unpack_seconds);
                // Both sizes are unsigned, so a peak below the starting size is taken as 0 instead
                // of wrapping round to a huge number.
                most_memory = std::max(most_memory, peak > before ? peak - before : 0);
            } else {
                fs::remove(copy);
                const auto start = Clock::now();
                if (!run_shell(unzip)) {
                    state.SkipWithError("unzip failed");
                    return;
                }
                best_unzip = std::min(best_unzip, seconds_since(start));
            }
        }
        ++turn;
        state.SetIterationTime(unpack_seconds);
    }
    state.counters["unpack/unzip"] = best_unpack / best_unzip;
    state.counters["extra_MB"] = static_cast<double>(most_memory) / 1e6;
    std::printf(
        "unpack a 1 GiB deflated entry: best %.2f s; unzip -p %.2f s; unpack/unzip %.2f; at most "
        "%.1f MB more memory\n",
        best_unpack, best_unzip, best_unpack / best_unzip, static_cast<double>(most_memory) / 1e6);
}
BENCHMARK(unpack_zip)
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(tarnwick::bench::iterations(3));

}  // namespace

BENCHMARK_MAIN();
