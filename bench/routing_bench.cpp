// Routing on generated grids of junctions cut by mkgmap-splitter into tiles and made into one IMG
// container by mkgmap (built once, then found in the cache under the bench build folder), beside
// Routino's router on the same OpenStreetMap data.
//
// The large map, a million junctions in more than a hundred tiles: opening it for routing, a route
// from one corner to the other on a freshly opened map (cold) and on one whose tiles are loaded
// (warm), and the memory of the loaded road graph per node. Targets: opening under 0.5 s; the
// route across under 1 s cold and 0.5 s warm; under 200 bytes a road-graph node.
//
// The city map, 300 x 300 junctions in about a dozen tiles: the first route across it on a freshly
// opened map against one query to Routino (target: under 3 times Routino's time), and loading its
// tiles (target: over 200 MB of tile bytes a second).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <unistd.h>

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
};

constexpr BenchMapSpec kLargeMap = {"bench-grid", 1000, 1000, 0};
// A city-sized map: a route across it loads every one of its tiles.
constexpr BenchMapSpec kCityMap = {"bench-city", 300, 300, 12};

struct BenchMap {
    testing::TestMap map;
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
    grid.rows = spec.rows;
    grid.columns = spec.columns;
    grid.south = 51.0;
    grid.west = 7.0;
    grid.spacing = 0.004;
    grid.seed = 11;
    testing::MapBuildOptions options;
    if (spec.tiles > 0) {
        options.tiles = spec.tiles;
    } else {
        options.max_nodes_per_tile = 12000;
    }
    options.style = testing::test_style();
    options.java_heap = "10g";
    options.max_jobs = 3;
    auto built = testing::build_test_map(spec.name, testing::make_grid(grid), options);
    if (!built) give_up("could not build the map: " + built.error());
    BenchMap result;
    result.map = std::move(*built);
    result.start_node = 1;
    result.end_node = static_cast<std::int64_t>(spec.rows) * spec.columns;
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

void BM_OpenMapForRouting(benchmark::State& state) {
    bench_map();
    for (auto _ : state) {
        roads::RoutingMap map = open_map();
        benchmark::DoNotOptimize(map);
    }
    state.counters["tiles"] = static_cast<double>(open_map().tiles.size());
}
BENCHMARK(BM_OpenMapForRouting)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each route on a freshly opened map, so every tile on the way is read; the first also measures
// what the loaded road graph holds on the heap.
void BM_RouteAcrossCold(benchmark::State& state) {
    bench_map();
    std::optional<double> bytes_per_node;
    double graph_bytes_per_node = 0;
    double nodes = 0;
    double length = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<roads::RoutingMap> map = open_map();
        const std::size_t before = heap_in_use();
        state.ResumeTiming();
        const roads::RouteResult route = route_across(*map);
        state.PauseTiming();
        if (!bytes_per_node) {
            nodes = static_cast<double>(map->graph.node_count());
            bytes_per_node = static_cast<double>(heap_in_use() - before) / nodes;
            graph_bytes_per_node = static_cast<double>(map->graph.memory_bytes()) / nodes;
        }
        length = route.length;
        map.reset();
        state.ResumeTiming();
    }
    state.counters["graph_nodes"] = nodes;
    // All the heap a request left behind, and what the graph says it holds.
    state.counters["bytes_per_node"] = bytes_per_node.value_or(0);
    state.counters["graph_bytes_per_node"] = graph_bytes_per_node;
    state.counters["km"] = length / 1000;
}
BENCHMARK(BM_RouteAcrossCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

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

// One run of Routino's router for the same two points: loading its database and routing, as a
// query to it always does.
void run_routino(benchmark::State& state, const BenchMap& bench) {
    const fs::path log = bench.routino / "router.log";
    const std::vector<std::string> arguments = {"routino-router",
                                                "--dir=" + bench.routino.string(),
                                                "--profile=motorcar",
                                                "--quickest",
                                                fmt::format("--lat1={:.7f}", bench.start.latitude),
                                                fmt::format("--lon1={:.7f}", bench.start.longitude),
                                                fmt::format("--lat2={:.7f}", bench.end.latitude),
                                                fmt::format("--lon2={:.7f}", bench.end.longitude),
                                                "--output-none",
                                                "--quiet"};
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
// loading tiles. Opening is left out of the time (it reads each tile's TRE header only) and
// shown as a counter.
void BM_CityFirstRoute(benchmark::State& state) {
    const BenchMap& bench = bench_map(kCityMap);
    double open_seconds = 0;
    double length = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto opening = std::chrono::steady_clock::now();
        std::optional<roads::RoutingMap> map = open_map(bench);
        open_seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - opening).count();
        state.ResumeTiming();
        length = route_across(*map, bench).length;
        state.PauseTiming();
        map.reset();
        state.ResumeTiming();
    }
    state.counters["open_ms"] = 1000 * open_seconds / static_cast<double>(state.iterations());
    state.counters["km"] = length / 1000;
}
BENCHMARK(BM_CityFirstRoute)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// Keeps the real time of every run, in seconds, to compare them once all have run.
class KeepingReporter : public benchmark::ConsoleReporter {
  public:
    KeepingReporter()
        : benchmark::ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            const double unit_seconds = 1.0 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            seconds_[run.benchmark_name()] = run.GetAdjustedRealTime() * unit_seconds;
            for (const auto& [name, counter] : run.counters)
                counters_[run.benchmark_name() + " " + name] = counter.value;
        }
        benchmark::ConsoleReporter::ReportRuns(runs);
    }

    std::optional<double> seconds(const std::string& prefix) const {
        for (const auto& [name, value] : seconds_) {
            if (name.starts_with(prefix)) return value;
        }
        return std::nullopt;
    }
    std::optional<double> counter(const std::string& prefix, const std::string& counter) const {
        for (const auto& [name, value] : counters_) {
            if (name.starts_with(prefix) && name.ends_with(" " + counter)) return value;
        }
        return std::nullopt;
    }

  private:
    std::map<std::string, double> seconds_;
    std::map<std::string, double> counters_;
};

