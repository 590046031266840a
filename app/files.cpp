/*
 * Reads a file to its end in blocks of 64 KiB and reports a failure as the system's error code.
 */
#include "app/files.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::app {

std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            // A signal that interrupts the read is no failure; the same block is asked for again.
            if (errno == EINTR) continue;
            // Kept before close, which may overwrite errno.
            const int error = errno;
            ::close(fd);
            return std::unexpected(std::error_code(error, std::system_category()));
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

std::string error_text(const std::error_code& error) {
    return error.message();
}

}  // namespace tarnwick::app
