// SAVE AS GPX… from HISTORY (the view's or the table's chosen tracks), ON THE GPS (the ticked
// files as they were read) and PLAN (the open trip's days as routes): the sheet's state, counting
// and gathering what is saved, the save-file or folder dialog, and storing what the save did.
// The dialog's answer reaches the model only through steps that take the model lock again.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/history/date_texts.hpp"
#include "app/history/views.hpp"
#include "app/model/app.hpp"
#include "app/model/model.hpp"
#include "app/shell/dialog_paths.hpp"
#include "core/gpx_export.hpp"
#include "platform/shell_opener.hpp"

namespace tarnwick::app {

// The page's word for the place: "history", "table", "onGPS" or "trip".
std::optional<GpxSavePlace> parse_gpx_save_place(std::string_view word);
std::string_view gpx_save_place_word(GpxSavePlace place);
core::GpxSaveKind gpx_save_kind(GpxSavePlace place);

// What the dialog needs; taken under the model lock when the user chooses.
struct GpxSaveRequest {
    // Offered by the save-file dialog only.
    std::string file_name;
    std::string folder_title;
    bool one_file = false;
    GpxSavePlace place = GpxSavePlace::history;
    core::GpxSaveKind kind = core::GpxSaveKind::Tracks;
    bool operator==(const GpxSaveRequest&) const = default;
};

// A ticked file of the GPS as it was read.
struct GpsFileToSave {
    std::string name;
    std::string contents;
};

struct GpxSaveSeams {
    SaveDialog save_dialog;
    FolderDialog folder_dialog;
    DocumentsFolder documents_folder;
};

// ---- under the model lock ----

std::size_t count_items_to_save_as_gpx(const AppModel& model, GpxSavePlace place,
                                       const LocalClock& clock = LocalClock{});
// The chosen tracks in the view's order (history) or the table's (table).
HistoryEntryRefs list_history_tracks_to_save(const AppModel& model, GpxSavePlace place,
                                             const LocalClock& clock = LocalClock{});
// Each ticked file once, in list order; a ticked file that was not read is logged and left out.
std::vector<GpsFileToSave> check_gps_files_to_save(const AppModel& model);
// None when there is nothing to save, which closes the sheet.
std::optional<GpxSaveRequest> prepare_gpx_save_request(AppModel& model,
                                                       const LocalClock& clock = LocalClock{});
// What is written, in order: the items that cannot be read or made are logged and left out.
std::vector<core::GpxSaveItem> collect_gpx_save_items(const AppModel& model, GpxSavePlace place,
                                                      const LocalClock& clock = LocalClock{});

// The name up to its last dot; the whole name when it has none or only a leading one.
std::string strip_last_extension(std::string_view file_name);

// ---- the commands: each takes the model lock itself, then shows the change ----

// A word the app does not know is logged and nothing is shown.
void gpx_save_ask(App& app, std::string_view word, const LocalClock& clock = LocalClock{});
void gpx_save_one(App& app, bool one);
void gpx_save_cancel(App& app);
// Prepares the request, shows the sheet, then opens the save-file dialog (one file) or the
// folder dialog (a file each); opens nothing when nothing is left to save.
void gpx_save_choose(const std::shared_ptr<App>& app, const GpxSaveSeams& seams,
                     const LocalClock& clock = LocalClock{});
// Shows the first file the last save wrote in the file manager; no state is pushed.
void gpx_save_show(App& app, platform::ShellOpener& opener);

// ---- the dialog's answer, on the dialog's thread ----

// Cancelled (none) or not a place on this computer: nothing happens. Otherwise gathers the items
// under the lock as the model is now, writes them without it and stores the outcome.
void finish_gpx_save_choice(App& app, const GpxSaveRequest& request,
                            const std::optional<DialogEntry>& chosen,
                            const LocalClock& clock = LocalClock{});
// The sheet closes and shows the outcome for the place it was asked from.
void store_gpx_save_outcome(App& app, GpxSaveOutcome outcome, GpxSavePlace place);

}  // namespace tarnwick::app
