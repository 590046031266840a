/*
 * Runs the backing up, deleting, writing and putting back of GPS files against a GPS whose files
 * lie in an ordinary folder. A test puts files under top(), opens the GPS, arms a fault if it
 * wants one, looks up an entry and makes the call; it then compares the returned error, the files
 * on both sides and the captured log. Steps on the GPS are counted, and texts such as "stopped
 * answering at step 2" name the one that failed, so a change in the order or number of steps
 * changes the expected texts.
 */
#include "device/gps_backup.hpp"

#include <algorithm>
#include <regex>
#include <system_error>
#include <thread>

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
using testing::bytes_of;
using testing::device_log;
using testing::DeviceStep;
using testing::Failure;
using testing::files_under;
using testing::GpsUnderTest;
using testing::logged;
using testing::LogLine;
using testing::lost_originals;
using testing::make_car_gps;
using testing::names_in;
using testing::part_files_under;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// The plain name is tried first and the counter starts at 2. With 3 already taken on disk, the
// three rounds give no counter, then 2, then 4. The older file is read again at the end to show
// that the search passed over it without truncating it.
TEST(BackupNames, SameStampTakesTheNextCounterAndNeverOpensAnExistingFile) {
    TempFolder folder;
    const std::string stamp = "20240601-101500";
    write_file(folder / (stamp + " 3 Current.gpx"), "an older backup");
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        auto made = create_backup_file(folder.path(), stamp, "Current.gpx");
        ASSERT_TRUE(made) << made.error().error.message();
        names.push_back(made->path.filename().string());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"20240601-101500 Current.gpx",
                                               "20240601-101500 2 Current.gpx",
                                               "20240601-101500 4 Current.gpx"}));
    EXPECT_EQ(read_file(folder / (stamp + " 3 Current.gpx")), "an older backup");
}

TEST(BackupNames, NamesFromTheGpsStayInsideTheBackupsFolder) {
    // A slash, backslash, colon or tab turns into one underscore, while dots and letters beyond
    // ASCII stay. So ../../escape.gpx becomes .._.._escape.gpx, and a bare .. no longer means the
    // parent folder once the stamp stands before it, as "S .." is an ordinary name.
    const struct {
        std::string_view name;
        std::string_view file;
    } cases[] = {
        {"../../escape.gpx", "S .._.._escape.gpx"},
        {"..\\..\\escape.gpx", "S .._.._escape.gpx"},
        {"a/b:c.gpx", "S a_b_c.gpx"},
        {"..", "S .."},
        {"tab\there.gpx", "S tab_here.gpx"},
        {"Ünïcödé route.gpx", "S Ünïcödé route.gpx"},
    };
    TempFolder temp;
    const fs::path folder = temp / "Backups";
    fs::create_directories(folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = create_backup_file(folder, "S", c.name);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->path.parent_path(), folder);
        EXPECT_EQ(made->path.filename().string(), c.file);
        // The file has to go before the next round: the first two cases map to the same name, so
        // the second would otherwise come out with a counter in it.
        made->writer.close();
        fs::remove(made->path);
    }
    // A file made beside Backups instead of in it would show up here as a second name.
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"Backups"});
}

TEST(BackupNames, ANameAtTheFoldersLimitLosesTheEndOfItsStemNotItsExtension) {
    TempFolder folder;
    std::string emoji;
    // An emoji is 4 bytes in UTF-8, so the name asked for has 62 * 4 + 5 = 253 bytes. That fits a
    // limit of 255 bytes alone, but not behind the 16 bytes of stamp and space.
    for (int i = 0; i < 62; ++i)
        emoji += "\U0001F600";
    const std::string stamp = "20240601-101500";
    std::vector<std::string> names;
    for (int i = 0; i < 2; ++i) {
        auto made = create_backup_file(folder.path(), stamp, emoji + "a.gpx");
        ASSERT_TRUE(made) << made.error().error.message();
        names.push_back(made->path.filename().string());
    }
    // Of 255 bytes, the stamp, a space and .gpx take 20, which leaves 235: 58 whole emoji and 3
    // bytes over. The counter takes 2 more, which leaves 233 and still 58 emoji. The cut falls
    // between characters, so no half emoji is left, and the "a" goes with the end of the stem.
    const std::string kept = emoji.substr(0, 58 * 4);
    EXPECT_EQ(names, (std::vector<std::string>{stamp + " " + kept + ".gpx",
                                               stamp + " 2 " + kept + ".gpx"}));
}

