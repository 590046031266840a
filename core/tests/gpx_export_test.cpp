/*
 * Exercises the GPX save path on a real temporary folder: choosing file names and user texts,
 * writing one file or a file each, clearing what an interrupted save left, and merging several GPX
 * texts into one. Most saving tests go through save_gpx_files and then compare three things: the
 * returned paths and texts, the names and bytes on disk, and the log. The log is shared between
 * tests, so a test that compares it clears it first. Failures are real ones from the system,
 * brought on with file-size limits, a killed child process and missing folders. The last group
 * calls combine_gpx_texts on strings alone and touches no disk.
 */
#include "core/gpx_export.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/tests/gpx_test_support.hpp"
#include "core/tests/store_test_support.hpp"

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;
using gpx_testing::read_file;
using gpx_testing::TemporaryFolder;
using gpx_testing::write_file;

using Line = store_testing::LogLine;

// In the tests below a finished save logs a line whose first member is false, and a refused or
// failed one a line with true.
std::vector<Line> export_log() {
    return store_testing::log_lines();
}

// The name goes in without XML escaping, so callers must pass text that is valid as element
// content. A distinct name gives distinct bytes, which lets a test tell which item ended up in
// which file.
std::string track_file(std::string_view name) {
    return fmt::format(
        "<gpx><trk><name>{}</name><trkseg><trkpt lat=\"1\" lon=\"2\"/></trkseg></trk></gpx>", name);
}

// Counts units, not bytes: 80 times a four-byte emoji is 320 bytes. The length limits checked
// below are in bytes.
std::string repeated_text(std::string_view unit, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += unit;
    return text;
}

// Lists hidden names, folders and links that lead nowhere as well as plain files, so a leftover
// ".{name}.saving" makes a comparison fail. A set is used because directory_iterator promises no
// order.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(GpxExport, SheetTexts) {
    using K = GpxSaveKind;
    struct Case {
        K kind;
        std::size_t count;
        bool one_file;
        GpxSaveChoices expected;
    };
    // A count of 1 is told as one file named after its item, whether one_file is true (Tracks) or
    // false (Places), since both choices come to the same thing there. Zero takes the plural
    // wording. From 2 up, one_file picks between "N files" and "1 file with the N ... in it".
    const std::vector<Case> cases = {
        {K::Tracks,
         1,
         true,
         {"SAVE 1 TRACK AS GPX", "A FILE EACH", "1 file, named after its track"}},
        {K::Tracks,
         3,
         false,
         {"SAVE 3 TRACKS AS GPX", "A FILE EACH", "3 files, each named after its track"}},
        {K::Tracks,
         3,
         true,
         {"SAVE 3 TRACKS AS GPX", "A FILE EACH", "1 file with the 3 tracks in it"}},
        {K::GpsFiles,
         1,
         false,
         {"SAVE 1 FILE AS GPX", "A FILE EACH",
          "1 file, named as on the GPS. It stays on the GPS."}},
        {K::GpsFiles,
         2,
         false,
         {"SAVE 2 FILES AS GPX", "A FILE EACH",
          "2 files, named as on the GPS. They stay on the GPS."}},
        {K::GpsFiles,
         2,
         true,
         {"SAVE 2 FILES AS GPX", "A FILE EACH",
          "1 file with the 2 files in it. They stay on the GPS."}},
        {K::TripDays,
         1,
         true,
         {"SAVE THIS TRIP AS GPX", "A FILE EACH DAY",
          "1 file, the day as a route, with its stops"}},
        {K::TripDays,
         4,
         false,
         {"SAVE THIS TRIP AS GPX", "A FILE EACH DAY", "4 files, one route a day, with its stops"}},
        {K::TripDays,
         4,
         true,
         {"SAVE THIS TRIP AS GPX", "A FILE EACH DAY",
          "1 file with the 4 days in it, a route each, with its stops"}},
        {K::Places,
         1,
         false,
         {"SAVE 1 PLACE AS GPX", "A FILE EACH", "1 file, named after its place"}},
        {K::Places,
         0,
         false,
         {"SAVE 0 PLACES AS GPX", "A FILE EACH", "0 files, each named after its place"}},
        {K::Places,
         5,
         true,
         {"SAVE 5 PLACES AS GPX", "A FILE EACH", "1 file with the 5 places in it"}},
    };
    for (const auto& c : cases) {
        // Names the failing row by kind, count and flag, as the comparison alone would show only
        // the texts.
        SCOPED_TRACE(::testing::Message()
                     << static_cast<int>(c.kind) << " " << c.count << " " << c.one_file);
        EXPECT_EQ(describe_gpx_save_choices(c.kind, c.count, c.one_file), c.expected);
    }
    EXPECT_EQ(saving_failed_message(GpxSaveKind::GpsFiles, "Disk full"),
              "Disk full. Nothing was saved, and the GPS is untouched.");
    // A reason that already ends in a full stop gets no second one, while "Disk full" above has
    // one added. Reasons come in both forms, from the system and from the GPX reader.
    EXPECT_EQ(saving_failed_message(GpxSaveKind::GpsFiles, "This file is not a GPX file."),
              "This file is not a GPX file. Nothing was saved, and the GPS is untouched.");
    // With 2 files the name passed in is not shown, as one name could not stand for both. With 1
    // file it is, even though one_file is false.
    EXPECT_EQ(describe_gpx_saved(GpxSaveKind::TripDays, 2, false, "Documents", "Day 1.gpx"),
              (GpxSavedTexts{"SAVED 2 GPX FILES", "In Documents, one route a day."}));
    // U+2068 and U+2069 are the Unicode isolate marks. They keep a file name written right to left
    // from reordering the sentence around it.
    EXPECT_EQ(describe_gpx_saved(GpxSaveKind::TripDays, 1, false, "Documents", "Day 1.gpx"),
              (GpxSavedTexts{"SAVED 1 GPX FILE", "In Documents, as \u2068Day 1.gpx\u2069."}));
}

