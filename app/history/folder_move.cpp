/*
 * Moves the history between folders and keeps the setting, the model and the user's notices in
 * step with it. The settings sheet's actions copy what they need under the model lock, let it go,
 * and then open a dialog or start the move. start_history_folder_move claims model.busy and hands
 * the work to a job, whose body runs set_history_folder and gives the claim back. The setting is
 * written only after the tracks have moved, so a refused or failed move leaves the old folder in
 * force.
 */
#include "app/history/folder_move.hpp"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/history/add_tracks.hpp"
#include "app/history/track_bin.hpp"
#include "app/jobs/job.hpp"
#include "app/model/change_model.hpp"
#include "app/model/selection.hpp"
#include "app/shell/log.hpp"
#include "core/history_move.hpp"
#include "core/text.hpp"

namespace tarnwick::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view choose_dialog_title =
    "Choose where Tarnwick keeps the tracks it saves. The tracks kept so far move there.";

// Does nothing when the folder is already there. A failure is only logged, so callers find out
// from their next step, the move or the directory test.
void make_default_folder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        log_error(fmt::format("history: could not make the folder {}: {}", folder.string(),
                              error.message()));
    }
}

// Why the program may not write in a folder the user chose, or none.
std::optional<std::string> refuse_chosen_folder(const fs::path& folder) {
    // Looks at the folder's status without writing anything into it. A chosen folder that is
    // missing is refused, not made, unlike the default one.
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (error) return error.message();
    if (!fs::exists(status))
        return std::make_error_code(std::errc::no_such_file_or_directory).message();
    if ((status.permissions() & fs::perms::owner_write) == fs::perms::none)
        return std::string("it is read-only");
    return std::nullopt;
}

}  // namespace

bool history_folder_is_chosen(const AppModel& model) {
    const std::optional<std::string> chosen =
        read_setting_text(model.settings, setting::history_folder.name);
    // A setting of nothing but blanks counts as no choice.
    return chosen && !core::trim_blank_characters(*chosen).empty();
}

void set_history_folder(AppModel& model, const fs::path& new_folder, bool chosen) {
    const fs::path old_folder = model.history.folder;
    // Appending an empty part gives both paths a trailing separator, so "/a/tracks" and
    // "/a/tracks/" compare equal once normalised. Moving a folder onto itself ends here, with only
    // the old problem cleared.
    if ((new_folder / "").lexically_normal() == (old_folder / "").lexically_normal()) {
        model.settings_problem.reset();
        return;
    }
    if (chosen) {
        if (const auto refused = refuse_chosen_folder(new_folder)) {
            log_error(fmt::format("history: not moved to {}: {}", new_folder.string(), *refused));
            model.settings_problem = fmt::format(
                "Tarnwick may not write in {}. Choose another folder.", new_folder.string());
            return;
        }
    } else {
        make_default_folder(new_folder);
    }
    // Whether the old folder was the user's choice must be asked before the setting is written
    // below; afterwards the answer would be about the new folder.
    const auto moved = core::move_history_to_folder(
        old_folder, new_folder, !history_folder_is_chosen(model), history_recycle_bin(model));
    if (!moved) {
        log_error(fmt::format("could not move the history to {}: {}", new_folder.string(),
                              moved.error()));
        model.settings_problem = moved.error();
        return;
    }
    if (chosen) {
        store_setting_string_and_save(model.settings, setting::history_folder, new_folder.string());
    } else {
        // Going back to the default stores an empty value and no path.
        store_setting_value_and_save(model.settings, setting::history_folder, core::JsonValue());
    }
    // Resolved from the settings just stored, so this has to follow them. The missing flag and the
    // pruned selection in turn depend on the new model.history.
    model.history = resolve_history_folder(model.settings, model.default_history_folder);
    model.history_folder_missing = !core::history_folder_is_usable(model.history);
    model.settings_problem.reset();
    prune_selection(model);
    write_log_line(fmt::format("history folder is now {}; moved {} tracks from {}",
                               new_folder.string(), *moved, old_folder.string()));
    // The wording follows the count: 0 only names the folder, 1 gives "Moved 1 track to", 5 gives
    // "Moved 5 tracks to".
    set_notice(model,
               *moved == 0 ? fmt::format("Tracks are kept in {} from now on.", new_folder.string())
                           : fmt::format("Moved {} to {}. New ones are kept there.",
                                         *moved == 1 ? std::string("1 track")
                                                     : fmt::format("{} tracks", *moved),
                                         new_folder.string()),
               false);
    // The new folder's own list may hold what did not read.
    tell_history_left_out(model);
}

