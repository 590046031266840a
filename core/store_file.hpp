// Reading and writing the files the program keeps for the user. Every store writes through one
// atomic writer: the bytes go to a sibling, are flushed and synced, and only then take the file's
// name, so a failure at any step leaves the old file whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/leftover_gate.hpp"

namespace tarnwick::core {

// A failed file operation: the system's error and the sentence for logs and notices.
struct FileError {
    std::error_code code;
    std::string text;  // "{what}: {system message}"

    bool not_found() const { return code == std::errc::no_such_file_or_directory; }
};

FileError make_file_error(std::error_code code, std::string_view what);

// What tells one state of a store's file from another: which file it is (device and inode), its
// size and its modification time; or that nothing was there.
struct StoreFileStamp {
    bool there = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const StoreFileStamp&) const = default;
};

// The whole file; a missing file is an error whose `not_found` holds. Only a plain file is read
// (through a link, the file it names): anything else under the name (a folder, a pipe, a device)
// is an error at once, so that a pipe never holds the read. `stamp`, when given, is the file as
// it was read (`there` false when it was missing).
std::expected<std::string, FileError> read_file_bytes(const std::filesystem::path& path,
                                                      StoreFileStamp* stamp = nullptr);

// The error of a read that met something other than a plain file or a folder under the name.
std::error_code not_a_plain_file_error();

// Whether a store file may be written over: yes when nothing is there or it reads to its end. A
// file that is there but cannot be read may hold what the program could not load, so it is never
// written over while it stays so; the error's text is "{} could not be read, so it is not written
// over: {}".
std::expected<void, FileError> check_store_file_may_be_replaced(const std::filesystem::path& path);

// Whether something is at the path: false only when the system says it is not there; any other
// failure to look is an error, never taken for "gone".
std::expected<bool, FileError> path_exists(const std::filesystem::path& path);

// Writes a file whole: to `part`, made new and locked from the moment it has its name, written,
// flushed and synced, renamed over `target` while still locked, and the folder synced. Whatever is
// under the part's name already is never written through or removed: open fails with file_exists.
// On a failure up to the rename the part file is removed and the target keeps its old content;
// once renamed the file is written, and a failed folder sync is only logged. The two paths must
// lie in the same folder.
// With `ExistingFile::Keep` the target is not written over either: the file takes its name only
// where nothing is by then (commit fails with file_exists and the part file is removed).
enum class ExistingFile { Replace, Keep };

class AtomicFileWriter {
  public:
    static std::expected<AtomicFileWriter, FileError> open(
        std::filesystem::path target, std::filesystem::path part,
        ExistingFile existing = ExistingFile::Replace);
    AtomicFileWriter(AtomicFileWriter&& other) noexcept;
    AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
    ~AtomicFileWriter();

    // Appends bytes; a failure is kept and returned by `commit`.
    bool write(std::string_view bytes);
    std::expected<void, FileError> commit();
    // The file as committed, under the target's name.
    const StoreFileStamp& written_stamp() const { return stamp_; }

  private:
    AtomicFileWriter(std::filesystem::path target, std::filesystem::path part, int descriptor,
                     ExistingFile existing);
    void abandon();

    std::filesystem::path target_;
    std::filesystem::path part_;
    int descriptor_ = -1;
    ExistingFile existing_ = ExistingFile::Replace;
    std::uint64_t written_ = 0;
    std::uint64_t flushed_ = 0;  // handed to the disk ahead of the final sync
    bool failed_ = false;
    FileError error_;
    StoreFileStamp stamp_{};
};

// A name read from a store that is to be joined to a folder: one plain component that names no
// other place (not empty, not "." or "..", no slash, backslash or control character, not
// longer than 255 bytes).
bool is_plain_file_name(std::string_view name);

// A-Z lowered; other bytes unchanged.
std::string ascii_lower(std::string_view text);

// The target's name, a dot, this process's id and ".tmp": "settings.json" is written as
// "settings.json.{pid}.tmp", so that two copies of the program on one folder never write through
// the same file. A name too long to take that ending keeps what fits of its start followed by a
// digest of the whole name, "{start}.{16 hex digits}.{pid}.tmp": two long names that begin alike
// still get a file each.
std::filesystem::path part_sibling(const std::filesystem::path& target);
// What part_sibling adds to a name; a name the program makes leaves room for it.
inline constexpr std::size_t part_sibling_extra_bytes = 12;

// Gives `from` the name `to` only where nothing has that name; false with errno set (EEXIST where
// something had it).
bool rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// One call for a text already whole.
std::expected<void, FileError> write_file_atomically(const std::filesystem::path& target,
                                                     std::string_view bytes,
                                                     const std::filesystem::path& part,
                                                     ExistingFile existing = ExistingFile::Replace);
// Where `target` is a symbolic link, the file it names is written (beside itself) and the link
// stays, so that later changes still reach the file the user linked to.
std::expected<void, FileError> write_file_atomically(const std::filesystem::path& target,
                                                     std::string_view bytes,
                                                     StoreFileStamp* written = nullptr);

