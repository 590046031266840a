// Stands in for the program behind the packed page: answers `state` with the state the test
// last gave, sends each given state as the "state" event, and keeps every command the page
// sends for the test to read back. Commands whose names start with "missing_" are left
// unhandled, so the window refuses them as the program refuses a command it does not know.
// "test_answer_<command>" makes <command> answer its arguments from then on, and
// "test_refuse_<command>" makes it refused.
// "test_push_after_answer" gives a state sent as the event right after the next answer to `state`,
// as the program pushes one while a page that has just asked still loads its scripts.
// The answers to `place_search` wait until the test gives them, oldest or newest first, so that a
// test can answer an older search after a newer one.
// Each command kept is told to the page as the "test_called" event, so that a test waiting for a
// command hears it come instead of looking again and again.
// PAGE_PEER_FIRST_STATE, when set, is the state answered before the test gives one: the state a
// program starting again with its settings answers first.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/gtk/window_app.hpp"

namespace {

using namespace tarnwick::platform;

// A state with every key the page relies on and nothing in its lists.
constexpr std::string_view first_state = R"({"panelWidth":404,"panelWide":false,"version":"first",
"sceneVersion":0,"tab":"toSend","tabs":{},"connection":{"plugged":false,"mood":"off","dot":"none",
"label":"GPS not connected","title":"LOOKING FOR THE GPS…","trailing":null,"watch":false},
"footer":{},"toSend":{"sections":[]},"onGPS":{"sections":[]},"history":{"sections":[]}})";

// What request_delete answers: a question for the page to confirm.
constexpr std::string_view delete_question = R"({"title":"Delete the route?",
"text":"It goes from the GPS.\nNo undo.","ok":"DELETE","command":"delete_item",
"args":{"kind":"planner","id":"r1"}})";

struct Peer {
    std::mutex lock;
    std::string state{first_state};
    std::string pushed_after_answer;
    // JSON objects {"command", "args"}, in the order the page sent them.
    std::vector<std::string> calls;
    // Canned answers by command; an empty answer is a refusal.
    std::map<std::string, std::string, std::less<>> answers;
    // The searches not answered yet, oldest first.
    std::vector<std::shared_ptr<InvocationReply>> searches;
};

// Takes the oldest or the newest search waiting for its answer, or none.
std::shared_ptr<InvocationReply> take_search(Peer& peer, bool newest) {
    const std::lock_guard held(peer.lock);
    if (peer.searches.empty()) return nullptr;
    const auto at = newest ? peer.searches.end() - 1 : peer.searches.begin();
    std::shared_ptr<InvocationReply> reply = *at;
    peer.searches.erase(at);
    return reply;
}

bool handle(Peer& peer, const std::shared_ptr<AppHandle>& app, const Invocation& invocation) {
    const std::string& command = invocation.command;
    if (command == "test_state") {
        {
            const std::lock_guard held(peer.lock);
            peer.state = invocation.args_json;
        }
        app->emit("state", invocation.args_json);
        invocation.reply->answer("null");
        return true;
    }
    if (command == "test_push_after_answer") {
        {
            const std::lock_guard held(peer.lock);
            peer.pushed_after_answer = invocation.args_json;
        }
        invocation.reply->answer("null");
        return true;
    }
    // Answered at once: answers reach the page in the order given, so once this one is back the
    // page has had the answers to every command it sent before.
    if (command == "test_round_trip") {
        invocation.reply->answer("null");
        return true;
    }
    if (command == "test_calls") {
        std::vector<std::string> calls;
        {
            const std::lock_guard held(peer.lock);
            calls.swap(peer.calls);
        }
        invocation.reply->answer(fmt::format("[{}]", fmt::join(calls, ",")));
        return true;
    }
    // The arguments are the answer for the search; "null" when none waits.
    if (command == "test_answer_oldest_search" || command == "test_answer_newest_search" ||
        command == "test_refuse_newest_search") {
        const bool newest = command != "test_answer_oldest_search";
        const std::shared_ptr<InvocationReply> search = take_search(peer, newest);
        if (search && command == "test_refuse_newest_search") {
            search->refuse("the map is not open");
        } else if (search) {
            search->answer(invocation.args_json);
        }
        invocation.reply->answer(search ? "true" : "false");
        return true;
    }
    for (const std::string_view prefix : {"test_answer_", "test_refuse_"}) {
        if (!command.starts_with(prefix)) continue;
        const std::lock_guard held(peer.lock);
        peer.answers[command.substr(prefix.size())] =
            prefix == "test_answer_" ? invocation.args_json : std::string();
        invocation.reply->answer("null");
        return true;
    }
    {
        const std::lock_guard held(peer.lock);
        peer.calls.push_back(fmt::format(R"({{"command":{},"args":{}}})",
                                         detail::json_quoted(command), invocation.args_json));
    }
    app->emit("test_called", "null");
    const std::lock_guard held(peer.lock);
    if (command.starts_with("missing_")) return false;
    if (const auto canned = peer.answers.find(command); canned != peer.answers.end()) {
        if (canned->second.empty()) {
            invocation.reply->refuse("refused for the test");
        } else {
            invocation.reply->answer(canned->second);
        }
    } else if (command == "state") {
        invocation.reply->answer(peer.state);
        if (!peer.pushed_after_answer.empty())
            app->emit("state", std::exchange(peer.pushed_after_answer, std::string()));
    } else if (command == "scene") {
        invocation.reply->answer(R"({"lines":[],"pins":[],"bounds":null,"fit":null})");
    } else if (command == "plan_drag_line") {
        // As a map without a road near the spot.
        invocation.reply->answer("false");
    } else if (command == "place_search") {
        peer.searches.push_back(invocation.reply);
    } else if (command == "request_delete") {
        invocation.reply->answer(std::string(delete_question));
    } else {
        invocation.reply->answer("null");
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    auto peer = std::make_shared<Peer>();
    if (const char* first = std::getenv("PAGE_PEER_FIRST_STATE")) peer->state = first;
    WindowConfig config;
    config.application_id = "com.tarnwick.pagetest";
    config.window = WindowSpec{"main", "Tarnwick", 1300, 820, 1040, 680, "index.html", 0x201D19};
    config.assets_prefix = "/com/tarnwick/page-test";
    config.asked_first = "state";
    config.invoke = [peer](const std::shared_ptr<AppHandle>& app, Invocation invocation) {
        return handle(*peer, app, invocation);
    };
    config.log_problem = config.log_note = [](std::string_view line) {
        std::printf("window: %.*s\n", int(line.size()), line.data());
    };
    config.automation = argc > 1 && std::string_view(argv[1]) == "--automation";
    const auto ran = run_window_app(std::move(config));
    if (!ran) {
        std::fprintf(stderr, "the window could not start: %s\n", ran.error().text.c_str());
        return 2;
    }
    return *ran;
}
