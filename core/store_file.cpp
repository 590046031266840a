#include "core/store_file.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <map>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/huge_pages.hpp"
#include "core/leftover_gate.hpp"
#include "core/log.hpp"
#include "core/same_file.hpp"
#include "core/store_json.hpp"
#include "core/text.hpp"
#include "platform/file_io.hpp"

namespace tarnwick::core {

namespace fs = std::filesystem;

namespace {

using platform::last_error;
using platform::open_retrying;
using platform::write_all;

thread_local std::optional<detail::AtomicWriteStep> failing_step;
thread_local std::function<void(detail::AtomicWriteStep)> step_watcher;

bool step_fails(detail::AtomicWriteStep step) {
    if (step_watcher) step_watcher(step);
    if (failing_step == step) {
        errno = EIO;
        return true;
    }
    return false;
}

// Syncs a folder's entries, or the whole file system it lies on; answers the error when it
// could not.
std::error_code sync_folder(const fs::path& folder, bool whole_file_system,
                            detail::AtomicWriteStep step) {
    if (step_fails(step)) return last_error();
    const int descriptor = open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (descriptor < 0) return last_error();
    const bool synced = (whole_file_system ? ::syncfs(descriptor) : ::fsync(descriptor)) == 0;
    const std::error_code error = synced ? std::error_code{} : last_error();
    ::close(descriptor);
    return error;
}

// Syncs one file or folder by its path, never through a link.
std::error_code sync_path(const fs::path& path, bool folder) {
    const int descriptor = open_retrying(
        path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | (folder ? O_DIRECTORY : 0));
    if (descriptor < 0) return last_error();
    const std::error_code error = ::fsync(descriptor) == 0 ? std::error_code{} : last_error();
    ::close(descriptor);
    return error;
}

// After the rename each file is whole under its name; a failed sync of the folder only leaves
// the rename less sure to survive a crash, so the write counts as done and the failure is logged.
void sync_folder_after_rename(const fs::path& folder) {
    if (const std::error_code error =
            sync_folder(folder, false, detail::AtomicWriteStep::SyncFolder)) {
        send_to_core_log_sink(fmt::format(
            "files: could not sync the folder {} after a write: {}; the files are written, but a "
            "crash soon after may undo the change",
            folder.string(), error.message()));
    }
}

// False with errno set when the part file did not take the target's name.
bool rename_part(const fs::path& part, const fs::path& target, ExistingFile existing) {
    if (existing == ExistingFile::Replace) return std::rename(part.c_str(), target.c_str()) == 0;
    return rename_without_replacing(part, target);
}

fs::path folder_of(const fs::path& target) {
    return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

}  // namespace

bool rename_without_replacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system that cannot refuse in the rename itself: look first.
    struct stat status {};
    if (::lstat(to.c_str(), &status) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

FileError make_file_error(std::error_code code, std::string_view what) {
    return FileError{code, fmt::format("{}: {}", what, code.message())};
}

namespace {

class StoreFileErrors : public std::error_category {
  public:
    const char* name() const noexcept override { return "store file"; }
    std::string message(int) const override {
        return "it is not a plain file (a pipe, a socket or a device)";
    }
};

StoreFileStamp store_stamp_of(const struct stat& status) {
    return StoreFileStamp{
        true, static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
        static_cast<std::int64_t>(status.st_size),
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

// The file at the path opened for reading, never held by what is under the name: opened without
// blocking (a pipe would wait for a writer), and refused unless it is a plain file. -1 with the
// error set.
int open_plain_file(const fs::path& path, struct stat& status, std::error_code& error) {
    const int descriptor = open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        error = last_error();
        return -1;
    }
    if (::fstat(descriptor, &status) != 0) {
        error = last_error();
    } else if (S_ISDIR(status.st_mode)) {
        error = std::make_error_code(std::errc::is_a_directory);
    } else if (!S_ISREG(status.st_mode)) {
        error = not_a_plain_file_error();
    } else {
        return descriptor;
    }
    ::close(descriptor);
    return -1;
}

}  // namespace

std::error_code not_a_plain_file_error() {
    static const StoreFileErrors category;
    return {1, category};
}

std::expected<std::string, FileError> read_file_bytes(const fs::path& path, StoreFileStamp* stamp) {
    struct stat status {};
    std::error_code error;
    const int descriptor = open_plain_file(path, status, error);
    if (descriptor < 0) {
        if (stamp && error == std::errc::no_such_file_or_directory) *stamp = StoreFileStamp{};
        return std::unexpected(make_file_error(error, path.string()));
    }
    if (stamp) *stamp = store_stamp_of(status);
    // Read straight into a string of the file's size (and one byte more, to meet the end in one
    // pass), neither zeroed first nor faulted in small pages: a history index of many megabytes
    // is read at start-up. The size is only a first guess; reading goes on to the end.
    std::string bytes;
    if (status.st_size > 0) {
        std::expected<std::size_t, std::error_code> got;
        bytes.resize_and_overwrite(static_cast<std::size_t>(status.st_size) + 1,
                                   [&](char* data, std::size_t room) {
                                       detail::advise_huge_pages(data, room);
                                       got = platform::read_all(descriptor, {data, room});
                                       return got ? *got : 0;
                                   });
        if (!got) {
            ::close(descriptor);
            return std::unexpected(make_file_error(got.error(), path.string()));
        }
        if (bytes.size() <= static_cast<std::size_t>(status.st_size)) {
            ::close(descriptor);
            return bytes;
        }
    }
    auto rest = platform::read_to_end(descriptor);
    ::close(descriptor);
    if (!rest) return std::unexpected(make_file_error(rest.error(), path.string()));
    if (bytes.empty()) return std::move(*rest);
    bytes += *rest;
    return bytes;
}

std::expected<void, FileError> check_store_file_may_be_replaced(const fs::path& path) {
    const auto refusal = [&](std::error_code error) {
        return std::unexpected(
            FileError{error, fmt::format("{} could not be read, so it is not written over: {}",
                                         path.string(), error.message())});
    };
    struct stat status {};
    std::error_code error;
    const int descriptor = open_plain_file(path, status, error);
    if (descriptor < 0) {
        if (error == std::errc::no_such_file_or_directory) return {};
        return refusal(error);
    }
    // Read through: a file that opens may still fail further on.
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        const auto got = platform::read_all(descriptor, buffer);
        if (got && *got == buffer.size()) continue;
        ::close(descriptor);
        if (!got) return refusal(got.error());
        return {};
    }
}

std::expected<bool, FileError> path_exists(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        return std::unexpected(make_file_error(error, path.string()));
    }
    return status.type() != fs::file_type::not_found && status.type() != fs::file_type::none;
}

bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255) {
        return false;
    }
    return std::ranges::none_of(name, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || byte < 32 || byte == 127;
    });
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

