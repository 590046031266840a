#include "core/leftover_gate.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/cut_off_store.hpp"
#include "core/gpx_export.hpp"
#include "core/history_move.hpp"
#include "core/history_store.hpp"
#include "core/lines_store.hpp"
#include "core/places_file.hpp"
#include "core/planning_maps.hpp"
#include "core/store_file.hpp"
#include "core/stored_lines.hpp"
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

// What a save of Ride.gpx writes, and the outcome's text it gave.
const std::string saved_ride = "<gpx>the ride saved now</gpx>";
std::string told_by_save;

// history.json as its reader takes it: places' text under that name is no history.
leftover_testing::Texts history_texts() {
    const std::string whole =
        "{\n  \"entries\": [],\n  \"seen\": [\n    \"K1|1\"\n  ],\n  \"version\": 1\n}";
    return {whole, whole.substr(0, whole.size() / 2), leftover_testing::json_texts().foreign};
}

// The stores that are a list, each holding one entry laid out over lines.
leftover_testing::Texts list_texts(std::string_view entry) {
    const std::string whole = fmt::format("[\n  {}\n]", entry);
    return {whole, whole.substr(0, whole.size() / 2), leftover_testing::json_texts().foreign};
}

leftover_testing::Texts maps_texts() {
    return list_texts(
        "{\n    \"bytes\": 1,\n    \"id\": \"a\",\n    \"inAppFolder\": false,\n    "
        "\"keepAnswered\": true,\n    \"name\": "
        "\"Caf\u00e9 ]\",\n    \"path\": \"/maps/a.img\"\n  }");
}

leftover_testing::Texts cut_off_texts() {
    return list_texts(
        R"({"gps": {"name": "Caf\u00e9 ]", "storages": []}, "newFiles": ["a.gpx"],
    "oldFiles": [{"id": "1", "name": "b.gpx", "size": 0, "storage": "s"}], "route": "r"})");
}

leftover_testing::Texts line_texts() {
    const std::string whole = R"({"name":"Route 00","points":[[46.5,7.25],[46.75,7.5]]})";
    return {whole, whole.substr(0, whole.size() / 2), leftover_testing::json_texts().foreign};
}

