/*
 * Lets go of a dragged day line at chosen points and checks that a silent through pin lands on a
 * nearby road, or that the trip stays as it was and the log says why. The tests set a planning map
 * and a two-stop trip, then call plan_drag_line with the stop the dragged piece starts after and
 * the point of release. A drag that succeeds leaves a routing job running on the app's threads, so
 * the tests wait for those to settle before they read the new legs. The map opened for routing is
 * kept in the app from one drag to the next.
 */
#include "app/planner/plan_view_drag.hpp"

#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/planner/plan_view.hpp"
#include "app/planner/planner.hpp"
#include "app/test_support/log_capture.hpp"
#include "app/test_support/plan_fixtures.hpp"
#include "app/test_support/settled_model.hpp"
#include "core/distances.hpp"
#include "device/tests/gps_fixtures.hpp"
#include "roads/tests/test_maps.hpp"

namespace tarnwick::app {
namespace {

using device::testing::TempFolder;
using testing::stop;

class DragLine : public ::testing::Test {
  protected:
    DragLine() : app(std::make_shared<App>()) {
        app->model = build_app_model(SettingsStore{}, temp.path());
        app->model.tab = Tab::Plan;
    }

    // Replaces the whole list with one entry under the same id, so a second call swaps the file
    // beneath the plan and leaves the trip alone.
    void plan_on(const std::filesystem::path& path) {
        testing::settled_model(*app).planner.planning_maps = {
            {"m", "Grid", path.string(), 1, true, true}};
        testing::settled_model(*app).planner.plan_map = "m";
    }

    // Two corners of the grid joined by a timed leg: one piece, after stop 0.
    void open_trip_across_the_grid() {
        core::Trip trip;
        trip.id = "t";
        trip.name = "Across";
        trip.stops = {stop("a", "South west", 51.0, 7.0), stop("b", "North east", 51.02, 7.03)};
        // 4000 m in 400 s. The time matters: a leg without seconds gives no piece of line to drag.
        trip.legs = {testing::leg(trip.stops[0], trip.stops[1], 4000, 400)};
        testing::settled_model(*app).planner.trips = {trip};
        testing::settled_model(*app).planner.open_trip = "t";
    }

    // A test may end right after a drag that started a routing job, so the threads are given time
    // to finish before the fixture's folder and app go.
    void TearDown() override { EXPECT_TRUE(app->threads.wait_until_settled(patience)); }

    // Returns a reference into the model, so a trip must have been opened first. Calling it again
    // after a drag shows the stops as they are then.
    const core::Trip& trip() { return testing::settled_model(*app).planner.trips.front(); }

    // The longest wait, not a fixed pause: running out of it fails the test.
    static constexpr auto patience = std::chrono::seconds(60);