void print_summary(const KeepingReporter& reporter) {
    const auto line = [](const char* what, std::optional<double> value, const char* unit,
                         double target) {
        if (!value) return;
        std::printf("%-36s %10.3f %-6s (target under %g: %s)\n", what, *value, unit, target,
                    *value < target ? "met" : "MISSED");
    };
    std::printf("\n");
    line("open the map for routing", reporter.seconds("BM_OpenMapForRouting"), "s", 0.5);
    line("route across the map, cold", reporter.seconds("BM_RouteAcrossCold"), "s", 1.0);
    line("route across the map, warm", reporter.seconds("BM_RouteAcrossWarm"), "s", 0.5);
    line("heap per road-graph node", reporter.counter("BM_RouteAcrossCold", "bytes_per_node"),
         "bytes", 200);
    const auto warm = reporter.seconds("BM_RouteAcrossWarm");
    const auto routino = reporter.seconds("BM_RoutinoRouteAcross");
    if (warm && routino && *routino > 0) {
        std::printf("%-36s %10.3f        (warm route %.3f s, Routino's router %.3f s)\n",
                    "warm route / Routino query", *warm / *routino, *warm, *routino);
    }
    if (const auto rate = reporter.counter("BM_CityLoadTiles", "MB_per_s")) {
        std::printf("%-36s %10.1f MB/s   (target over 200: %s)\n", "loading tiles, city map", *rate,
                    *rate > 200 ? "met" : "MISSED");
    }
    const auto first = reporter.seconds("BM_CityFirstRoute");
    const auto city_routino = reporter.seconds("BM_CityRoutinoQuery");
    if (first && city_routino && *city_routino > 0) {
        std::printf(
            "%-36s %10.3f        (first route %.3f s, Routino's router %.3f s; target "
            "under 3: %s)\n",
            "first route on the city map / Routino", *first / *city_routino, *first, *city_routino,
            *first / *city_routino < 3 ? "met" : "MISSED");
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
