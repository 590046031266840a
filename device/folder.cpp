/*
 * Presents ordinary folders as the storages of a GPS, with files named by entries whose id is the
 * storage, a colon and a path with backslashes. Reading, writing and deleting first turn an entry
 * into a path inside its storage's root and refuse one that leads outside. A write fills a part
 * file beside the target, syncs and closes it, and only then renames it, so the final name does
 * not show a half-written file. Free space is either a running count that writes and deletions
 * adjust or the answer of a volume query, and it is checked before bytes are copied.
 */
#include "device/folder.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/route_names.hpp"
#include "core/store_file.hpp"
#include "core/text.hpp"
#include "device/detail.hpp"
#include "device/file_stream.hpp"

namespace tarnwick::device {
using detail::last_error;
using detail::most_reserved_bytes;
using detail::saturating_add;
using detail::UniqueFd;
namespace fs = std::filesystem;

namespace {

// Also the longest stretch the buffer loop goes between two looks at the progress.
constexpr std::size_t copy_chunk_bytes = 262'144;
// Bytes a kernel copy between two files is asked for at a time: progress is seen between calls.
constexpr std::size_t kernel_copy_bytes = 8 << 20;

GpsError no_storage_called(std::string_view name) {
    return GpsError::other(fmt::format("no storage called {}", name));
}

// Compares whole path parts, not characters: /media/gps2 is not under /media/gps, though the text
// begins alike. The root itself counts as under. Both paths must already be canonical, because a
// ".." would be compared like any other part.
bool is_under(const fs::path& path, const fs::path& root) {
    auto [root_end, path_end] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end();
}

// A rename or an unlink changes the folder, not the file, so the folder needs its own fsync to
// survive a power cut. A failure is only logged, not returned: the callers have finished their
// change by then, and it stands. The slot is static, so one remembered text serves every folder.
void flush_folder_listing(const fs::path& folder) {
    static LastLogText slot;
    std::error_code failure;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        failure = last_error();
    } else {
        UniqueFd owned(fd);
        if (::fsync(fd) != 0) failure = last_error();
    }
    if (failure && replace_if_different(slot, failure.message())) {
        log_device_info(
            fmt::format("could not ask the disk to keep the list of files in {} now: {} (the files "
                        "themselves are written; ejecting finishes the rest)",
                        folder.string(), failure.message()));
    }
}

// Never replaces a file that appeared at the target since it was checked.
std::error_code rename_without_replacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // These two say that the file system or the kernel does not know the flag. Any other error is
    // the real answer, EEXIST for a taken name among them, and must not reach the plain rename
    // below, which would replace the file.
    if (errno != EINVAL && errno != ENOSYS) return last_error();
    // A file system that cannot promise it: look once more, then rename.
    struct stat info {};
    // lstat does not follow links, so even a link that leads nowhere counts as something in the
    // way.
    if (::lstat(to.c_str(), &info) == 0) return std::make_error_code(std::errc::file_exists);
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

bool holds_backslash(std::string_view name) {
    return name.find('\\') != std::string_view::npos;
}

GpsError not_a_file_name(std::string_view name) {
    return GpsError::other(fmt::format("\"{}\" is not a file name.", name));
}

// The relative path of an entry whose own name can be trusted to be its last part.
GpsResult<std::string> trusted_relative_path(const GpsFileEntry& entry) {
    // Linux allows a backslash in a file name, but in an id it separates folders. A file at the
    // top called "a\b" would otherwise be resolved as file b in folder a, and the wrong file could
    // be read or deleted.
    if (holds_backslash(entry.name)) return std::unexpected(not_a_file_name(entry.name));
    return entry_relative_path(entry);
}

}  // namespace

