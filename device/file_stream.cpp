/*
 * Wraps POSIX descriptors as the byte streams that device copies read from and write to. Opening
 * gives either an owning object or the system's error code; from then on bytes go straight to the
 * descriptor, so the offset kept by the kernel is the only position there is. Ownership moves with
 * the object, and whoever holds the descriptor last closes it. A writer whose data must be known
 * to be stored needs sync and then close, because a destructor cannot report what closing said.
 */
#include "device/file_stream.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device/detail.hpp"
#include "platform/file_io.hpp"

namespace tarnwick::device {
using detail::last_error;
using detail::UniqueFd;
namespace {

// A signal may interrupt the open, hence the retry. O_CLOEXEC keeps the descriptor out of programs
// started later. The mode 0666 counts only with O_CREAT and is narrowed by the umask.
std::expected<UniqueFd, std::error_code> open_fd(const std::filesystem::path& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(last_error());
    return UniqueFd(fd);
}

}  // namespace

detail::UniqueFd& detail::UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Moving an object onto itself must not close its descriptor.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

detail::UniqueFd::~UniqueFd() {
    close();
}

std::error_code detail::UniqueFd::close() {
    if (fd_ < 0) return {};
    // Linux releases the descriptor even when close reports EINTR; retrying could close another.
    const int result = ::close(std::exchange(fd_, -1));
    if (result != 0 && errno != EINTR) return last_error();
    return {};
}

std::expected<FileReader, std::error_code> FileReader::open(const std::filesystem::path& path) {
    // Non-blocking only for the open itself, so that a pipe cannot hang the thread here.
    auto fd = open_fd(path, O_RDONLY | O_NONBLOCK);
    if (!fd) return std::unexpected(fd.error());
    struct stat info {};
    // Asks the open descriptor, not the path, so the answer is about the very file that will be
    // read.
    if (::fstat(fd->get(), &info) != 0) return std::unexpected(last_error());
    if (S_ISDIR(info.st_mode))
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    const int flags = ::fcntl(fd->get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd->get(), F_SETFL, flags & ~O_NONBLOCK);
    return FileReader(std::move(*fd), static_cast<std::uint64_t>(info.st_size));
}

GpsResult<std::size_t> FileReader::read_some(std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t count = ::read(fd_.get(), buffer.data(), buffer.size());
        if (count >= 0) return static_cast<std::size_t>(count);
        // A count of 0 has already been returned above as the end of the file; only an interrupted
        // read is tried again.
        if (errno != EINTR) return std::unexpected(gps_error_from_io(last_error()));
    }
}

bool FileReader::rewind() {
    return ::lseek(fd_.get(), 0, SEEK_SET) == 0;
}

std::expected<FileWriter, std::error_code> FileWriter::create_new(
    const std::filesystem::path& path) {
    auto fd = open_fd(path, O_WRONLY | O_CREAT | O_EXCL);
    if (!fd) return std::unexpected(fd.error());
    return FileWriter(std::move(*fd));
}

std::expected<FileWriter, std::error_code> FileWriter::create_or_truncate(
    const std::filesystem::path& path) {
    auto fd = open_fd(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (!fd) return std::unexpected(fd.error());
    return FileWriter(std::move(*fd));
}

GpsResult<void> FileWriter::write_all(std::span<const std::uint8_t> bytes) {
    if (!platform::write_all(fd_.get(), bytes)) {
        return std::unexpected(gps_error_from_io(last_error()));
    }
    return {};
}

std::error_code FileWriter::sync() {
    if (::fsync(fd_.get()) != 0) return last_error();
    return {};
}

}  // namespace tarnwick::device
