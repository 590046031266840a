/*
 * Drives trip routing from stops to finished legs on a gridded test map, through threads and jobs
 * as the app runs them. The tests take a copy of the map, add stops at grid junctions, let the
 * jobs end with settle, then compare the legs with ways found on the map's own OSM data. The model
 * is shared with the job threads, so it is reached through locked, or directly while no job is
 * running. The cached open map has a separate lock, which one test holds to keep a job waiting
 * while the trip changes. From there the tests follow the trip on into days, the send list, a GPS
 * folder, and a map that moves, breaks or is removed.
 */
#include "app/planner/routing_jobs.hpp"

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "app/gps_jobs/send_job.hpp"
#include "app/planner/planner.hpp"
#include "app/planner/planner_actions.hpp"
#include "app/planner/planner_map_actions.hpp"
#include "app/planner/planner_send.hpp"
#include "app/sync/gps_sync.hpp"
#include "app/sync/merge.hpp"
#include "app/test_support/log_capture.hpp"
#include "app/test_support/manual_clock.hpp"
#include "app/test_support/settled_model.hpp"
#include "core/gpx_read.hpp"
#include "core/planning_maps_store.hpp"
#include "core/tests/gpx_test_support.hpp"
#include "core/trip_plan.hpp"
#include "device/folder.hpp"
#include "device/tests/gps_fixtures.hpp"
#include "roads/tests/route_truth.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using device::testing::TempFolder;
using device::testing::write_file;

using testing::patience;
// Must equal the number of columns in the routing test grid, because junction works out node ids
// from it.
constexpr int grid_columns = 42;

TripSettingsChange shortest_way() {
    TripSettingsChange change;
    change.shorter = true;
    return change;
}

struct Place {
    double lat = 0;
    double lon = 0;
};

// Junctions of the routing test grid, by row and column.
Place junction(const roads::testing::TestMap& map, int row, int column) {
    // Ids run row by row from 1, so row 2, column 3 is 1 + 2 * 42 + 3 = 88. The cast makes the
    // multiplication 64-bit.
    const auto& node = map.osm.node(1 + static_cast<std::int64_t>(row) * grid_columns + column);
    return {node.latitude, node.longitude};
}

