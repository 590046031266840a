// The stores at the sizes users reach: a history of 5 000 tracks with 600-point lines loaded and
// reconciled with its folder (also as the first load of a fresh process, as at start-up), saved
// (beside writing and syncing the same bytes plainly), moved to another folder on the same file
// system; 1 000 recorded tracks added from a GPS archive folder; the day plan of a 40-stop,
// 10-day trip; and places.json of 5 000 and 10 000 places read, all good or all past a pole (each
// then kept as its bytes stood), which must cost about the same; places.json and history.json,
// whole and damaged, at doubling sizes.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "bench/bench_support.hpp"
#include "bench/smoke.hpp"
#include "core/history.hpp"
#include "core/history_move.hpp"
#include "core/history_store.hpp"
#include "core/places_file.hpp"
#include "core/places_store.hpp"
#include "core/store_json.hpp"
#include "core/stored_lines.hpp"
#include "core/trip_plan.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick::core;

const int track_count = tarnwick::bench::full_or_smoke(5000, 50);
constexpr int line_points = 600;

fs::path scratch(std::string_view name) {
    const fs::path path = fs::path(TARNWICK_BINARY_DIR) / "bench-stores" / name;
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
}

// A history folder: an index of 5 000 entries and a small file for each, all listed.
const fs::path& history_folder() {
    static const fs::path folder = [] {
        const fs::path made = scratch("history");
        if (!tarnwick::bench::write_bench_history(made, track_count, line_points)) std::abort();
        return made;
    }();
    return folder;
}

void BM_LoadAndReconcileHistory(benchmark::State& state) {
    const fs::path& folder = history_folder();
    for (auto _ : state) {
        auto loaded = load_history_index(folder);
        if (loaded.second || loaded.first.entries.size() != static_cast<std::size_t>(track_count))
            state.SkipWithError("changed");
        benchmark::DoNotOptimize(loaded);
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(fs::file_size(folder / "history.json")));
}
BENCHMARK(BM_LoadAndReconcileHistory)->Unit(benchmark::kMillisecond);

// The same history with history.json on one line, as earlier versions wrote it.
const fs::path& history_folder_on_one_line() {
    static const fs::path folder = [] {
        const fs::path made = scratch("history-one-line");
        fs::copy(history_folder(), made, fs::copy_options::recursive);
        std::ifstream in(made / "history.json", std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        std::ofstream(made / "history.json", std::ios::binary | std::ios::trunc)
            << compact_json_text(text);
        return made;
    }();
    return folder;
}

// The same load as start-up meets it, the first in a fresh process (history_load_once): every
// buffer it fills is new memory, whose page faults cost more than reading the numbers. The file
// is read through a window a few megabytes wide, so the load's peak stays below the size of
// history.json (its 600-point lines take less room read than written) and the process's own
// 16 MiB; a load that held the text whole would take twice that. Argument 1: history.json on one
// line.
constexpr double fresh_load_target_ms = 400;

void BM_LoadHistoryInFreshProcess(benchmark::State& state) {
    const fs::path& folder = state.range(0) == 0 ? history_folder() : history_folder_on_one_line();
    const std::string command =
        fmt::format("'{}/bench/history_load_once' '{}'", TARNWICK_BINARY_DIR, folder.string());
    double bytes = 0;
    double peak_mib = 0;
    for (auto _ : state) {
        FILE* const program = ::popen(command.c_str(), "r");
        double seconds = 0;
        unsigned long long entries = 0;
        unsigned long long size = 0;
        double peak = 0;
        const bool read = program != nullptr && std::fscanf(program, "%lf %llu %llu %lf", &seconds,
                                                            &entries, &size, &peak) == 4;
        peak_mib = std::max(peak_mib, peak);
        const int status = program != nullptr ? ::pclose(program) : -1;
        if (!read || status != 0 || entries != static_cast<unsigned long long>(track_count)) {
            state.SkipWithError("history_load_once failed");
            break;
        }
        state.SetIterationTime(seconds);
        bytes += static_cast<double>(size);
    }
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
    state.counters["target_ms"] = fresh_load_target_ms;
    // The fresh process's peak resident memory: the load's whole footprint.
    state.counters["peak_MiB"] = peak_mib;
    state.counters["peak_target_MiB"] =
        static_cast<double>(fs::file_size(folder / "history.json")) / (1 << 20) + 16;
}
BENCHMARK(BM_LoadHistoryInFreshProcess)
    ->ArgName("one_line")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnwick::bench::iterations(5));

void BM_SaveHistory(benchmark::State& state) {
    const Index index = load_history_index(history_folder()).first;
    const fs::path folder = scratch("save");
    for (auto _ : state) {
        if (!write_history_index(index, folder)) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(fs::file_size(folder / "history.json")));
}
BENCHMARK(BM_SaveHistory)->Unit(benchmark::kMillisecond);

