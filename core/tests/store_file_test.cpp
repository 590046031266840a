/*
 * Exercises the path a store's text takes to disk and back: a temporary file beside the target is
 * opened, written and synced, renamed over the target, and then the folder is synced. Most tests
 * compare the folder before and after, since a failure ahead of the rename has to leave the old
 * file whole and no temporary file. Failures are injected through fail_atomic_writes_at, a setting
 * that outlasts the call it is meant for, so it is set just before a write and taken back right
 * after. The later tests plant files as writes cut off would leave them, run
 * clear_leftover_part_files over the folder, and check which were removed, given their own name,
 * binned or left alone. The last one covers reading a file whole.
 */
#include "core/store_file.hpp"

#include <csignal>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include "core/tests/gpx_test_support.hpp"
#include "core/tests/store_test_support.hpp"

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;
using detail::AtomicWriteStep;
using gpx_testing::read_file;
using gpx_testing::TemporaryFolder;
using gpx_testing::write_file;

// A constant at namespace scope, so that the call runs as the program starts, ahead of the test
// bodies; its value is not read here.
const bool store_file_in_utc = store_testing::use_utc_and_keep_log();

TEST(AtomicFileWriter, ReplacesTheFileWholeAndLeavesNoPartFile) {
    TemporaryFolder folder;
    const fs::path target = folder.path() / "places.json";
    write_file(target, "old");
    ASSERT_TRUE(write_file_atomically(target, "new content").has_value());
    EXPECT_EQ(read_file(target), "new content");
    // The temporary name depends on the target and the process number alone, so it can be worked
    // out again after the write to check that nothing is left under it.
    EXPECT_FALSE(fs::exists(part_sibling(folder.path() / "places.json")));
}

// Two copies of the program on one folder each write through a temporary file of their own: a
// copy never takes, truncates or removes the other's half-written file.
TEST(AtomicFileWriter, EachProcessWritesThroughATemporaryFileOfItsOwn) {
    TemporaryFolder folder;
    const fs::path target = folder.path() / "settings.json";
    EXPECT_EQ(part_sibling(target),
              folder.path() / fmt::format("settings.json.{}.tmp", ::getpid()));
    // The next process number plays the second copy. No such process has to run, since a write
    // here does not look at files under other numbers.
    const fs::path other_copys =
        folder.path() / fmt::format("settings.json.{}.tmp", ::getpid() + 1);
    write_file(other_copys, "{\"half");
    // A folder under the plain ".part" name would block a writer that still used that name for its
    // temporary file; the write below has to succeed beside it.
    fs::create_directory(folder.path() / "settings.json.part");
    ASSERT_TRUE(write_file_atomically(target, "{}").has_value());
    EXPECT_EQ(read_file(target), "{}");
    EXPECT_EQ(read_file(other_copys), "{\"half");
    EXPECT_FALSE(fs::exists(part_sibling(target)));
}

TEST(AtomicFileWriter, NamesUpToTheFoldersLimitAreWrittenThroughAShortenedPartFile) {
    TemporaryFolder folder;
    // These lengths lie at or just under 255 bytes, the usual limit for a file name on Linux. The
    // suffix takes at least 6 bytes (".1.tmp"), so for 250 bytes and more the full name with its
    // suffix cannot fit and has to be cut.
    for (const std::size_t bytes : {248u, 250u, 251u, 255u}) {
        SCOPED_TRACE(bytes);
        // Four-byte characters ending in ".json", so the temporary name is cut inside the name.
        std::string name((bytes - 6) % 4 + 1, 'a');
        // The run of 'a' makes the length come out exactly. For 248 bytes, (248 - 6) % 4 + 1 = 3
        // letters, then 60 characters of 4 bytes, then 5 bytes of ".json": 3 + 240 + 5 = 248.
        while (name.size() + 5 < bytes)
            name += "\U0001F600";
        name += ".json";
        ASSERT_EQ(name.size(), bytes);
        ASSERT_TRUE(write_file_atomically(folder.path() / name, "whole").has_value());
        EXPECT_EQ(read_file(folder.path() / name), "whole");
        const std::string part = part_sibling(folder.path() / name).filename().string();
        EXPECT_LE(part.size(), 255u);
        // Only the name in front may be shortened: the process number must survive the cut, or two
        // copies of the program could meet in one temporary file.
        EXPECT_TRUE(part.ends_with(fmt::format(".{}.tmp", ::getpid())));
    }
    EXPECT_EQ(part_sibling(folder.path() / "a.json"),
              folder.path() / fmt::format("a.json.{}.tmp", ::getpid()));
    // One file for each of the four lengths; a fifth entry would be a temporary file left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 4);
}

