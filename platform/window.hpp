// The program's window as the rest of the program sees it: one web view showing the page packed
// inside the program; commands invoked from the page, each answered or refused once, from any
// thread; events emitted to the page; custom URI schemes answered on the window's thread; files
// dropped on the window; native file dialogs; a second launch of the program; quitting.
// platform/gtk/ builds it over GTK 3 and WebKitGTK, and platform/fake_window a twin for tests.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/shell_opener.hpp"

namespace tarnwick::platform {

// ---- custom URI schemes ----

struct SchemeRequest {
    std::string method;
    // The URI's path as the page wrote it, percent-encoded, without the query; "/" at least.
    std::string path;
    // Without its question mark; empty when there is none.
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of the first header of that name, names compared without regard to case.
    std::optional<std::string_view> header(std::string_view name) const;
};

struct SchemeResponse {
    int status = 200;
    // Empty: the Content-Type among the headers, else "application/octet-stream".
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Runs on the window's thread; the answer goes to the page when it returns. Every answer gets
// "Access-Control-Allow-Origin: *" unless it names one itself: the page's own scheme is another
// origin.
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

// ---- commands from the page ----

// The one answer of one invocation. Either call may come from any thread, at any time; the first
// one counts and later ones are ignored. An invocation whose reply is dropped unanswered is
// refused with "the command {} ended without an answer".
class InvocationReply {
  public:
    virtual ~InvocationReply() = default;
    // A JSON text: the page's promise settles with its value, or fails with "the answer of the
    // command {} is not JSON" when it is none.
    virtual void answer(std::string json) = 0;
    // The page's promise fails with this text.
    virtual void refuse(std::string text) = 0;
};

struct Invocation {
    std::string command;
    // The arguments exactly as the page wrote them as JSON: "{}" when it gave none.
    std::string args_json;
    std::shared_ptr<InvocationReply> reply;
};

class AppHandle;

// Runs on the window's thread, one invocation at a time in the order they arrive. Returns false
// for a command it does not know, leaving the reply alone: the window then refuses with
// "Command {} not found".
using InvokeHandler = std::function<bool(const std::shared_ptr<AppHandle>& app, Invocation)>;

// ---- file dialogs ----

enum class DialogKind { open_files, save_file, choose_folder };

struct FileFilter {
    std::string name;
    // Without dots: "gpx".
    std::vector<std::string> extensions;
};

struct FileDialog {
    DialogKind kind = DialogKind::open_files;
    std::string title;
    std::vector<FileFilter> filters;
    // Open dialogs only: whether several files may be chosen.
    bool several = false;
    // None: the system's choice.
    std::optional<std::filesystem::path> start_folder;
    // Save dialogs: the name offered.
    std::string file_name;
};

// One chosen item as the dialog gives it: a path on this computer, or the URL of a location that
// is not one.
struct ChosenEntry {
    std::string text;
    bool is_url = false;

    bool operator==(const ChosenEntry&) const = default;
};

// None: the dialog was cancelled. Otherwise at least one entry, in the dialog's order.
using DialogCallback = std::function<void(std::optional<std::vector<ChosenEntry>>)>;

// ---- the running application ----

// Where the window could not be brought to the front.
struct FrontError {
    // No window of that label is open.
    bool no_window = false;
    std::string text;

    bool operator==(const FrontError&) const = default;
};

// Names of the events the window itself sends the page. A drag of files from the desktop
// entering the window, leaving it, and the drop with {"paths": [...]}.
inline constexpr std::string_view files_drag_enter_event = "files-drag-enter";
inline constexpr std::string_view files_drag_leave_event = "files-drag-leave";
inline constexpr std::string_view files_dropped_event = "files-dropped";
// The event that carries the program's whole state: the page needs only the newest, so a state
// still waiting for a busy page gives way to a newer one.
inline constexpr std::string_view state_event = "state";

// The running program as commands, threads and dialog callbacks reach it. Every member may be
// called from any thread. The handle lives as long as any copy of its pointer.
class AppHandle {
  public:
    virtual ~AppHandle() = default;

    // Sends the event with its payload (a JSON text) to the page's listeners. Evaluated on the
    // window's thread; from another thread it is handed over and this returns at once. An event
    // emitted while no page is loaded is lost.
    virtual void emit(std::string_view event, std::string payload_json) = 0;

    // Opens the dialog on the window's thread and returns at once; the callback runs on a thread
    // of its own once the user has chosen or cancelled.
    virtual void open_dialog(FileDialog dialog, DialogCallback callback) = 0;

    // Opens URLs in the user's browser or mail program, folders in the file manager, shows files.
    virtual ShellOpener& shell() = 0;

    // Un-minimises the window of that label, shows it and gives it the focus. From another
    // thread it waits for the window's thread, at most 5 seconds.
    virtual std::expected<void, FrontError> bring_window_to_front(std::string_view label) = 0;

