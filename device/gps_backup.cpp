/*
 * Keeps the user's files from being lost when the GPS is changed: it copies a file to the backups
 * folder before deleting it, writes new files, puts old ones back, and clears away what broken
 * writes left. A deletion here that promises a backup starts only after the copy has been checked,
 * flushed and closed. After a failed write, the folder's listing is compared with one taken
 * beforehand to find what the write added. Such leftovers and the part files found by the later
 * sweep go through the same judgement in core, and both are removed just when it answers Remove.
 * Outcomes are logged here as well as returned.
 */
#include "device/gps_backup.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "core/leftover_gate.hpp"
#include "core/text.hpp"
#include "device/detail.hpp"
#include "device/folder.hpp"

namespace tarnwick::device {
using detail::backup_entry_name;
using detail::could_not_delete_error;
using detail::is_reserved_route_file_name;
using detail::last_error;
using detail::UniqueFd;
namespace fs = std::filesystem;

namespace {

// Far more than one second's backups of one name; a bound so a folder full of them cannot spin.
constexpr int most_backup_name_tries = 100'000;

// Asks the disk to keep the folder's list of files, so the new backup survives a power cut.
std::error_code sync_folder(const fs::path& folder) {
    // Reading rights are enough for fsync on a folder; O_DIRECTORY turns anything else at this
    // path into an error.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.is_open()) return last_error();
    // Some file systems cannot flush a folder at all; their files are still flushed.
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) return last_error();
    return fd.close();
}

}  // namespace

// For a deletion that failed after its backup succeeded: the sentence sends the user to `backup`,
// so that path must hold a complete copy.
GpsError detail::could_not_delete_error(const GpsFileEntry& entry, const GpsError& error,
                                        const fs::path& backup) {
    return GpsError::other(
        fmt::format("Could not delete {} from the GPS: {} It is still on the GPS; a copy is in {}.",
                    entry.name, display_gps_error(error), backup.string()));
}

// Local time with the year first, so names that start with it sort by time. It is 15 characters
// for a four-digit year, well within the buffer. The same stamp can come twice, within one second
// or when the clocks go back; `create_backup_file` then adds a counter.
std::string backup_stamp(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return std::string(text, length);
}

// Swaps byte for byte, so the length stays the same: "a/b:c.gpx" becomes "a_b_c.gpx". A separator
// left in would make the name point into another folder. Two different names can become one here,
// which the counter in `create_backup_file` settles.
std::string detail::backup_entry_name(std::string_view name) {
    std::string safe(name);
    for (char& c : safe) {
        // Where char is signed, the bytes of UTF-8 text are negative and would pass for control
        // characters below 0x20; as unsigned they are kept.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7F) c = '_';
    }
    return safe;
}

// Takes the first free name by trying to create it, not by looking first, so a file that appears
// in between is not overwritten. For "Tour.gpx" the tries are "<stamp> Tour.gpx", then "<stamp> 2
// Tour.gpx", then 3 and so on. The caller gets the open writer with the path, or the path that
// failed with its error.
std::expected<BackupFile, BackupFileError> create_backup_file(const fs::path& folder,
                                                              std::string_view stamp,
                                                              std::string_view entry_name) {
    const std::string name = backup_entry_name(entry_name);
    // A name at the folder's limit loses the end of its stem, never its extension.
    const std::string_view extension = core::file_extension_of(name);
    // Without an extension the whole name is the stem and `after` stays empty, so no dot is added.
    const std::string_view stem =
        extension.empty() ? std::string_view(name) : core::file_stem_of(name);
    const std::string after = extension.empty() ? "" : fmt::format(".{}", extension);
    fs::path path;
    for (int counter = 1; counter <= most_backup_name_tries; ++counter) {
        const std::string before =
            counter == 1 ? fmt::format("{} ", stamp) : fmt::format("{} {} ", stamp, counter);
        path = folder / core::fit_file_name(before, stem, after, 0);
        auto writer = FileWriter::create_new(path);
        if (writer) return BackupFile{path, std::move(*writer)};
        // A taken name is the one error that another counter can cure. Others, such as a full disk
        // or missing rights, would come back at each try, so they end the loop at once.
        if (writer.error() != std::errc::file_exists)
            return std::unexpected(BackupFileError{path, writer.error()});
    }
    return std::unexpected(BackupFileError{path, std::make_error_code(std::errc::file_exists)});
}

