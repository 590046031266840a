#include "core/same_file.hpp"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/file_io.hpp"

namespace tarnwick::core {

namespace fs = std::filesystem;

namespace {

// A name no file has yet, in any folder: a cache of an earlier look cannot answer for it.
std::string unique_name(std::string_view what) {
    std::random_device random;
    const std::uint64_t bits = (std::uint64_t{random()} << 32U) | random();
    return fmt::format(".tarnwick-{}-{}-{:016x}", what, ::getpid(), bits);
}

// Opening asks the file system itself, where a look at the path's attributes may be answered by a
// FUSE view's cache for a second after the file went. Not blocking, as a pipe under a track's name
// would hold the open for ever.
bool opens(const fs::path& path) {
    const int descriptor = platform::open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (descriptor < 0) return false;
    ::close(descriptor);
    return true;
}

// An empty file of a unique name in the folder while the value lives; not made where the folder
// takes no file.
class Marker {
  public:
    explicit Marker(const fs::path& folder) : path_(folder / unique_name("same-folder")) {
        const int descriptor =
            platform::open_retrying(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        made_ = descriptor >= 0;
        if (made_) ::close(descriptor);
    }
    ~Marker() {
        if (!made_) return;
        std::error_code error;
        fs::remove(path_, error);
        if (error) {
            send_to_core_log_sink(
                fmt::format("could not remove the marker {}: {}", path_.string(), error.message()));
        }
    }
    Marker(const Marker&) = delete;
    Marker& operator=(const Marker&) = delete;

    bool made() const { return made_; }
    fs::path name() const { return path_.filename(); }

  private:
    fs::path path_;
    bool made_ = false;
};

// Whether the name shows in the folder; none when the folder cannot be looked in.
std::optional<bool> shows_in(const fs::path& folder, const fs::path& name) {
    struct stat status {};
    if (::lstat((folder / name).c_str(), &status) == 0) return true;
    if (errno == ENOENT) return false;
    return std::nullopt;
}

// Whether `kept` still opens while `copy`'s name is gone: the copy is moved aside under a name of
// its folder no file has, and given its name back at once.
bool stays_without(const fs::path& kept, const fs::path& copy) {
    const fs::path aside = copy.parent_path() / unique_name("aside");
    if (const std::optional<bool> taken = shows_in(aside.parent_path(), aside.filename());
        !taken || *taken) {
        return false;
    }
    std::error_code error;
    fs::rename(copy, aside, error);
    if (error) return false;
    const bool kept_stays = opens(kept);
    fs::rename(aside, copy, error);
    if (error) {
        send_to_core_log_sink(fmt::format("could not move {} back to {}: {}", aside.string(),
                                          copy.string(), error.message()));
        return false;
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

}  // namespace tarnwick::core