// Copies until the source ends and returns the bytes moved. The size given serves only the
// progress, so a source that is shorter or longer is no error here; a caller that needs the exact
// length must compare, as write_through_part does. The writer is flushed before success is
// returned. On an error the writer keeps what it has taken so far.
GpsResult<std::uint64_t> copy_with_progress(ByteReader& source, ByteWriter& writer,
                                            std::uint64_t size, const ProgressCallback& progress) {
    std::uint64_t total = 0;
    std::optional<std::uint64_t> reported;
    const auto report = [&] {
        if (!progress) return;
        // Whole percents keep the callback to at most 101 calls however many chunks there are.
        // With 1500 of 4000 bytes done the percent is 37 and the callback gets 0.37. The product
        // is taken in 128 bits because total times 100 can overflow 64, and the cap at 100 covers
        // a source longer than its stated size.
        const std::uint64_t percent =
            size == 0 ? 100
                      : static_cast<std::uint64_t>(std::min<unsigned __int128>(
                            static_cast<unsigned __int128>(total) * 100 / size, 100));
        if (percent != reported) {
            progress(static_cast<double>(percent) / 100.0);
            reported = percent;
        }
    };

    // Between two files the kernel copies the bytes without passing them through this process;
    // where it cannot, the copy goes on through the buffer from where it stands.
    auto* file_source = dynamic_cast<FileReader*>(&source);
    auto* file_sink = dynamic_cast<FileWriter*>(&writer);
    while (file_source && file_sink) {
        // The null offsets make the kernel move both descriptors' own positions. That is what lets
        // the buffer loop below take over at the right byte after a break, even when part of the
        // file has been copied here.
        const ssize_t count =
            ::copy_file_range(file_source->descriptor(), nullptr, file_sink->descriptor(), nullptr,
                              kernel_copy_bytes, 0);
        if (count < 0) {
            if (errno == EINTR) continue;
            // These errors mean that the kernel cannot copy between this pair of files, not that
            // the disk failed, so the buffer gets its try. Others, such as a full disk, would only
            // come back there and end the copy at once.
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                errno == EBADF) {
                break;
            }
            return std::unexpected(gps_error_from_io(last_error()));
        }
        // Some files (those of /proc) read as empty here; the buffer finds their end for sure.
        if (count == 0) break;
        // Such copies (part files, backups) are flushed to the disk at their end; starting the
        // disk's writes as the copy goes keeps that flush short.
        ::sync_file_range(file_sink->descriptor(), static_cast<off64_t>(total), count,
                          SYNC_FILE_RANGE_WRITE);
        // The total doubles as the target offset given to sync_file_range in the next round, which
        // holds for a writer that began at byte 0.
        total += static_cast<std::uint64_t>(count);
        report();
    }

    // A read of thousands of small files would spend its time clearing fresh buffers; each
    // thread keeps one, and a copy nested inside another copy gets its own.
    thread_local std::vector<std::uint8_t> kept_buffer;
    thread_local bool kept_in_use = false;
    std::vector<std::uint8_t> own_buffer;
    // A nested copy arises when the reader or writer of this copy runs another one on the same
    // thread. It finds the flag set and pays for its own buffer; sharing the kept one would
    // overwrite bytes that the outer copy has read but not yet written.
    const bool use_kept = !kept_in_use;
    if (use_kept && kept_buffer.empty()) kept_buffer.resize(copy_chunk_bytes);
    if (!use_kept) own_buffer.resize(copy_chunk_bytes);
    std::vector<std::uint8_t>& buffer = use_kept ? kept_buffer : own_buffer;
    // Gives the kept buffer back on every way out, errors and exceptions included. Only the copy
    // that took it may do so: if a nested copy cleared the flag, a third one could take the buffer
    // while the outer copy still uses it.
    struct Release {
        bool active;
        ~Release() {
            if (active) kept_in_use = false;
        }
    } release{use_kept};
    // Set after the resize, which can throw, and with the release object already standing, so the
    // flag cannot stay set for the rest of the thread's life.
    if (use_kept) kept_in_use = true;
    for (;;) {
        auto count = source.read_some(buffer);
        if (!count) return std::unexpected(count.error());
        if (*count == 0) {
            if (auto flushed = writer.flush(); !flushed) return std::unexpected(flushed.error());
            return total;
        }
        // Holds even if a reader claims more bytes than the buffer has, since first() with a count
        // beyond the span's length is undefined.
        const std::size_t taken = std::min(*count, buffer.size());
        if (auto written = writer.write_all(std::span(buffer).first(taken)); !written) {
            return std::unexpected(written.error());
        }
        total += taken;
        report();
    }
}

// Guards names that are to be created. A colon ends the storage in an id, and either slash would
// turn one name into a folder and a file. The set is given with its length of 4 because it holds a
// null character, which would end a plain C string early and leave the null unchecked.
GpsResult<void> check_file_name(std::string_view name) {
    const bool refused =
        name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/:\\\0", 4)) != std::string_view::npos;
    if (refused) return std::unexpected(not_a_file_name(name));
    return {};
}

// Ties the ending to the length that core reckons with; changing one without the other stops the
// build.
static_assert(part_file_ending.size() == core::gps_part_file_extra_bytes);