// Names from earlier versions may be longer than a temporary name can follow: two that begin
// alike must not share one, or one file is written into the other's.
TEST(AtomicFileWriter, LongNamesThatBeginAlikeAreWrittenThroughATemporaryFileEach) {
    // 240 letters and 15 bytes of date and extension make 255. The names differ in byte 251 alone,
    // and the suffix leaves room for 249 bytes at most, so a plain cut would give both the same
    // temporary name.
    TemporaryFolder folder;
    const std::string start(240, 'a');
    const fs::path first = folder.path() / (start + " 2024-05-01.gpx");
    const fs::path second = folder.path() / (start + " 2024-05-02.gpx");
    ASSERT_EQ(first.filename().string().size(), 255u);
    EXPECT_NE(part_sibling(first), part_sibling(second));
    EXPECT_LE(part_sibling(first).filename().string().size(), 255u);
    EXPECT_TRUE(
        part_sibling(first).filename().string().ends_with(fmt::format(".{}.tmp", ::getpid())));
    write_file(first, "old first");
    write_file(second, "old second");

    // As one batch first: outcomes come back one per file, and each text has to land under its own
    // name.
    const std::vector<FileToWrite> files = {{first, "track one"}, {second, "track two"}};
    for (const auto& outcome : write_files_atomically(files))
        EXPECT_TRUE(outcome.has_value()) << outcome.error().text;
    EXPECT_EQ(read_file(first), "track one");
    EXPECT_EQ(read_file(second), "track two");

    // Both open at once through the writer.
    auto one = AtomicFileWriter::open(first, part_sibling(first));
    // With both writers open before either commits, a shared temporary file would mix the two
    // texts or leave the second commit nothing to rename.
    auto two = AtomicFileWriter::open(second, part_sibling(second));
    ASSERT_TRUE(one && two);
    one->write("again one");
    two->write("again two");
    ASSERT_TRUE(one->commit().has_value());
    ASSERT_TRUE(two->commit().has_value());
    EXPECT_EQ(read_file(first), "again one");
    EXPECT_EQ(read_file(second), "again two");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
}

// A temporary file that cannot be removed after a failed write is said in the log.
TEST(AtomicFileWriter, ATemporaryFileLeftAfterAFailedWriteIsLogged) {
    TemporaryFolder folder;
    const fs::path target = folder.path() / "settings.json";
    const fs::path part = part_sibling(target);
    // The log is compared as a whole below, so lines from earlier tests have to go first.
    store_testing::clear_log();
    auto writer = AtomicFileWriter::open(target, part);
    ASSERT_TRUE(writer.has_value());
    // Something else now stands under the temporary name, which unlinking cannot take away.
    fs::remove(part);
    // The name now leads to a folder, while the writer goes on with the file it opened. On Linux,
    // unlinking a folder fails with EISDIR, which is the reason expected in the log line.
    fs::create_directory(part);
    writer->write("{}");
    // Set after the open so that the commit is what fails; the sync comes before the rename, so
    // the target must not appear.
    detail::fail_atomic_writes_at(AtomicWriteStep::Sync);
    const auto committed = writer->commit();
    // Taken back before the first ASSERT: a failed ASSERT leaves the test at once, and the setting
    // would then break writes in the tests that follow.
    detail::fail_atomic_writes_at(std::nullopt);
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(
        store_testing::log_lines(),
        (std::vector<store_testing::LogLine>{
            {false, fmt::format("could not remove the temporary file {} after a failed "
                                "write: {}",
                                part.string(),
                                std::make_error_code(std::errc::is_a_directory).message())}}));
    EXPECT_FALSE(fs::exists(target));
}

