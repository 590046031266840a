// The PLAN tab's state as a push builds it under the model lock: the `plan` object of a 40-stop
// trip over 10 days, and the graph band of a 500 km day whose heights come from the contour lines
// of a map made by mkgmap (cached under the bench build folder).
//
// Targets: the plan object under 2 ms; the graph band under 100 ms the first time (a map freshly
// opened, nothing cached) and under 1 ms from its cache.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/model/model.hpp"
#include "app/planner/plan_view.hpp"
#include "app/views/graph_band.hpp"
#include "core/trip_plan.hpp"
#include "roads/map.hpp"
#include "roads/tests/test_maps.hpp"

namespace {

namespace app = tarnwick::app;
namespace core = tarnwick::core;
namespace roads = tarnwick::roads;
namespace testing = tarnwick::roads::testing;

// Ends the whole process with status 1, so a broken setup cannot pass as a fast result. It never
// returns, so callers may use a checked value right after the test.
[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "plan_view_bench: %s\n", why.c_str());
    std::exit(1);
}

std::filesystem::path bench_folder() {
    const auto folder = std::filesystem::path(TARNWICK_BINARY_DIR) / "plan-view-bench";
    std::filesystem::create_directories(folder);
    return folder;
}

core::TripStop make_stop(std::size_t i, double lat, double lon) {
    core::TripStop stop;
    stop.id = fmt::format("stop-{}", i);
    stop.name = fmt::format("Place {}", i);
    stop.lat = lat;
    stop.lon = lon;
    return stop;
}

// Legs along a gentle curve, `points` to a leg.
void add_leg(core::Trip& trip, std::size_t i, std::size_t points, double seconds) {
    // Stop i + 1 must exist and points must be above zero, since k is divided by it. Legs are
    // appended, so they have to be added in stop order.
    const core::TripStop& a = trip.stops[i];
    const core::TripStop& b = trip.stops[i + 1];
    std::vector<core::Position> line;
    for (std::size_t k = 0; k <= points; ++k) {
        const double t = static_cast<double>(k) / static_cast<double>(points);
        // Only the latitude is bent. The sine adds at most 0.001 degrees, about 111 m, and at t =
        // 1 it is sin(6), about -0.28, so the line ends some 31 m south of stop b.
        line.push_back(
            {a.lat + (b.lat - a.lat) * t + 0.001 * std::sin(t * 6), a.lon + (b.lon - a.lon) * t});
    }
    const double metres = core::haversine_km(a.lat, a.lon, b.lat, b.lon) * 1000;
    trip.legs.push_back(core::make_trip_leg(a, b, metres, seconds, line, std::nullopt));
}

app::AppModel planner_model(core::Trip trip) {
    app::AppModel model = app::build_app_model(app::SettingsStore{}, bench_folder());
    const auto map_file = bench_folder() / "Alps.img";
    std::ofstream(map_file) << "map";
    model.planner.planning_maps = {{"m", "Alps", map_file.string(), 3, false, true}};
    model.planner.plan_map = "m";
    // The id is copied before the next line moves the trip away; the other way round it would be
    // read from a moved-from trip.
    model.planner.open_trip = trip.id;
    model.planner.trips = {std::move(trip)};
    model.tab = app::Tab::Plan;
    return model;
}

void plan_object_40_stops_10_days(benchmark::State& state) {
    core::Trip trip;
    trip.id = "bench";
    trip.name = "Forty stops";
    trip.first_day = "2024-06-03";
    trip.leave_at = 450;
    for (std::size_t i = 0; i < 40; ++i) {
        trip.stops.push_back(make_stop(i, 45.0 + 0.1 * static_cast<double>(i), 6.0));
        trip.stops.back().stay_minutes = i % 3 == 0 ? 30 : 0;
        // Nights fall at stops 4, 8 and so on up to 36, nine in all, which cut the trip into the
        // ten days checked below. Stop 0 is a multiple of 4 too and is kept out by i > 0.
        trip.stops.back().night = i % 4 == 0 && i > 0 && i < 39;
    }
    for (std::size_t i = 0; i + 1 < trip.stops.size(); ++i)
        add_leg(trip, i, 200, 1800);
    app::AppModel model = planner_model(std::move(trip));
    if (core::plan_trip_days(model.planner.trips[0]).size() != 10) give_up("not 10 days");
    model.planner.selected_day = 4;
    model.planner.editing_stop = "stop-14";
    for (auto _ : state)
        benchmark::DoNotOptimize(app::build_planner_panel_view(model));
}
BENCHMARK(plan_object_40_stops_10_days)->Unit(benchmark::kMicrosecond);