namespace {

// FNV-1a: the same name gives the same digest in every run, so a later start still knows the file.
std::uint64_t name_digest(std::string_view name) {
    std::uint64_t digest = 0xcbf29ce484222325u;
    for (const char c : name) {
        digest ^= static_cast<unsigned char>(c);
        digest *= 0x100000001b3u;
    }
    return digest;
}

std::string temporary_file_name(std::string_view name, pid_t writer) {
    const std::string ending = fmt::format(".{}.tmp", writer);
    if (name.size() + ending.size() <= most_file_name_bytes)
        return fmt::format("{}{}", name, ending);
    // A cut start alone is shared by every name that begins alike.
    return fit_file_name("", name, fmt::format(".{:016x}{}", name_digest(name), ending), 0);
}

// After a failed write; a temporary file already gone is no failure.
void remove_temporary_file(const fs::path& part) {
    if (::unlink(part.c_str()) == 0 || errno == ENOENT) return;
    send_info_to_core_log_sink(
        fmt::format("could not remove the temporary file {} after a failed write: {}",
                    part.string(), last_error().message()));
}

// Held until the descriptor closes; a file system without locks only loses the sign.
void hold_while_written(int descriptor) {
    (void)::flock(descriptor, LOCK_EX | LOCK_NB);
}

// The temporary file, made where nothing is and locked from the moment it has its name, so that
// a clean-up beside it never sees it unlocked: an unnamed file of the folder is locked, then
// given the name. Where the file system makes no unnamed files it is locked as soon as it is
// made. Whatever is there under the name already is never written through or over. -1 with
// errno set on a failure.
int create_locked_part(const fs::path& part) {
    if (step_fails(detail::AtomicWriteStep::Open)) return -1;
    const int unnamed = open_retrying(folder_of(part).c_str(), O_TMPFILE | O_WRONLY, 0666);
    if (unnamed >= 0) {
        hold_while_written(unnamed);
        const std::string self = fmt::format("/proc/self/fd/{}", unnamed);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, part.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return unnamed;
        const int error = errno;
        ::close(unnamed);
        if (error == EEXIST) {
            errno = EEXIST;
            return -1;
        }
    }
    const int descriptor = open_retrying(part.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (descriptor >= 0) hold_while_written(descriptor);
    return descriptor;
}

}  // namespace

fs::path part_sibling(const fs::path& target) {
    static_assert(std::string_view(".9999999.tmp").size() <= part_sibling_extra_bytes);
    return target.parent_path() / temporary_file_name(target.filename().string(), ::getpid());
}

AtomicFileWriter::AtomicFileWriter(fs::path target, fs::path part, int descriptor,
                                   ExistingFile existing)
    : target_(std::move(target)),
      part_(std::move(part)),
      descriptor_(descriptor),
      existing_(existing) {}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : target_(std::move(other.target_)),
      part_(std::move(other.part_)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      existing_(other.existing_),
      written_(other.written_),
      flushed_(other.flushed_),
      failed_(other.failed_),
      error_(std::move(other.error_)),
      stamp_(other.stamp_) {}

AtomicFileWriter::~AtomicFileWriter() {
    abandon();
}

void AtomicFileWriter::abandon() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
        remove_temporary_file(part_);
    }
}

