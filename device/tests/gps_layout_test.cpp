/*
 * Checks how the storages of a GPS are sorted into a car GPS, a handheld or a watch, which of
 * their folders are then taken for routes, maps, courses and archive, and what the device file
 * tells about the unit. Most tests build a folder tree in a TempFolder, open it with
 * open_folder_device, pass it through analyse and compare the OpenedGps that comes back. The tree
 * has to stand before the analysis, which needs a routes folder on some storage to succeed.
 * Failures are brought in by wrapping the folder device in a FaultyDevice, and tests that compare
 * log lines call device_log first so that the sink is in place.
 */
#include "device/gps_layout.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "gps_fixtures.hpp"

namespace tarnwick::device {
namespace {
namespace fs = std::filesystem;
using namespace testing;

// Keeps a missing folder as nullopt, so that comparing it with a name fails the expectation
// instead of reading an empty optional.
std::optional<std::string> name_of(const std::optional<GpsFileEntry>& entry) {
    if (!entry) return std::nullopt;
    return entry->name;
}

GpsFileEntry folder_entry(std::string name) {
    // A braced list is evaluated from left to right, so the id is built from name before name is
    // moved away. For "GPX" the id becomes "S:GPX", on storage "S".
    return {"S:" + name, "S", std::move(name), 0, true};
}

// The same shape as folder_entry with the folder flag off, for the cases where a file bears a name
// that would count if it were a folder.
GpsFileEntry file_entry(std::string name) {
    return {"S:" + name, "S", std::move(name), 5, false};
}

using testing::analyse;

// The guess sees only the entries at the top of a storage, so no case here yields a watch: that
// takes a look inside the Garmin folder.
TEST(Layout, GuessedFromTheTop) {
    struct Case {
        std::vector<GpsFileEntry> top;
        std::optional<GpsLayout> layout;
    };
    // GPX at the top makes a car GPS even beside Garmin; without GPX, Garmin outweighs Map; Map
    // alone is still a car GPS. "GARMIN" and "map" show that case does not matter, and the fourth
    // row that plain files named gpx and Garmin count for nothing.
    const Case cases[] = {
        {{folder_entry("Garmin"), folder_entry("GPX")}, GpsLayout::CarGps},
        {{folder_entry("Map"), folder_entry("GARMIN")}, GpsLayout::Handheld},
        {{folder_entry("map")}, GpsLayout::CarGps},
        {{file_entry("gpx"), file_entry("Garmin"), folder_entry("Music")}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(names_of(c.top), ", ")));
        EXPECT_EQ(guess_storage_layout(c.top), c.layout);
    }
}

// The card has Garmin and Map but no GPX, which by its top alone would be guessed a handheld, as
// in the second row of the test above. It comes out as a car GPS because the storage with the
// routes sets the layout for both.
TEST(Layout, CarGpsWithACard) {
    TempFolder temp;
    make_car_gps(temp / "gps");
    write_file(temp / "card/Garmin/gmapsupp2.img", "card map");
    write_file(temp / "card/Map/gmapsupp3.img", "card map");
    const OpenedGps gps = analyse(
        open_folder_device({{"Internal Storage", temp / "gps"}, {"SD Card", temp / "card"}}));

    EXPECT_EQ(gps.backups_folder, "/backups");
    EXPECT_EQ(gps.default_storage, 0u);
    EXPECT_EQ(gps.layout, GpsLayout::CarGps);
    ASSERT_EQ(gps.storages.size(), 2u);
    const GpsStorage& internal = gps.storages[0];
    EXPECT_EQ(internal.layout, GpsLayout::CarGps);
    EXPECT_EQ(internal.routes_folder->id, "Internal Storage:GPX");
    EXPECT_EQ(name_of(internal.map_folder), "Map");
    EXPECT_TRUE(internal.listed_map_folders.empty());
    // The three are GarminDevice.xml, GPX and Map: files at the top are kept among the entries as
    // well as folders.
    EXPECT_EQ(internal.top_entries.size(), 3u);
    EXPECT_EQ(routes_folder_text(internal), "GPX");

    const GpsStorage& card = gps.storages[1];
    EXPECT_EQ(card.layout, GpsLayout::CarGps);
    EXPECT_FALSE(card.routes_folder);
    EXPECT_EQ(card.map_folder->id, "SD Card:Map");
    // On a car GPS the maps belong in Map; a Garmin folder beside it is kept apart, as one whose
    // maps are only listed.
    EXPECT_EQ(names_of(card.listed_map_folders), std::vector<std::string>{"Garmin"});
    // The last two fields are the free space and the capacity in bytes. These are the figures that
    // the log text further down shows as 2.6 GB free of 5.1 GB.
    EXPECT_EQ(card.info, (StorageInfo{"SD Card", "SD Card", 2'740'000'000, 5'480'000'000}));
}

// Ids join nested folders with a backslash, while the text shown for the routes folder joins them
// with a slash.
TEST(Layout, Handheld) {
    TempFolder temp;
    make_handheld(temp.path());
    const OpenedGps gps = analyse(open_folder_device({{"Internal Storage", temp.path()}}));
    EXPECT_EQ(gps.layout, GpsLayout::Handheld);
    const GpsStorage& storage = gps.storages[0];
    EXPECT_EQ(storage.routes_folder->id, "Internal Storage:Garmin\\GPX");
    EXPECT_EQ(storage.current_folder->id, "Internal Storage:Garmin\\GPX\\Current");
    EXPECT_EQ(storage.archive_folder->id, "Internal Storage:Garmin\\GPX\\Archive");
    EXPECT_EQ(storage.map_folder->id, "Internal Storage:Garmin");
    // On a handheld the Garmin folder is already the map folder, and garmin_folder stays empty;
    // the watch below is where it is set.
    EXPECT_FALSE(storage.garmin_folder);
    EXPECT_EQ(routes_folder_text(storage), "Garmin/GPX");
}

// A GARMIN folder at the top reads as a handheld at first; what lies inside it turns the storage
// into a watch. The watch then has NewFiles for its routes and Activity for its archive, and no
// map folder.
TEST(Layout, WatchIsFoundInsideGarmin) {
    TempFolder temp;
    make_watch(temp.path());
    const OpenedGps gps = analyse(open_folder_device({{"Internal Storage", temp.path()}}));
    EXPECT_EQ(gps.layout, GpsLayout::Watch);
    const GpsStorage& storage = gps.storages[0];
    EXPECT_EQ(storage.layout, GpsLayout::Watch);
    EXPECT_EQ(storage.routes_folder->id, "Internal Storage:GARMIN\\NewFiles");
    EXPECT_EQ(name_of(storage.courses_folder), "Courses");
    EXPECT_EQ(name_of(storage.archive_folder), "Activity");
    EXPECT_EQ(name_of(storage.garmin_folder), "GARMIN");
    EXPECT_FALSE(storage.map_folder);
    EXPECT_EQ(routes_folder_text(storage), "GARMIN/NewFiles");
    EXPECT_EQ(display_gps_layout(gps.layout), "GARMIN/NewFiles, Courses and Activity (a watch)");
}

// Calls find_storage_folders directly, because neither tree has a routes folder and the whole
// analysis would fail on it. Both searches start from Handheld: an Activity folder is enough to
// change that to Watch, a Courses folder alone is not, and then Courses is not even kept.
TEST(Layout, GarminFolderWithoutGpxOrNewFiles) {
    TempFolder temp;
    fs::create_directories(temp / "activity/GARMIN/Activity");
    fs::create_directories(temp / "courses/Garmin/Courses");
    const StorageInfo info{"S", "S", 0, 0};

    auto device = open_folder_device({{"S", temp / "activity"}});
    auto watch = find_storage_folders(*device, info, *device->list_storage_top("S"),
                                      GpsLayout::Handheld, false);
    ASSERT_TRUE(watch);
    EXPECT_EQ(watch->layout, GpsLayout::Watch);
    EXPECT_FALSE(watch->routes_folder);
    EXPECT_EQ(name_of(watch->archive_folder), "Activity");

    device = open_folder_device({{"S", temp / "courses"}});
    auto handheld = find_storage_folders(*device, info, *device->list_storage_top("S"),
                                         GpsLayout::Handheld, false);
    ASSERT_TRUE(handheld);
    EXPECT_EQ(handheld->layout, GpsLayout::Handheld);
    EXPECT_FALSE(handheld->routes_folder);
    EXPECT_FALSE(handheld->courses_folder);
    EXPECT_EQ(name_of(handheld->map_folder), "Garmin");
}

TEST(Layout, TheSecondStorageIsMainWhenTheFirstHasNoRoutesFolder) {
    TempFolder temp;
    // The first storage looks like a car GPS with only a Map folder; the card is a handheld's.
    write_file(temp / "internal/Map/gmapbmap.img", "base");
    // An empty file is enough here, as write_file makes the Garmin folder for it. With no GPX
    // inside, this storage gets no routes folder.
    write_file(temp / "internal/Garmin/readme.txt", "");
    make_handheld(temp / "card");
    const OpenedGps gps = analyse(
        open_folder_device({{"Internal Storage", temp / "internal"}, {"SD Card", temp / "card"}}));
    // default_storage is an index into gps.storages, so 1 is the card, the one storage here that
    // has a routes folder.
    EXPECT_EQ(gps.default_storage, 1u);
    EXPECT_EQ(gps.layout, GpsLayout::Handheld);
    // Analysed again as a handheld: its Garmin folder is its map folder, Map is not looked at.
    const GpsStorage& first = gps.storages[0];
    EXPECT_EQ(first.layout, GpsLayout::Handheld);
    EXPECT_FALSE(first.routes_folder);
    EXPECT_EQ(first.map_folder->id, "Internal Storage:Garmin");
    EXPECT_TRUE(first.listed_map_folders.empty());
    EXPECT_EQ(gps.storages[1].routes_folder->id, "SD Card:Garmin\\GPX");
}

// Uses analyse_gps_storages itself, since the analyse helper would throw the error that is
// compared here. Before failing, the analysis logs one error line for each storage, so the log
// shows what was at the top: folders with a slash after the name, or "nothing" for an empty
// storage.
TEST(Layout, NoStorageWithARoutesFolder) {
    device_log();
    TempFolder temp;
    write_file(temp / "a/Music/song.mp3", "la");
    fs::create_directories(temp / "b");
    const auto gps = analyse_gps_storages(
        open_folder_device({{"Internal Storage", temp / "a"}, {"SD Card", temp / "b"}}), "/b");
    ASSERT_FALSE(gps);
    EXPECT_EQ(display_gps_error(gps.error()), "The GPS has no GPX folder.");
    EXPECT_EQ(device_log(),
              (std::vector<LogLine>{
                  {true,
                   "no GPX folder: storage \"Internal Storage\": 2.6 GB free of 5.1 GB; routes in "
                   "no GPX folder, maps in no Map folder; at the top: Music/"},
                  {true,
                   "no GPX folder: storage \"SD Card\": 2.6 GB free of 5.1 GB; routes in no GPX "
                   "folder, maps in no Map folder; at the top: nothing"}}));
}

TEST(Layout, AnalysisFailures) {
    TempFolder temp;
    make_handheld(temp.path());

    // A device that answers everything but has no storage to offer. It has to override each pure
    // virtual function to be created at all; free_space_if_known and is_link are left to the base
    // class.
    class NoStorages final : public GpsDevice {
      public:
        std::string device_name() const override { return "Empty"; }
        std::vector<StorageInfo> list_storages() override { return {}; }
        GpsResult<std::vector<GpsFileEntry>> list_storage_top(std::string_view) override {
            return {};
        }
        GpsResult<std::vector<GpsFileEntry>> list_folder(const GpsFileEntry&) override {
            return {};
        }
        GpsResult<GpsFileEntry> make_folder(std::string_view, const std::optional<GpsFileEntry>&,
                                            std::string_view) override {
            return {};
        }
        GpsResult<std::uint64_t> read_file_into(const GpsFileEntry&, ByteWriter&,
                                                const ProgressCallback&) override {
            return 0;
        }
        GpsResult<GpsFileEntry> write_file(const GpsFileEntry&, std::string_view, ByteReader&,
                                           std::uint64_t, const ProgressCallback&) override {
            return {};
        }
        GpsResult<void> delete_file(const GpsFileEntry&) override { return {}; }
        std::uint64_t free_space(std::string_view) override { return 0; }
        MtpIdentity identity_properties() const override { return {}; }
        bool is_usb_drive() const override { return false; }
        GpsResult<FileBytes> read_whole_file(const GpsFileEntry&) override { return {}; }
    };
    EXPECT_EQ(analyse_gps_storages(std::make_unique<NoStorages>(), "/b").error(),
              GpsError::other("The GPS did not report any storage."));

    // The three names are the levels the analysis goes down on a handheld: the top of the storage,
    // Garmin, and GPX inside it. A listing that fails at one of them must end the analysis with
    // the device's own error, not pass for a folder that is missing.
    for (const char* failing : {"Internal Storage", "Garmin", "GPX"}) {
        SCOPED_TRACE(failing);
        auto device =
            std::make_unique<FaultyDevice>(open_folder_device({{"Internal Storage", temp.path()}}));
        device->failing_listings = {failing};
        EXPECT_EQ(analyse_gps_storages(std::move(device), "/b").error(),
                  GpsError::other("the GPS stopped answering"));
    }
}

// Unlike the analysis, this quick look does not fail when a storage cannot be listed: it counts
// the storage as having no GPX folder and logs a plain line, not an error. The internal storage is
// empty, so the answer hangs on the card alone.
TEST(Layout, HasGpxFolderPassesOverStoragesItCannotLookAt) {
    device_log();
    TempFolder temp;
    make_handheld(temp / "card");
    fs::create_directories(temp / "internal");
    auto device = std::make_unique<FaultyDevice>(
        open_folder_device({{"Internal Storage", temp / "internal"}, {"SD Card", temp / "card"}}));
    // The device is lent and not moved, so the same one can be asked again once its listing is set
    // to fail.
    EXPECT_TRUE(has_gpx_folder(*device));
    device->failing_listings = {"SD Card"};
    EXPECT_FALSE(has_gpx_folder(*device));
    EXPECT_EQ(device_log(),
              (std::vector<LogLine>{{false,
                                     "could not look for a GPX folder on \"SD Card\" of Folder "
                                     "GPS: the GPS stopped answering; taken as having none"}}));
}

TEST(Layout, DescribedForTheLog) {
    GpsStorage storage;
    // Sizes are shown in steps of 1024: 1536 bytes are 1.5 KB and 1073741824 bytes are 1.0 GB.
    storage.info = {"S", "Internal Storage", 1536, 1073741824};
    EXPECT_EQ(describe_gps_storage(storage),
              "storage \"Internal Storage\": 1.5 KB free of 1.0 GB; routes in no GPX folder, "
              "maps in no Map folder; at the top: nothing");

    storage.top_entries = {folder_entry("GPX"), file_entry("GarminDevice.xml"), folder_entry("Map"),
                           folder_entry("Garmin")};
    storage.layout = GpsLayout::CarGps;
    storage.routes_folder = folder_entry("GPX");
    storage.map_folder = folder_entry("Map");
    // "Maps2" is not among the top entries above; the text takes the listed folders from this
    // field and does not check them against the top.
    storage.listed_map_folders = {folder_entry("Garmin"), folder_entry("Maps2")};
    EXPECT_EQ(describe_gps_storage(storage),
              "storage \"Internal Storage\": 1.5 KB free of 1.0 GB; routes in GPX, maps in Map "
              "(and Garmin, Maps2, listed only); at the top: GPX/, GarminDevice.xml, Map/, "
              "Garmin/");
    storage.map_folder.reset();
    storage.listed_map_folders.resize(1);
    // Without a map folder the wording changes as well as the name: the bracket now says "listed
    // only" with no "and". Just this part is searched for, as the rest was compared above.
    EXPECT_TRUE(describe_gps_storage(storage).find("maps in no Map folder (Garmin listed only);") !=
                std::string::npos);

    // The parent folder in the text comes from the layout and not from the entry, whose id here is
    // just "S:GPX": a handheld puts "Garmin/" before it, a watch "GARMIN/".
    GpsStorage handheld;
    handheld.layout = GpsLayout::Handheld;
    handheld.routes_folder = folder_entry("GPX");
    EXPECT_EQ(routes_folder_text(handheld), "Garmin/GPX");
    handheld.layout = GpsLayout::Watch;
    handheld.routes_folder = folder_entry("NewFiles");
    EXPECT_EQ(routes_folder_text(handheld), "GARMIN/NewFiles");
}

// A text of three or more digits gets a point before its last two, and leading zeros stay: "0350"
// becomes "03.50". Two digits, a text that already has a point, one with a letter and the empty
// text come back unchanged.
TEST(DeviceFile, SoftwareVersions) {
    const std::pair<const char*, const char*> cases[] = {
        {"470", "4.70"},  {"0350", "03.50"}, {"1230", "12.30"}, {"47", "47"},
        {"4.70", "4.70"}, {"12a", "12a"},    {"", ""},
    };
    for (const auto& [raw, shown] : cases) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(software_version_text(raw), shown);
    }
}