// Pairs of a given name and the file name made from it. One trailing ".gpx" or ".GPX" is taken off
// before ".gpx" is added, so "Trip.gpx.gpx" keeps its first one and the mixed case "trip.Gpx" is
// kept as part of the name. Spaces at the ends go, and separators and characters such as ":" and
// "?" become "_". Device names that Windows reserves get a leading "_", also when an extension
// follows, as in "Aux .txt". The emoji row cuts 320 bytes to 60 characters, 240 bytes: with
// ".gpx", the leading dot and ".saving" that makes 252, under the usual limit of 255.
TEST(GpxExport, FileNames) {
    for (const auto& [name, file] : std::vector<std::pair<std::string, std::string>>{
             {"Trip.GPX", "Trip.gpx"},
             {"trip.Gpx", "trip.Gpx.gpx"},
             {"Trip.gpx.gpx", "Trip.gpx.gpx"},
             {"", "GPX.gpx"},
             {".gpx", "GPX.gpx"},
             {"  ../a/b:c?  ", ".._a_b_c_.gpx"},
             {"..", "...gpx"},
             {"\\\\server\\share", "__server_share.gpx"},
             {"CON", "_CON.gpx"},
             {"nul.GPX", "_nul.gpx"},
             {"Aux .txt", "_Aux .txt.gpx"},
             {"com7", "_com7.gpx"},
             {"LPT0", "LPT0.gpx"},
             {"CONSOLE", "CONSOLE.gpx"},
             // 80 emoji: room is left for ".{name}.saving", written first.
             {repeated_text("\U0001F600", 80), repeated_text("\U0001F600", 60) + ".gpx"},
             // A first character whose marks pass the room leaves nothing of the name, and a
             // cut may leave a device's name.
             {"a" + repeated_text("\u0301", 150), "GPX.gpx"},
             {"a" + repeated_text("\u0301", 150) + "b", "GPX.gpx"},
             {"CONx" + repeated_text("\u0301", 150), "_CON.gpx"},
         }) {
        EXPECT_EQ(gpx_file_name_from(name), file) << name;
    }
}