// Gives a path only for a copy that is complete and on the disk, which is what lets callers delete
// the original afterwards. It just reads from the GPS, so a failure leaves the original where it
// was.
GpsResult<fs::path> back_up_gps_file(const OpenedGps& gps, const GpsFileEntry& entry,
                                     const ProgressCallback& progress) {
    const fs::path& folder = gps.backups_folder;
    std::error_code made;
    // A folder that is already there makes this return false without an error, so the error code
    // is tested and not the result.
    fs::create_directories(folder, made);
    if (made) {
        log_device_error(
            fmt::format("could not back up {}: could not make the backups folder {}: {}",
                        entry.name, folder.string(), made.message()));
        return std::unexpected(gps_error_from_io(made));
    }

    auto created = create_backup_file(folder, backup_stamp(std::time(nullptr)), entry.name);
    if (!created) {
        log_device_error(fmt::format("could not back up {}: could not make {}: {}", entry.name,
                                     created.error().path.string(),
                                     created.error().error.message()));
        return std::unexpected(gps_error_from_io(created.error().error));
    }
    BackupFile backup = std::move(*created);

    // Run on the spot, so that a failure at any step comes out in one place and meets the same
    // clean-up below. The steps build on each other: copy, compare the size, flush the bytes,
    // close, then flush the folder that holds the name.
    auto kept = [&]() -> GpsResult<void> {
        auto copied = gps.device->read_file_into(entry, backup.writer, progress);
        if (!copied) return std::unexpected(copied.error());
        // `read_file_into` leaves this check to its caller. With 5000 bytes listed and 4096 copied
        // the backup is refused. A listed size of 0 is not compared, so such a file passes with
        // whatever count was copied.
        if (entry.size != 0 && *copied != entry.size) {
            return std::unexpected(GpsError::other(
                fmt::format("The backup of {} came out {} bytes, but the GPS says it has {}. "
                            "Nothing was changed on the GPS.",
                            entry.name, *copied, entry.size)));
        }
        // The original may be deleted next: the copy must be on the disk, not in a cache.
        if (auto error = backup.writer.sync()) return std::unexpected(gps_error_from_io(error));
        // Some file systems report a failed write only at close, so its error counts as a failed
        // backup too.
        if (auto error = backup.writer.close()) return std::unexpected(gps_error_from_io(error));
        if (auto error = sync_folder(folder)) return std::unexpected(gps_error_from_io(error));
        return {};
    }();

    if (!kept) {
        log_device_error(fmt::format("could not back up {} ({}): {}", entry.name,
                                     core::format_byte_size(entry.size),
                                     display_gps_error(kept.error())));
        // The writer may be closed already, when the folder's flush was what failed. The result is
        // dropped because the file is removed next and `kept` holds the error to tell. A file that
        // is already gone is no failure of the removal, and one that cannot be removed is logged
        // without hiding the first error.
        backup.writer.close();
        if (::unlink(backup.path.c_str()) != 0 && errno != ENOENT) {
            log_device_error(fmt::format("could not remove the incomplete backup {}: {}",
                                         backup.path.string(), last_error().message()));
        }
        return std::unexpected(kept.error());
    }
    log_device_info(fmt::format("backed up {} ({}) to {}", entry.name,
                                core::format_byte_size(entry.size), backup.path.string()));
    return backup.path;
}

