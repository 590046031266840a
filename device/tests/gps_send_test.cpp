/*
 * Runs route file sends, rewrites of one file and map sends against folders on disk that play the
 * GPS, its card and Backups, and checks what they hold afterwards. A test fills the folders, opens
 * them into an OpenedGps, sets a fault if it needs one, makes the call and compares files, copies,
 * log lines and error sentences. Faults are set after the open they are meant for. The last test
 * takes five operations and makes their device steps fail in turn, asking that the bytes of an
 * earlier file survive on the GPS or in Backups.
 */
#include "device/gps_send.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "device/folder.hpp"
#include "gps_fixtures.hpp"
#include "step_faults.hpp"

namespace tarnwick::device {
namespace {
namespace fs = std::filesystem;
using testing::backups_not_whole;
using testing::device_log;
using testing::DeviceStep;
using testing::Failure;
using testing::file_bytes_of;
using testing::files_under;
using testing::GpsUnderTest;
using testing::logged;
using testing::LogLine;
using testing::lost_originals;
using testing::make_car_gps;
using testing::make_handheld;
using testing::make_watch;
using testing::names_in;
using testing::names_of;
using testing::part_files_under;
using testing::read_file;
using testing::write_file;

FileToSend to_send(std::string name, std::string_view content) {
    return {std::move(name), file_bytes_of(content)};
}

// Index of the first log line that starts with the text, or -1 when there is none. Index 0 is a
// hit, so a caller looking for a line checks for >= 0.
std::ptrdiff_t log_position(std::string_view start) {
    const auto found =
        std::find_if(device_log().begin(), device_log().end(),
                     [&](const LogLine& line) { return line.text.starts_with(start); });
    return found == device_log().end() ? -1 : found - device_log().begin();
}

// The names of the copies are left out and the contents sorted, so a test need not know what a
// copy is called. Equal copies stay separate entries, so a file backed up twice would show.
std::vector<std::string> backup_contents(const fs::path& backups) {
    std::vector<std::string> contents;
    for (const auto& [path, bytes] : files_under(backups))
        contents.push_back(bytes);
    std::sort(contents.begin(), contents.end());
    return contents;
}

class Send : public ::testing::Test {
  protected:
    Send() { device_log(); }
    GpsUnderTest test;
};

TEST_F(Send, RefusesTheGpsOwnRouteFiles) {
    make_car_gps(test.top());
    OpenedGps gps = test.open();
    const auto before = files_under(test.top());
    for (const std::string_view name : {"Current.gpx", "TEMP.GPX"}) {
        SCOPED_TRACE(name);
        // New.gpx comes before the GPS's own file, so the unchanged tree at the end shows that the
        // whole list is checked before anything is written.
        const std::vector<FileToSend> files{to_send("New.gpx", "new"),
                                            to_send(std::string(name), "x")};
        EXPECT_EQ(send_route_files_to_gps(gps, files, {}, std::nullopt).error(),
                  GpsError::belongs_to_gps(std::string(name)));
    }
    // A rewrite is refused on either side: here for the name to be written, in the next check for
    // the file to be replaced.
    EXPECT_EQ(
        rewrite_file_on_gps(gps, test.file("GPX/Alps 2.gpx"), "current.gpx", file_bytes_of("x"))
            .error(),
        GpsError::belongs_to_gps("current.gpx"));
    EXPECT_EQ(
        rewrite_file_on_gps(gps, test.file("GPX/Current.gpx"), "Other.gpx", file_bytes_of("x"))
            .error(),
        GpsError::belongs_to_gps("Current.gpx"));
    EXPECT_EQ(files_under(test.top()), before);
}

// The card of each kind of GPS gets the routes folder of the GPS's layout when a send needs it.
TEST_F(Send, MakesTheRoutesFolderTheLayoutWants) {
    const struct {
        void (*make)(const fs::path&);
        std::string_view file;
        std::vector<std::string_view> made;
    } cases[] = {
        {make_car_gps, "GPX/Route.gpx", {"made the folder GPX on the SD Card"}},
        {make_handheld,
         "Garmin/GPX/Route.gpx",
         {"made the folder Garmin on the SD Card", "made the folder Garmin/GPX on the SD Card"}},
        {make_watch,
         "Garmin/NewFiles/Route.fit",
         {"made the folder Garmin on the SD Card",
          "made the folder Garmin/NewFiles on the SD Card"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        GpsUnderTest each;
        c.make(each.top());
        // open takes whether the device can replace a file (false stands for MTP), then whether
        // there is a card; other tests add the free bytes as a third argument.
        OpenedGps gps = each.open(true, true);
        const std::string name = fs::path(c.file).filename().string();
        const std::vector<FileToSend> files{to_send(name, "route")};
        ASSERT_TRUE(send_route_files_to_gps(gps, files, {}, "SD Card"));
        EXPECT_EQ(read_file(each.card() / c.file), "route");
        for (const auto line : c.made)
            EXPECT_TRUE(logged({false, std::string(line)})) << line;
        // The send also updates the OpenedGps it was given, so a later send finds the folder
        // without a new analysis. For Garmin/GPX/Route.gpx the part before the first slash,
        // Garmin, is the card's one top entry.
        ASSERT_TRUE(gps.storages[1].routes_folder);
        EXPECT_EQ(gps.storages[1].layout, gps.layout);
        EXPECT_EQ(names_of(gps.storages[1].top_entries),
                  std::vector<std::string>{std::string(c.file.substr(0, c.file.find('/')))});
    }
}

TEST_F(Send, ReplacesEveryFileOfTheSameNameKeepingCopies) {
    for (const bool can_replace : {true, false}) {
        SCOPED_TRACE(can_replace ? "replacing" : "over MTP");
        GpsUnderTest each;
        // Two names that differ only in case, so the test needs a file system that keeps them
        // apart.
        write_file(each.top() / "GPX/ALPS.GPX", "upper");
        write_file(each.top() / "GPX/alps.gpx", "lower");
        OpenedGps gps = each.open(can_replace);
        const auto listed = list_files_with_extension(*gps.device, each.folder("GPX"), ".gpx");
        ASSERT_EQ(names_of(*listed).size(), 2u);
        device_log().clear();
        const std::vector<FileToSend> files{to_send("Alps.gpx", "new alps")};
        ASSERT_TRUE(send_route_files_to_gps(gps, files, {}, std::nullopt));
        EXPECT_EQ(names_in(each.top() / "GPX"), std::vector<std::string>{"Alps.gpx"});
        EXPECT_EQ(read_file(each.top() / "GPX/Alps.gpx"), "new alps");
        EXPECT_EQ(backup_contents(each.backups()), (std::vector<std::string>{"lower", "upper"}));
        // The one listed second goes first.
        EXPECT_LT(log_position("backed up " + (*listed)[1].name),
                  log_position("backed up " + (*listed)[0].name));
    }
}

TEST_F(Send, OnAWatchOnlyCoursesAreReplaced) {
    make_watch(test.top());
    OpenedGps gps = test.open();
    // Both names exist on the watch, Loop.fit in NewFiles and Hill.FIT in Courses. A send replaces
    // only within NewFiles, so Hill.fit is new there and the one in Courses stays, with no copy
    // made.
    const std::vector<FileToSend> files{to_send("Loop.fit", "new loop"),
                                        to_send("Hill.fit", "new hill")};
    ASSERT_TRUE(send_route_files_to_gps(gps, files, {}, std::nullopt));
    EXPECT_EQ(read_file(test.top() / "GARMIN/NewFiles/Loop.fit"), "new loop");
    EXPECT_EQ(read_file(test.top() / "GARMIN/NewFiles/Hill.fit"), "new hill");
    EXPECT_EQ(read_file(test.top() / "GARMIN/Courses/Hill.FIT"), "fit hill");
    EXPECT_EQ(backup_contents(test.backups()), std::vector<std::string>{"fit loop"});

    // A GPX file is no course, so it is not replaced by one of its name.
    const std::vector<FileToSend> gpx{to_send("Trip.gpx", "course")};
    EXPECT_EQ(display_gps_error(send_route_files_to_gps(gps, gpx, {}, std::nullopt).error()),
              "Trip.gpx is already in NewFiles, and is not written over.");
    EXPECT_EQ(read_file(test.top() / "GARMIN/NewFiles/Trip.gpx"), "<gpx/>");
}

TEST_F(Send, RemovesSupersededFilesAfterTheSend) {
    make_car_gps(test.top());
    write_file(test.top() / "GPX/Old.gpx", "old");
    OpenedGps gps = test.open();
    // An entry whose id matches no file, though its name does. It is passed over without failing
    // the send, and Old.gpx stays, so a superseded file is found by its id and not by its name.
    GpsFileEntry vanished = test.file("GPX/Old.gpx");
    vanished.id += "-gone";
    // Four entries with four outcomes: Alps 2 is copied and deleted; Alps 10 has already been
    // replaced by alps 10.GPX, which must not be deleted in its turn; Current.gpx belongs to the
    // GPS and stays; the last is not found.
    const std::vector<GpsFileEntry> superseded{test.file("GPX/Alps 2.gpx"),
                                               test.file("GPX/Alps 10.gpx"),
                                               test.file("GPX/Current.gpx"), vanished};
    const std::vector<FileToSend> files{to_send("alps 10.GPX", "again")};
    ASSERT_TRUE(send_route_files_to_gps(gps, files, superseded, std::nullopt));
    EXPECT_EQ(names_in(test.top() / "GPX"),
              (std::vector<std::string>{"Archive", "Current.gpx", "Old.gpx", "alps 10.GPX"}));
    EXPECT_EQ(read_file(test.top() / "GPX/alps 10.GPX"), "again");
    EXPECT_EQ(backup_contents(test.backups()),
              (std::vector<std::string>{"<gpx>alps 10</gpx>", "<gpx>alps 2</gpx>"}));
}

TEST_F(Send, FailedReplacementLeavesTheOldFileOnTheGps) {
    make_car_gps(test.top());
    const std::vector<FileToSend> files{to_send("Alps 2.gpx", "new")};
    {
        // Over MTP the old file is deleted first and written back from its copy.
        OpenedGps gps = test.open(false);
        // Only the first write fails, so the write that puts the old file back can succeed.
        test.faults().fail_call(DeviceStep::Write, 1, Failure::Midway);
        auto sent = send_route_files_to_gps(gps, files, {}, std::nullopt);
        ASSERT_FALSE(sent);
        const auto copies = names_in(test.backups());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(display_gps_error(sent.error()),
                  fmt::format("Could not write Alps 2.gpx to the GPS: the GPS stopped answering at "
                              "step 5 The old Alps 2.gpx was put back; a copy is also in {}.",
                              (test.backups() / copies[0]).string()));
        EXPECT_EQ(read_file(test.top() / "GPX/Alps 2.gpx"), "<gpx>alps 2</gpx>");
        fs::remove_all(test.backups());
    }
    {
        // On a drive the old file is not touched until the new one is whole.
        OpenedGps gps = test.open(true);
        // With a device that can replace, the failure is set on the Replace step, and the sentence
        // says unchanged where the MTP one says put back.
        test.faults().fail_call(DeviceStep::Replace, 1, Failure::Midway);
        auto sent = send_route_files_to_gps(gps, files, {}, std::nullopt);
        ASSERT_FALSE(sent);
        const auto copies = names_in(test.backups());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(display_gps_error(sent.error()),
                  fmt::format("Could not write Alps 2.gpx to the GPS: the GPS stopped answering at "
                              "step 3 Alps 2.gpx is still on it, unchanged; a copy is in {}.",
                              (test.backups() / copies[0]).string()));
        EXPECT_EQ(read_file(test.top() / "GPX/Alps 2.gpx"), "<gpx>alps 2</gpx>");
        EXPECT_TRUE(part_files_under(test.top()).empty());
    }
}

TEST_F(Send, StorageAndFolderFailures) {
    make_car_gps(test.top());
    OpenedGps gps = test.open(true, true);
    const std::vector<FileToSend> files{to_send("New.gpx", "new")};
    EXPECT_EQ(display_gps_error(send_route_files_to_gps(gps, files, {}, "Gone").error()),
              "That storage is not on the GPS any more. Choose where to send again.");
    // The message says step 1 because steps are counted from when the fault is set, and making the
    // folder is the first one after it.
    test.faults().fail_call(DeviceStep::MakeFolder, 1);
    EXPECT_EQ(display_gps_error(send_route_files_to_gps(gps, files, {}, "SD Card").error()),
              "Could not make the folder GPX on the SD Card. the GPS stopped answering at step 1");
    EXPECT_TRUE(logged({true,
                        "could not make the folder GPX on the SD Card: the GPS stopped "
                        "answering at step 1"}));

    // The folder is made on the disk after gps was opened, so its analysis knows no routes folder
    // on the card. The rewrite goes by that analysis and refuses.
    write_file(test.card() / "GPX/Card.gpx", "card");
    // The entry is put together by hand from a real one. Its id is the storage name, a colon and
    // the path with backslashes.
    GpsFileEntry on_card = test.file("GPX/Alps 2.gpx");
    on_card.storage = "SD Card";
    on_card.id = "SD Card:GPX\\Card.gpx";
    on_card.name = "Card.gpx";
    EXPECT_EQ(display_gps_error(
                  rewrite_file_on_gps(gps, on_card, "Card.gpx", file_bytes_of("x")).error()),
              "There is no GPX folder on the SD Card.");
}

TEST_F(Send, RewritesUnderTheSameName) {
    write_file(test.top() / "GPX/A.gpx", "old A");
    OpenedGps gps = test.open();
    // The names differ only in case, so A.gpx counts as the old file and not as another file in
    // the way: one copy, one deletion and one file left. The 5 bytes in the log are the length of
    // the old content.
    ASSERT_TRUE(rewrite_file_on_gps(gps, test.file("GPX/A.gpx"), "a.gpx", file_bytes_of("new a")));
    EXPECT_EQ(names_in(test.top() / "GPX"), std::vector<std::string>{"a.gpx"});
    EXPECT_EQ(read_file(test.top() / "GPX/a.gpx"), "new a");
    EXPECT_EQ(backup_contents(test.backups()), std::vector<std::string>{"old A"});
    EXPECT_TRUE(logged({false, "deleted A.gpx (5 bytes) from the GPS"}));
}

TEST_F(Send, AnOldFileLeftBesideItsReplacementDoesNotStopTheSend) {
    write_file(test.top() / "GPX/ALPS.GPX", "upper");
    OpenedGps gps = test.open();
    // While the new bytes are written, the old name comes to hold what cannot be deleted.
    test.faults().while_replacing([&] {
        fs::remove(test.top() / "GPX/ALPS.GPX");
        // ALPS.GPX turns from a file into a folder with something in it, which a plain delete
        // refuses.
        write_file(test.top() / "GPX/ALPS.GPX/inside", "x");
    });
    const std::vector<FileToSend> files{to_send("Alps.gpx", "new alps"),
                                        to_send("Next.gpx", "next")};
    // By the time the deletion fails the new file is whole, so the send goes on to Next.gpx and
    // succeeds; the failure is only logged.
    ASSERT_TRUE(send_route_files_to_gps(gps, files, {}, std::nullopt));
    EXPECT_EQ(read_file(test.top() / "GPX/Alps.gpx"), "new alps");
    EXPECT_EQ(read_file(test.top() / "GPX/Next.gpx"), "next");
    EXPECT_EQ(backup_contents(test.backups()), std::vector<std::string>{"upper"});
    EXPECT_TRUE(logged({false, "wrote GPX/Alps.gpx (8 bytes)"}));
    const std::ptrdiff_t leftover =
        log_position("could not delete ALPS.GPX (5 bytes) from the GPS: ");
    ASSERT_GE(leftover, 0);
    EXPECT_TRUE(device_log()[leftover].is_error);
    EXPECT_FALSE(logged("deleted ALPS.GPX (5 bytes) from the GPS"));
}

TEST_F(Send, RewritesUnderANewName) {
    write_file(test.top() / "GPX/Old.gpx", "old");
    write_file(test.top() / "GPX/TAKEN.gpx", "taken");
    OpenedGps gps = test.open();
    ASSERT_TRUE(
        rewrite_file_on_gps(gps, test.file("GPX/Old.gpx"), "New.gpx", file_bytes_of("new")));
    // TAKEN.gpx is in the way under another case, so it is copied and removed along with New.gpx.
    // After both rewrites Backups holds three files: old from the first, new and taken from the
    // second.
    ASSERT_TRUE(
        rewrite_file_on_gps(gps, test.file("GPX/New.gpx"), "Taken.gpx", file_bytes_of("newer")));
    EXPECT_EQ(names_in(test.top() / "GPX"), std::vector<std::string>{"Taken.gpx"});
    EXPECT_EQ(read_file(test.top() / "GPX/Taken.gpx"), "newer");
    EXPECT_EQ(backup_contents(test.backups()), (std::vector<std::string>{"new", "old", "taken"}));
}

TEST_F(Send, FailedRewriteUnderANewName) {
    write_file(test.top() / "GPX/Old.gpx", "old");
    OpenedGps gps = test.open();
    // A new name is written before the old file is deleted: the write fails at step 4 and, in the
    // second try, the delete at step 5. A failed write thus leaves Old.gpx alone, and a failed
    // delete leaves both files.
    test.faults().fail_call(DeviceStep::Write, 1);
    auto rewritten =
        rewrite_file_on_gps(gps, test.file("GPX/Old.gpx"), "New.gpx", file_bytes_of("new"));
    ASSERT_FALSE(rewritten);
    const auto copies = names_in(test.backups());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(display_gps_error(rewritten.error()),
              fmt::format("Could not write New.gpx to the GPS: the GPS stopped answering at step 4 "
                          "Old.gpx is still on it, unchanged; a copy is in {}.",
                          (test.backups() / copies[0]).string()));
    EXPECT_EQ(names_in(test.top() / "GPX"), std::vector<std::string>{"Old.gpx"});

    test.faults().fail_call(DeviceStep::Delete, 1);
    rewritten = rewrite_file_on_gps(gps, test.file("GPX/Old.gpx"), "New.gpx", file_bytes_of("new"));
    ASSERT_FALSE(rewritten);
    EXPECT_TRUE(
        display_gps_error(rewritten.error())
            .starts_with("Wrote New.gpx, but could not delete Old.gpx from the GPS: the GPS "
                         "stopped answering at step 5 Delete it on the GPS tab; a copy is "
                         "in "));
    EXPECT_EQ(names_in(test.top() / "GPX"), (std::vector<std::string>{"New.gpx", "Old.gpx"}));
}

// ---------------------------------------------------------------------------------------------
// Maps

class SendMap : public Send {
  protected:
    // Writes a map of size bytes beside the Backups folder, not in it, so it is not counted as a
    // copy. Its name, such as map-3000.img, differs from the name on the GPS, which has to come
    // from the argument.
    fs::path map_file(std::uint64_t size, char fill = 'm') {
        const fs::path path = test.backups().parent_path() / fmt::format("map-{}.img", size);
        write_file(path, std::string(size, fill));
        return path;
    }
};

TEST_F(SendMap, ReplacesTheOldMapWithProgressByStage) {
    make_car_gps(test.top());
    OpenedGps gps = test.open();
    std::vector<std::string> labels;
    double last = 0;
    ASSERT_TRUE(send_map_to_gps(gps, map_file(3000), "GMAPSUPP.IMG", std::nullopt,
                                [&](std::string_view label, double fraction) {
                                    if (labels.empty() || labels.back() != label) {
                                        labels.emplace_back(label);
                                    }
                                    // Overwritten on each report, so after the call it holds the
                                    // last fraction, which has to be exactly 1.
                                    last = fraction;
                                }));
    EXPECT_EQ(labels, (std::vector<std::string>{"Backing up the old map", "Sending the map"}));
    EXPECT_EQ(last, 1.0);
    EXPECT_EQ(names_in(test.top() / "Map"),
              (std::vector<std::string>{"GMAPSUPP.IMG", "gmapbmap.img"}));
    EXPECT_EQ(read_file(test.top() / "Map/GMAPSUPP.IMG"), std::string(3000, 'm'));
    EXPECT_EQ(backup_contents(test.backups()), std::vector<std::string>{"map"});
}

TEST_F(SendMap, OwnMapsAndWatchesAreRefused) {
    make_car_gps(test.top());
    OpenedGps gps = test.open();
    EXPECT_EQ(send_map_to_gps(gps, map_file(10), "gmap3d.img", std::nullopt).error(),
              GpsError::belongs_to_gps("gmap3d.img"));

    GpsUnderTest watch;
    make_watch(watch.top());
    OpenedGps watch_gps = watch.open();
    EXPECT_EQ(display_gps_error(
                  send_map_to_gps(watch_gps, map_file(10), "gmapsupp.img", std::nullopt).error()),
              "This watch takes no maps from Tarnwick. Courses go to it; maps do not.");

    const fs::path missing = test.backups().parent_path() / "missing.img";
    EXPECT_FALSE(send_map_to_gps(gps, missing, "gmapsupp.img", std::nullopt));
    // The reason is taken from the system's own error text, so the check does not depend on its
    // wording.
    EXPECT_TRUE(logged(
        {true, fmt::format("not sending gmapsupp.img: could not look at {}: {}", missing.string(),
                           std::make_error_code(std::errc::no_such_file_or_directory).message())}));
}

TEST_F(SendMap, GoesOnlyWhenSmallerThanFreeSpaceAndTheOldMap) {
    make_car_gps(test.top());
    // With 10,000 bytes free and an old map of 3 bytes, the room is 10,003. A map has to be
    // smaller than that: 10,003 is refused and 10,002 goes.
    OpenedGps gps = test.open(true, false, 10'000);
    auto refused = send_map_to_gps(gps, map_file(10'003), "gmapsupp.img", std::nullopt);
    // All three sizes read 9.8 KB because they are divided by 1024 and rounded: 10,003 / 1024 and
    // 10,000 / 1024 are both about 9.77. The log line gives the old map's 3 bytes exactly.
    EXPECT_EQ(display_gps_error(refused.error()),
              "gmapsupp.img is 9.8 KB, and the GPS has 9.8 KB free (9.8 KB with the old map it "
              "replaces). Nothing was changed on the GPS.");
    EXPECT_TRUE(logged(
        {true, "not sending gmapsupp.img (9.8 KB): 9.8 KB free, 3 bytes of it from the old map"}));
    EXPECT_EQ(read_file(test.top() / "Map/gmapsupp.img"), "map");

    refused = send_map_to_gps(gps, map_file(20'000), "other.img", std::nullopt);
    EXPECT_EQ(display_gps_error(refused.error()),
              "other.img is 19.5 KB, and the GPS has 9.8 KB free. Nothing was changed on the GPS.");

    EXPECT_TRUE(send_map_to_gps(gps, map_file(10'002), "gmapsupp.img", std::nullopt));
    EXPECT_EQ(fs::file_size(test.top() / "Map/gmapsupp.img"), 10'002u);
}

TEST_F(SendMap, AGpsPulledOutIsGoneNotFullThoughItsCountSaysFull) {
    make_car_gps(test.top());
    // The free space is set to 1,000 and the map is 1,536 bytes, so by the numbers it does not
    // fit. The folder is gone by then, and the failed listing of Map has to turn that refusal into
    // not connected.
    OpenedGps gps = test.open(true, false, 1'000);
    test.faults().before_asking_free_space(
        [&] { fs::rename(test.top(), test.top().parent_path() / "unplugged"); });
    device_log().clear();
    auto refused = send_map_to_gps(gps, map_file(1'536), "M270.img", std::nullopt);
    EXPECT_EQ(refused.error(), GpsError::not_connected());
    EXPECT_EQ(log_position("not sending M270.img: it does not fit in the room the GPS says is "
                           "left, and Map cannot be listed now ("),
              0);
    // A count from a GPS that is gone means nothing, so no log line may quote it as free space.
    for (const LogLine& line : device_log())
        EXPECT_EQ(line.text.find(" free"), std::string::npos) << line.text;
}

TEST_F(SendMap, MapFolderByLayout) {
    {
        // A car GPS without a Map folder gets one at the top.
        write_file(test.top() / "GPX/Route.gpx", "route");
        OpenedGps gps = test.open(true, true);
        ASSERT_TRUE(send_map_to_gps(gps, map_file(10), "gmapsupp.img", std::nullopt));
        EXPECT_EQ(read_file(test.top() / "Map/gmapsupp.img"), std::string(10, 'm'));
        EXPECT_TRUE(logged({false, "made the folder Map on the Internal Storage"}));
        ASSERT_TRUE(gps.storages[0].map_folder);
        EXPECT_EQ(gps.storages[0].map_folder->name, "Map");
    }
    {
        // A handheld's card without a Garmin folder gets one, and the map goes in it.
        GpsUnderTest handheld;
        make_handheld(handheld.top());
        OpenedGps gps = handheld.open(true, true);
        ASSERT_TRUE(send_map_to_gps(gps, map_file(10), "gmapsupp.img", "SD Card"));
        EXPECT_EQ(read_file(handheld.card() / "Garmin/gmapsupp.img"), std::string(10, 'm'));
        EXPECT_EQ(read_file(handheld.top() / "Garmin/gmapsupp.img"), "map");
    }
}

TEST_F(SendMap, FailedSendPutsTheOldMapBack) {
    make_car_gps(test.top());
    // A map is put back on both kinds of device, unlike a route file on a drive, which stays until
    // its replacement is whole. The second round can use the same folders because the first left
    // the old map there.
    for (const bool can_replace : {true, false}) {
        SCOPED_TRACE(can_replace ? "replacing" : "over MTP");
        OpenedGps gps = test.open(can_replace);
        test.faults().fail_call(DeviceStep::Write, 1, Failure::Midway);
        std::vector<std::string> labels;
        auto sent = send_map_to_gps(gps, map_file(5000), "gmapsupp.img", std::nullopt,
                                    [&](std::string_view label, double) {
                                        if (labels.empty() || labels.back() != label) {
                                            labels.emplace_back(label);
                                        }
                                    });
        ASSERT_FALSE(sent);
        const auto copies = names_in(test.backups());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_TRUE(display_gps_error(sent.error())
                        .starts_with("Could not send gmapsupp.img: the GPS stopped answering at "
                                     "step"));
        EXPECT_TRUE(display_gps_error(sent.error())
                        .ends_with(fmt::format(" The old gmapsupp.img was put back; a copy is also "
                                               "in {}.",
                                               (test.backups() / copies[0]).string())));
        EXPECT_EQ(labels.back(), "Putting the old map back");
        EXPECT_EQ(read_file(test.top() / "Map/gmapsupp.img"), "map");
        EXPECT_TRUE(part_files_under(test.top()).empty());
        fs::remove_all(test.backups());
    }
}

// ---------------------------------------------------------------------------------------------
// A failure at every step

struct FaultCase {
    std::string_view what;
    void (*make)(const fs::path&);
    // Runs the operation; true when it succeeded.
    bool (*run)(OpenedGps& gps, GpsUnderTest& test, const fs::path& map);
    // Originals that may leave the GPS (whole in Backups) even when the operation fails.
    std::vector<std::string> may_go;
};

// Takes the three ways a send touches route files in one go: Alps 2 is replaced, New.gpx is added
// and Alps 10 is removed as superseded. Only the last may be missing after a refused step.
bool send_routes(OpenedGps& gps, GpsUnderTest& test, const fs::path&) {
    const std::vector<FileToSend> files{to_send("Alps 2.gpx", "new alps 2"),
                                        to_send("New.gpx", "brand new")};
    const std::vector<GpsFileEntry> superseded{test.file("GPX/Alps 10.gpx")};
    return send_route_files_to_gps(gps, files, superseded, std::nullopt).has_value();
}

bool send_course(OpenedGps& gps, GpsUnderTest&, const fs::path&) {
    const std::vector<FileToSend> files{to_send("Loop.fit", "new loop course")};
    return send_route_files_to_gps(gps, files, {}, std::nullopt).has_value();
}

// Only the case of the name changes, b.gpx to B.gpx. The case table lets no file go, so after a
// refused step b.gpx must still be there under its old name.
bool rewrite(OpenedGps& gps, GpsUnderTest& test, const fs::path&) {
    return rewrite_file_on_gps(gps, test.file("Garmin/GPX/b.gpx"), "B.gpx", file_bytes_of("new b"))
        .has_value();
}

// A.GPX already has the name a.gpx in another case, so the rewrite has two files to clear away,
// and either may be gone, whole in Backups, when a later step fails.
bool rename_over(OpenedGps& gps, GpsUnderTest& test, const fs::path&) {
    return rewrite_file_on_gps(gps, test.file("Garmin/GPX/b.gpx"), "a.gpx", file_bytes_of("b as a"))
        .has_value();
}

bool send_map(OpenedGps& gps, GpsUnderTest&, const fs::path& map) {
    return send_map_to_gps(gps, map, "gmapsupp.img", std::nullopt).has_value();
}

// Each of the 5 operations runs on both kinds of device with both kinds of failure, 20
// combinations, and in each the failing step moves on by one per run.
TEST(SendFaults, NothingIsLostWhateverStepFails) {
    const FaultCase cases[] = {
        {"route files", make_car_gps, send_routes, {"GPX/Alps 10.gpx"}},
        {"course", make_watch, send_course, {}},
        {"rewrite", make_handheld, rewrite, {}},
        {"rename over another",
         make_handheld,
         rename_over,
         {"Garmin/GPX/b.gpx", "Garmin/GPX/A.GPX"}},
        {"map", make_car_gps, send_map, {}},
    };
    for (const FaultCase& c : cases) {
        for (const bool can_replace : {true, false}) {
            for (const Failure how : {Failure::Refused, Failure::Midway}) {
                SCOPED_TRACE(fmt::format("{}, {}, {} step", c.what,
                                         can_replace ? "replacing" : "over MTP",
                                         how == Failure::Refused ? "refused" : "cut-off"));
                bool finished = false;
                // An operation of 12 steps would fail in runs 1 to 12 and get through in run 13,
                // which ends the loop. The limit of 60 stops an operation that never gets past its
                // fault, and the check after the loop reports it.
                for (std::size_t step = 1; step < 60 && !finished; ++step) {
                    GpsUnderTest test;
                    c.make(test.top());
                    const fs::path map = test.backups().parent_path() / "new.img";
                    write_file(map, std::string(4000, 'n'));
                    const auto originals = files_under(test.top());
                    OpenedGps gps = test.open(can_replace);
                    // Set after the open, so that steps of the analysis are not the ones that
                    // fail.
                    test.faults().fail_at_step(step, how);
                    const bool done = c.run(gps, test, map);
                    const std::string trace = fmt::format("{} at step {}: {}", c.what, step,
                                                          fmt::join(test.faults().steps(), "; "));
                    EXPECT_TRUE(lost_originals(originals, test.top(), test.backups()).empty())
                        << trace;
                    EXPECT_TRUE(backups_not_whole(originals, test.backups()).empty()) << trace;
                    EXPECT_TRUE(part_files_under(test.top()).empty()) << trace;
                    // A refused step leaves every file at its place, old or new, unless the
                    // operation means it to go.
                    if (how == Failure::Refused && !done) {
                        // A step cut off midway is held only to the checks above, with the bytes
                        // whole somewhere; after a refused one each path must still be there,
                        // though its content may be new.
                        const auto now = files_under(test.top());
                        for (const auto& [path, bytes] : originals) {
                            const bool may_go =
                                std::find(c.may_go.begin(), c.may_go.end(), path) != c.may_go.end();
                            EXPECT_TRUE(may_go || now.contains(path)) << path << ": " << trace;
                        }
                    }
                    // No failure happened means the operation had fewer steps than this one, so it
                    // ran undisturbed and must have succeeded. A run with a failure may still
                    // succeed, so done is not checked for it.
                    finished = !test.faults().failure_happened();
                    if (finished) {
                        EXPECT_TRUE(done) << trace;
                    }
                }
                EXPECT_TRUE(finished) << c.what;
            }
        }
    }
}

}  // namespace
}  // namespace tarnwick::device