// Numbering starts at 2 and passes each name already taken. "Track.gpx" is there and "Track 2.gpx"
// is a link, so the first item gets 3 and the second 4. The third item, "Track.gpx", loses its
// extension first, so it competes for the same names and gets 5.
TEST(GpxExport, AFileEachIsNumberedPastWhatIsThere) {
    store_testing::clear_log();
    TemporaryFolder folder;
    write_file(folder.path() / "Track.gpx", "old");
    // A link to nowhere is something there too, and is never written through.
    fs::create_symlink(folder.path() / "nowhere", folder.path() / "Track 2.gpx");
    const std::vector<GpxSaveItem> items = {
        {"Track", track_file("1")}, {"Track", track_file("2")}, {"Track.gpx", track_file("3")}};
    const auto saved = save_gpx_files(GpxSaveKind::Tracks, items, false, folder.path(), "Tracks");
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->paths,
              (std::vector<fs::path>{folder.path() / "Track 3.gpx", folder.path() / "Track 4.gpx",
                                     folder.path() / "Track 5.gpx"}));
    EXPECT_EQ(saved->title, "SAVED 3 GPX FILES");
    EXPECT_EQ(saved->text, "In Tracks, each named after its track.");
    EXPECT_EQ(read_file(folder.path() / "Track.gpx"), "old");
    // fs::exists follows links, so this looks at the link's target: had the save written through
    // "Track 2.gpx", the file "nowhere" would now be there.
    EXPECT_FALSE(fs::exists(folder.path() / "nowhere"));
    EXPECT_EQ(read_file(folder.path() / "Track 4.gpx"), track_file("2"));
    EXPECT_EQ(export_log(),
              (std::vector<Line>{{false, "saving as GPX: 3 tracks saved as 3 files in Tracks"}}));
}

TEST(GpxExport, AFileEachNeverWritesOverAFileThatAppearsMeanwhile) {
    // Two saves into one folder at once: each file is created only where nothing is, so no save
    // takes another's file.
    TemporaryFolder folder;
    constexpr int kItems = 30;
    // Both writers use the one item name "Track", so they compete for the same numbers throughout.
    // The content carries the writer and the index, which makes each of the 60 texts unique.
    const auto save = [&](int writer) {
        std::vector<GpxSaveItem> items;
        for (int i = 0; i < kItems; ++i)
            items.push_back({"Track", fmt::format("{} {}", writer, i)});
        EXPECT_TRUE(write_gpx_files_each(folder.path(), items).has_value());
    };
    std::thread first(save, 1);
    std::thread second(save, 2);
    first.join();
    second.join();
    // Contents are gathered in a set: if one save had replaced the other's file, a text would be
    // lost and the size would fall below 60. A half-written file left behind would add a text and
    // push it above.
    std::set<std::string> contents;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        contents.insert(read_file(entry.path()));
    EXPECT_EQ(contents.size(), 2u * kItems);
}

