/*
 * Supplies what the device tests share: temporary folders, file and byte helpers, a captured
 * device log, sample file trees for three kinds of GPS, and ways to open such trees as devices. A
 * test fills a folder with one of the trees, opens it here and checks the files or the log
 * afterwards. Setup that fails throws, which ends the test instead of letting it go on with half a
 * GPS. The log lines are shared by the whole program, so they are written under a lock and
 * registered to be emptied between tests.
 */
#include "gps_fixtures.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <stdexcept>

#include <fmt/format.h>
#include <unistd.h>

#include "device/folder.hpp"
#include "device/gps_layout.hpp"
#include "roads/tests/log_capture.hpp"

namespace tarnwick::device::testing {
namespace fs = std::filesystem;

// The process id and a random number of eight hex digits keep test programs that run side by side
// out of each other's folders.
TempFolder::TempFolder() {
    std::random_device random;
    path_ =
        fs::temp_directory_path() / fmt::format("tarnwick-device-{}-{:08x}", ::getpid(), random());
    fs::create_directories(path_);
}

// Owner rights are added first because a test may have taken them from the folder, and remove_all
// could not list it then. Both calls report through an error code, so the destructor does not
// throw.
TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

// Makes missing parent folders and replaces a file that is already there.
void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A missing file reads as an empty string and not as an error, so a test that expects empty
// content should check that the file exists as well.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Looks at one level only and throws if the folder is missing. The system lists in no fixed order,
// hence the sort, which goes by bytes: "Alps 10.gpx" comes before "Alps 2.gpx".
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

std::vector<LogLine> device_log_lines;
// Tests read the lines once their threads are done; threads of one test may log at once.
std::mutex device_log_writing;
// Exists for its initialiser, which registers the lines to be emptied at each test start. It has
// to stay below device_log_lines, as variables of one file are initialised from top to bottom.
const bool device_log_per_test = testing_support::empty_at_each_test_start(device_log_lines);

}  // namespace

std::vector<LogLine>& device_log() {
    // A static local is initialised once even if several threads arrive together, so the sink is
    // installed a single time.
    static const bool installed = [] {
        install_device_log_sink([](bool is_error, std::string_view text) {
            std::lock_guard lock(device_log_writing);
            // The line takes its own copy of the text, as the view need not stay valid after the
            // call.
            device_log_lines.push_back({is_error, std::string(text)});
        });
        return true;
    }();
    (void)installed;
    return device_log_lines;
}

// Compares the error flag and the whole text; the overload below takes the text alone and accepts
// either flag.
bool logged(const LogLine& line) {
    return std::find(device_log().begin(), device_log().end(), line) != device_log().end();
}

bool logged(std::string_view text) {
    for (const auto& line : device_log())
        if (line.text == text) return true;
    return false;
}

int times_logged(std::string_view text) {
    int count = 0;
    for (const auto& line : device_log())
        count += line.text == text;
    return count;
}

// Returns a view and copies nothing: the text must outlive the span. A literal does, a temporary
// string does not.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

FileBytes file_bytes_of(std::string_view text) {
    return FileBytes(text.begin(), text.end());
}

std::string text_of(const FileBytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The values go in as they are, without XML escaping, so the caller must escape a character such
// as &. The description comes first in the parameters but third in the document.
std::string garmin_device_xml(std::string_view description, std::string_view part_number,
                              std::string_view software, std::string_view unit_id) {
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
        "<Device xmlns=\"http://www.garmin.com/xmlschemas/GarminDevice/v2\">\n"
        "  <Model>\n"
        "    <PartNumber>{}</PartNumber>\n"
        "    <SoftwareVersion>{}</SoftwareVersion>\n"
        "    <Description>{}</Description>\n"
        "  </Model>\n"
        "  <Id>{}</Id>\n"
        "  <MassStorageMode>\n"
        "    <DataType><Name>GPSData</Name></DataType>\n"
        "  </MassStorageMode>\n"
        "</Device>\n",
        part_number, software, description, unit_id);
}

void make_car_gps(const fs::path& top) {
    write_file(top / "GarminDevice.xml",
               garmin_device_xml("Garmin DriveSmart 66", "006-B3627-00", "470", "3345678901"));
    write_file(top / "GPX/Current.gpx", "<gpx>current</gpx>");
    // Tests depend on these contents: this one is 17 bytes and the gmapsupp.img below 3, and both
    // numbers appear in expected log lines.
    write_file(top / "GPX/Alps 2.gpx", "<gpx>alps 2</gpx>");
    write_file(top / "GPX/Alps 10.gpx", "<gpx>alps 10</gpx>");
    write_file(top / "GPX/Archive/20240601.gpx", "<gpx>track 1</gpx>");
    write_file(top / "GPX/Archive/20240602.gpx", "<gpx>track 2</gpx>");
    write_file(top / "Map/gmapsupp.img", "map");
    write_file(top / "Map/gmapbmap.img", "base");
}

