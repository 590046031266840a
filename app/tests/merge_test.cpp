/*
 * Checks how the contents read from a GPS are merged into the model and into the settings file.
 * The fixture lays out a GPS as a plain folder, opens it through the device layer and hands the
 * result to merge_gps_read. Checks then look both at the model and at settings.json read again
 * from disk, so a change left in memory would show. The tests that merge more than once keep the
 * same model and rewrite files in between, so the order of their steps is part of what they test.
 */
#include "app/merge.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/gps_files.hpp"
#include "app/tests/log_capture.hpp"
#include "device/folder.hpp"
#include "device/gps_layout.hpp"
#include "device/gps_read.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using device::testing::write_file;

// The body goes in as it is, unescaped, so it has to be well-formed GPX elements already.
std::string gpx(std::string_view body) {
    return fmt::format(R"(<?xml version="1.0"?><gpx version="1.1" creator="Tarnwick" )"
                       R"(xmlns="http://www.topografix.com/GPX/1/1">{}</gpx>)",
                       body);
}

// Two points, the fewest that make a line. The same text serves as a file in the GPX folder and as
// a route inside Current.gpx, which is how a test makes a file count as imported.
std::string route(std::string_view name) {
    return fmt::format(R"(<rte><name>{}</name><rtept lat="45" lon="6"/><rtept lat="45.1" )"
                       R"(lon="6.1"/></rte>)",
                       name);
}

// One place, one route and one track, behind the one place and one trip log that the first test
// counts. Alps is the route the GPS already holds.
std::string current_gpx(std::string_view stamp) {
    return gpx(fmt::format(
        R"(<metadata><time>{}</time></metadata><wpt lat="45" lon="6"><name>Home</name></wpt>{})"
        R"(<trk><name>Log</name><trkseg><trkpt lat="45" lon="6"/></trkseg></trk>)",
        stamp, route("Alps")));
}

// A car GPS in a folder, read through the device layer as the reading thread does.
class Merge : public ::testing::Test {
  protected:
    // Alps lies both in its own file and in Current.gpx, while Lakes has just its file: that
    // difference gives them different states after the first merge.
    Merge() {
        write_file(gps / "GarminDevice.xml",
                   device::testing::garmin_device_xml("Garmin DriveSmart 66", "006-B3627-00", "470",
                                                      "3345678901"));
        write_file(gps / "GPX/Current.gpx", current_gpx("2025-06-01T10:00:00Z"));
        write_file(gps / "GPX/Alps.gpx", gpx(route("Alps")));
        write_file(gps / "GPX/Lakes.gpx", gpx(route("Lakes")));
        model = build_app_model(read_settings_file(temp / "settings.json"), temp / "Roaming");
    }

    // Opens the folder afresh at each call, so files written since the last read are seen. With
    // as_drive the same folder is presented as a drive, which changes the device class the merge
    // arrives at.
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

    // The state is printed as the number of its enumerator, so reordering that enum breaks the
    // expected texts. In these tests 0 goes with a drive's files, 1 with waiting, 2 with skipped
    // and 3 with imported ones.
    std::vector<std::string> states() const {
        std::vector<std::string> out;
        for (const GpsFileItem& item : model.gps_files) {
            out.push_back(fmt::format("{} {}", item.file.name, static_cast<int>(item.state)));
        }
        return out;
    }

    // Declared first because gps and the constructor body build their paths from it; members are
    // initialised in this order.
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
    // Current.gpx holds an Alps route, so that file is imported; it holds no Lakes, so that one
    // waits.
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
    // One key without a row and the key of Lakes: the merge has to drop the first and keep the
    // second.
    model.ticked_files = {"gone", model.gps_files[1].key};
    const core::GpxTrack planned{"Alps", {{{}, 45, 6, {}}, {{}, 45.1, 6.1, {}}}};
    model.strays->store_line("Alps", planned);
    // About 22 m north of the last point of Lakes (0.0002° of latitude). The pin expected below is
    // the route's own point, 45.1, not this position.
    const core::Position stray[] = {{45.1002, 6.1}};
    model.strays->ban_points("Lakes", stray);
    merge_gps_read(model, read());
    EXPECT_EQ(states(), (std::vector<std::string>{"Alps.gpx 3", "Lakes.gpx 2"}));
    EXPECT_TRUE(model.gps_files[0].trip_deleted);
    EXPECT_EQ(model.gps_files[1].extra_pins, (std::vector<core::Position>{{45.1, 6.1}}));
    EXPECT_EQ(model.ticked_files, std::set<std::string>{model.gps_files[1].key});
    // The new Current.gpx has no track, so the log from the first merge must go too.
    EXPECT_TRUE(model.trip_logs.empty());
    const SettingsStore after = read_settings_file(temp / "settings.json");
    EXPECT_EQ(read_setting_name_set(after, "skippedFiles"), (std::set<std::string>{"Lakes.gpx"}));
    // Alps' trip is gone from the Route Planner; its line can send it again.
    EXPECT_EQ(read_setting_name_set(after, "plannerBasesSeen"), (std::set<std::string>{"Alps"}));
    EXPECT_EQ(model.deleted_trips, std::vector<std::string>{"Alps"});
}

// The same files as a drive: no state is worked out from Current.gpx, and none of the settings
// that follow imports may be written.
TEST_F(Merge, DriveOnlyListsItsFilesAndKeepsNoFileSettings) {
    merge_gps_read(model, read(true));
    EXPECT_EQ(model.device_class, DeviceClass::ListsFiles);
    EXPECT_TRUE(model.is_drive);
    EXPECT_EQ(states(), (std::vector<std::string>{"Alps.gpx 0", "Lakes.gpx 0"}));
    const SettingsStore saved = read_settings_file(temp / "settings.json");
    for (const char* key :
         {"currentStamp", "waitingFiles", "skippedFiles", "importedFiles", "plannerBasesSeen"}) {
        EXPECT_FALSE(saved.values.contains(std::string_view(key))) << key;
    }
}

