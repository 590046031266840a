/*
 * Turns files and folders picked in a dialog into new history tracks. The dialog's answer becomes
 * local paths, folders are walked down to a flat list of GPX files, and that list is read and
 * handed to the core, which reports what was added, already there or refused. The outcome then
 * drives the tab, the selection, one log line and one notice. Walking a folder and listing a path
 * call each other, both appending to the same list.
 */
#include "app/history/add_tracks.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/history/table_figures.hpp"
#include "app/model/change_model.hpp"
#include "app/model/list_rules.hpp"
#include "app/model/selection.hpp"
#include "app/shell/dialog_paths.hpp"
#include "app/shell/log.hpp"
#include "core/store_file.hpp"
#include "core/text.hpp"

namespace tarnwick::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view add_dialog_title =
    "Choose GPX files with tracks you recorded (a BaseCamp export, say). Planned routes and "
    "tracks are left out.";

// Only ASCII capitals are lowered, so "Ride.GPX" passes. A file named just ".gpx" does not,
// because its whole name counts as the stem and the extension is empty.
bool has_gpx_extension(const fs::path& path) {
    std::string extension = path.extension().string();
    for (char& letter : extension)
        if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
    return extension == ".gpx";
}

// Only a count of exactly 1 takes the first wording; 0 takes the second. The callers pass verbs as
// well as nouns.
std::string plural(std::size_t count, std::string_view one, std::string_view more) {
    return std::string(count == 1 ? one : more);
}

void list_folder_entries(const fs::path& folder, std::vector<fs::path>& list) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
        log_error(
            fmt::format("history: could not look in the folder {}: {}; its files are not added",
                        folder.string(), error.message()));
        return;
    }
    // Directory iteration has no defined order, so the names are collected and sorted first; files
    // then reach the history in the same order each time.
    std::vector<fs::path> names;
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) {
            log_error(fmt::format("history: could not read an item in {}: {}; it is not added",
                                  folder.string(), error.message()));
            break;
        }
        const fs::path path = entries->path();
        // Hidden entries are skipped only here; one that was chosen by name is still listed.
        if (!path.filename().string().starts_with('.')) names.push_back(path);
    }
    std::ranges::sort(names);
    for (const fs::path& path : names) {
        std::error_code link_error;
        // A link to a folder could point back at a parent and make the recursion endless. Links to
        // files pass through to the extension check.
        if (fs::is_symlink(fs::symlink_status(path, link_error)) &&
            fs::is_directory(fs::status(path, link_error))) {
            write_log_line(fmt::format(
                "history: {} is a link to a folder; it is not followed and its files are not added",
                path.string()));
            continue;
        }
        list_gpx_files_in_folder(path, list);
    }
}

}  // namespace

std::string history_folder_not_there(const fs::path& folder) {
    return fmt::format(
        "The history folder {} is not there. Plug in its disk, or choose another folder in "
        "Settings.",
        folder.string());
}

// The folder test comes first, so a folder named "trips.gpx" is walked, not listed. Unlike links
// found inside a folder, a linked folder passed in directly is followed. A path that does not
// exist is no folder, so its extension alone decides and the reading step has to deal with it.
// Other files are dropped silently.
void list_gpx_files_in_folder(const fs::path& path, std::vector<fs::path>& list) {
    std::error_code error;
    if (fs::is_directory(fs::status(path, error))) {
        list_folder_entries(path, list);
    } else if (has_gpx_extension(path)) {
        list.push_back(path);
    }
}

void add_gpx_files_to_history(AppModel& model, std::span<const fs::path> paths,
                              core::UtcTime kept) {
    // Checked before the paths are walked or any file is read; the model gets only the notice.
    if (!core::history_folder_is_usable(model.history)) {
        set_notice(model, history_folder_not_there(model.history.folder), true);
        return;
    }
    std::vector<fs::path> listed;
    for (const fs::path& path : paths)
        list_gpx_files_in_folder(path, listed);
    if (listed.empty()) {
        set_notice(model,
                   "No GPX files there. Export the tracks as GPX first (in BaseCamp: File → "
                   "Export).",
                   true);
        return;
    }
    const std::vector<core::GpxFileFromSource> files = read_history_candidates(listed);
    const core::AddTracksOutcome outcome =
        core::add_gpx_texts_to_history(model.history, files, kept);
    model.tab = Tab::History;
    // The largest element of an empty range is its end, which must not be dereferenced, hence the
    // guard. When nothing was added, the selection stays as it is, though the tab has already
    // changed.
    if (!outcome.added.empty()) {
        const auto newest = std::ranges::max_element(
            outcome.added, {}, [](const core::HistoryEntry& entry) { return entry.start; });
        select_only_item(model, ItemKey::of_text(ItemList::HistoryTracks, newest->id));
    }
    const std::size_t added = outcome.added.size();
    const std::size_t there = outcome.already_kept;
    // The notice gives both kinds as one figure; the log line keeps them apart.
    const std::size_t without_track = outcome.no_track_files + outcome.unreadable_files;
    write_log_line(fmt::format(
        "history: added {} from {} files; {} there already, {} without a recorded track, {} not "
        "GPX",
        added, listed.size(), there, outcome.no_track_files, outcome.unreadable_files));
    // With 2 added, 1 there and 1 file without a track, this builds "Added 2 tracks to the
    // history. 1 was there already. 1 file has no recorded track (...)."
    std::string text = added == 1 ? std::string("Added 1 track to the history.")
                                  : fmt::format("Added {} tracks to the history.", added);
    if (there > 0)
        text += fmt::format(" {} {} there already.", there, plural(there, "was", "were"));
    if (without_track > 0) {
        text += fmt::format(" {} {} no recorded track (a planned route or track has no times).",
                            without_track, plural(without_track, "file has", "files have"));
    }
    const std::size_t not_kept = outcome.not_written;
    if (not_kept > 0) {
        text +=
            fmt::format(" {} could not be kept in the history folder ({}).",
                        not_kept == 1 ? std::string("1 track") : fmt::format("{} tracks", not_kept),
                        outcome.not_written_reason);
    }
    // The flag is true when nothing was added or found there, or when any track could not be kept.
    // So 0 added with 3 there gives false, and 5 added with 1 not kept gives true.
    set_notice(model, text, (added == 0 && there == 0) || not_kept > 0);
}

std::vector<fs::path> local_paths_of_chosen_entries(
    std::string_view label, std::span<const platform::ChosenEntry> entries) {
    std::vector<fs::path> paths;
    for (const platform::ChosenEntry& entry : entries) {
        // An entry that has no local path is left out, and the others still go ahead.
        if (auto path = convert_dialog_path_to_local(label, {entry.text, entry.is_url}))
            paths.push_back(std::move(*path));
    }
    return paths;
}

void history_add(const std::shared_ptr<App>& app, platform::AppHandle& window) {
    platform::FileDialog dialog;
    dialog.kind = platform::DialogKind::open_files;
    dialog.title = std::string(add_dialog_title);
    dialog.filters = {{"GPX files", {"gpx"}}};
    dialog.several = true;
    window.open_dialog(
        std::move(dialog), [app](std::optional<std::vector<platform::ChosenEntry>> chosen) {
            if (!chosen) return;
            const std::vector<fs::path> paths =
                local_paths_of_chosen_entries("adding tracks to the history", *chosen);
            if (paths.empty()) return;
            change_model(*app, [&](AppModel& model) { add_gpx_files_to_history(model, paths); });
            start_reading_table_figures(app);
        });
}

}  // namespace tarnwick::app
