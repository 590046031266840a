// Nothing of a store file is written over before it is kept: a text its reader could not take
// whole goes to a numbered copy first, and while no copy can be made every change is refused.
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "core/cut_off_store.hpp"
#include "core/history_store.hpp"
#include "core/lines_store.hpp"
#include "core/places_store.hpp"
#include "core/planning_maps_store.hpp"
#include "core/store_file.hpp"
#include "core/tests/gpx_test_support.hpp"
#include "core/tests/store_test_support.hpp"

namespace tarnwick::core::store_keep_testing {
namespace {

namespace fs = std::filesystem;
using gpx_testing::read_file;
using gpx_testing::TemporaryFolder;
using gpx_testing::write_file;

const bool store_keep_log = store_testing::use_utc_and_keep_log();

// Longer than the file-size limit that stands in for a full disk, so that no copy of a text
// holding it fits, while what the stores write afterwards (without it) does.
constexpr rlim_t room_left = 4096;
const std::string filler(6000, 'x');

const std::string good_place =
    R"({"id":"A","name":"Home","lat":48.5,"lon":11.0,"symbol":"camp","note":"",)"
    R"("created":"2025-06-01T08:30:00Z"})";
const std::string good_map =
    R"({"bytes":1,"id":"A","inAppFolder":false,"keepAnswered":true,"name":"Alps",)"
    R"("path":"/maps/alps.img"})";

using store_testing::cut_off_entry;
using store_testing::ends_without_a_writer;

// A change made to a store: empty when it was written, else why not.
using Change = std::function<std::string()>;

struct Case {
    std::string_view what;
    std::string file;  // in the data folder
    std::string text;
    // Reads the store as start-up does, and gives the change to make afterwards.
    std::function<Change(const fs::path& file)> open;
};

// What the last log line says, where the change left the file as it was.
Change logged_unless_written(const fs::path& file, std::function<void()> write) {
    return [file, write] {
        const std::string before = read_file(file);
        store_testing::clear_log();
        write();
        if (read_file(file) != before) return std::string();
        const auto lines = store_testing::log_texts();
        return lines.empty() ? std::string("nothing logged") : lines.back();
    };
}

Change places_change(const fs::path& file) {
    auto store = std::make_shared<PlacesStore>(PlacesStore{file});
    auto places = std::make_shared<std::vector<Place>>(read_places_file(*store));
    return [store, places] {
        Place added = places->empty() ? Place{} : places->front();
        added.id = "NEW";
        added.name = "New place";
        places->push_back(added);
        auto written = write_places_file(*store, *places);
        return written ? std::string() : written.error();
    };
}

Change history_change(const fs::path& file) {
    auto store = std::make_shared<HistoryStore>(
        HistoryStore{file.parent_path(), load_history_index(file.parent_path()).first, true});
    return [store] {
        store->index.seen.push_back(fmt::format("k|{}", store->index.seen.size()));
        save_history(*store);
        return store->saving.failing ? store->saving.reason : std::string();
    };
}

Change maps_change(const fs::path& file) {
    const PlanningMapsStore store{file.parent_path()};
    (void)read_planning_maps_file(store);
    return [store] {
        auto written = write_planning_maps(store, {});
        return written ? std::string() : written.error().text;
    };
}

Change cut_off_change(const fs::path& file) {
    auto store = std::make_shared<CutOffStore>(CutOffStore::open(file));
    return [store] {
        auto added = store->add(cut_off_entry(fmt::format("Route {}", store->entries().size())));
        return added ? std::string() : added.error();
    };
}

Change fix_counts_change(const fs::path& file) {
    const LinesStore store{file.parent_path() / "Lines", file};
    auto counts = std::make_shared<FixCounts>(read_fix_counts(store));
    return logged_unless_written(file, [store, counts] {
        ++(*counts)["Alps"];
        write_fix_counts(store, *counts);
    });
}

std::vector<Case> cases() {
    const std::string cut_off_list =
        cut_off_replacements_to_json_text(std::vector{cut_off_entry("Route A")}, {}, {});
    std::string damaged_cut_off = cut_off_list;
    damaged_cut_off.insert(damaged_cut_off.rfind('}') + 1,
                           fmt::format(",\n{{\"route\":\"{}\" \"gps\":{{}}}}", filler));
    return {
        {"a damaged place", "places.json",
         fmt::format("{{\"version\":1,\"places\":[\n{},\n{{\"id\":\"B\",\"name\":\"Hut\" "
                     "\"note\":\"{}\"}}\n]}}",
                     good_place, filler),
         places_change},
        {"places.json holding no list", "places.json", fmt::format(R"(["{}", 2])", filler),
         places_change},
        {"a damaged history group", "history.json",
         fmt::format("{{\"version\":1,\"entries\":[],\"seen\":[\"k|a\"],\"groups\":[\n"
                     "{{\"id\":\"g1\",\"name\":\"Alps\",\"members\":[]}},\n"
                     "{{\"id\":\"g2\",\"name\":\"{}\" \"members\":[]}}\n]}}",
                     filler),
         history_change},
        {"history.json holding no list", "history.json", fmt::format("garbage {}", filler),
         history_change},
        {"a damaged map", "Maps/maps.json",
         fmt::format("[\n{},\n{{\"bytes\":2,\"id\":\"B\" \"name\":\"{}\"}}\n]", good_map, filler),
         maps_change},
        {"maps.json holding no list", "Maps/maps.json", fmt::format(R"({{"not":"{}"}})", filler),
         maps_change},
        {"a damaged cut-off entry", "cutOffReplacements.json", damaged_cut_off, cut_off_change},
        {"a damaged fix count", "fixCounts.json",
         fmt::format("{{\n  \"Alps\": 1,\n  \"{}\" 2,\n  \"Dolomites\": 3\n}}", filler),
         fix_counts_change},
        {"fixCounts.json holding no counts", "fixCounts.json", fmt::format("[\"{}\"]", filler),
         fix_counts_change},
    };
}

// A full disk at the read: no copy can be made, so every change is refused and says so, and the
// file keeps its bytes. Once there is room, the next change makes the copy first, then writes.
TEST(StoreKeep, NoStoreIsWrittenOverBeforeTheTextItReadIsKeptInACopy) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        TemporaryFolder temp;
        const fs::path file = temp.path() / c.file;
        fs::create_directories(file.parent_path());
        write_file(file, c.text);
        const fs::path copy = fs::path(file) += ".unreadable";
        Change change;
        {
            const store_testing::FileSizeLimit full(room_left);
            ASSERT_TRUE(full.set);
            change = c.open(file);
            EXPECT_FALSE(fs::exists(copy));
            for (int tries = 0; tries < 2; ++tries) {
                const std::string refused = change();
                EXPECT_NE(refused.find(fmt::format("{} held what could not be read, and no copy of "
                                                   "it could be kept (",
                                                   file.string())),
                          std::string::npos)
                    << refused;
                EXPECT_NE(refused.find("so it is not written over"), std::string::npos);
                EXPECT_EQ(read_file(file), c.text);
            }
        }
        EXPECT_EQ(change(), "");
        EXPECT_EQ(read_file(copy), c.text);
        EXPECT_FALSE(fs::exists(fs::path(copy) += ".2"));
        const std::string written = read_file(file);
        EXPECT_NE(written, c.text);
        EXPECT_TRUE(nlohmann::json::accept(written)) << written;
        // Kept once: later changes neither copy again nor wait.
        EXPECT_EQ(change(), "");
        EXPECT_FALSE(fs::exists(fs::path(copy) += ".2"));
    }
}