// The name is made from the target's name and fixed values alone, so a second write of the same
// file meets the part file an earlier one left behind, and write_through_part can clear it away.
std::string part_file_name(std::string_view name) {
    return core::fit_file_name("", name, part_file_ending, 0);
}

// Builds the id that entry_relative_path takes apart again. Storage "SD Card", folder "Maps\Old"
// and name "a.gpx" give "SD Card:Maps\Old\a.gpx"; with an empty folder the id is "SD Card:a.gpx".
// The name is not checked here.
GpsFileEntry make_file_entry(std::string_view storage, std::string_view relative_folder,
                             std::string_view name, std::uint64_t size, bool is_folder) {
    const std::string relative =
        relative_folder.empty() ? std::string(name) : fmt::format("{}\\{}", relative_folder, name);
    return GpsFileEntry{
        .id = fmt::format("{}:{}", storage, relative),
        .storage = std::string(storage),
        .name = std::string(name),
        .size = is_folder ? 0 : size,
        .is_folder = is_folder,
    };
}

// Cuts the storage and its colon off the front, so "SD Card:Maps\a.gpx" gives "Maps\a.gpx". An id
// without that prefix is taken whole as the relative path; resolve_inside then decides whether it
// is a valid place.
std::string entry_relative_path(const GpsFileEntry& entry) {
    const std::string prefix = entry.storage + ":";
    if (entry.id.starts_with(prefix)) return entry.id.substr(prefix.size());
    return entry.id;
}

FolderStorage::FolderStorage(SpaceSource space, std::vector<StorageFolder> storages,
                             std::string name, MtpIdentity properties, bool is_usb_drive)
    : space_(std::move(space)),
      storages_(std::move(storages)),
      name_(std::move(name)),
      properties_(std::move(properties)),
      isUsbDrive_(is_usb_drive) {}

std::string FolderStorage::device_name() const {
    return name_;
}

// Gives nothing when the space is counted instead of asked, when no query is set or the one set is
// empty, and when no storage has this name. Callers have to treat that as unknown, not as a full
// disk.
std::optional<VolumeBytes> FolderStorage::ask_volume(std::string_view storage) const {
    const auto* volume = std::get_if<VolumeSpace>(&space_);
    if (!volume || !volume->query || !*volume->query) return std::nullopt;
    for (const StorageFolder& folder : storages_) {
        if (folder.name == storage) return (*volume->query)(folder.path);
    }
    return std::nullopt;
}

std::vector<StorageInfo> FolderStorage::list_storages() {
    std::vector<StorageInfo> infos;
    for (const StorageFolder& folder : storages_) {
        // The zeros stay when the volume gives no answer, so 0 in this list can mean unknown;
        // free_space_if_known tells the two apart.
        StorageInfo info{folder.name, folder.name, 0, 0};
        if (const auto* counted = std::get_if<CountedSpace>(&space_)) {
            info.free_bytes = counted->start_bytes;
            info.capacity_bytes = saturating_add(counted->start_bytes, counted->start_bytes);
        } else if (const auto answer = ask_volume(folder.name)) {
            info.free_bytes = answer->free_bytes;
            info.capacity_bytes = answer->total_bytes;
        }
        infos.push_back(std::move(info));
    }
    return infos;
}

// The pointer leads into storages_, so it is good only while this object lives and that list is
// not changed.
GpsResult<const StorageFolder*> FolderStorage::find_storage(std::string_view name) const {
    for (const StorageFolder& folder : storages_) {
        if (folder.name == name) return &folder;
    }
    return std::unexpected(no_storage_called(name));
}

