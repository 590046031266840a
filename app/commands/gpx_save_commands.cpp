/*
 * Supplies GPX saving with the window's dialogs and the user's folders as callable values, so that
 * the saving code can ask for a place without handling the platform's dialog types. The two dialog
 * makers return functions that turn a request into a platform::FileDialog and send the reply
 * through first_entry_of. window_gpx_save_seams bundles them with the Documents lookup for
 * gpx_save_choose.
 */
#include "app/commands/gpx_save_commands.hpp"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/user_folders.hpp"

namespace tarnwick::app {

namespace {

namespace fs = std::filesystem;

// Fits an answer that takes one place to a dialog that replies with a list. A missing and an empty
// list both become nullopt, and of a longer list only the first entry is passed on.
platform::DialogCallback first_entry_of(DialogAnswer answer) {
    return [answer = std::move(answer)](std::optional<std::vector<platform::ChosenEntry>> chosen) {
        if (!chosen || chosen->empty()) return answer(std::nullopt);
        answer(DialogEntry{chosen->front().text, chosen->front().is_url});
    };
}

// The variable's folder is returned without a look at the disk, while the one built from HOME must
// exist: with the variable unset, HOME=/home/me and the name Documents give /home/me/Documents
// only if that is a directory.
std::expected<fs::path, std::string> user_folder(const char* variable, const char* name) {
    if (const auto value = platform::environment_value(variable);
        value && fs::path(*value).is_absolute())
        return fs::path(*value);
    const auto home = platform::environment_value("HOME");
    if (!home || !fs::path(*home).is_absolute())
        return std::unexpected(fmt::format("neither {} nor HOME names a folder", variable));
    fs::path folder = fs::path(*home) / name;
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return std::unexpected(fmt::format("{} is not there", folder.string()));
    return folder;
}

}  // namespace

SaveDialog window_save_dialog(std::shared_ptr<platform::AppHandle> window) {
    // The returned function keeps a share of the window handle and does not move it out, so it can
    // be called repeatedly.
    return [window = std::move(window)](SaveDialogRequest request, DialogAnswer answer) {
        platform::FileDialog dialog;
        dialog.kind = platform::DialogKind::save_file;
        dialog.title = std::move(request.title);
        dialog.filters = {{std::move(request.filter_name), {std::move(request.extension)}}};
        dialog.start_folder = std::move(request.folder);
        dialog.file_name = std::move(request.file_name);
        window->open_dialog(std::move(dialog), first_entry_of(std::move(answer)));
    };
}

FolderDialog window_folder_dialog(std::shared_ptr<platform::AppHandle> window) {
    return [window = std::move(window)](FolderDialogRequest request, DialogAnswer answer) {
        platform::FileDialog dialog;
        dialog.kind = platform::DialogKind::choose_folder;
        dialog.title = std::move(request.title);
        dialog.start_folder = std::move(request.folder);
        window->open_dialog(std::move(dialog), first_entry_of(std::move(answer)));
    };
}

std::expected<fs::path, std::string> user_documents_folder() {
    return user_folder("XDG_DOCUMENTS_DIR", "Documents");
}

std::expected<fs::path, std::string> user_downloads_folder(const App& app) {
    // A function set here replaces the lookup altogether: its failure is returned too, with no
    // second try through the environment.
    if (app.item_seams.downloads_folder) return app.item_seams.downloads_folder();
    return user_folder("XDG_DOWNLOAD_DIR", "Downloads");
}

GpxSaveSeams window_gpx_save_seams(const std::shared_ptr<platform::AppHandle>& window) {
    return {window_save_dialog(window), window_folder_dialog(window), user_documents_folder};
}

void gpx_save_choose_in_window(const std::shared_ptr<App>& app,
                               const std::shared_ptr<platform::AppHandle>& window) {
    gpx_save_choose(app, window_gpx_save_seams(window));
}

void store_history_gpx_save_outcome(App& app, GpxSaveOutcome outcome) {
    store_gpx_save_outcome(app, std::move(outcome), GpxSavePlace::history);
}

}  // namespace tarnwick::app