TEST(BackupNames, StampIsLocalDateAndTime) {
    // regex_match needs the whole string to fit, so 20240601-101500 passes and a stamp with
    // anything before or after it fails.
    EXPECT_TRUE(std::regex_match(backup_stamp(std::time(nullptr)), std::regex(R"(\d{8}-\d{6})")));
}

// Gives a test its own GPS filled with the car files. The member is constructed before the
// constructor's body runs, so top() is ready when the files are written.
class Backup : public ::testing::Test {
  protected:
    Backup() {
        // Called for its side effect: the first call installs the log sink. Without it, lines
        // written before a test's first logged() would be lost.
        device_log();
        make_car_gps(gps_test.top());
    }
    GpsUnderTest gps_test;
};

TEST_F(Backup, CopiesTheFileWholeIntoTheBackupsFolder) {
    const OpenedGps gps = gps_test.open();
    const GpsFileEntry entry = gps_test.file("GPX/Alps 2.gpx");
    std::vector<double> fractions;
    auto backup = back_up_gps_file(gps, entry, [&](double f) { fractions.push_back(f); });
    ASSERT_TRUE(backup) << display_gps_error(backup.error());
    EXPECT_EQ(backup->parent_path(), gps_test.backups());
    EXPECT_TRUE(
        std::regex_match(backup->filename().string(), std::regex(R"(\d{8}-\d{6} Alps 2\.gpx)")));
    EXPECT_EQ(read_file(*backup), "<gpx>alps 2</gpx>");
    // A file this small is reported once, when it is complete; a second call or a fraction below 1
    // would fail here.
    EXPECT_EQ(fractions, std::vector<double>{1.0});
    EXPECT_TRUE(
        logged({false, fmt::format("backed up Alps 2.gpx (17 bytes) to {}", backup->string())}));
    EXPECT_TRUE(fs::exists(gps_test.top() / "GPX/Alps 2.gpx"));
}

TEST_F(Backup, CopyMustHaveTheSizeTheGpsGave) {
    write_file(gps_test.top() / "GPX/Long.gpx", std::string(4096, 'x'));
    const OpenedGps gps = gps_test.open();
    GpsFileEntry entry = gps_test.file("GPX/Long.gpx");
    // The entry now claims more than the file holds, as if the GPS had cut the read short without
    // reporting an error. The byte count is the one thing that shows it.
    entry.size = 5000;
    auto backup = back_up_gps_file(gps, entry);
    ASSERT_FALSE(backup);
    EXPECT_EQ(display_gps_error(backup.error()),
              "The backup of Long.gpx came out 4096 bytes, but the GPS says it has 5000. Nothing "
              "was changed on the GPS.");
    // names_in throws when the folder is missing, so this also shows that the folder was made and
    // that the short copy was removed from it.
    EXPECT_TRUE(names_in(gps_test.backups()).empty());

    // A size of 0 counts as "not known": the comparison is left out and the 4096 bytes that arrive
    // are accepted as the whole file.
    entry.size = 0;
    backup = back_up_gps_file(gps, entry);
    ASSERT_TRUE(backup);
    EXPECT_EQ(read_file(*backup), std::string(4096, 'x'));
}