leftover_testing::Texts counts_texts() {
    const std::string whole = "{\"Route 00\":3,\"Route 01\":12}";
    return {whole, whole.substr(0, whole.size() / 2), leftover_testing::json_texts().foreign};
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
    // The data folder's stores, each judged by its own reader.
    const auto data_folder = [](const fs::path& folder, const SendToRecycleBin& recycle) {
        clear_leftover_part_files(
            folder,
            {.is_own_name =
                 [](std::string_view name) {
                     return name == "places.json" || name == "maps.json" ||
                            name == "fixCounts.json" || name == cut_off_replacements_file_name;
                 },
             .recycle = recycle,
             .read_store = [](std::string_view name, std::string_view text) -> std::optional<bool> {
                 const auto whole = [](const auto& read) {
                     return read && read->kept.nothing_left_out();
                 };
                 if (name == "places.json")
                     return whole(places_file_leaving_out_from_json_text(text));
                 if (name == "maps.json")
                     return whole(planning_maps_leaving_out_from_json_text(text));
                 if (name == cut_off_replacements_file_name)
                     return whole(cut_off_replacements_from_json_text(text));
                 KeptBytes kept;
                 return fix_counts_leaving_out_from_json_text(text, kept).has_value() &&
                        kept.nothing_left_out();
             },
             .only_ours = true});
    };
    // The Lines folder: a route's line, read by its own reader.
    const auto lines_folder = [](const fs::path& folder, const SendToRecycleBin& recycle) {
        clear_leftover_part_files(
            folder,
            {.is_own_name = [](std::string_view name) { return name.ends_with(".json"); },
             .recycle = recycle,
             .read_store = [](std::string_view, std::string_view text) -> std::optional<bool> {
                 const auto line = parse_stored_line(text);
                 return line && line->kept.nothing_left_out();
             },
             .only_ours = true});
    };
    const auto history_folder = [](const fs::path& folder, const SendToRecycleBin& recycle) {
        clear_leftover_history_part_files(folder, recycle);
    };
    const auto saving = [](const fs::path& folder, const SendToRecycleBin& recycle) {
        clear_saving_leftovers(folder, recycle);
    };
    // The user saves one file as Ride.gpx (the dialog asked about a file of that name, not about
    // a hidden one).
    const auto save_its_name = [](const fs::path& folder, const SendToRecycleBin& recycle) {
        const GpxSaveItem item{"Ride", saved_ride};
        auto saved = save_gpx_files(GpxSaveKind::Tracks, std::span(&item, 1), true,
                                    folder / "Ride.gpx", "Here", recycle);
        EXPECT_TRUE(saved.has_value());
        told_by_save = saved ? saved->text : saved.error();
    };
    const std::string track = "2024-05-01 1031 Ride.gpx";
    using leftover_testing::gpx_texts;
    using leftover_testing::json_texts;
    return {
        {"places.json at start-up", Where::StoreFolder, gate_temporary_name("places.json"),
         "places.json", json_texts(), data_folder},
        {"maps.json at start-up", Where::StoreFolder, gate_temporary_name("maps.json"), "maps.json",
         maps_texts(), data_folder},
        {"cutOffReplacements.json at start-up", Where::StoreFolder,
         gate_temporary_name(std::string(cut_off_replacements_file_name)),
         std::string(cut_off_replacements_file_name), cut_off_texts(), data_folder},
        {"fixCounts.json at start-up", Where::StoreFolder, gate_temporary_name("fixCounts.json"),
         "fixCounts.json", counts_texts(), data_folder},
        {"a route's line at start-up", Where::StoreFolder, gate_temporary_name("Route 00.json"),
         "Route 00.json", line_texts(), lines_folder},
        {"history.json at start-up", Where::StoreFolder, gate_temporary_name("history.json"),
         "history.json", history_texts(), history_folder},
        {"a history track at start-up", Where::DataFolder, gate_temporary_name(track), track,
         gpx_texts(), history_folder},
        {"SAVE AS GPX", Where::DataFolder, ".Ride.gpx.saving", "Ride.gpx", gpx_texts(), saving},
        {"SAVE AS GPX, a second temporary name", Where::DataFolder, ".Ride.gpx.2.saving",
         "Ride.gpx", gpx_texts(), saving},
        {"SAVE AS GPX of the name it was written for", Where::BeingSaved, ".Ride.gpx.saving",
         "Ride.gpx", gpx_texts(), save_its_name},
        // A file system that ignores case (a USB stick) has one file for both.
        {"SAVE AS GPX of that name in capitals", Where::BeingSaved, ".RIDE.GPX.saving", "RIDE.GPX",
         gpx_texts(), save_its_name},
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
            const bool saved = clean_up.place == Where::BeingSaved;
            EXPECT_EQ(files.damage(saved), "");
            if (!saved) continue;
            EXPECT_EQ(read_file(dir / "Ride.gpx"), saved_ride);
            // A whole file the save did not take is told on the sheet, with its path.
            const bool whole = row.shape == leftover_testing::Shape::WholeNameFree ||
                               row.shape == leftover_testing::Shape::WholeOlderHasName ||
                               row.shape == leftover_testing::Shape::WholeNewerHasName ||
                               row.shape == leftover_testing::Shape::WholeBinRefuses;
            EXPECT_EQ(told_by_save.find((dir / clean_up.leftover).string()) != std::string::npos,
                      whole)
                << told_by_save;
        }
    }
}

// What a look cut off in its instant leaves (core/same_file.hpp), and its look-alikes, from the
// parts of the rule: a folder a copy was moved into is ours by its exact shape, a real folder of
// this user that holds that one file and no running process of ours looks through; the copy is
// the user's whatever it holds (its name back where free, else the bin, else it stays), and is
// held while aside; a marker is ours by its exact shape, a plain file of this user, unlocked, and
// goes only when empty. Each row makes its files in the folder and answers the one to watch.
struct LookLeftoverRow {
    std::string label;
    std::function<fs::path(const fs::path& folder, std::vector<int>& held)> make;
    Outcome expected;
    bool bin_refuses = false;
};

