// Whole reads and writes on a file descriptor, retried when a signal interrupts them, and the
// error a failed call leaves. Header-only and free of the rest of the program, so that every
// folder may use it, core/ included.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace tarnwick::platform {

// The system's text for an errno value.
inline std::string errno_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// errno of the call that just failed, as an error code.
inline std::error_code last_error() {
    return {errno, std::system_category()};
}

// open(2) with O_CLOEXEC, tried again when a signal interrupts it (a FUSE or network file system
// can be slow to answer); -1 with errno set when it fails.
inline int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int descriptor = -1;
    do {
        descriptor = ::open(path, flags | O_CLOEXEC, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// Writes every byte, going on after short writes and interruptions; false with errno set when a
// write fails.
inline bool write_all(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write that takes nothing would be tried for ever; only a full device does that.
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

inline bool write_all(int descriptor, std::span<const std::uint8_t> bytes) {
    return write_all(descriptor,
                     std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Fills the buffer from the descriptor's position, or from `offset` when given (pread), until it
// is full or the file ends, going on after interruptions; the bytes read, fewer than the buffer
// only at the end of the file.
inline std::expected<std::size_t, std::error_code> read_all(int descriptor, std::span<char> buffer,
                                                            std::optional<off_t> offset = {}) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t got =
            offset ? ::pread(descriptor, buffer.data() + filled, buffer.size() - filled,
                             *offset + static_cast<off_t>(filled))
                   : ::read(descriptor, buffer.data() + filled, buffer.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

inline std::expected<std::size_t, std::error_code> read_all(int descriptor,
                                                            std::span<std::uint8_t> buffer,
                                                            std::optional<off_t> offset = {}) {
    return read_all(descriptor,
                    std::span<char>(reinterpret_cast<char*>(buffer.data()), buffer.size()), offset);
}

// Everything from the descriptor's position to the end of the file, or its first `limit` bytes;
// `size_hint` (the file's size when known) spares growing the text step by step.
inline std::expected<std::string, std::error_code> read_to_end(
    int descriptor, std::size_t limit = std::numeric_limits<std::size_t>::max(),
    std::size_t size_hint = 0) {
    std::string bytes;
    // One byte past the hint, so that a file read whole needs no second buffer to see its end.
    std::size_t room = std::min(limit, size_hint == 0 ? std::size_t{64 * 1024} : size_hint + 1);
    std::size_t filled = 0;
    for (;;) {
        bytes.resize(room);
        const auto got = read_all(descriptor, std::span<char>(bytes).subspan(filled));
        if (!got) return std::unexpected(got.error());
        filled += *got;
        if (filled < room || room == limit) break;
        room = room > limit / 2 ? limit : room * 2;
    }
    bytes.resize(filled);
    return bytes;
}

}  // namespace tarnwick::platform