TEST_F(Backup, ReadCutOffLeavesNoBackup) {
    write_file(gps_test.top() / "GPX/Long.gpx", std::string(1000, 'x'));
    const OpenedGps gps = gps_test.open();
    // Midway lets part of the file through before the failure, so a started copy has to be cleaned
    // up, not merely left unmade.
    gps_test.faults().fail_call(DeviceStep::Read, 1, Failure::Midway);
    auto backup = back_up_gps_file(gps, gps_test.file("GPX/Long.gpx"));
    ASSERT_FALSE(backup);
    EXPECT_TRUE(names_in(gps_test.backups()).empty());
    EXPECT_TRUE(logged({true,
                        "could not back up Long.gpx (1000 bytes): the GPS stopped "
                        "answering at step 1"}));
}

TEST_F(Backup, BackupsFolderThatCannotBeMade) {
    // A plain file at the folder's path makes creating the folder fail whatever rights the test
    // runs with.
    write_file(gps_test.backups(), "a file where the folder should be");
    const OpenedGps gps = gps_test.open();
    auto backup = back_up_gps_file(gps, gps_test.file("GPX/Alps 2.gpx"));
    ASSERT_FALSE(backup);
    // The returned error holds the bare cause; the file's name and the folder's path are added in
    // the log line.
    EXPECT_TRUE(logged(
        {true, fmt::format("could not back up Alps 2.gpx: could not make the backups folder {}: {}",
                           gps_test.backups().string(), display_gps_error(backup.error()))}));
}

TEST_F(Backup, NameFromTheGpsCannotLeadOutOfTheBackupsFolder) {
    const OpenedGps gps = gps_test.open();
    GpsFileEntry entry = gps_test.file("GPX/Alps 2.gpx");
    // Only the name changes. The entry still leads to the bytes of Alps 2.gpx, so the backup
    // succeeds and the name alone is under test.
    entry.name = "../../escape.gpx";
    auto backup = back_up_gps_file(gps, entry);
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->parent_path(), gps_test.backups());
    EXPECT_TRUE(backup->filename().string().ends_with(" .._.._escape.gpx"));
    // Paths come back relative to the folder that holds Backups, so the prefix test skips the
    // expected copy, and "escape" in another path means that a file got out.
    for (const auto& [path, bytes] : files_under(gps_test.backups().parent_path())) {
        if (path.starts_with("Backups/")) continue;
        EXPECT_EQ(path.find("escape"), std::string::npos) << path;
    }
}

// Two jobs backing up files of one name in the same second each keep their own copy.
TEST(BackupRace, BackupsOfOneNameNeverShareAFile) {
    TempFolder shared;
    GpsUnderTest a, b;
    write_file(a.top() / "GPX/Current.gpx", "from a");
    write_file(b.top() / "GPX/Current.gpx", "from b");
    // Fifty backups of one small file fit into few seconds, so the two threads keep competing for
    // the same stamp and the same next counter.
    constexpr int rounds = 25;
    auto back_up_many = [&](GpsUnderTest& test) {
        OpenedGps gps = test.open();
        gps.backups_folder = shared.path();
        const GpsFileEntry entry = test.file("GPX/Current.gpx");
        // The ASSERT leaves just this lambda, not the test. A thread that fails stops early, and
        // its count below falls short of 25.
        for (int i = 0; i < rounds; ++i)
            ASSERT_TRUE(back_up_gps_file(gps, entry));
    };
    std::thread first(back_up_many, std::ref(a));
    std::thread second(back_up_many, std::ref(b));
    first.join();
    second.join();
    // The content tells whose backup a file is. If both threads had written to one file, one side
    // would lose a copy or the mixed text would match neither, so a count would miss 25.
    int from_a = 0, from_b = 0;
    for (const auto& [path, bytes] : files_under(shared.path())) {
        from_a += bytes == "from a";
        from_b += bytes == "from b";
    }
    EXPECT_EQ(from_a, rounds);
    EXPECT_EQ(from_b, rounds);
}