// A file-size limit stands in for a full disk: the second file fails part-way. The first, written
// whole, goes to the Recycle Bin, or where there is none or it refuses, stays and is told as saved.
TEST(GpxExport, AFailedFileEachLosesNoFileItWroteBeforeTheFailure) {
    // Takes and Refuses pass a recycle function that succeeds or returns an error. None leaves the
    // function object default-constructed, the case of a system without a bin.
    enum class Bin { Takes, Refuses, None };
    for (const Bin bin : {Bin::Takes, Bin::Refuses, Bin::None}) {
        SCOPED_TRACE(static_cast<int>(bin));
        store_testing::clear_log();
        TemporaryFolder folder;
        const fs::path dir = folder.path() / "saved";
        fs::create_directories(dir);
        // Under the 4096-byte limit the short file A fits, while B's name alone is 8192 bytes, so
        // the write of B fails after A is complete.
        const std::vector<GpxSaveItem> items = {{"A", track_file("A")},
                                                {"B", track_file(std::string(8192, 'b'))}};
        std::vector<fs::path> binned;
        SendToRecycleBin recycle;
        if (bin == Bin::Takes) {
            recycle = [&](const fs::path& path) -> std::expected<void, std::string> {
                binned.push_back(path);
                // Moving the file rather than deleting it lets the test read it back and show that
                // what went to the bin was whole.
                fs::rename(path, folder.path() / "binned.gpx");
                return {};
            };
        } else if (bin == Bin::Refuses) {
            recycle = [](const fs::path&) -> std::expected<void, std::string> {
                return std::unexpected(std::string("the bin is full"));
            };
        }
        // The lambda keeps the limit in force for the save alone, and it ends before the files are
        // read back and checked.
        const auto saved = [&] {
            const store_testing::FileSizeLimit limit(4096);
            EXPECT_TRUE(limit.set);
            return save_gpx_files(GpxSaveKind::Places, items, false, dir, "Here", recycle);
        }();

        ASSERT_FALSE(saved.has_value());
        const std::string reason =
            fmt::format("B.gpx could not be written in {}: {}", dir.string(),
                        std::make_error_code(std::errc::file_too_large).message());
        // The message must match what is on disk. Only when the bin took A may it say that nothing
        // was saved. When A stays in the folder, that sentence and the one about the untouched
        // places are left out, and A is named as saved.
        if (bin == Bin::Takes) {
            EXPECT_EQ(saved.error(),
                      reason +
                          ". Nothing was saved, and your places are untouched. The "
                          "file written before it is in the Recycle Bin: \u2068A.gpx\u2069.");
            EXPECT_EQ(binned, std::vector<fs::path>{dir / "A.gpx"});
            EXPECT_EQ(read_file(folder.path() / "binned.gpx"), track_file("A"));
            EXPECT_TRUE(names_in(dir).empty());
        } else {
            EXPECT_EQ(saved.error(),
                      reason +
                          ". The file written before it was saved and stays in the folder: "
                          "\u2068A.gpx\u2069.");
            EXPECT_EQ(names_in(dir), std::set<std::string>{"A.gpx"});
            EXPECT_EQ(read_file(dir / "A.gpx"), track_file("A"));
        }
        // Position 0 means the log line starts with this text. What may follow it, about the file
        // written before, is left open here.
        EXPECT_EQ(export_log().back().text.find("saving as GPX: 2 places not saved: " + reason),
                  0u);
    }
}

// The process killed in the middle of a file (here by the file-size limit's signal, as kill -9
// would): the files already whole stay, and nothing half written takes a final name.
TEST(GpxExport, AFileEachCutOffLeavesNoHalfFileUnderItsName) {
    TemporaryFolder folder;
    // B holds over 1 MiB of text against the 512 KiB limit set in the child, so the signal arrives
    // part-way through B, after A was finished.
    const std::vector<GpxSaveItem> items = {{"A", track_file("A")},
                                            {"B", track_file(std::string(1 << 20, 'b'))}};
    // The save runs in a child process because the signal ends the whole process, and because
    // resource limits belong to a process: the parent's stay as they were.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A core size of 0 keeps the killed child from leaving a core file behind.
        rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        // Signal handling is inherited over fork. If SIGXFSZ were ignored here, the write would
        // return an error instead of ending the process, and the test would check the ordinary
        // failure path.
        std::signal(SIGXFSZ, SIG_DFL);
        // The current values are read first so that only the soft limit changes and the hard limit
        // is passed back as it was.
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 512 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        (void)write_gpx_files_each(folder.path(), items);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Fails if the child got to its _exit(0), which would mean the write was never cut off and the
    // checks below prove nothing. _exit also keeps the child from running the test program's own
    // exit steps.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(read_file(folder.path() / "A.gpx"), track_file("A"));
    EXPECT_FALSE(fs::exists(folder.path() / "B.gpx"));
}

