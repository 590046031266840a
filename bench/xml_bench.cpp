// Parsing a 50 MB GPX of 500 000 track points: the time, and the memory the tree takes beside the
// text, as multiples of the file's size.
#include <string>

#include <benchmark/benchmark.h>

#include "bench/bench_support.hpp"
#include "bench/smoke.hpp"
#include "core/xml.hpp"

namespace {

using tarnwick::bench::make_gpx;
using tarnwick::bench::reset_peak;
using tarnwick::bench::status_bytes;

void parse_gpx(benchmark::State& state) {
    const std::string text = make_gpx(tarnwick::bench::full_or_smoke(500'000, 10'000));
    std::size_t nodes = 0;
    double tree_share = 0;
    double peak_share = 0;
    for (auto _ : state) {
        const std::size_t before = status_bytes("VmRSS:");
        reset_peak();
        auto tree = tarnwick::core::parse_xml_text(text);
        if (!tree) {
            state.SkipWithError(tree.error().c_str());
            return;
        }
        nodes = tree->node_count();
        const double file = static_cast<double>(text.size());
        tree_share = static_cast<double>(status_bytes("VmRSS:") - before) / file;
        peak_share = static_cast<double>(status_bytes("VmHWM:") - before) / file;
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["file_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["nodes"] = static_cast<double>(nodes);
    // The tree kept beside the text, and the most taken while reading, per byte of the file; the
    // text itself adds one more.
    state.counters["tree_per_file_byte"] = tree_share;
    state.counters["peak_per_file_byte"] = peak_share;
}

BENCHMARK(parse_gpx)->Unit(benchmark::kMillisecond)->MinTime(tarnwick::bench::min_seconds(3.0));

}  // namespace

BENCHMARK_MAIN();
