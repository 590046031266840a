#include "platform/gtk/window_app.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

// Before GTK: epoxy stands in for the system's OpenGL header.
#include <epoxy/gl.h>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/software_drawing.hpp"

// The bridge script, compiled into this library's own resource bundle.
extern "C" GResource* tarnwick_window_get_resource();

namespace tarnwick::platform {
namespace {

constexpr const char* bridge_resource = "/com/tarnwick/window/page_bridge.js";
constexpr const char* invoke_channel = "invoke";

std::string owned_text(gchar* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// The name of the OpenGL renderer that draws on the screen, from a context made for a window of
// its own that is never shown, so that no window of the program's is painted through OpenGL;
// empty when the screen gives none (no OpenGL there, or GDK_GL=disable).
std::string screen_renderer() {
    GtkWidget* probe = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_widget_realize(probe);
    GError* error = nullptr;
    GdkGLContext* context = gdk_window_create_gl_context(gtk_widget_get_window(probe), &error);
    std::string renderer;
    if (context && gdk_gl_context_realize(context, &error)) {
        gdk_gl_context_make_current(context);
        if (const GLubyte* name = glGetString(GL_RENDERER))
            renderer = reinterpret_cast<const char*>(name);
        gdk_gl_context_clear_current();
    }
    if (error) g_error_free(error);
    if (context) g_object_unref(context);
    gtk_widget_destroy(probe);
    return renderer;
}

std::string_view content_type_of(std::string_view name) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html"},        {".js", "text/javascript"},
        {".mjs", "text/javascript"},   {".css", "text/css"},
        {".json", "application/json"}, {".png", "image/png"},
        {".svg", "image/svg+xml"},     {".pbf", "application/x-protobuf"},
        {".woff2", "font/woff2"},      {".wasm", "application/wasm"},
    };
    for (const auto& [ending, type] : types) {
        if (name.ends_with(ending)) return type;
    }
    return "application/octet-stream";
}

// Runs work on the window's thread: at once when called there, else from an idle source.
// g_main_context_invoke is not used from other threads: it runs the work on the calling thread
// whenever that thread can take the default context between two turns of the event loop.
void run_on_window_thread(std::function<void()> work);

gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

std::atomic<std::thread::id> window_thread_id;

void run_on_window_thread(std::function<void()> work) {
    if (std::this_thread::get_id() == window_thread_id.load()) {
        work();
        return;
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)),
                    delete_posted);
}

struct OpenWindow {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    detail::PageEvents events;
};

class GtkApp;

// The references to an invocation's WebKit reply, let go of on the window's thread.
struct ReplyRefs {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    ReplyRefs(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ReplyRefs(const ReplyRefs&) = delete;
    ReplyRefs& operator=(const ReplyRefs&) = delete;
    ~ReplyRefs() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
};

class GtkReply final : public InvocationReply {
  public:
    GtkReply(std::string command, std::unique_ptr<ReplyRefs> refs)
        : command_(std::move(command)), refs_(std::move(refs)) {}

    ~GtkReply() override { refuse(detail::unanswered_text(command_)); }

    // The answer goes as its JSON text, which the page's bridge parses: a value built here is
    // copied across to the page's process piece by piece, seconds for an answer of a few MB.
    void answer(std::string json) override {
        finish([json = std::move(json)](ReplyRefs& refs) {
            GBytes* bytes = g_bytes_new(json.data(), json.size());
            JSCValue* value = jsc_value_new_string_from_bytes(refs.context, bytes);
            g_bytes_unref(bytes);
            webkit_script_message_reply_return_value(refs.reply, value);
            g_object_unref(value);
        });
    }

    void refuse(std::string text) override {
        finish([text = std::move(text)](ReplyRefs& refs) {
            webkit_script_message_reply_return_error_message(refs.reply, text.c_str());
        });
    }

  private:
    template <typename Act>
    void finish(Act act) {
        std::shared_ptr<ReplyRefs> refs;
        {
            const std::lock_guard lock(lock_);
            if (!refs_) return;
            refs = std::move(refs_);
        }
        // The refs go with the work, so they are let go of on the window's thread.
        run_on_window_thread([refs = std::move(refs), act = std::move(act)]() mutable {
            act(*refs);
            refs.reset();
        });
    }

    const std::string command_;
    std::mutex lock_;
    std::shared_ptr<ReplyRefs> refs_;
};

// The items of WebKit's right-click menu a desktop program keeps: editing the text of a field and
// copying text chosen. Going back, reloading, opening links and pictures, inspecting: never.
bool edits_text(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
            return true;
        default:
            return false;
    }
}

bool carries_uri_list(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context) != nullptr) return false;  // a drag inside the page
    const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list) return true;
    }
    return false;
}

class GtkApp final : public AppHandle, public std::enable_shared_from_this<GtkApp> {
  public:
    explicit GtkApp(WindowConfig config) : config_(std::move(config)), shell_(gio_shell_opener()) {}

    // ---- AppHandle ----