TEST_F(Backup, OwnMapsBelongToTheGpsAndOthersAreBackedUpThenDeleted) {
    const OpenedGps gps = gps_test.open(true, true);
    auto refused = back_up_and_delete_gps_file(gps, gps_test.file("Map/gmapbmap.img"));
    EXPECT_EQ(refused.error(), GpsError::belongs_to_gps("gmapbmap.img"));
    // The refusal comes before any copying: not even the backups folder has been made.
    EXPECT_FALSE(fs::exists(gps_test.backups()));

    std::vector<double> fractions;
    auto backup = back_up_and_delete_gps_file(gps, gps_test.file("Map/gmapsupp.img"),
                                              [&](double f) { fractions.push_back(f); });
    ASSERT_TRUE(backup);
    EXPECT_EQ(read_file(*backup), "map");
    EXPECT_FALSE(fs::exists(gps_test.top() / "Map/gmapsupp.img"));
    EXPECT_TRUE(fs::exists(gps_test.top() / "Map/gmapbmap.img"));
    // Progress covers the copy alone; the delete that follows adds no second report.
    EXPECT_EQ(fractions, std::vector<double>{1.0});
    EXPECT_TRUE(
        logged({false, "deleted gmapsupp.img (3 bytes) from the GPS on the Internal Storage"}));
}

TEST_F(Backup, FailedDeleteLeavesTheFileAndSaysWhereItsCopyIs) {
    const OpenedGps gps = gps_test.open();
    // Reading the map for its backup is step 1, so the first delete is step 2. By then the copy is
    // complete, and it is kept although the call as a whole fails.
    gps_test.faults().fail_call(DeviceStep::Delete, 1);
    auto backup = back_up_and_delete_gps_file(gps, gps_test.file("Map/gmapsupp.img"));
    ASSERT_FALSE(backup);
    const std::vector<std::string> copies = names_in(gps_test.backups());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(display_gps_error(backup.error()),
              fmt::format("Could not delete gmapsupp.img from the GPS: the GPS stopped answering "
                          "at step 2 It is still on the GPS; a copy is in {}.",
                          (gps_test.backups() / copies[0]).string()));
    EXPECT_EQ(read_file(gps_test.top() / "Map/gmapsupp.img"), "map");
    EXPECT_TRUE(logged({true,
                        "could not delete gmapsupp.img (3 bytes) from the GPS: the GPS "
                        "stopped answering at step 2"}));
}

TEST_F(Backup, DeletingAListStopsAtCurrentGpx) {
    write_file(gps_test.top() / "GPX/a.gpx", "a");
    write_file(gps_test.top() / "GPX/CURRENT.GPX", "live");
    write_file(gps_test.top() / "GPX/b.gpx", "b");
    const OpenedGps gps = gps_test.open();
    const std::vector<GpsFileEntry> list{
        gps_test.file("GPX/a.gpx"), gps_test.file("GPX/CURRENT.GPX"), gps_test.file("GPX/b.gpx")};
    // Files are handled one after another, with no check of the list beforehand. An error
    // therefore does not mean that nothing was deleted: a.gpx is already gone, and b.gpx is not
    // reached.
    auto deleted = back_up_and_delete_gps_files(gps, list);
    EXPECT_EQ(deleted.error(), GpsError::belongs_to_gps("CURRENT.GPX"));
    EXPECT_FALSE(fs::exists(gps_test.top() / "GPX/a.gpx"));
    EXPECT_TRUE(fs::exists(gps_test.top() / "GPX/CURRENT.GPX"));
    EXPECT_TRUE(fs::exists(gps_test.top() / "GPX/b.gpx"));
    // One backup, that of a.gpx: CURRENT.GPX is recognised whatever its letter case and refused
    // before it is copied.
    EXPECT_EQ(names_in(gps_test.backups()).size(), 1u);
}

TEST_F(Backup, WritesANewFile) {
    const OpenedGps gps = gps_test.open();
    MemoryReader source(bytes_of("<gpx/>"));
    auto written = write_new_gps_file(gps, gps_test.folder("GPX"), "New.gpx", source, 6);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->name, "New.gpx");
    EXPECT_EQ(read_file(gps_test.top() / "GPX/New.gpx"), "<gpx/>");
    EXPECT_TRUE(logged({false, "wrote GPX/New.gpx (6 bytes)"}));
}