// Names of 80 characters of four bytes, or a name chosen at the folder's limit, with ".gpx",
// a number and ".{name}.saving" pass 255 bytes.
TEST(GpxExport, NamesInManyBytesAreCutSoEveryFileAndItsTemporaryFit) {
    TemporaryFolder folder;
    // Sizes before the cut: 80 emoji are 320 bytes, 80 flags of two four-byte code points 640, 80
    // han characters 320, and 80 letters with two marks of two bytes each 400. A cut at 240 bytes
    // falls between whole characters in these four: 60 emoji, 30 flags, 60 han, 48 marked letters.
    const std::string emoji = repeated_text("\U0001F600", 80);
    const std::string flags = repeated_text("\U0001F1E8\U0001F1ED", 80);
    const std::string han = repeated_text("\U00020000", 80);
    const std::string marks = repeated_text("a\u0301\u0323", 80);
    std::vector<GpxSaveItem> items;
    // Each name is used twice, so the second file needs a number after the cut. Paths come back in
    // item order: index 0 and 1 are the emoji pair, 2 and 3 the flags.
    for (const std::string& name : {emoji, flags, han, marks}) {
        items.push_back({name, track_file("first")});
        items.push_back({name, track_file("second")});
    }
    const auto saved = save_gpx_files(GpxSaveKind::TripDays, items, false, folder.path(), "Here");
    ASSERT_TRUE(saved.has_value()) << saved.error();
    ASSERT_EQ(saved->paths.size(), items.size());
    EXPECT_EQ(saved->paths[0].filename().string(), emoji.substr(0, 240) + ".gpx");
    EXPECT_EQ(saved->paths[1].filename().string(), emoji.substr(0, 240) + " 2.gpx");
    EXPECT_EQ(saved->paths[3].filename().string(), flags.substr(0, 240) + " 2.gpx");
    for (const fs::path& path : saved->paths) {
        // The longest case here is a numbered one: 240 bytes, " 2.gpx" with 6, and 8 for the
        // leading dot and ".saving", 254 in all.
        EXPECT_LE(saving_sibling(path).filename().string().size(), 255u) << path;
    }
    EXPECT_EQ(names_in(folder.path()).size(), items.size());

    // A trip named in emoji saved as one file, and names chosen in the dialog up to the limit.
    const std::string trip = gpx_file_name_from(repeated_text("\U0001F697", 80));
    EXPECT_TRUE(write_whole_gpx_file(folder.path() / trip, "trip").has_value());
    // These are whole name lengths, ".gpx" included. Adding a dot and ".saving" would give 256,
    // 259 and 263 bytes, all past 255, so a save to such a name works only if its temporary takes
    // a shorter one. The chosen name itself must not be cut.
    for (const std::size_t bytes : {248u, 251u, 255u}) {
        const fs::path chosen = folder.path() / (std::string(bytes - 4, 'c') + ".gpx");
        ASSERT_TRUE(write_whole_gpx_file(chosen, "chosen").has_value()) << bytes;
        EXPECT_EQ(read_file(chosen), "chosen");
    }
    // Four more files: the trip and the three chosen names. An exact count also shows that no
    // temporary was left.
    EXPECT_EQ(names_in(folder.path()).size(), items.size() + 4);
}

