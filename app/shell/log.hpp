// The program's log file, "Tarnwick.log" in the local data folder, with the part before the last
// rotation in "old.log" beside it. Every thread writes through `write_log_line`; the core, maps
// and device code write through the sink start-up hands them.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::app {

// Past this size the next line first moves the log aside to old.log.
inline constexpr std::uintmax_t log_rotation_bytes = 524'288;

// Stores the path once (making its folder); later calls change nothing. Lines written before
// are dropped.
void set_log_path(const std::filesystem::path& path);
std::optional<std::filesystem::path> get_log_path();

// One line: "{UTC time}  {message}". Never fails; a line that cannot be written is lost.
void write_log_line(std::string_view message);
// "ERROR {text}".
void log_error(std::string_view text);
// The sink for the core, maps and device code: an error line when the flag is set.
void write_crate_log_line(bool is_error, std::string_view text);
// Hands `write_crate_log_line` to the core code (which passes it to the maps code) and to the
// device code.
void install_log_sinks();

// old.log's text, a line feed when it does not end with one, then the log's text; empty before
// `set_log_path`.
std::string read_log_text();
// The file's bytes; nothing for a missing file, "({error})\n" for one that cannot be read.
std::string read_text_for_log_window(const std::filesystem::path& path);

// The version named by the last start line in the final 64 KiB of the log.
std::optional<std::string> read_previous_log_tail(const std::filesystem::path& path);

// The message of a failure when it carries a text; "no message" otherwise.
std::string describe_panic_payload(const std::exception_ptr& failure);
// The message of a failure when it carries a text.
std::optional<std::string> panic_payload_text(const std::exception_ptr& failure);

// Installs the terminate handler that writes "panic: {}" before handing the failure to the
// handler that was there before. Once per process.
void install_log_panic();

// Runs a thread's body; a failure escaping it is written as "panic: {}" (naming the thread) and
// then thrown on.
template <typename Body>
void run_logging_failures(std::string_view thread, Body&& body);

namespace detail {
void log_failure_of_thread(std::string_view thread, const std::exception_ptr& failure);
// For tests: forgets the path, so that the next `set_log_path` takes one again and each test of a
// program keeps its own log, whatever ran before it.
void forget_log_path();
}  // namespace detail

template <typename Body>
void run_logging_failures(std::string_view thread, Body&& body) {
    try {
        body();
    } catch (...) {
        detail::log_failure_of_thread(thread, std::current_exception());
        throw;
    }
}

}  // namespace tarnwick::app
