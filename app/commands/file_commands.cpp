/*
 * Opens native file dialogs, carries the chosen paths into the App and shows folders through the
 * window's shell. A command that needs a dialog fills a platform::FileDialog and passes it to
 * open_dialog with a lambda that holds what the answer needs. The function called from that lambda
 * drops an answer with nothing in it, turns the entries into local paths and hands these on.
 * connect_file_dialogs has to run before saving through app->item_seams can reach a dialog, since
 * it stores the callbacks there.
 */
#include "app/commands/file_commands.hpp"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/commands/history_commands.hpp"
#include "app/commands/result_commands.hpp"
#include "app/history/add_tracks.hpp"
#include "app/model/app.hpp"
#include "app/planner/map_jobs.hpp"
#include "app/planner/planner_map_actions.hpp"
#include "app/planner/routing_jobs.hpp"
#include "app/shell/dialog_paths.hpp"
#include "app/shell/log.hpp"

namespace tarnwick::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view choose_files_title =
    "Choose a GPX file, or a map: its .img, or the Info.xml in its folder";
constexpr std::string_view choose_map_title =
    "Choose the map: its .img, or the Info.xml in its folder (Tracks4Africa, Freizeitkarte, "
    "OpenMTBMap)";

}  // namespace

void open_folder_in_explorer(platform::AppHandle& window, const fs::path& folder) {
    if (auto opened = window.shell().open_path(folder); !opened)
        log_error(fmt::format("could not open the folder {}: {}", folder.string(), opened.error()));
}

void reveal_file_in_explorer(platform::AppHandle& window, const fs::path& file) {
    if (auto shown = window.shell().reveal_file(file); !shown)
        log_error(fmt::format("could not show {} in Explorer: {}", file.string(), shown.error()));
}

void choose_files(const std::shared_ptr<App>& app, platform::AppHandle& window) {
    platform::FileDialog dialog;
    dialog.kind = platform::DialogKind::open_files;
    dialog.title = std::string(choose_files_title);
    // One filter holds both kinds, so tracks and maps can be picked together in a single answer.
    dialog.filters = {{"GPX files and Garmin maps", {"gpx", "img", "zip", "gmapi", "gmap", "xml"}}};
    dialog.several = true;
    window.open_dialog(std::move(dialog),
                       [app](std::optional<std::vector<platform::ChosenEntry>> chosen) {
                           // The captured shared_ptr keeps the App alive for as long as the
                           // callback exists, so the answer may come long after choose_files has
                           // returned.
                           on_files_chosen(app, chosen);
                       });
}

void on_files_chosen(const std::shared_ptr<App>& app,
                     const std::optional<std::vector<platform::ChosenEntry>>& chosen) {
    if (!chosen) return;
    std::vector<fs::path> paths = local_paths_of_chosen_entries("opening files", *chosen);
    // Entries that give no local path can leave this list empty although something was chosen;
    // then nothing is opened.
    if (paths.empty()) return;
    // Each path is replaced in place, GPX files included, so three chosen files stay three paths
    // in the same order.
    for (fs::path& path : paths)
        path = resolve_chosen_map_path(path);
    open_paths_in_app(app, paths);
}

void show_backups(const App& app, platform::AppHandle& window) {
    const fs::path folder = app.roaming_folder / "Backups";
    // With an error_code the call reports a failure instead of throwing. A folder that is already
    // there leaves the code clear, so a second call goes straight on to opening it.
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        log_error(fmt::format("could not make the Backups folder {}: {}", folder.string(),
                              error.message()));
    }
    open_folder_in_explorer(window, folder);
}

void plan_choose_map(const std::shared_ptr<App>& app, platform::AppHandle& window,
                     StartDrawing start_drawing) {
    platform::FileDialog dialog;
    dialog.kind = platform::DialogKind::open_files;
    dialog.title = std::string(choose_map_title);
    dialog.filters = {{"Garmin maps", {"img", "xml"}}};
    window.open_dialog(std::move(dialog),
                       [app, start_drawing = std::move(start_drawing)](
                           std::optional<std::vector<platform::ChosenEntry>> chosen) {
                           on_planning_map_chosen(app, start_drawing, chosen);
                       });
}

void on_planning_map_chosen(const std::shared_ptr<App>& app, const StartDrawing& start_drawing,
                            const std::optional<std::vector<platform::ChosenEntry>>& chosen) {
    // An empty list is turned away as well as a missing one, because front() on it would be
    // undefined.
    if (!chosen || chosen->empty()) return;
    const platform::ChosenEntry& entry = chosen->front();
    const auto path =
        convert_dialog_path_to_local("choosing the map to plan on", {entry.text, entry.is_url});
    if (!path) return;
    // The map is taken first, so that routing starts with the new map in place; drawing comes
    // last, once both steps are done.
    take_chosen_planning_map(*app, resolve_chosen_map_path(*path));
    start_routing_thread(app);
    // Calling an empty std::function throws, so a caller may pass none and only the drawing is
    // left out.
    if (start_drawing) start_drawing(app);
}

void connect_file_dialogs(const std::shared_ptr<App>& app,
                          std::weak_ptr<platform::AppHandle> window) {
    // `save` of a history track is `history_save` of that one id, with its dialog.
    app->item_seams.history_save = [weak_app = std::weak_ptr<App>(app),
                                    window](std::vector<std::string> ids) {
        std::shared_ptr<App> app = weak_app.lock();
        std::shared_ptr<platform::AppHandle> handle = window.lock();
        // If the App or the window is already gone, the command is dropped without a message.
        // Otherwise the two locked pointers hold both for the length of the call.
        if (app && handle) history_save(app, handle, ids);
    };
    app->item_seams.choose_folder_for_logs =
        [weak_app = std::weak_ptr<App>(app), window = std::move(window)](
            std::string title, std::optional<fs::path> start, std::vector<LogToSave> logs) {
            std::shared_ptr<App> app = weak_app.lock();
            std::shared_ptr<platform::AppHandle> handle = window.lock();
            if (!app || !handle) return;
            platform::FileDialog dialog;
            dialog.kind = platform::DialogKind::choose_folder;
            dialog.title = std::move(title);
            dialog.start_folder = std::move(start);
            // Here the captures are strong, unlike those of the stored callback: a dialog that is
            // open keeps the App and the window handle alive until its own callback is released.
            handle->open_dialog(std::move(dialog),
                                [app, handle, logs = std::move(logs)](
                                    std::optional<std::vector<platform::ChosenEntry>> chosen) {
                                    on_logs_folder_chosen(*app, *handle, logs, chosen);
                                });
        };
}

}  // namespace tarnwick::app
