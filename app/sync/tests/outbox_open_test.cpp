/*
 * Checks what opening files from disk does to the outbox: GPX files become routes and stop sets in
 * the model, maps come back to the caller as work, and refusals end in a notice and the log. Small
 * text builders make the GPX bodies, and the fixture writes them beneath a temporary folder and
 * opens them by path. The model keeps its state between the calls of one test, so their order
 * matters. The last two tests add the planner routes of a GPS, once known before the file is
 * opened and once read after it.
 */
#include "app/outbox/outbox_open.hpp"

#include <system_error>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/outbox/outbox_warnings.hpp"
#include "app/sync/merge.hpp"
#include "app/sync/tests/gpx_texts.hpp"
#include "app/test_support/outbox_fixtures.hpp"
#include "core/img_check.hpp"
#include "device/folder.hpp"
#include "device/gps_layout.hpp"
#include "device/gps_read.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using device::testing::write_file;

// A file another program wrote.
std::string others_gpx(std::string_view body) {
    return testing::gpx(body, "Someone");
}

// Two points 0.1° of latitude apart, 45 and 45.1 by default. The name goes in unescaped, so it
// must hold no XML markup.
std::string rte(std::string_view name, double lat = 45) {
    return fmt::format(R"(<rte><name>{}</name><rtept lat="{}" lon="6"/><rtept lat="{}" )"
                       R"(lon="6.1"/></rte>)",
                       name, lat, lat + 0.1);
}

// Points 1 km apart going north, a minute apart.
std::string trk(std::string_view name, int points, double lat = 45) {
    // One degree of latitude is about 111.2 km, so point i lies i km north of the start. The index
    // is also the minute of the time, which limits a track to 60 points.
    std::string text = fmt::format("<trk><name>{}</name><trkseg>", name);
    for (int i = 0; i < points; ++i) {
        text += fmt::format(R"(<trkpt lat="{}" lon="6"><time>2025-06-01T10:{:02}:00Z</time>)"
                            R"(</trkpt>)",
                            lat + i / 111.2, i);
    }
    return text + "</trkseg></trk>";
}

std::string wpt(std::string_view name) {
    return fmt::format(R"(<wpt lat="45" lon="6"><name>{}</name></wpt>)", name);
}

class OpenFiles : public ::testing::Test, public testing::OutboxModel {
  protected:
    // The relative path may name folders, so two files can share a stem, as trip.gpx and
    // elsewhere/trip.gpx do.
    fs::path file(std::string_view relative, std::string_view content) {
        const fs::path path = temp / "drop" / relative;
        write_file(path, content);
        return path;
    }
    // Returns only the maps set aside; what the other files gave, or why they were refused, is
    // found in the model.
    std::vector<MapWork> open(std::vector<fs::path> paths) {
        return open_files_into_outbox(model, paths);
    }
    std::vector<std::string> route_names() const {
        std::vector<std::string> names;
        for (const OutboxRoute& route : model.outbox_routes)
            names.push_back(route.name);
        return names;
    }
};

