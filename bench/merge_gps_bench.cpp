// Reading a folder GPS and merging the read into the model: a handheld with 2 000 route files,
// 300 routes in its Current.gpx each checked against its stored line, and 3 000 recorded tracks
// in its archive of which the history already holds 2 000 (and, to tell the history's saving
// apart, all 3 000). The model lock is held while the history's seen keys are copied before the
// read and while the read is merged; the longest of those holds is reported as lock_hold_ms.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/model/model.hpp"
#include "app/sync/merge.hpp"
#include "bench/bench_support.hpp"
#include "bench/smoke.hpp"
#include "core/history_store.hpp"
#include "core/trip_store.hpp"
#include "device/folder.hpp"
#include "device/gps_layout.hpp"
#include "device/gps_read.hpp"

namespace {
namespace fs = std::filesystem;
using namespace tarnwick;

// The checks after the read and the merge compare against these three counts, so the generated
// files and the expected results change together.
const int route_files = tarnwick::bench::full_or_smoke(2000, 20);
const int planner_routes = tarnwick::bench::full_or_smoke(300, 3);
const int archive_tracks = tarnwick::bench::full_or_smoke(3000, 30);

void write(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// The body goes in as it is, so callers must pass well-formed XML. The gpxx prefix is declared
// here because planner_route uses it for its road positions.
std::string gpx(std::string_view creator, std::string_view body) {
    return fmt::format(
        "<?xml version=\"1.0\"?><gpx version=\"1.1\" creator=\"{}\" "
        "xmlns=\"http://www.topografix.com/GPX/1/1\" xmlns:gpxx=\"urn:g\">{}</gpx>",
        creator, body);
}

// A planned trip of 20 points, 10 road positions between each two.
std::vector<core::Position> trip_line(int trip) {
    // The 191 positions make 19 legs of 10 steps, and each trip lies 0.01 degrees north of the one
    // before. Both the route in Current.gpx and the stored line are made from this, so the two
    // agree.
    std::vector<core::Position> line;
    for (int i = 0; i <= 190; ++i)
        line.push_back({45.0 + trip * 0.01, 6.0 + i * 0.001});
    return line;
}

// Every tenth position becomes a route point and the nine after it go into its extension: point 10
// carries 11 to 19. The last point, 190, has none, as the inner loop stops at the line's end. The
// plain {} format prints a double so that it reads back as the same value.
std::string planner_route(int trip) {
    const std::vector<core::Position> line = trip_line(trip);
    std::string points;
    for (std::size_t at = 0; at < line.size(); at += 10) {
        std::string road;
        for (std::size_t r = at + 1; r < std::min(at + 10, line.size()); ++r)
            road += fmt::format("<gpxx:rpt lat=\"{}\" lon=\"{}\"/>", line[r].lat, line[r].lon);
        points += fmt::format(
            "<rtept lat=\"{}\" lon=\"{}\"><extensions><gpxx:RoutePointExtension>{}"
            "</gpxx:RoutePointExtension></extensions></rtept>",
            line[at].lat, line[at].lon, road);
    }
    return fmt::format("<rte><name>Trip {}</name>{}</rte>", trip, points);
}

// Two hours with a point each minute, from 08:00 to 09:59; point 75 is at 09:15. The points are
// first written with one placeholder date, which is then replaced throughout.
std::string recorded_track(int day) {
    std::string points;
    for (int i = 0; i < 120; ++i) {
        points += fmt::format(
            "<trkpt lat=\"{:.6f}\" lon=\"{:.6f}\"><ele>812.4</ele>"
            "<time>2020-01-01T{:02}:{:02}:00Z</time></trkpt>",
            47.0 + i * 1e-4, 11.0 + day * 1e-3, 8 + i / 60, i % 60);
    }
    // A day of its own for every track, so that none is a copy of another.
    std::string text = gpx("GPSMAP 67", fmt::format("<trk><name>Day {}</name><trkseg>{}"
                                                    "</trkseg></trk>",
                                                    day, points));
    // Months of 28 days and years of 336 keep every date valid and different: day 400 becomes
    // 2001-03-09, and day 2999 falls in 2008.
    const std::string date =
        fmt::format("{:04}-{:02}-{:02}", 2000 + day / 336, 1 + day / 28 % 12, 1 + day % 28);
    // The new date is as long as the old, so it is replaced in place and the search goes on from
    // the same spot. That ends only if the new date isn't the placeholder itself, which day 6720
    // would give.
    for (std::size_t at = text.find("2020-01-01"); at != std::string::npos;
         at = text.find("2020-01-01", at)) {
        text.replace(at, 10, date);
    }
    return text;
}

// Builds the GPS folder, a starting history in TracksBase and the stored lines in Roaming, all in
// one scratch folder. The benchmark reads the GPS folder and TracksBase without changing them, and
// makes Roaming/Tracks afresh from the latter.
class Generated {
  public:
    explicit Generated(int tracks_in_history) {
        const fs::path garmin = top() / "GPS/Garmin";
        fs::create_directories(garmin / "GPX/Current");
        fs::create_directories(garmin / "GPX/Archive");
        write(garmin / "GarminDevice.xml",
              "<Device><Model><Description>GPSMAP 67</Description><PartNumber>006-B4567-00"
              "</PartNumber><SoftwareVersion>350</SoftwareVersion></Model><Id>1234567890</Id>"
              "</Device>");
        for (int i = 0; i < route_files; ++i) {
            std::string points;
            for (int p = 0; p < 10; ++p)
                points +=
                    fmt::format("<rtept lat=\"{}\" lon=\"{}\"/>", 46 + p * 0.01, 7 + i * 1e-4);
            write(garmin / fmt::format("GPX/Route {}.gpx", i),
                  gpx("BaseCamp", fmt::format("<rte><name>Route {}</name>{}</rte>", i, points)));
        }
        std::string planner = "<metadata><time>2025-06-01T10:00:00Z</time></metadata>";
        for (int trip = 0; trip < planner_routes; ++trip)
            planner += planner_route(trip);
        write(garmin / "GPX/Current/Current.gpx", gpx("GPSMAP 67", planner));

        // The history already holds the first archive files.
        core::HistoryStore base{top() / "TracksBase", {}, true};
        std::vector<core::GpxFileFromSource> kept;
        std::vector<std::string> keys;
        for (int day = 0; day < archive_tracks; ++day) {
            const std::string text = recorded_track(day);
            const std::string name = fmt::format("{}.gpx", 20200000 + day);
            write(garmin / "GPX/Archive" / name, text);
            if (day < tracks_in_history) {
                kept.push_back({text, "GPSMAP 67"});
                // The key is made from the name and size of the very file written to the archive.
                // If either differed, the read would not know the track as seen, and the check on
                // the number of new tracks would stop the benchmark.
                keys.push_back(core::make_seen_track_key(name, text.size()));
            }
        }
        (void)core::add_gpx_texts_to_history(base, kept, core::now_to_the_second());
        core::mark_track_keys_seen(base, keys);

        app::StraysCache lines(
            core::LinesStore{top() / "Roaming/Lines", top() / "Roaming/fixCounts.json"});
        for (int trip = 0; trip < planner_routes; ++trip) {
            // The line bears the same name as the route in Current.gpx, such as Trip 7, and the
            // same positions.
            core::GpxTrack line{fmt::format("Trip {}", trip), {}};
            for (const core::Position& at : trip_line(trip))
                line.points.push_back({std::nullopt, at.lat, at.lon, std::nullopt});
            lines.store_line(line.name, line);
        }
    }
    const fs::path& top() const { return folder_.path(); }

  private:
    tarnwick::bench::ScratchFolder folder_{"merge-bench"};
};

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Each iteration starts from the same history and a newly built model, then copies the seen keys,
// reads the GPS and merges the read. No lock is taken here: the clock is read around the two
// stretches that count as holds, and the slow read between them stays out.
void read_and_merge_folder_gps(benchmark::State& state) {
    const int tracks_in_history = static_cast<int>(state.range(0));
    const Generated generated(tracks_in_history);
    const fs::path roaming = generated.top() / "Roaming";
    const device::FolderConnector connector({{"Internal Storage", generated.top() / "GPS"}}, true);
    double longest_hold = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ignored;
        // The last iteration's merge may have added tracks and settings. They are cleared away, or
        // the next read would find fewer new tracks. The stored lines stay, since the route check
        // needs them each time.
        fs::remove_all(roaming / "Tracks", ignored);
        fs::remove(roaming / "settings.json", ignored);
        fs::copy(generated.top() / "TracksBase", roaming / "Tracks", fs::copy_options::recursive);
        app::AppModel model =
            app::build_app_model(app::read_settings_file(roaming / "settings.json"), roaming);
        state.ResumeTiming();

        Clock::time_point held = Clock::now();
        const auto seen = core::seen_track_keys(model.history);
        // Building the set is counted in the hold as well as copying the keys.
        const device::ReadBeforeSet known(seen.begin(), seen.end());
        longest_hold = std::max(longest_hold, milliseconds(Clock::now() - held));

        auto device = connector.open_gps();
        // A failed connection is passed on as the error of this step, so the one check below
        // covers both.
        auto gps = device ? device::analyse_gps_storages(std::move(*device), roaming / "Backups")
                          : std::unexpected(device.error());
        if (!gps) {
            state.SkipWithError(device::display_gps_error(gps.error()).c_str());
            return;
        }
        auto contents = device::read_gps_contents(*gps, known);
        // With 2,000 of 3,000 tracks known the read must bring 1,000, and with all known none. Any
        // other number means the seen keys were not honoured and the time would mean nothing.
        if (!contents || contents->archive_tracks.size() !=
                             static_cast<std::size_t>(archive_tracks - tracks_in_history)) {
            state.SkipWithError("the read did not find every new recorded track");
            return;
        }
        held = Clock::now();
        app::merge_gps_read(model, std::move(*contents));
        longest_hold = std::max(longest_hold, milliseconds(Clock::now() - held));

        // The history must end with every archive track in both cases, 2,000 + 1,000 or 3,000 + 0.
        // The count of routes is compared first, so the look at the first route's check is reached
        // only when there is one.
        if (model.route_planner_routes.size() != static_cast<std::size_t>(planner_routes) ||
            model.gps_files.size() != static_cast<std::size_t>(route_files) ||
            model.history.index.entries.size() != static_cast<std::size_t>(archive_tracks) ||
            !model.route_planner_routes[0].check) {
            state.SkipWithError("the merge did not show every route and keep every new track");
            return;
        }
    }
    // The longest single hold over all iterations, not an average, because one long hold is enough
    // to make others wait.
    state.counters["lock_hold_ms"] = longest_hold;
}
// The argument is the number of tracks already in the history and must not exceed archive_tracks.
// Wall-clock time is used because waiting for files would not show in processor time.
BENCHMARK(read_and_merge_folder_gps)
    ->Arg(bench::full_or_smoke(2000, 20))
    ->Arg(bench::full_or_smoke(3000, 30))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench::iterations(5));

}  // namespace

BENCHMARK_MAIN();
