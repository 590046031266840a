/*
 * Tests renaming routes, tracks and courses on the GPS and routes still on the TO SEND list. Most
 * tests lay out files in a folder that plays the GPS, call read_gps to fill the model, start
 * rename_item with a row's key, and call settle before looking at the files, the notice or the
 * log. The order matters, because keys exist only once the files are read and the files are
 * compared once the job has settled. The planning step is also called directly, once on a model
 * built by hand with no GPS folder.
 */
#include "app/gps_jobs/rename_items.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/gps_jobs/backup_jobs.hpp"
#include "app/test_support/gps_job_fixture.hpp"
#include "core/fit.hpp"
#include "core/gpx_read.hpp"
#include "core/tests/gpx_test_support.hpp"
#include "device/gps_read.hpp"
#include "device/gps_send.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using device::testing::DeviceStep;
using device::testing::names_in;
using device::testing::read_file;
using testing::GpsJobTest;
using testing::gpx_text;

// Reads the names through xmllint and gpsbabel instead of the program's own GPX reader, so an
// error shared by writer and reader would still show. Each call therefore also checks that the
// file is well formed. Route names come first, then track names; waypoints are left out.
std::vector<std::string> route_names_in(const fs::path& file) {
    const std::string text = read_file(file);
    EXPECT_EQ(core::gpx_testing::xmllint_complaint(text), "");
    std::vector<std::string> names;
    const core::GpxDocument document = core::gpx_testing::gpsbabel_document(text);
    for (const auto& route : document.routes)
        names.push_back(route.name);
    for (const auto& track : document.tracks)
        names.push_back(track.name);
    return names;
}

// "Coast 1214-101500.gpx" as "Coast {stamp}.gpx".
std::string without_stamp(std::string name) {
    // A stamp such as 1214-101500 has 11 characters with a space before it. In "Coast
    // 1214-101500.gpx" the ending starts at 17, the space is at 5 and the stamp runs from 6 to 16.
    // The test for 12 keeps the unsigned subtraction from wrapping on short names such as "My
    // trip.gpx", where the ending starts at 7. The space alone is tested, not the digits.
    const std::size_t end = name.rfind(".gpx");
    if (end != std::string::npos && end >= 12 && name[end - 12] == ' ') {
        name.replace(end - 11, 11, "{stamp}");
    }
    return name;
}

std::vector<std::string> gpx_folder_names(const fs::path& gps) {
    std::vector<std::string> names;
    for (const std::string& name : names_in(gps / "GPX"))
        names.push_back(without_stamp(name));
    return names;
}

TEST_F(GpsJobTest, RenamesARouteInsideAFileAndTheFileFollowsAsItShould) {
    // The files differ in how their name relates to their contents: several routes in one file, a
    // file named after its route, one with a name of its own, and a stamped route with its stamped
    // track.
    make_gps({{"Three.gpx", gpx_text("BaseCamp", {"One", "Two", "Three"})},
              {"Alps.gpx", gpx_text("BaseCamp", {"Alps"})},
              {"My trip.gpx", gpx_text("BaseCamp", {"Bay"})},
              {"Coast 0612-101500.gpx", gpx_text("Tarnwick", {"Coast"})},
              {"Coast track 0612-101500.gpx", gpx_text("Tarnwick", {}, {"Coast"})}});
    read_gps();
    const struct {
        const char* old_name;
        const char* typed;
    } renames[] = {
        {"Two", "  Second\t"}, {"Alps", "Alpine"}, {"Bay", "Harbour"}, {"Coast", "Shore"}};
    for (const auto& rename : renames) {
        SCOPED_TRACE(rename.old_name);
        // The key is looked up anew on each turn, because the earlier renames have already changed
        // files and rows.
        rename_item(app, "item", item_named(rename.old_name).key, rename.typed);
        settle();
        // The streamed part is evaluated only when the expectation fails, which is when a notice
        // exists, so the dereference is never reached on an empty one.
        EXPECT_FALSE(model().notice) << model().notice->text;
    }
    // A file of several items keeps its name; one named after its route follows the route; any
    // other file of another program keeps its name; a file of this program gets a fresh stamp,
    // and the track sent with the route follows.
    EXPECT_EQ(gpx_folder_names(gps()),
              (std::vector<std::string>{"Alpine.gpx", "My trip.gpx", "Shore {stamp}.gpx",
                                        "Shore track {stamp}.gpx", "Three.gpx"}));
    EXPECT_EQ(route_names_in(gps() / "GPX" / "Three.gpx"),
              (std::vector<std::string>{"One", "Second", "Three"}));
    EXPECT_EQ(route_names_in(gps() / "GPX" / "Alpine.gpx"), std::vector<std::string>{"Alpine"});
    EXPECT_EQ(route_names_in(gps() / "GPX" / "My trip.gpx"), std::vector<std::string>{"Harbour"});
    for (const std::string& name : names_in(gps() / "GPX")) {
        // This matches the route file and the track file alike. The helper returns routes and
        // tracks in one list, so the same expectation fits both.
        if (name.starts_with("Shore")) {
            EXPECT_EQ(route_names_in(gps() / "GPX" / name), std::vector<std::string>{"Shore"});
        }
    }
    // Every old file is in Backups.
    EXPECT_EQ(device::testing::files_under(backups()).size(), 5u);
}

