/*
 * Carries the table's text out of the model, to the clipboard or to a CSV file. Copying happens in
 * one step on the model it is given. Saving takes two: the text is built first and handed to the
 * dialog's callback, which writes the file once a path is chosen and then goes back into the model
 * only to set a notice.
 */
#include "app/history/table_export.hpp"

#include <mutex>

#include <fmt/format.h>

#include "app/history/table.hpp"
#include "app/model/change_model.hpp"
#include "app/shell/log.hpp"
#include "core/store_file.hpp"
#include "core/text.hpp"

namespace tarnwick::app {

namespace {

// Zero takes the plural too: "0 tracks".
std::string_view tracks_word(std::size_t count) {
    return count == 1 ? "track" : "tracks";
}

void show_table_saved_notice(App& app, std::size_t tracks, const std::filesystem::path& path) {
    change_model(app, [&](AppModel& model) {
        set_notice(model,
                   fmt::format("Saved {} {} as {}.", tracks, tracks_word(tracks),
                               core::shown_name(path.filename().string())),
                   false, path.string());
    });
}

void show_table_save_failed_notice(App& app, std::string_view error) {
    change_model(app, [&](AppModel& model) {
        set_notice(model, fmt::format("The table could not be saved: {}", error), true);
    });
}

}  // namespace

std::string copy_history_table(AppModel& model, const LocalClock& clock) {
    auto [text, tracks] = build_history_table_text(model, false, clock);
    write_log_line(fmt::format("history: copied the table ({} tracks)", tracks));
    set_notice(
        model,
        fmt::format("Copied {} {} as a table: paste it into Excel.", tracks, tracks_word(tracks)),
        false);
    // The name comes from a structured binding, which a plain return would copy; the move avoids
    // copying the whole table.
    return std::move(text);
}

std::expected<void, std::string> write_table_csv(const std::filesystem::path& path,
                                                 std::string_view text) {
    // The mark tells Excel that the file is UTF-8; without it, names with accents can come out
    // garbled.
    std::string bytes = "\xEF\xBB\xBF";
    bytes += text;
    if (auto written = core::write_file_atomically(path, bytes); !written)
        return std::unexpected(written.error().text);
    return {};
}

void save_history_table_csv(const std::shared_ptr<App>& app, const TableExportSeams& seams,
                            const LocalClock& clock) {
    TableText csv;
    // The text is fixed before the dialog opens, so the file holds the table as it was when asked
    // for, even if the history changes while the user picks a name.
    change_model(*app, [&](AppModel& model) {
        auto [text, tracks] = build_history_table_text(model, true, clock);
        csv = {std::move(text), tracks};
    });
    SaveDialogRequest request{"Save the table as a CSV file", "CSV files", "csv",
                              std::string(table_csv_file_name),
                              documents_start_folder(seams.documents_folder, "save dialog")};
    if (!seams.save_dialog) return;
    // The callback owns the text and shares the App, so both outlive this function for as long as
    // the dialog keeps the callback.
    seams.save_dialog(std::move(request),
                      [app, csv = std::move(csv)](std::optional<DialogEntry> chosen) {
                          finish_table_csv_save(*app, csv, chosen);
                      });
}

void finish_table_csv_save(App& app, const TableText& csv,
                           const std::optional<DialogEntry>& chosen) {
    if (!chosen) return;
    const auto path = convert_dialog_path_to_local("saving the table", *chosen);
    if (!path) return;
    // The write stays outside change_model, so a slow disk does not hold up other users of the
    // model.
    if (auto written = write_table_csv(*path, csv.text); !written) {
        log_error(fmt::format("history: could not save the table as {}: {}", path->string(),
                              written.error()));
        show_table_save_failed_notice(app, written.error());
        return;
    }
    write_log_line(
        fmt::format("history: saved the table ({} tracks) as {}", csv.tracks, path->string()));
    show_table_saved_notice(app, csv.tracks, *path);
}

}  // namespace tarnwick::app
