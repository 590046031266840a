/*
 * Starts the program, builds its window configuration and App, and reports a start that fails.
 * Control goes from build_and_run_app to run_program, which builds the configuration on a thread
 * with a large stack and then runs the window. The window's handlers claim the data folders first
 * and set up the App second, passing the claim and the finished App through two shared slots.
 * Background threads come last and wait at a common gate, so they begin together or not at all.
 * Failures travel as sentences for the user, and exceptions are turned into such sentences before
 * they reach the window library or the pthread entry.
 */
#include "app/main/start_up.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <pthread.h>

#include "app/commands/command_table.hpp"
#include "app/commands/file_commands.hpp"
#include "app/gps_jobs/send_job.hpp"
#include "app/history/history_wiring.hpp"
#include "app/jobs/job.hpp"
#include "app/main/drawing_map.hpp"
#include "app/main/whats_new.hpp"
#include "app/model/change_model.hpp"
#include "app/model/model.hpp"
#include "app/panel/map_scene.hpp"
#include "app/panel/state_push.hpp"
#include "app/planner/place_search.hpp"
#include "app/planner/planner.hpp"
#include "app/shell/basemap.hpp"
#include "app/shell/build_info.hpp"
#include "app/shell/data_folders.hpp"
#include "app/shell/diagnostics.hpp"
#include "app/shell/installer.hpp"
#include "app/shell/log.hpp"
#include "app/shell/settings.hpp"
#include "app/shell/tiles.hpp"
#include "app/shell/update.hpp"
#include "app/sync/gps_sync.hpp"
#include "app/sync/merge.hpp"
#include "app/views/graph_band.hpp"
#include "core/history_store.hpp"
#include "core/log.hpp"
#include "core/mvt.hpp"
#include "device/drive.hpp"
#include "device/folder.hpp"
#include "platform/gtk/message_dialog.hpp"
#include "platform/gtk/window_app.hpp"
#include "platform/installer.hpp"

namespace tarnwick::app {

namespace {

namespace fs = std::filesystem;

// 8 * 1024 * 1024 is 8388608 bytes, given to the thread in run_program that calls
// build_window_config.
constexpr std::size_t configuration_stack_bytes = 8 * 1024 * 1024;

// The planner's map as the tiles scheme draws it.
class DrawingMapTiles final : public TileDrawer {
  public:
    // The map is shared and const, so a tile being drawn keeps its map alive even if the plan
    // moves on to another one meanwhile.
    explicit DrawingMapTiles(std::shared_ptr<const roads::DrawingMap> map) : map_(std::move(map)) {}
    std::string draw_encoded_tile(std::uint8_t zoom, std::uint32_t x,
                                  std::uint32_t y) const override {
        // The tile is drawn and encoded anew on each call; nothing is cached here.
        const std::vector<std::uint8_t> bytes =
            core::encode_vector_tile(roads::draw_map_tile(*map_, zoom, x, y));
        // The string is a plain byte container: it takes its length from the iterators, so zero
        // bytes inside the tile are kept.
        return std::string(bytes.begin(), bytes.end());
    }