    // Ends the event loop; the program's run then gives this code.
    virtual void quit(int code) = 0;
};

// ---- what the program registers ----

struct WindowSpec {
    std::string label = "main";
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    // The page's file among the assets.
    std::string page = "index.html";
    // The window's own colour (0xRRGGBB), shown where the page has not drawn yet: the room a
    // window manager's maximise adds, until the page has drawn at the new size. None: the room
    // shows what the screen held there (black on many).
    std::optional<std::uint32_t> ground = std::nullopt;
};

// The page's own scheme: the page is "tarnwick://localhost/{page}".
inline constexpr std::string_view page_scheme = "tarnwick";

struct WindowConfig {
    // The single-instance identity, e.g. "com.tarnwick.app".
    std::string application_id;
    WindowSpec window;
    // Where the page's assets lie in the program's GResource bundle, e.g. "/com/tarnwick/app/ui".
    std::string assets_prefix;
    // Custom schemes, e.g. "tiles", reached as "tiles://localhost/…".
    std::vector<std::pair<std::string, SchemeHandler>> schemes;
    InvokeHandler invoke;
    // The command, with no arguments, that the page asks first: it is asked as each of the page's
    // documents starts, while the page still reads its scripts, and the page's own first call of
    // it takes that answer. Empty: none.
    std::string asked_first;
    // Once, on the window's thread, before the window is made; never on a second launch. A text
    // refuses the start: the run ends there, with no window shown, and gives the text back.
    std::function<std::expected<void, std::string>()> before_window;
    // Once, on the window's thread, before the event loop runs: the window is already made, and
    // nothing its page asks is answered before this returns. Never on a second launch. A text
    // refuses the start: the window goes at once, the run ends and gives the text back.
    std::function<std::expected<void, std::string>(const std::shared_ptr<AppHandle>& app)> setup;
    // Whether the setup step can run without waiting on work begun ahead of it on another thread.
    // Until it can, the window's thread gives the page its own files, so that the page starts
    // meanwhile, and holds its invocations and scheme requests for after the setup step. Not
    // set: the setup step runs at once.
    std::function<bool()> setup_ready;
    // On the first instance, on the window's thread, when the program is launched again (which
    // then ends without a window of its own).
    std::function<void(const std::shared_ptr<AppHandle>& app)> second_start;
    // The layer's own troubles (a thread the system would not start, a page's process that
    // died), one line each; nothing when not set.
    std::function<void(std::string_view line)> log_problem;
    // The layer's news that is no trouble (how the page is drawn), one line each, written once
    // the setup step has run, so that they follow its lines; nothing when not set.
    std::function<void(std::string_view line)> log_note;
    // For tests only: lets WebKitWebDriver open and drive the window (the window then opens when
    // the driver asks for it, not at start).
    bool automation = false;
};

namespace detail {

// A window's size and least size, without the frame the window manager puts round it.
struct WindowSize {
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;

    bool operator==(const WindowSize&) const = default;
};

// The window as asked, made to fit the work area of its screen (the screen less the desktop's
// panels), its frame included: each side at most what the area leaves beside the frame, the least
// size giving way as well, so that the whole window, the page's foot with it, is on the screen.
// An area unknown (0 or less) keeps the size asked.
WindowSize fitted_window_size(const WindowSpec& asked, int area_width, int area_height,
                              int frame_width = 0, int frame_height = 0);

// What every scheme answer gets that does not set it itself.
SchemeResponse with_cross_origin_header(SchemeResponse response);

std::string command_not_found_text(std::string_view command);
std::string unanswered_text(std::string_view command);

// A JSON string literal of the text (quotes, backslashes and control characters escaped).
std::string json_quoted(std::string_view text);

// The payload of the dropped-files event for the paths' own bytes: "paths", the texts to show,
// each sequence that is not UTF-8 replaced; and when any path is not UTF-8, "pathBytes", the
// paths in the same order with each byte past ASCII and each "%" written "%XX", so that JSON
// text carries the bytes that name the files.
std::string dropped_files_payload(const std::vector<std::string>& paths);

// Each byte past ASCII and each "%" as "%XX".
std::string escape_path_bytes(std::string_view path);

// The scripts of the events on their way to one page, in the order they were emitted. A big
// state takes the page a good part of a second, and states pushed faster would queue up in the
// page's process, each drawn in turn: so one state is evaluated at a time, and a state emitted
// meanwhile waits and replaces the state waiting before it when no other event came between
// them. Other events pass at once unless a state waits ahead of them.
class PageEvents {
  public:
    struct Script {
        std::string text;
        // Its end is reported with state_done().
        bool state = false;

        bool operator==(const Script&) const = default;
    };

    // The scripts to evaluate now, in order.
    std::vector<Script> add(Script script);
    // The state evaluated last has ended, however; the scripts to evaluate now.
    std::vector<Script> state_done();

  private:
    std::vector<Script> ready();

    std::vector<Script> waiting_;
    bool state_running_ = false;
};

}  // namespace detail

}  // namespace tarnwick::platform
