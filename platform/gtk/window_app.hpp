// The window over GTK 3 and WebKitGTK: the one place that includes their headers.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.hpp"

namespace tarnwick::platform {

// Why the window could not start.
struct WindowStartError {
    // The program already runs, but its first instance did not answer this launch in time
    // (stopped, or busy on its window's thread).
    bool first_instance_silent = false;
    // The system's reason: no display, no application identity, the session bus's error; or,
    // when `refused`, the whole sentence the program's own step before the window or its setup
    // step refused the start with.
    std::string text;
    bool refused = false;

    bool operator==(const WindowStartError&) const = default;
};

// Runs the program's window until it closes or quit is asked, on the calling thread, which
// becomes the window's thread; gives the exit code. A second launch hands itself to the first
// instance and ends with 0 without opening a window. Call once per process. Whatever the error,
// no window is left on the screen when this returns.
std::expected<int, WindowStartError> run_window_app(WindowConfig config);

namespace testing {

// Hands the URIs of a drop to the function the window's drop signal calls, as if the files had
// been dragged from the desktop onto the window; from any thread.
void drop_uris(AppHandle& app, std::vector<std::string> uris);

// Answers every file dialog now open as the user would by choosing what it offers (its start
// folder, or the name given in that folder) or by cancelling; from any thread.
void answer_open_dialogs(AppHandle& app, bool accept);

}  // namespace testing

}  // namespace tarnwick::platform
