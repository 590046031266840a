// Routing on generated grids of junctions cut by mkgmap-splitter into tiles and made into one IMG
// container by mkgmap (built once, then found in the cache under the bench build folder), beside
// Routino's router on the same OpenStreetMap data.
//
// The large map, a million junctions in more than a hundred tiles: opening it for routing, a route
// from one corner to the other on a freshly opened map (cold) and on one whose tiles are loaded
// (warm), and the memory of the loaded road graph per node. Targets: opening under 0.5 s; the
// route across under 1 s cold and 0.5 s warm; under 200 bytes a road-graph node.
//
// The city maps, 300 x 300 junctions each: the first route across one on a freshly opened map,
// and loading its tiles (target: over 200 MB of tile bytes a second).
//
// A cold route is timed once per opened map, never after a trial run: each repetition opens the
// map afresh. A user meets the first route as a whole process, though, with nothing of it warm
// but the page cache: the whole-process comparisons run route_once (open the map, route one pair,
// print, exit) and Routino's router by turns on the same pairs, both started fresh, on two cores
// and on all of them, and report the medians of the wall and CPU times. Targets: on a city map
// our wall time within 1.0 x Routino's and our CPU time within 1.5 x; on short routes of 200 grid
// steps there, both within 1.0 x; the large map's route under 1 s on all cores and 2 s on two.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include "bench/bench_support.hpp"
#include "bench/smoke.hpp"
#include "roads/lib.hpp"
#include "roads/memory.hpp"
#include "roads/tests/route_truth.hpp"
#include "roads/tests/test_maps.hpp"
#include "roads/tile_merge.hpp"

namespace {

namespace fs = std::filesystem;
namespace roads = tarnwick::roads;
namespace testing = tarnwick::roads::testing;

struct Point {
    double latitude = 0;
    double longitude = 0;
};

// A generated grid of rows x columns junctions, built once and cached.
struct BenchMapSpec {
    const char* name;
    int rows;
    int columns;
    int tiles;  // 0: as many tiles of at most 12000 nodes as it takes
    std::uint64_t seed = 11;
};

constexpr BenchMapSpec kLargeMap = {"bench-grid", 1000, 1000, 0};
// A city-sized map: a route across it loads every one of its tiles.
constexpr BenchMapSpec kCityMap = {"bench-city", 300, 300, 12};
// Another one, of other roads cut into tiles as mkgmap-splitter chooses, which nothing here was
// tuned on.
constexpr BenchMapSpec kOtherCityMap = {"bench-city-other", 300, 300, 0, 29};

// Cold routes, each on a map opened afresh.
const int cold_repetitions = tarnwick::bench::full_or_smoke(5, 1);
// Pairs of junctions routed between as whole processes on a city map, and the rounds over them.
const int city_pairs = tarnwick::bench::full_or_smoke(20, 2);
const int city_rounds = tarnwick::bench::full_or_smoke(3, 1);
// Short routes on a city map: what is paid before the search starts counts most there. A smoke
// run's map is a tenth as many junctions a side.
const int short_steps = 200 / tarnwick::bench::grid_thinning();
const int large_rounds = tarnwick::bench::full_or_smoke(5, 1);

struct BenchMap {
    testing::TestMap map;
    int rows = 0;
    int columns = 0;
    // The junctions at the south-west and north-east corners.
    Point start;
    Point end;
    std::int64_t start_node = 0;
    std::int64_t end_node = 0;
    fs::path routino;  // the folder of Routino's database
};

[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "routing_bench: %s\n", why.c_str());
    std::exit(1);
}