TEST_F(OpenFiles, RoutesAreTickedTracksOnlyWithoutRoutesAndWaypointsBecomeAStopSet) {
    const fs::path trip =
        file("trip.gpx", others_gpx(wpt("Inn") + wpt("Pass") + rte("R1") + rte("R2") +
                                    trk("T1", 10) + trk("T2", 12) + trk("T3", 14)));
    const fs::path tour = file("tour.gpx", others_gpx(trk("Only", 8)));
    EXPECT_TRUE(open({trip, tour}).empty());

    EXPECT_EQ(route_names(), (std::vector<std::string>{"R1", "R2", "T1", "T2", "T3", "Only"}));
    std::vector<bool> ticks;
    for (const OutboxRoute& route : model.outbox_routes)
        ticks.push_back(route.ticked);
    // Ticks are decided file by file: trip.gpx has routes, so its tracks stay unticked, while
    // tour.gpx has none and its only track is ticked.
    EXPECT_EQ(ticks, (std::vector<bool>{true, true, false, false, false, true}));
    EXPECT_EQ(model.outbox_routes[0].origin, "trip");
    EXPECT_EQ(model.outbox_routes[0].id, 2u);

    ASSERT_EQ(model.outbox_stop_sets.size(), 1u);
    EXPECT_EQ(model.outbox_stop_sets[0].name, "trip");
    EXPECT_EQ(model.outbox_stop_sets[0].stops.size(), 2u);
    // The five routes of trip.gpx take ids 2 to 6, so 7 for its stop set means that routes and
    // stop sets are numbered together, and that a file is numbered to its end before the next one
    // starts.
    EXPECT_EQ(model.outbox_stop_sets[0].id, 7u);

    // Figures only for the routes made from tracks, matched by name and point count.
    EXPECT_FALSE(model.outbox_route_sources.contains(2));
    ASSERT_TRUE(model.outbox_route_sources.contains(5));
    EXPECT_EQ(model.outbox_route_sources.at(5).name, "T2");
    EXPECT_EQ(model.outbox_route_sources.at(5).point_count, 12u);
    // 12 points a minute apart make 11 gaps, and 11 * 60 = 660 seconds.
    EXPECT_EQ(model.outbox_route_sources.at(5).duration_seconds, 660);

    EXPECT_TRUE(model.strays->stored_line("T1"));
    EXPECT_FALSE(model.strays->stored_line("R1"));
    // Of the six new routes just the first is selected.
    EXPECT_EQ(model.selection, std::set<ItemKey>{ItemKey::outbox_route(2)});
    EXPECT_EQ(model.tab, Tab::ToSend);
    EXPECT_FALSE(model.notice);
    EXPECT_NE(log.text().find("opened 2 files: 6 routes and 1 stop sets to send"),
              std::string::npos);
}

TEST_F(OpenFiles, AFileOfTheSameStemReplacesWhatTheFirstGaveAndNothingElse) {
    open({file("trip.gpx", others_gpx(wpt("Inn") + trk("Old", 5))),
          file("other.gpx", others_gpx(rte("Keep")))});
    // The stem decides, not the folder: this file clears both the route Old and the stop set of
    // the first trip.gpx, though it has no waypoints to put in the set's place. New comes after
    // Keep because it is added at the end.
    open({file("elsewhere/trip.gpx", others_gpx(trk("New", 5)))});
    EXPECT_EQ(route_names(), (std::vector<std::string>{"Keep", "New"}));
    EXPECT_TRUE(model.outbox_stop_sets.empty());
}