class RoutingJobs : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto& built = roads::testing::styled_routing_test_map();
        ASSERT_TRUE(built) << built.error();
        // The pointer is used for the whole test, so it has to point at the object the helper
        // refers to, not at a copy local to SetUp.
        map = &*built;
        testing::settled_model(*app) =
            build_app_model(read_settings_file(folder / "settings.json"), folder.path());
        // Stands in for the Recycle Bin: the file is renamed into a Bin folder beside the test's
        // other files, so removing a map leaves the user's real bin alone. The path kept in binned
        // is the one the file had before.
        testing::settled_model(*app).planner.recycle =
            [this](const fs::path& path) -> std::expected<void, std::string> {
            fs::create_directories(folder / "Bin");
            fs::rename(path, folder / "Bin" / path.filename());
            binned.push_back(path);
            return {};
        };
        testing::settled_model(*app).tab = Tab::Plan;
    }
    // The recycle function above holds a pointer to this fixture, so no thread may still be
    // working when the fixture goes.
    void TearDown() override { EXPECT_TRUE(app->threads.wait_until_settled(patience)); }

    // Every routing thread and move job has ended.
    void settle() { ASSERT_TRUE(app->threads.wait_until_settled(patience)); }

    template <typename Step>
    auto locked(Step step) {
        // The lock is held until the step's result has been made. The plain auto return type turns
        // a returned reference into a copy, so the result can be used after the lock is released.
        ModelLock lock(app->model_lock);
        return step(app->model);
    }

    fs::path outside_copy() {
        const fs::path copy = folder / "Downloads/Grid.img";
        fs::create_directories(copy.parent_path());
        // A copy, because tests move, overwrite and bin this file while the built map serves the
        // other tests.
        fs::copy_file(map->gmapsupp, copy);
        return copy;
    }
    void take_outside_map() {
        const fs::path copy = outside_copy();
        locked([&](AppModel& model) { take_map_for_planning(model, copy); });
    }

    // A new open trip with stops at the junctions, a routing job started after each stop as the
    // page's command does.
    void plan_trip(std::initializer_list<std::pair<int, int>> junctions, bool start_jobs = true) {
        locked([](AppModel& model) { create_trip(model, "Tour", std::nullopt, 480); });
        // The model is locked for one stop at a time, so a job started for an earlier stop can run
        // in between. Passing false for start_jobs leaves the trip unrouted, for tests that start
        // or make a job themselves.
        for (const auto& [row, column] : junctions) {
            const Place at = junction(*map, row, column);
            locked([&](AppModel& model) { add_stop_to_trip(model, at.lat, at.lon); });
            if (start_jobs) start_routing_thread(app);
        }
    }
    // Gives a copy taken under the lock, which later jobs do not change. A trip must be open, as
    // the pointer is not checked.
    core::Trip open_trip_now() {
        return locked([](AppModel& model) { return *find_open_trip(model); });
    }

    // Every stretch has exactly one leg, routed on the map and as long (shortest) or as quick
    // (fastest) as the best way on the map's own OSM data.
    void expect_legs_match_truth(const core::Trip& trip) {
        const bool shortest = trip.route == core::RouteChoice::Shorter;
        // One leg fewer than stops: five stops need four legs. A leg left over from a removed stop
        // would break the count. The trip needs at least one stop, since size() - 1 wraps round on
        // an empty list.
        ASSERT_EQ(trip.legs.size(), trip.stops.size() - 1);
        EXPECT_TRUE(core::stop_pairs_without_leg(trip).empty());
        const roads::testing::RouteTruth truth(map->osm);
        for (std::size_t i = 1; i < trip.stops.size(); ++i) {
            const core::TripStop& a = trip.stops[i - 1];
            const core::TripStop& b = trip.stops[i];
            SCOPED_TRACE(a.name + " to " + b.name);
            const core::TripLeg* leg = core::find_leg_between_stops(trip, a, b);
            ASSERT_TRUE(leg);
            // A leg drawn straight has no time, so having one is what shows that the leg was found
            // on roads.
            ASSERT_TRUE(leg->seconds);
            EXPECT_EQ(leg->map, "Grid");
            const auto best = truth.route(a.lat, a.lon, b.lat, b.lon, shortest);
            ASSERT_TRUE(best);
            // Ways of equal length can take different times, so a shortest trip is judged by
            // length alone. The tolerance is half a percent: 10 m on a best way of 2000 m.
            if (shortest) {
                EXPECT_NEAR(leg->metres, best->length, 0.005 * best->length);
            } else {
                EXPECT_NEAR(*leg->seconds, best->time, 0.005 * best->time);
                EXPECT_NEAR(leg->metres, best->length, 0.005 * best->length);
            }
        }
    }

    const roads::testing::TestMap* map = nullptr;
    testing::LogSinceMark log;
    // Declared before app, so that it is destroyed after it: members go in reverse order, and the
    // app lets go of its files before the folder is removed.
    TempFolder folder;
    std::shared_ptr<App> app = std::make_shared<App>();
    std::vector<fs::path> binned;
};

