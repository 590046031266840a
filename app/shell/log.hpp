// The program's log file, "Tarnwick.log" in the local data folder, with the part before the last
// rotation in "old.log" beside it. Every thread writes through `write_log_line`; the core, maps
// and device code write through the sink start-up hands them.
#pragma once

#include <exception>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
void write_library_log_line(bool is_error, std::string_view text);
// Hands `write_library_log_line` to the core code (which passes it to the maps code) and to the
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

// A job step with a fault of the program caught (an assertion, an index out of range): logged as
// "{label}: Tarnwick hit a bug: {}", and answered as `on_fault` makes of the failure text the
// user is shown, so that the job still applies an outcome and clears its busy text.
template <typename Step, typename OnFault>
auto run_guarded_job(std::string_view label, Step&& step, OnFault&& on_fault) -> decltype(step());
// The same for a step that answers a std::expected whose error is the user's sentence.
template <typename Step>
auto run_guarded_job(std::string_view label, Step&& step) -> decltype(step());
// "{label} stopped because of a bug in Tarnwick. The log has the details; please send it to …".
std::string guarded_failure_text(std::string_view label);

namespace detail {
void log_guarded_fault(std::string_view label);
// For tests: forgets the path, so that the next `set_log_path` takes one again and each test of a
// program keeps its own log, whatever ran before it.
void forget_log_path();
}  // namespace detail

template <typename Step, typename OnFault>
auto run_guarded_job(std::string_view label, Step&& step, OnFault&& on_fault) -> decltype(step()) {
    try {
        return step();
    } catch (...) {
        detail::log_guarded_fault(label);
        return on_fault(guarded_failure_text(label));
    }
}

template <typename Step>
auto run_guarded_job(std::string_view label, Step&& step) -> decltype(step()) {
    return run_guarded_job(label, std::forward<Step>(step),
                           [](std::string failure) { return std::unexpected(std::move(failure)); });
}

}  // namespace tarnwick::app