std::expected<AtomicFileWriter, FileError> AtomicFileWriter::open(fs::path target, fs::path part,
                                                                  ExistingFile existing) {
    assert(target.parent_path() == part.parent_path());
    const int descriptor = create_locked_part(part);
    if (descriptor < 0) {
        return std::unexpected(make_file_error(last_error(), part.string()));
    }
    return AtomicFileWriter(std::move(target), std::move(part), descriptor, existing);
}

bool AtomicFileWriter::write(std::string_view bytes) {
    if (failed_ || descriptor_ < 0) {
        return false;
    }
    if (step_fails(detail::AtomicWriteStep::Write) || !write_all(descriptor_, bytes)) {
        failed_ = true;
        error_ = make_file_error(last_error(), part_.string());
        return false;
    }
    written_ += bytes.size();
    // A large file goes to the disk while the rest is still being made, so the final sync has
    // little left to wait for. Only a hint: the sync in commit is what makes the file durable.
    constexpr std::uint64_t ahead = 8 << 20;
    if (written_ - flushed_ >= ahead) {
        ::sync_file_range(descriptor_, static_cast<off_t>(flushed_),
                          static_cast<off_t>(written_ - flushed_), SYNC_FILE_RANGE_WRITE);
        flushed_ = written_;
    }
    return true;
}

std::expected<void, FileError> AtomicFileWriter::commit() {
    assert(descriptor_ >= 0);
    if (failed_) {
        abandon();
        return std::unexpected(error_);
    }
    // Without the sync a crash soon after the rename can leave the new name on an empty file.
    if (step_fails(detail::AtomicWriteStep::Sync) || ::fsync(descriptor_) != 0) {
        const auto error = make_file_error(last_error(), part_.string());
        abandon();
        return std::unexpected(error);
    }
    // Written whole: what the file is under the target's name once renamed.
    if (struct stat status{}; ::fstat(descriptor_, &status) == 0) stamp_ = store_stamp_of(status);
    // Still held through the rename: until it has the target's name it is a write at work.
    if (step_fails(detail::AtomicWriteStep::Rename) || !rename_part(part_, target_, existing_)) {
        const auto error = make_file_error(last_error(), target_.string());
        abandon();
        return std::unexpected(error);
    }
    // Synced already: a failure to close loses nothing.
    ::close(std::exchange(descriptor_, -1));
    sync_folder_after_rename(folder_of(target_));
    return {};
}

std::expected<void, FileError> write_file_atomically(const fs::path& target, std::string_view bytes,
                                                     const fs::path& part, ExistingFile existing) {
    auto writer = AtomicFileWriter::open(target, part, existing);
    if (!writer) {
        return std::unexpected(writer.error());
    }
    writer->write(bytes);
    return writer->commit();
}

std::expected<void, FileError> write_file_atomically(const fs::path& target, std::string_view bytes,
                                                     StoreFileStamp* written) {
    const fs::path file = file_behind_links(target);
    auto writer = AtomicFileWriter::open(file, part_sibling(file));
    if (!writer) return std::unexpected(writer.error());
    writer->write(bytes);
    auto committed = writer->commit();
    if (committed && written) *written = writer->written_stamp();
    return committed;
}

fs::path file_behind_links(const fs::path& path) {
    // A bound as the system's own on links in a row; a loop ends there.
    constexpr int most_links = 40;
    fs::path file = path;
    for (int followed = 0; followed < most_links; ++followed) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(file, error)) || error) return file;
        fs::path to = fs::read_symlink(file, error);
        if (error) return file;
        file = to.is_absolute() ? to : folder_of(file) / to;
    }
    return file;
}

std::optional<StoreFileStamp> stamp_store_file(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) return store_stamp_of(status);
    if (errno == ENOENT || errno == ENOTDIR) return StoreFileStamp{};
    return std::nullopt;
}

bool written_behind(const fs::path& path, const StoreFileSeen& seen) {
    if (!seen.stamp) return false;
    const std::optional<StoreFileStamp> now = stamp_store_file(path);
    // What cannot be looked at now is refused by the write's own checks.
    if (!now || !now->there) return false;
    return *now != *seen.stamp;
}

namespace {

std::string changed_by_another_program(const fs::path& path) {
    return fmt::format("{} was changed by another program while Tarnwick was open", path.string());
}

}  // namespace

std::string read_again_news(const fs::path& path, std::string_view so) {
    return fmt::format("{}; what it holds now is read again, and {}.",
                       changed_by_another_program(path), so);
}

std::expected<void, FileError> keep_what_another_program_wrote(const fs::path& path,
                                                               StoreFileSeen& seen,
                                                               std::string_view held) {
    return keep_what_another_program_wrote_before(
        path, seen, fmt::format("the file now holds {}", held), "written over");
}