TEST_F(OpenFiles, ARefusedFileKeepsWhatItsStemGaveBeforeAndTheLastRefusalIsShown) {
    open({file("trip.gpx", others_gpx(trk("Old", 5)))});
    struct Case {
        std::string name;
        std::string content;
        std::string notice;
    };
    // The texts are compared as beginnings, since the XML case goes on with the parser's own
    // message. A track of one point makes no route, so dot.gpx gets the same notice as a file with
    // nothing in it.
    const Case cases[] = {
        {"trip.gpx", R"(<?xml version="1.0"?><kml/>)",
         "Could not read \u2068trip.gpx\u2069. This file is not a GPX file."},
        {"empty.gpx", others_gpx(""),
         "\u2068empty.gpx\u2069 has no tracks, routes or stops in it."},
        {"dot.gpx", others_gpx(trk("Dot", 1)),
         "\u2068dot.gpx\u2069 has no tracks, routes or stops in it."},
        {"broken.gpx", "<gpx",
         "Could not read \u2068broken.gpx\u2069. The file could not be read as XML: "},
    };
    // The rows share one model, so each also shows that its notice takes the place of the one
    // before. The first row has the stem of the file that gave Old, which must survive the
    // refusal.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        open({file("bad/" + row.name, row.content)});
        ASSERT_TRUE(model.notice);
        EXPECT_TRUE(model.notice->is_error);
        EXPECT_TRUE(model.notice->text.starts_with(row.notice)) << model.notice->text;
        EXPECT_EQ(route_names(), std::vector<std::string>{"Old"});
    }
    EXPECT_NE(log.text().find("ERROR routes: no route could be made of the track Dot (1 points)"),
              std::string::npos);

    // The loop has already had an empty.gpx refused, so the log checks below need a fresh start to
    // speak for this call alone.
    log.mark();
    open({file("good.gpx", others_gpx(rte("Fine"))), temp / "missing.gpx",
          file("empty.gpx", others_gpx(""))});
    // The first refused file is explained in full and the next one only named; the log lines
    // checked below give the reason for both.
    EXPECT_EQ(model.notice->text,
              "Could not read \u2068missing.gpx\u2069. " +
                  std::make_error_code(std::errc::no_such_file_or_directory).message() +
                  ". \u2068empty.gpx\u2069 could not be opened either.");
    EXPECT_NE(log.text().find("ERROR Could not read \u2068missing.gpx\u2069. " +
                              std::make_error_code(std::errc::no_such_file_or_directory).message()),
              std::string::npos);
    EXPECT_NE(log.text().find("ERROR \u2068empty.gpx\u2069 has no tracks, routes or stops in it."),
              std::string::npos);
    // The 3 counts the files passed in, refused ones included. The 2 counts what the outbox now
    // holds, Old from the first call and Fine from this one, not what these files gave.
    EXPECT_NE(log.text().find("opened 3 files: 2 routes and 0 stop sets to send"),
              std::string::npos);
}

// A file name as the notice sets it in a sentence.
std::string in_sentence(std::string_view name) {
    // U+2068 and U+2069 are Unicode's first strong isolate and its closing mark. They keep the
    // writing direction of the name from reordering the words around it.
    return fmt::format("\u2068{}\u2069", name);
}

TEST_F(OpenFiles, SeveralRefusedFilesAreAllNamedOrCounted) {
    std::vector<fs::path> bad;
    for (const char* name : {"a.gpx", "b.gpx", "c.gpx", "d.gpx", "e.gpx", "f.gpx"})
        bad.push_back(file(name, others_gpx("")));
    const std::string first = in_sentence("a.gpx") + " has no tracks, routes or stops in it.";
    const std::string b = in_sentence("b.gpx");
    const std::string c = in_sentence("c.gpx");
    const std::string d = in_sentence("d.gpx");
    struct Case {
        std::size_t files;
        std::string notice;
    };
    // After the first file up to three more are named and the rest counted: with 6 files a is
    // explained, b, c and d are named, and 2 are left over. One left over takes the singular, "1
    // more file".
    const Case cases[] = {
        {1, first},
        {3, first + " " + b + " and " + c + " could not be opened either."},
        {4, first + " " + b + ", " + c + " and " + d + " could not be opened either."},
        {5, first + " " + b + ", " + c + ", " + d + " and 1 more file could not be opened either."},
        {6,
         first + " " + b + ", " + c + ", " + d + " and 2 more files could not be opened either."},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.files);
        // Opens the first row.files entries of the list, so a row may ask for 6 at most. The cast
        // is there because iterator offsets are signed.
        open({bad.begin(), bad.begin() + static_cast<std::ptrdiff_t>(row.files)});
        ASSERT_TRUE(model.notice);
        EXPECT_TRUE(model.notice->is_error);
        EXPECT_EQ(model.notice->text, row.notice);
    }
    // A map file the GPS cannot use counts among them.
    open({file("key.unl", "x"), bad[0]});
    // The map file was passed first, so its own problem text leads and the GPX file is the one
    // merely named.
    EXPECT_EQ(model.notice->text,
              core::display_map_file_problem(core::MapFileProblem::Locked{"key.unl"}) + " " +
                  in_sentence("a.gpx") + " could not be opened either.");
}

