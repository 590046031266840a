#include "app/merge.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/gps_files.hpp"
#include "device/folder.hpp"
#include "device/gps_layout.hpp"
#include "device/gps_read.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using device::testing::write_file;

std::string gpx(std::string_view body) {
    return fmt::format(R"(<?xml version="1.0"?><gpx version="1.1" creator="Tarnwick" )"
                       R"(xmlns="http://www.topografix.com/GPX/1/1">{}</gpx>)",
                       body);
}

std::string route(std::string_view name) {
    return fmt::format(R"(<rte><name>{}</name><rtept lat="45" lon="6"/><rtept lat="45.1" )"
                       R"(lon="6.1"/></rte>)",
                       name);
}

std::string current_gpx(std::string_view stamp) {
    return gpx(fmt::format(
        R"(<metadata><time>{}</time></metadata><wpt lat="45" lon="6"><name>Home</name></wpt>{})"
        R"(<trk><name>Log</name><trkseg><trkpt lat="45" lon="6"/></trkseg></trk>)",
        stamp, route("Alps")));
}

// A car GPS in a folder, read through the device layer as the reading thread does.
class Merge : public ::testing::Test {
  protected:
    Merge() {
        write_file(gps / "GarminDevice.xml",
                   device::testing::garmin_device_xml("Garmin DriveSmart 66", "006-B3627-00", "470",
                                                      "3345678901"));
        write_file(gps / "GPX/Current.gpx", current_gpx("2025-06-01T10:00:00Z"));
        write_file(gps / "GPX/Alps.gpx", gpx(route("Alps")));
        write_file(gps / "GPX/Lakes.gpx", gpx(route("Lakes")));
        model = build_app_model(read_settings_file(temp / "settings.json"), temp / "Roaming");
    }

    device::GpsContents read(bool as_drive = false) {
        device::FolderConnector connector({{"Internal Storage", gps}}, as_drive);
        auto device = connector.open_gps();
        EXPECT_TRUE(device.has_value());
        auto opened = device::analyse_gps_storages(std::move(*device), temp / "Backups");
        EXPECT_TRUE(opened.has_value());
        auto contents = device::read_gps_contents(*opened, std::nullopt);
        EXPECT_TRUE(contents.has_value());
        return std::move(*contents);
    }

    std::vector<std::string> states() const {
        std::vector<std::string> out;
        for (const GpsFileItem& item : model.gps_files) {
            out.push_back(fmt::format("{} {}", item.file.name, static_cast<int>(item.state)));
        }
        return out;
    }

    device::testing::TempFolder temp;
    fs::path gps = temp / "GPS";
    AppModel model;
};

TEST_F(Merge, CarGpsFollowsImportsAcrossARestart) {
    merge_gps_read(model, read());
    EXPECT_EQ(model.link,
              GpsLink(link::Connected{"Folder GPS", device::FolderConnector::default_start_bytes}));
    EXPECT_EQ(model.unit_id, "3345678901");
    EXPECT_EQ(model.device_class, DeviceClass::FollowsImports);
    EXPECT_EQ(states(), (std::vector<std::string>{"Alps.gpx 3", "Lakes.gpx 1"}));
    ASSERT_EQ(model.trip_logs.size(), 1u);
    EXPECT_EQ(model.trip_logs[0].key, "log-0-Log");
    ASSERT_EQ(model.gps_places.size(), 1u);
    EXPECT_EQ(model.gps_files_read.size(), 2u);

    const SettingsStore saved = read_settings_file(temp / "settings.json");
    EXPECT_EQ(read_setting_text(saved, "currentStamp"), "2025-06-01T10:00:00Z");
    EXPECT_EQ(read_setting_name_set(saved, "waitingFiles"), (std::set<std::string>{"Lakes.gpx"}));
    EXPECT_EQ(read_setting_name_set(saved, "importedFiles"), (std::set<std::string>{"Alps.gpx"}));
    EXPECT_TRUE(model.deleted_trips.empty());

    // The GPS restarted without importing Lakes: it was skipped. Alps' trip was deleted.
    write_file(gps / "GPX/Current.gpx",
               gpx("<metadata><time>2025-06-02T10:00:00Z</time></metadata>"));
    model.ticked_files = {"gone", model.gps_files[1].key};
    const core::GpxTrack planned{"Alps", {{{}, 45, 6, {}}, {{}, 45.1, 6.1, {}}}};
    model.strays->store_line("Alps", planned);
    const core::Position stray[] = {{45.1002, 6.1}};
    model.strays->ban_points("Lakes", stray);
    merge_gps_read(model, read());
    EXPECT_EQ(states(), (std::vector<std::string>{"Alps.gpx 3", "Lakes.gpx 2"}));
    EXPECT_TRUE(model.gps_files[0].trip_deleted);
    EXPECT_EQ(model.gps_files[1].extra_pins, (std::vector<core::Position>{{45.1, 6.1}}));
    EXPECT_EQ(model.ticked_files, std::set<std::string>{model.gps_files[1].key});
    EXPECT_TRUE(model.trip_logs.empty());
    const SettingsStore after = read_settings_file(temp / "settings.json");
    EXPECT_EQ(read_setting_name_set(after, "skippedFiles"), (std::set<std::string>{"Lakes.gpx"}));
    // Alps' trip is gone from the Route Planner; its line can send it again.
    EXPECT_EQ(read_setting_name_set(after, "plannerBasesSeen"), (std::set<std::string>{"Alps"}));
    EXPECT_EQ(model.deleted_trips, std::vector<std::string>{"Alps"});
}

TEST_F(Merge, DriveOnlyListsItsFilesAndKeepsNoFileSettings) {
    merge_gps_read(model, read(true));
    EXPECT_EQ(model.device_class, DeviceClass::ListsFiles);
    EXPECT_TRUE(model.is_drive);
    EXPECT_EQ(states(), (std::vector<std::string>{"Alps.gpx 0", "Lakes.gpx 0"}));
    EXPECT_FALSE(fs::exists(temp / "settings.json"));
}

TEST_F(Merge, NamesAreShownWithoutTheMaker) {
    EXPECT_EQ(shown_gps_name("Garmin DriveSmart 66"), "DriveSmart 66");
    EXPECT_EQ(shown_gps_name("Garmin Garmin Drive"), "Drive");
    EXPECT_EQ(shown_gps_name("Garmin"), "Garmin");
}

}  // namespace
}  // namespace tarnwick::app