// Over MTP a failed write leaves what it wrote under the file's name; only that new entry goes.
TEST_F(Backup, FailedWriteRemovesOnlyTheEntryItLeft) {
    // The old file differs from the new name only in the case of one letter. A cleanup that
    // ignored case could take the old route for the part-written one.
    write_file(gps_test.top() / "GPX/Route.gpx", "the old route");
    const OpenedGps gps = gps_test.open(false);
    gps_test.faults().fail_call(DeviceStep::Write, 1, Failure::Midway);
    // The reader gets a view of these bytes, so the string is named and outlives the write.
    const std::string content(100, 'r');
    MemoryReader source(bytes_of(content));
    auto written = write_new_gps_file(gps, gps_test.folder("GPX"), "route.gpx", source, 100);
    ASSERT_FALSE(written);
    // Step 1 is the listing of GPX taken before the write. Comparing with it shows afterwards
    // which entry is new and may be deleted.
    EXPECT_EQ(display_gps_error(written.error()), "the GPS stopped answering at step 2");
    EXPECT_FALSE(fs::exists(gps_test.top() / "GPX/route.gpx"));
    EXPECT_EQ(read_file(gps_test.top() / "GPX/Route.gpx"), "the old route");
    // The cut-off write left half of the 100 bytes.
    EXPECT_TRUE(
        logged({false, "deleted the part-written GPX/route.gpx (50 bytes) the failed write left"}));
}

TEST_F(Backup, FailedWriteOfTheGpsOwnRouteFilesRemovesNothing) {
    for (const std::string_view name : {"current.gpx", "TEMP.GPX"}) {
        SCOPED_TRACE(name);
        const OpenedGps gps = gps_test.open(false);
        gps_test.faults().fail_call(DeviceStep::Write, 1, Failure::Midway);
        const std::string content(10, 'c');
        MemoryReader source(bytes_of(content));
        ASSERT_FALSE(write_new_gps_file(gps, gps_test.folder("Map"), name, source, 10));
        // The part-written entry is new, yet it stays, because current.gpx and temp.gpx count as
        // the GPS's own in any letter case and the cleanup does not delete them.
        EXPECT_TRUE(fs::exists(gps_test.top() / "Map" / name));
    }
}

