/*
 * Checks how ticked routes, stops and maps become named files for a GPS. The naming functions are
 * tested alone first, then plan_send on a prepared model, then whole sends whose files are read
 * back from the device folder. Two limits shape the names: 80 clusters before the stamp, and 255
 * bytes for the complete name including the suffix of the part file. A plan that succeeds sets
 * model().busy, and a busy model is refused, so a test that plans twice resets busy in between. A
 * refused plan gives no value and, where the user can act on it, leaves a notice.
 */
#include "app/gps_jobs/send_plan.hpp"

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "app/gps_jobs/tests/send_fixture.hpp"

namespace tarnwick::app {
namespace {

using namespace testing;

// ---- names ----

TEST(SendNames, StampedNamesAreNumberedUntilFreeEvenWhenTheCutWouldTakeTheNumber) {
    // A name counts as taken when it is in gps_files_read or in the set passed in, and case is
    // ignored in both. "Alps" meets "ALPS ... .GPX" on the GPS and becomes "Alps 2"; that name
    // goes into the set, so "alps" then has to move on to 3.
    AppModel model;
    model.gps_files_read.push_back({{"id", "Internal Storage", "ALPS 0714-102030.GPX"}, {}, {}});
    std::set<std::string> used;
    // Outer spaces are trimmed and characters a file name can't hold become underscores. An empty
    // name falls back to "Route", so the file never starts with the bare stamp.
    EXPECT_EQ(stamped_gpx_name("  Alps: day/1 ", "0714-102030"), "Alps_ day_1 0714-102030.gpx");
    EXPECT_EQ(stamped_gpx_name("", "0714-102030"), "Route 0714-102030.gpx");
    EXPECT_EQ(make_send_file_name(model, "Alps", "0714-102030", used), "Alps 2 0714-102030.gpx");
    EXPECT_EQ(make_send_file_name(model, "alps", "0714-102030", used), "alps 3 0714-102030.gpx");

    // A name of 100 clusters is cut to 80; the numbered ones keep their number.
    const std::string long_name(100, 'x');
    // Collects the results apart from the used set, so a repeated name shows as a smaller size.
    // The number is paid for out of the 80: 78 letters plus " 2" is 80 again. Cutting after adding
    // the number would drop it, and every try would give the same taken name.
    std::set<std::string> names;
    for (int i = 0; i < 4; ++i)
        names.insert(make_send_file_name(model, long_name, "0714-102030", used));
    EXPECT_EQ(names.size(), 4u);
    EXPECT_TRUE(names.contains(std::string(80, 'x') + " 0714-102030.gpx"));
    EXPECT_TRUE(names.contains(std::string(78, 'x') + " 2 0714-102030.gpx"));
    EXPECT_TRUE(names.contains(std::string(78, 'x') + " 4 0714-102030.gpx"));

    // Clusters of several code points, and bytes that are not UTF-8, are cut as clusters too.
    for (const char* unit : {"e\u0301", "\xff"}) {
        std::string name;
        for (int i = 0; i < 90; ++i)
            name += unit;
        std::set<std::string> distinct;
        for (int i = 0; i < 3; ++i)
            distinct.insert(make_send_file_name(model, name, "0714-102030", used));
        EXPECT_EQ(distinct.size(), 3u);
    }
}

// The suffix and the number both come out of the same 80 clusters: 74 + 6 for " track" is 80, and
// 72 + 6 + 2 for " track 2" is 80. Only the user's part of the name gets shorter.
TEST(SendNames, ALongNameIsCutBeforeWhatTheProgramAddsAndLeavesRoomForThePartFile) {
    AppModel model;
    std::set<std::string> used;
    const std::string stamp = "0714-102030";
    const std::string long_name(300, 'x');
    EXPECT_EQ(stamped_gpx_name(long_name, stamp, " track"),
              std::string(74, 'x') + " track 0714-102030.gpx");
    EXPECT_EQ(make_send_file_name(model, long_name, stamp, used, " track"),
              std::string(74, 'x') + " track 0714-102030.gpx");
    EXPECT_EQ(make_send_file_name(model, long_name, stamp, used, " track"),
              std::string(72, 'x') + " track 2 0714-102030.gpx");
    EXPECT_EQ(stamped_gpx_name("Alps", stamp, " stops"), "Alps stops 0714-102030.gpx");

    // One flag is a single cluster of two code points, 8 bytes in UTF-8, so here the byte limit
    // bites long before 80 clusters. 255 less 16 for the stamp and extension and 14 for the part
    // suffix leaves 225: 28 whole flags, 224 bytes. With " track" 219 are left: 27 flags, 216
    // bytes. A flag is never split.
    std::string flags;
    for (int i = 0; i < 80; ++i)
        flags += "\U0001F1E8\U0001F1ED";
    // 225 bytes are left for the name beside " 0714-102030.gpx" and ".tarnwick-part".
    EXPECT_EQ(stamped_gpx_name(flags, stamp), flags.substr(0, 224) + " 0714-102030.gpx");
    EXPECT_EQ(stamped_gpx_name(flags, stamp, " track"),
              flags.substr(0, 216) + " track 0714-102030.gpx");
}

// ---- planning ----

TEST_F(Send, PlanningRefusesWithoutAGpsOrWhileAJobRunsAndNamesWhatIsAlreadyThere) {
    open_gps(Kind::CarOverMtp);
    add_line_route("Ride", 10);
    // A running job and a link that is still being read both refuse silently: no plan and no
    // notice.
    model().busy = "Deleting";
    EXPECT_FALSE(plan_send(model(), send_time));
    EXPECT_FALSE(model().notice);
    model().busy.reset();
    model().link = link::Reading{};
    EXPECT_FALSE(plan_send(model(), send_time));
    EXPECT_FALSE(model().notice);

    model().link = link::Connected{"GPS", std::nullopt};
    model().outbox_routes.clear();
    // The two places share a name and lie 0.001 degrees of latitude apart, roughly 110 metres,
    // which still counts as the same stop. The refusal leaves the stop set in the outbox and busy
    // unset.
    model().gps_places.push_back({"Inn", std::nullopt, std::nullopt, 46.0, 7.0});
    add_stops("Stops", {{"Inn", std::nullopt, std::nullopt, 46.001, 7.0}});
    EXPECT_FALSE(plan_send(model(), send_time));
    EXPECT_EQ(model().notice->text,
              "Nothing to send. The GPS already has these stops, and no route is ticked.");
    EXPECT_FALSE(model().busy);
    EXPECT_EQ(model().outbox_stop_sets.size(), 1u);
}

// What blocks the send is a match between a route's replaces and the name of a route in
// route_planner_routes. The second route has no replaces at first, so only Ride is named; once it
// has one, the notice lists both and uses the plural. The outbox keeps its routes and their order.
TEST_F(Send, TripsTheGpsWouldSkipMustBeDeletedOnItsScreenFirst) {
    open_gps(Kind::CarOverMtp);
    const std::uint64_t first = add_line_route("Ride v2", 10);
    const std::uint64_t second = add_line_route("Loop v2", 10);
    model().outbox_routes[0].replaces = "Ride";
    RoutePlannerRoute planned;
    planned.route.name = "Ride";
    model().route_planner_routes.push_back(planned);
    EXPECT_FALSE(plan_send(model(), send_time));
    EXPECT_EQ(model().notice->text,
              "The GPS skips a route whose start and end it already has. First delete the trip "
              "Ride on the GPS screen (unplug it, Apps → Route Planner), then plug it in and send. "
              "Deleting a file in this app does not remove a trip.");
    EXPECT_TRUE(model().notice->is_error);
    model().outbox_routes[1].replaces = "Loop";
    planned.route.name = "Loop";
    model().route_planner_routes.push_back(planned);
    EXPECT_FALSE(plan_send(model(), send_time));
    EXPECT_TRUE(model().notice->text.starts_with(
        "The GPS skips a route whose start and end it already has. First delete the trips Ride, "
        "Loop on the GPS screen"));
    EXPECT_FALSE(model().busy);
    EXPECT_EQ(model().outbox_routes.front().id, first);
    EXPECT_EQ(model().outbox_routes.back().id, second);
}

TEST_F(Send, PlanningRemembersTheMapsEachRouteWentWithPerGps) {
    open_gps(Kind::CarOverMtp);
    ASSERT_EQ(model().unit_id, "3345678901");
    // The remembered list joins maps already on the GPS with those about to be sent, but leaves
    // out gmapbmap.img. It is stored under "Ride", without the version ending of "Ride v3", and
    // already at planning time, before anything is transferred.
    model().gps_maps = {{"m1", "Internal Storage", "gmapbmap.img"},
                        {"m2", "Internal Storage", "Jura.img"}};
    add_line_route("Ride v3", 10);
    add_map("Alps.img", "Alps");
    ASSERT_TRUE(plan_send(model(), send_time));
    EXPECT_EQ(maps_needed_by_route(model(), "Ride"),
              (std::vector<std::string>{"Alps.img", "Jura.img"}));

    // Without a unit ID nothing is kept: another GPS could not be told from this one.
    model().busy.reset();
    model().unit_id.reset();
    model().outbox_routes.front().name = "Loop";
    ASSERT_TRUE(plan_send(model(), send_time));
    // The ID is put back only for the lookup, so an empty answer shows that nothing was stored
    // while it was missing.
    model().unit_id = "3345678901";
    EXPECT_TRUE(maps_needed_by_route(model(), "Loop").empty());
}

TEST_F(Send, ADeviceClassOneGpsGetsPartsOfFiftyPointsAndTheTrackToFollow) {
    open_gps(Kind::CarAsDrive);
    ASSERT_EQ(model().device_class, DeviceClass::ListsFiles);
    // 120 points at no more than 50 per part need 3 parts, and all of them go into one file as
    // separate routes. The line route isn't reported as split; it adds a second route file and the
    // track. "Ride track" needs no number, because names are compared whole.
    add_file_route("Ride", 120);
    add_line_route("Ride", 300);
    const auto plan = plan_send(model(), send_time);
    ASSERT_TRUE(plan);
    EXPECT_EQ(model().busy, "Sending");
    EXPECT_EQ(plan->split_routes,
              (std::vector<std::pair<std::string, std::uint64_t>>{{"Ride", 3}}));
    const std::string stamp = send_stamp(send_time);
    ASSERT_EQ(plan->files.size(), 3u);
    EXPECT_EQ(plan->files[0].name, fmt::format("Ride {}.gpx", stamp));
    EXPECT_EQ(plan->files[1].name, fmt::format("Ride 2 {}.gpx", stamp));
    EXPECT_EQ(plan->files[2].name, fmt::format("Ride track {}.gpx", stamp));
    EXPECT_EQ(plan->track_count, 1u);
    EXPECT_EQ(plan->route_count, 2u);
    const auto parts = core::read_gpx_document(plan->files[0].content);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->routes.size(), 3u);
    for (const core::GpxRoute& part : parts->routes)
        EXPECT_LE(part.points.size(), 50u);
}

// Names that pass 255 bytes once encoded, or so long that the cut took what the program adds.
TEST_F(Send, RoutesTracksAndStopsWithLongNamesAreWrittenToTheGps) {
    open_gps(Kind::CarAsDrive);
    std::string emoji;
    for (int i = 0; i < 80; ++i)
        emoji += "\U0001F600";
    const std::string long_name(300, 'x');
    add_line_route(long_name, 10);
    add_line_route(long_name, 10);
    add_line_route(emoji, 10);
    add_stops(emoji, {{"Inn", std::nullopt, std::nullopt, 46.0, 7.0}});
    send();
    const std::string stamp = send_stamp(send_time);
    const std::vector<std::string> sent = gpx_files_sent();
    // Two long routes give a route and a track file each, the emoji route gives two more, and the
    // stops one: 7.
    ASSERT_EQ(sent.size(), 7u) << (model().notice ? model().notice->text : "");
    const auto has = [&](const std::string& name) {
        return std::ranges::find(sent, name) != sent.end();
    };
    EXPECT_TRUE(has(fmt::format("{} {}.gpx", std::string(80, 'x'), stamp)));
    EXPECT_TRUE(has(fmt::format("{} 2 {}.gpx", std::string(78, 'x'), stamp)));
    EXPECT_TRUE(has(fmt::format("{} track {}.gpx", std::string(74, 'x'), stamp)));
    EXPECT_TRUE(has(fmt::format("{} track 2 {}.gpx", std::string(72, 'x'), stamp)));
    EXPECT_TRUE(has(fmt::format("{} {}.gpx", emoji.substr(0, 224), stamp)));
    EXPECT_TRUE(has(fmt::format("{} track {}.gpx", emoji.substr(0, 216), stamp)));
    EXPECT_TRUE(has(fmt::format("{} stops {}.gpx", emoji.substr(0, 216), stamp)));
}

// However long the name and whatever its script, a route sent again replaces both files it had
// on the GPS: its route and its track to follow.
TEST_F(Send, EveryResendOfALongNameReplacesTheRouteAndItsTrack) {
    const auto repeat = [](std::string_view unit, int times) {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += unit;
        return text;
    };
    // Lengths are chosen around the limits. The first name has 77 characters and fits alone, but
    // not with " track" (83). The second has 73 and fits with " track" (79), but not with a number
    // as well (81). The others reach the byte limit or use clusters of several code points.
    const std::string names[] = {
        "Day 3: Chamonix to Courmayeur over the Col de la Seigne and the Col des Fours",
        "Day 3: Chamonix to Courmayeur over the Col de la Seigne and the Col des F",
        repeat("x", 79),
        repeat("x", 300),
        repeat("\u0414\u0435\u043d\u044c ", 19) + "\u041a\u043e\u043b",
        repeat("\u0627\u0644\u0637\u0631\u064a\u0642 ", 14) +
            "\u0627\u0644\u0637\u0631\u064a\u0642",
        repeat("\U0001F600", 79),
        repeat("\U0001F468\u200D\U0001F469\u200D\U0001F467", 70),
        repeat("e\u0301", 90),
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The subtraction gives the index in the array, so the loop must bind by reference; a copy
        // would make the pointer arithmetic meaningless.
        start_again(fmt::format("resend {}", &name - names));
        open_gps(Kind::CarAsDrive);
        // Files that were there before the first send are subtracted later, so only what the sends
        // left is counted.
        const std::vector<std::string> before = device::testing::names_in(routes_folder());
        for (int round = 0; round < 3; ++round) {
            add_line_route(name, 30);
            // Each round is an hour later and so carries another stamp. A file that wasn't
            // replaced would stay beside the new pair, giving more than two.
            send_outbox_to_gps(app, send_time + std::chrono::hours(round));
            settle();
            ASSERT_TRUE(model().notice);
            EXPECT_FALSE(model().notice->is_error) << model().notice->text;
            std::vector<std::string> now = device::testing::names_in(routes_folder());
            std::erase_if(now, [&](const std::string& file) {
                return std::ranges::find(before, file) != before.end();
            });
            EXPECT_EQ(now.size(), 2u)
                << "after send " << round + 1 << ": " << fmt::format("{}", fmt::join(now, " | "));
            // What a FAT drive takes, also for the part file: 255 bytes (so at most 255 UTF-16
            // units), none of its forbidden characters.
            for (const std::string& file : now) {
                const std::string part = file + ".tarnwick-part";
                EXPECT_LE(part.size(), 255u) << file;
                EXPECT_EQ(file.find_first_of("\"*/:<>?\\|"), std::string::npos) << file;
            }
        }
    }
}

// Course files carry no stamp, so more room is left: 255 less 4 for ".fit" and 14 for the part
// suffix is 237 bytes, or 59 emoji of 4 bytes (236). With " 2" it is 235, or 58 emoji (232).
TEST_F(Send, AWatchCourseNamedInEmojiIsWritten) {
    open_gps(Kind::Watch);
    std::string emoji;
    for (int i = 0; i < 60; ++i)
        emoji += "\U0001F600";
    add_line_route(emoji, 50);
    add_line_route(emoji, 50);
    send();
    EXPECT_TRUE(fs::exists(routes_folder() / (emoji.substr(0, 236) + ".fit")));
    EXPECT_TRUE(fs::exists(routes_folder() / (emoji.substr(0, 232) + " 2.fit")));
}

TEST_F(Send, AWatchGetsCoursesNumberedAroundItsFilesAndNoMapsOrStops) {
    open_gps(Kind::Watch);
    ASSERT_EQ(model().device_class, DeviceClass::Watch);
    // The upper-case file on the watch takes the plain name, so numbering starts at 2 and the
    // second route gets 3. The ticked map is dropped without stopping the plan.
    model().gps_files_read.push_back({{"x", "Internal Storage", "RIDE.FIT"}, {}, {}});
    add_line_route("Ride", 50);
    add_line_route("Ride", 40);
    add_map("Alps.img", "Alps");
    const auto plan = plan_send(model(), send_time);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->files.size(), 2u);
    EXPECT_EQ(plan->files[0].name, "Ride 2.fit");
    EXPECT_EQ(plan->files[1].name, "Ride 3.fit");
    EXPECT_EQ(plan->course_count, 2u);
    EXPECT_TRUE(plan->maps.empty());
    EXPECT_FALSE(plan->destination);

    // With the routes gone only the map is left, and now the plan is refused with an explanation.
    model().busy.reset();
    model().outbox_routes.clear();
    EXPECT_FALSE(plan_send(model(), send_time));
    EXPECT_EQ(model().notice->text,
              "This watch takes courses only: tick a route to send it as a course. Maps and stops "
              "are not sent to a watch.");
}

}  // namespace
}  // namespace tarnwick::app