void start_history_folder_move(const std::shared_ptr<App>& app, fs::path new_folder, bool chosen) {
    // The test and the claim happen in one change of the model, so two quick requests cannot both
    // start a move. The one that comes second gets the problem text.
    const bool claimed = change_model(*app, [](AppModel& model) {
        if (model.busy) {
            model.settings_problem =
                fmt::format("Busy ({}). Try again when that is done.", *model.busy);
            return false;
        }
        model.settings_problem.reset();
        model.busy = std::string(moving_history_title);
        return true;
    });
    if (!claimed) return;
    // The claim was made above, hence BusyClaim::held. The body releases it in the same change
    // that stores the result, so nobody sees the new folder while the program still counts as
    // busy.
    start_job(app, {.label = std::string(moving_history_title),
                    .busy = BusyClaim::held,
                    .body = [app, new_folder = std::move(new_folder), chosen] {
                        change_model(*app, [&](AppModel& model) {
                            set_history_folder(model, new_folder, chosen);
                            model.busy.reset();
                        });
                    }});
}

void settings_choose_folder(const std::shared_ptr<App>& app, platform::AppHandle& window) {
    fs::path current;
    {
        ModelLock lock(app->model_lock);
        current = app->model.history.folder;
    }
    platform::FileDialog dialog;
    dialog.kind = platform::DialogKind::choose_folder;
    dialog.title = std::string(choose_dialog_title);
    std::error_code error;
    // Starts one level up, where the current folder can be seen among its neighbours. If that is
    // no directory, the dialog gets no start folder.
    if (current.has_parent_path() && fs::is_directory(current.parent_path(), error))
        dialog.start_folder = current.parent_path();
    window.open_dialog(std::move(dialog),
                       [app](std::optional<std::vector<platform::ChosenEntry>> chosen) {
                           // Must come before first(1), which needs at least one entry. The
                           // callback holds the shared pointer, so the app outlives the open
                           // dialog.
                           if (!chosen || chosen->empty()) return;
                           const std::vector<fs::path> paths = local_paths_of_chosen_entries(
                               "choosing the history folder", std::span(*chosen).first(1));
                           if (paths.empty()) return;
                           start_history_folder_move(app, paths.front(), true);
                       });
}

void settings_default_folder(const std::shared_ptr<App>& app) {
    fs::path folder;
    {
        // The lock ends with this block because start_history_folder_move takes it again through
        // change_model.
        ModelLock lock(app->model_lock);
        folder = app->model.default_history_folder;
    }
    start_history_folder_move(app, std::move(folder), false);
}

void show_history_folder(const std::shared_ptr<App>& app, platform::AppHandle& window) {
    fs::path folder;
    bool chosen = false;
    {
        ModelLock lock(app->model_lock);
        folder = app->model.history.folder;
        chosen = history_folder_is_chosen(app->model);
    }
    // The default folder is made on demand, so SHOW works before a track has been kept. A chosen
    // folder that has gone is not made again; the user gets the notice at the end instead.
    if (!chosen) make_default_folder(folder);
    std::error_code error;
    if (fs::is_directory(folder, error)) {
        if (auto opened = window.shell().open_path(folder); !opened) {
            log_error(
                fmt::format("could not open the folder {}: {}", folder.string(), opened.error()));
        }
        return;
    }
    change_model(
        *app, [&](AppModel& model) { set_notice(model, history_folder_not_there(folder), true); });
}

}  // namespace tarnwick::app