// SyncFolder is left out of the steps because it comes after the rename, when the new text already
// stands under the name; the next test covers it.
TEST(AtomicFileWriter, AFailureAtAnyStepBeforeTheRenameKeepsTheOldFileWhole) {
    for (const auto step : {AtomicWriteStep::Open, AtomicWriteStep::Write, AtomicWriteStep::Sync,
                            AtomicWriteStep::Rename}) {
        SCOPED_TRACE(static_cast<int>(step));
        TemporaryFolder folder;
        const fs::path target = folder.path() / "history.json";
        write_file(target, "old index");
        detail::fail_atomic_writes_at(step);
        const auto written = write_file_atomically(target, "new index");
        detail::fail_atomic_writes_at(std::nullopt);
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().code, std::errc::io_error);
        EXPECT_EQ(read_file(target), "old index");
        EXPECT_FALSE(fs::exists(part_sibling(folder.path() / "history.json")));
    }
}

// Once renamed the file is whole under its name: a store must not tell the user a change is
// lost that is on disk, nor undo work that depended on it.
TEST(AtomicFileWriter, AFolderSyncThatFailsAfterTheRenameIsLoggedAndTheWriteCountsAsDone) {
    TemporaryFolder folder;
    const fs::path target = folder.path() / "maps.json";
    const fs::path other = folder.path() / "places.json";
    // The line must name the folder, not the file, and carry the injected error's own message.
    const std::string sync_line = fmt::format(
        "files: could not sync the folder {} after a write: {}; the files are written, but a "
        "crash soon after may undo the change",
        folder.path().string(), std::make_error_code(std::errc::io_error).message());

    detail::fail_atomic_writes_at(AtomicWriteStep::SyncFolder);
    const auto written = write_file_atomically(target, "[]");
    detail::fail_atomic_writes_at(std::nullopt);
    EXPECT_TRUE(written.has_value());
    EXPECT_EQ(read_file(target), "[]");
    EXPECT_EQ(store_testing::log_lines(), (std::vector<store_testing::LogLine>{{true, sync_line}}));

    // The same rule for a batch: a failed folder sync turns none of the outcomes into an error.
    const FileToWrite files[] = {{target, "[1]"}, {other, "{}"}};
    detail::fail_atomic_writes_at(AtomicWriteStep::SyncFolder);
    const auto batch = write_files_atomically(files);
    detail::fail_atomic_writes_at(std::nullopt);
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_TRUE(batch[0].has_value() && batch[1].has_value());
    EXPECT_EQ(read_file(target), "[1]");
    EXPECT_EQ(read_file(other), "{}");
    EXPECT_EQ(store_testing::log_lines().size(), 2u);
}

// The first batch replaces one file and creates another, so both kinds of target are covered
// before failures are injected.
TEST(WriteFilesAtomically, WritesEveryFileOrKeepsEachOldOneWhole) {
    TemporaryFolder folder;
    const fs::path a = folder.path() / "a.gpx";
    const fs::path b = folder.path() / "b.gpx";
    write_file(a, "old a");
    const FileToWrite files[] = {{a, "new a"}, {b, "new b"}};
    const auto written = write_files_atomically(files);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_TRUE(written[0].has_value() && written[1].has_value());
    EXPECT_EQ(read_file(a), "new a");
    EXPECT_EQ(read_file(b), "new b");

    for (const auto step : {AtomicWriteStep::Open, AtomicWriteStep::Write, AtomicWriteStep::Sync,
                            AtomicWriteStep::Rename}) {
        SCOPED_TRACE(static_cast<int>(step));
        // One target exists and one does not, so a failed batch must both keep old content and
        // create nothing. As neither changes, each round starts from the same folder.
        const FileToWrite again[] = {{a, "newer a"}, {folder.path() / "c.gpx", "c"}};
        detail::fail_atomic_writes_at(step);
        const auto failed = write_files_atomically(again);
        detail::fail_atomic_writes_at(std::nullopt);
        ASSERT_EQ(failed.size(), 2u);
        for (const auto& outcome : failed) {
            // The batch fails as a whole: both files report the error, even when the step is the
            // rename and both texts were already written out.
            ASSERT_FALSE(outcome.has_value());
            EXPECT_EQ(outcome.error().code, std::errc::io_error);
        }
        EXPECT_EQ(read_file(a), "new a");
        EXPECT_FALSE(fs::exists(folder.path() / "c.gpx"));
        EXPECT_FALSE(fs::exists(part_sibling(folder.path() / "a.gpx")));
        EXPECT_FALSE(fs::exists(part_sibling(folder.path() / "c.gpx")));
    }
}

