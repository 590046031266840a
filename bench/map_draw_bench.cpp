// Drawing the planner's map and searching its places, on the large map of the routing benchmark
// (a grid of a million junctions in more than a hundred tiles) and on a map of a million named
// places; both made by mkgmap once and found in the cache under the bench build folder.
//
// Targets: one web-map tile at zoom 8, 12 and 15 drawn and encoded with a 95th percentile under
// 10 ms warm and under 60 ms cold (tiles are answered on the window's thread); the part cache
// within its 200 MiB budget while panning across the whole map; under 64 bytes per place-index
// entry beyond its name; a search for a common two-letter prefix over the full index under 30 ms.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>

#include "bench/bench_support.hpp"
#include "bench/smoke.hpp"
#include "core/mvt.hpp"
#include "roads/map.hpp"
#include "roads/tests/named_maps.hpp"
#include "roads/tests/route_truth.hpp"
#include "roads/tests/test_maps.hpp"

namespace {

namespace roads = tarnwick::roads;
namespace testing = tarnwick::roads::testing;
using Clock = std::chrono::steady_clock;

[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "map_draw_bench: %s\n", why.c_str());
    std::exit(1);
}

// The routing benchmark's map, with the same options so that its cached build is shared.
const testing::TestMap& grid_map() {
    static const testing::TestMap map = [] {
        auto built = tarnwick::bench::build_bench_grid_map();
        if (!built) give_up("could not build the grid map: " + built.error());
        return std::move(*built);
    }();
    return map;
}

// A million named places of many kinds, their names made of syllables so that short prefixes
// are common, spread over two degrees square.
const testing::TestMap& places_map() {
    static const testing::TestMap map = [] {
        static const char* const kSyllables[] = {"sa", "ma", "ri", "lo",  "ben", "tor", "vel",
                                                 "an", "ko", "du", "mer", "is",  "ca",  "po"};
        static const std::pair<const char*, const char*> kKinds[] = {
            {"amenity", "restaurant"}, {"shop", "bakery"},     {"amenity", "fuel"},
            {"tourism", "hotel"},      {"amenity", "cafe"},    {"shop", "supermarket"},
            {"tourism", "attraction"}, {"amenity", "pharmacy"}};
        const int count = tarnwick::bench::full_or_smoke(1'000'000, 10'000);
        std::vector<testing::NamedPoint> points;
        points.reserve(count);
        std::uint64_t state = 5;
        const auto next = [&state] {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return state >> 33;
        };
        for (int i = 0; i < count; ++i) {
            std::string name;
            const int syllables = 2 + static_cast<int>(next() % 3);
            for (int s = 0; s < syllables; ++s)
                name += kSyllables[next() % std::size(kSyllables)];
            name[0] = static_cast<char>(name[0] - 'a' + 'A');
            const bool town = i % 50 == 0;
            const auto& [key, value] = town
                                           ? std::pair<const char*, const char*>{"place", "village"}
                                           : kKinds[next() % std::size(kKinds)];
            if (!town) name += fmt::format(" {}", next() % 100);
            points.push_back({std::move(name), key, value,
                              45.0 + 2.0 * static_cast<double>(next() % 1'000'000) / 1e6,
                              9.0 + 2.0 * static_cast<double>(next() % 1'000'000) / 1e6});
        }
        testing::MapBuildOptions options;
        options.max_nodes_per_tile = 60000;
        options.java_heap = "10g";
        options.max_jobs = 3;
        auto built = testing::build_test_map(tarnwick::bench::map_cache_name("bench-places"),
                                             testing::make_named_osm(points), options);
        if (!built) give_up("could not build the places map: " + built.error());
        return std::move(*built);
    }();
    return map;
}

std::unique_ptr<roads::DrawingMap> open_drawing(const testing::TestMap& map) {
    auto opened = roads::open_map_for_drawing(map.gmapsupp);
    if (!opened) give_up("could not open the map: " + opened.error().text());
    return std::move(*opened);
}

std::pair<std::uint32_t, std::uint32_t> centre_tile(int z) {
    // The middle of the grid: 2 degrees north and 3 east of its south-west corner.
    return testing::web_tile_at(53.0, 10.0, z);
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::ceil(fraction * values.size())) - 1;
    return values[std::min(index, values.size() - 1)];
}

std::size_t draw_and_encode(const roads::DrawingMap& map, int z, std::uint32_t x, std::uint32_t y) {
    return tarnwick::core::encode_vector_tile(roads::draw_map_tile(map, z, x, y)).size();
}

