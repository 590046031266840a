/*
 * Checks the cache that keeps each route's line, stray points, banned points and fix count in
 * files under one folder. The tests write files as another program or an earlier run would, go
 * through the cache, and then look at both its answers and the files. Since the cache remembers
 * what it has read, the order of reading and writing within a test matters. Much of this is about
 * losing nothing: what cannot be read is either kept in its place or saved in a copy before the
 * file is written over.
 */
#include "app/model/strays_cache.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/stored_lines.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using core::Position;
using device::testing::read_file;
using device::testing::write_file;

// About 0.111 km a step of 0.001 degrees of latitude.
Position north(double km) {
    // Distances become latitude at 111.2 km a degree, so north(0.3) lies about 0.0027 degrees
    // above 45. Only the latitude changes, which keeps the spacing the same as the number given.
    return {45.0 + km / 111.2, 6.0};
}

class Strays : public ::testing::Test {
  protected:
    fs::path lines() const { return temp / "Lines"; }
    // Has to be declared before the cache, whose initializer uses it: members are built in this
    // order and destroyed in reverse, so the folder also outlives the cache.
    device::testing::TempFolder temp;
    StraysCache cache{core::LinesStore{temp / "Lines", temp / "fixCounts.json"}};
};

TEST_F(Strays, StraysAreKeptApartFromEachOtherAndFromBannedPoints) {
    // This first call finds no file and remembers that, which is why the file written next does
    // not show until a change is made.
    EXPECT_TRUE(cache.stray_points("Ride").empty());
    // Another program writes the file: it is read once a run, but a change is made to what it
    // holds, and the user told.
    write_file(lines() / "Ride.strays.json", R"({"name":"Ride","points":[[1,2]]})");
    EXPECT_TRUE(cache.stray_points("Ride").empty());
    const Position theirs{1, 2};

    // The three points are 0.3 km apart. 0.3 is too near the point at 0 and is dropped, while 0.6
    // is far enough from 0 and is kept. The other program's point comes first, because the file is
    // read again before the new points are added.
    const Position added[] = {north(0), north(0.3), north(0.6)};
    cache.add_stray_points("Ride", added);
    EXPECT_EQ(cache.stray_points("Ride"), (std::vector<Position>{theirs, north(0), north(0.6)}));
    const std::vector<std::string> news = cache.take_news();
    ASSERT_EQ(news.size(), 1u);
    EXPECT_TRUE(news[0].starts_with(fmt::format(
        "{} was changed by another program while Tarnwick was open; what it holds now is read "
        "again",
        (lines() / "Ride.strays.json").string())))
        << news[0];

    // 0.65 takes out the stray at 0.6, only 0.05 km away, and leaves the one at 0. 0.7 is not
    // stored as a second banned point, because it lies just as close to 0.65.
    const Position banned[] = {north(0.65), north(0.7)};
    cache.ban_points("Ride", banned);
    EXPECT_EQ(cache.stray_points("Ride"), (std::vector<Position>{theirs, north(0)}));
    EXPECT_EQ(cache.banned_points("Ride"), std::vector<Position>{north(0.65)});
    // 0.9 km from the nearest stray, so the distance between strays cannot be what refuses it. The
    // banned point at 0.65 does, 0.25 km away.
    const Position near_banned[] = {north(0.9)};
    cache.add_stray_points("Ride", near_banned);
    EXPECT_EQ(cache.stray_points("Ride"), (std::vector<Position>{theirs, north(0)}));
    // The news was handed out once above, and the cache's own writes since then must not be taken
    // for changes by another program.
    EXPECT_TRUE(cache.take_news().empty());

    // A tenth of a degree of longitude is several kilometres at this latitude, so no point is
    // dropped for being too near. With the two already held that makes 22, and the oldest 7 give
    // way to keep the newest 15.
    std::vector<Position> many;
    for (int i = 1; i <= 20; ++i)
        many.push_back({45.0, 6.0 + i * 0.1});
    cache.add_stray_points("Ride", many);
    const auto kept = cache.stray_points("Ride");
    EXPECT_EQ(kept, std::vector<Position>(many.end() - 15, many.end()));

    // The side file as another run reads it back.
    const auto file = core::parse_stored_strays(read_file(lines() / "Ride.strays.json"));
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->name, "Ride");
    EXPECT_EQ(file->points.size(), 15u);
    // The limit on strays must not push out the banned points, which are kept in a list of their
    // own.
    EXPECT_EQ(core::read_items(file->banned), std::vector<Position>{north(0.65)});
}

