// Reading a 32 MB FIT activity (about 1.2 million records of nine fields, as a watch records
// once a second) into its points should take well under 300 ms, and its GPX text not much more.
// Decoding every message in one pass and keeping every decoded message are measured beside them;
// keeping them is bound by the memory their fields fill.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/smoke.hpp"
#include "core/fit.hpp"

namespace {

using namespace tarnwick::core;

// A target for the data part rather than an exact length: the records stop 40 bytes short of it,
// and the session, the header and the checksums come on top.
const std::size_t file_size =
    tarnwick::bench::full_or_smoke<std::size_t>(32 * 1024 * 1024, 1024 * 1024);

// Writes the lowest `size` bytes, lowest first, and drops the rest: 300 in two bytes becomes 0x2C,
// 0x01.
void put(std::vector<std::uint8_t>& out, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Builds the messages first and the header afterwards, since the header states how long the data
// is.
std::vector<std::uint8_t> make_activity() {
    std::vector<std::uint8_t> data;
    data.reserve(file_size);
    // Each triple is a field number, its size in bytes and its base type. The messages hold bare
    // values, so the `put` calls must follow this order and these sizes exactly.
    const FitFieldDefinition file_id[] = {{0, 1, 0x00}, {4, 4, 0x86}};
    write_fit_definition(data, 0, 0, file_id);
    data.push_back(0);
    put(data, 4, 1);
    put(data, 1073001600, 4);

    // The nine fields take 27 bytes, 28 with the leading byte that names local type 1. 32 MB
    // therefore holds about 1.2 million records.
    const FitFieldDefinition record[] = {{253, 4, 0x86}, {0, 4, 0x85}, {1, 4, 0x85},
                                         {78, 4, 0x86},  {5, 4, 0x86}, {73, 4, 0x86},
                                         {3, 1, 0x02},   {4, 1, 0x02}, {13, 1, 0x01}};
    write_fit_definition(data, 1, 20, record);
    // FIT stores angles as signed 32-bit numbers with 2^31 for 180 degrees, so 46.5 degrees
    // becomes 554766609.
    constexpr double semicircles_per_degree = 2147483648.0 / 180.0;
    // The drift per record is small enough that even the last of 1.2 million stays on the globe,
    // near 70.5 north and 43.5 east.
    for (std::uint32_t i = 0; data.size() + 40 < file_size; ++i) {
        const double lat = 46.5 + 0.00002 * i + 0.001 * std::sin(i / 300.0);
        const double lon = 7.5 + 0.00003 * i;
        data.push_back(1);
        put(data, 1073001600 + i, 4);
        put(data, static_cast<std::uint32_t>(std::lround(lat * semicircles_per_degree)), 4);
        put(data, static_cast<std::uint32_t>(std::lround(lon * semicircles_per_degree)), 4);
        // FIT altitude is metres plus 500, times 5: the first record's 800 m is stored as 6500,
        // and the climb starts over after 4000 records.
        put(data, (500 + 800 + i % 4000) * 5, 4);
        // Centimetres, 3.5 m a record, which fits the speed of 3500 mm/s and up below. The largest
        // value, about 419 million, stays within 32 bits.
        put(data, i * 350, 4);
        put(data, 3500 + i % 700, 4);
        put(data, 120 + i % 50, 1);
        put(data, 80 + i % 20, 1);
        put(data, 18, 1);
    }
    const FitFieldDefinition session[] = {{5, 1, 0x00}, {2, 4, 0x86}};
    write_fit_definition(data, 2, 18, session);
    data.push_back(2);
    put(data, 2, 1);
    put(data, 1073001600, 4);

    std::vector<std::uint8_t> file = {14, 0x20, 0x5C, 0x08};
    put(file, data.size(), 4);
    file.insert(file.end(), {'.', 'F', 'I', 'T'});
    // The checksum is taken before its own bytes are added, so it covers the 12 header bytes so
    // far and completes the 14 that the first byte announces.
    put(file, fit_crc(file), 2);
    file.insert(file.end(), data.begin(), data.end());
    // Covers everything before it, the header with its own checksum included.
    put(file, fit_crc(file), 2);
    return file;
}

// Built on the first call and shared from then on. The benchmarks call it ahead of their loops, so
// building it is not timed.
const std::vector<std::uint8_t>& activity() {
    static const std::vector<std::uint8_t> file = make_activity();
    return file;
}

void BM_ForEachFitMessage(benchmark::State& state) {
    const auto& file = activity();
    for (auto _ : state) {
        std::size_t fields = 0;
        auto read = for_each_fit_message(
            file, [&](const FitMessage& message) { fields += message.fields.size(); });
        if (!read) state.SkipWithError("not read");
        benchmark::DoNotOptimize(fields);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_ForEachFitMessage)->Unit(benchmark::kMillisecond);

void BM_ReadFitFile(benchmark::State& state) {
    const auto& file = activity();
    for (auto _ : state) {
        auto messages = read_fit_file(file);
        if (!messages) state.SkipWithError("not read");
        benchmark::DoNotOptimize(messages);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_ReadFitFile)->Unit(benchmark::kMillisecond);

void BM_ReadFitActivity(benchmark::State& state) {
    const auto& file = activity();
    for (auto _ : state) {
        auto read = read_fit_activity(file);
        // Two things can go wrong: the file cannot be read, or it reads well but holds no
        // activity.
        if (!read || !*read) state.SkipWithError("no activity");
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_ReadFitActivity)->Unit(benchmark::kMillisecond);

void BM_FitActivityToGpx(benchmark::State& state) {
    const auto& file = activity();
    for (auto _ : state) {
        auto gpx = fit_activity_to_gpx(file, "Tarnwick");
        if (!gpx || !*gpx) state.SkipWithError("no GPX");
        benchmark::DoNotOptimize(gpx);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_FitActivityToGpx)->Unit(benchmark::kMillisecond);

void BM_FitCrc(benchmark::State& state) {
    const auto& file = activity();
    for (auto _ : state)
        benchmark::DoNotOptimize(fit_crc(file));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_FitCrc)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
