// While a GPS job waits inside a device call and a routing job waits on the routing map, the
// window's loop still gets its answers at once: no command it runs waits for either job.
#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "app/commands/tests/history_command_fixture.hpp"
#include "app/commands/tests/live_app_fixture.hpp"
#include "app/test_support/gps_job_fixture.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
constexpr bool sanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool sanitized = false;
#endif

#ifdef NDEBUG
constexpr bool optimised = !sanitized;
#else
constexpr bool optimised = false;
#endif

// An answer the window's loop waited for: a wait on a held job would be as long as the job is held.
constexpr auto prompt = 50ms;

struct TimedAnswer {
    std::string command;
    std::optional<platform::PendingInvocation::Outcome> outcome;
    std::chrono::steady_clock::duration took{};
};

class HeldJobs : public testing::LiveApp {};

TEST_F(HeldJobs, TheWindowsCommandsAnswerWhileAGpsCallAndARoutingSearchAreHeld) {
    plug_in_car_gps();
    const std::vector<std::string> tracks =
        keep_tracks({testing::recorded_at("2024-05-01T10:30:00Z", "Lakeside"),
                     testing::recorded_at("2024-05-02T09:00:00Z", "Ridge")});
    const fs::path lake = temp.path() / "Lake.gpx";
    device::testing::write_file(lake, testing::gpx_text("Someone", {"Lake"}));
    answer("open_paths", fmt::format(R"({{"paths":["{}"]}})", lake.string()));
    answer("plan_new_trip", R"({"name":"Held","firstDay":null,"leaveAt":450})");
    answer("plan_add_stop", R"({"lat":45.0,"lon":7.0})");
    settle();
    ASSERT_EQ(model().outbox_routes.size(), 1u);
    const std::vector<std::string> files_before = gpx_files_on_gps();

    // The test stands for a routing search on the map: it holds the routing map from here on.
    std::unique_lock routing_map(app->routing_map.lock);
    connector->hold_calls(true);
    const std::size_t states_before = states().size();
    std::vector<TimedAnswer> answers;
    std::promise<void> loop_done;
    std::thread loop([&] {
        const auto timed = [&](std::string command, std::string args = "{}") {
            const auto start = std::chrono::steady_clock::now();
            const auto pending = window->invoke(command, std::move(args));
            answers.push_back(
                {std::move(command), pending->outcome(), std::chrono::steady_clock::now() - start});
        };
        timed("send");
        connector->wait_for_held_call();
        // The second stop starts a routing job, which waits for the map the test holds.
        timed("plan_add_stop", R"({"lat":45.1,"lon":7.1})");
        timed("state");
        timed("scene");
        timed("click", fmt::format(R"({{"kind":"history","id":"{}","extend":false,"range":false}})",
                                   tracks[1]));
        timed("set_tab", R"({"tab":"plan"})");
        timed("scene");
        timed("refresh_gps");
        timed("plan_add_stop", R"({"lat":45.2,"lon":7.2})");
        timed("state");
        loop_done.set_value();
    });
    const bool answered_while_held =
        loop_done.get_future().wait_for(testing::patience) == std::future_status::ready;
    const std::vector<std::string> states_while_held = states();
    bool gps_job_running = false;
    bool routing = false;
    {
        ModelLock lock(app->model_lock);
        gps_job_running = app->model.busy.has_value();
        routing = app->model.planner.routing;
    }
    // Only now are the jobs let go.
    routing_map.unlock();
    connector->hold_calls(false);
    loop.join();
    EXPECT_TRUE(answered_while_held) << "a command waited for a held job";
    EXPECT_TRUE(gps_job_running);
    EXPECT_TRUE(routing);
    ASSERT_GT(states_while_held.size(), states_before);
    EXPECT_NE(states_while_held.back().find("SENDING…"), std::string::npos);

    std::string figures;
    for (const TimedAnswer& one : answers) {
        SCOPED_TRACE(one.command);
        ASSERT_TRUE(one.outcome) << "no answer on return";
        EXPECT_TRUE(one.outcome->answered) << one.outcome->text;
        const double ms = std::chrono::duration<double, std::milli>(one.took).count();
        figures += fmt::format(" {} {:.2f} ms;", one.command, ms);
        if (optimised) {
            EXPECT_LT(one.took, prompt);
        }
    }
    RecordProperty("answers", figures);
    fmt::print("answers while both jobs were held ({} build):{}\n",
               optimised ? "optimised" : "unoptimised", figures);

    settle();
    const std::vector<std::string> files_after = gpx_files_on_gps();
    EXPECT_EQ(files_after.size(), files_before.size() + 1) << fmt::format("{}", files_after);
    EXPECT_TRUE(std::ranges::any_of(files_after, [](const std::string& name) {
        return name.starts_with("Lake ");
    })) << fmt::format("{}", files_after);
    const auto& trips = model().planner.trips;
    ASSERT_EQ(trips.size(), 1u);
    EXPECT_EQ(trips[0].stops.size(), 3u);
    EXPECT_EQ(trips[0].legs.size(), 2u) << "every stretch routed once the map was let go";
}

}  // namespace
}  // namespace tarnwick::app