fs::path routino_database(const testing::TestMap& map) {
    const fs::path folder = map.folder / "routino";
    if (fs::exists(folder / "done")) return folder;
    fs::remove_all(folder);
    fs::create_directories(folder);
    const auto started = std::chrono::steady_clock::now();
    const int status = testing::run_program(
        {"planetsplitter", "--loggable", "--dir=" + folder.string(),
         "--tagging=/usr/share/routino/tagging.xml", (map.folder / "map.osm").string()},
        folder / "planetsplitter.log");
    if (status != 0) {
        give_up(fmt::format("planetsplitter failed ({}); see {} (Debian package routino)", status,
                            (folder / "planetsplitter.log").string()));
    }
    std::ofstream(folder / "done") << "ok\n";
    std::fprintf(stderr, "routing_bench: Routino's database made in %.0f s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return folder;
}

BenchMap build_bench_map(const BenchMapSpec& spec) {
    const auto started = std::chrono::steady_clock::now();
    testing::GridOptions grid;
    grid.rows = spec.rows / tarnwick::bench::grid_thinning();
    grid.columns = spec.columns / tarnwick::bench::grid_thinning();
    grid.south = 51.0;
    grid.west = 7.0;
    grid.spacing = 0.004 * tarnwick::bench::grid_thinning();
    grid.seed = spec.seed;
    testing::MapBuildOptions options;
    if (spec.tiles > 0) {
        options.tiles = spec.tiles;
    } else {
        options.max_nodes_per_tile = 12000;
    }
    options.style = testing::test_style();
    options.java_heap = "10g";
    options.max_jobs = 3;
    auto built = testing::build_test_map(tarnwick::bench::map_cache_name(spec.name),
                                         testing::make_grid(grid), options);
    if (!built) give_up("could not build the map: " + built.error());
    BenchMap result;
    result.map = std::move(*built);
    result.rows = grid.rows;
    result.columns = grid.columns;
    result.start_node = 1;
    result.end_node = static_cast<std::int64_t>(grid.rows) * grid.columns;
    const auto& first = result.map.osm.node(result.start_node);
    const auto& last = result.map.osm.node(result.end_node);
    result.start = {first.latitude, first.longitude};
    result.end = {last.latitude, last.longitude};
    result.routino = routino_database(result.map);
    std::fprintf(stderr, "routing_bench: map of %zu tiles ready in %.0f s at %s\n",
                 result.map.tile_imgs.size(),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                 result.map.gmapsupp.c_str());
    return result;
}

// Each map is built (or found in the cache) the first time a benchmark asks for it.
const BenchMap& bench_map(const BenchMapSpec& spec = kLargeMap) {
    static std::map<std::string, BenchMap> built;
    auto found = built.find(spec.name);
    if (found == built.end()) found = built.emplace(spec.name, build_bench_map(spec)).first;
    return found->second;
}

roads::RoutingMap open_map(const BenchMap& bench = bench_map()) {
    auto map = roads::open_map_for_routing(bench.map.gmapsupp);
    if (!map) give_up("could not open the map: " + map.error().text());
    return std::move(*map);
}

roads::RouteResult route_across(roads::RoutingMap& map, const BenchMap& bench = bench_map()) {
    auto route = roads::route_on_map(map, bench.start.latitude, bench.start.longitude,
                                     bench.end.latitude, bench.end.longitude, false);
    if (!route) {
        give_up("no route across the map: " +
                std::string(roads::display_route_failure(route.error())));
    }
    return std::move(*route);
}

// The C library's heap and the large graph arrays the maps code maps from the system itself.
std::size_t heap_in_use() {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd + roads::mapped_block_bytes();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_OpenMapForRouting(benchmark::State& state) {
    bench_map();
    for (auto _ : state) {
        roads::RoutingMap map = open_map();
        benchmark::DoNotOptimize(map);
    }
    state.counters["tiles"] = static_cast<double>(open_map().tiles.size());
}
BENCHMARK(BM_OpenMapForRouting)->Unit(benchmark::kMillisecond)->UseRealTime();

// A route across on a freshly opened map, so every tile on the way is read: the one timed
// iteration of each repetition. The time leaves opening out (it reads each tile's TRE header
// only); `open_ms` shows it. The CPU time counts every thread of the process.

// A cold figure is one run of a freshly opened map: no hidden trial run warms it.
void timed_once_cold(benchmark::internal::Benchmark* bench) {
    bench->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime()
        ->Iterations(1)
        ->Repetitions(cold_repetitions)
        ->ReportAggregatesOnly();
}

// Whole processes pinned to two CPUs (2), then free on all of them (0).
void on_two_cpus_and_all(benchmark::internal::Benchmark* bench) {
    bench->ArgName("cpus")
        ->Arg(2)
        ->Arg(0)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void BM_RouteAcrossCold(benchmark::State& state) {
    bench_map();
    double open_seconds = 0;
    double bytes_per_node = 0;
    double graph_bytes_per_node = 0;
    double nodes = 0;
    double length = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto opening = std::chrono::steady_clock::now();
        std::optional<roads::RoutingMap> map = open_map();
        open_seconds += seconds_since(opening);
        const std::size_t before = heap_in_use();
        state.ResumeTiming();
        const roads::RouteResult route = route_across(*map);
        state.PauseTiming();
        nodes = static_cast<double>(map->graph.node_count());
        bytes_per_node = static_cast<double>(heap_in_use() - before) / nodes;
        graph_bytes_per_node = static_cast<double>(map->graph.memory_bytes()) / nodes;
        length = route.length;
        map.reset();
        state.ResumeTiming();
    }
    state.counters["open_ms"] = 1000 * open_seconds / static_cast<double>(state.iterations());
    state.counters["graph_nodes"] = nodes;
    // All the heap a request left behind, and what the graph says it holds.
    state.counters["bytes_per_node"] = bytes_per_node;
    state.counters["graph_bytes_per_node"] = graph_bytes_per_node;
    state.counters["km"] = length / 1000;
}
BENCHMARK(BM_RouteAcrossCold)->Apply(timed_once_cold);

void BM_RouteAcrossWarm(benchmark::State& state) {
    bench_map();
    roads::RoutingMap map = open_map();
    route_across(map);
    double length = 0;
    for (auto _ : state)
        length = route_across(map).length;
    state.counters["km"] = length / 1000;
}
BENCHMARK(BM_RouteAcrossWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<std::string> routino_arguments(const BenchMap& bench, Point start, Point end) {
    return {"routino-router",
            "--dir=" + bench.routino.string(),
            "--profile=motorcar",
            "--quickest",
            fmt::format("--lat1={:.7f}", start.latitude),
            fmt::format("--lon1={:.7f}", start.longitude),
            fmt::format("--lat2={:.7f}", end.latitude),
            fmt::format("--lon2={:.7f}", end.longitude),
            "--output-none",
            "--quiet"};
}

// One run of Routino's router for the same two points: loading its database and routing, as a
// query to it always does.
void run_routino(benchmark::State& state, const BenchMap& bench) {
    const fs::path log = bench.routino / "router.log";
    const std::vector<std::string> arguments = routino_arguments(bench, bench.start, bench.end);
    for (auto _ : state) {
        const int status = testing::run_program(arguments, log);
        if (status != 0)
            give_up(fmt::format("routino-router failed ({}); see {}", status, log.string()));
    }
}

void BM_RoutinoRouteAcross(benchmark::State& state) {
    run_routino(state, bench_map());
}
BENCHMARK(BM_RoutinoRouteAcross)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first route after opening a map, or after switching to another: nearly all of it is
// loading tiles. Timed once per opened map, as BM_RouteAcrossCold.
void first_route(benchmark::State& state, const BenchMap& bench) {
    double open_seconds = 0;
    double length = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto opening = std::chrono::steady_clock::now();
        std::optional<roads::RoutingMap> map = open_map(bench);
        open_seconds += seconds_since(opening);
        state.ResumeTiming();
        length = route_across(*map, bench).length;
        state.PauseTiming();
        map.reset();
        state.ResumeTiming();
    }
    state.counters["open_ms"] = 1000 * open_seconds / static_cast<double>(state.iterations());
    state.counters["km"] = length / 1000;
}

void BM_CityFirstRoute(benchmark::State& state) {
    first_route(state, bench_map(kCityMap));
}
BENCHMARK(BM_CityFirstRoute)->Apply(timed_once_cold);

void BM_OtherCityFirstRoute(benchmark::State& state) {
    first_route(state, bench_map(kOtherCityMap));
}
BENCHMARK(BM_OtherCityFirstRoute)->Apply(timed_once_cold);

void BM_CityRoutinoQuery(benchmark::State& state) {
    run_routino(state, bench_map(kCityMap));
}
BENCHMARK(BM_CityRoutinoQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

// Loading every tile of the city map into a fresh road graph: reading the subfiles, decoding
// them and merging the tile, as a route does. The bytes are those of the tiles' TRE, RGN, NET
// and NOD subfiles.
void BM_CityLoadTiles(benchmark::State& state) {
    const BenchMap& bench = bench_map(kCityMap);
    const roads::RoutingMap listed = open_map(bench);
    std::uint64_t tile_bytes = 0;
    std::vector<const roads::RoutingTileSource*> sources;
    for (const roads::ListedTile& tile : listed.tiles) {
        sources.push_back(&tile.source);
        for (const char* type : {"TRE", "RGN", "NET", "NOD"}) {
            const auto bytes = roads::read_tile_subfile(tile.source, type);
            if (bytes) tile_bytes += bytes->size();
        }
    }
    double loading = 0;
    double merging = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<roads::RoadGraph> graph(std::in_place);
        state.ResumeTiming();
        auto waiting = std::chrono::steady_clock::now();
        roads::load_routing_tiles(
            sources, [&](std::size_t, roads::MapResult<roads::RoutingTile> loaded) {
                const auto read = std::chrono::steady_clock::now();
                if (!loaded) give_up("could not load a tile: " + loaded.error().text());
                roads::add_tile_to_graph(*graph, *loaded);
                loading += std::chrono::duration<double>(read - waiting).count();
                waiting = std::chrono::steady_clock::now();
                merging += std::chrono::duration<double>(waiting - read).count();
            });
        state.PauseTiming();
        graph.reset();
        state.ResumeTiming();
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(tile_bytes));
    state.counters["tiles"] = static_cast<double>(listed.tiles.size());
    state.counters["tile_MB"] = static_cast<double>(tile_bytes) / 1e6;
    // The share of the time spent waiting for tiles to be read and decoded (on a loader thread
    // while the tile before is merged), and merging them into the graph.
    state.counters["load_ms"] = 1000 * loading / iterations;
    state.counters["merge_ms"] = 1000 * merging / iterations;
    state.counters["MB_per_s"] =
        static_cast<double>(tile_bytes) / 1e6 / ((loading + merging) / iterations);
}
BENCHMARK(BM_CityLoadTiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// Whole processes --------------------------------------------------------------------------------

struct ProcessTimes {
    double wall = 0;  // seconds from starting the process to its end
    double cpu = 0;   // user and system seconds of the process and its threads
};

// Runs a program from a fresh start to its end, its output to `log`.
ProcessTimes run_whole_process(const std::vector<std::string>& arguments, const fs::path& log) {
    const testing::ProgramRun run = testing::run_program_timed(arguments, log);
    if (run.status != 0) {
        give_up(fmt::format("{} failed ({}); see {}", arguments[0], run.status, log.string()));
    }
    return {run.wall_seconds, run.cpu_seconds};
}

fs::path route_once_program() {
    return fs::read_symlink("/proc/self/exe").parent_path() / "route_once";
}

// Pairs of junctions of the grid, the same every run: both ends away from the grid's edges, at
// least a third of the grid apart.
std::vector<std::pair<Point, Point>> junction_pairs(const BenchMap& bench, int count) {
    std::mt19937_64 random(5);
    std::uniform_int_distribution<int> row(0, bench.rows - 1);
    std::uniform_int_distribution<int> column(0, bench.columns - 1);
    const auto junction = [&](int r, int c) {
        const auto& node = bench.map.osm.node(std::int64_t{r} * bench.columns + c + 1);
        return Point{node.latitude, node.longitude};
    };
    std::vector<std::pair<Point, Point>> pairs;
    while (static_cast<int>(pairs.size()) < count) {
        const int r1 = row(random), c1 = column(random), r2 = row(random), c2 = column(random);
        if (std::abs(r1 - r2) + std::abs(c1 - c2) < (bench.rows + bench.columns) / 3) continue;
        pairs.emplace_back(junction(r1, c1), junction(r2, c2));
    }
    return pairs;
}

// Pairs of junctions of the grid `steps` steps apart along its roads (rows and columns together),
// the same every run.
std::vector<std::pair<Point, Point>> junction_pairs_apart(const BenchMap& bench, int count,
                                                          int steps) {
    std::mt19937_64 random(7);
    std::uniform_int_distribution<int> row(0, bench.rows - 1);
    std::uniform_int_distribution<int> column(0, bench.columns - 1);
    std::uniform_int_distribution<int> rows_apart(0, steps);
    std::bernoulli_distribution flip;
    const auto junction = [&](int r, int c) {
        const auto& node = bench.map.osm.node(std::int64_t{r} * bench.columns + c + 1);
        return Point{node.latitude, node.longitude};
    };
    std::vector<std::pair<Point, Point>> pairs;
    while (static_cast<int>(pairs.size()) < count) {
        const int r1 = row(random), c1 = column(random);
        const int down = rows_apart(random);
        const int r2 = r1 + (flip(random) ? down : -down);
        const int c2 = c1 + (flip(random) ? steps - down : down - steps);
        if (r2 < 0 || r2 >= bench.rows || c2 < 0 || c2 >= bench.columns) continue;
        pairs.emplace_back(junction(r1, c1), junction(r2, c2));
    }
    return pairs;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The CPUs this process may run on, and a way to narrow them for the processes it starts.
class CpuChoice {
  public:
    CpuChoice() { ::sched_getaffinity(0, sizeof(all_), &all_); }
    int all_count() const { return CPU_COUNT(&all_); }
    // The first `count` CPUs allowed, or all of them with 0; kept until the choice goes.
    void narrow_to(int count) {
        if (count <= 0) return;
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
            if (!CPU_ISSET(cpu, &all_)) continue;
            CPU_SET(cpu, &narrowed);
            ++taken;
        }
        ::sched_setaffinity(0, sizeof(narrowed), &narrowed);
    }
    ~CpuChoice() { ::sched_setaffinity(0, sizeof(all_), &all_); }
    CpuChoice(const CpuChoice&) = delete;
    CpuChoice& operator=(const CpuChoice&) = delete;

  private:
    cpu_set_t all_{};
};

// route_once and Routino's router by turns, each pair `rounds` times each, each a fresh process;
// the first of the two alternates so that neither is always the one after the other. state.range(0)
// is the number of CPUs the processes may use, 0 for all.
void compare_whole_processes(benchmark::State& state, const BenchMap& bench,
                             const std::vector<std::pair<Point, Point>>& pairs, int rounds) {
    const fs::path ours = route_once_program();
    const fs::path log = bench.routino / "whole_processes.log";
    CpuChoice cpus;
    cpus.narrow_to(static_cast<int>(state.range(0)));
    std::vector<double> our_wall, our_cpu, routino_wall, routino_cpu;
    double load = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t p = 0; p < pairs.size(); ++p) {
                const auto& [start, end] = pairs[p];
                const std::vector<std::string> our_arguments = {
                    ours.string(),
                    bench.map.gmapsupp.string(),
                    fmt::format("{:.7f}", start.latitude),
                    fmt::format("{:.7f}", start.longitude),
                    fmt::format("{:.7f}", end.latitude),
                    fmt::format("{:.7f}", end.longitude)};
                const auto routino_run = [&] {
                    const ProcessTimes times =
                        run_whole_process(routino_arguments(bench, start, end), log);
                    routino_wall.push_back(times.wall);
                    routino_cpu.push_back(times.cpu);
                };
                const auto our_run = [&] {
                    const ProcessTimes times = run_whole_process(our_arguments, log);
                    our_wall.push_back(times.wall);
                    our_cpu.push_back(times.cpu);
                };
                if ((round + static_cast<int>(p)) % 2 == 0) {
                    our_run();
                    routino_run();
                } else {
                    routino_run();
                    our_run();
                }
            }
        }
        double averages[1] = {};
        if (::getloadavg(averages, 1) == 1) load = averages[0];
    }
    state.counters["cpus"] =
        static_cast<double>(state.range(0) > 0 ? state.range(0) : cpus.all_count());
    state.counters["runs"] = static_cast<double>(our_wall.size());
    state.counters["ours_ms"] = 1000 * median(our_wall);
    state.counters["routino_ms"] = 1000 * median(routino_wall);
    state.counters["ours_cpu_ms"] = 1000 * median(our_cpu);
    state.counters["routino_cpu_ms"] = 1000 * median(routino_cpu);
    state.counters["wall_ratio"] = median(our_wall) / median(routino_wall);
    state.counters["cpu_ratio"] = median(our_cpu) / median(routino_cpu);
    state.counters["load"] = load;
}