// The bound on numbered copies is a full disk of its own: once a name is free again, the next
// change keeps the text there before it writes.
TEST(StoreKeep, WithEveryCopyNameTakenTheChangeWaitsForAFreeOne) {
    TemporaryFolder temp;
    const fs::path file = temp.path() / "places.json";
    const std::string text = cases()[0].text;
    write_file(file, text);
    for (int number = 1; number <= 1000; ++number) {
        write_file(number == 1 ? temp.path() / "places.json.unreadable"
                               : temp.path() / fmt::format("places.json.unreadable.{}", number),
                   "an earlier copy");
    }
    PlacesStore store{file};
    std::vector<Place> places = read_places_file(store);
    ASSERT_EQ(places.size(), 1u);
    ASSERT_TRUE(store.kept.copy);
    EXPECT_EQ(store.kept.copy->error, "1000 copies are there already");
    places.push_back(places.front());
    places.back().id = "NEW";
    const auto refused = write_places_file(store, places);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              fmt::format("{} held what could not be read, and no copy of it could be kept (1000 "
                          "copies are there already), so it is not written over",
                          file.string()));
    EXPECT_EQ(read_file(file), text);

    const fs::path freed = temp.path() / "places.json.unreadable.7";
    fs::remove(freed);
    ASSERT_TRUE(write_places_file(store, places));
    EXPECT_EQ(read_file(freed), text);
    EXPECT_EQ(store.kept.copy->copy, freed);
    PlacesStore again{file};
    EXPECT_EQ(read_places_file(again).size(), 2u);
}

