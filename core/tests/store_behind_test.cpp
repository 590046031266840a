// What another program does to a store's file while the program runs: a text it writes under the
// store's name is never written over unseen; something other than a plain file there never holds
// a read; and a link there stays a link to the file it names.
#include <functional>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/cut_off_store.hpp"
#include "core/history_changes.hpp"
#include "core/history_store.hpp"
#include "core/lines_store.hpp"
#include "core/places_store.hpp"
#include "core/planning_maps_store.hpp"
#include "core/store_file.hpp"
#include "core/tests/gpx_test_support.hpp"
#include "core/tests/store_test_support.hpp"
#include "core/trip_store.hpp"

namespace tarnwick::core::store_behind_testing {
namespace {

namespace fs = std::filesystem;
using gpx_testing::read_file;
using gpx_testing::TemporaryFolder;
using gpx_testing::write_file;

const bool store_behind_log = store_testing::use_utc_and_keep_log();
using store_testing::cut_off_entry;
using store_testing::ends_without_a_writer;

Place place(std::string id, std::string name) {
    Place made;
    made.id = std::move(id);
    made.name = std::move(name);
    made.lat = 48.5;
    made.lon = 11.0;
    made.symbol = "camp";
    return made;
}

std::string places_text(std::vector<Place> places) {
    File file;
    file.version = 1;
    file.places = std::move(places);
    return *places_file_to_json_text(file);
}

Trip trip(std::string name) {
    Trip made;
    made.id = "T1";
    made.name = std::move(name);
    made.leave_at = 450;
    return made;
}

// The trip with one more stop, as another program adds it.
Trip with_stop(Trip trip, std::string name) {
    TripStop stop;
    stop.id = "S-" + name;
    stop.name = std::move(name);
    stop.lat = 47.0;
    stop.lon = 11.0;
    trip.stops.push_back(std::move(stop));
    return trip;
}

std::string trip_text(const Trip& trip) {
    return *trip_to_json_text(trip);
}

// A history folder opened as start-up opens it.
std::shared_ptr<HistoryStore> open_history(const fs::path& folder) {
    const LoadedHistory loaded = load_history_index_and_file_sizes(folder);
    auto store = std::make_shared<HistoryStore>(HistoryStore{folder, loaded.index, true});
    store->seen = loaded.seen;
    return store;
}

// The one trip of the folder as the planner holds it.
std::shared_ptr<Trip> list_one_trip(const TripStore& store) {
    auto trips = list_trip_files(store);
    EXPECT_EQ(trips.size(), 1u);
    return std::make_shared<Trip>(trips.empty() ? Trip{} : trips.front());
}

// A change of the trip as the planner makes it: on the trip as its file holds it now.
void change_trip(const TripStore& store, Trip& held, const std::function<void(Trip&)>& change) {
    if (auto again = read_trip_file_again_if_written_behind(store, held)) held = std::move(*again);
    change(held);
    EXPECT_TRUE(write_trip_file(store, held));
}

// Writes a file as another program would: a new file renamed over the old one, or the old one
// written in place.
enum class OtherWrite { Renamed, InPlace };

void write_behind(const fs::path& file, const std::string& text, OtherWrite how) {
    if (how == OtherWrite::InPlace) {
        write_file(file, text);
        return;
    }
    const fs::path beside = fs::path(file) += ".sync-tmp";
    write_file(beside, text);
    fs::rename(beside, file);
}

// One store as start-up opens it; `change` makes a change as the program does and gives the
// news the store has for the user.
struct Opened {
    std::function<std::vector<std::string>()> change;
};

// The history as start-up opens it; the change makes the group "My group".
Opened open_history_making_a_group(const fs::path& file) {
    auto store = open_history(file.parent_path());
    return Opened{[store] {
        EXPECT_TRUE(create_history_group(*store, "My group"));
        EXPECT_FALSE(store->saving.failing) << store->saving.reason;
        return store->seen.news;
    }};
}

// The trip as the planner lists it; the change names it "Alps and more".
Opened open_trip_renaming_it(const fs::path& file) {
    auto store = std::make_shared<TripStore>(TripStore{file.parent_path()});
    auto open = list_one_trip(*store);
    return Opened{[store, open] {
        change_trip(*store, *open, [](Trip& held) { held.name = "Alps and more"; });
        return store->seen.begin()->second.news;
    }};
}

struct Case {
    std::string_view what;
    std::string file;
    std::string at_start;
    // What another program writes; `mark` is a word only it holds, `mine` one only the change
    // the program makes holds.
    std::string behind;
    std::string mark;
    std::string mine;
    // Whether the store reads the file again (else it keeps it in a copy).
    bool read_again = false;
    std::function<Opened(const fs::path& file)> open;
};

std::vector<Case> cases() {
    const std::string history_at_start = R"({"version":1,"entries":[],"seen":["k|a"]})";
    Trip other_trip = trip("Their trip");
    other_trip.first_day = "2026-07-01";
    return {
        {"places", "places.json", places_text({place("A", "Home")}),
         places_text({place("A", "Home"), place("B", "Their hut")}), "Their hut", "New place", true,
         [](const fs::path& file) {
             auto store = std::make_shared<PlacesStore>(PlacesStore{file});
             auto places = std::make_shared<std::vector<Place>>(read_places_file(*store));
             return Opened{[store, places] {
                 if (auto again = read_places_file_again_if_written_behind(*store))
                     *places = std::move(*again);
                 places->push_back(place("C", "New place"));
                 EXPECT_TRUE(write_places_file(*store, *places));
                 return store->seen.news;
             }};
         }},
        {"the cut-off list", "cutOffReplacements.json",
         cut_off_replacements_to_json_text(std::vector{cut_off_entry("Route A")}, {}, {}),
         cut_off_replacements_to_json_text(
             std::vector{cut_off_entry("Route A"), cut_off_entry("Their route")}, {}, {}),
         "Their route", "Route B", true,
         [](const fs::path& file) {
             auto store = std::make_shared<CutOffStore>(CutOffStore::open(file));
             return Opened{[store] {
                 EXPECT_TRUE(store->add(cut_off_entry("Route B")));
                 return store->seen().news;
             }};
         }},
        {"history.json", "history.json", history_at_start,
         R"({"version":1,"entries":[],"seen":["k|a"],)"
         R"("groups":[{"id":"g-theirs","name":"Their group","members":[]}]})",
         "Their group", "My group", true, open_history_making_a_group},
        {"history.json saved with no read first", "history.json", history_at_start,
         R"({"version":1,"entries":[],"seen":["k|a","k|theirs"]})", "k|theirs", "k|mine", false,
         [](const fs::path& file) {
             auto store = open_history(file.parent_path());
             return Opened{[store] {
                 store->index.seen.push_back("k|mine");
                 save_history(*store);
                 EXPECT_FALSE(store->saving.failing) << store->saving.reason;
                 return store->seen.news;
             }};
         }},
        {"a trip", "Trips/t1.json", trip_text(trip("Alps")),
         trip_text(with_stop(trip("Alps"), "Their stop")), "Their stop", "Alps and more", true,
         open_trip_renaming_it},
        {"a trip saved with no read first", "Trips/t1.json", trip_text(trip("Alps")),
         trip_text(other_trip), "2026-07-01", "Alps and more", false,
         [](const fs::path& file) {
             auto store = std::make_shared<TripStore>(TripStore{file.parent_path()});
             auto open = list_one_trip(*store);
             return Opened{[store, open] {
                 open->name = "Alps and more";
                 EXPECT_TRUE(write_trip_file(*store, *open));
                 return store->seen.begin()->second.news;
             }};
         }},
    };
}

// Another program writes the store's file while the program runs, by a rename or in place; the
// next change loses none of it: the file is read again and the change made to it, or, where the
// store cannot, what it held is kept in a copy first; either way the user is told. A later change
// with nothing written behind tells nothing more.
TEST(StoreBehind, WhatAnotherProgramWroteIsKeptAndTold) {
    for (const Case& c : cases()) {
        for (const OtherWrite how : {OtherWrite::Renamed, OtherWrite::InPlace}) {
            SCOPED_TRACE(fmt::format("{}, {}", c.what,
                                     how == OtherWrite::Renamed ? "renamed over" : "in place"));
            TemporaryFolder temp;
            const fs::path file = temp.path() / c.file;
            fs::create_directories(file.parent_path());
            write_file(file, c.at_start);
            const Opened opened = c.open(file);
            write_behind(file, c.behind, how);

            const std::vector<std::string> news = opened.change();
            ASSERT_EQ(news.size(), 1u);
            EXPECT_NE(
                news[0].find(fmt::format(
                    "{} was changed by another program while Tarnwick was open; ", file.string())),
                std::string::npos)
                << news[0];
            const fs::path copy = fs::path(file) += ".other";
            EXPECT_NE(read_file(file).find(c.mine), std::string::npos) << read_file(file);
            if (c.read_again) {
                EXPECT_NE(read_file(file).find(c.mark), std::string::npos) << read_file(file);
                EXPECT_NE(news[0].find("what it holds now is read again"), std::string::npos);
                EXPECT_FALSE(fs::exists(copy));
            } else {
                EXPECT_EQ(read_file(copy), c.behind);
                EXPECT_NE(
                    news[0].find(fmt::format("what it held then is kept as {}", copy.string())),
                    std::string::npos)
                    << news[0];
            }
            EXPECT_EQ(opened.change().size(), 1u);
            EXPECT_FALSE(fs::exists(fs::path(copy) += ".2"));
        }
    }
}

// A text another program wrote that gives nothing the store reads is kept byte for byte in a
// numbered copy beside the file (never over an earlier copy), the user is told where, and the
// change is saved: to the history made again from the track files, or to the trip as it was held.
TEST(StoreBehind, ATextWrittenBehindThatDoesNotReadIsKeptWholeAndTheChangeSaved) {
    struct Unread {
        std::string_view what;
        std::string file;
        std::string at_start;
        std::function<Opened(const fs::path& file)> open;
        std::string mine;
        std::string told;
    };
    const std::vector<Unread> unreads = {
        {"history.json", "history.json",
         R"({"version":1,"entries":[],"seen":[],"groups":[{"id":"g","name":"Old","members":[]}]})",
         open_history_making_a_group, "My group", "the history made again from the track files"},
        {"a trip", "t1.json", trip_text(trip("Alps")), open_trip_renaming_it, "Alps and more",
         "is no trip that can be read"},
    };
    const std::string behind = "\x01 this is no list \xff\n";
    for (const Unread& u : unreads) {
        SCOPED_TRACE(u.what);
        TemporaryFolder temp;
        const fs::path file = temp.path() / u.file;
        write_file(file, u.at_start);
        // An earlier copy of something else keeps its name.
        const fs::path earlier = fs::path(file) += ".unreadable";
        write_file(earlier, "an earlier copy");
        const Opened opened = u.open(file);
        write_behind(file, behind, OtherWrite::Renamed);

        const std::vector<std::string> news = opened.change();
        const fs::path copy = fs::path(file) += ".unreadable.2";
        EXPECT_EQ(read_file(copy), behind);
        EXPECT_EQ(read_file(earlier), "an earlier copy");
        EXPECT_NE(read_file(file).find(u.mine), std::string::npos) << read_file(file);
        EXPECT_EQ(read_file(file).find("Old"), std::string::npos);
        ASSERT_EQ(news.size(), 1u);
        EXPECT_NE(news[0].find(fmt::format(
                      "{} was changed by another program while Tarnwick was open", file.string())),
                  std::string::npos)
            << news[0];
        EXPECT_NE(news[0].find(u.told), std::string::npos) << news[0];
        EXPECT_FALSE(fs::exists(fs::path(file) += ".other"));
    }
}

// A trip's file another program wrote since it was read is kept in a copy before the trip is
// deleted, and the user told; one nobody wrote goes without a copy.
TEST(StoreBehind, DeletingATripWrittenBehindKeepsWhatItHeld) {
    for (const bool behind : {true, false}) {
        SCOPED_TRACE(behind ? "written behind" : "as read");
        TemporaryFolder temp;
        const fs::path file = temp.path() / "t1.json";
        write_file(file, trip_text(trip("Alps")));
        const TripStore store{temp.path()};
        list_one_trip(store);
        const std::string theirs = trip_text(with_stop(trip("Alps"), "Their stop"));
        if (behind) write_behind(file, theirs, OtherWrite::InPlace);

        ASSERT_TRUE(remove_trip_file(store, "T1"));
        EXPECT_FALSE(fs::exists(file));
        const fs::path copy = fs::path(file) += ".other";
        const std::vector<std::string>& news = store.seen.at(file).news;
        if (!behind) {
            EXPECT_FALSE(fs::exists(copy));
            EXPECT_TRUE(news.empty());
            continue;
        }
        EXPECT_EQ(read_file(copy), theirs);
        ASSERT_EQ(news.size(), 1u);
        EXPECT_NE(news[0].find(fmt::format("what it held then is kept as {}, and the trip is "
                                           "deleted.",
                                           copy.string())),
                  std::string::npos)
            << news[0];
    }
}

// While no copy of what another program wrote can be kept, the store's file is not written over.
TEST(StoreBehind, WithNoRoomForTheCopyWhatAnotherProgramWroteStays) {
    TemporaryFolder temp;
    const fs::path folder = temp.path();
    const std::string at_start = R"({"version":1,"entries":[],"seen":[]})";
    write_file(folder / "history.json", at_start);
    const LoadedHistory loaded = load_history_index_and_file_sizes(folder);
    HistoryStore store{folder, loaded.index, true};
    store.seen = loaded.seen;
    const std::string behind = R"({"version":1,"entries":[],"seen":["k|theirs"]})";
    write_behind(folder / "history.json", behind, OtherWrite::Renamed);
    // Every copy name taken by something that is no plain file.
    fs::create_directory(folder / "history.json.other");
    for (int number = 2; number <= 1000; ++number)
        fs::create_directory(folder / fmt::format("history.json.other.{}", number));
    store.index.seen.push_back("k|mine");
    save_history(store);
    EXPECT_TRUE(store.saving.failing);
    EXPECT_NE(store.saving.reason.find("no copy of what it holds could be kept"), std::string::npos)
        << store.saving.reason;
    EXPECT_EQ(read_file(folder / "history.json"), behind);
}

// What is under a store's name may be no plain file (a pipe, a folder): each store's read ends at
// once, says why, and nothing is written over it.
TEST(StoreBehind, AStoreThatIsNoPlainFileNeverHoldsTheReadAndIsTold) {
    struct Read {
        std::string_view what;
        std::string file;
        // Reads the store as start-up does; gives why it could not be read, and then makes a
        // change, which is refused.
        std::function<std::optional<std::string>(const fs::path&)> read;
    };
    const std::vector<Read> reads = {
        {"places", "places.json",
         [](const fs::path& file) {
             PlacesStore store{file};
             EXPECT_TRUE(read_places_file(store).empty());
             EXPECT_FALSE(write_places_file(store, std::vector{place("A", "Home")}));
             return store.unreadable;
         }},
        {"history.json", "history.json",
         [](const fs::path& file) {
             const LoadedHistory loaded = load_history_index_and_file_sizes(file.parent_path());
             HistoryStore store{file.parent_path(), loaded.index, true};
             save_history(store);
             EXPECT_TRUE(store.saving.failing);
             return loaded.index.left_out.unreadable;
         }},
        {"maps.json", "maps.json",
         [](const fs::path& file) {
             const PlanningMapsStore store{file.parent_path()};
             const PlanningMapsRead read = read_planning_maps_file(store);
             EXPECT_FALSE(write_planning_maps(store, {}));
             return read.unreadable;
         }},
        {"the cut-off list", "cutOffReplacements.json",
         [](const fs::path& file) {
             CutOffStore store = CutOffStore::open(file);
             EXPECT_FALSE(store.add(cut_off_entry("Route")));
             return store.not_kept();
         }},
        {"a trip", "t1.json",
         [](const fs::path& file) -> std::optional<std::string> {
             std::vector<TripLeftOut> left_out;
             EXPECT_TRUE(list_trip_files(TripStore{file.parent_path()}, &left_out).empty());
             if (left_out.size() != 1) return std::nullopt;
             return left_out[0].why;
         }},
        {"fixCounts.json", "fixCounts.json",
         [](const fs::path& file) -> std::optional<std::string> {
             const LinesStore store{file.parent_path() / "Lines", file};
             store_testing::clear_log();
             EXPECT_TRUE(read_fix_counts(store).empty());
             write_fix_counts(store, {{"Alps", 1}});
             const auto lines = store_testing::log_texts();
             if (lines.empty()) return std::nullopt;
             return lines.front();
         }},
    };
    for (const Read& r : reads) {
        for (const bool pipe : {true, false}) {
            SCOPED_TRACE(fmt::format("{} as {}", r.what, pipe ? "a pipe" : "a folder"));
            TemporaryFolder temp;
            const fs::path file = temp.path() / r.file;
            if (pipe) {
                ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
            } else {
                fs::create_directory(file);
            }
            std::optional<std::string> why;
            ASSERT_TRUE(ends_without_a_writer([&] { why = r.read(file); }, {file}));
            ASSERT_TRUE(why);
            EXPECT_NE(why->find(pipe ? "not a plain file" : "Is a directory"), std::string::npos)
                << *why;
            EXPECT_EQ(pipe, fs::is_fifo(fs::symlink_status(file)));
        }
    }
}

// A store file that is a link: every save writes the file it names, beside that file, and the
// link stays, so that later changes still reach it.
TEST(StoreBehind, AStoreFileThatIsALinkStaysOneAndItsTargetIsWritten) {
    struct Save {
        std::string_view what;
        std::string file;
        std::string at_start;
        std::function<void(const fs::path&)> save;
        std::string mark;  // in the saved text
    };
    const std::vector<Save> saves = {
        {"places", "places.json", places_text({place("A", "Home")}),
         [](const fs::path& file) {
             PlacesStore store{file};
             auto places = read_places_file(store);
             places.push_back(place("B", "Hut"));
             EXPECT_TRUE(write_places_file(store, places));
         },
         "Hut"},
        {"history.json", "history.json", R"({"version":1,"entries":[],"seen":[]})",
         [](const fs::path& file) {
             const LoadedHistory loaded = load_history_index_and_file_sizes(file.parent_path());
             HistoryStore store{file.parent_path(), loaded.index, true};
             store.seen = loaded.seen;
             store.index.seen.push_back("k|mine");
             save_history(store);
             EXPECT_FALSE(store.saving.failing) << store.saving.reason;
         },
         "k|mine"},
        {"the cut-off list", "cutOffReplacements.json", "[]",
         [](const fs::path& file) {
             CutOffStore store = CutOffStore::open(file);
             EXPECT_TRUE(store.add(cut_off_entry("Route B")));
         },
         "Route B"},
        {"maps.json", "maps.json", "[]",
         [](const fs::path& file) {
             PlanningMap map;
             map.id = "M";
             map.name = "Alps";
             map.path = "/maps/alps.img";
             EXPECT_TRUE(
                 write_planning_maps(PlanningMapsStore{file.parent_path()}, std::vector{map}));
         },
         "alps.img"},
        {"fixCounts.json", "fixCounts.json", "{}",
         [](const fs::path& file) {
             write_fix_counts(LinesStore{file.parent_path() / "Lines", file}, {{"Alps", 3}});
         },
         "Alps"},
        {"a trip", "t1.json", *trip_to_json_text(trip("Alps")),
         [](const fs::path& file) {
             EXPECT_TRUE(write_trip_file(TripStore{file.parent_path()}, trip("Alps and more")));
         },
         "Alps and more"},
    };
    for (const Save& s : saves) {
        SCOPED_TRACE(s.what);
        TemporaryFolder temp;
        const fs::path kept = temp.path() / "synced" / "kept.json";
        write_file(kept, s.at_start);
        const fs::path link = temp.path() / "data" / s.file;
        fs::create_directories(link.parent_path());
        // A relative link, as a user makes one, across folders.
        fs::create_symlink(fs::path("..") / "synced" / "kept.json", link);
        s.save(link);
        s.save(link);
        ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link)));
        EXPECT_NE(read_file(kept).find(s.mark), std::string::npos) << read_file(kept);
        // Nothing is left beside either.
        EXPECT_EQ(
            std::distance(fs::directory_iterator(temp.path() / "synced"), fs::directory_iterator()),
            1);
    }
}

}  // namespace
}  // namespace tarnwick::core::store_behind_testing