void detail::log_gps_file_removal(const OpenedGps& gps, const GpsFileEntry& entry,
                                  const GpsResult<void>& removal) {
    const std::string suffix = storage_suffix(gps, entry.storage);
    if (removal) {
        log_device_info(fmt::format("deleted {} ({}) from the GPS{}", entry.name,
                                    core::format_byte_size(entry.size), suffix));
    } else {
        log_device_error(fmt::format("could not delete {} ({}) from the GPS{}: {}", entry.name,
                                     core::format_byte_size(entry.size), suffix,
                                     display_gps_error(removal.error())));
    }
}

// Makes no backup and does not ask whose file it is: a caller that needs either must see to it
// first, as the functions below do.
GpsResult<void> delete_gps_file(const OpenedGps& gps, const GpsFileEntry& entry) {
    auto deleted = gps.device->delete_file(entry);
    detail::log_gps_file_removal(gps, entry, deleted);
    return deleted;
}

// The refusal comes before the backup, so no time goes into copying a map that will not be
// deleted. When the deletion fails the file exists twice, and the error says where the copy is.
GpsResult<fs::path> back_up_and_delete_gps_file(const OpenedGps& gps, const GpsFileEntry& entry,
                                                const ProgressCallback& progress) {
    if (is_gps_own_map_entry(entry)) return std::unexpected(GpsError::belongs_to_gps(entry.name));
    auto backup = back_up_gps_file(gps, entry, progress);
    if (!backup) return std::unexpected(backup.error());
    if (auto deleted = delete_gps_file(gps, entry); !deleted) {
        return std::unexpected(could_not_delete_error(entry, deleted.error(), *backup));
    }
    return *backup;
}

// Finishes one file before it starts the next and stops at the first failure, without undoing what
// is done. If the second of three cannot be backed up, the first is gone from the GPS with its
// copy kept, and the second and third are untouched. An empty list succeeds.
GpsResult<void> back_up_and_delete_gps_files(const OpenedGps& gps,
                                             std::span<const GpsFileEntry> entries) {
    for (const GpsFileEntry& entry : entries) {
        if (is_current_gpx_entry(entry)) {
            return std::unexpected(GpsError::belongs_to_gps(entry.name));
        }
        auto backup = back_up_gps_file(gps, entry);
        if (!backup) return std::unexpected(backup.error());
        if (auto deleted = delete_gps_file(gps, entry); !deleted) {
            return std::unexpected(could_not_delete_error(entry, deleted.error(), *backup));
        }
    }
    return {};
}

namespace {

// What is left on the GPS is said once a run rather than at every read.
// False when it was told before.
bool tell_left_once(const GpsFileEntry& folder, const GpsFileEntry& entry, std::string_view why) {
    static std::mutex mutex;
    static std::set<std::string> told;
    {
        // Shared by all threads for the whole run and keyed by the entry's id. The lock ends with
        // this block, so the log sink is not called while it is held.
        std::lock_guard lock(mutex);
        if (!told.insert(entry.id).second) return false;
    }
    log_device_info(fmt::format("left {}/{} as it is: {}", folder.name, entry.name, why));
    return true;
}

// Larger part files are maps, which are copies; a route or course never comes near this.
constexpr std::uint64_t most_bytes_looked_at = 64u << 20;

// What an entry a write of ours made holds, told against the bytes the write sent, read again
// from their start: nothing, their start stopping before their end (cut), all of them (whole), or
// anything else. None where they cannot be read again.
std::optional<core::LeftoverContent> content_as_sent(const FileBytes& left, ByteReader& sent) {
    // The failed write has already used up part of the source, so the comparison must start over.
    // A reader that cannot go back gives none, and the caller then judges the bytes by themselves.
    if (!sent.rewind()) return std::nullopt;
    // Asked before the loop, which would call an empty entry cut, or whole when nothing was sent.
    if (left.empty()) return core::LeftoverContent::Empty;
    std::array<std::uint8_t, 8192> buffer{};
    for (std::size_t at = 0;;) {
        const auto got = sent.read_some(buffer);
        if (!got) return std::nullopt;
        // The sent bytes have ended. If they covered the entry to its last byte it is whole; if
        // the entry goes on, it holds something else.
        if (*got == 0)
            return at == left.size() ? core::LeftoverContent::Whole : core::LeftoverContent::Other;
        // Compares no further than the entry reaches. With full buffers, an entry of 10,000 bytes
        // from a write of 20,000 matches 8192 in the first round; in the second, 8192 are read but
        // 1808 remain to compare, they match, and the answer is Cut. `at` never passes the entry's
        // size, so the subtraction cannot wrap.
        const std::size_t same = std::min(*got, left.size() - at);
        if (!std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(same),
                        left.begin() + static_cast<std::ptrdiff_t>(at))) {
            return core::LeftoverContent::Other;
        }
        at += same;
        // More was sent than the entry holds. When the two are equal the loop goes on, as the next
        // read alone tells whether the sending ended there too.
        if (same < *got) return core::LeftoverContent::Cut;
    }
}

