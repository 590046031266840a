/*
 * Runs real jobs through start_job on a fresh App and checks what is left behind: the busy text,
 * the log, the follow-up step and the thread's name. Each test starts a job, waits for the App's
 * threads to settle, and only then reads what the job's thread may have written. The busy text is
 * read under the model lock, as that thread changes it under the same lock.
 */
#include "app/jobs/job.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include "app/model/app.hpp"
#include "app/test_support/log_capture.hpp"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

std::optional<std::string> busy_text(App& app) {
    ModelLock lock(app.model_lock);
    return app.model.busy.text();
}

TEST(StartJob, AThrowingJobLogsItsOwnLabelAndGivesUpItsBusyText) {
    // The two ways of holding the busy text take different paths in start_job: when_idle sets the
    // text there, while held picks up the claim already made, so each must be shown to give it up
    // after a throw.
    for (const auto& [label, claim] : {std::pair{"Unpacking the map", BusyClaim::when_idle},
                                       std::pair{"Ejecting the GPS", BusyClaim::held}}) {
        SCOPED_TRACE(label);
        testing::LogSinceMark log;
        const auto app = std::make_shared<App>();
        // A held job expects its starter to have set the text already; start_job only reads the
        // claim.
        if (claim == BusyClaim::held) {
            ModelLock lock(app->model_lock);
            ASSERT_TRUE(claim_busy_text(app->model, label));
        }
        bool then_ran = false;
        EXPECT_EQ(start_job(app, {.label = label,
                                  .busy = claim,
                                  .body = [] { throw std::logic_error("index out of range"); },
                                  .then = [&] { then_ran = true; }}),
                  JobStart::running);
        // The body's thread may still be running when start_job returns, and it refers to then_ran
        // on this stack.
        ASSERT_TRUE(app->threads.wait_until_settled(30s));
        EXPECT_FALSE(busy_text(*app));
        EXPECT_FALSE(then_ran);
        EXPECT_NE(log.text().find(fmt::format(
                      "ERROR {} stopped because of a bug in Tarnwick (index out of range); it "
                      "starts again when Tarnwick is opened again",
                      label)),
                  std::string::npos)
            << log.text();
    }
}

// Once a job has applied its outcome the busy text is no longer its own: a fault after that
// leaves the next job's busy text alone, even one with the same text.
TEST(StartJob, AJobThatThrowsAfterItsOutcomeLeavesTheNextJobsBusyText) {
    for (const BusyClaim claim : {BusyClaim::when_idle, BusyClaim::held}) {
        SCOPED_TRACE(static_cast<int>(claim));
        testing::LogSinceMark log;
        const auto app = std::make_shared<App>();
        if (claim == BusyClaim::held) {
            ModelLock lock(app->model_lock);
            ASSERT_TRUE(claim_busy_text(app->model, "Packing the map"));
        }
        EXPECT_EQ(start_job(app, {.label = "Packing the map",
                                  .busy = claim,
                                  .body =
                                      [&] {
                                          {
                                              ModelLock lock(app->model_lock);
                                              // Stands for the job applying its outcome and
                                              // another job claiming the text at once. The words
                                              // are the same but the claim is a new one, and
                                              // run_job compares claims, not words, before it
                                              // clears anything.
                                              app->model.busy.reset();
                                              claim_busy_text(app->model, "Packing the map");
                                          }
                                          throw std::logic_error("after the outcome");
                                      }}),
                  JobStart::running);
        ASSERT_TRUE(app->threads.wait_until_settled(30s));
        EXPECT_EQ(busy_text(*app), "Packing the map");
    }
}

TEST(StartJob, AJobIsRefusedWhileAnotherHoldsTheBusyText) {
    const auto app = std::make_shared<App>();
    bool ran = false;
    {
        ModelLock lock(app->model_lock);
        ASSERT_TRUE(claim_busy_text(app->model, "Sending"));
    }
    EXPECT_EQ(start_job(app, {.label = "Packing the map",
                              .busy = BusyClaim::when_idle,
                              .body = [&] { ran = true; }}),
              JobStart::refused);
    // A refused job starts no thread, so this wait guards against one that was started by mistake
    // and has not yet set the flag.
    EXPECT_TRUE(app->threads.wait_until_settled(30s));
    EXPECT_FALSE(ran);
    EXPECT_EQ(busy_text(*app), "Sending");
}

TEST(StartJob, TheThreadIsNamedByTheStartOfItsLabel) {
    const auto app = std::make_shared<App>();
    std::string name;
    start_job(app, {.label = "Working out the roads", .body = [&] {
                        // Fifteen bytes of name and the closing zero.
                        char text[16] = {};
                        ::pthread_getname_np(::pthread_self(), text, sizeof text);
                        name = text;
                    }});
    ASSERT_TRUE(app->threads.wait_until_settled(30s));
    // "Working out the" is exactly 15 bytes, so the cut falls just before the space and "roads" is
    // lost.
    EXPECT_EQ(name, "Working out the");
}

}  // namespace
}  // namespace tarnwick::app
