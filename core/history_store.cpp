#include "core/history_store.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_window.hpp"
#include "core/folder_listings.hpp"
#include "core/gpx_editor.hpp"
#include "core/gpx_read.hpp"
#include "core/huge_pages.hpp"
#include "core/log.hpp"
#include "core/route_builder.hpp"
#include "core/store_news.hpp"
#include "core/text.hpp"
#include "core/text_utf8.hpp"
#include "core/xml.hpp"
#include "platform/file_io.hpp"
#include "roads/memory.hpp"

namespace tarnwick::core {

namespace fs = std::filesystem;

namespace {

constexpr double split_gap_seconds = 10800;
constexpr std::size_t line_points = 600;
constexpr std::string_view index_file_name = "history.json";
// What history.json holds again once what another program wrote there is kept.
constexpr std::string_view held_history = "your history's list of tracks";

std::string folder_text(const fs::path& folder) {
    return folder.string();
}

}  // namespace

std::string_view detail::keep_first_characters(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    std::size_t end = text.size();
    utf8::for_each_character(text, [&](char32_t, std::size_t offset, std::size_t) {
        if (seen++ == count && end == text.size()) {
            end = offset;
        }
    });
    return text.substr(0, end);
}

namespace {

std::string_view trim_white_space_and_full_stops(std::string_view text) {
    for (;;) {
        const std::string_view trimmed = trim_white_space(text);
        std::size_t start = 0;
        std::size_t end = trimmed.size();
        while (start < end && trimmed[start] == '.')
            ++start;
        while (end > start && trimmed[end - 1] == '.')
            --end;
        const std::string_view next = trimmed.substr(start, end - start);
        if (next.size() == text.size()) {
            return next;
        }
        text = next;
    }
}

std::string local_minute_text(UtcTime time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            std::chrono::floor<std::chrono::seconds>(time)));
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) {
        return "0000-00-00 0000";
    }
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H%M", &local);
    return std::string(text, length);
}

}  // namespace

// ---- the index ----

bool is_history_track_file_name(std::string_view name) {
    return is_plain_file_name(name) && name.front() != '.' && ascii_lower(name).ends_with(".gpx");
}

bool detail::is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

std::expected<std::set<std::string>, FileError> detail::lowercase_names_in_folder(
    const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    if (error) {
        return std::unexpected(make_file_error(error, folder.string()));
    }
    return collect_lowercase_file_names(std::move(listing));
}

void sort_history_entries(Index& index) {
    std::ranges::stable_sort(index.entries, std::ranges::greater{}, &HistoryEntry::start);
}

namespace {

// What tells a file apart from the one it replaced or was before a write.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_from(const struct stat& status) {
    const auto ns = [](const timespec& at) {
        return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
    };
    return FileStamp{status.st_dev, status.st_ino, status.st_size, ns(status.st_mtim),
                     ns(status.st_ctim)};
}

std::optional<FileStamp> stamp_of(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return stamp_from(status);
}

// history.json as loaded, held open: the texts of its entries are read from it again when they
// are written unchanged, rather than held in memory. Replacing the file by another leaves this
// one readable; a change to it in place is seen in its stamp.
struct HeldIndexFile {
    int descriptor = -1;
    // Renewed only under the written texts' lock, by the save whose own rename replaced the file.
    mutable FileStamp stamp;
    explicit HeldIndexFile(int opened) : descriptor(opened) {}
    HeldIndexFile(const HeldIndexFile&) = delete;
    HeldIndexFile& operator=(const HeldIndexFile&) = delete;
    ~HeldIndexFile() {
        if (descriptor >= 0) ::close(descriptor);
    }
    bool unchanged() const {
        struct stat status {};
        return ::fstat(descriptor, &status) == 0 && stamp_from(status) == stamp;
    }
    // The program's own rename over the file changes its change time and nothing that tells its
    // content: that time is taken on, or the next save would find every text changed.
    void take_own_replacement() const {
        struct stat status {};
        if (::fstat(descriptor, &status) != 0) return;
        const FileStamp now = stamp_from(status);
        FileStamp before = stamp;
        before.changed_ns = now.changed_ns;
        if (now == before) stamp = now;
    }
};

// The compact text of each entry of the index written or loaded last, with a copy of the entry it
// was made from. Every change rewrites the whole index, yet most entries are as they were, and
// turning their millions of numbers into text again would take most of the save. Only an entry
// equal bit for bit to its copy takes the kept text: 0.0 and -0.0 are equal numbers written
// apart. A text is kept in its own string, or lies in the loaded file, which is held open.
// The copy's line is kept as a digest of its bits: a copy of every line would hold the largest
// part of the index in memory twice.
struct LineDigest {
    std::size_t points = 0;
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    bool operator==(const LineDigest&) const = default;
};

struct WrittenEntry {
    HistoryEntry entry;  // its line left empty
    LineDigest line;
    std::shared_ptr<const std::string> storage;
    std::string_view text;
    // Without storage: where the text lies in the loaded file.
    std::shared_ptr<const HeldIndexFile> file;
    off_t offset = 0;
    std::size_t size = 0;
};

// The entry's text, read again from the loaded file when it lies there; none when that file was
// changed in place since, or cannot be read.
std::optional<std::string_view> written_text(const WrittenEntry& written, std::string& scratch) {
    if (written.storage) return written.text;
    if (!written.file || !written.file->unchanged()) return std::nullopt;
    scratch.resize(written.size);
    const auto got =
        platform::read_all(written.file->descriptor, std::span<char>(scratch), written.offset);
    if (!got || *got != written.size) return std::nullopt;
    return scratch;
}

struct WrittenEntryTexts {
    std::mutex lock;
    std::unordered_map<std::string, WrittenEntry> by_id;
};

WrittenEntryTexts& written_entry_texts() {
    static WrittenEntryTexts texts;
    return texts;
}

bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Four independent lanes, each a multiply-rotate chain over every latitude or every longitude, the
// two halves folded from two of them each: 128 bits that a changed point changes, at memory speed.
LineDigest digest_line(std::span<const Position> line) {
    constexpr std::uint64_t p1 = 0x9E3779B185EBCA87ull;
    constexpr std::uint64_t p2 = 0xC2B2AE3D27D4EB4Full;
    constexpr std::uint64_t p3 = 0x165667B19E3779F9ull;
    constexpr std::uint64_t p4 = 0x85EBCA77C2B2AE63ull;
    const auto round = [](std::uint64_t lane, std::uint64_t input, std::uint64_t times,
                          std::uint64_t then,
                          int turn) { return std::rotl(lane + input * times, turn) * then; };
    const auto avalanche = [](std::uint64_t h) {
        h ^= h >> 33;
        h *= p2;
        h ^= h >> 29;
        h *= p3;
        return h ^ (h >> 32);
    };
    std::uint64_t a = p1 + p2 + line.size();
    std::uint64_t b = p2 ^ line.size();
    std::uint64_t c = p3 - line.size();
    std::uint64_t d = p4 + (line.size() << 1);
    for (const Position& at : line) {
        const auto lat = std::bit_cast<std::uint64_t>(at.lat);
        const auto lon = std::bit_cast<std::uint64_t>(at.lon);
        a = round(a, lat, p2, p1, 31);
        b = round(b, lon, p2, p1, 31);
        c = round(c, lat, p4, p3, 27);
        d = round(d, lon, p4, p3, 27);
    }
    return {line.size(), avalanche(a ^ std::rotl(b, 23)), avalanche(c + std::rotl(d, 41))};
}

static_assert(sizeof(HistoryEntry) == 216,
              "a new field of an entry must join written_alike and copy_without_line");

bool written_alike(const WrittenEntry& written, const HistoryEntry& b) {
    const HistoryEntry& a = written.entry;
    return a.id == b.id && a.file == b.file && a.name == b.name && a.start == b.start &&
           a.end == b.end && same_bits(a.length_km, b.length_km) && a.points == b.points &&
           a.source == b.source && a.kept == b.kept && a.made_from == b.made_from &&
           written.line.points == b.line.size() && written.line == digest_line(b.line);
}

HistoryEntry copy_without_line(const HistoryEntry& entry) {
    HistoryEntry copy;
    copy.id = entry.id;
    copy.file = entry.file;
    copy.name = entry.name;
    copy.start = entry.start;
    copy.end = entry.end;
    copy.length_km = entry.length_km;
    copy.points = entry.points;
    copy.source = entry.source;
    copy.kept = entry.kept;
    copy.made_from = entry.made_from;
    return copy;
}

using WrittenEntriesById = std::unordered_map<std::string, WrittenEntry>;

// Where an entry's own text lies in history.json; empty when it is not what the writer writes.
struct EntryPlace {
    off_t offset = 0;
    std::size_t size = 0;
};

// A loaded entry's own bytes are kept as its text when they are what the writer would write for
// it, so that the first save after start-up need not write every number again.
WrittenEntriesById loaded_entry_texts(const Index& index, std::span<const EntryPlace> places,
                                      const std::shared_ptr<const HeldIndexFile>& file) {
    assert(places.size() == index.entries.size());
    WrittenEntriesById loaded;
    loaded.reserve(index.entries.size());
    for (std::size_t i = 0; i < index.entries.size(); ++i) {
        const HistoryEntry& entry = index.entries[i];
        if (places[i].size == 0) continue;
        loaded.try_emplace(entry.id, WrittenEntry{copy_without_line(entry),
                                                  digest_line(entry.line),
                                                  nullptr,
                                                  {},
                                                  file,
                                                  places[i].offset,
                                                  places[i].size});
    }
    return loaded;
}

void keep_written_entry_texts(WrittenEntriesById texts) {
    WrittenEntryTexts& kept = written_entry_texts();
    const std::lock_guard hold(kept.lock);
    kept.by_id = std::move(texts);
}

std::unordered_map<std::string, std::uint64_t> entry_file_sizes(const fs::path& folder,
                                                                const Index& index) {
    std::vector<std::string> files;
    files.reserve(index.entries.size());
    for (const HistoryEntry& entry : index.entries)
        files.push_back(entry.file);
    return look_at_track_file_sizes(folder, files);
}

// history.json held open and what it reads as, with where each entry's own text lies in it.
struct IndexText {
    std::shared_ptr<const HeldIndexFile> file;
    std::expected<Index, JsonError> parsed;
    std::vector<EntryPlace> entry_places;
    std::string text;  // when read whole: its pages let go up to `let_go`
    std::size_t let_go = 0;
};

std::vector<EntryPlace> entry_places_in(std::string_view text,
                                        std::span<const std::string_view> entry_texts) {
    std::vector<EntryPlace> places;
    places.reserve(entry_texts.size());
    for (const std::string_view entry : entry_texts) {
        places.push_back(entry.empty() ? EntryPlace{}
                                       : EntryPlace{static_cast<off_t>(entry.data() - text.data()),
                                                    entry.size()});
    }
    return places;
}

// Pages of a text read whole that the parse has passed are given back a few megabytes at a time.
void let_text_go_up_to(IndexText& read, std::size_t offset) {
    constexpr std::size_t step = std::size_t{8} << 20;
    if (offset < read.let_go + step) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto base = reinterpret_cast<std::uintptr_t>(read.text.data());
    const std::uintptr_t from = (base + read.let_go + page - 1) / page * page;
    const std::uintptr_t to = (base + offset) / page * page;
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    read.let_go = offset;
}

