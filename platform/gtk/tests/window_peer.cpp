// The window as the program will use it, with a test page, for the real-window test to drive:
// "--automation" lets WebKitWebDriver open it; without it a second launch hands itself over.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <expected>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/window_app.hpp"

namespace {

using namespace tarnwick::platform;

// The archive the tiles scheme serves: 1000 bytes, byte i being i % 251.
std::string archive() {
    std::string bytes(1000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

SchemeResponse serve_tiles(const SchemeRequest& request) {
    SchemeResponse response;
    response.content_type = "application/octet-stream";
    response.headers = {
        {"Access-Control-Expose-Headers", "Content-Range, X-Seen"},
        {"Accept-Ranges", "bytes"},
        {"X-Seen", fmt::format("{} {} {}", request.method, request.path, request.query)}};
    const std::string whole = archive();
    unsigned first = 0;
    unsigned last = 0;
    const auto range = request.header("range");
    if (range && std::sscanf(std::string(*range).c_str(), "bytes=%u-%u", &first, &last) == 2 &&
        first <= last && last < whole.size()) {
        response.status = 206;
        response.headers.emplace_back("Content-Range",
                                      fmt::format("bytes {}-{}/{}", first, last, whole.size()));
        response.body = whole.substr(first, last - first + 1);
    } else {
        response.body = whole;
    }
    return response;
}

// Rows shaped as the state's, each about 200 bytes, with texts that need escaping.
std::string large_answer(unsigned rows) {
    std::string out = "{\"rows\":[";
    for (unsigned i = 0; i < rows; ++i) {
        if (i > 0) out += ',';
        fmt::format_to(
            std::back_inserter(out),
            R"({{"kind":"history","id":"t{:06}","name":"Walk \"{}\" é","lengthKm":{}.25,)"
            R"("selected":{},"coords":[[{}.5,-1.125],[2,3],[4,5],[6,7]],"note":null}})",
            i, i, i, i % 2 == 0 ? "true" : "false", i % 180);
    }
    return out + "]}";
}

struct Peer {
    std::mutex lock;
    std::vector<std::shared_ptr<InvocationReply>> held;
    std::vector<std::string> held_args;
    std::atomic<int> second_starts = 0;
    std::string large;  // on the window's thread only
    // Wall-clock ms, on the window's thread only: when the setup step ran, and when the first
    // command reached the program.
    double set_up_at = 0;
    double first_command_at = 0;
};

double wall_clock_ms() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double, std::milli>(now).count();
}

bool handle(Peer& peer, const std::shared_ptr<AppHandle>& app, Invocation invocation) {
    const std::string& command = invocation.command;
    if (peer.first_command_at == 0) peer.first_command_at = wall_clock_ms();
    if (command == "setup_times") {
        invocation.reply->answer(fmt::format("{{\"setUpAt\":{},\"firstCommandAt\":{}}}",
                                             peer.set_up_at, peer.first_command_at));
    } else if (command == "echo") {
        invocation.reply->answer(
            fmt::format("{{\"args\":{}}}", detail::json_quoted(invocation.args_json)));
    } else if (command == "mirror") {
        // The arguments as the answer: the page sends any JSON kind in their place.
        invocation.reply->answer(invocation.args_json);
    } else if (command == "not_json") {
        invocation.reply->answer(invocation.args_json == "1" ? "" : "{\"cut\":");
    } else if (command == "make_large") {
        // Written ahead, so that the page's clock counts only the answer's way to the page.
        unsigned rows = 0;
        if (std::sscanf(invocation.args_json.c_str(), "{\"rows\":%u}", &rows) != 1) return false;
        peer.large = large_answer(rows);
        invocation.reply->answer("null");
    } else if (command == "large") {
        invocation.reply->answer(peer.large);
    } else if (command == "refuse") {
        invocation.reply->refuse("not today: \"quoted\" and é");
    } else if (command == "hold") {
        const std::lock_guard lock(peer.lock);
        peer.held.push_back(invocation.reply);
        peer.held_args.push_back(invocation.args_json);
    } else if (command == "release") {
        // The held invocations are answered from another thread, the last one first.
        std::vector<std::shared_ptr<InvocationReply>> held;
        std::vector<std::string> args;
        {
            const std::lock_guard lock(peer.lock);
            held.swap(peer.held);
            args.swap(peer.held_args);
        }
        std::thread([held, args] {
            for (std::size_t i = held.size(); i-- > 0;)
                held[i]->answer(args[i]);
        }).detach();
        invocation.reply->answer(fmt::format("{}", held.size()));
    } else if (command == "emit") {
        std::thread([app, args = invocation.args_json] { app->emit("test-event", args); }).join();
        invocation.reply->answer("null");
    } else if (command == "emit_from_both") {
        // One event handed over from another thread, then one emitted here at once.
        std::thread([app] { app->emit("test-event", "{\"n\":1}"); }).join();
        app->emit("test-event", "{\"n\":2}");
        invocation.reply->answer("null");
    } else if (command == "drop") {
        testing::drop_uris(*app, {"file:///tmp/tarnwick%20drop/trip%C3%A9.gpx",
                                  "https://example.com/not-a-file.gpx"});
        invocation.reply->answer("null");
    } else if (command == "second_starts") {
        invocation.reply->answer(fmt::format("{}", peer.second_starts.load()));
    } else if (command == "asked_at") {
        // When it was asked, in ms of the wall clock, as the page's clock counts them.
        invocation.reply->answer(fmt::format("{}", wall_clock_ms()));
    } else if (command == "pid") {
        invocation.reply->answer(fmt::format("{}", ::getpid()));
    } else if (command == "forget") {
        // Dropped unanswered: the page still hears back.
    } else if (command == "save_dialog") {
        FileDialog dialog;
        dialog.kind = DialogKind::save_file;
        dialog.title = "Save the test";
        dialog.start_folder = "/tmp";
        dialog.file_name = "saved é.gpx";
        dialog.filters = {{"GPX files", {"gpx"}}};
        const auto caller = std::this_thread::get_id();
        app->open_dialog(dialog, [app, caller](std::optional<std::vector<ChosenEntry>> chosen) {
            std::string payload = "{\"cancelled\":true}";
            if (chosen) {
                payload = fmt::format("{{\"path\":{},\"url\":{},\"ownThread\":{}}}",
                                      detail::json_quoted(chosen->front().text),
                                      chosen->front().is_url, std::this_thread::get_id() != caller);
            }
            app->emit("dialog-chosen", payload);
        });
        testing::answer_open_dialogs(*app, true);
        invocation.reply->answer("null");
    } else {
        return false;
    }
    return true;
}

// ---- what the window decided, told to the test ----
// A check that something does NOT happen (a menu, a reload, leaving the page) waits for the
// window's decision instead of a time: a line for each right-click and each navigation asked of
// the view (but its first), written once the signal's emission is over. The window's own handlers
// decide; the peer's, connected after them, runs only when they let the signal through. And a line
// once the window has shown and fitted itself to the screen, its requests to the X server carried
// out.

struct Asked {
    std::string what;
    bool let = false;
};

// On the window's thread only: the signals being emitted, oldest first.
std::deque<Asked>& asked() {
    static std::deque<Asked> pending;
    return pending;
}

gboolean tell_decision(gpointer) {
    if (asked().empty()) return G_SOURCE_REMOVE;
    const Asked done = asked().front();
    asked().pop_front();
    std::printf("window: %s %s\n", done.what.c_str(), done.let ? "went ahead" : "was refused");
    return G_SOURCE_REMOVE;
}

const char* navigation_kind(WebKitNavigationType kind) {
    switch (kind) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
            return "link";
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
            return "form";
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
            return "back or forward";
        case WEBKIT_NAVIGATION_TYPE_RELOAD:
            return "reload";
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
            return "form again";
        default:
            return "other";
    }
}