// A save cut off (killed, or the computer off) leaves its temporary ".{name}.saving" beside the
// files. The next save into that folder clears what is ours of them, so "a file each" no longer
// numbers past a file that is not there; a file that could be whole data goes to the bin only.
TEST(GpxExport, WhatASaveCutOffLeftIsClearedByTheNextSaveIntoThatFolder) {
    store_testing::clear_log();
    TemporaryFolder folder;
    const fs::path& dir = folder.path();
    // The first 40 bytes end inside the "<trkpt" tag, so this is GPX that was plainly cut off. It
    // is cleared, and the new file gets "Walk.gpx" rather than "Walk 2.gpx".
    write_file(dir / ".Walk.gpx.saving", track_file("Walk").substr(0, 40));
    const std::vector<GpxSaveItem> walk = {{"Walk", track_file("Walk")}};
    const auto saved = save_gpx_files(GpxSaveKind::Tracks, walk, false, dir, "Here");
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->paths, std::vector<fs::path>{dir / "Walk.gpx"});
    EXPECT_EQ(names_in(dir), std::set<std::string>{"Walk.gpx"});

    // Each leftover below tries one rule. Ride is whole and its name is free, so it becomes
    // "Ride.GPX". Run is a GPX start cut short and is removed. Hike does not read as XML, and
    // ".notes.saving" has no ".gpx" in its name, so both stay. The link and the folder are not
    // plain files and stay too.
    write_file(dir / ".Ride.GPX.saving", track_file("Ride"));
    write_file(dir / ".Hike.gpx.saving", "not XML: not ours to judge");
    write_file(dir / ".Run.gpx.saving", "<gpx");
    write_file(dir / ".Theirs.gpx.saving", "<gpx");
    write_file(dir / ".notes.saving", "<a user's");
    write_file(dir / "victim", "victim");
    fs::create_symlink(dir / "victim", dir / ".Link.gpx.saving");
    fs::create_directory(dir / ".Folder.gpx.saving");
    // Giving the file to another user works only with enough rights, as when the tests run as
    // root. Without them the file is still our own and is cleared like Run, so the expected set
    // below depends on the result.
    const bool other_user = ::chown((dir / ".Theirs.gpx.saving").c_str(), 4242, 4242) == 0;
    // Another save at work: it holds its temporary file until the rename.
    auto writer = AtomicFileWriter::open(dir / "Swim.gpx", dir / ".Swim.gpx.saving");
    ASSERT_TRUE(writer.has_value());
    std::vector<fs::path> binned;
    const auto recycle = [&](const fs::path& path) -> std::expected<void, std::string> {
        binned.push_back(path);
        fs::remove(path);
        return {};
    };
    write_file(dir / "Old.gpx", "the newer file");
    write_file(dir / ".Old.gpx.saving", track_file("Old"));
    // The age is taken from the time of "Old.gpx" rather than from the clock, so the leftover is
    // older by a full hour however coarse the file system's times are.
    const auto an_hour_ago = fs::last_write_time(dir / "Old.gpx") - std::chrono::hours(1);
    fs::last_write_time(dir / ".Old.gpx.saving", an_hour_ago);
    const std::vector<GpxSaveItem> two = {{"Ride", track_file("Ride")}, {"Run", track_file("Run")}};
    const auto again = save_gpx_files(GpxSaveKind::Tracks, two, false, dir, "Here", recycle);
    ASSERT_TRUE(again.has_value()) << again.error();
    // "Ride.gpx" gets no number although "Ride.GPX" was just put back, which relies on a folder
    // that tells upper and lower case apart.
    EXPECT_EQ(again->paths, (std::vector<fs::path>{dir / "Ride.gpx", dir / "Run.gpx"}));
    // A whole save takes the name it was written for where that is free, else goes to the bin;
    // what is not GPX cut off stays.
    EXPECT_EQ(binned, (std::vector<fs::path>{dir / ".Old.gpx.saving"}));
    EXPECT_EQ(read_file(dir / "Ride.GPX"), track_file("Ride"));
    std::set<std::string> staying = {"Walk.gpx",           "Ride.gpx",        "Run.gpx",
                                     "Ride.GPX",           "Old.gpx",         ".Swim.gpx.saving",
                                     ".notes.saving",      "victim",          ".Link.gpx.saving",
                                     ".Folder.gpx.saving", ".Hike.gpx.saving"};
    if (other_user) staying.insert(".Theirs.gpx.saving");
    EXPECT_EQ(names_in(dir), staying);
    EXPECT_EQ(read_file(dir / "victim"), "victim");
    EXPECT_EQ(read_file(dir / ".notes.saving"), "<a user's");
    // Finishing the other save now shows that the clearing left its temporary alone: commit needs
    // that file to move it to "Swim.gpx".
    writer->write("swim");
    EXPECT_TRUE(writer->commit().has_value());
    EXPECT_EQ(read_file(dir / "Swim.gpx"), "swim");
}

