// Reading and writing a history index of 5 000 tracks with 600-point lines. Every allocation of
// the program is counted, so each benchmark also reports the most memory it held at once, as a
// multiple of the file's size (the index in memory counted while writing, the text while reading).
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/smoke.hpp"
#include "core/history.hpp"

namespace {

// Both counters are zero before any constructor runs, so allocations made by static initialisers
// ahead of main are counted too.
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

// Each block carries its size in front, so a free knows how much to take off.
constexpr std::size_t header = alignof(std::max_align_t);

void* counted_allocate(std::size_t size) {
    // Room for the header is requested but not counted: where the header is 16 bytes, a request
    // for 100 takes 116 from malloc and adds 100 to live_bytes.
    auto* block = static_cast<unsigned char*>(std::malloc(size + header));
    if (block == nullptr) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    const std::size_t now = live_bytes.fetch_add(size, std::memory_order_relaxed) + size;
    std::size_t peak = peak_bytes.load(std::memory_order_relaxed);
    // A failed exchange loads the current peak into the local variable, so the loop ends once this
    // thread has stored its value or another has stored one at least as high.
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    // The header is as long as the strictest ordinary alignment, so the address handed out keeps
    // the alignment malloc gave. counted_free steps back by the same amount and must only be given
    // blocks from here.
    return block + header;
}

void counted_free(void* pointer) {
    if (pointer == nullptr) return;
    auto* block = static_cast<unsigned char*>(pointer) - header;
    live_bytes.fetch_sub(*reinterpret_cast<std::size_t*>(block), std::memory_order_relaxed);
    std::free(block);
}

}  // namespace

// Replacing the global operators makes new and delete count throughout the program, standard
// containers included; memory taken straight from malloc is not counted. The new and delete forms
// belong together, since a block from an unreplaced new would have no header to read.
void* operator new(std::size_t size) {
    return counted_allocate(size);
}
void* operator new[](std::size_t size) {
    return counted_allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // The nothrow form reports failure as null; an exception leaving a noexcept function would end
    // the program.
    try {
        return counted_allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted_allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* pointer) noexcept {
    counted_free(pointer);
}
void operator delete[](void* pointer) noexcept {
    counted_free(pointer);
}
// The size passed in is not needed, because the header already holds it.
void operator delete(void* pointer, std::size_t) noexcept {
    counted_free(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    counted_free(pointer);
}

namespace {

using namespace tarnwick::core;

constexpr int entry_count = 5000;
constexpr int points_per_line = 600;

Index make_index() {
    Index index;
    index.version = 1;
    index.entries.reserve(entry_count);
    // A fixed seed gives the same sequence of numbers in each run. The generator keeps the top 53
    // bits and divides them by 2 to the 53rd, which gives a double from 0 up to but not including
    // 1.
    std::uint64_t seed = 12345;
    const auto next = [&] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(seed >> 11) / static_cast<double>(1ULL << 53);
    };
    const UtcTime base =
        std::chrono::sys_days(std::chrono::year(2024) / 1 / 1) + std::chrono::hours(8);
    for (int i = 0; i < entry_count; ++i) {
        HistoryEntry entry;
        // The days repeat after 700 entries and the added seconds keep the starts apart: entry 0
        // starts at 08:00:00 and entry 700 on the same day at 08:11:40.
        entry.start = base + std::chrono::hours(24 * (i % 700)) + std::chrono::seconds(i);
        entry.end = entry.start + std::chrono::hours(3);
        entry.kept = entry.end + std::chrono::hours(1);
        entry.id = fmt::format("{}@{:.3f},{:.3f}", format_date_time_utc(entry.start),
                               45 + next() * 10, 5 + next() * 10);
        entry.file = fmt::format("Track_{:05}.gpx", i);
        entry.name = fmt::format("Day {} in the hills", i);
        entry.source = "eTrex 32x";
        entry.points = 4000 + i;
        double lat = 45 + next() * 10;
        double lon = 5 + next() * 10;
        entry.line.reserve(points_per_line);
        for (int p = 0; p < points_per_line; ++p) {
            // Each step moves at most 0.005 degrees either way from the last point, so the line
            // wanders like a track instead of jumping about.
            lat += (next() - 0.5) * 0.01;
            lon += (next() - 0.5) * 0.01;
            entry.line.push_back({round_to_micro_degrees(lat), round_to_micro_degrees(lon)});
        }
        entry.length_km = line_length_km(entry.line);
        if (i % 10 == 0) entry.made_from = {fmt::format("{}-{}", i, 1)};
        index.entries.push_back(std::move(entry));
    }
    index.seen = {"3AC2F1E0/2024-05-01.fit", "3AC2F1E0/Current.gpx"};
    index.groups = std::vector<HistoryGroup>{{"g1", "Alps", {"a", "b"}}};
    return index;
}

// The baseline already contains the fixture's index and its text, so it is taken off the peak and
// only the one the benchmark works on is added back as held_bytes. With a baseline of 100 MB, a
// peak of 105 and 60 held, the result is 65 MB.
void report(benchmark::State& state, std::size_t file_bytes, std::size_t held_bytes,
            std::size_t baseline) {
    const std::size_t peak = held_bytes + (peak_bytes.load() - baseline);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_bytes));
    state.counters["file_MB"] = static_cast<double>(file_bytes) / 1e6;
    state.counters["peak_x_file"] = static_cast<double>(peak) / static_cast<double>(file_bytes);
}