// The facts of the one rule (core/leftover_gate.hpp) for an entry written for the name `target`,
// ours when of `our_shape`; what it holds is told against what was `sent` where that is known, or
// else from its bytes. The GPS has no users and no locks: what it holds was written by the
// program alone.
core::LeftoverFacts look_at_written(const OpenedGps& gps, const GpsFileEntry& entry,
                                    const std::string& target, bool our_shape,
                                    ByteReader* sent = nullptr) {
    core::LeftoverFacts facts{
        .kind = core::leftover_kind_of(target),
        .our_shape = our_shape,
        .plain_file = !entry.is_folder && !gps.device->is_link(entry),
        .this_users = true,
    };
    // In these three cases nothing is read from the GPS and `content` keeps its default. For a map
    // this spares reading a file that can be very large.
    if (!facts.our_shape || !facts.plain_file || facts.kind == core::LeftoverKind::Copy)
        return facts;
    // Goes by the listed size: exactly 64 MiB is still read, one byte more is treated like a
    // failed read and so is not judged by its content.
    auto bytes = entry.size > most_bytes_looked_at
                     ? GpsResult<FileBytes>(std::unexpected(GpsError::other("too large")))
                     : gps.device->read_whole_file(entry);
    if (!bytes) {
        facts.in_use = true;  // not read: not judged
        return facts;
    }
    // What was sent is the better measure, as it shows whether these very bytes arrived. Without
    // it, or when it cannot be read again, the content is judged from the bytes and the target
    // name.
    const auto as_sent = sent ? content_as_sent(*bytes, *sent) : std::nullopt;
    facts.content = as_sent
                        ? *as_sent
                        : core::leftover_content_of(
                              target, std::string_view(reinterpret_cast<const char*>(bytes->data()),
                                                       bytes->size()));
    return facts;
}

// An entry named like a part file: ours when of the exact name a write gives the part of a file.
core::LeftoverFacts look_at_part_file(const OpenedGps& gps, const GpsFileEntry& entry,
                                      ByteReader* sent = nullptr) {
    // The name must end with `part_file_ending`, or the length taken off here is wrong; both
    // callers make sure of it. "Tour.gpx.tarnwick-part" gives the target "Tour.gpx".
    const std::string_view name = entry.name;
    const std::string target(name.substr(0, name.size() - part_file_ending.size()));
    // Builds the part name again from the target and wants the same name back. The bare ending has
    // an empty target and is not ours, and neither is a name longer than a write would have made
    // it.
    return look_at_written(gps, entry, target, !target.empty() && part_file_name(target) == name,
                           sent);
}

// The first reason that fits wins, and the order matters: for a link or an unread file `content`
// was never filled in, so it may be looked at only after those two.
std::string_view why_left(const core::LeftoverFacts& facts) {
    if (!facts.plain_file) return "it is a link, not a file left by a write that was cut off";
    if (facts.in_use) return "what it holds could not be read";
    if (facts.content == core::LeftoverContent::Whole)
        return "it was written whole, and the GPS has no Recycle Bin to put it in";
    return "it is named like a file Tarnwick writes, but does not hold one";
}

}  // namespace

