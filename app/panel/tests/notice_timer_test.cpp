/*
 * Checks when a notice leaves the panel, using a clock the tests move by hand and real threads
 * that wait on it. A notice is put in the model under its lock, then schedule_notice_dismissal is
 * called; the waiting thread later removes it and a state is pushed to the window. The tests count
 * pushes before moving the clock and wait for one more, so the push cannot slip by unseen.
 */
#include "app/panel/notice_timer.hpp"

#include <system_error>

#include <gtest/gtest.h>

#include "app/panel/tests/view_fixture.hpp"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

class NoticeTimerTest : public testing::ViewTest {
  protected:
    NoticeTimerTest() {
        // Stands in for the app's way of starting threads, to count the starts and to fail on
        // demand with the error std::thread gives when the system has no thread to spare. The
        // count goes up before the refusal, so refused starts count too.
        app->start_detached = [this](std::function<void()> body) {
            ++started;
            if (refuse_threads) {
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            std::thread(std::move(body)).detach();
        };
    }
    void show(std::uint64_t number, std::optional<std::string> path = {}, bool error = false) {
        {
            ModelLock lock(app->model_lock);
            app->model.notice = Notice{"Done", std::move(path), number, error};
        }
        // Called after the inner block has let go of the model lock, so the call does not start
        // with the lock held.
        schedule_notice_dismissal(app, timer);
    }
    // Reads under the lock because the waiting thread may be changing the notice. It gives the
    // number, since the notices made by show() share one text.
    std::optional<std::uint64_t> shown() {
        ModelLock lock(app->model_lock);
        return app->model.notice ? std::optional(app->model.notice->number) : std::nullopt;
    }

    std::shared_ptr<NoticeTimer> timer = std::make_shared<NoticeTimer>();
    std::atomic<int> started{0};
    bool refuse_threads = false;
};

TEST_F(NoticeTimerTest, TimedNoticeGoesAfterItsDelayFromTheFirstCall) {
    for (const auto& [path, delay] : {std::pair{std::optional<std::string>{}, 14s},
                                      std::pair{std::optional<std::string>{"/a.gpx"}, 40s}}) {
        const std::uint64_t number = started + 1;
        show(number, path);
        // Stops a second short of the delay, at 13 s or 39 s. If a repeated call put the deadline
        // off, the notice would outlive the last second below.
        for (int second = 1; second < delay.count(); ++second) {
            clock->advance(1s);
            schedule_notice_dismissal(app, timer);  // a command every second
        }
        EXPECT_EQ(shown(), number);
        const std::size_t pushes = window->states().size();
        clock->advance(1s);
        ASSERT_TRUE(window->wait_for(pushes + 1));
        EXPECT_EQ(shown(), std::nullopt);
        // Lets the thread finish first, so that a second push would be seen by the exact count
        // below.
        ASSERT_TRUE(app->threads.wait_until_settled(testing::patience));
        EXPECT_EQ(window->states().size(), pushes + 1);
    }
    EXPECT_EQ(started, 2);  // one waiting thread a notice, however many calls
}

TEST_F(NoticeTimerTest, ErrorNoticeStaysAndReplacedNoticeKeepsItsOwnTime) {
    show(1, {}, true);
    EXPECT_FALSE(timer->waiting());
    clock->advance(60s);
    EXPECT_EQ(shown(), 1U);

    show(2);
    clock->advance(10s);
    show(3);  // same text, a new notice
    // Now 14 s after notice 2 but 4 s after notice 3. Waiting for the threads gives a wrong
    // dismissal the chance to happen before the check.
    clock->advance(4s);
    ASSERT_TRUE(app->threads.wait_until_settled(testing::patience));
    EXPECT_EQ(shown(), 3U);
    const std::size_t pushes = window->states().size();
    clock->advance(10s);
    ASSERT_TRUE(window->wait_for(pushes + 1));
    EXPECT_EQ(shown(), std::nullopt);
}

// A notice that waited its turn is shown when the one before goes, and has its own time then.
TEST_F(NoticeTimerTest, ANoticeThatWaitedItsTurnHasItsOwnTime) {
    app->window.schedule_notice_dismissal = [this] { schedule_notice_dismissal(app, timer); };
    const auto text = [&]() -> std::optional<std::string> {
        ModelLock lock(app->model_lock);
        return app->model.notice ? std::optional(app->model.notice->text) : std::nullopt;
    };
    {
        ModelLock lock(app->model_lock);
        tell_in_turn(app->model, "First", false);
        tell_in_turn(app->model, "Second", false);
    }
    schedule_notice_dismissal(app, timer);
    std::size_t pushes = window->states().size();
    clock->advance(14s);
    ASSERT_TRUE(window->wait_for(pushes + 1));
    EXPECT_EQ(text(), "Second");
    // The thread must have taken up the second notice before the clock moves on, or its 14 s could
    // be counted from a later time.
    ASSERT_TRUE(app->threads.wait_until_settled(testing::patience));
    clock->advance(13s);
    ASSERT_TRUE(app->threads.wait_until_settled(testing::patience));
    EXPECT_EQ(text(), "Second");
    pushes = window->states().size();
    clock->advance(1s);
    ASSERT_TRUE(window->wait_for(pushes + 1));
    EXPECT_EQ(text(), std::nullopt);
    EXPECT_EQ(started, 1);
}

TEST_F(NoticeTimerTest, AnEarlierDeadlineWakesTheWaitingThread) {
    show(1, "/a.gpx");
    ASSERT_TRUE(app->threads.wait_until_settled(testing::patience));
    clock->advance(5s);
    // The first notice is due at 40 s, this one at 5 + 14 = 19 s. The thread already waiting has
    // to take the nearer time, as no second one is started.
    show(2);
    const std::size_t pushes = window->states().size();
    clock->advance(14s);
    ASSERT_TRUE(window->wait_for(pushes + 1));
    EXPECT_EQ(shown(), std::nullopt);
    EXPECT_EQ(started, 1);
}

TEST_F(NoticeTimerTest, AThreadThatCannotStartLeavesTheNoticeForTheNextCall) {
    refuse_threads = true;
    show(1);
    EXPECT_FALSE(timer->waiting());
    clock->advance(20s);
    EXPECT_EQ(shown(), 1U);
    refuse_threads = false;
    // The delay runs from this call: the 20 s that passed without a thread do not count.
    schedule_notice_dismissal(app, timer);
    const std::size_t pushes = window->states().size();
    clock->advance(14s);
    ASSERT_TRUE(window->wait_for(pushes + 1));
    EXPECT_EQ(shown(), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::app
