#include "core/leftover_gate.hpp"

#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include "core/gpx_export.hpp"
#include "core/history_store.hpp"
#include "core/store_file.hpp"
#include "core/tests/gpx_test_support.hpp"
#include "core/tests/leftover_lookalikes.hpp"
#include "core/tests/store_test_support.hpp"

namespace tarnwick::core {
namespace {

namespace fs = std::filesystem;
using gpx_testing::read_file;
using gpx_testing::TemporaryFolder;
using gpx_testing::write_file;
using leftover_testing::Outcome;
using leftover_testing::Where;

std::string gate_temporary_name(std::string_view name) {
    // No process has this number.
    return detail::temporary_file_name_of(name, 999999999);
}

// One clean-up: the folder it clears, the file it is given to look at and the name that file was
// written for, and how it is run.
struct GateCleanUp {
    std::string name;
    Where place;
    std::string leftover;
    std::string target;
    leftover_testing::Texts texts;
    std::function<void(const fs::path& folder, const SendToRecycleBin& recycle)> run;
};

std::vector<GateCleanUp> gate_clean_ups() {
    const auto data_folder = [](const fs::path& folder, const SendToRecycleBin& recycle) {
        clear_leftover_part_files(
            folder, {.is_own_name = [](std::string_view name) { return name == "places.json"; },
                     .recycle = recycle,
                     .only_ours = true});
    };
    const auto history_folder = [](const fs::path& folder, const SendToRecycleBin& recycle) {
        clear_leftover_history_part_files(folder, recycle);
    };
    const auto saving = [](const fs::path& folder, const SendToRecycleBin& recycle) {
        clear_saving_leftovers(folder, recycle);
    };
    const std::string track = "2024-05-01 1031 Ride.gpx";
    using leftover_testing::gpx_texts;
    using leftover_testing::json_texts;
    return {
        {"places.json at start-up", Where::StoreFolder, gate_temporary_name("places.json"),
         "places.json", json_texts(), data_folder},
        {"history.json at start-up", Where::StoreFolder, gate_temporary_name("history.json"),
         "history.json", json_texts(), history_folder},
        {"a history track at start-up", Where::DataFolder, gate_temporary_name(track), track,
         gpx_texts(), history_folder},
        {"SAVE AS GPX", Where::DataFolder, ".Ride.gpx.saving", "Ride.gpx", gpx_texts(), saving},
        {"SAVE AS GPX, a second temporary name", Where::DataFolder, ".Ride.gpx.2.saving",
         "Ride.gpx", gpx_texts(), saving},
    };
}

// Every look-alike through every clean-up: removed only when ours and holding nothing whole;
// anything whole takes its name, goes to the bin or stays; anything not ours stays.
TEST(LeftoverGate, EveryCleanUpRemovesOnlyWhatIsOursAndHoldsNothingWhole) {
    for (const GateCleanUp& clean_up : gate_clean_ups()) {
        for (const auto& row : leftover_testing::lookalikes()) {
            SCOPED_TRACE(clean_up.name + ": " + row.label);
            TemporaryFolder folder;
            const fs::path dir = folder.path() / "files";
            fs::create_directories(dir);
            leftover_testing::LookalikeFiles files(row, dir / clean_up.leftover,
                                                   dir / clean_up.target, clean_up.texts);
            if (!files.made()) continue;  // another user's file needs root
            std::vector<fs::path> binned;
            std::vector<fs::path> refused;
            clean_up.run(dir, files.bin_refuses()
                                  ? leftover_testing::refusing_bin(refused)
                                  : leftover_testing::recording_bin(folder.path() / "bin", binned));
            EXPECT_EQ(describe(files.outcome(binned)), describe(row.expected(clean_up.place)));
            EXPECT_EQ(files.damage(), "");
        }
    }
}

// What a file holds, told from its bytes alone.
TEST(LeftoverGate, WhatAFileHoldsIsToldFromItsBytes) {
    using enum LeftoverContent;
    const std::string gpx = store_testing::recorded_gpx({});
    using namespace std::string_literals;
    // A header of 14 bytes saying 5 bytes of records, then those and the check.
    const std::string fit = "\x0E\x10\x00\x00\x05\x00\x00\x00.FIT\x00\x00"s + "abcde" + "cc";
    struct Case {
        std::string name;
        std::string bytes;
        LeftoverContent content;
    };
    const std::vector<Case> cases = {
        {"a.gpx", gpx, Whole},
        {"a.GPX", "\xEF\xBB\xBF" + gpx, Whole},
        {"a.gpx", gpx.substr(0, 30), Cut},
        {"a.gpx", "<?xml version=\"1.0\"?>\n<g", Cut},
        {"a.gpx", "<?xml version=", Cut},
        {"a.gpx", " \n", Empty},
        {"a.gpx", "", Empty},
        // Closed, but broken inside: not cut off by a write.
        {"a.gpx", "<gpx><trk><name>a</trk></gpx>\n", Other},
        {"a.gpx", "<x:gpx xmlns:x=\"y\"><trk></x:gpx>", Other},
        {"a.gpx", "<TrainingCenterDatabase><Activities>", Other},
        {"a.gpx", "<kml><Document></Document></kml>", Other},
        {"a.gpx", "GPX notes of mine", Other},
        {"a.json", "{\"a\": [1, \"]}\\\"\", {\"b\": \"\xFF\t\"}]}", Whole},
        {"a.json", "[1, 2]\n", Whole},
        {"a.json", "{\"a\": [1, \"]}", Cut},
        {"a.json", "{\"a\": 1} trailing", Other},
        {"a.json", "name = value", Other},
        {"a.json", "", Empty},
        {"a.fit", fit, Whole},
        {"a.fit", fit.substr(0, 20), Cut},
        {"a.fit", fit.substr(0, 10), Cut},
        {"a.fit", fit.substr(0, 2), Cut},
        {"a.fit", fit.substr(0, 10) + "X", Other},
        {"a.fit", fit + "x", Other},
        {"a.fit", "\x0E\x10\x00\x00\x05\x00\x00\x00.TIF"s, Other},
        {"places.json.unreadable", "anything", Other},
        {"places.json.unreadable", "", Empty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + ": " + c.bytes);
        EXPECT_EQ(leftover_content_of(c.name, c.bytes), c.content);
    }
}

// Each temporary file stays locked from before it has its name until it has taken the target's:
// through the sync and the renames of a batch too, where a clean-up beside it would take it for
// a leftover.
TEST(LeftoverGate, ATemporaryFileIsHeldUntilItTakesItsName) {
    TemporaryFolder folder;
    const std::vector<fs::path> targets = {folder.path() / "a.json", folder.path() / "b.json"};
    std::vector<std::string> unheld;
    detail::watch_atomic_writes([&](detail::AtomicWriteStep step) {
        if (step == detail::AtomicWriteStep::Open) return;
        for (const fs::path& target : targets) {
            const fs::path part = part_sibling(target);
            if (fs::exists(part) && nobody_writes(part))
                unheld.push_back(
                    fmt::format("{} at step {}", part.filename().string(), static_cast<int>(step)));
        }
    });
    const std::vector<FileToWrite> batch = {{targets[0], "{}"}, {targets[1], "[]"}};
    for (const auto& outcome : write_files_atomically(batch))
        EXPECT_TRUE(outcome.has_value());
    EXPECT_TRUE(write_file_atomically(targets[0], "{\"a\": 1}").has_value());
    detail::watch_atomic_writes({});
    EXPECT_EQ(unheld, std::vector<std::string>{});
    EXPECT_EQ(read_file(targets[1]), "[]");
}

// A save and a clean-up beside it at the same time: the clean-up never takes the save's new
// temporary file for one cut off.
TEST(LeftoverGate, ACleanUpBesideASaveNeverTakesItsNewTemporaryFile) {
    // Syncs cost little in memory.
    const fs::path shared = "/dev/shm";
    if (!fs::is_directory(shared)) GTEST_SKIP() << "no /dev/shm";
    const fs::path dir = shared / fmt::format("tarnwick-gate-{}", ::getpid());
    fs::create_directories(dir);
    std::atomic<bool> done = false;
    std::thread clearing([&] {
        while (!done)
            clear_saving_leftovers(dir, {});
    });
    int failed = 0;
    for (int i = 0; i < 2000; ++i) {
        const auto written = write_whole_gpx_file(dir / "Ride.gpx", "<gpx/>");
        if (!written) ++failed;
    }
    done = true;
    clearing.join();
    fs::remove_all(dir);
    EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace tarnwick::core
