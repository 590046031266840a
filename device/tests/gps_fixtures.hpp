// What the device tests share: a temporary folder that a test fills as a GPS, the trees of a car
// GPS, a handheld and a watch, and the device log as lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/gps.hpp"

namespace tarnwick::device::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

  private:
    std::filesystem::path path_;
};

// Writes the file, making its folders first.
void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);
// The names in a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

struct LogLine {
    bool is_error;
    std::string text;
    bool operator==(const LogLine&) const = default;
};

// Installs a sink that keeps every device log line (once per test process).
std::vector<LogLine>& device_log();

std::string garmin_device_xml(std::string_view description, std::string_view part_number,
                              std::string_view software, std::string_view unit_id);

// A car GPS: GarminDevice.xml, GPX/Current.gpx and routes, GPX/Archive, Map/gmapsupp.img.
void make_car_gps(const std::filesystem::path& top);
// A handheld: Garmin/GarminDevice.xml, Garmin/GPX with Current and Archive, maps in Garmin.
void make_handheld(const std::filesystem::path& top);
// A watch: GARMIN/GarminDevice.xml, GARMIN/NewFiles, Courses and Activity.
void make_watch(const std::filesystem::path& top);

std::vector<std::string> names_of(const std::vector<GpsFileEntry>& entries);

}  // namespace tarnwick::device::testing