// Works in two passes: each part is checked as text, then the links on the disk are followed to
// see where the path ends. What is returned is the path before links are resolved, so a later
// unlink removes a link and not the file it points to. The path need not exist yet.
GpsResult<fs::path> FolderStorage::resolve_inside(const StorageFolder& storage,
                                                  std::string_view relative) const {
    fs::path full = storage.path;
    std::string_view rest = relative;
    while (!rest.empty()) {
        const std::size_t cut = rest.find('\\');
        const std::string_view part = rest.substr(0, cut);
        // An empty part comes from a leading or doubled backslash. A slash must be refused before
        // the append below: it would add levels unseen, and a part that starts with one would
        // replace the whole path built so far.
        if (part.empty() || part == "." || part == ".." ||
            part.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
            return std::unexpected(GpsError::other(
                fmt::format("\"{}\" is not a place on the {}.", relative, storage.name)));
        }
        full /= part;
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        // Catches a trailing backslash. For "Maps\" the first round takes "Maps" and leaves
        // nothing, so without this the loop would end and accept it as "Maps".
        if (cut != std::string_view::npos && rest.empty()) {
            return std::unexpected(GpsError::other(
                fmt::format("\"{}\" is not a place on the {}.", relative, storage.name)));
        }
    }
    std::error_code error;
    // The root is made canonical too, since the storage may itself be reached through a link and
    // the comparison below needs both sides in the same form.
    const fs::path root = fs::canonical(storage.path, error);
    if (error) return std::unexpected(gps_error_from_io(error));
    // Comes after the canonical call on purpose: the storage's own top is also refused when its
    // folder is gone.
    if (relative.empty()) return full;
    // Links inside the storage may point anywhere; what they lead to must stay inside.
    const fs::path resolved = fs::weakly_canonical(full, error);
    if (error) return std::unexpected(gps_error_from_io(error));
    // A link "Maps" that leads to a folder beside the storage resolves outside the root and is
    // refused here; one that leads to another folder of the same storage passes.
    if (!is_under(resolved, root)) {
        return std::unexpected(
            GpsError::other(fmt::format("{} leads outside the {}.", relative, storage.name)));
    }
    return full;
}

GpsResult<fs::path> FolderStorage::entry_file_path(const GpsFileEntry& entry) const {
    auto storage = find_storage(entry.storage);
    if (!storage) return std::unexpected(storage.error());
    auto relative = trusted_relative_path(entry);
    if (!relative) return std::unexpected(relative.error());
    return resolve_inside(**storage, *relative);
}

