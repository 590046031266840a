/*
 * Brings the outcome of dialogs and file work to the user: tracks added to the history, trip logs
 * written to a chosen folder, notices of success or failure. The notices all pass through
 * show_notice, which sets them in a change of the model. Saving trip logs is the long path: the
 * answer becomes a local folder, then each log has its name derived, its text checked and its file
 * written before the next is looked at. The logs are written outside any model change.
 */
#include "app/commands/result_commands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/commands/file_commands.hpp"
#include "app/history/add_tracks.hpp"
#include "app/model/change_model.hpp"
#include "app/shell/dialog_paths.hpp"
#include "app/shell/log.hpp"
#include "core/store_file.hpp"
#include "core/text.hpp"

namespace tarnwick::app {

namespace fs = std::filesystem;

namespace {

void show_notice(App& app, std::string text, bool is_error,
                 std::optional<std::string> copy_path = std::nullopt) {
    change_model(app,
                 [&](AppModel& model) { set_notice(model, text, is_error, std::move(copy_path)); });
}

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
// pass for a control character.
bool is_control(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

// A name as the notice and the log show it: control characters would break the log's lines.
std::string shown_name(std::string_view name) {
    // Replaced byte for byte, so the length stays: "a\nb" is shown as "a_b".
    std::string shown(name);
    std::replace_if(shown.begin(), shown.end(), is_control, '_');
    return shown;
}

}  // namespace

void add_chosen_files_to_history(App& app, std::span<const fs::path> paths) {
    change_model(app, [&](AppModel& model) { add_gpx_files_to_history(model, paths); });
}

void show_notice_from_thread(App& app, std::string_view text, const fs::path& path) {
    show_notice(app, std::string(text), false, path.string());
}

void show_save_failed_notice(App& app, std::string_view name, std::string_view error) {
    show_notice(app, fmt::format("Could not save {}: {}", core::shown_name(name), error), true);
}

void show_write_failed_notice(App& app, std::string_view name, std::string_view error) {
    show_notice(app, fmt::format("Could not write {}: {}", core::shown_name(name), error), true);
}

void show_log_unreadable_notice(App& app, std::string_view name) {
    show_notice(app,
                fmt::format("Could not save {}: its track could not be read from the GPS. Read "
                            "the GPS again and try once more.",
                            core::shown_name(name)),
                true);
}

std::optional<std::string> trip_log_file_name(std::string_view name) {
    // Both separators count on any platform: "..\logs\a.gpx" gives "a.gpx", while "logs/" leaves
    // an empty last part and so no name.
    const std::size_t cut = name.find_last_of("/\\");
    const std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    if (std::ranges::any_of(last, is_control)) return std::nullopt;
    return std::string(last);
}

void on_logs_folder_chosen(App& app, platform::AppHandle& window, std::span<const LogToSave> logs,
                           const std::optional<std::vector<platform::ChosenEntry>>& chosen) {
    // The check for no logs also keeps written.front() valid further down.
    if (!chosen || chosen->empty() || logs.empty()) return;
    const platform::ChosenEntry& entry = chosen->front();
    const auto folder =
        convert_dialog_path_to_local("saving trip logs", {entry.text, entry.is_url});
    if (!folder) return;
    std::vector<fs::path> written;
    for (const LogToSave& log : logs) {
        const std::optional<std::string> name = trip_log_file_name(log.file_name);
        if (!name) {
            // The name is shown as the GPS gave it, masked, since no usable one could be derived.
            // Logs written in earlier turns stay in the folder.
            return show_write_failed_notice(app, shown_name(log.file_name),
                                            "the GPS gave it a name that is no file name");
        }
        if (log.gpx.empty()) return show_log_unreadable_notice(app, *name);
        const fs::path target = *folder / *name;
        if (auto done = core::write_file_atomically(target, log.gpx); !done)
            return show_write_failed_notice(app, *name, done.error().code.message());
        written.push_back(target);
    }
    write_log_line(fmt::format("saved {} trip logs to {}", written.size(), folder->string()));
    // At least one file is here: logs was not empty, and each turn of the loop either returned or
    // added one.
    if (written.size() == 1) {
        show_notice_from_thread(
            app,
            fmt::format("Saved {} in {}.", core::shown_name(written.front().filename().string()),
                        shown_folder_name(*folder)),
            written.front());
    } else {
        show_notice_from_thread(
            app, fmt::format("Saved {} logs in {}.", written.size(), shown_folder_name(*folder)),
            *folder);
    }
    reveal_file_in_explorer(window, written.front());
}

std::string shown_folder_name(const fs::path& folder) {
    // "Trips/" has no filename, so its parent path "Trips" gives the name.
    const fs::path normal = folder.lexically_normal();
    return (normal.has_filename() ? normal.filename() : normal.parent_path().filename()).string();
}

}  // namespace tarnwick::app