TEST_F(Strays, SideFilesOfOtherRoutesOrDamagedAreTakenAsMissing) {
    // "A/B" and "A_B" share a stem; the name inside decides.
    write_file(lines() / "A_B.strays.json", R"({"name":"A_B","points":[[1,2],[3,4,5]]})");
    EXPECT_TRUE(cache.stray_points("A/B").empty());
    EXPECT_EQ(cache.stray_points("A_B"), (std::vector<Position>{{1, 2}}));
    EXPECT_TRUE(cache.banned_points("A_B").empty());
    // Text that does not parse is met with an empty answer and not with an error.
    write_file(lines() / "Bad.strays.json", "{");
    EXPECT_TRUE(cache.banned_points("Bad").empty());

    const Position one[] = {{10, 10}};
    // A write goes by the stem, so the shared file passes to "A/B" and now carries that name.
    cache.add_stray_points("A/B", one);
    EXPECT_EQ(core::parse_stored_strays(read_file(lines() / "A_B.strays.json"))->name, "A/B");
}

TEST_F(Strays, StoredLinesWithTheirPinNames) {
    // The track's own name is not used: the file takes the name given to store_line. One point has
    // a name and the other has none, to show how pins are written.
    core::GpxTrack line{"ignored",
                        {{"Start", 45, 6, std::nullopt}, {std::nullopt, 45.1, 6.1, std::nullopt}}};
    cache.store_line("Ride", core::GpxTrack{"x", {line.points[0]}});  // one point: not kept
    EXPECT_FALSE(cache.stored_line("Ride"));
    EXPECT_FALSE(fs::exists(lines() / "Ride.json"));

    cache.store_line("Ride", line);
    // Names are written as a separate list that points into the line by index, with no item for
    // the unnamed point.
    EXPECT_EQ(
        core::compact_json_text(read_file(lines() / "Ride.json")),
        R"({"name":"Ride","points":[[45.0,6.0],[45.1,6.1]],"names":[{"index":0,"name":"Start"}]})");
    EXPECT_TRUE(cache.stored_line_has_names("Ride"));
    EXPECT_EQ(cache.stored_line_positions("Ride"), (std::vector<Position>{{45, 6}, {45.1, 6.1}}));

    // Read from a file: a name index past the points is ignored.
    write_file(lines() / "Old.json",
               R"({"name":"Old","points":[[1,2],[3,4]],"names":[{"index":7,"name":"x"}]})");
    const auto old = cache.stored_line("Old");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->points.size(), 2u);
    // Index 7 has no point in a line of two, so the name is passed over and the line itself still
    // loads.
    EXPECT_FALSE(old->points[0].name || old->points[1].name);
    EXPECT_TRUE(cache.stored_line_has_names("Old"));  // a names key, even without a named point
    write_file(lines() / "Older.json", R"({"name":"Older","points":[[1,2],[3,4]]})");
    EXPECT_FALSE(cache.stored_line_has_names("Older"));
    EXPECT_FALSE(cache.stored_line_has_names("None"));
    write_file(lines() / "Other.json", R"({"name":"Someone else","points":[[1,2],[3,4]]})");
    // The name inside the file decides, not the file's name, so another route's line is not handed
    // out.
    EXPECT_FALSE(cache.stored_line("Other"));

    // True needs both halves: the name is in neither list, and a line is stored for it. "Ride"
    // found in a list fails the first, "None" without a line fails the second.
    EXPECT_TRUE(cache.is_deleted_trip_with_stored_line({"A"}, {"B"}, "Ride"));
    EXPECT_FALSE(cache.is_deleted_trip_with_stored_line({"Ride"}, {}, "Ride"));
    EXPECT_FALSE(cache.is_deleted_trip_with_stored_line({}, {}, "None"));
}

// A point that does not read is left out of the line, and the pins' names still find theirs by
// their places in the file; an odd stray stays in its file where it stood.
TEST_F(Strays, AnItemThatDoesNotReadCostsOnlyItselfAndKeepsItsPlace) {
    write_file(lines() / "Ride.json",
               R"({"name":"Ride","points":[[45.0,6.0],[45.1,"x"],[45.2,6.2],[45.3,6.3]],)"
               R"("names":[{"index":0,"name":"Start"},{"index":1,"name":"Odd"},)"
               R"({"index":2,"name":"Fuel"},{"index":3,"name":"End"}]})");
    const auto line = cache.stored_line("Ride");
    ASSERT_TRUE(line);
    ASSERT_EQ(line->points.size(), 3u);
    EXPECT_EQ(line->points[0].name, "Start");
    // "Fuel" has index 2 in the file but lands on place 1 here, because the point at index 1 was
    // left out. Applying the indexes after the odd point is gone would put "Fuel" on the end
    // point. "Odd" goes away with its point.
    EXPECT_EQ(line->points[1].name, "Fuel");
    EXPECT_EQ(line->points[1].lat, 45.2);
    EXPECT_EQ(line->points[2].name, "End");
    EXPECT_EQ(cache.stored_line_positions("Ride"),
              (std::vector<Position>{{45.0, 6.0}, {45.2, 6.2}, {45.3, 6.3}}));

    write_file(lines() / "Ride.strays.json",
               R"({"name":"Ride","points":[[45.0,6.0],[45.1,6.1,7.0],[45.2,6.2]],"banned":[]})");
    EXPECT_EQ(cache.stray_points("Ride"), (std::vector<Position>{{45.0, 6.0}, {45.2, 6.2}}));
    // Far from the points already held, so it is certain to be added and the file to be written
    // again.
    const Position far[] = {{47.0, 8.0}};
    cache.add_stray_points("Ride", far);
    EXPECT_EQ(core::compact_json_text(read_file(lines() / "Ride.strays.json")),
              R"({"name":"Ride","points":[[45.0,6.0],[45.1,6.1,7.0],[45.2,6.2],[47.0,8.0]],)"
              R"("banned":[]})");
}