TEST(DeviceFile, ParsedAsText) {
    const auto info = parse_garmin_device_info(
        garmin_device_xml("  Garmin DriveSmart 66 ", "006-B3627-00", "470", "3345678901"));
    EXPECT_EQ(info,
              (GarminDeviceInfo{"Garmin DriveSmart 66", "006-B3627-00", "4.70", "3345678901"}));

    // Missing tags leave their fields empty and do not fail the parse. The Id that stands before
    // the Model is not taken for the unit id.
    EXPECT_EQ(parse_garmin_device_info("<Device><Id>1</Id><Model><Description>X</Description>"
                                       "</Model></Device>"),
              (GarminDeviceInfo{"X", "", "", ""}));
    // Without a Model that is both opened and closed there is no device information at all,
    // whatever else the text holds.
    EXPECT_FALSE(parse_garmin_device_info("<Device><Id>1</Id></Device>"));
    EXPECT_FALSE(parse_garmin_device_info("<Model><Description>X</Description>"));
    // Only the plain tag counts, and the closing tag must follow the opening one.
    EXPECT_EQ(xml_tag_text("<Id a=\"1\">5</Id>", "Id"), "");
    EXPECT_EQ(xml_tag_text("</Id><Id> 7 </Id>", "Id"), "7");
    EXPECT_EQ(xml_tag_text("<Id>7", "Id"), "");
}

