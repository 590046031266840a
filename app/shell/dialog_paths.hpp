// The save-file and folder dialogs as the commands reach them (seams the window fills in and tests
// drive), and what a file dialog hands back, made a path on this computer: a plain path as it is,
// a file URL as the path it names; anything else refused with a log line naming the dialog.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::app {

// One chosen entry as the dialog facility gives it: a plain path or a URL.
struct DialogEntry {
    std::string text;
    bool is_url = false;
    bool operator==(const DialogEntry&) const = default;
};

struct SaveDialogRequest {
    std::string title;
    std::string filter_name;
    std::string extension;
    std::string file_name;
    std::optional<std::filesystem::path> folder;
    bool operator==(const SaveDialogRequest&) const = default;
};

struct FolderDialogRequest {
    std::string title;
    std::optional<std::filesystem::path> folder;
    bool operator==(const FolderDialogRequest&) const = default;
};

// Each shows its dialog on a thread of its own and calls back there with the chosen entry, or
// none when cancelled.
using DialogAnswer = std::function<void(std::optional<DialogEntry>)>;
using SaveDialog = std::function<void(SaveDialogRequest, DialogAnswer)>;
using FolderDialog = std::function<void(FolderDialogRequest, DialogAnswer)>;
// The user's Documents folder, or why it is not known.
using DocumentsFolder = std::function<std::expected<std::filesystem::path, std::string>()>;

// The Documents folder to start a dialog in; none, with the log line "no Documents folder to start
// the {dialog} in: {reason}", when it is not known or there is no way to ask.
std::optional<std::filesystem::path> documents_start_folder(const DocumentsFolder& documents,
                                                            std::string_view dialog);

// `label` says what the dialog was for, in the log line of an entry refused. A file URL with a
// host other than none or "localhost" gives the network path "//{host}/{path}".
std::optional<std::filesystem::path> convert_dialog_path_to_local(std::string_view label,
                                                                  const DialogEntry& entry);

// The open-files dialog's entries as local paths, in order; the refused ones are left out.
std::vector<std::filesystem::path> local_paths_of_dialog_choice(
    std::span<const DialogEntry> entries);

}  // namespace tarnwick::app