// The file parsed as it is read, through a window a few megabytes wide: neither the whole text
// nor its pages' faults are paid for. None when that did not give the file whole and parsed (an
// entry or the part after the entries wider than the window, a file changed as it was read, a
// read that failed, a text that does not parse): the whole text is then read and parsed again,
// which tells what went wrong. `damaged` says whether the read met a byte that does not parse: the
// whole text is then repaired at once (and checked still where the repair finds no fault, as a
// window may have held what the file does not).
std::optional<IndexText> parse_index_window_by_window(
    const std::shared_ptr<const HeldIndexFile>& file, std::size_t size, bool& damaged) {
    damaged = false;
    auto window = FileWindow::open(file->descriptor, size);
    if (!window) return std::nullopt;
    std::vector<std::string_view> entry_texts;
    auto parsed = history_index_and_entry_texts_from_json_text(
        window->text(), entry_texts, [&](std::size_t offset) { window->pass(offset); },
        KeptBytes::Mode::StopAtDamage);
    damaged = parsed && parsed->left_out.kept.damage_met;
    // A read that met damage may have looked back at text the window let go.
    if (!parsed || !window->whole() || parsed->left_out.kept.not_json) return std::nullopt;
    IndexText read;
    read.file = file;
    read.entry_places = entry_places_in(window->text(), entry_texts);
    read.parsed = std::move(parsed);
    return read;
}

std::expected<IndexText, FileError> read_index_text(const fs::path& index_path) {
    // Never held by what is under the name: a pipe would wait for a writer.
    auto file = std::make_shared<HeldIndexFile>(
        ::open(index_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (file->descriptor < 0 || ::fstat(file->descriptor, &status) != 0) {
        return std::unexpected(make_file_error(platform::last_error(), index_path.string()));
    }
    if (!S_ISREG(status.st_mode)) {
        return std::unexpected(make_file_error(S_ISDIR(status.st_mode)
                                                   ? std::make_error_code(std::errc::is_a_directory)
                                                   : not_a_plain_file_error(),
                                               index_path.string()));
    }
    file->stamp = stamp_from(status);
    const auto size = static_cast<std::size_t>(std::max<off_t>(status.st_size, 0));
    bool damaged = false;
    if (auto windowed = parse_index_window_by_window(file, size, damaged)) {
        return std::move(*windowed);
    }
    IndexText read;
    std::expected<std::size_t, std::error_code> got = 0;
    // Read straight into a text of the file's size and one byte more, to meet its end in one pass.
    read.text.resize_and_overwrite(size + 1, [&](char* data, std::size_t room) {
        detail::advise_huge_pages(data, room);
        got = platform::read_all(file->descriptor, std::span<char>(data, room), 0);
        return got ? *got : 0;
    });
    if (!got) return std::unexpected(make_file_error(got.error(), index_path.string()));
    if (read.text.size() > size) {
        auto rest = platform::read_to_end(file->descriptor);
        if (!rest) return std::unexpected(make_file_error(rest.error(), index_path.string()));
        read.text += *rest;
    }
    std::vector<std::string_view> entry_texts;
    // A text known to be damaged is kept whole for its copy, not let go and read again.
    read.parsed = history_index_and_entry_texts_from_json_text(
        read.text, entry_texts,
        [&](std::size_t offset) {
            if (!damaged) let_text_go_up_to(read, offset);
        },
        damaged ? KeptBytes::Mode::Recover : KeptBytes::Mode::AsJson);
    read.entry_places = entry_places_in(read.text, entry_texts);
    read.file = std::move(file);
    return read;
}

// The whole text again, when the parse let some of it go or read it window by window.
std::string whole_index_text(IndexText& read) {
    if (read.let_go == 0 && !read.text.empty()) return std::move(read.text);
    struct stat status {};
    const std::size_t size = !read.text.empty() || ::fstat(read.file->descriptor, &status) != 0
                                 ? read.text.size()
                                 : static_cast<std::size_t>(std::max<off_t>(status.st_size, 0));
    std::string text(size, '\0');
    const auto got = platform::read_all(read.file->descriptor, std::span<char>(text), 0);
    text.resize(got ? *got : 0);
    return text;
}

void log_left_out_items(const fs::path& index_path, const HistoryLeftOut& left_out) {
    const auto log = [&](std::string_view what, const std::vector<LeftOutElement>& elements) {
        for (const LeftOutElement& element : elements) {
            log_damping_repeats(fmt::format(
                "history: {} in {} is not readable: {}; it is left out and kept in the file as "
                "it is",
                what, index_path.string(), element.error.text()));
        }
    };
    log("a track", left_out.entries);
    log("a key of a GPS file already read", left_out.seen);
    log("a group", left_out.groups);
}

// The index as history.json gave it: a file that does not parse is copied aside, and every
// failure logged. The texts of its entries as read come out when it parsed.
Index index_from_read(const fs::path& index_path, std::expected<IndexText, FileError> read,
                      std::optional<WrittenEntriesById>& texts) {
    Index index;
    if (read) {
        const auto& parsed = read->parsed;
        if (parsed) {
            index = std::move(*read->parsed);
            texts = loaded_entry_texts(index, read->entry_places, read->file);
            log_left_out_items(index_path, index.left_out);
            if (index.left_out.kept.not_json) {
                SetAside aside =
                    set_store_file_aside(index_path, ".unreadable", whole_index_text(*read));
                const std::string outcome =
                    aside.error.empty() ? fmt::format("kept as {}", aside.copy.string())
                                        : fmt::format("could not keep a copy: {}", aside.error);
                send_to_core_log_sink(fmt::format(
                    "history: {} is not JSON as it stands: {}; the rest is shown ({})",
                    index_path.string(), not_json_outcome(index.left_out.kept), outcome));
                index.left_out.kept.copy = std::move(aside);
            }
        } else {
            SetAside aside =
                set_store_file_aside(index_path, ".unreadable", whole_index_text(*read));
            const std::string outcome = aside.error.empty()
                                            ? fmt::format("kept as {}", aside.copy.string())
                                            : fmt::format("could not keep a copy: {}", aside.error);
            index.left_out.set_aside = std::move(aside);
            send_to_core_log_sink(fmt::format(
                "history: {} is not readable: {}; the list is made again from the track files ({})",
                index_path.string(), parsed.error().text(), outcome));
        }
    } else if (!read.error().not_found()) {
        send_to_core_log_sink(fmt::format(
            "history: could not read {}: {}; the list is made again from the track files",
            index_path.string(), read.error().code.message()));
        index.left_out.unreadable = read.error().code.message();
    }
    return index;
}

// The index made to agree with the track files in the folder.
std::pair<Index, bool> reconcile_with_folder(Index index, const fs::path& folder) {
    bool changed = false;
    // An entry's file name is joined to the folder: only a plain track file name is taken.
    changed |= std::erase_if(index.entries, [](const HistoryEntry& entry) {
                   return !is_history_track_file_name(entry.file);
               }) > 0;

    std::vector<std::string> files;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        send_to_core_log_sink(
            fmt::format("history: could not list {}: {}; the tracks are shown as last kept",
                        folder_text(folder), error.message()));
        return {std::move(index), false};
    }
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        std::string name = entries->path().filename().string();
        if (!utf8::find_fault(name) && is_history_track_file_name(name)) {
            files.push_back(std::move(name));
        }
    }
    std::ranges::sort(files);

    changed |= std::erase_if(index.entries, [&](const HistoryEntry& entry) {
                   return !std::ranges::binary_search(files, entry.file);
               }) > 0;
    std::unordered_set<std::string> listed_files;
    std::unordered_set<std::string> ids;
    for (const auto& entry : index.entries) {
        listed_files.insert(entry.file);
        ids.insert(entry.id);
    }
    // An entry left out is still the folder's: its file is not adopted as another track and its
    // id stays in the groups, until the entry is mended by hand. One whose file is gone goes, as
    // any entry does.
    changed |= std::erase_if(index.left_out.entries, [&](const LeftOutElement& left_out) {
                   LeftOutEntryNames names = left_out_entry_names(left_out.text);
                   if (names.file && !std::ranges::binary_search(files, *names.file)) return true;
                   if (names.file) listed_files.insert(std::move(*names.file));
                   if (names.id) ids.insert(std::move(*names.id));
                   return false;
               }) > 0;
    for (const std::string& file : files) {
        if (listed_files.contains(file)) {
            continue;
        }
        auto bytes = read_file_bytes(folder / file);
        if (!bytes) {
            log_damping_repeats(fmt::format("history: could not read {} in {}: {}; it is left out",
                                            file, folder_text(folder),
                                            bytes.error().code.message()));
            continue;
        }
        auto parts = split_gpx_tracks_at_time_gaps(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()),
            split_gap_seconds);
        if (!parts) {
            log_damping_repeats(
                fmt::format("history: {} in {} is not a track that can be read: {}; it is left out",
                            file, folder_text(folder), display_gpx_error(parts.error())));
            continue;
        }
        auto made = read_history_folder_tracks(*parts);
        if (made.size() != 1 || ids.contains(made[0].id)) {
            continue;
        }
        made[0].file = file;
        ids.insert(made[0].id);
        index.entries.push_back(std::move(made[0]));
        changed = true;
    }
    sort_history_entries(index);

    if (index.groups && detail::is_folder(folder)) {
        for (auto& group : *index.groups) {
            changed |= std::erase_if(group.members,
                                     [&](const std::string& id) { return !ids.contains(id); }) > 0;
        }
    }
    return {std::move(index), changed};
}