  private:
    std::shared_ptr<const roads::DrawingMap> map_;
};

// Gives a thrown failure the same opening words as the sentences returned elsewhere, so callers
// can show either kind as it is.
std::string start_failure_text(const std::exception_ptr& failure) {
    return fmt::format("Tarnwick could not start: {}", describe_panic_payload(failure));
}

// The start's own steps run inside the window's signals, which no exception may cross.
std::expected<void, std::string> failure_as_text(
    const std::function<std::expected<void, std::string>()>& step) {
    // An error the step returns passes through unchanged, as it is already a full sentence. Only a
    // thrown exception gets the \"could not start\" wording added here.
    try {
        return step();
    } catch (...) {
        return std::unexpected(start_failure_text(std::current_exception()));
    }
}

// A folder that cannot be made does not end the start. The log is not open yet when this runs, so
// the problem is collected as a message, which set_up_app logs later.
void make_folder(const fs::path& folder, std::vector<std::string>& messages) {
    std::error_code error;
    // With an error_code the call reports failure without throwing. It makes missing parents too,
    // and a folder that is already there is no error.
    fs::create_directories(folder, error);
    if (error) {
        messages.push_back(fmt::format("start-up: could not make the folder {}: {}",
                                       folder.string(), error.message()));
    }
}

// A data folder that start-up could not make, or cannot list, is told in the window too: the
// log is not where a user looks for why their places or tracks are missing.
void tell_unreadable_data_folders(AppModel& model, const DataFolders& folders) {
    // The braced list copies the two paths, so the loop does not refer into the caller's folders.
    for (const fs::path& folder : {folders.roaming_folder, folders.local_folder}) {
        std::error_code error;
        // Opening the listing is the whole test: it fails when the folder is missing, is not a
        // folder or may not be read. No entry is looked at, so an empty folder passes.
        fs::directory_iterator listing(folder, error);
        if (!error) continue;
        tell_in_turn(model,
                     fmt::format("Tarnwick could not read its data folder {}: {}. What it keeps "
                                 "there is not shown, and changes may not be kept.",
                                 folder.string(), error.message()),
                     true, folder.string());
    }
}

std::unique_ptr<device::GpsConnector> choose_gps_backend(App& app) {
    // A folder named by the environment wins over USB. On that path find_garmin_usb_device_id is
    // left as the App had it, since no drives are searched.
    if (auto folder = device::folder_connector_from_environment())
        return std::make_unique<device::FolderConnector>(std::move(*folder));
    device::UsbBackends backends = device::UsbBackends::real();
    // The closure takes its own copy of the drives handle here, before backends is moved into the
    // connector below. Swapping the two steps would capture from a moved-from object.
    app.find_garmin_usb_device_id = [drives = backends.drives] {
        return device::find_garmin_usb_device_id(*drives);
    };
    return std::make_unique<device::UsbConnector>(std::move(backends));
}

// The window as the views see it: the handle is held weakly, so a state built while the window
// closes goes nowhere.
class HandleStateWindow final : public StateWindow {
  public:
    // Taking the handle by reference and storing it weakly means the App, which is given this
    // object, does not keep the window alive.
    explicit HandleStateWindow(const std::shared_ptr<platform::AppHandle>& handle)
        : handle_(handle) {}
    std::expected<void, std::string> emit(std::string_view event, std::string_view json) override {
        // The lock holds the window for the length of the emit, so it cannot go away between the
        // check and the call.
        const auto handle = handle_.lock();
        if (!handle) return std::unexpected(std::string("the window is closed"));
        handle->emit(event, std::string(json));
        return {};
    }

  private:
    std::weak_ptr<platform::AppHandle> handle_;
};

// The site's links need only the window's opener, whatever state the App is in.
UpdateShell opener_shell(const std::shared_ptr<platform::AppHandle>& window) {
    // The other members stay unset, so this shell suits open_site and open_download but not the
    // update check, which gets the full one from make_update_shell.
    UpdateShell shell;
    // This shares ownership of the window while pointing at its shell: the opener stays valid for
    // as long as anyone holds it, with no separate owner for the shell.
    shell.opener = std::shared_ptr<platform::ShellOpener>(window, &window->shell());
    return shell;
}

// What the command table takes from start-up beyond the App; the in-place update downloads into
// the temporary folder.
CommandServices command_services(const fs::path& temp_folder) {
    CommandServices services;
    // These closures take the App as an argument rather than capturing one, because the table is
    // made in build_window_config, before there is an App.
    services.build_state = [](App& app) { return build_state(app); };
    services.build_scene = [](App& app) { return build_scene(app); };
    services.map_source = [](App& app) {
        // The setting is handed over as a function, so the model lock is held just while the
        // setting is read and not while map_source does the rest of its work.
        return map_source_json(map_source(app.local_folder, [&app] {
            ModelLock lock(app.model_lock);
            return read_setting_text(app.model.settings, setting::map_url.name);
        }));
    };
    services.diagnostics = [](App& app) {
        DiagnosticsInputs inputs;
        // The text has a lock of its own, apart from the model lock. The returned copy is made
        // before that lock is released, and an empty text is reported as no read at all.
        inputs.last_read = [&app]() -> std::optional<std::string> {
            std::lock_guard lock(app.last_read_lock);
            if (app.last_read.empty()) return std::nullopt;
            return app.last_read;
        };
        inputs.version = std::string(running_version());
        inputs.build_date = format_local_day_text(build_time());
        inputs.system = SystemSources::real();
        inputs.processes = real_process_lister();
        return inputs;
    };
    services.start_drawing_planner_map = [](const std::shared_ptr<App>& app) {
        start_drawing_planner_map(app);
    };
    services.whats_new = [](App& app) { whats_new(app); };
    services.dismiss_whats_new = [](App& app) { dismiss_whats_new(app); };
    services.open_site = [](const std::shared_ptr<platform::AppHandle>& window) {
        open_site(opener_shell(window));
    };
    services.open_download = [](const std::shared_ptr<platform::AppHandle>& window,
                                std::string_view url) { open_download(opener_shell(window), url); };
    // The folder is captured by value because the closure is called long after command_services
    // has returned.
    services.install_update = [temp_folder](const std::shared_ptr<App>& app,
                                            const std::shared_ptr<platform::AppHandle>& window) {
        install_update(make_in_place_update(app, window, temp_folder));
    };
    return services;
}

// Start-up's own threads do nothing until every one of them is made. Should making one fail, or
// anything else end the start on the way, those made end without having begun before the start
// fails: none runs behind the dialog that tells of the failure, or holds the App, and with it the
// data folder, while that dialog waits for the user.
class StartUpThreads {
  public:
    // The gate is shared with the bodies, since a thread that has begun goes on using it after
    // this object is gone.
    explicit StartUpThreads(const StartUpSystem& system)
        : system_(system), gate_(std::make_shared<Gate>()) {}
    // Runs both after a successful start and while an exception passes through start_threads. In
    // the first case the gate is open and the threads are left to themselves. In the second they
    // are told to end, and this waits for them.
    ~StartUpThreads() {
        std::unique_lock lock(gate_->mutex);
        if (gate_->state == Gate::State::open) return;
        // The state must change before the wake-up and under the mutex; otherwise a waiting body
        // would see the gate still closed and sleep on.
        gate_->state = Gate::State::ended;
        gate_->changed.notify_all();
        // Waiting releases the mutex, which each Alive needs in order to count itself down. If two
        // bodies were handed over and the third thread failed, alive goes from 2 to 0 before the
        // exception travels on.
        gate_->changed.wait(lock, [&] { return gate_->alive == 0; });
    }
    StartUpThreads(const StartUpThreads&) = delete;
    StartUpThreads& operator=(const StartUpThreads&) = delete;

