#include "core/same_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log.hpp"
#include "core/store_file.hpp"
#include "core/text.hpp"
#include "platform/file_io.hpp"

namespace tarnwick::core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view marker_word = "same-folder";
constexpr std::string_view aside_word = "aside";

// Held locked while it lives, so that a clean-up beside the look takes it for one in use.
class HeldFile {
  public:
    explicit HeldFile(const fs::path& path, int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK,
                      mode_t mode = 0)
        : descriptor_(platform::open_retrying(path.c_str(), flags, mode)) {
        struct stat status {};
        held_ = descriptor_ >= 0 && ::fstat(descriptor_, &status) == 0 && S_ISREG(status.st_mode) &&
                // A file system without locks holds nothing, and refuses nothing either.
                (::flock(descriptor_, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK);
    }
    ~HeldFile() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    bool opened() const { return descriptor_ >= 0; }
    // A plain file, opened, and held by nobody else.
    bool held() const { return held_; }

  private:
    int descriptor_;
    bool held_ = false;
};

// Opening asks the file system itself, where a look at the path's attributes may be answered by a
// FUSE view's cache for a second after the file went. Not blocking, as a pipe under a track's name
// would hold the open for ever.
bool opens(const fs::path& path) {
    const int descriptor = platform::open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (descriptor < 0) return false;
    ::close(descriptor);
    return true;
}

// An empty file of a unique name in the folder while the value lives, held locked; not made where
// the folder takes no file.
class Marker {
  public:
    explicit Marker(const fs::path& folder)
        : path_(folder / detail::new_look_name(LookLeft::marker)),
          file_(path_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600) {}
    ~Marker() {
        if (!file_.opened()) return;
        std::error_code error;
        fs::remove(path_, error);
        if (error) {
            send_to_core_log_sink(
                fmt::format("could not remove the marker {}: {}", path_.string(), error.message()));
        }
    }
    Marker(const Marker&) = delete;
    Marker& operator=(const Marker&) = delete;

    bool made() const { return file_.held(); }
    fs::path name() const { return path_.filename(); }

  private:
    fs::path path_;
    HeldFile file_;
};

// Whether the name shows in the folder; none when the folder cannot be looked in.
std::optional<bool> shows_in(const fs::path& folder, const fs::path& name) {
    struct stat status {};
    if (::lstat((folder / name).c_str(), &status) == 0) return true;
    if (errno == ENOENT) return false;
    return std::nullopt;
}

// Whether `kept` still opens while `copy`'s name is gone: the copy, held locked, is moved into a
// new folder of a unique name beside it, under its own name, and given its name back at once.
bool stays_without(const fs::path& kept, const fs::path& copy) {
    const HeldFile held(copy);
    if (!held.held()) return false;
    const fs::path aside_folder = copy.parent_path() / detail::new_look_name(LookLeft::aside);
    if (::mkdir(aside_folder.c_str(), 0700) != 0) return false;
    const fs::path aside = aside_folder / copy.filename();
    bool kept_stays = false;
    if (std::rename(copy.c_str(), aside.c_str()) == 0) {
        kept_stays = opens(kept);
        if (!rename_without_replacing(aside, copy)) {
            send_to_core_log_sink(fmt::format("could not move {} back to {}: {}", aside.string(),
                                              copy.string(), platform::last_error().message()));
            return false;
        }
    }
    if (::rmdir(aside_folder.c_str()) != 0) {
        send_to_core_log_sink(fmt::format("could not remove the folder {}: {}",
                                          aside_folder.string(), platform::last_error().message()));
    }
    return kept_stays;
}

// The answers that rest on the file system's ids and the paths' text: they can show one folder,
// never two, as a view gives the same folder other ids.
bool same_folder_by_ids_or_paths(const fs::path& a, const fs::path& b) {
    std::error_code error;
    if (fs::equivalent(a, b, error) && !error) return true;
    std::error_code error_a;
    std::error_code error_b;
    const fs::path canonical_a = fs::canonical(a, error_a);
    const fs::path canonical_b = fs::canonical(b, error_b);
    if (!error_a && !error_b && canonical_a == canonical_b) return true;
    return (a / "").lexically_normal() == (b / "").lexically_normal();
}

}  // namespace

FolderMatch same_folder(const fs::path& a, const fs::path& b) {
    for (const auto& [here, there] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        const Marker marker(*here);
        if (!marker.made()) continue;
        if (const std::optional<bool> shows = shows_in(*there, marker.name())) {
            return *shows ? FolderMatch::same : FolderMatch::other;
        }
    }
    return same_folder_by_ids_or_paths(a, b) ? FolderMatch::same : FolderMatch::unknown;
}

bool surely_another_file(const fs::path& copy, const fs::path& kept) {
    if (!opens(kept)) return false;
    std::error_code error;
    if (fs::equivalent(copy, kept, error) || error) return false;
    // Two looks that fail in different ways: a view that hides the marker's dot name still loses
    // the kept file with the copy's name, and one that opens what it opened before by its inode
    // still shows the marker.
    if (same_folder(copy.parent_path(), kept.parent_path()) != FolderMatch::other &&
        unicode_lower_case(copy.filename().string()) ==
            unicode_lower_case(kept.filename().string())) {
        return false;
    }
    return stays_without(kept, copy);
}

// A name no file has yet, in any folder: a cache of an earlier look cannot answer for it.
std::string detail::new_look_name(LookLeft what) {
    std::random_device random;
    const std::uint64_t bits = (std::uint64_t{random()} << 32U) | random();
    return fmt::format(".tarnwick-{}-{}-{:016x}",
                       what == LookLeft::marker ? marker_word : aside_word, ::getpid(), bits);
}

std::optional<LookLeftName> look_left_name(std::string_view name) {
    constexpr std::string_view start = ".tarnwick-";
    if (!name.starts_with(start)) return std::nullopt;
    name.remove_prefix(start.size());
    LookLeft what = LookLeft::marker;
    if (name.starts_with(marker_word)) {
        name.remove_prefix(marker_word.size());
    } else if (name.starts_with(aside_word)) {
        what = LookLeft::aside;
        name.remove_prefix(aside_word.size());
    } else {
        return std::nullopt;
    }
    // "-{pid}-{16 hex digits}", as new_look_name writes them.
    constexpr std::size_t bits = 16;
    if (name.size() < 1 + 1 + 1 + bits || name.front() != '-' ||
        name[name.size() - bits - 1] != '-')
        return std::nullopt;
    const std::string_view digits = name.substr(1, name.size() - bits - 2);
    const std::string_view hex = name.substr(name.size() - bits);
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    if (digits.size() > 9 || digits.front() == '0' || !std::ranges::all_of(digits, is_digit) ||
        !std::ranges::all_of(hex, [&](char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }))
        return std::nullopt;
    long writer = 0;
    for (const char c : digits)
        writer = writer * 10 + (c - '0');
    return LookLeftName{what, writer};
}

}  // namespace tarnwick::core