std::vector<LookLeftoverRow> look_leftover_rows() {
    using enum Outcome;
    static const std::string aside = ".tarnwick-aside-999999999-0123456789abcdef";
    static const std::string marker = ".tarnwick-same-folder-999999999-0123456789abcdef";
    // No process has the number 999999999; the first always runs.
    static const std::string running_aside = ".tarnwick-aside-1-0123456789abcdef";
    static const std::string track = "2024-05-01 1031 Ride.gpx";
    const auto moved = [](std::string folder_name, std::string name, std::string bytes) {
        return [=](const fs::path& folder, std::vector<int>&) {
            return write_file(folder / folder_name / name, bytes);
        };
    };
    const auto then = [](auto make, auto more) {
        return [=](const fs::path& folder, std::vector<int>& held) {
            const fs::path watched = make(folder, held);
            return more(folder, watched, held) ? watched : fs::path();
        };
    };
    const auto another_users = [](const fs::path&, const fs::path& path, std::vector<int>&) {
        return ::chown(path.c_str(), 4242, 4242) == 0;
    };
    const auto locked = [](const fs::path&, const fs::path& path, std::vector<int>& held) {
        held.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        return held.back() >= 0 && ::flock(held.back(), LOCK_EX) == 0;
    };
    const auto name_taken = [](const fs::path& folder, const fs::path& path, std::vector<int>&) {
        write_file(folder / path.filename(), "the file that has the name now");
        return true;
    };
    // A link of the name to a folder holding a copy, or to an empty file.
    const auto linked = [](std::string name, bool to_folder) {
        return [=](const fs::path& folder, std::vector<int>&) {
            const fs::path elsewhere = folder.parent_path() / "elsewhere";
            const fs::path watched = write_file(elsewhere / track, "");
            fs::create_symlink(to_folder ? elsewhere : watched, folder / name);
            return watched;
        };
    };
    const auto empty_folder = [](std::string name) {
        return [=](const fs::path& folder, std::vector<int>&) {
            fs::create_directories(folder / name);
            return folder / name;
        };
    };
    const std::string ride = "<gpx>a ride</gpx>";
    return {
        {"a copy moved aside, its name free", moved(aside, track, ride), TookName},
        {"a copy of a name of 255 bytes", moved(aside, std::string(251, 'x') + ".gpx", ride),
         TookName},
        {"a copy named like a folder a look makes",
         moved(aside, ".tarnwick-aside-999999999-fedcba9876543210", ride), TookName},
        {"a copy named with a line break and a backslash", moved(aside, "Ride\n\\1.gpx", ride),
         TookName},
        {"a copy holding nothing", moved(aside, track, ""), TookName},
        {"a copy whose name is taken", then(moved(aside, track, ride), name_taken), Binned},
        {"a copy whose name is taken, the bin refusing",
         then(moved(aside, track, ride), name_taken), Kept, true},
        {"a copy of another user's", then(moved(aside, track, ride), another_users), Kept},
        {"a copy held locked", then(moved(aside, track, ride), locked), Kept},
        {"a link in the folder",
         [](const fs::path& folder, std::vector<int>&) {
             fs::create_directories(folder / aside);
             fs::create_symlink(folder / "nowhere.gpx", folder / aside / track);
             return folder / aside / track;
         },
         Kept},
        {"a folder holding two files",
         then(moved(aside, track, ride),
              [](const fs::path& folder, const fs::path&, std::vector<int>&) {
                  write_file(folder / aside / "2024-05-02 0900 Walk.gpx", "<gpx/>");
                  return true;
              }),
         Kept},
        {"a folder of another shape", moved(".tarnwick-aside-999999999-0123", track, ride), Kept},
        {"a folder of capital hex digits",
         moved(".tarnwick-aside-999999999-0123456789ABCDEF", track, ride), Kept},
        {"a link of that shape to a folder", linked(aside, true), Kept},
        {"a plain file of that shape", moved("", aside, ride), Kept},
        {"a folder of that shape of another user's",
         then(moved(aside, track, ride),
              [](const fs::path& folder, const fs::path&, std::vector<int>&) {
                  return ::chown((folder / aside).c_str(), 4242, 4242) == 0;
              }),
         Kept},
        {"a folder of a process that runs", moved(running_aside, track, ride), Kept},
        {"an empty folder of that shape", empty_folder(aside), Removed},
        {"an empty marker", moved("", marker, ""), Removed},
        {"a marker holding bytes", moved("", marker, "x"), Kept},
        {"an empty marker of another user's", then(moved("", marker, ""), another_users), Kept},
        {"an empty marker held locked", then(moved("", marker, ""), locked), Kept},
        {"an empty marker of another shape",
         moved("", ".tarnwick-same-folder-999999999-0123456789abcde", ""), Kept},
        {"a link of a marker's name", linked(marker, false), Kept},
        {"a folder of a marker's name", empty_folder(marker), Kept},
        {"an empty marker of a process that runs",
         moved("", ".tarnwick-same-folder-1-0123456789abcdef", ""), Kept},
    };
}

