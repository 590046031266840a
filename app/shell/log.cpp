/*
 * Appends timestamped lines to one log file, moves that file aside once it is too big, reads the
 * text back, and turns escaped exceptions into log lines. One shared state holds the path and its
 * mutex; until set_log_path has run, writers return at once and read_log_text is empty. A write
 * then locks, rotates, opens, appends and closes, so no descriptor stays open between lines. The
 * mutex is not recursive, so code running under it must not log.
 */
#include "app/shell/log.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/shell/log_window.hpp"
#include "core/log.hpp"
#include "core/store_file.hpp"
#include "core/text.hpp"
#include "device/gps.hpp"
#include "platform/file_io.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;

// path_known lets callers turn back without taking the lock. The path itself is read and written
// under the lock.
struct LogFile {
    std::mutex lock;
    fs::path path;
    std::atomic<bool> path_known{false};
    std::atomic<bool> rotation_error_reported{false};
};

LogFile& log_file() {
    static LogFile file;
    return file;
}

std::string utc_time_text() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text, length);
}

// Moves a full log aside; the reason when that failed. Runs under the lock.
std::optional<std::string> rotate_when_full(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    // The comparison is strict and runs before the new line is added: a log of exactly 524288
    // bytes stays in place and may pass the limit with that line.
    if (static_cast<std::uintmax_t>(status.st_size) <= log_rotation_bytes) return std::nullopt;
    const fs::path old_path = path.parent_path() / "old.log";
    std::error_code error;
    fs::remove(old_path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        // Returned instead of logged, because the caller holds the lock that log_error would try
        // to take again.
        return fmt::format("log: could not remove {} to make room: {}", old_path.string(),
                           error.message());
    }
    fs::rename(path, old_path, error);
    if (error) {
        return fmt::format("log: could not move the full log aside as {}: {}", old_path.string(),
                           error.message());
    }
    return std::nullopt;
}

// Takes "1.4.2" from a line containing "Tarnwick 1.4.2 started" and gives an empty view for other
// lines. Only the first "Tarnwick " in the line counts: "Tarnwick hit a bug" is refused because "a
// bug" follows the first word where "started" has to stand. The result points into the caller's
// text.
std::string_view start_of_version_line(std::string_view line) {
    const std::size_t found = line.find("Tarnwick ");
    if (found == std::string_view::npos) return {};
    const std::string_view rest = line.substr(found + 9);
    const std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos || blank == 0) return {};
    if (rest.substr(blank + 1).substr(0, 7) != "started") return {};
    if (rest[0] < '0' || rest[0] > '9') return {};
    return rest.substr(0, blank);
}

std::terminate_handler previous_terminate_handler = nullptr;

// current_exception is null when terminate was called with no exception being handled. The abort
// covers a previous handler that is missing or returns, since this function must not return.
[[noreturn]] void terminate_with_log() {
    if (const std::exception_ptr failure = std::current_exception()) {
        log_error(fmt::format("panic: {} (the program ends)", describe_panic_payload(failure)));
    } else {
        log_error("panic: the program ends without a failure to name");
    }
    if (previous_terminate_handler) previous_terminate_handler();
    std::abort();
}

}  // namespace

void set_log_path(const fs::path& path) {
    LogFile& file = log_file();
    std::lock_guard lock(file.lock);
    if (file.path_known.load(std::memory_order_relaxed)) return;
    std::error_code ignored;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ignored);
    file.path = path;
    // The release store comes after the path is filled, so a thread whose acquire load sees true
    // also sees the finished path.
    file.path_known.store(true, std::memory_order_release);
}

void detail::forget_log_path() {
    LogFile& file = log_file();
    std::lock_guard lock(file.lock);
    file.path_known.store(false, std::memory_order_release);
    file.path.clear();
    file.rotation_error_reported.store(false);
}