// A file-size limit stands in for a full disk: the write fails part-way with EFBIG.
TEST(AtomicFileWriter, ADiskThatFillsDuringTheWriteKeepsTheOldFile) {
    TemporaryFolder folder;
    const fs::path target = folder.path() / "history.json";
    write_file(target, "old index");
    // The lambda bounds the limit's life, so the checks after it run without the limit. The writer
    // is declared after the limit and so is destroyed before it, with the limit still in place.
    const auto committed = [&]() -> std::expected<void, FileError> {
        const store_testing::FileSizeLimit limit(4096);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to
        // return one.
        EXPECT_TRUE(limit.set);
        auto writer = AtomicFileWriter::open(target, part_sibling(target));
        if (!writer) return std::unexpected(writer.error());
        const std::string piece(1000, 'x');
        // Ten pieces make 10000 bytes against a limit of 4096, which is crossed inside the fifth
        // piece. The result of a write is not looked at here; the error has to reach the caller
        // through commit.
        for (int i = 0; i < 10; ++i) {
            writer->write(piece);
        }
        return writer->commit();
    }();
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error().code, std::errc::file_too_large);
    EXPECT_EQ(read_file(target), "old index");
    EXPECT_FALSE(fs::exists(part_sibling(target)));
}

TEST(AtomicFileWriter, AWriterDroppedWithoutCommitLeavesNothing) {
    TemporaryFolder folder;
    const fs::path target = folder.path() / "trip.json";
    {
        // The inner block ends the writer's life without a commit, so its destructor has to remove
        // the temporary file before the checks run.
        auto writer = AtomicFileWriter::open(target, part_sibling(target));
        ASSERT_TRUE(writer.has_value());
        writer->write("half");
    }
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(part_sibling(target)));
}

TEST(StoreFiles, OnlyNotFoundCountsAsGone) {
    TemporaryFolder folder;
    write_file(folder.path() / "a.gpx", "x");
    // The result is a bool or an error, and comparing it with a plain bool fails on an error, so
    // these two lines also check that the lookup itself worked.
    EXPECT_EQ(path_exists(folder.path() / "a.gpx"), true);
    EXPECT_EQ(path_exists(folder.path() / "b.gpx"), false);
    // A file standing where a folder is expected is no "not found".
    const auto blocked = path_exists(folder.path() / "a.gpx" / "b.gpx");
    // The system answers ENOTDIR here. Read as "gone", it would let a caller take a path it could
    // not look up for a file that is absent.
    EXPECT_FALSE(blocked.has_value());

    const auto missing = read_file_bytes(folder.path() / "b.gpx");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().not_found());
    EXPECT_EQ(read_file_bytes(folder.path() / "a.gpx"), "x");
}