// The usual save: one entry renamed since the last one, every other entry as it was.
void BM_SaveHistoryAfterOneChange(benchmark::State& state) {
    Index index = load_history_index(history_folder()).first;
    const fs::path folder = scratch("save-changed");
    std::size_t changed = 0;
    for (auto _ : state) {
        HistoryEntry& entry = index.entries[changed++ % index.entries.size()];
        entry.name = fmt::format("Walk {}", changed);
        if (!write_history_index(index, folder)) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(fs::file_size(folder / "history.json")));
}
BENCHMARK(BM_SaveHistoryAfterOneChange)->Unit(benchmark::kMillisecond);

// The first save of a run: the index was loaded at start-up and nothing was written yet.
void BM_SaveHistoryFirstTime(benchmark::State& state) {
    const fs::path folder = scratch("save-first");
    for (auto _ : state) {
        state.PauseTiming();
        detail::forget_written_history_texts();
        const Index index = load_history_index(history_folder()).first;
        state.ResumeTiming();
        if (!write_history_index(index, folder)) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(fs::file_size(folder / "history.json")));
}
BENCHMARK(BM_SaveHistoryFirstTime)->Unit(benchmark::kMillisecond);

// A save with no entry's text kept, as for an index that was not loaded from its file.
void BM_SaveHistoryNothingKept(benchmark::State& state) {
    const Index index = load_history_index(history_folder()).first;
    const fs::path folder = scratch("save-nothing-kept");
    for (auto _ : state) {
        state.PauseTiming();
        detail::forget_written_history_texts();
        state.ResumeTiming();
        if (!write_history_index(index, folder)) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(fs::file_size(folder / "history.json")));
}
BENCHMARK(BM_SaveHistoryNothingKept)->Unit(benchmark::kMillisecond);

// The floor for saving: the same bytes written and synced to one file.
void BM_SaveHistoryPlainWriteAndSync(benchmark::State& state) {
    const std::string text =
        *history_index_to_json_text(load_history_index(history_folder()).first);
    const fs::path path = scratch("plain") / "history.json";
    for (auto _ : state) {
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t written = ::write(descriptor, text.data() + done, text.size() - done);
            if (written <= 0) break;
            done += static_cast<std::size_t>(written);
        }
        ::fsync(descriptor);
        ::close(descriptor);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_SaveHistoryPlainWriteAndSync)->Unit(benchmark::kMillisecond);

// A GPS archive of 1 000 recorded tracks of 1 000 points each, added to an empty history.
void BM_AddRecordedTracks(benchmark::State& state) {
    const std::size_t tracks = tarnwick::bench::full_or_smoke<std::size_t>(1000, 10);
    std::vector<GpxFileFromSource> archive;
    for (std::size_t i = 0; i < tracks; ++i) {
        std::string text = tarnwick::bench::make_gpx(1000);
        // Each track starts a day later, so that every one is a recording of its own.
        const std::string day =
            fmt::format("{}-{:02}-{:02}", 2000 + i / 336, 1 + i / 28 % 12, 1 + i % 28);
        for (std::size_t at = text.find("2024-05-01"); at != std::string::npos;
             at = text.find("2024-05-01", at)) {
            text.replace(at, 10, day);
        }
        archive.push_back({std::move(text), "GPS"});
    }
    for (auto _ : state) {
        state.PauseTiming();
        HistoryStore store{scratch("added"), {}, true};
        state.ResumeTiming();
        const auto outcome = add_gpx_texts_to_history(store, archive, {});
        if (outcome.added.size() != tracks) state.SkipWithError("not every track added");
        state.counters["added"] = static_cast<double>(outcome.added.size());
    }
}
BENCHMARK(BM_AddRecordedTracks)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnwick::bench::iterations(3));

// A 40-stop trip of 10 days with a timed leg for every stretch.
void BM_DayPlan(benchmark::State& state) {
    Trip trip;
    trip.leave_at = 480;
    for (int i = 0; i < 40; ++i) {
        TripStop stop;
        stop.id = fmt::format("S{}", i);
        stop.name = fmt::format("Stop {}", i);
        stop.lat = 45.0 + 0.05 * i;
        stop.lon = 6.0 + 0.03 * i;
        stop.night = i % 4 == 0;
        stop.stay_minutes = 20;
        trip.stops.push_back(stop);
    }
    for (int i = 1; i < 40; ++i) {
        const TripStop& a = trip.stops[i - 1];
        const TripStop& b = trip.stops[i];
        std::vector<Position> line;
        for (int p = 0; p <= 200; ++p) {
            line.push_back({a.lat + (b.lat - a.lat) * p / 200, a.lon + (b.lon - a.lon) * p / 200});
        }
        trip.legs.push_back(make_trip_leg(a, b, 8000, 900.0, line, std::string("Map")));
    }
    for (auto _ : state) {
        auto days = plan_trip_days(trip);
        if (days.size() != 10) state.SkipWithError("not ten days");
        benchmark::DoNotOptimize(days);
    }
}
BENCHMARK(BM_DayPlan)->Unit(benchmark::kMicrosecond);