TEST_F(Backup, FailedWriteAfterAFailedListingSaysWhatMayBeLeft) {
    const OpenedGps gps = gps_test.open();
    // A failed listing does not stop the write; it only takes away the means to tell a new entry
    // from an old one.
    gps_test.faults().fail_call(DeviceStep::ListFolder, 1);
    MemoryReader source(bytes_of("x"));
    auto written =
        write_new_gps_file(gps, gps_test.folder("GPX"), "big.gpx", source, 3'000'000'000);
    EXPECT_EQ(written.error(), GpsError::not_enough_space());
    EXPECT_TRUE(logged({true,
                        "could not write GPX/big.gpx (2.8 GB): The GPS does not have enough "
                        "free space."}));
    // With no earlier listing nothing is deleted, since an entry of that name might be an older
    // file. The log says what may be left instead.
    EXPECT_TRUE(logged({true,
                        "could not list GPX before the write (the GPS stopped answering at "
                        "step 1), so a part-written big.gpx may be left on the GPS"}));
}

TEST_F(Backup, PutsAFileBackFromItsBackup) {
    const OpenedGps gps = gps_test.open();
    const GpsFileEntry entry = gps_test.file("GPX/Alps 2.gpx");
    auto backup = back_up_and_delete_gps_file(gps, entry);
    ASSERT_TRUE(backup);

    // The result is an error even when the file is put back, because the failure that led here
    // still stands. Its text opens with the reason passed in and goes on with what became of the
    // old file.
    const GpsError put_back =
        put_back_gps_file(gps, gps_test.folder("GPX"), entry, *backup, "Something failed.");
    EXPECT_EQ(
        display_gps_error(put_back),
        fmt::format("Something failed. The old Alps 2.gpx was put back; a copy is also in {}.",
                    backup->string()));
    EXPECT_EQ(read_file(gps_test.top() / "GPX/Alps 2.gpx"), "<gpx>alps 2</gpx>");
    EXPECT_TRUE(
        logged({false, fmt::format("put Alps 2.gpx back on the GPS from {}", backup->string())}));

    // With the backup gone too, opening the source fails, and the system's message has to reach
    // both the error and the log.
    fs::remove(gps_test.top() / "GPX/Alps 2.gpx");
    fs::remove(*backup);
    const GpsError lost =
        put_back_gps_file(gps, gps_test.folder("GPX"), entry, *backup, "Something failed.");
    EXPECT_EQ(display_gps_error(lost),
              fmt::format("Something failed. The old Alps 2.gpx could not be put back ({}); it is "
                          "safe in {}.",
                          std::make_error_code(std::errc::no_such_file_or_directory).message(),
                          backup->string()));
    EXPECT_TRUE(
        logged({true, "could not put Alps 2.gpx back on the GPS: " +
                          std::make_error_code(std::errc::no_such_file_or_directory).message()}));
}

// Whatever step of a delete fails, every file is on the GPS or whole in Backups.
TEST(DeleteFaults, NothingIsLostWhateverStepFails) {
    for (const bool can_replace : {true, false}) {
        for (const Failure how : {Failure::Refused, Failure::Midway}) {
            for (const bool one_map : {true, false}) {
                SCOPED_TRACE(fmt::format("{}, {} step, {}", can_replace ? "replacing" : "over MTP",
                                         how == Failure::Refused ? "refused" : "cut-off",
                                         one_map ? "one map" : "two route files"));
                bool finished = false;
                // Moves the fault one step further in each run until a run ends without meeting
                // it. If a delete took two steps, steps 1 and 2 would fail and the run with 3
                // would end the loop. The limit of 40 stops a sequence that never gets through.
                for (std::size_t step = 1; step < 40 && !finished; ++step) {
                    GpsUnderTest test;
                    make_car_gps(test.top());
                    // Taken before the GPS is opened, so that it records the files as they were
                    // before any step ran.
                    const auto originals = files_under(test.top());
                    const OpenedGps gps = test.open(can_replace);
                    test.faults().fail_at_step(step, how);
                    bool done;
                    if (one_map) {
                        done = back_up_and_delete_gps_file(gps, test.file("Map/gmapsupp.img"))
                                   .has_value();
                    } else {
                        const std::vector<GpsFileEntry> list{test.file("GPX/Alps 2.gpx"),
                                                             test.file("GPX/Alps 10.gpx")};
                        done = back_up_and_delete_gps_files(gps, list).has_value();
                    }
                    const std::string trace =
                        fmt::format("{}", fmt::join(test.faults().steps(), "; "));
                    // The three checks hold after success and failure alike: no original missing
                    // from both places, no incomplete file in Backups, no part file on the GPS.
                    // The list of steps is printed when one of them fails.
                    EXPECT_TRUE(lost_originals(originals, test.top(), test.backups()).empty())
                        << trace;
                    EXPECT_TRUE(backups_not_whole(originals, test.backups()).empty()) << trace;
                    EXPECT_TRUE(part_files_under(test.top()).empty()) << trace;
                    finished = !test.faults().failure_happened();
                    // Success is demanded only of the run in which no fault fired.
                    if (finished) {
                        EXPECT_TRUE(done) << trace;
                    }
                }
                // Fails if 39 steps were not enough to reach a run without a fault, as the later
                // steps would then be untested.
                EXPECT_TRUE(finished);
            }
        }
    }
}

}  // namespace
}  // namespace tarnwick::device