    TempFolder temp;
    std::shared_ptr<App> app;
};

TEST_F(DragLine, NearARoadAddsASilentPinOnTheRoad) {
    const auto& map = roads::testing::small_test_map();
    ASSERT_TRUE(map) << map.error();
    plan_on(map->gmapsupp);
    open_trip_across_the_grid();

    testing::LogSinceMark log;
    ASSERT_TRUE(plan_drag_line(app, 0, 51.0101, 7.0149));
    // The routing job the drag started gives both new stretches their roads.
    ASSERT_TRUE(app->threads.wait_until_settled(patience));
    // The pin goes between the two corners, so it is stop 1 and North east moves to index 2.
    ASSERT_EQ(trip().stops.size(), 3u);
    const core::TripStop pin = trip().stops[1];
    EXPECT_EQ(pin.name, "Through point");
    EXPECT_TRUE(pin.through);
    EXPECT_FALSE(pin.night);
    EXPECT_FALSE(pin.leave_at);
    // On a road of the grid, near where the line was let go.
    EXPECT_LT(core::haversine_km(pin.lat, pin.lon, 51.0101, 7.0149), 0.5);
    EXPECT_NE(log.text().find(
                  "planning: the line was dragged; the day now goes through a new silent pin"),
              std::string::npos);
    EXPECT_EQ(app->routing_map.opened->path, map->gmapsupp.string());

    {
        // The block gives the lock back before the next drag has to change the model.
        ModelLock lock(app->model_lock);
        const std::vector<DayLinePiece> pieces = collect_selected_day_line_pieces(app->model);
        // The pin splits the one piece in two: South west to the pin, after stop 0, and the pin to
        // North east, after stop 1.
        ASSERT_EQ(pieces.size(), 2u);
        EXPECT_EQ(pieces[0].after, 0u);
        EXPECT_EQ(pieces[1].after, 1u);
        EXPECT_EQ(pieces[1].from.id, pin.id);
        EXPECT_FALSE(app->model.planner.routing);
    }

    // A stretch no longer among the day's pieces.
    EXPECT_FALSE(plan_drag_line(app, 5, 51.0101, 7.0149));
    EXPECT_NE(log.text().find("planning: the line was dragged, but there is no map to plan on or "
                              "the stretch is gone; nothing added"),
              std::string::npos);

    // The next pin of the trip takes the next free number.
    ASSERT_TRUE(plan_drag_line(app, 1, 51.015, 7.026));
    ASSERT_TRUE(app->threads.wait_until_settled(patience));
    ASSERT_EQ(trip().stops.size(), 4u);
    EXPECT_EQ(trip().stops[2].name, "Through point 2");
    {
        ModelLock lock(app->model_lock);
        // Stop 3 is now the last of four and no piece starts there, so the call has to leave the
        // trip at four stops.
        add_silent_pin_at_drag(app->model, 3, 51.01, 7.02);
    }
    EXPECT_EQ(trip().stops.size(), 4u);
}

TEST_F(DragLine, FarFromARoadOrWithoutAMapNothingIsAdded) {
    const auto& map = roads::testing::small_test_map();
    ASSERT_TRUE(map) << map.error();
    open_trip_across_the_grid();
    testing::LogSinceMark log;
    // The trip is open but no planning map has been set, so there are no roads to search.
    EXPECT_FALSE(plan_drag_line(app, 0, 51.01, 7.015));

    plan_on(map->gmapsupp);
    // 3 km north of the grid's last row of roads.
    EXPECT_FALSE(plan_drag_line(app, 0, 51.047, 7.015));
    EXPECT_NE(log.text().find("planning: the line was let go too far from a road; nothing added"),
              std::string::npos);
    EXPECT_EQ(trip().stops.size(), 2u);

    // The map file gone.
    plan_on(temp / "gone.img");
    EXPECT_FALSE(plan_drag_line(app, 0, 51.01, 7.015));
    EXPECT_EQ(trip().stops.size(), 2u);

    // A file that is no map: the error is logged and the opened map stays.
    std::ofstream(temp / "bad.img") << "not a map";
    plan_on(temp / "bad.img");
    EXPECT_FALSE(plan_drag_line(app, 0, 51.01, 7.015));
    EXPECT_NE(
        log.text().find("ERROR planning: dragging the line: " + (temp / "bad.img").string() + ": "),
        std::string::npos);
    // The drag that ended too far from a road had already opened this map. A failed attempt on
    // another file must not replace it.
    EXPECT_EQ(app->routing_map.opened->path, map->gmapsupp.string());
    EXPECT_EQ(trip().stops.size(), 2u);
}

TEST_F(DragLine, AFaultOfTheRoadSearchIsLoggedAndAnsweredFalseAndTheNextDragWorks) {
    const auto& map = roads::testing::small_test_map();
    ASSERT_TRUE(map) << map.error();
    plan_on(map->gmapsupp);
    open_trip_across_the_grid();
    // Stands in for the road search. An ordinary failure would come back as the RouteFailure of
    // the result; an exception is treated as a bug and has to be caught on the way out.
    app->drag_road_search = [](roads::RoutingMap&, double, double, double,
                               double) -> std::expected<roads::RouteResult, roads::RouteFailure> {
        throw std::out_of_range("index out of range");
    };
    testing::LogSinceMark log;

    EXPECT_FALSE(plan_drag_line(app, 0, 51.0101, 7.0149));

    // Two entries are expected: one with the exception's own text, for whoever looks into it, and
    // one with the wording meant for the user.
    EXPECT_NE(log.text().find("ERROR Dragging the line: Tarnwick hit a bug: index out of range"),
              std::string::npos);
    EXPECT_NE(log.text().find("ERROR planning: dragging the line: Dragging the line stopped "
                              "because of a bug in Tarnwick. The log has the details; please "
                              "send it to "),
              std::string::npos);
    EXPECT_EQ(trip().stops.size(), 2u);
    // The lock was let go and the map opened stays for the next search.
    app->drag_road_search = roads::route_between;
    // The same stretch and point as the drag that failed, so the search put back is the only
    // difference.
    EXPECT_TRUE(plan_drag_line(app, 0, 51.0101, 7.0149));
    EXPECT_EQ(app->routing_map.opened->path, map->gmapsupp.string());
}

}  // namespace
}  // namespace tarnwick::app