    void emit(std::string_view event, std::string payload_json) override {
        std::string script =
            fmt::format("window.__TARNWICK__ && window.__TARNWICK__.deliver({}, {})",
                        detail::json_quoted(event), detail::json_quoted(payload_json));
        {
            std::lock_guard lock(emitted_lock_);
            emitted_.push_back({std::move(script), event == state_event});
        }
        // Events reach the page in the order they were emitted: one emitted on the window's
        // thread would otherwise pass those other threads handed over just before it.
        run_on_window_thread([self = shared_from_this()] { self->deliver_emitted(); });
    }

    void open_dialog(FileDialog dialog, DialogCallback callback) override {
        run_on_window_thread([self = shared_from_this(), dialog = std::move(dialog),
                              callback = std::move(callback)]() mutable {
            self->show_dialog(std::move(dialog), std::move(callback));
        });
    }

    ShellOpener& shell() override { return *shell_; }

    std::expected<void, FrontError> bring_window_to_front(std::string_view label) override {
        if (std::this_thread::get_id() == window_thread_id.load()) return front(label);
        auto promise = std::make_shared<std::promise<std::expected<void, FrontError>>>();
        auto result = promise->get_future();
        run_on_window_thread([self = shared_from_this(), label = std::string(label), promise] {
            promise->set_value(self->front(label));
        });
        // The window's thread may have stopped turning: the program is ending.
        if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            return std::unexpected(FrontError{false, "the window did not answer"});
        }
        return result.get();
    }

    void quit(int code) override {
        exit_code_ = code;
        run_on_window_thread([self = shared_from_this()] {
            if (self->application_) g_application_quit(G_APPLICATION(self->application_));
        });
    }

    // ---- running ----

    std::expected<int, WindowStartError> run() {
        window_thread_id = std::this_thread::get_id();
        if (!gtk_init_check(nullptr, nullptr)) {
            const char* display = g_getenv("DISPLAY");
            return std::unexpected(WindowStartError{
                false, fmt::format("cannot open the display {}", display ? display : "(none)")});
        }
        if (!g_application_id_is_valid(config_.application_id.c_str())) {
            return std::unexpected(WindowStartError{
                false, fmt::format("{} is not an application identity", config_.application_id)});
        }
        application_ =
            gtk_application_new(config_.application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
        g_signal_connect(application_, "startup", G_CALLBACK(on_startup), this);
        g_signal_connect(application_, "activate", G_CALLBACK(on_activate), this);
        // Registered here rather than by the run, which would only print its failure: a first
        // instance that owns the name but does not answer makes the session bus time out.
        GError* error = nullptr;
        if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
            WindowStartError failure{
                g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                    g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                    g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
                    g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT),
                error != nullptr ? error->message : "the application could not register"};
            g_clear_error(&error);
            g_clear_object(&application_);
            return std::unexpected(std::move(failure));
        }
        // The first instance's start-up (the program's own steps among it) runs inside the
        // registration: a start they refused has no event loop to run.
        const int status =
            refusal_ ? 0 : g_application_run(G_APPLICATION(application_), 0, nullptr);
        const auto open = windows_;
        for (const auto& [label, window] : open)
            gtk_widget_destroy(window.window);
        windows_.clear();
        g_clear_object(&application_);
        g_clear_object(&content_manager_);
        g_clear_object(&web_context_);
        if (refusal_) return std::unexpected(WindowStartError{false, std::move(*refusal_), true});
        if (const auto code = exit_code_.load()) return *code;
        return status;
    }

    void deliver_emitted() {
        std::vector<detail::PageEvents::Script> scripts;
        {
            std::lock_guard lock(emitted_lock_);
            scripts.swap(emitted_);
        }
        for (const auto& script : scripts) {
            for (auto& [label, open] : windows_)
                evaluate(label, open, open.events.add(script));
        }
    }

    void deliver_dropped_uris(const std::vector<std::string>& uris) {
        std::vector<std::string> paths;
        for (const auto& uri : uris) {
            gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
            if (path == nullptr) {
                log(fmt::format("a dropped item is not a file on this computer: {}", uri));
                continue;
            }
            paths.push_back(owned_text(path));
        }
        if (paths.empty()) return;
        emit(files_dropped_event, detail::dropped_files_payload(paths));
    }

  private:
    void log(std::string_view line) const {
        if (config_.log_problem) config_.log_problem(line);
    }

    // Held until the setup step has run.
    void note(std::string line) {
        if (!set_up_) {
            notes_.push_back(std::move(line));
        } else if (config_.log_note) {
            config_.log_note(line);
        }
    }

    // ---- events to the page ----

    // The window a state's evaluation was sent to, told when it ends.
    struct StateEvaluation {
        std::weak_ptr<GtkApp> app;
        std::string label;
    };

    void evaluate(const std::string& label, const OpenWindow& open,
                  const std::vector<detail::PageEvents::Script>& scripts) {
        for (const auto& script : scripts) {
            GAsyncReadyCallback done = nullptr;
            StateEvaluation* evaluation = nullptr;
            if (script.state) {
                done = on_state_evaluated;
                // Taken back by the callback, which WebKit calls once for every evaluation.
                evaluation =
                    std::make_unique<StateEvaluation>(StateEvaluation{weak_from_this(), label})
                        .release();
            }
            webkit_web_view_evaluate_javascript(open.view, script.text.c_str(),
                                                static_cast<gssize>(script.text.size()), nullptr,
                                                nullptr, nullptr, done, evaluation);
        }
    }

    // Also when the page threw, went away or its process died: WebKit ends every evaluation.
    static void on_state_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<StateEvaluation> evaluation(static_cast<StateEvaluation*>(data));
        GError* error = nullptr;
        if (JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error))
            g_object_unref(value);
        g_clear_error(&error);
        const auto self = evaluation->app.lock();
        if (!self) return;
        const auto found = self->windows_.find(evaluation->label);
        if (found == self->windows_.end() || found->second.view != WEBKIT_WEB_VIEW(source)) return;
        self->evaluate(found->first, found->second, found->second.events.state_done());
    }

    // ---- start-up and second starts ----

    static void on_startup(GApplication*, gpointer data) { static_cast<GtkApp*>(data)->start_up(); }

    static void on_activate(GApplication*, gpointer data) {
        auto* self = static_cast<GtkApp*>(data);
        if (self->activated_) {
            if (self->config_.second_start) self->config_.second_start(self->shared_from_this());
            return;
        }
        self->activated_ = true;
    }

    void start_up() {
        // A start refused here shows nothing: not even an empty window for a moment.
        if (config_.before_window) {
            if (auto allowed = config_.before_window(); !allowed) {
                refusal_ = std::move(allowed.error());
                return;
            }
        }
        web_context_ = webkit_web_context_new();
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
        webkit_web_context_register_uri_scheme(web_context_, std::string(page_scheme).c_str(),
                                               on_page_request, this, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(security,
                                                              std::string(page_scheme).c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(
            security, std::string(page_scheme).c_str());
        for (auto& [name, handler] : config_.schemes) {
            scheme_handlers_.push_back(std::make_unique<SchemeEntry>(this, &handler));
            webkit_web_context_register_uri_scheme(web_context_, name.c_str(), on_scheme_request,
                                                   scheme_handlers_.back().get(), nullptr);
            webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
        }

        content_manager_ = webkit_user_content_manager_new();
        if (GBytes* bridge = g_resource_lookup_data(tarnwick_window_get_resource(), bridge_resource,
                                                    G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr)) {
            // The bridge sees the command asked first as a constant of its own block.
            const std::string source = fmt::format(
                "{{\nconst askedFirst = {};\n{}\n}}",
                config_.asked_first.empty() ? "null" : detail::json_quoted(config_.asked_first),
                std::string_view(static_cast<const char*>(g_bytes_get_data(bridge, nullptr)),
                                 g_bytes_get_size(bridge)));
            g_bytes_unref(bridge);
            WebKitUserScript* script = webkit_user_script_new(
                source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(content_manager_, script);
            webkit_user_script_unref(script);
        }
        webkit_user_content_manager_register_script_message_handler_with_reply(
            content_manager_, invoke_channel, nullptr);
        g_signal_connect(
            content_manager_,
            fmt::format("script-message-with-reply-received::{}", invoke_channel).c_str(),
            G_CALLBACK(on_invoke), this);

        if (config_.automation) {
            webkit_web_context_set_automation_allowed(web_context_, TRUE);
            g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started),
                             this);
        }
        // The window is made before the setup step reads the user's data, so that its page's
        // process loads its libraries meanwhile. Nothing the page asks of the program is answered
        // before the setup step returns: the page's requests and invocations are served on this
        // thread too.
        open_window(config_.automation);
        if (config_.setup_ready) serve_page_files_until(config_.setup_ready);
        if (config_.setup) {
            if (auto set_up = config_.setup(shared_from_this()); !set_up) {
                for (const auto& [label, open] : windows_)
                    gtk_widget_hide(open.window);
                refusal_ = std::move(set_up.error());
            }
        }
        for (auto& held : std::exchange(held_, {}))
            held();
        set_up_ = true;
        for (std::string& line : std::exchange(notes_, {}))
            note(std::move(line));
        // A window closed while the setup step was waited for closes now that it has run, as
        // it would have had the window's thread not turned meanwhile.
        for (GtkWidget* window : std::exchange(closed_while_held_, {})) {
            gtk_window_close(GTK_WINDOW(window));
            g_object_unref(window);
        }
    }

    // While work begun ahead of the setup step runs, the page is given its own files, so that it
    // starts meanwhile; what it asks of the program waits for the setup step.
    void serve_page_files_until(const std::function<bool()>& ready) {
        holding_ = true;
        // Nothing tells this thread when the work is done: it looks every few milliseconds.
        const guint tick = g_timeout_add(
            5, [](gpointer) { return gboolean{G_SOURCE_CONTINUE}; }, nullptr);
        while (!ready())
            g_main_context_iteration(nullptr, TRUE);
        g_source_remove(tick);
        holding_ = false;
    }

    // ---- the window ----

    WebKitWebView* open_window(bool for_automation) {
        const WindowSpec& spec = config_.window;
        GtkWidget* window = gtk_application_window_new(application_);
        gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
        // Fitted to the screen as far as it is known before the window shows; once shown, with
        // its frame, again (on_window_mapped).
        const GdkRectangle area = work_area();
        const detail::WindowSize size = detail::fitted_window_size(spec, area.width, area.height);
        gtk_window_set_default_size(GTK_WINDOW(window), size.width, size.height);
        gtk_widget_set_size_request(window, size.min_width, size.min_height);
        g_signal_connect(window, "map-event", G_CALLBACK(on_window_mapped), this);
        g_signal_connect(window, "realize", G_CALLBACK(on_window_realized), this);

        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                  "user-content-manager", content_manager_,
                                                  "is-controlled-by-automation",
                                                  for_automation ? TRUE : FALSE, nullptr));
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                                    for_automation ? TRUE : FALSE);
        webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
        if (draws_in_software()) {
            webkit_settings_set_hardware_acceleration_policy(
                settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        }
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
        g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), this);
        g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), this);
        g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), this);
        g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
        g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_page_process_ended), this);
        if (spec.ground && draws_without_compositing(settings)) {
            g_signal_connect(view, "draw", G_CALLBACK(on_view_draw), this);
        }
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

        windows_[spec.label] = OpenWindow{window, view, {}};
        g_object_set_data_full(G_OBJECT(window), "tarnwick-label", g_strdup(spec.label.c_str()),
                               g_free);
        g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), this);
        g_signal_connect(window, "delete-event", G_CALLBACK(on_window_delete), this);
        const std::string uri = fmt::format("{}://localhost/{}", page_scheme, spec.page);
        webkit_web_view_load_uri(view, uri.c_str());
        gtk_widget_show_all(window);
        return view;
    }

    // Where the processor draws the screen's OpenGL, WebKit putting the window together from its
    // layers costs tens of milliseconds at every change shown, however small: the connection
    // picture's pulses, four steps a second, took a quarter of a core. Drawn without that step the
    // page costs a few milliseconds a change, and the map's frames come slower while it moves.
    // Asked once. A user who chose the drawing through WebKit's own variables (the usual way out
    // of a graphics driver that fails) is left to that choice, and no OpenGL context is made.
    bool draws_in_software() {
        if (!software_drawing_) {
            const bool chosen = g_getenv("WEBKIT_FORCE_COMPOSITING_MODE") != nullptr ||
                                g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE") != nullptr;
            const std::string renderer = chosen ? std::string() : screen_renderer();
            software_drawing_ = is_software_renderer(renderer);
            if (*software_drawing_) {
                note(
                    fmt::format("the screen is drawn by the processor ({}), so the page is drawn "
                                "without compositing",
                                renderer));
            }
        }
        return *software_drawing_;
    }

    static GdkRGBA colour_of(std::uint32_t rgb) {
        const auto part = [&](int shift) { return ((rgb >> shift) & 0xFFU) / 255.0; };
        return GdkRGBA{part(16), part(8), part(0), 1.0};
    }

    static bool draws_without_compositing(WebKitSettings* settings) {
        return webkit_settings_get_hardware_acceleration_policy(settings) ==
                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER ||
               g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE") != nullptr;
    }

    // Without compositing, the view paints the page's last frame at the size it was drawn and
    // clears all beyond it to nothing, which the screen shows black: after the window grows, until
    // the page's first frame at the new size, the added room was black (seconds, on a loaded
    // machine, for a maximise that came while the frame of the restore before it was on its way).
    // The view paints into a layer of its own, laid over the page's ground; its own drawing is
    // called from here, so that nothing it returns can leave the layer open.
    static gboolean on_view_draw(GtkWidget* view, cairo_t* cairo, gpointer data) {
        cairo_push_group(cairo);
        GTK_WIDGET_GET_CLASS(view)->draw(view, cairo);
        cairo_pattern_t* drawn = cairo_pop_group(cairo);
        const GdkRGBA ground = colour_of(*static_cast<GtkApp*>(data)->config_.window.ground);
        cairo_save(cairo);
        cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
        gdk_cairo_set_source_rgba(cairo, &ground);
        cairo_paint(cairo);
        cairo_set_operator(cairo, CAIRO_OPERATOR_OVER);
        cairo_set_source(cairo, drawn);
        cairo_paint(cairo);
        cairo_restore(cairo);
        cairo_pattern_destroy(drawn);
        return TRUE;
    }

    // The work area of the screen the window opens on: the one under the pointer, where window
    // managers put a new window.
    static GdkRectangle work_area() {
        GdkRectangle area{0, 0, 0, 0};
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) return area;
        GdkMonitor* monitor = nullptr;
        if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
            if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
                int x = 0;
                int y = 0;
                gdk_device_get_position(pointer, nullptr, &x, &y);
                monitor = gdk_display_get_monitor_at_point(display, x, y);
            }
        }
        if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
        if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
        if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
        return area;
    }

    // The window's own X window gets the page's ground as its background, which the X server
    // fills in itself wherever the window grows. Without compositing, WebKit paints nothing of the
    // view after a change of size until its page has drawn at the new size (half a second on a
    // quiet machine, seconds on a loaded one, for a page with a map); meanwhile the room a
    // maximise added kept what the screen held there, black.
    static void on_window_realized(GtkWidget* widget, gpointer data) {
        const std::optional<std::uint32_t> ground =
            static_cast<GtkApp*>(data)->config_.window.ground;
        if (!ground) return;
        const GdkRGBA colour = colour_of(*ground);
        // Deprecated for drawing (GTK draws a widget's background itself), but the one call that
        // sets the X window's own background, which the server paints before any drawing comes.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_window_set_background_rgba(gtk_widget_get_window(widget), &colour);
        G_GNUC_END_IGNORE_DEPRECATIONS
        // And what GTK draws under the view, seen while WebKit composites the page, in the same
        // colour rather than the theme's.
        GtkCssProvider* style = gtk_css_provider_new();
        const std::string rule = fmt::format("window {{ background-color: #{:06x}; }}", *ground);
        if (gtk_css_provider_load_from_data(style, rule.c_str(), -1, nullptr)) {
            gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                           GTK_STYLE_PROVIDER(style),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        }
        g_object_unref(style);
    }

    // The frame the window manager put round the window counts too: a window that does not fit
    // its screen's work area with it is made smaller and brought inside.
    static gboolean on_window_mapped(GtkWidget* widget, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkApp*>(data);
        GdkWindow* shown = gtk_widget_get_window(widget);
        GdkDisplay* display = gtk_widget_get_display(widget);
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, shown);
        if (monitor == nullptr) return FALSE;
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        GdkRectangle frame;
        gdk_window_get_frame_extents(shown, &frame);
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
        const detail::WindowSize size =
            detail::fitted_window_size(self->config_.window, area.width, area.height,
                                       frame.width - width, frame.height - height);
        gtk_widget_set_size_request(widget, size.min_width, size.min_height);
        if (size.width < width || size.height < height)
            gtk_window_resize(GTK_WINDOW(widget), std::min(width, size.width),
                              std::min(height, size.height));
        const bool outside = frame.x < area.x || frame.y < area.y ||
                             frame.x + std::min(frame.width, area.width) > area.x + area.width ||
                             frame.y + std::min(frame.height, area.height) > area.y + area.height;
        if (outside) gtk_window_move(GTK_WINDOW(widget), area.x, area.y);
        return FALSE;
    }

    static void on_window_destroy(GtkWidget* window, gpointer data) {
        auto* self = static_cast<GtkApp*>(data);
        const char* label =
            static_cast<const char*>(g_object_get_data(G_OBJECT(window), "tarnwick-label"));
        const auto found = label ? self->windows_.find(label) : self->windows_.end();
        if (found != self->windows_.end() && found->second.window == window) {
            self->windows_.erase(found);
        }
    }

    static gboolean on_window_delete(GtkWidget* window, GdkEvent*, gpointer data) {
        return static_cast<GtkApp*>(data)->closed_while_held(window) ? TRUE : FALSE;
    }

    static void on_view_close(WebKitWebView* view, gpointer data) {
        GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
        if (!static_cast<GtkApp*>(data)->closed_while_held(window)) gtk_widget_destroy(window);
    }

    // Whether a window's closing waits for the setup step, which expects it still there.
    bool closed_while_held(GtkWidget* window) {
        if (!holding_) return false;
        g_object_ref(window);
        closed_while_held_.push_back(window);
        return true;
    }

    // The page's own process can die under us (a fault of the graphics driver, the memory
    // limit): the window would stay blank, so the page is loaded again, a few times at most in
    // case it dies again at once.
    static void on_page_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                      gpointer data) {
        auto* self = static_cast<GtkApp*>(data);
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
        const char* what = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                               ? "went over its memory limit"
                               : "crashed";
        if (self->page_reloads_ >= kMostPageReloads) {
            self->log(fmt::format("the page's process {}; the page is not loaded again", what));
            return;
        }
        ++self->page_reloads_;
        self->log(fmt::format("the page's process {}; the page is loaded again", what));
        self->reloading_ = true;
        webkit_web_view_reload(view);
    }

    std::expected<void, FrontError> front(std::string_view label) {
        const auto found = windows_.find(std::string(label));
        if (found == windows_.end()) {
            return std::unexpected(FrontError{true, fmt::format("there is no window {}", label)});
        }
        GtkWindow* window = GTK_WINDOW(found->second.window);
        gtk_window_deiconify(window);
        gtk_widget_show(GTK_WIDGET(window));
        gtk_window_present(window);
        return {};
    }

    // The window's own reload is let through once, and only until its page is there.
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkApp*>(data)->reloading_ = false;
    }

    // The right-click menu holds only the items that edit or copy text (a text field's, or text
    // chosen); where none is left, no menu shows.
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) {
        std::vector<WebKitContextMenuItem*> others;
        for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
            auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
            if (!edits_text(webkit_context_menu_item_get_stock_action(entry)))
                others.push_back(entry);
        }
        for (WebKitContextMenuItem* entry : others)
            webkit_context_menu_remove(menu, entry);
        return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
    }

    // Only the page's own documents are shown: a link, a dropped file or a script never takes the
    // window elsewhere. And the page is loaded by the window alone, never again by a reload or a
    // step back or forward (a key, the page's script), which would drop what the user was doing;
    // the window reloads it only when its process died.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const std::string_view uri =
            webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string own = fmt::format("{}://", page_scheme);
        const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
        const bool again = kind == WEBKIT_NAVIGATION_TYPE_RELOAD ||
                           kind == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD ||
                           kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
                           kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
        if (again && !std::exchange(static_cast<GtkApp*>(data)->reloading_, false)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (uri.starts_with(own) || uri == "about:blank") return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // ---- files dragged from the desktop ----
    // The view's own drag handling would show a dropped file in place of the page; drags of files
    // from outside are taken here before it sees them, and reach the page as events.

    static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                   guint time, gpointer data) {
        if (!carries_uri_list(context)) return FALSE;
        auto* self = static_cast<GtkApp*>(data);
        if (!self->drag_inside_) {
            self->drag_inside_ = true;
            self->emit(files_drag_enter_event, "null");
        }
        gdk_drag_status(context, GDK_ACTION_COPY, time);
        g_signal_stop_emission_by_name(widget, "drag-motion");
        return TRUE;
    }

    static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
        auto* self = static_cast<GtkApp*>(data);
        if (!self->drag_inside_ || !carries_uri_list(context)) return;
        self->drag_inside_ = false;
        self->emit(files_drag_leave_event, "null");
        g_signal_stop_emission_by_name(widget, "drag-leave");
    }

    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                 gpointer data) {
        if (!carries_uri_list(context)) return FALSE;
        static_cast<GtkApp*>(data)->drop_pending_ = true;
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
        g_signal_stop_emission_by_name(widget, "drag-drop");
        return TRUE;
    }

    static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                      GtkSelectionData* selection, guint, guint time,
                                      gpointer data) {
        auto* self = static_cast<GtkApp*>(data);
        if (!self->drop_pending_) return;
        self->drop_pending_ = false;
        self->drag_inside_ = false;
        std::vector<std::string> uris;
        if (gchar** list = gtk_selection_data_get_uris(selection)) {
            for (gchar** uri = list; *uri; ++uri)
                uris.emplace_back(*uri);
            g_strfreev(list);
        }
        self->deliver_dropped_uris(uris);
        gtk_drag_finish(context, !uris.empty(), FALSE, time);
        g_signal_stop_emission_by_name(widget, "drag-data-received");
    }

    // ---- commands from the page ----

    static gboolean on_invoke(WebKitUserContentManager*, JSCValue* message,
                              WebKitScriptMessageReply* reply, gpointer data) {
        auto* self = static_cast<GtkApp*>(data);
        if (self->holding_) {
            g_object_ref(message);
            webkit_script_message_reply_ref(reply);
            self->held_.push_back([self, message, reply] {
                self->invoke(message, reply);
                webkit_script_message_reply_unref(reply);
                g_object_unref(message);
            });
            return TRUE;
        }
        self->invoke(message, reply);
        return TRUE;
    }

    void invoke(JSCValue* message, WebKitScriptMessageReply* webkit_reply) {
        JSCContext* context = jsc_value_get_context(message);
        std::string command;
        std::string args_json = "{}";
        bool readable = false;
        if (jsc_value_is_string(message)) {
            const std::string text = owned_text(jsc_value_to_string(message));
            if (JSCValue* parsed = jsc_value_new_from_json(context, text.c_str())) {
                if (jsc_value_is_object(parsed)) {
                    JSCValue* name = jsc_value_object_get_property(parsed, "command");
                    JSCValue* args = jsc_value_object_get_property(parsed, "args");
                    if (jsc_value_is_string(name)) {
                        readable = true;
                        command = owned_text(jsc_value_to_string(name));
                        if (!jsc_value_is_undefined(args)) {
                            args_json = owned_text(jsc_value_to_json(args, 0));
                        }
                    }
                    g_object_unref(name);
                    g_object_unref(args);
                }
                g_object_unref(parsed);
            } else {
                jsc_context_clear_exception(context);
            }
        }
        auto reply =
            std::make_shared<GtkReply>(command, std::make_unique<ReplyRefs>(webkit_reply, context));
        if (!readable) {
            reply->refuse("the page sent a command the window cannot read");
            return;
        }
        bool handled = false;
        try {
            if (config_.invoke) {
                handled = config_.invoke(shared_from_this(), Invocation{command, args_json, reply});
            }
        } catch (const std::exception& error) {
            log(fmt::format("the command {} failed: {}", command, error.what()));
            return;  // the reply, dropped unanswered, refuses
        }
        if (!handled) reply->refuse(detail::command_not_found_text(command));
    }

    // ---- schemes ----

    struct SchemeEntry {
        GtkApp* app;
        const SchemeHandler* handler;
        SchemeEntry(GtkApp* a, const SchemeHandler* h) : app(a), handler(h) {}
    };

    static SchemeRequest read_request(WebKitURISchemeRequest* request) {
        SchemeRequest out;
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        out.method = method ? method : "GET";
        gchar* path = nullptr;
        gchar* query = nullptr;
        if (g_uri_split(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr,
                        nullptr, nullptr, nullptr, &path, &query, nullptr, nullptr)) {
            out.path = owned_text(path);
            out.query = owned_text(query);
        }
        if (out.path.empty()) out.path = "/";
        if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
            SoupMessageHeadersIter iter;
            soup_message_headers_iter_init(&iter, headers);
            const char* name = nullptr;
            const char* value = nullptr;
            while (soup_message_headers_iter_next(&iter, &name, &value)) {
                out.headers.emplace_back(name, value);
            }
        }
        return out;
    }

    static void answer_request(WebKitURISchemeRequest* request, SchemeResponse response) {
        response = detail::with_cross_origin_header(std::move(response));
        std::string content_type = response.content_type;
        if (content_type.empty()) {
            SchemeRequest lookup;
            lookup.headers = response.headers;
            content_type = lookup.header("Content-Type").value_or("application/octet-stream");
        }
        const auto size = static_cast<gint64>(response.body.size());
        GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, size);
        webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
        webkit_uri_scheme_response_set_content_type(answer, content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : response.headers) {
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(answer, headers);
        webkit_uri_scheme_request_finish_with_response(request, answer);
        g_object_unref(answer);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        const auto* entry = static_cast<SchemeEntry*>(data);
        if (entry->app->holding_) {
            g_object_ref(request);
            entry->app->held_.push_back([request, data] {
                on_scheme_request(request, data);
                g_object_unref(request);
            });
            return;
        }
        SchemeResponse response;
        try {
            response = (*entry->handler)(read_request(request));
        } catch (const std::exception& error) {
            entry->app->log(fmt::format("a scheme request failed: {}", error.what()));
            response = SchemeResponse{500, "text/plain", {}, {}};
        }
        answer_request(request, std::move(response));
    }

    static void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
        const auto* self = static_cast<GtkApp*>(data);
        const SchemeRequest read = read_request(request);
        std::string name = owned_text(g_uri_unescape_string(read.path.c_str(), nullptr));
        while (name.starts_with('/'))
            name.erase(0, 1);
        if (name.empty()) name = self->config_.window.page;
        const std::string resource = fmt::format("{}/{}", self->config_.assets_prefix, name);
        GBytes* bytes =
            g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
        if (bytes == nullptr) {
            answer_request(request, SchemeResponse{404, "text/plain", {}, {}});
            return;
        }
        SchemeResponse response{200, std::string(content_type_of(name)), {}, {}};
        response.body.assign(static_cast<const char*>(g_bytes_get_data(bytes, nullptr)),
                             g_bytes_get_size(bytes));
        g_bytes_unref(bytes);
        answer_request(request, std::move(response));
    }

    // ---- file dialogs ----

    struct PendingDialog {
        GtkApp* app;
        DialogCallback callback;
    };

    void show_dialog(FileDialog dialog, DialogCallback callback) {
        GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
        if (dialog.kind == DialogKind::save_file) action = GTK_FILE_CHOOSER_ACTION_SAVE;
        if (dialog.kind == DialogKind::choose_folder)
            action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        const auto main = windows_.find(config_.window.label);
        GtkWindow* parent = main != windows_.end() ? GTK_WINDOW(main->second.window) : nullptr;
        GtkFileChooserNative* native =
            gtk_file_chooser_native_new(dialog.title.c_str(), parent, action, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
        gtk_file_chooser_set_select_multiple(
            chooser, dialog.kind == DialogKind::open_files && dialog.several ? TRUE : FALSE);
        if (dialog.start_folder) {
            gtk_file_chooser_set_current_folder(chooser, dialog.start_folder->c_str());
        }
        if (dialog.kind == DialogKind::save_file) {
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            if (!dialog.file_name.empty()) {
                gtk_file_chooser_set_current_name(chooser, dialog.file_name.c_str());
            }
        }
        for (const auto& filter : dialog.filters) {
            GtkFileFilter* gtk_filter = gtk_file_filter_new();
            gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
            for (const auto& extension : filter.extensions) {
                // Patterns are matched with case; "*.[gG][pP][xX]" takes any.
                std::string pattern = "*.";
                for (const char c : extension) {
                    const auto lower = static_cast<char>(g_ascii_tolower(c));
                    const auto upper = static_cast<char>(g_ascii_toupper(c));
                    if (lower == upper) {
                        pattern += c;
                    } else {
                        pattern += fmt::format("[{}{}]", lower, upper);
                    }
                }
                gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
            }
            gtk_file_chooser_add_filter(chooser, gtk_filter);
        }
        auto* pending = new PendingDialog{this, std::move(callback)};
        g_signal_connect(native, "response", G_CALLBACK(on_dialog_response), pending);
        open_dialogs_.push_back(native);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    }

    static void on_dialog_response(GtkNativeDialog* native, gint response, gpointer data) {
        std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
        GtkApp* self = pending->app;
        std::optional<std::vector<ChosenEntry>> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
            std::vector<ChosenEntry> entries;
            GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(native));
            for (GSList* item = files; item; item = item->next) {
                GFile* file = G_FILE(item->data);
                if (gchar* path = g_file_get_path(file)) {
                    entries.push_back({owned_text(path), false});
                } else {
                    entries.push_back({owned_text(g_file_get_uri(file)), true});
                }
            }
            g_slist_free_full(files, g_object_unref);
            if (!entries.empty()) chosen = std::move(entries);
        }
        std::erase(self->open_dialogs_, GTK_FILE_CHOOSER_NATIVE(native));
        g_object_unref(native);
        try {
            std::thread([callback = std::move(pending->callback), chosen = std::move(chosen)] {
                callback(chosen);
            }).detach();
        } catch (const std::system_error& error) {
            self->log(fmt::format("could not start the thread of a file dialog: {}", error.what()));
        }
    }

  public:
    // For tests: answers the dialogs now open as if the user had chosen what they offer (the
    // start folder and the name given) or cancelled. A dialog fills in what it offers a moment
    // after it shows, as the user would see it; it is asked again for at most two seconds.
    void answer_open_dialogs(bool accept, int tries_left = 100) {
        const auto dialogs = open_dialogs_;
        for (GtkFileChooserNative* native : dialogs) {
            if (accept && tries_left > 0) {
                GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(native));
                const bool offered = files != nullptr;
                g_slist_free_full(files, g_object_unref);
                if (!offered) {
                    g_timeout_add(20, try_answer_again,
                                  new std::pair<std::shared_ptr<GtkApp>, int>(shared_from_this(),
                                                                              tries_left - 1));
                    return;
                }
            }
            // The response lets go of the dialog, so a reference is held until it is hidden.
            g_object_ref(native);
            g_signal_emit_by_name(native, "response",
                                  accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
            gtk_native_dialog_hide(GTK_NATIVE_DIALOG(native));
            g_object_unref(native);
        }
    }

    static gboolean try_answer_again(gpointer data) {
        std::unique_ptr<std::pair<std::shared_ptr<GtkApp>, int>> again(
            static_cast<std::pair<std::shared_ptr<GtkApp>, int>*>(data));
        again->first->answer_open_dialogs(true, again->second);
        return G_SOURCE_REMOVE;
    }

  private:
    // ---- driven by WebKitWebDriver ----

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer data) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, g_get_prgname());
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
    }

    // The driver's first window is the one opened at start-up (made for the driver then), so it
    // meets the program as a user does: page loaded, state drawn.
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
        auto* self = static_cast<GtkApp*>(data);
        if (std::exchange(self->handed_to_driver_, true)) return nullptr;
        const auto found = self->windows_.find(self->config_.window.label);
        if (found != self->windows_.end()) return found->second.view;
        return self->open_window(true);
    }

    WindowConfig config_;
    std::shared_ptr<ShellOpener> shell_;
    std::atomic<std::optional<int>> exit_code_;
    std::vector<std::unique_ptr<SchemeEntry>> scheme_handlers_;
    // Events emitted and not yet handed to the page, oldest first.
    std::mutex emitted_lock_;
    std::vector<detail::PageEvents::Script> emitted_;
    // Touched on the window's thread only.
    GtkApplication* application_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    WebKitUserContentManager* content_manager_ = nullptr;
    std::map<std::string, OpenWindow, std::less<>> windows_;
    std::vector<GtkFileChooserNative*> open_dialogs_;
    bool activated_ = false;
    std::optional<bool> software_drawing_;
    bool set_up_ = false;
    std::vector<std::string> notes_;
    // Why the program's own steps refused the start.
    std::optional<std::string> refusal_;
    // The setup step is waited for: the page's invocations and scheme requests are held, in the
    // order they came, until it has run.
    bool holding_ = false;
    std::vector<std::function<void()>> held_;
    std::vector<GtkWidget*> closed_while_held_;
    bool handed_to_driver_ = false;
    static constexpr int kMostPageReloads = 3;
    int page_reloads_ = 0;
    // The window itself reloads the page: the one reload let through.
    bool reloading_ = false;
    bool drag_inside_ = false;
    bool drop_pending_ = false;
};

}  // namespace

std::expected<int, WindowStartError> run_window_app(WindowConfig config) {
    const auto app = std::make_shared<GtkApp>(std::move(config));
    return app->run();
}

namespace testing {

void drop_uris(AppHandle& app, std::vector<std::string> uris) {
    auto* gtk_app = dynamic_cast<GtkApp*>(&app);
    if (gtk_app == nullptr) return;
    run_on_window_thread([self = gtk_app->shared_from_this(), uris = std::move(uris)] {
        self->deliver_dropped_uris(uris);
    });
}

void answer_open_dialogs(AppHandle& app, bool accept) {
    auto* gtk_app = dynamic_cast<GtkApp*>(&app);
    if (gtk_app == nullptr) return;
    run_on_window_thread(
        [self = gtk_app->shared_from_this(), accept] { self->answer_open_dialogs(accept); });
}

}  // namespace testing

}  // namespace tarnwick::platform