bool is_navigation(WebKitPolicyDecisionType type) {
    return type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
}

gboolean menu_let(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    if (!asked().empty()) asked().back().let = true;
    return FALSE;
}

gboolean navigation_let(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType type,
                        gpointer) {
    if (is_navigation(type) && !asked().empty()) asked().back().let = true;
    return FALSE;
}

gboolean on_asked(GSignalInvocationHint* hint, guint, const GValue* params, gpointer) {
    // The peer's handlers, connected at the view's first signal, run from its next one on.
    GObject* view = G_OBJECT(g_value_get_object(&params[0]));
    if (!g_object_get_data(view, "peer-watching")) {
        g_object_set_data(view, "peer-watching", GINT_TO_POINTER(1));
        g_signal_connect(view, "context-menu", G_CALLBACK(menu_let), nullptr);
        g_signal_connect(view, "decide-policy", G_CALLBACK(navigation_let), nullptr);
        return TRUE;
    }
    std::string what = "a right-click menu";
    if (hint->signal_id != g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW)) {
        const auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&params[2]));
        if (!is_navigation(type)) return TRUE;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&params[1])));
        what =
            fmt::format("a navigation ({}) to {}",
                        navigation_kind(webkit_navigation_action_get_navigation_type(action)),
                        webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    }
    asked().push_back({std::move(what)});
    g_idle_add(tell_decision, nullptr);
    return TRUE;
}