void BM_MoveHistory(benchmark::State& state) {
    const fs::path& source = history_folder();
    const RecycleBinOperation recycle = [](const fs::path&) -> std::expected<void, std::string> {
        return {};
    };
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path old_folder = scratch("move-old");
        fs::copy(source, old_folder,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        const fs::path new_folder = scratch("move-new");
        state.ResumeTiming();
        const auto moved = move_history_to_folder(old_folder, new_folder, true, recycle);
        if (!moved || *moved != static_cast<std::size_t>(track_count))
            state.SkipWithError("not moved");
    }
}
BENCHMARK(BM_MoveHistory)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnwick::bench::iterations(3));

// places.json as the writer lays it out, every place's latitude `lat`.
fs::path places_file(int count, double lat) {
    const fs::path folder = scratch(fmt::format("places-{}-{}", count, lat));
    std::string text = "{\n  \"version\": 1,\n  \"places\": [";
    for (int i = 0; i < count; ++i) {
        text += fmt::format(
            "{}\n    {{\n      \"id\": \"P{}\",\n      \"name\": \"Place {}\",\n      "
            "\"lat\": {:.1f},\n      \"lon\": 11.5,\n      \"symbol\": \"camp\",\n      "
            "\"note\": \"\",\n      \"created\": \"2025-06-01T08:30:00Z\"\n    }}",
            i == 0 ? "" : ",", i, i, lat);
    }
    text += "\n  ]\n}";
    std::ofstream(folder / "places.json", std::ios::binary) << text;
    return folder / "places.json";
}