// The file a path names once its symbolic links are followed (also one that is not there yet);
// the path itself when it is no link or a link cannot be read.
std::filesystem::path file_behind_links(const std::filesystem::path& path);

// ---- what another program writes under a store's name ----

// What a store knows of its file between its reads and writes: the file as the store last read
// or wrote it, so that what another program (a sync client, an editor, a second copy of the
// program) puts under its name meanwhile is never written over unseen; and what the user has yet
// to be told of it.
struct StoreFileSeen {
    std::optional<StoreFileStamp> stamp{};  // none: not known, so nothing is checked
    std::vector<std::string> news{};        // sentences for the user, oldest first
};

// The file as it stands now; none when that cannot be told.
std::optional<StoreFileStamp> stamp_store_file(const std::filesystem::path& path);

// Whether something was put under the store's name since the store last read or wrote it: the
// file there is another file, or has another size or time. A file gone since is no change:
// nothing of another program's is there to be lost.
bool written_behind(const std::filesystem::path& path, const StoreFileSeen& seen);

// For a store that cannot read its file again before a change: where another program wrote the
// file since, its text is kept in a numbered copy "{name}.other" beside it before it is written
// over, and the user is told (in `seen.news`) where it is and that the file now holds the store's
// `held` ("your places"). While no copy can be kept the answer is a refusal: "{} was
// changed by another program while Tarnwick was open, and no copy of what it holds could be kept
// ({}), so it is not written over".
std::expected<void, FileError> keep_what_another_program_wrote(const std::filesystem::path& path,
                                                               StoreFileSeen& seen,
                                                               std::string_view held);
// The same before the store does something else than write the file over: the user is told that
// "{so}" ("the trip is deleted") after the copy is named, and a refusal ends "so it is not
// {refused}" ("deleted").
std::expected<void, FileError> keep_what_another_program_wrote_before(
    const std::filesystem::path& path, StoreFileSeen& seen, std::string_view so,
    std::string_view refused);

// The sentence for a store that reads its file again when another program wrote it: "{path} was
// changed by another program while Tarnwick was open; what it holds now is read again, and {so}."
std::string read_again_news(const std::filesystem::path& path, std::string_view so);

// A store file's text that its reader could not take whole (it did not parse, or held nothing the
// store reads), copied aside before the file is written over.
struct SetAside {
    std::filesystem::path copy;  // the copy; empty when none could be kept
    std::string error;           // why none could be kept
    // While no copy could be kept: the file, the copy's ending and the text as it was read, for
    // the copy to be tried again before the file is written over (keep_before_writing).
    std::filesystem::path of{};
    std::string ending{};
    std::string text{};

    bool kept() const { return error.empty(); }
    bool operator==(const SetAside&) const = default;
};

// Copies the bytes of the store file at `path` beside it as "{name}{ending}", or
// "{name}{ending}.2", ".3" … where that name holds other bytes: an earlier copy is never
// replaced, and the same bytes found in one are not copied again. A name that holds no plain file
// (a folder, a link, a pipe) is never opened, and the next number is taken.
SetAside set_store_file_aside(const std::filesystem::path& path, std::string_view ending,
                              std::string_view bytes);

// Nothing of a store file is written over before it is kept. Whether the file a read set `aside`
// may be written over: yes where no copy was needed or it is there; while none could be kept, no,
// and the error says so, for the user: "{} held what could not be read, and no copy of it could be
// kept ({}), so it is not written over".
std::expected<void, FileError> may_write_over(const std::optional<SetAside>& aside);
// The same, after trying the copy again where the read (or a try since) could not keep it.
std::expected<void, FileError> keep_before_writing(std::optional<SetAside>& aside);
// Each of a store's texts set aside in turn; the first refusal.
std::expected<void, FileError> may_write_over(
    std::initializer_list<const std::optional<SetAside>*> asides);
std::expected<void, FileError> keep_before_writing(
    std::initializer_list<std::optional<SetAside>*> asides);

struct KeptBytes;
// For a store that reads its file again before each write: the text it finds there (`bytes`) is
// kept in a copy ".unreadable" (or the numbered one that holds it already) where its reader took
// none of it (`kept` none) or where it did not parse (noted in `kept`), and may_write_over answers.
std::expected<void, FileError> keep_read_text_before_writing(const std::filesystem::path& path,
                                                             std::string_view bytes,
                                                             KeptBytes* kept);

// Several whole files with one sync for them all, for a batch where a sync per file would cost
// far more than the writing: every file goes to its part sibling first, the file system is
// synced once, then each file takes its name and each folder is synced once. After a crash each
// target holds its old content or the whole new one, as with one atomic write. The outcome of
// each file in order; a file that fails keeps its old content and leaves no part file.
struct FileToWrite {
    std::filesystem::path target;
    std::string_view bytes;
};

std::vector<std::expected<void, FileError>> write_files_atomically(
    std::span<const FileToWrite> files);

