// The program's entry: the window and what it is given (the page, the tiles scheme, the handler
// of commands, the single-instance callback), the setup step that builds the one App from the
// data folders, the log, the settings, the model and the planner, and the threads it starts.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/model/app.hpp"
#include "app/shell/data_folders.hpp"
#include "app/shell/diagnostics.hpp"
#include "app/shell/installer.hpp"
#include "app/shell/update.hpp"
#include "platform/gtk/window_app.hpp"
#include "platform/message_dialog.hpp"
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
    // system gives no thread, which ends start-up. The body waits until all of them are made, so
    // it runs on a thread of its own, never within the call.
    std::function<void(std::string_view label, std::function<void()> body)> start_thread;
    // The App's way to start the threads of jobs; the default when empty.
    std::function<void(std::function<void()>)> start_detached;
    // Told of the App once it is set up, before its threads start; tests keep it.
    std::function<void(const std::shared_ptr<App>&)> set_up_done;

    static StartUpSystem real();
};

// The data folders found, made and held for the run, with the log started in them.
struct ClaimedFolders {
    DataFolders folders;
    DataFolderLock lock;
    // The version the log's last start line names, read before this run wrote to it.
    std::optional<std::string> previous_version;
};

// The setup step's first part, run before the window is made, so that a copy refused shows no
// window. Fails with the sentence to show when another copy of the program holds the data
// folder; then nothing is written.
std::expected<ClaimedFolders, std::string> claim_data_folders(const StartUpSystem& system);

// The rest of the setup step, once, on the window's thread before the page is answered. Fails,
// ending the program, when the system refuses one of the threads it starts; the threads made by
// then have ended, and the data folder is let go, when it answers.
std::expected<std::shared_ptr<App>, std::string> set_up_app(
    const std::shared_ptr<platform::AppHandle>& handle, const StartUpSystem& system,
    ClaimedFolders claimed);
// Both parts at once.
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

// The window, the page and every handler, built on a thread with an 8 MiB stack. The data
// folders are claimed before the window is made; the App is made by the setup step and kept
// where the handlers find it. Either refuses the start with the sentence to show.
platform::WindowConfig build_window_config(StartUpSystem system, bool automation);

// Runs the program until its window closes or it quits; the exit code. `automation` lets
// WebKitWebDriver open and drive the window, for the tests of the real program. Never throws:
// a start that fails ends through end_failed_start.
int build_and_run_app(bool automation = false);

// "Tarnwick could not start: {}" with what the user should know of the window's failure; the
// program's own sentence when it refused the start itself.
std::string window_start_failure_text(const platform::WindowStartError& error);

// Ends a start that failed, so that someone who started the program from the desktop's menu
// learns why: the sentence on stderr, as an error line in the log and, when there is a display,
// in a message dialog, which the user closes. A launch that never reached the setup step has no
// log of its own yet: its line goes to the log of the local data folder, which a copy running
// shares. Gives the exit status, 1: a failure the program found itself is no crash.
int end_failed_start(const std::string& text, const platform::UserFolderAnswers& folders,
                     platform::MessageDialog& dialog);

}  // namespace tarnwick::app