TEST_F(RoutingJobs, ATripIsRoutedSplitIntoDaysAndRoutedAgainOnTheMapMovedIntoTheMapsFolder) {
    take_outside_map();
    // The map was taken from outside the app's Maps folder, which raises the question answered
    // with "move" further down.
    ASSERT_TRUE(locked([](AppModel& model) { return model.planner.keep_question.has_value(); }));
    // Stops added faster than the roads are found: the jobs take turns and each stretch gets one
    // leg.
    plan_trip({{2, 3}, {12, 30}, {30, 8}, {38, 38}, {20, 21}});
    settle();
    core::Trip trip = open_trip_now();
    EXPECT_FALSE(locked([](AppModel& model) { return model.planner.routing; }));
    expect_legs_match_truth(trip);
    // The trip file must hold the same trip as the model, legs included, so routing results reach
    // the disk too.
    EXPECT_EQ(*core::read_trip_file(testing::settled_model(*app).planner.trip_store,
                                    *core::trip_file_path(folder / "Trips", trip.id)),
              trip);

    // Split by a little more than the longest leg's driving time: more than one day, each
    // holding whole legs.
    double longest = 0;
    for (const auto& leg : trip.legs)
        longest = std::max(longest, *leg.seconds);
    // Leg times are in seconds and the limit is in hours: a longest leg of 600 s gives 600 * 1.2 /
    // 3600 = 0.2 hours.
    locked([&](AppModel& model) { split_trip_into_days(model, longest * 1.2 / 3600); });
    trip = open_trip_now();
    const std::size_t days = core::plan_trip_days(trip).size();
    EXPECT_GE(days, 2u);
    // Splitting falls between stops, so the five stops still have their four legs.
    EXPECT_EQ(trip.legs.size(), 4u);

    // Each day goes on the TO SEND list as a route along its roads.
    locked([&](AppModel& model) {
        put_trip_days_on_send_list(model);
        // A failed ASSERT inside a lambda leaves the lambda, not the test.
        ASSERT_EQ(model.outbox_routes.size(), days);
        EXPECT_EQ(model.tab, Tab::ToSend);
        for (const OutboxRoute& route : model.outbox_routes) {
            EXPECT_TRUE(route.name.starts_with("Day ")) << route.name;
            // Straight lines between five stops at most would give no more than five points, so a
            // longer line shows that the roads are in it.
            EXPECT_GT(route.line.size(), 10u) << route.name;
        }
    });

    answer_keep_question(app, "move");
    settle();
    const fs::path moved = folder / "Maps/Grid.img";
    EXPECT_FALSE(fs::exists(folder / "Downloads/Grid.img"));
    ASSERT_TRUE(fs::exists(moved));
    locked([&](AppModel& model) {
        EXPECT_FALSE(model.busy);
        ASSERT_TRUE(model.notice);
        // U+2068 and U+2069 are Unicode's directional isolates. They keep the writing direction of
        // a map's name from disturbing the sentence around it.
        EXPECT_EQ(
            model.notice->text,
            "\u2068Grid\u2069 now lives in the app's Maps folder, where it will not be tidied "
            "away.");
        EXPECT_EQ(model.notice->copy_path, moved.string());
        EXPECT_EQ(find_plan_map(model)->path, moved.string());
    });

    // The shortest way: the timed legs no longer serve and are routed again on the moved map.
    locked([](AppModel& model) { change_trip_settings(model, shortest_way()); });
    start_routing_thread(app);
    settle();
    expect_legs_match_truth(open_trip_now());
    // The first routing opened the map in Downloads. This log line shows that it was opened again
    // from its new place.
    EXPECT_NE(log.text().find("planning: opened the map at " + moved.string()), std::string::npos);

    remove_plan_map(*app);
    // Checked without settling first: the file has been recycled by the time remove_plan_map
    // returns.
    EXPECT_EQ(binned, std::vector{moved});
    locked([](AppModel& model) {
        EXPECT_FALSE(model.planner.plan_map);
        EXPECT_TRUE(model.planner.planning_maps.empty());
        EXPECT_EQ(model.notice->text,
                  "\u2068Grid\u2069 is no longer the map to plan on. Its file was in the app's "
                  "Maps folder and "
                  "is now in the Recycle Bin, if you want it back.");
    });
    // The cache must let go of the map as well, or a later job could go on using a map that is no
    // longer chosen.
    EXPECT_FALSE(app->routing_map.opened);
}