// ---- part files left by writes that were cut off ----

// Moves a file to the Recycle Bin; the error text can be logged.
using SendToRecycleBin =
    std::function<std::expected<void, std::string>(const std::filesystem::path& path)>;

// Which files of a folder are the program's own.
struct OwnFolderFiles {
    // The names of the files the program writes in the folder: only their temporary siblings
    // are ever touched.
    std::function<bool(std::string_view name)> is_own_name;
    // Where whole files go that cannot take their name; none: they stay.
    SendToRecycleBin recycle = {};
    // The readers of the folder's stores: a temporary file is whole when its store's reader reads
    // it (core/leftover_gate.hpp).
    StoreTextReader read_store = {};
    // A folder only the program writes in: there the names older versions wrote through
    // ("{name}.part", "{stem}.tmp-{pid}") are cleared too. Browsers and other programs use those
    // in folders of the user's.
    bool only_ours = false;
};

// A whole file a clean-up met, told in the window: what became of it, and whether it stays where
// it was (then the user has to see to it).
struct LeftoverTold {
    std::string text;
    bool stays = false;
    bool operator==(const LeftoverTold&) const = default;
};

struct PartFilesCleared {
    std::size_t removed = 0;
    std::size_t kept = 0;    // took the name they were written for
    std::size_t binned = 0;  // whole, but their name was taken: in the Recycle Bin
    // For the window, a sentence for each whole file: the name it took, the bin, or why it stays.
    std::vector<LeftoverTold> told;

    PartFilesCleared& operator+=(PartFilesCleared other);
};

// A file of the exact name a writer of ours makes, found by a clean-up: the name it was written
// for (in the same folder) and the process that wrote it, when the name tells.
struct LeftoverFile {
    std::filesystem::path path;
    std::string target;
    std::optional<long> writer = std::nullopt;
    // A copy a look moved aside into a folder of its own (core/same_file.hpp): the name it is
    // given back lies in the folder above that one.
    bool moved_aside = false;
};

// Asks the one rule of core/leftover_gate.hpp about each file and does what it answers: the file
// is looked at through a descriptor it holds locked, so that no writer takes it up meanwhile, and
// removed, binned or renamed only while it is still the file looked at. `who` begins each log line
// ("start-up", "saving as GPX"). Failures are logged; a file the bin refuses stays. A name in
// `being_written` (compared ignoring ASCII case) is about to be written by the caller: it counts
// as taken by a newer file, so that no leftover takes it and is then written over.
PartFilesCleared settle_leftover_files(std::span<const LeftoverFile> found,
                                       const SendToRecycleBin& recycle, std::string_view who,
                                       std::span<const std::string> being_written = {},
                                       const StoreTextReader& read_store = {});

// What the rule answers for one file, looked at as settle_leftover_files looks at it; nothing is
// done.
LeftoverAction judge_leftover_file(const LeftoverFile& file);

// At start-up, before anything is written: the temporary siblings of the folder's own files
// ("{name}.{pid}.tmp", and in a folder only ours the older names) are settled by
// settle_leftover_files, after what looks cut off left there (clear_look_leftovers).
PartFilesCleared clear_leftover_part_files(const std::filesystem::path& folder,
                                           const OwnFolderFiles& own);

// What looks of core/same_file.hpp cut off in their instant left in the folder, settled by
// settle_leftover_files: each copy moved aside takes its name back where that is free (else it
// goes to the bin, or stays), each marker goes when empty; a folder a copy was moved into goes
// once empty.
PartFilesCleared clear_look_leftovers(const std::filesystem::path& folder,
                                      const SendToRecycleBin& recycle, std::string_view who);

// A copy made on another file system, on the disk before its original is removed: its bytes (of
// every file and folder under it, for a folder; links are not followed), then the folder that
// holds it. A failure is answered: the original must then stay.
std::expected<void, FileError> sync_copy_to_disk(const std::filesystem::path& copy);

// Whether nothing holds the file locked for writing: each atomic write holds its temporary file
// so from before it has its name until it takes the target's, which tells it from a leftover of a
// write cut off, also to a copy of the program on another computer sharing the folder. A file
// system without locks answers true.
bool nobody_writes(const std::filesystem::path& path);

// ---- for tests ----

namespace detail {

// SyncCopy: a copy made whole on the disk before its original goes (sync_copy_to_disk).
enum class AtomicWriteStep { Open, Write, Sync, Rename, SyncFolder, SyncCopy };

// Makes the next atomic writes of this thread fail at the given step (with EIO) until cleared.
void fail_atomic_writes_at(std::optional<AtomicWriteStep> step);
// Calls the watcher as the atomic writes of this thread come to each step, until cleared.
void watch_atomic_writes(std::function<void(AtomicWriteStep)> watcher);

// The name part_sibling gives the file in the process with the number `writer`.
std::string temporary_file_name_of(std::string_view name, long writer);

}  // namespace detail

}  // namespace tarnwick::core
