/*
 * Checks how show_own_sends_whole turns the items found on the GPS into the rows a user sees.
 * Parts of one route that this program sent are joined into one row, and a follow track is folded
 * into the route of the same send. The function takes the items and the file reads separately: the
 * creator comes from the reads, the names and lines from the items. The helpers build both sides
 * with matching file entries, and whatever cannot be proved to be one whole send has to come out
 * unchanged.
 */
#include "app/model/own_sends.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

// The creator that marks a file as written by this program. A file with another one is left alone,
// even when its names fit.
const std::string own = "Tarnwick";

// Only the id, name and creator vary between tests. The items are not put in here, as the tests
// pass them in a list of their own.
GpsFileRead file_read(std::string id, std::string name, std::optional<std::string> creator) {
    return {{std::move(id), "s", std::move(name), 100, false}, {}, std::move(creator)};
}

// The line must hold at least one position, because the single route point is placed at its front.
// Each item is given 10 km whatever its line, so a joined length can be told from a sum of parts.
GpsFileItem route_item(const GpsFileRead& file, std::string name, std::uint64_t position,
                       std::uint64_t in_file, std::vector<core::Position> line) {
    GpsFileItem item;
    item.key = fmt::format("{}-rte-{}", file.entry.id, position);
    item.file = file.entry;
    item.name = std::move(name);
    item.line = std::move(line);
    // By now name has been moved from, so the point takes its name from item.name.
    item.points = {core::GpxRoutePoint{
        item.name, {}, item.line.front().lat, item.line.front().lon, core::RoutePointKind::Via}};
    item.position = position;
    item.length_km = 10;
    // Counts everything in the file, tracks included, and not just the routes.
    item.items_in_file = in_file;
    return item;
}

// The line and the 150 km differ from those of route_item, so a test can see whether a row shows
// the track's figures or the route's.
GpsFileItem track_item(const GpsFileRead& file, std::string name) {
    GpsFileItem item;
    item.key = fmt::format("{}-trk-0", file.entry.id);
    item.file = file.entry;
    item.name = std::move(name);
    item.line = {{1, 1}, {1.5, 1.5}, {2, 2}};
    item.length_km = 150;
    item.items_in_file = 1;
    item.kind = GpsItemKind::Track;
    item.state = GpsItemState::Track;
    return item;
}

// Writes the part count after the name: three parts joined give "Alps x3", while an item left
// alone gives x1.
std::vector<std::string> names_of(const std::vector<GpsFileItem>& items) {
    std::vector<std::string> names;
    for (const GpsFileItem& item : items)
        names.push_back(fmt::format("{} x{}", item.name, item.parts));
    return names;
}