TEST_F(OpenFiles, ARightToLeftFileNameTurnsNoMoreThanItself) {
    // U+202E forces the text after it to run right to left. The escape takes exactly four hex
    // digits, so the a of abc is not swallowed by it.
    const std::string name = "Camp\u202Eabc.gpx";
    open({file(name, others_gpx(""))});
    ASSERT_TRUE(model.notice);
    EXPECT_EQ(model.notice->text,
              "\u2068Camp\u202Eabc.gpx\u2069 has no tracks, routes or stops in it.");
    // What the file gave keeps its name: only the sentence has the marks.
    open({file(name, others_gpx(wpt("Inn")))});
    ASSERT_EQ(model.outbox_stop_sets.size(), 1u);
    EXPECT_EQ(model.outbox_stop_sets[0].name, "Camp\u202Eabc");
}

TEST_F(OpenFiles, AFileOfWaypointsOnlyLeavesTabAndSelectionAlone) {
    // Opening a route would move to the ToSend tab and select that route, so both are set to
    // something else here to show a change.
    model.tab = Tab::History;
    model.selection = {ItemKey::of_text(ItemList::HistoryTracks, "h1")};
    open({file("stops.gpx", others_gpx(wpt("Inn")))});
    EXPECT_TRUE(model.outbox_routes.empty());
    ASSERT_EQ(model.outbox_stop_sets.size(), 1u);
    EXPECT_EQ(model.outbox_stop_sets[0].name, "stops");
    EXPECT_FALSE(model.notice);
    EXPECT_EQ(model.tab, Tab::History);
    EXPECT_EQ(model.selection.size(), 1u);
}

TEST_F(OpenFiles, MapsAreSetAsideAndFilesTheGpsCannotUseAsMapsAreRefused) {
    fs::create_directories(temp / "drop" / "Alps.gmapi");
    fs::create_directories(temp / "drop" / "Plain");
    // Map.IMG and maps.zip are never written to disk, so they are set aside by name alone, and the
    // case of the extension does not matter.
    const std::vector<fs::path> maps = {temp / "drop" / "Map.IMG", temp / "drop" / "maps.zip",
                                        temp / "drop" / "Alps.gmapi"};
    EXPECT_EQ(open(maps),
              (std::vector<MapWork>{{maps[0], false}, {maps[1], false}, {maps[2], true}}));
    EXPECT_FALSE(model.notice);

    struct Case {
        std::string name;
        std::string notice;
    };
    // All rows have the same content, so the name makes the difference. gmapprom.img is refused
    // although other .img files are set aside, so a check of the extension alone would not do.
    const Case cases[] = {
        {"gmapprom.img",
         core::display_map_file_problem(core::MapFileProblem::Locked{"gmapprom.img"})},
        {"key.unl", core::display_map_file_problem(core::MapFileProblem::Locked{"key.unl"})},
        {"map.gma", core::display_map_file_problem(core::MapFileProblem::Locked{"map.gma"})},
        {"sheets.jnx",
         core::display_map_file_problem(core::MapFileProblem::PictureMap{"sheets.jnx"})},
        {"photo.kmz",
         core::display_map_file_problem(core::MapFileProblem::PictureMap{"photo.kmz"})},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(open({file(row.name, "x")}).empty());
        ASSERT_TRUE(model.notice);
        EXPECT_EQ(model.notice->text, row.notice);
    }
    // A folder that is no bundle is read as a file and refused.
    EXPECT_TRUE(open({temp / "drop" / "Plain"}).empty());
    EXPECT_TRUE(model.notice->text.starts_with("Could not read \u2068Plain\u2069. "));
}

