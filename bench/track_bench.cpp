// Track figures against a bare haversine loop over the same points (measured in the same run),
// the profile of the same track, and 200 edits of a 100 000-point track in the point editor with
// the time of each edit and the editor's peak memory.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <time.h>

#include "bench/bench_support.hpp"
#include "bench/smoke.hpp"
#include "core/date_time.hpp"
#include "core/distances.hpp"
#include "core/point_edit.hpp"
#include "core/track_profile.hpp"
#include "core/track_stats.hpp"

namespace {

using namespace tarnwick::core;
using namespace std::chrono;

// CPU time of this thread: the machine is shared, and a wall clock would count other work.
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Seconds and nanoseconds are both brought to milliseconds: 2 s and 500 000 000 ns give 2500.
    // Callers use only the difference of two readings.
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// A wandering walk of a million points, one a second, with heights and a stop now and then.
const std::vector<RecordedPoint>& million_points() {
    // The lambda runs once, on the first call, and the benchmarks then share the same vector by
    // reference.
    static const std::vector<RecordedPoint> points = [] {
        std::vector<RecordedPoint> made;
        const int count = tarnwick::bench::full_or_smoke(1'000'000, 10'000);
        made.reserve(count);
        const UtcTime start = sys_days(year(2024) / 6 / 1) + hours(6);
        double lat = 46.5, lon = 7.5;
        for (int i = 0; i < count; ++i) {
            // The last thousand of every seven thousand points is a stop: points 6000 to 6999,
            // then 13000 to 13999. Even the smoke run of 10 000 points therefore contains one.
            // Time and height go on changing during a stop; only the position is held.
            const bool stopped = (i / 1000) % 7 == 6;
            if (!stopped) {
                // Each step is at most 1e-5 degrees in either direction, about 1.1 m of latitude.
                // The differing sine and cosine rates make the path wander rather than circle.
                lat += 1e-5 * std::cos(i * 0.001);
                lon += 1e-5 * std::sin(i * 0.0013);
            }
            RecordedPoint point;
            point.lat = lat;
            point.lon = lon;
            // A slow swell of 300 m either side of 800, repeating about every 62 832 points,
            // carries a small sawtooth that climbs from 0 to 4.8 m and drops back every 13 points.
            point.ele = 800 + 300 * std::sin(i * 1e-4) + (i % 13) * 0.4;
            point.time = start + seconds(i);
            made.push_back(point);
        }
        return made;
    }();
    return points;
}

double bare_haversine_length(std::span<const RecordedPoint> points) {
    double total = 0;
    // Starting at 1 pairs each point with the one before it, so an empty or single-point track
    // gives 0.
    for (std::size_t i = 1; i < points.size(); ++i)
        total += haversine_km(points[i - 1].lat, points[i - 1].lon, points[i].lat, points[i].lon);
    return total;
}

void track_stats_1m_points(benchmark::State& state) {
    const auto& points = million_points();
    double stats_ms = 0, bare_ms = 0;
    for (auto _ : state) {
        // Three readings bound two sections, t1 ending the first and starting the second. Both run
        // in every pass, so they meet the same machine conditions, and the benchmark's own
        // reported time covers the two together.
        const double t0 = thread_cpu_ms();
        benchmark::DoNotOptimize(compute_track_stats("Bench", points));
        const double t1 = thread_cpu_ms();
        benchmark::DoNotOptimize(bare_haversine_length(points));
        const double t2 = thread_cpu_ms();
        stats_ms += t1 - t0;
        bare_ms += t2 - t1;
    }
    state.counters["stats_ms"] = stats_ms / static_cast<double>(state.iterations());
    state.counters["haversine_ms"] = bare_ms / static_cast<double>(state.iterations());
    // Both sums cover the same passes, so the iteration count cancels out and the ratio needs no
    // averaging.
    state.counters["ratio"] = stats_ms / bare_ms;
}
BENCHMARK(track_stats_1m_points)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(tarnwick::bench::min_seconds(2.0));

void track_profile_1m_points(benchmark::State& state) {
    const auto& points = million_points();
    const TimeZone zone = TimeZone::fixed_offset(60);
    for (auto _ : state)
        benchmark::DoNotOptimize(compute_track_profile("Bench", points, zone));
}
BENCHMARK(track_profile_1m_points)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(tarnwick::bench::min_seconds(2.0));

void point_editor_200_edits(benchmark::State& state) {
    const std::string gpx = tarnwick::bench::make_gpx(100'000);
    // The span only views the text, so gpx must outlive every use of bytes.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(gpx.data()),
                                              gpx.size());
    double slowest_ms = 0, total_ms = 0;
    double peak_mb = 0;
    for (auto _ : state) {
        // The resident size is read before the editor is opened and the peak mark is then reset,
        // so the later difference leaves out the GPX text and whatever else was already resident.
        const std::size_t before = tarnwick::bench::status_bytes("VmRSS:");
        tarnwick::bench::reset_peak();
        PointEditor editor = *open_track_for_point_edit(bytes);
        for (int edit = 0; edit < 200; ++edit) {
            // The stride spreads the edits along the track: 0, 487, 974 and so on up to 96 913 for
            // edit 199. That leaves room for the deletions, which shorten the track by about a
            // thousand points in all.
            const std::size_t at = static_cast<std::size_t>(edit) * 487 % 99'000;
            const double t0 = thread_cpu_ms();
            // Of every four edits two move a point, one adds and one deletes a run, which makes
            // 100 moves, 50 additions and 50 deletions a pass.
            switch (edit % 4) {
                case 0:
                case 1:
                    move_edited_point(editor, at, 47.0 + at * 1e-6 + 1e-4, 8.0 + at * 1e-6);
                    break;
                case 2:
                    add_point_after(editor, at, 47.0 + at * 1e-6, 8.0 + at * 1e-6 + 1e-4);
                    break;
                default:
                    delete_chosen_points(editor, at, at + 20);
            }
            // Read right after the edit, so opening the track, undoing and redoing stay out of the
            // per-edit figures.
            const double ms = thread_cpu_ms() - t0;
            slowest_ms = std::max(slowest_ms, ms);
            total_ms += ms;
        }
        // Undo and redo come after the edit timings but before the peak is read, so the memory
        // they need is counted.
        for (int step = 0; step < 100; ++step)
            undo_point_edit(editor);
        for (int step = 0; step < 100; ++step)
            redo_point_edit(editor);
        benchmark::DoNotOptimize(editor);
        // The editor is still alive here, and the largest peak of all passes is kept.
        peak_mb = std::max(
            peak_mb, static_cast<double>(tarnwick::bench::status_bytes("VmHWM:") - before) / 1e6);
    }
    state.counters["slowest_edit_ms"] = slowest_ms;
    // The total spans 200 edits in each pass, hence both divisions: 600 ms over 3 passes is 1 ms
    // an edit.
    state.counters["mean_edit_ms"] = total_ms / 200 / static_cast<double>(state.iterations());
    state.counters["peak_MB"] = peak_mb;
}
BENCHMARK(point_editor_200_edits)->Unit(benchmark::kMillisecond);

// Hills of contour rings 20 m apart, one every 0.05 degrees along latitude 46 and beside it, as a
// stand-in for a hilly map's contour layer; a box is answered with every ring that meets it.
struct SyntheticContours {
    struct Ring {
        tarnwick::core::ContourLine line;
        // The box around the ring, kept beside it so that a query compares four numbers instead of
        // walking the points.
        double south, west, north, east;
    };
    std::vector<Ring> rings;

    SyntheticContours() {
        for (double lon = 5.0; lon < 19.0; lon += 0.05) {
            // The rows are 0.03 degrees apart and the widest rings have a radius of 0.024, so
            // hills of neighbouring rows overlap. Along a row the centres are 0.05 apart, which
            // leaves a narrow gap between hills.
            for (const double lat : {45.97, 46.0, 46.03}) {
                for (int k = 0; k < 24; ++k) {
                    // The radius shrinks from 0.024 to 0.001 as the height climbs from 400 to 860
                    // m, so the rings nest and each hill rises towards its centre.
                    const double radius = 0.024 - k * 0.001;
                    Ring ring{{400.0 + 20 * k, {}},
                              lat - radius,
                              lon - radius,
                              lat + radius,
                              lon + radius};
                    // The bound is inclusive: the 97th point comes back to the angle of the first
                    // and closes the ring.
                    for (int v = 0; v <= 96; ++v) {
                        const double angle = v * 2 * 3.141592653589793 / 96;
                        ring.line.points.emplace_back(lat + radius * std::sin(angle),
                                                      lon + radius * std::cos(angle));
                    }
                    rings.push_back(std::move(ring));
                }
            }
        }
    }

    std::vector<tarnwick::core::ContourLine> query(double south, double west, double north,
                                                   double east) const {
        std::vector<tarnwick::core::ContourLine> found;
        for (const Ring& ring : rings) {
            // Boxes that merely touch count as meeting. Only the boxes are compared, so a ring
            // that encircles the queried area without crossing it is returned too.
            if (ring.south <= north && south <= ring.north && ring.west <= east &&
                west <= ring.east) {
                found.push_back(ring.line);
            }
        }
        return found;
    }
};

// A 1 000 km line along latitude 46 with a point every 100 m, over synthetic contours; the
// query's own search and copies are counted too.
void contour_heights_1000km_synthetic(benchmark::State& state) {
    // Static, so the roughly 20 000 rings are built once even when the library calls this function
    // again with another iteration count.
    static const SyntheticContours contours;
    std::vector<Position> line;
    // The distance between two longitudes one degree apart at latitude 46 is about 77 km, so 0.1
    // km comes to roughly 0.0013 degrees.
    const double step = 0.1 / (haversine_km(46, 0, 46, 1));
    for (int i = 0; i <= 10'000; ++i)
        line.push_back({46.0 + 0.002 * std::sin(i * 0.01), 5.1 + i * step});
    double total_ms = 0;
    for (auto _ : state) {
        const double t0 = thread_cpu_ms();
        benchmark::DoNotOptimize(profile_line_from_contours(
            "Day", line,
            [&](double s, double w, double n, double e) { return contours.query(s, w, n, e); }));
        total_ms += thread_cpu_ms() - t0;
    }
    state.counters["cpu_ms"] = total_ms / static_cast<double>(state.iterations());
}
BENCHMARK(contour_heights_1000km_synthetic)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