TEST_F(RoutingJobs, TheDaysSentToTheGpsReadInGpsbabelWithTheStopsAsViaPoints) {
    namespace gt = core::gpx_testing;
    take_outside_map();
    plan_trip({{2, 3}, {12, 30}, {30, 8}, {38, 38}});
    settle();
    // Days long enough for the first two legs, so that a day has a stop in its middle.
    const core::Trip routed = open_trip_now();
    // With legs of 600 s and 900 s the limit becomes 1500 * 1.05 / 3600 = 0.4375 hours, or 1575 s.
    // Both fit in the first day, which then has three stops, and a third leg of 700 s has to start
    // another.
    double two_legs = 0;
    for (std::size_t i = 1; i <= 2; ++i) {
        const core::TripLeg* leg =
            core::find_leg_between_stops(routed, routed.stops[i - 1], routed.stops[i]);
        ASSERT_TRUE(leg && leg->seconds);
        two_legs += *leg->seconds;
    }
    locked([&](AppModel& model) { split_trip_into_days(model, two_legs * 1.05 / 3600); });
    const core::Trip trip = open_trip_now();
    const std::vector<core::TripDay> days = core::plan_trip_days(trip);
    ASSERT_GE(days.size(), 2u);
    ASSERT_GE(days.front().stops.size(), 3u);
    locked([](AppModel& model) { put_trip_days_on_send_list(model); });

    // A car GPS that shows as a media device, so that each day goes whole as one route.
    const fs::path gps = folder / "GPS";
    device::testing::make_car_gps(gps);
    app->connector = std::make_unique<device::FolderConnector>(
        std::vector<device::StorageFolder>{{"Internal Storage", gps}}, false);
    app->merge_read = merge_gps_read;
    start_reading_gps(app);
    // The read has to end before the send starts, so that the two jobs do not overlap.
    settle();
    send_outbox_to_gps(app);
    settle();
    locked([](AppModel& model) {
        ASSERT_TRUE(model.notice);
        EXPECT_FALSE(model.notice->is_error) << model.notice->text;
        EXPECT_TRUE(model.outbox_routes.empty());
    });

    // Every route the GPS got, as gpsbabel reads it and as written.
    std::map<std::string, core::GpxRoute> by_babel, as_written;
    for (const auto& entry : fs::directory_iterator(gps / "GPX")) {
        if (!entry.is_regular_file()) continue;  // the GPS's own Archive folder
        SCOPED_TRACE(entry.path().filename().string());
        const std::string text = gt::read_file(entry.path());
        EXPECT_EQ(gt::xmllint_complaint(text), "");
        // The name is copied into the key before the route is moved from, because a pair builds
        // its first member before its second.
        for (core::GpxRoute& route : gt::gpsbabel_document(text).routes)
            by_babel.emplace(route.name, std::move(route));
        const auto written = core::read_gpx_document(text);
        ASSERT_TRUE(written);
        for (const core::GpxRoute& route : written->routes)
            as_written.emplace(route.name, route);
    }
    ASSERT_EQ(by_babel.size(), days.size());
    for (const core::TripDay& day : days) {
        const std::string name = core::day_route_name(day, trip);
        SCOPED_TRACE(name);
        ASSERT_TRUE(by_babel.contains(name) && as_written.contains(name));
        const std::set<std::string> stop_names = [&] {
            std::set<std::string> names;
            for (const core::DayStop& stop : day.stops)
                names.insert(stop.stop.name);
            return names;
        }();
        // Route points are matched to stops by name, so two stops sharing a name could not be told
        // apart.
        ASSERT_EQ(stop_names.size(), day.stops.size()) << "stop names are not unique";
        // The day's stops, in their order and where they are, are the route's via points.
        const auto stops_on = [&](const core::GpxRoute& route, bool vias_only) {
            std::vector<std::string> met;
            for (const core::GpxRoutePoint& point : route.points) {
                if (vias_only && point.kind != core::RoutePointKind::Via) continue;
                if (!stop_names.contains(point.name)) continue;
                const auto stop = std::ranges::find(day.stops, point.name,
                                                    [](const auto& s) { return s.stop.name; });
                EXPECT_NEAR(point.lat, stop->stop.lat, 0.002) << point.name;
                EXPECT_NEAR(point.lon, stop->stop.lon, 0.002) << point.name;
                met.push_back(point.name);
            }
            return met;
        };
        std::vector<std::string> expected;
        for (const core::DayStop& stop : day.stops)
            expected.push_back(stop.stop.name);
        // What gpsbabel read is compared by name alone, while the file as written must also mark
        // the stops as via points.
        EXPECT_EQ(stops_on(by_babel.at(name), false), expected);
        EXPECT_EQ(stops_on(as_written.at(name), true), expected);
        // stops_on skips via points that are not stops, so the total is counted separately: a day
        // of three stops must have exactly three.
        std::size_t vias = 0;
        for (const core::GpxRoutePoint& point : as_written.at(name).points)
            vias += point.kind == core::RoutePointKind::Via ? 1 : 0;
        EXPECT_EQ(vias, day.stops.size());
    }
}

TEST_F(RoutingJobs, WithoutAMapLegsAreStraightUntilAMapIsTaken) {
    plan_trip({{2, 3}, {12, 30}, {30, 8}});
    settle();
    core::Trip trip = open_trip_now();
    ASSERT_EQ(trip.legs.size(), 2u);
    EXPECT_FALSE(trip.legs[0].seconds);
    // Having no map is not an error, so the user is told nothing.
    EXPECT_FALSE(testing::settled_model(*app).notice);

    take_outside_map();
    // No job has run since the map was taken, so taking it is what dropped the legs.
    EXPECT_TRUE(open_trip_now().legs.empty()) << "straight legs go when a map is taken";
    start_routing_thread(app);
    settle();
    expect_legs_match_truth(open_trip_now());
}

TEST_F(RoutingJobs, AMapThatCannotBeOpenedIsShownAndTheNextJobTriesAgain) {
    take_outside_map();
    // Spoiled after it was taken: the file is there, its tiles are not.
    const fs::path path = folder / "Downloads/Grid.img";
    write_file(path, std::string(4096, 'x'));
    plan_trip({{2, 3}, {12, 30}});
    settle();
    locked([&](AppModel& model) {
        // The flag must be cleared after a failure too, or routing would seem to be still under
        // way.
        EXPECT_FALSE(model.planner.routing);
        ASSERT_TRUE(model.notice);
        EXPECT_TRUE(model.notice->is_error);
        EXPECT_TRUE(model.notice->text.starts_with(path.string() + ": ")) << model.notice->text;
        // With a map chosen that cannot be opened, the stretches stay without legs instead of
        // getting straight ones, so the next job still has them to route.
        EXPECT_TRUE(find_open_trip(model)->legs.empty());
    });
    EXPECT_FALSE(app->routing_map.opened);
    EXPECT_NE(log.text().find("ERROR planning: " + path.string() + ": "), std::string::npos);

    // The spoiled file is still there, and copy_file fails on an existing target unless told to
    // overwrite it.
    fs::copy_file(map->gmapsupp, path, fs::copy_options::overwrite_existing);
    start_routing_thread(app);
    settle();
    expect_legs_match_truth(open_trip_now());
}

