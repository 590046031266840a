#include "platform/window.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/fake_window.hpp"

namespace tarnwick::platform {
namespace {

using Outcome = PendingInvocation::Outcome;

// The window asked (1300 by 820, at least 1040 by 680) on screens from a small netbook's to a large
// desktop's, with and without a frame: it fits the work area, and is no smaller than asked where it
// fits.
TEST(Window, TheWindowFitsTheWorkAreaOfItsScreen) {
    const WindowSpec asked{"main", "Tarnwick", 1300, 820, 1040, 680, "index.html"};
    struct Case {
        int area_width, area_height, frame_width, frame_height;
        detail::WindowSize expected;
    };
    const Case cases[] = {
        {1920, 1040, 0, 0, {1300, 820, 1040, 680}},   // room to spare
        {1300, 820, 0, 0, {1300, 820, 1040, 680}},    // just fits
        {1366, 728, 0, 0, {1300, 728, 1040, 680}},    // a laptop with a panel at the foot
        {1366, 728, 2, 24, {1300, 704, 1040, 680}},   // and the window manager's title bar
        {1280, 800, 10, 40, {1270, 760, 1040, 680}},  // both sides
        {1024, 576, 0, 0, {1024, 576, 1024, 576}},    // smaller than the least size
        {1024, 576, 4, 30, {1020, 546, 1020, 546}},
        {0, 0, 0, 0, {1300, 820, 1040, 680}},  // no work area known
        {-1, 700, 0, 0, {1300, 700, 1040, 680}},
        {1300, 820, 2000, 2000, {1, 1, 1, 1}},  // a frame as large as the screen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("area {} by {}, frame {} by {}", c.area_width, c.area_height,
                                 c.frame_width, c.frame_height));
        const detail::WindowSize fitted = detail::fitted_window_size(
            asked, c.area_width, c.area_height, c.frame_width, c.frame_height);
        EXPECT_EQ(fitted, c.expected);
    }
}

TEST(Window, EveryAnswerCarriesTheCrossOriginHeaderOnce) {
    const auto added =
        detail::with_cross_origin_header({206, "", {{"Accept-Ranges", "bytes"}}, ""});
    EXPECT_EQ(added.headers,
              (std::vector<std::pair<std::string, std::string>>{
                  {"Access-Control-Allow-Origin", "*"}, {"Accept-Ranges", "bytes"}}));
    const auto own =
        detail::with_cross_origin_header({200, "", {{"access-control-allow-origin", "x"}}, ""});
    EXPECT_EQ(own.headers.size(), 1u);
}

TEST(Window, HeadersAreFoundWhateverTheirCase) {
    SchemeRequest request{"GET", "/a", "", {{"Range", "bytes=0-9"}, {"range", "bytes=5-"}}};
    EXPECT_EQ(request.header("RANGE"), "bytes=0-9");
    EXPECT_EQ(request.header("If-None-Match"), std::nullopt);
}

TEST(Window, TextsBecomeJsonStrings) {
    EXPECT_EQ(detail::json_quoted("a \"b\" \\ é\n\x01"), R"("a \"b\" \\ é\n\u0001")");
    EXPECT_EQ(detail::dropped_files_payload({"/tmp/a b.gpx", "/x\"y"}),
              R"({"paths":["/tmp/a b.gpx","/x\"y"]})");
}

// JSON text cannot hold a name that is not UTF-8: the name shown is read leniently, and the bytes
// that name the file go beside it.
TEST(Window, DroppedPathsThatAreNotUtf8KeepTheirBytesBesideTheText) {
    EXPECT_EQ(detail::dropped_files_payload({"/tmp/bad\xff\xfe.gpx", "/tmp/100% caf\u00e9.gpx"}),
              "{\"paths\":[\"/tmp/bad\uFFFD\uFFFD.gpx\",\"/tmp/100% caf\u00e9.gpx\"],"
              "\"pathBytes\":[\"/tmp/bad%FF%FE.gpx\",\"/tmp/100%25 caf%C3%A9.gpx\"]}");
}

// What a page whose states take long gets, step by step: each step adds scripts ("s" a state,
// else another event) or, written "done", ends the state evaluated last.
TEST(Window, OneStateAtATimeAndOnlyTheNewestWaitingOne) {
    struct Step {
        std::string add;
        std::vector<std::string> sent;
    };
    const std::vector<Step> steps = {
        {"s1", {"s1"}},
        {"e1", {"e1"}},  // nothing waits ahead of it
        {"s2", {}},
        {"s3", {}},
        {"s4", {}},
        {"done", {"s4"}},  // only the newest of those waiting
        {"s5", {}},
        {"e2", {}},  // behind a waiting state
        {"s6", {}},  // not merged across the event
        {"s7", {}},
        {"e3", {}},
        {"done", {"s5", "e2"}},
        {"done", {"s7", "e3"}},
        {"done", {}},
        {"s8", {"s8"}},
    };
    detail::PageEvents events;
    for (const auto& [add, expected] : steps) {
        SCOPED_TRACE(add);
        const auto sent =
            add == "done" ? events.state_done() : events.add({add, add.starts_with('s')});
        std::vector<std::string> texts;
        for (const auto& script : sent) {
            EXPECT_EQ(script.state, script.text.starts_with('s'));
            texts.push_back(script.text);
        }
        EXPECT_EQ(texts, expected);
    }
}