// Opens and analyses the folder afresh at each identity() call, so a test can add files between
// two calls and see the answer change. The tree needs a routes folder first, or analyse throws
// before the identity is read.
class Identity : public ::testing::Test {
  protected:
    std::expected<GarminDeviceInfo, std::string> identity() {
        const OpenedGps gps = analyse(open_folder_device({{"Internal Storage", temp.path()}}));
        return read_garmin_device_identity(gps);
    }
    TempFolder temp;
};

TEST_F(Identity, AtTheTopOrInTheGarminFolder) {
    make_car_gps(temp.path());
    EXPECT_EQ(identity(),
              (GarminDeviceInfo{"Garmin DriveSmart 66", "006-B3627-00", "4.70", "3345678901"}));

    // The second tree gets a folder of its own, because a GPX folder left at the top would make
    // the handheld a car GPS.
    TempFolder handheld;
    make_handheld(handheld.path());
    const OpenedGps gps = analyse(open_folder_device({{"Internal Storage", handheld.path()}}));
    EXPECT_EQ(read_garmin_device_identity(gps),
              (GarminDeviceInfo{"GPSMAP 67", "006-B4567-00", "03.50", "1234567890"}));
}

// Each step adds just enough to get past the reason before it: no Garmin folder, then a Garmin
// folder without the device file, then a device file without a Model.
TEST_F(Identity, WhyItCouldNotBeRead) {
    fs::create_directories(temp / "GPX");
    EXPECT_EQ(identity().error(),
              "the GPS has no Garmin folder and no GarminDevice.xml at the top");

    write_file(temp / "Garmin/other.xml", "");
    EXPECT_EQ(identity().error(), "there is no GarminDevice.xml in the Garmin folder");

    // The odd spelling shows that the file is found whatever the case of its name and reported as
    // it is spelt on the GPS. The byte 0xff is never valid in UTF-8, yet the text is still
    // searched and the missing Model is what gets told.
    write_file(temp / "Garmin/garmindevice.XML", "<Device>\xff</Device>");
    EXPECT_EQ(identity().error(), "Garmin/garmindevice.XML has no <Model> in it");
}