GpsResult<std::vector<GpsFileEntry>> FolderStorage::list_storage_folder(
    std::string_view storage, std::string_view relative_folder) {
    auto found = find_storage(storage);
    if (!found) return std::unexpected(found.error());
    auto folder = resolve_inside(**found, relative_folder);
    if (!folder) return std::unexpected(folder.error());

    std::error_code error;
    fs::directory_iterator items(*folder, error);
    if (error) return std::unexpected(gps_error_from_io(error));
    std::vector<GpsFileEntry> entries;
    // The iterator is advanced with an error code, so a disk that goes away in the middle ends in
    // an error result and not in an exception.
    for (; items != fs::directory_iterator(); items.increment(error)) {
        if (error) return std::unexpected(gps_error_from_io(error));
        const fs::directory_entry& item = *items;
        const fs::file_status status = item.symlink_status(error);
        if (error) return std::unexpected(gps_error_from_io(error));
        // A link to a folder is listed as a file, as the drive's own listing shows a junction.
        const bool is_folder = fs::is_directory(status);
        std::uint64_t size = 0;
        if (!is_folder) {
            // Kept apart from the error above so that one odd item does not end the listing. A
            // link that leads nowhere or to a folder has no file size and is listed with 0.
            std::error_code size_error;
            const auto file_size = item.file_size(size_error);
            if (!size_error) size = file_size;
        }
        entries.push_back(make_file_entry(storage, relative_folder, item.path().filename().native(),
                                          size, is_folder));
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops without
    // reaching its own check. Without this line a listing cut short would pass for a complete one.
    if (error) return std::unexpected(gps_error_from_io(error));
    return entries;
}

GpsResult<std::vector<GpsFileEntry>> FolderStorage::list_storage_top(std::string_view storage) {
    return list_storage_folder(storage, {});
}

GpsResult<std::vector<GpsFileEntry>> FolderStorage::list_folder(const GpsFileEntry& folder) {
    auto relative = trusted_relative_path(folder);
    if (!relative) return std::unexpected(relative.error());
    return list_storage_folder(folder.storage, *relative);
}

// Without a parent the folder is made at the top of the storage, since an empty relative path
// resolves to the storage's own folder. Only one level is made; the parent must exist.
GpsResult<GpsFileEntry> FolderStorage::make_folder(std::string_view storage,
                                                   const std::optional<GpsFileEntry>& parent,
                                                   std::string_view name) {
    if (auto checked = check_file_name(name); !checked) return std::unexpected(checked.error());
    std::string relative_folder;
    if (parent) {
        auto relative = trusted_relative_path(*parent);
        if (!relative) return std::unexpected(relative.error());
        relative_folder = std::move(*relative);
    }
    auto found = find_storage(storage);
    if (!found) return std::unexpected(found.error());
    auto folder = resolve_inside(**found, relative_folder);
    if (!folder) return std::unexpected(folder.error());
    const fs::path made = *folder / std::string(name);
    // No look beforehand is needed: mkdir itself fails when the name is taken, whether by a file,
    // a folder or a link, so an existing folder is not reported as newly made.
    if (::mkdir(made.c_str(), 0777) != 0) return std::unexpected(gps_error_from_io(last_error()));
    return make_file_entry(storage, relative_folder, name, 0, true);
}

// The size in the entry comes from an earlier listing and serves only the progress here. The count
// returned is what was really read.
GpsResult<std::uint64_t> FolderStorage::read_file_into(const GpsFileEntry& file, ByteWriter& writer,
                                                       const ProgressCallback& progress) {
    auto path = entry_file_path(file);
    if (!path) return std::unexpected(path.error());
    auto reader = FileReader::open(*path);
    if (!reader) return std::unexpected(gps_error_from_io(reader.error()));
    return copy_with_progress(*reader, writer, file.size, progress);
}

GpsResult<FileBytes> FolderStorage::read_whole_file(const GpsFileEntry& file) {
    FileBytes bytes;
    // The size in the entry is only a claim, so the cap keeps a wrong one from asking for a huge
    // block at once. It limits the reservation, not the file that can be read.
    bytes.reserve(static_cast<std::size_t>(std::min(file.size, most_reserved_bytes)));
    MemoryWriter writer(bytes);
    auto copied = read_file_into(file, writer, {});
    if (!copied) return std::unexpected(copied.error());
    return bytes;
}

// The comparison is strict, so a file that would use the very last byte is refused: with 100 bytes
// free and 50 to be freed, 149 fit and 150 do not. An unknown free space counts as no room.
bool FolderStorage::has_room_for(std::string_view storage, std::uint64_t size,
                                 std::uint64_t freed) const {
    if (const auto* counted = std::get_if<CountedSpace>(&space_)) {
        return size < saturating_add(counted->free_bytes, freed);
    }
    const auto answer = ask_volume(storage);
    return answer && size < saturating_add(answer->free_bytes, freed);
}

// On success the target is complete and the part name is gone; on failure the target is as it was.
// The part file lies in the target's own folder because a rename works only within one file
// system. The source is read from where it stands and is used up even by a failed write, so a
// caller that tries again must rewind it.
GpsResult<void> FolderStorage::write_through_part(const fs::path& folder_path,
                                                  std::string_view folder_name,
                                                  std::string_view name, const fs::path& target,
                                                  bool replace_target, ByteReader& source,
                                                  std::uint64_t size,
                                                  const ProgressCallback& progress) {
    const std::string part_name = part_file_name(name);
    const fs::path part = folder_path / part_name;
    // Something under the part name is asked about as every clean-up asks (core/leftover_gate):
    // only what holds nothing whole goes; anything else stays, and this write then fails.
    struct stat there {};
    if (::lstat(part.c_str(), &there) == 0) {
        if (core::judge_leftover_file({part, std::string(name)}) != core::LeftoverAction::Remove) {
            log_device_info(fmt::format(
                "left {}/{} as it is: it is not a file that a write cut off left empty or cut",
                folder_name, part_name));
        } else if (::unlink(part.c_str()) == 0) {
            log_device_info(fmt::format("removed {}/{}, left by a write that was cut off",
                                        folder_name, part_name));
        } else if (errno != ENOENT) {
            log_device_error(
                fmt::format("could not remove {}/{}, left by a write that was cut off: {}",
                            folder_name, part_name, last_error().message()));
        }
    }

    // Turns true only once create_new has made the part file. If the open was refused because
    // something already stood there, the clean-up below must leave that alone.
    bool made = false;
    // Running the steps in a lambda brings every failure to one clean-up, and the writer is
    // destroyed on the way out, so the descriptor is closed before the part file is unlinked.
    auto written = [&]() -> GpsResult<void> {
        auto writer = FileWriter::create_new(part);
        if (!writer) return std::unexpected(gps_error_from_io(writer.error()));
        made = true;
        auto copied = copy_with_progress(source, *writer, size, progress);
        if (!copied) return std::unexpected(copied.error());
        // A source that ended early or grew is refused either way: 900 bytes where 1000 were
        // announced must not get the final name, and the space check was made for the announced
        // size.
        if (*copied != size) {
            return std::unexpected(GpsError::other(
                fmt::format("only {} of {} bytes of {} came to be written", *copied, size, name)));
        }
        // Must come before the rename. Otherwise a power cut could leave the new name on the disk
        // without its bytes, and the old file would already be gone.
        if (auto error = writer->sync()) return std::unexpected(gps_error_from_io(error));
        // Closed by hand, not by the destructor, so that a late write error still stops the
        // rename.
        if (auto error = writer->close()) return std::unexpected(gps_error_from_io(error));
        // A plain rename swaps the old file for the new one in a single step, so the name leads to
        // one whole file or the other. Without leave to replace, a file that appeared during the
        // copy makes the write fail.
        const std::error_code error =
            replace_target
                ? (::rename(part.c_str(), target.c_str()) == 0 ? std::error_code() : last_error())
                : rename_without_replacing(part, target);
        if (error) return std::unexpected(gps_error_from_io(error));
        return {};
    }();
    if (!written) {
        // Only this write's own part file; what stood there before it stays.
        if (made && ::unlink(part.c_str()) != 0 && errno != ENOENT) {
            log_device_error(fmt::format(
                "could not remove {}/{} after the failed write: {}; the GPS does not read it, "
                "and the next read of the GPS removes it",
                folder_name, part_name, last_error().message()));
        }
        return std::unexpected(written.error());
    }
    return {};
}

GpsResult<GpsFileEntry> FolderStorage::write_file(const GpsFileEntry& folder, std::string_view name,
                                                  ByteReader& source, std::uint64_t size,
                                                  const ProgressCallback& progress) {
    if (auto checked = check_file_name(name); !checked) return std::unexpected(checked.error());
    if (!has_room_for(folder.storage, size, 0)) {
        return std::unexpected(GpsError::not_enough_space());
    }

    auto relative = trusted_relative_path(folder);
    if (!relative) return std::unexpected(relative.error());
    auto storage = find_storage(folder.storage);
    if (!storage) return std::unexpected(storage.error());
    auto folder_path = resolve_inside(**storage, *relative);
    if (!folder_path) return std::unexpected(folder_path.error());

    const fs::path target = *folder_path / std::string(name);
    struct stat existing {};
    // An early look that spares copying a large file in vain. It does not settle the matter, since
    // something may appear during the copy; the rename asks again.
    if (::lstat(target.c_str(), &existing) == 0) {
        return std::unexpected(GpsError::other(
            fmt::format("{} is already in {}, and is not written over.", name, folder.name)));
    }
    if (auto written = write_through_part(*folder_path, folder.name, name, target, false, source,
                                          size, progress);
        !written) {
        return std::unexpected(written.error());
    }

    flush_folder_listing(*folder_path);
    if (auto* counted = std::get_if<CountedSpace>(&space_)) {
        // Held at 0 because the count is unsigned and would wrap to an enormous free space if the
        // size were larger.
        counted->free_bytes = size > counted->free_bytes ? 0 : counted->free_bytes - size;
    }
    return make_file_entry(folder.storage, *relative, name, size, false);
}

// Takes one of two ways. When the new name means the old file, the rename replaces it and
// old_removal stays empty. When the name differs, the new file is completed first, the old one is
// then unlinked, and old_removal tells how that went. A failed removal is therefore no failed
// write, and callers have to look at both.
GpsResult<FileWrittenOver> FolderStorage::write_file_over(const GpsFileEntry& old_file,
                                                          std::string_view name, ByteReader& source,
                                                          std::uint64_t size,
                                                          const ProgressCallback& progress) {
    if (auto checked = check_file_name(name); !checked) return std::unexpected(checked.error());
    if (old_file.is_folder) {
        return std::unexpected(GpsError::other(fmt::format("{} is a folder.", old_file.name)));
    }
    auto old_path = entry_file_path(old_file);
    if (!old_path) return std::unexpected(old_path.error());
    std::error_code size_error;
    // Read from the disk because the size in the entry may be out of date, and read now because
    // after the rename the old file can no longer be asked.
    std::uint64_t old_size = fs::file_size(*old_path, size_error);
    if (size_error) return std::unexpected(gps_error_from_io(size_error));
    // Counts the old file's bytes as room, although that file goes only after the new one is
    // complete. If the disk fills up before then, the write fails and the old file stays.
    if (!has_room_for(old_file.storage, size, old_size)) {
        return std::unexpected(GpsError::not_enough_space());
    }

    const fs::path folder_path = old_path->parent_path();
    const std::string relative = entry_relative_path(old_file);
    // For "Maps\Old\a.gpx" the folder becomes "Maps\Old" and the name shown in messages "Old".
    // With "Maps" alone rfind finds nothing, and npos plus 1 wraps to 0, so the whole text is
    // taken.
    const std::size_t cut = relative.rfind('\\');
    const std::string relative_folder =
        cut == std::string::npos ? std::string() : relative.substr(0, cut);
    const std::string folder_name = relative_folder.empty()
                                        ? old_file.storage
                                        : relative_folder.substr(relative_folder.rfind('\\') + 1);
    const fs::path target = folder_path / std::string(name);
    // On a file system that ignores case, a new name differing only in case is the old file.
    bool same_file = name == old_file.name;
    struct stat old_info {};
    struct stat existing {};
    if (!same_file && ::lstat(target.c_str(), &existing) == 0) {
        // Device and inode together tell whether both names lead to the same file, as Track.gpx
        // and track.gpx do where case is ignored. Only then may the rename replace what stands at
        // the target.
        same_file = ::lstat(old_path->c_str(), &old_info) == 0 &&
                    old_info.st_dev == existing.st_dev && old_info.st_ino == existing.st_ino;
        if (!same_file) {
            return std::unexpected(GpsError::other(
                fmt::format("{} is already in {}, and is not written over.", name, folder_name)));
        }
    }
    if (auto written = write_through_part(folder_path, folder_name, name, target, same_file, source,
                                          size, progress);
        !written) {
        return std::unexpected(written.error());
    }
    FileWrittenOver written{make_file_entry(old_file.storage, relative_folder, name, size, false),
                            std::nullopt};
    // The new file is complete under its name; only now may a differently named old one go. If
    // it cannot, the write still stands: both files are on the GPS.
    bool old_gone = true;
    if (!same_file) {
        old_gone = ::unlink(old_path->c_str()) == 0;
        written.old_removal =
            old_gone ? GpsResult<void>()
                     : GpsResult<void>(std::unexpected(gps_error_from_io(last_error())));
    }

    flush_folder_listing(folder_path);
    if (auto* counted = std::get_if<CountedSpace>(&space_)) {
        // With 100 bytes free, an old file of 40 and a new one of 60, 80 remain. If the old file
        // could not be removed its bytes are still in use, and 40 remain.
        const std::uint64_t freed = saturating_add(counted->free_bytes, old_gone ? old_size : 0);
        counted->free_bytes = size > freed ? 0 : freed - size;
    }
    return written;
}

GpsResult<void> FolderStorage::delete_file(const GpsFileEntry& file) {
    if (file.is_folder) {
        return std::unexpected(GpsError::other(fmt::format("{} is a folder.", file.name)));
    }
    auto path = entry_file_path(file);
    if (!path) return std::unexpected(path.error());
    std::error_code size_error;
    // Asked before the unlink, as there is nothing left to ask afterwards. A size that cannot be
    // read does not stop the deletion; the count then gains nothing.
    std::uint64_t size = fs::file_size(*path, size_error);
    if (size_error) size = 0;
    if (::unlink(path->c_str()) != 0) return std::unexpected(gps_error_from_io(last_error()));
    flush_folder_listing(path->parent_path());
    if (auto* counted = std::get_if<CountedSpace>(&space_)) {
        counted->free_bytes = saturating_add(counted->free_bytes, size);
    }
    return {};
}

// Turns unknown into 0, so a caller that must tell a full storage from a silent one needs
// free_space_if_known.
std::uint64_t FolderStorage::free_space(std::string_view storage) {
    return free_space_if_known(storage).value_or(0);
}

std::optional<std::uint64_t> FolderStorage::free_space_if_known(std::string_view storage) {
    if (const auto* counted = std::get_if<CountedSpace>(&space_)) return counted->free_bytes;
    const auto answer = ask_volume(storage);
    if (!answer) return std::nullopt;
    return answer->free_bytes;
}

MtpIdentity FolderStorage::identity_properties() const {
    return properties_;
}

bool FolderStorage::is_usb_drive() const {
    return isUsbDrive_;
}

// Walks the path itself because resolve_inside refuses links that lead outside the storage, and
// those must be recognised here too. An unknown storage, a malformed path and a missing file all
// give false, so false does not prove that the entry exists.
bool FolderStorage::is_link(const GpsFileEntry& entry) const {
    auto storage = find_storage(entry.storage);
    if (!storage) return false;
    auto relative = trusted_relative_path(entry);
    if (!relative) return false;
    // The link itself, not where it leads: only the folders above it are followed.
    fs::path path = (*storage)->path;
    std::string_view rest = *relative;
    while (!rest.empty()) {
        const std::size_t cut = rest.find('\\');
        const std::string_view part = rest.substr(0, cut);
        if (part.empty() || part == "." || part == "..") return false;
        path /= part;
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error));
}