// A program wired onto the window as start-up will wire it.
struct Wired {
    std::shared_ptr<InvocationReply> held;
    std::string held_args;
    int set_up = 0;
    std::shared_ptr<FakeWindow> window;

    Wired() {
        WindowConfig config;
        config.window.label = "main";
        config.setup =
            [this](const std::shared_ptr<AppHandle>&) -> std::expected<void, std::string> {
            ++set_up;
            return {};
        };
        config.schemes.emplace_back("tiles", [](const SchemeRequest& request) {
            return SchemeResponse{200, "text/plain", {}, request.path};
        });
        config.invoke = [this](const std::shared_ptr<AppHandle>& app, Invocation invocation) {
            if (invocation.command == "echo") {
                invocation.reply->answer(invocation.args_json);
            } else if (invocation.command == "hold") {
                held = invocation.reply;
                held_args = invocation.args_json;
            } else if (invocation.command == "forget") {
            } else if (invocation.command == "choose") {
                app->open_dialog({DialogKind::open_files, "Choose", {}, true, {}, ""},
                                 [app](std::optional<std::vector<ChosenEntry>> chosen) {
                                     app->emit("chosen", chosen ? chosen->front().text : "none");
                                 });
                invocation.reply->answer("null");
            } else {
                return false;
            }
            return true;
        };
        config.second_start = [](const std::shared_ptr<AppHandle>& app) {
            if (app->bring_window_to_front("main")) app->emit("shown", "true");
        };
        window = FakeWindow::make(std::move(config));
        window->start();
    }
};

TEST(FakeWindow, InvocationsAreAnsweredRefusedOrFoundUnknown) {
    Wired wired;
    EXPECT_EQ(wired.set_up, 1);
    EXPECT_EQ(wired.window->invoke("echo", R"({"n":1})")->outcome(), (Outcome{true, R"({"n":1})"}));
    EXPECT_EQ(wired.window->invoke("State")->outcome(),
              (Outcome{false, "Command State not found"}));
    EXPECT_EQ(wired.window->invoke("forget")->outcome(),
              (Outcome{false, "the command forget ended without an answer"}));

    const auto later = wired.window->invoke("hold", "[1]");
    EXPECT_EQ(later->outcome(), std::nullopt);
    std::thread([&] { wired.held->answer(wired.held_args); }).join();
    wired.held->refuse("too late");
    EXPECT_EQ(later->wait(), (Outcome{true, "[1]"}));
}

TEST(FakeWindow, SchemesDropsAndSecondStartsAsTheRealWindowHasThem) {
    Wired wired;
    const auto answer = wired.window->fetch("tiles", {"GET", "/a%20b.pmtiles", "", {}});
    EXPECT_EQ(answer.body, "/a%20b.pmtiles");
    EXPECT_EQ(answer.headers.front().first, "Access-Control-Allow-Origin");
    EXPECT_EQ(wired.window->fetch("other", {}).status, 404);

    wired.window->drop_files({"/tmp/x.gpx"});
    wired.window->launch_again();
    wired.window->set_window_open(false);
    wired.window->launch_again();
    EXPECT_EQ(wired.window->events(),
              (std::vector<EmittedEvent>{{"files-dropped", R"({"paths":["/tmp/x.gpx"]})"},
                                         {"shown", "true"}}));
    EXPECT_EQ(wired.window->times_brought_to_front(), 1);
}

TEST(FakeWindow, DialogCallbacksRunOnTheirOwnThreadWithThePreparedChoice) {
    Wired wired;
    wired.window->prepare_dialog_answer(FakeWindow::chosen_paths({"/tmp/a.gpx", "/tmp/b.gpx"}));
    wired.window->prepare_dialog_answer(FakeWindow::chosen_url("sftp://host/c.gpx"));
    for (int i = 0; i < 3; ++i)
        wired.window->invoke("choose");
    wired.window->finish_dialogs();
    const auto chosen = wired.window->wait_for_events("chosen", 3);
    ASSERT_EQ(chosen.size(), 3u);
    // Each dialog's callback runs on a thread of its own, so they may end in any order.
    std::vector<std::string> payloads;
    for (const auto& event : chosen)
        payloads.push_back(event.payload_json);
    std::ranges::sort(payloads);
    EXPECT_EQ(payloads, (std::vector<std::string>{"/tmp/a.gpx", "none", "sftp://host/c.gpx"}));
    EXPECT_EQ(wired.window->dialogs().size(), 3u);
    EXPECT_TRUE(wired.window->dialogs().front().several);
}

}  // namespace
}  // namespace tarnwick::platform
