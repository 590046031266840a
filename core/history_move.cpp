#include "core/history_move.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/same_file.hpp"
#include "core/text.hpp"

namespace tarnwick::core {

namespace fs = std::filesystem;

namespace {

// A copy no longer needed, the copy kept in its stead, and why, for the log should the bin refuse
// it.
struct CopyToBin {
    fs::path path;
    std::optional<fs::path> kept;  // none: the copy holds nothing another file need keep
    std::string_view why;
};

// Each copy goes only while what it stood for is surely kept elsewhere: one file reached by two
// paths, or a kept copy that cannot be found, is never binned.
void bin_copies(std::span<const CopyToBin> copies, const RecycleBinOperation& recycle) {
    for (const auto& [path, kept, why] : copies) {
        if (kept ? !surely_another_file(path, *kept) : !path_exists(path).value_or(false)) {
            continue;
        }
        if (auto binned = recycle(path); !binned) {
            send_to_core_log_sink(fmt::format(
                "history: could not move {} ({}) to the bin: {}; it stays in the folder",
                path.string(), why, binned.error()));
        }
    }
}

std::string free_name(const std::string& file, const std::set<std::string>& taken) {
    const std::string_view stem =
        file.ends_with(".gpx") ? std::string_view(file).substr(0, file.size() - 4) : file;
    std::string candidate = file;
    for (std::uint64_t n = 2; taken.contains(unicode_lower_case(candidate)); ++n) {
        candidate = fit_file_name("", stem, fmt::format(" {}.gpx", n), 0);
    }
    return candidate;
}

void merge_groups(Index& into, const Index& from) {
    if (!from.groups) {
        return;
    }
    if (!into.groups) {
        into.groups.emplace();
    }
    for (const auto& old_group : *from.groups) {
        const auto same = std::ranges::find_if(*into.groups, [&](const HistoryGroup& group) {
            return names_equal_ignoring_case(group.name, old_group.name);
        });
        if (same == into.groups->end()) {
            into.groups->push_back(old_group);
            continue;
        }
        for (const auto& member : old_group.members) {
            if (std::ranges::find(same->members, member) == same->members.end()) {
                same->members.push_back(member);
            }
        }
    }
}

}  // namespace

std::expected<void, FileError> move_track_file(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    if (!error) {
        return {};
    }
    // Another file system: copy, then remove the original. The target name was free, so a
    // partial copy is ours to remove.
    fs::copy_file(from, to, fs::copy_options::none, error);
    if (error) {
        std::error_code ignored;
        if (error != std::errc::file_exists) {
            fs::remove(to, ignored);
        }
        return std::unexpected(make_file_error(error, to.string()));
    }
    // The copy is on the disk before the original goes: a power cut between them loses nothing.
    if (auto synced = sync_copy_to_disk(to); !synced) {
        std::error_code ignored;
        fs::remove(to, ignored);
        return std::unexpected(std::move(synced.error()));
    }
    fs::remove(from, error);
    if (error) {
        std::error_code ignored;
        fs::remove(to, ignored);
        return std::unexpected(make_file_error(error, from.string()));
    }
    return {};
}

void put_back_moved_files(const fs::path& new_folder, std::span<const MovedFile> moved) {
    for (auto pair = moved.rbegin(); pair != moved.rend(); ++pair) {
        if (auto back = move_track_file(pair->second, pair->first); !back) {
            send_to_core_log_sink(fmt::format(
                "history: could not move {} back to {}: {}; it stays in {}", pair->second.string(),
                pair->first.string(), back.error().code.message(), new_folder.string()));
        }
    }
}

bool folder_is_empty(const fs::path& folder) {
    std::error_code error;
    return fs::directory_iterator(folder, error) == fs::directory_iterator() && !error;
}

std::expected<std::size_t, std::string> move_history_to_folder(const fs::path& old_folder,
                                                               const fs::path& new_folder,
                                                               bool remove_empty_old_folder,
                                                               const RecycleBinOperation& recycle) {
    if (!detail::is_folder(new_folder)) {
        return std::unexpected(fmt::format("{} is not there.", new_folder.string()));
    }
    // A move cut off in a look leaves what it moved aside in either folder: back first.
    for (const fs::path& folder : {old_folder, new_folder})
        clear_look_leftovers(folder, recycle, "moving the history");
    if (!detail::is_folder(old_folder) ||
        same_folder(old_folder, new_folder) == FolderMatch::same) {
        return 0;
    }
    const Index old_index = load_history_index(old_folder).first;
    Index new_index = load_history_index(new_folder).first;
    // What the old list could not read stays in it, beside the files of its tracks left out.
    const bool old_list_stays = !old_index.left_out.empty();
    // The old list is never deleted: it goes to the bin like the tracks, once the new list holds
    // them.
    const fs::path old_list = history_index_path(old_folder);
    if (old_index.entries.empty() && old_index.seen.empty()) {
        if (!old_list_stays) {
            bin_copies(std::array{CopyToBin{old_list, std::nullopt, "it lists no track"}}, recycle);
        }
        return 0;
    }
    auto taken = detail::lowercase_names_in_folder(new_folder);
    if (!taken) {
        return std::unexpected(fmt::format("{} could not be read ({}). Nothing was moved.",
                                           new_folder.string(), taken.error().code.message()));
    }
    std::vector<MovedFile> moved;
    std::vector<CopyToBin> to_bin;
    for (const auto& old_entry : old_index.entries) {
        const auto same = std::ranges::find(new_index.entries, old_entry.id, &HistoryEntry::id);
        if (same != new_index.entries.end() && same->points >= old_entry.points) {
            to_bin.push_back({old_folder / old_entry.file, new_folder / same->file,
                              "the new folder holds as long a copy"});
            continue;
        }
        const std::string name = free_name(old_entry.file, *taken);
        const fs::path from = old_folder / old_entry.file;
        const fs::path to = new_folder / name;
        if (auto done = move_track_file(from, to); !done) {
            put_back_moved_files(new_folder, moved);
            return std::unexpected(fmt::format("{} could not be moved ({}). Nothing was moved.",
                                               old_entry.file, done.error().code.message()));
        }
        moved.emplace_back(from, to);
        taken->insert(unicode_lower_case(name));
        HistoryEntry copy = old_entry;
        copy.file = name;
        if (same == new_index.entries.end()) {
            new_index.entries.push_back(std::move(copy));
        } else {
            to_bin.push_back({new_folder / same->file, to, "replaced by a longer copy"});
            *same = std::move(copy);
        }
    }
    std::set<std::string> seen(new_index.seen.begin(), new_index.seen.end());
    seen.insert(old_index.seen.begin(), old_index.seen.end());
    new_index.seen.assign(seen.begin(), seen.end());
    merge_groups(new_index, old_index);
    sort_history_entries(new_index);

    if (auto written = write_history_index(new_index, new_folder); !written) {
        put_back_moved_files(new_folder, moved);
        return std::unexpected(
            fmt::format("The list could not be written in {} ({}). Nothing was moved.",
                        new_folder.string(), written.error().code.message()));
    }
    if (!old_list_stays) {
        to_bin.push_back(
            {old_list, history_index_path(new_folder), "the new folder's list holds its tracks"});
    }
    bin_copies(to_bin, recycle);
    if (remove_empty_old_folder && folder_is_empty(old_folder)) {
        std::error_code error;
        fs::remove(old_folder, error);
        if (error) {
            send_info_to_core_log_sink(
                fmt::format("history: could not remove the empty folder {}: {}",
                            old_folder.string(), error.message()));
        }
    }
    return moved.size();
}

}  // namespace tarnwick::core