// The whole load from what reading history.json gave; the texts of the entries as read come out
// for the writer to keep.
LoadedHistory load_from_read(const fs::path& folder, const fs::path& index_path,
                             std::expected<IndexText, FileError> read,
                             std::optional<WrittenEntriesById>& texts, bool with_file_sizes) {
    auto [index, changed] =
        reconcile_with_folder(index_from_read(index_path, std::move(read), texts), folder);
    LoadedHistory loaded{std::move(index), changed, {}};
    if (with_file_sizes) loaded.file_bytes = entry_file_sizes(folder, loaded.index);
    return loaded;
}

// The load of history.json's folder done on a thread of its own while the program starts its
// window. Nothing of it is seen (its log lines, the texts kept for the writer) before a load
// takes it.
struct IndexReadAhead {
    std::optional<FileStamp> stamp;  // none when the file could not be read as it stood
    // The folder as it stood before it was listed, when the whole load was done: a track file
    // added, removed or renamed since changes it.
    std::optional<FileStamp> folder_stamp;
    IndexText read;  // when only the file was read
    LoadedHistory loaded;
    std::optional<WrittenEntriesById> entry_texts;
    std::vector<HeldCoreLogLines::Line> log_lines;
};

struct ReadAheadSlot {
    std::mutex lock;
    fs::path path;
    std::shared_future<std::shared_ptr<IndexReadAhead>> ahead;
};

ReadAheadSlot& read_ahead_slot() {
    static ReadAheadSlot slot;
    return slot;
}

// The read begun ahead, when it is of this path and the file is still the one read. The first
// load takes it either way: a read of another file is of no more use and is let go.
std::shared_ptr<IndexReadAhead> take_read_ahead(const fs::path& index_path) {
    std::shared_future<std::shared_ptr<IndexReadAhead>> ahead;
    {
        ReadAheadSlot& slot = read_ahead_slot();
        const std::lock_guard hold(slot.lock);
        if (!slot.ahead.valid()) return nullptr;
        ahead = std::exchange(slot.ahead, {});
        if (std::exchange(slot.path, {}) != index_path) return nullptr;
    }
    auto taken = ahead.get();
    if (!taken->stamp || stamp_of(index_path) != taken->stamp) return nullptr;
    return taken;
}

void read_ahead(const fs::path& folder, const fs::path& index_path, IndexReadAhead& ahead) {
    const auto before = stamp_of(index_path);
    if (!before) return;
    // The entries' lines, most of the file's size again, are made on this thread's heap: on
    // large pages they fault in far fewer times.
    roads::keep_freed_heap_for_reuse(static_cast<std::size_t>(before->size));
    const auto folder_before = stamp_of(folder);
    auto read = read_index_text(index_path);
    if (!read || stamp_of(index_path) != before) return;
    ahead.stamp = before;
    // A file that does not parse (or parses only repaired) is copied aside by the load itself,
    // once it is sure to be used: a copy written here would also change the folder listed.
    if (!folder_before || !read->parsed || read->parsed->left_out.kept.not_json) {
        ahead.read = std::move(*read);
        return;
    }
    HeldCoreLogLines held;
    ahead.loaded = load_from_read(folder, index_path, std::move(read), ahead.entry_texts, true);
    ahead.log_lines = held.take();
    ahead.folder_stamp = folder_before;
}