// The names a write cut off leaves, the program's own and those older versions wrote through; the
// contents are judged by the one rule (leftover_gate_test runs every kind of content through it).
TEST(StoreFiles, PartFilesLeftByWritesCutOffAreClearedAndWholeOnesKept) {
    TemporaryFolder folder;
    const fs::path& dir = folder.path();
    // No process has this number; the one that started this test runs.
    const std::string gone = "999999999";
    // The parent process is sure to be running and is not this one, so its number marks a file
    // another process may still be writing.
    const std::string running = std::to_string(::getppid());
    struct Case {
        std::string name;
        std::string text;
        bool stays;
    };
    // The flag says whether the name is still there afterwards. Four entries are false, which is
    // the count of removed files expected below; a.json.part is kept out of the table because it
    // is renamed instead.
    const std::vector<Case> cases = {
        {"settings.json.part", "{\"cut", false},
        {"settings.json." + gone + ".tmp", "{\"cut", false},
        {"places.json." + running + ".tmp", "{\"being written", true},
        {"fixCounts.tmp-" + gone, "{\"cut", false},
        {"notes.txt.part", "{\"another program's", true},
        {"notes.txt." + gone + ".tmp", "{\"another program's", true},
        {"settings.json.x.tmp", "{\"not a process number", true},
        {"settings.json.0" + gone + ".tmp", "{\"a number this program never writes", true},
        {"c.json.part", "[", false},
        {"b.json", "older", true},
    };
    for (const Case& c : cases)
        write_file(dir / c.name, c.text);
    write_file(dir / "a.json.part", "{}");
    // A folder and a link under names that would otherwise count as leftovers: neither is a
    // regular file, so both stay, and the file the link leads to is not touched.
    fs::create_directories(dir / "places.json.part");
    fs::create_symlink(dir / "b.json", dir / "trips.json.part");

    const OwnFolderFiles own{.is_own_name =
                                 [](std::string_view name) {
                                     // "fixCounts.tmp-" and a number lacks the ".json", so it is
                                     // fixCounts.json that has to be known as an own name. The
                                     // six-byte rule lets in a.json, b.json and c.json.
                                     return name == "settings.json" || name == "places.json" ||
                                            name == "fixCounts.json" || name == "trips.json" ||
                                            (name.size() == 6 && name.ends_with(".json"));
                                 },
                             .only_ours = true};
    const PartFilesCleared cleared = clear_leftover_part_files(dir, own);
    EXPECT_EQ(cleared.removed, 4u);
    // The one kept is a.json.part: its text is whole and no a.json exists, so it takes that name.
    EXPECT_EQ(cleared.kept, 1u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(dir / c.name), c.stays);
    }
    EXPECT_EQ(read_file(dir / "a.json"), "{}");
    EXPECT_FALSE(fs::exists(dir / "a.json.part"));
    EXPECT_EQ(read_file(dir / "b.json"), "older");
    EXPECT_TRUE(fs::is_directory(dir / "places.json.part"));
    EXPECT_TRUE(fs::is_symlink(dir / "trips.json.part"));

    // A folder that does not exist counts as having nothing to clear.
    EXPECT_EQ(clear_leftover_part_files(dir / "none", own).removed, 0u);
}