void BM_ReadPlaces(benchmark::State& state) {
    const int count = tarnwick::bench::full_or_smoke(static_cast<int>(state.range(0)), 50);
    const bool past_a_pole = state.range(1) != 0;
    const fs::path path = places_file(count, past_a_pole ? 91.0 : 48.1);
    for (auto _ : state) {
        PlacesStore store{path};
        const auto places = read_places_file(store);
        const std::size_t read = past_a_pole ? store.left_out.size() : places.size();
        if (read != static_cast<std::size_t>(count)) state.SkipWithError("not every place");
        benchmark::DoNotOptimize(places);
    }
}
BENCHMARK(BM_ReadPlaces)
    ->ArgsProduct({{5000, 10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnwick::bench::iterations(3));

// Reading places.json at doubling sizes, 64 KB to 1 MB: whole (shape 0), beside ordinary damage
// (shape 1: one place in ten with a stray comma, laid out a member a line) and crafted shapes
// (lines that each open a list, or an object whose member opens a list, or a known key inside an
// object, or a list opened before each place). The time per byte (bytes_per_second) stays flat as
// the size doubles, and a damaged text takes at most about twice as long as a whole one.
std::string places_text(int shape, std::size_t size) {
    static const char* const lines[] = {"[0,\n", "{\"x\":[\n", "{\"version\":[\n"};
    std::string text = "{\n  \"version\": 1,\n  \"places\": [";
    for (int i = 0; text.size() < size; ++i) {
        if (shape == 5) {
            text += fmt::format(
                "[{{\"id\":\"P{}\",\"name\":\"Place {}\",\"lat\":45.5,\"lon\":11.5,"
                "\"symbol\":\"camp\",\"note\":\"\",\"created\":\"2025-06-01T08:30:00Z\"}},",
                i, i);
            continue;
        }
        if (shape > 1) {
            text += lines[shape - 2];
            continue;
        }
        text += fmt::format(
            "{}\n    {{\n      \"id\": \"P{}\",\n      \"name\": \"Place {}\",{}\n      "
            "\"lat\": 45.5,\n      \"lon\": 11.5,\n      \"symbol\": \"camp\",\n      "
            "\"note\": \"\",\n      \"created\": \"2025-06-01T08:30:00Z\"\n    }}",
            i == 0 ? "" : ",", i, i, shape == 1 && i % 10 == 0 ? "," : "");
    }
    return shape <= 1 ? text + "\n  ]\n}" : text;
}

void BM_ReadPlacesBySize(benchmark::State& state) {
    const int shape = static_cast<int>(state.range(0));
    const auto size =
        tarnwick::bench::full_or_smoke<std::size_t>(static_cast<std::size_t>(state.range(1)), 4096);
    const std::string text = places_text(shape, size);
    for (auto _ : state) {
        const auto file = tarnwick::core::places_file_leaving_out_from_json_text(text);
        if (!file || file->kept.not_json != (shape != 0)) state.SkipWithError("misread");
        benchmark::DoNotOptimize(file);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadPlacesBySize)
    ->ArgNames({"shape", "bytes"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1 << 16, 1 << 17, 1 << 18, 1 << 19, 1 << 20}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnwick::bench::iterations(3));

// A route's stored line of the Lines folder as the writer lays it out, a point a line, at doubling
// sizes: whole (damage 0) or with one point in ten missing its closing bracket (1).
std::string stored_line_of_size(int damage, std::size_t size) {
    std::string text = "{\n  \"name\": \"Ride\",\n  \"points\": [";
    for (int i = 0; text.size() < size; ++i) {
        text += fmt::format("{}\n    [{:.5f},{:.5f}{}", i == 0 ? "" : ",", 45.0 + 1e-5 * i, 6.5,
                            damage == 1 && i % 10 == 0 ? "" : "]");
    }
    return text + "\n  ],\n  \"names\": [{\"index\":0,\"name\":\"Start\"}]\n}";
}

void BM_ReadLinesBySize(benchmark::State& state) {
    const int damage = static_cast<int>(state.range(0));
    const auto size =
        tarnwick::bench::full_or_smoke<std::size_t>(static_cast<std::size_t>(state.range(1)), 4096);
    const std::string text = stored_line_of_size(damage, size);
    for (auto _ : state) {
        const auto line = parse_stored_line(text);
        if (!line || line->kept.not_json != (damage != 0)) state.SkipWithError("misread");
        benchmark::DoNotOptimize(line);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadLinesBySize)
    ->ArgNames({"damage", "bytes"})
    ->ArgsProduct({{0, 1}, {1 << 16, 1 << 18, 1 << 20}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnwick::bench::iterations(3));

// history.json as the writer lays it out, at doubling sizes, whole (damage 0) or damaged: one
// entry in ten with a bracket lost inside its line (1), one stray comma inside the entry halfway
// (2), or cut at two thirds (3). A damaged text takes at most about twice as long per byte as the
// whole one of its size.
std::string history_text(int damage, std::size_t size) {
    std::string text = "{\n  \"version\": 1,\n  \"entries\": [";
    bool comma_put = false;
    for (int i = 0; text.size() < size; ++i) {
        std::string line;
        for (int p = 0; p < 12; ++p) {
            line += fmt::format("{}[{:.5f}, {:.5f}{}", p == 0 ? "" : ", ", 45.0 + 0.001 * p,
                                6.0 + 0.001 * p, damage == 1 && i % 10 == 0 && p == 5 ? "" : "]");
        }
        const bool stray = damage == 2 && !comma_put && text.size() >= size / 2;
        comma_put |= stray;
        text += fmt::format(
            "{}\n    {{\n      \"id\": \"E{}\",\n      \"file\": \"{}.gpx\",\n      "
            "\"name\": \"Walk {}\",\n      \"start\": \"2025-06-01T08:30:00Z\",\n      "
            "\"end\": \"2025-06-01T10:30:00Z\",\n      \"lengthKm\": 12.5,\n      "
            "\"points\": 1200,{}\n      \"source\": \"GPS\",\n      "
            "\"kept\": \"2025-06-02T08:30:00Z\",\n      \"line\": [{}]\n    }}",
            i == 0 ? "" : ",", i, i, i, stray ? "," : "", line);
    }
    text += "\n  ],\n  \"seen\": []\n}";
    if (damage == 3) text.resize(text.size() * 2 / 3);
    return text;
}

void BM_ReadHistoryBySize(benchmark::State& state) {
    const int damage = static_cast<int>(state.range(0));
    const auto size =
        tarnwick::bench::full_or_smoke<std::size_t>(static_cast<std::size_t>(state.range(1)), 4096);
    const std::string text = history_text(damage, size);
    for (auto _ : state) {
        std::vector<std::string_view> texts;
        const auto index = history_index_and_entry_texts_from_json_text(text, texts);
        if (!index || index->left_out.kept.not_json != (damage != 0)) {
            state.SkipWithError("misread");
        }
        benchmark::DoNotOptimize(index);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadHistoryBySize)
    ->ArgNames({"damage", "bytes"})
    ->ArgsProduct({{0, 1, 2, 3}, {1 << 16, 1 << 17, 1 << 18, 1 << 19, 1 << 20, 1 << 22}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnwick::bench::iterations(3));

}  // namespace

BENCHMARK_MAIN();