TEST_F(GpsJobTest, NothingHappensForNamesAndRowsThatCannotBeRenamed) {
    make_gps({{"Alps.gpx", gpx_text("BaseCamp", {"Alps"})},
              {"Stops.gpx",
               "<?xml version=\"1.0\"?><gpx version=\"1.1\" creator=\"x\" "
               "xmlns=\"http://www.topografix.com/GPX/1/1\"><wpt lat=\"1\" "
               "lon=\"2\"><name>A</name></wpt></gpx>"}});
    read_gps();
    const std::string alps = item_named("Alps").key;
    // The file with just a waypoint has a row and a key, but no route or track in it that could be
    // renamed.
    const std::string stops = model().gps_files.back().key;
    const struct {
        std::string key;
        const char* name;
    } cases[] = {{alps, "   "}, {alps, " Alps "}, {stops, "Places"}, {"no such key", "X"}};
    // In turn: a name that is empty once trimmed, one that equals the old name once trimmed, a row
    // without a route, and a key that matches no row. A refused plan must also leave busy unset,
    // because a plan that succeeds sets it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(plan_route_rename(model(), c.key, c.name));
        EXPECT_FALSE(model().busy);
    }
    // The same key with a usable name is refused while the GPS is still being read, so here the
    // link state alone decides. It is set back to Connected for the rest of the test.
    model().link = link::Reading{};
    EXPECT_FALSE(plan_route_rename(model(), alps, "Alpine"));
    model().link = link::Connected{"GPS", 0};

    // A route on TO SEND is renamed in the list itself, its name trimmed.
    model().outbox_routes.emplace_back().id = 1;
    rename_item(app, "stage", "1", " Harbour ");
    EXPECT_EQ(model().outbox_routes[0].name, "Harbour");

    // A key that is no number and an unknown kind are logged as errors, and the log is where the
    // test looks for them.
    rename_item(app, "stage", "x1", "Name");
    rename_item(app, "planet", "1", "Name");
    const std::string text = log.text();
    EXPECT_NE(text.find("ERROR rename: the window sent stage \"x1\", which is not a row number; "
                        "nothing done"),
              std::string::npos);
    EXPECT_NE(text.find("ERROR rename: the window sent an unknown kind \"planet\"; nothing done"),
              std::string::npos);
}

TEST(RenamePlan, ARouteSentInPartsNamesEveryPart) {
    AppModel model;
    model.link = link::Connected{"GPS", 0};
    const device::GpsFileEntry file{"S:GPX\\Coast.gpx", "S", "Coast.gpx", 10, false};
    // The plan works on the bytes kept from the last reading, so this test needs no files on disk.
    model.gps_files_read.push_back(
        {file,
         device::testing::file_bytes_of(
             gpx_text("Tarnwick", {"Coast (1/3)", "Coast (2/3)", "Coast (3/3)", "Other"})),
         "Tarnwick"});
    GpsFileItem item;
    item.key = "coast";
    item.file = file;
    item.name = "Coast";
    // The three parts count as one item and "Other" is the second, so four routes in the file make
    // items_in_file 2. With more than one item the file keeps its name, which is why new_name is
    // still Coast.gpx.
    item.parts = 3;
    item.items_in_file = 2;
    model.gps_files.push_back(item);
    const auto plan = plan_route_rename(model, "coast", "Bay");
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->item_file.new_name, "Coast.gpx");
    const auto document = core::read_gpx_document(std::span(plan->item_file.contents));
    ASSERT_TRUE(document);
    std::vector<std::string> names;
    for (const auto& route : document->routes)
        names.push_back(route.name);
    // The part numbers stay and just the name before them changes. "Other" shares the file but is
    // not part of Coast, so it must come through as it was.
    EXPECT_EQ(names, (std::vector<std::string>{"Bay (1/3)", "Bay (2/3)", "Bay (3/3)", "Other"}));
    // Planning already marks the model as busy, before any file is written.
    EXPECT_EQ(model.busy, "Renaming");
}