// A folder of the user's may hold other programs' files named like ours: a browser's download
// in progress ("{name}.part"), a file still being written by a copy of the program elsewhere,
// another user's file. Only our own temporary names that nothing writes any more are touched, and
// a whole one never goes but to its name or to the Recycle Bin.
TEST(StoreFiles, InAFolderOfTheUsersOnlyOurTemporaryFilesThatNothingWritesAreCleared) {
    TemporaryFolder folder;
    const fs::path& dir = folder.path();
    // Builds the names as the writer does, with a process number above what Linux hands out, so no
    // running process can be taken for the owner.
    const auto temporary = [](std::string_view name) {
        return detail::temporary_file_name_of(name, 999999999);
    };
    const std::string whole = store_testing::recorded_gpx({});
    const std::string cut = whole.substr(0, 60);
    // Both names are 255 bytes long and differ in byte 251 alone, so their temporary names are
    // shortened and the full name cannot be read back from them. Such a file can be tied to its
    // target only through a name the folder holds, as it does for long_a.
    const std::string long_a = std::string(250, 'a') + "1.gpx";
    const std::string long_b = std::string(250, 'a') + "2.gpx";
    write_file(dir / "Ride.gpx", "");
    write_file(dir / "Ride.gpx.part", whole);  // a browser's, beside its placeholder
    write_file(dir / "Walk.gpx.part", cut);
    write_file(dir / temporary("Hike.gpx"), whole);
    write_file(dir / "Run.gpx", "older");
    write_file(dir / temporary("Run.gpx"), whole);
    write_file(dir / temporary("Swim.gpx"), cut);
    write_file(dir / temporary("Locked.gpx"), cut);
    write_file(dir / temporary("Theirs.gpx"), cut);
    write_file(dir / long_a, "older");
    write_file(dir / temporary(long_a), cut);
    // Shaped as a long name's temporary file, for a name the folder does not hold.
    write_file(dir / temporary(long_b), cut);
    // Giving a file away needs privileges, so this works as root and fails for an ordinary user.
    // The outcome is remembered because the expected counts depend on it.
    const bool other_user = ::chown((dir / temporary("Theirs.gpx")).c_str(), 4242, 4242) == 0;
    // A write still under way, perhaps by a copy on another computer sharing the folder.
    const int held = ::open((dir / temporary("Locked.gpx")).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // A flock belongs to the opened file, not to the process, so a second open of the same file is
    // refused the lock even within this test.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_FALSE(nobody_writes(dir / temporary("Locked.gpx")));

    std::vector<fs::path> binned;
    const OwnFolderFiles own{
        .is_own_name = [](std::string_view name) { return name.ends_with(".gpx"); },
        .recycle = [&](const fs::path& path) -> std::expected<void, std::string> {
            // Records the path and moves the file beside the folder, so that it is gone from the
            // folder as after a real move to the bin.
            binned.push_back(path);
            fs::rename(path, dir.parent_path() / (dir.filename().string() + " bin"));
            return {};
        }};
    const PartFilesCleared cleared = clear_leftover_part_files(dir, own);
    ::close(held);
    // The binned file lies outside the temporary folder and has to be removed separately.
    fs::remove(dir.parent_path() / (dir.filename().string() + " bin"));

    // Hike.gpx did not exist, so its whole temporary file took the name. Run.gpx did, so its
    // temporary file went to the bin, which counts neither as kept nor as removed.
    EXPECT_EQ(cleared.kept, 1u);
    EXPECT_EQ(read_file(dir / "Hike.gpx"), whole);
    EXPECT_EQ(binned, std::vector<fs::path>{dir / temporary("Run.gpx")});
    EXPECT_EQ(read_file(dir / "Run.gpx"), "older");
    // The files cut short for Swim.gpx and long_a make two. The one for Theirs.gpx is the third
    // when the change of owner failed and it still belongs to this user.
    EXPECT_EQ(cleared.removed, other_user ? 2u : 3u);
    EXPECT_FALSE(fs::exists(dir / temporary("Swim.gpx")));
    EXPECT_FALSE(fs::exists(dir / temporary(long_a)));
    EXPECT_EQ(read_file(dir / long_a), "older");
    for (const std::string& name :
         std::vector<std::string>{"Ride.gpx", "Ride.gpx.part", "Walk.gpx.part",
                                  temporary("Locked.gpx"), temporary(long_b)})
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_EQ(read_file(dir / "Ride.gpx.part"), whole);
    EXPECT_EQ(fs::exists(dir / temporary("Theirs.gpx")), other_user);
}

TEST(StoreFiles, ReadingTakesTheWholeFileWhateverItsSizeSays) {
    TemporaryFolder folder;
    // An odd size past 200 KiB with a different last byte, so that a read that stops early or
    // drops the tail shows up.
    std::string large(200 * 1024 + 7, 'x');
    large.back() = 'y';
    write_file(folder.path() / "large", large);
    write_file(folder.path() / "empty", "");
    EXPECT_EQ(read_file_bytes(folder.path() / "large"), large);
    EXPECT_EQ(read_file_bytes(folder.path() / "empty"), "");
    // A file whose size says 0 yet has content.
    ASSERT_EQ(fs::file_size("/proc/self/status"), 0u);
    const auto status = read_file_bytes("/proc/self/status");
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->starts_with("Name:"));
    // This line stands well after the first one, so finding it shows that reading went on past the
    // start of a file whose size is given as 0.
    EXPECT_NE(status->find("\nVmRSS:"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::core