LoadedHistory load_history(const fs::path& folder, bool with_file_sizes) {
    const fs::path index_path = folder / index_file_name;
    std::optional<WrittenEntriesById> texts;
    // A read ahead is taken once: nobody else holds it.
    const std::shared_ptr<IndexReadAhead> ahead = take_read_ahead(index_path);
    LoadedHistory loaded;
    if (!ahead) {
        loaded =
            load_from_read(folder, index_path, read_index_text(index_path), texts, with_file_sizes);
    } else if (!ahead->folder_stamp) {
        loaded = load_from_read(folder, index_path, std::move(ahead->read), texts, with_file_sizes);
    } else if (stamp_of(folder) != ahead->folder_stamp) {
        // The tracks are no longer those listed: everything is done afresh.
        loaded =
            load_from_read(folder, index_path, read_index_text(index_path), texts, with_file_sizes);
    } else {
        write_held_core_log_lines(ahead->log_lines);
        loaded = std::move(ahead->loaded);
        texts = std::move(ahead->entry_texts);
    }
    if (texts) keep_written_entry_texts(std::move(*texts));
    // A file that could not be read is not written over: no stamp is needed to keep it.
    if (!loaded.index.left_out.unreadable) loaded.seen.stamp = stamp_store_file(index_path);
    return loaded;
}

}  // namespace

void read_history_index_ahead(const fs::path& folder) {
    const fs::path index_path = folder / index_file_name;
    std::promise<std::shared_ptr<IndexReadAhead>> promise;
    auto ahead = promise.get_future().share();
    try {
        std::thread([folder, index_path, promise = std::move(promise)]() mutable {
            auto ahead = std::make_shared<IndexReadAhead>();
            read_ahead(folder, index_path, *ahead);
            promise.set_value(std::move(ahead));
        }).detach();
    } catch (const std::system_error&) {
        return;  // no thread to spare: the load reads the file itself
    }
    ReadAheadSlot& slot = read_ahead_slot();
    const std::lock_guard hold(slot.lock);
    slot.path = index_path;
    slot.ahead = std::move(ahead);
}

bool history_read_ahead_done() {
    ReadAheadSlot& slot = read_ahead_slot();
    const std::lock_guard hold(slot.lock);
    return !slot.ahead.valid() ||
           slot.ahead.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void detail::wait_for_history_read_ahead() {
    std::shared_future<std::shared_ptr<IndexReadAhead>> ahead;
    {
        ReadAheadSlot& slot = read_ahead_slot();
        const std::lock_guard hold(slot.lock);
        ahead = slot.ahead;
    }
    if (ahead.valid()) ahead.wait();
}

std::pair<Index, bool> load_history_index(const fs::path& folder) {
    LoadedHistory loaded = load_history(folder, false);
    return {std::move(loaded.index), loaded.changed};
}

LoadedHistory load_history_index_and_file_sizes(const fs::path& folder) {
    return load_history(folder, true);
}

void detail::forget_written_history_texts() {
    WrittenEntryTexts& kept = written_entry_texts();
    const std::lock_guard hold(kept.lock);
    kept.by_id.clear();
}

std::expected<void, FileError> write_history_index(const Index& index, const fs::path& folder,
                                                   StoreFileSeen* seen) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        return std::unexpected(make_file_error(error, folder.string()));
    }
    // Through a link, the file it names is written, and the link stays.
    const fs::path target = file_behind_links(folder / index_file_name);
    // An index that could not be read holds groups and seen keys the tracks cannot give back.
    if (auto may = check_store_file_may_be_replaced(target); !may) {
        return std::unexpected(may.error());
    }
    // Nor is a text the load could not take written over before it is kept in a copy.
    if (auto may = may_write_over({&index.left_out.set_aside, &index.left_out.kept.copy}); !may) {
        return std::unexpected(may.error());
    }
    // Nor what another program wrote there since it was loaded or written.
    if (seen) {
        if (auto kept = keep_what_another_program_wrote(target, *seen, held_history); !kept) {
            return std::unexpected(kept.error());
        }
    }
    auto writer = AtomicFileWriter::open(target, part_sibling(target));
    if (!writer) {
        return std::unexpected(writer.error());
    }
    // The file always says version 1, whatever an older file said.
    std::optional<Index> versioned;
    if (index.version != 1) {
        versioned = index;
        versioned->version = 1;
    }
    WrittenEntryTexts& kept = written_entry_texts();
    const std::lock_guard hold(kept.lock);
    std::unordered_map<std::string, WrittenEntry> now_written;
    now_written.reserve(index.entries.size());
    std::string scratch;
    const auto write_entry = [&](JsonWriter& json, const HistoryEntry& entry) {
        if (auto node = kept.by_id.extract(entry.id); node && written_alike(node.mapped(), entry)) {
            if (const auto text = written_text(node.mapped(), scratch)) {
                json.compact_text(*text);
                now_written.insert(std::move(node));
                return;
            }
        }
        auto text = std::make_shared<std::string>();
        text->reserve(estimated_history_entry_bytes(entry));
        JsonWriter alone(*text, JsonLayout::Compact);
        serialize_history_entry(alone, entry);
        if (alone.failed()) {
            // Written again where the error stays in the file's writer, naming its key.
            serialize_history_entry(json, entry);
            return;
        }
        json.compact_text(*text);
        const std::string_view view = *text;
        now_written.try_emplace(entry.id,
                                WrittenEntry{copy_without_line(entry), digest_line(entry.line),
                                             std::move(text), view, nullptr, 0, 0});
    };
    bool file_failed = false;
    auto written = write_history_index_json(
        versioned ? *versioned : index,
        [&](std::string_view piece) {
            file_failed = file_failed || !writer->write(piece);
            return !file_failed;
        },
        write_entry);
    kept.by_id = std::move(now_written);
    if (!written) {
        // The writer's own error comes out of commit, which then leaves the old file alone.
        if (file_failed) return writer->commit();
        // An index that cannot be written whole must not replace the one on disk: the writer is
        // dropped, which removes the part written.
        return std::unexpected(
            FileError{std::make_error_code(std::errc::invalid_argument), written.error().text()});
    }
    // The file loaded, when it is still the one this save replaces, just as it was loaded.
    const HeldIndexFile* replaced = nullptr;
    if (const auto standing = stamp_of(target)) {
        for (const auto& written : kept.by_id) {
            const auto& file = written.second.file;
            if (file && file->stamp == *standing) {
                replaced = file.get();
                break;
            }
        }
    }
    auto committed = writer->commit();
    if (committed && replaced) replaced->take_own_replacement();
    if (committed && seen) seen->stamp = writer->written_stamp();
    return committed;
}