// The new name of a file must never be that of another file on the GPS, which would then be
// written over without a copy: the renamed file takes a free name instead.
TEST_F(GpsJobTest, ARenamedFileNeverTakesTheNameOfAnotherFile) {
    const std::string theirs = gpx_text("BaseCamp", {"Someone else's"});
    // ALPINE.gpx and the wanted Alpine.gpx differ only in case, and on a file system that ignores
    // case they would be one file. The comparison must ignore case too, hence "Alpine 2.gpx".
    make_gps({{"Alps.gpx", gpx_text("BaseCamp", {"Alps"})}, {"ALPINE.gpx", theirs}});
    read_gps();
    rename_item(app, "item", item_named("Alps").key, "Alpine");
    settle();
    EXPECT_EQ(names_in(gps() / "GPX"), (std::vector<std::string>{"ALPINE.gpx", "Alpine 2.gpx"}));
    EXPECT_EQ(read_file(gps() / "GPX" / "ALPINE.gpx"), theirs);
    // The number goes into the file name alone; the route inside is called exactly what was typed.
    EXPECT_EQ(route_names_in(gps() / "GPX" / "Alpine 2.gpx"), std::vector<std::string>{"Alpine"});
}

// A course as a send makes it.
std::string fit_course_text(std::string_view name) {
    // Three points are enough for a course, and the time passed is a constant, not the clock's.
    const std::vector<core::Position> line{{46.0, 7.0}, {46.01, 7.01}, {46.02, 7.0}};
    const auto bytes =
        core::write_fit_course(name, line, std::nullopt, 0,
                               std::chrono::sys_seconds{std::chrono::seconds{1'780'000'000}}, 10);
    EXPECT_TRUE(bytes);
    // A failed write is reported by the expectation above and gives an empty text, so the result
    // is never dereferenced without a value.
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// A watch reads its courses as GPX text; a renamed course is written again as a FIT course, in
// the folder it lies in.
TEST_F(GpsJobTest, AWatchCourseIsRenamedAsAFitCourseWhereItLies) {
    // The device description makes this folder a watch instead of the GPS that make_gps lays out,
    // so it has to be there before read_gps.
    device::testing::write_file(
        gps() / "GARMIN/GarminDevice.xml",
        device::testing::garmin_device_xml("Forerunner 965", "006-B4315-00", "1230", "3456789012"));
    // One course lies in NewFiles and one in Courses, to show that each is written back to its own
    // folder.
    device::testing::write_file(gps() / "GARMIN/NewFiles/Ride.fit", fit_course_text("Ride"));
    device::testing::write_file(gps() / "GARMIN/Courses/Hill.fit", fit_course_text("Hill"));
    read_gps();
    const struct {
        const char* old_name;
        const char* new_name;
        const char* written;
    } renames[] = {{"Ride", "Coast", "GARMIN/NewFiles/Coast.fit"},
                   {"Hill", "Summit", "GARMIN/Courses/Summit.fit"}};
    // A script run with node judges the FIT file independently of the program's own code, so node
    // has to be installed where the tests run.
    const fs::path checker = fs::path(TARNWICK_SOURCE_DIR) / "tools/fit-check/fit-check.js";
    for (const auto& rename : renames) {
        SCOPED_TRACE(rename.old_name);
        rename_item(app, "item", item_named(rename.old_name).key, rename.new_name);
        settle();
        EXPECT_FALSE(model().notice) << model().notice->text;
        const fs::path written = gps() / rename.written;
        ASSERT_TRUE(fs::exists(written));
        const auto checked = core::gpx_testing::run_command(
            fmt::format("node '{}' '{}'", checker.string(), written.string()));
        EXPECT_EQ(checked.status, 0) << checked.output;
        EXPECT_NE(checked.output.find("\"integrity\":true"), std::string::npos) << checked.output;
        const auto course =
            core::fit_course_to_gpx(device::testing::file_bytes_of(read_file(written)));
        // There are two layers to check, the result of the call and the course inside it. Both
        // must hold a value before course->value() is read.
        ASSERT_TRUE(course && *course);
        EXPECT_NE(course->value().find(fmt::format("<name>{}</name>", rename.new_name)),
                  std::string::npos);
        // Called for the lookup under the new name alone; the result is not used.
        item_named(rename.new_name);
    }
    EXPECT_EQ(names_in(gps() / "GARMIN/NewFiles"), std::vector<std::string>{"Coast.fit"});
    EXPECT_EQ(names_in(gps() / "GARMIN/Courses"), std::vector<std::string>{"Summit.fit"});

    // Whatever asks, GPX text is never written into a FIT file.
    auto opened = open_gps_for_job(*app);
    ASSERT_TRUE(opened);
    auto listing = device::list_route_files(*opened);
    ASSERT_TRUE(listing);
    const auto coast = std::find_if(listing->begin(), listing->end(),
                                    [](const auto& entry) { return entry.name == "Coast.fit"; });
    ASSERT_NE(coast, listing->end());
    const std::string before = read_file(gps() / "GARMIN/NewFiles/Coast.fit");
    // The contents are valid GPX, but the target is a .fit file. The call must fail and leave the
    // course byte for byte as it was.
    EXPECT_FALSE(device::rewrite_file_on_gps(
        *opened, *coast, "Coast.fit",
        device::testing::file_bytes_of(gpx_text("Tarnwick", {}, {"Coast"}))));
    EXPECT_EQ(read_file(gps() / "GARMIN/NewFiles/Coast.fit"), before);
}

TEST_F(GpsJobTest, TypedNamesStayInsideTheGpxFolder) {
    make_gps({{"Alps.gpx", gpx_text("BaseCamp", {"Alps"})}});
    read_gps();
    // The name holds parent folders, both kinds of slash and a colon, none of which may decide
    // where the file is written.
    rename_item(app, "item", item_named("Alps").key, "../../Evil\\..:name");
    settle();
    EXPECT_FALSE(model().notice) << model().notice->text;
    const std::vector<std::string> names = names_in(gps() / "GPX");
    // The file is counted and then used by position, because the exact name made from such a text
    // is not fixed here.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names_in(gps()), (std::vector<std::string>{"GPX", "GarminDevice.xml", "Map"}));
    // Only the file name is adapted. Inside the GPX the route keeps the name exactly as typed.
    EXPECT_EQ(route_names_in(gps() / "GPX" / names[0]),
              std::vector<std::string>{"../../Evil\\..:name"});
}

TEST_F(GpsJobTest, ATrackGoneMeanwhileIsOnlyLoggedAndAFileGoneFailsTheJob) {
    make_gps({{"Coast 0612-101500.gpx", gpx_text("Tarnwick", {"Coast"})},
              {"Coast track 0612-101500.gpx", gpx_text("Tarnwick", {}, {"Coast"})}});
    read_gps();
    // Removed after read_gps, so the model still lists the track and the job finds out while it
    // runs. The route is renamed all the same, and no notice appears.
    fs::remove(gps() / "GPX" / "Coast track 0612-101500.gpx");
    rename_item(app, "item", item_named("Coast").key, "Shore");
    settle();
    EXPECT_FALSE(model().notice);
    EXPECT_NE(log.text().find("rename: Coast track 0612-101500.gpx is no longer on the GPS; not "
                              "renamed with its route"),
              std::string::npos);

    const std::string shore = item_named("Shore").key;
    // The folder is emptied but made again, so the GPS still has its GPX folder and the missing
    // file is the one thing that can fail the job.
    fs::remove_all(gps() / "GPX");
    fs::create_directories(gps() / "GPX");
    rename_item(app, "item", shore, "Bay");
    settle();
    ASSERT_TRUE(model().notice);
    EXPECT_EQ(model().notice->text, "That file is no longer on the GPS.");
    EXPECT_NE(log.text().find("ERROR Renaming failed: That file is no longer on the GPS."),
              std::string::npos);
}

TEST_F(GpsJobTest, ARenameFailingAtAnyStepLosesNothing) {
    // Paths are relative to the GPS folder. Shore.gpx belongs to someone else and resembles the
    // new name, so it would show if a failed rename touched a file that is not its own.
    const std::map<std::string, std::string> originals = {
        {"GPX/Coast 0612-101500.gpx", gpx_text("Tarnwick", {"Coast"})},
        {"GPX/Coast track 0612-101500.gpx", gpx_text("Tarnwick", {}, {"Coast"})},
        {"GPX/Shore.gpx", gpx_text("BaseCamp", {"Someone else's"})},
    };
    // Reading, writing and deleting are each made to fail with both values of the flag, six runs
    // in all.
    const std::pair<DeviceStep, bool> steps[] = {
        {DeviceStep::Read, true},  {DeviceStep::Write, true},  {DeviceStep::Delete, true},
        {DeviceStep::Read, false}, {DeviceStep::Write, false}, {DeviceStep::Delete, false}};
    // The key is looked up inside the lambda, so each run takes it from the model as it stands at
    // that moment.
    fail_at_each_step(steps, originals,
                      [&] { rename_item(app, "item", item_named("Coast").key, "Shore"); });
    EXPECT_EQ(read_file(gps() / "GPX" / "Shore.gpx"), originals.at("GPX/Shore.gpx"));
}

}  // namespace
}  // namespace tarnwick::app