TEST(OwnSends, PartsOfOneRouteJoinOnlyWhenTheyAreThisProgramsWholeSend) {
    struct Case {
        const char* name;
        std::optional<std::string> creator;
        std::vector<std::string> part_names;
        bool with_track;
        std::vector<std::string> expected;
    };
    // The first case is the only one that joins. Each of the others breaks one condition: the
    // creator, the order of the parts, the shared base name, the full count of parts, or the file
    // holding nothing but the route.
    const Case cases[] = {
        {"own, in order", own, {"Alps (1/3)", "Alps (2/3)", "Alps (3/3)"}, false, {"Alps x3"}},
        {"another program's",
         "Other",
         {"Alps (1/3)", "Alps (2/3)", "Alps (3/3)"},
         false,
         {"Alps (1/3) x1", "Alps (2/3) x1", "Alps (3/3) x1"}},
        {"out of order",
         own,
         {"Alps (1/3)", "Alps (3/3)", "Alps (2/3)"},
         false,
         {"Alps (1/3) x1", "Alps (3/3) x1", "Alps (2/3) x1"}},
        {"two bases",
         own,
         {"Alps (1/2)", "Lakes (2/2)"},
         false,
         {"Alps (1/2) x1", "Lakes (2/2) x1"}},
        {"wrong count",
         own,
         {"Alps (1/3)", "Alps (2/3)"},
         false,
         {"Alps (1/3) x1", "Alps (2/3) x1"}},
        {"with a track",
         own,
         {"Alps (1/2)", "Alps (2/2)"},
         true,
         {"Alps (1/2) x1", "Alps (2/2) x1", "Log x1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GpsFileRead file = file_read("f", "Alps.gpx", c.creator);
        const std::uint64_t in_file = c.part_names.size() + (c.with_track ? 1 : 0);
        std::vector<GpsFileItem> items;
        for (std::size_t k = 0; k < c.part_names.size(); ++k) {
            // Part k runs from (k, k) to (k+1, k+1), so each part starts where the one before it
            // ends, as the parts of a split route do.
            const double at = static_cast<double>(k);
            items.push_back(
                route_item(file, c.part_names[k], k, in_file, {{at, at}, {at + 1, at + 1}}));
        }
        if (c.with_track) {
            items.push_back(track_item(file, "Log"));
            // track_item sets 1, which is wrong in a file that also holds route parts, so the
            // count is corrected to agree with the other items.
            items.back().items_in_file = in_file;
        }
        const std::vector<GpsFileRead> files = {file};
        const std::vector<GpsFileItem> shown = show_own_sends_whole(items, files);
        EXPECT_EQ(names_of(shown), c.expected);
        if (c.expected.size() == 1) {
            // The joined row keeps the key of the first part and counts as the only item of its
            // file. Three lines of two positions make six, but the two shared joints appear once,
            // which leaves four. The lengths add up to 3 x 10 = 30 km.
            const GpsFileItem& joined = shown[0];
            EXPECT_EQ(joined.key, "f-rte-0");
            EXPECT_EQ(joined.items_in_file, 1u);
            EXPECT_EQ(joined.points.size(), 3u);
            EXPECT_EQ(joined.line, (std::vector<core::Position>{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
            EXPECT_DOUBLE_EQ(joined.length_km, 30);
        }
    }
}

TEST(OwnSends, FollowTracksFoldIntoTheRouteOfTheSameSend) {
    // A track file belongs to a route file when the name differs only by the word "track" and the
    // time is the same. Both routes are called "Alps", so only the time can pair them rightly. t3
    // has a time that no route has, and t4 has the name of t1 but another creator.
    const std::vector<GpsFileRead> files = {
        file_read("r1", "Alps 20250601-1000.gpx", own),
        file_read("t1", "Alps track 20250601-1000.gpx", own),
        file_read("r2", "Alps 20250602-0900.gpx", own),
        file_read("t2", "Alps track 20250602-0900.gpx", own),
        file_read("t3", "Alps track 20250603-0800.gpx", own),
        file_read("t4", "Alps track 20250601-1000.gpx", "Other"),
    };
    std::vector<GpsFileItem> items = {
        route_item(files[0], "Alps", 0, 1, {{0, 0}, {3, 3}}),
        track_item(files[1], "Alps"),
        route_item(files[2], "Alps", 0, 1, {{0, 0}, {3, 3}}),
        track_item(files[3], "Alps"),
        track_item(files[4], "Alps"),
        track_item(files[5], "Alps"),
    };
    const std::vector<GpsFileItem> shown = show_own_sends_whole(items, files);
    // Six items go in, and two tracks fold into their routes, which leaves four rows.
    ASSERT_EQ(shown.size(), 4u);
    for (std::size_t r : {0u, 1u}) {
        SCOPED_TRACE(r);
        EXPECT_EQ(shown[r].kind, GpsItemKind::Route);
        // The index picks each route's own track: r = 0 gives files[1], r = 1 gives files[3]. The
        // folded track's entry has to stay known as a companion, since it no longer has a row of
        // its own.
        EXPECT_EQ(shown[r].companions, std::vector<device::GpsFileEntry>{files[1 + 2 * r].entry});
        // The row takes over the line and length of the track, 150 km in place of 10. Comparing
        // with items[1] serves both routes, because track_item gives the same line each time.
        EXPECT_EQ(shown[r].line, items[1].line);
        EXPECT_DOUBLE_EQ(shown[r].length_km, 150);
    }
    // A track without its route's send, and one written by another program, stay rows.
    EXPECT_EQ(shown[2].file, files[4].entry);
    EXPECT_EQ(shown[3].file, files[5].entry);
}

}  // namespace
}  // namespace tarnwick::app
