/*
 * Checks what is read from an analysed GPS: route files and archive tracks with their bytes, map
 * files by name only, the unit id and a summary of each storage. One parameterised test goes the
 * whole way from environment variables through the connector and the analysis to the contents; the
 * others take up single rules on the same made-up trees. A listing that fails ends the read, while
 * a single file that fails is left out and logged. The tests in the middle cover the part files of
 * writes that were cut off, where the clean-up must remove its own leftovers and nothing else. Log
 * comparisons rely on device_log having been called before the code that logs.
 */
#include "device/gps_read.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/tests/leftover_lookalikes.hpp"
#include "device/folder.hpp"
#include "device/gps_backup.hpp"
#include "device/gps_layout.hpp"
#include "gps_fixtures.hpp"

namespace tarnwick::device {
namespace {
namespace fs = std::filesystem;
using namespace testing;

using testing::analyse;

// Gives "name=content" for each file in the order it was read, so that one comparison checks
// names, order and bytes together.
std::vector<std::string> names_with_bytes(const std::vector<GpsFileWithBytes>& files) {
    std::vector<std::string> names;
    for (const auto& file : files) {
        names.push_back(fmt::format("{}={}", file.entry.name,
                                    std::string(file.bytes.begin(), file.bytes.end())));
    }
    return names;
}

enum class GpsKind { Car, Handheld, Watch };

// The first three fields say what to build and the rest what must come out. The cases below fill
// them by position, so a field added or moved here has to be added or moved in each case too.
struct EndToEnd {
    GpsKind kind;
    // Sets or clears TARNWICK_AS_DRIVE, and is expected back twice: as is_usb_drive in the
    // contents and as whether ejecting succeeds.
    bool as_drive;
    bool card;
    // In the form of names_with_bytes, in the order in which the read returns them.
    std::vector<std::string> routes;
    // Names only, because map files are listed and their bytes are not read.
    std::vector<std::string> maps;
    std::vector<std::string> archive;
    std::string unit_id;
    GpsLayout layout;
};

class FolderGpsEndToEnd : public ::testing::TestWithParam<EndToEnd> {};

// A car GPS's GPX/Archive is not one of the folders its layout reads, so it yields no archive.
// The way the application goes: the environment names the folders, the connector opens them,
// the storages are analysed, the identity and the contents read.
TEST_P(FolderGpsEndToEnd, IdentifiesAnalysesAndReads) {
    const EndToEnd& c = GetParam();
    TempFolder temp;
    // Each tree goes into a folder below temp, so that the card can lie beside it and not inside
    // it.
    switch (c.kind) {
        case GpsKind::Car:
            make_car_gps(temp / "gps");
            break;
        case GpsKind::Handheld:
            make_handheld(temp / "gps");
            break;
        case GpsKind::Watch:
            make_watch(temp / "gps");
            break;
    }
    ::setenv("TARNWICK_FOLDER", (temp / "gps").c_str(), 1);
    // The environment outlives the test: a case sets or clears every variable it reads.
    if (c.as_drive) {
        ::setenv("TARNWICK_AS_DRIVE", "1", 1);
    } else {
        ::unsetenv("TARNWICK_AS_DRIVE");
    }
    // The card is the same for each kind, and the layout decides what counts. A car GPS takes
    // Map/card.img and lists Garmin/extra.img but passes over Garmin/GPX; a handheld takes
    // card.gpx and extra.img but not Map; a watch takes none of them.
    if (c.card) {
        write_file(temp / "card/Map/card.img", "card map");
        write_file(temp / "card/Garmin/GPX/card.gpx", "card route");
        write_file(temp / "card/Garmin/extra.img", "extra map");
        ::setenv("TARNWICK_CARD", (temp / "card").c_str(), 1);
    } else {
        ::unsetenv("TARNWICK_CARD");
    }
    // Has to come after the variables are set, since they are where the connector gets its folders
    // from.
    const auto connector = folder_connector_from_environment();
    ASSERT_TRUE(connector);
    ASSERT_TRUE(connector->is_gps_present());
    auto device = connector->open_gps();
    ASSERT_TRUE(device);
    // Asked while the device is still here, before it is moved into the analysis. The answer must
    // be yes for a watch as well, though its routes lie in NewFiles.
    ASSERT_TRUE(has_gpx_folder(**device));
    const OpenedGps gps = analyse(std::move(*device));
    EXPECT_EQ(gps.layout, c.layout);
    EXPECT_EQ(gps.storages.size(), c.card ? 2u : 1u);

    const auto identity = read_garmin_device_identity(gps);
    ASSERT_TRUE(identity) << identity.error();
    EXPECT_EQ(identity->unit_id, c.unit_id);

    // An empty set means that no track was read before, so the whole archive is read; nullopt
    // would leave the archive alone.
    const auto contents = read_gps_contents(gps, ReadBeforeSet{});
    ASSERT_TRUE(contents) << display_gps_error(contents.error());
    EXPECT_EQ(contents->gps_name, "Folder GPS");
    EXPECT_EQ(names_with_bytes(contents->route_files), c.routes);
    EXPECT_TRUE(contents->unread_route_files.empty());
    EXPECT_EQ(names_of(contents->map_files), c.maps);
    EXPECT_EQ(names_with_bytes(contents->archive_tracks), c.archive);
    EXPECT_EQ(contents->unit_id, c.unit_id);
    EXPECT_EQ(contents->is_usb_drive, c.as_drive);
    EXPECT_EQ(contents->layout, c.layout);
    // These are the figures of one storage. With a card they stay the same and are not the sum of
    // the two.
    EXPECT_EQ(contents->free_bytes, 2'740'000'000u);
    EXPECT_EQ(contents->capacity_bytes, 5'480'000'000u);
    ASSERT_EQ(contents->storages.size(), gps.storages.size());
    EXPECT_TRUE(contents->storages[0].is_default);
    EXPECT_EQ(contents->storages[0].name, "Internal Storage");
    if (c.card) {
        EXPECT_FALSE(contents->storages[1].is_default);
        EXPECT_EQ(contents->storages[1].id, "SD Card");
    }
    // Only a GPS opened as a drive can be ejected; for a plain folder the call returns an error.
    EXPECT_EQ(connector->eject_attached_gps().has_value(), c.as_drive);
}

// The contents of the handheld's two archive tracks. They differ in length as well as in name, and
// the length counts: the first is known as "Track_1.gpx|2000".
const std::string track_1 = std::string(2000, 't');
const std::string track_2 = std::string(2001, 't');

// Each kind runs once with a card and once without. The expected order shows the sorting: "Alps 2"
// before "Alps 10", so numbers are compared by value, and "b.gpx" before "Current.gpx", so case is
// ignored. Sorting stays within a storage: "card.gpx" comes after "Current.gpx" because the main
// storage's files go first.
INSTANTIATE_TEST_SUITE_P(
    Trees, FolderGpsEndToEnd,
    ::testing::Values(EndToEnd{GpsKind::Car,
                               false,
                               false,
                               {"Alps 2.gpx=<gpx>alps 2</gpx>", "Alps 10.gpx=<gpx>alps 10</gpx>",
                                "Current.gpx=<gpx>current</gpx>"},
                               {"gmapbmap.img", "gmapsupp.img"},
                               {},
                               "3345678901",
                               GpsLayout::CarGps},
                      EndToEnd{GpsKind::Car,
                               true,
                               true,
                               {"Alps 2.gpx=<gpx>alps 2</gpx>", "Alps 10.gpx=<gpx>alps 10</gpx>",
                                "Current.gpx=<gpx>current</gpx>"},
                               {"gmapbmap.img", "gmapsupp.img", "card.img", "extra.img"},
                               {},
                               "3345678901",
                               GpsLayout::CarGps},
                      EndToEnd{GpsKind::Handheld,
                               true,
                               false,
                               {"A.GPX=<gpx>A</gpx>", "b.gpx=<gpx>b</gpx>",
                                "Current.gpx=<gpx>current</gpx>"},
                               {"gmapsupp.img"},
                               {"Track_1.gpx=" + track_1, "Track_2.gpx=" + track_2},
                               "1234567890",
                               GpsLayout::Handheld},
                      EndToEnd{GpsKind::Handheld,
                               false,
                               true,
                               {"A.GPX=<gpx>A</gpx>", "b.gpx=<gpx>b</gpx>",
                                "Current.gpx=<gpx>current</gpx>", "card.gpx=card route"},
                               {"gmapsupp.img", "extra.img"},
                               {"Track_1.gpx=" + track_1, "Track_2.gpx=" + track_2},
                               "1234567890",
                               GpsLayout::Handheld},
                      EndToEnd{GpsKind::Watch,
                               false,
                               false,
                               {"Hill.FIT=fit hill", "Loop.fit=fit loop"},
                               {},
                               {"2024-06-01.fit=activity 1", "2024-06-02.fit=activity 2"},
                               "3456789012",
                               GpsLayout::Watch},
                      EndToEnd{GpsKind::Watch,
                               true,
                               true,
                               {"Hill.FIT=fit hill", "Loop.fit=fit loop"},
                               {},
                               {"2024-06-01.fit=activity 1", "2024-06-02.fit=activity 2"},
                               "3456789012",
                               GpsLayout::Watch}));

// A track counts as read before only when both its name and its size are in the set, so a file
// that was replaced under the same name but with another size is read again.
TEST(ReadGps, ArchiveTracksReadBeforeAreKnownByNameAndSize) {
    device_log();
    TempFolder temp;
    make_handheld(temp.path());
    // Five bytes, which gives the key "Track_3.gpx|5" used in the set below.
    write_file(temp / "Garmin/GPX/Archive/Track_3.gpx", "three");
    const OpenedGps gps = analyse(open_folder_device({{"Internal Storage", temp.path()}}));

    auto contents = read_gps_contents(gps, ReadBeforeSet{"Track_1.gpx|2000", "Track_3.gpx|5"});
    ASSERT_TRUE(contents);
    EXPECT_EQ(names_of(std::vector<GpsFileEntry>{contents->archive_tracks[0].entry}),
              std::vector<std::string>{"Track_2.gpx"});
    EXPECT_EQ(contents->archive_tracks.size(), 1u);

    // Track_1.gpx now has 2001 bytes: a new file.
    write_file(temp / "Garmin/GPX/Archive/Track_1.gpx", std::string(2001, 'n'));
    const OpenedGps again = analyse(open_folder_device({{"Internal Storage", temp.path()}}));
    contents = read_gps_contents(again, ReadBeforeSet{"Track_1.gpx|2000", "Track_3.gpx|5"});
    ASSERT_TRUE(contents);
    // Track_2.gpx was never in the set and Track_1.gpx no longer matches its key, so two of the
    // three are read. Track_3.gpx still matches and stays out.
    EXPECT_EQ(contents->archive_tracks.size(), 2u);
    EXPECT_EQ(contents->archive_tracks[0].entry.name, "Track_1.gpx");
    // The first number counts the track files in the archive, the second those whose key is not in
    // the set.
    EXPECT_EQ(device_log(),
              (std::vector<LogLine>{{false, "GPS archive: 3 track files, 1 not read before"},
                                    {false, "GPS archive: 3 track files, 2 not read before"}}));
}

TEST(ReadGps, WithoutAReadBeforeSetTheArchiveIsNotLookedAt) {
    device_log();
    TempFolder temp;
    make_handheld(temp.path());
    auto device =
        std::make_unique<FaultyDevice>(open_folder_device({{"Internal Storage", temp.path()}}));
    // Makes a look into the archive show itself as an error. It can be set before the analysis,
    // which finds the Archive folder without listing what is in it.
    device->failing_listings = {"Archive"};
    const OpenedGps gps = analyse(std::move(device));
    const auto contents = read_gps_contents(gps, std::nullopt);
    ASSERT_TRUE(contents);
    EXPECT_TRUE(contents->archive_tracks.empty());
    EXPECT_TRUE(device_log().empty());
    // The counter-check: with a set, even an empty one, the archive is listed and the fault set
    // above ends the read.
    EXPECT_EQ(read_gps_contents(gps, ReadBeforeSet{}).error(),
              GpsError::other("the GPS stopped answering"));
}

TEST(ReadGps, AnEmptyArchiveLogsNothing) {
    device_log();
    TempFolder temp;
    fs::create_directories(temp / "GPX/Archive");
    const OpenedGps gps = analyse(open_folder_device({{"Internal Storage", temp.path()}}));
    const auto contents = read_gps_contents(gps, ReadBeforeSet{});
    ASSERT_TRUE(contents);
    EXPECT_TRUE(device_log().empty());
    // There is no GarminDevice.xml in this tree. The unit id is then left empty and the read still
    // succeeds.
    EXPECT_FALSE(contents->unit_id);
    EXPECT_EQ(contents->storages,
              (std::vector<GpsStorageSummary>{{"Internal Storage", "Internal Storage", "GPX",
                                               std::nullopt, 2'740'000'000, 5'480'000'000, true}}));
}

TEST(ReadGps, FilesThatCannotBeReadAreLeftOutAndLogged) {
    device_log();
    TempFolder temp;
    make_handheld(temp / "gps");
    fs::create_directories(temp / "card");
    // A unit id made of nothing but blanks and a tab must come out as no unit id, not as an empty
    // or blank text.
    write_file(temp / "gps/Garmin/GarminDevice.xml", garmin_device_xml("Hand", "1", "2", " \t "));
    auto device = std::make_unique<FaultyDevice>(
        open_folder_device({{"Internal Storage", temp / "gps"}, {"SD Card", temp / "card"}}));
    // One route file and one archive track fail. Both are logged as errors and the read goes on,
    // but only the route file is also handed back, in unread_route_files.
    device->failing_reads = {"b.gpx", "Track_1.gpx"};
    const OpenedGps gps = analyse(std::move(device));
    const auto contents = read_gps_contents(gps, ReadBeforeSet{});
    ASSERT_TRUE(contents);
    EXPECT_EQ(names_with_bytes(contents->route_files),
              (std::vector<std::string>{"A.GPX=<gpx>A</gpx>", "Current.gpx=<gpx>current</gpx>"}));
    EXPECT_EQ(names_of(contents->unread_route_files), std::vector<std::string>{"b.gpx"});
    EXPECT_EQ(names_with_bytes(contents->archive_tracks),
              std::vector<std::string>{"Track_2.gpx=" + track_2});
    EXPECT_FALSE(contents->unit_id);
    // The count of tracks not read before is taken from their keys, so it still says 2 although
    // Track_1.gpx failed. The 12 bytes of b.gpx are the length of "<gpx>b</gpx>".
    EXPECT_EQ(
        device_log(),
        (std::vector<LogLine>{
            {true,
             "could not read b.gpx (12 bytes) on the Internal Storage; leaving it out: "
             "the GPS stopped answering"},
            {true, "could not read the archived track Track_1.gpx: the GPS stopped answering"},
            {false, "GPS archive: 2 track files, 2 not read before"}}));
}

// Sent names carry a time stamp, so no later write of the same name would clear the part file
// of one that was cut off: every read removes them, on every storage, and only them.
TEST(ReadGps, EveryReadRemovesThePartFilesOfWritesCutOff) {
    device_log();
    TempFolder temp;
    make_handheld(temp / "gps");
    // One in the routes folder, one in the map folder and one in the routes folder of the card:
    // the places where the clean-up has to look.
    const std::vector<fs::path> parts = {
        temp / "gps/Garmin/GPX/Q7 v228 1216-014040.gpx.tarnwick-part",
        temp / "gps/Garmin/Alps 1216.img.tarnwick-part",
        temp / "card/Garmin/GPX/Ride 1216-020000.gpx.tarnwick-part"};
    for (const fs::path& part : parts) {
        write_file(part, "<gpx>half");
    }
    // Each of these misses by one thing: the ending is not at the end of the name, it is in
    // capitals, the file lies in the Current folder below the routes, or it lies at the top of the
    // storage, which is neither the routes nor the map folder.
    const std::vector<fs::path> kept = {temp / "gps/Garmin/GPX/Notes.tarnwick-part.txt",
                                        temp / "gps/Garmin/GPX/Trip.gpx.TARNWICK-PART",
                                        temp / "gps/Garmin/GPX/Current/Old.gpx.tarnwick-part",
                                        temp / "gps/Kept.gpx.tarnwick-part"};
    for (const fs::path& file : kept) {
        write_file(file, "the user's");
    }
    // A folder whose name has the ending is not a part file either, and must stay.
    fs::create_directories(temp / "gps/Garmin/GPX/Folder.tarnwick-part");
    const OpenedGps gps = analyse(
        open_folder_device({{"Internal Storage", temp / "gps"}, {"SD Card", temp / "card"}}));

    // Read without a set, to show that the clean-up does not depend on the archive being looked
    // at.
    const auto contents = read_gps_contents(gps, std::nullopt);
    ASSERT_TRUE(contents);
    for (const fs::path& part : parts) {
        EXPECT_FALSE(fs::exists(part)) << part;
    }
    for (const fs::path& file : kept) {
        EXPECT_TRUE(fs::exists(file)) << file;
    }
    EXPECT_TRUE(fs::is_directory(temp / "gps/Garmin/GPX/Folder.tarnwick-part"));
    // One line for each file removed, the first storage before the card and its routes folder
    // before its map folder. The lines name only the innermost folder, "GPX" and not "Garmin/GPX".
    EXPECT_EQ(
        device_log(),
        (std::vector<LogLine>{
            {false,
             "removed GPX/Q7 v228 1216-014040.gpx.tarnwick-part, left by a write that was "
             "cut off"},
            {false, "removed Garmin/Alps 1216.img.tarnwick-part, left by a write that was cut off"},
            {false,
             "removed GPX/Ride 1216-020000.gpx.tarnwick-part, left by a write that was cut "
             "off"}}));
    // The leftovers do not show up as routes, neither the removed ones nor those that were kept.
    EXPECT_EQ(names_with_bytes(contents->route_files),
              (std::vector<std::string>{"A.GPX=<gpx>A</gpx>", "b.gpx=<gpx>b</gpx>",
                                        "Current.gpx=<gpx>current</gpx>"}));
}

// Links of a part file's name, to a file outside the GPS, inside it or to nothing, are someone's
// own: each read leaves them, and the log says so once.
TEST(ReadGps, LinksNamedLikePartFilesAreLeftAndToldOnce) {
    TempFolder temp;
    make_car_gps(temp.path() / "gps");
    write_file(temp.path() / "outside.txt", "not the GPS's");
    const fs::path gpx = temp.path() / "gps/GPX";
    // The three targets are a file outside the GPS, a route file on it and a name that does not
    // exist. A clean-up that followed a link would judge the target and not the link.
    fs::create_symlink(temp.path() / "outside.txt", gpx / "Out.gpx.tarnwick-part");
    fs::create_symlink(gpx / "Current.gpx", gpx / "In.gpx.tarnwick-part");
    fs::create_symlink(gpx / "Gone.gpx", gpx / "Dangling.gpx.tarnwick-part");
    device_log();
    // The GPS is opened and analysed anew each time, so what has already been told must be
    // remembered beyond a single OpenedGps for the log to stay at one line per link.
    for (int read = 0; read < 3; ++read) {
        const OpenedGps gps =
            analyse(open_folder_device({{"Internal Storage", temp.path() / "gps"}}));
        ASSERT_TRUE(read_gps_contents(gps, std::nullopt));
    }
    for (const char* link : {"Out", "In", "Dangling"}) {
        // symlink_status looks at the link itself. A plain status would follow it, and for the
        // dangling one would report that nothing is there.
        EXPECT_TRUE(
            fs::is_symlink(fs::symlink_status(gpx / fmt::format("{}.gpx.tarnwick-part", link))))
            << link;
    }
    // The 13 bytes of "not the GPS's": the file outside was not emptied or written over through
    // the link.
    EXPECT_EQ(fs::file_size(temp.path() / "outside.txt"), 13u);
    std::vector<LogLine> log = device_log();
    // Sorted by text, so that the comparison does not depend on the order in which the folder
    // lists its links.
    std::sort(log.begin(), log.end(),
              [](const LogLine& a, const LogLine& b) { return a.text < b.text; });
    const auto left = [](const char* link) {
        return LogLine{false, fmt::format("left GPX/{}.gpx.tarnwick-part as it is: it is a link, "
                                          "not a file left by a write that was cut off",
                                          link)};
    };
    EXPECT_EQ(log, (std::vector<LogLine>{left("Dangling"), left("In"), left("Out")}));
}

// The part files on the GPS are asked about as every clean-up asks: each look-alike of the one
// table goes only when it is ours and holds nothing whole. The GPS has no users, locks or bin.
TEST(ReadGps, APartFileGoesOnlyWhenItIsOursAndHoldsNothingWhole) {
    namespace lookalikes = core::leftover_testing;
    // Collected over all the rows, as the limit of one message per run can only be seen across
    // them.
    std::vector<std::string> told_whole;
    for (const auto& row : lookalikes::lookalikes()) {
        SCOPED_TRACE(row.label);
        TempFolder temp;
        make_car_gps(temp.path() / "gps");
        const fs::path gpx = temp.path() / "gps/GPX";
        // Lays the row's files into the GPX folder before the GPS is opened: the first path is the
        // part file to be judged, the second the name the finished file would have had.
        lookalikes::LookalikeFiles files(row, gpx / "Ride 1216-020000.gpx.tarnwick-part",
                                         gpx / "Ride 1216-020000.gpx", lookalikes::gpx_texts());
        if (!files.made()) continue;
        const OpenedGps gps =
            analyse(open_folder_device({{"Internal Storage", temp.path() / "gps"}}));
        // Calls the clean-up for this one storage directly, and not through a read, to get at the
        // sentences it returns for the window.
        const std::vector<std::string> told = remove_part_files_left_on(gps, gps.storages.front());
        EXPECT_EQ(describe(files.outcome({})), describe(row.expected(lookalikes::Where::OnTheGps)));
        EXPECT_EQ(files.damage(), "");
        // A whole file left there is told in the window, with its name, once a run (the rows
        // share the entry's id).
        using lookalikes::Shape;
        // The four shapes in which the part file holds a whole file. For the other shapes nothing
        // may be told.
        const bool whole =
            row.shape == Shape::WholeNameFree || row.shape == Shape::WholeOlderHasName ||
            row.shape == Shape::WholeNewerHasName || row.shape == Shape::WholeBinRefuses;
        // An upper limit and not an exact count: the entry's id is built from the storage and
        // folder names and not from the temporary path, so it is the same in each row, and once a
        // row has told it the later ones stay silent.
        EXPECT_LE(told.size(), whole ? 1u : 0u);
        told_whole.insert(told_whole.end(), told.begin(), told.end());
    }
    // One sentence for the whole table, although four shapes could have raised it.
    EXPECT_EQ(told_whole,
              std::vector<std::string>{
                  "GPX/Ride 1216-020000.gpx.tarnwick-part on the GPS holds a file written whole by "
                  "a write that was cut off; the GPS has no Recycle Bin, so it stays there."});
}

// What a failed write left, under the part name or the file's own name (a GPS that takes no
// renames), is asked about as every clean-up asks, what it holds told against what the write
// sent: each look-alike of the one table goes only when it is ours and holds nothing whole, as the
// part files of a read do.
TEST(ReadGps, WhatAFailedWriteLeftGoesOnlyWhenItIsOursAndHoldsNothingWhole) {
    namespace lookalikes = core::leftover_testing;
    const std::string name = "Ride 1216-020000.gpx";
    // Runs the table twice: once with the leftover under the part name, once with it under the
    // name the file was to have.
    for (const std::string& left : {part_file_name(name), name}) {
        for (const auto& row : lookalikes::lookalikes()) {
            SCOPED_TRACE(left + ": " + row.label);
            TempFolder temp;
            make_car_gps(temp.path() / "gps");
            const fs::path gpx = temp.path() / "gps/GPX";
            // Where the write left its file under its own name, no other file has that name.
            const fs::path target = gpx / (left == name ? "Ride 1216-020000 2.gpx" : name);
            // Empty until the write is under way, because the leftover must not be there when the
            // GPS is opened and analysed.
            std::optional<lookalikes::LookalikeFiles> files;
            auto device = std::make_unique<FaultyDevice>(
                open_folder_device({{"Internal Storage", temp.path() / "gps"}}));
            // Runs in place of the real write, lays the row's files and then lets the write fail.
            // It holds references to the locals of this round, which is enough because the write
            // happens within the same round.
            device->failed_write = [&](std::string_view) {
                files.emplace(row, gpx / left, target, lookalikes::gpx_texts());
            };
            const OpenedGps gps = analyse(std::move(device));
            // The write needs the folder as an entry of the device, so GPX is looked up by name in
            // the listing of the top. The car tree is sure to have it.
            const auto top = gps.device->list_storage_top("Internal Storage");
            const auto folder = std::ranges::find(*top, "GPX", &GpsFileEntry::name);
            // The text sent is the table's own whole text, so a leftover counts as whole when it
            // holds what this write was sending.
            const std::string sent = lookalikes::gpx_texts().whole;
            const FileBytes bytes(sent.begin(), sent.end());
            MemoryReader source(bytes);
            // The write has to fail, and the clean-up of what it left happens within this same
            // call; the checks below look at the folder straight afterwards.
            ASSERT_FALSE(write_new_gps_file(gps, *folder, name, source, bytes.size()));
            if (!files->made()) continue;
            EXPECT_EQ(describe(files->outcome({})),
                      describe(row.expected(lookalikes::Where::OnTheGps)));
            EXPECT_EQ(files->damage(), "");
        }
    }
}

// A folder that cannot be listed might hold anything, so the read fails with the device's error
// and does not return contents with a part silently missing.
TEST(ReadGps, AFailedListingFailsTheRead) {
    TempFolder temp;
    make_car_gps(temp.path());
    for (const char* failing : {"GPX", "Map"}) {
        SCOPED_TRACE(failing);
        auto device =
            std::make_unique<FaultyDevice>(open_folder_device({{"Internal Storage", temp.path()}}));
        FaultyDevice& faulty = *device;
        const OpenedGps gps = analyse(std::move(device));
        // Set only after the analysis, so that the error comes from the read and not from the
        // search for the folders.
        faulty.failing_listings = {failing};
        EXPECT_EQ(read_gps_contents(gps, std::nullopt).error(),
                  GpsError::other("the GPS stopped answering"));
    }
}

TEST(ReadGps, RouteFilesOverThirtyTwoMegabytesAreNotRead) {
    device_log();
    TempFolder temp;
    // Exactly at the limit, and still read; the next file is one byte longer and is not.
    write_file(temp / "GPX/fits.gpx", std::string(most_gps_file_bytes, 'f'));
    write_file(temp / "GPX/huge.gpx", std::string(most_gps_file_bytes + 1, 'h'));
    const OpenedGps gps = analyse(open_folder_device({{"Internal Storage", temp.path()}}));
    const auto contents = read_gps_contents(gps, std::nullopt);
    ASSERT_TRUE(contents);
    ASSERT_EQ(contents->route_files.size(), 1u);
    EXPECT_EQ(contents->route_files[0].bytes.size(), most_gps_file_bytes);
    // The file that is too big is still handed back by name, so the caller can tell that a route
    // is there which was not read.
    EXPECT_EQ(names_of(contents->unread_route_files), std::vector<std::string>{"huge.gpx"});
    // A plain line and not an error, since the file is passed over by rule. One byte above the
    // limit still rounds to 32.0 MB.
    EXPECT_EQ(
        device_log(),
        (std::vector<LogLine>{{false, "not reading huge.gpx (32.0 MB): too big for a GPX file"}}));
}

// Both courses are route files, but only the one that still lies in NewFiles is waiting, and it is
// given by its id and not by its name.
TEST(ReadGps, WatchCoursesWaitingInNewFiles) {
    TempFolder temp;
    make_watch(temp.path());
    const OpenedGps gps = analyse(open_folder_device({{"Internal Storage", temp.path()}}));
    EXPECT_EQ(list_waiting_course_ids(gps),
              std::vector<std::string>{"Internal Storage:GARMIN\\NewFiles\\Loop.fit"});
    EXPECT_EQ(names_of(*list_route_files(gps)), (std::vector<std::string>{"Hill.FIT", "Loop.fit"}));
    // A watch has no map folder. The list is then empty and not an error.
    EXPECT_TRUE(list_map_files(gps)->empty());

    TempFolder car;
    make_car_gps(car.path());
    const OpenedGps car_gps = analyse(open_folder_device({{"Internal Storage", car.path()}}));
    // A car GPS has no NewFiles folder, and the answer is again an empty list and not a failure.
    EXPECT_TRUE(list_waiting_course_ids(car_gps)->empty());
}

// From the Current folder only Current.gpx itself counts as a route file; what else lies there is
// left out, and so are the folders among the routes.
TEST(ReadGps, HandheldRouteFilesLeaveOutOtherCurrentFilesAndFolders) {
    TempFolder temp;
    make_handheld(temp.path());
    const OpenedGps gps = analyse(open_folder_device({{"Internal Storage", temp.path()}}));
    EXPECT_EQ(names_of(*list_route_files(gps)),
              (std::vector<std::string>{"A.GPX", "b.gpx", "Current.gpx"}));
    // The key is made of name and size alone. The id "x" and the storage "S" do not enter it, so a
    // track is known again wherever it lies.
    EXPECT_EQ(archive_file_key({"x", "S", "Track_1.gpx", 2000, false}), "Track_1.gpx|2000");
}

}  // namespace
}  // namespace tarnwick::device