std::optional<fs::path> get_log_path() {
    LogFile& file = log_file();
    if (!file.path_known.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard lock(file.lock);
    return file.path;
}

void write_log_line(std::string_view message) {
    LogFile& file = log_file();
    if (!file.path_known.load(std::memory_order_acquire)) return;
    std::lock_guard lock(file.lock);
    // Catches an empty path given to set_log_path, and a path forgotten between the unlocked check
    // above and taking the lock.
    if (file.path.empty()) return;
    // Rotation has to come before the open: a descriptor opened earlier would follow the renamed
    // file, and the line would land in old.log.
    const std::optional<std::string> rotation_problem = rotate_when_full(file.path);
    const std::string time = utc_time_text();
    const int fd = ::open(file.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string text;
    if (rotation_problem) {
        // A lasting rotation failure is reported once, ahead of the first line it affects. The
        // flag is cleared when a later check finds no problem, so a new failure is reported again.
        if (!file.rotation_error_reported.exchange(true)) {
            text = fmt::format("{}  ERROR {}\n", time, *rotation_problem);
        }
    } else {
        file.rotation_error_reported.store(false);
    }
    text += fmt::format("{}  {}\n", time, message);
    // One write call a line, so that even another process appending to the file cannot split it.
    platform::write_all(fd, text);
    ::close(fd);
}

void log_error(std::string_view text) {
    write_log_line(fmt::format("ERROR {}", text));
}

void write_library_log_line(bool is_error, std::string_view text) {
    if (is_error) {
        log_error(text);
    } else {
        write_log_line(text);
    }
}

void install_log_sinks() {
    device::install_device_log_sink(write_library_log_line);
    core::install_core_log_sink(write_library_log_line);
}

std::string read_text_for_log_window(const fs::path& path) {
    auto bytes = core::read_file_bytes(path);
    if (bytes) return std::move(*bytes);
    // A missing file is ordinary, as old.log does not exist until the first rotation, so it gives
    // empty text without an error line.
    if (bytes.error().not_found()) return {};
    const std::string reason = bytes.error().code.message();
    log_error(fmt::format("log: could not read {}: {}", path.string(), reason));
    return fmt::format("({})\n", reason);
}

std::string read_log_text() {
    const std::optional<fs::path> path = get_log_path();
    if (!path) return {};
    std::string text = core::utf8_lossy(read_text_for_log_window(path->parent_path() / "old.log"));
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += core::utf8_lossy(read_text_for_log_window(*path));
    return text;
}

// Must run before the current run logs its own start line, or that line's version is the one
// found. It works on the given path without taking the log's lock.
std::optional<std::string> read_previous_log_tail(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    constexpr off_t tail_bytes = 65'536;
    // A log of 100000 bytes is read from offset 34464; one of 65536 bytes or less is read from 0.
    const off_t start = status.st_size > tail_bytes ? status.st_size - tail_bytes : 0;
    std::string bytes(static_cast<std::size_t>(status.st_size - start), '\0');
    const auto filled = platform::read_all(fd, bytes, start);
    ::close(fd);
    bytes.resize(filled.value_or(0));
    // The cut at the start offset can fall inside a multi-byte character, which the lossy
    // conversion has to tolerate.
    const std::string text = core::utf8_lossy(bytes);

    std::string_view rest = text;
    // Walks the lines from the end, so the newest start line wins. For "a\nb\n" the turns see an
    // empty line, then "b", then "a"; rest shrinks every turn, which ends the loop.
    while (!rest.empty()) {
        std::size_t line_start = rest.rfind('\n', rest.size() - 1);
        std::string_view line;
        if (line_start == std::string_view::npos) {
            line = rest;
            rest = {};
        } else {
            line = rest.substr(line_start + 1);
            rest = rest.substr(0, line_start);
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view version = start_of_version_line(line);
        if (!version.empty()) return std::string(version);
    }
    return std::nullopt;
}

std::optional<std::string> panic_payload_text(const std::exception_ptr& failure) {
    if (!failure) return std::nullopt;
    // Rethrowing is how the type behind an exception_ptr is found. A null C string or a type not
    // listed here ends as nullopt.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        if (text) return std::string(text);
    } catch (...) {
    }
    return std::nullopt;
}

std::string describe_panic_payload(const std::exception_ptr& failure) {
    return panic_payload_text(failure).value_or("no message");
}

void install_log_panic() {
    static std::once_flag once;
    // A second installation would get terminate_with_log back as the previous handler, and the
    // handler would then call itself without end.
    std::call_once(once,
                   [] { previous_terminate_handler = std::set_terminate(terminate_with_log); });
}

std::string guarded_failure_text(std::string_view label) {
    return fmt::format(
        "{} stopped because of a bug in Tarnwick. The log has the details; please send it to {}.",
        label, support_address);
}

namespace detail {
// Has to be called inside a catch block; elsewhere current_exception is null and the line would
// say "no message".
void log_guarded_fault(std::string_view label) {
    log_error(fmt::format("{}: Tarnwick hit a bug: {}", label,
                          describe_panic_payload(std::current_exception())));
}
}  // namespace detail

}  // namespace tarnwick::app