// An empty result means that nothing was touched and the caller has to replace the file some other
// way. A result holding an error means that the replacement was tried here and failed.
std::optional<GpsResult<FileWrittenOver>> FolderStorage::replace_file(
    const GpsFileEntry& folder, const GpsFileEntry& old_file, std::string_view name,
    ByteReader& source, std::uint64_t size, const ProgressCallback& progress) {
    // The old file stays until the new one is complete, so both must fit; and only a file of
    // this folder is replaced here.
    const std::string relative_folder = entry_relative_path(folder);
    // For the folder "Maps" and the file "a.gpx" this is "Maps\a.gpx". An entry from deeper down,
    // such as "Maps\Old\a.gpx", does not match and is turned away.
    const std::string expected_old = relative_folder.empty()
                                         ? old_file.name
                                         : fmt::format("{}\\{}", relative_folder, old_file.name);
    if (!has_room_for(folder.storage, size, 0) || old_file.storage != folder.storage ||
        entry_relative_path(old_file) != expected_old) {
        return std::nullopt;
    }
    return write_file_over(old_file, name, source, size, progress);
}

// Only the first storage decides whether the GPS is there; a missing second one shows up later,
// when it is used. Each opening starts the free space count afresh from start_bytes, so what an
// earlier object counted is not carried over.
GpsResult<std::unique_ptr<FolderStorage>> open_folder_gps(const FolderConnector& connector) {
    if (connector.storages.empty()) return std::unexpected(GpsError::not_connected());
    std::error_code error;
    if (!fs::is_directory(connector.storages.front().path, error)) {
        return std::unexpected(GpsError::not_connected());
    }
    return std::make_unique<FolderStorage>(
        CountedSpace{connector.start_bytes, connector.start_bytes}, connector.storages,
        connector.name, MtpIdentity{}, connector.as_drive);
}