// Every tile a fresh map, so its parts are read from the file and decoded.
void BM_DrawTileCold(benchmark::State& state) {
    const int z = static_cast<int>(state.range(0));
    const auto [x, y] = centre_tile(z);
    std::vector<double> milliseconds;
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto map = open_drawing(grid_map());
        state.ResumeTiming();
        const auto started = Clock::now();
        bytes = draw_and_encode(*map, z, x, y);
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        state.PauseTiming();
        map.reset();
        state.ResumeTiming();
    }
    state.counters["p95_ms"] = percentile(milliseconds, 0.95);
    state.counters["tile_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DrawTileCold)
    ->Arg(8)
    ->Arg(12)
    ->Arg(15)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnwick::bench::iterations(20));

// The same tile again on an open map whose parts are cached.
void BM_DrawTileWarm(benchmark::State& state) {
    const int z = static_cast<int>(state.range(0));
    const auto [x, y] = centre_tile(z);
    auto map = open_drawing(grid_map());
    draw_and_encode(*map, z, x, y);
    std::vector<double> milliseconds;
    for (auto _ : state) {
        const auto started = Clock::now();
        benchmark::DoNotOptimize(draw_and_encode(*map, z, x, y));
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    state.counters["p95_ms"] = percentile(milliseconds, 0.95);
}
BENCHMARK(BM_DrawTileWarm)->Arg(8)->Arg(12)->Arg(15)->Unit(benchmark::kMillisecond);

// Every zoom-12 tile of the grid, row by row, on one map: the cache's bytes at their highest.
void BM_PanAcrossTheMap(benchmark::State& state) {
    const int z = tarnwick::bench::full_or_smoke(12, 8);
    const auto [west, north] = testing::web_tile_at(55.0, 7.0, z);
    const auto [east, south] = testing::web_tile_at(51.0, 13.0, z);
    double most_bytes = 0;
    double tiles = 0;
    std::vector<double> milliseconds;
    for (auto _ : state) {
        auto map = open_drawing(grid_map());
        for (std::uint32_t y = north; y <= south; ++y) {
            for (std::uint32_t x = west; x <= east; ++x) {
                const auto started = Clock::now();
                draw_and_encode(*map, z, x, y);
                milliseconds.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - started).count());
                const std::lock_guard lock(map->part_cache_mutex);
                most_bytes = std::max(most_bytes, static_cast<double>(map->part_cache.bytes_held));
                ++tiles;
            }
        }
    }
    state.counters["tiles"] = tiles;
    state.counters["cache_MiB_most"] = most_bytes / (1024 * 1024);
    state.counters["p95_ms"] = percentile(milliseconds, 0.95);
}
BENCHMARK(BM_PanAcrossTheMap)->Unit(benchmark::kSecond)->Iterations(1);

std::size_t heap_in_use() {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

void BM_FillPlaceIndex(benchmark::State& state) {
    places_map();
    double places = 0;
    double bytes_per_entry = 0;
    double index_bytes_per_entry = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto map = open_drawing(places_map());
        const std::size_t before = heap_in_use();
        state.ResumeTiming();
        while (roads::build_map_place_index(*map, std::nullopt).first < map->place_index.total) {
        }
        state.PauseTiming();
        std::size_t name_bytes = 0;
        for (const auto& entry : map->place_index.places)
            name_bytes += entry.name.size();
        places = static_cast<double>(map->place_index.places.size());
        bytes_per_entry =
            (static_cast<double>(heap_in_use() - before) - static_cast<double>(name_bytes)) /
            places;
        index_bytes_per_entry = (static_cast<double>(map->place_index.places.memory_bytes()) -
                                 static_cast<double>(name_bytes)) /
                                places;
        map.reset();
        state.ResumeTiming();
    }
    state.counters["places"] = places;
    state.counters["places_per_s"] = benchmark::Counter(places, benchmark::Counter::kIsRate);
    // All the heap the filling took (the tiles' labels, loaded on the way, included), and what
    // the index itself holds.
    state.counters["bytes_per_entry_beyond_name"] = bytes_per_entry;
    state.counters["index_bytes_per_entry_beyond_name"] = index_bytes_per_entry;
}
BENCHMARK(BM_FillPlaceIndex)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_SearchTwoLetterPrefix(benchmark::State& state) {
    static const auto map = [] {
        auto opened = open_drawing(places_map());
        while (roads::build_map_place_index(*opened, std::nullopt).first <
               opened->place_index.total) {
        }
        return opened;
    }();
    std::vector<double> milliseconds;
    std::size_t hits = 0;
    for (auto _ : state) {
        const auto started = Clock::now();
        hits = roads::search_map_places(*map, "sa", std::make_pair(46.0, 10.0), 50).hits.size();
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["entries"] = static_cast<double>(map->place_index.places.size());
    state.counters["p95_ms"] = percentile(milliseconds, 0.95);
}
BENCHMARK(BM_SearchTwoLetterPrefix)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