void BM_CityWholeProcess(benchmark::State& state) {
    const BenchMap& bench = bench_map(kCityMap);
    compare_whole_processes(state, bench, junction_pairs(bench, city_pairs), city_rounds);
}
BENCHMARK(BM_CityWholeProcess)->Apply(on_two_cpus_and_all);

void BM_CityShortWholeProcess(benchmark::State& state) {
    const BenchMap& bench = bench_map(kCityMap);
    compare_whole_processes(state, bench, junction_pairs_apart(bench, city_pairs, short_steps),
                            city_rounds);
}
BENCHMARK(BM_CityShortWholeProcess)->Apply(on_two_cpus_and_all);

void BM_OtherCityWholeProcess(benchmark::State& state) {
    const BenchMap& bench = bench_map(kOtherCityMap);
    compare_whole_processes(state, bench, junction_pairs(bench, city_pairs), city_rounds);
}
BENCHMARK(BM_OtherCityWholeProcess)->Apply(on_two_cpus_and_all);

// The route across the large map, the corners its pair.
void BM_LargeWholeProcess(benchmark::State& state) {
    const BenchMap& bench = bench_map();
    compare_whole_processes(state, bench, {{bench.start, bench.end}}, large_rounds);
}
BENCHMARK(BM_LargeWholeProcess)->Apply(on_two_cpus_and_all);