std::size_t detail::written_history_texts_lying_in_loaded_file() {
    WrittenEntryTexts& kept = written_entry_texts();
    const std::lock_guard hold(kept.lock);
    return static_cast<std::size_t>(std::ranges::count_if(kept.by_id, [](const auto& written) {
        return written.second.file && written.second.file->unchanged();
    }));
}

std::expected<void, FileError> keep_history_text_before_writing(Index& index) {
    return keep_before_writing({&index.left_out.set_aside, &index.left_out.kept.copy});
}

void save_history(HistoryStore& store) {
    if (!store.forced && !detail::is_folder(store.folder)) {
        return;
    }
    HistorySaving& saving = store.saving;
    auto written = keep_history_text_before_writing(store.index);
    if (written) {
        written = keep_what_another_program_wrote(
            file_behind_links(history_index_path(store.folder)), store.seen, held_history);
    }
    // The refusal to write over what is not kept says why in its own words.
    const bool kept = written.has_value();
    if (kept) written = write_history_index(store.index, store.folder, &store.seen);
    if (!written) {
        saving.reason = kept ? written.error().code.message() : written.error().text;
        send_to_core_log_sink(
            fmt::format("history: could not write history.json in {}: {}; the change is lost when "
                        "the app closes",
                        folder_text(store.folder), saving.reason));
        if (!saving.failing) {
            saving.failing = true;
            saving.news = HistorySaving::News::Failing;
        }
    } else if (saving.failing) {
        saving.failing = false;
        // Told of a failure that was never shown, the user need not hear it is over.
        saving.news = saving.news == HistorySaving::News::Failing ? HistorySaving::News::None
                                                                  : HistorySaving::News::WorksAgain;
    }
}

bool read_history_again_if_written_behind(HistoryStore& store) {
    const fs::path path = history_index_path(store.folder);
    if (!written_behind(path, store.seen)) return false;
    LoadedHistory loaded = load_history_index_and_file_sizes(store.folder);
    // Nothing of it could be read: the list held stays, and a save refuses to write over the file
    // while it cannot be read.
    if (loaded.index.left_out.unreadable) return false;
    const bool made_again = loaded.index.left_out.set_aside.has_value();
    store.index = std::move(loaded.index);
    store.file_bytes = std::move(loaded.file_bytes);
    store.seen.stamp = loaded.seen.stamp;
    store.seen.news.push_back(read_again_news(
        path, made_again ? "your change is made to the history made again from the track files"
                         : "your change is made to the history it holds"));
    return true;
}

HistorySaving::News take_history_saving_news(HistoryStore& store) {
    return std::exchange(store.saving.news, HistorySaving::News::None);
}

bool history_folder_is_usable(const HistoryStore& store) {
    return store.forced || detail::is_folder(store.folder);
}

std::optional<fs::path> history_track_path(const HistoryStore& store, const HistoryEntry& entry) {
    if (!is_history_track_file_name(entry.file)) {
        return std::nullopt;
    }
    return store.folder / entry.file;
}

fs::path history_index_path(const fs::path& folder) {
    return folder / index_file_name;
}

namespace {

// A track file named as the program names them: "{YYYY-MM-DD HHMM}...gpx". A folder the user
// chose may hold other programs' part files.
bool is_own_track_file_name(std::string_view name) {
    constexpr std::string_view shape = "0000-00-00 0000";
    if (!is_history_track_file_name(name) || name.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if ((shape[i] == '0') != (name[i] >= '0' && name[i] <= '9')) return false;
        if (shape[i] != '0' && name[i] != shape[i]) return false;
    }
    return true;
}

}  // namespace

// history.json's own reader, for the clean-up: a temporary file of it is whole when it reads with
// nothing left out.
std::optional<bool> read_as_history_index(std::string_view name, std::string_view text) {
    if (name != index_file_name) return std::nullopt;
    std::vector<std::string_view> entry_texts;
    const auto index = history_index_and_entry_texts_from_json_text(text, entry_texts);
    return index && index->left_out.kept.nothing_left_out();
}

PartFilesCleared clear_leftover_history_part_files(const fs::path& folder,
                                                   const SendToRecycleBin& recycle) {
    // A chosen folder may be where a browser saves: "{track}.gpx.part" is its download, not ours.
    return clear_leftover_part_files(folder, {.is_own_name =
                                                  [](std::string_view name) {
                                                      return name == index_file_name ||
                                                             name == "history.json.unreadable" ||
                                                             is_own_track_file_name(name);
                                                  },
                                              .recycle = recycle,
                                              .read_store = read_as_history_index});
}

