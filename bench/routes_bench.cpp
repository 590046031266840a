// Thinning a long recorded line to the track that goes beside a route to the GPS (target: under
// 200 ms for 1 000 000 points to 9 000).
#include <cmath>
#include <numbers>
#include <random>

#include <benchmark/benchmark.h>

#include "core/route_builder.hpp"

namespace {

using tarnwick::core::GpxTrack;
using tarnwick::core::GpxTrackPoint;

// A drive with a heading that wanders, a point every 10 to 30 m, and GPS jitter.
GpxTrack make_recorded_line(std::size_t count, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::normal_distribution<double> turn(0.0, 0.05);
    std::normal_distribution<double> jitter(0.0, 0.00002);
    std::uniform_real_distribution<double> step(0.01, 0.03);
    GpxTrack line{"Drive", {}};
    line.points.reserve(count);
    double lat = 46.0;
    double lon = 7.0;
    double heading = 0.3;
    for (std::size_t i = 0; i < count; ++i) {
        heading += turn(random);
        const double km = step(random);
        lat += km / 111.2 * std::cos(heading);
        lon += km / (111.2 * std::cos(lat * std::numbers::pi / 180)) * std::sin(heading);
        line.points.push_back({std::nullopt, lat + jitter(random), lon + jitter(random), {}});
    }
    return line;
}

void thin_million_points_for_the_gps(benchmark::State& state) {
    const GpxTrack line = make_recorded_line(1'000'000, 7);
    for (auto _ : state) {
        auto thinned = tarnwick::core::thin_line_by_importance(line, 9000);
        benchmark::DoNotOptimize(thinned);
    }
}
BENCHMARK(thin_million_points_for_the_gps)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