void make_handheld(const fs::path& top) {
    write_file(top / "Garmin/GarminDevice.xml",
               garmin_device_xml("GPSMAP 67", "006-B4567-00", "0350", "  1234567890\n"));
    write_file(top / "Garmin/GPX/b.gpx", "<gpx>b</gpx>");
    write_file(top / "Garmin/GPX/A.GPX", "<gpx>A</gpx>");
    // A folder with a file's extension: code that picks routes by name alone would take it for
    // one.
    fs::create_directories(top / "Garmin/GPX/c.gpx");
    write_file(top / "Garmin/GPX/Current/Current.gpx", "<gpx>current</gpx>");
    write_file(top / "Garmin/GPX/Current/Other.gpx", "<gpx>other</gpx>");
    // The two tracks differ by one byte in size, so a limit or a rounding can be tested on either
    // side of 2000.
    write_file(top / "Garmin/GPX/Archive/Track_1.gpx", std::string(2000, 't'));
    write_file(top / "Garmin/GPX/Archive/Track_2.gpx", std::string(2001, 't'));
    write_file(top / "Garmin/gmapsupp.img", "map");
}

void make_watch(const fs::path& top) {
    write_file(top / "GARMIN/GarminDevice.xml",
               garmin_device_xml("Forerunner 965", "006-B4315-00", "1230", "3456789012"));
    write_file(top / "GARMIN/NewFiles/Loop.fit", "fit loop");
    write_file(top / "GARMIN/NewFiles/Trip.gpx", "<gpx/>");
    write_file(top / "GARMIN/Courses/Hill.FIT", "fit hill");
    write_file(top / "GARMIN/Activity/2024-06-01.fit", "activity 1");
    write_file(top / "GARMIN/Activity/2024-06-02.fit", "activity 2");
}

// Names match exactly, including letter case.
bool FaultyDevice::fails(const std::vector<std::string>& names, std::string_view name) const {
    return std::find(names.begin(), names.end(), name) != names.end();
}

GpsResult<std::vector<GpsFileEntry>> FaultyDevice::list_storage_top(std::string_view storage) {
    // One list serves storages and folders, so a name in it fails both kinds of listing.
    if (fails(failing_listings, storage)) return std::unexpected(failure);
    return inner_->list_storage_top(storage);
}

GpsResult<std::vector<GpsFileEntry>> FaultyDevice::list_folder(const GpsFileEntry& folder) {
    if (fails(failing_listings, folder.name)) return std::unexpected(failure);
    return inner_->list_folder(folder);
}

GpsResult<std::uint64_t> FaultyDevice::read_file_into(const GpsFileEntry& file, ByteWriter& writer,
                                                      const ProgressCallback& progress) {
    // Fails before the inner device is asked: the writer receives no bytes and no progress is
    // reported.
    if (fails(failing_reads, file.name)) return std::unexpected(failure);
    return inner_->read_file_into(file, writer, progress);
}

GpsResult<FileBytes> FaultyDevice::read_whole_file(const GpsFileEntry& file) {
    if (fails(failing_reads, file.name)) return std::unexpected(failure);
    return inner_->read_whole_file(file);
}

std::unique_ptr<GpsDevice> open_folder_device(
    std::vector<std::pair<std::string, std::filesystem::path>> storages, bool as_drive) {
    std::vector<StorageFolder> folders;
    for (auto& [name, path] : storages)
        folders.push_back({std::move(name), std::move(path)});
    auto opened = open_folder_gps(FolderConnector(std::move(folders), as_drive));
    if (!opened) throw std::runtime_error(display_gps_error(opened.error()));
    return std::move(*opened);
}

std::unique_ptr<GpsDevice> open_volume_drive(
    std::vector<std::pair<std::string, std::filesystem::path>> storages) {
    std::vector<StorageFolder> folders;
    for (auto& [name, path] : storages)
        folders.push_back({std::move(name), std::move(path)});
    // Copied before the folders are moved into the device below, because the query goes on using
    // it.
    const fs::path first = folders.empty() ? fs::path() : folders.front().path;
    auto query = std::make_shared<const VolumeQuery>(
        [first](const fs::path& folder) -> std::optional<VolumeBytes> {
            std::error_code error;
            // The first folder stands for the whole drive: once a test removes it, no folder gets
            // an answer, as if the drive were unplugged. With no storages the path is empty and
            // the answer is likewise nullopt.
            if (!fs::is_directory(first, error) || !fs::is_directory(folder, error)) {
                return std::nullopt;
            }
            return VolumeBytes{2'740'000'000, 5'480'000'000};
        });
    return std::make_unique<FolderStorage>(VolumeSpace{std::move(query)}, std::move(folders),
                                           "Drive GPS", MtpIdentity{}, true);
}

std::vector<std::string> names_of(const std::vector<GpsFileEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries)
        names.push_back(entry.name);
    return names;
}

OpenedGps analyse(std::unique_ptr<GpsDevice> device) {
    // The backups path is a fixed placeholder; a test that makes backups sets its own folder.
    auto gps = analyse_gps_storages(std::move(device), "/backups");
    if (!gps) throw std::runtime_error(display_gps_error(gps.error()));
    return std::move(*gps);
}

}  // namespace tarnwick::device::testing