// Every file under the folder and its bytes.
std::map<fs::path, std::string> files_under(const fs::path& folder) {
    std::map<fs::path, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files.emplace(entry.path(), read_file(entry.path()));
    }
    return files;
}

// Every start-up clean-up gives a copy a look moved aside its name back, and removes what the look
// left only when it is ours and holds nothing; every other file stays as it was.
TEST(LeftoverGate, EveryStartUpCleanUpGivesACopyMovedAsideItsNameBackAndClearsOnlyOurEmptyMarks) {
    const std::vector<
        std::pair<std::string, std::function<void(const fs::path&, const SendToRecycleBin&)>>>
        clean_ups = {
            {"a data folder",
             [](const fs::path& folder, const SendToRecycleBin& recycle) {
                 clear_leftover_part_files(
                     folder,
                     {.is_own_name = [](std::string_view name) { return name == "places.json"; },
                      .recycle = recycle,
                      .only_ours = true});
             }},
            {"Trips",
             [](const fs::path& folder, const SendToRecycleBin& recycle) {
                 clear_leftover_part_files(folder, {.is_own_name =
                                                        [](std::string_view name) {
                                                            return is_plain_file_name(name) &&
                                                                   name.ends_with(".json");
                                                        },
                                                    .recycle = recycle,
                                                    .only_ours = true});
             }},
            {"the history folder", clear_leftover_history_part_files},
            // A move looks in both folders, and may have been cut off in either.
            {"moving the history out of it",
             [](const fs::path& folder, const SendToRecycleBin& recycle) {
                 fs::create_directories(folder.parent_path() / "new");
                 EXPECT_TRUE(
                     move_history_to_folder(folder, folder.parent_path() / "new", false, recycle));
             }},
            {"moving the history into it",
             [](const fs::path& folder, const SendToRecycleBin& recycle) {
                 EXPECT_TRUE(
                     move_history_to_folder(folder.parent_path() / "old", folder, false, recycle));
             }},
        };
    for (const auto& [clean_up, run] : clean_ups) {
        for (const LookLeftoverRow& row : look_leftover_rows()) {
            SCOPED_TRACE(clean_up + ": " + row.label);
            TemporaryFolder temporary;
            const fs::path folder = temporary.path() / "files";
            fs::create_directories(folder);
            std::vector<int> held;
            const fs::path watched = row.make(folder, held);
            if (watched.empty()) continue;  // another user's file needs root
            const bool was_file = fs::is_regular_file(fs::symlink_status(watched));
            const std::string bytes = was_file ? read_file(watched) : "";
            const std::map<fs::path, std::string> before = files_under(temporary.path());
            std::vector<fs::path> binned;
            std::vector<fs::path> refused;
            run(folder, row.bin_refuses
                            ? leftover_testing::refusing_bin(refused)
                            : leftover_testing::recording_bin(temporary.path() / "bin", binned));
            for (const int descriptor : held)
                ::close(descriptor);

            const fs::path its_name = folder / watched.filename();
            Outcome outcome = Outcome::Removed;
            if (fs::exists(fs::symlink_status(watched))) {
                outcome = Outcome::Kept;
            } else if (std::ranges::find(binned, watched) != binned.end()) {
                outcome = Outcome::Binned;
            } else if (was_file && fs::is_regular_file(fs::symlink_status(its_name)) &&
                       read_file(its_name) == bytes && !before.contains(its_name)) {
                outcome = Outcome::TookName;
            }
            EXPECT_EQ(describe(outcome), describe(row.expected));
            for (const auto& [path, was] : before) {
                if (path == watched) continue;
                EXPECT_TRUE(fs::exists(path) && read_file(path) == was) << path << " changed";
            }
            if (outcome == Outcome::TookName || outcome == Outcome::Binned) {
                EXPECT_FALSE(fs::exists(watched.parent_path())) << "the folder it was in stays";
            }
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
        {"a.json", "{\"a\": [1, \"]}\\\"\", {\"b\": \"\u00e9\\t\"}]}", Whole},
        {"a.json", "\xEF\xBB\xBF[1, 2]", Whole},
        // It closes, but does not parse: no store the writer wrote whole.
        {"a.json", "{\"a\": [1, \"]}\\\"\", {\"b\": \"\xFF\t\"}]}", Other},
        {"a.json", "{\"a\": [1, 2,]}", Other},
        {"a.json", "{\"a\": [1, 2] \"b\": 3}", Other},
        {"a.json", "[1, 2]\n", Whole},
        {"a.json", "{\"a\": [1, \"]}", Cut},
        {"a.json", "{\"a\": 1} trailing", Other},
        {"a.json", "name = value", Other},
        {"a.json", "[General]\nname = value\n", Other},
        {"a.json", "[General", Other},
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

// A store's temporary file is judged by the store's own reader: a newer places.json laid out by
// another JSON printer, or holding what the store keeps as it stood (an odd place, a member given
// twice), is whole and takes the store's name. One that its reader reads only by recovering it
// (it closes but does not parse), and a JSON text the reader does not take as places, stays.
TEST(LeftoverGate, AStoresTemporaryFileIsWholeWhenTheStoresOwnReaderReadsIt) {
    const StoreTextReader read_places = [](std::string_view name,
                                           std::string_view text) -> std::optional<bool> {
        if (name != "places.json") return std::nullopt;
        const auto file = places_file_leaving_out_from_json_text(text);
        return file && file->kept.nothing_left_out();
    };
    struct Case {
        std::string label;
        std::string text;
        bool takes_its_name;
    };
    const std::string place =
        R"({"id": "a", "name": "Café", "lat": 1.0, "lon": 2.0, "symbol": "camp", )"
        R"("created": "2024-05-01T10:31:00Z"})";
    const auto places = [](std::string_view items) {
        return fmt::format("{{\n  \"version\": 1,\n  \"places\": [\n    {}\n  ]\n}}\n", items);
    };
    const std::vector<Case> cases = {
        {"laid out with tabs and CRLF",
         "{\r\n\t\"places\": [\r\n\t\t" + place + "\r\n\t],\r\n\t\"version\": 1\r\n}\r\n", true},
        {"with a byte-order mark", "\xEF\xBB\xBF" + places(place), true},
        {"bytes kept after its close",
         "{\n  \"version\": 1,\n  \"places\": []\n}\n{\"id\": \"b\", \"name\": \"cut", false},
        {"closes, a place damaged",
         places(place + ",\n    {\"id\": \"b\", \"name\": \"x\" \"lat\": 1}"), false},
        {"parses, a place odd",
         places(place + ", " + place.substr(0, place.size() - 1) + ", \"lat\": 5}"), true},
        // JSON readers take the last member of a key given twice: the first is left out.
        {"parses, a member given twice",
         "{\"version\": 1, \"places\": [" + place + "], \"version\": 1}", false},
        {"JSON, but no places", "[1, 2]\n", false},
        {"cut", "{\n  \"version\": 1,\n  \"places\": [", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TemporaryFolder folder;
        const fs::path older =
            write_file(folder.path() / "places.json", "{\"version\": 1, \"places\": []}");
        const fs::path temporary =
            write_file(folder.path() / gate_temporary_name("places.json"), c.text);
        fs::last_write_time(older, fs::last_write_time(temporary) - std::chrono::hours(1));
        std::vector<fs::path> binned;
        clear_leftover_part_files(
            folder.path(),
            {.is_own_name = [](std::string_view name) { return name == "places.json"; },
             .recycle = leftover_testing::recording_bin(folder.path() / "bin", binned),
             .read_store = read_places,
             .only_ours = true});
        EXPECT_EQ(read_file(folder.path() / "places.json") == c.text, c.takes_its_name);
        EXPECT_TRUE(binned.empty());
        // What does not take the name stays, unless it is cut.
        EXPECT_EQ(fs::exists(temporary), !c.takes_its_name && c.label != "cut");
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
