/*
 * Gives maps a private place on disk and writes files into it. A caller takes a MapScratchPlace,
 * has a folder made in it, picks a file name with safe_map_file_name and writes through a
 * MapFileWriter. The writer's calls run in the order create, then write or copy_from, then flush
 * if wanted, then close. Errors from the system travel back as text built from errno, except when
 * a folder is removed, where the failure goes to the log.
 */
#include "core/map_scratch.hpp"

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log.hpp"
#include "core/route_names.hpp"
#include "core/text.hpp"
#include "core/xml.hpp"
#include "platform/file_io.hpp"

namespace tarnwick::core {

namespace fs = std::filesystem;

namespace {

// Each try takes a new time; only a clock that stands still, or a folder full of planted names,
// runs out of them.
constexpr int most_folder_tries = 100;

// The error number comes in as an argument, so errno is read before the formatting here can change
// it.
std::string file_error(const fs::path& path, int error) {
    return fmt::format("{}: {}", path.string(), platform::errno_text(error));
}

// Holds at most one open descriptor; -1 means none. Writing, copying and flushing need a create
// that succeeded.
class SystemMapFileWriter final : public MapFileWriter {
  public:
    // Covers the paths that give up before close(), where a failure to close goes unreported.
    ~SystemMapFileWriter() override {
        if (fd_ >= 0) ::close(fd_);
    }

    std::expected<void, std::string> create(const fs::path& path) override {
        path_ = path;
        do {
            // O_CREAT with O_EXCL makes finding and creating one step, so a name that appears in
            // between is refused rather than opened. Mode 0600 keeps the file to this user.
            fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) return std::unexpected(file_error(path_, errno));
        return {};
    }

    std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) override {
        if (!platform::write_all(fd_, bytes)) return std::unexpected(file_error(path_, errno));
        return {};
    }

    // The null offsets let the kernel move both file positions, so a caller that gets a short
    // count can read on from where the copy stopped. With a count of 10, 6 bytes copied and then
    // EXDEV, the answer is 6, and the next call answers 0 at once.
    std::expected<std::uint64_t, std::string> copy_from(int source, std::uint64_t count) override {
        std::uint64_t copied = 0;
        while (copy_in_kernel_ && copied < count) {
            const ssize_t done = ::copy_file_range(source, nullptr, fd_, nullptr,
                                                   static_cast<std::size_t>(count - copied), 0);
            if (done > 0) {
                copied += static_cast<std::uint64_t>(done);
                continue;
            }
            if (done == 0) break;
            if (errno == EINTR) continue;
            if (!refuses_kernel_copy(errno)) return std::unexpected(file_error(path_, errno));
            // Stays off for the rest of this writer's life, so a refused kernel copy is not tried
            // again for later pieces.
            copy_in_kernel_ = false;
        }
        return copied;
    }

    std::expected<void, std::string> flush() override {
        if (::fsync(fd_) != 0) return std::unexpected(file_error(path_, errno));
        return {};
    }

    std::expected<void, std::string> close() override {
        const int fd = fd_;
        // Cleared before the close, so the destructor cannot close the same number again, even
        // when this close fails. By then it could belong to another file.
        fd_ = -1;
        // On Linux the descriptor is gone after EINTR too, so that is no failure and must not be
        // retried.
        if (::close(fd) != 0 && errno != EINTR) return std::unexpected(file_error(path_, errno));
        return {};
    }

  private:
    // Where the file systems or the kernel cannot copy between these files; reading and writing
    // still can.
    static bool refuses_kernel_copy(int error) {
        return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
               error == EBADF || error == EPERM || error == ETXTBSY;
    }

    fs::path path_;
    int fd_ = -1;
    bool copy_in_kernel_ = true;
};

}  // namespace

MapScratchPlace system_map_scratch_place() {
    std::error_code error;
    fs::path temp = fs::temp_directory_path(error);
    // Without a usable temporary folder from the system, the place falls back to a fixed one
    // instead of failing.
    if (error) temp = "/tmp";
    return {temp,
            [] {
                return static_cast<std::int64_t>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count());
            },
            make_system_map_file_writer};
}

fs::path map_scratch_folder_path(const MapScratchPlace& place) {
    const std::int64_t now = place.now_nanoseconds();
    // A clock set before 1970 counts as 0, which keeps a minus sign out of the name.
    return place.temp_folder / fmt::format("tarnwick-map-{}", now < 0 ? 0 : now);
}

std::expected<fs::path, std::string> make_map_scratch_folder(const MapScratchPlace& place) {
    int error = 0;
    for (int i = 0; i < most_folder_tries; ++i) {
        const fs::path folder = map_scratch_folder_path(place);
        if (::mkdir(folder.c_str(), 0700) == 0) return folder;
        error = errno;
        // Another name can only help against EEXIST; a full disk or a missing parent would fail
        // the same way again.
        if (error != EEXIST) break;
    }
    return std::unexpected(platform::errno_text(error));
}

void remove_map_scratch_folder(const fs::path& folder) {
    std::error_code error;
    // The overload with an error code does not throw for file system errors, so they end in the
    // log.
    fs::remove_all(folder, error);
    if (error) {
        send_to_core_log_sink(fmt::format("could not remove the map scratch folder {}: {}",
                                          folder.string(), error.message()));
    }
}

std::string safe_map_file_name(std::string_view name) {
    std::string_view trimmed = trim_white_space(name);
    // The ending is compared in lower case but cut from the original, so "Roads.IMG" leaves
    // "Roads" and not "roads".
    if (unicode_lower_case(trimmed).ends_with(".img")) trimmed.remove_suffix(4);
    std::string cleaned = clean_gpx_name(trimmed, "Map");
    // Cutting the ending can lay bare a dot or space, as in "Roads .img". A name made of nothing
    // else ends up empty and becomes "Map".
    while (!cleaned.empty() && (cleaned.back() == '.' || cleaned.back() == ' '))
        cleaned.pop_back();
    if (cleaned.empty()) cleaned = "Map";
    return fit_file_name("", cleaned, ".img", gps_part_file_extra_bytes);
}

std::unique_ptr<MapFileWriter> make_system_map_file_writer() {
    return std::make_unique<SystemMapFileWriter>();
}

}  // namespace tarnwick::core