// A repeated maker is removed each time it leads, but a name that is nothing else stays, so the
// shown name is not empty.
TEST_F(Merge, NamesAreShownWithoutTheMaker) {
    EXPECT_EQ(shown_gps_name("Garmin DriveSmart 66"), "DriveSmart 66");
    EXPECT_EQ(shown_gps_name("Garmin Garmin Drive"), "Drive");
    EXPECT_EQ(shown_gps_name("Garmin"), "Garmin");
}

// An empty list still sets its key, to an empty array: a route with no missing map differs from a
// route without an entry.
core::JsonValue maps_of(
    std::initializer_list<std::pair<std::string, std::vector<std::string>>> table) {
    core::JsonValue object = core::JsonValue::object();
    for (const auto& [key, maps] : table) {
        core::JsonValue::Array names(maps.begin(), maps.end());
        object.set(key, core::JsonValue(std::move(names)));
    }
    return object;
}

// Older tables are keyed by route name alone, newer ones by unit id and route, as in
// "3345678901|Alps". The first case holds both older routes and gets them under its id; the second
// lacks Dolomites, so the older table is dropped whole and Alps, new to the table, gets an empty
// list.
TEST_F(Merge, OlderMapKeysAreTakenOverOnlyForTheGpsThatHoldsTheirRoutes) {
    struct Case {
        const char* name;
        std::string planner;
        core::JsonValue needed_by_route;
        core::JsonValue missing_at_import;
        std::string_view line;
        core::JsonValue by_gps_after;
    };
    const Case cases[] = {
        {"held by this GPS", route("Alps") + route("Lakes"), maps_of({{"Alps", {"a.img"}}}),
         maps_of({{"Alps", {"Topo.img"}}, {"Lakes", {}}}),
         "maps missing at import: took over 2 entries kept before 0.2.19 for this GPS (its Route "
         "Planner holds those routes); 1 calculated without a map they were sent with",
         maps_of(
             {{"3345678901|Alps", {"Topo.img"}}, {"3345678901|Lakes", {}}, {"9|Old", {"x.img"}}})},
        {"another GPS's", route("Alps"), maps_of({}), maps_of({{"Dolomites", {"Topo.img"}}}),
         "maps missing at import: dropped 1 entry kept before 0.2.19, as this GPS's Route "
         "Planner does not hold all those routes, so they were about another GPS",
         maps_of({{"3345678901|Alps", {}}, {"9|Old", {"x.img"}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(gps / "GPX/Current.gpx",
                   gpx(fmt::format("<metadata><time>t</time></metadata>{}", c.planner)));
        model.settings.values["mapsNeededByRoute"] = c.needed_by_route;
        model.settings.values["mapsMissingAtImport"] = c.missing_at_import;
        // An entry of another unit, which must survive, and one of this unit for a route its
        // planner lacks, which must go.
        model.settings.values["mapsMissingAtImportByGPS"] =
            maps_of({{"9|Old", {"x.img"}}, {"3345678901|Gone", {"y.img"}}});
        testing::LogSinceMark log;
        merge_gps_read(model, read());

        const SettingsStore saved = read_settings_file(temp / "settings.json");
        EXPECT_FALSE(saved.values.contains(std::string_view("mapsNeededByRoute")));
        EXPECT_FALSE(saved.values.contains(std::string_view("mapsMissingAtImport")));
        EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
        // Compares two truths: the line is logged exactly when the older table had something in
        // it, so the second case must stay silent.
        EXPECT_EQ(log.text().find("maps the routes need: dropped the maps 1 route went with,") !=
                      std::string::npos,
                  !c.needed_by_route.as_object()->empty());
        EXPECT_EQ(saved.values.at("mapsMissingAtImportByGPS"), c.by_gps_after);
    }
}

// Three merges on one model: the first fixes the entry, the second must leave it alone, the third
// removes it.
TEST_F(Merge, MapsMissingAtImportAreFixedAtTheFirstReadThatSeesTheRoute) {
    write_file(gps / "Map/GMAPSUPP.IMG", "map");
    // GMAPSUPP.IMG on the GPS answers for "gmapsupp.img", so case must not matter and Topo.img
    // alone is missing. The entry of unit 1 must not lead to one in the result.
    model.settings.values["mapsNeededByGPS"] =
        maps_of({{"3345678901|Alps", {"Topo.img", "gmapsupp.img"}}, {"1|Alps", {"z.img"}}});
    merge_gps_read(model, read());
    const auto by_gps = [&] {
        return read_setting_object(model.settings, "mapsMissingAtImportByGPS");
    };
    using Table = std::map<std::string, std::vector<std::string>>;
    EXPECT_EQ(by_gps(), (Table{{"3345678901|Alps", {"Topo.img"}}}));

    // Copying the map later does not change what the route was calculated without.
    write_file(gps / "Map/Topo.img", "map");
    merge_gps_read(model, read());
    EXPECT_EQ(by_gps(), (Table{{"3345678901|Alps", {"Topo.img"}}}));

    // A route gone from the Route Planner is forgotten.
    write_file(gps / "GPX/Current.gpx", gpx("<metadata><time>t2</time></metadata>"));
    merge_gps_read(model, read());
    EXPECT_EQ(by_gps(), Table{});
}

}  // namespace
}  // namespace tarnwick::app