    // Throws std::system_error when the system gives no thread.
    void start(std::string_view label, std::function<void()> body) {
        // The body is counted before the system is asked for a thread. If that throws, the Gated
        // object is destroyed on the way out and its count goes with it, so the destructor does
        // not wait for a thread that never was.
        system_.start_thread(label, Gated{std::make_shared<Alive>(gate_), std::move(body)});
    }

    // Every thread made: they may begin.
    void open() {
        // After this the destructor no longer waits, so it must be the last step, once no further
        // start can fail.
        std::lock_guard lock(gate_->mutex);
        gate_->state = Gate::State::open;
        gate_->changed.notify_all();
    }

  private:
    // The state leaves closed once and does not return to it: to open when all threads were made,
    // or to ended when the start broke off.
    struct Gate {
        enum class State { closed, open, ended };
        std::mutex mutex;
        std::condition_variable changed;
        State state = State::closed;
        // Bodies handed to the system and not yet let go (run, or never run).
        int alive = 0;
    };
    // Counts a body alive from its making until its last copy is gone.
    struct Alive {
        // The lock goes through the member, as the parameter has already been moved from.
        explicit Alive(std::shared_ptr<Gate> held) : gate(std::move(held)) {
            std::lock_guard lock(gate->mutex);
            ++gate->alive;
        }
        // Gated is copied as std::function requires, but its copies share one Alive through a
        // shared_ptr. Forbidding copies of Alive itself keeps each body counted exactly once.
        Alive(const Alive&) = delete;
        Alive& operator=(const Alive&) = delete;
        // The guard is a local and is released before the gate member is destroyed, so the mutex
        // is still there to be unlocked even when this was the last holder of the gate.
        ~Alive() {
            std::lock_guard lock(gate->mutex);
            --gate->alive;
            gate->changed.notify_all();
        }
        std::shared_ptr<Gate> gate;
    };
    // What the new thread really runs: wait for the gate, then run the body or drop it.
    struct Gated {
        // Declared first, so let go last: the body, with the App it holds, goes before.
        std::shared_ptr<Alive> alive;
        std::function<void()> body;
        void operator()() {
            Gate& gate = *alive->gate;
            bool begin = false;
            {
                // The inner block ends the lock before the body runs. Some bodies loop for the
                // whole run, and holding the mutex that long would block every other thread at the
                // gate.
                std::unique_lock lock(gate.mutex);
                gate.changed.wait(lock, [&] { return gate.state != Gate::State::closed; });
                begin = gate.state == Gate::State::open;
            }
            if (begin) body();
            // Lets go of the body's captures, among them the App, at once, without waiting for the
            // thread's function object to be destroyed. It happens on the ended path too, where
            // the body never ran.
            body = nullptr;
        }
    };