gboolean on_menu_closed(GSignalInvocationHint*, guint, const GValue*, gpointer) {
    std::printf("window: the right-click menu closed\n");
    return TRUE;
}

gboolean tell_shown(gpointer) {
    gdk_display_sync(gdk_display_get_default());
    std::printf("window: shown and fitted to the screen\n");
    return G_SOURCE_REMOVE;
}

gboolean on_mapped(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
    if (GTK_IS_WINDOW(g_value_get_object(&params[0]))) g_idle_add(tell_shown, nullptr);
    return TRUE;
}

void watch_decisions() {
    g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
    g_type_class_ref(GTK_TYPE_WINDOW);
    for (const char* name : {"context-menu", "decide-policy"}) {
        g_signal_add_emission_hook(g_signal_lookup(name, WEBKIT_TYPE_WEB_VIEW), 0, on_asked,
                                   nullptr, nullptr);
    }
    g_signal_add_emission_hook(g_signal_lookup("context-menu-dismissed", WEBKIT_TYPE_WEB_VIEW), 0,
                               on_menu_closed, nullptr, nullptr);
    g_signal_add_emission_hook(g_signal_lookup("map-event", GTK_TYPE_WIDGET), 0, on_mapped, nullptr,
                               nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    auto peer = std::make_shared<Peer>();
    WindowConfig config;
    config.application_id = "com.tarnwick.app";
    config.window = WindowSpec{"main", "Tarnwick", 1300, 820, 1040, 680, "test.html"};
    config.assets_prefix = "/com/tarnwick/window-test";
    config.schemes.emplace_back("tiles", serve_tiles);
    config.asked_first = "asked_at";
    config.invoke = [peer](const std::shared_ptr<AppHandle>& app, Invocation invocation) {
        return handle(*peer, app, std::move(invocation));
    };
    // The setup step waits on work begun ahead of it: here, until the test makes this file.
    if (const char* ready_file = std::getenv("WINDOW_PEER_READY_FILE")) {
        config.setup_ready = [ready_file] { return ::access(ready_file, F_OK) == 0; };
    }
    // A start refused by the program's own steps, before the window is made or by the setup step.
    const std::string refuse =
        std::getenv("WINDOW_PEER_REFUSE") ? std::getenv("WINDOW_PEER_REFUSE") : "";
    config.before_window = [refuse]() -> std::expected<void, std::string> {
        if (refuse == "before") return std::unexpected(std::string("refused before the window"));
        watch_decisions();
        return {};
    };
    config.setup = [peer,
                    refuse](const std::shared_ptr<AppHandle>&) -> std::expected<void, std::string> {
        if (refuse == "setup") return std::unexpected(std::string("refused by the setup step"));
        peer->set_up_at = wall_clock_ms();
        return {};
    };
    config.second_start = [peer](const std::shared_ptr<AppHandle>& app) {
        ++peer->second_starts;
        const auto front = app->bring_window_to_front("main");
        app->emit("second-start", fmt::format("{{\"shown\":{}}}", front.has_value()));
    };
    config.log_problem = config.log_note = [](std::string_view line) {
        std::printf("window: %.*s\n", int(line.size()), line.data());
    };
    config.automation = argc > 1 && std::string_view(argv[1]) == "--automation";
    const auto ran = run_window_app(std::move(config));
    if (!ran) {
        std::fprintf(stderr, "the window could not start: %s%s\n", ran.error().text.c_str(),
                     ran.error().refused ? " (refused)" : "");
        return 2;
    }
    return *ran;
}