// Returns the result of the write itself whatever the clean-up does, so a caller sees the first
// error and not a later one. After a failure `source` may have been rewound and read again for
// comparison, so its position means nothing to the caller.
GpsResult<GpsFileEntry> write_new_gps_file(const OpenedGps& gps, const GpsFileEntry& folder,
                                           std::string_view name, ByteReader& source,
                                           std::uint64_t size, const ProgressCallback& progress) {
    const std::string suffix = storage_suffix(gps, folder.storage);
    // Taken before the write, because afterwards an id missing from this list is the sign that an
    // entry is new. A listing that fails does not stop the write; it just rules out the clean-up.
    auto before = gps.device->list_folder(folder);
    std::set<std::string> ids_before;
    if (before) {
        for (const GpsFileEntry& entry : *before)
            ids_before.insert(entry.id);
    }

    auto written = gps.device->write_file(folder, name, source, size, progress);
    if (written) {
        log_device_info(fmt::format("wrote {}/{} ({}){}", folder.name, name,
                                    core::format_byte_size(size), suffix));
        return written;
    }
    const std::string error_text = display_gps_error(written.error());
    log_device_error(fmt::format("could not write {}/{} ({}){}: {}", folder.name, name,
                                 core::format_byte_size(size), suffix, error_text));

    // Without the earlier list, an old file of this name could not be told from a leftover, so
    // nothing is deleted.
    if (!before) {
        log_device_error(fmt::format(
            "could not list {} before the write ({}), so a part-written {} may be left on the GPS",
            folder.name, display_gps_error(before.error()), name));
        return written;
    }
    // For a reserved name nothing is looked at or deleted after a failure, its part file included.
    if (is_reserved_route_file_name(name)) return written;
    auto after = gps.device->list_folder(folder);
    if (!after) {
        log_device_error(fmt::format(
            "could not list {} after the failed write ({}), so a part-written {} may be left on "
            "the GPS",
            folder.name, display_gps_error(after.error()), name));
        return written;
    }
    // The device may have been writing under the part name. What this write left is asked about
    // as every clean-up asks, told against what it sent: only what holds nothing whole goes.
    const std::string part_name = part_file_name(name);
    for (const GpsFileEntry& entry : *after) {
        // The file's own name matches in any ASCII case, the part name byte for byte. An entry
        // whose id was there before is passed over even when its name fits, so an older file
        // survives a failed write over it.
        const bool own_name = equal_ignoring_ascii_case(entry.name, name);
        if (entry.is_folder || ids_before.contains(entry.id) ||
            (!own_name && entry.name != part_name)) {
            continue;
        }
        // A new entry under the file's own name counts as ours without a test of its shape; a part
        // file must still pass that test. Both comparisons rewind `source` themselves, so one can
        // follow the other.
        const core::LeftoverFacts facts =
            own_name ? look_at_written(gps, entry, entry.name, true, &source)
                     : look_at_part_file(gps, entry, &source);
        if (core::judge_leftover(facts) != core::LeftoverAction::Remove) {
            log_device_info(fmt::format("left {}/{} as it is after the failed write: {}",
                                        folder.name, entry.name, why_left(facts)));
            continue;
        }
        // A failed deletion is logged and the loop goes on; the caller still gets the error of the
        // write.
        if (auto deleted = gps.device->delete_file(entry)) {
            log_device_info(fmt::format("deleted the part-written {}/{} ({}) the failed write left",
                                        folder.name, entry.name,
                                        core::format_byte_size(entry.size)));
        } else {
            log_device_error(fmt::format("could not delete the part-written {}/{}: {}", folder.name,
                                         entry.name, display_gps_error(deleted.error())));
        }
    }
    return written;
}