// Changes nothing on the disk. It only refuses a GPS that is not a drive, or returns the text that
// names what was ejected.
GpsResult<std::string> eject_folder_gps(const FolderConnector& connector) {
    if (!connector.as_drive) {
        return std::unexpected(GpsError::other(
            "This GPS is not connected as a USB drive. Unplug it once Tarnwick has finished."));
    }
    const fs::path folder =
        connector.storages.empty() ? fs::path() : connector.storages.front().path;
    return fmt::format("the folder {}", folder.string());
}

GpsResult<std::unique_ptr<GpsDevice>> FolderConnector::open_gps() const {
    auto opened = open_folder_gps(*this);
    if (!opened) return std::unexpected(opened.error());
    return std::unique_ptr<GpsDevice>(std::move(*opened));
}

bool FolderConnector::is_gps_present() const {
    // Builds a whole storage object just to drop it. That costs little, because opening looks at
    // one folder and copies the connector's settings.
    return open_folder_gps(*this).has_value();
}

GpsResult<std::string> FolderConnector::eject_attached_gps() const {
    return eject_folder_gps(*this);
}

// Without TARNWICK_FOLDER there is no connector, whatever else is set. TARNWICK_AS_DRIVE counts by
// being present, so even a value of 0 turns it on. The internal storage goes in first because
// open_folder_gps checks the first one.
std::optional<FolderConnector> folder_connector_from_environment() {
    const char* folder = std::getenv("TARNWICK_FOLDER");
    if (!folder) return std::nullopt;
    std::vector<StorageFolder> storages{{"Internal Storage", fs::path(folder)}};
    if (const char* card = std::getenv("TARNWICK_CARD")) {
        storages.push_back({"SD Card", fs::path(card)});
    }
    FolderConnector connector(std::move(storages), std::getenv("TARNWICK_AS_DRIVE") != nullptr);
    if (const char* name = std::getenv("TARNWICK_FOLDER_NAME")) connector.name = name;
    return connector;
}

}  // namespace tarnwick::device