// Hills of contour rings 50 m apart every 0.1 degrees along latitude 46, from 5.0 to 11.6 east.
const testing::TestMap& contour_map() {
    static const testing::TestMap map = [] {
        testing::OsmData osm;
        std::int64_t next_id = 1;
        for (int hill = 0; hill <= 66; ++hill) {
            const double lon = 5.0 + 0.1 * hill;
            for (int k = 0; k < 8; ++k) {
                // Eight rings shrink from 0.04 to 0.005 degrees while the height climbs from 300
                // to 650 m, so the innermost ring of each hill is its highest.
                const double radius = 0.04 - 0.005 * k;
                // Ways and nodes draw their ids from one counter, and a way takes its own first:
                // the first ring is way 1 with nodes 2 to 33, the second is way 34.
                testing::OsmWay way{
                    next_id++,
                    {},
                    {{"contour", "elevation"}, {"ele", std::to_string(300 + 50 * k)}}};
                for (int v = 0; v < 32; ++v) {
                    const double angle = v * 2 * 3.141592653589793 / 32;
                    // Dividing by 0.7, close to the cosine of 46 degrees, makes the ring nearly
                    // round on the ground. The outermost ring then reaches 0.057 degrees east and
                    // west, past the halfway point of 0.05 to the next hill, so the day's line
                    // meets no gap between hills.
                    osm.nodes.push_back({next_id,
                                         46.0 + radius * std::sin(angle),
                                         lon + radius * std::cos(angle) / 0.7,
                                         {}});
                    way.nodes.push_back(next_id++);
                }
                // The first node's id again closes the ring: 33 references to 32 nodes.
                way.nodes.push_back(way.nodes.front());
                osm.ways.push_back(std::move(way));
            }
        }
        osm.index();
        testing::MapBuildOptions options;
        options.label_options = std::vector<std::string>{"--latin1", "--lower-case"};
        options.style = testing::MkgmapStyle{
            {{"version", "0\n"},
             {"lines", "contour=elevation { name '${ele}' } [0x20 resolution 20]\n"}}};
        auto built = testing::build_test_map("bench-contours-500km", std::move(osm), options);
        if (!built) give_up("could not build the contour map: " + built.error());
        return std::move(*built);
    }();
    return map;
}

// One day of 500 km along the hills, a point every 100 m.
app::AppModel model_with_500km_day() {
    core::Trip trip;
    trip.id = "long";
    trip.name = "Long day";
    // A degree of longitude at latitude 46 is about 77 km, so the day ends near 11.47 east, short
    // of the last hill's centre at 11.6.
    const double end_lon = 5.0 + 500.0 / core::haversine_km(46, 5, 46, 6);
    trip.stops = {make_stop(0, 46.0, 5.0), make_stop(1, 46.0, end_lon)};
    // The bend of at most 0.001 degrees is well inside the smallest ring's radius of 0.005, so the
    // line cuts even the innermost ring of the hills it crosses.
    add_leg(trip, 0, 5000, 18000);
    app::AppModel model = planner_model(std::move(trip));
    model.graph_open = true;
    return model;
}

std::unique_ptr<roads::DrawingMap> open_contours() {
    auto opened = roads::open_map_for_drawing(contour_map().gmapsupp);
    if (!opened) give_up("could not open the contour map: " + opened.error().text());
    return std::move(*opened);
}

void graph_band_500km_first_time(benchmark::State& state) {
    app::AppModel model = model_with_500km_day();
    for (auto _ : state) {
        state.PauseTiming();
        // Both the profiles kept in the model and the opened map are renewed while the clock is
        // stopped. The pause also keeps the building of the contour map, which the first call may
        // need, out of the time.
        model.graph_profiles.clear();
        const auto map = open_contours();
        state.ResumeTiming();
        app::refresh_graph_series(model, map.get());
        benchmark::DoNotOptimize(app::build_graph_view(model));
    }
    const auto& profile = model.graph_profiles.begin()->second;
    if (!profile.has_heights) give_up("the day got no heights");
    state.counters["km"] = profile.length_km;
}
BENCHMARK(graph_band_500km_first_time)->Unit(benchmark::kMillisecond);

void graph_band_500km_from_cache(benchmark::State& state) {
    app::AppModel model = model_with_500km_day();
    const auto map = open_contours();
    // This untimed call fills the cache, so every timed pass meets the same model and map a second
    // time.
    app::refresh_graph_series(model, map.get());
    for (auto _ : state) {
        app::refresh_graph_series(model, map.get());
        benchmark::DoNotOptimize(app::build_graph_view(model));
    }
}
BENCHMARK(graph_band_500km_from_cache)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