// A new line is the route's whole, but what did not read of the file it replaces was never seen:
// that file is kept beside it, once, never over an earlier copy. What reads is given up to the new
// line, and a strays file the cache read keeps its odd items in place rather than in a copy.
TEST_F(Strays, WhatDidNotReadOfAFileWrittenOverIsKeptInACopy) {
    const std::string good = R"({"name":"Ride","points":[[45.0,6.0],[45.1,6.1]]})";
    // copied tells whether the old text must end up in a copy when the cache writes over it.
    const struct {
        std::string file;
        std::string old;
        bool copied;
    } cases[] = {
        {"Ride.json", good, false},
        {"Ride.json", R"({"name":"Ride","points":[[45.0,6.0],[45.1,"x"]]})", true},
        {"Ride.json", R"({"name":"Ride","points":[[45.0,6.0]],"names":[{"index":-1}]})", true},
        {"Ride.json", R"({"name":"Ride","points":[[45.0,6.0]]}x)", true},
        {"Ride.json", R"({"name":"Ride","name":"R2","points":[]})", true},
        {"Ride.json", R"({"name":"Ride"})", true},
        {"Ride.json", R"({"name":"Other","points":[[1,2,3]]})", true},
        {"Ride.strays.json", good, false},
        {"Ride.strays.json", R"({"name":"Ride","points":[[45.0,"x"]]})", false},
        {"Ride.strays.json", R"({"name":"Ride"})", true},
        {"Ride.strays.json", R"({"name":"Other","points":[[45.0,"x"]]})", true},
    };
    // Both new values differ from all the old texts, so the file is sure to change when they are
    // written.
    const core::GpxTrack line{"", {{"Start", 47, 8, std::nullopt}, {{}, 47.1, 8.1, {}}}};
    const Position stray[] = {{46.0, 7.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " " + c.old);
        // A new folder and cache for each case, so nothing remembered or copied in one can affect
        // the next.
        device::testing::TempFolder folder;
        StraysCache strays{core::LinesStore{folder / "Lines", folder / "fixCounts.json"}};
        const fs::path path = folder / "Lines" / c.file;
        // The += adds to the name without a separator, giving Ride.json.unreadable, and works on a
        // temporary so that path stays as it is.
        const fs::path copy = fs::path(path) += ".unreadable";
        // The first round finds the copy's name taken, the second finds it free. The old text is
        // written again each time, because the first round has replaced it.
        for (const std::string& taken : {std::string("an earlier copy"), std::string()}) {
            if (!taken.empty()) write_file(copy, taken);
            write_file(path, c.old);
            if (c.file == "Ride.json") {
                strays.store_line("Ride", line);
                EXPECT_EQ(strays.stored_line("Ride")->points.size(), 2u);
            } else {
                strays.add_stray_points("Ride", stray);
                EXPECT_EQ(strays.stray_points("Ride").back(), stray[0]);
            }
            // Makes sure a write took place. Without it, a case that expects no copy would also
            // pass if the cache had done nothing.
            EXPECT_NE(read_file(path), c.old);
            if (!taken.empty()) {
                // The earlier copy must survive untouched, so the new one moves on to the next
                // name, with .2 at its end.
                EXPECT_EQ(read_file(copy), taken);
                EXPECT_EQ(fs::exists(fs::path(copy) += ".2"), c.copied);
                if (c.copied) {
                    EXPECT_EQ(read_file(fs::path(copy) += ".2"), c.old);
                }
                // Clears both names for the second round. Removing a file that is not there is no
                // error, so this also suits the cases without a copy.
                fs::remove(copy);
                fs::remove(fs::path(copy) += ".2");
            } else {
                EXPECT_EQ(fs::exists(copy), c.copied);
                if (c.copied) {
                    EXPECT_EQ(read_file(copy), c.old);
                }
            }
        }
    }
}

// A 0 counts one more fix. The 5 is not added to what the first call left, as the result is 5 and
// not 6, and the 0 after it counts on from there to 6. A route never counted reads as 0.
TEST_F(Strays, FixCounts) {
    EXPECT_EQ(cache.route_fix_count("Ride"), 0);
    cache.count_route_fix("Ride", 0);
    cache.count_route_fix("Ride", 5);
    EXPECT_EQ(cache.route_fix_count("Ride"), 5);
    cache.count_route_fix("Ride", 0);
    EXPECT_EQ(cache.route_fix_count("Ride"), 6);
}

}  // namespace
}  // namespace tarnwick::app