    // A plain reference is enough: it is used only by start, on the caller's thread, and the
    // bodies hold the gate instead.
    const StartUpSystem& system_;
    std::shared_ptr<Gate> gate_;
};

void start_threads(const std::shared_ptr<App>& app,
                   const std::shared_ptr<platform::AppHandle>& handle,
                   const StartUpSystem& system) {
    // Declared before anything that can fail here, so that leaving this function early in any way
    // runs its destructor and ends the threads already made.
    StartUpThreads threads(system);
    VersionFileFetch fetch;
    fetch.address = version_file_address(system.environment);
    fetch.running_version = std::string(running_version());
    const auto installers = platform::system_installer_starter();
    // The captures are copies or shared pointers, because the thread outlives this call. The inner
    // lambdas may refer to them by reference, since they live in the body for as long as it runs.
    threads.start(
        update_check_label, [app, shell = make_update_shell(app, handle), fetch, installers] {
            run_guarded_loop(update_check_label, [&] {
                run_update_check_loop(
                    app->update, shell, fetch, [&] { return installers->can_start_installers(); },
                    [] { return std::chrono::system_clock::now(); },
                    [](std::chrono::seconds pause) { std::this_thread::sleep_for(pause); });
            });
        });
    bool drawable = false;
    {
        // The lock covers the look-up alone and is released before threads are made. Without a
        // drawable map no thread is spent on drawing one.
        ModelLock lock(app->model_lock);
        drawable = find_drawable_map(app->model).has_value();
    }
    if (drawable) {
        threads.start(drawing_map_label, [app] { start_drawing_planner_map(app); });
    }
    // The process lister is copied out of system, whose lifetime is not tied to the thread.
    threads.start("", [processes = system.processes] {
        write_log_line(log_running_garmin_programs(processes));
    });
    // Clearing old scratch folders touches the disk, so it runs beside the start rather than
    // delaying it.
    threads.start("", [temp = system.temp_folder] {
        remove_old_map_scratch_folders(temp, std::chrono::system_clock::now());
    });
    threads.start(gps_watch_label,
                  [app] { run_guarded_loop(gps_watch_label, [&] { watch_for_gps(app); }); });
    // Reached only when no start above has thrown; until here none of the bodies has run.
    threads.open();
}

}  // namespace

UpdateShell make_update_shell(const std::shared_ptr<App>& app,
                              const std::shared_ptr<platform::AppHandle>& handle) {
    // The closures hold the App and the window weakly, so a shell kept by a thread or a job does
    // not by itself keep the App alive through them. Each one does nothing, or reports no busy
    // text, once its target is gone.
    const std::weak_ptr<App> weak = app;
    const std::weak_ptr<platform::AppHandle> window = handle;
    UpdateShell shell;
    shell.push_state = [weak] {
        // The push itself may also be unset, as connect_views_to_window is a separate step of
        // set_up_app, so both are checked before the call.
        if (const auto app = weak.lock(); app && app->window.push_state) app->window.push_state();
    };
    shell.show_notice = [weak](std::string_view text) {
        if (const auto app = weak.lock())
            change_model(*app, [&](AppModel& model) { set_notice(model, text, false); });
    };
    shell.busy_text = [weak]() -> std::optional<std::string> {
        const auto app = weak.lock();
        if (!app) return std::nullopt;
        // Read under the model lock, as jobs set and clear the busy text from other threads.
        ModelLock lock(app->model_lock);
        if (!app->model.busy) return std::nullopt;
        return app->model.busy.value_or("");
    };
    shell.quit = [window] {
        if (const auto handle = window.lock()) handle->quit(0);
    };
    // The opener lives as long as the window does.
    shell.opener = std::shared_ptr<platform::ShellOpener>(handle, &handle->shell());
    return shell;
}

// The in-place update's thread is a job holding the busy text "Updating", so no GPS job starts
// while the installer downloads; the busy text goes when the download ends without quitting.
InPlaceUpdate make_in_place_update(const std::shared_ptr<App>& app,
                                   const std::shared_ptr<platform::AppHandle>& handle,
                                   const std::filesystem::path& temp_folder) {
    InPlaceUpdate update;
    // A plain pointer into the App, which owns the slots: the App must outlive its use. The job
    // made below holds the App for as long as its body runs.
    update.slots = &app->update;
    update.shell = make_update_shell(app, handle);
    update.download.temp_folder = temp_folder;
    update.download.running_version = std::string(running_version());
    update.installers = platform::system_installer_starter();
    update.sleep = [](std::chrono::seconds pause) { std::this_thread::sleep_for(pause); };
    // With the App already gone the body is dropped without running, and no job is started.
    update.start_thread = [weak = std::weak_ptr<App>(app)](std::function<void()> body) {
        const auto app = weak.lock();
        if (!app) return;
        // Both closures hold the App strongly, unlike the outer one, so the App cannot go away
        // between the start of the job and its clean-up.
        start_job(app, {.label = std::string(updating_label),
                        .busy = BusyClaim::when_idle,
                        .body =
                            [app, body = std::move(body)] {
                                body();
                                // Runs after the body has returned. The text is cleared only if it
                                // is still \"Updating\", so a busy text set by something else in
                                // the meantime is left alone.
                                change_model(*app, [](AppModel& model) {
                                    if (model.busy == updating_label) model.busy.reset();
                                });
                            },
                        .not_started =
                            [app](const std::string& why) {
                                // Three places hear of a failed start: the log, the update status
                                // and the notice the user sees.
                                log_error(fmt::format("{}: no thread could be started for it: {}",
                                                      updating_label, why));
                                {
                                    // The inner block releases the status lock before change_model
                                    // is called, so this path does not hold the status lock while
                                    // the model is changed.
                                    std::lock_guard lock(app->update.status_lock);
                                    // The status is touched only when it already is an object, as
                                    // there is no \"updating\" entry to clear in anything else.
                                    if (app->update.status.as_object())
                                        app->update.status.set("updating", core::JsonValue());
                                }
                                change_model(*app, [&](AppModel& model) {
                                    set_notice(model,
                                               fmt::format("{} could not start: {}. Try again.",
                                                           updating_label, why),
                                               true);
                                });
                            }});
    };
    return update;
}

// start_detached and set_up_done stay empty here: set_up_app then keeps the App's own way of
// starting jobs and tells nobody.
StartUpSystem StartUpSystem::real() {
    StartUpSystem system;
    system.user_folders = platform::ask_user_folders;
    system.temp_folder = platform::temporary_folder();
    system.environment = platform::environment_value;
    system.system = SystemSources::real;
    system.processes = real_process_lister();
    system.start_thread = [](std::string_view, std::function<void()> body) {
        // std::thread throws std::system_error when no thread can be had, which is what
        // StartUpThreads::start passes on. The thread is detached, so it simply ends with the
        // process.
        std::thread(std::move(body)).detach();
    };
    return system;
}

std::expected<ClaimedFolders, std::string> claim_data_folders(const StartUpSystem& system) {
    // The order of the steps matters: folders, then the lock inside one of them, then the previous
    // log tail, and only then this run's own log.
    DataFolders folders = prepare_data_folders(system.user_folders(), system.temp_folder);
    // Must come before the lock is taken, since the lock lives in this folder.
    make_folder(folders.roaming_folder, folders.start_up_messages);
    // Making Maps makes the local folder above it as well, which the log file needs.
    make_folder(folders.local_folder / "Maps", folders.start_up_messages);
    DataFolderLockAttempt held = take_data_folder_lock(folders.roaming_folder);
    // A lock that could not be tried is not the same as one held by another copy: the start goes
    // on, and only a message is kept.
    if (!held.problem.empty()) {
        folders.start_up_messages.push_back(fmt::format(
            "start-up: {}; a second copy of Tarnwick on this folder would not be noticed",
            held.problem));
    }

    const fs::path log_path = folders.local_folder / "Tarnwick.log";
    // Must be read before anything is logged, or the tail would already show this run's start line
    // instead of the previous one.
    std::optional<std::string> previous_version = read_previous_log_tail(log_path);
    set_log_path(log_path);
    install_log_panic();
    install_log_sinks();
    // Nothing is written but the line that says so: the other copy's stores stay its own.
    if (held.taken_by_another) {
        return std::unexpected(fmt::format(
            "Tarnwick could not start: another copy of Tarnwick is already running with its data "
            "in {}. This copy ends without changing anything.",
            folders.roaming_folder.string()));
    }
    // The lock moves out with the folders, so the claim lasts as long as the result does. Dropping
    // the result unused would let the folder go.
    return ClaimedFolders{std::move(folders), std::move(held.lock), std::move(previous_version)};
}

std::expected<std::shared_ptr<App>, std::string> set_up_app(
    const std::shared_ptr<platform::AppHandle>& handle, const StartUpSystem& system) {
    // The way taken when no claim was made beforehand; a refusal is returned before any App
    // exists.
    auto claimed = claim_data_folders(system);
    if (!claimed) return std::unexpected(std::move(claimed.error()));
    return set_up_app(handle, system, std::move(*claimed));
}

std::expected<std::shared_ptr<App>, std::string> set_up_app(
    const std::shared_ptr<platform::AppHandle>& handle, const StartUpSystem& system,
    ClaimedFolders claimed) {
    // These refer into claimed, which lives until the function returns. Moving claimed.lock into
    // the App further down does not disturb them.
    const DataFolders& folders = claimed.folders;
    const std::optional<std::string>& previous_version = claimed.previous_version;
    write_log_line(fmt::format("Tarnwick {} started (built {}); {}", running_version(),
                               format_local_day_text(build_time()),
                               join_system_facts(describe_system(system.system()))));
    // The problems collected while the folders were being claimed can be written now that the log
    // has its path.
    for (const std::string& message : folders.start_up_messages)
        log_error(message);

    auto app = std::make_shared<App>();
    app->roaming_folder = folders.roaming_folder;
    app->local_folder = folders.local_folder;
    // From here the App holds the data folder, and letting go of the App or replacing this member
    // releases it.
    app->data_folder_lock = std::move(claimed.lock);
    app->processes = system.processes;
    if (system.start_detached) app->start_detached = system.start_detached;
    {
        // Held while the whole model is built and its first messages are queued, so no one can see
        // it half filled.
        ModelLock lock(app->model_lock);
        // Leftovers are cleared before the stores are read. What was cleared is kept in a list,
        // because there is no model yet to tell it to.
        std::vector<core::LeftoverTold> cleared =
            clear_leftover_part_files_in_data_folders(folders.roaming_folder, folders.local_folder);
        SettingsStore settings = read_settings_file(folders.roaming_folder / "settings.json");
        // The history read ahead sees the folder change, if it does, and is then not taken.
        std::ranges::move(
            clear_leftover_history_part_files_at_start_up(settings, folders.roaming_folder),
            std::back_inserter(cleared));
        // The settings move into the model here, so the lines below read them as
        // app->model.settings and not through the local variable.
        app->model = build_app_model(std::move(settings), folders.roaming_folder);
        tell_leftovers_cleared(app->model, cleared);
        tell_unreadable_data_folders(app->model, folders);
        tell_store_set_aside(app->model, app->model.settings.path.string(),
                             app->model.settings.set_aside, "settings",
                             "Tarnwick starts with its default settings");
        tell_settings_left_out(app->model);
        restore_planner_state(app->model, folders.local_folder / "Maps",
                              list_garmin_map_folders(garmin_map_folder_environment()));
        note_version_run(app->model, previous_version);
        // A missing history folder does not end the start; it is noted in the log and the program
        // runs without it.
        if (app->model.history_folder_missing) {
            write_log_line(
                fmt::format("history folder {} is not there; nothing is kept until it is",
                            app->model.history.folder.string()));
        }
        connect_graph_band_to_merge(app->model);
    }
    // Everything from here to start_threads fills the App before any background thread can see it,
    // as the gate opens only at the end of start_threads.
    app->connector = choose_gps_backend(*app);
    app->merge_read = [](AppModel& model, device::GpsContents contents) {
        merge_gps_read(model, std::move(contents));
    };
    app->after_read = finish_cut_off_replacements;
    connect_history_to_app(app);
    // The App stores this closure, so a strong capture would make it own itself and it would never
    // be freed.
    app->planner_seams.start_drawing_planner_map = [weak = std::weak_ptr<App>(app)] {
        if (const auto app = weak.lock()) start_drawing_planner_map(app);
    };
    connect_views_to_window(app, std::make_shared<HandleStateWindow>(handle));
    connect_file_dialogs(app, handle);
    // The last chance to look at or change the App before its threads exist.
    if (system.set_up_done) system.set_up_done(app);

    // By the time an exception arrives here the StartUpThreads destructor has already waited for
    // the threads that were made.
    try {
        start_threads(app, handle, system);
    } catch (...) {
        // The threads made have ended: the data folder is let go before the failure is shown.
        app->data_folder_lock = DataFolderLock();
        // Rethrowing inside the handler sorts the failure by type. A std::system_error becomes a
        // sentence about threads; anything else leaves this function and is worded by
        // failure_as_text in the window's setup handler.
        try {
            throw;
        } catch (const std::system_error& error) {
            return std::unexpected(fmt::format(
                "Tarnwick could not start: the system would not start a thread: {}", error.what()));
        }
    }
    return app;
}

void show_window_on_second_start(platform::AppHandle& handle) {
    write_log_line(
        "Tarnwick was started again while open: this window is shown instead of a second copy");
    // Two failures are told apart in the log: there is no such window, or there is one and it
    // could not be raised. Neither ends the running program.
    const auto front = handle.bring_window_to_front("main");
    if (front) return;
    if (front.error().no_window) {
        log_error("started again, but the window to show could not be found");
    } else {
        log_error(fmt::format("could not bring the window to the front for the second start: {}",
                              front.error().text));
    }
}

// Translates between the window's request and response types and those of serve_tiles_request. The
// context refers to the App by reference and lives just for this call.
platform::SchemeResponse serve_tiles_scheme(App& app, const platform::SchemeRequest& request) {
    TilesContext context;
    context.local_folder = app.local_folder;
    context.drawing_map = [&app]() -> std::shared_ptr<const TileDrawer> {
        // Without a drawing map for the plan this gives null, which stands for no drawer.
        // Otherwise the drawer shares the map, so it stays whole while the request is answered.
        auto map = get_drawing_map_of_plan(app);
        if (!map) return nullptr;
        return std::make_shared<const DrawingMapTiles>(std::move(map));
    };
    TilesRequest tiles_request{request.path, std::nullopt};
    // The header's text is copied into the request, and stays nullopt when the page asked without
    // a range.
    if (const auto range = request.header("Range")) tiles_request.range = std::string(*range);
    TilesResponse answer = serve_tiles_request(context, tiles_request);
    platform::SchemeResponse response;
    response.status = answer.status;
    response.headers = std::move(answer.headers);
    response.body = std::move(answer.body);
    return response;
}

platform::WindowConfig build_window_config(StartUpSystem system, bool automation) {
    // Everything the handlers share runs on the window's thread: the step before the window and
    // the setup step fill it before any command or scheme request arrives.
    auto claimed = std::make_shared<std::optional<ClaimedFolders>>();
    // Holds a null pointer until setup succeeds. The handlers capture the slot and not its
    // content, so they find the App although they are made before it.
    auto running = std::make_shared<std::shared_ptr<App>>();
    // Copied out first, because system is moved into the setup handler before the command table,
    // which needs this folder, is made.
    const fs::path temp_folder = system.temp_folder;
    platform::WindowConfig config;
    config.application_id = std::string(app_identifier);
    // The page's ink, its ground until it draws.
    config.window =
        platform::WindowSpec{"main", "Tarnwick", 1300, 820, 1040, 680, "index.html", 0x201D19};
    config.assets_prefix = std::string(page_assets_prefix);
    // The page draws nothing before it has the state: it is asked as the page starts.
    config.asked_first = "state";
    config.automation = automation;
    // The page starts while history.json is read, and asks for its state once it has been.
    config.setup_ready = [] { return core::history_read_ahead_done(); };
    // Takes a copy of system, and so must stand before the setup handler, which takes it by move.
    config.before_window = [claimed, system]() -> std::expected<void, std::string> {
        return failure_as_text([&]() -> std::expected<void, std::string> {
            auto folders = claim_data_folders(system);
            if (!folders) return std::unexpected(std::move(folders.error()));
            *claimed = std::move(*folders);
            return {};
        });
    };
    config.setup = [claimed, running,
                    system = std::move(system)](const std::shared_ptr<platform::AppHandle>& handle)
        -> std::expected<void, std::string> {
        return failure_as_text([&]() -> std::expected<void, std::string> {
            // With a claim in the slot it is moved on to set_up_app; with an empty slot the
            // two-argument form claims the folders itself.
            auto app = *claimed ? set_up_app(handle, system, std::move(**claimed))
                                : set_up_app(handle, system);
            // Moving from the claim leaves the optional full, so it is emptied by hand. Otherwise
            // the slot would still look like a valid claim.
            claimed->reset();
            if (!app) return std::unexpected(std::move(app.error()));
            *running = std::move(*app);
            return {};
        });
    };
    config.second_start = [](const std::shared_ptr<platform::AppHandle>& handle) {
        show_window_on_second_start(*handle);
    };
    config.schemes.emplace_back("tiles", [running](const platform::SchemeRequest& request) {
        // A tile asked for before the App exists, or after a setup that failed, gets a plain 404.
        if (!*running) {
            platform::SchemeResponse none;
            none.status = 404;
            return none;
        }
        return serve_tiles_scheme(**running, request);
    });
    // The table is built once and shared by copies of the closure. The App is read from the slot
    // at each call, so commands see it as soon as setup has stored it.
    config.invoke = [running, table = std::make_shared<const CommandTable>(
                                  make_command_table(command_services(temp_folder)))](
                        const std::shared_ptr<platform::AppHandle>& handle,
                        platform::Invocation invocation) {
        return invoke_command(*table, *running, handle, std::move(invocation));
    };
    // Problems go through the damping logger, as a window fault can recur many times; notes are
    // written as they come.
    config.log_problem = [](std::string_view line) {
        core::log_damping_repeats(fmt::format("window: {}", line));
    };
    config.log_note = [](std::string_view line) {
        write_log_line(fmt::format("window: {}", line));
    };
    return config;
}

std::string window_start_failure_text(const platform::WindowStartError& error) {
    // Such a text is already a full sentence. Adding the prefix again would give \"Tarnwick could
    // not start: Tarnwick could not start: ...\".
    if (error.refused) return error.text;
    if (error.first_instance_silent) {
        return "Tarnwick could not start: Tarnwick is already running but does not answer. Wait "
               "until it answers, or close it, then start Tarnwick again.";
    }
    return fmt::format("Tarnwick could not start: {}", error.text);
}

int end_failed_start(const std::string& text, const platform::UserFolderAnswers& folders,
                     platform::MessageDialog& dialog) {
    // Standard error comes first because it needs neither a folder nor a display, so the sentence
    // is out even if a later step fails.
    std::fprintf(stderr, "%s\n", text.c_str());
    // Without a known local data folder the log path stays whatever it was, and the line is still
    // passed to the logger.
    if (folders.app_local_data) set_log_path(*folders.app_local_data / "Tarnwick.log");
    log_error(text);
    // Comes last, since it waits for the user: by then the sentence is already on stderr and has
    // been given to the log.
    dialog.show_error("Tarnwick", text);
    return 1;
}

namespace {

// history.json is by far the largest file start-up reads: it is read from the first moment, on a
// thread of its own, while the window starts. Only its folder is worked out here, as the setup
// step will; the setup step's load takes the read when it is of the same file, and reads the
// file itself otherwise.
void read_history_ahead(const StartUpSystem& system) {
    // This runs before the data folders are claimed, so it only looks: with no roaming folder or
    // no readable settings it gives up quietly, and no read ahead is begun.
    const auto roaming = roaming_data_folder(system.user_folders());
    if (!roaming) return;
    const auto settings = peek_settings_file(*roaming / "settings.json");
    if (!settings) return;
    // The settings decide the folder, with the program's own history folder under the roaming one
    // as the fallback handed in.
    core::read_history_index_ahead(
        chosen_history_folder(*settings, *roaming / own_history_folder_name));
}

// The program's run: its exit code, or the sentence of a start that failed.
std::expected<int, std::string> run_program(bool automation) {
    StartUpSystem system = StartUpSystem::real();
    // Must come before system is moved into build, and as early as possible, so that the read
    // overlaps with the making of the window.
    read_history_ahead(system);
    platform::WindowConfig config;
    // Carries the input and the result across pthread_create, which passes a single pointer. It
    // lives in this frame, so the frame must not be left before the thread is joined.
    struct Build {
        StartUpSystem system;
        bool automation;
        platform::WindowConfig* config;
        std::optional<std::string> failure;
    } build{std::move(system), automation, &config, std::nullopt};
    // pthreads are used directly because std::thread offers no way to choose the stack size.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, configuration_stack_bytes);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            // The lambda captures nothing, as it must convert to a plain function pointer; all it
            // needs comes through the argument.
            auto& build = *static_cast<Build*>(argument);
            try {
                *build.config = build_window_config(std::move(build.system), build.automation);
            } catch (...) {
                // An exception leaving a thread's entry function would end the process, so it is
                // kept as text and returned after the join.
                build.failure = start_failure_text(std::current_exception());
            }
            return nullptr;
        },
        &build);
    // The attributes are no longer needed once the call has returned, whether or not it made a
    // thread, so they are freed ahead of the check.
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        // pthread_create returns its error number instead of setting errno, so the number goes
        // straight to the category for its message.
        return std::unexpected(
            fmt::format("Tarnwick could not start: {}", std::generic_category().message(started)));
    }
    // The join makes config and failure safe to read here, as the other thread has finished
    // writing them.
    pthread_join(thread, nullptr);
    if (build.failure) return std::unexpected(std::move(*build.failure));
    // Runs on the calling thread and gives the exit code once the window's run is over.
    const auto ran = platform::run_window_app(std::move(config));
    if (!ran) return std::unexpected(window_start_failure_text(ran.error()));
    return *ran;
}

}  // namespace

// Reporting works in two stages. The first try block yields an exit code or a sentence; the second
// tells the user the sentence and may itself fail without letting an exception out.
int build_and_run_app(bool automation) {
    std::string failure;
    try {
        auto ran = run_program(automation);
        if (ran) return *ran;
        failure = std::move(ran.error());
    } catch (...) {
        failure = start_failure_text(std::current_exception());
    }
    try {
        // The folders are asked for again, because the start may have failed before it had them or
        // after it had moved them away.
        return end_failed_start(failure, platform::ask_user_folders(),
                                *platform::gtk_message_dialog());
    } catch (...) {
        // When the reporting itself throws, for example because no dialog could be made, stderr is
        // the last resort, and the exit code is 1 as in end_failed_start.
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
}

}  // namespace tarnwick::app
