// The table's two exports as commands: the clipboard text, and the CSV saved through the native
// save dialog (a seam the window fills in and tests drive).
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/history/date_texts.hpp"
#include "app/model/app_fwd.hpp"
#include "app/shell/dialog_paths.hpp"

namespace tarnwick::app {

inline constexpr std::string_view table_csv_file_name = "Tarnwick tracks.csv";

struct TableExportSeams {
    SaveDialog save_dialog;
    DocumentsFolder documents_folder;
};

struct TableText {
    std::string text;
    std::size_t tracks = 0;
};

// The `history_copy_table` command under the model lock: logs, sets the notice and answers the
// tab-separated text for the clipboard.
std::string copy_history_table(AppModel& model, const LocalClock& clock = LocalClock{});

// The byte-order mark and the text, written through a temporary sibling: a failed write leaves
// the earlier file whole.
std::expected<void, std::string> write_table_csv(const std::filesystem::path& path,
                                                 std::string_view text);

// The `history_save_csv` command: the CSV of this moment, then the save dialog.
void save_history_table_csv(const std::shared_ptr<App>& app, const TableExportSeams& seams,
                            const LocalClock& clock = LocalClock{});
// The dialog's answer, on the dialog's thread: writes the file, logs, and shows the notice.
void finish_table_csv_save(App& app, const TableText& csv,
                           const std::optional<DialogEntry>& chosen);

}  // namespace tarnwick::app
