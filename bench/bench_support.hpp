// What the benchmarks share: the generated GPX file they read, a generated history folder, a
// scratch folder for generated files, the process's memory as the kernel reports it, and the
// large generated map.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <unistd.h>

#include "bench/smoke.hpp"
#include "core/date_time.hpp"
#include "core/distances.hpp"
#include "core/history_store.hpp"
#include "roads/tests/route_truth.hpp"
#include "roads/tests/test_maps.hpp"

namespace tarnwick::bench {

// A GPX of one track with `points` track points a second apart from 2024-05-01 00:00 UTC, each
// with a height and a time.
inline std::string make_gpx(int points) {
    const core::UtcTime start = *core::parse_rfc3339_date_time("2024-05-01T00:00:00Z");
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<gpx version=\"1.1\" creator=\"bench\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
        " <trk><name>Bench</name><trkseg>\n";
    text.reserve(static_cast<std::size_t>(points) * 100 + 200);
    for (int i = 0; i < points; ++i) {
        text += fmt::format(
            "  <trkpt lat=\"{:.7f}\" lon=\"{:.7f}\"><ele>{:05.1f}</ele>"
            "<time>{}</time></trkpt>\n",
            47.0 + i * 1e-6, 8.0 + i * 1e-6, 400.0 + (i % 5000) * 0.1,
            core::format_date_time_utc(start + std::chrono::seconds(i)));
    }
    text += " </trkseg></trk>\n</gpx>\n";
    return text;
}

// Writes a history into the folder, which must exist, through the history store's own writer:
// `tracks` recorded walks of `line_points` points each, 97 minutes apart from 1 March 2023, each
// in a GPX file of its own with a height and a time every 12 s, as a GPS records them.
inline std::expected<void, core::FileError> write_bench_history(const std::filesystem::path& folder,
                                                                int tracks, int line_points) {
    using namespace core;
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> step(-0.0004, 0.0004);
    std::uniform_real_distribution<double> climb(-1.5, 1.5);
    Index index;
    index.version = 1;
    const UtcTime first = std::chrono::sys_days(std::chrono::year(2023) / 3 / 1);
    std::string text;
    for (int i = 0; i < tracks; ++i) {
        HistoryEntry entry;
        entry.start = first + std::chrono::minutes(97 * i);
        entry.end = entry.start + std::chrono::seconds(12 * std::max(0, line_points - 1));
        entry.kept = entry.end;
        entry.file = fmt::format("{:05} Walk.gpx", i);
        entry.name = "Walk";
        entry.source = "GPS";
        entry.points = static_cast<std::size_t>(line_points);
        text.clear();
        text +=
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<gpx version=\"1.1\" creator=\"bench\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
            " <trk><name>Walk</name><trkseg>\n";
        Position at{46.0 + i * 1e-4, 7.0};
        double height = 600.0 + (i % 50) * 20.0;
        for (int p = 0; p < line_points; ++p) {
            at = {round_to_micro_degrees(at.lat + step(random)),
                  round_to_micro_degrees(at.lon + step(random))};
            height = std::max(0.0, height + climb(random));
            entry.line.push_back(at);
            text += fmt::format(
                "  <trkpt lat=\"{:.6f}\" lon=\"{:.6f}\"><ele>{:.1f}</ele><time>{}</time></trkpt>\n",
                at.lat, at.lon, height,
                format_date_time_utc(entry.start + std::chrono::seconds(12 * p)));
        }
        text += " </trkseg></trk>\n</gpx>\n";
        entry.id = make_recorded_track_id(entry.start, entry.line[0].lat, entry.line[0].lon);
        entry.length_km = line_length_km(entry.line);
        std::ofstream(folder / entry.file, std::ios::binary) << text;
        index.entries.push_back(std::move(entry));
    }
    sort_history_entries(index);
    return write_history_index(index, folder);
}

// Resident and peak resident memory of the process, in bytes.
inline std::size_t status_bytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(key)) return std::stoull(line.substr(std::string(key).size())) * 1024;
    }
    return 0;
}

// Starts the peak resident memory afresh from the current one.
inline void reset_peak() {
    if (std::FILE* file = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", file);
        std::fclose(file);
    }
}

// "tarnwick-{name}-{process id}" in the temporary folder, removed with everything in it.
class ScratchFolder {
  public:
    explicit ScratchFolder(std::string_view name)
        : path_(std::filesystem::temp_directory_path() /
                fmt::format("tarnwick-{}-{}", name, ::getpid())) {}
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A smoke run's maps are cached apart, its grids with a tenth of the junctions a side over the
// same ground.
inline int grid_thinning() {
    return full_or_smoke(1, 10);
}
inline std::string map_cache_name(std::string_view name) {
    return smoke_run() ? fmt::format("{}-smoke", name) : std::string(name);
}

// The junctions a side of the grid below.
inline int bench_grid_side() {
    return 1000 / grid_thinning();
}

// The 1 000 x 1 000 junction grid the routing benchmark routes on. Every benchmark that needs
// that map builds it with these very options, so they all find the one cached build.
inline std::expected<roads::testing::TestMap, std::string> build_bench_grid_map() {
    roads::testing::GridOptions grid;
    grid.rows = bench_grid_side();
    grid.columns = bench_grid_side();
    grid.south = 51.0;
    grid.west = 7.0;
    grid.spacing = 0.004 * grid_thinning();
    grid.seed = 11;
    roads::testing::MapBuildOptions options;
    options.max_nodes_per_tile = 12000;
    options.style = roads::testing::test_style();
    options.java_heap = "10g";
    options.max_jobs = 3;
    return roads::testing::build_test_map(map_cache_name("bench-grid"),
                                          roads::testing::make_grid(grid), options);
}

}  // namespace tarnwick::bench