std::unordered_map<std::string, std::uint64_t> look_at_track_file_sizes(
    const fs::path& folder, std::span<const std::string> files) {
    std::unordered_map<std::string, std::uint64_t> sizes;
    sizes.reserve(files.size());
    // Each file looked up in the folder opened once, rather than along its whole path.
    const int opened = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const std::error_code folder_error = opened < 0 ? platform::last_error() : std::error_code();
    for (const std::string& file : files) {
        std::error_code error = folder_error;
        struct stat status {};
        if (!is_history_track_file_name(file)) {
            error = std::make_error_code(std::errc::invalid_argument);
        } else if (!error && ::fstatat(opened, file.c_str(), &status, 0) != 0) {
            error = platform::last_error();
        } else if (!error && S_ISDIR(status.st_mode)) {
            error = std::make_error_code(std::errc::is_a_directory);
        } else if (!error && !S_ISREG(status.st_mode)) {
            error = std::make_error_code(std::errc::not_supported);
        }
        if (error) {
            log_damping_repeats(
                fmt::format("history: could not look at {} in the history folder: {}; its size "
                            "is left out of the total",
                            file, error.message()));
            continue;
        }
        sizes.insert_or_assign(file, static_cast<std::uint64_t>(status.st_size));
    }
    if (opened >= 0) ::close(opened);
    return sizes;
}

// ---- the keep rule ----

std::optional<HistoryEntry> history_entry_from_gpx(std::string_view text, std::string_view source,
                                                   UtcTime kept) {
    auto document = read_gpx_document(text);
    if (!document) {
        send_to_core_log_sink(fmt::format("history: a track from {} could not be read: {}", source,
                                          display_gpx_error(document.error())));
        return std::nullopt;
    }
    if (document->tracks.empty()) {
        return std::nullopt;
    }
    return history_entry_from_track(document->tracks.front(), source, kept);
}

std::optional<HistoryEntry> history_entry_from_track(const GpxTrack& track, std::string_view source,
                                                     UtcTime kept) {
    std::optional<UtcTime> first;
    std::optional<UtcTime> last;
    std::size_t timed = 0;
    for (const auto& point : track.points) {
        if (point.time) {
            if (!first) first = point.time;
            last = point.time;
            ++timed;
        }
    }
    if (timed < 2) {
        return std::nullopt;
    }
    if (std::chrono::duration_cast<std::chrono::seconds>(*last - *first).count() < 60) {
        return std::nullopt;
    }
    std::vector<Position> positions;
    positions.reserve(track.points.size());
    for (const auto& point : track.points) {
        positions.push_back({point.lat, point.lon});
    }
    const double length = line_length_km(positions);
    if (!(length >= 0.05)) {
        return std::nullopt;
    }
    HistoryEntry entry;
    entry.id = make_recorded_track_id(*first, track.points.front().lat, track.points.front().lon);
    entry.name = track.name;
    entry.start = *first;
    entry.end = *last;
    entry.length_km = length;
    entry.points = track.points.size();
    entry.source = std::string(source);
    entry.kept = kept;
    GpxTrack unnamed;
    unnamed.points.reserve(track.points.size());
    for (const auto& point : track.points) {
        GpxTrackPoint plain;
        plain.lat = point.lat;
        plain.lon = point.lon;
        unnamed.points.push_back(plain);
    }
    entry.line =
        round_positions_to_micro_degrees(thin_line_by_importance(unnamed, line_points).points);
    return entry;
}

