// Checking a route the GPS calculated against its planned line (target: under 10 ms for a route
// of 3 000 positions against a line of 4 000 points), and thinning a long recorded line to the
// track that goes beside a route to the GPS (target: under 200 ms for 1 000 000 points to 9 000).
#include <cmath>
#include <numbers>
#include <random>

#include <benchmark/benchmark.h>

#include "bench/smoke.hpp"
#include "core/route_builder.hpp"
#include "core/route_check.hpp"

namespace {

using tarnwick::core::GpxRoute;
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

// Route points spread over the planned line, each but the last with the GPS's road to the next:
// the planned points between them, nudged off by up to 30 m, and here and there a stray of 4 km.
GpxRoute make_calculated_route(const GpxTrack& planned, std::size_t route_points,
                               std::size_t positions, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> nudge(-0.0003, 0.0003);
    GpxRoute route{"Day 1", {}, true};
    const std::size_t last = planned.points.size() - 1;
    const std::size_t road = (positions - 1) / (route_points - 1) - 1;
    for (std::size_t k = 0; k < route_points; ++k) {
        const std::size_t from = k * last / (route_points - 1);
        const std::size_t to = std::min(last, (k + 1) * last / (route_points - 1));
        const auto& at = planned.points[from];
        tarnwick::core::GpxRoutePoint point{
            "", {}, at.lat, at.lon, tarnwick::core::RoutePointKind::Shaping};
        for (std::size_t r = 0; k + 1 < route_points && r < road; ++r) {
            const auto& on = planned.points[from + (to - from) * (r + 1) / (road + 1)];
            const double stray = k % 9 == 4 && r > road / 3 && r < road / 2 ? 0.04 : 0.0;
            point.routed_line.push_back({on.lat + nudge(random) + stray, on.lon + nudge(random)});
        }
        route.points.push_back(std::move(point));
    }
    return route;
}

void check_route_against_planned_line(benchmark::State& state) {
    const GpxTrack planned = make_recorded_line(4000, 3);
    std::vector<tarnwick::core::Position> line;
    for (const auto& point : planned.points)
        line.push_back({point.lat, point.lon});
    const GpxRoute route = make_calculated_route(planned, 51, 3001, 4);
    for (auto _ : state) {
        auto check = tarnwick::core::compare_route_with_planned_line(route, line);
        benchmark::DoNotOptimize(check);
    }
}
BENCHMARK(check_route_against_planned_line)->Unit(benchmark::kMillisecond);

void thin_million_points_for_the_gps(benchmark::State& state) {
    const GpxTrack line = make_recorded_line(tarnwick::bench::full_or_smoke(1'000'000, 10'000), 7);
    for (auto _ : state) {
        auto thinned = tarnwick::core::thin_line_by_importance(line, 9000);
        benchmark::DoNotOptimize(thinned);
    }
}
BENCHMARK(thin_million_points_for_the_gps)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
