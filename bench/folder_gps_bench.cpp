// Reading a folder GPS that holds many files: a handheld with 2 000 route files and 3 000
// recorded tracks in its archive, all of them new to the history.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_support.hpp"
#include "bench/smoke.hpp"
#include "device/folder.hpp"
#include "device/gps_layout.hpp"
#include "device/gps_read.hpp"

namespace {
namespace fs = std::filesystem;
using namespace tarnwick::device;

// Both counts serve the generator and the check after each read, so a smoke run checks against its
// own smaller numbers.
const int route_files = tarnwick::bench::full_or_smoke(2000, 20);
const int archive_tracks = tarnwick::bench::full_or_smoke(3000, 30);

// The parent folder must exist already, as the stream creates none. The file is closed on return,
// so its content is written out before anything reads it.
void write(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

class GeneratedGps {
  public:
    GeneratedGps() {
        fs::create_directories(top() / "Garmin/GPX/Current");
        fs::create_directories(top() / "Garmin/GPX/Archive");
        write(top() / "Garmin/GarminDevice.xml",
              "<Device><Model><Description>GPSMAP 67</Description><PartNumber>006-B4567-00"
              "</PartNumber><SoftwareVersion>350</SoftwareVersion></Model><Id>1234567890</Id>"
              "</Device>");
        // A fixed seed gives the same file names on every run.
        std::mt19937 random(7);
        const std::string point =
            "<trkpt lat=\"47.123456\" lon=\"11.654321\"><ele>812.4</ele>"
            "<time>2024-06-01T10:00:00Z</time></trkpt>\n";
        // Whole points are added until the size is reached, so the text ends a little above it: at
        // 97 bytes a point, 22 points make 2134 bytes here and 169 make 16393 for the tracks.
        std::string route_body;
        while (route_body.size() < 2048)
            route_body += point;
        std::string track_body;
        while (track_body.size() < 16384)
            track_body += point;
        for (int i = 0; i < route_files; ++i) {
            // The random number scatters the names instead of leaving them in counting order; it
            // can repeat, and `i` keeps each name unique.
            write(top() / fmt::format("Garmin/GPX/Route {} {}.gpx", random() % 500, i), route_body);
        }
        for (int i = 0; i < archive_tracks; ++i) {
            write(top() / fmt::format("Garmin/GPX/Archive/{}.gpx", 20200000 + i), track_body);
        }
        write(top() / "Garmin/GPX/Current/Current.gpx", track_body);
    }
    const fs::path& top() const { return folder_.path(); }

  private:
    tarnwick::bench::ScratchFolder folder_{"folder-gps-bench"};
};

void read_folder_gps(benchmark::State& state) {
    const GeneratedGps generated;
    const FolderConnector connector({{"Internal Storage", generated.top()}}, true);
    for (auto _ : state) {
        auto device = connector.open_gps();
        auto gps = analyse_gps_storages(std::move(*device), generated.top() / "Backups");
        if (!gps) {
            state.SkipWithError(display_gps_error(gps.error()).c_str());
            return;
        }
        // The empty set says that nothing was read before, so every pass reads all files anew.
        auto contents = read_gps_contents(*gps, ReadBeforeSet{});
        // The one route file more than generated is Current.gpx, the only other GPX file in the
        // folder. Without this check a read that missed files would merely look fast.
        if (!contents ||
            contents->route_files.size() != static_cast<std::size_t>(route_files) + 1 ||
            contents->archive_tracks.size() != static_cast<std::size_t>(archive_tracks)) {
            state.SkipWithError("the read did not find every file");
            return;
        }
        benchmark::DoNotOptimize(contents);
    }
}
BENCHMARK(read_folder_gps)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