std::expected<void, FileError> keep_what_another_program_wrote_before(const fs::path& path,
                                                                      StoreFileSeen& seen,
                                                                      std::string_view so,
                                                                      std::string_view refused) {
    if (!written_behind(path, seen)) return {};
    StoreFileStamp now;
    auto bytes = read_file_bytes(path, &now);
    std::string why;
    if (!bytes) {
        if (bytes.error().not_found()) return {};
        why = bytes.error().code.message();
    } else {
        SetAside aside = set_store_file_aside(path, ".other", *bytes);
        if (aside.kept()) {
            const std::string news =
                fmt::format("{}; what it held then is kept as {}, and {}.",
                            changed_by_another_program(path), aside.copy.string(), so);
            seen.news.push_back(news);
            seen.stamp = now;
            return {};
        }
        why = aside.error;
    }
    return std::unexpected(
        FileError{std::make_error_code(std::errc::io_error),
                  fmt::format("{}, and no copy of what it holds could be kept ({}), so it is not "
                              "{}",
                              changed_by_another_program(path), why, refused)});
}

namespace {

// What a numbered copy's name holds, looked at without ever blocking: a pipe under the name would
// hold an open for reading until something writes to it.
enum class CopyName { Free, Plain, Other };

CopyName look_at_copy_name(const fs::path& copy, std::string& bytes) {
    const int descriptor =
        open_retrying(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return errno == ENOENT ? CopyName::Free : CopyName::Other;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return CopyName::Other;
    }
    auto held = platform::read_to_end(descriptor);
    ::close(descriptor);
    if (!held) return CopyName::Other;
    bytes = std::move(*held);
    return CopyName::Plain;
}

}  // namespace

SetAside set_store_file_aside(const fs::path& path, std::string_view ending,
                              std::string_view bytes) {
    // A bound on the names tried, should a folder be full of copies.
    constexpr int most_copies = 1000;
    const auto not_kept = [&](std::string error) {
        return SetAside{{}, std::move(error), path, std::string(ending), std::string(bytes)};
    };
    const auto name_of = [&](int number) {
        fs::path copy = path;
        copy += number == 1 ? std::string(ending) : fmt::format("{}.{}", ending, number);
        return copy;
    };
    std::string held;
    // The names taken by earlier copies (plain files); the others hold what is no copy.
    int copies = 0;
    for (int number = 1; number <= most_copies; ++number) {
        fs::path copy = name_of(number);
        switch (look_at_copy_name(copy, held)) {
            case CopyName::Plain:
                if (held == bytes) return {std::move(copy), {}};
                ++copies;
                continue;
            case CopyName::Other:
                continue;
            case CopyName::Free:
                break;
        }
        auto written = write_file_atomically(copy, bytes, part_sibling(copy), ExistingFile::Keep);
        if (written) return {std::move(copy), {}};
        if (written.error().code == std::errc::file_exists) continue;
        return not_kept(written.error().text);
    }
    if (copies == most_copies)
        return not_kept(fmt::format("{} copies are there already", most_copies));
    return not_kept(fmt::format(
        "the {} names a copy may take, {} to {}, are all taken, {} of them by earlier copies",
        most_copies, name_of(1).filename().string(), name_of(most_copies).filename().string(),
        copies));
}

std::expected<void, FileError> may_write_over(const std::optional<SetAside>& aside) {
    if (!aside || aside->kept()) return {};
    return std::unexpected(
        FileError{std::make_error_code(std::errc::io_error),
                  fmt::format("{} held what could not be read, and no copy of it could be kept "
                              "({}), so it is not written over",
                              aside->of.string(), aside->error)});
}

std::expected<void, FileError> keep_before_writing(std::optional<SetAside>& aside) {
    if (!aside || aside->kept()) return {};
    SetAside again = set_store_file_aside(aside->of, aside->ending, aside->text);
    if (again.kept()) {
        send_info_to_core_log_sink(
            fmt::format("files: what {} held when it was read is now kept as {}, so it may be "
                        "written over",
                        aside->of.string(), again.copy.string()));
        aside = std::move(again);
    } else {
        aside->error = std::move(again.error);
    }
    return may_write_over(aside);
}

std::expected<void, FileError> may_write_over(
    std::initializer_list<const std::optional<SetAside>*> asides) {
    for (const std::optional<SetAside>* aside : asides) {
        if (auto may = may_write_over(*aside); !may) return may;
    }
    return {};
}

std::expected<void, FileError> keep_before_writing(
    std::initializer_list<std::optional<SetAside>*> asides) {
    for (std::optional<SetAside>* aside : asides) {
        if (auto kept = keep_before_writing(*aside); !kept) return kept;
    }
    return {};
}

std::expected<void, FileError> keep_read_text_before_writing(const fs::path& path,
                                                             std::string_view bytes,
                                                             KeptBytes* kept) {
    if (!kept) return may_write_over(set_store_file_aside(path, ".unreadable", bytes));
    keep_text_that_is_not_json(path, bytes, *kept);
    return may_write_over(kept->copy);
}