TEST_F(OpenFiles, ANewRouteTakesAFreshVersionAndThePlannerRoutesAreCheckedAgainstItsLine) {
    // The GPS calculated Ride 0.1° east of the line the file gives; Tour has no stored line.
    RoutePlannerRoute ride = testing::planner_route("Ride");
    // The opened track runs north along longitude 6, from 45 to about 45.045. This route covers
    // the same latitudes at 6.1, nearly 8 km away, so the check is bound to find points off the
    // line.
    ride.route.points[0].lat = 45;
    ride.route.points[0].lon = 6.1;
    ride.route.points[0].routed_line = {{45.02, 6.1}, {45.04, 6.1}};
    ride.route.points[1].lat = 45.045;
    ride.route.points[1].lon = 6.1;
    // Made-up old values: those of Ride must be replaced by the new check, and those of Tour must
    // stay.
    ride.stray_points = {{1, 1}};
    RoutePlannerRoute tour = testing::planner_route("Tour");
    tour.stray_points = {{2, 2}};
    model.route_planner_routes = {ride, tour};

    open({file("ride.gpx", others_gpx(trk("Ride", 6)))});
    // The planner already holds a Ride, so the new route gets another name and remembers in
    // replaces which one it follows.
    EXPECT_EQ(route_names(), std::vector<std::string>{"Ride v2"});
    EXPECT_EQ(model.outbox_routes[0].replaces, "Ride");

    const RoutePlannerRoute& checked = model.route_planner_routes[0];
    EXPECT_EQ(checked.stored_line.size(), 6u);
    ASSERT_TRUE(checked.check);
    ASSERT_FALSE(checked.check->off_line.empty());
    EXPECT_EQ(checked.stray_points, checked.check->off_line);
    // Compares the whole route, so a change to any compared field of Tour would show, not just one
    // to its stray points.
    EXPECT_EQ(model.route_planner_routes[1], tour);
}

TEST_F(OpenFiles, AReadOfAGpsWhoseRoutePlannerHoldsTheTripVersionsTheOpenedRoute) {
    const fs::path gps = temp / "GPS";
    write_file(gps / "GarminDevice.xml",
               device::testing::garmin_device_xml("Garmin DriveSmart 66", "006-B3627-00", "470",
                                                  "3345678901"));
    // The planner's trip has the same name as the track opened next, which is what makes the two
    // clash after the merge.
    write_file(gps / "GPX/Current.gpx",
               others_gpx("<metadata><time>2025-06-01T10:00:00Z</time></metadata>" + rte("Ride")));
    open({file("ride.gpx", others_gpx(trk("Ride", 6)))});
    ASSERT_EQ(route_names(), std::vector<std::string>{"Ride"});
    // Nothing has been read from the GPS yet, so no clash is known and the route keeps its plain
    // name.
    EXPECT_TRUE(list_trips_to_delete_first(model).empty());

    device::FolderConnector connector({{"Internal Storage", gps}}, false);
    auto device = connector.open_gps();
    // Each result is checked before it is dereferenced; a failed ASSERT leaves the test at once.
    ASSERT_TRUE(device);
    auto opened = device::analyse_gps_storages(std::move(*device), temp / "Backups");
    ASSERT_TRUE(opened);
    auto contents = device::read_gps_contents(*opened, std::nullopt);
    ASSERT_TRUE(contents);
    // The merge has to go back over routes already in the outbox: Ride was named before the
    // planner's trip was known.
    merge_gps_read(model, std::move(*contents));

    EXPECT_EQ(route_names(), std::vector<std::string>{"Ride v2"});
    EXPECT_EQ(model.outbox_routes[0].replaces, "Ride");
    EXPECT_EQ(list_trips_to_delete_first(model), std::vector<std::string>{"Ride"});
    ASSERT_EQ(model.route_planner_routes.size(), 1u);
    // The line comes from the track opened earlier, with its 6 points; the GPS file itself holds a
    // route of only two.
    EXPECT_EQ(model.route_planner_routes[0].stored_line.size(), 6u);
}

}  // namespace
}  // namespace tarnwick::app