// Looks through the route, course and map folders for part files of earlier writes. Here nothing
// is known of what was sent, so they are judged by name and content alone. The returned sentences
// are for the user and name the files that stay because they are whole.
std::vector<std::string> remove_part_files_left_on(const OpenedGps& gps,
                                                   const GpsStorage& storage) {
    std::vector<std::string> whole_left;
    std::vector<GpsFileEntry> folders;
    for (const auto* folder :
         {&storage.routes_folder, &storage.courses_folder, &storage.map_folder}) {
        // One folder can serve in several roles; listing it twice would judge its part files
        // twice. A role without a folder is skipped.
        if (*folder && std::find(folders.begin(), folders.end(), **folder) == folders.end()) {
            folders.push_back(**folder);
        }
    }
    for (const GpsFileEntry& folder : folders) {
        auto listed = gps.device->list_folder(folder);
        // A folder that cannot be listed is passed over so the others are still cleaned; a later
        // call tries it again.
        if (!listed) continue;
        for (const GpsFileEntry& entry : *listed) {
            // This test is also what `look_at_part_file` relies on when it cuts the ending off.
            if (entry.is_folder || !entry.name.ends_with(part_file_ending)) continue;
            const core::LeftoverFacts facts = look_at_part_file(gps, entry);
            // No bin here, and a write that was told as failed is not finished behind the
            // user's back: what is not removed stays.
            if (core::judge_leftover(facts) != core::LeftoverAction::Remove) {
                // The order of these tests matters because `tell_left_once` writes to the log. It
                // comes after `our_shape`, so files of others are not mentioned, and before the
                // rest, so links and unreadable files are logged though the user is not told of
                // them. It answers false for an entry told before, so the user's sentence too
                // comes once a run.
                if (facts.our_shape && tell_left_once(folder, entry, why_left(facts)) &&
                    facts.plain_file && !facts.in_use &&
                    facts.content == core::LeftoverContent::Whole) {
                    whole_left.push_back(fmt::format(
                        "{}/{}{} on the GPS holds a file written whole by a write that was cut "
                        "off; the GPS has no Recycle Bin, so it stays there.",
                        folder.name, entry.name, storage_suffix(gps, entry.storage)));
                }
                continue;
            }
            if (auto removed = gps.device->delete_file(entry); removed) {
                log_device_info(fmt::format("removed {}/{}, left by a write that was cut off",
                                            folder.name, entry.name));
            } else {
                log_device_error(
                    fmt::format("could not remove {}/{}, left by a write that was cut off: {}",
                                folder.name, entry.name, display_gps_error(removed.error())));
            }
        }
    }
    return whole_left;
}

// Used when an operation failed after the old file was taken off the GPS. It returns an error even
// when the file is back, because the operation that `context` describes still failed; the ending
// tells where the old file is now. The file gets its old name in `folder`, but the new entry,
// whose id may differ, is not passed on.
GpsError put_back_gps_file(const OpenedGps& gps, const GpsFileEntry& folder,
                           const GpsFileEntry& old_entry, const fs::path& backup,
                           std::string_view context, const ProgressCallback& progress) {
    // Run on the spot, so a backup that cannot be opened and a write that fails end in the same
    // message, and the reader is gone before it is made.
    auto put_back = [&]() -> GpsResult<GpsFileEntry> {
        auto reader = FileReader::open(backup);
        if (!reader) return std::unexpected(gps_error_from_io(reader.error()));
        // The size comes from the backup, as the listed size of the old entry may be 0 or out of
        // date. Going through `write_new_gps_file` means a failed attempt also clears up its own
        // leftovers.
        return write_new_gps_file(gps, folder, old_entry.name, *reader, reader->size(), progress);
    }();
    if (put_back) {
        log_device_info(
            fmt::format("put {} back on the GPS from {}", old_entry.name, backup.string()));
        return GpsError::other(fmt::format("{} The old {} was put back; a copy is also in {}.",
                                           context, old_entry.name, backup.string()));
    }
    const std::string error_text = display_gps_error(put_back.error());
    log_device_error(
        fmt::format("could not put {} back on the GPS: {}", old_entry.name, error_text));
    return GpsError::other(
        fmt::format("{} The old {} could not be put back ({}); it is safe in {}.", context,
                    old_entry.name, error_text, backup.string()));
}

}  // namespace tarnwick::device