namespace {

// A batch written with one sync: each temporary file stays open, and so locked, until it has
// taken its name. The descriptors of one round are bounded, so that a large batch does not run
// out of them; each round syncs once.
constexpr std::size_t files_held_at_once = 256;

void write_round(std::span<const FileToWrite> files,
                 std::span<std::expected<void, FileError>> outcomes) {
    std::vector<int> descriptors(files.size(), -1);
    const auto fail = [&](std::size_t i, std::error_code code, const fs::path& what) {
        outcomes[i] = std::unexpected(make_file_error(code, what.string()));
        if (descriptors[i] < 0) return;
        ::close(std::exchange(descriptors[i], -1));
        remove_temporary_file(part_sibling(files[i].target));
    };
    std::vector<fs::path> folders;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path part = part_sibling(files[i].target);
        descriptors[i] = create_locked_part(part);
        if (descriptors[i] < 0) {
            outcomes[i] = std::unexpected(make_file_error(last_error(), part.string()));
            continue;
        }
        if (step_fails(detail::AtomicWriteStep::Write) ||
            !write_all(descriptors[i], files[i].bytes)) {
            fail(i, last_error(), part);
            continue;
        }
        if (std::ranges::find(folders, folder_of(files[i].target)) == folders.end()) {
            folders.push_back(folder_of(files[i].target));
        }
    }
    // Without this sync a crash soon after the renames could leave new names on empty files.
    for (const fs::path& folder : folders) {
        const std::error_code error = sync_folder(folder, true, detail::AtomicWriteStep::Sync);
        if (!error) continue;
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (outcomes[i] && folder_of(files[i].target) == folder) fail(i, error, folder);
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!outcomes[i]) continue;
        const fs::path part = part_sibling(files[i].target);
        if (step_fails(detail::AtomicWriteStep::Rename) ||
            std::rename(part.c_str(), files[i].target.c_str()) != 0) {
            fail(i, last_error(), files[i].target);
            continue;
        }
        ::close(std::exchange(descriptors[i], -1));
    }
    for (const fs::path& folder : folders) {
        sync_folder_after_rename(folder);
    }
}

}  // namespace

std::vector<std::expected<void, FileError>> write_files_atomically(
    std::span<const FileToWrite> files) {
    std::vector<std::expected<void, FileError>> outcomes(files.size());
    for (std::size_t first = 0; first < files.size(); first += files_held_at_once) {
        const std::size_t count = std::min(files_held_at_once, files.size() - first);
        write_round(files.subspan(first, count), std::span(outcomes).subspan(first, count));
    }
    return outcomes;
}

bool nobody_writes(const fs::path& path) {
    const int descriptor = open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0) return false;
    const bool held = ::flock(descriptor, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(descriptor);
    return !held;
}

namespace {

// A sibling a write leaves behind when it is cut off: the name it was written for, and the
// process that wrote it when the name tells.
struct LeftoverName {
    std::string target;
    std::optional<pid_t> writer;
};

std::optional<pid_t> process_number(std::string_view digits) {
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    pid_t number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return number;
}

// "{rest}.{pid}.tmp"
std::optional<std::pair<std::string_view, pid_t>> split_temporary_name(std::string_view name) {
    constexpr std::string_view tmp = ".tmp";
    if (!name.ends_with(tmp)) return std::nullopt;
    const std::string_view rest = name.substr(0, name.size() - tmp.size());
    const std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const auto writer = process_number(rest.substr(dot + 1));
    if (!writer) return std::nullopt;
    return std::pair{rest.substr(0, dot), *writer};
}

// The names older versions wrote through: "{name}.part", and "{stem}.tmp-{pid}" for
// "{stem}.json".
std::optional<LeftoverName> older_leftover_name(std::string_view name) {
    constexpr std::string_view part = ".part";
    constexpr std::string_view tmp_dash = ".tmp-";
    if (name.size() > part.size() && name.ends_with(part)) {
        return LeftoverName{std::string(name.substr(0, name.size() - part.size())), std::nullopt};
    }
    const std::size_t dash = name.rfind(tmp_dash);
    if (dash == std::string_view::npos || dash == 0) return std::nullopt;
    const auto writer = process_number(name.substr(dash + tmp_dash.size()));
    if (!writer) return std::nullopt;
    return LeftoverName{fmt::format("{}.json", name.substr(0, dash)), writer};
}

// Which own file of the folder a temporary name was made for: exactly as part_sibling makes it,
// so that another program's file of a like shape is never taken for ours.
class LeftoverNames {
  public:
    LeftoverNames(const OwnFolderFiles& own, std::span<const std::string> names)
        : own_(own), names_(names) {}

    std::optional<LeftoverName> match(std::string_view name) {
        if (const auto split = split_temporary_name(name)) {
            const auto [rest, writer] = *split;
            if (own_.is_own_name(rest) && temporary_file_name(rest, writer) == name) {
                return LeftoverName{std::string(rest), writer};
            }
            if (const auto target = long_target(name, rest, writer)) {
                return LeftoverName{*target, writer};
            }
        }
        if (!own_.only_ours) return std::nullopt;
        auto older = older_leftover_name(name);
        if (!older || !own_.is_own_name(older->target)) return std::nullopt;
        return older;
    }