// Keeps the real and CPU time of every run, in seconds, and its counters, to compare them once
// all have run. Of repeated runs only the medians are kept.
class KeepingReporter : public benchmark::ConsoleReporter {
  public:
    KeepingReporter()
        : benchmark::ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            const double unit_seconds = 1.0 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const std::string name =
                run.run_name.function_name +
                (run.run_name.args.empty() ? std::string() : "/" + run.run_name.args);
            seconds_[name] = run.GetAdjustedRealTime() * unit_seconds;
            cpu_seconds_[name] = run.GetAdjustedCPUTime() * unit_seconds;
            for (const auto& [counter_name, counter] : run.counters)
                counters_[name + " " + counter_name] = counter.value;
        }
        benchmark::ConsoleReporter::ReportRuns(runs);
    }

    std::optional<double> seconds(const std::string& name) const { return find(seconds_, name); }
    std::optional<double> cpu_seconds(const std::string& name) const {
        return find(cpu_seconds_, name);
    }
    std::optional<double> counter(const std::string& name, const std::string& counter) const {
        return find(counters_, name + " " + counter);
    }

  private:
    static std::optional<double> find(const std::map<std::string, double>& values,
                                      const std::string& name) {
        const auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        return found->second;
    }
    std::map<std::string, double> seconds_;
    std::map<std::string, double> cpu_seconds_;
    std::map<std::string, double> counters_;
};

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