std::vector<HistoryEntry> read_history_folder_tracks(std::span<const std::string> texts) {
    const UtcTime now = std::chrono::system_clock::now();
    std::vector<HistoryEntry> entries;
    for (const std::string& text : texts) {
        if (auto entry = history_entry_from_gpx(text, "the history folder", now)) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

std::string make_recorded_track_id(UtcTime start, double lat, double lon) {
    return fmt::format("{}@{:.3f},{:.3f}", format_date_time_utc(start), lat, lon);
}

double history_entry_duration_seconds(const HistoryEntry& entry) {
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(entry.end - entry.start).count();
    return std::max(0.0, static_cast<double>(milliseconds) / 1000.0);
}

std::pair<bool, double> history_entry_average_speed(const HistoryEntry& entry) {
    const double seconds = history_entry_duration_seconds(entry);
    return {seconds >= 60, entry.length_km / (seconds / 3600.0)};
}

std::vector<Position> copy_history_entry_line(const HistoryEntry& entry) {
    return entry.line;
}

// ---- adding recorded tracks ----

namespace {

// The lower-cased names a new track file may not take: those in the folder and in the index.
std::set<std::string> taken_track_file_names(const HistoryStore& store) {
    std::set<std::string> taken =
        detail::lowercase_names_in_folder(store.folder).value_or(std::set<std::string>{});
    for (const auto& kept : store.index.entries) {
        taken.insert(unicode_lower_case(kept.file));
    }
    return taken;
}

// The first free name, which joins the taken ones.
std::string take_track_file_name(std::set<std::string>& taken, const HistoryEntry& entry) {
    const std::string replaced = replace_file_name_characters_with_dash(entry.name);
    const std::string_view name =
        detail::keep_first_characters(trim_white_space_and_full_stops(replaced), 60);
    const std::string date = local_minute_text(entry.start);
    const std::string before = name.empty() ? date : date + " ";
    const std::size_t sibling = part_sibling_extra_bytes;
    std::string candidate = fit_file_name(before, name, ".gpx", sibling);
    for (std::uint64_t n = 2; taken.contains(unicode_lower_case(candidate)); ++n) {
        candidate = fit_file_name(before, name, fmt::format(" {}.gpx", n), sibling);
    }
    taken.insert(unicode_lower_case(candidate));
    return candidate;
}

}  // namespace

std::string make_track_file_name(const HistoryStore& store, const HistoryEntry& entry) {
    std::set<std::string> taken = taken_track_file_names(store);
    return take_track_file_name(taken, entry);
}

std::expected<void, FileError> write_track_file(const fs::path& path, std::string_view bytes) {
    return write_file_atomically(path, bytes);
}

std::string make_seen_track_key(std::string_view file_name, std::uint64_t size) {
    return fmt::format("{}|{}", utf8_lossy(file_name), size);
}

std::set<std::string> seen_track_keys(const HistoryStore& store) {
    return {store.index.seen.begin(), store.index.seen.end()};
}

void mark_track_keys_seen(HistoryStore& store, std::span<const std::string> keys) {
    read_history_again_if_written_behind(store);
    std::unordered_set<std::string> present(store.index.seen.begin(), store.index.seen.end());
    bool appended = false;
    for (const std::string& key : keys) {
        if (!present.contains(key)) {
            store.index.seen.push_back(key);
            appended = true;
        }
    }
    if (appended) {
        save_history(store);
    }
}

AddTracksOutcome add_gpx_texts_to_history(HistoryStore& store,
                                          std::span<const GpxFileFromSource> files, UtcTime kept) {
    AddTracksOutcome outcome;
    read_history_again_if_written_behind(store);
    // Every track file of the run is written in one batch with one sync, and the index is saved
    // once after them: a thousand new tracks must not cost a thousand syncs and folder listings.
    struct TrackToWrite {
        std::string bytes;
        HistoryEntry entry;
        // The index entry the track grows, or none for a new track.
        std::optional<std::size_t> grows;
        // The files given whose track this is, or is a longer copy of.
        std::vector<std::size_t> from_files;
    };
    std::vector<TrackToWrite> writes;
    std::unordered_map<std::string, std::size_t> kept_by_id;
    for (std::size_t i = 0; i < store.index.entries.size(); ++i) {
        kept_by_id.try_emplace(store.index.entries[i].id, i);
    }
    std::unordered_map<std::string, std::size_t> written_by_id;
    std::optional<std::set<std::string>> taken;
    for (std::size_t file_at = 0; file_at < files.size(); ++file_at) {
        const GpxFileFromSource& file = files[file_at];
        if (!history_folder_is_usable(store)) {
            ++outcome.folder_missing_files;
            outcome.files_not_kept.push_back(file_at);
            continue;
        }
        auto parts = split_gpx_tracks_at_time_gaps(
            std::span(reinterpret_cast<const std::uint8_t*>(file.bytes.data()), file.bytes.size()),
            split_gap_seconds);
        if (!parts) {
            send_info_to_core_log_sink(
                fmt::format("history: a file from {} was not read for tracks: {}", file.source,
                            display_gpx_error(parts.error())));
            ++outcome.unreadable_files;
            continue;
        }
        bool any_entry = false;
        for (std::string& part : *parts) {
            auto entry = history_entry_from_gpx(part, file.source, kept);
            if (!entry) {
                continue;
            }
            any_entry = true;
            // A track already in this batch takes the longer of the two, as a kept one does.
            if (const auto earlier = written_by_id.find(entry->id);
                earlier != written_by_id.end()) {
                TrackToWrite& write = writes[earlier->second];
                write.from_files.push_back(file_at);
                if (write.entry.points >= entry->points) {
                    ++outcome.already_kept;
                    continue;
                }
                entry->file = write.entry.file;
                entry->source = write.entry.source;
                entry->kept = write.entry.kept;
                write.entry = std::move(*entry);
                write.bytes = std::move(part);
                ++outcome.grown;
                continue;
            }
            if (const auto found = kept_by_id.find(entry->id); found != kept_by_id.end()) {
                const HistoryEntry& old = store.index.entries[found->second];
                if (old.points >= entry->points) {
                    ++outcome.already_kept;
                    continue;
                }
                entry->file = old.file;
                entry->source = old.source;
                entry->kept = old.kept;
                written_by_id.emplace(entry->id, writes.size());
                writes.push_back({std::move(part), std::move(*entry), found->second, {file_at}});
                continue;
            }
            if (!taken) taken = taken_track_file_names(store);
            entry->file = take_track_file_name(*taken, *entry);
            written_by_id.emplace(entry->id, writes.size());
            writes.push_back({std::move(part), std::move(*entry), std::nullopt, {file_at}});
        }
        if (!any_entry) {
            ++outcome.no_track_files;
        }
    }
    if (writes.empty()) {
        sort_history_entries(store.index);
        return outcome;
    }
    std::error_code folder_error;
    fs::create_directories(store.folder, folder_error);
    std::vector<FileToWrite> batch;
    batch.reserve(writes.size());
    for (const TrackToWrite& write : writes) {
        batch.push_back({store.folder / write.entry.file, write.bytes});
    }
    std::vector<std::expected<void, FileError>> written;
    if (folder_error) {
        written.assign(writes.size(),
                       std::unexpected(make_file_error(folder_error, store.folder.string())));
    } else {
        written = write_files_atomically(batch);
    }
    for (std::size_t i = 0; i < writes.size(); ++i) {
        TrackToWrite& write = writes[i];
        if (!written[i]) {
            if (outcome.not_written++ == 0) {
                outcome.not_written_reason = written[i].error().code.message();
            }
            outcome.files_not_kept.insert(outcome.files_not_kept.end(), write.from_files.begin(),
                                          write.from_files.end());
        }
        if (write.grows) {
            if (!written[i]) {
                send_to_core_log_sink(fmt::format(
                    "history: could not write {} (the track grew): {}; the shorter one is kept",
                    write.entry.file, written[i].error().code.message()));
                continue;
            }
            store.file_bytes.insert_or_assign(write.entry.file, write.bytes.size());
            store.index.entries[*write.grows] = std::move(write.entry);
            ++outcome.grown;
            continue;
        }
        if (!written[i]) {
            send_to_core_log_sink(
                fmt::format("history: could not write {} in {}: {}; the track from {} is not kept",
                            write.entry.file, folder_text(store.folder),
                            written[i].error().code.message(), write.entry.source));
            continue;
        }
        store.file_bytes.insert_or_assign(write.entry.file, write.bytes.size());
        outcome.added.push_back(write.entry);
        store.index.entries.push_back(std::move(write.entry));
    }
    sort_history_entries(store.index);
    std::ranges::sort(outcome.files_not_kept);
    const auto repeated = std::ranges::unique(outcome.files_not_kept);
    outcome.files_not_kept.erase(repeated.begin(), repeated.end());
    if (outcome.grown > 0 || !outcome.added.empty()) {
        save_history(store);
    }
    return outcome;
}

}  // namespace tarnwick::core