  private:
    // "{start}.{digest}" of a name too long for the plain ending: found among the folder's own
    // names by its digest. One whose file is gone cannot be told from another program's.
    std::optional<std::string> long_target(std::string_view name, std::string_view rest,
                                           pid_t writer) {
        const std::size_t dot = rest.rfind('.');
        if (dot == std::string_view::npos || rest.size() - dot - 1 != 16) return std::nullopt;
        if (!looked_) {
            looked_ = true;
            for (const std::string& candidate : names_) {
                if (own_.is_own_name(candidate))
                    by_digest_.emplace(fmt::format("{:016x}", name_digest(candidate)), candidate);
            }
        }
        const auto [first, last] = by_digest_.equal_range(std::string(rest.substr(dot + 1)));
        for (auto it = first; it != last; ++it) {
            if (temporary_file_name(it->second, writer) == name) return it->second;
        }
        return std::nullopt;
    }

    const OwnFolderFiles& own_;
    std::span<const std::string> names_;
    std::multimap<std::string, std::string> by_digest_;
    bool looked_ = false;
};

}  // namespace

namespace {

// One file a clean-up looks at, held open and locked while it is judged and dealt with.
class HeldLeftover {
  public:
    explicit HeldLeftover(const fs::path& path)
        : descriptor_(open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK)) {}
    HeldLeftover(const HeldLeftover&) = delete;
    HeldLeftover& operator=(const HeldLeftover&) = delete;
    ~HeldLeftover() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }

    // Fills in what the file itself tells: a plain file of this user that nobody writes, and its
    // content read as the target's.
    void look(LeftoverFacts& facts, std::string_view target, const StoreTextReader& read_store) {
        if (descriptor_ < 0 || ::fstat(descriptor_, &status_) != 0) return;
        facts.plain_file = S_ISREG(status_.st_mode);
        facts.this_users = status_.st_uid == ::geteuid();
        if (!facts.plain_file || !facts.this_users) return;
        // Held from here on: a writer that takes it up again waits, and one at work keeps it.
        if (::flock(descriptor_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            facts.in_use = true;
            return;
        }
        if (facts.kind == LeftoverKind::Aside) return;  // the user's, whatever it holds
        if (auto bytes = platform::read_to_end(descriptor_))
            facts.content = leftover_content_of(target, *bytes, read_store);
        else
            facts.in_use = true;  // not read: not judged
    }

    // Whether the path still names the file looked at.
    bool still_at(const fs::path& path) const {
        struct stat now {};
        return descriptor_ >= 0 && ::lstat(path.c_str(), &now) == 0 &&
               now.st_dev == status_.st_dev && now.st_ino == status_.st_ino;
    }

    const struct stat& status() const { return status_; }

  private:
    int descriptor_;
    struct stat status_ {};
};

bool process_runs(pid_t number) {
    return number > 0 && (::kill(number, 0) == 0 || errno == EPERM);
}

