// Parsing a 50 MB GPX of 500 000 track points: the time, and the memory the tree takes beside the
// text, as multiples of the file's size.
#include <cstdio>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/xml.hpp"

namespace {

std::string make_gpx(int points) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<gpx version=\"1.1\" creator=\"bench\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
        " <trk><name>Bench</name><trkseg>\n";
    text.reserve(static_cast<std::size_t>(points) * 100 + 200);
    for (int i = 0; i < points; ++i) {
        text += fmt::format(
            "  <trkpt lat=\"{:.7f}\" lon=\"{:.7f}\"><ele>{:05.1f}</ele>"
            "<time>2024-05-01T{:02}:{:02}:{:02}Z</time></trkpt>\n",
            47.0 + i * 1e-6, 8.0 + i * 1e-6, 400.0 + (i % 5000) * 0.1, (i / 3600) % 24,
            (i / 60) % 60, i % 60);
    }
    text += " </trkseg></trk>\n</gpx>\n";
    return text;
}

// Resident and peak resident memory of the process, in bytes.
std::size_t status_bytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(key)) return std::stoull(line.substr(std::string(key).size())) * 1024;
    }
    return 0;
}

void reset_peak() {
    if (std::FILE* file = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", file);
        std::fclose(file);
    }
}

void parse_gpx(benchmark::State& state) {
    const std::string text = make_gpx(500'000);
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

BENCHMARK(parse_gpx)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