TEST(GpxExport, OneFileReplacesTheTargetThroughATemporaryFile) {
    store_testing::clear_log();
    TemporaryFolder folder;
    const fs::path target = folder.path() / "Trip.gpx";
    write_file(target, "old");
    // A temporary file left behind, here a link to a file that must stay as it is.
    write_file(folder.path() / "victim", "victim");
    fs::create_symlink(folder.path() / "victim", folder.path() / ".Trip.gpx.saving");

    // A lone item is written byte for byte and never read as GPX, so even "any bytes" is saved.
    const std::vector<GpxSaveItem> one = {{"ignored", "any bytes"}};
    // With one item and one_file false, the path passed in settles the name. A folder gave
    // "Walk.gpx" in the test above; here a path to a file is itself the target, and the item's
    // name is not used. An existing target is replaced, not numbered past.
    const auto saved = save_gpx_files(GpxSaveKind::Tracks, one, false, target, "Documents");
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->paths, std::vector<fs::path>{target});
    EXPECT_EQ(saved->title, "SAVED 1 GPX FILE");
    EXPECT_EQ(saved->text, "In Documents, as \u2068Trip.gpx\u2069.");
    EXPECT_EQ(read_file(target), "any bytes");
    EXPECT_EQ(read_file(folder.path() / "victim"), "victim");
    // The link is no file of ours: it stays, and the save goes through another temporary name.
    EXPECT_TRUE(fs::is_symlink(folder.path() / ".Trip.gpx.saving"));
    EXPECT_EQ(names_in(folder.path()),
              (std::set<std::string>{"Trip.gpx", "victim", ".Trip.gpx.saving"}));

    const std::vector<GpxSaveItem> three = {
        {"a", track_file("a")}, {"b", track_file("b")}, {"c", track_file("c")}};
    const auto combined = save_gpx_files(GpxSaveKind::Tracks, three, true, target, "Documents");
    ASSERT_TRUE(combined.has_value()) << combined.error();
    EXPECT_EQ(combined->title, "SAVED 1 GPX FILE");
    // Reading the result back shows that the three items became one valid document and that the
    // earlier "any bytes" are gone.
    const auto document = read_gpx_document(read_file(target));
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document->tracks.size(), 3u);
    EXPECT_EQ(export_log().back(),
              (Line{false, "saving as GPX: 3 tracks saved as 1 file in Documents"}));

    // The folder is not created for the caller. The error names the file and the folder
    // separately, followed by the system's own words.
    const auto missing =
        write_whole_gpx_file(folder.path() / "no such folder" / "x.gpx", "content");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(),
              fmt::format("x.gpx could not be written in {}: {}",
                          (folder.path() / "no such folder").string(),
                          std::make_error_code(std::errc::no_such_file_or_directory).message()));
}

TEST(GpxExport, SaveFailures) {
    store_testing::clear_log();
    TemporaryFolder folder;
    // An empty list is refused before anything is written or logged, so the log stays empty while
    // the user still gets a message.
    const auto nothing = save_gpx_files(GpxSaveKind::Places, {}, false, folder.path(), "Here");
    EXPECT_EQ(nothing.error(),
              "There was nothing to save. Nothing was saved, and your places are untouched.");
    EXPECT_TRUE(export_log().empty());

    // The second item is well-formed XML but its root is not gpx. Putting the items together comes
    // before writing, so the refusal leaves no "x.gpx" and no temporary in the folder.
    const std::vector<GpxSaveItem> items = {{"a", track_file("a")}, {"b", "<kml/>"}};
    const auto refused =
        save_gpx_files(GpxSaveKind::GpsFiles, items, true, folder.path() / "x.gpx", "Here");
    const std::string reason = "The files could not be put together: This file is not a GPX file.";
    EXPECT_EQ(refused.error(), reason + " Nothing was saved, and the GPS is untouched.");
    // The log carries the reason alone. The sentence that reassures the user about the GPS is
    // added only to the returned error.
    EXPECT_EQ(
        export_log(),
        (std::vector<Line>{{true, "saving as GPX: 2 files from the GPS not saved: " + reason}}));
    EXPECT_TRUE(names_in(folder.path()).empty());
}