void print_summary(const KeepingReporter& reporter) {
    const auto line = [](const char* what, std::optional<double> value, const char* unit,
                         double target) {
        if (!value) return;
        std::printf("%-44s %10.3f %-6s (target under %g: %s)\n", what, *value, unit, target,
                    verdict(*value < target));
    };
    std::printf("\n");
    line("open the map for routing", reporter.seconds("BM_OpenMapForRouting"), "s", 0.5);
    line("route across the map, cold (median)", reporter.seconds("BM_RouteAcrossCold"), "s", 1.0);
    if (const auto cpu = reporter.cpu_seconds("BM_RouteAcrossCold"))
        std::printf("%-44s %10.3f s\n", "  its CPU time, every thread", *cpu);
    line("route across the map, warm", reporter.seconds("BM_RouteAcrossWarm"), "s", 0.5);
    line("heap per road-graph node", reporter.counter("BM_RouteAcrossCold", "bytes_per_node"),
         "bytes", 200);
    const auto warm = reporter.seconds("BM_RouteAcrossWarm");
    const auto routino = reporter.seconds("BM_RoutinoRouteAcross");
    if (warm && routino && *routino > 0) {
        std::printf("%-44s %10.3f        (warm route %.3f s, Routino's router %.3f s)\n",
                    "warm route / Routino query", *warm / *routino, *warm, *routino);
    }
    if (const auto rate = reporter.counter("BM_CityLoadTiles", "MB_per_s")) {
        std::printf("%-44s %10.1f MB/s   (target over 200: %s)\n", "loading tiles, city map", *rate,
                    verdict(*rate > 200));
    }
    for (const char* name : {"BM_CityFirstRoute", "BM_OtherCityFirstRoute"}) {
        const auto first = reporter.seconds(name);
        const auto cpu = reporter.cpu_seconds(name);
        if (first && cpu) {
            std::printf("%-44s %10.3f s      (CPU %.3f s, in this process)\n",
                        fmt::format("first route, {} (median)", name + 3).c_str(), *first, *cpu);
        }
    }
    for (const auto& [name, cpu_target] :
         {std::pair{"BM_CityWholeProcess", 1.5}, std::pair{"BM_CityShortWholeProcess", 1.0},
          std::pair{"BM_OtherCityWholeProcess", 1.5}}) {
        for (const char* cpus : {"/cpus:2", "/cpus:0"}) {
            const std::string run = std::string(name) + cpus;
            const auto wall = reporter.counter(run, "wall_ratio");
            const auto cpu = reporter.counter(run, "cpu_ratio");
            if (!wall || !cpu) continue;
            std::printf(
                "%-44s %10.2f x    (CPU %.2f x; ours %.0f ms, CPU %.0f ms; Routino %.0f ms, CPU "
                "%.0f ms; load %.1f; target 1.0 x and %.1f x: %s)\n",
                fmt::format("whole process, {} on {} CPUs", name + 3,
                            reporter.counter(run, "cpus").value_or(0))
                    .c_str(),
                *wall, *cpu, reporter.counter(run, "ours_ms").value_or(0),
                reporter.counter(run, "ours_cpu_ms").value_or(0),
                reporter.counter(run, "routino_ms").value_or(0),
                reporter.counter(run, "routino_cpu_ms").value_or(0),
                reporter.counter(run, "load").value_or(0), cpu_target,
                verdict(*wall <= 1.0 && *cpu <= cpu_target));
        }
    }
    for (const auto& [cpus, target] : {std::pair{"/cpus:2", 2.0}, std::pair{"/cpus:0", 1.0}}) {
        const std::string run = std::string("BM_LargeWholeProcess") + cpus;
        const auto ours = reporter.counter(run, "ours_ms");
        if (!ours) continue;
        std::printf(
            "%-44s %10.3f s      (CPU %.3f s; Routino %.3f s, CPU %.3f s; load %.1f; target "
            "under %g s: %s)\n",
            fmt::format("whole process, large map on {} CPUs",
                        reporter.counter(run, "cpus").value_or(0))
                .c_str(),
            *ours / 1000, reporter.counter(run, "ours_cpu_ms").value_or(0) / 1000,
            reporter.counter(run, "routino_ms").value_or(0) / 1000,
            reporter.counter(run, "routino_cpu_ms").value_or(0) / 1000,
            reporter.counter(run, "load").value_or(0), target, verdict(*ours / 1000 < target));
    }
}

// The same route by the independent truth of the tests, to show the lengths and times agree.
void print_truth(const KeepingReporter& reporter) {
    if (!reporter.seconds("BM_RouteAcrossWarm") || std::getenv("ROUTING_BENCH_NO_TRUTH")) return;
    const BenchMap& bench = bench_map();
    roads::RoutingMap map = open_map();
    const roads::RouteResult ours = route_across(map);
    const testing::RouteTruth truth(bench.map.osm);
    const auto expected = truth.route(bench.start_node, bench.end_node, false);
    if (!expected) {
        std::printf("the truth finds no route across the map\n");
        return;
    }
    std::printf("route across: %.3f km in %.1f min; the truth: %.3f km in %.1f min\n",
                ours.length / 1000, ours.time / 60, expected->length / 1000, expected->time / 60);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary(reporter);
    print_truth(reporter);
    benchmark::Shutdown();
    return 0;
}
