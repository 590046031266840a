// What a file dialog hands back, made a path on this computer: a plain path as it is, a file URL
// as the path it names; anything else refused with a log line naming the dialog.
#pragma once

#include <filesystem>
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

// `label` says what the dialog was for, in the log line of an entry refused. A file URL with a
// host other than none or "localhost" gives the network path "//{host}/{path}".
std::optional<std::filesystem::path> convert_dialog_path_to_local(std::string_view label,
                                                                  const DialogEntry& entry);

// The open-files dialog's entries as local paths, in order; the refused ones are left out.
std::vector<std::filesystem::path> local_paths_of_dialog_choice(
    std::span<const DialogEntry> entries);

}  // namespace tarnwick::app