// Built once for both benchmarks, with what the index takes in memory.
struct Fixture {
    Index index;
    std::size_t index_bytes = 0;
    std::string text;
};

const Fixture& fixture() {
    static const Fixture built = [] {
        Fixture made;
        // The difference in live bytes leaves out working memory that make_index has already
        // freed. It is taken before the text is made, so the text does not count as part of the
        // index.
        const std::size_t before = live_bytes.load();
        made.index = make_index();
        made.index_bytes = live_bytes.load() - before;
        made.text = *history_index_to_json_text(made.index);
        return made;
    }();
    return built;
}

// As the history store writes it: streamed to a file (here the null device) piece by piece.
void BM_StreamHistoryIndexToFile(benchmark::State& state) {
    // The fixture has to be built before the baseline is read and the timed loop starts; otherwise
    // its own allocations would count towards the peak.
    const Index& index = fixture().index;
    const std::size_t index_bytes = fixture().index_bytes;
    std::FILE* file = std::fopen("/dev/null", "wb");
    if (file == nullptr) {
        state.SkipWithError("/dev/null could not be opened");
        return;
    }
    std::size_t file_bytes = 0;
    const std::size_t baseline = live_bytes.load();
    peak_bytes = baseline;
    for (auto _ : state) {
        // Reset on each pass, so that it ends as the size of one file and not the sum of all
        // passes.
        file_bytes = 0;
        const auto written = write_history_index_json(index, [&](std::string_view piece) {
            file_bytes += piece.size();
            return std::fwrite(piece.data(), 1, piece.size(), file) == piece.size();
        });
        if (!written) state.SkipWithError("the index could not be written");
    }
    std::fclose(file);
    report(state, file_bytes, index_bytes, baseline);
}

// The whole text built in memory first.
void BM_WriteHistoryIndex(benchmark::State& state) {
    const Index& index = fixture().index;
    const std::size_t index_bytes = fixture().index_bytes;
    std::size_t file_bytes = 0;
    const std::size_t baseline = live_bytes.load();
    peak_bytes = baseline;
    for (auto _ : state) {
        auto text = history_index_to_json_text(index);
        if (!text) state.SkipWithError("the index could not be written");
        file_bytes = text->size();
        benchmark::DoNotOptimize(text->data());
    }
    report(state, file_bytes, index_bytes, baseline);
}

void BM_ReadHistoryIndex(benchmark::State& state) {
    const std::string& text = fixture().text;
    const std::size_t baseline = live_bytes.load();
    peak_bytes = baseline;
    for (auto _ : state) {
        // The index is freed at the end of each pass, so the peak shows one index beside the text,
        // however many passes run.
        auto index = history_index_from_json_text(text);
        if (!index || index->entries.size() != entry_count) {
            state.SkipWithError("the index could not be read");
        }
        benchmark::DoNotOptimize(index->entries.data());
    }
    report(state, text.size(), text.size(), baseline);
}

BENCHMARK(BM_StreamHistoryIndexToFile)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(tarnwick::bench::min_seconds(2.0));
BENCHMARK(BM_WriteHistoryIndex)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(tarnwick::bench::min_seconds(2.0));
BENCHMARK(BM_ReadHistoryIndex)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(tarnwick::bench::min_seconds(2.0));

}  // namespace

BENCHMARK_MAIN();
