/*
 * Runs whole merges against a GPS laid out as files in a temporary folder. Each test edits those
 * files or the model, calls read() and hands the contents to merge_gps_read, then looks at the
 * model and often at settings.json, read afresh to show what was really saved. Several tests merge
 * more than once on the same model, because much of the result depends on what the previous read
 * left: the kept stamp, the lists of file names, the maps noted at import and the storages seen.
 * The order of the merges inside a test therefore matters.
 */
#include "app/sync/merge.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/sync/gps_files.hpp"
#include "app/sync/gps_sync.hpp"
#include "app/sync/tests/gpx_texts.hpp"
#include "app/test_support/log_capture.hpp"
#include "core/map_sources.hpp"
#include "device/folder.hpp"
#include "device/gps_layout.hpp"
#include "device/gps_read.hpp"
#include "device/tests/gps_fixtures.hpp"

namespace tarnwick::app {
namespace {

using testing::gpx;
using testing::route;

namespace fs = std::filesystem;
using device::testing::write_file;

// One saved place, one route in the Route Planner and one trip log, with a stamp the caller moves
// on to stand for a restart.
std::string current_gpx(std::string_view stamp) {
    return gpx(fmt::format(
        R"(<metadata><time>{}</time></metadata><wpt lat="45" lon="6"><name>Home</name></wpt>{})"
        R"(<trk><name>Log</name><trkseg><trkpt lat="45" lon="6"/></trkseg></trk>)",
        stamp, route("Alps")));
}

// A car GPS in a folder, read through the device layer as the reading thread does.
class Merge : public ::testing::Test {
  protected:
    // Alps is both a file and a route in the Route Planner, so it counts as imported; Lakes is a
    // file only, so it is still waiting. The files must be there before a test calls read().
    Merge() {
        write_file(gps / "GarminDevice.xml",
                   device::testing::garmin_device_xml("Garmin DriveSmart 66", "006-B3627-00", "470",
                                                      "3345678901"));
        write_file(gps / "GPX/Current.gpx", current_gpx("2025-06-01T10:00:00Z"));
        write_file(gps / "GPX/Alps.gpx", gpx(route("Alps")));
        write_file(gps / "GPX/Lakes.gpx", gpx(route("Lakes")));
        model = build_app_model(read_settings_file(temp / "settings.json"), temp / "Roaming");
    }

    // Opens the folder anew each time, so files changed since the last call are seen. With
    // as_drive the same folder is taken for a plain drive, which a test uses to get a GPS that
    // just lists its files. A step that fails is reported by its EXPECT, but the code goes on to
    // use the result.
    device::GpsContents read(bool as_drive = false) {
        device::FolderConnector connector({{"Internal Storage", gps}}, as_drive);
        auto device = connector.open_gps();
        EXPECT_TRUE(device.has_value());
        auto opened = device::analyse_gps_storages(std::move(*device), temp / "Backups");
        EXPECT_TRUE(opened.has_value());
        auto contents = device::read_gps_contents(*opened, std::nullopt);
        EXPECT_TRUE(contents.has_value());
        return std::move(*contents);
    }

    // File name and state as a number: 0 is on the GPS, 1 waiting, 2 skipped, 3 leftover.
    std::vector<std::string> states() const {
        std::vector<std::string> out;
        for (const GpsFileItem& item : model.gps_files) {
            out.push_back(fmt::format("{} {}", item.file.name, static_cast<int>(item.state)));
        }
        return out;
    }

