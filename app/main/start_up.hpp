// The program's entry: the window and what it is given (the page, the tiles scheme, the handler
// of commands, the single-instance callback), the setup step that builds the one App from the
// data folders, the log, the settings, the model and the planner, and the threads it starts.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/model/app.hpp"
#include "app/shell/data_folders.hpp"
#include "app/shell/diagnostics.hpp"
#include "app/shell/installer.hpp"
#include "app/shell/update.hpp"
#include "platform/gtk/window_app.hpp"
#include "platform/user_folders.hpp"
#include "platform/window.hpp"

namespace tarnwick::app {

inline constexpr std::string_view update_check_label = "the update check";
inline constexpr std::string_view gps_watch_label = "watching for the GPS";
inline constexpr std::string_view updating_label = "Updating";
inline constexpr std::string_view page_assets_prefix = "/com/tarnwick/app/ui";

// What start-up takes from the system; tests replace parts of it.
struct StartUpSystem {
    std::function<platform::UserFolderAnswers()> user_folders;
    std::filesystem::path temp_folder;
    EnvironmentLookup environment;
    std::function<SystemSources()> system;
    ProcessLister processes;
    // Starts one of start-up's own threads, never joined; throws std::system_error when the
    // system gives no thread, which ends start-up.
    std::function<void(std::string_view label, std::function<void()> body)> start_thread;
    // The App's way to start the threads of jobs; the default when empty.
    std::function<void(std::function<void()>)> start_detached;
    // Told of the App once it is set up, before its threads start; tests keep it.
    std::function<void(const std::shared_ptr<App>&)> set_up_done;

    static StartUpSystem real();
};

// The setup step, once, on the window's thread before the window opens. Fails, ending the
// program, when another copy of the program holds the data folder (then nothing is written but
// the log's line) or when the system refuses one of the threads it starts.
std::expected<std::shared_ptr<App>, std::string> set_up_app(
    const std::shared_ptr<platform::AppHandle>& handle, const StartUpSystem& system);

// What the update check, the update card's commands and the in-place update ask of the window
// and the model. The in-place update runs as a job holding the busy text "Updating".
UpdateShell make_update_shell(const std::shared_ptr<App>& app,
                              const std::shared_ptr<platform::AppHandle>& handle);
InPlaceUpdate make_in_place_update(const std::shared_ptr<App>& app,
                                   const std::shared_ptr<platform::AppHandle>& handle,
                                   const std::filesystem::path& temp_folder);

// A second launch of the program while it runs: only brings "main" to the front.
void show_window_on_second_start(platform::AppHandle& handle);

// The `tiles` scheme over the App's Maps folder and the planner's drawing map.
platform::SchemeResponse serve_tiles_scheme(App& app, const platform::SchemeRequest& request);

// The window, the page and every handler, built on a thread with an 8 MiB stack. The App is
// made by the setup step and kept where the handlers find it.
platform::WindowConfig build_window_config(StartUpSystem system, bool automation);

// Runs the program until its window closes or it quits; the exit code. `automation` lets
// WebKitWebDriver open and drive the window, for the tests of the real program.
int build_and_run_app(bool automation = false);

// Ends the program: the text on stderr, then the fatal-error hook logs it.
[[noreturn]] void end_with_fatal_error(const std::string& text);

// "Tarnwick could not start: {}" with what the user should know of the window's failure.
std::string window_start_failure_text(const platform::WindowStartError& error);

// Ends the program for a window that could not start. A launch that the running copy did not
// answer has no log of its own yet (the setup step never ran): its line goes to that copy's log.
[[noreturn]] void end_with_window_start_failure(const platform::WindowStartError& error,
                                                const platform::UserFolderAnswers& folders);

}  // namespace tarnwick::app