bool modified_after(const struct stat& a, const struct stat& b) {
    if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec > b.st_mtim.tv_sec;
    return a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

// The path of the name the file was written for, or had before it was moved aside.
fs::path target_of(const LeftoverFile& file) {
    const fs::path folder = file.path.parent_path();
    return (file.moved_aside ? folder.parent_path() : folder) / file.target;
}

bool is_being_written(const LeftoverFile& file, std::span<const std::string> being_written) {
    const std::string target = ascii_lower(file.target);
    return !file.moved_aside && std::ranges::any_of(being_written, [&](const std::string& name) {
        return ascii_lower(name) == target;
    });
}

LeftoverFacts look_at_leftover(const LeftoverFile& file, HeldLeftover& held,
                               std::span<const std::string> being_written = {},
                               const StoreTextReader& read_store = {}) {
    LeftoverFacts facts{
        .kind = file.moved_aside ? LeftoverKind::Aside : leftover_kind_of(file.target),
        .our_shape = true};
    // A number of this process is one an earlier run had: a write of ours holds its file locked.
    if (file.writer && *file.writer != ::getpid() &&
        process_runs(static_cast<pid_t>(*file.writer))) {
        facts.in_use = true;
    } else {
        held.look(facts, file.target, read_store);
    }
    struct stat taken {};
    const fs::path target = target_of(file);
    facts.name_taken = ::lstat(target.c_str(), &taken) == 0;
    facts.newer_than_taken = facts.name_taken && modified_after(held.status(), taken);
    if (is_being_written(file, being_written)) {
        facts.name_taken = true;
        facts.newer_than_taken = false;
    }
    return facts;
}

class Settling {
  public:
    Settling(const SendToRecycleBin& recycle, std::string_view who,
             std::span<const std::string> being_written, const StoreTextReader& read_store)
        : recycle_(recycle), who_(who), being_written_(being_written), read_store_(read_store) {}

    void settle(const LeftoverFile& file) {
        const fs::path target = target_of(file);
        HeldLeftover held(file.path);
        const LeftoverFacts facts = look_at_leftover(file, held, being_written_, read_store_);
        const LeftoverAction action = judge_leftover(facts);
        if (action == LeftoverAction::Keep) {
            if (facts.plain_file && facts.this_users && !facts.in_use &&
                facts.content == LeftoverContent::Other) {
                send_info_to_core_log_sink(fmt::format(
                    "{}: left {} as it is: it is named like a file Tarnwick writes, but does not "
                    "hold one",
                    who_, file.path.string()));
            }
            return;
        }
        if (!held.still_at(file.path)) return;
        switch (action) {
            case LeftoverAction::Remove:
                return remove(file.path);
            case LeftoverAction::TakeItsName:
                return take_its_name(file, target, facts.name_taken);
            case LeftoverAction::Bin:
                return bin(file);
            case LeftoverAction::Keep:
                return;
        }
    }

    PartFilesCleared cleared;

  private:
    void remove(const fs::path& path) {
        if (::unlink(path.c_str()) != 0) {
            log_damping_repeats(fmt::format("{}: could not remove {}: {}", who_, path.string(),
                                            last_error().message()));
            return;
        }
        ++cleared.removed;
    }

    void take_its_name(const LeftoverFile& file, const fs::path& target, bool replacing) {
        if (rename_part(file.path, target,
                        replacing ? ExistingFile::Replace : ExistingFile::Keep)) {
            ++cleared.kept;
            sync_folder_after_rename(folder_of(target));
            tell(file.moved_aside
                     ? fmt::format("{} was moved aside by a look that was cut off; it has its name "
                                   "back.",
                                   target.string())
                 : replacing
                     ? fmt::format("{} was written whole after {} before a write was cut off; it "
                                   "takes its place.",
                                   file.path.string(), file.target)
                     : fmt::format("{} was written whole before a write was cut off; it is kept "
                                   "as {}.",
                                   file.path.string(), file.target),
                 false);
            return;
        }
        if (errno == EEXIST) return bin(file);
        log_damping_repeats(fmt::format("{}: could not rename {} to {}: {}", who_,
                                        file.path.string(), file.target, last_error().message()));
    }

    // Whole, and the name holds a file of its own: neither is the other's copy.
    void bin(const LeftoverFile& file) {
        const std::string_view how = file.moved_aside ? "moved aside by a look that was cut off"
                                                      : "written whole before a write was cut off";
        // A name about to be written is told as such: what has it now may be written over.
        const std::string_view there =
            is_being_written(file, being_written_) ? "is being saved" : "is there";
        const std::string what =
            fmt::format("{} was {}, but {} {}", file.path.string(), how, file.target, there);
        if (!recycle_) return tell(fmt::format("{}; it stays where it is.", what), true);
        if (auto binned = recycle_(file.path); !binned) {
            return tell(fmt::format("{}; the Recycle Bin did not take it ({}), so it stays where "
                                    "it is.",
                                    what, binned.error()),
                        true);
        }
        ++cleared.binned;
        tell(fmt::format("{}; it is in the Recycle Bin.", what), false);
    }

    // Logged, and kept for the window.
    void tell(std::string text, bool stays) {
        send_info_to_core_log_sink(fmt::format("{}: {}", who_, text));
        cleared.told.push_back({std::move(text), stays});
    }

    const SendToRecycleBin& recycle_;
    std::string_view who_;
    std::span<const std::string> being_written_;
    const StoreTextReader& read_store_;
};

}  // namespace

LeftoverAction judge_leftover_file(const LeftoverFile& file) {
    HeldLeftover held(file.path);
    return judge_leftover(look_at_leftover(file, held));
}

PartFilesCleared& PartFilesCleared::operator+=(PartFilesCleared other) {
    removed += other.removed;
    kept += other.kept;
    binned += other.binned;
    std::ranges::move(other.told, std::back_inserter(told));
    return *this;
}

PartFilesCleared settle_leftover_files(std::span<const LeftoverFile> found,
                                       const SendToRecycleBin& recycle, std::string_view who,
                                       std::span<const std::string> being_written,
                                       const StoreTextReader& read_store) {
    // The newest of several for one name takes it first; the others are then older than it.
    std::vector<std::pair<struct timespec, const LeftoverFile*>> order;
    for (const LeftoverFile& file : found) {
        struct stat status {};
        const bool looked = ::lstat(file.path.c_str(), &status) == 0;
        order.emplace_back(looked ? status.st_mtim : timespec{}, &file);
    }
    std::ranges::stable_sort(order, [](const auto& a, const auto& b) {
        if (a.first.tv_sec != b.first.tv_sec) return a.first.tv_sec > b.first.tv_sec;
        return a.first.tv_nsec > b.first.tv_nsec;
    });
    Settling settling(recycle, who, being_written, read_store);
    for (const auto& entry : order)
        settling.settle(*entry.second);
    return settling.cleared;
}

namespace {

std::vector<std::string> names_in_folder(const fs::path& folder, std::string_view who) {
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    std::vector<std::string> names;
    for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
        names.push_back(listing->path().filename().string());
    }
    if (error && error != std::errc::no_such_file_or_directory) {
        send_to_core_log_sink(
            fmt::format("{}: could not look in {} for files left by writes cut "
                        "off: {}",
                        who, folder.string(), error.message()));
    }
    return names;
}