    // Must stay ahead of gps, whose initialiser uses it: members are built in the order they are
    // declared.
    device::testing::TempFolder temp;
    fs::path gps = temp / "GPS";
    AppModel model;
};

TEST_F(Merge, CarGpsFollowsImportsAcrossARestart) {
    merge_gps_read(model, read());
    EXPECT_EQ(model.link,
              GpsLink(link::Connected{"Folder GPS", device::FolderConnector::default_start_bytes}));
    EXPECT_EQ(model.unit_id, "3345678901");
    EXPECT_EQ(model.device_class, DeviceClass::FollowsImports);
    EXPECT_EQ(states(), (std::vector<std::string>{"Alps.gpx 3", "Lakes.gpx 1"}));
    ASSERT_EQ(model.trip_logs.size(), 1u);
    EXPECT_EQ(model.trip_logs[0].key, "log-0-Log");
    ASSERT_EQ(model.gps_places.size(), 1u);
    // Two, not three: Current.gpx is merged into places, logs and planner routes and is not kept
    // among the files.
    EXPECT_EQ(model.gps_files_read.size(), 2u);

    // Read back from disk, so this shows the merge saved the settings itself. The next merge
    // depends on the stamp and the lists kept here.
    const SettingsStore saved = read_settings_file(temp / "settings.json");
    EXPECT_EQ(read_setting_text(saved, "currentStamp"), "2025-06-01T10:00:00Z");
    EXPECT_EQ(read_setting_name_set(saved, "waitingFiles"), (std::set<std::string>{"Lakes.gpx"}));
    EXPECT_EQ(read_setting_name_set(saved, "importedFiles"), (std::set<std::string>{"Alps.gpx"}));
    EXPECT_TRUE(model.deleted_trips.empty());

    // The GPS restarted without importing Lakes: it was skipped. Alps' trip was deleted.
    write_file(gps / "GPX/Current.gpx",
               gpx("<metadata><time>2025-06-02T10:00:00Z</time></metadata>"));
    // Ticks are kept by key. The key of a file still on the GPS must survive the merge, and one
    // that matches no file must go.
    model.ticked_files = {"gone", model.gps_files[1].key};
    const core::GpxTrack planned{"Alps", {{{}, 45, 6, {}}, {{}, 45.1, 6.1, {}}}};
    // The stored line is what lets the deleted trip be offered again at the end of this test.
    model.strays->store_line("Alps", planned);
    // About 22 m from the last point of Lakes at 45.1, near enough for that point to be shown as
    // an extra pin once the file is skipped.
    const core::Position stray[] = {{45.1002, 6.1}};
    model.strays->ban_points("Lakes", stray);
    merge_gps_read(model, read());
    // Alps keeps the state leftover although the planner is now empty, because the first merge had
    // put it on the imported list. Only trip_deleted tells the two situations apart.
    EXPECT_EQ(states(), (std::vector<std::string>{"Alps.gpx 3", "Lakes.gpx 2"}));
    EXPECT_TRUE(model.gps_files[0].trip_deleted);
    EXPECT_EQ(model.gps_files[1].extra_pins, (std::vector<core::Position>{{45.1, 6.1}}));
    EXPECT_EQ(model.ticked_files, std::set<std::string>{model.gps_files[1].key});
    EXPECT_TRUE(model.trip_logs.empty());
    const SettingsStore after = read_settings_file(temp / "settings.json");
    EXPECT_EQ(read_setting_name_set(after, "skippedFiles"), (std::set<std::string>{"Lakes.gpx"}));
    // Alps' trip is gone from the Route Planner; its line can send it again.
    EXPECT_EQ(read_setting_name_set(after, "plannerBasesSeen"), (std::set<std::string>{"Alps"}));
    EXPECT_EQ(model.deleted_trips, std::vector<std::string>{"Alps"});
}

TEST_F(Merge, DriveOnlyListsItsFilesAndKeepsNoFileSettings) {
    merge_gps_read(model, read(true));
    EXPECT_EQ(model.device_class, DeviceClass::ListsFiles);
    EXPECT_TRUE(model.is_drive);
    EXPECT_EQ(states(), (std::vector<std::string>{"Alps.gpx 0", "Lakes.gpx 0"}));
    const SettingsStore saved = read_settings_file(temp / "settings.json");
    // A GPS that only lists files has no imports to follow, so none of the settings that serve
    // this may be written, not even the stamp.
    for (const char* key :
         {"currentStamp", "waitingFiles", "skippedFiles", "importedFiles", "plannerBasesSeen"}) {
        EXPECT_FALSE(saved.values.contains(std::string_view(key))) << key;
    }
}

TEST_F(Merge, NamesAreShownWithoutTheMaker) {
    EXPECT_EQ(shown_gps_name("Garmin DriveSmart 66"), "DriveSmart 66");
    EXPECT_EQ(shown_gps_name("Garmin Garmin Drive"), "Drive");
    // What is taken out is the word with its trailing space, so a name made of the bare word stays
    // as it is and is never left empty.
    EXPECT_EQ(shown_gps_name("Garmin"), "Garmin");
}

// Builds the form the map tables have in the settings: an object from a key to a list of map
// names. An empty list is an entry too, and means that no map is concerned.
core::JsonValue maps_of(
    std::initializer_list<std::pair<std::string, std::vector<std::string>>> table) {
    core::JsonValue object = core::JsonValue::object();
    for (const auto& [key, maps] : table) {
        core::JsonValue::Array names(maps.begin(), maps.end());
        object.set(key, core::JsonValue(std::move(names)));
    }
    return object;
}

TEST_F(Merge, OlderMapKeysAreTakenOverOnlyForTheGpsThatHoldsTheirRoutes) {
    struct Case {
        const char* name;
        std::string planner;
        // The older tables are keyed by route name alone, so they do not say which GPS they were
        // about. The newer one is keyed by unit id and route, as in 3345678901|Alps.
        core::JsonValue needed_by_route;
        core::JsonValue missing_at_import;
        std::string_view line;
        core::JsonValue by_gps_after;
    };
    // In the first case the planner holds both routes of the older table, so its two entries move
    // under this unit's id; one is said to lack a map, as the list of Lakes is empty. In the
    // second, Dolomites is not in the planner, so the older table is dropped, and Alps gets a new
    // empty entry because no maps were noted for it.
    const Case cases[] = {
        {"held by this GPS", route("Alps") + route("Lakes"), maps_of({{"Alps", {"a.img"}}}),
         maps_of({{"Alps", {"Topo.img"}}, {"Lakes", {}}}),
         "maps missing at import: took over 2 entries kept before 0.2.19 for this GPS (its Route "
         "Planner holds those routes); 1 calculated without a map they were sent with",
         maps_of(
             {{"3345678901|Alps", {"Topo.img"}}, {"3345678901|Lakes", {}}, {"9|Old", {"x.img"}}})},
        {"another GPS's", route("Alps"), maps_of({}), maps_of({{"Dolomites", {"Topo.img"}}}),
         "maps missing at import: dropped 1 entry kept before 0.2.19, as this GPS's Route "
         "Planner does not hold all those routes, so they were about another GPS",
         maps_of({{"3345678901|Alps", {}}, {"9|Old", {"x.img"}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(gps / "GPX/Current.gpx",
                   gpx(fmt::format("<metadata><time>t</time></metadata>{}", c.planner)));
        model.settings.values["mapsNeededByRoute"] = c.needed_by_route;
        model.settings.values["mapsMissingAtImport"] = c.missing_at_import;
        // Set again for each case, since the model is shared between them. The entry of unit 9
        // must survive, as this read says nothing about that GPS; the one for Gone must go, as
        // this GPS's planner no longer holds that route.
        model.settings.values["mapsMissingAtImportByGPS"] =
            maps_of({{"9|Old", {"x.img"}}, {"3345678901|Gone", {"y.img"}}});
        testing::LogSinceMark log;
        merge_gps_read(model, read());

        const SettingsStore saved = read_settings_file(temp / "settings.json");
        // Both older keys go whether their entries were taken over or dropped, so the change
        // happens once.
        EXPECT_FALSE(saved.values.contains(std::string_view("mapsNeededByRoute")));
        EXPECT_FALSE(saved.values.contains(std::string_view("mapsMissingAtImport")));
        EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
        // The line about dropped maps must appear exactly when the older table had entries, so the
        // empty one of the second case is removed without a word.
        EXPECT_EQ(log.text().find("maps the routes need: dropped the maps 1 route went with,") !=
                      std::string::npos,
                  !c.needed_by_route.as_object()->empty());
        EXPECT_EQ(saved.values.at("mapsMissingAtImportByGPS"), c.by_gps_after);
    }
}

TEST_F(Merge, MapsMissingAtImportAreFixedAtTheFirstReadThatSeesTheRoute) {
    write_file(gps / "Map/GMAPSUPP.IMG", "map");
    // The file on the GPS is GMAPSUPP.IMG, so the names are compared without regard to case and
    // Topo.img alone is missing. The entry of unit 1 has the same route name but another GPS, and
    // plays no part.
    model.settings.values["mapsNeededByGPS"] =
        maps_of({{"3345678901|Alps", {"Topo.img", "gmapsupp.img"}}, {"1|Alps", {"z.img"}}});
    merge_gps_read(model, read());
    // Reads the settings at each call, so every check below sees the state after the latest merge.
    const auto by_gps = [&] {
        return read_setting_object(model.settings, "mapsMissingAtImportByGPS");
    };
    using Table = std::map<std::string, std::vector<std::string>>;
    EXPECT_EQ(by_gps(), (Table{{"3345678901|Alps", {"Topo.img"}}}));
    ASSERT_EQ(model.route_planner_routes.size(), 1u);
    EXPECT_EQ(model.route_planner_routes[0].missing_maps, std::vector<std::string>{"Topo.img"});
    ASSERT_EQ(model.gps_maps.size(), 1u);
    EXPECT_EQ(model.gps_maps[0].name, "GMAPSUPP.IMG");

    // Copying the map later does not change what the route was calculated without.
    write_file(gps / "Map/Topo.img", "map");
    merge_gps_read(model, read());
    EXPECT_EQ(by_gps(), (Table{{"3345678901|Alps", {"Topo.img"}}}));

    // A route gone from the Route Planner is forgotten.
    write_file(gps / "GPX/Current.gpx", gpx("<metadata><time>t2</time></metadata>"));
    merge_gps_read(model, read());
    EXPECT_EQ(by_gps(), Table{});
}

// A route the GPS calculated: each point with the road it took to the next.
std::string routed(std::string_view name, std::initializer_list<core::Position> points,
                   std::initializer_list<core::Position> road = {}) {
    // The road points hang on the first route point, so they give the road from there to the
    // second one; later points get an empty extension.
    std::string body;
    bool first = true;
    for (const core::Position& at : points) {
        std::string roads;
        if (first) {
            for (const core::Position& via : road)
                roads += fmt::format(R"(<gpxx:rpt lat="{}" lon="{}"/>)", via.lat, via.lon);
        }
        body += fmt::format(R"(<rtept lat="{}" lon="{}"><extensions><gpxx:RoutePointExtension>)"
                            R"({}</gpxx:RoutePointExtension></extensions></rtept>)",
                            at.lat, at.lon, roads);
        first = false;
    }
    return fmt::format("<rte><name>{}</name>{}</rte>", name, body);
}

core::GpxTrack line_of(std::string_view name, std::initializer_list<core::Position> points) {
    core::GpxTrack track{std::string(name), {}};
    for (const core::Position& at : points)
        track.points.push_back({{}, at.lat, at.lon, {}});
    return track;
}

// Unlike gpx(), this declares the gpxx prefix, which the road points made by routed() need for the
// document to be valid XML.
std::string planner_gpx(std::string_view stamp, std::string_view routes) {
    return fmt::format(R"(<?xml version="1.0"?><gpx version="1.1" creator="DriveSmart" )"
                       R"(xmlns="http://www.topografix.com/GPX/1/1" xmlns:gpxx="urn:g">)"
                       R"(<metadata><time>{}</time></metadata>{}</gpx>)",
                       stamp, routes);
}

// The reference points into the model's list, so look the route up again after a merge instead of
// keeping it. For an unknown name the test is marked failed and the first route is returned, which
// needs a list that is not empty.
const RoutePlannerRoute& planner_route(const AppModel& model, std::string_view name) {
    for (const RoutePlannerRoute& route : model.route_planner_routes) {
        if (route.route.name == name) return route;
    }
    ADD_FAILURE() << "no route " << name;
    return model.route_planner_routes.front();
}

TEST_F(Merge, RoutePlannerRoutesAreCheckedAgainstTheirStoredLines) {
    // Alps was corrected twice and now follows its line; Lakes, corrected twice as well, is
    // calculated through a valley 5 km off its line; Ridge has no stored line.
    write_file(gps / "GPX/Current.gpx",
               planner_gpx("2025-06-01T10:00:00Z",
                           routed("Route 10", {{44, 5}, {44, 5.1}}, {{44, 5.05}}) +
                               routed("Alps v3", {{45, 6}, {45, 6.2}}, {{45, 6.1}}) +
                               routed("Alps", {{45, 6}, {45, 6.2}}, {{45, 6.1}}) +
                               routed("Lakes", {{46, 7}, {46, 7.2}}, {{46.05, 7.1}}) +
                               routed("Route 9", {{44, 5}, {44, 5.1}}, {{44, 5.05}}) +
                               routed("Alps v2", {{45, 6}, {45, 6.2}}, {{45, 6.1}})));
    // Lines are stored under the base name, so the single line of Alps also serves Alps v3.
    model.strays->store_line("Alps", line_of("Alps", {{45, 6}, {45, 6.1}, {45, 6.2}}));
    model.strays->store_line("Lakes", line_of("Lakes", {{46, 7}, {46, 7.1}, {46, 7.2}}));
    // Lakes has no version in its name, so its two corrections have to come from this count. For
    // Alps nothing is counted, and its two come from the versions.
    model.strays->count_route_fix("Lakes", 2);
    merge_gps_read(model, read());

    std::vector<std::string> keys;
    for (const RoutePlannerRoute& route : model.route_planner_routes)
        keys.push_back(route.key);
    // The number in a key is the route's place in the file, while the list is sorted by name with
    // numbers compared as numbers: Route 9 comes before Route 10, and Alps before its v2 and v3.
    EXPECT_EQ(keys, (std::vector<std::string>{"planner-2-Alps", "planner-5-Alps v2",
                                              "planner-1-Alps v3", "planner-3-Lakes",
                                              "planner-4-Route 9", "planner-0-Route 10"}));
    EXPECT_EQ(planner_route(model, "Alps").replaced_by, "Alps v3");
    // Older versions point straight to the newest one, not to the next in line.
    EXPECT_EQ(planner_route(model, "Alps v2").replaced_by, "Alps v3");
    EXPECT_EQ(planner_route(model, "Alps v3").replaced_by, std::nullopt);

    const RoutePlannerRoute& alps = planner_route(model, "Alps v3");
    EXPECT_EQ(alps.times_corrected, 2);
    ASSERT_TRUE(alps.check);
    EXPECT_EQ(alps.stored_line.size(), 3u);
    // Maps are offered for a route that strays. Alps follows its line, so it gets none although it
    // has one stored.
    EXPECT_TRUE(alps.map_sources.empty());
    EXPECT_TRUE(alps.stray_points.empty());
    EXPECT_NEAR(alps.length_km, core::haversine_km(45, 6, 45, 6.2), 0.01);

    const RoutePlannerRoute& lakes = planner_route(model, "Lakes");
    EXPECT_EQ(lakes.times_corrected, 2);
    ASSERT_TRUE(lakes.check);
    ASSERT_FALSE(lakes.check->off_line.empty());
    EXPECT_EQ(lakes.stray_points, lakes.check->off_line);
    // The merge also stores the strays it found, under the route's name, where later reads can ask
    // for them.
    EXPECT_EQ(model.strays->stray_points("Lakes"), lakes.check->off_line);
    EXPECT_EQ(lakes.map_sources, core::map_sources_along_line(lakes.stored_line));
    EXPECT_FALSE(lakes.map_sources.empty());

    const RoutePlannerRoute& route_9 = planner_route(model, "Route 9");
    // Without a stored line there is nothing to compare with, so there is no check at all rather
    // than one without strays.
    EXPECT_FALSE(route_9.check);
    EXPECT_TRUE(route_9.stored_line.empty());
    EXPECT_EQ(route_9.times_corrected, 0);

    // A banned point hides the stray near it; a map of another maker on the GPS means no maps
    // are offered.
    model.strays->ban_points("Lakes", lakes.check->off_line);
    write_file(gps / "Map/Topo.img", "map");
    merge_gps_read(model, read());
    EXPECT_TRUE(planner_route(model, "Lakes").stray_points.empty());
    EXPECT_TRUE(planner_route(model, "Lakes").map_sources.empty());

    // A chosen Route Planner route stays chosen across reads.
    model.selection = {ItemKey::of_text(ItemList::RoutePlannerRoutes, "planner-3-Lakes")};
    // The selection holds the key, and the file did not change, so place 3 and the name Lakes give
    // the same key again.
    merge_gps_read(model, read());
    EXPECT_EQ(model.selection.size(), 1u);
}

TEST_F(Merge, StoragesAreRememberedOncePerConnection) {
    testing::LogSinceMark log;
    // A list where an object is expected stands for a damaged setting. The merge logs an error,
    // starts the record afresh and shows no notice.
    model.settings.values["storagesByGPS"] = core::JsonValue(core::JsonValue::Array{});
    merge_gps_read(model, read());
    EXPECT_NE(log.text().find("ERROR GPS storages: what was kept about them could not be read ("),
              std::string::npos)
        << log.text();
    const auto kept = [&] {
        return read_settings_file(temp / "settings.json").values.at("storagesByGPS");
    };
    core::JsonValue expected = core::JsonValue::object();
    core::JsonValue storages = core::JsonValue::object();
    // The number counts the connections at which a storage was missing, so one that is present has
    // 0.
    storages.set("Internal Storage", core::JsonValue(0.0));
    expected.set("3345678901", storages);
    EXPECT_EQ(kept(), expected);
    EXPECT_FALSE(model.notice);

    // A card the GPS showed before is missing at the next connection, not at a second read; the
    // counts come back from settings.json as floats.
    storages.set("Card", core::JsonValue(0.0));
    expected.set("3345678901", storages);
    model.settings.values["storagesByGPS"] = expected;
    // Leaves the error provoked above behind the mark, as the last check of this test wants no
    // such line.
    log.mark();
    merge_gps_read(model, read());
    EXPECT_FALSE(model.notice);
    // Ends the connection as far as the merge can tell. Without it the next merge would be one
    // more read of the same connection and would not count the card as missing.
    clear_gps_lists(model);
    merge_gps_read(model, read());
    ASSERT_TRUE(model.notice);
    EXPECT_FALSE(model.notice->is_error);
    EXPECT_NE(model.notice->text.find("Card"), std::string::npos) << model.notice->text;
    // One connection without the card raises its count from 0 to 1, and the result is in the file,
    // not just in the model.
    EXPECT_EQ(*kept().find("3345678901")->find("Card"), core::JsonValue(1.0));
    EXPECT_EQ(log.text().find("could not be read"), std::string::npos) << log.text();
}

TEST_F(Merge, WhatTheMergeSettlesOnTheSendListAndAsksOfTheGraphBand) {
    std::vector<std::string> graph_calls;
    // The seam notes how many files the model holds when it is called. Two shows that the merge
    // had filled the list by then, and the single entry that it calls the seam once.
    model.merge_seams.drop_gps_graph_entries = [&](AppModel& m) {
        graph_calls.push_back(fmt::format("graph {}", m.gps_files.size()));
    };
    const auto outbox_route = [](std::uint64_t id, std::string name) {
        OutboxRoute made;
        made.id = id;
        made.name = name;
        // Only the source is filled in; gps_route stays empty, so a test can tell whether the
        // merge made it.
        made.made_from = FromRoute{core::GpxRoute{name, {{{}, {}, 45, 6}, {{}, {}, 45.1, 6.1}}}};
        made.ticked = true;
        return made;
    };
    model.outbox_routes = {outbox_route(2, "Alps"), outbox_route(3, "Coast")};
    // A storage this GPS does not have, which the merge must not keep as the destination.
    model.destination = "gone";
    merge_gps_read(model, read(true));
    EXPECT_EQ(graph_calls, std::vector<std::string>{"graph 2"});
    // Nothing was chosen for this GPS before: its default storage.
    EXPECT_FALSE(model.destination);
    // A GPS of another kind than none: every route's parts made again.
    EXPECT_EQ(model.outbox_routes[1].gps_route.name, "Coast");
    // Alps is in the Route Planner: the outbox route replaces it under a new version.
    EXPECT_EQ(model.outbox_routes[0].replaces, "Alps");
    EXPECT_EQ(model.outbox_routes[0].name, "Alps v2");
    EXPECT_FALSE(model.outbox_routes[1].replaces);

    // The same kind of GPS again: nothing to rebuild.
    model.outbox_routes[1].gps_route = {};
    merge_gps_read(model, read(true));
    EXPECT_TRUE(model.outbox_routes[1].gps_route.points.empty());

    // A restart with trips still to delete on the GPS's screen.
    model.outbox_routes[1] = outbox_route(3, "Lakes");
    struct Case {
        std::vector<std::string> planned;
        const char* stamp;
        std::optional<std::string> notice;
    };
    // Each stamp is compared with the one the merge before it kept. The first case repeats the
    // stamp of the merge just ahead of the loop, so there is no restart and no notice although
    // Alps is still there. The last one is a restart with an empty planner, so nothing is left to
    // delete.
    const Case cases[] = {
        {{"Alps"}, "2025-06-01T10:00:00Z", std::nullopt},
        {{"Alps"},
         "2025-06-02T10:00:00Z",
         "The GPS restarted, but the trip Alps is still in its Route Planner, so the corrected "
         "version cannot go yet. Restarting is not enough: unplug the GPS and delete it on its "
         "screen, Apps → Route Planner. Deleting a file in this app does not remove a trip."},
        {{"Alps", "Lakes"},
         "2025-06-03T10:00:00Z",
         "The GPS restarted, but the trips Alps, Lakes are still in its Route Planner, so the "
         "corrected versions cannot go yet. Restarting is not enough: unplug the GPS and delete "
         "them on its screen, Apps → Route Planner. Deleting a file in this app does not remove "
         "a trip."},
        {{}, "2025-06-04T10:00:00Z", std::nullopt},
    };
    // Sets the starting point: the merges above saw a drive, which keeps no stamp, so without this
    // one the first restart would have nothing to differ from.
    merge_gps_read(model, read());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stamp);
        std::string routes;
        for (const std::string& name : c.planned)
            routes += route(name);
        // A notice left from the case before would otherwise pass for one of this case.
        model.notice.reset();
        write_file(gps / "GPX/Current.gpx",
                   gpx(fmt::format("<metadata><time>{}</time></metadata>{}", c.stamp, routes)));
        merge_gps_read(model, read());
        EXPECT_EQ(model.notice ? std::optional(model.notice->text) : std::nullopt, c.notice);
        EXPECT_TRUE(!model.notice || model.notice->is_error);
    }
}

}  // namespace
}  // namespace tarnwick::app