TEST_F(RoutingJobs, AResultForATripChangedOrDeletedMeanwhileNeverBringsBackTheOldTrip) {
    take_outside_map();
    plan_trip({{2, 3}, {12, 30}, {30, 8}}, false);
    const std::string id = open_trip_now().id;
    const std::string middle = open_trip_now().stops[1].id;
    {
        // The job copies the trip now and waits for the cache while the user changes the trip.
        std::unique_lock cache(app->routing_map.lock);
        start_routing_thread(app);
        // Takes the model lock while the cache lock is held. The job must therefore not keep the
        // model locked while it waits for the cache, or both would wait for ever.
        locked([&](AppModel& model) {
            remove_stop_from_trip(model, middle);
            rename_trip_stop(model, find_open_trip(model)->stops[0].id, "Home");
        });
    }
    // Comes after the block has released the cache. Inside it, the job could not finish and the
    // wait would run out.
    settle();
    const core::Trip trip = open_trip_now();
    ASSERT_EQ(trip.stops.size(), 2u);
    EXPECT_EQ(trip.stops[0].name, "Home");
    // The job set out with two stretches through the middle stop. The trip now has a single
    // stretch, from first stop to last, and must have a leg for that one and no other.
    expect_legs_match_truth(trip);

    {
        std::unique_lock cache(app->routing_map.lock);
        // The legs found so far are for the fastest way, so this change gives the job something to
        // route.
        locked([](AppModel& model) { change_trip_settings(model, shortest_way()); });
        start_routing_thread(app);
        locked([&](AppModel& model) { delete_trip_file(model, id); });
    }
    settle();
    locked([&](AppModel& model) {
        EXPECT_TRUE(model.planner.trips.empty());
        EXPECT_FALSE(model.planner.routing);
        // The result for a deleted trip is dropped silently, and the check below shows that it
        // does not write the file again either.
        EXPECT_FALSE(model.notice);
    });
    EXPECT_TRUE(device::testing::names_in(folder / "Trips").empty());
}

TEST_F(RoutingJobs, AJobMadeBeforeTheMapMovedFollowsTheMapInsteadOfOpeningWhereItWas) {
    take_outside_map();
    plan_trip({{2, 3}, {12, 30}}, false);
    // Makes the job without running it, which keeps the map's old path in it across the move.
    const std::optional<RoutingJob> before =
        locked([](AppModel& model) { return make_routing_job(model); });
    ASSERT_TRUE(before);
    ASSERT_EQ(before->map_path, folder / "Downloads/Grid.img");

    answer_keep_question(app, "move");
    settle();
    ASSERT_FALSE(fs::exists(before->map_path));

    // As the job would run had it waited on the cache through the whole move.
    const RoutingResult result = route_trip_on_cached_map(app->routing_map, *before);
    // The other outcome is an error text. It is read only when the check fails, since gtest
    // evaluates the streamed message only then.
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(result.outcome))
        << std::get<std::string>(result.outcome);
    EXPECT_EQ(std::get<std::uint64_t>(result.outcome), 0u);
    EXPECT_EQ(app->routing_map.opened->path, (folder / "Maps/Grid.img").string());
    expect_legs_match_truth(result.trip);

    // Checked again before it runs, a job is pointed at the map to plan on as it is now.
    RoutingJob stale = *before;
    locked([&](AppModel& model) { refresh_routing_job_map(model, stale); });
    EXPECT_EQ(stale.map_path, folder / "Maps/Grid.img");

    // A job made afterwards is given the map's new place.
    locked([](AppModel& model) { model.planner.trips.front().legs.clear(); });
    const auto after = locked([](AppModel& model) { return make_routing_job(model); });
    EXPECT_EQ(after->map_path, folder / "Maps/Grid.img");
    // No thread runs this job to its end, so the test clears the flag itself.
    locked([](AppModel& model) { model.planner.routing = false; });

    // Without a map to plan on any more, the job draws straight legs.
    remove_plan_map(*app);
    locked([&](AppModel& model) { refresh_routing_job_map(model, stale); });
    EXPECT_FALSE(stale.map_name);
}

}  // namespace
}  // namespace tarnwick::app
