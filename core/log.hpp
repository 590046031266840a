// The core code's log: the application installs one sink at start-up; messages that can come
// again and again go through the repeat damper.
#pragma once

#include <string_view>

#include "roads/log.hpp"

namespace tarnwick::core {

// Writes one log line; the flag marks an error line. The same sink serves the maps code.
using LogSink = roads::LogSink;

// Keeps the first sink ever installed and hands the same sink to the maps code.
void install_core_log_sink(LogSink sink);

// An error line; nothing happens before a sink is installed.
void send_to_core_log_sink(std::string_view text);

// An ordinary line; nothing happens before a sink is installed.
void send_info_to_core_log_sink(std::string_view text);

// Writes a text the first three times it comes, then every hundredth time as "{} ({} times)",
// always as an error line. Counted by the whole text.
void log_damping_repeats(std::string_view text);

}  // namespace tarnwick::core
