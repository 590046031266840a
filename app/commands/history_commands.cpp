/*
 * Runs the history's commands. Most hand a single model operation to change_model, but saving
 * alternates between short spells under the lock and dialogs or file work outside it. history_save
 * picks the tracks as copies of their paths and names, then sends one track through the save
 * dialog to save_one_history_track, or several through the folder dialog to
 * copy_history_tracks_to_folder. What came of it goes back into the model as an outcome or a
 * notice. The history may change while a dialog is open, so a file gone by then shows up as a
 * failed read.
 */
#include "app/commands/history_commands.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/commands/gpx_save_commands.hpp"
#include "app/commands/result_commands.hpp"
#include "app/history/groups.hpp"
#include "app/history/table.hpp"
#include "app/history/table_export.hpp"
#include "app/history/table_figures.hpp"
#include "app/history/track_bin.hpp"
#include "app/history/views.hpp"
#include "app/model/change_model.hpp"
#include "app/shell/log.hpp"
#include "app/views/view_lists.hpp"
#include "core/gpx_export.hpp"
#include "core/history_changes.hpp"
#include "core/history_store.hpp"
#include "core/store_file.hpp"
#include "core/text.hpp"

namespace tarnwick::app {

namespace {

namespace fs = std::filesystem;

// Copies the file under its own name or, when that is taken, "{name without .gpx} {n}.gpx" from 2
// upwards; the copy takes its name only where nothing is, so no file is written over, and only
// once it is whole.
std::expected<fs::path, std::string> copy_beside_others(const fs::path& source,
                                                        const fs::path& folder,
                                                        std::string_view file_name) {
    // Read once, ahead of the loop, so that trying another name does not read the source again.
    auto bytes = core::read_file_bytes(source);
    if (!bytes) return std::unexpected(bytes.error().code.message());
    // The ending is matched by case: "ride.gpx" gives the stem "ride" and then "ride 2.gpx", while
    // "ride.GPX" is kept whole and gives "ride.GPX 2.gpx".
    const std::string_view stem =
        file_name.ends_with(".gpx") ? file_name.substr(0, file_name.size() - 4) : file_name;
    fs::path target = folder / file_name;
    for (std::uint64_t number = 2;; ++number) {
        // Keep makes the write itself fail when the name is taken. A separate check beforehand
        // would leave a gap in which another program could create the file.
        auto copied = core::write_file_atomically(target, *bytes, core::saving_sibling(target),
                                                  core::ExistingFile::Keep);
        if (copied) return target;
        // Only a taken name is worth another number. An error such as a full disk would come back
        // for each name, and the loop would not end.
        if (copied.error().code != std::errc::file_exists) {
            return std::unexpected(copied.error().code.message());
        }
        // Built from the stem and not from the last target, so after "ride 2.gpx" comes "ride
        // 3.gpx" and not "ride 2 3.gpx".
        target = folder / core::fit_file_name("", stem, fmt::format(" {}.gpx", number),
                                              core::saving_sibling_extra_bytes);
    }
}

// Returns a copy taken under the lock, so that the file work using it runs with the lock free.
core::RecycleBinOperation recycle_bin(App& app) {
    ModelLock lock(app.model_lock);
    return app.model.recycle_bin;
}

void save_one_history_track(App& app, const HistoryTrackToSave& track,
                            const std::optional<DialogEntry>& chosen) {
    // A cancelled dialog stores no outcome, so whatever the list shows stays as it is.
    if (!chosen) return;
    const auto path = convert_dialog_path_to_local("saving as GPX", *chosen);
    if (!path) return;
    GpxSaveOutcome outcome;
    auto bytes = core::read_file_bytes(track.path);
    if (!bytes) {
        log_error(fmt::format("saving as GPX: {} could not be read from the history: {}",
                              track.date_text, bytes.error().text));
        // The failure is stored as well as logged, so that the user sees it; title and saved stay
        // empty.
        outcome.text = core::saving_failed_message(
            core::GpxSaveKind::Tracks,
            fmt::format("{} could not be read: {}", track.date_text, bytes.error().text));
    } else {
        const core::GpxSaveItem item{track.date_text, std::move(*bytes)};
        auto saved = core::save_gpx_files(core::GpxSaveKind::Tracks, std::span(&item, 1), true,
                                          *path, path->parent_path().string(), recycle_bin(app));
        if (saved) {
            outcome.text = std::move(saved->text);
            outcome.title = std::move(saved->title);
            outcome.saved = std::move(saved->paths);
        } else {
            outcome.text = std::move(saved.error());
        }
    }
    // A failed read, a failed save and a successful one all meet here, so each leaves exactly one
    // outcome.
    store_history_gpx_save_outcome(app, std::move(outcome));
}

}  // namespace

void history_view(const std::shared_ptr<App>& app, std::string_view view) {
    change_model(*app, [&](AppModel& model) { set_history_view(model, view); });
    // Called once the change of view is done, and whichever view was asked for.
    start_reading_table_figures(app);
}

void history_toggle(App& app, std::string_view key) {
    change_model(
        app, [&](AppModel& model) { toggle_history_fold(model, key, core::TimeZone::local()); });
}

void history_show(App& app, std::string_view key) {
    change_model(app, [&](AppModel& model) { show_history_fold_on_map(model, key); });
}

void history_month(App& app, std::string_view key) {
    change_model(
        app, [&](AppModel& model) { choose_history_month(model, key, core::TimeZone::local()); });
}

void history_select_all(App& app) {
    change_model(app, [](AppModel& model) { choose_all_history_tracks(model); });
}

void history_deselect(App& app) {
    change_model(app, deselect_history_tracks);
}

void history_order(App& app) {
    change_model(app, flip_history_order);
}

void history_sort_table(App& app, std::string_view column) {
    change_model(app, [&](AppModel& model) { sort_history_table_by(model, column); });
}

std::vector<HistoryTrackToSave> pick_history_tracks_by_ids(const AppModel& model,
                                                           std::span<const std::string> ids) {
    // The views point into ids, which must outlive the set. Looping over the index instead of ids
    // sets the order and drops repeats and unknown ids: ids b, a, b, x against an index a, b, c
    // give a, b.
    const std::set<std::string_view> wanted(ids.begin(), ids.end());
    // One clock for the whole loop, so that all dates are worded against the same moment.
    const LocalClock clock;
    std::vector<HistoryTrackToSave> tracks;
    for (const core::HistoryEntry& entry : model.history.index.entries) {
        if (!wanted.contains(entry.id)) continue;
        auto path = core::history_track_path(model.history, entry);
        if (!path) {
            // The index is a file anyone can edit: its names never reach outside the folder.
            log_error(
                fmt::format("saving as GPX: {} is not a track file of the history folder; "
                            "left out",
                            entry.file));
            continue;
        }
        tracks.push_back(
            {std::move(*path), entry.file, format_weekday_date_time(entry, clock.now, clock.zone)});
    }
    return tracks;
}

void history_remove(App& app, std::span<const std::string> ids) {
    change_model(app, [&](AppModel& model) { move_history_tracks_to_bin(model, ids); });
}

void history_save(const std::shared_ptr<App>& app,
                  const std::shared_ptr<platform::AppHandle>& window,
                  std::span<const std::string> ids) {
    std::vector<HistoryTrackToSave> tracks =
        change_model(*app, [&](AppModel& model) { return pick_history_tracks_by_ids(model, ids); });
    // When no id matches, or each match was left out, no dialog opens.
    if (tracks.empty()) return;
    // Counts the tracks found, not the ids sent: two ids of which one is no longer in the history
    // lead to the save dialog.
    if (tracks.size() == 1) {
        // The request has to be complete before the callback below is made, since it reads the
        // date text of the track that is then moved away.
        SaveDialogRequest request{"Save as GPX", "GPX files", "gpx",
                                  core::gpx_file_name_from(tracks.front().date_text),
                                  documents_start_folder(user_documents_folder, "save dialog")};
        window_save_dialog(window)(std::move(request), [app, track = std::move(tracks.front())](
                                                           std::optional<DialogEntry> chosen) {
            save_one_history_track(*app, track, chosen);
        });
        return;
    }
    FolderDialogRequest request{fmt::format("Choose a folder for the {} tracks", tracks.size()),
                                std::nullopt};
    // A missing Downloads folder does not stop the save: the request's folder stays empty and the
    // dialog opens without a starting place.
    if (auto downloads = user_downloads_folder(*app)) {
        request.folder = std::move(*downloads);
    } else {
        write_log_line(fmt::format("no Downloads folder to start the folder dialog in: {}",
                                   downloads.error()));
    }
    // The window is captured too, because the copying afterwards shows the first file through its
    // shell.
    window_folder_dialog(window)(std::move(request), [app, window, tracks = std::move(tracks)](
                                                         std::optional<DialogEntry> chosen) {
        if (!chosen) return;
        const auto folder = convert_dialog_path_to_local("saving tracks", *chosen);
        if (!folder) return;
        copy_history_tracks_to_folder(*app, *window, tracks, *folder);
    });
}

void copy_history_tracks_to_folder(App& app, platform::AppHandle& window,
                                   std::span<const HistoryTrackToSave> tracks,
                                   const fs::path& folder) {
    std::optional<fs::path> first;
    // A copy cut off would otherwise hold its name, and the next copy would be numbered.
    const core::PartFilesCleared cleared = core::clear_saving_leftovers(folder, recycle_bin(app));
    // What became of the whole files saves cut off left there, after the notice's own text.
    const auto with_cleared = [&](std::string text) {
        // Each text is added after a space, and both the failure and the success notice pass
        // through here, so the clearing is reported either way.
        for (const core::LeftoverTold& told : cleared.told)
            text += fmt::format(" {}", told.text);
        return text;
    };
    for (const HistoryTrackToSave& track : tracks) {
        auto copied = copy_beside_others(track.path, folder, track.file_name);
        // The first failure ends the run, and copies already made stay: if the third of five
        // fails, two files remain in the folder, the notice names the third, and nothing is shown
        // in Explorer.
        if (!copied) {
            change_model(app, [&](AppModel& model) {
                set_notice(
                    model,
                    with_cleared(fmt::format("Could not save {}: {}",
                                             core::shown_name(track.file_name), copied.error())),
                    true);
            });
            return;
        }
        // Keeps the path the copy really got, number included, so that the file shown later is the
        // new one and not an older file of the same name.
        if (!first) first = std::move(*copied);
    }
    write_log_line(fmt::format("history: saved {} tracks to {}", tracks.size(), folder.string()));
    change_model(app, [&](AppModel& model) {
        set_notice(model,
                   with_cleared(fmt::format("Saved {} in {}.",
                                            core::format_count(tracks.size(), "track", "tracks"),
                                            shown_folder_name(folder))),
                   false, folder.string());
    });
    // With no tracks the loop never runs and there is no file to show. history_save does not come
    // here with fewer than two.
    if (!first) return;
    // The files are already saved and the notice set, so a failure to show them is only logged.
    if (auto shown = window.shell().reveal_file(*first); !shown)
        log_error(fmt::format("could not show {} in Explorer: {}", first->string(), shown.error()));
}

void history_save_csv(const std::shared_ptr<App>& app,
                      const std::shared_ptr<platform::AppHandle>& window) {
    // user_documents_folder is passed as a function and not called here, so the export decides
    // when to look the folder up.
    save_history_table_csv(app, {window_save_dialog(window), user_documents_folder});
}

std::string history_copy_table(App& app) {
    return change_model(app, [](AppModel& model) { return copy_history_table(model); });
}

void history_new_group(App& app, std::string_view name) {
    change_model(app, [&](AppModel& model) { make_group_of_chosen_tracks(model, name); });
}

void history_add_to_group(App& app, std::string_view group_id) {
    change_model(app, [&](AppModel& model) { add_chosen_tracks_to_group(model, group_id); });
}

void history_take_out(App& app, std::string_view group_id, std::string_view track_id) {
    // The operation takes the track first and the group second, the reverse of this command. Both
    // are string views, so a swap would compile and look for the wrong ids.
    change_model(app, [&](AppModel& model) { take_track_out_of_group(model, track_id, group_id); });
}

bool history_rename_group(App& app, std::string_view group_id, std::string_view name) {
    // change_model hands back what the lambda returns, which is how the caller learns whether the
    // name was taken on.
    return change_model(app, [&](AppModel& model) {
        return core::rename_history_group(model.history, group_id, name);
    });
}

void history_delete_group(App& app, std::string_view group_id) {
    change_model(app, [&](AppModel& model) { delete_history_group(model, group_id); });
}

}  // namespace tarnwick::app
