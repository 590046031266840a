// Routing a planned trip the way the planner's routing jobs do: every leg of a 40-stop trip that
// tours the million-junction benchmark map (the routing benchmark's map, found in the same cache),
// on a freshly opened map (cold) and on the cached map whose tiles are loaded (warm). Targets:
// under 4 s cold, under 1.5 s warm.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/planner/routing_jobs.hpp"
#include "bench/bench_support.hpp"
#include "bench/smoke.hpp"
#include "core/trip_plan.hpp"
#include "roads/tests/route_truth.hpp"
#include "roads/tests/test_maps.hpp"

namespace {

namespace fs = std::filesystem;
namespace app = tarnwick::app;
namespace core = tarnwick::core;
namespace testing = tarnwick::roads::testing;

[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "planner_routing_bench: %s\n", why.c_str());
    std::exit(1);
}

// Built exactly as the routing benchmark builds its large map, so that both find one cached map.
const testing::TestMap& bench_map() {
    static const testing::TestMap map = [] {
        auto built = tarnwick::bench::build_bench_grid_map();
        if (!built) give_up("could not build the map: " + built.error());
        return std::move(*built);
    }();
    return map;
}

// 40 stops on an 8 x 5 lattice over the whole map, visited row by row in a snake, so that
// consecutive stops are some 50 km apart and the trip reaches every part of the map.
core::Trip touring_trip() {
    const testing::TestMap& map = bench_map();
    core::Trip trip;
    trip.id = "bench";
    trip.name = "Bench tour";
    // Junctions named by their place on the full grid, whatever its size.
    const int side = tarnwick::bench::bench_grid_side();
    const auto at = [side](int full) { return static_cast<std::int64_t>(full) * side / 1000; };
    for (int row = 0; row < 5; ++row) {
        for (int k = 0; k < 8; ++k) {
            const int column = row % 2 == 0 ? k : 7 - k;
            const std::int64_t node = 1 + at(60 + row * 210) * side + at(60 + column * 125);
            core::TripStop stop;
            stop.id = fmt::format("S{}", trip.stops.size());
            stop.name = stop.id;
            stop.lat = map.osm.node(node).latitude;
            stop.lon = map.osm.node(node).longitude;
            trip.stops.push_back(std::move(stop));
        }
    }
    return trip;
}

app::RoutingJob touring_job() {
    return app::RoutingJob{touring_trip(), std::string("Bench"), bench_map().gmapsupp};
}

void route_all(app::RoutingMapCache& cache, const app::RoutingJob& job, benchmark::State& state) {
    const app::RoutingResult result = app::route_trip_on_cached_map(cache, job);
    const auto* no_road = std::get_if<std::uint64_t>(&result.outcome);
    if (!no_road) give_up(std::get<std::string>(result.outcome));
    if (*no_road != 0 || result.trip.legs.size() != 39) give_up("some legs found no road");
    state.counters["km"] = core::trip_total_metres(result.trip) / 1000;
}

void BM_RouteTripCold(benchmark::State& state) {
    const app::RoutingJob job = touring_job();
    for (auto _ : state) {
        app::RoutingMapCache cache;
        route_all(cache, job, state);
        state.PauseTiming();
        cache.opened.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RouteTripCold)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(tarnwick::bench::iterations(3));

void BM_RouteTripWarm(benchmark::State& state) {
    const app::RoutingJob job = touring_job();
    app::RoutingMapCache cache;
    route_all(cache, job, state);
    for (auto _ : state) {
        route_all(cache, job, state);
    }
}
BENCHMARK(BM_RouteTripWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
