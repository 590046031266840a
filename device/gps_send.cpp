/*
 * Writes route files and maps to an opened GPS, making the folders they need and backing up old
 * files before they are replaced or deleted. A send picks a storage, finds or makes the target
 * folder, lists it, and then writes each file as new or over those of the same name ignoring ASCII
 * case. Files taken off on the way are kept as pairs of entry and backup, so that a later failure
 * can put them back and add the outcome to its error text. Folders that are made are recorded in
 * the OpenedGps, so later calls with the same object find them. Superseded route files are taken
 * off only after the new ones are written.
 */
#include "device/gps_send.hpp"

#include <algorithm>
#include <cassert>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "core/text.hpp"
#include "device/detail.hpp"
#include "device/file_stream.hpp"
#include "device/folder.hpp"
#include "device/gps_layout.hpp"
#include "device/gps_read.hpp"

namespace tarnwick::device {
using detail::could_not_delete_error;
using detail::is_reserved_route_file_name;
using detail::saturating_add;
namespace fs = std::filesystem;

namespace {

// Also limits which files count as having the same name: a file in the routes folder with another
// extension is neither matched nor replaced.
std::string_view route_file_extension(const OpenedGps& gps) {
    return gps.layout == GpsLayout::Watch ? ".fit" : ".gpx";
}

// Every entry of the list named like `name` ignoring ASCII case, in list order.
std::vector<GpsFileEntry> entries_named(std::span<const GpsFileEntry> entries,
                                        std::string_view name) {
    std::vector<GpsFileEntry> matches;
    // A list may hold both Home.gpx and HOME.GPX. Both come back, and the callers must deal with
    // the extra ones.
    EntryCursor cursor(entries);
    while (auto match = cursor.next_entry_named(name))
        matches.push_back(std::move(*match));
    return matches;
}

// Declared ahead because replace_matches calls it and its body comes later. `old_files_kept` may
// be null.
GpsResult<GpsFileEntry> replace_in_place(OpenedGps& gps, const GpsFileEntry& folder,
                                         const GpsFileEntry& old_entry, std::string_view name,
                                         std::span<const std::uint8_t> bytes,
                                         std::vector<std::string>* old_files_kept);

// The second and later matches are taken off first; then the first is replaced by the new bytes.
GpsResult<GpsFileEntry> replace_matches(OpenedGps& gps, const GpsFileEntry& folder,
                                        std::span<const GpsFileEntry> matches,
                                        std::string_view name, std::span<const std::uint8_t> bytes,
                                        std::vector<std::string>* old_files_kept = nullptr) {
    // front() and subspan(1) both need at least one match; callers write a new file when there is
    // none.
    assert(!matches.empty());
    // With three matches the last two are backed up and deleted here, and the first stays for the
    // replacement. With one match the subspan is empty and nothing is touched.
    auto first_stage = back_up_and_delete_old_files(gps, folder, matches.subspan(1));
    if (!first_stage) return std::unexpected(first_stage.error());
    auto replaced = replace_in_place(gps, folder, matches.front(), name, bytes, old_files_kept);
    if (!replaced) {
        // replace_in_place sees to the first match itself, so only the files taken off in the
        // first stage are put back here.
        return std::unexpected(put_back_gps_files(gps, folder, *first_stage, replaced.error()));
    }
    return replaced;
}

// The length check keeps size() - 4 from wrapping round, which would make substr throw. The bare
// name ".fit" counts as having the extension.
bool has_fit_extension(std::string_view name) {
    return name.size() >= 4 && equal_ignoring_ascii_case(name.substr(name.size() - 4), ".fit");
}

// A FIT file's header names the format at bytes 8 to 11.
bool looks_like_fit(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t tag[] = {'.', 'F', 'I', 'T'};
    // The tag takes four bytes from offset 8, so 12 bytes is the least that keeps the comparison
    // inside the buffer.
    return bytes.size() >= 12 && std::equal(std::begin(tag), std::end(tag), bytes.begin() + 8);
}

// The storage's routes folder, or its courses folder when the file lies there: a file is
// written again where it is.
GpsResult<GpsFileEntry> folder_holding(OpenedGps& gps, std::size_t storage_index,
                                       const GpsFileEntry& entry) {
    // Looks for the entry's id, not its name, so a file of the same name in the routes folder is
    // not mistaken for the one in Courses.
    if (const auto& courses = gps.storages[storage_index].courses_folder) {
        auto listed = gps.device->list_folder(*courses);
        if (!listed) return std::unexpected(listed.error());
        const bool there =
            std::any_of(listed->begin(), listed->end(),
                        [&](const GpsFileEntry& each) { return each.id == entry.id; });
        if (there) return *courses;
    }
    // A file not found in Courses is taken to lie in the routes folder. Passing false makes a
    // missing routes folder an error, since a file to be rewritten must already have a folder.
    return find_or_make_routes_folder(gps, storage_index, false);
}

// The callback returned refers to `progress` and views `label`, so both must outlive it; callers
// here pass string literals and their own parameter. Without a progress function the result is an
// empty callback, not one that would call an empty function.
ProgressCallback labelled(const MapProgressCallback& progress, std::string_view label) {
    if (!progress) return {};
    return [&progress, label](double fraction) { progress(label, fraction); };
}

}  // namespace

// Best effort: a chosen storage that is no longer on the GPS gives an empty list, not an error.
std::vector<std::string> remove_part_files_left(const OpenedGps& gps,
                                                const StorageChoice& storage) {
    if (auto index = find_send_storage(gps, storage))
        return remove_part_files_left_on(gps, gps.storages[*index]);
    return {};
}

// Turns a choice into an index into gps.storages. No choice means the default storage, but a
// chosen one that is missing is an error and is not swapped for the default, so files do not land
// where the user did not ask for them.
GpsResult<std::size_t> find_send_storage(const OpenedGps& gps, const StorageChoice& storage) {
    // Analysing the GPS makes a storage the default only when it found one.
    assert(gps.default_storage < gps.storages.size());
    if (!storage) return gps.default_storage;
    for (std::size_t index = 0; index < gps.storages.size(); ++index) {
        if (gps.storages[index].info.id == *storage) return index;
    }
    return std::unexpected(
        GpsError::other("That storage is not on the GPS any more. Choose where to send again."));
}

// Makes the folder on the device, logs the outcome and gives a failure a sentence naming the
// folder and storage. A folder inside another one is not recorded here; find_or_make_routes_folder
// stores it itself.
GpsResult<GpsFileEntry> make_gps_folder(OpenedGps& gps, std::string_view storage_id,
                                        const std::optional<GpsFileEntry>& parent,
                                        std::string_view name) {
    const std::string label = parent ? fmt::format("{}/{}", parent->name, name) : std::string(name);
    const std::string suffix = storage_suffix(gps, storage_id);
    auto made = gps.device->make_folder(storage_id, parent, name);
    if (!made) {
        const std::string error_text = display_gps_error(made.error());
        log_device_error(
            fmt::format("could not make the folder {}{}: {}", label, suffix, error_text));
        return std::unexpected(GpsError::other(
            fmt::format("Could not make the folder {}{}. {}", label, suffix, error_text)));
    }
    log_device_info(fmt::format("made the folder {}{}", label, suffix));
    // find_or_make_garmin_folder looks in top_entries and does not ask the device, so a new folder
    // at the top must be added there. Otherwise the next call would try to make Garmin a second
    // time.
    if (!parent) {
        for (GpsStorage& storage : gps.storages) {
            if (storage.info.id == storage_id) {
                storage.top_entries.push_back(*made);
                break;
            }
        }
    }
    return made;
}

// The name is matched in any ASCII case, so an existing GARMIN is used and no second folder is
// made beside it.
GpsResult<GpsFileEntry> find_or_make_garmin_folder(OpenedGps& gps, std::size_t storage_index) {
    assert(storage_index < gps.storages.size());
    if (auto garmin = find_folder_named(gps.storages[storage_index].top_entries, "garmin")) {
        return *garmin;
    }
    return make_gps_folder(gps, gps.storages[storage_index].info.id, std::nullopt, "Garmin");
}

// Returns the known routes folder, or makes one where the GPS's layout wants it: GPX at the top of
// a car GPS, Garmin/GPX on a handheld, Garmin/NewFiles on a watch. With `may_make` false nothing
// is made and a missing folder is an error.
GpsResult<GpsFileEntry> find_or_make_routes_folder(OpenedGps& gps, std::size_t storage_index,
                                                   bool may_make) {
    assert(storage_index < gps.storages.size());
    if (const auto& routes = gps.storages[storage_index].routes_folder) return *routes;
    const std::string storage_id = gps.storages[storage_index].info.id;
    if (!may_make) {
        return std::unexpected(GpsError::other(
            fmt::format("There is no GPX folder{}.", storage_suffix(gps, storage_id))));
    }
    // Only a starting value: each branch below overwrites it or returns.
    GpsResult<GpsFileEntry> made = std::unexpected(GpsError::no_gpx_folder());
    if (gps.layout == GpsLayout::CarGps) {
        made = make_gps_folder(gps, storage_id, std::nullopt, "GPX");
    } else {
        // If Garmin is made but the folder inside it then fails, Garmin stays on the GPS and in
        // top_entries, and the next try goes on from there.
        auto garmin = find_or_make_garmin_folder(gps, storage_index);
        if (!garmin) return std::unexpected(garmin.error());
        made = make_gps_folder(gps, storage_id, *garmin,
                               gps.layout == GpsLayout::Watch ? "NewFiles" : "GPX");
    }
    if (!made) return made;
    // Recorded only once the folder exists, so the next call returns at its first check. The
    // storage takes on the layout of the GPS because the folder was made to fit it.
    GpsStorage& storage = gps.storages[storage_index];
    storage.routes_folder = *made;
    storage.layout = gps.layout;
    return made;
}

// For callers that gather no sentences about old files that stayed behind: the write still counts
// as done, and they are not told of such a file.
GpsResult<GpsFileEntry> replace_gps_file_in_place(OpenedGps& gps, const GpsFileEntry& folder,
                                                  const GpsFileEntry& old_entry,
                                                  std::string_view name,
                                                  std::span<const std::uint8_t> bytes) {
    return replace_in_place(gps, folder, old_entry, name, bytes, nullptr);
}

namespace {

// `old_files_kept`, when given, gets the sentence of an old file of another name that stayed.
GpsResult<GpsFileEntry> replace_in_place(OpenedGps& gps, const GpsFileEntry& folder,
                                         const GpsFileEntry& old_entry, std::string_view name,
                                         std::span<const std::uint8_t> bytes,
                                         std::vector<std::string>* old_files_kept) {
    // Both ways of replacing can end with the old file gone, so without a backup neither is tried
    // and the GPS stays as it was.
    auto backup = back_up_gps_file(gps, old_entry);
    if (!backup) return std::unexpected(backup.error());
    const std::string suffix = storage_suffix(gps, folder.storage);
    const std::string size_text = core::format_byte_size(bytes.size());

    // Where the device can, the old file stays on the GPS until the new one is whole.
    MemoryReader whole(bytes);
    // There are three answers. No value means the device cannot replace this way, and control
    // falls through to deleting and writing below; an error means it tried and failed; otherwise
    // the new entry comes back, with word of the old file's removal if there was one.
    if (auto replaced =
            gps.device->replace_file(folder, old_entry, name, whole, bytes.size(), {})) {
        if (*replaced) {
            log_device_info(
                fmt::format("wrote {}/{} ({}){}", folder.name, name, size_text, suffix));
            // An old file that stays behind is the user's to delete; what was sent is on the GPS
            // all the same.
            if (const auto& removal = (*replaced)->old_removal) {
                detail::log_gps_file_removal(gps, old_entry, *removal);
                if (!*removal && old_files_kept) {
                    old_files_kept->push_back(display_gps_error(
                        could_not_delete_error(old_entry, removal->error(), *backup)));
                }
            }
            return std::move((*replaced)->entry);
        }
        const std::string error_text = display_gps_error(replaced->error());
        log_device_error(fmt::format("could not write {}/{} ({}){}: {}", folder.name, name,
                                     size_text, suffix, error_text));
        // The text tells the user that the old file is unchanged, so an implementation of
        // replace_file must not report an error after it has removed or altered that file.
        return std::unexpected(GpsError::other(fmt::format(
            "Could not write {} to the GPS: {} {} is still on it, unchanged; a copy is in {}.",
            name, error_text, old_entry.name, backup->string())));
    }

    // From here the old file goes first, so until the write ends its contents exist only in the
    // backup.
    if (auto deleted = delete_gps_file(gps, old_entry); !deleted) {
        return std::unexpected(could_not_delete_error(old_entry, deleted.error(), *backup));
    }
    // A fresh reader, because replace_file was handed the first one and may have read from it.
    MemoryReader source(bytes);
    auto written = write_new_gps_file(gps, folder, name, source, bytes.size());
    if (!written) {
        const std::string context = fmt::format("Could not write {} to the GPS: {}", name,
                                                display_gps_error(written.error()));
        // The old file is off the GPS by now, so the failure text goes along with the backup to
        // put_back_gps_file, which supplies the error to return.
        return std::unexpected(put_back_gps_file(gps, folder, old_entry, *backup, context));
    }
    return written;
}

// With `keep_going` a superseded file that cannot be backed up or removed is noted in the kept
// list and the others are still tried; without it the first such failure is the result.
GpsResult<void> send_route_files(OpenedGps& gps, std::span<const FileToSend> files,
                                 std::span<const GpsFileEntry> superseded,
                                 const StorageChoice& storage, bool keep_going,
                                 RouteFilesSent& sent);

}  // namespace

// Works as one step as far as the device allows: if the third of three entries fails, the first
// two are put back before the error is returned. On success the caller gets each entry with its
// backup and must hand them to put_back_gps_files if its own next step fails.
GpsResult<std::vector<ReplacedFile>> back_up_and_delete_old_files(
    const OpenedGps& gps, const GpsFileEntry& folder, std::span<const GpsFileEntry> entries) {
    std::vector<ReplacedFile> files;
    for (const GpsFileEntry& entry : entries) {
        auto backup = back_up_gps_file(gps, entry);
        std::optional<GpsError> failure;
        if (!backup) {
            failure = backup.error();
        } else if (auto deleted = delete_gps_file(gps, entry); !deleted) {
            failure = could_not_delete_error(entry, deleted.error(), *backup);
        }
        if (failure) {
            log_device_error(
                fmt::format("replacing {} stopped: {}", entry.name, display_gps_error(*failure)));
            // The entry that failed is not in `files`, because its deletion did not succeed; only
            // those already deleted are put back.
            return std::unexpected(put_back_gps_files(gps, folder, files, *failure));
        }
        files.push_back({entry, *backup});
    }
    return files;
}

// Passes the message through one put-back per file: what comes back for the first file is the
// context for the second, so the last message builds on all of them. With no files the error is
// returned as it came and keeps its kind; otherwise it becomes a GpsError::other.
GpsError put_back_gps_files(const OpenedGps& gps, const GpsFileEntry& folder,
                            std::span<const ReplacedFile> files, const GpsError& error) {
    if (files.empty()) return error;
    std::string message = display_gps_error(error);
    for (const ReplacedFile& file : files) {
        message =
            display_gps_error(put_back_gps_file(gps, folder, file.entry, file.backup, message));
    }
    return GpsError::other(std::move(message));
}

// The strict form: an old file that cannot be backed up or deleted makes the call fail, even
// though the new files are on the GPS by then.
GpsResult<void> send_route_files_to_gps(OpenedGps& gps, std::span<const FileToSend> files,
                                        std::span<const GpsFileEntry> superseded,
                                        const StorageChoice& storage) {
    RouteFilesSent sent;
    return send_route_files(gps, files, superseded, storage, false, sent);
}

// The lenient form: once the new files are written, trouble with superseded ones ends up as
// sentences in old_files_kept and the call succeeds. A failed write is still an error.
GpsResult<RouteFilesSent> write_route_files_to_gps(OpenedGps& gps,
                                                   std::span<const FileToSend> files,
                                                   std::span<const GpsFileEntry> superseded,
                                                   const StorageChoice& storage) {
    RouteFilesSent sent;
    auto done = send_route_files(gps, files, superseded, storage, true, sent);
    if (!done) return std::unexpected(done.error());
    return sent;
}

namespace {

// Writes every file before it takes off any superseded one, so a failed write leaves the
// superseded files that bear other names where they were. Files written before the failure stay on
// the GPS.
GpsResult<void> send_route_files(OpenedGps& gps, std::span<const FileToSend> files,
                                 std::span<const GpsFileEntry> superseded,
                                 const StorageChoice& storage, bool keep_going,
                                 RouteFilesSent& sent) {
    std::vector<std::string>& old_files_kept = sent.old_files_kept;
    // All names are checked before anything is made or written, so a reserved name in last place
    // does not leave half of the files sent.
    for (const FileToSend& file : files) {
        if (is_reserved_route_file_name(file.name)) {
            return std::unexpected(GpsError::belongs_to_gps(file.name));
        }
    }
    auto index = find_send_storage(gps, storage);
    if (!index) return std::unexpected(index.error());
    auto folder = find_or_make_routes_folder(gps, *index, true);
    if (!folder) return std::unexpected(folder.error());
    auto route_files = list_files_with_extension(*gps.device, *folder, route_file_extension(gps));
    if (!route_files) return std::unexpected(route_files.error());

    for (const FileToSend& file : files) {
        // `route_files` is not listed again during the loop, so entries replaced in one turn must
        // be erased from it below. If they stayed, a second file of the same name would try to
        // back up and replace an entry that is already gone.
        const std::vector<GpsFileEntry> matches = entries_named(*route_files, file.name);
        if (matches.empty()) {
            MemoryReader source(file.bytes);
            auto written = write_new_gps_file(gps, *folder, file.name, source, file.bytes.size());
            if (!written) return std::unexpected(written.error());
            sent.written.push_back(std::move(*written));
        } else {
            auto replaced =
                replace_matches(gps, *folder, matches, file.name, file.bytes, &old_files_kept);
            if (!replaced) return std::unexpected(replaced.error());
            sent.written.push_back(std::move(*replaced));
        }
        // A later file of the same name writes a new file.
        std::erase_if(*route_files, [&](const GpsFileEntry& entry) {
            return std::find(matches.begin(), matches.end(), entry) != matches.end();
        });
    }

    // Lower-cased as Unicode, where the matching above ignores ASCII case only. A superseded
    // ÉTAPE.gpx is therefore left alone when étape.gpx was just sent.
    std::set<std::string> sent_names;
    for (const FileToSend& file : files)
        sent_names.insert(core::unicode_lower_case(file.name));
    // With nothing to take off, the lenient form needs no listing, so a listing that fails cannot
    // add a sentence about older files. The strict form lists in either case.
    if (keep_going && superseded.empty()) return {};
    // Taken after the writes and over all storages, not just the one sent to, since a superseded
    // file may lie on another.
    auto listed = list_route_files(gps);
    if (!listed && keep_going) {
        old_files_kept.push_back(
            fmt::format("The older files could not be looked for, so they are still on the GPS: {}",
                        display_gps_error(listed.error())));
        return {};
    }
    if (!listed) return std::unexpected(listed.error());
    std::set<std::string> listed_ids;
    for (const GpsFileEntry& entry : *listed)
        listed_ids.insert(entry.id);
    for (const GpsFileEntry& entry : superseded) {
        // Passes over entries no longer listed, which the replacing above may have removed, the
        // GPS's own current file, and names that were just sent.
        if (!listed_ids.contains(entry.id) || is_current_gpx_entry(entry) ||
            sent_names.contains(core::unicode_lower_case(entry.name))) {
            continue;
        }
        auto backup = back_up_gps_file(gps, entry);
        std::optional<GpsError> failure;
        if (!backup) {
            failure = backup.error();
            // Alone, the backup's text would not say which file stayed.
            if (keep_going) {
                failure = GpsError::other(
                    fmt::format("{} is still on the GPS: it could not be backed up ({}).",
                                entry.name, display_gps_error(*failure)));
            }
        } else if (auto deleted = delete_gps_file(gps, entry); !deleted) {
            failure = could_not_delete_error(entry, deleted.error(), *backup);
        }
        if (!failure) continue;
        // Superseded files deleted in earlier turns are not put back, because the new files are
        // already on the GPS.
        if (!keep_going) return std::unexpected(*failure);
        old_files_kept.push_back(display_gps_error(*failure));
    }
    return {};
}

}  // namespace

// Gives a file new contents and perhaps a new name. Under the same name it is replaced in place;
// under another name the new file is written first and the old one deleted last, so a failed write
// leaves the old file there.
GpsResult<void> rewrite_file_on_gps(OpenedGps& gps, const GpsFileEntry& entry,
                                    std::string_view new_name,
                                    std::span<const std::uint8_t> bytes) {
    if (is_current_gpx_entry(entry)) return std::unexpected(GpsError::belongs_to_gps(entry.name));
    if (is_reserved_route_file_name(new_name)) {
        return std::unexpected(GpsError::belongs_to_gps(std::string(new_name)));
    }
    // Comes before the folder lookup and the backup, so the message that nothing was changed
    // holds. Names that do not end in .fit skip the check.
    if (has_fit_extension(new_name) && !looks_like_fit(bytes)) {
        log_device_error(
            fmt::format("not writing {}: its new contents are not a FIT file", new_name));
        return std::unexpected(GpsError::other(fmt::format(
            "{} was not written: its new contents are not a FIT file. Nothing was changed on "
            "the GPS.",
            new_name)));
    }
    // Uses the entry's own storage, not the default, so a file on a memory card stays on that
    // card.
    auto index = find_send_storage(gps, entry.storage);
    if (!index) return std::unexpected(index.error());
    auto folder = folder_holding(gps, *index, entry);
    if (!folder) return std::unexpected(folder.error());

    // Home.gpx rewritten as HOME.gpx is one file. Without this branch the old entry would turn up
    // among the matches for its own new name, be replaced, and then be deleted once more at the
    // end.
    if (equal_ignoring_ascii_case(new_name, entry.name)) {
        auto replaced = replace_gps_file_in_place(gps, *folder, entry, new_name, bytes);
        if (!replaced) return std::unexpected(replaced.error());
        return {};
    }

    // Taken before the write, so that the messages of both later failures can say where the copy
    // is.
    auto backup = back_up_gps_file(gps, entry);
    if (!backup) return std::unexpected(backup.error());
    auto route_files = list_files_with_extension(*gps.device, *folder, route_file_extension(gps));
    if (!route_files) return std::unexpected(route_files.error());
    const std::vector<GpsFileEntry> matches = entries_named(*route_files, new_name);
    // Another file may already bear the new name. It is replaced, with its own backup, just as
    // when a route is sent again.
    if (!matches.empty()) {
        auto replaced = replace_matches(gps, *folder, matches, new_name, bytes);
        if (!replaced) return std::unexpected(replaced.error());
    } else {
        MemoryReader source(bytes);
        auto written = write_new_gps_file(gps, *folder, new_name, source, bytes.size());
        if (!written) {
            return std::unexpected(GpsError::other(fmt::format(
                "Could not write {} to the GPS: {} {} is still on it, unchanged; a copy is in {}.",
                new_name, display_gps_error(written.error()), entry.name, backup->string())));
        }
    }
    // The new file is whole by now, so nothing is rolled back: both files stay on the GPS, and the
    // error says which one is left to delete.
    if (auto deleted = delete_gps_file(gps, entry); !deleted) {
        return std::unexpected(GpsError::other(fmt::format(
            "Wrote {}, but could not delete {} from the GPS: {} Delete it on the GPS tab; a copy "
            "is in {}.",
            new_name, entry.name, display_gps_error(deleted.error()), backup->string())));
    }
    return {};
}

// Copies a map from disk into the storage's map folder in place of maps of the same name. The
// name, the source, the storage, the folder and the room are checked before an old map is touched;
// then the old maps are backed up and deleted, and the new one is written into the space they
// leave. If the write fails, the old maps are put back.
GpsResult<void> send_map_to_gps(OpenedGps& gps, const fs::path& source, std::string_view name,
                                const StorageChoice& storage, const MapProgressCallback& progress) {
    if (is_gps_own_map_name(name)) {
        return std::unexpected(GpsError::belongs_to_gps(std::string(name)));
    }
    std::error_code looked;
    // The form with an error code does not throw. The size found here serves both the room check
    // and the write.
    const std::uint64_t size = fs::file_size(source, looked);
    if (looked) {
        log_device_error(fmt::format("not sending {}: could not look at {}: {}", name,
                                     source.string(), looked.message()));
        return std::unexpected(gps_error_from_io(looked));
    }
    auto index = find_send_storage(gps, storage);
    if (!index) return std::unexpected(index.error());

    GpsResult<GpsFileEntry> folder = std::unexpected(GpsError::no_gpx_folder());
    // A known map folder is used whatever the layout. The switch only decides where a new one
    // goes, so a watch is refused just when its storage has no map folder yet.
    if (const auto& known = gps.storages[*index].map_folder) {
        folder = *known;
    } else {
        switch (gps.layout) {
            case GpsLayout::CarGps:
                folder = make_gps_folder(gps, gps.storages[*index].info.id, std::nullopt, "Map");
                break;
            case GpsLayout::Handheld:
                // Here Garmin itself becomes the map folder; no folder is made inside it.
                folder = find_or_make_garmin_folder(gps, *index);
                break;
            case GpsLayout::Watch:
                return std::unexpected(GpsError::other(
                    "This watch takes no maps from Tarnwick. Courses go to it; maps do not."));
        }
        if (!folder) return std::unexpected(folder.error());
        gps.storages[*index].map_folder = *folder;
        gps.storages[*index].layout = gps.layout;
    }

    auto maps = list_files_with_extension(*gps.device, *folder, ".img");
    if (!maps) return std::unexpected(maps.error());
    const std::vector<GpsFileEntry> old_maps = entries_named(*maps, name);
    // Several old maps can match when their names differ only in case. All of them are deleted
    // before the write, so the bytes of each count.
    std::uint64_t old_size = 0;
    for (const GpsFileEntry& old : old_maps)
        old_size = saturating_add(old_size, old.size);

    const std::string suffix = storage_suffix(gps, folder->storage);
    const std::optional<std::uint64_t> known_free =
        gps.device->free_space_if_known(folder->storage);
    // A GPS that went answers no room, or a stale count: the folder is listed again before the
    // answer is taken for a full GPS.
    const auto gone = [&](std::string_view why) {
        auto again = gps.device->list_folder(*folder);
        if (again) return false;
        log_device_error(fmt::format(
            "not sending {}: {}, and {} cannot be listed now ({}); taken as disconnected", name,
            why, folder->name, display_gps_error(again.error())));
        return true;
    };
    if (!known_free) {
        // Not knowing is no answer of 0 bytes: either the GPS went, or it never says, and then
        // its own write refuses what does not fit.
        if (gone(fmt::format("the GPS{} does not say how much room it has", suffix))) {
            return std::unexpected(GpsError::not_connected());
        }
        log_device_info(fmt::format(
            "sending {} ({}): the GPS{} does not say how much room it has; the write finds out",
            name, core::format_byte_size(size), suffix));
    }
    // Unknown free space becomes the largest number, so the room check lets any real file size
    // through.
    const std::uint64_t free = known_free.value_or(std::numeric_limits<std::uint64_t>::max());
    // With 100 MB free and an old map of 300 MB the room is 400 MB, so a map of 350 MB goes. The
    // sum must saturate: when the free space is unknown, a wrapped sum would come out as the old
    // size less one and refuse the map.
    const std::uint64_t room = saturating_add(free, old_size);
    // An exact fit is refused too: 400 MB does not go into 400 MB of room.
    if (size >= room) {
        if (gone(fmt::format("it does not fit in the room the GPS{} says is left", suffix))) {
            return std::unexpected(GpsError::not_connected());
        }
        log_device_error(fmt::format("not sending {} ({}): {} free{}, {} of it from the old map",
                                     name, core::format_byte_size(size),
                                     core::format_byte_size(room), suffix,
                                     core::format_byte_size(old_size)));
        return std::unexpected(GpsError::other(fmt::format(
            "{} is {}, and the GPS{} has {} free{}. Nothing was changed on the GPS.", name,
            core::format_byte_size(size), suffix, core::format_byte_size(free),
            old_size > 0
                ? fmt::format(" ({} with the old map it replaces)", core::format_byte_size(room))
                : std::string())));
    }

    std::vector<ReplacedFile> replaced;
    // The old maps go before the new one is written, because the room worked out above includes
    // their bytes.
    for (const GpsFileEntry& old : old_maps) {
        auto backup = back_up_gps_file(gps, old, labelled(progress, "Backing up the old map"));
        std::optional<GpsError> failure;
        if (!backup) {
            failure = backup.error();
        } else if (auto deleted = delete_gps_file(gps, old); !deleted) {
            failure = could_not_delete_error(old, deleted.error(), *backup);
        }
        if (failure) {
            log_device_error(
                fmt::format("sending {} stopped: the old {} could not be backed up or deleted: {}",
                            name, old.name, display_gps_error(*failure)));
            return std::unexpected(put_back_gps_files(gps, *folder, replaced, *failure));
        }
        // Added only after the deletion succeeded, so the list holds just the maps that have to be
        // put back.
        replaced.push_back({old, *backup});
    }

    // Run at once as a lambda so that a source that cannot be opened and a write that fails both
    // end in `sent` and reach the put-back below. A plain return here would leave the old maps off
    // the GPS.
    auto sent = [&]() -> GpsResult<GpsFileEntry> {
        auto reader = FileReader::open(source);
        if (!reader) {
            log_device_error(fmt::format("could not open {} to send it as {}: {}", source.string(),
                                         name, reader.error().message()));
            return std::unexpected(gps_error_from_io(reader.error()));
        }
        return write_new_gps_file(gps, *folder, name, *reader, size,
                                  labelled(progress, "Sending the map"));
    }();
    if (sent) return {};

    std::string context =
        fmt::format("Could not send {}: {}", name, display_gps_error(sent.error()));
    // Builds up the message as put_back_gps_files does, but in a loop of its own so that each copy
    // back can report its progress.
    for (const ReplacedFile& old : replaced) {
        context =
            display_gps_error(put_back_gps_file(gps, *folder, old.entry, old.backup, context,
                                                labelled(progress, "Putting the old map back")));
    }
    return std::unexpected(GpsError::other(std::move(context)));
}

}  // namespace tarnwick::device