// A folder a look moved a copy into is looked in when it is a real folder of this user that no
// other process of ours still looks through.
bool aside_folder_to_look_in(const fs::path& aside_folder, long writer) {
    struct stat status {};
    return ::lstat(aside_folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() &&
           (writer == ::getpid() || !process_runs(static_cast<pid_t>(writer)));
}

// The one file in such a folder; none where it holds more, or nothing.
std::optional<LeftoverFile> moved_aside_in(const fs::path& aside_folder, long writer) {
    std::error_code error;
    std::vector<std::string> inside;
    for (fs::directory_iterator listing(aside_folder, error);
         !error && listing != fs::directory_iterator() && inside.size() < 2;
         listing.increment(error)) {
        inside.push_back(listing->path().filename().string());
    }
    if (error || inside.size() != 1) return std::nullopt;
    return LeftoverFile{aside_folder / inside.front(), inside.front(), writer, true};
}

PartFilesCleared look_leftovers_settled(const fs::path& folder, std::span<const std::string> names,
                                        const SendToRecycleBin& recycle, std::string_view who) {
    std::vector<LeftoverFile> found;
    std::vector<fs::path> aside_folders;
    for (const std::string& name : names) {
        const auto left = look_left_name(name);
        if (!left) continue;
        const fs::path path = folder / name;
        if (left->what == LookLeft::marker) {
            found.push_back({path, "", left->writer});
        } else if (aside_folder_to_look_in(path, left->writer)) {
            aside_folders.push_back(path);
            if (auto copy = moved_aside_in(path, left->writer)) found.push_back(std::move(*copy));
        }
    }
    PartFilesCleared cleared = settle_leftover_files(found, recycle, who);
    // Only an empty folder is removed by rmdir: one whose copy stays keeps it.
    for (const fs::path& aside_folder : aside_folders) {
        if (::rmdir(aside_folder.c_str()) == 0) {
            ++cleared.removed;
        } else if (errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT) {
            log_damping_repeats(fmt::format("{}: could not remove the empty folder {}: {}", who,
                                            aside_folder.string(), last_error().message()));
        }
    }
    return cleared;
}

}  // namespace

PartFilesCleared clear_look_leftovers(const fs::path& folder, const SendToRecycleBin& recycle,
                                      std::string_view who) {
    return look_leftovers_settled(folder, names_in_folder(folder, who), recycle, who);
}

PartFilesCleared clear_leftover_part_files(const fs::path& folder, const OwnFolderFiles& own) {
    const std::vector<std::string> names = names_in_folder(folder, "start-up");
    const PartFilesCleared looks = look_leftovers_settled(folder, names, own.recycle, "start-up");
    LeftoverNames leftovers(own, names);
    std::vector<LeftoverFile> found;
    for (const std::string& file_name : names) {
        auto name = leftovers.match(file_name);
        if (!name) continue;
        found.push_back({folder / file_name, std::move(name->target),
                         name->writer ? std::optional<long>(*name->writer) : std::nullopt});
    }
    PartFilesCleared cleared = looks;
    cleared += settle_leftover_files(found, own.recycle, "start-up", {}, own.read_store);
    if (cleared.removed > 0) {
        send_info_to_core_log_sink(
            fmt::format("start-up: removed {} files left in {} by writes cut off", cleared.removed,
                        folder.string()));
    }
    return cleared;
}

std::expected<void, FileError> sync_copy_to_disk(const fs::path& copy) {
    if (step_fails(detail::AtomicWriteStep::SyncCopy))
        return std::unexpected(make_file_error(last_error(), copy.string()));
    const auto synced = [](const fs::path& path, bool folder) -> std::expected<void, FileError> {
        if (const std::error_code error = sync_path(path, folder))
            return std::unexpected(make_file_error(error, path.string()));
        return {};
    };
    std::error_code error;
    const fs::file_type type = fs::symlink_status(copy, error).type();
    if (error) return std::unexpected(make_file_error(error, copy.string()));
    if (type == fs::file_type::directory) {
        fs::recursive_directory_iterator walk(copy, error);
        for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
            const fs::file_type each = walk->symlink_status(error).type();
            if (error) break;
            if (each != fs::file_type::directory && each != fs::file_type::regular) continue;
            if (auto done = synced(walk->path(), each == fs::file_type::directory); !done)
                return done;
        }
        if (error) return std::unexpected(make_file_error(error, copy.string()));
    }
    if (type == fs::file_type::directory || type == fs::file_type::regular) {
        if (auto done = synced(copy, type == fs::file_type::directory); !done) return done;
    }
    return synced(copy.parent_path().empty() ? fs::path(".") : copy.parent_path(), true);
}

void detail::fail_atomic_writes_at(std::optional<AtomicWriteStep> step) {
    failing_step = step;
}

void detail::watch_atomic_writes(std::function<void(AtomicWriteStep)> watcher) {
    step_watcher = std::move(watcher);
}

std::string detail::temporary_file_name_of(std::string_view name, long writer) {
    return temporary_file_name(name, static_cast<pid_t>(writer));
}

}  // namespace tarnwick::core