TEST_F(Identity, BoundedInSize) {
    fs::create_directories(temp / "GPX");
    std::string content = garmin_device_xml("Big", "1", "2", "3");
    // Blanks after the XML bring the file to exactly the limit, which is still accepted; the one
    // byte added below takes it over.
    content.resize(most_device_file_bytes, ' ');
    write_file(temp / "GarminDevice.xml", content);
    EXPECT_EQ(identity()->description, "Big");

    content.push_back(' ');
    write_file(temp / "GarminDevice.xml", content);
    EXPECT_EQ(identity().error(), "GarminDevice.xml is 4.0 MB, too big to be the device file");
}

TEST_F(Identity, AFileThatGrowsWhileItIsReadIsCutOff) {
    write_file(temp / "GarminDevice.xml", garmin_device_xml("Small", "1", "2", "3"));
    fs::create_directories(temp / "GPX");
    const OpenedGps gps = analyse(open_folder_device({{"Internal Storage", temp.path()}}));
    // Written after the analysis, which saw a small file, so the check on the listed size lets it
    // through. The reading itself has to stop at the limit, hence a different message from the one
    // for a file known to be too big.
    write_file(temp / "GarminDevice.xml", std::string(most_device_file_bytes + 10, 'x'));
    EXPECT_EQ(read_garmin_device_identity(gps).error(),
              "could not read GarminDevice.xml: GarminDevice.xml grew past 4.0 MB while it was "
              "read");
}

TEST_F(Identity, ListingOrReadingFails) {
    make_handheld(temp.path());
    auto device =
        std::make_unique<FaultyDevice>(open_folder_device({{"Internal Storage", temp.path()}}));
    // Taken before the device is moved into the analysis. The reference stays good because gps
    // then owns the same object, and the faults can be set once the analysis has succeeded.
    FaultyDevice& faulty = *device;
    const OpenedGps gps = analyse(std::move(device));
    faulty.failing_reads = {"GarminDevice.xml"};
    EXPECT_EQ(read_garmin_device_identity(gps).error(),
              "could not read Garmin/GarminDevice.xml: the GPS stopped answering");
    // The read is still set to fail, but the Garmin folder is listed before the file is read, so
    // the listing's error is the one told.
    faulty.failing_listings = {"Garmin"};
    EXPECT_EQ(read_garmin_device_identity(gps).error(),
              "could not list the Garmin folder: the GPS stopped answering");
}

}  // namespace
}  // namespace tarnwick::device
