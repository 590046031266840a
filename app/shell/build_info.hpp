// The running program's own facts: its version, when it was built, and the system it runs on.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tarnwick::app {

// Digits and dots; the text the update check compares and the log's first line names.
std::string_view running_version();

// The system this build runs on, as the diagnostics, the problem report and the update check's
// User-Agent name it.
inline constexpr std::string_view running_system_name = "Linux";

// The architecture the program was built for.
std::string_view built_architecture();

std::chrono::system_clock::time_point build_time();

// The local date as "%-d %b %Y" in upper case: 16 NOV 2026.
std::string format_local_day_text(std::chrono::system_clock::time_point time);

}  // namespace tarnwick::app