// The output keeps the first document's root tag and groups the children as waypoints, routes,
// then tracks, whichever document they came from. So the second document's wpt and rte come before
// T1 and T2. Metadata, extensions, comments and the foreign t:x are dropped. Of the second root's
// namespaces, only prefixes the first lacks are added: g and t come in, while its own gpxx and
// default namespace give way. The two spaces before xmlns:g are the one that ended the first tag
// and the one put before each addition.
TEST(CombineGpxTexts, OrderAndNamespaces) {
    const std::vector<std::string> contents = {
        "<?xml version=\"1.0\"?>\n<!-- first -->\n"
        "<gpx version=\"1.1\" creator=\"A\" xmlns=\"urn:gpx\" xmlns:gpxx=\"urn:first\" >"
        "<metadata/><trk><name>T1</name></trk>\n<!-- c "
        "--><trk><name>T2</name></trk><extensions/></gpx>",
        "<g:gpx creator=\"B\" xmlns:g=\"urn:gpx\" xmlns:gpxx=\"urn:second\" xmlns=\"urn:default\" "
        "xmlns:t=\"urn:a&#9;b&amp;&quot;&lt;\">"
        "<g:wpt lat=\"1\" lon=\"2\"/><rte/><t:x/></g:gpx>",
        "<gpx/>",
    };
    const auto combined = combine_gpx_texts(contents);
    ASSERT_TRUE(combined.has_value()) << display_gpx_error(combined.error());
    EXPECT_EQ(*combined,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<gpx version=\"1.1\" creator=\"A\" xmlns=\"urn:gpx\" xmlns:gpxx=\"urn:first\"  "
              "xmlns:g=\"urn:gpx\" xmlns:t=\"urn:a&#9;b&amp;&quot;&lt;\">\n"
              "    <g:wpt lat=\"1\" lon=\"2\"/>\n"
              "    <rte/>\n"
              "    <trk><name>T1</name></trk>\n"
              "    <trk><name>T2</name></trk>\n"
              "</gpx>\n");
    // Parsing again shows that the namespace value survived being written out. The tab has to stay
    // as "&#9;", because XML turns a bare tab inside an attribute into a space.
    auto tree = parse_xml_text(std::string_view(*combined));
    ASSERT_TRUE(tree.has_value());
    const auto scope = tree->root().namespaces_in_scope();
    EXPECT_NE(std::ranges::find(scope, XmlNamespace{"t", "urn:a\tb&\"<"}), scope.end());

    // The "/>" inside the quoted attribute must not be taken for the end of the tag, and the
    // root's real "/>" has to be opened into ">" so that children can follow.
    const std::vector<std::string> self_closing = {"<gpx a='/>' />",
                                                   "<gpx><wpt lat='1' lon='1'/></gpx>"};
    EXPECT_EQ(combine_gpx_texts(self_closing).value(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx a='/>' >\n    <wpt lat='1' "
              "lon='1'/>\n</gpx>\n");
}

TEST(CombineGpxTexts, EntitiesOfEveryDocumentStayDeclared) {
    const std::vector<std::string> contents = {
        "<!DOCTYPE gpx [<!ENTITY a \"Alpha\">]><gpx><wpt lat='1' "
        "lon='1'><name>&a;</name></wpt></gpx>",
        "<!DOCTYPE gpx [\n<!ENTITY b \"Beta\">\n<!ENTITY two \"<trk/><rte/>\">\n]>"
        "<gpx><trk><name>&b;</name></trk>&two;</gpx>",
    };
    const auto combined = combine_gpx_texts(contents);
    ASSERT_TRUE(combined.has_value()) << display_gpx_error(combined.error());
    const auto document = read_gpx_document(*combined);
    ASSERT_TRUE(document.has_value()) << display_gpx_error(document.error());
    // Names resolve only if the declarations from both documents end up in the combined one, since
    // the references are copied as they stand and not expanded.
    EXPECT_EQ(document->waypoints[0].name, "Alpha");
    // The reference that writes both a trk and an rte is copied once.
    EXPECT_EQ(document->routes.size(), 1u);
    // Two tracks: the one inside "&two;" and Beta. Copying the reference once for its rte and
    // again for its trk would give two routes and three tracks. Beta is second although it comes
    // first in its document, because the reference goes out with the routes.
    ASSERT_EQ(document->tracks.size(), 2u);
    EXPECT_EQ(document->tracks[1].name, "Beta");

    // An entity of an outside DTD that was never read cannot be carried.
    const std::vector<std::string> outside = {
        "<gpx/>", "<!DOCTYPE gpx SYSTEM \"gpx.dtd\"><gpx><trk><name>&far;</name></trk></gpx>"};
    EXPECT_TRUE(combine_gpx_texts(outside).error().is<GpxError::Xml>());
}

// An empty list counts as not GPX. In the other two cases the first document is fine and the
// second is not: 0xFF never occurs in UTF-8, and "<gpx>" is never closed. One bad document refuses
// the whole list, and the kind of error tells the causes apart.
TEST(CombineGpxTexts, Refusals) {
    EXPECT_EQ(combine_gpx_texts({}).error(), GpxError::NotGpx{});
    const std::vector<std::string> bad_utf8 = {"<gpx/>", "<gpx>\xFF</gpx>"};
    EXPECT_TRUE(combine_gpx_texts(bad_utf8).error().is<GpxError::Text>());
    const std::vector<std::string> not_xml = {"<gpx/>", "<gpx>"};
    EXPECT_TRUE(combine_gpx_texts(not_xml).error().is<GpxError::Xml>());
}

}  // namespace
}  // namespace tarnwick::core
