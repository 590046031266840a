#include "app/gps_jobs/send_job.hpp"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "app/gps_jobs/tests/send_fixture.hpp"
#include "app/test_support/log_capture.hpp"
#include "app/test_support/settled_model.hpp"
#include "core/cut_off_store.hpp"
#include "core/store_file.hpp"
#include "core/text.hpp"

namespace tarnwick::app {
namespace {

using namespace testing;

// ---- the notice ----

TEST(SendReport, NoticeNamesWhatWentAndWhatToDoOnTheGps) {
    struct Case {
        const char* name;
        DeviceClass device_class;
        bool is_drive;
        std::uint64_t routes, tracks, stops;
        std::vector<std::string> maps;
        std::vector<std::pair<std::string, std::uint64_t>> split;
        std::string expected;
    };
    const std::string no_roads =
        " If the GPS says there are no roads: it needs a map it can route on that covers the "
        "route and where you are now, or set its routing to Off Road to go straight from point "
        "to point.";
    const std::string my_maps =
        " Then, in Settings → Map & Vehicle → myMaps, tick the one map your trip was planned on "
        "({}) and untick any other map of the same area, Garmin's own included: the GPS cannot "
        "route on two at once.";
    const Case cases[] = {
        {"one route with its track, class 1",
         DeviceClass::ListsFiles,
         false,
         1,
         1,
         0,
         {},
         {},
         "Sent 1 route with the track to follow. Unplug the GPS and let it restart. The routes "
         "are then in its list of routes, and the tracks to follow in its list of tracks." +
             no_roads},
        {"three routes, two tracks",
         DeviceClass::ListsFiles,
         false,
         3,
         2,
         0,
         {},
         {},
         "Sent 3 routes, 2 with their tracks to follow. Unplug the GPS and let it restart. The "
         "routes are then in its list of routes, and the tracks to follow in its list of tracks." +
             no_roads},
        {"three routes, one track",
         DeviceClass::ListsFiles,
         false,
         3,
         1,
         0,
         {},
         {},
         "Sent 3 routes, 1 with the track to follow. Unplug the GPS and let it restart. The "
         "routes are then in its list of routes, and the tracks to follow in its list of tracks." +
             no_roads},
        {"routes, stops and a map on a drive",
         DeviceClass::FollowsImports,
         true,
         2,
         0,
         5,
         {"Alps"},
         {},
         "Sent 2 routes and 5 stops and the map \u2068Alps\u2069. Click EJECT, then unplug the "
         "GPS: it loads "
         "what is in its GPX folder when it starts. The routes then appear in Apps → Route "
         "Planner." +
             fmt::format(fmt::runtime(my_maps), "Alps")},
        {"two maps alone",
         DeviceClass::FollowsImports,
         false,
         0,
         0,
         0,
         {"Alps", "Jura"},
         {},
         "Sent 2 maps. Unplug the GPS and let it restart." +
             fmt::format(fmt::runtime(my_maps), "Alps, Jura")},
        {"a route in three parts",
         DeviceClass::ListsFiles,
         false,
         1,
         0,
         0,
         {},
         {{"Ride", 3}},
         "Sent 1 route. Unplug the GPS and let it restart. \u2068Ride\u2069 went as 3 routes of up "
         "to 50 "
         "points (the most this GPS takes), each starting where the one before ends. The routes "
         "are then in its list of routes." +
             no_roads},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppModel model;
        model.device_class = c.device_class;
        model.is_drive = c.is_drive;
        model.busy = "Sending";
        SendPlan plan;
        if (c.routes + c.stops > 0) plan.files.push_back({"a.gpx", {}});
        plan.route_count = c.routes;
        plan.track_count = c.tracks;
        plan.stop_count = c.stops;
        plan.split_routes = c.split;
        report_send(model, plan, c.maps, {}, std::nullopt);
        ASSERT_TRUE(model.notice);
        EXPECT_EQ(model.notice->text, c.expected);
        EXPECT_FALSE(model.notice->is_error);
        EXPECT_FALSE(model.busy);
    }

    AppModel model;
    SendPlan plan;
    plan.course_count = 2;
    report_send(model, plan, {}, {}, std::nullopt);
    EXPECT_EQ(model.notice->text,
              "Sent 2 courses to the watch. Unplug it: it takes them in, and they are under "
              "Navigation → Courses (on some watches, start an activity first, then Navigation). "
              "Maps and stops are not sent to a watch.");
    EXPECT_EQ(model.tab, Tab::OnTheGps);

    model.outbox_maps.push_back({});
    model.tab = Tab::ToSend;
    report_send(model, plan, {}, {}, "The GPS is full.");
    EXPECT_EQ(model.notice->text, "The GPS is full.");
    EXPECT_TRUE(model.notice->is_error);
    EXPECT_EQ(model.tab, Tab::ToSend);

    // Old files kept beside the new: each sentence once, however often the GPS gave it.
    SendPlan one_route;
    one_route.files.push_back({"a.gpx", {}});
    one_route.route_count = 1;
    const std::vector<std::string> kept{"Old A could not be deleted.",
                                        "Old B could not be deleted.",
                                        "Old A could not be deleted."};
    report_send(model, one_route, {}, kept, std::nullopt);
    EXPECT_TRUE(
        model.notice->text.ends_with(" Old A could not be deleted. Old B could not be deleted."))
        << model.notice->text;
    EXPECT_TRUE(model.notice->is_error);
}

// ---- end to end on the folder GPS ----

struct EndToEnd {
    const char* name;
    Kind kind;
    bool card;
};

class SendEndToEnd : public Send, public ::testing::WithParamInterface<EndToEnd> {};

TEST_P(SendEndToEnd, WhatIsSentReadsInOutsideToolsAndShowsOnTheGps) {
    namespace gt = core::gpx_testing;
    const EndToEnd& c = GetParam();
    model_destination_card_ = c.card;
    open_gps(c.kind, c.card);
    add_file_route("Loop", 120);
    add_line_route("Pass", 400);
    if (c.kind != Kind::Watch) {
        add_stops("Inns", {{"Inn", std::nullopt, std::nullopt, 46.0, 7.0}});
        add_map("Alps.img", "Alps");
    }
    send();
    ASSERT_TRUE(model().notice) << "no notice";
    EXPECT_FALSE(model().notice->is_error) << model().notice->text;
    EXPECT_FALSE(model().busy);
    EXPECT_TRUE(model().outbox_routes.empty());
    EXPECT_TRUE(model().outbox_maps.empty());
    EXPECT_TRUE(model().items_held_by_send.empty());
    EXPECT_TRUE(device::testing::part_files_under(base_).empty());

    const std::vector<std::string> sent = gpx_files_sent();
    if (c.kind == Kind::Watch) {
        EXPECT_EQ(sent.size(), 0u);
        const fs::path checker = fs::path(TARNWICK_SOURCE_DIR) / "tools/fit-check/fit-check.js";
        for (const char* course : {"Loop.fit", "Pass.fit"}) {
            const fs::path path = routes_folder() / course;
            ASSERT_TRUE(fs::exists(path)) << course;
            const auto checked =
                gt::run_command(fmt::format("node '{}' '{}'", checker.string(), path.string()));
            EXPECT_EQ(checked.status, 0) << checked.output;
            EXPECT_NE(checked.output.find("\"integrity\":true"), std::string::npos)
                << checked.output;
        }
        return;
    }

    const bool class_one = model().device_class == DeviceClass::ListsFiles;
    // Loop, Pass, (Pass track), Inns stops.
    ASSERT_EQ(sent.size(), class_one ? 4u : 3u) << fmt::format("{}", fmt::join(sent, ", "));
    std::size_t routes = 0, tracks = 0, waypoints = 0;
    for (const std::string& name : sent) {
        SCOPED_TRACE(name);
        const std::string text = gt::read_file(routes_folder() / name);
        EXPECT_EQ(gt::xmllint_complaint(text), "");
        const core::GpxDocument read = gt::gpsbabel_document(text);
        for (const core::GpxRoute& route : read.routes) {
            ++routes;
            if (class_one) {
                EXPECT_LE(route.points.size(), 50u);
            } else if (route.name == "Loop") {
                EXPECT_EQ(route.points.size(), 120u);
            }
        }
        tracks += read.tracks.size();
        waypoints += read.waypoints.size();
    }
    EXPECT_EQ(routes, class_one ? 4u : 2u);  // Loop in three parts on class 1
    EXPECT_EQ(tracks, class_one ? 1u : 0u);
    EXPECT_EQ(waypoints, 1u);
    const fs::path map_folder = (c.card ? card_folder() : gps_folder()) /
                                (c.kind == Kind::Handheld ? "Garmin" : "Map") / "Alps.img";
    EXPECT_TRUE(fs::exists(map_folder));

    // The read after the job shows what was sent.
    std::set<std::string> rows;
    for (const GpsFileItem& item : model().gps_files)
        rows.insert(item.name);
    EXPECT_TRUE(rows.contains("Pass")) << fmt::format("{}", fmt::join(rows, ", "));
}

INSTANTIATE_TEST_SUITE_P(FolderGps, SendEndToEnd,
                         ::testing::Values(EndToEnd{"CarClassOne", Kind::CarAsDrive, false},
                                           EndToEnd{"CarClassOneWithCard", Kind::CarAsDrive, true},
                                           EndToEnd{"CarOverMtp", Kind::CarOverMtp, false},
                                           EndToEnd{"CarOverMtpWithCard", Kind::CarOverMtp, true},
                                           EndToEnd{"Handheld", Kind::Handheld, false},
                                           EndToEnd{"HandheldWithCard", Kind::Handheld, true},
                                           EndToEnd{"Watch", Kind::Watch, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- failures ----

TEST_F(Send, AFailureAtAnyStepLosesNothingAndKeepsWhatDidNotGoOnTheList) {
    // The GPS holds an older send of Ride, which this one replaces, and a map of the same name as
    // one of the two sent.
    const auto prepare = [&](std::string_view folder) {
        start_again(folder);
        open_gps(Kind::CarAsDrive);
        add_line_route("Ride", 30);
        send();
        device::testing::write_file(gps_folder() / "Map" / "Alps.img", "old alps");
        add_line_route("Ride", 40);
        add_stops("Inns", {{"Inn", std::nullopt, std::nullopt, 46.0, 7.0}});
        add_map("Alps.img", "Alps");
        add_map("Jura.img", "");
    };
    prepare("clean");
    send_outbox_to_gps(app, send_time + 1h);
    settle();
    ASSERT_FALSE(model().notice->is_error) << model().notice->text;
    // The job's open is the one before the read that follows it.
    const int steps = connector->calls_of_open(connector->opens() - 1);
    ASSERT_GT(steps, 10);

    int failures = 0;
    for (int step = 1; step <= steps; ++step) {
        SCOPED_TRACE(fmt::format("step {}", step));
        prepare(fmt::format("run {}", step));
        const auto originals = device::testing::files_under(gps_folder());
        connector->arm_next_open([&](FailingStepDevice& device) {
            device.fail_at_step(static_cast<std::size_t>(step), device::testing::Failure::Midway);
        });
        send_outbox_to_gps(app, send_time + 1h);
        settle();
        ASSERT_TRUE(model().notice);
        if (model().notice->is_error) ++failures;
        EXPECT_TRUE(device::testing::lost_originals(originals, gps_folder(),
                                                    app->roaming_folder / "Backups")
                        .empty());
        EXPECT_TRUE(device::testing::part_files_under(gps_folder()).empty());
        EXPECT_FALSE(model().busy);
        EXPECT_TRUE(model().items_held_by_send.empty());
        // What is still listed did not reach the GPS; what reached it is off the list.
        const bool jura_on_gps = fs::exists(gps_folder() / "Map" / "Jura.img");
        const bool jura_listed =
            std::any_of(model().outbox_maps.begin(), model().outbox_maps.end(),
                        [](const OutboxMap& map) { return map.file_name == "Jura.img"; });
        EXPECT_NE(jura_on_gps, jura_listed);
        const bool ride_on_gps =
            fs::exists(routes_folder() / fmt::format("Ride {}.gpx", send_stamp(send_time + 1h)));
        // A route leaves the list only once its files are all written; a failure between its
        // route and its track keeps it listed.
        EXPECT_TRUE(ride_on_gps || !model().outbox_routes.empty());
        // The stops go after the route, and leave the list once their file is written.
        const bool inns_on_gps = fs::exists(
            routes_folder() / fmt::format("Inns stops {}.gpx", send_stamp(send_time + 1h)));
        EXPECT_NE(inns_on_gps, !model().outbox_stop_sets.empty());
        EXPECT_TRUE(model().outbox_routes.empty() || model().outbox_stop_sets.size() == 1u);
    }
    EXPECT_GT(failures, 5);
}

TEST_F(Send, AnOldFileThatCannotBeRemovedIsReportedAndTheRoutesStillLeave) {
    open_gps(Kind::CarAsDrive);
    add_line_route("Ride", 30);
    send();
    const std::vector<std::string> first = gpx_files_sent();
    ASSERT_EQ(first.size(), 2u);
    add_line_route("Ride", 40);
    connector->arm_next_open(
        [](FailingStepDevice& device) { device.fail_call(DeviceStep::Delete, 1); });
    send_outbox_to_gps(app, send_time + 1h);
    settle();
    EXPECT_TRUE(model().outbox_routes.empty());
    ASSERT_TRUE(model().notice);
    EXPECT_TRUE(model().notice->text.starts_with("Sent 1 route with the track to follow."))
        << model().notice->text;
    EXPECT_NE(model().notice->text.find(" Could not delete "), std::string::npos)
        << model().notice->text;
    EXPECT_TRUE(model().notice->is_error);
}

TEST_F(Send, PartFilesOfWritesCutOffEarlierGoAtTheNextSendAndNoOtherFile) {
    open_gps(Kind::CarAsDrive);
    const std::vector<std::string> ours{"GPX/Ride 0713-101500.gpx.tarnwick-part",
                                        "Map/Alps.img.tarnwick-part"};
    // Cut off: the start of a GPX file, and part of a map.
    for (const std::string& path : ours)
        device::testing::write_file(gps_folder() / path, "<gpx>half");
    device::testing::write_file(gps_folder() / "Stray.tarnwick-part", "not where a send writes");
    device::testing::write_file(gps_folder() / "GPX/Notes.tarnwick-part.txt", "not ours");
    add_line_route("Ride", 30);
    send();
    ASSERT_TRUE(model().notice);
    EXPECT_FALSE(model().notice->is_error) << model().notice->text;
    EXPECT_EQ(device::testing::part_files_under(gps_folder()),
              std::vector<std::string>{"Stray.tarnwick-part"});
    EXPECT_TRUE(fs::exists(gps_folder() / "GPX/Notes.tarnwick-part.txt"));
}

TEST_F(Send, AGpsPulledOutAsTheMapAsksForRoomIsSaidToBeGoneWithWhatWentBefore) {
    install_log_sinks();
    LogSinceMark log;
    open_gps(Kind::CarAsDrive);
    connector->open_as_volume_drive();
    add_line_route("Ride", 30);
    add_map("Soak1.img", "Soak1");
    connector->arm_next_open([&](FailingStepDevice& device) {
        device.before_asking_free_space([&] { fs::rename(gps_folder(), base_ / "Unplugged"); });
    });
    log.mark();
    send();
    ASSERT_TRUE(model().notice);
    EXPECT_TRUE(model().notice->is_error);
    EXPECT_EQ(model().notice->text,
              "The GPS was disconnected during the send, after 1 route with the track to follow "
              "had gone to it (now off the TO SEND list). The rest stays on the list: plug the GPS "
              "in and send again.");
    EXPECT_TRUE(model().outbox_routes.empty());
    EXPECT_EQ(model().outbox_maps.size(), 1u);
    const std::vector<std::string> on_gps = device::testing::names_in(base_ / "Unplugged" / "GPX");
    EXPECT_EQ(std::count_if(on_gps.begin(), on_gps.end(),
                            [](const std::string& name) {
                                return name.find(send_stamp(send_time)) != std::string::npos;
                            }),
              2);
    // Not even the log takes the GPS that went for a full one.
    EXPECT_EQ(log.text().find(" free"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("taken as disconnected"), std::string::npos) << log.text();
}

// The names of the route files on the GPS that carry this stamp, sorted.
std::vector<std::string> stamped(const fs::path& folder, WallTime when) {
    std::vector<std::string> names = device::testing::names_in(folder);
    std::erase_if(names, [&](const std::string& name) {
        return name.find(send_stamp(when)) == std::string::npos;
    });
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(Send, AGpsPulledOutWhileOlderVersionsGoFinishesTheReplacingAtTheNextConnection) {
    open_gps(Kind::CarAsDrive);
    const std::vector<std::string> names{"Route 00", "Route 01", "Route 02"};
    for (const std::string& name : names)
        add_line_route(name, 30);
    send();
    ASSERT_EQ(stamped(routes_folder(), send_time).size(), 6u);
    for (const std::string& name : names)
        add_line_route(name, 40);
    const Tab tab = model().tab = Tab::ToSend;
    const fs::path unplugged = base_ / "Unplugged";
    connector->arm_next_open([&](FailingStepDevice& device) {
        device.before_call(DeviceStep::Delete, 1, [&] { fs::rename(gps_folder(), unplugged); });
    });
    const WallTime second = send_time + 1h;
    send_outbox_to_gps(app, second);
    settle();

    ASSERT_TRUE(model().notice);
    EXPECT_TRUE(model().notice->is_error);
    EXPECT_EQ(
        model().notice->text,
        "The GPS was disconnected during the send, after 1 route with the track to follow "
        "had gone to it (now off the TO SEND list). The rest stays on the list: plug the GPS "
        "in and send again. The older version of \u2068Route 00\u2069 it replaces is still on the "
        "GPS, "
        "and is taken off it when the GPS is next plugged in.");
    EXPECT_EQ(model().tab, tab);
    ASSERT_EQ(model().outbox_routes.size(), 2u);
    EXPECT_EQ(model().outbox_routes[0].name, "Route 01");
    EXPECT_EQ(model().outbox_routes[1].name, "Route 02");
    EXPECT_EQ(stamped(unplugged / "GPX", send_time).size(), 6u);
    EXPECT_EQ(stamped(unplugged / "GPX", second).size(), 2u);

    // Plugged in again: the older Route 00 goes before anything else can happen.
    fs::rename(unplugged, gps_folder());
    read_gps();
    EXPECT_EQ(
        stamped(routes_folder(), send_time),
        (std::vector<std::string>{fmt::format("Route 01 {}.gpx", send_stamp(send_time)),
                                  fmt::format("Route 01 track {}.gpx", send_stamp(send_time)),
                                  fmt::format("Route 02 {}.gpx", send_stamp(send_time)),
                                  fmt::format("Route 02 track {}.gpx", send_stamp(send_time))}));
    EXPECT_EQ(stamped(routes_folder(), second).size(), 2u);
    ASSERT_TRUE(model().notice);
    EXPECT_EQ(model().notice->text,
              "Finished the send that was cut off: what it left of Route 00 is off the GPS now (a "
              "copy is in the Backups folder).");
    EXPECT_FALSE(model().busy);
    EXPECT_TRUE(model().cut_off.entries().empty());

    // The rest goes as any send does.
    send_outbox_to_gps(app, send_time + 2h);
    settle();
    EXPECT_FALSE(model().notice->is_error) << model().notice->text;
    EXPECT_TRUE(stamped(routes_folder(), send_time).empty());
    EXPECT_EQ(stamped(routes_folder(), send_time + 2h).size(), 4u);
}

std::string text_of_file(const fs::path& path) {
    return core::read_file_bytes(path).value_or("");
}

std::string cut_off_file_text(const fs::path& roaming) {
    return text_of_file(roaming / "cutOffReplacements.json");
}

// Pulled while the older Route 00 goes: as a folder that goes, or as a drive whose mount folder
// stays behind empty; then plugged in again, with Tarnwick running all along or started again.
TEST_F(Send, AGpsPulledWhileOlderVersionsGoIsFinishedAtItsNextConnectionAlsoAfterARestart) {
    struct Case {
        const char* name;
        bool mount_folder_stays;
        bool restart;
    };
    const Case cases[] = {
        {"unplugged, Tarnwick started again", false, true},
        {"a drive whose mount folder stays", true, false},
        {"a drive whose mount folder stays, Tarnwick started again", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_again(c.name);
        open_gps(Kind::CarAsDrive);
        add_line_route("Route 00", 30);
        add_line_route("Route 01", 30);
        send();
        ASSERT_EQ(stamped(routes_folder(), send_time).size(), 4u);
        add_line_route("Route 00", 40);
        add_line_route("Route 01", 40);
        const fs::path unplugged = base_ / "Unplugged";
        connector->arm_next_open([&](FailingStepDevice& device) {
            device.before_call(DeviceStep::Delete, 1, [&] {
                fs::rename(gps_folder(), unplugged);
                if (c.mount_folder_stays) fs::create_directory(gps_folder());
            });
        });
        const WallTime second = send_time + 1h;
        send_outbox_to_gps(app, second);
        settle();
        ASSERT_TRUE(model().notice);
        EXPECT_EQ(model().notice->text,
                  "The GPS was disconnected during the send, after 1 route with the track to "
                  "follow had gone to it (now off the TO SEND list). The rest stays on the list: "
                  "plug the GPS in and send again. The older version of \u2068Route 00\u2069 it "
                  "replaces is still on the GPS, and is taken off it when the GPS is next plugged "
                  "in.");
        EXPECT_EQ(stamped(unplugged / "GPX", send_time).size(), 4u);
        EXPECT_NE(cut_off_file_text(app->roaming_folder).find("Route 00"), std::string::npos);

        if (c.mount_folder_stays) fs::remove(gps_folder());
        fs::rename(unplugged, gps_folder());
        if (c.restart) {
            restart(Kind::CarAsDrive);
        } else {
            read_gps();
        }
        EXPECT_EQ(stamped(routes_folder(), send_time),
                  (std::vector<std::string>{
                      fmt::format("Route 01 {}.gpx", send_stamp(send_time)),
                      fmt::format("Route 01 track {}.gpx", send_stamp(send_time))}));
        EXPECT_EQ(stamped(routes_folder(), second).size(), 2u);
        ASSERT_TRUE(model().notice);
        EXPECT_EQ(model().notice->text,
                  "Finished the send that was cut off: what it left of Route 00 is off the GPS now "
                  "(a copy is in the Backups folder).");
        EXPECT_TRUE(model().cut_off.entries().empty());
        EXPECT_EQ(cut_off_file_text(app->roaming_folder), "[]");
    }
}

// The finish takes the older version off only beside the new files as the send wrote them: a new
// route file cut when the GPS went, another program's file under its name, one gone or renamed, a
// link under its name to the very bytes the send wrote (inside the GPS folder, or outside it), and
// an entry noted before sizes and digests were, each leave the older version and the entry, and
// say why.
TEST_F(Send, TheFinishOfACutOffSendTakesTheOlderVersionOffOnlyBesideTheNewFilesAsWritten) {
    enum class NewFile {
        Whole,
        Cut,
        Replaced,
        Missing,
        Renamed,
        LinkInside,
        LinkOutside,
        NotedBeforeDigests
    };
    struct Case {
        const char* name;
        NewFile new_file;
        const char* why;  // how the reason begins, after the route's name
    };
    const Case cases[] = {
        {"whole", NewFile::Whole, ""},
        {"cut", NewFile::Cut, " on the GPS holds "},
        {"replaced", NewFile::Replaced, " on the GPS is not the file that send wrote"},
        {"missing", NewFile::Missing, " is no longer on the GPS"},
        {"renamed", NewFile::Renamed, " is no longer on the GPS"},
        {"a link to the file, inside the GPS folder", NewFile::LinkInside,
         " on the GPS is a link to another file, not the file that send wrote."},
        {"a link to the file, outside the GPS folder", NewFile::LinkOutside,
         " is no longer on the GPS"},
        {"noted before digests", NewFile::NotedBeforeDigests,
         "it was noted by an earlier version of Tarnwick"},
    };
    const WallTime second = send_time + 1h;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_again(c.name);
        const fs::path unplugged = send_again_pulled_while_the_older_version_goes(second);
        const fs::path roaming = app->roaming_folder;
        const fs::path new_route =
            unplugged / "GPX" / fmt::format("Route 00 {}.gpx", send_stamp(second));
        const std::string written = text_of_file(new_route);
        ASSERT_FALSE(written.empty());
        switch (c.new_file) {
            case NewFile::Whole:
                break;
            case NewFile::Cut:
                device::testing::write_file(new_route, written.substr(0, written.size() / 2));
                break;
            case NewFile::Replaced: {
                std::string other = written;
                other.replace(other.find("Route 00"), 8, "Route 99");
                device::testing::write_file(new_route, other);
                break;
            }
            case NewFile::Missing:
                fs::remove(new_route);
                break;
            case NewFile::Renamed:
                fs::rename(new_route, new_route.parent_path() / "Route 00 mine.gpx");
                break;
            case NewFile::LinkInside:
            case NewFile::LinkOutside: {
                const bool inside = c.new_file == NewFile::LinkInside;
                const fs::path moved =
                    (inside ? unplugged / "Kept" : base_ / "Outside") / new_route.filename();
                fs::create_directories(moved.parent_path());
                fs::rename(new_route, moved);
                // Relative inside, so that it still leads to the file once the folder is the GPS.
                fs::create_symlink(inside ? ".." / moved.lexically_relative(unplugged) : moved,
                                   new_route);
                ASSERT_EQ(text_of_file(new_route), written);
                break;
            }
            case NewFile::NotedBeforeDigests: {
                auto read = core::cut_off_replacements_from_json_text(cut_off_file_text(roaming));
                ASSERT_TRUE(read);
                ASSERT_EQ(read->entries.size(), 1u);
                EXPECT_EQ(read->entries[0].new_written.size(), 2u);
                read->entries[0].new_written.clear();
                const std::string text =
                    core::cut_off_replacements_to_json_text(read->entries, {}, {});
                ASSERT_EQ(text.find("newWritten"), std::string::npos);
                device::testing::write_file(roaming / "cutOffReplacements.json", text);
                break;
            }
        }
        fs::rename(unplugged, gps_folder());
        restart(Kind::CarAsDrive);
        ASSERT_TRUE(model().notice);
        if (c.new_file == NewFile::Whole) {
            EXPECT_TRUE(stamped(routes_folder(), send_time).empty());
            EXPECT_TRUE(model().cut_off.entries().empty());
            EXPECT_EQ(model().notice->text,
                      "Finished the send that was cut off: what it left of Route 00 is off the "
                      "GPS now (a copy is in the Backups folder).");
            continue;
        }
        EXPECT_EQ(stamped(routes_folder(), send_time).size(), 2u) << "the older version stays";
        EXPECT_EQ(model().cut_off.entries().size(), 1u);
        EXPECT_NE(cut_off_file_text(roaming).find("Route 00"), std::string::npos);
        EXPECT_TRUE(model().notice->is_error);
        EXPECT_TRUE(model().notice->text.starts_with(
            "The send of \u2068Route 00\u2069 that was cut off is not finished: "))
            << model().notice->text;
        EXPECT_NE(model().notice->text.find(c.why), std::string::npos) << model().notice->text;
        EXPECT_TRUE(model().notice->text.ends_with(
            " So its older version stays on the GPS; delete what you do not want on the GPS tab."))
            << model().notice->text;
        // Told once a connection, and the older version is not taken at the next read either.
        const std::uint64_t told = model().notice->number;
        read_gps();
        EXPECT_EQ(model().notice->number, told);
        EXPECT_EQ(stamped(routes_folder(), send_time).size(), 2u);
    }
}

// What a send cut off leaves stays in cutOffReplacements.json until it is finished, however the
// job that finishes it ends: each kind of entry, each way the job can end, and the next connection
// with Tarnwick running all along or started again.
TEST_F(Send, WhatACutOffSendLeftStaysNotedUntilItIsFinishedHoweverTheFinishingJobEnds) {
    enum class Entry { OlderVersions, HalfAPair };
    enum class Ending { Finished, GoneBeforeOpen, HeldByAnotherProgram, PulledMidway, Refused };
    const fs::path unplugged = base_ / "Unplugged";
    const auto pull = [&] { fs::rename(gps_folder(), unplugged); };
    const auto plug_back = [&] {
        if (fs::exists(unplugged)) fs::rename(unplugged, gps_folder());
    };
    // Files on the GPS from the first send, at send_time.
    const auto old_files_left = [&] { return stamped(routes_folder(), send_time); };
    const auto noted = [&] {
        auto read =
            core::cut_off_replacements_from_json_text(cut_off_file_text(app->roaming_folder));
        EXPECT_TRUE(read);
        std::vector<std::string> names;
        if (read) {
            for (const core::CutOffReplacement& entry : read->entries) {
                for (const core::CutOffFile& file : entry.old_files)
                    names.push_back(file.name);
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    };

    for (const Entry entry : {Entry::OlderVersions, Entry::HalfAPair}) {
        for (const Ending ending :
             {Ending::Finished, Ending::GoneBeforeOpen, Ending::HeldByAnotherProgram,
              Ending::PulledMidway, Ending::Refused}) {
            for (const bool restart_between : {false, true}) {
                const std::string name = fmt::format("entry {} ending {} restart {}", int(entry),
                                                     int(ending), restart_between);
                SCOPED_TRACE(name);
                start_again(name);
                open_gps(Kind::CarAsDrive);
                add_line_route("Route 00", 30);
                if (entry == Entry::OlderVersions) {
                    send();
                    add_line_route("Route 00", 40);
                    connector->arm_next_open([&](FailingStepDevice& device) {
                        device.before_call(DeviceStep::Delete, 1, pull);
                    });
                    send_outbox_to_gps(app, send_time + 1h);
                } else {
                    // Pulled between the route's file and its track to follow.
                    connector->arm_next_open([&](FailingStepDevice& device) {
                        device.before_call(DeviceStep::Write, 2, pull);
                    });
                    send_outbox_to_gps(app, send_time);
                }
                settle();
                plug_back();
                const std::vector<std::string> left = old_files_left();
                ASSERT_EQ(left.size(), entry == Entry::OlderVersions ? 2u : 1u);
                ASSERT_EQ(noted(), left);

                // The next read finishes it, unless the job meets what it meets.
                app->after_read = [&, armed = true](const std::shared_ptr<App>& running) mutable {
                    if (std::exchange(armed, false)) {
                        switch (ending) {
                            case Ending::Finished:
                                break;
                            case Ending::GoneBeforeOpen:
                                pull();
                                break;
                            case Ending::HeldByAnotherProgram:
                                connector->fail_next_opens(1,
                                                           GpsError::in_use_by("Garmin Express"));
                                break;
                            case Ending::PulledMidway:
                                connector->arm_next_open([&](FailingStepDevice& device) {
                                    device.before_call(DeviceStep::Delete, 1, pull);
                                });
                                break;
                            case Ending::Refused:
                                connector->arm_next_open([](FailingStepDevice& device) {
                                    device.fail_call(DeviceStep::Delete, 1);
                                });
                                break;
                        }
                    }
                    finish_cut_off_replacements(running);
                };
                read_gps();
                plug_back();
                EXPECT_FALSE(model().busy);
                if (ending == Ending::Finished) {
                    EXPECT_TRUE(old_files_left().empty());
                    EXPECT_TRUE(noted().empty());
                    continue;
                }
                ASSERT_TRUE(model().notice);
                EXPECT_TRUE(model().notice->text.starts_with(
                    "What the send that was cut off left of Route 00 could not be taken off the "
                    "GPS: "))
                    << model().notice->text;
                EXPECT_TRUE(
                    model().notice->text.ends_with(" It is tried again when the GPS is next "
                                                   "plugged in."))
                    << model().notice->text;
                EXPECT_EQ(old_files_left(), left);
                EXPECT_EQ(noted(), left) << "on disk, every entry stays until it is finished";

                const bool stayed_plugged_in =
                    ending == Ending::HeldByAnotherProgram || ending == Ending::Refused;
                if (stayed_plugged_in) {
                    // Not tried again before the GPS is plugged in again.
                    read_gps();
                    EXPECT_EQ(old_files_left(), left);
                }
                if (restart_between) {
                    restart(Kind::CarAsDrive);
                } else if (stayed_plugged_in) {
                    pull();
                    read_gps();
                    plug_back();
                    read_gps();
                } else {
                    read_gps();
                }
                EXPECT_TRUE(old_files_left().empty());
                EXPECT_TRUE(noted().empty());
                ASSERT_TRUE(model().notice);
                EXPECT_EQ(model().notice->text,
                          "Finished the send that was cut off: what it left of Route 00 is off "
                          "the GPS now (a copy is in the Backups folder).");
            }
        }
    }
}

// The kept list meets another GPS, a file the user put under an old file's name, an entry that
// does not read and a file that is not such a list at all.
TEST_F(Send, WhatACutOffSendLeftIsTakenOnlyFromItsOwnGpsAndOnlyWhereItIsStillOurs) {
    const fs::path unplugged = send_again_pulled_while_the_older_version_goes(send_time + 1h);
    const fs::path roaming = app->roaming_folder;
    const fs::path kept = roaming / "cutOffReplacements.json";
    auto read = core::cut_off_replacements_from_json_text(cut_off_file_text(roaming));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->entries.size(), 1u);
    ASSERT_EQ(read->entries[0].old_files.size(), 2u);
    const std::vector<core::LeftOutElement> odd = {{R"({"route":5.0})", {}}};
    device::testing::write_file(kept,
                                core::cut_off_replacements_to_json_text(read->entries, odd, {}));
    // The user's own file under the name of the old track to follow.
    const std::string track = fmt::format("Route 00 track {}.gpx", send_stamp(send_time));
    const std::string route = fmt::format("Route 00 {}.gpx", send_stamp(send_time));
    device::testing::write_file(unplugged / "GPX" / track, "<gpx>the user's own</gpx>");

    // Another GPS first: nothing of it is touched, and the list stays whole.
    restart(Kind::Handheld);
    EXPECT_EQ(model().cut_off.entries().size(), 1u);
    auto after_other = core::cut_off_replacements_from_json_text(cut_off_file_text(roaming));
    ASSERT_TRUE(after_other);
    EXPECT_EQ(after_other->entries.size(), 1u);
    EXPECT_EQ(after_other->left_out, odd);

    fs::remove_all(gps_folder());
    fs::rename(unplugged, gps_folder());
    restart(Kind::CarAsDrive);
    EXPECT_FALSE(fs::exists(routes_folder() / route));
    EXPECT_EQ(text_of_file(routes_folder() / track), "<gpx>the user's own</gpx>");
    auto after = core::cut_off_replacements_from_json_text(cut_off_file_text(roaming));
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->entries.empty());
    EXPECT_EQ(after->left_out, odd);

    // A file that is no such list is left as it is, and no notice promises what it cannot keep.
    device::testing::write_file(kept, "{not a list");
    restart(Kind::CarAsDrive);
    ASSERT_TRUE(model().notice);
    EXPECT_TRUE(model().notice->text.starts_with(
        fmt::format("What sends cut off left to finish on a GPS could not be read: {} is not "
                    "readable: ",
                    kept.string())))
        << model().notice->text;
    add_line_route("Route 00", 50);
    connector->arm_next_open([&](FailingStepDevice& device) {
        device.before_call(DeviceStep::Delete, 1, [&] { fs::rename(gps_folder(), unplugged); });
    });
    send_outbox_to_gps(app, send_time + 2h);
    settle();
    EXPECT_EQ(model().cut_off.entries().size(), 1u);
    EXPECT_EQ(cut_off_file_text(roaming), "{not a list");
    ASSERT_TRUE(model().notice);
    const std::string& told = model().notice->text;
    EXPECT_NE(told.find(fmt::format(
                  " is taken off it if the GPS is plugged in again before Tarnwick closes. It "
                  "cannot be noted for later ({} is not readable: ",
                  kept.string())),
              std::string::npos)
        << told;
    EXPECT_TRUE(told.ends_with("): should Tarnwick close first, delete it on the GPS tab."))
        << told;
}

TEST_F(Send, AGpsPulledOutBetweenRoutesSaysWhatWentAndTakesItOffTheList) {
    struct Case {
        const char* name;
        // The write of route 03 is the seventh, of its track the eighth.
        std::size_t pulled_before_write;
        std::string note;
        std::size_t files_after_plugging_in;
    };
    const Case cases[] = {
        {"before route 03", 7, "", 6},
        {"between route 03 and its track", 8,
         " \u2068Route 03\u2069 went without its track to follow, and stays on the TO SEND list; "
         "the part "
         "that went is taken off the GPS when it is next plugged in.",
         6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_again(c.name);
        open_gps(Kind::CarAsDrive);
        for (int route = 0; route < 5; ++route)
            add_line_route(fmt::format("Route {:02}", route), 30);
        const fs::path unplugged = base_ / "Unplugged";
        connector->arm_next_open([&](FailingStepDevice& device) {
            device.before_call(DeviceStep::Write, c.pulled_before_write,
                               [&] { fs::rename(gps_folder(), unplugged); });
        });
        send();
        ASSERT_TRUE(model().notice);
        EXPECT_EQ(model().notice->text,
                  "The GPS was disconnected during the send, after 3 routes with their tracks to "
                  "follow had gone to it (now off the TO SEND list). The rest stays on the list: "
                  "plug the GPS in and send again." +
                      c.note);
        ASSERT_EQ(model().outbox_routes.size(), 2u);
        EXPECT_EQ(model().outbox_routes[0].name, "Route 03");

        fs::rename(unplugged, gps_folder());
        read_gps();
        EXPECT_EQ(gpx_files_sent().size(), c.files_after_plugging_in);
        EXPECT_FALSE(model().busy);
    }
}

TEST_F(Send, AFullGpsSaysWhichFileDidNotFitAndTakesBackTheHalfOfItsPair) {
    const auto prepare = [&](std::string_view folder) {
        start_again(folder);
        open_gps(Kind::CarAsDrive);
        add_line_route("Ride 00", 30);
        add_line_route("Ride 01", 30);
    };
    prepare("measure");
    send();
    std::map<std::string, std::uint64_t> sizes;
    std::uint64_t all = 0;
    for (const std::string& name : gpx_files_sent()) {
        sizes[name] = fs::file_size(routes_folder() / name);
        all += sizes[name];
    }
    ASSERT_EQ(sizes.size(), 4u);
    const std::string track = fmt::format("Ride 01 track {}.gpx", send_stamp(send_time));

    // Room for all but the last 100 bytes of the second route's track.
    start_bytes = all - 100;
    prepare("full");
    send();
    ASSERT_TRUE(model().notice);
    EXPECT_TRUE(model().notice->is_error);
    EXPECT_EQ(
        model().notice->text,
        fmt::format(
            "\u2068{}\u2069 did not fit on the GPS: it needs {}, and the GPS has {} free. So "
            "that \u2068Ride 01\u2069 is not on the GPS without its track to follow, its route "
            "file was taken off again; it stays on the TO SEND list. 1 route with "
            "the track to follow went before it (now off the TO SEND list). Make "
            "room on the GPS (delete what it no longer needs on the GPS tab) and "
            "send again.",
            track, core::format_byte_size(sizes[track]),
            core::format_byte_size(sizes[track] - 100)));
    EXPECT_EQ(gpx_files_sent(), (std::vector<std::string>{
                                    fmt::format("Ride 00 {}.gpx", send_stamp(send_time)),
                                    fmt::format("Ride 00 track {}.gpx", send_stamp(send_time))}));
    ASSERT_EQ(model().outbox_routes.size(), 1u);
    EXPECT_EQ(model().outbox_routes.front().name, "Ride 01");
}

TEST_F(Send, ASecondSendWhileOneRunsIsRefusedAndNoDeviceCallIsUnderTheLock) {
    open_gps(Kind::CarOverMtp);
    add_line_route("Ride", 30);
    connector->hold_calls(true);
    send_outbox_to_gps(app, send_time);
    ASSERT_TRUE(connector->wait_for_held_call());
    {
        // The job waits inside a device call: the lock is free.
        ASSERT_TRUE(testing::model_lock_is_free(*app));
        ModelLock lock(app->model_lock);
        EXPECT_EQ(app->model.busy, "Sending");
        EXPECT_EQ(app->model.items_held_by_send.size(), 1u);
        app->model.outbox_routes.push_back(app->model.outbox_routes.front());
        app->model.outbox_routes.back().id = ++app->model.next_item_id;
    }
    send_outbox_to_gps(app, send_time);
    connector->hold_calls(false);
    settle();
    // The route added meanwhile stays; the second send changed nothing.
    ASSERT_EQ(model().outbox_routes.size(), 1u);
    EXPECT_EQ(model().outbox_routes.front().id, model().next_item_id);
    EXPECT_EQ(gpx_files_sent().size(), 1u);
    EXPECT_EQ(model().notice->text,
              "Sent 1 route. Unplug the GPS and let it restart. The routes then appear in Apps → "
              "Route Planner.");
}

}  // namespace
}  // namespace tarnwick::app