// What takes the names a copy may take is told as it is: copies, or folders and the like.
TEST(StoreKeep, WithEveryCopyNameTakenTheReasonSaysWhatTakesThem) {
    const struct {
        int copies;  // the first names hold earlier copies, the rest folders
        std::string why;
    } cases[] = {
        {1000, "1000 copies are there already"},
        {0,
         "the 1000 names a copy may take, places.json.unreadable to places.json.unreadable.1000, "
         "are all taken, 0 of them by earlier copies"},
        {3,
         "the 1000 names a copy may take, places.json.unreadable to places.json.unreadable.1000, "
         "are all taken, 3 of them by earlier copies"},
    };
    for (const auto& c : cases) {
        TemporaryFolder temp;
        const fs::path file = temp.path() / "places.json";
        for (int number = 1; number <= 1000; ++number) {
            const fs::path name =
                number == 1 ? temp.path() / "places.json.unreadable"
                            : temp.path() / fmt::format("places.json.unreadable.{}", number);
            if (number <= c.copies) {
                write_file(name, "an earlier copy");
            } else {
                fs::create_directory(name);
            }
        }
        const SetAside aside = set_store_file_aside(file, ".unreadable", "{\"version\":1,}");
        EXPECT_FALSE(aside.kept());
        EXPECT_EQ(aside.error, c.why);
    }
}

// A pipe (or anything that is no plain file) under a copy's name is never opened: the copy takes
// the next number, and neither a read that keeps a copy nor the clean-up at start-up waits on it.
TEST(StoreKeep, APipeUnderACopysNameNeitherHoldsTheReadNorTheCleanUp) {
    TemporaryFolder temp;
    const fs::path file = temp.path() / "places.json";
    const std::string text = cases()[0].text;
    write_file(file, text);
    const std::vector<fs::path> pipes = {
        temp.path() / "places.json.unreadable",
        temp.path() / detail::temporary_file_name_of("places.json", ::getpid()),
        temp.path() / "places.json.part"};
    for (const fs::path& pipe : pipes)
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << pipe;

    PlacesStore store{file};
    std::vector<Place> places;
    ASSERT_TRUE(ends_without_a_writer([&] { places = read_places_file(store); }, pipes));
    EXPECT_EQ(places.size(), 1u);
    const fs::path copy = temp.path() / "places.json.unreadable.2";
    ASSERT_TRUE(store.kept.copy);
    EXPECT_EQ(store.kept.copy->copy, copy);
    EXPECT_EQ(read_file(copy), text);

    PartFilesCleared cleared;
    const OwnFolderFiles own{
        [](std::string_view name) { return name == "places.json"; }, {}, {}, true};
    ASSERT_TRUE(ends_without_a_writer(
        [&] { cleared = clear_leftover_part_files(temp.path(), own); }, pipes));
    EXPECT_EQ(cleared.removed + cleared.kept + cleared.binned, 0u);
    for (const fs::path& pipe : pipes)
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe))) << pipe;
    EXPECT_EQ(read_file(file), text);
}

}  // namespace
}  // namespace tarnwick::core::store_keep_testing
